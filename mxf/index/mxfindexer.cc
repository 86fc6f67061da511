// The edit-unit indexer: its fields and lock, the forwarders to its paged
// lists, the element table and the strategy dispatch; and IndexLocker.
//
// The find and add strategies, the write side's index updates and duration
// notices, the joining of segments and containers and the wiring after a
// file is parsed are built later: until then their bodies answer false or
// do nothing, so that a lookup on an indexer fails cleanly and files still
// parse.
#include "mxf/index/mxfindexer.h"

#include "fileio/basicfileio.h"
#include "foundation/messages.h"
#include "mxf/values/mxfdeltaary.h"
#include "mxf/tree/mxfindexary.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/gc/mxfsysitem.h"
#include "mxf/gc/mxfgcnode.h"
#include "mxf/gc/mxfelemnode.h"

DebuggerOn mxfIndexSizeFrameAdd("mxfIndexSizeFrameAdd", 0, DebuggerTypes::Init());

namespace mxfindexer_detail {

// Failed consistency checks of this layer name this source.
constexpr char const* kSource = "container";

// The content element node a writer's element gets from its label.
MxfContentElemNode* makeElemNode(MxfTypes::KnownLabel label, MxfTypes::ElemId const& id) {
  switch (label) {
    case MxfTypes::keyUnknown: return nullptr;
    case MxfTypes::cpAudioEsElem: return new MxfCpAudioEsElemNode(id);
    case MxfTypes::cpSysMetaPack: return new MxfCpSysMetadataPack(id);
    case MxfTypes::cpSysMetaSet: return new MxfCpSysMetaSetNode(id);
    default: return new MxfContentElemNode(label, id);
  }
}

}  // namespace mxfindexer_detail

// ---- construction ----

MxfIndexer::MxfIndexer(MxfRootNode& root, StreamInstance* indexSid, StreamInstance* bodySid)
    : root_(root), indexList_(root), gcList_(root), bodySid_(bodySid), indexSid_(indexSid),
      gcOffsetAnchor_(*this, &MxfIndexer::gcOffsetCb), encodeExtStart_(root.getEncodeExtStartOffset()),
      encodeVbeByteCount_(root.getEncodeVbeByteCount()), euBuffer_(elems_) {
  if (root.isEncoding()) wrapType_ = bodySid ? clipWrap : externalWrap;
}

MxfIndexer::~MxfIndexer() { scanIo_ = nullptr; }

void MxfIndexer::DeltaSummary::set(unsigned index, DeltaEntry const& entry, bool) {
  deltaIndex = index;
  slice = entry.getSlice();
  sliceOffset = entry.getSliceOff();
}

// ---- identity, lists, files ----

bool MxfIndexer::isEncoding() const { return root_.isEncoding(); }

bool MxfIndexer::hasVbeIndices() const {
  MxfIndexTableNode const* first = getFirstIndex();
  return first && first->hasIndexAry();
}

SzOffCache* MxfIndexer::getCache(bool create) {
  SzOffCache* cache = indexList_.getCache();
  if (!cache && create) {
    cache = new SzOffCache("MxfIndexer", elems_.size(), 1);
    indexList_.setCache(cache);
  }
  return cache;
}

MxfTypes::ScanInfoVec& MxfIndexer::getScanVecSlow() {
  if (!scanInfo_.get()) scanInfo_ = new ScanInfoVec(elems_.size());
  return *scanInfo_;
}

AutoRefPtr<BasicFileIO> MxfIndexer::getFp(MediaAgent agent) const { return root_.getFp(agent); }

AutoRefPtr<BasicFileIO> MxfIndexer::getWritableFp() const { return root_.getWritableFp(); }

char const* MxfIndexer::getMoviePath() const { return root_.getMoviePath(); }

AutoPtr<char> MxfIndexer::getAtomPath() const {
  if (MxfIndexTableNode const* first = getFirstIndex()) return first->getAtomPath(detailBrief);
  return FormatStr("?").releaseString();
}

bool MxfIndexer::reloadIndex(MxfIndexTableNode& segment, MediaAgent agent) {
  MxfIo* io = getScanIo(agent);
  return io && io->reloadIndex(root_, segment);
}

