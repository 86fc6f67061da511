// Stand-in for the MPEG-2 elementary stream reader and editor: only what
// the caption builder uses of it (reading bytes at an offset, writing a
// start code and bytes). Here it is an ImageReader over the caller's bytes.
// Replace with the real declaration when that layer lands.
#pragma once

#include <cstdint>

#include "streams/imagereader.h"

enum MpegStartCodeVal : uint32_t {
  mpegPictureStartCode = 0x00,
  mpegUserDataStartCode = 0xB2,
  mpegSequenceHeaderCode = 0xB3,
  mpegExtensionStartCode = 0xB5,
  mpegGroupStartCode = 0xB8,
};

class MpegEs : public ImageReader {
public:
  MpegEs(unsigned char* data, unsigned length) : ImageReader(data, length) {}

  // 0x00 0x00 0x01 and the 8-bit code through the bit writer.
  bool WriteStartCode(MpegStartCodeVal code) {
    return WriteBits(24, 0x000001) && WriteBits(8, code & 0xFF) && FlushWrite();
  }
  using ImageReader::Write;
};
