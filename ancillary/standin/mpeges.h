// Stand-in for the MPEG-2 elementary stream reader and editor: only what
// the caption builder uses of it (reading bytes at an offset, writing a
// start code and bytes) and what the coded-frame time code routines call
// (finding picture attributes, time codes in picture user data and the GOP
// header, replacing them and captions). Here it is an ImageReader over the
// caller's bytes that finds none of those. Replace with the real
// declaration when that layer lands.
#pragma once

#include <cstdint>

#include "mediatimecode.h"
#include "streamchunk.h"
#include "streams/imagereader.h"

enum MpegStartCodeVal : uint32_t {
  mpegPictureStartCode = 0x00,
  mpegUserDataStartCode = 0xB2,
  mpegSequenceHeaderCode = 0xB3,
  mpegExtensionStartCode = 0xB5,
  mpegGroupStartCode = 0xB8,
};

enum MpegPixStructure : uint32_t { mpegPixFrame = 3 };
enum SeiDataId : uint32_t { seiDataIdTimecode = 3 };

class MpegEs : public ImageReader {
public:
  // The picture user data that carry a time code: the library's own, or
  // SMPTE 328M.
  enum UserDataType : uint32_t { userDataNone = 0, userDataVexmar = 1, userDataSmpte328 = 2 };

  MpegEs(unsigned char* data, unsigned length) : ImageReader(data, length) {}
  MpegEs(simpleSgl_s const* sgl, unsigned count, bool busAddresses, unsigned)
      : ImageReader(sgl, count, busAddresses) {}

  bool GetPixAttrib(MpegPixCoding*, VxFieldId*, MpegPixStructure*, unsigned*, unsigned, bool*, bool*) {
    return false;
  }
  bool GetGopTimecode(VxTcData*) { return false; }
  bool FindFirstUserDataTimecode(unsigned*, UserDataType*, unsigned) { return false; }
  bool GetTimecodesFromUserData(VxTcData*, VxTcData*, bool*) { return false; }
  bool ReplaceTimecodeInVexmarUserData(VxTcData const*) { return false; }
  bool WriteTimecodeSmpte328(VxTcData const*, SeiDataId) { return false; }
  bool ReplaceClosedCaption(unsigned char*, unsigned char*, unsigned char*, unsigned char*, unsigned, VxFrameRate) {
    return false;
  }

  // 0x00 0x00 0x01 and the 8-bit code through the bit writer.
  bool WriteStartCode(MpegStartCodeVal code) {
    return WriteBits(24, 0x000001) && WriteBits(8, code & 0xFF) && FlushWrite();
  }
  using ImageReader::Write;
};
