// AVC in QuickTime: samples are stored with 4-byte NAL lengths and the SPS
// and PPS live in the "avcC" of video sample description 1. Producers hand
// Annex B samples (start codes) or length-prefixed ones; this file converts
// the first kind in place (or, where 3-byte start codes leave no room for
// the lengths, fits its units into the sample's size), takes the parameter
// sets into the description and hands them to readers that put them ahead
// of key frames.
#include <cstring>
#include <string>
#include <vector>

#include "codecs/avc/avcsps.h"
#include "foundation/messages.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtframes/qtsampletable.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtstreamchroma.h"
#include "streams/obuf.h"

namespace qtavcframing_detail {

typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Hold;

// NAL unit types of ISO/IEC 14496-10.
constexpr unsigned kNalSps = 7;
constexpr unsigned kNalPps = 8;
constexpr unsigned kNalDelimiter = 9;
constexpr unsigned kNalEndOfSequence = 10;
constexpr unsigned kNalEndOfStream = 11;
constexpr unsigned kNalFiller = 12;
// The smallest filler NAL unit with its length: the header byte and the
// trailing bits (0x80) behind a 4-byte length.
constexpr size_t kSmallestFiller = 6;
// The segments a parameter-set buffer is copied through.
constexpr int kSpsPpsSegments = 10;

// A byte's place in a segmented sample.
struct Place {
  unsigned segment = 0;
  size_t offset = 0;
};

// Writes value big-endian over the four bytes from at on, crossing into
// the following segments where one ends.
void writeLength(iovec* segments, unsigned count, Place at, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    while (at.segment < count && at.offset >= segments[at.segment].iov_len) {
      ++at.segment;
      at.offset = 0;
    }
    if (at.segment >= count) return;
    static_cast<unsigned char*>(segments[at.segment].iov_base)[at.offset++] = static_cast<unsigned char>(value >> shift);
  }
}

// Video sample description 1 of a table, null without one.
QtVideoSampleDesc const* videoDesc1(QtSampleTable const* table) {
  QtAtomSampleDesc const* stsd = table && table->valid() ? table->getStsd() : nullptr;
  return stsd ? stsd->getVideoDesc(1) : nullptr;
}

// Walks the bytes of all segments in order and calls found(position,
// zeros, place) at each 01 byte that follows two or more zero bytes: the
// 01's position over the whole sample, the zeros before it, and the place
// of the third-last of them (the first byte of a 00 00 00 01 start code).
// Returns the sample's size.
template <class Found>
unsigned long long walkStartCodes(unsigned count, iovec const* segments, Found found) {
  unsigned long long position = 0;
  unsigned zeros = 0;
  Place zero[3];   // the newest zero last
  for (unsigned s = 0; s < count; ++s) {
    unsigned char const* bytes = static_cast<unsigned char const*>(segments[s].iov_base);
    size_t const length = segments[s].iov_len;
    for (size_t i = 0; i < length; ++i, ++position) {
      if (zeros == 0 && bytes[i] != 0) {
        // Only a zero begins a start code: on to the next one.
        void const* next = memchr(bytes + i, 0, length - i);
        size_t const to = next ? static_cast<size_t>(static_cast<unsigned char const*>(next) - bytes) : length;
        position += to - i;
        i = to;
        if (i == length) break;
      }
      unsigned char const b = bytes[i];
      if (b == 0) {
        ++zeros;
        zero[0] = zero[1];
        zero[1] = zero[2];
        zero[2] = Place{s, i};
        continue;
      }
      if (b == 1 && zeros >= 2) found(position, zeros, zero[0]);
      zeros = 0;
    }
  }
  return position;
}

