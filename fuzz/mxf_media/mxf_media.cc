// An MXF file opened by its reader (partitions, primer, header metadata,
// index tables, the essence lookups), every sample of every track placed
// and read.
#include <cstddef>
#include <cstdint>

#include "fuzzmedia.h"
#include "mxf/media/mxfmediafile.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size > 1 << 20) return 0;
  vxfuzz::openAndRead(data, size, "mxf", MxfMediaObj::openReader, 200);
  return 0;
}
