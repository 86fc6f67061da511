// The map packet: preamble, material data, track descriptions, the kept
// tail; decode, encode, copies and text forms.
#include "gxf/metadata/mappacket.h"

#include "foundation/messages.h"
#include "gxf/packets/gxfbuffer.h"

namespace GxfTypes {

namespace mappacket_detail {

// Reads a map packet into a tree of parts and writes it back in the same order: two preamble
// bytes, material tags behind a length, track descriptions behind a length, and the remaining
// bytes as the tail. A part is told how many bytes its parent has left and refuses a length beyond
// that or beyond the buffer. Lengths are written as stored, not summed from the tags, so code that
// changes tags must keep them in step. Packets come from a pool through the maker installed here;
// clone copies part by part and compares the result.
OpResult shortInput() { return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE); }

// Decodes tags until left is used up; each is appended to set.
template <class T, unsigned N> OpResult decodeTags(GxfBuffer& in, unsigned left, TagSet<T, N>& set,
                                                   MapPacket::MpegAuxInfo* aux) {
  // The caller has checked that left bytes are in the buffer. The aux text is taken before addTag,
  // as passing on an AutoPtr may empty it. After a failure the tags decoded so far stay in set.
  while (left) {
    AutoPtr<Tag<T>> tag(new Tag<T>);
    OpResult r = tag->decode(in, left);
    if (!r) return r;
    left -= tag->getCodedLength();   // decode refused any L beyond left
    if (aux) {
      unsigned id = tag->getType();
      char const* text = nullptr;
      if ((id == trackTagMpegAux || id == trackTagAvcAux) && tag->getValue(text)) aux->init(text);
    }
    set.addTag(tag);
  }
  return OpResult();
}

template <class T, unsigned N> OpResult encodeTags(GxfBuffer& out, TagSet<T, N> const& set) {
  // Tags go out in the order of the set, so a packet read and written unchanged keeps its order. A
  // failure stops at once, with the tags before it already in the buffer.
  for (unsigned i = 0; i < set.size(); ++i) {
    OpResult r = set.getTag(i)->encode(out);
    if (!r) return r;
  }
  return OpResult();
}

template <class T, unsigned N> void copyTags(TagSet<T, N>& to, TagSet<T, N> const& from) {
  // Appends deep copies, so the target must be empty first or it would hold its old tags as well.
  for (unsigned i = 0; i < from.size(); ++i) to.addTag(AutoPtr<Tag<T>>(new Tag<T>(*from.getTag(i))));
}

}  // namespace mappacket_detail

using namespace mappacket_detail;

// A null p or a packet of another type gives a null reference; clone relies on this.
AutoRefPtr<MapPacket> asMapPacket(Packet* p) { return AutoRefPtr<MapPacket>(dynamic_cast<MapPacket*>(p)); }

// The pool below makes map packets through this maker, installed as this
// file loads.
namespace {
Packet* makeMapPacket(PacketPool& pool) { return new MapPacket(pool); }
struct MapPacketMakerInstall {
  MapPacketMakerInstall() { PacketPool::installMaker(packetMap, makeMapPacket); }
} const mapPacketMakerInstall;
}  // namespace

// ---- Preamble --------------------------------------------------------------

OpResult MapPacket::Preamble::decode(GxfBuffer& in, unsigned size) {
  if (gxfDecodeDetail.get() >= 3) infoMsg("start Preamble decode\n");
  if (size <= 1 || in.nOccupied() < 2) {
    valid_ = false;
    return shortInput();
  }
  byte0_ = in.decodeUint8();
  byte1_ = in.decodeUint8();
  valid_ = true;
  if (gxfDecodeDetail.get() >= 3) {
    FormatStr s(128);
    infoMsg("end Preamble decode: %s\n", toString(0, s).get());
  }
  return OpResult();
}

OpResult MapPacket::Preamble::encode(GxfBuffer& out) const {
  // Room is checked before the first byte, so a buffer that is too full is left unwritten. The
  // checker is made before the writes and asked after them, so they must stay between the two.
  if (out.nUnoccupied() < 2) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  EncodeChecker checker(out, 2);
  out.encode<uint8_t>(static_cast<uint8_t>(byte0_));
  out.encode<uint8_t>(byte1_);
  checker.check();
  return OpResult();
}

FormatStr& MapPacket::Preamble::toString(unsigned, FormatStr& out) const {
  out.format("version=%d", static_cast<int>(getVersion()));
  return out;
}

// ---- MaterialData ----------------------------------------------------------

