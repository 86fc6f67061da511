// DNxHD frame headers against hostile bytes: the first byte picks the
// operation (bits 0-1: 0 VANC extraction, 1 VANC insertion, 2 timecode
// extraction, 3 timecode insertion); then a 16-bit big-endian frame size,
// the frame, and the caller's buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clipdata/accessframedata.h"
#include "clipdata/dnxhdclipdata.h"
#include "fuzzmedia.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 3 || size > 1 << 16) return 0;
  unsigned const op = data[0] & 3;
  unsigned const frameSize = static_cast<unsigned>(data[1]) << 8 | data[2];
  if (frameSize > size - 3) return 0;
  std::vector<unsigned char> user(data + 3 + frameSize, data + size);
  unsigned const userSize = static_cast<unsigned>(user.size());
  if (op >= 2) {
    std::vector<unsigned char> frame(data + 3, data + 3 + frameSize);
    if (userSize < 8) return 0;
    unsigned out = 8;
    OpResult r = accessFrameData("fuzz", vxFrmRate2997, vxPlrClipDataTcRecord, ziRozidTypeDnxhd, frame.data(),
                                 frameSize, op == 2, user.data(), userSize, 0, &out, false);
    r.discard();
    return 0;
  }
  static CClipFile clip(false);
  DnxhdClipData d(clip, FrameDataRequest("fuzz", 0, 0, 1, vxPlrClipDataVanc, op == 0, user.data(), userSize));
  // Exactly the frame's bytes, so that a read past them is caught.
  unsigned char* bytes = new unsigned char[frameSize];
  if (frameSize) memcpy(bytes, data + 3, frameSize);
  d.setFrameBuffer(bytes);
  d.setFrameBufferSize(frameSize);
  OpResult r = d.accessFrameData(0, frameSize);
  r.discard();
  return 0;
}
