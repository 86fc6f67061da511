// The root node's indexers, one per essence stream: made, found, locked,
// told of flushes and durations, and asked where parsing goes next. The
// root is declared on the tree floor; the code that owns and calls its
// indexers lives here, above the indexer.
#include "mxf/tree/smpte377root.h"

#include "foundation/messages.h"
#include "mxf/gc/mxfgcnode.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/mxfvalueanswers.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377rip.h"

namespace mxfrootindexers_detail {
constexpr unsigned kIgnoreTc = 20;
}  // namespace mxfrootindexers_detail

// ---- the root's life ----

// Made and destroyed here, where the indexers it owns are complete types.
MxfRootNode::MxfRootNode(AutoRefPtr<BasicFileIO> fp, FileHook const* hook, bool encoding)
    : fp_(fp), fpHook_(hook), encoding_(encoding), suppressSysTc_(klvDebug.on(mxfrootindexers_detail::kIgnoreTc)) {
  klv().setAlias("root");
  // The nodes below the tree ask the root what it keeps through the
  // values floor's calls; naming their anchor here links the answers.
  forceLinkMxfValueAnswers();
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

MxfIndexer* MxfRootNode::addDecodeIndex(MxfIndexTableNode& segment) {
  MxfIndexer* indexer = addDecodeIndexer(segment.getIndexSidInst(), segment.getBodySidInst());
  if (!indexer) return nullptr;
  indexer->add(segment);
  if (segment.hasExternalStartOffset() && segment.getExternalStartOffset()) indexer->setHasNonZeroExtStartOffset();
  return indexer;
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

bool MxfRootNode::cauterizeIndexers() {
  bool vbe = false;
  for (unsigned i = 0; i < indexers_.size(); ++i) {
    // A close holds every indexer's lock and then the object's; stopping
    // the recording holds none. The stream's own lock, taken alone, keeps
    // the order either way.
    MxfIndexer::Lock& own = indexers_[i]->getLok();
    VexmarPosix::lockRanked(own, MxfIndexer::indexerLockRank(*this, i));
    indexers_[i]->finishRecordingLokd();
    VexmarPosix::unlockRanked(own);
    indexers_[i]->cauterize();
    if (indexers_[i]->hasVbeIndices()) vbe = true;
  }
  return vbe;
}

void MxfRootNode::loadPartitionAt(MxfPartPackNode*& p, unsigned long long offset) {
  if (indexers_.size() == 0) return;
  indexers_[0]->scanPartition(p, offset, nullptr, MediaAgent());
}

void MxfRootNode::addContainerInfo(MxfEsContainerInfoNode& ecd) {
  if (MxfIndexer* ix = addDecodeIndexer(ecd.getIndexSid(), ecd.getBodySid())) ix->setContainerInfo(ecd);
}