OpResult MapPacket::MaterialData::decode(GxfBuffer& in, unsigned size) {
  if (gxfDecodeDetail.get() >= 3)
    infoMsg("start MaterialData decode @%lld\n", static_cast<long long>(in.beginOffset()));
  // The two length bytes are checked before size is cut by 2, as an unsigned size of 1 would wrap.
  // length_ excludes these two bytes: with size 20 it may be 18 at most.
  if (size < 2 || in.nOccupied() < 2) return shortInput();
  length_ = in.decodeUint16();
  size -= 2;
  if (length_ > size || length_ > in.nOccupied()) return shortInput();
  OpResult r = decodeTags(in, length_, *this, nullptr);
  if (!r) return r;
  if (gxfDecodeDetail.get() >= 3) infoMsg("end MaterialData decode: {\n%s\n}\n", toString().get());
  return OpResult();
}

OpResult MapPacket::MaterialData::encode(GxfBuffer& out) const {
  if (out.nUnoccupied() < getCodedLength()) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  EncodeChecker checker(out, getCodedLength());
  out.encode<uint16_t>(length_);
  OpResult r = encodeTags(out, *this);
  if (!r) return r;
  checker.check();
  return OpResult();
}

void MapPacket::MaterialData::copy(MaterialData const& o) {
  // The reset comes first because copyTags appends, and length_ follows it so that the reset
  // cannot undo the copied value. o must be another object.
  reset(true);
  length_ = o.length_;
  copyTags(*this, o);
}

unsigned MapPacket::MaterialData::getFirstField() const {
  unsigned v = 0;
  getValue(mapTagFirstField, v);
  return v;
}

MapPacket::Bounds MapPacket::MaterialData::getBounds() const {
  Bounds b;
  // v has no value until getValue succeeds, so it is read just then; a missing tag leaves its
  // bound at the default.
  unsigned v;
  if (getValue(mapTagFirstField, v)) b.firstField = v;
  if (getValue(mapTagLastField, v)) b.lastField = v;
  if (getValue(mapTagMarkIn, v)) b.markIn = v;
  if (getValue(mapTagMarkOut, v)) b.markOut = v;
  return b;
}

bool MapPacket::MaterialData::setBounds(Bounds& b) {
  // v and ids must keep the same order. The first tag that refuses its value ends the call, with
  // the earlier ones already changed.
  unsigned v[] = {b.firstField, b.lastField, b.markIn, b.markOut};
  MapTagType const ids[] = {mapTagFirstField, mapTagLastField, mapTagMarkIn, mapTagMarkOut};
  for (unsigned i = 0; i < 4; ++i)
    if (!setValue(ids[i], v[i])) return false;
  return true;
}

// ---- Track -----------------------------------------------------------------

void MapPacket::Track::reset(bool valid) {
  mediaType_ = static_cast<TrackMediaType>(0);
  numberByte_ = 255;
  length_ = 0;
  tags_.reset(valid);
  valid_ = valid;
}

MapPacket::Track::Track(Track const& o)
    : mediaType_(o.mediaType_), numberByte_(o.numberByte_), length_(o.length_), tags_(o.tags_.isValid()),
      valid_(o.valid_) {
  // Parsed again from the raw text instead of copied; empty text leaves the aux information
  // invalid.
  mpegAux_.init(o.mpegAux_.getRawStr().c_str());
  copyTags(tags_, o.tags_);
}

OpResult MapPacket::Track::decode(GxfBuffer& in, unsigned size) {
  if (gxfDecodeDetail.get() >= 3) infoMsg("start Track decode@%lld\n", static_cast<long long>(in.beginOffset()));
  if (size < 4 || in.nOccupied() < 4) {
    valid_ = false;
    return shortInput();
  }
  // The top bit is dropped here and set again by encode: 0x8B is kept as 0x0B and written as 0x8B.
  // A byte read without that bit is accepted and gains it on the way out.
  mediaType_ = static_cast<TrackMediaType>(in.decodeUint8() & 0x7F);
  numberByte_ = in.decodeUint8();
  length_ = in.decodeUint16();
  size -= 4;
  // length_ counts the tags without the four bytes just read, so a track without tags has length_
  // 0.
  if (length_ > size || length_ > in.nOccupied()) {
    valid_ = false;
    return shortInput();
  }
  OpResult r = decodeTags(in, length_, tags_, &mpegAux_);
  if (!r) {
    valid_ = false;
    // The note names the track, so that an error from a single tag can be placed.
    FormatStr text("%s, Track %d:", getName(mediaType_), static_cast<int>(getTrackNum()));
    r.prefixNote(text.get());
    return r;
  }
  if (gxfDecodeDetail.get() >= 3) infoMsg("end Track decode: {\n%s\n}\n", toString().get());
  valid_ = true;
  return OpResult();
}

