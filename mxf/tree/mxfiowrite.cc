// Writing a node tree back to its file: one pass in file order through the
// window, which gathers runs of adjacent dirty nodes and writes each run
// with one write; clean nodes and the values left on disk are jumped over,
// so only the changed byte ranges are touched.
#include <climits>

#include "foundation/messages.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377root.h"

namespace mxfiowrite_detail {
constexpr unsigned kShowKlv = 2;
constexpr unsigned kShowImmediately = 3;
constexpr unsigned kKlvErrors = 4;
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
    if (c->isPartition() && c->getFileOffset() > buf_.endOffset()) {
      // The bytes between are left on disk; bytes still held go out first,
      // where they belong.
      if (!writeHeld()) return false;
      buf_.skipOutput(c->getFileOffset() - buf_.endOffset());
    }
    unsigned held = buf_.nOccupied();
    bool flush = false;
    unsigned long long skip = 0;
    if (!c->isDirty()) {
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

bool MxfIo::writeTree(MxfRootNode* root) {
  if (!fp_.get() || !root) return false;
  if (klvDebug.on(mxfiowrite_detail::kShowKlv)) root->showStructure(0);
  buf_.reset(KlvBuffer::emptyData, 0);
  unwritten_.clear();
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
