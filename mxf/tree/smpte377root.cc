// The root node: its making and destruction, where parsing goes next, the
// file and its hook, the partitions and the random index pack. The calls
// into its indexers are in mxf/tree/smpte377rootindexers.cc.
#include "mxf/tree/smpte377root.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/records/mxfsparselist.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/tree/mxftreecalls.h"
#include "mxf/tree/mxfvalueanswers.h"

namespace smpte377root_detail {
constexpr unsigned kIgnoreTc = 20;
constexpr unsigned kSparseDump = 27;
}  // namespace smpte377root_detail

// ---- the root's life ----

// The index floor makes the root's set of indexers as the root is made.
MxfRootNode::MxfRootNode(AutoRefPtr<BasicFileIO> fp, FileHook const* hook, bool encoding)
    : fp_(fp), fpHook_(hook), encoding_(encoding), suppressSysTc_(klvDebug.on(smpte377root_detail::kIgnoreTc)) {
  klv().setAlias("root");
  // The nodes below the tree ask the root what it keeps through the
  // values floor's calls; naming their anchor here links the answers.
  forceLinkMxfValueAnswers();
  // A missing file, or a size of zero or less, gives the root a length of 0.
  long long size = fp_.get() ? fp_->size() : 0;
  klv().setLengthNoEncode(size > 0 ? static_cast<unsigned long long>(size) : 0);
  indexers_ = mxftreecalls::newRootIndexers(*this);
}

MxfRootNode::~MxfRootNode() {
  if (MxfRandomIdxNode* r = rip_) {
    // The root deletes only a pack without parent; one inside the tree belongs to its parent. The
    // pointer is cleared first, so rip_ does not refer to a pack being deleted.
    rip_ = nullptr;
    if (!r->getParent()) delete r;
  }
  indexers_ = nullptr;
}

void MxfRootNode::crossRefTree() {
  // The cached partition is dropped because getSmdPartitionSlow() applies a different test once
  // partitions are cross-referenced, so the answer may change.
  smdPartition_ = nullptr;
  MxfNode::crossRefTree();
  if (indexers_.get()) indexers_->crossRef();
  recalcScanning();
  complete_ = true;
  checkSystemTcTrust();
}

void MxfRootNode::close(MediaAgent agent) const {
  if (indexers_.get()) indexers_->close(agent);
  MxfNode::close(agent);
}

// ---- where parsing goes next ----

unsigned long long MxfRootNode::getNextParseOffset(MxfNode const& node) const {
  // Parsing normally goes on at the node's end. When the indexers locate the one stream, it can
  // skip the middle of the file: for a node ending at 1000 and a last entry at 9000 it jumps to
  // 9000. It goes to the root's end once the footer is loaded or the last entry lies behind the
  // node's end.
  unsigned long long end = node.getNodeEnd();
  if (!rip_ || rip_->size() == 0 || !indexers_.get() || !indexers_->locatesOneStream()) return end;
  if (rip_->hasFooter()) return getNodeEnd();
  unsigned long long last = rip_->getBack().offset;
  return last < end ? getNodeEnd() : last;
}

// ---- node operations ----

AutoPtr<char> MxfRootNode::toString() const {
  FormatStr s("root:\n");
  s += streamRegistry_.toString();
  return s.releaseString();
}

bool MxfRootNode::setTimecode(SystemTimecode const& tc) {
  MxfPartPackNode* p = getSmdPartition();
  return p && p->setTimecode(tc);
}

MxfTypes::SystemTimecode MxfRootNode::getSystemTimecode() {
  MxfPartPackNode* p = getSmdPartition();
  return p ? p->getSystemTimecode() : SystemTimecode();
}

void MxfRootNode::showStructure(unsigned indent) const {
  showNode(indent, nullptr);
  for (MxfNode const* c = getChild(); c; c = c->getSibling()) c->showStructure(indent + 1);
}

void MxfRootNode::showTree(unsigned indent) const {
  showNode(indent, nullptr);
  // The qualified call runs the base version even where a child's class overrides showTree().
  for (MxfNode const* c = getChild(); c; c = c->getSibling()) c->MxfNode::showTree(indent + 1);
}

MxfNode* MxfRootNode::getSmdChild(unsigned n) {
  for (MxfNode* c = getChild(); c; c = c->getSibling())
    if (c->isPartition() && n-- == 0) return c;
  return nullptr;
}

// Takes a partition out of whatever the root keeps about it: the page lists of its children, the
// index entry's pointer, the cached partition and the unload list. A list left out would go on
// pointing at it.
void MxfRootNode::removePartPtr(MxfPartPackNode* p) {
  if (!p) return;
  if (p->getType() == MxfPartPackNode::typeBody) {
    for (MxfNode* c = p->getChild(); c; c = c->getSibling()) {
      MxfPagingInfo* page = c->getPageInfo();
      MxfSparseNodeList* list = page ? page->getParentList() : nullptr;
      if (!list) continue;
      list->discardPage(page);
      if (klvDebug.on(smpte377root_detail::kSparseDump)) list->dumpList();
    }
  }
  if (rip_) rip_->removePartPtr(p);
  if (smdPartition_ == p) smdPartition_ = nullptr;
  if (unloadList_.isLinked(p->getUnloadNode())) unloadList_.isolate(p->getUnloadNode());
  // The flag is worked out again from the list, since other partitions may still be waiting.
  unloadWaiting_.store(!unloadList_.empty(), std::memory_order_release);
}

