// The packet header codec and the packet base.
#include "gxf/packets/gxfpacket.h"

#include "foundation/messages.h"
#include "gxf/packets/gxfbuffer.h"
#include "gxf/packets/gxfflt.h"
#include "gxf/packets/gxfmediapacket.h"

namespace GxfTypes {

// Starts with no reference; the pool raises the count to 1 when it hands the packet out. The
// creation is counted here so that the pool can balance it against destructions.
Packet::Packet(PacketType type, PacketPool& pool) : pool_(pool), type_(type) { ++pool_.created_; }

// Copies the header fields but not the reference count, which belongs to the object and starts at
// 0 again.
Packet::Packet(Packet& header)
    : pool_(header.pool_),
      fileOffset_(header.fileOffset_),
      leader_(header.leader_),
      leaderByte_(header.leaderByte_),
      type_(header.type_),
      codedLength_(header.codedLength_),
      reserved_(header.reserved_),
      trailer_{header.trailer_[0], header.trailer_[1]} {
  ++pool_.created_;
}

// A packet must be unreferenced when it dies. A remaining count is reported, but the destruction
// goes on.
Packet::~Packet() {
  ++pool_.destroyed_;
  if (refs_.getCount() != 0) gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
}

// Leaves the pool and the reference count alone, because alloc resets a packet that already holds
// its holder's reference. The length becomes 16, a header without payload.
void Packet::resetHeader(PacketType type) {
  fileOffset_ = 0;
  leader_ = 0;
  leaderByte_ = 1;
  type_ = type;
  codedLength_ = kHeaderSize;
  reserved_ = 0;
  trailer_[0] = 0xE1;
  trailer_[1] = 0xE2;
}

// Takes the fields as they are, so an invalid header stays invalid in the packet reset from it.
void Packet::resetHeader(Packet const& header) {
  fileOffset_ = header.fileOffset_;
  leader_ = header.leader_;
  leaderByte_ = header.leaderByte_;
  type_ = header.type_;
  codedLength_ = header.codedLength_;
  reserved_ = header.reserved_;
  trailer_[0] = header.trailer_[0];
  trailer_[1] = header.trailer_[1];
}

// PacketPool::recycle relies on this being empty to tell other packets from the header-only one.
AutoPtr<Packet> Packet::getAutoHdrPtr() { return AutoPtr<Packet>(); }

OpResult Packet::encode(GxfBuffer& out) const {
  if (gxfEncodeDetail.get() > 3) infoMsg("start Packet Header encode\n");
  // Tested before the first write, so a buffer that is too small is left unchanged.
  if (out.nUnoccupied() < kHeaderSize) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  // The fields below add up to 4+1+1+4+4+1+1 = 16 bytes, the size given to the checker; changing a
  // field's width breaks that sum.
  EncodeChecker checker(out, kHeaderSize);
  out.encode<uint32_t>(leader_);
  out.encode<uint8_t>(leaderByte_);
  // The write chunk of a UMF payload is a UMF packet on the wire.
  out.encode<uint8_t>(static_cast<uint8_t>(type_ == packetUmfChunk ? packetUmf : type_));
  out.encode<uint32_t>(codedLength_);
  out.encode<uint32_t>(reserved_);
  out.encode<uint8_t>(trailer_[0]);
  out.encode<uint8_t>(trailer_[1]);
  checker.check();
  if (gxfEncodeDetail.get() >= 4) infoMsg("end Packet Header encode: %s\n", toString().get());
  return OpResult();
}

OpResult Packet::decodeHeader(GxfBuffer& in) {
  if (gxfDecodeDetail.get() > 3) infoMsg("start Packet Header decode\n");
  if (in.nOccupied() < kHeaderSize) return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  // Taken before the first field is decoded, so that it is the offset of the header's first byte.
  fileOffset_ = in.beginOffset();
  leader_ = in.decodeUint32();
  leaderByte_ = in.decodeUint8();
  type_ = static_cast<PacketType>(in.decodeUint8());
  codedLength_ = in.decodeUint32();
  reserved_ = in.decodeUint32();
  trailer_[0] = in.decodeUint8();
  trailer_[1] = in.decodeUint8();
  if (gxfDecodeDetail.get() >= 4) infoMsg("end Packet Header decode: %s\n", toString().get());
  // Success means that 16 bytes were read, not that they form a proper header; isValid tells that.
  return OpResult();
}

bool Packet::needsAllData(GxfBuffer&) const { return false; }

unsigned Packet::getCodedLength() const { return codedLength_; }

// A length field below the header's own size has no payload (and is not
// valid); it must not wrap to a huge payload.
unsigned Packet::getPayloadLength() const {
  // A length of 100 gives 84 payload bytes; 16 and 10 both give 0.
  return codedLength_ > kHeaderSize ? codedLength_ - kHeaderSize : 0;
}

// By default the whole payload is part 1. An override that splits it must change getPart2Length to
// match.
unsigned Packet::getPart1Length() const { return getPayloadLength(); }
unsigned Packet::getPart2Length() const { return 0; }
unsigned Packet::calcLength() const { return codedLength_; }
void Packet::recalcOffset(unsigned long long offset) { fileOffset_ = offset; }
unsigned Packet::getPacketOrder() const { return 0xFFFFFFFFu; }
AutoRefPtr<MediaPacket> Packet::getMediaPacket() { return AutoRefPtr<MediaPacket>(); }
AutoRefPtr<FieldLocTblPacket> Packet::getFltPacket() { return AutoRefPtr<FieldLocTblPacket>(); }
AutoRefPtr<EndOfStreamPacket> Packet::getEosPacket() { return AutoRefPtr<EndOfStreamPacket>(); }

// Accepts the range from packetReserved to 0xFF, including types without a name or a class. A
// valid type can therefore still get an empty pointer from createActual.
bool Packet::isValid(PacketType type) {
  return type == packetMap || type == packetMedia || (type >= packetReserved && type <= 0xFF);
}

bool Packet::isValid() const {
  return isValid(type_) && leaderByte_ == 1 && leader_ == 0 && codedLength_ >= kHeaderSize &&
         reserved_ == 0 && trailer_[0] == 0xE1 && trailer_[1] == 0xE2;
}

AutoPtr<char> Packet::toString() const {
  FormatStr s(128);
  toString(0, s);
  return s.releaseString();
}

void Packet::toString(unsigned, FormatStr& s) const {
  // The casts match the arguments to %d and %lld. A media packet of 65552 bytes at offset 4096
  // reads "media:65552b@4096".
  s.format("%s:%db@%lld%s", getName(type_), static_cast<int>(codedLength_),
           static_cast<long long>(fileOffset_), isValid() ? "" : ",invalid");
}

// The pool sets the first reference itself, so a caller here must already hold one. A new count
// below 2 means the packet was not in use, and is reported.
int Packet::preserve() {
  int n = ++refs_;
  if (n < 2) notifyBadCount(n);
  return n;
}

// The count is kept in a local because recycle may delete the packet or make it available to
// another thread; the object must not be touched after that call.
int Packet::release() {
  int n = --refs_;
  if (n == 0)
    pool_.recycle(*this);
  else if (n < 0)
    notifyBadCount(n);
  return n;
}

void Packet::notifyBadCount(int) { gxfReport(GxfOpSubsystem::internalError, GXF_WHERE); }

// The new packet is a separate object reset from this header, which stays with its own holder. The
// UMF chunk type falls to the default, since it does not come from a decoded header.
AutoRefPtr<Packet> Packet::createActual() {
  switch (type_) {
    case packetMap:
    case packetMedia:
    case packetEos:
    case packetFlt:
    case packetUmf:
      return pool_.alloc(*this);
    default:
      return AutoRefPtr<Packet>();
  }
}

// ---- PacketHeader ----------------------------------------------------------

PacketHeader::PacketHeader(PacketPool& pool) : Packet(packetHeaderType, pool) {}

// Consumes the header bytes and leaves the payload in the buffer for the packet that createActual
// returns.
OpResult PacketHeader::decode(GxfBuffer& in) { return decodeHeader(in); }

}  // namespace GxfTypes
