// The UMF sections of fixed layout and their shared values.
#include "gxf/metadata/umfdesc.h"

#include <cstring>

#include "foundation/clock.h"
#include "foundation/messages.h"
#include "gxf/packets/gxfbuffer.h"

namespace GxfTypes {

namespace umfdesc_detail {

// The index is the bit number in the material's attribute word, counted from bit 0, so the order
// is fixed and all 32 entries must stay: attrBitsToString looks up any bit that is set. Bit 21,
// for example, is the sixth entry of the third row, "NonDrop".
char const* const kAttrNames[32] = {
    "ReadOnly", "Rsv1",       "Locked",   "Rsv2",      "Rsv3",      "Rsv4",     "50hz",      "59.94hz",
    "23.98hz",  "25hz",       "29.97hz",  "MpegHd",    "Dv25",      "Dv50",     "MJpeg",     "MpegSd",
    "Open",     "OpenShared", "OpenExcl", "Simple",    "Rsv5",      "NonDrop",  "DropFrame", "Streaming",
    "Dv100",    "Avci",       "Au16bit",  "Au24bit",   "Rsv6",      "Recording", "Copying",  "Restoring",
};

// Decode, encode, copy, comparison and printing all choose the view of the Specification union
// through this test and isDvType. A type added here changes its wire layout and its in-memory view
// together.
bool isMpegType(MediaType t) { return t == mediaMpeg2Sd || t == mediaMpeg2Hd || t == mediaMpeg1; }
bool isDvType(MediaType t) { return t == mediaDv25 || t == mediaDv50 || t == mediaDv100; }

// The active format byte as stored: bit 7 and the code, bits 6-4 cleared.
uint8_t afdAsRead(unsigned char b) { return static_cast<uint8_t>(b & 0x8F); }

}  // namespace umfdesc_detail

using namespace umfdesc_detail;

// ---- UmfTrackNum -----------------------------------------------------------

OpResult UmfTrackNum::decode(GxfBuffer& in) {
  // The size is checked before either byte is taken, so a refused decode consumes nothing and
  // leaves the old track number in place.
  if (in.nOccupied() < kSize) return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  number_ = in.decodeUint8();
  type_ = static_cast<TrackTypeEncoding>(in.decodeUint8());
  return OpResult();
}

OpResult UmfTrackNum::encode(GxfBuffer& out) const {
  if (out.nUnoccupied() < kSize) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  // The number goes out as the character it was read as, not as an index: track 10 is the byte
  // 'A'. Only the low 8 bits of the 32-bit number_ reach the wire.
  out.encode<uint8_t>(static_cast<uint8_t>(number_));
  out.encode<uint8_t>(static_cast<uint8_t>(type_));
  return OpResult();
}

FormatStr UmfTrackNum::toString() const {
  FormatStr s(128);
  s.format("%s%c", getName(type_), static_cast<char>(number_));
  return s;
}

unsigned trackNumberOf(TrackNumberEncoding c) {
  // '7' gives 7, 'A' gives 10 and 'V' gives 31. Lower case letters and 'W' onwards fall through to
  // all ones, which a caller must test for before using the result as an index.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'V') return c - 'A' + 10;
  return 0xFFFFFFFFu;
}

namespace UmfParts {

// ---- GxfKey ----------------------------------------------------------------

FormatStr GxfKey::toString() const {
  FormatStr s(128);
  unsigned t = getType();
  // getType returns 0 for a word whose upper half is neither kind, and that prints as "unknown"
  // beside the raw value.
  s.format("0x%x type=%s", raw_, t == umfKey ? "key" : t == umfValue ? "value" : "unknown");
  return s;
}

// ---- MaterialDesc ----------------------------------------------------------

void MaterialDesc::Timestamp::decode(GxfBuffer& in) {
  // Both halves are read least significant byte first; only the order of the halves is in doubt.
  // For the words 1 and 2, plain is 0x200000001 (low half first) and swapped is 0x100000002 (high
  // half first).
  unsigned long long w1 = in.decodeUint32Lsbf();
  unsigned long long w2 = in.decodeUint32Lsbf();
  long long plain = static_cast<long long>(w2 << 32 | w1);
  long long swapped = static_cast<long long>(w1 << 32 | w2);
  // With the flag clear, the high-first reading is tested for plausibility. It is given up when it
  // is negative while the other is positive, or when its year lies after the current one or more
  // than 50 years before it; in 2030, years 1980 to 2030 would pass. The flag then stays set, so
  // later decodes into this object skip the test and encode writes the order that was found.
  if (!lowFirst_) {
    int now = Clock::getGmtCal(Clock::now()).year;
    int year = Clock::getGmtCal(convertGxfTimeToPosixTime(swapped)).year;
    if ((swapped < 0 && plain > 0) || year > now || year < now - 50) lowFirst_ = true;
  }
  value_ = lowFirst_ ? plain : swapped;
}

bool MaterialDesc::Timestamp::encode(GxfBuffer& out) const {
  // The value is split through an unsigned type so that the shift brings in no sign bits. The flag
  // then orders the halves as decode found them, which makes the eight bytes come back unchanged.
  uint32_t low = static_cast<uint32_t>(value_);
  uint32_t high = static_cast<uint32_t>(static_cast<unsigned long long>(value_) >> 32);
  return out.encodeLsbf(lowFirst_ ? low : high) && out.encodeLsbf(lowFirst_ ? high : low);
}

// The word order of both times goes back to low half first as well, since Timestamp::reset sets
// that flag along with the zero value.
void MaterialDesc::reset() {
  attr_ = lenMax_ = lenMin_ = markIn_ = markOut_ = 0;
  modTime_.reset();
  createTime_.reset();
  rsv44_ = rsv46_ = nAudio_ = nTc_ = rsv52_ = nMpeg_ = 0;
  valid_ = false;
}

OpResult MaterialDesc::decode(GxfBuffer& in, unsigned avail) {
  // avail is what the caller still counts as belonging to this section, and nOccupied is what the
  // buffer holds. Both must cover the 56 bytes, because the reads below are not checked one by
  // one.
  if (avail < kSize || in.nOccupied() < kSize) {
    valid_ = false;
    return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  }
  attr_ = in.decodeUint32Lsbf();
  lenMax_ = in.decodeUint32Lsbf();
  lenMin_ = in.decodeUint32Lsbf();
  markIn_ = in.decodeUint32Lsbf();
  markOut_ = in.decodeUint32Lsbf();
  // The two timecodes stand between the marks and the times, at offsets 20 and 24. If one is
  // refused, the input is already partly consumed and the five words before it are overwritten, so
  // only valid_ tells the caller not to use the contents.
  for (Timecode* tc : {&tcMarkIn_, &tcMarkOut_}) {
    OpResult r = tc->decode(in, Timecode::kSize);
    if (!r) {
      valid_ = false;
      return r;
    }
  }
  modTime_.decode(in);
  createTime_.decode(in);
  // The list order is the wire order, from offset 44 to the end at 56. The reserved words are kept
  // so that encode can write them back.
  for (uint16_t* f : {&rsv44_, &rsv46_, &nAudio_, &nTc_, &rsv52_, &nMpeg_}) *f = in.decodeUint16Lsbf();
  valid_ = true;
  return OpResult();
}

OpResult MaterialDesc::encode(GxfBuffer& out) const {
  if (gxfEncodeDetail.get() >= 3)
    infoMsg("start Material Desc encode @%llu\n", static_cast<unsigned long long>(out.endOffset()));
  // Room for the whole section is checked before the first byte is written, so a refusal for lack
  // of room leaves no partial description in the output.
  if (out.nUnoccupied() < kSize) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  EncodeChecker checker(out, kSize);
  for (uint32_t v : {attr_, lenMax_, lenMin_, markIn_, markOut_}) out.encodeLsbf(v);
  tcMarkIn_.encode(out).discard();
  tcMarkOut_.encode(out).discard();
  modTime_.encode(out);
  createTime_.encode(out);
  for (uint16_t v : {rsv44_, rsv46_, nAudio_, nTc_, rsv52_, nMpeg_}) out.encodeLsbf(v);
  checker.check();
  if (gxfEncodeDetail.get() >= 3) infoMsg("end Material Desc encode %s\n", toString().get());
  return OpResult();
}

// The reserved words take part in the comparison, but valid_ does not. The times compare by value
// alone, so two descriptions that differ only in the word order of their times are equal.
bool MaterialDesc::isEqual(MaterialDesc const& o) const {
  return attr_ == o.attr_ && lenMax_ == o.lenMax_ && lenMin_ == o.lenMin_ && markIn_ == o.markIn_ &&
         markOut_ == o.markOut_ && tcMarkIn_ == o.tcMarkIn_ && tcMarkOut_ == o.tcMarkOut_ &&
         modTime_ == o.modTime_ && createTime_ == o.createTime_ && rsv44_ == o.rsv44_ &&
         rsv46_ == o.rsv46_ && nAudio_ == o.nAudio_ && nTc_ == o.nTc_ && rsv52_ == o.rsv52_ &&
         nMpeg_ == o.nMpeg_;
}

void attrBitsToString(FormatStr& out, unsigned attr) {
  out.format("0x%x", attr);
  // An attribute word of 0x5 prints as "0x5,ReadOnly,Locked"; a zero word prints just "0x0".
  for (unsigned b = 0; b < 32; ++b)
    if (attr >> b & 1) out.format(",%s", kAttrNames[b]);
}

AutoPtr<char> MaterialDesc::toString() const {
  FormatStr s(128);
  toString(0, s);
  return s.releaseString();
}

FormatStr& MaterialDesc::toString(unsigned indent, FormatStr& out) const {
  out.format("\n%*sattr={", indent, "");
  attrBitsToString(out, attr_);
  // The minimum is printed first, although the maximum comes first in the section and in the
  // fields.
  out.format("},\n%*slen{min,max}={%u,%u},", indent, "", lenMin_, lenMax_);
  out.format("\n%*smark{in,out}={%u,%u},", indent, "", markIn_, markOut_);
  out.format("\n%*stcmark{in,out}={", indent, "");
  tcMarkIn_.toString(out);
  out.cat(",");
  tcMarkOut_.toString(out);
  out.format("},\n%*smodTime=%s,createTime=%s", indent, "",
             timeToString(static_cast<unsigned long long>(modTime_.get())).get(),
             timeToString(static_cast<unsigned long long>(createTime_.get())).get());
  out.format("\n%*snAudio=%d,nTc=%d,nMpeg=%d", indent, "", nAudio_, nTc_, nMpeg_);
  return out;
}

// ---- TrackDesc -------------------------------------------------------------

OpResult TrackDesc::decode(GxfBuffer& in, unsigned avail) {
  if (avail < kSize || in.nOccupied() < kSize) {
    valid_ = false;
    return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  }
  number_ = in.decodeUint8();
  type_ = static_cast<TrackTypeEncoding>(in.decodeUint8());
  // The segment count is only stored here; the segments themselves are not read by this method.
  segments_ = in.decodeUint16Lsbf();
  valid_ = true;
  return OpResult();
}

OpResult TrackDesc::encode(GxfBuffer& out) const {
  if (gxfEncodeDetail.get() >= 3)
    infoMsg("start Track Desc encode @%lld\n", static_cast<long long>(out.endOffset()));
  if (out.nUnoccupied() < kSize) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  EncodeChecker checker(out, kSize);
  out.encode<uint8_t>(static_cast<uint8_t>(number_));
  out.encode<uint8_t>(static_cast<uint8_t>(type_));
  out.encodeLsbf(segments_);
  checker.check();
  if (gxfEncodeDetail.get() >= 3) infoMsg("end Track Desc encode %s\n", toString().get());
  return OpResult();
}

AutoPtr<char> TrackDesc::toString() const {
  FormatStr s(128);
  toString(0, s);
  return s.releaseString();
}

FormatStr& TrackDesc::toString(unsigned, FormatStr& out) const {
  // The track is shown by its index, so 'A' prints as 10. A character outside the numbering comes
  // back from trackNumberOf as all ones and prints as -1.
  out.format("%s %d, %d seg", getName(type_), static_cast<int>(trackNumberOf(number_)), segments_);
  return out;
}

// ---- MediaDesc -------------------------------------------------------------

MediaDesc::MediaDesc() { memset(&spec_, 0, sizeof spec_); }

void MediaDesc::setName(char const* name) {
  // name_ has one byte more than the 88 of the wire field. Clearing all 89 and copying at most 88
  // keeps the terminator even for a longer name, which is cut. A null name leaves the text empty.
  memset(name_, 0, sizeof name_);
  if (name) strncpy(name_, name, kNameSize);
}

void MediaDesc::copy(MediaDesc const& o) {
  valid_ = o.valid_;
  length_ = o.length_;
  trackNum_ = o.trackNum_;
  seq_ = o.seq_;
  nFields_ = o.nFields_;
  markIn_ = o.markIn_;
  markOut_ = o.markOut_;
  memcpy(name_, o.name_, sizeof name_);
  rate_ = o.rate_;
  bits_ = o.bits_;
  mediaType_ = o.mediaType_;
  // Only the view that belongs to the copied media type is assigned. Motion JPEG and ancillary
  // data have no view here, and Specification::isEqual does not look at the store for them.
  if (mediaType_ == mediaAudio)
    spec_.audio = o.spec_.audio;
  else if (mediaType_ == mediaTimecode)
    spec_.timecode = o.spec_.timecode;
  else if (isMpegType(mediaType_))
    spec_.mpeg = o.spec_.mpeg;
  else if (isDvType(mediaType_))
    spec_.dv = o.spec_.dv;
  else if (mediaType_ == mediaAvcI)
    spec_.video = o.spec_.video;
}

OpResult MediaDesc::decode(GxfBuffer& in, unsigned avail) {
  if (avail < kSize || in.nOccupied() < kSize) {
    valid_ = false;
    return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  }
  length_ = in.decodeUint16Lsbf();
  // The result can be dropped because the size check above already covers the two bytes, and too
  // few bytes is the one error this decode returns.
  trackNum_.decode(in).discard();
  seq_ = in.decodeUint16Lsbf();
  rsv6_ = in.decodeUint16Lsbf();
  nFields_ = in.decodeUint32Lsbf();
  rsv12_ = in.decodeUint32Lsbf();
  markIn_ = in.decodeUint32Lsbf();
  markOut_ = in.decodeUint32Lsbf();
  // The name field may fill all 88 bytes without a terminator, so the extra byte is set to zero
  // before name_ is used as a string. The copy does not move the read position; removeInput does.
  memcpy(name_, in.ptrBegin(), kNameSize);
  name_[kNameSize] = 0;
  in.removeInput(kNameSize);
  mediaType_ = static_cast<MediaType>(in.decodeUint32Lsbf());
  rate_ = in.decodeUint32Lsbf();
  bits_ = in.decodeUint32Lsbf();
  rsv124_ = in.decodeUint32Lsbf();
  // Offset 128, the start of the 32-byte specification. p stays there while the reads below move
  // on, so packed bytes can be picked by their offset. Each branch must consume exactly 32 bytes,
  // or whatever follows the description is read from the wrong place.
  unsigned char const* p = in.ptrBegin();
  if (mediaType_ == mediaAudio) {
    spec_.audio.levelBegin = in.decodeFloat64Lsbf();
    spec_.audio.levelEnd = in.decodeFloat64Lsbf();
    spec_.audio.rampUp = in.decodeUint32Lsbf();
    spec_.audio.rampDown = in.decodeUint32Lsbf();
    // Two doubles and two words make 24 bytes; these 8 complete the 32.
    in.removeInput(8);
  } else if (mediaType_ == mediaTimecode) {
    spec_.timecode = static_cast<TimecodeType>(in.decodeUint32Lsbf());
    in.removeInput(28);
  } else if (isMpegType(mediaType_)) {
    MpegVideo& m = spec_.mpeg;
    m.colorSampling = static_cast<ColorSampling>(in.decodeUint32Lsbf());
    m.gop = static_cast<GopStructure>(in.decodeUint32Lsbf());
    m.structure = static_cast<FrameFieldStructure>(in.decodeUint32Lsbf());
    m.iPics = in.decodeUint32Lsbf();
    m.pPics = in.decodeUint32Lsbf();
    m.bPics = in.decodeUint32Lsbf();
    // Byte 24 packs two values: the low four bits are the MPEG type, the high four the aspect.
    // 0x82 gives type 2 and 16x9; 0x92 gives type 2 but 4x3, since setAspect accepts exactly 0x80
    // as 16x9.
    m.mpegType = static_cast<MpegType>(p[24] & 0x0F);
    m.setAspect(static_cast<unsigned char>(p[24] & 0xF0));
    m.afd = afdAsRead(p[25]);
    // The six words have been consumed, but bytes 24 and 25 were only looked at through p, so they
    // are removed here with the six that follow them.
    in.removeInput(8);
  } else if (isDvType(mediaType_)) {
    // The flag shares its byte with the aspect. The 0xD0 mask below leaves bit 5 out, as otherwise
    // a set flag would spoil the exact match with 0x80: 0xA0 gives the flag and 16x9.
    spec_.dv.dvFlag = p[0] & 0x20;
    spec_.dv.setAspect(static_cast<unsigned char>(p[0] & 0xD0));
    spec_.dv.afd = afdAsRead(p[1]);
    in.removeInput(32);
  } else if (mediaType_ == mediaAvcI) {
    // The byte passed in has no effect, because AVC-Intra is always taken as 16x9; encode writes a
    // constant 0x80 to match.
    spec_.avci.setAspect(p[0]);
    spec_.avci.afd = afdAsRead(p[1]);
    in.removeInput(32);
  } else {
    // For any other type the 32 bytes are skipped and spec_ keeps what it held before. The decode
    // still succeeds, so an unfamiliar type does not stop the reading of later segments.
    in.removeInput(32);
  }
  valid_ = true;
  return OpResult();
}

OpResult MediaDesc::encode(GxfBuffer& out) const {
  if (gxfEncodeDetail.get() > 2)
    infoMsg("start Media Desc encode @%llu\n", static_cast<unsigned long long>(out.endOffset()));
  if (out.nUnoccupied() < kSize) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  // The type is checked before any output, so a refused description writes nothing. This set is
  // narrower than what decode accepts: a motion JPEG segment can be read but gives an error here.
  bool layout = mediaType_ == mediaAudio || mediaType_ == mediaTimecode || isMpegType(mediaType_) ||
                isDvType(mediaType_) || mediaType_ == mediaAncillaryData || mediaType_ == mediaAvcI;
  if (!layout) return gxfError(GxfOpSubsystem::badEncodeData, GXF_WHERE);
  EncodeChecker checker(out, kSize);
  out.encodeLsbf(length_);
  trackNum_.encode(out).discard();
  out.encodeLsbf(seq_);
  out.encodeLsbf(rsv6_);
  for (uint32_t v : {nFields_, rsv12_, markIn_, markOut_}) out.encodeLsbf(v);
  // A name of the field's full width is written without its terminator,
  // so the description keeps its 160 bytes.
  unsigned n = static_cast<unsigned>(strnlen(name_, kNameSize));
  out.encodeBlob(name_, n);
  // The zeros fill the field to 88 bytes, so the media type lands at offset 112 whatever the
  // name's length; a name of 10 characters is followed by 78 zeros.
  out.addOutputZeros(kNameSize - n);
  for (uint32_t v : {static_cast<uint32_t>(mediaType_), rate_, bits_, rsv124_}) out.encodeLsbf(v);
  if (mediaType_ == mediaAudio) {
    out.encodeLsbf(spec_.audio.levelBegin);
    out.encodeLsbf(spec_.audio.levelEnd);
    out.encodeLsbf(spec_.audio.rampUp);
    out.encodeLsbf(spec_.audio.rampDown);
    out.addOutputZeros(8);
  } else if (mediaType_ == mediaTimecode) {
    out.encodeLsbf(static_cast<uint32_t>(spec_.timecode));
    out.addOutputZeros(28);
  } else if (isMpegType(mediaType_)) {
    MpegVideo const& m = spec_.mpeg;
    for (uint32_t v : {static_cast<uint32_t>(m.colorSampling), static_cast<uint32_t>(m.gop),
                       static_cast<uint32_t>(m.structure), m.iPics, m.pPics, m.bPics})
      out.encodeLsbf(v);
    // Rebuilds the byte that decode split, with the aspect in the high bits and the type in the
    // low four. With the format byte after it and 6 zeros, the six words before it grow from 24 to
    // 32 bytes.
    out.encode<uint8_t>(static_cast<uint8_t>(static_cast<unsigned>(m.aspect) | m.mpegType));
    out.encode<uint8_t>(m.afd);
    out.addOutputZeros(6);
  } else if (isDvType(mediaType_)) {
    // The inverse of the DV split in decode: 16x9 with the flag set goes out as 0xA0.
    out.encode<uint8_t>(static_cast<uint8_t>(spec_.dv.aspect | (spec_.dv.dvFlag ? 0x20 : 0)));
    out.encode<uint8_t>(spec_.dv.afd);
    out.addOutputZeros(30);
  } else if (mediaType_ == mediaAvcI) {
    out.encode<uint8_t>(0x80);
    out.encode<uint8_t>(spec_.avci.afd);
    out.addOutputZeros(30);
  } else {
    // Of the types let through above, only ancillary data gets here. It has no specification
    // fields, so the whole area is zeros.
    out.addOutputZeros(32);
  }
  checker.check();
  if (gxfEncodeDetail.get() > 2) infoMsg("%s\n", toString().get());
  return OpResult();
}

bool MediaDesc::MpegVideo::isEqual(MpegVideo const& o) const {
  // The base comparison is named explicitly because this isEqual hides it; it covers the aspect
  // and the format byte.
  return AnyVideo::isEqual(o) && colorSampling == o.colorSampling && gop == o.gop && structure == o.structure &&
         iPics == o.iPics && pPics == o.pPics && bPics == o.bPics && mpegType == o.mpegType;
}

// The caller must pass the type both stores were filled for, since a union does not record its
// active view. MediaDesc::isEqual compares the media types first, and its && chain stops there if
// they differ.
bool MediaDesc::Specification::isEqual(Specification const& o, MediaType type) const {
  if (type == mediaMotionJpeg || type == mediaAncillaryData) return true;
  if (type == mediaTimecode) return timecode == o.timecode;
  if (isMpegType(type)) return mpeg.isEqual(o.mpeg);
  if (isDvType(type)) return dv.isEqual(o.dv);
  // The AVC-Intra view adds no fields to AnyVideo, so the base view compares all of it.
  if (type == mediaAvcI) return video.isEqual(o.video);
  return audio.isEqual(o.audio);
}

bool MediaDesc::isEqual(MediaDesc const& o) const {
  return valid_ == o.valid_ && length_ == o.length_ && trackNum_ == o.trackNum_ && seq_ == o.seq_ &&
         nFields_ == o.nFields_ && markIn_ == o.markIn_ && markOut_ == o.markOut_ &&
         strcmp(name_, o.name_) == 0 && rate_ == o.rate_ && bits_ == o.bits_ && mediaType_ == o.mediaType_ &&
         spec_.isEqual(o.spec_, mediaType_);
}

void MediaDesc::AnyAudio::toString(FormatStr& out) const {
  out.format("lvlBegin=%f,lvlEnd=%f,rampUp=%uflds,rampDown=%uflds", levelBegin, levelEnd, rampUp, rampDown);
}

void MediaDesc::AnyVideo::toString(FormatStr& out) const { out.format("%s,afd=0x%x", getName(aspect), afd); }

void MediaDesc::MpegVideo::toString(FormatStr& out) const {
  // The text begins with a comma because it continues the aspect and format code that
  // AnyVideo::toString has just written.
  out.format(",%s,%s,%s,I/P/B=%d/%d/%d,%s", getName(colorSampling), getName(gop), getName(structure),
             static_cast<int>(iPics), static_cast<int>(pPics), static_cast<int>(bPics), getName(mpegType));
}

AutoPtr<char> MediaDesc::toString() const {
  FormatStr s(128);
  toString(0, s);
  return s.releaseString();
}

FormatStr& MediaDesc::toString(unsigned indent, FormatStr& out) const {
  out.format("seq%d:", seq_);
  out.format("%s,trk=%s", getName(mediaType_), trackNum_.toString().get());
  out.format(",nFields=%d", static_cast<int>(nFields_));
  out.format(",in/out=%d/%d", static_cast<int>(markIn_), static_cast<int>(markOut_));
  out.format(",%dhz,%d bits", static_cast<int>(rate_), static_cast<int>(bits_));
  // The file name is printed only while the debugArrays flag is on.
  if (gxfDebug.on(debugArrays)) out.format(",\"%s\"", name_);
  if (mediaType_ == mediaAudio) {
    out.format("\n%*s={", indent + 2, "");
    spec_.audio.toString(out);
    out.cat("}");
  } else if (mediaType_ == mediaTimecode) {
    out.format("={%s}", getName(spec_.timecode));
  } else if (isMpegType(mediaType_)) {
    out.format("\n%*s{", indent, "");
    // Both parts are called in turn, as the MPEG toString hides the base one and does not call it.
    spec_.mpeg.AnyVideo::toString(out);
    spec_.mpeg.toString(out);
    out.cat("}");
  } else if (isDvType(mediaType_)) {
    out.format("\n%*s={", indent, "");
    spec_.dv.AnyVideo::toString(out);
    out.cat("}");
  } else if (mediaType_ == mediaAvcI) {
    out.format("\n%*s{", indent, "");
    spec_.avci.AnyVideo::toString(out);
    out.cat("}");
  }
  return out;
}

// ---- UmfIndex, UmfFillerData -----------------------------------------------

OpResult UmfIndex::decode(GxfBuffer& in, unsigned length) {
  // The held bytes are checked against the length the caller gives, before that length is compared
  // with 16. A length of 20 with 18 bytes held is therefore a size error; with 20 held it is a
  // data error whose text shows both numbers.
  if (in.nOccupied() < length) return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  if (length != kSize) {
    FormatStr text("UMF index size %ub != %ub", length, kSize);
    return gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE, text.get());
  }
  // All eight fields are kept, not just the XML offset and length, so that encode can write the
  // others back. present_ is set only here, after the checks, so a refused decode leaves an
  // earlier index as it was.
  for (uint16_t& f : fields_) f = in.decodeUint16Lsbf();
  present_ = true;
  return OpResult();
}

OpResult UmfIndex::encode(GxfBuffer& out) const {
  // An absent index is a success that writes nothing, in step with size(), which then returns 0.
  // Setting the XML offset or length does not make an index present.
  if (!present_) return OpResult();
  if (out.nUnoccupied() < kSize) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  for (uint16_t f : fields_) out.encodeLsbf(f);
  return OpResult();
}

bool UmfIndex::isEqual(UmfIndex const& o) const {
  return present_ == o.present_ && memcmp(fields_, o.fields_, sizeof fields_) == 0;
}

OpResult UmfFillerData::encode(GxfBuffer& out) const {
  // The room is compared with the whole count first, so filler that does not fit is refused before
  // any zero is written.
  if (count_ > out.nUnoccupied()) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  if (!out.addOutputZeros(count_)) return gxfError(GxfOpSubsystem::badEncodeData, GXF_WHERE);
  return OpResult();
}

}  // namespace UmfParts
}  // namespace GxfTypes
