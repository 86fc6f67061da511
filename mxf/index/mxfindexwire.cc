// The wiring of an indexer once its file is parsed or its writer's header
// is complete: the wrap type and timecode base are settled, the edit-unit
// sizes of index and containers reconciled, the first segment's delta
// entries matched against the elements the first container showed, and
// the find strategy chosen (scan, constant edit-unit size or index
// segments). Also the stream facts the lookups ask for: wrap type,
// duration, edit rate, edit-unit size and the key of the first element.
#include "bufferio/fsfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/index/mxfindexer.h"

#include "mxf/index/mxfgcwriter.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/sets/smpte377locator.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/gc/mxfelemnode.h"

namespace mxfindexwire_detail {

constexpr unsigned kKlvErrors = 4;
constexpr unsigned kGcSummary = 26;

// The texts of the summary that crossRefIndex dumps.
AutoPtr<char> entryZeroText(MxfTypes::IndexEntryCodec const* entry) {
  if (!entry) return FormatStr("index[0]=nil").releaseString();
  FormatStr s(256);
  s.format("index[0]=%s=%s", entry->toString(MxfTypes::IndexEntry::valueText).get(),
           entry->toString(MxfTypes::IndexEntry::legendText).get());
  return s.releaseString();
}

AutoPtr<char> deltaText(MxfDeltaAryValue const* delta) {
  if (!delta) return FormatStr("no delta").releaseString();
  FormatStr s(256);
  s.format("delta[%d]={%s", static_cast<int>(delta->size()), MxfTypes::DeltaEntry::elemDescription());
  for (unsigned i = 0; i < delta->size(); ++i) s.format(",%s", (*delta)[i].toString().get());
  s.cat("}");
  return s.releaseString();
}

AutoPtr<char> elemText(MxfTypes::ElemInfoXtraVec const& elems) {
  FormatStr s(256);
  s.format("elem[%d]={{id,pad,size,offset,deltaIdx}", static_cast<int>(elems.size()));
  for (unsigned i = 0; i < elems.size(); ++i) {
    MxfTypes::ElemInfoXtra const& e = elems[i];
    s.format(",\n    {0x%08x,%c,%d,%d,%s%s", static_cast<unsigned>(e.id.getTrackNumber()), e.pad() ? 't' : 'f',
             static_cast<int>(e.size()), static_cast<int>(e.offset), e.cbe ? "cbe," : "",
             e.bAnchOk ? "bAnchOk," : "");
    if (e.indexed) s.format("%d}", static_cast<int>(e.deltaIdx));
    else s.cat("n/a}");
  }
  s.cat("}");
  return s.releaseString();
}

// The process-wide key of a stream without a first element.
MxfTypes::ULPair const& compoundKey() {
  static MxfTypes::ULPair const pair(MxfTypes::compoundEsElem);
  return pair;
}

}  // namespace mxfindexwire_detail

// ---- the essence container data set ----

void MxfIndexer::setContainerInfo(MxfEsContainerInfoNode& ecd) {
  if (!containerInfo_) {
    containerInfo_ = &ecd;
    return;
  }
  if (ecd.getBodySid() == containerInfo_->getBodySid() && ecd.getIndexSid() == containerInfo_->getIndexSid()) return;
  if (klvDebug.on(mxfindexwire_detail::kKlvErrors))
    debugMsg("%s: multiple, different essence container info:\n%s\n%s\n", containerInfo_->getMoviePath(),
             containerInfo_->toString().get(), ecd.toString().get());
}

// ---- wiring after a parse ----

