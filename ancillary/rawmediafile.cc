// What the raw fixed-size essence media objects share.
#include "ancillary/rawmediafile.h"

#include <limits>

#include "media/mediacoreerror.h"

namespace RawMediaUtil {

// Callers compare this quotient exactly with isRate, so both sides must be cut to 16.16 in the
// same way: 2997 / 100 gives 1964113 / 65536, the value that 29.97 converts to.
FixedPoint<16u> frameRateOf(MediaClipParam const& param) {
  if (param.ticksPerSample == 0) return FixedPoint<16u>();
  return FixedPoint<16u>(param.sampleRate) / FixedPoint<16u>(param.ticksPerSample);
}

bool isRate(FixedPoint<16u> q, double fps) { return q == FixedPoint<16u>(fps); }

namespace {
unsigned perSecond(unsigned long long bits, unsigned sampleRate, unsigned ticks) {
  if (ticks == 0) return 0;
  // Multiplying before dividing keeps the fraction of the rate: 6636544 bits at 600 / 24 give
  // 165913600, while 2997 / 100 divided first would count only 29 samples a second.
  unsigned long long const v = bits * sampleRate / ticks;
  unsigned const most = std::numeric_limits<unsigned>::max();
  return v > most ? most : static_cast<unsigned>(v);
}
}  // namespace

unsigned bitrate(unsigned bytesPerSample, unsigned sampleRate, unsigned ticks) {
  return perSecond(static_cast<unsigned long long>(bytesPerSample) * 8, sampleRate, ticks);
}

MediaClipParam atRateOf(MediaClipParam const& clip, MediaClipParam const& rated) {
  MediaClipParam q(clip);
  q.videoRate = rated.videoRate;
  q.sampleRate = rated.sampleRate;
  q.ticksPerSample = rated.ticksPerSample;
  // The bit rate is formed anew from the maximum sample size, so the one copied from clip does not
  // survive.
  q.bitrate = perSecond(q.maxBitsPerSample, q.sampleRate, q.ticksPerSample);
  return q;
}

unsigned maxBitsPerSample(unsigned long long bytes) {
  unsigned long long bits = bytes * 8;
  // The test looks at bytes, not at the product, so a product that wrapped is not used. 536870911
  // bytes are the most that still fit.
  return bytes > std::numeric_limits<unsigned>::max() / 8ull ? std::numeric_limits<unsigned>::max()
                                                             : static_cast<unsigned>(bits);
}

unsigned long long samplesIn(FixedPoint<16u> duration, unsigned ticksPerSample) {
  long long whole = duration.int64Value();
  // A negative duration must stop here, since the cast below would turn it into a huge count. A
  // partial sample is dropped: 250 ticks at 100 per sample are 2 samples.
  if (ticksPerSample == 0 || whole <= 0) return 0;
  return static_cast<unsigned long long>(whole) / ticksPerSample;
}

bool readable(BasicFileIO& file, OpResult& result, CodecMediaUtil::NoteFn note) {
  if (file.size() <= 0 || file.getType() == BasicIOTypes::directoryType) {
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "openReader", __LINE__, nullptr);
    return false;
  }
  file.seek(0, BasicIOTypes::atPoint);
  file.advise(BasicIOTypes::privateCache);
  result = OpResult();
  return true;
}

}  // namespace RawMediaUtil