// ---- the file ----

AutoRefPtr<BasicFileIO> MxfRootNode::getFp(MediaAgent agent) const {
  // Without an agent or a hook the root's own file is shared. Otherwise the hook puts a file for
  // that agent into the request, and a refusal gives null, which callers have to check as
  // encodeLarge() does.
  if (agent == nullptr || !fpHook_) {
    if (!fp_.get()) {
      static MsgClamp clamp;
      clamp.debug("MxfRootNode::getFp(%s),fp=0\n", agent.toString().get());
    }
    return fp_;
  }
  FileForAgent request(agent);
  if (fpHook_->callCb(request)) return request.fp;
  debugMsg("MxfRootNode::getFp(%s),hook()=false\n", agent.toString().get());
  return AutoRefPtr<BasicFileIO>();
}

AutoRefPtr<BasicFileIO> MxfRootNode::getWritableFp() const {
  if (fp_.get() && fp_->writable()) return fp_;
  return AutoRefPtr<BasicFileIO>();
}

unsigned long long MxfRootNode::getMovieSize() const {
  long long size = fp_.get() ? fp_->size() : 0;
  return size > 0 ? static_cast<unsigned long long>(size) : 0;
}

void MxfRootNode::ping(MxfNode const& segment) {
  if (!fp_.get() || leftToRight_) return;
  auto range = [this](unsigned long long from, unsigned long long to) {
    // Empty or reversed ranges are skipped. The file's call takes a 32-bit count, so a longer
    // range is logged and dropped instead of being cut short.
    if (to <= from) return;
    if (!logIfFalse(to - from <= 0xFFFFFFFFull, "ping", __FILE__, __LINE__)) return;
    fp_->ping(from, static_cast<unsigned>(to - from));
  };
  MxfNode const* next = segment.getSibling();
  range(segment.getFileOffset(), next ? next->getNodeEnd() : segment.getNodeEnd());
  if (rip_) {
    // A pack inside a footer partition is requested from the start of the footer, so one range
    // covers both.
    MxfNode const* from = rip_->getParent() ? rip_->getParent() : rip_;
    range(from->getFileOffset(), rip_->getNodeEnd());
  }
  if (MxfPartPackNode const* smd = smdPartition_) {
    unsigned long long size = smd->getKlv().getEncodeSize();
    if (size > smd->getFileOffset()) range(smd->getFileOffset(), size);
  }
}

// ---- partitions ----

MxfPartPackNode* MxfRootNode::getPartitionAt(unsigned long long offset) const {
  // With more than five entries the table is searched by halving. An entry found there settles the
  // answer, even if its pointer is null because the partition is not loaded; only a miss goes on
  // to the children.
  if (rip_ && rip_->size() > 5)
    if (MxfRandomIdxNode::Entry const* e = rip_->findEntryAt(offset)) return e->partition;
  for (MxfNode* c = const_cast<MxfRootNode*>(this)->getChild(); c; c = c->getSibling())
    if (auto* p = dynamic_cast<MxfPartPackNode*>(c))
      if (p->getFileOffset() == offset) return p;
  return nullptr;
}

MxfPartPackNode* MxfRootNode::getIndexedPartition(unsigned n) {
  for (MxfNode* c = getChild(); c; c = c->getSibling())
    if (auto* p = dynamic_cast<MxfPartPackNode*>(c))
      if (p->getOrder().partition() == n) return p;
  return nullptr;
}

// The walk stops at p, so the last partition seen is the one before it. A null p gives the last
// partition of the tree.
MxfPartPackNode* MxfRootNode::getPrevPartition(MxfPartPackNode const* p) {
  MxfPartPackNode* last = nullptr;
  for (MxfNode* c = getChild(); c && c != p; c = c->getSibling())
    if (auto* q = dynamic_cast<MxfPartPackNode*>(c)) last = q;
  return last;
}

// Takes the first entry beyond the node's offset, then the adjacent partition in the tree, then
// the file size. The result is certain if the table is complete, or if the partition found names
// the present one as its previous: for a partition at 0, a next one at 5000 with prevPartition 0
// confirms that none lies between.
unsigned long long MxfRootNode::getNextPartitionOffset(MxfNode const* node, bool& certain) const {
  MxfPartPackNode const* p = node->isRoot() ? nonConst()->getSmdPartition() : node->getThisPartition();
  certain = false;
  if (rip_) {
    certain = rip_->isComplete();
    for (unsigned i = 0; i < rip_->size(); ++i) {
      MxfRandomIdxNode::Entry const& e = rip_->getEntry(i);
      if (e.offset <= node->getFileOffset()) continue;
      if (!certain && p && e.partition)
        certain = e.partition->getProto().prevPartition == p->getProto().thisPartition;
      return e.offset;
    }
  }
  if (p) {
    if (p->getType() == MxfPartPackNode::typeFooter) return getMovieSize();
    MxfNode const* next = p->getSibling();
    if (auto const* np = dynamic_cast<MxfPartPackNode const*>(next)) {
      certain = np->getProto().prevPartition == p->getProto().thisPartition;
      return np->getFileOffset();
    }
  }
  return getMovieSize();
}

