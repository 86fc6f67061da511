/*
 * Converts PCM samples between big-endian, little-endian and AES3 word layouts, frame by frame.
 * The WAV, AIFF and 8-bit routines hand over to shared workers in the unnamed namespace, while the
 * two that read AES3 words run loops of their own. The frame count is settled by pcmFrames before
 * a byte is written, so a refusal leaves the destination and the count as they were. No state is
 * kept between calls. Apart from the samples, getVideoFormat maps a video rate and height to a
 * format.
 */
#include "copier/derived/essencetranslations.h"

#include <cstring>

namespace EssenceTranslations {

namespace {

// The frames that count, source and destination agree on, or false when
// the layout cannot be converted. srcUnit and dstUnit are the bytes of one
// channel sample on either side; lowerToRoom lets a destination without
// room for every frame lower the count instead of refusing.
bool pcmFrames(unsigned* count, unsigned srcSize, unsigned srcChannels, unsigned dstChannels, unsigned srcUnit,
               unsigned dstUnit, unsigned dstSize, bool lowerToRoom, unsigned& frames) {
  // With both destination factors at least 1, the division by dstFrame below is defined.
  if (!count || srcChannels == 0 || dstChannels == 0 || srcUnit == 0 || dstUnit == 0) return false;
  unsigned long long const n = *count;
  // Taken in 64 bits, since channels times bytes could wrap in 32.
  unsigned long long const dstFrame = static_cast<unsigned long long>(dstChannels) * dstUnit;
  // Whole frames only: 3202 bytes of 16-bit stereo give 3202 / 4 = 800 frames, and the last 2
  // bytes stay unused.
  unsigned long long room = dstSize / dstFrame;
  if (n > room && !lowerToRoom) return false;
  // The source is checked against the lowered count, not the one asked for: with 1000 frames asked
  // and room for 800, a source of 800 frames is enough. A count of 0, or no room where lowering is
  // allowed, succeeds with 0 frames.
  unsigned long long const want = n < room ? n : room;
  // The source must hold every frame that is converted.
  if (want * srcChannels * srcUnit > srcSize) return false;
  // want is at most *count, so the narrowing loses nothing.
  frames = static_cast<unsigned>(want);
  return true;
}

// A byte-reversing copy of one sample of width bytes.
inline void reverseSample(unsigned char const* s, unsigned char* d, unsigned width) {
  // s and d must be different places: in place, the first step would overwrite s[0], which the
  // last step still has to read.
  for (unsigned b = 0; b < width; ++b) d[b] = s[width - 1 - b];
}

// The common case, as many channels on both sides: every sample of a width
// known when compiled, one after the other.
template <unsigned W> void reverseAll(unsigned char const* src, unsigned char* dst, size_t samples) {
  for (size_t i = 0; i < samples; ++i, src += W, dst += W)
    for (unsigned b = 0; b < W; ++b) dst[b] = src[W - 1 - b];
}

// Reversal is its own inverse, so waveToAiff and aiffToWave both end here. *count is written only
// once pcmFrames has accepted the layout.
bool reverseFrames(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count,
                   unsigned srcChannels, unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize) {
  unsigned frames = 0;
  if (!src || !dst ||
      !pcmFrames(count, srcSize, srcChannels, dstChannels, bytesPerSample, bytesPerSample, dstSize, true, frames))
    return false;
  *count = frames;
  if (srcChannels == dstChannels) {
    size_t const samples = static_cast<size_t>(frames) * srcChannels;
    switch (bytesPerSample) {
      // Samples of one byte have no byte order and are copied as they are; here samples is also
      // the number of bytes.
      case 1: std::memcpy(dst, src, samples); return true;
      case 2: reverseAll<2>(src, dst, samples); return true;
      case 3: reverseAll<3>(src, dst, samples); return true;
      case 4: reverseAll<4>(src, dst, samples); return true;
      // Wider samples, such as 8 bytes, go on to the loop below, which takes the width at run
      // time.
      default: break;
    }
  }
  // For 6 source channels into 2 of 2 bytes each, common is 2, the loop skips 4 x 2 = 8 source
  // bytes per frame and pad is 0. For 1 channel into 2, nothing is skipped and 2 zero bytes follow
  // each sample.
  unsigned const common = srcChannels < dstChannels ? srcChannels : dstChannels;
  for (unsigned f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < common; ++c) {
      reverseSample(src, dst, bytesPerSample);
      src += bytesPerSample;
      dst += bytesPerSample;
    }
    src += static_cast<size_t>(srcChannels - common) * bytesPerSample;
    size_t const pad = static_cast<size_t>(dstChannels - common) * bytesPerSample;
    std::memset(dst, 0, pad);
    dst += pad;
  }
  return true;
}

// memcpy instead of a cast pointer, because a byte buffer need not be aligned for a 32-bit word.
// The word keeps the host's byte order, which getWord relies on.
inline void putWord(unsigned char* dst, uint32_t word) { std::memcpy(dst, &word, sizeof word); }

inline uint32_t getWord(unsigned char const* src) {
  uint32_t word;
  std::memcpy(&word, src, sizeof word);
  return word;
}

// Sample 0x123456 on channel 1 becomes 0x11234561. The mask keeps the channel within its four
// bits, so channel 16 is numbered 0 again instead of spilling into the sample. The upper 8 bits of
// sample24 must be clear, or they would land on bit 28 and above.
inline uint32_t aes3Word(uint32_t sample24, unsigned channel) {
  return sample24 << 4 | 0x10000000u | (channel & 0xFu);
}

// Writes AES3 words from samples of W bytes, each made into a 24-bit
// left-aligned value by toSample24.
template <unsigned W, class ToSample24>
bool toAes3(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned srcChannels,
            unsigned dstChannels, unsigned dstSize, ToSample24 toSample24) {
  // Lowering is off in the call below: the full count is converted or refused, so *count needs no
  // update.
  unsigned frames = 0;
  if (!src || !dst || !pcmFrames(count, srcSize, srcChannels, dstChannels, W, 4, dstSize, false, frames))
    return false;
  if (srcChannels == dstChannels) {
    // No surplus channels: one run of words, the channel counted along.
    size_t const samples = static_cast<size_t>(frames) * srcChannels;
    // The channel number restarts with each frame: three stereo frames are numbered 0 1 0 1 0 1.
    unsigned c = 0;
    for (size_t i = 0; i < samples; ++i, src += W, dst += 4) {
      putWord(dst, aes3Word(toSample24(src), c));
      if (++c == srcChannels) c = 0;
    }
    return true;
  }
  unsigned const common = srcChannels < dstChannels ? srcChannels : dstChannels;
  for (unsigned f = 0; f < frames; ++f) {
    // pcmFrames refuses zero channels, so common is at least 1 and this 0 is replaced before the
    // word is repeated.
    uint32_t word = 0;
    for (unsigned c = 0; c < common; ++c) {
      word = aes3Word(toSample24(src), c);
      putWord(dst, word);
      src += W;
      dst += 4;
    }
    src += static_cast<size_t>(srcChannels - common) * W;
    // The repeated word keeps the number of the last converted channel: mono into 4 channels
    // writes four equal words, all of channel 0.
    for (unsigned c = common; c < dstChannels; ++c, dst += 4) putWord(dst, word);
  }
  return true;
}

// A big-endian sample of W bytes, left-aligned in 24 bits.
template <unsigned W> uint32_t bigEndian24(unsigned char const* s) {
  // The bytes 12 34 give 0x1234, and the final shift by 8 makes that 0x123400. W must not exceed
  // 3, or the unsigned shift amount would wrap.
  uint32_t v = 0;
  for (unsigned b = 0; b < W; ++b) v = v << 8 | s[b];
  return v << (3 - W) * 8;
}

// A little-endian sample of W bytes: each byte enters at the top of the
// 24-bit field, so 1 to 3 bytes end up left-aligned and a 4-byte sample
// keeps its upper three.
template <unsigned W> uint32_t littleEndian24(unsigned char const* s) {
  // The bytes 34 12 give 0x340000, then 0x003400 | 0x120000 = 0x123400, the same value bigEndian24
  // makes of 12 34. With 78 56 34 12, the 78 is shifted out in the fourth step and 0x123456
  // remains.
  uint32_t v = 0;
  for (unsigned b = 0; b < W; ++b) v = v >> 8 | static_cast<uint32_t>(s[b]) << 16;
  return v;
}

// 8-bit samples into 16-bit big-endian ones: the byte, its top bit
// flipped for unsigned samples, becomes the high byte. Surplus destination
// channels are silent.
bool widen8(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned srcChannels,
            unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize, unsigned char flip) {
  unsigned frames = 0;
  if (!src || !dst || bytesPerSample != 1 ||
      !pcmFrames(count, srcSize, srcChannels, dstChannels, 1, 2, dstSize, true, frames))
    return false;
  *count = frames;
  unsigned const common = srcChannels < dstChannels ? srcChannels : dstChannels;
  for (unsigned f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < common; ++c, ++src, dst += 2) {
      // With flip 0x80, the byte 0x80 becomes 0x0000, 0xFF becomes 0x7F00 and 0x00 becomes 0x8000.
      // With flip 0, a signed byte only moves up.
      dst[0] = static_cast<unsigned char>(*src ^ flip);
      dst[1] = 0;
    }
    src += srcChannels - common;
    size_t const pad = static_cast<size_t>(dstChannels - common) * 2;
    std::memset(dst, 0, pad);
    dst += pad;
  }
  return true;
}

}  // namespace

