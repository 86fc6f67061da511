// GXF media packets.
#include "gxf/packets/gxfmediapacket.h"

#include "codecs/mpeg2/mpegheaders.h"
#include "codecs/mpeg2/mpegstartcode.h"
#include "foundation/messages.h"
#include "gxf/packets/gxfbuffer.h"

namespace gxfmediapacket_detail {

using namespace GxfTypes;

// What the field information of a media type holds.
enum InfoKind { infoNone, infoValidRange, infoBlocks, infoMpeg };

struct InfoRow {
  TrackMediaType type;
  InfoKind kind;
};
// Media types that are not listed count as infoNone: decode() then sets no MPEG flag for them and
// toString() prints no field information.
constexpr InfoRow kInfoKinds[] = {
    {tmtMotionJpeg525, infoBlocks},   {tmtMotionJpeg625, infoBlocks},     {tmtTimecode525, infoValidRange},
    {tmtTimecode625, infoValidRange}, {tmtAudioPcm24, infoValidRange},    {tmtAudioPcm16, infoValidRange},
    {tmtMpeg2_525, infoMpeg},         {tmtMpeg2_625, infoMpeg},           {tmtDv25_525, infoBlocks},
    {tmtDv25_625, infoBlocks},        {tmtDv50_525, infoBlocks},          {tmtDv50_625, infoBlocks},
    {tmtAc3_16bit, infoValidRange},   {tmtCompressedAudio, infoValidRange}, {tmtMpeg2Hd, infoMpeg},
    {tmtAncillaryData, infoValidRange}, {tmtMpeg1_525, infoMpeg},         {tmtMpeg1_625, infoMpeg},
    {tmtTimecodeHd, infoValidRange},  {tmtDv100, infoBlocks},
};

InfoKind infoKind(TrackMediaType type) {
  for (InfoRow const& r : kInfoKinds)
    if (r.type == type) return r.kind;
  return infoNone;
}

// Frames per second of the timecodes in a timecode packet; 0 for other
// media types.
unsigned timecodeRate(TrackMediaType type) {
  // A rate other than 0 also serves as the test for a timecode packet, both in the header's
  // decode() and in needsAllData(), so a new timecode type has to be added here as well as to
  // kInfoKinds.
  switch (type) {
    case tmtTimecode525: return 30;
    case tmtTimecode625: return 25;
    case tmtTimecodeHd: return 60;
    default: return 0;
  }
}

// Audio's first and last valid count 48 kHz samples.
constexpr double kAudioRate = 48000.0;
constexpr unsigned short kAudioPacketEnd = 0x8000;

}  // namespace gxfmediapacket_detail

