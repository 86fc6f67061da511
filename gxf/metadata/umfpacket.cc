// The UMF packet: one packet of a sequence, the joined payload and its
// sections, fitting an edited UMF back and writing it.
#include "gxf/metadata/umfpacket.h"

#include <algorithm>

#include "foundation/messages.h"

namespace GxfTypes {

namespace umfpacket_detail {

// Parses, edits and writes a UMF that may span several packets. decode takes one packet and adds
// its payload to accum_; prependPayload joins that part behind what the earlier packets gathered;
// decodeFinal then parses the joined bytes into sections and empties accum_. On the way out,
// update fits edited sections into decodedSize_, the size the payload had when read, and has to
// run before encode once anything was edited. encode lays the sections out in one buffer, then
// cuts that into chunks, each written as a packet of its own.
OpResult info(int code) { return OpResult(OpResult::InfoType, code, gxfOpSubsystem, GXF_WHERE); }

OpResult warning(int code, char const* text) {
  return OpResult(OpResult::WarningType, code, gxfOpSubsystem, GXF_WHERE, text);
}

}  // namespace umfpacket_detail

using namespace umfpacket_detail;

// dynamic_cast gives null both for a null p and for a packet of another class, so a caller such as
// clone needs just one test.
AutoRefPtr<UmfPacket> asUmfPacket(Packet* p) { return AutoRefPtr<UmfPacket>(dynamic_cast<UmfPacket*>(p)); }

// The pool below makes UMF packets and the chunks of a UMF being written
// through these makers, installed as this file loads.
namespace {
Packet* makeUmfPacket(PacketPool& pool) { return new UmfPacket(pool); }
Packet* makeUmfPacketChunk(PacketPool& pool) { return new UmfPacket::UmfPacketChunk(pool); }
struct UmfPacketMakersInstall {
  UmfPacketMakersInstall() {
    PacketPool::installMaker(packetUmf, makeUmfPacket);
    PacketPool::installMaker(packetUmfChunk, makeUmfPacketChunk);
  }
} const umfPacketMakersInstall;
}  // namespace

// ---- Preamble --------------------------------------------------------------

OpResult UmfPacket::Preamble::decode(GxfBuffer& in, unsigned avail) {
  // The sizes are tested before any read, so a short packet leaves the input where it was. Five
  // bytes are needed: one for the order and four for the length.
  if (avail <= 4 || in.nOccupied() < kPreambleSize) {
    valid_ = false;
    return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  }
  unsigned order = in.decodeUint8();
  // The byte is tested before it is cast, so decoding never puts a value above umfOrderOnly into
  // order_. On refusal the byte is already consumed, while order_ and length_ keep their former
  // values.
  if (order > umfOrderOnly) {
    valid_ = false;
    return gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE);
  }
  order_ = static_cast<UmfPacketOrder>(order);
  // The length is read with the plain decodeUint32, not the Lsbf form the joined payload uses.
  // Preamble::encode writes it with the matching plain call, and the two must change together.
  length_ = in.decodeUint32();
  valid_ = true;
  return OpResult();
}

OpResult UmfPacket::Preamble::encode(GxfBuffer& out) const {
  if (gxfEncodeDetail.get() >= 3)
    infoMsg("start Preamble encode @%lld\n", static_cast<long long>(out.endOffset()));
  if (out.nUnoccupied() < kPreambleSize) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  // The checker is given the five bytes the preamble has to take, so a field added here needs a
  // new kPreambleSize too.
  EncodeChecker checker(out, kPreambleSize);
  out.encode<uint8_t>(static_cast<uint8_t>(order_));
  out.encode<uint32_t>(length_);
  checker.check();
  if (gxfEncodeDetail.get() >= 3) infoMsg("end Preamble encode %s\n", toString().get());
  return OpResult();
}

AutoPtr<char> UmfPacket::Preamble::toString() const {
  FormatStr s(128);
  toString(0, s);
  return s.releaseString();
}

FormatStr& UmfPacket::Preamble::toString(unsigned, FormatStr& out) const {
  out.format("%s,payloadLen=%d", getName(order_), static_cast<int>(length_));
  return out;
}

// ---- PayloadDesc -----------------------------------------------------------