bool MxfRootNode::hasFooter() const {
  for (MxfNode const* c = getChild(); c; c = c->getSibling())
    if (auto const* p = dynamic_cast<MxfPartPackNode const*>(c))
      if (p->getType() == MxfPartPackNode::typeFooter) return true;
  return false;
}

MxfPartPackNode* MxfRootNode::getSmdPartition() { return smdPartition_ ? smdPartition_ : getSmdPartitionSlow(); }

MxfPartPackNode* MxfRootNode::getSmdPartitionSlow() {
  MxfPartPackNode* found = nullptr;
  for (MxfNode* c = getChild(); c; c = c->getSibling()) {
    auto* p = dynamic_cast<MxfPartPackNode*>(c);
    if (!p) continue;
    // Before cross-referencing, a primer pack among the children is enough; afterwards the
    // structure itself must be valid. The loop does not stop at a match, so the last qualifying
    // partition wins. If none qualifies, null is stored and the next call searches again.
    bool qualifies = p->isCrossRefed() ? p->hasValidStructure() : p->getChild(PrimerPack) != nullptr;
    if (qualifies) found = p;
  }
  smdPartition_ = found;
  return found;
}

unsigned MxfRootNode::getLoadedPartitionCount() const {
  if (!rip_) return 0;
  unsigned loaded = rip_->getLoadedPartitionCount();
  unsigned waiting = unloadList_.size();
  // Partitions waiting to be unloaded do not count as loaded. The comparison keeps the unsigned
  // difference from wrapround: 3 loaded and 4 waiting give 0.
  return loaded > waiting ? loaded - waiting : 0;
}

bool MxfRootNode::addToUnloadList(MxfPartPackNode* p) {
  // A partition already linked is not appended twice. The flag follows with release order, so a
  // thread that reads it with acquire also sees the list change.
  if (!unloadList_.isLinked(p->getUnloadNode())) unloadList_.append(p->getUnloadNode());
  unloadWaiting_.store(true, std::memory_order_release);
  return true;
}

// ---- the random index pack ----

MxfRandomIdxNode* MxfRootNode::findRip() const {
  for (MxfNode* c = const_cast<MxfRootNode*>(this)->getChild(); c; c = c->getSibling())
    if (c->getId() == randomIndex)
      if (auto* r = dynamic_cast<MxfRandomIdxNode*>(c)) return r;
  return nullptr;
}

MxfRandomIdxNode* MxfRootNode::getRip() {
  if (!rip_) rip_ = findRip();
  return rip_;
}

bool MxfRootNode::hasCompleteRip() const { return rip_ && rip_->isComplete(); }

void MxfRootNode::setRip(MxfRandomIdxNode* pack) {
  // Setting the same pack again must do nothing, since the code below would delete the very pack
  // being set.
  if (pack == rip_) return;
  if (MxfRandomIdxNode* old = rip_) {
    rip_ = nullptr;
    old->removeSelf();
    delete old;
  }
  rip_ = pack;
  if (pack && pack->isComplete()) wantsUpdates_ = true;
}

void MxfRootNode::notifyRemoveSelf(MxfRandomIdxNode& pack) {
  if (rip_ == &pack) rip_ = nullptr;
}

MxfRandomIdxNode* MxfRootNode::ripForRecording() {
  if (MxfRandomIdxNode* r = getRip()) return r;
  // The constructor hands the new pack to setRip(), so the root owns it and callers must not
  // delete the result.
  return new MxfRandomIdxNode(this);
}

void MxfRootNode::initPartitionOffset(MxfKlv const& key, unsigned long long offset) {
  ripForRecording()->initPartitionOffset(MxfPartPackNode::labelToType(key.getId()), offset);
}

void MxfRootNode::updateRip(MxfPartPackNode* p) {
  // A change in another partition may make that one the qualifying choice, so the cached pointer
  // is dropped and looked up again on demand.
  if (smdPartition_ != p) smdPartition_ = nullptr;
  ripForRecording()->update(p);
}

bool MxfRootNode::clearInitialFloating() {
  MxfNode* first = getChild();
  if (!leftToRight_ || !first || !first->isFloating() || !first->isPartition()) return false;
  // The loop ends before the last child, which keeps its floating state: of three children the
  // first two are cleared. A single child is left as it is, and the result is still true.
  for (MxfNode* c = first; c && c->getSibling(); c = c->getSibling()) c->clearFloating();
  return true;
}
