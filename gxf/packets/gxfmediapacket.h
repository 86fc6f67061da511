// GXF media packets: the media packet header with the facts derived from
// it, and the media packet class.
//
// Media packet header, the 16 bytes after the packet header, most
// significant byte first: media type (1), track byte (1, the track number
// in bits 0-5), media field number (4), field information (4 raw bytes),
// time line field number (4), flags (1, bit 0: the time line is valid),
// reserved (1). Field information by media type: timecode, audio and
// ancillary data give first and last valid (2 bytes each; audio counts
// 48 kHz samples, 0x8000 meaning the packet's end); Motion JPEG and DV the
// number of 4 KiB blocks in byte 0; MPEG the picture coding type (bits 0-1
// of byte 0), the picture structure (bits 2-3) and a 24-bit byte count.
#pragma once

#include <cstdint>

#include "foundation/fixedminvector.h"
#include "gxf/packets/gxfpacket.h"
#include "gxf/packets/gxftimecode.h"
#include "streams/bitparse.h"
#include "foundation/simplesgl.h"

namespace GxfTypes {

// Tag of the constructors that make the placeholder of a missing packet.
struct MissingPacket {};

// The stream's track details, indexed by track number.
typedef FixedMinVector<TrackDetail, 20u> TrackDetails;

class MediaPacketHdr {
public:
  static constexpr unsigned kSize = 16;
  static constexpr unsigned kMaxAnchorOffset = 2047;

  MediaPacketHdr() { reset(); }
  // A missing packet of the type and track at the field (media field, time
  // line and field zero).
  MediaPacketHdr(MissingPacket, TrackMediaType type, unsigned char track, unsigned field);

  void reset();
  // Reads the first 15 bytes (the reserved byte is left to the caller); the
  // caller makes sure they are held.
  void decode(GxfBuffer& in);

  TrackMediaType getMediaType() const { return static_cast<TrackMediaType>(mediaType_); }
  unsigned getTrackNum() const { return track_ & 0x3F; }
  unsigned char getTrackByte() const { return track_; }
  TrackType getTrackType() const { return GxfTypes::getTrackType(getMediaType()); }
  unsigned getMediaField() const { return mediaField_; }
  unsigned getMediaFieldZero() const { return fieldZero_; }
  // The time line field when it is valid, else the media field.
  unsigned getTimeline() const { return timelineValid_ ? timeline_ : mediaField_; }
  bool isTimelineValid() const { return timelineValid_; }
  // Time line minus media field; 0 when negative.
  unsigned getPrecharge() const;

  bool isTimecode() const { return flags_ & kTimecodeBit; }
  bool isMpeg() const { return flags_ & kMpegBit; }
  bool isClosedGop() const { return flags_ & kClosedGopBit; }
  void setClosedGop(bool on) { setFlag(kClosedGopBit, on); }
  // An MPEG packet whose anchor is not known yet.
  bool needsAnchor() const { return isMpeg() && (flags_ & kNeedsAnchorBit) && getAnchorOffset() == 0; }
  void clearNeedsAnchor() { setFlag(kNeedsAnchorBit, false); }
  unsigned getAnchorOffset() const { return flags_ & kMaxAnchorOffset; }
  // Offsets above 2047 are stored as 2047.
  void setAnchorOffset(unsigned n);

  MpegPicType getMpegPicType() const { return static_cast<MpegPicType>(info_[0] & 3); }
  MpegPicStruct getMpegPicStruct() const { return static_cast<MpegPicStruct>(info_[0] >> 2 & 3); }
  unsigned getMpegByteCount() const { return info_[1] << 16 | info_[2] << 8 | info_[3]; }
  unsigned getMpegPicWidth() const { return width_; }
  unsigned getMpegPicHeight() const { return height_; }
  void setMpegPictureWidth(unsigned short w) { width_ = w; }
  void setMpegPictureHeight(unsigned short h) { height_ = h; }
  unsigned getDvBlockCount() const { return info_[0]; }
  unsigned short getFirstValid() const { return static_cast<unsigned short>(info_[0] << 8 | info_[1]); }
  void setFirstValid(unsigned short v);
  unsigned short getLastValid() const { return static_cast<unsigned short>(info_[2] << 8 | info_[3]); }
  unsigned char const* getFieldInfo() const { return info_; }

