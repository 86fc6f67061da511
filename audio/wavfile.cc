// The canonical WAV prefix on a LongFile.
#include "audio/wavfile.h"

#include <cstring>

#include "audio/audiostreamdesc.h"
#include "foundation/messages.h"

namespace {

// Reads and writes the 44-byte prefix strictly in file order from offset 0, so each field is found
// only because the ones before it had their expected length. WritePrefix remembers the format it
// wrote, and SetNumTotalSamples needs that memory to write the prefix again with the final count.
// ReadPrefix stores nothing in the object; it hands its findings to the caller. A tag compared
// here may have at most 8 characters.
bool readTag(LongFile& f, char const* tag, unsigned n) {
  unsigned char b[8];
  return f.Read(b, n) && memcmp(b, tag, n) == 0;
}

}  // namespace

bool WavFile::ReadPrefix(unsigned* channels, unsigned* sampleRate, unsigned* bitsPerSample,
                         unsigned long long* numSamples) {
  char const* op = "ReadPrefix";
  if (!Seek(0)) return false;
  unsigned char tag[8];
  unsigned value = 0;
  unsigned short half = 0;
  if (!Read(tag, 4)) return false;
  if (memcmp(tag, "RIFF", 4) != 0) {
    errorMsg("%s: missing \"RIFF\"\n", op);
    return false;
  }
  if (!ReadLe(&value)) return false;   // RIFF size
  // Both tags are read as one piece, so a file with another chunk ahead of "fmt " is refused.
  if (!Read(tag, 8)) return false;
  if (memcmp(tag, "WAVEfmt ", 8) != 0) {
    errorMsg("%s: missing \"WAVEfmt\"\n", op);
    return false;
  }
  if (!ReadLe(&value)) return false;   // fmt size: taken to be 16
  if (!ReadLe(&half)) return false;
  if (half != 1) {
    errorMsg("%s: not pcm\n", op);
    return false;
  }
  unsigned short ch = 0, bits = 0;
  unsigned rate = 0;
  // The byte rate and the block align land in value and half and are dropped.
  if (!ReadLe(&ch) || !ReadLe(&rate) || !ReadLe(&value) || !ReadLe(&half) || !ReadLe(&bits)) return false;
  // A format beyond the limits of every stream is not handed on.
  AudioStreamDesc::Description why;
  if (AudioStreamDesc::beyondLimits(rate, bits, ch, why)) {
    errorMsg("%s: %s\n", op, why.text);
    return false;
  }
  // These are set before the data tag is checked, so a false return can still leave them changed.
  if (channels) *channels = ch;
  if (sampleRate) *sampleRate = rate;
  if (bitsPerSample) *bitsPerSample = bits;
  if (!readTag(*this, "data", 4)) {
    errorMsg("%s: missing \"data\"\n", op);
    return false;
  }
  unsigned dataSize = 0;
  if (!ReadLe(&dataSize)) return false;
  unsigned frame = ch * (bits / 8u);
  // A partial last frame is not counted: 1003 bytes of 16-bit stereo give 1003 / 4 = 250. Frames
  // of no size leave the caller's count untouched.
  if (numSamples && frame) *numSamples = dataSize / frame;
  return true;
}

bool WavFile::WritePrefix(unsigned channels, unsigned sampleRate, unsigned bitsPerSample,
                          unsigned long long numSamples) {
  char const* op = "WritePrefix";
  if (!Seek(0)) return false;
  if (bitsPerSample % 8 != 0) {
    errorMsg("%s: needs redesign for bitsPerSmp == %d\n", op, bitsPerSample);
    return false;
  }
  unsigned long long frame = static_cast<unsigned long long>(channels) * (bitsPerSample / 8);
  unsigned long long dataBytes = 0;
  // The RIFF size (data + 36) must fit in its 4 bytes.
  if (__builtin_mul_overflow(numSamples, frame, &dataBytes) || dataBytes + 36 > 0xFFFFFFFFull) {
    errorMsg("%s: numSmp %lld too big\n", op, static_cast<long long>(numSamples));
    return false;
  }
  // A failed write does not stop the later ones; it only makes the result false.
  bool ok = true;
  ok &= Write("RIFF");
  ok &= WriteLe(dataBytes + 36, 4);
  ok &= Write("WAVEfmt ");
  ok &= WriteLe(16, 4);
  ok &= WriteLe(1, 2);
  ok &= WriteLe(channels, 2);
  ok &= WriteLe(sampleRate, 4);
  ok &= WriteLe(static_cast<unsigned long long>(channels) * sampleRate * (bitsPerSample / 8), 4);
  ok &= WriteLe(frame, 2);
  ok &= WriteLe(bitsPerSample, 2);
  ok &= Write("data");
  ok &= WriteLe(dataBytes, 4);
  numChan = channels;
  bitsPerSmp = bitsPerSample;
  smpRate = sampleRate;
  return ok;
}

bool WavFile::SetNumTotalSamples(unsigned long long numSamples) {
  char const* op = "SetNumTotalSamples";
  if (!numChan) {
    errorMsg("%s: bad numChan %d\n", op, numChan);
    return false;
  }
  if (!bitsPerSmp) {
    errorMsg("%s: bad bitsPerSmp %d\n", op, bitsPerSmp);
    return false;
  }
  if (!smpRate) {
    errorMsg("%s: bad smpRate %d\n", op, smpRate);
    return false;
  }
  // WritePrefix ends at offset 44. Without the way back, the next append would overwrite the first
  // samples.
  uint64_t here = GetOffset();
  bool ok = WritePrefix(numChan, smpRate, bitsPerSmp, numSamples);
  Seek(here);
  return ok;
}
