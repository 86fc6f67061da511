// The byte window that the ADTS scan reads into: the growable window of the
// chunked audio files, with storage in steps of 8192 bytes, and a counted
// text for building bytes.
#pragma once

#include <cstdint>

#include "audio/chunkbuffer.h"

class AacBuffer : public AudioChunkBuffer {
public:
  static const unsigned kStep = 8192;

  AacBuffer() : AudioChunkBuffer(kStep) {}

  // Appends the text as a length byte and its characters (at most 255);
  // returns the new total.
  uint64_t encode(char const* text);
};
