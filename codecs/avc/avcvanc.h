// SMPTE 291M ancillary packets carried in AVC SEI, and the cache of one
// access unit's packets.
//
// AvcVanc is an ANC packet with its video line, field and sample space.
// Two record formats carry it: ProxyVanc ("PROX"), one record per
// unregistered user data message of the system's proxy encoder, and
// AvciVanc ("AVCI"), the records of the AVC-Intra "VANC" user data area.
// AvcVancCache keeps a frame's packets, hands them to an
// AncPacketsReceiver and serves them to writers as an AncPacketsSource.
#pragma once

#include <cstdint>

#include "codecs/common/ancillarytypes.h"
#include "codecs/common/ancreader.h"
#include "codecs/avc/avcintratypes.h"
#include "codecs/avc/seidatacache.h"
#include "streams/bitcoder.h"
#include "vidfmt.h"

// One piece of memory handed out read-only.
struct ReadOnlySgEntry_t {
  unsigned char const* addr;
  unsigned length;
};

// A source of ANC packets for writers.
class AncPacketsSource {
public:
  // One packet: its user data words (not owned; valid while the source is
  // unchanged), DID, SDID, count, line, and whether it is vertical
  // ancillary data of the luma channel.
  struct AncPacketInfo {
    unsigned char const* data = nullptr;
    uint8_t did = 0;
    uint8_t sdid = 0;
    uint8_t dataCount = 0;
    uint32_t lineNumber = 0;
    bool vanc = true;
    bool luma = true;
  };

  virtual unsigned GetPacketCount() const = 0;
  virtual AncPacketInfo GetPacket(unsigned index) const = 0;
  virtual unsigned GetPacketsAsSgl(ReadOnlySgEntry_t* list, unsigned count, unsigned first,
                                   unsigned packets) const = 0;
  virtual unsigned GetPacketCount(unsigned first, unsigned last) const = 0;
  virtual ~AncPacketsSource() {}
};

class AvcVanc : public SMPTE_291M::AncPacket, public SeiDataCacheable {
public:
  enum FieldId : uint32_t { FieldFirst = 0, FieldSecond = 1 };
  enum SampleSpace : uint32_t { SampleLuma = 0, SampleChroma = 1 };

  // "PROX" and "AVCI".
  static constexpr uint32_t kProxyType = 0x50524F58;
  static constexpr uint32_t kAvciType = 0x41564349;

  AvcVanc() = default;
  // The data words are copied; no checksum.
  AvcVanc(unsigned line, FieldId field, SampleSpace space, unsigned char did, unsigned char sdid,
          const unsigned char* data, unsigned char dataCount);
  // Field 0; sample space 0 when the luma flag is set, else 1.
  explicit AvcVanc(AncPacketsSource::AncPacketInfo const& info);
  // DID, SDID, count and data words read from the buffer.
  AvcVanc(unsigned line, FieldId field, SampleSpace space, unsigned char* buf, unsigned len);
  AvcVanc(AvcVanc const&) = default;
  AvcVanc& operator=(AvcVanc const&) = default;
  ~AvcVanc() override {}

  unsigned size() const override = 0;
  bool decode(BitDecoder& r) override = 0;
  bool encode(BitEncoder& w) override = 0;
  virtual uint32_t type() const = 0;
  // Line, field and sample space, then DID, SDID and count with no checksum.
  virtual void set(unsigned line, FieldId field, SampleSpace space, unsigned did, unsigned sdid,
                   unsigned dataCount);
  AvcVanc* CloneForCaching() const override = 0;

  unsigned getLineNumber() const { return lineNumber; }
  FieldId getFieldId() const { return fieldId; }
  SampleSpace getSampleSpace() const { return sampleSpace; }

protected:
  uint16_t lineNumber = 0;
  FieldId fieldId = FieldFirst;
  SampleSpace sampleSpace = SampleLuma;
};

// The proxy record: 6 zero bits, the record size in 10 bits, sample space
// (2), field (2), line (12), DID, SDID, count and the data words.
class ProxyVanc : public AvcVanc {
public:
  static constexpr unsigned kMaxRecordSize = 259;

  ProxyVanc() = default;
  ProxyVanc(unsigned line, FieldId field, SampleSpace space, unsigned char did, unsigned char sdid,
            const unsigned char* data, unsigned char dataCount)
      : AvcVanc(line, field, space, did, sdid, data, dataCount) {}
  explicit ProxyVanc(AncPacketsSource::AncPacketInfo const& info) : AvcVanc(info) {}

  unsigned size() const override { return AncPacket::size() + 4; }
  // False for non-zero leading bits, a record size above 259 or data that
  // run out; the record size is not compared with the count.
  bool decode(BitDecoder& r) override;
  bool encode(BitEncoder& w) override;
  uint32_t type() const override { return kProxyType; }
  ProxyVanc* CloneForCaching() const override { return new ProxyVanc(*this); }
};

// The AVC-Intra record: 1, line bits 6-0, 111, luma flag, line bits 10-7,
// 0xFF, DID, SDID, count, the data words and the checksum.
class AvciVanc : public AvcVanc {
public:
  AvciVanc() = default;
  // These three compute the checksum.
  AvciVanc(unsigned line, FieldId field, SampleSpace space, unsigned char did, unsigned char sdid,
           const unsigned char* data, unsigned char dataCount);
  explicit AvciVanc(AncPacketsSource::AncPacketInfo const& info);
  AvciVanc(unsigned line, SampleSpace space, unsigned char* buf, unsigned len);

  static unsigned minSize() { return 8; }
  unsigned size() const override { return AncPacket::size() + 3; }
  // Without a signal type the line cannot be checked: always false.
  bool decode(BitDecoder& r) override;
  // For a signal type: false on a wrong fixed bit, a signal type not
  // accepted, a line of 0 or beyond the format's last line (1125 or 750),
  // or data that run out. Lines above 563 of 1080-line formats are field 1.
  // The checksum is kept as read.
  bool decode(BitDecoder& r, AvcIntraTypes::AvcIntraStype stype);
  bool encode(BitEncoder& w) override;
  uint32_t type() const override { return kAvciType; }
  AvciVanc* CloneForCaching() const override { return new AvciVanc(*this); }
};

class AvcVancCache : public SeiDataCache<AvcVanc>, public AncReader, public AncPacketsSource {
public:
  AvcVancCache() : totalVancSize(0) {}
  ~AvcVancCache() override {}

  void Reset() override;
  // Into an empty cache whose pool holds the other record format, the pool
  // is deleted first; the total size grows by the packet's size.
  bool AddEntry(AvcVanc& packet) override;
  virtual unsigned GetTotalVancSize() const { return totalVancSize; }
  // Every packet of the field (1 or 2; 0 for both) to the receiver, from
  // the first. False when the receiver is not ready, gives no buffer or
  // refuses a packet (packets handed over before stay with it).
  bool GetAncPackets(AncPacketsReceiver* receiver, VxFieldId field) override;

  unsigned GetPacketCount() const override { return GetNumEntries(); }
  // Packet index without moving the iterator; the default record when the
  // pool has no object there. Callers bound index by GetPacketCount().
  AncPacketInfo GetPacket(unsigned index) const override;
  unsigned GetPacketsAsSgl(ReadOnlySgEntry_t*, unsigned, unsigned, unsigned) const override { return 0; }
  unsigned GetPacketCount(unsigned, unsigned) const override { return 0; }

private:
  unsigned totalVancSize;
};
