// Recording edit units: the two add strategies (constant and variable
// edit-unit size) that reserve an element's place through the container
// writer or at the given place of external essence, and what happens when
// a place becomes final (the container's offset event): the segment's
// duration and, for variable sizes, the entry's stream and slice offsets
// and the reordering corrections; then, for frame wrapping, the element's
// own key and length and the filler behind it are written.
#include <climits>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "mxf/index/mxfgcwriter.h"
#include "mxf/tree/mxfindexary.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/values/mxfelemid.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/gc/mxfelemnode.h"
#include "mxf/gc/mxfesfiller.h"

namespace mxfindexadd_detail {

using M = MxfTypes;

// Failed consistency checks of this layer name this source.
constexpr char const* kSource = "container";
// klvDebug bit "show klv immediately".
constexpr unsigned kShowImmediately = 3;
// The flags a constant-size edit unit may carry: none, or a random-access
// sequence start.
constexpr unsigned kCbeFlags = 0xC0;
// The smallest filler: a key and a one-byte length.
constexpr unsigned kMinFiller = 17;
// A key and a four-byte length.
constexpr unsigned kKl20 = 20;
// The continuity count of a system item counts edit units modulo this.
constexpr unsigned long long kContinuityModulus = 65535;
// Entries are addressed by 32-bit positions within their segment.
constexpr unsigned long long kMaxEntryPos = 0xFFFFFFFFull;

// The bytes in b written at offset; false on a short write.
bool writeAt(BasicFileIO& file, unsigned long long offset, KlvBuffer const& b) {
  unsigned const n = b.nOccupied();
  if (n > static_cast<unsigned>(INT_MAX)) return false;
  return file.write(offset, b.ptrBegin(), static_cast<int>(n)) == static_cast<int>(n);
}

// The key and length of a filler whose whole KLV is size bytes. A filler
// of 17 to 19 bytes takes a one-byte length: a four-byte one would leave
// it no room.
KlvBuffer* fillerKl(MxfContentElemNode& filler, unsigned long long eu, unsigned size) {
  if (size < kMinFiller || size >= kKl20) return filler.encodeInternal(eu, size);
  filler.setValueLength(SmpteTypes::BER(size - kMinFiller, 1));
  KlvBuffer* b = filler.getEncodeBuf();
  b->reset(KlvBuffer::emptyData, 0);
  return filler.encode(*b) != MxfNode::encodeFailed ? b : nullptr;
}

// The "config sz" error, rate-limited at its one call site.
void reportSlotTooSmall(char const* path, M::GcOffsetEvent const& ev, unsigned padSize) {
  static MsgClamp clamp;
  unsigned const kl = ev.getKlSize(), value = ev.getValueSize();
  clamp.error("%s: (kl=%d)+(essenceSz=%d)+(filler=%d)=%d>config sz=%d\n", path, static_cast<int>(kl),
              static_cast<int>(value), static_cast<int>(kMinFiller), static_cast<int>(kl + value + kMinFiller),
              static_cast<int>(padSize));
}

// A container's text for a message.
AutoPtr<char> gcText(MxfGcNode const* gc) {
  return gc ? gc->toString() : FormatStr("?").releaseString();
}

// The event of an edit unit of external essence, placed at offset.
M::GcOffsetEvent externalEvent(SizeAndOffReq const& req, unsigned long long offset) {
  SizeAndOff const& r = req.result;
  return M::GcOffsetEvent(nullptr, req.agent, r.eu, r.elemIndex, offset, offset, 0, static_cast<unsigned>(r.size), 0,
                          r.timecode, r.count);
}

}  // namespace mxfindexadd_detail

// ---- adding samples ----

