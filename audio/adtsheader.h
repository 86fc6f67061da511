// The 7-byte ADTS header in front of every AAC frame of an ADTS stream.
//
// A plain value: the fields of one header, their encoding and decoding. No
// CRC is ever written, and decoding never consumes one, whatever the
// protection-absent bit says. Diagnostics appear only while bit "errors" of
// aacParseDebug is set.
#pragma once

#include <sys/uio.h>

#include <cstdint>

#include "foundation/debugger.h"

extern DebuggerOn aacParseDebug;   // bit 0 "errors"

class AdtsHeader {
public:
  static const unsigned kSize = 7;
  // Rates by sampling-frequency index; 0 for the reserved indices 13 to 15.
  static constexpr int32_t sampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                              16000, 12000, 11025, 8000,  7350,  0,     0,     0};

  // MPEG-4 AAC LC, 48 kHz, stereo, no CRC, no payload.
  AdtsHeader();

  // The index of an exact rate from the table; false (index unchanged) for
  // any other rate.
  bool setSampleRate(unsigned rate);
  // Frame length = payload + 7 (kept in 16 bits; 13 go on the wire).
  bool setDataSize(unsigned payloadBytes);

  // Writes the 7 bytes, each field masked to its wire width.
  bool encode(unsigned char* out) const;
  // Parses 7 bytes: false for a bad syncword (no field changes) or a
  // channel configuration of 0 (the fields of bytes 1 to 3 are taken).
  bool decode(unsigned char const* in);
  // Parses the 7 bytes that begin offset bytes into the concatenated
  // segments; false when fewer than 7 are there.
  bool decode(iovec const* segments, unsigned count, unsigned offset);

  // The rate of the sampling-frequency index; 0 for a reserved one.
  unsigned getSampleRate() const { return static_cast<unsigned>(sampleRates[samplingIndex & 15]); }

  uint8_t mpegId;          // 0 MPEG-4, 1 MPEG-2
  uint8_t layer;
  bool protectionAbsent;
  uint8_t profile;         // audio object type - 1 (1 = AAC LC)
  uint8_t samplingIndex;
  bool privateBit;
  uint8_t channelConfig;
  bool originalCopy;
  bool home;
  bool idBit;
  bool idStart;
  uint16_t frameLength;    // the whole frame, header included
  uint16_t bufferFullness;
  uint8_t rawBlocks;       // raw data blocks in the frame - 1
};
