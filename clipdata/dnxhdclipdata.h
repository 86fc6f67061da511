// DnxhdClipData: VANC packets in the ancillary area of a DNxHD frame
// header. The area (bytes 97 to 355) holds L packets bytes back to back,
// ending at byte 355, each a 3-byte line header and an 8-bit SMPTE 291
// packet with its checksum; byte 95 says whether the area is used (0x81)
// or not (1), byte 96 holds L. Extraction turns the VANC packets into one
// neutral frame and advertises the room left beside the HANC packets;
// insertion replaces the VANC packets, keeps the HANC ones after them and
// leaves the frame its size.
//
// accessFrameMediaDnxHd is the direct road's timecode in the same header:
// bit 7 of byte 48 says whether bytes 49 to 56 hold a timecode record.
#pragma once

#include "clipdata/clipdata.h"

class DnxhdClipData : public ClipData {
public:
  static constexpr unsigned kWorkSize = 1024;
  // The most packet bytes byte 96 can state.
  static constexpr unsigned kAreaCapacity = 255;
  static constexpr unsigned kAreaEnd = 356;      // one past the area's last byte
  static constexpr unsigned kMinFrame = 360;     // the area and an end marker

  DnxhdClipData(CClipFile& clip, FrameDataRequest const& request);
  ~DnxhdClipData() override;

  bool isDataSupported(VxPlrClipDataType type) const override { return type == vxPlrClipDataVanc; }
  OpResult accessFrameData(unsigned long long offset, unsigned size) override;

  ByteBuffer& getByteBuffer() { return work_; }
  static unsigned getMaxVexmarAnc(unsigned bytes) { return bytes - bytes % 8; }
  // Over the first size bytes of the frame buffer.
  OpResult readAnc(unsigned size);
  OpResult writeAnc(unsigned size);
  OpResult convertVexmarAncToXadp(ByteBuffer& in, ByteBuffer& out, unsigned& frameSize);
  static OpResult writeXadpHeader(ByteBuffer& out, unsigned line, Vexmar_Sample_Coding coding);

private:
  unsigned char* workBytes_;
  ByteBuffer work_;
};

// The direct road's timecode types (4 to 7 and 15) in a DNxHD frame; other
// types do nothing, captions fail. On insertion both fields of an
// interlaced frame are written, found by the header prefix at the half.
OpResult accessFrameMediaDnxHd(VxPlrClipDataType type, unsigned char* frame, unsigned frameSize, bool extract,
                               unsigned char* user, bool storedTimecode);
