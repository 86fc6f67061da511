// The DV audio conversion of translation tracks, apart from the PCM ones
// for its DV parser.
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/pcmaudiobuf.h"
#include "codecs/dv/dvparse.h"
#include "copier/derived/essencetranslations.h"
#include "streams/datachunk.h"

namespace EssenceTranslations {

bool dvToAiff(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned,
              unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize, FilterParam const&) {
  if (!src || !dst || !count || dstChannels != 2 || bytesPerSample != 2) return false;
  // One parser for the process; it keeps per-frame state, so conversions
  // of several tracks take turns.
  static DvParse* const parser = new DvParse(std625, bitrateNone);
  static std::mutex parserLock;
  unsigned const frames = dstSize / (bytesPerSample * dstChannels);
  // The audio lands in a buffer of its own first, so a frame that fails to
  // extract leaves the destination untouched.
  std::vector<unsigned char> pcm(static_cast<size_t>(frames) * bytesPerSample * dstChannels);
  PcmAudioBuf* buf =
      PcmAudioBuf::create(pcm.data(), 48000, bytesPerSample * 8, dstChannels, frames, AudioMsbFirst);
  if (!buf) return false;
  bool ok = false;
  unsigned got = 0;
  {
    std::lock_guard<std::mutex> hold(parserLock);
    DataChunk chunk(const_cast<unsigned char*>(src), srcSize, DataChunk::NotOwned);
    ok = parser->extractAudio(chunk, *buf) && buf->getNumSamples() <= frames;
    got = buf->getNumSamples();
  }
  buf->release();
  if (!ok) return false;
  std::memcpy(dst, pcm.data(), static_cast<size_t>(got) * bytesPerSample * dstChannels);
  *count = got;
  return true;
}

}  // namespace EssenceTranslations
