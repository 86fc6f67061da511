// The AVC sample index: per-sample records, the walk over the stream that
// cuts it into samples, classifies them and orders them for display, and
// the statistics the clip and the track report.
#include <algorithm>
#include <cstring>

#include "codecs/avc/avcmediafile.h"
#include "codecs/common/codecmediautil.h"
#include "codecs/common/eswalkwindow.h"
#include "codecs/avc/avcnames.h"
#include "fileio/basicfileio.h"
#include "foundation/fixedpoint.h"
#include "foundation/messages.h"
#include "streams/filebcp.h"

namespace avcmedialookup_detail {

// POC lsb fields are at most 16 bits wide (log2_max_pic_order_cnt_lsb_minus4
// up to 12); a larger value from a damaged SPS is taken as 12.
const unsigned kMaxLog2PocLsbMinus4 = 12;

// Truncates to 32 bits: display indexes of damaged streams wrap instead of
// overflowing.
inline int32_t wrap32(long long v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

inline bool isIdr(AvcParse::Nal_unit const& nal) { return nal.nal_unit_type.get() == AvcParse::nalSliceIdr; }

}  // namespace avcmedialookup_detail

// ---------------------------------------------------------------------------
// Records

void AvcMediaLookup::PerSample::set(MpegPixCoding t, unsigned anchorSample) {
  static uint8_t const kRefTypes[] = {0, 10, 11, 1};
  type = t <= kPixB ? t : kPixNone;
  refType = kRefTypes[type];
  anchor = anchorSample;
}

void AvcMediaLookup::NextSample::setSpsPps(Bytes spsCopy, unsigned spsBytes, Bytes ppsCopy, unsigned ppsBytes) {
  sps = std::move(spsCopy);
  spsLength = sps ? spsBytes : 0;
  pps = std::move(ppsCopy);
  ppsLength = pps ? ppsBytes : 0;
}

void AvcMediaLookup::NextSample::reset(unsigned long long offset) {
  static_cast<PerSample&>(*this) = PerSample();
  fileOffset = offset;
  hasOffset = true;
}

void AvcMediaLookup::NextSample::set(MpegPixCoding t, unsigned index) {
  PerSample::set(t, lastAnchor);
  if (type != kPixI && type != kPixP) return;
  if (lastAnchor > index) errorMsg("AvcMediaObj: disjoint sample on P/I%d --> P%d", lastAnchor, index);
  lastAnchor = index;
}

void AvcMediaLookup::NextSample::set(SampleCodingType t, unsigned index) {
  MpegPixCoding c = t == codingI ? kPixI : t == codingP ? kPixP : t == codingB ? kPixB : kPixNone;
  set(c, index);
}

// ---------------------------------------------------------------------------
// Construction

AvcMediaLookup* AvcMediaLookup::create(AvcMediaClipDesc& clip) { return new AvcMediaLookup(clip); }

AvcMediaLookup::AvcMediaLookup(AvcMediaClipDesc& clip)
    : MediaOffsetLookup(MediaOffsetSummary()), m_clip(clip), m_io(clip.getNativeTrack().openMediaId()) {
  m_clip.setSequenceCoding(sequenceIntra);
  unsigned const atOpen = std::max(avcSamplesAtOpen.get(), 1u);
  char const* name = m_io.get() ? m_io->getPath() : nullptr;
  if (name && std::strstr(name, "://")) {
    // Enough samples for the AVC-Intra layout and the sequence coding,
    // more while they lie near the head that opening the container read.
    for (unsigned n = std::min(kServedSamplesAtOpen, atOpen);; ++n) {
      lookUp(n - 1);
      if (n >= atOpen || m_walkEnded || m_sa.size() < n ||
          m_sa.back().fileOffset + m_sa.back().bytes >= kServedBytesAtOpen)
        break;
    }
    m_openIndexPending.store(!m_walkEnded && m_sa.size() < atOpen, std::memory_order_release);
  } else {
    lookUp(atOpen - 1);
  }
  if (!openIndexPending()) noteConstruction();
  // A stream within the bound is walked to its end now, so that its
  // length is the count from the start (the fixed AVC-Intra layout knows
  // it from the file's size).
  bool const fixed = m_avciLayout == FixedPlain || m_avciLayout == FixedWithSpsPps;
  if (!fixed && !m_walkEnded && m_io.get() && CodecMediaUtil::countAtOpen(*m_io)) lookUp(1ull << 40);
}

AvcMediaLookup::~AvcMediaLookup() = default;

void AvcMediaLookup::settleOpenIndex() const {
  if (!openIndexPending()) return;
  VexmarPosix::ScopeLock<Lock> hold(m_walkLock);
  if (!openIndexPending()) return;
  m_openIndexPending.store(false, std::memory_order_release);
  lookUp(std::max(avcSamplesAtOpen.get(), 1u) - 1);
  noteConstruction();
}

void AvcMediaLookup::noteConstruction() const {
  for (PerSample const& r : m_sa) m_minDisplayOrder = std::min(m_minDisplayOrder, r.displayOrder);
  // GOP shape: P samples, and B samples before the first P, back from the
  // last I sample to the one before it.
  unsigned lastI = 0;
  bool found = false;
  for (size_t i = m_sa.size(); i-- > 0;)
    if (m_sa[i].type == kPixI) {
      lastI = static_cast<unsigned>(i);
      found = true;
      break;
    }
  if (found) {
    // Counts back from the end of a run of samples to the I sample before
    // it; false when none comes.
    auto countBack = [this](size_t end, size_t stop, unsigned& p, unsigned& b) {
      p = b = 0;
      for (size_t i = end; i-- > stop;) {
        MpegPixCoding const t = m_sa[i].type;
        if (t == kPixI) return true;
        if (t == kPixP) ++p;
        if (t == kPixB && p == 0) ++b;
      }
      return false;
    };
    unsigned p = 0, b = 0;
    if (countBack(lastI, 0, p, b)) {
      m_numP = p;
      m_numB = b;
    } else if (countBack(m_sa.size(), lastI, p, b) && (p != 0 || b != 0)) {
      // One I sample so far (a GOP longer than the samples indexed, or than
      // the stream): its GOP is long all the same, at least as far as it is
      // known. Counting nothing would make the stream intra to a writer,
      // which would index its reordered pictures in decode order.
      m_numP = p;
      m_numB = b;
    }
  }
  long long delay = 0;
  for (size_t i = 0; i < m_sa.size(); ++i)
    delay = std::max(delay, static_cast<long long>(i) - (static_cast<long long>(m_sa[i].displayOrder) - m_minDisplayOrder));
  m_decodeDelay = static_cast<uint32_t>(std::min(delay, 0xFFFFFFFFll));
}

void AvcMediaLookup::close() const {
  // Not while another thread walks the file.
  VexmarPosix::ScopeLock<Lock> hold(m_walkLock);
  if (m_io.get()) m_io->close();
}

MediaClipDesc* AvcMediaLookup::getClip() { return &m_clip; }
MediaClipDesc const* AvcMediaLookup::getClip() const { return &m_clip; }

char const* AvcMediaLookup::path() const {
  char const* p = m_io.get() ? m_io->getPath() : nullptr;
  return p ? p : "";
}

unsigned AvcMediaLookup::getLevelAndProfile() const {
  // The walk decodes every SPS it meets into m_sps.
  VexmarPosix::ScopeLock<Lock> hold(m_walkLock);
  // Nothing is known before an SPS was read.
  if (!m_sps.isPresent()) return 0;
  return static_cast<unsigned>(m_sps.avcLevel()) << 16 | static_cast<unsigned>(m_sps.profile_idc.get());
}

// ---------------------------------------------------------------------------
// The walk

unsigned AvcMediaLookup::getNextStartCodePrefix(DynamicBcp& bcp, unsigned maxValue) const {
  // The file is known to be AVC: the next start code is looked for as far as
  // the data goes (a lossless slice may be megabytes long).
  unsigned long long const noLimit = ~0ull;
  // A start code is three bytes, or four with the zero_byte before it.
  auto annexB = [&]() {
    unsigned zeros = 2;
    unsigned v = AvcParse::nextStartCodePrefix(bcp, maxValue, noLimit, &zeros);
    m_prefixBytes = zeros + 1;
    return v;
  };
  if (m_nalUnitPrefix == 0) return annexB();
  if (m_nalUnitPrefix == kUnknownPrefix) {
    // openReader's rule: a first word of 0 or 1 (a zero_byte before the
    // start code, or a four-byte start code) means start codes.
    unsigned w = bcp.decode(32);
    if (w <= 1) {
      m_nalUnitPrefix = 0;
      m_prefixBytes = 4;
      if (w == 1) return 1;
      bcp.pushBackCacheBits(32);
      return annexB();
    }
    m_nalUnitPrefix = 4;
    m_prefixBytes = 4;
    bcp.pushBackCacheBits(32);
  }
  bcp.alignByte();
  bcp.pushBackCache();
  unsigned long long here = static_cast<unsigned long long>(bcp.getFileOffset(0));
  if (here > m_nextNalEnd) {
    errorMsg("parse error\n");
    return 0;
  }
  if (here < m_nextNalEnd) {
    unsigned skip = static_cast<unsigned>(m_nextNalEnd - here);
    if (bcp.discard(skip) < skip) return 0;
  }
  if (!bcp.reserveInputBytes(4)) return 0;
  unsigned length = bcp.decode(32);
  if (length == 0) {
    // Nothing to step over: the framing is lost.
    errorMsg("parse error\n");
    return 0;
  }
  unsigned long long at = static_cast<unsigned long long>(bcp.getFileOffset(0));
  // Any length the file holds: slices are stepped over, not copied.
  if (!fileHolds(at, length)) {
    errorMsg("parse error: nalu size too large.\n");
    return 0;
  }
  m_nextNalEnd = at + length;
  return length;
}

bool AvcMediaLookup::fileHolds(unsigned long long offset, unsigned long long n) const {
  if (offset + n <= m_knownSize) return true;
  long long size = m_io.get() ? m_io->size() : 0;
  if (size > 0) m_knownSize = std::max(m_knownSize, static_cast<unsigned long long>(size));
  return offset + n <= m_knownSize;
}

bool AvcMediaLookup::measurePayload(DynamicBcp& bcp, unsigned long long& payload, bool& atEnd, bool trimZeroByte) {
  bcp.pushBackCache();
  long long start = bcp.getStreamOffset(0);
  bcp.disableGC();
  unsigned zeros = 2;
  unsigned v = AvcParse::nextStartCodePrefix(bcp, 1, AvcParse::kStartCodeSearchLimit, &zeros);
  unsigned long long consumed = static_cast<unsigned long long>(bcp.getStreamOffset(0) - start);
  bool found = true;
  if (v != 0) {
    payload = consumed - 3;
    // The zero_byte of a four-byte start code belongs to the next unit.
    if (trimZeroByte && zeros > 2 && payload > 0) --payload;
    atEnd = false;
  } else if (!bcp.reserveInputBytes(1)) {
    // The last NAL unit of the file ends with the file.
    payload = consumed;
    atEnd = true;
  } else {
    found = false;
  }
  bool ok = found && consumed <= 0xFFFFFFFFull && bcp.pushBackBytes(static_cast<unsigned>(consumed));
  bcp.enableGC();
  // The chunks read while collection was off are let go now: the parser
  // collects only when it reads a chunk, and nearly every chunk of the file
  // is read by this scan.
  bcp.garbageCollect();
  return ok;
}

bool AvcMediaLookup::readParameterSet(DynamicBcp& bcp, AvcParse::Nal_unit const& nal, unsigned long long nalOffset,
                                      unsigned nalLength) const {
  // The start code or length field and the header byte, then the payload.
  bcp.pushBackCache();
  unsigned long long here = static_cast<unsigned long long>(bcp.getFileOffset(0));
  unsigned head = here > nalOffset && here - nalOffset <= 5 ? static_cast<unsigned>(here - nalOffset) : 0;
  unsigned long long payload = 0;
  if (m_nalUnitPrefix == 4) {
    payload = nalLength - 1;
  } else {
    bool atEnd = false;
    if (!measurePayload(bcp, payload, atEnd, true)) return false;
  }
  // A small one is kept, in the file's own framing, for the samples that
  // lack it: up to its last non-zero byte (the zero_byte of a following
  // four-byte start code, or trailing zeros, are no part of it).
  unsigned long long n = head + payload;
  if (head != 0 && n <= kMaxParameterSetCopy && bcp.pushBackBytes(head)) {
    Bytes copy(new unsigned char[n]);
    unsigned got = bcp.extractTo(copy.get(), static_cast<unsigned>(n));
    bcp.pushBackBytes(got >= head ? got - head : 0);
    if (got == n) {
      while (n > head && copy[n - 1] == 0) --n;
      if (nal.nal_unit_type.get() == AvcParse::nalSps) {
        m_spsCopy = copy;
        m_spsCopyLength = static_cast<uint32_t>(n);
      } else {
        m_ppsCopy = copy;
        m_ppsCopyLength = static_cast<uint32_t>(n);
      }
    }
  }
  // A unit of nothing but its header has no RBSP to decode; one far larger
  // than any parameter set is no parameter set.
  if (payload == 0 || payload > kMaxNalLength) return false;
  AvcParse::Nal_unit::Payload rbsp;
  if (!nal.getPayload(bcp, rbsp, payload, 0)) return false;
  if (nal.nal_unit_type.get() == AvcParse::nalSps)
    m_sps.decode(rbsp);
  else
    m_pps.decode(rbsp);
  return true;
}

int AvcMediaLookup::displayIndex(AvcParse::Nal_unit const& nal, long long pictureNumber, bool startsSample,
                                 bool auStarted) const {
  using avcmedialookup_detail::wrap32;
  AvcParse::Slice_header const& slice = m_slices[m_curSlice];
  AvcParse::Slice_header const& prev = m_slices[1 - m_curSlice];
  unsigned pocType = m_sps.pic_order_cnt_type.get();
  if (pocType != 0) {
    if (pocType == 1)
      errorMsg("%s: AVC stream with pic_order_cnt_type=1 is unsupported, frame reordering disabled\n", path());
    return wrap32(pictureNumber);
  }
  bool idr = avcmedialookup_detail::isIdr(nal);
  long long maxLsb = 1ll << (std::min<unsigned>(m_sps.log2_max_pic_order_cnt_lsb_minus4.get(),
                                                 avcmedialookup_detail::kMaxLog2PocLsbMinus4) + 4);
  long long v = 0;
  if (!idr) {
    long long msb = (2ll * m_lastPicOrder) & ~(maxLsb - 1);
    long long lsb = slice.pic_order_cnt_lsb.get();
    long long prevLsb = prev.pic_order_cnt_lsb.get();
    if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
      msb += maxLsb;
    else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
      msb -= maxLsb;
    v = (msb + lsb) >> 1;
  }
  m_lastPicOrder = wrap32(v);
  // An IDR picture takes its own sample number, shifted by sample 0's
  // display index; a slice that starts a sample without an access-unit
  // start counts as an access-unit start.
  if (idr && (auStarted || startsSample))
    m_idrDisplayBase = wrap32(pictureNumber + (m_sa.empty() ? 0 : m_sa[0].displayOrder));
  return wrap32(static_cast<long long>(m_lastPicOrder) + m_idrDisplayBase);
}

void AvcMediaLookup::classify(AvcParse::Slice_header const& slice, bool idr) const {
  unsigned index = static_cast<unsigned>(m_sa.size());
  switch (slice.slice_type.get()) {
    case 0:
    case 5:
      if (m_next.type < kPixP) m_next.set(kPixP, index);
      break;
    case 1:
    case 6:
      if (m_next.type < kPixB) m_next.set(kPixB, index);
      break;
    case 2:
    case 7:
      if (m_next.type < kPixI) {
        m_next.set(kPixI, index);
        m_next.refType = idr ? 14 : 10;
      }
      break;
    default:
      errorMsg("%s: unsupported slice type %d\n", path(), static_cast<int>(slice.slice_type.get()));
      break;
  }
}

bool AvcMediaLookup::readSliceHead(DynamicBcp& bcp, AvcParse::Nal_unit const& nal) const {
  // The head is copied and the parser put back, so that the search for the
  // next start code begins at the payload's first byte (a short slice may
  // end within the head). Nothing read meanwhile may be collected.
  bcp.pushBackCache();
  bcp.disableGC();
  bcp.reserveInputBytes(kSliceHeadBytes);
  unsigned have = std::min(bcp.getUnparsedBytes(), kSliceHeadBytes);
  bool ok = have != 0 && nal.getPayloadHead(bcp, m_sliceRbsp, have, kSliceHeadBytes);
  if (ok) ok = bcp.pushBackBytes(have);
  bcp.enableGC();
  return ok;
}

void AvcMediaLookup::readSlice(DynamicBcp& bcp, AvcParse::Nal_unit const& nal, unsigned long long nalOffset,
                               unsigned nalLength) const {
  WalkState& w = m_walk;
  if (m_nalUnitPrefix == 4) {
    // A unit of nothing but its header has no slice header to read. Only
    // the head of the slice is copied and unescaped: the rest is stepped
    // over.
    if (nalLength <= 1 || !nal.getPayloadHead(bcp, m_sliceRbsp, nalLength - 1, kSliceHeadBytes)) return;
  } else if (!readSliceHead(bcp, nal)) {
    return;
  }
  m_curSlice = 1 - m_curSlice;
  AvcParse::Slice_header& slice = m_slices[m_curSlice];
  AvcParse::Slice_header const& prev = m_slices[1 - m_curSlice];
  slice.reset();
  slice.decode(m_sliceRbsp, m_sps, m_pps, nal);

  bool field = slice.field_pic_flag.get();
  bool first = slice.first_mb_in_slice.get() == 0;
  if (!first && !w.auStarted && m_next.hasOffset && m_next.type != kPixNone &&
      field == prev.field_pic_flag.get() && slice.bottom_field_flag.get() == prev.bottom_field_flag.get() &&
      slice.frame_num.get() == prev.frame_num.get()) {
    // A later slice of the picture the last slice began, with no access
    // unit start since: it joins that picture's sample (whichever walk met
    // its first slice), and only its type counts.
    if (m_next.fileOffset == w.auStart) classify(slice, avcmedialookup_detail::isIdr(nal));
    return;
  }
  // A picture without an access-unit start before it starts its sample at
  // its own first slice (for a frame picture, the slice at macroblock 0);
  // its parameter sets, when it has none of its own, go in front of it.
  bool startsSample = !w.auStarted && (field || first);
  if (startsSample) w.injectAt = 0;
  // The number the picture's sample gets: the pending sample comes first
  // unless this slice belongs to it (or it is dropped for want of a type).
  unsigned long long start = startsSample ? nalOffset : w.auStart;
  bool pendingFirst = m_next.hasOffset && m_next.type != kPixNone && m_next.fileOffset != start;
  long long pictureNumber = static_cast<long long>(m_sa.size()) + (pendingFirst ? 1 : 0);
  int d = displayIndex(nal, pictureNumber, startsSample, w.auStarted);
  if (m_pictureOpen && static_cast<long long>(m_next.displayOrder) + 1 == d) m_pictureOpen = false;
  bool newPicture = true;
  if (field) {
    unsigned fn = slice.frame_num.get(), prevFn = prev.frame_num.get();
    // Only a field of the other parity completes an open field: after a
    // frame (a non-reference one shares the next picture's frame_num) or a
    // field of the same parity, a field begins a picture of its own.
    bool pairs = prev.field_pic_flag.get() && prev.bottom_field_flag.get() != slice.bottom_field_flag.get();
    newPicture = fn == prevFn + 1 || (fn == 0 && prevFn != 0) || !m_pictureOpen || !pairs;
  }
  if (newPicture) {
    if (startsSample) w.auStart = nalOffset;
    noteOffset(w.auStart, w.haveSps && w.havePps ? kNoInjection : w.injectAt);
    m_pictureOpen = true;
    m_next.displayOrder = d;
    if (!m_sa.empty() && m_sa.back().type == kPixB && slice.frame_num.get() != prev.frame_num.get() &&
        !avcmedialookup_detail::isIdr(nal)) {
      // The B picture before was a reference picture.
      VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(m_indexLock);
      m_sa.back().refType = 11;
      m_next.lastAnchor = static_cast<uint32_t>(m_sa.size() - 1);
    }
  } else if (field) {
    // The second field of the pair belongs to the pending sample.
    m_pictureOpen = false;
  }
  if (m_next.fileOffset == w.auStart && m_pictureOpen) classify(slice, avcmedialookup_detail::isIdr(nal));
  w.auStarted = w.haveSps = w.havePps = false;
  w.injectAt = kNoInjection;
}

void AvcMediaLookup::walkEnded(DynamicBcp& bcp) const {
  bcp.pushBackCache();
  long long at = bcp.getFileOffset(0);
  long long size = m_io.get() ? m_io->size() : 0;
  m_endOffset = size > 0 ? static_cast<unsigned long long>(size) : 0;
  m_knownSize = m_endOffset;
  m_resumeOffset = at > 0 ? std::min(static_cast<unsigned long long>(at), m_endOffset) : 0;
  m_walkEnded = true;
  // What the file may later add begins afresh.
  m_walk = WalkState();
  // No walk follows until the file grows: the window's memory goes.
  if (m_window) m_window->release();
  close();
  // The end is known, whichever request met it: so is the length.
  m_clip.getNativeObj().update(m_sa.size(), true);
}

bool AvcMediaLookup::readSamples(DynamicBcp& bcp, long long last) const {
  WalkState& w = m_walk;
  bool sawSlice = false;
  while (static_cast<long long>(m_sa.size()) <= last) {
    unsigned nalLength = getNextStartCodePrefix(bcp, 1);
    if (nalLength == 0) {
      // The end of the stream closes the pending sample at the end of the
      // data (the zero fill of a parser read past the end is no data).
      bcp.pushBackCache();
      long long at = bcp.getFileOffset(0);
      long long size = m_io.get() ? m_io->size() : at;
      if (at > size) at = size;
      unsigned long long const end = at > 0 ? static_cast<unsigned long long>(at) : 0;
      // A file cut below the walk's position ends at its cut: a pending
      // sample that starts there has no bytes left.
      if (m_next.hasOffset && m_next.fileOffset >= end) m_next.type = kPixNone;
      noteOffset(end, w.haveSps && w.havePps ? kNoInjection : w.injectAt);
      keepSamplesWithin(end);
      walkEnded(bcp);
      return false;
    }
    // The NAL unit starts at its start code or length field.
    long long after = bcp.getFileOffset(0);
    unsigned long long nalOffset = after >= m_prefixBytes ? static_cast<unsigned long long>(after - m_prefixBytes) : 0;
    AvcParse::Nal_unit nal;
    nal.decode(bcp);
    if (m_traceCount != 0) {
      --m_traceCount;
      infoMsg("AVC %s @%llu\n", AvcParse::Names::get(nal.nal_unit_type.get()), nalOffset);
    }
    auto startAu = [&](uint32_t injectAt) {
      if (w.auStarted) return;
      w.auStarted = true;
      w.auStart = nalOffset;
      w.injectAt = injectAt;
    };
    switch (nal.nal_unit_type.get()) {
      case AvcParse::nalSei:
        startAu(0);
        break;
      case AvcParse::nalSps:
        startAu(kNoInjection);
        if (readParameterSet(bcp, nal, nalOffset, nalLength)) w.haveSps = true;
        break;
      case AvcParse::nalPps:
        startAu(0);
        if (readParameterSet(bcp, nal, nalOffset, nalLength)) w.havePps = true;
        break;
      case AvcParse::nalAud: {
        // Parameter sets go after the delimiter, which a read's prefix
        // then carries ahead of them: its bytes are copied here.
        if (w.auStarted) break;
        unsigned long long const here = static_cast<unsigned long long>(bcp.getFileOffset(0));
        unsigned const before = here > nalOffset ? static_cast<unsigned>(here - nalOffset) : 0;
        unsigned const head = before + 1;
        bool copied = before != 0 && head <= kMaxInjectHead && bcp.pushBackBytes(before);
        if (copied) {
          unsigned const got = bcp.extractTo(w.head, head);
          bcp.pushBackBytes(got >= before ? got - before : 0);
          copied = got == head;
        }
        startAu(copied ? head : kNoInjection);
        break;
      }
      case AvcParse::nalSlice:
      case AvcParse::nalSliceDataA:
      case AvcParse::nalSliceDataB:
      case AvcParse::nalSliceDataC:
      case AvcParse::nalSliceIdr:
      case AvcParse::nalSliceAux:
        sawSlice = true;
        readSlice(bcp, nal, nalOffset, nalLength);
        break;
      default:
        break;
    }
  }
  return sawSlice;
}

void AvcMediaLookup::noteOffset(unsigned long long offset, unsigned spsPpsOffset) const {
  if (m_next.hasOffset && m_next.fileOffset == offset && m_next.type != kPixNone) {
    // Another slice of the picture already pending: it joins that sample,
    // which keeps its record (type, anchor and injection).
    return;
  }
  if (m_next.hasOffset && m_next.type != kPixNone) {
    PerSample done = m_next;
    done.bytes = static_cast<uint32_t>(offset - m_next.fileOffset);
    bool const inject = avcSpsPpsInjectDisable.get() == 0 && done.type == kPixI &&
                        done.spsPpsOffset != kNoInjection && done.spsPpsOffset <= done.bytes &&
                        done.spsLength + done.ppsLength != 0;
    if (inject) done.prefix = prefixFor(m_next);
    if (!done.prefix) {
      done.spsPpsOffset = kNoInjection;
      done.spsLength = done.ppsLength = 0;
    }
    appendSample(done);
  }
  m_next.reset(offset);
  m_next.spsPpsOffset = spsPpsOffset;
  m_next.setSpsPps(m_spsCopy, m_spsCopyLength, m_ppsCopy, m_ppsCopyLength);
  if (spsPpsOffset != kNoInjection && spsPpsOffset > 0) {
    if (spsPpsOffset <= kMaxInjectHead) memcpy(m_next.head, m_walk.head, spsPpsOffset);
    else m_next.spsPpsOffset = kNoInjection;
  }
}

AvcMediaLookup::Bytes AvcMediaLookup::prefixFor(NextSample const& sample) const {
  unsigned const head = sample.spsPpsOffset;
  NextSample const& last = m_lastPrefixOf;
  if (m_lastPrefix && last.spsPpsOffset == head && last.sps == sample.sps && last.spsLength == sample.spsLength &&
      last.pps == sample.pps && last.ppsLength == sample.ppsLength && memcmp(last.head, sample.head, head) == 0)
    return m_lastPrefix;
  unsigned const length = sample.prefixLength();
  Bytes made(new unsigned char[length]);
  if (head) memcpy(made.get(), sample.head, head);
  if (sample.spsLength) memcpy(made.get() + head, sample.sps.get(), sample.spsLength);
  if (sample.ppsLength) memcpy(made.get() + head + sample.spsLength, sample.pps.get(), sample.ppsLength);
  m_lastPrefix = made;
  m_lastPrefixOf.spsPpsOffset = head;
  m_lastPrefixOf.setSpsPps(sample.sps, sample.spsLength, sample.pps, sample.ppsLength);
  memcpy(m_lastPrefixOf.head, sample.head, head);
  return made;
}

void AvcMediaLookup::keepSamplesWithin(unsigned long long end) const {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(m_indexLock);
  if (m_sa.empty() || m_sa.back().fileOffset + m_sa.back().bytes <= end) return;
  while (!m_sa.empty() && m_sa.back().fileOffset >= end) {
    Bytes const& prefix = m_sa.back().prefix;
    if (prefix && (m_cutPrefixes.empty() || m_cutPrefixes.back() != prefix)) m_cutPrefixes.push_back(prefix);
    m_sa.pop_back();
  }
  if (m_sa.empty()) return;
  PerSample& last = m_sa.back();
  if (end - last.fileOffset < last.bytes) last.bytes = static_cast<uint32_t>(end - last.fileOffset);
  // A temporal offset found at a sample that is gone is looked for again.
  long long const count = static_cast<long long>(m_sa.size());
  for (long long i = 0; i < count; ++i) {
    int32_t& t = m_sa[static_cast<size_t>(i)].temporalOffset;
    if (t != kUnknownTemporalOffset && i + t >= count) t = kUnknownTemporalOffset;
  }
}

void AvcMediaLookup::appendSample(PerSample const& record) const {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(m_indexLock);
  if (m_sa.size() == m_sa.capacity()) {
    unsigned long long indexed = m_sa.empty() ? 0 : m_sa.back().fileOffset + m_sa.back().bytes;
    m_sa.reserve(CodecMediaUtil::grownIndexCapacity(m_sa.size(), indexed, m_knownSize, m_sa.max_size()));
  }
  m_sa.push_back(record);
}


// ---------------------------------------------------------------------------
// Statistics

unsigned AvcMediaLookup::estimateLength() const {
  VexmarPosix::ScopeLock<Lock> hold(m_walkLock);
  if (!m_io.get()) return 0;
  // The size noted when the walk last asked for it (it asks when it starts
  // and whenever it meets the end), or the end of the samples when those
  // lie further: asking the file at every request that indexes a sample
  // would cost more than indexing it.
  unsigned long long bytes = m_knownSize;
  if (!m_sa.empty()) bytes = std::max<unsigned long long>(bytes, m_sa.back().fileOffset + m_sa.back().bytes);
  if (!m_parser.get()) {
    long long size = m_io->size();
    bytes = size > 0 ? static_cast<unsigned long long>(size) : 0;
  }
  if (!m_sa.empty()) {
    size_t k = m_sa.size() - 1;
    for (size_t i = m_sa.size(); i-- > 0;)
      if (m_sa[i].type == kPixI) {
        if (i != 0) k = i;
        break;
      }
    unsigned long long average = (m_sa[k].fileOffset + m_sa[k].size()) / (k + 1);
    if (average == 0) return 0;
    return (FixedPoint<16u>(bytes) / average).round().uint32Value();
  }
  unsigned bitrate = m_clip.getBitrate();
  if (bitrate == 0) return bytes ? 1 : 0;
  MediaObj const* obj = m_clip.getObj();
  FixedPoint<16u> rate = obj ? obj->getRealVideoRate() : FixedPoint<16u>(1);
  return (FixedPoint<16u>(bytes * 8) / bitrate * rate).round().uint32Value();
}

unsigned long long AvcMediaLookup::reportedLength() const {
  VexmarPosix::ScopeLock<Lock> hold(m_walkLock);
  unsigned long long n = m_sa.size();
  if (m_avciLayout == FixedPlain || m_avciLayout == FixedWithSpsPps) {
    // Whole samples after the first, as the index places them.
    unsigned z = m_sa.size() >= 2 ? m_sa[1].bytes : sampleSize;
    if (m_sa.empty() || z == 0 || !m_io.get()) return n;
    long long size = m_io->size();
    unsigned long long first = m_sa[0].fileOffset + m_sa[0].bytes;
    if (size <= 0 || static_cast<unsigned long long>(size) < first) return n;
    return std::max(n, 1 + (static_cast<unsigned long long>(size) - first) / z);
  }
  if (m_walkEnded) return n;
  // The pending sample is one more, whatever the estimate says.
  if (m_next.hasOffset && m_next.type != kPixNone) ++n;
  return std::max<unsigned long long>(estimateLength(), n);
}

unsigned AvcMediaLookup::getAvgBitrate(MediaVideoRate rate) const {
  VexmarPosix::ScopeLock<Lock> hold(m_walkLock);
  if (m_sa.empty()) return 0;
  PerSample const& last = m_sa.back();
  unsigned long long end = last.fileOffset + last.size();
  unsigned long long fps = MediaObj::getRealVideoRate(rate).round().uint64Value();
  return static_cast<unsigned>(fps * end * 8 / m_sa.size());
}
