// The field locator table and end-of-stream packets.
//
// Field locator table payload, least significant byte first: fields per
// entry (4), the number of entries N (4, at most 1000), then N entries of 4
// bytes, each the file offset of a media packet in units of 1024 bytes;
// anything after them is skipped. Entry i stands for field first field +
// i x fields per entry, where the first field comes from the map packet.
//
// The end-of-stream packet is a packet header alone (type 0xFB, length 16).
#pragma once

#include <cstdint>

#include "foundation/fixedminvector.h"
#include "gxf/packets/gxfpacket.h"
#include "gxf/packets/gxfsearch.h"

namespace GxfTypes {

class FieldLocTblPacket : public Packet {
public:
  static constexpr unsigned kMaxEntries = 1000;
  static constexpr unsigned kUnit = 1024;

  explicit FieldLocTblPacket(PacketPool& pool);
  explicit FieldLocTblPacket(Packet& header);

  void reset(Packet const& header) override;
  void reset(PacketType type) override;
  OpResult decode(GxfBuffer& in) override;
  bool isEqual(Packet const& other) const override;
  bool needsAllData(GxfBuffer&) const override { return true; }
  unsigned getPart1Length() const override { return 8; }
  unsigned getPart2Length() const override;
  AutoRefPtr<FieldLocTblPacket> getFltPacket() override { return AutoRefPtr<FieldLocTblPacket>(this); }
  bool isValid() const override { return valid_ && Packet::isValid(); }
  using Packet::toString;
  void toString(unsigned indent, FormatStr& s) const override;

  // Whether the offsets never decrease (a zero entry is allowed and not
  // compared).
  bool checkTableValidity() const;
  unsigned getIndexSize() const { return entries_.size(); }
  // Entry i in bytes; i below getIndexSize().
  unsigned long long getIndexOffset(unsigned i) const {
    return static_cast<unsigned long long>(entries_[i]) * kUnit;
  }
  unsigned getFieldsPerEntry() const { return fieldsPerEntry_; }
  unsigned getFirstField() const { return firstField_; }
  void setFirstField(unsigned field) { firstField_ = field; }
  void markInvalid() { valid_ = false; }

  // The table entries around field +- range as estimates; false when the
  // table cannot bracket the field.
  bool findBounds(unsigned field, unsigned range, OffsetBracket& bracket) const;

private:
  void clearTable();

  uint32_t fieldsPerEntry_ = 0;
  FixedMinVector<unsigned int, kMaxEntries> entries_;
  uint32_t firstField_ = 0;
  bool valid_;
  mutable GxfLocalMsgClamp clamp_{1};
};

class EndOfStreamPacket : public Packet {
public:
  explicit EndOfStreamPacket(PacketPool& pool);

  void reset(Packet const& header) override { resetHeader(header); }
  void reset(PacketType type) override { resetHeader(type); }
  // The header alone; error 12 when the coded length exceeds the room.
  OpResult encode(GxfBuffer& out) const override;
  // Nothing to read.
  OpResult decode(GxfBuffer&) override { return OpResult(); }
  bool isEqual(Packet const&) const override { return true; }
  bool needsAllData(GxfBuffer&) const override { return false; }
  unsigned getPayloadLength() const override { return 0; }
  unsigned getPart1Length() const override { return 0; }
  unsigned getPart2Length() const override { return 0; }
  AutoRefPtr<EndOfStreamPacket> getEosPacket() override { return AutoRefPtr<EndOfStreamPacket>(this); }
};

}  // namespace GxfTypes
