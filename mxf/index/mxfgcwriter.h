// The generic container of a file being written: it places the elements
// of each edit unit (frame wrapping) or appends the samples of a clip
// (clip wrapping), grows by a fixed step with the growable filler behind
// it, and tells its stream's indexer, strictly in edit-unit order, where
// each element ended up once that can no longer change.
//
// Used under the stream indexer's lock; takes none itself.
//
// The window of waiting edit units (GcWindow, with its EditUnit and
// SlotDesc) is defined in mxf/index/mxfgcwindow.h.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/bridge.h"
#include "mxf/gc/mxfgcnode.h"
#include "mxf/gc/mxfrecords.h"

class MxfDynFillerNode;

class MxfGcWriterNode : public MxfGcNode {
public:
  // How far one element's slot in one edit unit is: bits; 7 is ready.
  enum SlotReady : uint32_t { slotNotReady = 0, slotSized = 1, slotLocated = 2, slotInitialized = 4, slotReady = 7 };
  // "notReady", "sized", "located", "sized,located", "init", "sized,init",
  // "located,init", "ready"; "ready?" for any other value.
  static char const* getName(SlotReady state);
  using MxfNode::getName;
  class SlotDesc;
  class EditUnit;
  class GcWindow;

  // A new container at the end of partition, continuing previous (the
  // stream's writer before it) when there is one.
  MxfGcWriterNode(MxfPartPackNode& partition, MxfIndexer& indexer, MxfGcWriterNode* previous);
  ~MxfGcWriterNode() override;

  // The header is complete: the container takes its first capacity, room
  // ahead of what it holds of at most step bytes (the stream's growth step).
  bool createComplete(unsigned long long step);
  bool setCapacity(unsigned long long capacity);
  // Takes the growable filler right behind the container out of the tree
  // and deletes it: the container no longer grows into it.
  void removeGrowFiller();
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
  using MxfGcNode::setStreamEndOffset;

private:
  // Sends the offset events of every waiting edit unit that is complete,
  // in edit-unit order; false on a failed consistency check.
  bool notifyCompleteEditUnits(MediaAgent agent);
  bool isFrameWrapped() const;

  // Value bytes the container may take before its growable filler has to
  // give up room.
  uint64_t capacity_ = 0;
  // The edit units not yet complete (frame wrapping).
  AutoPtr<GcWindow> window_;
  KeptHook<BridgeHook<GcOffsetEvent const&, bool>> offsetCb_;
  // The growable filler right behind the container (not owned), or null.
  MxfDynFillerNode* growFiller_ = nullptr;
  // Lets the unit tests look at the window.
  friend struct MxfGcWriterTestAccess;
};