bool unsigned8ToAiff16(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count,
                       unsigned srcChannels, unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize,
                       FilterParam const&) {
  return widen8(src, dst, srcSize, count, srcChannels, dstChannels, bytesPerSample, dstSize, 0x80);
}

bool signed8ToAiff16(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count,
                     unsigned srcChannels, unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize,
                     FilterParam const&) {
  return widen8(src, dst, srcSize, count, srcChannels, dstChannels, bytesPerSample, dstSize, 0);
}

bool waveToAiff(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned srcChannels,
                unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize, FilterParam const&) {
  return reverseFrames(src, dst, srcSize, count, srcChannels, dstChannels, bytesPerSample, dstSize);
}

bool aiffToWave(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned srcChannels,
                unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize, FilterParam const&) {
  return reverseFrames(src, dst, srcSize, count, srcChannels, dstChannels, bytesPerSample, dstSize);
}

bool aiffToAes3(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned srcChannels,
                unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize, FilterParam const&) {
  // Wider samples would not fit the word's 24 audio bits.
  switch (bytesPerSample) {
    case 1: return toAes3<1>(src, dst, srcSize, count, srcChannels, dstChannels, dstSize, bigEndian24<1>);
    case 2: return toAes3<2>(src, dst, srcSize, count, srcChannels, dstChannels, dstSize, bigEndian24<2>);
    case 3: return toAes3<3>(src, dst, srcSize, count, srcChannels, dstChannels, dstSize, bigEndian24<3>);
    default: return false;
  }
}