bool UmfPacket::PayloadDesc::isEqual(PayloadDesc const& o) const {
  // Compares the twelve fields alone; valid_ plays no part, so a description that was filled in by
  // hand can equal a decoded one.
  return std::equal(fields_, fields_ + nFields, o.fields_);
}

OpResult UmfPacket::PayloadDesc::decode(GxfBuffer& in, unsigned avail) {
  // Cleared first, so that both early returns leave the description marked invalid without
  // clearing it again.
  valid_ = false;
  if (avail < kSize || in.nOccupied() < kSize) return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  // Twelve 32-bit words in the order of Field make up the 48 bytes of kSize. Reordering the enum
  // would change the file layout, since encode walks the same array.
  for (uint32_t& f : fields_) f = in.decodeUint32Lsbf();
  // The leading 0ull makes the whole sum 64 bits wide. Three lengths of 0x60000000 add up to
  // 0x120000030 with the 48 bytes of kSize; in 32 bits that would wrap to 0x20000030 and could
  // pass the test against totLen.
  unsigned long long sections = 0ull + fields_[trackLen] + fields_[mediaLen] + fields_[udLen] + kSize;
  if (fields_[version] != 3 || sections > fields_[totLen] || fields_[nTracks] > kMaxTracks)
    return gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE);
  valid_ = true;
  return OpResult();
}

OpResult UmfPacket::PayloadDesc::encode(GxfBuffer& out) const {
  if (gxfEncodeDetail.get() >= 3)
    infoMsg("start Payload Desc encode @%lld\n", static_cast<long long>(out.endOffset()));
  if (out.nUnoccupied() < kSize) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  EncodeChecker checker(out, kSize);
  for (uint32_t f : fields_) out.encodeLsbf(f);
  checker.check();
  if (gxfEncodeDetail.get() >= 3) infoMsg("end Payload Desc encode %s\n", toString().get());
  return OpResult();
}

AutoPtr<char> UmfPacket::PayloadDesc::toString() const {
  FormatStr s(128);
  toString(0, s);
  return s.releaseString();
}

FormatStr& UmfPacket::PayloadDesc::toString(unsigned, FormatStr& out) const {
  // The fields are unsigned but most are printed with %d, hence the cast to int.
  auto i = [this](Field f) { return static_cast<int>(fields_[f]); };
  out.format("totLen=%d,v%d,nTrk=%d(%db@%d),nSeg=%d,media=(%db@%d),ud=%db@%d,idx=%ub@%u", i(totLen), i(version),
             i(nTracks), i(trackLen), i(trackOff), i(nSegs), i(mediaLen), i(mediaOff), i(udLen), i(udOff),
             fields_[idxLen], fields_[idxOff]);
  return out;
}

// ---- UmfPacketChunk --------------------------------------------------------

void UmfPacket::UmfPacketChunk::reset(Packet const& header) {
  chunkLength_ = padLength_ = 0;
  initialised_ = false;
  preamble_.reset();
  resetHeader(header);
}

void UmfPacket::UmfPacketChunk::reset(PacketType type) {
  chunkLength_ = padLength_ = 0;
  initialised_ = false;
  preamble_.reset();
  resetHeader(type);
}

// Prepares the chunk for one packet and must be called before each encode. The pad is worked out
// over header, preamble and payload together, not over the payload alone: if that sum leaves a
// remainder of 1 when divided by 4, three zero bytes follow; if it is a multiple of 4, none do.
void UmfPacket::UmfPacketChunk::init(UmfPacketOrder order, unsigned length) {
  preamble_ = Preamble(order, length);
  chunkLength_ = length;
  padLength_ = calcPacketPad(length + kHeaderSize + kPreambleSize);
  // The coded length includes the pad and has to be set before Packet::encode runs, as encode
  // tests it against the room in the output.
  setCodedLength(length + kHeaderSize + kPreambleSize + padLength_);
  initialised_ = true;
}

