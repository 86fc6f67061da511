// Annex B samples given 4-byte NAL lengths within their own size, as the
// QuickTime writer fits samples with 3-byte start codes into the place
// they were given. The first two bytes are the lengths of the stored SPS
// and PPS that follow them; the rest is the sample. A fitted sample must
// be length-prefixed units that fill its size exactly, each a unit of the
// input, in order, or the one filler unit; a refusal must say why.
// Anything else traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quicktime/qtmedia/qtmediatrack.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 2 || size > 1 << 20) return 0;
  size_t const spsLength = data[0], ppsLength = data[1];
  if (2 + spsLength + ppsLength > size) return 0;
  char const* text = reinterpret_cast<char const*>(data);
  std::string const sps(text + 2, spsLength), pps(text + 2 + spsLength, ppsLength);
  std::string const sample(text + 2 + spsLength + ppsLength, size - 2 - spsLength - ppsLength);
  size_t const n = sample.size();
  std::vector<unsigned char> out(n);
  std::string why;
  if (!QtMediaLookup::fitAnnexB(reinterpret_cast<unsigned char const*>(sample.data()), n, out.data(), sps, pps,
                                why)) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  size_t at = 0, from = 0;
  unsigned fillers = 0;
  while (at < n) {
    if (n - at < 5) __builtin_trap();
    size_t const length = static_cast<size_t>(out[at]) << 24 | static_cast<size_t>(out[at + 1]) << 16 |
                          static_cast<size_t>(out[at + 2]) << 8 | out[at + 3];
    at += 4;
    if (length == 0 || length > n - at) __builtin_trap();
    std::string const unit(reinterpret_cast<char const*>(out.data() + at), length);
    if ((unit[0] & 0x1F) == 12) {
      // Filler: the header, 0xFF bytes, the trailing bits.
      if (++fillers > 1 || length < 2 || unit[0] != 12 || static_cast<unsigned char>(unit.back()) != 0x80 ||
          unit.find_first_not_of('\xFF', 1) != length - 1)
        __builtin_trap();
    } else {
      size_t const found = sample.find(unit, from);
      if (found == std::string::npos) __builtin_trap();
      from = found + length;
    }
    at += length;
  }
  return 0;
}
