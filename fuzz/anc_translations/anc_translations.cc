// The ancillary conversions of translation tracks. The first byte chooses:
//   bits 0-1: 0 GXF ancillary frame to a 436M ANC element, 1 to a 436M VBI
//             element, 2 raw VBI frame to a 436M VBI element, 3 a 436M VBI
//             element to a raw VBI frame
//   bits 2-4: the video track's rate and height (GXF frames)
//   bits 5-7: the destination's size, from 0 to 7000 bytes
// A 436M element that converts to a raw frame must convert back to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "copier/derived/anctranslations.h"
#include "fuzzmedia.h"

using namespace EssenceTranslations;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 1 || size > 1 << 16) return 0;
  uint8_t const mode = data[0];
  struct Video {
    MediaVideoRate rate;
    unsigned height;
  } static const kVideo[8] = {{videoRate25, 576},    {videoRate2997, 486},  {videoRate50, 720},
                              {videoRate5994, 1080}, {videoRate2997, 1080}, {videoRate25, 1080},
                              {videoRate5994, 720},  {videoRate24, 1080}};
  MediaClipParam video;
  video.videoRate = kVideo[mode >> 2 & 7].rate;
  video.height = kVideo[mode >> 2 & 7].height;
  FilterParam const param(video, 0);
  // Exact heap copies: a stray read or write leaves its block.
  std::vector<unsigned char> src(data + 1, data + size);
  unsigned const n = static_cast<unsigned>(src.size());
  unsigned const dstSize = (mode >> 5) * 1000u;
  std::vector<unsigned char> dst(dstSize);
  unsigned char* d = dst.empty() ? nullptr : dst.data();
  unsigned char const* s = src.empty() ? nullptr : src.data();
  unsigned count = 1;
  switch (mode & 3) {
    case 0:
      GxfAncToMxf436mAnc(s, d, n, &count, 0, 0, 0, dstSize, param);
      break;
    case 1:
      GxfAncToMxf436mVbi(s, d, n, &count, 0, 0, 0, dstSize, param);
      break;
    case 2:
      VbiToMxf436mVbi(s, d, n, &count, 0, 0, 0, dstSize, param);
      break;
    default:
      if (Mxf436mVbiToVbi(s, d, n, &count, 0, 0, 0, dstSize, param)) {
        unsigned const lines = static_cast<unsigned>(src[0]) << 8 | src[1];
        unsigned const used = 2 + lines * 734;
        std::vector<unsigned char> back(used);
        if (!VbiToMxf436mVbi(d, back.data(), dstSize, &count, 0, 0, 0, used, param) ||
            std::memcmp(back.data(), src.data(), used) != 0)
          __builtin_trap();
      }
      break;
  }
  return 0;
}