bool waveToAes3(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned srcChannels,
                unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize, FilterParam const&) {
  switch (bytesPerSample) {
    case 1: return toAes3<1>(src, dst, srcSize, count, srcChannels, dstChannels, dstSize, littleEndian24<1>);
    case 2: return toAes3<2>(src, dst, srcSize, count, srcChannels, dstChannels, dstSize, littleEndian24<2>);
    case 3: return toAes3<3>(src, dst, srcSize, count, srcChannels, dstChannels, dstSize, littleEndian24<3>);
    // Four bytes are accepted here, unlike in aiffToAes3, because littleEndian24 drops the lowest
    // byte by itself.
    case 4: return toAes3<4>(src, dst, srcSize, count, srcChannels, dstChannels, dstSize, littleEndian24<4>);
    default: return false;
  }
}

// The width argument is ignored: 3 bytes per sample are written whatever the caller passes.
bool aes3ToAiff(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned srcChannels,
                unsigned dstChannels, unsigned, unsigned dstSize, FilterParam const&) {
  unsigned frames = 0;
  if (!src || !dst || !pcmFrames(count, srcSize, srcChannels, dstChannels, 4, 3, dstSize, false, frames)) return false;
  unsigned const common = srcChannels < dstChannels ? srcChannels : dstChannels;
  for (unsigned f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < common; ++c, src += 4, dst += 3) {
      uint32_t const w = getWord(src);
      // Each cast keeps the low 8 bits, which drops bit 28 here and the audio bits already stored
      // in the next two lines: 0x11234561 gives 12 34 56.
      dst[0] = static_cast<unsigned char>(w >> 20);
      dst[1] = static_cast<unsigned char>(w >> 12);
      dst[2] = static_cast<unsigned char>(w >> 4);
    }
    src += static_cast<size_t>(srcChannels - common) * 4;
    size_t const pad = static_cast<size_t>(dstChannels - common) * 3;
    std::memset(dst, 0, pad);
    dst += pad;
  }
  return true;
}

