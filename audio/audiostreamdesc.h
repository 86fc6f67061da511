// The format of a PCM stream and the base of the audio utility types.
//
// PCM samples are signed integers in whole bytes ((bits + 7) / 8 per
// sample, three-byte samples packed), interleaved by frame, in the byte order
// the description or buffer records; a description may say that its
// one-byte samples are unsigned instead (as WAV files keep them). The
// library assumes a little-endian processor.
#pragma once

#include <bit>
#include <cstdint>

#include "foundation/fixedpoint.h"
#include "mediatypes.h"

static_assert(std::endian::native == std::endian::little,
              "the audio layer assumes a little-endian processor");

// The byte order of stored samples.
enum AudioEndianness : uint32_t {
  AudioMsbFirst = 0,   // big-endian, "msbf"
  AudioLsbFirst = 1,   // little-endian, "lsbf"
};

// The sample coding of a stream (declared with the media model).
enum AudioFormat : int32_t {
  AudioFormatUnknown = 0,
  AudioFormatPcm = 1,
  AudioFormatALaw = 2,
};

class PcmAudioBuf;

// Scope of the audio utility types; no data.
class AudioTypes {
public:
  // Bit n selects channel n; all ones means every channel.
  typedef uint32_t AudioChannelMask;

  enum AudioEndianAction : uint32_t {
    ChangeEndian = 0,   // swap the bytes and record the opposite order
    KeepEndian = 1,     // swap the bytes, keep the recorded order
  };

  static unsigned short swap16(unsigned short v) { return static_cast<unsigned short>((v >> 8) | (v << 8)); }
  static unsigned int swap32(unsigned int v) { return __builtin_bswap32(v); }
};

class AudioStreamDesc : public AudioTypes {
public:
  // Text of render(): "{%dkhz,%dbit,%dchan,%s}".
  struct Description {
    char text[128];
    Description() { text[0] = '\0'; }
  };

  // All zero, the processor's byte order.
  AudioStreamDesc();
  // samples 0 means rate / 25 frames (one 25 Hz frame period).
  AudioStreamDesc(unsigned rate, unsigned bits, unsigned channels, unsigned samples, AudioEndianness endian);
  explicit AudioStreamDesc(PcmAudioBuf const& buf);
  // Copies the format with its coding and sign; the bit rate starts at 0.
  AudioStreamDesc(AudioStreamDesc const& other);
  // Assignment copies every field, the bit rate included.
  AudioStreamDesc& operator=(AudioStreamDesc const& other) = default;

  // The limits of every PCM stream the library reads, writes or holds in a
  // buffer, one set for all formats. A reader refuses a header beyond them,
  // a writer a format beyond them, and a buffer will not take more bytes
  // than kMaxBufferBytes, so that no header can make a buffer sized from
  // its description take more than that.
  //
  // Channels: a channel mask has one bit for each.
  static constexpr unsigned kMaxChannels = 32;
  // Samples are at most one 32-bit word.
  static constexpr unsigned kMaxBitsPerSample = 32;
  // 768 kHz, 16 x 48 kHz and 8 x 96 kHz: the top of both rate families
  // that PCM is carried at (352.8/384 kHz and 705.6/768 kHz recordings);
  // every broadcast rate lies far below it.
  static constexpr unsigned kMaxSampleRate = 768000;
  // One second of the widest format the limits allow: 32 channels of 4-byte
  // samples at 768 kHz, 98,304,000 bytes. A buffer of one frame period of
  // any description within the limits needs at most 3,932,160.
  static constexpr unsigned long long kMaxBufferBytes = 1ull * kMaxChannels * 4 * kMaxSampleRate;

  // Null when rate, bits and channels lie within the limits; else the
  // first field beyond them with its value and the limit (for example
  // "channel count 40000 is above the limit of 32"), in why. Zero values
  // are not judged here. Every reader that builds a description from
  // outside bytes refuses one this names.
  static char const* beyondLimits(unsigned rate, unsigned bits, unsigned channels, Description& why);

  // Rate not 0, bits 1 .. 32, channels not 0: a format the converter can
  // work out (its buffers keep the byte bound).
  bool isValid() const;

  unsigned bytesPerSample() const { return bytesPerSample(bitsPerSample); }
  static unsigned bytesPerSample(unsigned bits) { return (bits + 7) / 8; }
  // Bytes of n frames.
  unsigned getNumSampleBytes(unsigned n) const { return n * bytesPerSample() * channels; }
  unsigned long long getNumSampleBytes(unsigned long long n) const {
    return n * bytesPerSample() * static_cast<unsigned long long>(channels);
  }
  unsigned getNumSampleBytes(int n) const { return getNumSampleBytes(static_cast<unsigned>(n)); }
  // Whole frames in a byte count; 0 for a format without frame size.
  unsigned getNumSamples(unsigned bytes) const;
  unsigned long long getNumSamples(unsigned long long bytes) const;
  unsigned getNumSamples() const { return numSamples; }

  unsigned getSampleRate() const { return sampleRate; }
  unsigned getBitsPerSample() const { return bitsPerSample; }
  unsigned getChannels() const { return channels; }
  AudioEndianness getEndian() const { return endian; }
  AudioFormat getFormat() const { return format; }
  unsigned getBitRate() const { return bitRate; }
  // One-byte samples stored unsigned, 0x80 being zero; wider samples are
  // always signed.
  bool hasUnsignedSamples() const { return unsignedByteSamples && bytesPerSample() == 1; }

  // Rate, bits, channels and byte order; frame count, coding, sign and bit
  // rate are not compared.
  bool operator==(AudioStreamDesc const& other) const;
  bool operator!=(AudioStreamDesc const& other) const { return !(*this == other); }
  bool operator==(PcmAudioBuf const& buf) const;
  bool operator!=(PcmAudioBuf const& buf) const { return !(*this == buf); }

  // Each of rate, bits and channels that is 0 here takes other's value.
  void merge(AudioStreamDesc const& other);

  // "{%dkhz,%dbit,%dchan,%s}" into d; returns the text.
  char const* render(Description& d) const;

  unsigned sampleRate;
  unsigned bitsPerSample;
  unsigned channels;
  unsigned numSamples;      // frames per buffer made from the description
  AudioEndianness endian;
  AudioFormat format;       // 0 unknown, 1 PCM, 2 A-law
  unsigned bitRate;         // bits per second of compressed data; 0 for PCM
  bool unsignedByteSamples; // one-byte samples are unsigned (hasUnsignedSamples)
};

// The target format of a conversion: a stream description with gain, speed
// and the input channels that feed the output.
class AudioOutStreamDesc : public AudioStreamDesc {
public:
  AudioOutStreamDesc();
  explicit AudioOutStreamDesc(AudioStreamDesc const& desc);
  explicit AudioOutStreamDesc(PcmAudioBuf const& buf);
  AudioOutStreamDesc(AudioOutStreamDesc const& other) = default;
  AudioOutStreamDesc& operator=(AudioOutStreamDesc const& other);

  // With channels 0, takes the number of other's channels that inputMask
  // selects; then AudioStreamDesc::merge.
  void merge(AudioStreamDesc const& other);

  FixedPoint<16u> volume;
  FixedPoint<16u> speed;                 // negative: reverse play
  AudioTypes::AudioChannelMask inputMask;
};