namespace GxfTypes {

using namespace gxfmediapacket_detail;

// ---- MediaPacketHdr --------------------------------------------------------

MediaPacketHdr::MediaPacketHdr(MissingPacket, TrackMediaType type, unsigned char track, unsigned field) {
  // The flags stay 0 after the reset, so isMpeg() and isTimecode() are false for a placeholder
  // whatever its type, and needsAnchor() never asks for an anchor. The time line stays marked
  // invalid, which makes getTimeline() return the media field.
  reset();
  mediaType_ = static_cast<uint8_t>(type);
  track_ = track;
  mediaField_ = field;
  timeline_ = field;
  fieldZero_ = field;
}

// All ones mark the field numbers as not set. The track byte 0xFF reads as track 63 through
// getTrackNum().
void MediaPacketHdr::reset() {
  fieldZero_ = 0xFFFFFFFFu;
  flags_ = 0;
  height_ = 0;
  width_ = 0;
  timelineValid_ = false;
  mediaType_ = 0;
  track_ = 0xFF;
  mediaField_ = 0xFFFFFFFFu;
  memset(info_, 0, sizeof info_);
  timeline_ = 0xFFFFFFFFu;
}

void MediaPacketHdr::decode(GxfBuffer& in) {
  mediaType_ = in.decodeUint8();
  track_ = in.decodeUint8();
  mediaField_ = in.decodeUint32();
  // Holds until setMediaFieldZero() is called with the track's details, which the packet itself
  // does not carry.
  fieldZero_ = mediaField_;
  for (unsigned char& b : info_) b = in.decodeUint8();
  timeline_ = in.decodeUint32();
  timelineValid_ = in.decodeUint8() & 1;
  setClosedGop(false);
  // These bits are only added, never cleared here, so a header that is used again must go through
  // reset() first; otherwise a packet of another type would still look like MPEG or timecode.
  if (infoKind(getMediaType()) == infoMpeg) flags_ |= kMpegBit | kNeedsAnchorBit;
  if (timecodeRate(getMediaType())) flags_ |= kTimecodeBit;
}

unsigned MediaPacketHdr::getPrecharge() const {
  int d = static_cast<int>(getTimeline() - mediaField_);
  return d > 0 ? static_cast<unsigned>(d) : 0;
}

// The limit 2047 is also the mask of bits 0-10. Without the clamp a larger offset would spill into
// the flag bits, starting with kTimecodeBit at bit 11.
void MediaPacketHdr::setAnchorOffset(unsigned n) {
  if (n > kMaxAnchorOffset) n = kMaxAnchorOffset;
  flags_ = static_cast<uint16_t>((flags_ & ~kMaxAnchorOffset) | n);
}

void MediaPacketHdr::setFirstValid(unsigned short v) {
  info_[0] = static_cast<unsigned char>(v >> 8);
  info_[1] = static_cast<unsigned char>(v);
}

unsigned MediaPacketHdr::setMediaFieldZero(TrackDetail const& td) {
  unsigned f = mediaField_;
  // A detail without samples per packet has no groups to align to.
  if (td.samplesPerPacket == 0) return fieldZero_;
  switch (getTrackType()) {
    case trackTimecode:
    case trackAncillaryData:
      // With 60 samples per packet, field 125 belongs to the group starting at 120, and a first
      // valid of 0 becomes 5. getInField() then still returns 125. A first valid already given by
      // the packet is kept.
      fieldZero_ = f - f % td.samplesPerPacket;
      if (fieldZero_ != f && getFirstValid() == 0) setFirstValid(static_cast<unsigned short>(f - fieldZero_));
      break;
    case trackAudio:
      // The distance from the group's start is turned into 48 kHz samples, the unit of audio's
      // first valid. This rewrites info_, which isEqual() compares, so a header may differ from
      // its freshly decoded twin afterwards.
      fieldZero_ = td.firstFieldOfPacket(f);
      if (fieldZero_ != f && getFirstValid() == 0 && td.fieldRate > 0)
        setFirstValid(static_cast<unsigned short>(truncToUnsigned((f - fieldZero_) / td.fieldRate * kAudioRate)));
      break;
    default:
      break;
  }
  return fieldZero_;
}

unsigned MediaPacketHdr::getInField(TrackDetail const& td) const {
  switch (getTrackType()) {
    case trackTimecode:
    case trackAncillaryData:
      return fieldZero_ + getFirstValid();
    case trackAudio:
      if (getFirstValid() == 0) return fieldZero_;
      return fieldZero_ + truncToUnsigned(getFirstValid() / kAudioRate * td.fieldRate + 0.5);
    default:
      return mediaField_;
  }
}

unsigned MediaPacketHdr::getOutField(TrackDetail const& td) const {
  switch (getTrackType()) {
    case trackTimecode:
    case trackAncillaryData:
      return fieldZero_ + getLastValid();
    case trackAudio:
      // The end mark must not be converted as a sample count: 32768 samples at 50 fields per
      // second are 34.13 fields, and rounding would drop the fraction.
      if (getLastValid() == kAudioPacketEnd) return fieldZero_ + td.fieldStrideCeiling;
      return fieldZero_ + truncToUnsigned(getLastValid() / kAudioRate * td.fieldRate + 0.5);
    default:
      return mediaField_ + td.fieldStrideCeiling;
  }
}

// The end is exclusive: a group starting at 120 with a stride of 60 holds fields 120 to 179.
bool MediaPacketHdr::containsField(unsigned field, TrackDetail const& td) const {
  return fieldZero_ <= field && field < fieldZero_ + td.fieldStrideCeiling;
}

bool MediaPacketHdr::precedesField(unsigned field, TrackDetail const& td) const {
  return field >= mediaField_ + td.fieldStrideCeiling;
}

// The pointer refers into the caller's table and is good only as long as that table is.
TrackDetail const* MediaPacketHdr::detailFor(TrackDetails const& details) const {
  if (getTrackNum() < details.size()) return &details[getTrackNum()];
  gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
  return nullptr;
}

unsigned MediaPacketHdr::getOutField(TrackDetails const& details) const {
  TrackDetail const* td = detailFor(details);
  return td ? getOutField(*td) : 0;
}

bool MediaPacketHdr::containsField(unsigned field, TrackDetails const& details) const {
  TrackDetail const* td = detailFor(details);
  return td ? containsField(field, *td) : false;
}

// Compares only what was read from the packet. The field zero, the flags and the picture size are
// derived later and are left out.
bool MediaPacketHdr::isEqual(MediaPacketHdr const& o) const {
  return mediaType_ == o.mediaType_ && track_ == o.track_ && timelineValid_ == o.timelineValid_ &&
         mediaField_ == o.mediaField_ && memcmp(info_, o.info_, sizeof info_) == 0 && timeline_ == o.timeline_;
}

void MediaPacketHdr::toString(unsigned, FormatStr& s) const {
  s.format("%s,trk=%d,f=%d", getName(getMediaType()), static_cast<int>(getTrackNum()), static_cast<int>(mediaField_));
  // The difference is printed signed, so media field 125 in a group starting at 120 shows as
  // f=125(-5).
  if (fieldZero_ != mediaField_)
    s.format("(%s%d)", fieldZero_ > mediaField_ ? "+" : "", static_cast<int>(fieldZero_ - mediaField_));
  s.format(",t=%d%s", static_cast<int>(timeline_), timelineValid_ ? "" : "(invalid)");
  bool arrays = gxfDebug.on(debugArrays);
  switch (infoKind(getMediaType())) {
    case infoValidRange:
      s.format(",{in,out}={%d,%d}", getFirstValid(), getLastValid());
      break;
    case infoBlocks:
      s.format(",%d*4K blk", static_cast<int>(getDvBlockCount()));
      break;
    case infoMpeg:
      if (getAnchorOffset()) s.format(",anchor=-%d", static_cast<int>(getAnchorOffset()));
      s.format(",%db,%s", static_cast<int>(getMpegByteCount()), getName(getMpegPicType()));
      if (arrays) s.format(",%s", getName(getMpegPicStruct()));
      break;
    case infoNone:
      break;
  }
  if (arrays) s.format(",0x%02x.%02x.%02x.%02x", info_[0], info_[1], info_[2], info_[3]);
}

// ---- MediaPacket -----------------------------------------------------------

MediaPacket::MediaPacket(PacketPool& pool) : Packet(packetMedia, pool), valid_(true) {}

MediaPacket::MediaPacket(Packet& header) : Packet(header), valid_(false) {}

void MediaPacket::reset(PacketType type) {
  hdr_.reset();
  resetHeader(type);
  tcSet_ = nullptr;
  valid_ = true;
}

// Valid only once decode() succeeds. Emptying the parser's list makes sure it keeps no reference
// to the input of an earlier packet.
void MediaPacket::reset(Packet const& header) {
  hdr_.reset();
  resetHeader(header);
  tcSet_ = nullptr;
  parser_.setList(0, nullptr);
  valid_ = false;
}

unsigned MediaPacket::getPart2Length() const {
  unsigned payload = getPayloadLength();
  return payload > kPart1Length ? payload - kPart1Length : 0;
}

OpResult MediaPacket::decode(GxfBuffer& in) {
  if (gxfDecodeDetail.get() > 1) infoMsg("start MediaPacket decode\n");
  unsigned payload = getPayloadLength();
  if (payload < MediaPacketHdr::kSize || in.nOccupied() < MediaPacketHdr::kSize) {
    valid_ = false;
    return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  }
  // Taken before the header is read, so that the skip at the end can count everything consumed
  // since the payload began.
  unsigned long long start = in.beginOffset();
  hdr_.decode(in);
  // The header's decode() stops after 15 bytes; without this read the probe and the timecodes
  // would start one byte early.
  in.decodeUint8();   // reserved
  if (hdr_.isMpeg() && hdr_.getMpegPicType() == mpegPicI) {
    probeMpeg(in);
  } else if (hdr_.isTimecode()) {
    // The timecodes must lie in this packet and in the buffer.
    unsigned inPacket = payload - MediaPacketHdr::kSize;
    unsigned found = in.nOccupied() < inPacket ? in.nOccupied() : inPacket;
    if (found < PerFrameTcSet::kPayloadSize) {
      FormatStr text("Timecode::decode: expected %d bytes, found %d\n", static_cast<int>(PerFrameTcSet::kPayloadSize),
                     static_cast<int>(found));
      // Too few bytes are only reported. The packet still ends up valid, with no timecode set, so
      // users of getTcSet() must expect null.
      gxfReport(GxfOpSubsystem::internalError, GXF_WHERE, text.get());
    } else {
      AutoPtr<PerFrameTcSet> set(new PerFrameTcSet(hdr_.getMediaField(), hdr_.getTimeline()));
      set->setTimecodeHz(timecodeRate(hdr_.getMediaType()));
      if (set->decode(in)) tcSet_ = set;
    }
  }
  // Counts what was really taken from the input, which depends on the branch above: the MPEG probe
  // looks at the bytes without removing them. The signed type keeps an overrun from turning into a
  // huge skip.
  long long rest = static_cast<long long>(payload) - static_cast<long long>(in.beginOffset() - start);
  if (rest > 0) in.removeInput(static_cast<unsigned long long>(rest));
  valid_ = true;
  return OpResult();
}

// Picture size and closed GOP from the sequence and GOP headers in front of
// an I picture.
void MediaPacket::probeMpeg(GxfBuffer& in) {
  parserInput_.set(in.ptrBegin(), in.nOccupied());
  parser_.setList(1, &parserInput_);
  bool seenGop = false, seenSeq = false;
  while (!(seenGop && seenSeq)) {
    unsigned code = nextMpegStartCode(parser_);
    // A picture or first slice start code means the headers in front of the picture are over, so
    // the search does not run on into picture data.
    if (code == 0 || code == 0x100 || code == 0x101) break;
    if (code == 0x1B8) {
      MpegGopHeader gop;
      if (gop.decode(parser_, nullptr)) hdr_.setClosedGop(gop.data.closedGop);
      // Set even when the header fails to decode, so a damaged header is not waited for again and
      // the defaults stay in place.
      seenGop = true;
    } else if (code == 0x1B3) {
      MpegSeqHeader seq;
      if (seq.decode(parser_, nullptr)) {
        unsigned height = seq.data.verticalSize;
        // MPEG codes pictures in macroblocks of 16 lines, and 1080 is not a multiple of 16; 1088
        // is 68 x 16 and 1072 is 67 x 16.
        if (height == 1072 || height == 1088) height = 1080;
        hdr_.setMpegPictureHeight(static_cast<unsigned short>(height));
        hdr_.setMpegPictureWidth(static_cast<unsigned short>(seq.data.horizontalSize));
      }
      seenSeq = true;
    }
  }
  // parserInput_ points into the input buffer, whose bytes decode() removes next, so the parser
  // must let go of them here.
  parser_.setList(0, nullptr);
}

bool MediaPacket::needsAllData(GxfBuffer& in) const {
  if (in.nOccupied() == 0) {
    gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
    return false;
  }
  // Runs before decode(), when hdr_ is not filled yet, so the media type is peeked from the first
  // payload byte. The input must therefore stand at the start of the media packet header.
  return timecodeRate(static_cast<TrackMediaType>(*in.ptrBegin())) != 0;
}

bool MediaPacket::isEqual(Packet const& other) const {
  MediaPacket const* o = dynamic_cast<MediaPacket const*>(&other);
  return o && hdr_.isEqual(o->hdr_);
}

void MediaPacket::toString(unsigned indent, FormatStr& s) const {
  Packet::toString(indent, s);
  s.cat(": ");
  hdr_.toString(indent, s);
  if (hdr_.isTimecode() && tcSet_.get()) {
    s.format(",\n%*s", static_cast<int>(indent), "");
    tcSet_->toString(indent + 2, s);
  }
}

// Moves the timecode set to the same field zero as the header. A set already handed out by
// removeTcList() is no longer reached, so call this before taking it.
unsigned MediaPacket::setMediaFieldZero(TrackDetail const& td) {
  unsigned z = hdr_.setMediaFieldZero(td);
  if (tcSet_.get()) tcSet_->resetFieldZero(z);
  return z;
}

}  // namespace GxfTypes
