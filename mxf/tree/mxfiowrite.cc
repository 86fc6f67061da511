// Writing a node tree back to its file: one pass in file order through the
// window, which gathers runs of adjacent dirty nodes and writes each run
// with one write; clean nodes and the values left on disk are jumped over,
// so only the changed byte ranges are touched.
#include <climits>
#include <string>

#include "foundation/messages.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377root.h"

namespace mxfiowrite_detail {
constexpr unsigned kShowKlv = 2;
constexpr unsigned kShowImmediately = 3;
constexpr unsigned kKlvErrors = 4;
// The most of the old file's end that new partitions may cover and a
// failed move puts back.
constexpr unsigned long long kMaxCovered = 1 << 20;
}  // namespace mxfiowrite_detail

bool MxfIo::setWriteL2R(bool leftToRight) { return fp_.get() ? fp_->setWriteL2R(leftToRight) : false; }

bool MxfIo::writeHeld() {
  unsigned n = buf_.nOccupied();
  if (n == 0) return true;
  int written = -1;
  if (n <= static_cast<unsigned>(INT_MAX)) written = fp_->write(buf_.beginOffset(), buf_.ptrBegin(), static_cast<int>(n));
  if (written != static_cast<int>(n)) {
    if (klvDebug.on(mxfiowrite_detail::kKlvErrors))
      debugMsg("%s: write of %ub@%lld failed (%d written)\n", getPath(), n,
               static_cast<long long>(buf_.beginOffset()), written);
    return false;
  }
  // Only now are these nodes' bytes in the file.
  for (MxfNode* node : unwritten_) node->clearDirty();
  unwritten_.clear();
  return true;
}

bool MxfIo::encodeTree(MxfNode* node) {
  using namespace mxfiowrite_detail;
  if (!node) return true;
  for (MxfNode* c = node->getChild(); c; c = c->getSibling()) {
    // A node without a place yet ends the walk; it and the nodes after it
    // are written by a later pass.
    if (c->isFloating()) return true;
    // A partition left for a later step of a move.
    if (c == heldPartition_) continue;
    if (c->isPartition() && c->getFileOffset() > buf_.endOffset()) {
      // The bytes between are left on disk; bytes still held go out first,
      // where they belong.
      if (!writeHeld()) return false;
      buf_.skipOutput(c->getFileOffset() - buf_.endOffset());
    }
    // The first step of a move writes only what lies from appendFrom_ on:
    // a node wholly before it is passed over, one that reaches past it is
    // looked into.
    bool const before = appendFrom_ != ~0ull && c->getFileOffset() < appendFrom_;
    if (before && c->getNodeEnd() <= appendFrom_) {
      if (!writeHeld()) return false;
      buf_.skipOutput(c->getNodeEnd() - buf_.endOffset());
      continue;
    }
    unsigned held = buf_.nOccupied();
    bool flush = false;
    unsigned long long skip = 0;
    if (!c->isDirty() || before) {
      if (klvDebug.on(kShowImmediately)) c->showNode("skip");
      skip = c->hasEncodedChildren() ? c->getParts12Size() : c->getParts123Size();
      flush = held != 0;
    } else {
      if (c->getFileOffset() != buf_.endOffset())
        errorMsg("%s:%s begin moved %lld-->%lld\n", c->getMoviePath(), c->getAtomPath(detailFull).get(),
                 static_cast<long long>(c->getFileOffset()), static_cast<long long>(buf_.endOffset()));
      if (!buf_.allowFor(c->getParts12Size())) return false;
      MxfNode::EncodeResult r = c->encode(buf_);
      eof_ = buf_.endOffset();
      lastEu_ = lastEuOffset_ = ~0ull;
      if (r == MxfNode::encodeFailed) return false;
      unwritten_.push_back(c);
      if (klvDebug.on(kShowImmediately)) c->showNode("write");
      if (r == MxfNode::encodeSkipValue) {
        skip = c->getPart3Size();
        flush = true;
      } else {
        flush = !c->getSibling() && !node->isEncoding();
      }
    }
    if (flush && !writeHeld()) return false;
    if (skip != 0 || flush) buf_.skipOutput(skip);
    if (c->hasEncodedChildren() && !encodeTree(c)) return false;
    if (c->getNodeEnd() != buf_.endOffset())
      errorMsg("%s:%s end moved %lld-->%lld\n", c->getMoviePath(), c->getAtomPath(detailFull).get(),
               static_cast<long long>(c->getNodeEnd()), static_cast<long long>(buf_.endOffset()));
  }
  return true;
}

