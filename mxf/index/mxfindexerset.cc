// The root's indexers, one per essence stream: made, found, locked, told
// of flushes and durations, and asked whether parsing may skip ahead. The
// root holds them through the tree's interface; the code that owns and
// calls them lives here, above the indexer.
#include "mxf/index/mxfindexerset.h"

#include "foundation/messages.h"
#include "mxf/gc/mxfgcnode.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/tree/smpte377partpack.h"

// ---- the set's life ----

// Destroyed in the order they were made.
MxfIndexerSet::~MxfIndexerSet() {
  // Emptying the slots one by one fixes the order here, whatever order the vector's own destructor
  // would use.
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i] = nullptr;
}

void MxfIndexerSet::crossRef() {
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->crossRef();
}

void MxfIndexerSet::close(MediaAgent agent) const {
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->close(agent);
}

// ---- where parsing goes next ----

bool MxfIndexerSet::locatesOneStream() const {
  // True only for a single indexer that has a container and, besides it, either an index or a
  // second container. One container with no index gives false, two containers with no index give
  // true, and an index with no container gives false.
  if (indexers_.size() != 1) return false;
  MxfIndexer const* ix = indexers_[0].get();
  return !(ix->getGcCount() == 0 || (ix->getIndexCount() == 0 && ix->getGcCount() < 2));
}

// ---- indexers ----

MxfIndexer* MxfIndexerSet::addDecodeIndexer(StreamInstance* indexSid, StreamInstance* bodySid) {
  // With one id null, the other alone decides the match. With both given, an indexer that knows
  // only one of them is completed in place, so index and body facts arriving separately end up in
  // the same indexer.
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
  // Reached also when just one id agrees and the other is already taken: index 5 with body 7,
  // beside an indexer holding index 5 with body 6, gets its own. The set owns it; the returned
  // pointer is borrowed.
  indexers_.push_back(AutoPtr<MxfIndexer>(new MxfIndexer(root_, indexSid, bodySid)));
  return indexers_.back().get();
}

// A segment naming neither stream is not added anywhere, and the caller gets null.
MxfIndexer* MxfIndexerSet::addDecodeIndex(MxfIndexTableNode& segment) {
  MxfIndexer* indexer = addDecodeIndexer(segment.getIndexSidInst(), segment.getBodySidInst());
  if (!indexer) return nullptr;
  indexer->add(segment);
  // The mark is only ever set here, so a later segment starting at zero does not take it back.
  if (segment.hasExternalStartOffset() && segment.getExternalStartOffset()) indexer->setHasNonZeroExtStartOffset();
  return indexer;
}

// Unlike the calls above, this never makes an indexer: one with the partition's body stream must
// already exist, from an index segment or container info, or the container is refused with an
// error.
MxfIndexer* MxfIndexerSet::addGc(MxfGcNode& gc) {
  MxfPartPackNode* p = gc.getThisPartition();
  if (!p) {
    errorMsg("%s:%s no partition for this GC; file is invalid\n", root_.getMoviePath(), gc.getAtomPath().get());
    return nullptr;
  }
  StreamInstance* body = p->getBodySid();
  for (unsigned i = 0; body && i < indexers_.size(); ++i)
    if (indexers_[i]->getBodySid() == body) {
      indexers_[i]->add(gc);
      return indexers_[i].get();
    }
  errorMsg("%s:%s body sid=%s for this GC; file is invalid\n", root_.getMoviePath(), gc.getAtomPath().get(),
           body ? body->toString().get() : "missing");
  return nullptr;
}

// The new indexer is returned with its lock held, and the caller has to release it.
MxfIndexer* MxfIndexerSet::addLockedEncodeIndexer(StreamInstance* index, StreamInstance* body) {
  auto* ix = new MxfIndexer(root_, index, body);
  // The rank comes from the position the indexer is about to take, so it is set before the push:
  // the third one is ranked with 2, the same number cauterize() passes for it.
  ix->getLok().setRank(MxfIndexer::indexerLockRank(root_, indexers_.size()));
  // No other thread can reach the new indexer yet, so taking its lock never
  // waits: a trylock says so, and the caller may hold the object's lock,
  // which otherwise ranks after the indexers'.
  bool const taken = ix->getLok().trylock();
  logIfFalse(taken, "addLockedEncodeIndexer", __FILE__, __LINE__);
  indexers_.push_back(AutoPtr<MxfIndexer>(ix));
  return ix;
}

