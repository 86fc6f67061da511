#include "copier/derived/avcstartcodes.h"

#include <cstring>

#include "mediatrackdesc.h"

namespace EssenceTranslations {

unsigned nalLengthFieldSize(MediaTrackDesc const& track) {
  MediaProperty const* p = track.getProperty(MediaPropertyEnum::propAvcNalUnitPrefix);
  if (!p || p->getType() == MediaProperty::typeString || p->getType() == MediaProperty::typeMemory ||
      p->getType() == MediaProperty::typeNone)
    return 0;
  // All ones stands for "unknown".
  return p->uintValue() == 0xFFFFFFFFu ? 0 : p->uintValue();
}

namespace {

// The length field at at (4 bytes, big-endian).
unsigned long long lengthAt(unsigned char const* p) {
  return static_cast<unsigned long long>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Whether length fields cover the size bytes exactly, each unit 1 byte or
// more.
bool lengthFramed(unsigned char const* src, unsigned size) {
  unsigned at = 0;
  while (at < size) {
    if (size - at < kAvcLengthFieldSize) return false;
    unsigned long long const length = lengthAt(src + at);
    at += kAvcLengthFieldSize;
    if (length == 0 || length > size - at) return false;
    at += static_cast<unsigned>(length);
  }
  return true;
}

}  // namespace

bool avcLengthsToStartCodes(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned*, unsigned,
                            unsigned, unsigned, unsigned dstSize, FilterParam const&) {
  if (!src || !dst || srcSize == 0 || dstSize < srcSize || !lengthFramed(src, srcSize)) return false;
  static unsigned char const kStartCode[kAvcLengthFieldSize] = {0, 0, 0, 1};
  unsigned at = 0;
  while (at < srcSize) {
    unsigned const length = static_cast<unsigned>(lengthAt(src + at));
    // Source and destination may be one buffer: the length is read first.
    std::memcpy(dst + at, kStartCode, kAvcLengthFieldSize);
    at += kAvcLengthFieldSize;
    if (dst != src) std::memcpy(dst + at, src + at, length);
    at += length;
  }
  return true;
}

}  // namespace EssenceTranslations
