// An MPEG-4 visual elementary stream file opened by its reader (VOL and
// VOP headers parsed), every sample placed and read.
#include <cstddef>
#include <cstdint>

#include "codecs/mpeg4/mpeg4mediafile.h"
#include "fuzzmedia.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size > 1 << 20) return 0;
  vxfuzz::openAndRead(data, size, "m4v", Mpeg4MediaObj::openReader);
  return 0;
}
