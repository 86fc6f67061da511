// The texts of nodes that every log line and dump of the MXF code uses:
// names, one-line descriptions, atom and movie paths, structure, disk
// layout and tree dumps; and the node of an item whose key is no MXF key.
#include <cstdio>
#include <cstring>

#include "bufferio/fsfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/values/mxfnode.h"
#include "mxf/values/mxfvaluecalls.h"

namespace mxfnodetext_detail {
// This switch works in reverse: while it is on, toString leaves the offset out.
constexpr unsigned kNoFileOffsets = 6;
constexpr unsigned kUlNumbers = 14;
constexpr unsigned kNodeState = 19;
constexpr unsigned kKlvDetail = 29;
// Longer SMD chains than this are loops of broken references.
constexpr unsigned kMaxPathDepth = 256;
}  // namespace mxfnodetext_detail

char const* MxfNode::getName(NameType type) const { return klv_.getName(type, getOrder().uniqueInstance()); }

char const* MxfNode::getName() const {
  return getName(klvDebug.on(mxfnodetext_detail::kUlNumbers) ? debugName : plainName);
}

// For size 120 at offset 4096 in partition 1, instance 0, the text is the name followed by
// ".p1.i0: 120b@4096". With kKlvDetail on and a 16-byte key, 4-byte length and 100-byte value, the
// size reads "(K+L+V=16+4+100)=120b".
AutoPtr<char> MxfNode::toString() const {
  FormatStr s(128);
  s.format("%s", getName());
  Order const& o = getOrder();
  s.format(".p%d.i%d", static_cast<int>(o.partition()), static_cast<int>(o.instance()));
  long long size = static_cast<long long>(getParts123Size());
  // The key is asked for its length only if part 1 has a size; an item without one shows 0 key
  // bytes.
  if (klvDebug.on(mxfnodetext_detail::kKlvDetail))
    s.format(": (K+L+V=%d+%d+%lld)=%lldb", static_cast<int>(getPart1Size() ? getUL()->getNKeyBytes() : 0),
             static_cast<int>(getBER().getEncodeSize()), static_cast<long long>(getValueLength()), size);
  else
    s.format(": %lldb", size);
  if (!klvDebug.on(mxfnodetext_detail::kNoFileOffsets)) s.format("@%lld", static_cast<long long>(fileOffset_));
  if (klvDebug.on(mxfnodetext_detail::kNodeState)) {
    if (isDirty()) s.cat(",drty");
    if (isResizing()) s.cat(",resz");
    if (isFloating()) s.cat(",float");
    if (isStale()) s.cat(",stale");
  }
  return s.releaseString();
}

AutoPtr<char> MxfNode::toString(StringParts parts) const {
  FormatStr s(128);
  if (parts & partName) s.format("%s ", getNormalName());
  if (parts & partSize) s.format("%lldb", static_cast<long long>(getParts123Size()));
  if (parts & partOffset) s.format("@%lld", static_cast<long long>(fileOffset_));
  if (parts & partComma) s.cat(",");
  AutoPtr<char> text = s.releaseString();
  // Ending the text at index 128 keeps at most 128 characters; the length test keeps the write
  // inside the string.
  if (strlen(text.get()) > 128) text.get()[128] = '\0';
  return text;
}

AutoPtr<char> MxfNode::getAtomPath(DetailLevel level) const {
  FormatStr path(128);
  if (isRoot()) {
    path.cat(getNormalName());
  } else {
    unsigned depth = 0;
    // The path grows from the node upwards by putting each SMD parent in front: C, then B/C, then
    // A/B/C. The root's name is left out, and the depth limit ends loops. The old path is an
    // argument of the reformat that replaces it, so reformat must build the new text before
    // dropping the old.
    for (MxfNode const* n = this; n && !n->isRoot() && depth < mxfnodetext_detail::kMaxPathDepth;
         n = n->getSmdParent(), ++depth) {
      if (depth == 0) path.cat(n->getNormalName());
      else path.reformat("%s/%s", n->getNormalName(), path.get());
    }
  }
  if (level == detailFull)
    path.format(":%lldb@%lld", static_cast<long long>(getParts123Size()), static_cast<long long>(fileOffset_));
  if (showFileInPath()) path.reformat("%s/%s", FsFileIO::filePart(getMoviePath()), path.get());
  return path.releaseString();
}

