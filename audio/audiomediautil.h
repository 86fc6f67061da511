// What the WAV and AIFF media objects share: filling a new audio clip's
// parameters, the checks every PCM clip must pass, silence, and giving up
// an object that never reached its opener's caller.
#pragma once

#include "foundation/fixedpoint.h"
#include "mediaclipparam.h"
#include "mediatypes.h"

class MediaObj;
class MediaSampleBuf;

namespace AudioMediaUtil {

// Fills p for a new PCM clip: data type audio, bits (16 when 0), channels
// (2 when 0), rate (48000 when 0) over 1 tick, the byte order given, a
// fixed sample size of one frame, base 0, and the bit rate of the frames.
void initAudio(MediaClipParam& p, MediaEncodingType encoding, MediaVideoRate videoRate, unsigned sampleRate,
               unsigned bits, unsigned channels, MediaEndian endian);

// Audio, 1 to 32 bits (0 would give frames of no size), channels, the byte
// order given, 8000 to 96000 Hz, one tick per sample. The encoding is
// checked by the caller.
bool checkPcmParam(MediaClipParam const& p, MediaEndian endian);

// frames = the integer part of count / ticks per sample; false for none.
// Otherwise the buffer holds frames x frameBytes bytes of fill.
bool fillSilence(MediaSampleBuf& buf, FixedPoint<16u> count, unsigned ticksPerSample, unsigned frameBytes,
                 unsigned char fill);

// An object that starts with a reference for the cache of open objects but
// never reached it: both references go.
void discardUncached(MediaObj* obj);

}  // namespace AudioMediaUtil