OpResult UmfPacket::UmfPacketChunk::encode(GxfBuffer& out, GxfBuffer& payload) const {
  // Both resets clear initialised_, so a chunk fresh from the pool is refused here until init has
  // given it an order and a length.
  if (!initialised_) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  // Room in the output and bytes in the payload are both tested before anything is written, so
  // this failure leaves both buffers as they were.
  if (getCodedLength() > out.nUnoccupied() || payload.nOccupied() < chunkLength_)
    return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  OpResult r = Packet::encode(out);
  if (!r) return r;
  r = preamble_.encode(out);
  if (!r) return r;
  if (!out.encodeBlob(payload.ptrBegin(), chunkLength_) || !out.addOutputZeros(padLength_))
    return gxfError(GxfOpSubsystem::badEncodeData, GXF_WHERE);
  // Consuming the bytes is what moves UmfPacket::encode on to the next chunk; its loop ends when
  // the payload is empty.
  payload.removeInput(chunkLength_);
  return OpResult();
}

// ---- UmfPacket -------------------------------------------------------------

UmfPacket::UmfPacket(PacketPool& pool) : Packet(packetUmf, pool) { resetParts(true); }

// A packet made from a header alone starts out invalid and becomes valid when decode succeeds,
// while the constructor taking a pool gives an empty packet that counts as valid at once.
UmfPacket::UmfPacket(Packet& header) : Packet(header) { resetParts(false); }

// Shared by the constructors and both resets, so a new member needs to be cleared here or a reused
// packet would carry over the value of the UMF it held before.
void UmfPacket::resetParts(bool valid) {
  preamble_.reset();
  payloadDesc_.reset();
  material_.reset();
  tracks_.reset();
  media_.reset();
  userData_.reset();
  index_.reset();
  xmlData_.discard();
  trailing_.discard();
  filler_.erase();
  xmlTree_.reset();
  accum_.reset(GxfBuffer::NoStorage, 0);
  decodedSize_ = 0;
  overflow_ = false;
  valid_ = valid;
}

void UmfPacket::reset(PacketType type) {
  resetHeader(type);
  resetParts(true);
}

void UmfPacket::reset(Packet const& header) {
  resetHeader(header);
  resetParts(false);
}

// Handles one packet of the sequence and parses none of the sections. The info code returned tells
// the caller whether to wait for more packets or to go on to decodeFinal.
OpResult UmfPacket::decode(GxfBuffer& in) {
  if (gxfDecodeDetail.get() > 1)
    infoMsg("start UmfPacket decode @%lld\n", static_cast<long long>(in.beginOffset()));
  unsigned avail = getPayloadLength();
  if (avail <= 4) {
    valid_ = false;
    return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  }
  OpResult r = preamble_.decode(in, avail);
  if (!r) {
    valid_ = false;
    return r;
  }
  valid_ = true;
  unsigned n = preamble_.getPayloadLength();
  // The inner min keeps the subtraction from wrapping should accum_ already hold more than the
  // cap. Going over the cap is not reported here: overflow_ is set, and decodeFinal turns it into
  // badDecodeSize.
  if (n > kMaxJoined - std::min(kMaxJoined, accum_.nOccupied()))
    overflow_ = true;
  else
    accum_.moveFrom(in, n).discard();
  // What follows the carried bytes within the packet is skipped. With avail 40 and n 33, 40 - 5 -
  // 33 leaves 2 bytes to drop. The test before it keeps the subtraction from going below zero when
  // the preamble claims more than the packet holds.
  if (n <= avail - kPreambleSize) in.removeInput(avail - kPreambleSize - n);
  return info(isComplete() ? GxfOpSubsystem::umfFinal : GxfOpSubsystem::umfPartial);
}