// The result is never null, so callers can print it or pass it to filePart without a test.
char const* MxfNode::getMoviePath() const {
  MxfRootNode const* root = getRoot();
  if (!root) return "<no movie path>";
  char const* path = mxfvaluecalls::moviePath(*root);
  return path ? path : "<no movie path>";
}

void MxfNode::showNode(unsigned indent, char const* label) const {
  FormatStr s(128);
  if (label) {
    s.cat(label);
    if (showFileInPath()) s.format(" %s", FsFileIO::filePart(getMoviePath()));
    s.cat(": ");
  }
  s += toString();
  infoMsg("%s\n", MxfTypes::indent(s.releaseString(), 2 * indent).get());
}

void MxfNode::showStructure(unsigned indent) const { infoMsg("%s\n", MxfTypes::indent(toString(), 2 * indent).get()); }

// Between the children stands a line with the expected offset and the distance to the real one. If
// 1000 is expected, a child at 1024 gives "@1000 (+24)" and one at 990 gives "@1000 (-10)", the
// minus coming from the signed difference.
void MxfNode::showDiskLayout(unsigned indent) const {
  infoMsg("%s\n", MxfTypes::indent(toString(), 2 * indent).get());
  unsigned long long expect = fileOffset_ + getParts12Size();
  auto line = [](unsigned long long expected, unsigned long long at) {
    long long d = static_cast<long long>(at - expected);
    infoMsg("-- @%lld (%s%lld) --\n", static_cast<long long>(expected), at >= expected ? "+" : "", d);
  };
  for (MxfNode const* c = child_; c; c = c->sibling_) {
    line(expect, c->getFileOffset());
    c->showDiskLayout(indent + 1);
    // The next expectation starts from the child's real end, so a gap is shown once and not
    // carried on to later siblings.
    expect = c->getNodeEnd();
  }
  if (child_) line(expect, getNodeEnd());
}

void MxfNode::showTree(unsigned indent) const {
  showNode(indent, nullptr);
  if (child_) child_->showSubTree(indent + 1);
}

// This prints the node and the siblings after it, each with its subtree, so showTree calls it on
// the first child to cover them all.
void MxfNode::showSubTree(unsigned indent) const {
  for (MxfNode const* n = this; n; n = n->sibling_) n->showTree(indent);
}

int MxfNode::dbgPrint() const {
  infoMsg("%p=%s\n", static_cast<void const*>(this), toString().get());
  return 0;
}

int MxfNode::dbgPrintTree() const {
  showStructure(0);
  return 0;
}

// ---- an item whose key is no MXF key ----

MxfBadULNode::MxfBadULNode(MxfNode* parent, MxfNode const& decoded) : MxfNode(parent, decoded) {
  klv().setAlias("badUL");
  // getMovieSize climbs to the root, so the node must already hang below its parent here. Without
  // a root the size is 0 and so is the length.
  setFileSize(getMovieSize());
}

void MxfBadULNode::setFileSize(unsigned long long size) {
  unsigned long long off = getFileOffset();
  // The item is taken to reach to the end of the file, counted from its own offset: size 1000 and
  // offset 900 give 100. A size at or before the offset gives 0 instead of wrapping around.
  klv().setLengthNoEncode(size > off ? size - off : 0);
}

bool MxfBadULNode::decode(KlvBuffer& b) {
  // The key and length were read by the probe; the rest of the item, as
  // far as the window holds it, is passed over.
  unsigned long long left = getValueLength();
  // The length set by setFileSize includes the key and length bytes, so what was already read is
  // taken off: of 100 bytes with 20 read, 80 are removed.
  unsigned long long read = b.beginOffset() - getFileOffset();
  if (left > read) b.removeInput(left - read);
  return true;
}