  // Sets the first field of the packet's group of fields from td and
  // returns it; media types without groups, and a td without samples per
  // packet, leave it at the media field.
  unsigned setMediaFieldZero(TrackDetail const& td);
  unsigned getInField(TrackDetail const& td) const;
  unsigned getOutField(TrackDetail const& td) const;
  bool containsField(unsigned field, TrackDetail const& td) const;
  bool precedesField(unsigned field, TrackDetail const& td) const;
  bool followsField(unsigned field) const { return field < mediaField_; }
  // The same with the stream's table, indexed by the track number; a track
  // outside the table is reported and gives 0 or false.
  unsigned getOutField(TrackDetails const& details) const;
  bool containsField(unsigned field, TrackDetails const& details) const;
  // (The same with an index's details is the index's: GxfIndexer, in
  // gxf/index/gxfindex.h.)

  bool isEqual(MediaPacketHdr const& o) const;
  bool operator==(MediaPacketHdr const& o) const { return isEqual(o); }
  void toString(unsigned indent, FormatStr& s) const;

private:
  static constexpr uint16_t kTimecodeBit = 1u << 11;
  static constexpr uint16_t kMpegBit = 1u << 12;
  static constexpr uint16_t kClosedGopBit = 1u << 13;
  static constexpr uint16_t kNeedsAnchorBit = 1u << 14;
  void setFlag(uint16_t bit, bool on) { flags_ = static_cast<uint16_t>(on ? flags_ | bit : flags_ & ~bit); }
  TrackDetail const* detailFor(TrackDetails const& details) const;

  uint32_t fieldZero_;
  uint16_t flags_;   // bits 0-10 anchor offset, then the bits above
  uint16_t height_;
  uint16_t width_;
  bool timelineValid_;
  uint8_t mediaType_;
  uint8_t track_;
  uint32_t mediaField_;
  unsigned char info_[4];
  uint32_t timeline_;
};

class MediaPacket : public Packet {
public:
  // Payload bytes the reader holds before decode: the media packet header
  // and the start of the essence, for the MPEG probe.
  static constexpr unsigned kPart1Length = 80;

  explicit MediaPacket(PacketPool& pool);
  explicit MediaPacket(Packet& header);

  void reset(Packet const& header) override;
  void reset(PacketType type) override;
  OpResult decode(GxfBuffer& in) override;
  bool isEqual(Packet const& other) const override;
  // Only timecode packets need their whole payload held.
  bool needsAllData(GxfBuffer& in) const override;
  unsigned getPart1Length() const override { return kPart1Length; }
  unsigned getPart2Length() const override;
  AutoRefPtr<MediaPacket> getMediaPacket() override { return AutoRefPtr<MediaPacket>(this); }
  bool isValid() const override { return valid_ && Packet::isValid(); }
  using Packet::toString;
  void toString(unsigned indent, FormatStr& s) const override;

  MediaPacketHdr& getHeader() { return hdr_; }
  MediaPacketHdr const& getHeader() const { return hdr_; }
  TrackMediaType getMediaType() const { return hdr_.getMediaType(); }
  unsigned getMediaField() const { return hdr_.getMediaField(); }
  unsigned getMediaFieldZero() const { return hdr_.getMediaFieldZero(); }
  unsigned getTrackNum() const { return hdr_.getTrackNum(); }
  TrackType getTrackType() const { return hdr_.getTrackType(); }
  bool isMpeg() const { return hdr_.isMpeg(); }
  bool isTimecode() const { return hdr_.isTimecode(); }
  bool containsField(unsigned field, TrackDetails const& details) const { return hdr_.containsField(field, details); }
  // The header's; the timecode set follows.
  unsigned setMediaFieldZero(TrackDetail const& td);

  PerFrameTcSet const* getTcSet() const { return tcSet_.get(); }
  // Hands the timecode set (possibly null) to the caller.
  PerFrameTcSet* removeTcList() { return tcSet_.forget(); }

private:
  void probeMpeg(GxfBuffer& in);

  bool valid_;
  MediaPacketHdr hdr_;
  BitChunkParser parser_;
  initSgl_t parserInput_;
  AutoPtr<PerFrameTcSet> tcSet_;
};

}  // namespace GxfTypes
