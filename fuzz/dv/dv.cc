// DV as it arrives: the first byte picks a DV frame file opened by its
// reader (every frame placed and read) or one frame's DIF blocks through the
// parser (header, packs, audio, the DIF ANC stream) in either standard.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/pcmaudiobuf.h"
#include "codecs/dv/dvmediafile.h"
#include "codecs/dv/dvparse.h"
#include "foundation/autorefptr.h"
#include "fuzzmedia.h"
#include "streams/datachunk.h"

namespace {

void parseFrame(uint8_t const* data, size_t size, uint8_t mode) {
  std::vector<unsigned char> bytes(data, data + size);
  DataChunk chunk(bytes.empty() ? nullptr : bytes.data(), static_cast<unsigned>(bytes.size()), DataChunk::NotOwned);
  DvParse parser((mode & 2) ? std525 : std625, bitrateNone);
  unsigned offset = 0;
  parser.findStart(chunk, offset);
  parser.getStreamGeom(chunk);
  parser.parse(chunk);
  DvAauxSourcePack source;
  DvTitleTimePack time;
  DvVauxClosedCapPack captions;
  parser.getPackData(chunk, source);
  parser.getPackData(chunk, time);
  parser.getPackData(chunk, captions);
  bool audio, video, subcode;
  parser.getValidBits(chunk, audio, video, subcode);
  parser.getAppId(chunk);
  AutoReleasePtr<PcmAudioBuf> buffer(parser.allocMatchingAudio(chunk));
  if (buffer.get()) parser.extractAudio(chunk, *buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 1 || size > 1 << 20) return 0;
  if (data[0] & 1)
    vxfuzz::openAndRead(data + 1, size - 1, "dv", DvMediaObj::openReader);
  else
    parseFrame(data + 1, size - 1, data[0]);
  return 0;
}
