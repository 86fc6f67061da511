// The UMF packet (type 0xFD): a GXF file's descriptive metadata. One UMF
// may be cut over several packets; each starts with a 5-byte preamble (the
// packet's place in the sequence and how many payload bytes it carries).
// The object decodes one packet, gathers the payload of the sequence
// (prependPayload) and, once the last packet arrived, parses the joined
// payload into its sections (decodeFinal). Edits are made on a clone,
// fitted back into the size the UMF had in the file (update) and written as
// one or more packets of at most 32768 payload bytes (encode).
//
// Joined payload, least significant byte first: payload description (48),
// material description (56), a track description per track (4), a media
// description per track segment (160), user data, index (16 when present),
// XML, then the bytes that follow, kept as read.
#pragma once

#include <cstdint>

#include "foundation/autorefptr.h"
#include "foundation/fixedminvector.h"
#include "gxf/metadata/gxfxml.h"
#include "gxf/metadata/umfdesc.h"
#include "gxf/metadata/umfuserdata.h"
#include "gxf/packets/gxfbuffer.h"
#include "gxf/packets/gxfpacket.h"

namespace GxfTypes {

class UmfPacket : public Packet {
public:
  using MaterialDesc = UmfParts::MaterialDesc;
  using TrackDesc = UmfParts::TrackDesc;
  using MediaDesc = UmfParts::MediaDesc;
  using UmfIndex = UmfParts::UmfIndex;
  using UmfFillerData = UmfParts::UmfFillerData;
  using GxfKey = UmfParts::GxfKey;
  using UserData = UmfParts::UserData;
  using UserDataKey = UmfParts::UserDataKey;
  using UserDataPair = UmfParts::UserDataPair;
  using UserDataSet = UmfParts::UserDataSet;
  using KeyType = UmfKeyType;
  using GxfUserDataType = UmfUserDataType;

  static constexpr unsigned kPreambleSize = 5;
  static constexpr unsigned kMaxChunk = 32768;
  static constexpr unsigned kMaxTracks = 128;
  // A joined UMF larger than this is refused (error 9).
  static constexpr unsigned kMaxJoined = 8u << 20;

  class Preamble {
  public:
    Preamble() = default;
    Preamble(UmfPacketOrder order, unsigned length) : order_(order), length_(length), valid_(true) {}
    void reset() { *this = Preamble(); }
    UmfPacketOrder getPacketOrder() const { return order_; }
    unsigned getPayloadLength() const { return length_; }
    bool isComplete() const { return order_ == umfOrderLast || order_ == umfOrderOnly; }
    bool isValid() const { return valid_; }
    OpResult decode(GxfBuffer& in, unsigned avail);
    OpResult encode(GxfBuffer& out) const;
    AutoPtr<char> toString() const;
    FormatStr& toString(unsigned indent, FormatStr& out) const;

  private:
    UmfPacketOrder order_ = static_cast<UmfPacketOrder>(0xFFFFFFFFu);
    uint32_t length_ = 0;
    bool valid_ = false;
  };

  class PayloadDesc {
  public:
    static constexpr unsigned kSize = 48;
    enum Field { totLen, version, nTracks, trackOff, trackLen, nSegs, mediaOff, mediaLen, udOff, udLen, idxOff,
                 idxLen, nFields };

    PayloadDesc() = default;
    void reset() { *this = PayloadDesc(); }
    bool isValid() const { return valid_; }
    unsigned get(Field f) const { return fields_[f]; }
    void set(Field f, unsigned v) { fields_[f] = v; }
    unsigned getNTracks() const { return fields_[nTracks]; }
    unsigned getUserDataLength() const { return fields_[udLen]; }
    unsigned getIndexLength() const { return fields_[idxLen]; }
    void setUserDataLength(unsigned v) { fields_[udLen] = v; }
    void setIndexOffset(unsigned v) { fields_[idxOff] = v; }
    void setIndexSize(unsigned v) { fields_[idxLen] = v; }
    bool isEqual(PayloadDesc const& o) const;
    // Error 9 when short; 10 for a version other than 3, section lengths
    // beyond the total, or more than 128 tracks.
    OpResult decode(GxfBuffer& in, unsigned avail);
    OpResult encode(GxfBuffer& out) const;
    AutoPtr<char> toString() const;
    FormatStr& toString(unsigned indent, FormatStr& out) const;

  private:
    uint32_t fields_[nFields] = {};
    bool valid_ = false;
  };

