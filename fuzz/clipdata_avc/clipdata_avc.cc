// The AVC carriage of per-frame data against hostile bytes. The first byte
// picks the operation (bits 0-2) and the caller's buffer room for
// extraction ((bits 3-7) x 16 + 1 bytes). Extraction (0 VANC, 1 A/53
// records, 2 caption pairs, 3 timecode, 4 AFD, 5 IPV) reads the rest as one
// access unit; insertion (6 VANC, 7 timecode) takes the rest as the
// caller's buffer and writes it into the library's stored AVC-Intra frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/zlibmanager.h"
#include "clipdata/avcclipdata.h"
#include "codecs/avc/avcimodes.h"
#include "fuzzmedia.h"

namespace {

std::vector<unsigned char> const& storedAvciFrame() {
  static std::vector<unsigned char> const frame = [] {
    std::vector<unsigned char> out;
    for (P2AvciMode const& m : c_P2AvciModes) {
      if (!m.black) continue;
      out.resize(m.naluSize());
      ZlibManager z(static_cast<unsigned>(m.blackSize), m.black, static_cast<unsigned>(out.size()), out.data());
      if (!z.inflate()) out.clear();
      break;
    }
    return out;
  }();
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 1 || size > 1 << 16) return 0;
  unsigned const op = data[0] & 7;
  static CClipFile clip(false);
  std::vector<unsigned char> rest(data + 1, data + size);
  unsigned const restSize = static_cast<unsigned>(rest.size());
  if (op >= 6) {
    std::vector<unsigned char> frame = storedAvciFrame();
    if (frame.empty()) return 0;
    simpleSgl_s sg = {frame.data(), frame.size()};
    AvcEs9kBuffer es(&sg, 1, vxFrmRate2997, false, 0xFFFFFFFFu);
    VxPlrClipDataType const type = op == 6 ? vxPlrClipDataVanc : vxPlrClipDataTcRecord;
    AvcClipData w(clip, FrameDataRequest("fuzz", 0, 0, 1, type, false, rest.data(), restSize));
    OpResult r = op == 6 ? w.writeVanc(es) : w.writeTimecode(es);
    r.discard();
    return 0;
  }
  static VxPlrClipDataType const types[] = {vxPlrClipDataVanc, vxPlrClipDataCcA53, vxPlrClipDataCcBothFields,
                                            vxPlrClipDataTcRecord, vxPlrClipDataAfd, vxPlrClipDataIpvMetadata};
  unsigned const room = (data[0] >> 3) * 16u + 1u;
  std::vector<unsigned char> user(room, 0);
  simpleSgl_s sg = {rest.data(), restSize};
  AvcEs9kBuffer es(&sg, 1, vxFrmRate25, false, 0xFFFFFFFFu);
  es.IgnorePicTimingErrors(true);
  AvcClipData rd(clip, FrameDataRequest("fuzz", 0, 0, 1, types[op], true, user.data(), room));
  OpResult r;
  switch (op) {
    case 0: r = rd.readVanc(es); break;
    case 1:
    case 2: r = rd.readClosedCaptioning(es); break;
    case 3: r = rd.readTimecode(es); break;
    case 4: r = rd.readAfd(es); break;
    default: r = rd.readIpvData(es); break;
  }
  r.discard();
  return 0;
}
