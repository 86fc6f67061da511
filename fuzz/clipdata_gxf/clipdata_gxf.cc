// GXF frames against hostile bytes: the first byte picks the type (bits
// 0-1: 0 ANC packets, 1 VBI lines, 2 embedded VBI of MPEG-2 video) and the
// video format (bit 2: 525-line interlaced, else 1080-line progressive);
// the rest is the frame (ancillary chunks or the MPEG-2 picture).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clipdata/gxfclipdata.h"
#include "fuzzmedia.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 1 || size > 1 << 16) return 0;
  static VxPlrClipDataType const types[] = {vxPlrClipDataAncPackets, vxPlrClipDataVbiLines,
                                            vxPlrClipDataEmbeddedVbi, vxPlrClipDataAncPackets};
  VxPlrClipDataType const type = types[data[0] & 3];
  VxVideoFormat const format = (data[0] & 4) ? vxVidFmt525i2997 : vxVidFmt1080p50;
  unsigned const frameSize = static_cast<unsigned>(size - 1);
  std::vector<unsigned char> user(4096, 0);
  static CClipFile clip(false);
  GxfClipData d(clip, FrameDataRequest("fuzz", 0, 0, 1, type, true, user.data(), 4096));
  d.setVideoFormat(format);
  // Exactly the frame's bytes, so that a read past them is caught.
  unsigned char* bytes = new unsigned char[frameSize];
  if (frameSize) memcpy(bytes, data + 1, frameSize);
  d.setFrameBuffer(bytes);
  d.setFrameBufferSize(frameSize);
  OpResult r = d.accessFrameData(0, frameSize);
  r.discard();
  return 0;
}
