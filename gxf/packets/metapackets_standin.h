// STAND-IN: the map and UMF packet classes. The packet pool makes and keeps
// them, so they exist as packet classes now; their payload codecs are not
// built yet, so decode answers "unimplemented" (code 14) and consumes
// nothing. Replace with the real classes when the metadata packets land.
#pragma once

#include "gxf/packets/gxfpacket.h"

namespace GxfTypes {

class MapPacket : public Packet {
public:
  explicit MapPacket(PacketPool& pool);
  void reset(Packet const& header) override { resetHeader(header); }
  void reset(PacketType type) override { resetHeader(type); }
  OpResult decode(GxfBuffer& in) override;
  // Only the packet itself: nothing of the payload is known to compare.
  bool isEqual(Packet const& other) const override { return &other == this; }
  AutoRefPtr<MapPacket> getMapPacket() override { return AutoRefPtr<MapPacket>(this); }
};

class UmfPacket : public Packet {
public:
  // The UMF vocabulary under the names the UMF payload uses.
  struct MediaDesc {
    using ColorSampling = UmfColorSampling;
    using GopStructure = UmfGopStructure;
    using FrameFieldStructure = UmfFrameFieldStructure;
    using MpegType = UmfMpegType;
    using Aspect = UmfAspect;
    using TimecodeType = UmfTimecodeType;
  };
  using KeyType = UmfKeyType;
  using GxfUserDataType = UmfUserDataType;

  // A part of a UMF payload being written; on the wire a UMF packet.
  class UmfPacketChunk : public Packet {
  public:
    explicit UmfPacketChunk(PacketPool& pool);
    void reset(Packet const& header) override { resetHeader(header); }
    void reset(PacketType type) override { resetHeader(type); }
    OpResult decode(GxfBuffer& in) override;
    bool isEqual(Packet const& other) const override { return &other == this; }
  };

  explicit UmfPacket(PacketPool& pool);
  void reset(Packet const& header) override { resetHeader(header); }
  void reset(PacketType type) override { resetHeader(type); }
  OpResult decode(GxfBuffer& in) override;
  bool isEqual(Packet const& other) const override { return &other == this; }
  AutoRefPtr<UmfPacket> getUmfPacket() override { return AutoRefPtr<UmfPacket>(this); }
};

}  // namespace GxfTypes