OpResult MapPacket::Track::encode(GxfBuffer& out) const {
  if (out.nUnoccupied() < getCodedLength()) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  EncodeChecker checker(out, getCodedLength());
  out.encode<uint8_t>(static_cast<uint8_t>(mediaType_ | 0x80));
  out.encode<uint8_t>(static_cast<uint8_t>(numberByte_));
  out.encode<uint16_t>(length_);
  OpResult r = encodeTags(out, tags_);
  if (!r) return r;
  checker.check();
  return OpResult();
}

bool MapPacket::Track::isEqual(Track const& o) const {
  // valid_ and the parsed MPEG text play no part in equality.
  return mediaType_ == o.mediaType_ && numberByte_ == o.numberByte_ && length_ == o.length_ &&
         tags_.isEqual(o.tags_);
}

char const* MapPacket::Track::getMediaName() const {
  char const* text = nullptr;
  return tags_.getValue(trackTagMedia, text) ? text : nullptr;
}

AuxInfo MapPacket::Track::getAuxInfo() const {
  // Without the tag the caller gets a default AuxInfo. The result is separate from the tag: a
  // change must be written back to it, as setAspectRatio does for DV.
  AuxInfo aux;
  tags_.getValue(trackTagAux, aux);
  return aux;
}

PerFrameTimecode MapPacket::Track::getStripedTc() const {
  if (getTrackType(mediaType_) != trackTimecode) return PerFrameTimecode();
  AuxInfo aux = getAuxInfo();
  unsigned char bytes[AuxInfo::kSize];
  for (unsigned i = 0; i < AuxInfo::kSize; ++i) bytes[i] = aux.byte(i);
  GxfBuffer in(bytes, sizeof bytes, GxfBuffer::Full);
  AuxTimecode tc;
  OpResult r = tc.decode(in, AuxTimecode::kSize);
  if (!r) {
    r.appendNote("failed to decode timecode auxinfo\n");
    // A bad timecode does not fail the packet: the caller gets an empty time, and the error sinks
    // to a warning unless error debugging is on.
    if (!gxfDebug.on(debugErrors)) r.downgradeTo(OpResult::WarningType);
    return PerFrameTimecode();
  }
  if (!tc.isStriped()) return PerFrameTimecode();
  unsigned fps = timecodeFrameRate(getRealFrameRate());
  if (fps == 0) return PerFrameTimecode();
  // The frame byte of a striped timecode counts fields on interlaced
  // material (2f for frame f), as the writers store it and other readers
  // read it.
  Timecode t = tc.getTimecode();
  // Halving must precede getCounter, which would otherwise take fields for frames. It drops the
  // odd field: 14 and 15 both become frame 7.
  if (getNumFields() == fieldsInterlaced) t = t.withFrames(t.frames() / 2);
  return PerFrameTimecode(ST12Timecode(t.getCounter(fps), fps, t.isDropFrame()));
}

AutoPtr<char> MapPacket::Track::toString() const {
  FormatStr s(128);
  toString(0, s);
  return s.releaseString();
}

FormatStr& MapPacket::Track::toString(unsigned indent, FormatStr& out) const {
  out.format("track %d: %s,", static_cast<int>(getTrackNum()), getName(mediaType_));
  for (unsigned i = 0; i < tags_.size(); ++i) {
    Tag<TrackDescTagType> const* t = tags_.getTag(i);
    unsigned id = t->getType();
    if (id == trackTagMpegAux || id == trackTagAvcAux) {
      out.cat(",");
      t->toString(indent + 2, out);
    } else if (id == trackTagFrameRate || id == trackTagLines || id == trackTagFields) {
      int v = 0;
      t->getValue(v);
      // The value -2 is left out unless array debugging is on; the comma is written together with
      // the value, so no gap remains.
      if (v == -2 && !gxfDebug.on(debugArrays)) continue;
      char const* name = id == trackTagFrameRate ? getName(static_cast<FrameRate>(v))
                         : id == trackTagLines   ? getName(static_cast<LinesPerFrame>(v))
                                                 : getName(static_cast<FieldsPerFrame>(v));
      out.format(",%s=%s", getName(static_cast<TrackDescTagType>(id)), name);
    } else {
      out.cat(",");
      t->toString(0, out);
    }
  }
  out.cat("}");
  return out;
}

// ---- Tracks ----------------------------------------------------------------

void MapPacket::Tracks::reset(bool valid) {
  length_ = 0;
  valid_ = valid;
  tracks_.reset();
  stripedTc_ = PerFrameTimecode();
}

