// The index-driven find strategies: constant-size edit units (arithmetic)
// and variable-size edit units (one index entry per edit unit, every
// element of the edit unit answered and cached in one walk); the key and
// length of an element and the edit unit's timecode read from the file;
// and how a scan's findings enter the size-and-offset cache.
#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "fileio/basicfileio.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/gc/mxfelemnode.h"

namespace mxfindexfind_detail {

constexpr char const* kSource = "container";
constexpr unsigned kKlvErrors = 4;
constexpr unsigned kScanBit = 17;
constexpr unsigned kIndexCache = 21;
// Key and 4-byte length of an element without a node.
constexpr unsigned kDefaultKl = 20;
// A key and length shorter than this may sit at the very end of a file.
constexpr unsigned kKlRead = 24;
// A key with a 9-octet length.
constexpr unsigned kLongKl = kKlRead + 1;
// A system item and the key and length behind it are read in one when
// they lie this close: a KLV alignment grid of 4 KiB between them, and
// room for a large system item.
constexpr unsigned kUnitHeadMax = 8192;
// The element starts an edit unit's walk keeps on the stack; more take a
// vector.
constexpr unsigned kInlineStarts = 20;
// An element start whose slice has no offset (slice and element offsets
// are 32-bit, so their sum never reaches it).
constexpr unsigned long long kNoStart = ~0ull;

// The three key-and-length errors of all streams share one clamp; a
// function-local static is made once, safely on concurrent first use.
MsgClamp& klClamp() {
  static MsgClamp clamp;
  return clamp;
}

// Bytes from an element's key to its payload in a frame-wrapped edit unit.
unsigned frameWrapKl(MxfTypes::ElemInfoXtra const* e) {
  return e && e->node.get() ? e->node->getFrameWrapEssenceOffset() : kDefaultKl;
}

unsigned essenceKlvOffset(MxfTypes::ElemInfoXtra const& e) {
  return e.node.get() ? e.node->getEssenceKlvOffset() : 0;
}

// A size that an answer can hold: its size field is a signed 32-bit
// count, and a larger value would come out as a wrong smaller one.
bool fitsSize(unsigned long long n) { return n <= static_cast<unsigned long long>(INT_MAX); }

}  // namespace mxfindexfind_detail

// ---- constant-size edit units ----

bool MxfIndexer::findLokdCbe(SizeAndOffReq& req, bool readKl) {
  using namespace mxfindexfind_detail;
  SizeAndOff& r = req.result;
  unsigned pos;
  ElemInfoXtra* e = getElemInfo(req.elemId, pos);
  r.elemIndex = pos;
  bool const haveGc = !gcList_.isEmpty();
  if (!e && haveGc) return logIfFalse(false, "findLokdCbe", kSource, __LINE__);
  EsWrapType const wrap = getWrapType();
  unsigned klSize = 0;
  if (wrap == frameWrap) {
    if (!logIfFalse(e != nullptr, "findLokdCbe", kSource, __LINE__)) return false;
    klSize = frameWrapKl(e);
  }
  if (static_cast<long long>(r.eu) < 0) return false;
  unsigned long long unit = indexList_.getEditUnitSize();
  if (unit == 0) unit = gcList_.getEditUnitSize();
  if (!logIfFalse(unit != 0, "findLokdCbe", kSource, __LINE__)) return false;
  unsigned long long position = r.eu * unit;
  switch (wrap) {
    case clipWrap:
      if (r.eu + r.count > gcList_.getEuDuration() || !fitsSize(r.count * unit)) return false;
      r.size = static_cast<int>(r.count * unit);
      break;
    case externalWrap:
      if (!fitsSize(r.count * unit)) return false;
      r.size = static_cast<int>(r.count * unit);
      position += indexList_.getCbeOffsetZero();
      break;
    case frameWrap: {
      // On read only the edit units the containers hold whole are there.
      if (!isEncoding() && !gcList_.isEmpty() && r.eu >= gcList_.getEuDuration()) return false;
      unsigned long long const euStart = position;
      position += e->offset;
      MxfContentElemNode* node = e->node.get();
      // The key and length read below, with the timecode after them: the
      // system item ahead of the element comes in the same read.
      bool const klRead = readKl && !(e->isCbe() && !e->padded);
      MxfPreread head;
      if (klRead && req.elemId.mightHaveVideo() && hasTimecodeItem())
        head = readUnitHeadLokd(euStart, position + essenceKlvOffset(*e), req.agent);
      if (e->isCbe() && !e->padded) {
        unsigned long long length = node ? node->getEssenceLength() : e->size();
        if (!fitsSize(length)) return false;
        r.size = static_cast<int>(length);
      } else if (readKl) {
        long long length = getKlLengthLokd(position + essenceKlvOffset(*e), req.elemId, req.agent, 0, head);
        unsigned header = node ? node->getFrameWrapHeaderSize() : 0;
        if (length < static_cast<long long>(header)) return false;
        r.size = static_cast<int>(length - header);
      } else {
        r.size = -1;
      }
      position += klSize;
      r.tcExpected = req.elemId.mightHaveVideo() && hasTimecodeItem();
      if (r.tcExpected && readKl) {
        r.timecode = getTimecode(euStart, req.agent, head);
        if (!r.timecode.isValid()) r.tcExpected = false;
      }
      break;
    }
    default:
      return logIfFalse(false, "findLokdCbe", kSource, __LINE__);
  }
  r.offset = getFileOffset(position, req.agent);
  return r.offset != 0 || !haveGc;
}

