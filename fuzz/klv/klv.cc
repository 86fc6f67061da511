// The MXF byte layer on its own: KLV headers (keys looked up in the label
// dictionary, BER lengths of every width) walked over the bytes the way the
// partition scan walks a file, and each value skipped by its length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzzmedia.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/mxfklv.h"
#include "mxf/klv/smptetypes.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size > 1 << 20) return 0;
  std::vector<unsigned char> bytes(data, data + size);
  unsigned n = static_cast<unsigned>(bytes.size());
  {
    // BER lengths back to back.
    KlvBuffer b(bytes.empty() ? nullptr : bytes.data(), n, KlvBuffer::filledData, MediaAgent());
    for (unsigned i = 0; i < 4096 && b.nOccupied() > 0; ++i) {
      SmpteTypes::BER ber;
      if (!ber.decode(b)) break;
      ber.get();
    }
  }
  // Key, length, value, over and over.
  KlvBuffer b(bytes.empty() ? nullptr : bytes.data(), n, KlvBuffer::filledData, MediaAgent());
  for (unsigned i = 0; i < 4096 && b.nOccupied() >= 17; ++i) {
    MxfKlv klv;
    if (!klv.decode(b)) break;
    klv.getName(MxfTypes::plainName, 0);
    unsigned long long length = klv.getValueLength();
    if (length > b.nOccupied()) break;
    b.removeInput(length);
  }
  return 0;
}