bool MxfIndexer::addSamplesLokdCbe(SizeAndOffReq& req) {
  using namespace mxfindexadd_detail;
  char const* fn = "addSamplesLokdCbe";
  SizeAndOff& r = req.result;
  ElemInfoXtra* e = getElemInfo(req.elemId, r.elemIndex);
  MxfIndexTableNode* segment = getLastIndex();
  if (!logIfFalse(e && segment, fn, kSource, __LINE__)) return false;
  if (!logIfFalse(r.flags == 0 || r.flags == kCbeFlags, fn, kSource, __LINE__)) return false;
  EsWrapType const wrap = getWrapType();
  MxfGcWriterNode* writer = nullptr;
  if (wrap != externalWrap) {
    writer = findWriterGc(r.eu);
    if (!writer) return logIfFalse(false, fn, kSource, __LINE__);
  }

  bool ok = false;
  switch (wrap) {
    case frameWrap: {
      if (!logIfFalse(!req.offsetGiven, fn, kSource, __LINE__)) break;
      unsigned const placed = writer->addFrameWrapElem(elems_, req);
      if (placed == 1) {
        ok = true;
      } else if (placed == 2) {
        // The edit unit is complete already: answered as on read.
        ok = findLokdCbe(req, true);
      } else {
        errorMsg("addSamplesLokdCbe(%lld) failed on gc=%s\n", static_cast<long long>(r.eu), gcText(writer).get());
      }
      break;
    }
    case clipWrap:
      if (!logIfFalse(!req.offsetGiven, fn, kSource, __LINE__)) break;
      ok = writer->addClipWrapSamples(req);
      break;
    case externalWrap: {
      unsigned long long const at = req.offsetGiven ? r.offset : segment->getNextOffset();
      r.offset = at;
      // Constant-size external essence is one run of edit units: each
      // must start where the one before it ended.
      if (r.eu != 0 && at != nextExternalOffset_) {
        errorMsg("clip %s is corrupt, %lld byte gap in file @ sample(%llu)\n", getMoviePath(),
                 static_cast<long long>(nextExternalOffset_ - at), static_cast<unsigned long long>(r.eu));
        break;
      }
      if (r.eu == 0 && req.offsetGiven && segment->getExternalStartOffset() != at) segment->setExternalStartOffset(at);
      nextExternalOffset_ = at + static_cast<unsigned>(r.size);
      ok = updateIndexLokd(externalEvent(req, at));
      break;
    }
    default:
      break;
  }
  return logIfFalse(ok, fn, kSource, __LINE__);
}

bool MxfIndexer::addSamplesLokdVbe(SizeAndOffReq& req) {
  using namespace mxfindexadd_detail;
  char const* fn = "addSamplesLokdVbe";
  SizeAndOff& r = req.result;
  ElemInfoXtra* e = getElemInfo(req.elemId, r.elemIndex);
  MxfIndexTableNode* segment = e ? findIndex(r.eu, usageWrite, nullptr, req.agent) : nullptr;
  if (!logIfFalse(e && segment, fn, kSource, __LINE__)) return false;
  root_.ping(*segment);
  EsWrapType const wrap = getWrapType();
  MxfGcWriterNode* writer = nullptr;
  if (wrap != externalWrap) {
    writer = findWriterGc(r.eu);
    if (!writer) return logIfFalse(false, fn, kSource, __LINE__);
  }

  // The entry is made with the flags now; its offsets follow when the
  // container fixes the element's place.
  if (r.flags != 0) {
    unsigned long long const start = static_cast<unsigned long long>(segment->getStartPos());
    IndexEntryCodec* entry = r.eu >= start && r.eu - start <= kMaxEntryPos
                                 ? segment->addIndexEntry(req.agent, static_cast<unsigned>(r.eu - start))
                                 : nullptr;
    if (!logIfFalse(entry != nullptr, fn, kSource, __LINE__)) return false;
    if (e->reordered && r.eu == 0) temporal_.useDisplayOffsets(r.displayKnown);
    entry->setFlags(r.flags, r.eu, e->reordered, r.displayOffset, temporal_);
  }

  bool ok = false;
  switch (wrap) {
    case frameWrap: {
      if (!logIfFalse(!req.offsetGiven, fn, kSource, __LINE__)) break;
      unsigned const placed = writer->addFrameWrapElem(elems_, req);
      if (placed == 1) {
        ok = true;
      } else if (placed == 2) {
        ok = findLokd(req, true);
      } else {
        errorMsg("addSamplesVbe(%lld) failed on gc=%s\n", static_cast<long long>(r.eu), gcText(writer).get());
        gcList_.dumpList(MxfSparseNodeList::offsetOrder);
      }
      break;
    }
    case clipWrap:
      if (!logIfFalse(!req.offsetGiven, fn, kSource, __LINE__)) break;
      ok = writer->addClipWrapSamples(req);
      break;
    case externalWrap: {
      unsigned long long const at = req.offsetGiven ? r.offset : segment->getNextOffset();
      r.offset = at;
      // External essence is read back as one run of edit units, each as
      // long as the distance to the next: samples that do not follow one
      // another (frames inside another file's own wrapping) cannot be
      // indexed without reading the bytes between them as essence.
      if (r.eu != 0 && at != nextExternalOffset_) {
        errorMsg("clip %s: external essence is not contiguous, %lld byte gap in file @ sample(%llu)\n",
                 getMoviePath(), static_cast<long long>(at - nextExternalOffset_),
                 static_cast<unsigned long long>(r.eu));
        break;
      }
      nextExternalOffset_ = at + static_cast<unsigned>(r.size);
      ok = updateIndexLokd(externalEvent(req, at));
      break;
    }
    default:
      break;
  }
  if (ok)
    if (SzOffCache* cache = getCache(true)) cache->add(req.agent, r);
  return logIfFalse(ok, fn, kSource, __LINE__);
}

