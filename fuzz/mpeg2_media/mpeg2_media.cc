// An MPEG-2 video elementary stream file opened by its reader, and every
// sample placed and read.
#include <cstddef>
#include <cstdint>

#include "codecs/mpeg2/mpegmediafile.h"
#include "fuzzmedia.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size > 1 << 20) return 0;
  vxfuzz::openAndRead(data, size, "m2v", MpegMediaObj::openReader);
  return 0;
}
