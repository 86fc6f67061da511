// Sound files and compressed audio in PCM words: the first byte picks the
// WAV, AIFF or ADTS AAC reader (the rest is the file), or the search for an
// AC-3 frame and the Dolby E / AC-3 sniffer over the rest as PCM words.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/aacmediafile.h"
#include "audio/ac3find.h"
#include "audio/aifmediafile.h"
#include "audio/audioparse.h"
#include "audio/wavmediafile.h"
#include "foundation/gatherlist.h"
#include "fuzzmedia.h"
#include "mediaagent.h"

namespace {

void sniffWords(uint8_t const* data, size_t size, uint8_t mode) {
  // A copy of exactly the bytes, in up to three pieces.
  std::vector<unsigned char> bytes(data, data + size);
  size_t cut1 = size / 3, cut2 = 2 * size / 3;
  simpleSgl_s pieces[3] = {{bytes.data(), cut1}, {bytes.data() + cut1, cut2 - cut1},
                           {bytes.data() + cut2, size - cut2}};
  JSGList list(3, pieces);
  unsigned long offset = 0, frameBytes = 0;
  audioFindAC3Stream(list, mode & 3, &offset, &frameBytes);

  unsigned char sampleBytes = (mode & 4) ? 3 : 2;
  AudioParse::CompressedAudioSniffer sniffer(sampleBytes, (mode & 8) ? endianLittle : endianBig);
  for (simpleSgl_s const& p : pieces) {
    if (!p.length) continue;
    MediaIoBuf buffer(p.start, static_cast<unsigned>(p.length));
    sniffer.addBuf(buffer);
  }
  OpResult result;
  sniffer.detectCompressedAudio(result);
  result.discard();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 1) return 0;
  uint8_t mode = data[0];
  ++data;
  --size;
  switch (mode >> 6) {
    case 0: vxfuzz::openAndRead(data, size, "wav", WavMediaObj::openReader); break;
    case 1: vxfuzz::openAndRead(data, size, "aif", AifMediaObj::openReader); break;
    case 2: vxfuzz::openAndRead(data, size, "aac", AacMediaObj::openReader); break;
    default: sniffWords(data, size, mode); break;
  }
  return 0;
}
