// Ancillary data as it arrives in frames: the first byte picks the
// decoder, the rest is the packet. SMPTE 291 packets, VANC packets, the
// line headers of DV and DNxHD frames, CEA-708 cc_data(), SMPTE 334 caption
// distribution packets and the CDP builder's VANC reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/common/ancillarytypes.h"
#include "codecs/avc/captiondata.h"
#include "ancillary/cdp.h"
#include "fuzzmedia.h"
#include "streams/bitcoder.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 1 || size > 1 << 20) return 0;
  uint8_t mode = data[0];
  // An exact heap copy: a read past the packet is a read past the block.
  std::vector<unsigned char> bytes(data + 1, data + size);
  unsigned n = static_cast<unsigned>(bytes.size());
  unsigned char* p = bytes.empty() ? nullptr : bytes.data();
  BitDecoder d(p, n);
  d.addOccupied(n);
  switch (mode % 7) {
    case 0: {
      SMPTE_291M::AncPacket packet;
      if (packet.decode(d)) packet.getPayload();
      break;
    }
    case 1: {
      SMPTE_291M::VancPacket vanc(nullptr, 0);
      vanc.decodePacket(p, n);
      break;
    }
    case 2: {
      SMPTE_375M::DifAncHeader header;
      header.decodeHeader(p, n);
      break;
    }
    case 3: {
      AVID_XADP::XadpHeader header;
      header.decodeHeader(p, n);
      break;
    }
    case 4: {
      Cea708CcData cc;
      cc.decode(d);
      break;
    }
    case 5: {
      SMPTE_334M::CaptionDistributionPacket cdp;
      cdp.decode(d);
      break;
    }
    default: {
      Cdp cdp;
      if (cdp.SetFromVanc(p, n) == Cdp::CdpOk) {
        unsigned char a, b;
        cdp.GetNtscCc(vxField1, &a, &b);
        cdp.CalcChecksum();
        cdp.SizeInBytes();
      }
      break;
    }
  }
  return 0;
}
