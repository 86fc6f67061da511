// A KLV item with a standard key that no node class takes. Its value is
// carried through a rewrite unchanged: held in memory up to the debug
// variable "mxfDarkMaxSize" bytes, left on disk beyond that (only its place
// is remembered) and copied from the file when it is written.
#pragma once

#include <cstdint>

#include "mxf/klv/mxfklv.h"
#include "mxf/values/mxfnode.h"

class MxfPreservedNode : public MxfNode {
public:
  // The factory's form; a large item is decided now.
  MxfPreservedNode(MxfNode* parent, MxfNode const& probe);
  // A new, empty item of label under parent.
  MxfPreservedNode(MxfNode* parent, KnownLabel label);
  ~MxfPreservedNode() override {}

  unsigned getMaxDecodeSize() const override;
  bool canBeMoved() const override { return !large_; }
  bool needsAllData() const override { return !large_; }
  unsigned long long getPart2Size() const override { return bytes_.getSize(); }
  unsigned long long getPart3Size() const override { return large_ ? valueLength_ : 0; }
  bool decode(KlvBuffer& b) override;
  EncodeResult encode(KlvBuffer& b) const override;
  using MxfNode::toString;
  AutoPtr<char> toString() const override;

  bool isLarge() const { return large_; }
  MxfPreserved const& getPreserved() const { return bytes_; }
  unsigned long long getLargeValueOffset() const { return valueOffset_; }

private:
  EncodeResult encodeLarge(KlvBuffer& b) const;

  MxfPreserved bytes_;
  bool large_ = false;
  unsigned long long valueLength_ = 0;
  unsigned long long valueOffset_ = ~0ull;
};