void MxfIndexer::crossRef() {
  using namespace mxfindexwire_detail;
  if (!gcList_.isEmpty() && wrapType_ == frameWrap) {
    setFindStrategy(&MxfIndexer::findLokdScan);
    elems_.findTcIndex();
    if (gcTcZero_.getRoundedTcBase() < 2) {
      SystemTimecode sys = root_.getSystemTimecode();
      gcTcZero_.setRoundedTcBase(sys.getRoundedTcBase());
      gcTcZero_.setDropFrame(sys.isDropFrame());
    }
  }
  if (gcList_.isEmpty() && wrapType_ == uninitializedWrap) wrapType_ = externalWrap;

  MxfIndexTableNode* first = getFirstIndex();
  if (first) {
    MxfDeltaAryValue* delta = first->getDeltaAry(false);
    if (delta && delta->size() == 1) noElem_.reordered = (*delta)[0].reordered();
    if (MxfFileDescNode* desc = first->getDescriptor()) locatorPath_ = desc->getLocatorPath();
    unsigned segSize = first->getEditUnitSize(), gcSize = gcList_.getEditUnitSize();
    if (segSize != 0 && gcSize != 0 && segSize != gcSize) {
      if (klvDebug.on(kKlvErrors))
        errorMsg("%s:%s index euSz=%d, but GC euSz=%d; use GC's\n", getMoviePath(), first->getAtomPath().get(),
                 static_cast<int>(segSize), static_cast<int>(gcSize));
      indexList_.setEditUnitSize(gcSize);
    }
    if (first->getEditUnitSize() != 0) {
      // A segment read after the essence (a footer index): the containers
      // were decoded before the size was known, and learn it now.
      bool const learnt = gcList_.getEditUnitSize() == 0;
      if (learnt) gcList_.setEditUnitSize(first->getEditUnitSize());
      gcList_.setCbe();
      // The first container's count, set inside the list, reaches the
      // list's duration and the containers after it.
      if (MxfPagingInfo* p = gcList_.getFirstPage()) gcList_.updateEuLength(*p);
      if (learnt)
        for (MxfPagingInfo* p = gcList_.getFirstPage(); p; p = p->getNext())
          if (MxfGcNode* gc = MxfSparseGcList::getGc(p)) fixupGcReaderEuDuration(*gc, nullptr);
      setFindStrategy(&MxfIndexer::findLokdCbe);
    }
  }
  updateDurationSlow(static_cast<DurationUpdateScope>(3));
  crossRefIndex();
  if (hasNonZeroExtStartOffset_ && !isAllCbe())
    warningMsg("Unsupported non-zero start offset indexed for VBE essence material\n");

  if (klvDebug.on(kKlvErrors)) {
    FormatStr s(256);
    s.format("%s:indexer(b%s,i%s),", FsFileIO::filePart(getMoviePath()), MxfTypes::toString(bodySid_).get(),
             MxfTypes::toString(indexSid_).get());
    if (!indexList_.isEmpty()) s += indexList_.toString();
    if (first && first->getDeltaAry(false)) s.format(",delta[%d],", static_cast<int>(first->getNDelta()));
    else s.cat(",no delta,");
    if (!gcList_.isEmpty()) s += gcList_.toString();
    debugMsg("%s\n", s.get());
  }
}

