// Stand-in for the clip frame-data layer's receiver of a frame's ANC
// packets. Replace with the real declaration when that layer lands; the
// slot order below is the interface.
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
