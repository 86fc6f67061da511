// One coded MPEG-2 frame as the frame-data service reads it: the SMPTE 328
// ANC elements of its picture user data turned into neutral frames with the
// room an insertion could use, and the direct road's captions, timecode,
// raw VBI, A/53 caption data and video index. The first byte picks the
// user buffer's size; the rest is the frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clipdata/accessframedata.h"
#include "clipdata/mpegclipdata.h"
#include "fuzzmedia.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 1 || size > 1 << 16) return 0;
  unsigned const userSize = 16u * data[0];
  std::vector<unsigned char> frame(data + 1, data + size);
  std::vector<unsigned char> user(userSize, 0);
  static CClipFile clip(false);
  {
    MpegClipData vanc(clip, FrameDataRequest("fuzz", 0, 0, 1, vxPlrClipDataVanc, true, user.data(), userSize));
    vanc.setVideoFormat(vxVidFmt525i2997);
    // Exactly the frame's bytes, so that a read past them is caught.
    unsigned char* bytes = new unsigned char[frame.size()];
    if (!frame.empty()) memcpy(bytes, frame.data(), frame.size());
    vanc.setFrameBuffer(bytes);
    vanc.setFrameBufferSize(static_cast<unsigned>(frame.size()));
    OpResult r = vanc.accessFrameData(0, static_cast<unsigned>(frame.size()));
    r.discard();
  }
  VxPlrClipDataType const types[] = {vxPlrClipDataCcBothFields, vxPlrClipDataTcRecord, vxPlrClipDataVbi,
                                     vxPlrClipDataCcA53, vxPlrClipDataVideoIndex};
  for (VxPlrClipDataType t : types) {
    std::vector<unsigned char> copy = frame;
    unsigned out = clipDataRecordSize(t);
    OpResult r = accessFrameData("fuzz", vxFrmRate2997, t, ziRozidTypeMpeg, copy.data(),
                                 static_cast<unsigned>(frame.size()), true, user.data(), userSize, 0, &out, false);
    r.discard();
  }
  return 0;
}
