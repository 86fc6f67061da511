// GXF packets: the 16-byte packet header and its codec, the reference
// counted base of every packet class, the header-only packet the file
// reader decodes first, and the pool that hands packets out and keeps
// spares of them.
//
// Packet header on the wire, most significant byte first: four zero bytes,
// 0x01, the packet type (one byte), the packet length (32 bits, the whole
// packet with this header), four reserved zero bytes, 0xE1 0xE2.
//
// Packets are made only by their pool. A packet handed out holds one
// reference, which the holder (AutoRefPtr) gives back; at count 0 the
// packet returns to its pool, which keeps one spare per kind (any number of
// media packets, taken last in, first out) and resets a spare when it
// hands it out again. The pool's mutex guards its spares; a packet's own
// fields are serialised by its users.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/atomiccounter.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/formatstr.h"
#include "foundation/locks.h"
#include "foundation/opresult.h"
#include "gxf/packets/gxftypes.h"

namespace GxfTypes {

class GxfBuffer;
class PacketPool;
class MediaPacket;
class FieldLocTblPacket;
class EndOfStreamPacket;

class Packet {
public:
  static constexpr unsigned kHeaderSize = 16;

  Packet(PacketType type, PacketPool& pool);
  // The pool and the header fields of header.
  explicit Packet(Packet& header);
  virtual ~Packet();
  Packet(Packet const&) = delete;
  Packet& operator=(Packet const&) = delete;

  // The virtual operations, in their slot order.
  virtual void reset(Packet const& header) = 0;
  virtual void reset(PacketType type) = 0;
  // An owning pointer to the object itself for the header-only packet;
  // empty for every other class.
  virtual AutoPtr<Packet> getAutoHdrPtr();
  // Writes the 16-byte header.
  virtual OpResult encode(GxfBuffer& out) const;
  virtual OpResult decode(GxfBuffer& in) = 0;
  virtual bool isEqual(Packet const& other) const = 0;
  // Whether the reader must hold the whole payload before decode.
  virtual bool needsAllData(GxfBuffer& in) const;
  virtual unsigned getCodedLength() const;
  virtual unsigned getPayloadLength() const;
  // Payload bytes that must be held before needsAllData and decode; the
  // rest is part 2.
  virtual unsigned getPart1Length() const;
  virtual unsigned getPart2Length() const;
  virtual unsigned calcLength() const;
  virtual void recalcOffset(unsigned long long offset);
  virtual unsigned getPacketOrder() const;
  virtual AutoRefPtr<MediaPacket> getMediaPacket();
  virtual AutoRefPtr<FieldLocTblPacket> getFltPacket();
  virtual AutoRefPtr<EndOfStreamPacket> getEosPacket();
  // The header check: a valid type, leader 0 and 1, length at least 16,
  // reserved 0 and the trailer E1 E2.
  virtual bool isValid() const;
  virtual AutoPtr<char> toString() const;
  // "<type name>:<length>b@<offset>", then ",invalid" when not valid.
  virtual void toString(unsigned indent, FormatStr& s) const;

  // Whether a header of this type may stand in a file.
  static bool isValid(PacketType type);

  unsigned long long getFileOffset() const { return fileOffset_; }
  PacketType getType() const { return type_; }
  unsigned long long getPacketEnd() const { return fileOffset_ + codedLength_; }
  PacketPool& getPool() const { return pool_; }
  int getRefCount() const { return refs_.getCount(); }

  // Reference counting; a count that goes wrong is reported. At count 0
  // the packet goes back to its pool.
  int preserve();
  int release();

  // The packet for this decoded header, from its pool; empty for a type
  // without a class.
  AutoRefPtr<Packet> createActual();

protected:
  // The base's resets: the header fields of a new packet of the type, or
  // those of header.
  void resetHeader(PacketType type);
  void resetHeader(Packet const& header);
  // Reads the 16 header bytes; error 9 (nothing consumed) when fewer are
  // held.
  OpResult decodeHeader(GxfBuffer& in);
  void setCodedLength(unsigned n) { codedLength_ = n; }

private:
  friend class PacketPool;
  void notifyBadCount(int count);

  PacketPool& pool_;
  AtomicCounter refs_{0};
  uint64_t fileOffset_ = 0;
  uint32_t leader_ = 0;
  uint8_t leaderByte_ = 1;
  PacketType type_;
  uint32_t codedLength_ = kHeaderSize;
  uint32_t reserved_ = 0;
  uint8_t trailer_[2] = {0xE1, 0xE2};
};

// The header alone: what the file reader decodes before it knows the
// packet's class.
class PacketHeader : public Packet {
public:
  explicit PacketHeader(PacketPool& pool);

  void reset(Packet const& header) override { resetHeader(header); }
  void reset(PacketType type) override { resetHeader(type); }
  AutoPtr<Packet> getAutoHdrPtr() override { return AutoPtr<Packet>(this); }
  OpResult decode(GxfBuffer& in) override;
  bool isEqual(Packet const&) const override { return true; }
};

class PacketPool {
public:
  PacketPool();
  // Reports, when packets are still alive, the counts (at debug level).
  ~PacketPool();
  PacketPool(PacketPool const&) = delete;
  PacketPool& operator=(PacketPool const&) = delete;

  // A packet of the type, reset, holding the one reference the holder
  // adopts; empty (and reported) for a type without a class.
  AutoRefPtr<Packet> alloc(PacketType type);
  // The same for header's type, reset from header.
  AutoRefPtr<Packet> alloc(Packet const& header);
  // Takes back a packet whose last reference went.
  void recycle(Packet& packet);
  // Deletes every spare.
  void reset();

  // Both start at 1; every packet made or destroyed adds one.
  int getCreated() const { return created_.getCount(); }
  int getDestroyed() const { return destroyed_.getCount(); }
  unsigned getMediaSpares();

  // A new packet of a kind the metadata floor above defines (packetMap,
  // packetUmf, packetUmfChunk), without a reference. Each kind's file
  // installs its maker as it loads; a kind without one is not made.
  typedef Packet* (*Maker)(PacketPool& pool);
  static void installMaker(PacketType type, Maker maker);

private:
  friend class Packet;
  AutoRefPtr<Packet> allocLokd(PacketType type);
  AutoRefPtr<Packet> allocUnderLock(PacketType type);
  AutoPtr<Packet>* spareFor(PacketType type);

  VexmarPosix::JMutex mutex_;
  AutoPtr<Packet> mapSpare_;
  std::vector<Packet*> mediaSpares_;   // owned
  AutoPtr<Packet> eosSpare_;
  AutoPtr<Packet> fltSpare_;
  AutoPtr<Packet> umfSpare_;
  AutoPtr<Packet> umfChunkSpare_;
  AutoPtr<Packet> headerSpare_;
  AtomicCounter created_{1};
  AtomicCounter destroyed_{1};
};

}  // namespace GxfTypes