// ---- places made final ----

bool MxfIndexer::gcOffsetCb(GcOffsetEvent const& ev) {
  {
    VexmarPosix::ScopeLock<Lock> hold(lock_);
    if (!updateIndexLokd(ev)) return false;
  }
  if (getWrapType() == frameWrap && !frameWrapCb(ev)) return false;
  unsigned const i = ev.getElemIndex();
  if (i >= elems_.size() || !elems_[i].offsetCb) return true;
  return elems_[i].offsetCb->callCb(ev);
}

bool MxfIndexer::fixEuEndLokd(GcOffsetEvent const& ev, MxfIndexTableNode& segment) {
  using namespace mxfindexadd_detail;
  char const* fn = "fixEuEndLokd";
  unsigned const i = ev.getElemIndex();
  if (!logIfFalse(i < elems_.size(), fn, kSource, __LINE__)) return false;
  unsigned long long const end = ev.getEditUnit() + ev.getSampleCount();
  elems_[i].duration = end;
  if (end <= fixedEuEnd_) return true;
  long long const start = segment.getStartPos();
  if (!logIfFalse(start >= 0 && end >= static_cast<unsigned long long>(start), fn, kSource, __LINE__)) return false;
  fixedEuEnd_ = end;
  // The segment keeps the entries made ahead for edit units still open.
  long long const duration = static_cast<long long>(end - static_cast<unsigned long long>(start));
  if (duration > segment.getDuration()) segment.setDuration(duration);
  return true;
}

bool MxfIndexer::updateCbeIndexLokd(GcOffsetEvent const& ev) {
  using namespace mxfindexadd_detail;
  MxfIndexTableNode* segment = findIndex(ev.getEditUnit(), usageWrite, nullptr, ev.getAgent());
  if (!logIfFalse(segment != nullptr, "updateCbeIndexLokd", kSource, __LINE__)) return false;
  // Constant-size essence has no entry per edit unit.
  return fixEuEndLokd(ev, *segment);
}

bool MxfIndexer::updateVbeIndexLokd(GcOffsetEvent const& ev) {
  using namespace mxfindexadd_detail;
  char const* fn = "updateVbeIndexLokd";
  unsigned long long const eu = ev.getEditUnit();
  MxfIndexTableNode* segment = findIndex(eu, usageWrite, nullptr, ev.getAgent());
  if (!logIfFalse(segment != nullptr, fn, kSource, __LINE__)) return false;
  if (!fixEuEndLokd(ev, *segment)) return false;
  unsigned long long const start = static_cast<unsigned long long>(segment->getStartPos());
  IndexEntryCodec* entry = eu >= start && eu - start <= kMaxEntryPos
                               ? segment->addIndexEntry(ev.getAgent(), static_cast<unsigned>(eu - start))
                               : nullptr;
  if (!logIfFalse(entry != nullptr, fn, kSource, __LINE__)) return false;

  // The first element places the edit unit; the first element of each
  // later slice places its slice; the others follow from the delta entries.
  unsigned const i = ev.getElemIndex();
  if (i == 0) {
    entry->setStreamOff(ev.getStreamOffset());
  } else if (i < deltaSummaries_.size()) {
    DeltaSummary const& s = deltaSummaries_[i];
    if (s.newSlice && s.slice > 0) entry->setSliceOff(s.slice - 1, ev.getStreamOffset());
  }
  if (i + 1 == elems_.size())
    segment->setVbeEndOffset(ev.getStreamOffset() + ev.getKlSize() + ev.getValueSize() + ev.getFillSize());
  if (elems_[i].reordered) correctTemporalLokd(ev.getAgent(), temporal_.updateLokd(eu, *entry));
  return true;
}