void MxfIndexer::crossRefIndex() {
  using namespace mxfindexwire_detail;
  MxfIndexTableNode* first = getFirstIndex();
  if (indexCrossRefDone_ || !first || first->getStartPos() != 0) return;
  indexCrossRefDone_ = true;
  MxfDeltaAryValue* delta = first->getDeltaAry(false);
  MxfIndexAryValue* index = first->getIndexAry(false);
  unsigned const nSlices = first->getNSlices();
  if (!delta) {
    if (!index) return;
    if (klvDebug.on(kKlvErrors))
      debugMsg("%s: no delta, but has index array: %s w/ %d slices\n", getMoviePath(),
               first->getAtomPath(detailFull).get(), static_cast<int>(nSlices));
  }
  if (elems_.size() != 0) deltaSummaries_.resize(elems_.size());

  // Entry 0 places the slices of the first edit unit; read under the lock,
  // which stays held to the end.
  VexmarPosix::ScopeLock<Lock> hold(false, lock_);
  IndexEntryCodec const* entry0 = nullptr;
  bool capacityOnly = false;
  if (first->getEditUnitSize() == 0) {
    if (index && index->size() != 0) {
      hold.lock();
      entry0 = index->getIndexEntry(MediaAgent(), 0, permRead);
    } else if (index && index->getCapacity() != 0) {
      capacityOnly = true;
    }
    if (index) {
      if (root_.hasCompleteRip()) {
        setFindStrategy(&MxfIndexer::findLokdVbe);
      } else if (wrapType_ == externalWrap) {
        setFindStrategy(&MxfIndexer::findLokdVbe);
        errorMsg("%s: VBE external wrap with index array, but no RIP. This clip may be corrupt.\n", getMoviePath());
      }
    } else if (nSlices != 0 && klvDebug.on(kKlvErrors)) {
      debugMsg("%s: %s notes %d slices but has no index array\n", getMoviePath(), first->getAtomPath().get(),
               static_cast<int>(nSlices));
    }
  }

  unsigned prevSlice = 0;
  for (unsigned i = 0; delta && i < delta->size(); ++i) {
    DeltaEntry const& d = (*delta)[i];
    unsigned const s = d.getSlice();
    if (s > nSlices) {
      if (klvDebug.on(kKlvErrors))
        debugMsg("%s: delta[%d].slice=%d, but index.nSlices=%d\n", getMoviePath(), static_cast<int>(i),
                 static_cast<int>(s), static_cast<int>(nSlices));
      break;
    }
    unsigned long long p = d.getSliceOff();
    if (entry0) {
      p += entry0->getStreamOff();
      if (s > 0) p += entry0->getSliceOff(s - 1);
    } else if (capacityOnly) {
      break;
    }
    for (unsigned k = 0; k < elems_.size(); ++k) {
      ElemInfoXtra& e = elems_[k];
      if (e.offset != p) continue;
      // A second delta entry at a position already placed (ffmpeg's
      // OP-Atom files carry two for their one element) says nothing new.
      if (!e.indexed) {
        // The element before begins in the same slice as this one: it
        // cannot vary in size.
        if (k > 0 && elems_[k - 1].indexed && i > 0 && prevSlice == s) elems_[k - 1].cbe = true;
        e.indexed = true;
        deltaSummaries_[k].set(i, d, false);
        e.deltaIdx = i;
      }
      break;
    }
    prevSlice = s;
  }

  unsigned notIndexed = 0;
  for (unsigned k = 0; k < elems_.size(); ++k)
    if (!elems_[k].indexed && !elems_[k].id.isSystemElem()) ++notIndexed;
  bool const summary = klvDebug.on(kGcSummary);
  bool dump = summary;
  if (notIndexed != 0) {
    if (findStrategy_ == &MxfIndexer::findLokdVbe) setFindStrategy(&MxfIndexer::findLokdScan);
    if (!capacityOnly) dump = true;
  }
  root_.recalcScanning();
  // Elements the index leaves out are found by scanning, as a valid file
  // may have it: a note for those who ask.
  if (!summary && !klvDebug.on(kKlvErrors)) return;
  if (notIndexed != 0 || summary)
    debugMsg("%s: %s%s:\n", getMoviePath(), notIndexed != 0 ? "some essence elements not indexed" : "delta/index/gc summary",
             capacityOnly ? ", (note: index array has capacity, but no entries)" : "");
  if (!dump) return;
  debugMsg("  %s\n", entryZeroText(entry0).get());
  debugMsg("  %s\n", deltaText(delta).get());
  debugMsg("  %s\n", elemText(elems_).get());
}

void MxfIndexer::takeClipEditUnitSize(unsigned size) {
  if (size == 0 || isEncoding() || wrapType_ != clipWrap || elems_.size() != 1 || getEditUnitSize() != 0) return;
  gcList_.setEditUnitSize(size);
  gcList_.setCbe();
  indexList_.setAllCbe(true);
  for (MxfPagingInfo* p = gcList_.getFirstPage(); p; p = p->getNext())
    if (MxfGcNode* gc = MxfSparseGcList::getGc(p)) fixupGcReaderEuDuration(*gc, nullptr);
  if (MxfPagingInfo* p = gcList_.getFirstPage()) gcList_.updateEuLength(*p);
  setFindStrategy(&MxfIndexer::findLokdCbe);
}

// ---- wiring on write ----

// A container writer, once the write side makes one, completes here too.
void MxfIndexer::createComplete() {
  // The stream's container writer binds the growable filler behind it and
  // takes its first capacity.
  if (auto* last = dynamic_cast<MxfGcWriterNode*>(gcList_.getLastGcWriter()))
    last->createComplete(getGcSizeIncrement());
  if (elems_.size() == 1 && elems_[0].reordered) noElem_.reordered = true;
  if (indexList_.getEditUnitSize() != 0) {
    setFindStrategy(&MxfIndexer::findLokdCbe);
    addStrategy_ = &MxfIndexer::addSamplesLokdCbe;
  } else {
    setFindStrategy(&MxfIndexer::findLokdVbe);
    addStrategy_ = &MxfIndexer::addSamplesLokdVbe;
  }
}

// ---- wrap type ----