// ---- the element table ----

bool MxfIndexer::addElem(ElemInfoInit& init, bool byElemType) {
  if (getElemInfo(init.id) || !itemOrder_.isValid()) return false;
  // Without a node of the writer's and without a label there is nothing
  // to make one from.
  if (!init.node.get() && init.label == keyUnknown) return false;

  bool padded = (root_.padToCbe() && elems_.shouldPadToCbe()) || (init.affinity == forceCbeIfPadded && init.pad);
  ItemIndex kind;
  if (init.affinity == alwaysCbe) kind = itemOrder_.moveToFront(init.id);
  else if (init.affinity == cbeIfClipWrapped || init.affinity == cbeIfPadded || init.affinity == forceCbeIfPadded)
    kind = padded ? itemOrder_.moveToFront(init.id) : itemOrder_.takeNextSlot(init.id);
  else kind = itemOrder_.takeNextSlot(init.id);

  // After the last element whose kind does not come later, passing over
  // elements of the same kind and a greater element type when asked.
  int at = static_cast<int>(elems_.size()) - 1;
  for (; at >= 0; --at) {
    ElemInfoXtra const& e = elems_[static_cast<unsigned>(at)];
    ItemIndex k = itemOrder_.getIndex(e.id);
    if (k > kind) continue;
    if (byElemType && k == kind && e.id.getEsElemType() > init.id.getEsElemType()) continue;
    break;
  }
  ElemInfoXtra& added = at < 0 ? elems_.insert(init, 0) : elems_.insert(ElemInfoXtra(init), unsigned(at + 1));
  if (wrapType_ == clipWrap && elems_.size() > 1) wrapType_ = frameWrap;

  if (init.node.get()) added.node = init.node;
  else added.node = mxfindexer_detail::makeElemNode(init.label, init.id);
  added.node->setEssenceLength(added.size());
  elemsAdded_ = true;
  indexCrossRefDone_ = true;
  return true;
}

MxfTypes::ElemInfoXtra* MxfIndexer::getElemInfo(ElemId const& id, unsigned& pos) {
  for (unsigned i = 0; i < elems_.size(); ++i)
    if (elems_[i].id == id) {
      pos = i;
      return &elems_[i];
    }
  pos = 0;
  return nullptr;
}

bool MxfIndexer::setElemProperties(CbeAffinity affinity, ElemId const& id, KnownLabel label,
                                   ElemInfoXtra::DurationHook const* durationCb) {
  bool const haveElems = elems_.size() != 0, haveGcs = getGcCount() != 0;
  if (!haveElems && !haveGcs) return true;
  if (haveElems != haveGcs) return false;
  ElemInfoXtra* e = getElemInfo(id);
  if (!e) return false;
  if (label != keyUnknown && !e->node.get()) e->node = new MxfContentElemNode(label, id);
  e->durationCb = durationCb;
  e->affinity = affinity;
  if (affinity != alwaysCbe && e->pad()) e->padded = true;
  return true;
}

MxfTypes::ElemInfoXtra* MxfIndexer::setParser(ElemId const& id, ElemInfoXtra::Parser const* parser) {
  ElemInfoXtra* e = getElemInfo(id);
  if (e) e->parser = parser;
  return e;
}

void MxfIndexer::setSystemElemParser(ElemInfoXtra::Parser const* parser) {
  for (unsigned i = 0; i < elems_.size(); ++i)
    if (elems_[i].id.isSystemElem()) elems_[i].parser = parser;
}

bool MxfIndexer::setElemReordered(ElemId const& id, bool reordered, bool bAnchOk) {
  if (ElemInfoXtra* e = getElemInfo(id)) {
    e->reordered = reordered;
    e->bAnchOk = reordered && bAnchOk;
  } else {
    if (reordered) noElem_.reordered = true;
    noElem_.bAnchOk = reordered && bAnchOk;
  }
  if (reordered) elems_.setHasReordered();
  noteAnswersChanged();
  return true;
}

// ---- strategies ----