bool MxfIndexer::frameWrapCb(GcOffsetEvent const& ev) {
  using namespace mxfindexadd_detail;
  unsigned const i = ev.getElemIndex();
  if (i >= elems_.size()) return false;
  ElemInfoXtra& e = elems_[i];
  MxfContentElemNode* node = e.node.get();
  AutoRefPtr<BasicFileIO> file = getWritableFp();
  if (!node || !file.get()) return false;
  unsigned long long const eu = ev.getEditUnit();
  unsigned long long const at = ev.getFileOffset();
  bool const show = klvDebug.on(kShowImmediately);

  node->setUserTimecode(ev.getTimecode());
  node->setContinuityCount(static_cast<unsigned short>(eu % kContinuityModulus));
  KlvBuffer* kl = node->encodeInternal(eu, ev.getKlvSize());
  if (!kl) return false;
  if (!e.isPrewrapped()) {
    // A short write leaves the element without its key: a failure.
    if (!writeAt(*file, at, *kl)) return false;
    if (show) {
      node->setOffset(at);
      node->showNode("write");
    }
  }

  // A padded element's filler, or the one after a constant-size element
  // cut short.
  if (e.pad() || ev.getFillSize() != 0) {
    unsigned long long const length = node->getNodeLength();
    if (e.pad() && e.padSize != 0 && e.padSize < length + kMinFiller) {
      reportSlotTooSmall(getMoviePath(), ev, e.padSize);
      return false;
    }
    if (!filler_.get()) filler_ = new MxfEsFillerNode(fillerLabel_);
    KlvBuffer* fill = fillerKl(*filler_, eu, ev.getFillSize());
    if (!fill) return false;
    if (!e.isPrewrapped()) {
      if (!writeAt(*file, at + length, *fill)) return false;
      if (show) {
        filler_->setOffset(at + length);
        filler_->showNode("write");
      }
    }
  }

  noteAnswersChanged();
  if (SzOffCache* cache = getCache(true))
    cache->updateOffset(SizeAndOff(eu, ev.getSampleCount(), i, static_cast<int>(ev.getValueSize()),
                                   ev.getValueFileOffset(), 0));
  return true;
}

// ---- entries of the segments being written ----

MxfTypes::IndexEntry* MxfIndexer::getEncodeIndexEntryLokd(MediaAgent agent, long long eu, bool readOnly) {
  if (eu < 0) return nullptr;
  MxfIndexTableNode* segment = findIndex(static_cast<unsigned long long>(eu), usageWrite, nullptr, MediaAgent());
  if (!segment) return nullptr;
  MxfIndexAryValue* ary = segment->getIndexAry();
  long long const start = segment->getStartPos();
  if (!ary || eu < start || static_cast<unsigned long long>(eu) >= segment->getEndUnit()) return nullptr;
  unsigned long long const rel = static_cast<unsigned long long>(eu - start);
  if (rel >= ary->size()) return nullptr;
  if (!readOnly) {
    segment->setDirty();
    // An entry of a partition already fixed in the file must be written
    // there again.
    MxfPartPackNode const* part = segment->getThisPartition();
    if (root_.isLeftToRight() && part && !part->isFloating()) state_ |= 1;
  }
  return ary->getIndexEntry(agent, static_cast<unsigned>(rel), readOnly ? permRead : permWrite);
}