  // One packet of a UMF being written.
  class UmfPacketChunk : public Packet {
  public:
    explicit UmfPacketChunk(PacketPool& pool) : Packet(packetUmfChunk, pool) {}
    explicit UmfPacketChunk(Packet& header) : Packet(header) {}
    void reset(Packet const& header) override;
    void reset(PacketType type) override;
    OpResult decode(GxfBuffer&) override { return gxfError(GxfOpSubsystem::unimplemented, GXF_WHERE); }
    bool isEqual(Packet const&) const override { return false; }
    void init(UmfPacketOrder order, unsigned length);
    // The header, the preamble and the chunk's bytes from the front of
    // payload (consumed), then the pad.
    OpResult encode(GxfBuffer& out, GxfBuffer& payload) const;
    using Packet::encode;

  private:
    Preamble preamble_;
    uint32_t chunkLength_ = 0;
    uint32_t padLength_ = 0;
    bool initialised_ = false;
  };

  explicit UmfPacket(PacketPool& pool);
  explicit UmfPacket(Packet& header);

  void reset(Packet const& header) override;
  void reset(PacketType type) override;
  OpResult encode(GxfBuffer& out) const override;
  // One packet of the sequence from the bytes after its header: info 1
  // when it ends the sequence, 0 when more follow.
  OpResult decode(GxfBuffer& in) override;
  bool isEqual(Packet const& other) const override;
  bool needsAllData(GxfBuffer&) const override { return true; }
  unsigned getPart1Length() const override { return kPreambleSize; }
  unsigned getPart2Length() const override { return preamble_.getPayloadLength(); }
  unsigned calcLength() const override;
  unsigned getPacketOrder() const override { return preamble_.getPacketOrder(); }
  bool isValid() const override { return valid_ && Packet::isValid(); }
  AutoPtr<char> toString() const override;
  void toString(unsigned indent, FormatStr& s) const override;

  // Puts the payload previous gathered in front of this packet's part.
  void prependPayload(UmfPacket& previous);
  OpResult decodeFinal();
  bool isComplete() const { return preamble_.isComplete(); }

  Preamble const& getPreamble() const { return preamble_; }
  PayloadDesc const& getPayloadDesc() const { return payloadDesc_; }
  MaterialDesc& getMaterialDesc() { return material_; }
  FixedMinVector<TrackDesc, 20u> const& getTrackDesc() const { return tracks_; }
  FixedMinVector<MediaDesc, 17u> const& getMediaDesc() const { return media_; }
  FixedMinVector<MediaDesc, 17u>& getMediaDesc() { return media_; }
  MediaDesc* getMediaDesc(UmfTrackNum const& num);
  GxfXmlTrack const* getXmlTrack(UmfTrackNum const& num) const;
  GxfXmlTree const& getXmlTree() const { return xmlTree_; }
  UserDataSet& getUserData() { return userData_; }
  UmfIndex const& getIndex() const { return index_; }
  GxfPreservedData const& getXmlData() const { return xmlData_; }
  GxfPreservedData const& getTrailingData() const { return trailing_; }
  unsigned getFillerCount() const { return filler_.size(); }
  unsigned getDecodedPayloadSize() const { return decodedSize_; }
  bool hasXml() const { return xmlData_.size() != 0; }
  void discardXml();
  void addFillerBytes(unsigned n) { filler_.addFillBytes(n); }

  unsigned calcTrackDescSize() const { return TrackDesc::kSize * tracks_.size(); }
  unsigned calcMediaDescSize() const { return MediaDesc::kSize * media_.size(); }
  unsigned calcUserDataSize() const { return userData_.size(); }
  unsigned calcPayloadSize() const;
  unsigned calcIndexOffset() const;
  unsigned calcXmlOffset() const;
  static unsigned calcPacketPad(unsigned n) { return (4 - n % 4) % 4; }

  OpResult updateSize();
  OpResult update();
  AutoRefPtr<UmfPacket> clone() const;

private:
  void resetParts(bool valid);

  Preamble preamble_;
  PayloadDesc payloadDesc_;
  MaterialDesc material_;
  FixedMinVector<TrackDesc, 20u> tracks_;
  FixedMinVector<MediaDesc, 17u> media_;
  UserDataSet userData_;
  UmfIndex index_;
  GxfPreservedData xmlData_;
  GxfPreservedData trailing_;
  UmfFillerData filler_;
  uint32_t decodedSize_ = 0;
  GxfXmlTree xmlTree_;
  GxfBuffer accum_;
  bool overflow_ = false;   // the joined payload outgrew kMaxJoined
  bool valid_ = false;
};

// The packet as a UMF packet; empty when p is null or of another class.
AutoRefPtr<UmfPacket> asUmfPacket(Packet* p);

}  // namespace GxfTypes