MxfIndexer* MxfIndexerSet::get(unsigned n) const { return n < indexers_.size() ? indexers_[n].get() : nullptr; }

MxfIndexer* MxfIndexerSet::find(StreamInstance* sid) const {
  // Without this check a null id would match an indexer that still lacks one of its two ids.
  if (!sid) return nullptr;
  for (unsigned i = 0; i < indexers_.size(); ++i)
    if (indexers_[i]->getIndexSid() == sid || indexers_[i]->getBodySid() == sid) return indexers_[i].get();
  return nullptr;
}

// Locks are taken in ascending position, the order their ranks are built from. False means the set
// is empty and nothing was locked.
bool MxfIndexerSet::lock() {
  if (indexers_.size() == 0) return false;
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->getLok().lock();
  return true;
}

void MxfIndexerSet::unlock() {
  for (unsigned i = 0; i < indexers_.size(); ++i) {
    MxfIndexer::Lock& l = indexers_[i]->getLok();
    // Each lock is asked first, so one that is not held costs a warning and the rest are still
    // released.
    if (l.isLocked() && l.isLockedTask()) l.unlock();
    else warningMsg("unlockIndexers(): mutex was not locked\n");
  }
}

void MxfIndexerSet::beginFlush() {
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->beginFlush();
}

void MxfIndexerSet::endFlush() {
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->endFlush();
}

void MxfIndexerSet::updateDuration(DurationUpdateScope scope) {
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->updateDuration(scope);
}

void MxfIndexerSet::setSystemElemParser(BridgeHook<ElemParse&, ParsedValues> const* parser) {
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->setSystemElemParser(parser);
}

void MxfIndexerSet::createComplete() {
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->createComplete();
}

bool MxfIndexerSet::hasOneInternalGc() const { return indexers_.size() == 1 && indexers_[0]->hasInternalGc(); }

bool MxfIndexerSet::hasMultiVbeIndexStreams() const {
  unsigned vbe = 0;
  for (unsigned i = 0; i < indexers_.size(); ++i)
    if (!indexers_[i]->isAllCbe()) ++vbe;
  return vbe >= 2;
}

bool MxfIndexerSet::isScanned() const {
  bool scanning = false;
  // Once one indexer says yes, the later ones are no longer asked.
  for (unsigned i = 0; i < indexers_.size(); ++i) scanning = scanning || indexers_[i]->isScanned();
  return scanning;
}

void MxfIndexerSet::updateFreeableMem() {
  for (unsigned i = 0; i < indexers_.size(); ++i) indexers_[i]->updateFreeableMem();
}

bool MxfIndexerSet::cauterize() {
  bool vbe = false;
  for (unsigned i = 0; i < indexers_.size(); ++i) {
    // A close holds every indexer's lock and then the object's; stopping
    // the recording holds none. The stream's own lock, taken alone, keeps
    // the order either way.
    MxfIndexer::Lock& own = indexers_[i]->getLok();
    VexmarPosix::lockRanked(own, MxfIndexer::indexerLockRank(root_, i));
    // The recording is finished under the stream's own lock, which is given back before the
    // indexer's cauterize() runs.
    indexers_[i]->finishRecordingLokd();
    VexmarPosix::unlockRanked(own);
    indexers_[i]->cauterize();
    // The loop goes on after the first hit, because every indexer has to be cauterized.
    if (indexers_[i]->hasVbeIndices()) vbe = true;
  }
  return vbe;
}

void MxfIndexerSet::loadPartitionAt(MxfPartPackNode*& p, unsigned long long offset) {
  if (indexers_.size() == 0) return;
  // The first indexer does the scan on behalf of the whole set. The partition pointer goes in by
  // reference, and stays as it was when there are no indexers.
  indexers_[0]->scanPartition(p, offset, nullptr, MediaAgent());
}

void MxfIndexerSet::addContainerInfo(MxfEsContainerInfoNode& ecd) {
  // This may make the indexer that addGc() later looks for. Container info with neither id is
  // dropped.
  if (MxfIndexer* ix = addDecodeIndexer(ecd.getIndexSid(), ecd.getBodySid())) ix->setContainerInfo(ecd);
}
