// AvcClipData: per-frame data in the SEI messages of AVC access units.
// Extraction reads captions (CEA-608 pairs and A/53 caption records),
// timecode (the access unit's, else the clip's), VANC packets as one
// neutral frame, the AFD byte and IPV records from any AVC stream the
// parser recognises. Insertion is possible only into AVC-Intra access
// units, whose fixed SEI user-data areas are rewritten in place so that a
// frame never changes size, and only for VANC packets and timecode.
//
// The parser is created once per request, over an inline work buffer, and
// reused for every frame: the sequence parameter set found while priming
// serves the picture timing of the later frames.
#pragma once

#include "clipdata/clipdata.h"
#include "codecs/avc/avces.h"
#include <memory>

#include "mediatypes.h"

// An AvcEs that carries its own 9216-byte encoding buffer.
class AvcEs9kBuffer : public AvcEs {
public:
  static constexpr unsigned kBufferSize = 9216;
  AvcEs9kBuffer(simpleSgl_s* list, unsigned count, VxFrameRate rate, bool busAddresses, unsigned scanLimit)
      : AvcEs(list, count, buffer_, kBufferSize, rate, busAddresses, scanLimit) {}
  ~AvcEs9kBuffer() override {}

private:
  unsigned char buffer_[kBufferSize];
};

class AvcClipData : public ClipData {
public:
  AvcClipData(CClipFile& clip, FrameDataRequest const& request);
  ~AvcClipData() override;

  bool isDataSupported(VxPlrClipDataType type) const override;
  OpResult accessClipData() override;
  OpResult accessFrameData(unsigned long long offset, unsigned size) override;

  OpResult primeParser(ClipSampleInMovie sample);
  OpResult readVanc(AvcEs& es);
  OpResult writeVanc(AvcEs& es);
  OpResult lookupTimecode(AvcEs& es, VxTcData& tc);
  OpResult readTimecode(AvcEs& es);
  OpResult writeTimecode(AvcEs& es);
  OpResult readClosedCaptioning(AvcEs& es);
  OpResult readAfd(AvcEs& es);
  OpResult readIpvData(AvcEs& es);
  OpResult encodeIpv(IpvSeiMessage::IpvPacket& packet);
  OpResult encodeOriginator(char const* text, unsigned char length);
  OpResult encodeShotChangeChannel(ShotChangeLibrary::ShotChangeChannel const& channel);
  OpResult encodeIpvSampleNumber(unsigned n);
  // Captions, AFD and IPV metadata cannot be written: refused.
  OpResult writeClosedCaptioning(AvcEs& es);
  OpResult writeAfd(AvcEs& es);
  OpResult writeIpvData(AvcEs& es);

  // The parser's rate for a clip rate; invalid for the rates it cannot
  // time (23.976, 24, 30 and 60 Hz).
  static VxFrameRate parserRate(MediaVideoRate rate);

  // Receives the VANC packets the parser finds in the access unit and
  // appends the luma VANC ones to the owner's user buffer.
  class AvcAncReceiver : public AncPacketsReceiver {
  public:
    static constexpr unsigned kPacketBufferSize = 1024;
    AvcAncReceiver(AvcClipData& owner, bool write);
    bool InitAncReceiver() override { return true; }
    unsigned char* AllocateAncBuffer(unsigned size) override;
    bool AddAncPacket(unsigned char did, unsigned char sdid, unsigned char dataCount, unsigned line,
                      unsigned char* data, bool vertical, bool luma) override;
    ~AvcAncReceiver() override {}

  private:
    AvcClipData& owner_;
    unsigned char packet_[kPacketBufferSize];
    bool write_;
  };

private:
  // Points the parser at the frame buffer's first size bytes.
  bool pointParser(AvcEs& es, unsigned size, bool reset);

  MediaVideoRate videoRate_ = videoRateUnknown;
  std::unique_ptr<AvcEs> parser_;
  simpleSgl_s list_ = {nullptr, 0};
};
