// The random index pack: the body SID and byte offset of every partition,
// the last item of a finished file. The node keeps the table true while
// the tree changes, and each entry points to its partition while that
// partition is in memory, so the table is the root's index of partitions
// by offset and its count of loaded partitions.
#pragma once

#include <cstdint>

#include "foundation/fixedminvector.h"
#include "mxf/values/mxfnode.h"
#include "mxf/tree/smpte377partpack.h"

class MxfRandomIdxNode : public MxfNode {
public:
  enum State : uint32_t { generated = 0, wellKnown = 1 };

  struct Entry {
    Entry() {}
    Entry(MxfPartPackNode* p, unsigned sid, unsigned long long off);
    Entry(MxfPartPackNode::Type t, unsigned long long off) : type(t), offset(off) {}
    MxfPartPackNode* partition = nullptr;
    MxfPartPackNode::Type type = MxfPartPackNode::typeUndetermined;
    uint32_t bodySid = 0;
    uint64_t offset = 0;
  };

  // Bytes of one pair in the file.
  static constexpr unsigned kEntrySize = 12;

  // A generated pack of the root (which takes it), without parent,
  // floating.
  explicit MxfRandomIdxNode(MxfRootNode* root);
  // A well-known pack, the last child of a footer partition.
  explicit MxfRandomIdxNode(MxfPartPackNode* footer);
  // The factory's and the reader's form.
  MxfRandomIdxNode(MxfNode* parent, MxfNode const& decoded);
  ~MxfRandomIdxNode() override {}

  static char const* getName(State s) { return s == generated ? "generated" : s == wellKnown ? "well-known" : "?"; }
  using MxfNode::getName;

  bool needsAllData() const override { return true; }
  unsigned long long getPart2Size() const override;
  unsigned long long getPart3Size() const override { return 0; }
  bool decode(KlvBuffer& b) override;
  EncodeResult encode(KlvBuffer& b) const override;
  using MxfNode::toString;
  AutoPtr<char> toString() const override;
  void removeSelf() override;
  void removePartPtr(MxfPartPackNode* p) override;

  bool isComplete() const { return state_ == wellKnown; }
  State getState() const { return state_; }
  unsigned size() const { return entries_.size(); }
  Entry const& getEntry(unsigned i) const { return entries_[i]; }
  Entry const& getBack() const { return entries_.back(); }
  unsigned indexOf(Entry const& e) const { return static_cast<unsigned>(&e - &entries_[0]); }
  // The last entry's partition is loaded and is a footer.
  bool hasFooter() const;
  // The entry nearest to offset found by halving; null for an empty table.
  Entry const* getPartitionEntryOf(unsigned long long offset) const;
  // The entry at exactly offset found by halving; null when none.
  Entry const* findEntryAt(unsigned long long offset) const;
  unsigned getLoadedPartitionCount() const;
  // Offsets ascending and inside a file of fileSize bytes; otherwise the
  // halving searches would answer wrong partitions (logged with "klv
  // errors").
  bool isPlausible(unsigned long long fileSize) const;

  // Records a partition the reader met before it is loaded.
  void initPartitionOffset(MxfPartPackNode::Type type, unsigned long long offset);
  // Makes the table agree with partition p.
  void update(MxfPartPackNode* p);
  void removeEntry(MxfPartPackNode const* p);
  // The table lists every partition of the file (made again from the
  // partitions when the file's own pack was lost): it is well known.
  void takeAsComplete() { state_ = wellKnown; }

private:
  void logSparse(char const* what, MxfPartPackNode::Type type, unsigned long long offset) const;
  AutoPtr<char> remark(unsigned i) const;

  FixedMinVector<Entry, 8u> entries_;
  State state_;
  mutable int loadedCount_ = -1;
};
