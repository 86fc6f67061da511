/*
 * Sorts track types into video, audio and data through one table, resets and widens summary
 * records, and gives the byte count of the info structures for each movie version.
 */
#include "vxmovietypes.h"

#include <cstring>

namespace {

// The class of each essence kind 0 to 23: 'v' video, 'a' audio, 'd' data,
// '-' none.
constexpr char kTypeClass[] = "-vaaaavavvdv---dvvvadd--";
static_assert(sizeof kTypeClass == 24 + 1);

// A negative type arrives as a huge unsigned value, so the range check turns it away before the
// table is read.
bool typeIn(uint32_t type, char cls) {
  return type < 24 && kTypeClass[type] == cls;
}

}  // namespace

void ZiRozidSummary::clear() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

void ZiRozidSummary1::clear() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

void ZiRozidSummary1::setFrom(ZiRozidSummary const& s) {
  // The copy must end exactly where width begins, or it would overrun or leave fields unset.
  static_assert(sizeof s == offsetof(ZiRozidSummary1, width));
  std::memcpy(static_cast<void*>(this), &s, sizeof s);
  width = 0;
  height = 0;
}

// Older versions get a prefix ending before the first field they lack, so field order matters.
unsigned vxTrackInfoSize(VxMovieVersion v) {
  if (v == 0) return offsetof(VxTrackInfo, compressedFormat);
  if (v == 1) return offsetof(VxTrackInfo, decodeDelay);
  return sizeof(VxTrackInfo);
}

unsigned vxFrameInfoSize(VxMovieVersion v) {
  return v < 2 ? offsetof(VxFrameInfo, hasDisplayOffset) : sizeof(VxFrameInfo);
}

bool vxTrackIsVideoType(VxTrackInfo info) { return typeIn(static_cast<uint32_t>(info.type), 'v'); }
bool vxTrackIsAudioType(VxTrackInfo info) { return typeIn(static_cast<uint32_t>(info.type), 'a'); }
bool vxTrackIsDataType(VxTrackInfo info) { return typeIn(static_cast<uint32_t>(info.type), 'd'); }