// Call this on the later packet, passing the one before it. This packet's bytes are appended to
// the buffer of previous, which then replaces accum_ here, so the long part already gathered is
// not shifted to make room in front. previous gives up its gathered payload.
void UmfPacket::prependPayload(UmfPacket& previous) {
  unsigned mine = std::min(preamble_.getPayloadLength(), accum_.nOccupied());
  // The flag is carried along, so one oversized step anywhere in the sequence still reaches the
  // last packet, the one decodeFinal runs on.
  overflow_ = overflow_ || previous.overflow_;
  // A joined UMF grows packet by packet; beyond the cap nothing more is
  // gathered and the final decode refuses it.
  unsigned held = previous.accum_.nOccupied();
  // The sum is limited to 8 MiB. With 8380416 bytes held, 8192 more still fit exactly; one byte
  // beyond that sets overflow_ and appends nothing.
  if (mine > kMaxJoined - std::min(kMaxJoined, held)) {
    overflow_ = true;
  } else {
    // The gathered payload at least doubles when it grows, so a UMF of
    // many packets is copied a bounded number of times, not once a packet.
    if (previous.accum_.nUnoccupied() < mine)
      previous.accum_.allowFor(std::min(std::max(mine, held), kMaxJoined - held), false);
    previous.accum_.moveFrom(accum_, mine).discard();
  }
  accum_.replaceWith(previous.accum_);
  // From here on the object stands for the whole sequence: it takes the file offset of the earlier
  // packet and the sum of the coded lengths. updateSize later compares that sum with calcLength.
  recalcOffset(previous.getFileOffset());
  unsigned long long coded = 0ull + getCodedLength() + previous.getCodedLength();
  // Added in 64 bits and held at 0xFFFFFFFF, so a very long sequence cannot wrap round to a small
  // coded length.
  setCodedLength(coded > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(coded));
}

// Parses the joined payload strictly in file order, since each section starts where the one before
// it ended. remaining counts the bytes not yet assigned and is lowered after each section. Call it
// once, after the last packet: success empties accum_, so a second call would find too few bytes
// and mark the packet invalid.
OpResult UmfPacket::decodeFinal() {
  if (gxfDecodeDetail.get() > 1) infoMsg("start UmfPacket decodeFinal\n");
  GxfBuffer& in = accum_;
  unsigned remaining = in.nOccupied();
  // Recorded before parsing, as the buffer shrinks from here on. updateSize uses this as the size
  // an edited UMF has to fill again.
  decodedSize_ = remaining;
  // Each failure of a required section goes through here, so that no error return leaves valid_
  // set.
  auto fail = [this](OpResult const& r) {
    valid_ = false;
    return r;
  };
  if (overflow_ || remaining < PayloadDesc::kSize) return fail(gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE));
  OpResult r = payloadDesc_.decode(in, remaining);
  if (!r) return fail(r);
  remaining -= PayloadDesc::kSize;
  r = material_.decode(in, remaining);
  if (!r) return fail(r);
  remaining -= MaterialDesc::kSize;
  unsigned nTracks = payloadDesc_.getNTracks();
  if (nTracks > kMaxTracks) return fail(gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE));
  tracks_.resize(nTracks);
  // The segment counts of up to 128 tracks are summed in 64 bits, so large counts cannot wrap to a
  // small total before the size test below.
  unsigned long long segments = 0;
  for (unsigned i = 0; i < nTracks; ++i) {
    r = tracks_[i].decode(in, remaining);
    if (!r) return fail(r);
    remaining -= TrackDesc::kSize;
    segments += tracks_[i].getNumSegments();
  }
  if (segments) {
    // The descriptions must fit the bytes left before any is made.
    if (segments > remaining / MediaDesc::kSize) return fail(gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE));
    media_.resize(static_cast<unsigned>(segments));
    for (unsigned i = 0; i < segments; ++i) {
      r = media_[i].decode(in, remaining);
      if (!r) return fail(r);
      // The length comes from the description itself, so it is tested before being taken off
      // remaining, which is unsigned.
      unsigned len = media_[i].getLength();
      if (len > remaining) return fail(gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE));
      // Taking the smaller of the two keeps remaining from exceeding what the buffer really holds,
      // whatever length the description claimed.
      remaining = std::min(remaining - len, in.nOccupied());
    }
  }
  unsigned udLeft = payloadDesc_.getUserDataLength();
  if (udLeft > remaining) return fail(gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE));
  while (udLeft > 0 && remaining > 0) {
    // A zero length word is no record: the section is broken.
    if (in.nOccupied() >= 4 && (in.ptrBegin()[0] | in.ptrBegin()[1] | in.ptrBegin()[2] | in.ptrBegin()[3]) == 0)
      return fail(gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE));
    OpResult res;
    AutoPtr<UserData> rec = UserData::decode(in, remaining, res);
    if (!rec.get()) return fail(res);
    unsigned len = rec->getLength();
    // The record was decoded against remaining, which may reach past the user data, so it is held
    // to udLeft here. With 100 bytes of user data left, a record of 120 is refused even if 500
    // bytes of payload follow.
    if (len == 0 || len > remaining || len > udLeft) return fail(gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE));
    remaining -= len;
    udLeft -= len;
    r = userData_.addUserData(rec);
    if (!r) return fail(r);
  }
  OpResult result;
  remaining = std::min(remaining, in.nOccupied());
  if (remaining > 0) {
    unsigned idxLen = payloadDesc_.getIndexLength();
    if (idxLen) {
      // An index that does not decode leaves its bytes where they are; they
      // stay part of what follows, so nothing of the payload is lost.
      result = index_.decode(in, idxLen);
      if (result) remaining -= std::min(remaining, idxLen);
      // A broken index does not make the UMF unusable, so its error is lowered to a warning unless
      // debugErrors is on. Parsing goes on either way and valid_ ends up true.
      if (!result && !gxfDebug.on(debugErrors)) result.downgradeTo(OpResult::WarningType);
    }
    remaining = std::min(remaining, in.nOccupied());
    unsigned xmlLen = result ? std::min<unsigned>(index_.getXmlLength(), remaining) : 0;
    if (xmlLen) {
      result = xmlTree_.decode(in, xmlLen);
      // The raw bytes are kept next to the parsed tree, because encode writes xmlData_ and not the
      // tree. xmlLen is taken off remaining once for both calls.
      xmlData_.decode(in, xmlLen, GxfPreservedData::keepCopy).discard();
      remaining -= xmlLen;
    }
    trailing_.decode(in, std::min(remaining, in.nOccupied()), GxfPreservedData::keepCopy).discard();
  }
  if (gxfDebug.on(debugXml) && xmlData_.size() == 0) result = warning(GxfOpSubsystem::noXmlData, "no XML within UMF");
  if (gxfDecodeDetail.get() > 1) infoMsg("end UmfPacket decode: %s\n", toString().get());
  accum_.reset(GxfBuffer::NoStorage, 0);
  valid_ = true;
  return result;
}