uint32_t be32(unsigned char const* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// One NAL unit of an Annex B sample: where its first byte is, its bytes
// and its type.
struct Unit {
  size_t at = 0;
  size_t length = 0;
  unsigned type = 0;
};

// The NAL units of an Annex B sample: each runs from behind its start code
// (00 00 01, with whatever zero bytes come before it) to the next start
// code, less the zero bytes that end it (the last byte of a NAL unit is
// never zero; those belong to the byte stream). Units without bytes are
// left out. False when anything but zero bytes comes before the first
// start code.
bool splitAnnexB(unsigned char const* data, size_t size, std::vector<Unit>& units) {
  units.clear();
  bool inUnit = false;
  size_t begin = 0;
  auto close = [&](size_t end) {
    while (end > begin && data[end - 1] == 0) --end;
    if (end > begin) units.push_back(Unit{begin, end - begin, data[begin] & 0x1Fu});
  };
  for (size_t i = 0; i + 3 <= size;) {
    void const* z = memchr(data + i, 0, size - i);
    if (!z) break;
    size_t const at = static_cast<size_t>(static_cast<unsigned char const*>(z) - data);
    if (at + 3 > size) break;
    if (data[at + 1] != 0 || data[at + 2] != 1) {
      i = at + 1;
      continue;
    }
    if (inUnit) {
      close(at);
    } else {
      for (size_t k = 0; k < at; ++k)
        if (data[k] != 0) return false;
    }
    inUnit = true;
    begin = at + 3;
    i = begin;
  }
  if (!inUnit) return false;
  close(size);
  return true;
}

void putBe32(unsigned char* p, uint32_t value) {
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
}

// The SPS and PPS stored in a description's "avcC" (each behind a length
// field of the size it declares); empty when there are none.
struct StoredSets {
  std::string sps, pps;

  explicit StoredSets(QtVideoSampleDesc const* video) {
    if (!video) return;
    unsigned const total = video->getAvcSpsPpsLength();
    unsigned const field = video->getAvcNalUnitLengthSize();
    unsigned char const* p = video->getAvcSpsPps();
    if (!p || !total || field == 0 || field > 4) return;
    size_t at = 0;
    for (std::string* set : {&sps, &pps}) {
      if (total - at < field) return;
      size_t n = 0;
      for (unsigned k = 0; k < field; ++k) n = n << 8 | p[at + k];
      at += field;
      if (n > total - at) return;
      set->assign(reinterpret_cast<char const*>(p + at), n);
      at += n;
    }
  }
};

// The SPS and PPS into the description's "avcC", and for the profiles
// whose record carries them the SPS's chroma format and bit depths after
// the PPS, as the record's readers (ffmpeg among them) expect.
bool storeSets(QtVideoSampleDesc const* video, unsigned spsLength, unsigned char const* sps, unsigned ppsLength,
               unsigned char const* pps) {
  if (!video->setAvcSpsPps(spsLength, sps, ppsLength, pps)) return false;
  AvcParse::Seq_parameter_set_rbsp parsed;
  if (!qtDecodeAvcSps(sps, spsLength, parsed)) return true;
  unsigned const profile = static_cast<unsigned>(parsed.profile_idc.get());
  if (profile == 100 || profile == 110 || profile == 122 || profile == 144)
    video->setAvcHighProfileFields(static_cast<unsigned>(parsed.chroma_format_idc.get()),
                                   static_cast<unsigned>(parsed.bit_depth_luma_minus8.get()),
                                   static_cast<unsigned>(parsed.bit_depth_chroma_minus8.get()));
  return true;
}

}  // namespace qtavcframing_detail

std::vector<iovec> qtHostSegments(vendrix_OBUF* buffer) {
  int const runs = obufSegmentCount(buffer);
  std::vector<iovec> segments(runs > 0 ? static_cast<size_t>(runs) : 0);
  if (segments.empty()) return segments;
  int const n = obufNTranslateHost(buffer, segments.data(), runs);
  segments.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return segments;
}

bool QtMediaLookup::convertPart10To15(unsigned count, iovec* segments, bool* shortCode) {
  using qtavcframing_detail::Place;
  bool havePrevious = false;
  unsigned long long previous = 0;
  Place previousAt;
  unsigned long long const total = qtavcframing_detail::walkStartCodes(
      count, segments, [&](unsigned long long position, unsigned zeros, Place const& thirdLastZero) {
        // Three bytes make a start code too; its unit has no room for a
        // 4-byte length in front.
        if (zeros == 2) {
          if (shortCode) *shortCode = true;
          return;
        }
        unsigned long long const start = position - 3;
        if (havePrevious)
          qtavcframing_detail::writeLength(segments, count, previousAt, static_cast<uint32_t>(start - previous - 4));
        havePrevious = true;
        previous = start;
        previousAt = thirdLastZero;
      });
  if (!havePrevious) return false;
  qtavcframing_detail::writeLength(segments, count, previousAt, static_cast<uint32_t>(total - previous - 4));
  return true;
}

QtMediaLookup::StartCodes QtMediaLookup::findStartCodes(unsigned count, iovec const* segments) {
  StartCodes found;
  qtavcframing_detail::walkStartCodes(count, segments,
                                      [&](unsigned long long, unsigned zeros, qtavcframing_detail::Place const&) {
                                        (zeros == 2 ? found.shortCode : found.full) = true;
                                      });
  return found;
}

