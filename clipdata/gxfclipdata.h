// GxfClipData: the ancillary data of GXF clips as neutral frames, read
// only. Types 16 (VBI lines) and 17 (ANC packets) come from the frame's
// ancillary chunk, type 18 from the VBI in the user data of GXF MPEG-2
// video. Extraction advertises the chunk space the other data leave;
// insertion is refused.
#pragma once

#include "clipdata/clipdata.h"
#include "gxf/media/vbilinesreceiver.h"
#include "vidfmt.h"

class GxfAncReader;

class GxfClipData : public ClipData {
public:
  // Chunk bytes charged per item: an ANC packet 36 + 2 x DC, a VBI line.
  static constexpr unsigned kVbiLineCharge = 748;

  GxfClipData(CClipFile& clip, FrameDataRequest const& request);
  ~GxfClipData() override {}

  bool isDataSupported(VxPlrClipDataType type) const override;
  OpResult accessFrameData(unsigned long long offset, unsigned size) override;

  // Over the size bytes read of the frame.
  OpResult readAnc(unsigned size);
  OpResult readEmbeddedVbi(unsigned size);
  OpResult extractVancPackets(GxfAncReader& reader, unsigned& payload, unsigned& other);
  OpResult extractVbiPackets(GxfAncReader& reader, unsigned& payload, unsigned& other);
  OpResult writeAnc();
  OpResult writeEmbeddedVbi();
  static unsigned getMaxVexmarAnc(unsigned bytes) { return bytes / 44 * 8; }
  // The video format of track 0; set by tests that have no clip.
  void setVideoFormat(VxVideoFormat f) { format_ = f; }

  class GxfAncReceiver : public AncPacketsReceiver {
  public:
    GxfAncReceiver(GxfClipData& owner, bool store);
    bool InitAncReceiver() override { return true; }
    unsigned char* AllocateAncBuffer(unsigned size) override { return size <= sizeof packet_ ? packet_ : nullptr; }
    bool AddAncPacket(unsigned char did, unsigned char sdid, unsigned char dataCount, unsigned line,
                      unsigned char* data, bool vertical, bool luma) override;
    ~GxfAncReceiver() override {}
    unsigned getNonVancSize() const { return nonVanc_; }
    unsigned getTotalAncSize() const { return total_; }

  private:
    GxfClipData& owner_;
    unsigned char packet_[1024];
    unsigned nonVanc_ = 0;
    unsigned total_ = 0;
    bool store_;
  };

  class GxfVbiReceiver : public VbiLinesReceiver {
  public:
    GxfVbiReceiver(GxfClipData& owner, bool fieldLines, bool store);
    ~GxfVbiReceiver() override {}
    void ClearLines() override {}
    unsigned char* AllocateBuffer() override { return line_; }
    bool AddLine(unsigned char const* line, unsigned number, bool luma) override;
    unsigned getNonLumaSize() const { return nonLuma_; }
    unsigned getTotalVbiSize() const { return total_; }
    void setField(VxFieldId f) { field_ = f; }

  private:
    GxfClipData& owner_;
    unsigned char line_[1024];
    unsigned nonLuma_ = 0;
    unsigned total_ = 0;
    bool store_;
    VxFieldId field_ = vxField1;
    bool fieldLines_;
  };

private:
  VxVideoFormat format_;
};
