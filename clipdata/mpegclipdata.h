// MpegClipData: neutral ancillary frames in MPEG-2 picture user data, as
// SMPTE 328 ANC data elements. Extraction turns every SMPTE 291 packet of
// those elements into a neutral packet and reports how many user-data
// bytes an insertion could use; insertion rebuilds the picture's user-data
// region in place (the other SMPTE 328 elements, the A/53 captions up to
// their marker and the other blocks kept in order, then one new SMPTE 328
// block of the caller's packets, then zero fill), so that the coded frame
// keeps its size. Long GOP clips are walked in display order.
#pragma once

#include "clipdata/clipdata.h"
#include "vidfmt.h"

class MpegEs;

class MpegClipData : public ClipData {
public:
  static constexpr unsigned kScratchSize = 7000;
  static constexpr unsigned kPacketSize = 259;

  MpegClipData(CClipFile& clip, FrameDataRequest const& request);
  ~MpegClipData() override;

  bool isDataSupported(VxPlrClipDataType type) const override { return type == vxPlrClipDataVanc; }
  OpResult accessClipData() override;
  OpResult accessFrameData(unsigned long long offset, unsigned size) override;

  // The steps, over one coded frame (offsets from its first byte).
  OpResult readAnc(MpegEs& es);
  unsigned writeSmpte328Payload(ByteBuffer& payload, unsigned line, OpResult& result);
  unsigned makeSmpte328Anc(ByteBuffer& out, unsigned& frameSize, OpResult& result);
  OpResult writeAnc(MpegEs& es, unsigned frameBytes);
  OpResult coalesceUserDataSpace(MpegEs& src, MpegEs& dst, unsigned& freeBytes, unsigned& regionStart);
  OpResult processSmpte328Packet(MpegEs& src, MpegEs& dst, unsigned& blockEnd, unsigned& freed);
  OpResult processAtscPacket(MpegEs& src, MpegEs& dst, unsigned& blockEnd);
  OpResult copyElement(MpegEs& src, MpegEs& dst, unsigned first, unsigned last);
  OpResult padUserDataSpace(MpegEs& es, unsigned from, unsigned to);
  static unsigned getUserDataEndOffset(MpegEs& es);

  ByteBuffer& getByteBuffer() { return scratch_; }
  ByteBuffer& getS291Buffer() { return packet_; }
  void setVideoFormat(VxVideoFormat f) { videoFormat_ = f; }

private:
  unsigned char* scratchBytes_;
  ByteBuffer scratch_;
  unsigned char* packetBytes_;
  ByteBuffer packet_;
  VxVideoFormat videoFormat_ = static_cast<VxVideoFormat>(0);
};