// Gives the first description with this track number, or null. The pointer leads into media_, so
// it holds no longer than that vector stays unchanged.
UmfPacket::MediaDesc* UmfPacket::getMediaDesc(UmfTrackNum const& num) {
  for (unsigned i = 0; i < media_.size(); ++i)
    if (media_[i].getTrackNum() == num) return &media_[i];
  return nullptr;
}

GxfXmlTrack const* UmfPacket::getXmlTrack(UmfTrackNum const& num) const {
  auto const& tracks = xmlTree_.getXmlTracks();
  for (unsigned i = 0; i < tracks.size(); ++i)
    if (tracks[i].getUmfTrackNum() == num) return &tracks[i];
  return nullptr;
}

void UmfPacket::discardXml() {
  if (xmlData_.size()) warningMsg("discarding xml\n");
  xmlData_.discard();
}

// The sum of the sections encode writes. It sizes the payload buffer there, so a section added to
// one has to be added to the other.
unsigned UmfPacket::calcPayloadSize() const {
  return PayloadDesc::kSize + MaterialDesc::kSize + calcTrackDescSize() + calcMediaDescSize() +
         calcUserDataSize() + index_.size() + xmlData_.size() + trailing_.size() + filler_.size();
}

// The bytes encode will produce, using the same cuts: 40000 payload bytes become packets of 32768
// and 7232, each with its own header, preamble and pad. An empty payload would give 0.
unsigned UmfPacket::calcLength() const {
  unsigned left = calcPayloadSize(), total = 0;
  while (left) {
    unsigned part = std::min(left, kMaxChunk);
    unsigned n = part + kHeaderSize + kPreambleSize;
    total += n + calcPacketPad(n);
    left -= part;
  }
  return total;
}

// Found by taking the index and all that follows it off the end. With a payload of 1000, an index
// of 16, 200 of XML, no trailing bytes and 24 of filler, the index starts at 760 and calcXmlOffset
// gives 776.
unsigned UmfPacket::calcIndexOffset() const {
  if (!index_.isPresent()) return 0;
  return calcPayloadSize() - index_.size() - xmlData_.size() - trailing_.size() - filler_.size();
}

