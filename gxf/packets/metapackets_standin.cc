// STAND-IN: the map and UMF packet classes without their payload codecs.
#include "gxf/packets/metapackets_standin.h"

namespace GxfTypes {

// Each constructor only passes its packet type and the pool to Packet, and each decode returns an
// error without reading its unnamed buffer, so a caller gets a failed result, not an empty packet.
MapPacket::MapPacket(PacketPool& pool) : Packet(packetMap, pool) {}

OpResult MapPacket::decode(GxfBuffer&) {
  return gxfError(GxfOpSubsystem::unimplemented, GXF_WHERE, "map packet payload is not decoded");
}

UmfPacket::UmfPacket(PacketPool& pool) : Packet(packetUmf, pool) {}

OpResult UmfPacket::decode(GxfBuffer&) {
  return gxfError(GxfOpSubsystem::unimplemented, GXF_WHERE, "UMF packet payload is not decoded");
}

// Chunks are told apart from whole UMF packets by this type.
UmfPacket::UmfPacketChunk::UmfPacketChunk(PacketPool& pool) : Packet(packetUmfChunk, pool) {}

OpResult UmfPacket::UmfPacketChunk::decode(GxfBuffer&) {
  return gxfError(GxfOpSubsystem::unimplemented, GXF_WHERE, "UMF chunk payload is not decoded");
}

}  // namespace GxfTypes
