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
              unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize, FilterParam const& param) {
  // Parameters without a rate (a direct caller's) stand for 48 kHz.
  unsigned const rate = param.getParam().sampleRate ? param.getParam().sampleRate : 48000;
  if (!src || !dst || !count || dstChannels < 2 || dstChannels > 8 || dstChannels % 2 || bytesPerSample != 2 ||
      (rate != 48000 && rate != 44100 && rate != 32000))
    return false;
  // One parser for the process; it keeps per-frame state, so conversions
  // of several tracks take turns.
  static DvParse* const parser = new DvParse(std625, bitrateNone);
  static std::mutex parserLock;
  unsigned const frames = dstSize / (bytesPerSample * dstChannels);
  // The audio lands in a buffer of its own first, so a frame that fails to
  // extract leaves the destination untouched.
  std::vector<unsigned char> pcm(static_cast<size_t>(frames) * bytesPerSample * dstChannels);
  PcmAudioBuf* buf =
      PcmAudioBuf::create(pcm.data(), rate, bytesPerSample * 8, dstChannels, frames, AudioMsbFirst);
  if (!buf) return false;
  bool ok = false;
  unsigned got = 0;
  {
    std::lock_guard<std::mutex> hold(parserLock);
    DataChunk chunk(const_cast<unsigned char*>(src), srcSize, DataChunk::NotOwned);
    ok = parser->extractAudio(chunk, *buf) && buf->getNumSamples() <= frames;
    // Only the frame's own rate and channels are taken: sound of another
    // layout would come out resampled or mixed, not as the frame holds it.
    AudioStreamDesc const& held = parser->getDesc();
    ok = ok && held.sampleRate == rate && held.channels == dstChannels;
    got = buf->getNumSamples();
  }
  buf->release();
  if (!ok) return false;
  std::memcpy(dst, pcm.data(), static_cast<size_t>(got) * bytesPerSample * dstChannels);
  *count = got;
  return true;
}

}  // namespace EssenceTranslations
