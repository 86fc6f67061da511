// The root node: the file and its hook, the partitions and the random
// index pack, where parsing goes next, and the indexers with their locks.
#include "mxf/tree/smpte377root.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/records/mxfsparselist.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/gc/mxfgcnode.h"

namespace smpte377root_detail {
constexpr unsigned kIgnoreTc = 20;
constexpr unsigned kSparseDump = 27;
}  // namespace smpte377root_detail

MxfRootNode::MxfRootNode(AutoRefPtr<BasicFileIO> fp, FileHook const* hook, bool encoding)
    : fp_(fp), fpHook_(hook), encoding_(encoding), suppressSysTc_(klvDebug.on(smpte377root_detail::kIgnoreTc)) {
  klv().setAlias("root");
  long long size = fp_.get() ? fp_->size() : 0;
  klv().setLengthNoEncode(size > 0 ? static_cast<unsigned long long>(size) : 0);
}

MxfRootNode::~MxfRootNode() {
  if (MxfRandomIdxNode* r = rip_) {
    rip_ = nullptr;
    if (!r->getParent()) delete r;
  }
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i] = nullptr;
}

// ---- node operations ----

AutoPtr<char> MxfRootNode::toString() const {
  FormatStr s("root:\n");
  s += streamRegistry_.toString();
  return s.releaseString();
}

void MxfRootNode::crossRefTree() {
  smdPartition_ = nullptr;
  MxfNode::crossRefTree();
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->crossRef();
  recalcScanning();
  complete_ = true;
  checkSystemTcTrust();
}

void MxfRootNode::close(MediaAgent agent) const {
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->close(agent);
  MxfNode::close(agent);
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
  for (MxfNode const* c = getChild(); c; c = c->getSibling()) c->MxfNode::showTree(indent + 1);
}

MxfNode* MxfRootNode::getSmdChild(unsigned n) {
  for (MxfNode* c = getChild(); c; c = c->getSibling())
    if (c->isPartition() && n-- == 0) return c;
  return nullptr;
}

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
}

// ---- where parsing goes next ----

unsigned long long MxfRootNode::getNextParseOffset(MxfNode const& node) const {
  unsigned long long end = node.getNodeEnd();
  if (indexers_.size() != 1 || !rip_ || rip_->size() == 0) return end;
  MxfIndexer const* ix = indexers_[0].get();
  if (ix->getGcCount() == 0 || (ix->getIndexCount() == 0 && ix->getGcCount() < 2)) return end;
  if (rip_->hasFooter()) return getNodeEnd();
  unsigned long long last = rip_->getBack().offset;
  return last < end ? getNodeEnd() : last;
}

// ---- the file ----

AutoRefPtr<BasicFileIO> MxfRootNode::getFp(MediaAgent agent) const {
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
    if (to <= from) return;
    if (!logIfFalse(to - from <= 0xFFFFFFFFull, "ping", __FILE__, __LINE__)) return;
    fp_->ping(from, static_cast<unsigned>(to - from));
  };
  MxfNode const* next = segment.getSibling();
  range(segment.getFileOffset(), next ? next->getNodeEnd() : segment.getNodeEnd());
  if (rip_) {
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

MxfPartPackNode* MxfRootNode::getPrevPartition(MxfPartPackNode const* p) {
  MxfPartPackNode* last = nullptr;
  for (MxfNode* c = getChild(); c && c != p; c = c->getSibling())
    if (auto* q = dynamic_cast<MxfPartPackNode*>(c)) last = q;
  return last;
}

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
  return loaded > waiting ? loaded - waiting : 0;
}

bool MxfRootNode::addToUnloadList(MxfPartPackNode* p) {
  if (!unloadList_.isLinked(p->getUnloadNode())) unloadList_.append(p->getUnloadNode());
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
  return new MxfRandomIdxNode(this);
}

void MxfRootNode::initPartitionOffset(MxfKlv const& key, unsigned long long offset) {
  ripForRecording()->initPartitionOffset(MxfPartPackNode::labelToType(key.getId()), offset);
}

void MxfRootNode::updateRip(MxfPartPackNode* p) {
  if (smdPartition_ != p) smdPartition_ = nullptr;
  ripForRecording()->update(p);
}

// ---- indexers ----

MxfIndexer* MxfRootNode::addDecodeIndexer(StreamInstance* indexSid, StreamInstance* bodySid) {
  if (!indexSid && !bodySid) return nullptr;
  for (unsigned i = 0; i < indexers_.size(); ++i) {
    MxfIndexer* ix = indexers_[i].get();
    if (!indexSid) {
      if (ix->getBodySid() == bodySid) return ix;
    } else if (!bodySid) {
      if (ix->getIndexSid() == indexSid) return ix;
    } else if (ix->getIndexSid() == indexSid && ix->getBodySid() == bodySid) {
      return ix;
    } else if (ix->getIndexSid() == indexSid && !ix->getBodySid()) {
      ix->setBodySid(bodySid);
      return ix;
    } else if (!ix->getIndexSid() && ix->getBodySid() == bodySid) {
      ix->setIndexSid(indexSid);
      return ix;
    }
  }
  indexers_.push_back(AutoPtr<MxfIndexer>(new MxfIndexer(*this, indexSid, bodySid)));
  return indexers_.back().get();
}