bool MxfIndexer::findLokd(SizeAndOffReq& req, bool readKl) const {
  // The strategies work on the indexer's caches and lists, which the lock
  // the caller holds guards.
  bool found = (const_cast<MxfIndexer*>(this)->*findStrategy_)(req, readKl);
  root_.updateFreeableMem();
  return found;
}

bool MxfIndexer::findLokdFailure(SizeAndOffReq&, bool) { return false; }
bool MxfIndexer::addSamplesLokdFailure(SizeAndOffReq&) { return false; }

// ---- durations ----

void MxfIndexer::updateDuration(DurationUpdateScope scope) {
  if (checkOnlyMinimum(scope) && getEuSizeEstimate() == euSizeEstimate_) return;
  updateDurationSlow(scope);
}

void MxfIndexer::updateDurationSlow(DurationUpdateScope scope) {
  bool lengthChanged = false;
  MxfGcNode* gc = getLastGc();
  // The file changed: the edit units after those located are looked for
  // again, also where it changed within its size.
  if (checkFileSize(scope)) locatedEof_ = ~0ull;

  // The last container ends at the next partition, or at the end of the
  // file while it is still growing. A KLV whose end is known already keeps
  // it: the fill that may follow it up to the next partition is an item of
  // its own, not essence.
  MxfPagingInfo const* gcPage = gc ? gc->getPageInfo() : nullptr;
  bool const clipEndKnown = wrapType_ != frameWrap && gcPage && gcPage->streamLengthKnown();
  if (checkFileSize(scope) && gc && !clipEndKnown) {
    bool certain = false;
    unsigned long long const end = gc->getNextPartitionOffset(certain);
    lastGcEnd_ = end;
    long long length = static_cast<long long>(end - gc->getFileOffset());
    // Only a frame-wrapped container is a bare run of KLVs; any other has
    // a key and length of its own before its value.
    if (wrapType_ != frameWrap) length -= static_cast<long long>(gc->getKlv().getPart1Size());
    if (end > gc->getFileOffset() && length > 0) {
      Certainty c = (!certain && wrapType_ == frameWrap) ? uncertain : MxfTypes::certain;
      gc->setStreamLength(static_cast<unsigned long long>(length), c);
      lengthChanged = true;
    }
  }

  // An index array with room left over, in a file this library wrote, is
  // a recording still in progress: its containers' duration is only a
  // guess, and the index describes what is there.
  if (!isAllCbe()) {
    MxfIndexTableNode* last = getLastIndex();
    MxfIndexAryValue const* ary = last ? last->getIndexAry() : nullptr;
    if (ary && ary->getCapacity() > ary->size() && root_.isVexmarTree()) {
      gcList_.setDurationIsSuspect();
      if (findStrategy_ == &MxfIndexer::findLokdScan) setFindStrategy(&MxfIndexer::findLokdVbe);
    }
  }

  unsigned const estimate = getEuSizeEstimate();
  if (estimate != 0 && (estimate != euSizeEstimate_ || lengthChanged)) {
    euSizeEstimate_ = estimate;
    if (gc) {
      MxfPagingInfo* page = gc->getPageInfo();
      if (page && !page->streamLengthKnown())
        page->setNumEu(page->getStreamLength() / estimate, uncertain, callerNode);
    }
  }

  // A search for the located end announces what it found when it ends.
  if (locating_) return;
  DurationUpdateEvent ev(this, static_cast<unsigned long long>(getDuration()));
  elems_.notifyDuration(ev);
}

// ---- IndexLocker ----

IndexLocker::~IndexLocker() {
  for (MxfIndexer* ix : held_) ix->getLok().unlock();
}

bool IndexLocker::add(MxfIndexer* indexer) {
  if (!logIfFalse(indexer != nullptr, "add", mxfindexer_detail::kSource, __LINE__)) return false;
  for (MxfIndexer* ix : held_)
    if (ix == indexer) {
      errorMsg("%s: duplicate index ptrs not supported\n", "add");
      return false;
    }
  held_.push_front(indexer);
  return true;
}

bool IndexLocker::forget(MxfIndexer* indexer) {
  if (!logIfFalse(indexer != nullptr, "forget", mxfindexer_detail::kSource, __LINE__)) return false;
  held_.remove(indexer);
  return true;
}
