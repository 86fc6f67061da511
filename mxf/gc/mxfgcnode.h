// The generic container of a partition as one node of the tree: for
// clip-wrapped essence the single KLV that holds the whole clip, for
// frame-wrapped essence the run of essence KLVs from the first one after
// the partition's metadata and index up to the next partition.
//
// MxfGcNode is the base that both forms share; MxfGcReaderNode is the
// form of a file being read. A reader node is made by the node factory for
// the first essence KLV of a partition that carries a body stream; it
// decodes once (its stream's indexer learns the elements from the first
// container and skips the rest by offset arithmetic), joins its stream's
// container list, and from then on is a page of that list and the parent
// of the element nodes that reads create below it. A read container never
// moves or resizes: the essence stays where the file has it.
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
  // While building a file: the last child of part, with the key of the
  // indexer's container and a length of 0, made for writing.
  MxfGcNode(MxfPartPackNode& part, MxfIndexer& indexer);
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
  // "%s,streamOff=%lld,#eu=%lld", then ",%db ea." with the indexer's
  // edit-unit size when it has one.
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
  // The size of one edit unit a scan read: into the stream's edit-unit
  // size statistics, and kept here.
  void addScannedEuSize(unsigned long long size);
  std::vector<unsigned long long> const& getScannedEuSizes() const { return scannedEuSizes_; }

  // The container of the same stream in the directly following (or
  // preceding) partition when the chain of partitions between the two is
  // unbroken; null otherwise (a broken chain, or a partition of the stream
  // on the way without its container).
  MxfGcNode* getNextAbuttingGc();
  MxfGcNode* getPrevAbuttingGc();

protected:
  // The text both node kinds give.
  AutoPtr<char> describe() const;

private:
  uint32_t isWriter_;
  MxfIndexer* indexer_ = nullptr;
  std::vector<unsigned long long> scannedEuSizes_;
};

class MxfGcReaderNode : public MxfGcNode {
public:
  // The factory's form while parsing; aliased "esContainer".
  MxfGcReaderNode(MxfNode* parent, MxfNode const& decoded);

  // The parser's call, with the window just after the key and length: the
  // stream's indexer learns from the container or skips it, and the window
  // goes to where parsing is to go on.
  bool decode(KlvBuffer& b) override;
  AutoPtr<char> toString() const override { return describe(); }
  using MxfNode::toString;
  // Children decoded inside the container are dropped; any other offset
  // than its own is refused.
  bool setOffset(unsigned long long offset) override;
  // Only the present offset and size are accepted.
  bool setSizeAndOffset(MxfTreeSize const& ts) override;
  // The KLV takes the length (frame-wrapped: the whole run of KLVs, with
  // no key and length of its own), then the paging record.
  bool setStreamLength(unsigned long long length, Certainty c) override;
  void notifyStreamLength() override;

  // The size of the key and length decoded for the node; 0 until decode.
  unsigned long long getKlDecodeSize() const { return klDecodeSize_; }

private:
  // The KLV's length for a stream length of the container.
  void takeLength(unsigned long long length, bool frameWrapped);

  uint64_t klDecodeSize_ = 0;
};
