// An AVC sample in NAL-length framing given start codes, as a copy into
// MXF reads it. A converted sample must be the input with every length
// field, walked from the start, replaced by 00 00 00 01 and nothing else;
// a refusal must leave the destination unwritten. Anything else traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "copier/derived/avcstartcodes.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size > 1 << 20) return 0;
  unsigned const n = static_cast<unsigned>(size);
  std::vector<unsigned char> out(n + 1, 0xA5);
  unsigned count = 1;
  if (!EssenceTranslations::avcLengthsToStartCodes(data, out.data(), n, &count, 0, 0, 0, n, FilterParam())) {
    for (unsigned char b : out)
      if (b != 0xA5) __builtin_trap();
    return 0;
  }
  if (count != 1 || out[n] != 0xA5) __builtin_trap();
  size_t at = 0;
  while (at < n) {
    if (n - at < 4) __builtin_trap();
    size_t const length = static_cast<size_t>(data[at]) << 24 | static_cast<size_t>(data[at + 1]) << 16 |
                          static_cast<size_t>(data[at + 2]) << 8 | data[at + 3];
    if (out[at] != 0 || out[at + 1] != 0 || out[at + 2] != 0 || out[at + 3] != 1) __builtin_trap();
    at += 4;
    if (length == 0 || length > n - at || std::memcmp(out.data() + at, data + at, length) != 0) __builtin_trap();
    at += length;
  }
  return 0;
}