unsigned UmfPacket::calcXmlOffset() const {
  if (!xmlData_.size()) return 0;
  return calcPayloadSize() - xmlData_.size() - trailing_.size() - filler_.size();
}

// Makes the payload exactly as long as it was when read, giving up optional parts one at a time.
// Say 2000 bytes were read and editing made it 2100, with 60 of filler and 50 trailing: dropping
// the filler leaves 2040, dropping the trailing bytes 1990, so XML and index stay and 10 filler
// bytes are added. A packet that was never decoded has a target of 0 and fails.
OpResult UmfPacket::updateSize() {
  unsigned target = decodedSize_;
  if (calcPayloadSize() > target) filler_.erase();
  if (calcPayloadSize() > target) trailing_.discard();
  if (calcPayloadSize() > target) discardXml();
  if (calcPayloadSize() > target) index_.discard();
  if (calcPayloadSize() > target) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  filler_.addFillBytes(target - calcPayloadSize());
  // A matching payload size is not enough: the packets encode would cut must also add up to the
  // coded length. A sequence that was cut at other sizes in the file can fail here.
  if (getCodedLength() != calcLength()) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  return OpResult();
}

OpResult UmfPacket::update() {
  // Has to come first, since it may discard the XML or the index, and the offsets and lengths set
  // below depend on what is left.
  OpResult r = updateSize();
  if (!r) return r;
  if (xmlData_.size() && !index_.isPresent()) warningMsg("UMF packet is missing contains XML but is missing index\n");
  index_.setXmlOffset(static_cast<unsigned short>(calcXmlOffset()));
  index_.setXmlLength(static_cast<unsigned short>(xmlData_.size()));
  payloadDesc_.setIndexOffset(calcIndexOffset());
  payloadDesc_.setIndexSize(index_.size());
  payloadDesc_.setUserDataLength(calcUserDataSize());
  return OpResult();
}

OpResult UmfPacket::encode(GxfBuffer& out) const {
  if (gxfEncodeDetail.get() > 1)
    infoMsg("start UmfPacket encode @%llu\n", static_cast<unsigned long long>(out.endOffset()));
  // The coded length covers all packets of the UMF, so a lack of room is found before the first
  // one is written.
  if (getCodedLength() > out.nUnoccupied()) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  unsigned size = calcPayloadSize();
  AutoArrayPtr<unsigned char> bytes(new unsigned char[size]);
  GxfBuffer payload(bytes.get(), size, GxfBuffer::Empty);
  {
    EncodeChecker checker(payload, size);
    OpResult r = payloadDesc_.encode(payload);
    if (r) r = material_.encode(payload);
    for (unsigned i = 0; r && i < tracks_.size(); ++i) r = tracks_[i].encode(payload);
    for (unsigned i = 0; r && i < media_.size(); ++i) r = media_[i].encode(payload);
    if (r) r = userData_.encode(payload);
    if (r) r = index_.encode(payload);
    if (r) r = xmlData_.encode(payload);
    if (r) r = trailing_.encode(payload);
    if (r) r = filler_.encode(payload);
    // The first section to fail stops those after it. Nothing has reached out yet, as the sections
    // go to a buffer of their own first.
    if (!r) return r;
    checker.check();
  }
  EncodeChecker checker(out, getCodedLength());
  // One chunk object serves for all the packets; init sets it up anew on each turn of the loop.
  AutoRefPtr<Packet> p = getPool().alloc(packetUmfChunk);
  UmfPacketChunk* chunk = dynamic_cast<UmfPacketChunk*>(p.get());
  if (!chunk) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  UmfPacketOrder order = umfOrderFirst;
  while (payload.nOccupied()) {
    unsigned n = payload.nOccupied();
    // The order depends on what is left before the cut. 70000 bytes go out as First with 32768,
    // Middle with 32768 and Last with 4464; 32768 or fewer go out as a single Only.
    if (order == umfOrderFirst && n <= kMaxChunk) order = umfOrderOnly;
    if (order == umfOrderMiddle && n <= kMaxChunk) order = umfOrderLast;
    chunk->init(order, std::min(n, kMaxChunk));
    OpResult r = chunk->encode(out, payload);
    if (!r) return r;
    order = umfOrderMiddle;
  }
  checker.check();
  if (gxfEncodeDetail.get() > 1) infoMsg("end UmfPacket encode: %s\n", toString().get());
  return OpResult();
}

