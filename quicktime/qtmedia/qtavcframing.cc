// AVC in QuickTime: samples are stored with 4-byte NAL lengths and the SPS
// and PPS live in the "avcC" of video sample description 1. Producers hand
// Annex B samples (start codes) or length-prefixed ones; this file converts
// the first kind in place, takes the parameter sets into the description
// and hands them to readers that put them ahead of key frames.
#include <cstring>
#include <vector>

#include "foundation/messages.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtframes/qtsampletable.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "streams/obuf.h"

namespace qtavcframing_detail {

typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Hold;

// NAL unit types of ISO/IEC 14496-10.
constexpr unsigned kNalSps = 7;
constexpr unsigned kNalPps = 8;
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

uint32_t be32(unsigned char const* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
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
  unsigned long long position = 0;
  unsigned zeros = 0;
  Place zero[3];   // the newest zero last
  bool havePrevious = false;
  unsigned long long previous = 0;
  Place previousAt;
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
      // Three bytes make a start code too; its unit has no room for a
      // 4-byte length in front.
      if (b == 1 && zeros == 2 && shortCode) *shortCode = true;
      if (b == 1 && zeros >= 3) {
        unsigned long long const start = position - 3;
        if (havePrevious)
          qtavcframing_detail::writeLength(segments, count, previousAt, static_cast<uint32_t>(start - previous - 4));
        havePrevious = true;
        previous = start;
        previousAt = zero[0];
      }
      zeros = 0;
    }
  }
  if (!havePrevious) return false;
  qtavcframing_detail::writeLength(segments, count, previousAt, static_cast<uint32_t>(position - previous - 4));
  return true;
}

bool QtMediaLookup::convertPart10To15(vendrix_OBUF* buffer, bool* shortCode) const {
  // Every segment: a sample converted only in part would be written with
  // start codes left in it.
  std::vector<iovec> segments = qtHostSegments(buffer);
  if (!logIfFalse(!segments.empty(), "convertPart10To15", "qtmediafile", __LINE__)) return false;
  return convertPart10To15(static_cast<unsigned>(segments.size()), segments.data(), shortCode);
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
  return video->setAvcSpsPps(spsLength, sps, ppsLength, pps);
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
