// The user_data_unregistered SEI message (payload type 5): a 16-byte UUID
// and a payload of the UUID owner's making. Four UUIDs are known:
//   IPV metadata            sample number, timecode, originator, shot-change
//                           metrics in one 43-byte packet
//   Panasonic AVC-Intra     a "UMID" packet (timecode and signal type in
//                           DV-style packs) and a "VANC" packet (an area of
//                           AVC-Intra VANC records and 0xFF filler)
//   proxy VANC              one ProxyVanc record per message (ours)
//   maker user data         a data type byte and a flag (ours)
// The UUIDs of the system's own payloads are in files it wrote: they never
// change.
//
// SeiUserDataUnregistered reads the UUID and tells which payload follows;
// the caller then decodes the payload with its own class. For writing, the
// message encodes a payload it is given (and does not own).
#pragma once

#include <cstdint>

#include "codecs/common/ancillarytypes.h"
#include "codecs/avc/avcintratypes.h"
#include "codecs/avc/avcsei.h"
#include "codecs/avc/avcvanc.h"
#include "foundation/genericid.h"
#include "mediatimecode.h"
#include "vidfmt.h"

extern unsigned char const IpvSeiUuid[16];
extern unsigned char const PanasonicAvciSeiUuid[16];
extern unsigned char const ProxyVancDataSeiUuid[16];
extern unsigned char const MarventaUserDataSeiUuid[16];

class SeiUserDataUnregistered : public SeiMessage {
public:
  enum Kind : uint32_t { KindNone = 0, KindProxyVanc = 1, KindMarventa = 2, KindIpv = 3, KindPanasonicAvci = 4 };

  SeiUserDataUnregistered() : SeiMessage(seiUserDataUnregistered) {}
  // Copies the 16 bytes; the payload stays the caller's.
  SeiUserDataUnregistered(const unsigned char* uuid, DataPacket* payload);

  // 16 plus the payload's size.
  unsigned size() const override;
  // The UUID and the kind it names; always true, the payload is not read.
  bool decode(BitDecoder& r) override;
  // Header, UUID and payload; false without room for size() bytes or
  // without a payload, else the payload's result.
  bool encode(BitEncoder& w) override;
  Kind getType() const { return kind; }
  GenericId<16> const& getUuid() const { return uuid; }

protected:
  GenericId<16> uuid;
  DataPacket* payload = nullptr;
  Kind kind = KindNone;
};

class SeiProxyVancData : public SeiUserDataUnregistered {
public:
  explicit SeiProxyVancData(SMPTE_291M::AncPacket* packet)
      : SeiUserDataUnregistered(ProxyVancDataSeiUuid, packet) {}
};

class IpvSeiMessage : public SeiUserDataUnregistered {
public:
  // The 4-bit modulation level carried in the packet header.
  enum ModLevelType : uint32_t { ModLevelNone = 0 };

  class IpvPacket : public DataPacket, public SeiDataCacheable {
  public:
    static constexpr unsigned kSize = 43;

    // All zero, the timecode invalid.
    IpvPacket();
    // metrics: three records (null: zeros). Of originator at most 8
    // characters are taken, up to its NUL; the rest is zero.
    IpvPacket(ShotChangeLibrary::ShotChangeChannel const* metrics, unsigned sampleNumber, VxTcData tc,
              VxFieldRate fieldRate, char const* originator, ModLevelType modLevel);
    IpvPacket(IpvPacket const&) = default;
    IpvPacket& operator=(IpvPacket const&) = default;
    ~IpvPacket() override {}

    unsigned size() const override { return kSize; }
    // The timecode is made invalid first. A header that is not IPV's gives
    // an empty packet and success; an unknown block type fails.
    bool decode(BitDecoder& r) override;
    bool encode(BitEncoder& w) override;
    IpvPacket* CloneForCaching() const override { return new IpvPacket(*this); }
    virtual void encodeHeader(BitEncoder& w);
    virtual void encodeOriginator(BitEncoder& w);
    virtual void encodeShotChangeData(BitEncoder& w);
    // An invalid timecode is written as hours 25 and stays invalid here.
    virtual void encodeTimecode(BitEncoder& w, unsigned blockType);

    // The header; returns the length of the blocks behind it, 0 when the
    // header is not IPV's.
    unsigned decodeHeader(BitDecoder& r);
    // One block; returns its bytes, 0 for an unknown type.
    unsigned decodeBlock(BitDecoder& r);
    void decodeTimecodeBlock(BitDecoder& r, unsigned blockType);
    void decodeOriginatorBlock(BitDecoder& r);
    void decodeShotChangeBlock(BitDecoder& r);
    // The binary group flags of the timecode at the packet's field rate:
    // BGF0 in bit 0, BGF1 in bit 1, BGF2 in bit 2 (0 when not available).
    unsigned getBGFBs() const;

    ShotChangeLibrary::ShotChangeChannel const* Metrics() const { return metrics; }
    unsigned SampleNumber() const { return sampleNumber; }
    ModLevelType ModLevel() const { return modLevel; }
    VxTcData timecode() const { return tc; }
    char const* Originator() const { return originator; }

  private:
    ShotChangeLibrary::ShotChangeChannel metrics[3];
    uint32_t sampleNumber = 0;
    ModLevelType modLevel = ModLevelNone;
    VxTcData tc;
    VxFieldRate fieldRate = vxFldRateInvalid;
    char originator[9] = {};
  };

  explicit IpvSeiMessage(IpvPacket* packet) : SeiUserDataUnregistered(IpvSeiUuid, packet) {}
};

