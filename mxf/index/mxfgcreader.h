// The generic container of a file being read. A reader node is made by the
// node factory for the first essence KLV of a partition that carries a body
// stream; it decodes once (its stream's indexer learns the elements from
// the first container and skips the rest by offset arithmetic), joins its
// stream's container list, and from then on is a page of that list and the
// parent of the element nodes that reads create below it. A read container
// never moves or resizes: the essence stays where the file has it.
//
// The node takes no lock; the indexer that keeps it is used under its own
// lock.
#pragma once

#include "mxf/gc/mxfgcnode.h"

class MxfGcReaderNode : public MxfGcNode {
public:
  // The factory's form while parsing; aliased "esContainer".
  MxfGcReaderNode(MxfNode* parent, MxfNode const& decoded);

  // The parser's call, with the window just after the key and length: the
  // stream's indexer learns from the container or skips it, and the window
  // goes to where parsing is to go on.
  bool decode(KlvBuffer& b) override;
  AutoPtr<char> toString() const override;
  using MxfNode::toString;
  // The size of one edit unit a scan read: into the stream's edit-unit
  // size statistics, and kept here.
  void addScannedEuSize(unsigned long long size);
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