MxfIndexer* MxfRootNode::addGc(MxfGcNode& gc) {
  MxfPartPackNode* p = gc.getThisPartition();
  if (!p) {
    errorMsg("%s:%s no partition for this GC; file is invalid\n", getMoviePath(), gc.getAtomPath().get());
    return nullptr;
  }
  StreamInstance* body = p->getBodySid();
  for (unsigned i = 0; body && i < indexers_.size(); ++i)
    if (indexers_[i]->getBodySid() == body) {
      indexers_[i]->add(gc);
      return indexers_[i].get();
    }
  errorMsg("%s:%s body sid=%s for this GC; file is invalid\n", getMoviePath(), gc.getAtomPath().get(),
           body ? body->toString().get() : "missing");
  return nullptr;
}

MxfIndexer* MxfRootNode::addLockedEncodeIndexer(bool withBody) {
  StreamInstance* index = streamRegistry_.createStream();
  StreamInstance* body = withBody ? streamRegistry_.createStream() : nullptr;
  auto* ix = new MxfIndexer(*this, index, body);
  ix->getLok().setRank(MxfIndexer::indexerLockRank(*this, indexers_.size()));
  // No other thread can reach the new indexer yet, so taking its lock never
  // waits: a trylock says so, and the caller may hold the object's lock,
  // which otherwise ranks after the indexers'.
  bool const taken = ix->getLok().trylock();
  logIfFalse(taken, "addLockedEncodeIndexer", __FILE__, __LINE__);
  indexers_.push_back(AutoPtr<MxfIndexer>(ix));
  return ix;
}

MxfIndexer* MxfRootNode::getIndexer(unsigned n) const { return n < indexers_.size() ? indexers_[n].get() : nullptr; }

MxfIndexer* MxfRootNode::getIndexer(StreamInstance* sid) const {
  if (!sid) return nullptr;
  for (unsigned i = 0; i < indexers_.size(); ++i)
    if (indexers_[i]->getIndexSid() == sid || indexers_[i]->getBodySid() == sid) return indexers_[i].get();
  return nullptr;
}

bool MxfRootNode::lockIndexers() {
  if (indexers_.size() == 0) return false;
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->getLok().lock();
  return true;
}

void MxfRootNode::unlockIndexers() {
  for (unsigned i = 0; i < indexers_.size(); ++i) {
    MxfIndexer::Lock& l = indexers_[i]->getLok();
    if (l.isLocked() && l.isLockedTask()) l.unlock();
    else warningMsg("unlockIndexers(): mutex was not locked\n");
  }
}

void MxfRootNode::beginFlush() {
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->beginFlush();
}

void MxfRootNode::endFlush() {
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->endFlush();
}

void MxfRootNode::updateDuration(DurationUpdateScope scope) {
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->updateDuration(scope);
}

void MxfRootNode::setSystemElemParser(BridgeHook<ElemParse&, ParsedValues> const* parser) {
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->setSystemElemParser(parser);
}

void MxfRootNode::createComplete() {
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->createComplete();
  if (getRip())
    for (MxfNode* c = getChild(); c; c = c->getSibling())
      if (auto* p = dynamic_cast<MxfPartPackNode*>(c)) rip_->update(p);
  complete_ = true;
}

bool MxfRootNode::hasOneInternalGc() const { return indexers_.size() == 1 && indexers_[0]->hasInternalGc(); }

bool MxfRootNode::hasMultiVbeIndexStreams() const {
  unsigned vbe = 0;
  for (unsigned i = 0; i < indexers_.size(); ++i)
    if (!indexers_[i]->isAllCbe()) ++vbe;
  return vbe >= 2;
}

void MxfRootNode::recalcScanning() {
  scanning_ = false;
  for (unsigned i = 0; i < indexers_.size(); ++i) scanning_ = scanning_ || indexers_[i]->isScanned();
  // A scanned stream follows its file while the file may still grow: no
  // complete random index pack, or a header partition still open (a
  // recording that keeps its footer and pack written ahead).
  MxfPartPackNode const* header = getPartitionAt(0);
  bool const open = header && (header->getStatus() == MxfPartPackNode::openIncomplete ||
                               header->getStatus() == MxfPartPackNode::openComplete);
  wantsUpdates_ = !(scanning_ && (!hasCompleteRip() || open));
}

void MxfRootNode::updateFreeableMem() {
  if (checkForPurge_) updateFreeableMemSlow();
}

void MxfRootNode::updateFreeableMemSlow() {
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->updateFreeableMem();
  checkForPurge_ = false;
}

bool MxfRootNode::clearInitialFloating() {
  MxfNode* first = getChild();
  if (!leftToRight_ || !first || !first->isFloating() || !first->isPartition()) return false;
  for (MxfNode* c = first; c && c->getSibling(); c = c->getSibling()) c->clearFloating();
  return true;
}