bool QtMediaLookup::convertPart10To15(vendrix_OBUF* buffer, bool* shortCode) const {
  // Every segment: a sample converted only in part would be written with
  // start codes left in it.
  std::vector<iovec> segments = qtHostSegments(buffer);
  if (!logIfFalse(!segments.empty(), "convertPart10To15", "qtmediafile", __LINE__)) return false;
  return convertPart10To15(static_cast<unsigned>(segments.size()), segments.data(), shortCode);
}

bool QtMediaLookup::fitPart10To15(unsigned char const* data, size_t size, unsigned char* out, std::string& why,
                                  size_t outSize) {
  namespace D = qtavcframing_detail;
  QtVideoSampleDesc const* video = D::videoDesc1(m_table);
  if (video && !video->hasAvcSpsPps()) {
    // The first sample's parameter sets describe the track.
    std::vector<D::Unit> units;
    D::Unit const* sps = nullptr;
    D::Unit const* pps = nullptr;
    if (D::splitAnnexB(data, size, units)) {
      for (D::Unit const& u : units) {
        if (u.type == D::kNalSps && !sps) sps = &u;
        if (u.type == D::kNalPps && !pps) pps = &u;
      }
    }
    if (sps && pps)
      D::storeSets(video, static_cast<unsigned>(sps->length), data + sps->at, static_cast<unsigned>(pps->length),
                   data + pps->at);
  }
  D::StoredSets const stored(video);
  return fitAnnexB(data, size, out, stored.sps, stored.pps, why, outSize);
}

namespace qtavcframing_detail {

// The units of an Annex B sample that a stored sample keeps (all but
// delimiters, filler and parameter sets equal to the stored ones) and the
// bytes they take behind 4-byte lengths. False, with why, when the bytes
// are not Annex B.
bool keptUnits(unsigned char const* data, size_t size, std::string const& sps, std::string const& pps,
               std::vector<Unit>& kept, unsigned long long& needed, std::string& why) {
  std::vector<Unit> units;
  if (!splitAnnexB(data, size, units)) {
    why = "bytes before its first start code";
    return false;
  }
  if (units.empty()) {
    why = "start codes without NAL units";
    return false;
  }
  auto stored = [&](Unit const& u) {
    std::string const& set = u.type == kNalSps ? sps : pps;
    return !set.empty() && set.size() == u.length && memcmp(set.data(), data + u.at, u.length) == 0;
  };
  kept.clear();
  needed = 0;
  for (Unit const& u : units) {
    bool const spare =
        u.type == kNalDelimiter || u.type == kNalFiller || ((u.type == kNalSps || u.type == kNalPps) && stored(u));
    if (spare) continue;
    kept.push_back(u);
    needed += 4 + static_cast<unsigned long long>(u.length);
  }
  return true;
}

}  // namespace qtavcframing_detail

size_t QtMediaLookup::fittedSize(unsigned char const* data, size_t size) const {
  namespace D = qtavcframing_detail;
  D::StoredSets const stored(D::videoDesc1(m_table));
  std::vector<D::Unit> kept;
  unsigned long long needed = 0;
  std::string why;
  if (!D::keptUnits(data, size, stored.sps, stored.pps, kept, needed, why) || needed > 0xFFFFFFFFull) return 0;
  return static_cast<size_t>(needed);
}

bool QtMediaLookup::fitAnnexB(unsigned char const* data, size_t size, unsigned char* out, std::string const& sps,
                              std::string const& pps, std::string& why, size_t outSize) {
  namespace D = qtavcframing_detail;
  if (!outSize) outSize = size;
  std::vector<D::Unit> kept;
  unsigned long long needed = 0;
  if (!D::keptUnits(data, size, sps, pps, kept, needed, why)) return false;
  if (needed > outSize) {
    why = "its " + std::to_string(kept.size()) + " NAL units need " + std::to_string(needed) +
          " bytes with 4-byte lengths, " + std::to_string(outSize) + " were placed";
    return false;
  }
  size_t const left = outSize - static_cast<size_t>(needed);
  if (left && left < D::kSmallestFiller) {
    why = std::to_string(left) + " bytes would be left over, too few for a filler NAL unit";
    return false;
  }
  // The filler goes behind the picture's units, ahead of an end of
  // sequence or stream, which must end the access unit.
  size_t tail = kept.size();
  while (tail && (kept[tail - 1].type == D::kNalEndOfSequence || kept[tail - 1].type == D::kNalEndOfStream)) --tail;
  unsigned char* p = out;
  for (size_t k = 0; k <= kept.size(); ++k) {
    if (k == tail && left) {
      D::putBe32(p, static_cast<uint32_t>(left - 4));
      p[4] = D::kNalFiller;   // nal_ref_idc 0
      memset(p + 5, 0xFF, left - D::kSmallestFiller);
      p[left - 1] = 0x80;   // rbsp_trailing_bits
      p += left;
    }
    if (k == kept.size()) break;
    D::putBe32(p, static_cast<uint32_t>(kept[k].length));
    memcpy(p + 4, data + kept[k].at, kept[k].length);
    p += 4 + kept[k].length;
  }
  return true;
}

