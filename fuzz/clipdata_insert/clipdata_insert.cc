// A caller's buffer for insertion, against a frame: the first byte picks
// the road (bits 0-2); then a 16-bit big-endian frame size, the frame, and
// the caller's buffer. Roads: neutral frames into MPEG-2 user data, MPEG-2
// captions, timecode, raw VBI, A/53 data and video index, a raw VBI file
// frame, and a Rec. 601 trailer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clipdata/accessframedata.h"
#include "clipdata/mpegclipdata.h"
#include "fuzzmedia.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 3 || size > 1 << 16) return 0;
  unsigned const road = data[0] & 7;
  unsigned const frameSize = static_cast<unsigned>(data[1]) << 8 | data[2];
  size_t const rest = size - 3;
  if (frameSize > rest) return 0;
  std::vector<unsigned char> frame(data + 3, data + 3 + frameSize);
  std::vector<unsigned char> user(data + 3 + frameSize, data + size);
  unsigned const userSize = static_cast<unsigned>(user.size());
  static CClipFile clip(false);
  if (road == 0) {
    MpegClipData vanc(clip, FrameDataRequest("fuzz", 0, 0, 1, vxPlrClipDataVanc, false, user.data(), userSize));
    vanc.setVideoFormat(vxVidFmt525i2997);
    // Exactly the frame's bytes, so that a read past them is caught.
    unsigned char* bytes = new unsigned char[frameSize];
    if (frameSize) memcpy(bytes, frame.data(), frameSize);
    vanc.setFrameBuffer(bytes);
    vanc.setFrameBufferSize(frameSize);
    OpResult r = vanc.accessFrameData(0, frameSize);
    r.discard();
    return 0;
  }
  struct Road {
    ZiRozidType media;
    VxPlrClipDataType type;
  };
  Road const roads[] = {{ziRozidTypeMpeg, vxPlrClipDataVanc},          {ziRozidTypeMpeg, vxPlrClipDataCcField2},
                        {ziRozidTypeMpeg, vxPlrClipDataTimecodeUserBits}, {ziRozidTypeMpeg, vxPlrClipDataVbi},
                        {ziRozidTypeMpeg, vxPlrClipDataCcA53},         {ziRozidTypeMpeg, vxPlrClipDataVideoIndex},
                        {ziRozidTypeVbi, vxPlrClipDataVbi},            {ziRozidType601, vxPlrClipDataTcRecord}};
  unsigned out = clipDataRecordSize(roads[road].type);
  OpResult r = accessFrameData("fuzz", vxFrmRate2997, roads[road].type, roads[road].media, frame.data(), frameSize,
                               false, user.data(), userSize, 0, &out, false);
  r.discard();
  return 0;
}
