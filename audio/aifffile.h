// A small reader of AIFF headers on a LongFile, for tools that want the
// channel count, sample rate, bit depth and frame count and then read the
// sample bytes directly. It accepts whole rates from 32768 to 65535 Hz
// (44100 and 48000 among them).
#pragma once

#include <cstdint>

#include "streams/longfile.h"

// An 8-byte chunk header as stored: four id characters, a big-endian size.
struct AiffChunk {
  unsigned char id[4];
  unsigned char size[4];
  bool IdMatches(char const* text) const;
  uint32_t GetSize() const;
};

// The 18 data bytes of a COMM chunk as stored.
struct AiffCommonHdr {
  unsigned char bytes[18];
  unsigned GetNumChannels() const;
  unsigned GetNumSamples() const;
  unsigned GetBitsPerSample() const;
  // The first 8 bytes of the rate as one big-endian value: sign and
  // exponent, then the top 48 mantissa bits.
  uint64_t GetSampleRateFloat() const;
};

class AiffFile : public LongFile {
public:
  AiffFile() = default;
  virtual ~AiffFile() = default;

  // channels, sampleRate and bits are required; numSamples may be null. On
  // success the file stands at the first sample byte.
  bool ReadPrefix(unsigned* channels, unsigned* sampleRate, unsigned* bits, unsigned long long* numSamples);
  // Writes nothing.
  bool WritePrefix(unsigned, unsigned, unsigned, unsigned long long) { return true; }
};
