// Stored silent ADTS frames: one whole frame (MPEG-4 AAC LC, 48 kHz, stereo,
// no CRC, buffer fullness 0x7FF, one raw data block coding silence) for each
// of three bit rates, kept as gzip members and inflated on use.
#pragma once

struct AacSilentFrame {
  unsigned bitRate;          // bits per second
  unsigned frameBytes;       // the inflated frame, header included
  unsigned storedBytes;      // the gzip member
  unsigned char const* stored;
};

// The frame of a bit rate (64000, 96000 or 128000); null for any other.
AacSilentFrame const* findAacSilentFrame(unsigned bitRate);