unsigned long long MxfIo::oldTailStart(unsigned long long end) {
  // A file ending in a random index pack: its last four bytes are the
  // pack's length.
  unsigned char last[4];
  if (end < 20 || fp_->read(end - 4, last, 4) != 4) return end;
  unsigned long long const length = static_cast<unsigned long long>(last[0]) << 24 | last[1] << 16 | last[2] << 8 | last[3];
  if (length < 20 || length > end) return end;
  unsigned char key[16];
  if (fp_->read(end - length, key, 16) != 16) return end;
  bool const rip = key[0] == 0x06 && key[1] == 0x0E && key[2] == 0x2B && key[3] == 0x34 && key[4] == 0x02 &&
                   key[5] == 0x05 && key[12] == 0x01 && key[13] == 0x11;
  return rip ? end - length : end;
}

bool MxfIo::dirtyFrom(MxfNode const& node, unsigned long long from) {
  for (MxfNode const* c = node.getChild(); c; c = c->getSibling()) {
    if (c->isFloating()) return false;
    if (c->getNodeEnd() <= from) continue;
    if (c->isDirty() && c->getFileOffset() >= from) return true;
    if (dirtyFrom(*c, from)) return true;
  }
  return false;
}

bool MxfIo::writeStep(MxfRootNode& root) {
  bool ok = encodeTree(&root) && writeHeld();
  if (ok) ok = fp_->flush(true) <= 0;
  unwritten_.clear();
  buf_.reset(KlvBuffer::emptyData, 0);
  return ok;
}

bool MxfIo::writeMoved(MxfRootNode& root, unsigned long long from, unsigned long long end) {
  using namespace mxfiowrite_detail;
  // The old file's last bytes that the new metadata covers (its random
  // index pack), put back when the first step fails.
  std::string covered;
  if (from < end && end - from <= kMaxCovered) {
    covered.resize(static_cast<size_t>(end - from));
    if (fp_->read(from, covered.data(), static_cast<int>(covered.size())) != static_cast<int>(covered.size()))
      covered.clear();
  }
  appendFrom_ = from;
  bool ok = writeStep(root);
  appendFrom_ = ~0ull;
  if (!ok) {
    if (klvDebug.on(kKlvErrors))
      debugMsg("%s: moved metadata not written, file cut back to %lld\n", getPath(), static_cast<long long>(end));
    if (!covered.empty()) fp_->write(from, covered.data(), static_cast<int>(covered.size()));
    fp_->truncate(end);
    fp_->flush(true);
    return false;
  }
  // The new metadata is on the disk: the partitions after the first are
  // told of it next, while the old header still serves readers; the old
  // header partition goes last.
  heldPartition_ = root.getChild();
  ok = writeStep(root);
  heldPartition_ = nullptr;
  return ok;
}

bool MxfIo::writeTree(MxfRootNode* root) {
  if (!fp_.get() || !root) return false;
  if (klvDebug.on(mxfiowrite_detail::kShowKlv)) root->showStructure(0);
  buf_.reset(KlvBuffer::emptyData, 0);
  unwritten_.clear();
  if (!root->isEncoding()) {
    // Metadata written past the old file's end (over its random index
    // pack at most) goes first.
    long long const s = fp_->size();
    unsigned long long const end = s > 0 ? static_cast<unsigned long long>(s) : 0;
    unsigned long long const from = end != 0 ? oldTailStart(end) : 0;
    if (end != 0 && dirtyFrom(*root, from) && !writeMoved(*root, from, end)) return false;
  }
  bool ok = encodeTree(root) && writeHeld();
  if (ok) {
    buf_.skipOutput(0);
    unsigned long long end = buf_.beginOffset();
    long long s = fp_->size();
    unsigned long long size = s > 0 ? static_cast<unsigned long long>(s) : 0;
    if (size < end) {
      unsigned char zero = 0;
      ok = fp_->write(end - 1, &zero, 1) == 1;
    } else if ((!root->isEncoding() || root->isCauterized()) && end < size) {
      ok = fp_->truncate(end);
    }
  }
  if (ok) {
    root->clearDirty();
    if (root->isLeftToRight()) root->markStalePartitions();
  }
  unwritten_.clear();
  buf_.reset(KlvBuffer::noData, 0);
  return ok;
}