unsigned MxfIndexer::answerUnits(unsigned long long eu, unsigned wanted) const {
  if (wanted <= 1) return wanted;
  EsWrapType const wrap = getWrapType();
  if (findStrategy_ != &MxfIndexer::findLokdCbe || (wrap != clipWrap && wrap != externalWrap)) return 1;
  unsigned long long unit = indexList_.getEditUnitSize();
  if (unit == 0) unit = gcList_.getEditUnitSize();
  if (unit == 0) return 1;
  unsigned long long n = wanted;
  if (n * unit > MediaIoBuf::kMaxSize) n = MediaIoBuf::kMaxSize / unit;
  if (wrap == clipWrap) {
    unsigned long long const held = gcList_.getEuDuration();
    if (eu < held && n > held - eu) n = held - eu;
  }
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

// ---- variable-size edit units ----

bool MxfIndexer::findLokdVbe(SizeAndOffReq& req, bool readKl) {
  using namespace mxfindexfind_detail;
  SizeAndOff& r = req.result;
  MediaAgent const agent = req.agent;
  unsigned pos;
  ElemInfoXtra* wanted = getElemInfo(req.elemId, pos);
  r.elemIndex = pos;
  bool const haveGc = !gcList_.isEmpty();
  if (!wanted && haveGc) return logIfFalse(false, "findLokdVbe", kSource, __LINE__);
  SzOffCache* cache = getCache(true);
  if (!cache || static_cast<long long>(r.eu) < 0) return false;

  SizeAndOff known(r);
  if (cache->find(agent, known)) {
    if (klvDebug.on(kIndexCache)) debugMsg("found cache=%s\n", known.toString().get());
    if (known.isComplete() || !readKl) {
      r = known;
      return true;
    }
  }

  MxfIndexTableNode* seg = getIndex(r.eu, agent, nullptr);
  if (!seg) return false;
  MxfIndexAryValue* ary = seg->getIndexAry();
  IndexEntryCodec const* codec = ary ? seg->getIndexEntry(agent, static_cast<long long>(r.eu), permRead) : nullptr;
  if (!codec) return false;
  // The codec is one of the array's lent slots, which the lookups below may
  // take for other positions: the fields kept, and the slice offsets read
  // into the element starts before the walk.
  BaseIndexEntry const entry = *codec;
  r.flags = static_cast<uint16_t>(entry.getFlags());
  if (!root_.isEncoding() && r.eu != 0 && entry.getStreamOff() == 0) {
    if (klvDebug.on(kKlvErrors)) debugMsg("%s: found zero index[%d].sliceOff=0\n", getMoviePath(), static_cast<int>(r.eu));
    return false;
  }
  r.anchorEu = r.eu;
  EsWrapType const wrap = getWrapType();

  // One element: its start and the next edit unit's start are all it takes.
  if (r.elemIndex == 0 && seg->getNDelta() < 2 && elems_.size() < 2 && !(elems_.size() && elems_[0].pad())) {
    unsigned long long start = entry.getStreamOff();
    if (wrap == frameWrap) start += frameWrapKl(elems_.size() ? &elems_[0] : nullptr);
    unsigned long long end = getVbeEuStreamOffsetLokd(start, r.eu + 1, seg, agent);
    if (!logIfFalse(end > start, "findLokdVbe", kSource, __LINE__)) return false;
    r.offset = getFileOffset(start, agent);
    if ((r.offset == 0 && haveGc) || !fitsSize(end - start)) return false;
    r.size = static_cast<int>(end - start);
    if (isReordered(0)) {
      r.anchorEu = findAnchorLokd(r.eu, agent, seg);
      setDisplayAndTemporalOffsetsLokd(req, agent, 0, entry, seg);
    }
    cache->add(agent, r);
    return true;
  }

  // Every indexed element of the edit unit, each completed when the next
  // one's position is known.
  unsigned const want = r.elemIndex;
  unsigned const count = r.count;
  // Where each element with a delta starts from the edit unit's first byte:
  // its offset in its slice plus the slice's offset from the entry, or
  // kNoStart when its slice has no offset. Read while the codec still holds
  // this edit unit's entry.
  unsigned const withDelta = std::min<unsigned>(elems_.size(), deltaSummaries_.size());
  unsigned long long inlineStarts[kInlineStarts];
  std::vector<unsigned long long> moreStarts;
  if (withDelta > kInlineStarts) moreStarts.resize(withDelta);
  unsigned long long* const starts = withDelta > kInlineStarts ? moreStarts.data() : inlineStarts;
  for (unsigned k = 0; k < withDelta; ++k) {
    DeltaSummary const& delta = deltaSummaries_[k];
    unsigned long long at = delta.sliceOffset;
    if (delta.slice != 0 && delta.slice <= codec->getNSlices()) {
      unsigned const sliceOff = codec->getSliceOff(delta.slice - 1);
      at = sliceOff == 0 ? kNoStart : at + sliceOff;
    }
    starts[k] = at;
  }
  unsigned long long const base = getFileOffset(entry.getStreamOff(), agent);
  if (base == 0) return wrap == externalWrap;
  unsigned const n = elems_.size();
  if (n == 0) return false;
  S12MTimecode tc;
  bool tcRead = false;
  // Filled before the walk when it reads both the wanted element's key and
  // length and the edit unit's timecode.
  MxfPreread head;
  auto displayFacts = [&](unsigned k) {
    if (isReordered(k)) {
      r.anchorEu = findAnchorLokd(r.eu, agent, seg);
      setDisplayAndTemporalOffsetsLokd(req, agent, k, entry, seg);
    } else {
      r.anchorEu = r.eu;
      r.displayOffset = r.temporalOffset = 0;
      r.displayKnown = r.temporalKnown = true;
    }
  };
  // The display facts of element k are worked out only once they are
  // seen: when its answer is stored, when the walk ends (r is then the
  // caller's), or before a reordered element's, which may keep its display
  // offset. An element that is not reordered sets them all anew, so the
  // facts of an answer passed and not stored (a picture on the way to its
  // sound) are then never needed. n: none pending.
  unsigned pendingFacts = n;
  auto settleFacts = [&] {
    if (pendingFacts < n) displayFacts(pendingFacts);
    pendingFacts = n;
  };
  auto factsFor = [&](unsigned k) {
    if (isReordered(k)) settleFacts();
    pendingFacts = k;
  };
  // An answer passed on the way to the wanted one, whose timecode is left
  // unread, is not stored: it is not complete, and would take the place of
  // one that is.
  bool tcSkipped = false;
  auto setTimecode = [&](unsigned k) {
    ElemId const& id = elems_[k].id;
    r.tcExpected = id.mightHaveVideo() && hasTimecodeItem();
    tcSkipped = false;
    if (!r.tcExpected || !readKl) return;
    // The system item is read for the wanted answer, or for answers it
    // passes when the caller takes the timecode the walk leaves behind.
    if (!tcRead && k != want && req.timecodeUnused) {
      tcSkipped = true;
      return;
    }
    if (!tcRead) tc = getTimecode(entry.getStreamOff(), agent, head);
    tcRead = true;
    r.timecode = tc;
    if (!tc.isValid()) r.tcExpected = false;
  };
  // Stores the answer of element k: its size is size, or -1 for all ones.
  // Another element whose length was not read is not cached: a complete
  // answer for it, found before, stays.
  auto store = [&](unsigned k, unsigned long long size) __attribute__((always_inline)) {
    r.size = size == ~0ull ? -1 : static_cast<int>(size);
    r.elemIndex = k;
    r.count = count;
    setTimecode(k);
    if (r.size < 1) r.count = 0;
    if (tcSkipped) return;
    if (size != ~0ull || k == want || !readKl) {
      settleFacts();
      cache->add(agent, r);
    }
  };
  // Where element k starts in the file; false when its slice has no offset.
  auto startOf = [&](unsigned k, unsigned long long& p) {
    if (starts[k] == kNoStart) return false;
    p = base + starts[k];
    return true;
  };
  // Where the wanted element k ends at the latest: at the next indexed
  // element, or the next edit unit (or the end of the indexed essence); 0
  // when not known. The file may bring the element in with its key and
  // length.
  auto endBound = [&](unsigned k) -> unsigned long long {
    for (unsigned j = k + 1; j < n; ++j) {
      if (!elems_[j].indexed) continue;
      unsigned long long q = 0;
      return j < deltaSummaries_.size() && startOf(j, q) ? q : 0;
    }
    unsigned long long const from = entry.getStreamOff();
    if (r.eu + 1 > indexList_.getEuDuration()) return 0;
    unsigned long long const next = getVbeEuStreamOffsetLokd(from, r.eu + 1, seg, agent);
    return next > from ? base + (next - from) : 0;
  };
  // Each indexed element is completed by the next indexed one, which need
  // not follow it at once: an element without a delta of its own (a package
  // metadata set behind a system metadata pack) may lie between them. Such
  // an element ends the one before it, whose size is then its own constant
  // size when it has one.
  unsigned long long prevStart = 0, prevLen = 0;
  unsigned prevKl = 0;
  unsigned prevK = n;
  // The wanted element's key and length are read below when it is padded,
  // and the timecode with its answer when it may be a picture: the system
  // item ahead of the element comes in the same read.
  if (readKl && want < n && want < deltaSummaries_.size() && elems_[want].indexed && elems_[want].pad() &&
      elems_[want].id.mightHaveVideo() && hasTimecodeItem()) {
    unsigned long long p = 0;
    if (startOf(want, p))
      head = readUnitHeadLokd(entry.getStreamOff(), p - base + entry.getStreamOff() + essenceKlvOffset(elems_[want]),
                              agent);
  }
  auto sizeBefore = [&](unsigned k, unsigned long long next) -> unsigned long long {
    ElemInfoXtra const& before = elems_[prevK];
    if (prevLen != 0 || (before.pad() && readKl)) return prevLen;
    if (k != prevK + 1 && before.isCbe()) return before.size();
    return next > r.offset ? next - r.offset : 0;
  };
  for (unsigned k = 0; k < n; ++k) {
    ElemInfoXtra const& el = elems_[k];
    if (!el.indexed) continue;
    bool const prevIndexed = prevK < n;
    if (prevIndexed) factsFor(prevK);
    unsigned long long p = 0;
    // The check is made here: the call is only for its log.
    if (k < deltaSummaries_.size() ? !startOf(k, p) : !logIfFalse(false, "findLokdVbe", kSource, __LINE__)) {
      settleFacts();
      return false;
    }
    if (prevIndexed) {
      r.offset = prevStart + prevKl;
      unsigned long long const size = sizeBefore(k, p);
      if (size != ~0ull && !fitsSize(size)) {
        settleFacts();
        return false;
      }
      store(prevK, size);
    }
    prevK = k;
    prevStart = p;
    prevKl = wrap == frameWrap ? frameWrapKl(&el) : 0;
    if (!el.pad()) {
      prevLen = 0;
    } else if (readKl && k == want) {
      // Only the wanted element's key and length are read: each read
      // before the essence is a round to the file, and the others are read
      // when they are asked for.
      long long length =
          getKlLengthLokd(p - base + entry.getStreamOff() + essenceKlvOffset(el), el.id, agent, endBound(k), head);
      if (length < 0) {
        // No valid key and length where the index places the element: the
        // answer's size says so.
        r.size = -1;
        settleFacts();
        return false;
      }
      prevLen = static_cast<unsigned long long>(length);
    } else {
      prevLen = ~0ull;
    }
  }

  if (prevK < n) {
    ElemInfoXtra const& last = elems_[prevK];
    factsFor(prevK);
    r.offset = prevStart + prevKl;
    unsigned long long size;
    if (prevLen != 0) {
      size = prevLen;
    } else if (last.pad() && readKl) {
      size = 0;
    } else if (r.elemIndex < n && last.isCbe()) {
      size = last.size();
    } else {
      unsigned long long at = r.offset - base + entry.getStreamOff();
      unsigned long long end = getVbeEuStreamOffsetLokd(at, r.eu + 1, seg, agent);
      if (end >= at) {
        size = end - at;
      } else {
        if (klvDebug.on(kKlvErrors))
          debugMsg("%s: found reversed index[%d]=%lld&index[%d]=%lld\n", getMoviePath(), static_cast<int>(r.eu),
                   static_cast<long long>(at), static_cast<int>(r.eu + 1), static_cast<long long>(end));
        size = 0;
      }
    }
    if (size != ~0ull && !fitsSize(size)) {
      settleFacts();
      return false;
    }
    store(prevK, size);
  }
  settleFacts();
  if (r.elemIndex != want) {
    r.elemIndex = want;
    if (!logIfFalse(cache->find(agent, r), "findLokdVbe", kSource, __LINE__)) return false;
  }
  return !(r.size < 1 && r.count != 0);
}

// ---- reading from the essence ----

MxfTypes::S12MTimecode MxfIndexer::getTimecode(unsigned long long euStreamOffset, MediaAgent agent,
                                               MxfPreread const& head) {
  if (root_.suppressSysTc()) return S12MTimecode();
  AutoRefPtr<BasicFileIO> fp = getFp(agent);
  ElemInfoXtra* tc = elems_.getTcInfo();
  if (!fp.get() || !tc || !tc->node.get()) return S12MTimecode();
  unsigned long long at = getFileOffset(euStreamOffset + tc->offset, agent);
  if (at == 0 && !gcList_.isEmpty()) return S12MTimecode();
  MxfKlCodec* in = tc->node->getDecodeBuf();
  in->usePreread(head);
  S12MTimecode const found = tc->node->readUserTimecode(*fp, at);
  in->usePreread(MxfPreread());
  return found;
}

MxfPreread MxfIndexer::readUnitHeadLokd(unsigned long long euStreamOffset, unsigned long long klStreamOffset,
                                        MediaAgent agent) {
  using namespace mxfindexfind_detail;
  ElemInfoXtra* tc = elems_.getTcInfo();
  if (root_.suppressSysTc() || !tc || !tc->node.get()) return MxfPreread();
  AutoRefPtr<BasicFileIO> fp = getFp(agent);
  if (!fp.get()) return MxfPreread();
  unsigned long long const from = getFileOffset(euStreamOffset + tc->offset, agent);
  unsigned long long const kl = getFileOffset(klStreamOffset, agent);
  if (from == 0 || kl <= from || kl - from > kUnitHeadMax - kLongKl) return MxfPreread();
  unsigned const n = static_cast<unsigned>(kl - from) + kLongKl;
  if (unitHead_.size() < kUnitHeadMax) unitHead_.resize(kUnitHeadMax);
  // Read as a whole item: nothing around it is wanted.
  int const got = fp->readItemStart(from, unitHead_.data(), static_cast<int>(n), from + n);
  MxfPreread head;
  if (got <= 0) return head;
  head.bytes = unitHead_.data();
  head.count = static_cast<unsigned>(got) < n ? static_cast<unsigned>(got) : n;
  head.offset = from;
  return head;
}

long long MxfIndexer::getKlLengthLokd(unsigned long long streamOffset, ElemId const& id, MediaAgent agent,
                                      unsigned long long itemEnd, MxfPreread const& head) {
  using namespace mxfindexfind_detail;
  AutoRefPtr<BasicFileIO> fp = getFp(agent);
  if (!fp.get()) {
    klClamp().error("%s: no fp to read KL\n", getMoviePath());
    return -1;
  }
  unsigned long long at = getFileOffset(streamOffset, agent);
  if (at == 0) return -1;
  klCodec_.usePreread(head);
  bool const read = klCodec_.readKL(*fp, at, itemEnd);
  klCodec_.usePreread(MxfPreread());
  // A value the answer cannot hold, or one that runs past the end of the
  // file, is no more readable than a key that is not there. The file's
  // size is asked only when the size known from before is too small: a
  // file only grows while it is read.
  bool fits = read && fitsSize(klCodec_.getValueLength());
  long long fileSize = static_cast<long long>(knownFileSize_);
  auto withinFile = [&] {
    return fileSize >= 0 && at <= static_cast<unsigned long long>(fileSize) &&
           klCodec_.getKlvLength() <= static_cast<unsigned long long>(fileSize) - at;
  };
  if (fits && !withinFile()) {
    fileSize = fp->size();
    if (fileSize > 0) knownFileSize_ = static_cast<unsigned long long>(fileSize);
    fits = fileSize < 0 || withinFile();
  }
  if (!fits) {
    fileSize = fp->size();
    if (fileSize < 0 || at + kKlRead < static_cast<unsigned long long>(fileSize))
      klClamp().error("%s: can't read KL@%lld\n", getMoviePath(), static_cast<long long>(at));
    return -1;
  }
  if (!klCodec_.validate(id)) {
    UL key;
    key.decode(klCodec_.getUL());
    klClamp().error("%s: invalid essence KL @%lld. Expected elem=0x%08x, got K=%s\n", getMoviePath(),
                    static_cast<long long>(at), static_cast<unsigned>(id.getTrackNumber()), key.toString().get());
    return -1;
  }
  return static_cast<long long>(klCodec_.getValueLength());
}

long long MxfIndexer::lastElementLengthLokd(SizeAndOffReq const& req) {
  using namespace mxfindexfind_detail;
  SizeAndOff const& r = req.result;
  if (getWrapType() != frameWrap || isEncoding() || r.size <= 0) return -1;
  unsigned long long const units = std::max(indexList_.getEuDuration(), gcList_.getEuDuration());
  if (units == 0 || r.eu + 1 != units) return -1;
  ElemInfoXtra const* e = getElemInfo(req.elemId);
  unsigned const kl = frameWrapKl(e);
  // Only an element whose value starts right behind its key and length.
  if (!e || (e->node.get() && e->node->getFrameWrapHeaderSize() != 0) || r.offset <= kl) return -1;
  AutoRefPtr<BasicFileIO> fp = getFp(req.agent);
  if (!fp.get() || !klCodec_.readKL(*fp, r.offset - kl, 0) || !klCodec_.validate(req.elemId)) return -1;
  if (klCodec_.getKlvLength() - klCodec_.getValueLength() != kl) return -1;
  unsigned long long const length = klCodec_.getValueLength();
  return fitsSize(length) ? static_cast<long long>(length) : -1;
}

// ---- what a scan found ----

ScanResult MxfIndexer::loadEuOffsetsLokd(SizeAndOff& target, MediaAgent agent) {
  using namespace mxfindexfind_detail;
  ScanResult result(scanOk);
  SzOffCache* cache = getCache(true);
  if (!scanIo_.get() || !cache) return result.setInternalError(kSource, __LINE__);
  ScanInfoVec const& scan = getScanVec();
  indexList_.addScannedEuSize(scan);
  gcList_.updateWith(scan, lastGcEnd_, getEuSizeEstimate());
  unsigned long long const eu = scan.getEditUnit();
  if (eu == target.eu) result.setHitTarget();
  bool cacheIt = true;
  unsigned long long anchor = eu;
  if (elems_.hasReordered()) {
    anchor = findAnchorLokd(eu, agent, nullptr);
    // A picture that needs an anchor it cannot name is not worth keeping.
    if (getFrameType(scan.getFlags()) != 0 && anchor == eu) {
      cacheIt = false;
      if (result.hitTarget()) result.setMissingAnchor();
      else if (klvDebug.on(kScanBit)) result.trace().cat(",uncached");
    }
  }
  for (unsigned i = 0; i < scan.size(); ++i) {
    // A frame-wrapped value that starts with a header of its own (AES3
    // sound) is answered past it, as the index lookups answer it.
    MxfContentElemNode const* node = i < elems_.size() ? elems_[i].node.get() : nullptr;
    unsigned header = node && getWrapType() == frameWrap ? node->getFrameWrapHeaderSize() : 0;
    if (header > scan[i].size) header = 0;
    SizeAndOff found(eu, 1, i, static_cast<int>(scan[i].size - header), scan[i].offset + header, scan.getFlags());
    found.anchorEu = anchor;
    if (i < elems_.size() && elems_[i].id.mightHaveVideo()) found.timecode = scan.getTimecode();
    if (cacheIt) cache->add(agent, found);
    if (i == target.elemIndex && eu == target.eu) target = found;
  }
  return result;
}

ScanResult MxfIndexer::loadEuOffsetsLokd(SizeAndOffReq& req) { return loadEuOffsetsLokd(req.result, req.agent); }
