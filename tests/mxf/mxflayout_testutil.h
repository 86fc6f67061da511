// Helpers of the layout and writer tests: an item whose size a test sets
// (as a set's size follows its items), a new file's tree over an
// in-memory file, and the dirty nodes of a tree.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileio/memfile_testutil.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "mxf/values/mxfnode.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"

namespace mxflayouttest {

// An item of a chosen value size whose bytes are all one character. Like
// a set, it is dirty once its size changes and takes that size at the next
// relayout. Once pinned it cannot be moved and refuses a new offset (as a
// segment whose entries cannot be paged in).
class SizedItem : public MxfNode {
public:
  SizedItem(MxfNode* parent, KnownLabel key, unsigned long long value, char fill = 'v')
      : MxfNode(parent, NodeIsTreeParent(), key, value), want_(value), fill_(fill) {}
  void setValueSize(unsigned long long v) {
    want_ = v;
    setDirty();
  }
  void grow(long long by) { setValueSize(want_ + by); }
  void setFill(char c) {
    fill_ = c;
    setDirty();
  }
  void pin() { pinned_ = true; }
  void setSmd(bool b) { smd_ = b; }
  void setContainer(bool b) { container_ = b; }

  bool canBeMoved() const override { return !pinned_; }
  bool setOffset(unsigned long long off) override {
    if (pinned_ && off != getFileOffset()) return false;
    return MxfNode::setOffset(off);
  }
  bool isSmdNode() const override { return smd_; }
  bool isContainer() const override { return container_; }
  unsigned long long getPart2Size() const override { return want_; }
  EncodeResult encode(KlvBuffer& b) const override {
    if (!getKlv().encode(b) || !b.allowFor(want_)) return encodeFailed;
    std::string v(static_cast<size_t>(want_), fill_);
    return b.append(v.data(), static_cast<unsigned>(want_)) ? encodeDone : encodeFailed;
  }

private:
  unsigned long long want_;
  char fill_;
  bool pinned_ = false;
  bool smd_ = false;
  bool container_ = false;
};

// The tree of a file being edited or written, over a file in memory.
struct NewFile {
  explicit NewFile(bool encoding = false, std::string const& data = std::string())
      : mem(new memfile::MemFileIO("layout.mxf", BasicIOTypes::rw, data)), fp(mem),
        root(new MxfRootNode(fp, nullptr, encoding)) {}
  MxfTreeSize relayout(bool update = true) { return root->recalcOffset(MxfTreeSize(update, 0, 0)); }

  memfile::MemFileIO* mem;
  AutoRefPtr<BasicFileIO> fp;
  AutoPtr<MxfRootNode> root;
};

// n and every node below it made clean, as after a write.
inline void clean(MxfNode* n) {
  n->clearDirty();
  for (MxfNode* c = n->getChild(); c; c = c->getSibling()) clean(c);
}

// The letters of the named nodes that are dirty, in the order named.
inline std::string dirtyOf(std::vector<std::pair<MxfNode const*, char>> const& named) {
  std::string s;
  for (auto const& n : named)
    if (n.first && n.first->isDirty()) s += n.second;
  return s;
}

}  // namespace mxflayouttest
