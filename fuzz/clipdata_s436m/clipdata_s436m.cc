// 436M frames against hostile bytes: the first byte picks extraction (bit
// 0 clear) or insertion; then a 16-bit big-endian frame size, the frame
// (element item and its fill) and the caller's buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clipdata/s436mclipdata.h"
#include "fuzzmedia.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 3 || size > 1 << 16) return 0;
  bool const extract = (data[0] & 1) == 0;
  unsigned const frameSize = static_cast<unsigned>(data[1]) << 8 | data[2];
  if (frameSize > size - 3) return 0;
  std::vector<unsigned char> user(data + 3 + frameSize, data + size);
  unsigned const userSize = static_cast<unsigned>(user.size());
  if (extract) user.resize(userSize + 4096);
  static CClipFile clip(false);
  S436mClipData d(clip, FrameDataRequest("fuzz", 0, 0, 1, vxPlrClipDataS436mAnc, extract, user.data(),
                                         extract ? userSize + 4096 : userSize));
  // Exactly the frame's bytes, so that a read past them is caught.
  unsigned char* bytes = new unsigned char[frameSize];
  if (frameSize) memcpy(bytes, data + 3, frameSize);
  d.setFrameBuffer(bytes);
  d.setFrameBufferSize(frameSize);
  OpResult r = d.accessFrameData(0, frameSize);
  r.discard();
  return 0;
}
