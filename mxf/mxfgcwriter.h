// The generic container of a file being written: it places the elements
// of each edit unit (frame wrapping) or appends the samples of a clip
// (clip wrapping), grows by a fixed step with the growable filler behind
// it, and tells its stream's indexer, strictly in edit-unit order, where
// each element ended up once that can no longer change.
//
// Used under the stream indexer's lock; takes none itself.
#pragma once

#include <cstdint>

#include "foundation/bridge.h"
#include "mxf/mxfgcnode.h"
#include "mxf/mxfrecords.h"

class MxfDynFillerNode;

class MxfGcWriterNode : public MxfGcNode {
public:
  // A new container at the end of partition, continuing previous (the
  // stream's writer before it) when there is one.
  MxfGcWriterNode(MxfPartPackNode& partition, MxfIndexer& indexer, MxfGcWriterNode* previous);
  ~MxfGcWriterNode() override;

  // The header is complete: the container takes its first capacity.
  bool createComplete(unsigned long long capacity);
  bool setCapacity(unsigned long long capacity);
  // Places one element of an edit unit: 0 failed, 1 placed, 2 the edit
  // unit already left the window. On 1 the request's offset is the value's
  // file offset, negated while it is not final.
  unsigned addFrameWrapElem(ElemInfoXtraVec const& elems, SizeAndOffReq& req);
  // Appends the samples of a clip-wrapped stream.
  bool addClipWrapSamples(SizeAndOffReq& req);
  // The container's file offset plus its own key and length.
  unsigned long long getValueOffset() const;

  // ---- node operations ----

  bool decode(KlvBuffer&) override { return false; }
  EncodeResult encode(KlvBuffer& b) const override;
  AutoPtr<char> toString() const override;
  using MxfNode::toString;
  bool setOffset(unsigned long long offset) override;
  bool setEuOffset(unsigned long long eu) override;
  bool setStreamOffset(unsigned long long offset) override;
  bool setStreamLength(unsigned long long length, Certainty c) override;
  void reparent(MxfNode& parent) override;
  void setCb(BridgeHook<GcOffsetEvent const&, bool> const* cb) override;
  bool endIsAligned() const override;
  virtual bool setStreamEndOffset(unsigned long long end);
};