AutoRefPtr<UmfPacket> UmfPacket::clone() const {
  if (gxfEncodeDetail.get() > 1) debugMsg("UmfPacket::clone() needs review\n");
  AutoRefPtr<Packet> p = getPool().alloc(*this);
  AutoRefPtr<UmfPacket> c = asUmfPacket(p.get());
  // Empty when the pool returned a packet that is not a UmfPacket. The later failures give an
  // empty pointer as well, so callers must test the result.
  if (!c.get()) return c;
  c->preamble_ = preamble_;
  c->payloadDesc_ = payloadDesc_;
  c->material_ = material_;
  for (unsigned i = 0; i < tracks_.size(); ++i) c->tracks_.push_back(tracks_[i]);
  for (unsigned i = 0; i < media_.size(); ++i) c->media_.push_back(media_[i]);
  if (!c->userData_.copy(userData_)) return AutoRefPtr<UmfPacket>();
  c->index_ = index_;
  // The preserved blocks are duplicated through copy, giving the clone bytes of its own; editing
  // or discarding them leaves this packet alone.
  c->xmlData_.copy(xmlData_);
  c->trailing_.copy(trailing_);
  c->filler_ = filler_;
  c->decodedSize_ = decodedSize_;
  c->valid_ = valid_;
  // Rechecks the copy against the source with isEqual, so a section that was not carried over in
  // full yields no clone instead of a differing one.
  if (!isEqual(*c)) {
    errorMsg("UMF Packet clone failed\n");
    return AutoRefPtr<UmfPacket>();
  }
  return c;
}

// Compares the parsed descriptions, the user data and the index. Preamble, XML, trailing bytes and
// filler are left out, so two packets that differ just in those count as equal.
bool UmfPacket::isEqual(Packet const& other) const {
  UmfPacket const* o = dynamic_cast<UmfPacket const*>(&other);
  if (!o || !payloadDesc_.isEqual(o->payloadDesc_) || !material_.isEqual(o->material_) ||
      tracks_.size() != o->tracks_.size() || media_.size() != o->media_.size())
    return false;
  for (unsigned i = 0; i < tracks_.size(); ++i)
    if (!tracks_[i].isEqual(o->tracks_[i])) return false;
  for (unsigned i = 0; i < media_.size(); ++i)
    if (!media_[i].isEqual(o->media_[i])) return false;
  return userData_.isEqual(o->userData_) && index_.isEqual(o->index_);
}

AutoPtr<char> UmfPacket::toString() const {
  FormatStr s(128);
  toString(0, s);
  return s.releaseString();
}

void UmfPacket::toString(unsigned indent, FormatStr& s) const {
  Packet::toString(indent, s);
  s.format("\n%*spreamble={", indent + 2, "");
  preamble_.toString(indent, s);
  // The sections are printed only once the payload description has been decoded. Before that the
  // text ends after the preamble, and the brace added last closes whichever part was opened.
  if (payloadDesc_.isValid()) {
    s.format("}\n%*spayload={", indent + 2, "");
    payloadDesc_.toString(indent, s);
    s.format("}\n%*smaterial={", indent + 2, "");
    material_.toString(indent + 4, s);
    s.format("}\n%*strack[%d]={\n%*s", indent + 2, "", static_cast<int>(tracks_.size()), indent + 4, "");
    for (unsigned i = 0; i < tracks_.size(); ++i) {
      if (i) s.format("\n%*s", indent + 4, "");
      tracks_[i].toString(indent + 4, s);
    }
    s.format("}\n%*smedia[%d]={\n%*s", indent + 2, "", static_cast<int>(media_.size()), indent + 4, "");
    for (unsigned i = 0; i < media_.size(); ++i) {
      if (i) s.format("\n%*s", indent + 4, "");
      media_[i].toString(indent + 4, s);
    }
    s.format("}\n%*suserdata[%d]={\n%*s", indent + 2, "", static_cast<int>(userData_.nItems()), indent + 4, "");
    userData_.toString(indent + 6, s);
  }
  s.cat("}");
}

}  // namespace GxfTypes
