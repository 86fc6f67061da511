// Sample-by-sample essence conversions of translation tracks: PCM between
// the big-endian (AIFF) layout, the little-endian (WAV) layout and AES3
// 32-bit words, and the helpers they share.
//
// Every routine takes the same arguments: source bytes, destination bytes,
// the source bytes actually held, the sample count (in: sample frames to
// convert; out: frames produced), source channels, destination channels,
// bytes per sample, the destination's size and the track's parameters. It
// answers false, writing nothing, when the arguments cannot describe a
// conversion: no channels, a width it cannot convert, a source that holds
// fewer frames than asked for, or a destination without room where the
// routine cannot lower the count.
//
// Each frame converts the first min(source, destination) channels in
// order; surplus source channels are skipped; surplus destination channels
// get zero samples (or, in AES3 words, the frame's last word again).
#pragma once

#include <cstdint>

#include "mediaclipparam.h"
#include "vidfmt.h"

// The parameters of a translation track's conversions: for ancillary
// translations the parameters of the video track beside it and the
// translated sample size fixed when the translation was set up; otherwise
// default parameters and size 0.
class FilterParam {
public:
  FilterParam() = default;
  FilterParam(MediaClipParam param, unsigned sampleSize) : param_(param), sampleSize_(sampleSize) {}

  MediaClipParam const& getParam() const { return param_; }
  unsigned getSampleSize() const { return sampleSize_; }

private:
  MediaClipParam param_;
  unsigned sampleSize_ = 0;
};

// The form of every conversion routine.
typedef bool (*EssenceTranslation)(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count,
                                   unsigned srcChannels, unsigned dstChannels, unsigned bytesPerSample,
                                   unsigned dstSize, FilterParam const& param);

namespace EssenceTranslations {

// Byte reversal of each sample; the count is lowered to what the
// destination holds.
bool waveToAiff(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned srcChannels,
                unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize, FilterParam const& param);
bool aiffToWave(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned srcChannels,
                unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize, FilterParam const& param);
// 8-bit samples widened to 16-bit big-endian ones, the 8 bits on top:
// unsigned (WAV's 8-bit samples, 128 the silence) or signed (AIFF's). The
// count is lowered to what the destination holds; bytesPerSample must be 1.
bool unsigned8ToAiff16(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count,
                       unsigned srcChannels, unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize,
                       FilterParam const& param);
bool signed8ToAiff16(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count,
                     unsigned srcChannels, unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize,
                     FilterParam const& param);
// Big-endian samples of 1 to 3 bytes into AES3 words (bits 0-3 the channel,
// 4-27 the left-aligned sample, bit 28 set, host byte order). The
// destination must hold count x destination channels x 4 bytes.
bool aiffToAes3(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned srcChannels,
                unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize, FilterParam const& param);
// Little-endian samples of 1 to 4 bytes (a 4-byte sample keeps its upper
// three bytes) into AES3 words; room as for aiffToAes3.
bool waveToAes3(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned srcChannels,
                unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize, FilterParam const& param);
// AES3 words into 24-bit big-endian samples; the destination must hold
// count x destination channels x 3 bytes.
bool aes3ToAiff(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned srcChannels,
                unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize, FilterParam const& param);
// AES3 words into 3-byte little-endian samples of the word's top
// bytesPerSample (1 to 3) bytes of audio; the count is lowered to what the
// destination holds.
bool aes3ToWave(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned srcChannels,
                unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize, FilterParam const& param);

// The audio of one DV frame (or the pair of 720p frames that carries one
// frame's sound) as 16-bit big-endian samples of every channel the frame
// carries: 2, 4, 6 or 8 destination channels of 2 bytes, at the rate of
// the parameters (48000, 44100 or 32000 Hz; 48000 when they give none).
// The count becomes the frame's sample frames. False, writing nothing, for
// other layouts, a frame whose sound is of another rate or channel count,
// or a frame without audio that fits the destination.
bool dvToAiff(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned srcChannels,
              unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize, FilterParam const& param);

// The video format of a track's parameters: by video rate and whether the
// height reaches the rate's high-definition threshold; invalid for rates
// without ancillary data formats.
VxVideoFormat getVideoFormat(MediaClipParam const& param);

// The four bytes of v reversed.
inline uint32_t flipi4(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace EssenceTranslations
