// Any bytes through MediaObj::openReader, as a host opens a file it was
// handed: the first byte picks the file's suffix (so the readers of that
// suffix go first, then every reader), the rest is the file. What opens is
// read sample by sample.
#include <cstddef>
#include <cstdint>

#include "fuzzmedia.h"

namespace {

char const* const kSuffixes[] = {"wav", "aif", "aac", "m2v", "264", "m4v", "prores", "dnxhd",
                                 "dv",  "ts",  "mxf", "436", "vbi", "bin", "mov",    "gxf"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  char const* suffix = kSuffixes[data[0] % (sizeof kSuffixes / sizeof kSuffixes[0])];
  vxfuzz::openAnyAndRead(data + 1, size - 1, suffix, 200);
  return 0;
}
