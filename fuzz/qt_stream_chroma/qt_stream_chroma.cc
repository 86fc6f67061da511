// The chroma sampling a picture stream's headers state, as the QuickTime
// reader takes it from a sample description's parameter sets or a first
// sample's head. The first byte picks the parser and the NAL length size
// (bit 7: MPEG-2 sequence header, else AVC NAL units behind lengths of
// 1 + (bits 0-1) bytes); the rest is the stream's bytes. The answer must be
// none or a sampling the media model names; reading outside the bytes
// traps under the sanitizers, and anything else traps here.
#include <cstddef>
#include <cstdint>

#include "quicktime/qtmedia/qtstreamchroma.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  unsigned const mode = data[0];
  unsigned char const* bytes = data + 1;
  unsigned const n = static_cast<unsigned>(size - 1);
  MediaChromaSample const chroma =
      mode & 0x80 ? qtMpegChroma(bytes, n) : qtAvcChroma(bytes, n, 1 + (mode & 3));
  if (chroma != chromaNone && chroma != chroma420 && chroma != chroma422 && chroma != chroma444) __builtin_trap();
  return 0;
}
