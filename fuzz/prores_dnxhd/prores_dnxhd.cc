// A ProRes or DNxHD frame file: the first byte picks the reader, the rest
// is the file; every frame placed and read.
#include <cstddef>
#include <cstdint>

#include "codecs/proresdnxhd/dnxhdmediafile.h"
#include "codecs/proresdnxhd/proresmediafile.h"
#include "fuzzmedia.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  if (data[0] & 1)
    vxfuzz::openAndRead(data + 1, size - 1, "dnxhd", DnxhdMediaObj::openReader);
  else
    vxfuzz::openAndRead(data + 1, size - 1, "prores", ProresMediaObj::openReader);
  return 0;
}
