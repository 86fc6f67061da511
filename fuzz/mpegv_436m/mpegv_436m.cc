// MPEG-2 picture user data to a 436M ANC frame element. The first byte
// gives the destination's size (4 bytes a step, up to 1,020); the rest is
// the picture. A converted element must be what its line count says.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "copier/derived/anctranslations.h"
#include "fuzzmedia.h"

using namespace EssenceTranslations;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 1 || size > 1 << 16) return 0;
  unsigned const dstSize = data[0] * 4u;
  // Exact heap copies: a stray read or write leaves its block.
  std::vector<unsigned char> src(data + 1, data + size);
  std::vector<unsigned char> dst(dstSize);
  unsigned count = 0;
  FilterParam const param;
  if (!mpegvTo436m(src.empty() ? nullptr : src.data(), dst.empty() ? nullptr : dst.data(),
                   static_cast<unsigned>(src.size()), &count, 0, 0, 0, dstSize, param))
    return 0;
  // Line elements follow one another inside the destination.
  unsigned const lines = static_cast<unsigned>(dst[0]) << 8 | dst[1];
  if (lines != count) __builtin_trap();
  size_t at = 2;
  for (unsigned i = 0; i < lines; ++i) {
    if (at + 14 > dst.size()) __builtin_trap();
    size_t const array = static_cast<size_t>(dst[at + 6]) << 24 | static_cast<size_t>(dst[at + 7]) << 16 |
                         static_cast<size_t>(dst[at + 8]) << 8 | dst[at + 9];
    if (array % 4 || dst[at + 3] != 4) __builtin_trap();
    at += 14 + array;
  }
  if (at > dst.size()) __builtin_trap();
  return 0;
}
