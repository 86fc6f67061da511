// What the WAV and AIFF media objects share.
#include "audio/audiomediautil.h"

#include <cstring>

#include "mediaagent.h"
#include "mediaobj.h"

namespace AudioMediaUtil {

void initAudio(MediaClipParam& p, MediaEncodingType encoding, MediaVideoRate videoRate, unsigned sampleRate,
               unsigned bits, unsigned channels, MediaEndian endian) {
  p.encoding = encoding;
  p.videoRate = videoRate;
  p.dataType = dataTypeAudio;
  p.width = 0;
  p.height = 0;
  p.maxBitsPerSample = bits ? bits : 16;
  p.bitsPerUnit = p.maxBitsPerSample;
  p.channels = channels ? channels : 2;
  p.endian = endian;
  p.sampleRate = sampleRate ? sampleRate : 48000;
  p.ticksPerSample = 1;
  unsigned frameBytes = (p.maxBitsPerSample + 7) / 8 * p.channels;
  p.offsetSummary.set(frameBytes, 0, 0, 0);
  p.bitrate = frameBytes * p.sampleRate * 8;
}

bool checkPcmParam(MediaClipParam const& p, MediaEndian endian) {
  return p.dataType == dataTypeAudio && p.maxBitsPerSample >= 1 && p.maxBitsPerSample <= 32 && p.channels != 0 &&
         p.endian == endian && p.sampleRate >= 8000 && p.sampleRate <= 96000 && p.ticksPerSample == 1;
}

bool fillSilence(MediaSampleBuf& buf, FixedPoint<16u> count, unsigned ticksPerSample, unsigned frameBytes,
                 unsigned char fill) {
  if (ticksPerSample == 0 || count < FixedPoint<16u>()) return false;
  unsigned long long frames = count.uint64Value() / ticksPerSample;
  if (frames == 0) return false;
  unsigned long long bytes = frames * frameBytes;
  if (bytes > 0xFFFFFFFFull || !buf.resize(static_cast<unsigned>(bytes))) return false;
  if (bytes) memset(buf.getMem(), fill, static_cast<size_t>(bytes));
  return true;
}

void discardUncached(MediaObj* obj) {
  if (!obj) return;
  if (obj->release() > 0) obj->release();
}

}  // namespace AudioMediaUtil
