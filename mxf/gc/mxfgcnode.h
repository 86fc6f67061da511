// The generic container of a partition as one node of the tree: for
// clip-wrapped essence the single KLV that holds the whole clip, for
// frame-wrapped essence the run of essence KLVs from the first one after
// the partition's metadata and index up to the next partition.
//
// MxfGcNode is the base that the read and written forms share: its place
// in the tree, the stream's indexer it keeps, and the containers of the
// same stream around it. The forms, whose code calls the indexer, are on
// the index floor (mxf/index/mxfgcreader.h, mxf/index/mxfgcwriter.h).
//
// The nodes take no lock; the indexer that keeps them is used under its
// own lock.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/bridge.h"
#include "mxf/values/mxfelemid.h"
#include "mxf/values/mxfnode.h"

class MxfIndexer;
class MxfPartPackNode;

class MxfGcNode : public MxfNode {
public:
  // While decoding: the probe's key and length under parent, with a
  // paging record of its own. Under a partition the record's stream offset
  // is the partition's Body Offset.
  MxfGcNode(MxfNode* parent, MxfNode const& decoded);
  // While building a file: the last child of part, with key (the
  // indexer's container's) and a length of 0, made for writing.
  MxfGcNode(MxfPartPackNode& part, MxfIndexer& indexer, KnownLabel key);
  ~MxfGcNode() override {}

  // ---- node operations ----

  bool isContainer() const override { return true; }
  // Only while it holds nothing.
  bool canBeMoved() const override { return getValueLength() == 0; }
  bool hasEncodedChildren() const override { return false; }
  bool hasUntouchedData() const override { return true; }
  bool needsAllData() const override { return false; }
  unsigned long long getPart2Size() const override { return 0; }
  unsigned long long getPart3Size() const override { return getValueLength(); }
  bool decode(KlvBuffer& b) override = 0;
  // The essence is written elsewhere: nothing here.
  EncodeResult encode(KlvBuffer&) const override { return encodeFailed; }
  // The forms' text (describe, with their indexer's edit-unit size).
  AutoPtr<char> toString() const override = 0;
  using MxfNode::toString;
  // The node's line, then each child's one level deeper.
  void showStructure(unsigned indent) const override;
  // The writer's offset notices; nothing for a read container.
  virtual void setCb(BridgeHook<GcOffsetEvent const&, bool> const*) {}
  // Whether the container ends where an edit unit ends; a read one does.
  virtual bool endIsAligned() const { return true; }

  // ---- the container ----

  MxfGcNode* getWriter() { return isWriter_ ? this : nullptr; }
  MxfGcNode* getReader() { return isWriter_ ? nullptr : this; }
  bool isReader() const { return !isWriter_; }
  using MxfNode::getIndexer;
  MxfIndexer* getIndexer() const { return indexer_; }
  void setIndexer(MxfIndexer& indexer) { indexer_ = &indexer; }
  // The sizes of the edit units a scan read (MxfGcReaderNode::addScannedEuSize).
  std::vector<unsigned long long> const& getScannedEuSizes() const { return scannedEuSizes_; }

  // The container of the same stream in the directly following (or
  // preceding) partition when the chain of partitions between the two is
  // unbroken; null otherwise (a broken chain, or a partition of the stream
  // on the way without its container).
  MxfGcNode* getNextAbuttingGc();
  MxfGcNode* getPrevAbuttingGc();

protected:
  // The text both node kinds give: "%s,streamOff=%lld,#eu=%lld", then
  // ",%db ea." when editUnitSize (their indexer's) is not 0.
  AutoPtr<char> describe(unsigned editUnitSize) const;
  void keepScannedEuSize(unsigned long long size) { scannedEuSizes_.push_back(size); }

private:
  uint32_t isWriter_;
  MxfIndexer* indexer_ = nullptr;
  std::vector<unsigned long long> scannedEuSizes_;
};