// One BCD byte of an IPV timecode block: tens in bits 6-4, units in 3-0.
unsigned decodeIpvBcd(BitDecoder& r);

class SeiPanasonicAvciUserData : public SeiUserDataUnregistered {
public:
  static constexpr uint32_t kUmid = 0x554D4944;
  static constexpr uint32_t kVanc = 0x56414E43;

  // The "UMID" packet: five DV-style packs (timecode, user bits, source with
  // the signal type, and copies of the first two) and 0xFF filler.
  class Type1Packet : public DataPacket {
  public:
    struct DvPack {
      unsigned char bytes[8];
    };
    static constexpr unsigned kSize = 481;

    Type1Packet() { tc.Zero(); }
    unsigned size() const override { return kSize; }
    // From the byte after the subtype: signal type, timecode, and the rest
    // of the packet skipped. False on a pack not where it belongs, a signal
    // type not accepted or data that run out.
    bool decode(BitDecoder& r) override;
    // The subtype and the 477 bytes; clears the dirty flag.
    bool encode(BitEncoder& w) override;
    bool decodeStype(BitDecoder& r);
    bool decodeTimecode(BitDecoder& r);
    static bool readDvPack(BitDecoder& r, DvPack& pack);
    static void writeDvPack(BitEncoder& w, DvPack const& pack);

    VxTcData getTimecode() const { return tc; }
    AvcIntraTypes::AvcIntraStype getStype() const { return stype; }
    bool isValid() const { return stype != AvcIntraTypes::StypeUnknown; }
    bool isDirty() const { return dirty; }
    void setTimecode(VxTcData const& t) {
      tc = t;
      dirty = true;
    }
    void setStype(AvcIntraTypes::AvcIntraStype s) {
      stype = s;
      dirty = true;
    }
    // No signal type, the timecode invalid.
    void reset() {
      stype = AvcIntraTypes::StypeUnknown;
      tc.Init();
    }

  private:
    // The timecode pack (0x13 or 0x63) and the user-bits pack (0x14 or 0x64).
    DvPack timecodePack(unsigned char id, bool field50Mark, bool field60Mark) const;
    DvPack userbitsPack(unsigned char id) const;

    VxTcData tc;
    AvcIntraTypes::AvcIntraStype stype = AvcIntraTypes::StypeUnknown;
    bool dirty = false;
  };

  // The "VANC" packet: AVC-Intra VANC records of the cache in an area of
  // fixed size, then 0xFF filler.
  class Type2Packet : public DataPacket {
  public:
    Type2Packet(AvcIntraTypes::AvcIntraStype s, AvcVancCache& c) : stype(s), cache(c) {}

    // 5764 for the 1080-line types, 2884 for the 720-line ones, else 0.
    static unsigned size(AvcIntraTypes::AvcIntraStype s);
    static unsigned vancPayloadSize(AvcIntraTypes::AvcIntraStype s);
    unsigned size() const override { return size(stype); }
    virtual unsigned vancPayloadSize() const { return vancPayloadSize(stype); }

    // From the byte after the subtype: the records up to the first that
    // fails or would run past the area go to the cache, and the reader ends
    // at the end of the area. False when the data end before it.
    bool decode(BitDecoder& r) override;
    // False without room, for an unknown signal type, for records of another
    // format, or when the records do not fit the area (nothing is written
    // then).
    bool encode(BitEncoder& w) override;

  private:
    AvcIntraTypes::AvcIntraStype stype;
    AvcVancCache& cache;
  };

  SeiPanasonicAvciUserData() : SeiUserDataUnregistered(PanasonicAvciSeiUuid, nullptr) {}
  explicit SeiPanasonicAvciUserData(Type1Packet* p) : SeiUserDataUnregistered(PanasonicAvciSeiUuid, p), subtype(kUmid) {}
  explicit SeiPanasonicAvciUserData(Type2Packet* p) : SeiUserDataUnregistered(PanasonicAvciSeiUuid, p), subtype(kVanc) {}

  // The 32-bit subtype; anything but "UMID" or "VANC" stores 0 and fails.
  bool decode(BitDecoder& r) override;
  uint32_t getType() const { return subtype; }

private:
  uint32_t subtype = 0;
};

// The maker's user data: a data type byte (1 or 2) and, for the two known
// payloads, one flag byte.
class MarventaUserData : public DataPacket {
public:
  enum DataType : uint32_t { DataType1 = 1, DataType2 = 2, DataTypeUnknown = 3 };

  MarventaUserData() : dataType(DataTypeUnknown), dataSize(0) {}
  MarventaUserData(DataType t, unsigned s) : dataType(t), dataSize(s) {}

  unsigned size() const override { return dataSize + 1; }
  // The type byte: 1 and 2 succeed with data size 1, any other value
  // gives type 3, size 0 and false.
  bool decode(BitDecoder& r) override;
  bool encode(BitEncoder& w) override;
  DataType getType() const { return dataType; }

protected:
  DataType dataType;
  unsigned dataSize;
};

class SceneChange : public MarventaUserData {
public:
  explicit SceneChange(bool v) : MarventaUserData(DataType2, 1), value(v) {}
  // One byte, read behind the type byte: non-zero is true.
  bool decode(BitDecoder& r) override;
  bool encode(BitEncoder& w) override;
  bool get() const { return value; }

private:
  bool value;
};

class FrameSynth : public MarventaUserData {
public:
  explicit FrameSynth(bool v) : MarventaUserData(DataType2, 1), value(v) {}
  bool decode(BitDecoder& r) override;
  bool encode(BitEncoder& w) override;
  bool get() const { return value; }

private:
  bool value;
};
