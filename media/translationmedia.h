// STAND-IN: the essence translations' view of an 8-bit SMPTE 291M packet,
// with only what the MPEG-2 sample lookup needs to size the SMPTE 328M
// ancillary data of a picture. The translation media's step replaces this
// with the whole file (the translation track and its converters).
#pragma once

#include <cstdint>

namespace S291m {

// A packet as it lies in memory: the 3-byte ancillary data flag (00 FF FF
// in a valid packet), DID, SDID, data count, the user data and a checksum.
// The view holds the header bytes; the user data is not kept.
class Ancillary_data_packet {
public:
  static constexpr unsigned kHeaderSize = 6;

  // The flag zeroed (an invalid packet until bytes are read into it).
  Ancillary_data_packet() {}

  unsigned char* bytes() { return m_header; }
  static constexpr unsigned headerSize() { return kHeaderSize; }
  // The first three bytes as a big-endian 24-bit number.
  uint32_t ancillary_data_flag() const {
    return static_cast<uint32_t>(m_header[0]) << 16 | static_cast<uint32_t>(m_header[1]) << 8 | m_header[2];
  }
  unsigned char did() const { return m_header[3]; }
  unsigned char sdid() const { return m_header[4]; }
  unsigned userDataSize() const { return m_header[5]; }
  // Header, user data and checksum.
  unsigned size() const { return kHeaderSize + userDataSize() + 1; }

private:
  unsigned char m_header[kHeaderSize] = {0, 0, 0, 0, 0, 0};
};

}  // namespace S291m