bool aes3ToWave(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count, unsigned srcChannels,
                unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize, FilterParam const&) {
  // The shift 28 - 8 x width must stay at least 4 (the channel bits).
  if (bytesPerSample < 1 || bytesPerSample > 3) return false;
  unsigned frames = 0;
  // Room is counted with 3 destination bytes per sample for every accepted width, as the loop
  // below writes 3 each time.
  if (!src || !dst || !pcmFrames(count, srcSize, srcChannels, dstChannels, 4, 3, dstSize, true, frames)) return false;
  // Widths 1, 2 and 3 give shifts of 20, 12 and 4.
  unsigned const shift = 28 - 8 * bytesPerSample;
  unsigned const common = srcChannels < dstChannels ? srcChannels : dstChannels;
  for (unsigned f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < common; ++c, src += 4, dst += 3) {
      // The mask removes bit 28, which a shift of 12 or 20 would otherwise bring into the bytes
      // written. For 0x11234561 and width 2, v is 0x1234, stored as 34 12 00.
      uint32_t const v = (getWord(src) & 0x0FFFFFF0u) >> shift;
      dst[0] = static_cast<unsigned char>(v);
      dst[1] = static_cast<unsigned char>(v >> 8);
      dst[2] = static_cast<unsigned char>(v >> 16);
    }
    src += static_cast<size_t>(srcChannels - common) * 4;
    size_t const pad = static_cast<size_t>(dstChannels - common) * 3;
    std::memset(dst, 0, pad);
    dst += pad;
  }
  *count = frames;
  return true;
}

VxVideoFormat getVideoFormat(MediaClipParam const& param) {
  struct Row {
    MediaVideoRate rate;
    VxVideoFormat below;
    VxVideoFormat atOrAbove;
    unsigned threshold;
  };
  // At rate 25 a height of 576 is below 720 and gives 625i25, while 1080 gives 1080i25. At rate 50
  // a height of 720 is below 1080 and gives 720p50. A height equal to the threshold takes the
  // second format.
  static Row const kRows[] = {
      {videoRate25, vxVidFmt625i25, vxVidFmt1080i25, 720},
      {videoRate2997, vxVidFmt525i2997, vxVidFmt1080i2997, 720},
      {videoRate50, vxVidFmt720p50, vxVidFmt1080p50, 1080},
      {videoRate5994, vxVidFmt720p5994, vxVidFmt1080p5994, 1080},
  };
  for (Row const& r : kRows)
    if (r.rate == param.videoRate) return param.height < r.threshold ? r.below : r.atOrAbove;
  return vxVidFmtInvalid;
}

}  // namespace EssenceTranslations
