// The small AIFF header reader.
#include "audio/aifffile.h"

#include <cstring>

#include "audio/audiostreamdesc.h"
#include "foundation/messages.h"

// Walks the chunks of an AIFF or AIFC file to its sound data and decodes the format on the way.
// ReadPrefix keeps the COMM bytes and stops at SSND, so COMM must come first in the file. The
// small getters assemble the stored big-endian bytes by shifts and work the same on any machine.
// The rate and the limits are checked only after the walk.
bool AiffChunk::IdMatches(char const* text) const { return memcmp(id, text, 4) == 0; }

uint32_t AiffChunk::GetSize() const {
  // Widened before the shift, because a byte of 0x80 or more shifted by 24 does not fit a signed
  // int.
  return (uint32_t(size[0]) << 24) | (size[1] << 16) | (size[2] << 8) | size[3];
}

unsigned AiffCommonHdr::GetNumChannels() const { return (bytes[0] << 8) | bytes[1]; }

unsigned AiffCommonHdr::GetNumSamples() const {
  return (unsigned(bytes[2]) << 24) | (bytes[3] << 16) | (bytes[4] << 8) | bytes[5];
}

unsigned AiffCommonHdr::GetBitsPerSample() const { return (bytes[6] << 8) | bytes[7]; }

uint64_t AiffCommonHdr::GetSampleRateFloat() const {
  uint64_t r = 0;
  for (int i = 8; i < 16; ++i) r = (r << 8) | bytes[i];
  return r;
}

bool AiffFile::ReadPrefix(unsigned* channels, unsigned* sampleRate, unsigned* bits, unsigned long long* numSamples) {
  if (!channels || !sampleRate || !bits) return false;
  if (!Seek(0)) return false;
  AiffCommonHdr comm;
  bool haveComm = false;
  bool first = true;
  while (true) {
    AiffChunk hdr;
    if (!Read(hdr.id, 8)) return false;
    if (first && !hdr.IdMatches("FORM")) {
      errorMsg("Missing FORM in aiff file\n");
      return false;
    }
    first = false;
    uint64_t size = hdr.GetSize();
    // Chunks start at even offsets, and the pad byte is not part of the size: size 23 takes 24
    // bytes.
    uint64_t pad = size & 1;
    if (hdr.IdMatches("FORM")) {
      unsigned char type[4];
      if (!Read(type, 4)) return false;
    } else if (hdr.IdMatches("COMM")) {
      // The AIFC form is longer: the rest of the chunk is stepped over.
      if (size < sizeof comm.bytes || !Read(comm.bytes, sizeof comm.bytes)) return false;
      // Stored at once, so it may have changed even when a later check returns false; the other
      // three results are written only on success.
      if (numSamples) *numSamples = comm.GetNumSamples();
      haveComm = true;
      if (!Seek(GetOffset() + (size - sizeof comm.bytes) + pad)) return false;
    } else if (hdr.IdMatches("SSND")) {
      unsigned char fixed[8];
      if (!Read(fixed, 8)) return false;
      uint64_t offset = (uint64_t(fixed[0]) << 24) | (fixed[1] << 16) | (fixed[2] << 8) | fixed[3];
      if (offset && !Seek(GetOffset() + offset)) return false;
      break;
    } else {
      // Any other chunk is skipped by its size and pad.
      if (!Seek(GetOffset() + size + pad)) return false;
    }
  }
  if (!haveComm) {
    errorMsg("Missing common (AIFF) header\n");
    return false;
  }
  uint64_t r = comm.GetSampleRateFloat();
  // The rate is an 80-bit extended float. Exponent 0x400E (16383 + 15) puts the whole part into
  // the top 16 mantissa bits, and the mask lets only those vary: 44100 is 0x400EAC4400000000 and
  // yields 0xAC44.
  if ((r & 0xFFFF0000FFFFFFFFull) != 0x400E000000000000ull) {
    errorMsg("%s: unexpected sampleRate %llx\n", GetName(), static_cast<unsigned long long>(r));
    return false;
  }
  unsigned rate = static_cast<unsigned>((r >> 32) & 0xFFFF);
  // A format beyond the limits of every stream is not handed on.
  AudioStreamDesc::Description why;
  if (AudioStreamDesc::beyondLimits(rate, comm.GetBitsPerSample(), comm.GetNumChannels(), why)) {
    errorMsg("%s: %s\n", GetName(), why.text);
    return false;
  }
  *channels = comm.GetNumChannels();
  *sampleRate = rate;
  *bits = comm.GetBitsPerSample();
  return true;
}