OpResult MapPacket::Tracks::decode(GxfBuffer& in, unsigned size) {
  if (gxfDecodeDetail.get() >= 3) infoMsg("start Tracks decode @%lld\n", static_cast<long long>(in.beginOffset()));
  if (size < 2 || in.nOccupied() < 2) {
    valid_ = false;
    return shortInput();
  }
  length_ = in.decodeUint16();
  size -= 2;
  if (length_ > size || length_ > in.nOccupied()) {
    valid_ = false;
    return shortInput();
  }
  unsigned left = length_;
  // The track is given the bytes left: of 100, a track with coded length 40 leaves 60 for the
  // next. left cannot wrap, as a track refuses a length beyond what it is given.
  while (left) {
    AutoPtr<Track> t(new Track(false));
    OpResult r = t->decode(in, left);
    if (!r) {
      valid_ = false;
      r.prefixNote("MapPkt:");
      return r;
    }
    left -= t->getCodedLength();
    // Needs the decoded tags, so it follows decode. With several timecode tracks the last one's
    // time stays, while getTimecodeTrack returns the first.
    if (getTrackType(t->getMediaType()) == trackTimecode) stripedTc_ = t->getStripedTc();
    // Compared before push_back, while size() is still the index the track will get. A mismatch is
    // reported and the track kept.
    if (t->getTrackNum() != tracks_.size()) gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
    tracks_.push_back(t);
  }
  if (gxfDecodeDetail.get() >= 3) infoMsg("end Tracks decode: {\n%s\n}\n", toString().get());
  valid_ = true;
  return OpResult();
}

OpResult MapPacket::Tracks::encode(GxfBuffer& out) const {
  if (out.nUnoccupied() < getCodedLength()) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  EncodeChecker checker(out, getCodedLength());
  out.encode<uint16_t>(length_);
  for (unsigned i = 0; i < tracks_.size(); ++i) {
    OpResult r = tracks_[i]->encode(out);
    if (!r) return r;
  }
  checker.check();
  return OpResult();
}

void MapPacket::Tracks::copy(Tracks const& o) {
  // Emptied before the copying, so o must be another object.
  tracks_.reset();
  length_ = o.length_;
  valid_ = o.valid_;
  stripedTc_ = o.stripedTc_;
  for (unsigned i = 0; i < o.tracks_.size(); ++i) tracks_.push_back(AutoPtr<Track>(new Track(*o.tracks_[i])));
}

bool MapPacket::Tracks::isEqual(Tracks const& o) const {
  if (size() != o.size()) return false;
  for (unsigned i = 0; i < size(); ++i)
    if (!tracks_[i]->isEqual(*o.tracks_[i])) return false;
  return true;
}

UmfTrackNum MapPacket::Tracks::getUmfTrackNum(unsigned char index) const {
  if (index >= size()) return UmfTrackNum();
  TrackTypeEncoding e = getTypeEncoding(tracks_[index]->getMediaType());
  unsigned count = 0;
  // Counts the earlier tracks of the same encoding; the comparison adds 0 or 1. With encodings A,
  // A, B, A, index 3 gives 2 and index 2 gives 0.
  for (unsigned i = 0; i < index; ++i) count += getTypeEncoding(tracks_[i]->getMediaType()) == e;
  return UmfTrackNum(e, UmfTrackNum::umfTrackNumToTrackNumEncoding(static_cast<unsigned char>(count)));
}

AutoPtr<char> MapPacket::Tracks::toString() const {
  FormatStr s(128);
  toString(0, s);
  return s.releaseString();
}

FormatStr& MapPacket::Tracks::toString(unsigned indent, FormatStr& out) const {
  for (unsigned i = 0; i < size(); ++i) {
    if (i) out.format(",\n%*s", indent, "");
    tracks_[i]->toString(indent, out);
  }
  return out;
}

// ---- MapPacket -------------------------------------------------------------

MapPacket::MapPacket(PacketPool& pool) : Packet(packetMap, pool) { resetParts(true); }

// Made from a header, the parts stay invalid until decode fills them; the constructor above starts
// with valid parts for a packet to be built. The two reset methods make the same difference.
MapPacket::MapPacket(Packet& header) : Packet(header) { resetParts(false); }

void MapPacket::resetParts(bool valid) {
  preamble_.reset(valid);
  material_.reset(valid);
  tracks_.reset(valid);
  // A pooled packet must not carry the tail of its earlier use.
  tail_.discard();
  valid_ = valid;
}

