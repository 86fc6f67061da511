// A transport stream file opened by its reader (packets, PSI, PES and the
// elementary streams in them demultiplexed), every sample placed and read.
#include <cstddef>
#include <cstdint>

#include "mpegts/tsmediafile.h"
#include "fuzzmedia.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size > 1 << 20) return 0;
  vxfuzz::openAndRead(data, size, "ts", TsMediaObj::openReader);
  return 0;
}
