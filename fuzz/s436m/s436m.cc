// SMPTE 436M data as it arrives: the first byte picks a 436M data file
// opened by its reader (every frame placed and read) or one frame element
// walked line by line, each ANC payload decoded as SMPTE 291 packets.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/common/mxf436m.h"
#include "ancillary/s436mmediafile.h"
#include "codecs/common/ancillarytypes.h"
#include "fuzzmedia.h"
#include "streams/bitcoder.h"

namespace {

void walkFrame(uint8_t const* data, size_t size) {
  std::vector<unsigned char> bytes(data, data + size);
  unsigned n = static_cast<unsigned>(bytes.size());
  S436m_ex::FrameElementHeader header(bytes.empty() ? nullptr : bytes.data(), n);
  if (!header.decode()) return;
  S436m_ex::FrameElementValue& line = header.getFrameElementValue();
  for (unsigned i = 0; i < header.number_of_lines(); ++i) {
    if (!line.decode()) break;
    S436m_ex::getName(line.wrapping_type());
    S436m_ex::getName(line.payload_sample_coding());
    S377m_ex::ArrayOf<unsigned char>& payload = line.payload_byte_array();
    unsigned count = payload.element_count();
    if (count && payload.array()) {
      std::vector<unsigned char> copy(payload.array(), payload.array() + count);
      BitDecoder d(copy.data(), count);
      d.addOccupied(count);
      SMPTE_291M::AncPacket packet;
      packet.decode(d);
    }
    if (!line.parseNext()) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 1 || size > 1 << 20) return 0;
  if (data[0] & 1)
    vxfuzz::openAndRead(data + 1, size - 1, "436", S436mMediaObj::openReader);
  else
    walkFrame(data + 1, size - 1);
  return 0;
}
