// The receiver of a frame's ANC packets: the codecs and ancillary readers
// hand the packets they find to it, and the clip frame-data layer and the
// copier's convertors implement it to collect them.
#pragma once

class AncPacketsReceiver {
public:
  // Prepare for a new frame.
  virtual bool InitAncReceiver() = 0;
  // A buffer for one packet's bytes, or null.
  virtual unsigned char* AllocateAncBuffer(unsigned size) = 0;
  // One packet for a line: vertical for VANC, luma for the luma channel.
  virtual bool AddAncPacket(unsigned char did, unsigned char sdid, unsigned char dataCount,
                            unsigned line, unsigned char* data, bool vertical, bool luma) = 0;
  virtual ~AncPacketsReceiver() {}
};