MxfTypes::EsWrapType MxfIndexer::getWrapTypeSlow() const {
  if (!isEncoding() || wrapType_ != uninitializedWrap) return wrapType_;
  MxfIndexTableNode const* first = getFirstIndex();
  MxfFileDescNode const* desc = first && first->isCrossRefed() ? first->getDescriptor() : nullptr;
  if (!desc) return unknownWrap;
  unsigned const n = elems_.size();
  if (auto const* multi = dynamic_cast<MxfMultiDescNode const*>(desc)) {
    for (unsigned i = 0; i < multi->getDescCount(); ++i) {
      MxfFileDescNode const* sub = multi->getDescriptor(i);
      if (!sub) break;
      if (dynamic_cast<MxfNetworkLocatorNode const*>(sub->getLocator(0))) {
        wrapType_ = externalWrap;
        return wrapType_;
      }
    }
    wrapType_ = n < 2 ? clipWrap : frameWrap;
  } else if (n == 1) {
    wrapType_ = clipWrap;
  } else if (n >= 2) {
    wrapType_ = frameWrap;
  } else if (gcList_.isEmpty()) {
    wrapType_ = externalWrap;
  }
  return wrapType_;
}

void MxfIndexer::setWrapTypeSlow(EsWrapType t) {
  bool change = wrapType_ >= clipWrap && wrapType_ <= externalWrap && t != wrapType_ && t > uninitializedWrap;
  if (change && klvDebug.on(mxfindexwire_detail::kKlvErrors))
    debugMsg("%s:%s setWrapType(%s-->%s)\n", getMoviePath(), getAtomPath().get(), getName(wrapType_), getName(t));
  wrapType_ = t;
}

// ---- constant edit-unit size from the elements ----

bool MxfIndexer::initUnitSize() {
  if (!isAllCbe()) return true;
  if (elems_.size() == 0) return false;
  EsWrapType const wrap = getWrapType();
  if (wrap != clipWrap && wrap != frameWrap && wrap != externalWrap && klvDebug.on(mxfindexwire_detail::kKlvErrors))
    debugMsg("%s: initUnitSize: wrap type=%s\n", getMoviePath(), getName(wrap));
  if ((wrap == clipWrap || wrap == externalWrap) && elems_.size() > 1) return false;
  unsigned const kag = root_.getKagSize();
  unsigned long long total = 0;
  for (unsigned i = 0; i < elems_.size(); ++i) {
    ElemInfoXtra const& e = elems_[i];
    unsigned long long slot = e.padSize;
    if (slot == 0) {
      slot = e.size();
      if (wrap == frameWrap && e.node.get()) slot += e.node->getFrameWrapEssenceOffset();
    }
    total += slot;
    if (e.pad()) total += getPadding(total, kag);
  }
  MxfIndexTableNode* first = getFirstIndex();
  if (!first) return false;
  first->setEditUnitSize(static_cast<unsigned>(total));
  return true;
}

// ---- stream facts ----

long long MxfIndexer::getDuration() const {
  long long const indexDuration = static_cast<long long>(indexList_.getEuDuration());
  if (isEncoding()) return indexDuration;
  if (countsLocated()) return static_cast<long long>(const_cast<MxfIndexer*>(this)->getLocatedDuration());
  long long const gcDuration = static_cast<long long>(gcList_.getEuDuration());
  if (isAllCbe() && !gcList_.isEmpty() && gcDuration >= 0) return gcDuration;
  if (!gcList_.durationIsReliable()) return indexDuration;
  return indexDuration > 0 && !isScanned() ? indexDuration : gcDuration;
}

MxfTypes::Rational MxfIndexer::getEditRate() const {
  MxfIndexTableNode const* first = getFirstIndex();
  return first ? first->getEditRate() : Rational();
}

unsigned MxfIndexer::getEditUnitSize() const {
  MxfIndexTableNode const* first = getFirstIndex();
  if (first && first->getEditUnitSize() != 0) return first->getEditUnitSize();
  return gcList_.getEditUnitSize();
}

MxfTypes::ULPair const& MxfIndexer::getGcStartUL() const {
  if (elems_.size() != 0 && elems_[0].node.get()) return elems_[0].node->getULPair();
  return mxfindexwire_detail::compoundKey();
}

MxfTypes::KnownLabel MxfIndexer::getGcStartLabel() const { return getGcStartUL().getId(); }
