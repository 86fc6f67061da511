// A small reader and writer of the canonical 44-byte prefix of a plain PCM
// WAV file (a 16-byte fmt chunk followed at once by the data chunk) on a
// LongFile. A writer writes the prefix with a provisional count, appends the
// samples and sets the final count, which rewrites the prefix in place.
#pragma once

#include "streams/longfile.h"

class WavFile : public LongFile {
public:
  WavFile() = default;
  virtual ~WavFile() = default;

  // Any out-argument may be null.
  bool ReadPrefix(unsigned* channels, unsigned* sampleRate, unsigned* bitsPerSample,
                  unsigned long long* numSamples);
  // Whole-byte samples only; refused when the data size and the 36 bytes
  // ahead of it do not fit in 32 bits.
  bool WritePrefix(unsigned channels, unsigned sampleRate, unsigned bitsPerSample, unsigned long long numSamples);
  // Rewrites the prefix with the stored format and leaves the file offset
  // where it was.
  bool SetNumTotalSamples(unsigned long long numSamples);

private:
  unsigned numChan = 0;
  unsigned bitsPerSmp = 0;
  unsigned smpRate = 0;
};