void MapPacket::reset(PacketType type) {
  resetHeader(type);
  resetParts(true);
}

void MapPacket::reset(Packet const& header) {
  resetHeader(header);
  resetParts(false);
}

OpResult MapPacket::decode(GxfBuffer& in) {
  if (gxfDecodeDetail.get() >= 2)
    infoMsg("start MapPacket decode @%lld\n", static_cast<long long>(in.beginOffset()));
  unsigned n = getPayloadLength();
  OpResult r = preamble_.decode(in, n);
  if (!r) {
    valid_ = false;
    return shortInput();
  }
  // The sections take from n in turn: of a payload of 100, 2 bytes go to the preamble, then say 30
  // to the material and 60 to the tracks, and 8 are kept as the tail. n cannot wrap, since a
  // section refuses a length beyond it.
  n -= 2;
  r = material_.decode(in, n);
  if (!r) {
    valid_ = false;
    return shortInput();   // the section's own failure is reported as it goes
  }
  n -= material_.getCodedLength();
  r = tracks_.decode(in, n);
  // This error is passed on with its notes naming the track, unlike the two above, which become a
  // plain size error.
  if (!r) {
    valid_ = false;
    return r;
  }
  n -= tracks_.getCodedLength();
  if (n) {
    r = tail_.decode(in, n, GxfPreservedData::keepCopy);
    if (!r) {
      valid_ = false;
      return r;
    }
  }
  if (gxfDecodeDetail.get() >= 2) infoMsg("end MapPacket decode: %s\n", toString().get());
  valid_ = true;
  return OpResult();
}

OpResult MapPacket::encode(GxfBuffer& out) const {
  if (gxfEncodeDetail.get() >= 2)
    infoMsg("start MapPacket encode @%lld\n", static_cast<long long>(out.endOffset()));
  if (out.nUnoccupied() < getCodedLength()) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  EncodeChecker checker(out, getCodedLength());
  // The order must match decode. After the first failure the tests on r skip the later parts, and
  // the checker is not asked.
  OpResult r = Packet::encode(out);
  if (r) r = preamble_.encode(out);
  if (r) r = material_.encode(out);
  if (r) r = tracks_.encode(out);
  if (r) r = tail_.encode(out);
  if (!r) return r;
  checker.check();
  if (gxfEncodeDetail.get() >= 2) infoMsg("end MapPacket encode: %s\n", toString().get());
  return OpResult();
}

AutoRefPtr<Packet> MapPacket::clone() const {
  AutoRefPtr<Packet> p = getPool().alloc(*this);
  AutoRefPtr<MapPacket> c = asMapPacket(p.get());
  if (!c.get()) return AutoRefPtr<Packet>();
  c->preamble_.copy(preamble_);
  c->material_.copy(material_);
  c->tracks_.copy(tracks_);
  c->tail_.copy(tail_);
  c->valid_ = valid_;
  // The comparison covers preamble, material and tracks; the header and the tail are outside
  // isEqual.
  if (!isEqual(*c)) {
    errorMsg("MapPacket clone failed\n");
    return AutoRefPtr<Packet>();
  }
  return p;
}

bool MapPacket::isEqual(Packet const& other) const {
  MapPacket const* o = dynamic_cast<MapPacket const*>(&other);
  return o && preamble_.isEqual(o->preamble_) && material_.isEqual(o->material_) && tracks_.isEqual(o->tracks_);
}

MapPacket::Track const* MapPacket::getTimecodeTrack() const {
  // The first match is returned. The pointer leads into tracks_, so it must not be used after the
  // packet is reset or decoded anew.
  for (unsigned i = 0; i < tracks_.size(); ++i) {
    TrackMediaType t = tracks_[i].getMediaType();
    if (t == tmtTimecode525 || t == tmtTimecode625 || t == tmtTimecodeHd) return &tracks_[i];
  }
  return nullptr;
}

AutoPtr<char> MapPacket::toString() const {
  FormatStr s(128);
  toString(0, s);
  return s.releaseString();
}

void MapPacket::toString(unsigned indent, FormatStr& s) const {
  Packet::toString(indent, s);
  s.format("\n%*spreamble={", indent, "");
  preamble_.toString(indent, s);
  s.format("}\n%*smaterialData={\n%*s", indent, "", indent + 2, "");
  // Naming TagSet picks its indented form even where MaterialData has a toString of its own.
  material_.TagSet::toString(indent + 2, s);
  s.format("}\n%*strackDesc={\n%*s", indent, "", indent + 2, "");
  tracks_.toString(indent + 2, s);
  s.cat("}");
}

}  // namespace GxfTypes