bool QtMediaLookup::setSpsPps(unsigned length, unsigned char const* data) {
  QtVideoSampleDesc const* video = qtavcframing_detail::videoDesc1(m_table);
  if (!video || !data) return false;
  unsigned char const* sps = nullptr;
  unsigned char const* pps = nullptr;
  unsigned spsLength = 0, ppsLength = 0;
  unsigned long long at = 0;
  // Each unit needs its length field and its header byte in the data.
  while (at + 4 < length && !(sps && pps)) {
    unsigned long long const unit = qtavcframing_detail::be32(data + at);
    unsigned const type = data[at + 4] & 0x1F;
    // A unit that runs past the data is not taken.
    if (unit != 0 && unit <= length - at - 4) {
      if (type == qtavcframing_detail::kNalSps) {
        sps = data + at + 4;
        spsLength = static_cast<unsigned>(unit);
      } else if (type == qtavcframing_detail::kNalPps) {
        pps = data + at + 4;
        ppsLength = static_cast<unsigned>(unit);
      }
    }
    at += 4 + unit;
  }
  if (!sps || !pps) return false;
  return qtavcframing_detail::storeSets(video, spsLength, sps, ppsLength, pps);
}

bool QtMediaLookup::setSpsPps(vendrix_OBUF* buffer) {
  // All of the sample, however many segments hold it.
  std::vector<iovec> segments = qtHostSegments(buffer);
  if (!logIfFalse(!segments.empty(), "setSpsPps", "qtmediafile", __LINE__)) return false;
  int const size = obufSize(buffer);
  std::vector<unsigned char> bytes(size > 0 ? static_cast<size_t>(size) : 0);
  size_t at = 0;
  for (iovec const& s : segments) {
    size_t const n = s.iov_len < bytes.size() - at ? s.iov_len : bytes.size() - at;
    memcpy(bytes.data() + at, s.iov_base, n);
    at += n;
  }
  return setSpsPps(static_cast<unsigned>(at), bytes.data());
}

unsigned QtMediaLookup::getSpsPpsLength() const {
  QtVideoSampleDesc const* video = qtavcframing_detail::videoDesc1(m_table);
  return video ? video->getAvcSpsPpsLength() : 0;
}

unsigned char const* QtMediaLookup::getSpsppsBuf() const {
  QtVideoSampleDesc const* video = qtavcframing_detail::videoDesc1(m_table);
  return video ? video->getAvcSpsPps() : nullptr;
}

vendrix_OBUF* QtMediaLookup::getSpsppsObuf(vendrix_obSourceId_t source) const {
  qtavcframing_detail::Hold hold(m_spsppsLock);
  if (m_spspps) return m_spspps;
  unsigned const length = getSpsPpsLength();
  unsigned char const* bytes = getSpsppsBuf();
  if (!bytes || length == 0) return nullptr;
  vendrix_obAllocationId_t const id = obufReserveMemory(source, static_cast<int>(length));
  vendrix_OBUF* buffer = id ? obufAllocate(id, static_cast<int>(length)) : nullptr;
  if (!buffer) {
    if (id) obufCancelReservation(id);
    return nullptr;
  }
  iovec segments[qtavcframing_detail::kSpsPpsSegments];
  int const n = obufNTranslateHost(buffer, segments, qtavcframing_detail::kSpsPpsSegments);
  if (n <= 0) {
    obufFree(buffer);
    obufCancelReservation(id);
    return nullptr;
  }
  size_t at = 0;
  for (int i = 0; i < n && at < length; ++i) {
    size_t const k = segments[i].iov_len < length - at ? segments[i].iov_len : length - at;
    memcpy(segments[i].iov_base, bytes + at, k);
    at += k;
  }
  m_spspps = buffer;
  m_spsppsReservation = id;
  return buffer;
}
