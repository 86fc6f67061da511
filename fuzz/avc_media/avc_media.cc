// An AVC elementary stream file (Annex B or length-prefixed) opened by its
// reader: NAL units, parameter sets and SEI indexed, every sample placed
// and read.
#include <cstddef>
#include <cstdint>

#include "codecs/avc/avcmediafile.h"
#include "fuzzmedia.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size > 1 << 20) return 0;
  vxfuzz::openAndRead(data, size, "264", AvcMediaObj::openReader);
  return 0;
}
