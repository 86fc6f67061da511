// Helpers of the GXF index tests: maps built from track descriptions,
// media packets decoded at a file offset, and an index initialised from a
// map.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../metadata/gxfmeta_testutil.h"
#include "gxf/index/gxfindex.h"

namespace gxfindextest {

using namespace gxfmetatest;

// Track descriptions of the map, by media type byte (0x80 | type).
inline Bytes fieldsTag(int fields) { return tag(0x52, be(static_cast<unsigned>(fields), 4)); }
inline Bytes rateTag(unsigned code) { return tag(0x50, be(code, 4)); }
// MPEG-2 625 with the aux text (long GOP when it names P or B pictures).
inline Bytes mpegTrack(unsigned number, std::string const& aux = "Ver 1\nBr 30000000.0\nPpi 3\nBpiop 3\n",
                       int fields = 2) {
  std::string t = aux;
  t.push_back('\0');
  return track(0x8C, 0xC0 | number, {tag(0x4F, text(t)), rateTag(6), fieldsTag(fields)});
}
inline Bytes audioTrack(unsigned number, unsigned type = 10) { return track(0x80 | type, 0xC0 | number, {rateTag(6)}); }
inline Bytes timecodeTrack(unsigned number) {
  return track(0x88, 0xC0 | number, {tag(0x4D, Bytes(8, 0)), rateTag(6), fieldsTag(2)});
}
inline Bytes ancTrack(unsigned number, Bytes const& aux) {
  return track(0x95, 0xC0 | number, {tag(0x4D, aux), rateTag(6), fieldsTag(2)});
}

// A map of the tracks, decoded.
inline AutoRefPtr<MapPacket> mapOf(PacketPool& pool, std::vector<Bytes> const& tracks) {
  Held h(mapPacketOf(mapPayload({}, tracks)));
  Decoded d = decodePacket(pool, h.buf);
  AutoRefPtr<MapPacket> map = asMapPacket(d.packet.get());
  EXPECT_NE(map.get(), nullptr);
  return map;
}

// A media packet of the type and track at field, coded length bytes long,
// lying at offset; info holds the field information bytes.
struct Media {
  unsigned type = 12;
  unsigned track = 0;
  unsigned field = 0;
  unsigned long long offset = 1000;
  unsigned length = 64;
  Bytes info = {0x0E, 0, 0, 0};   // an MPEG P frame
};
inline AutoRefPtr<MediaPacket> decodeMedia(PacketPool& pool, Media const& m, Bytes const& essence = {}) {
  MediaFields f;
  f.mediaType = m.type;
  f.trackByte = 0xC0 | m.track;
  f.field = m.field;
  f.timeline = m.field;
  f.info = m.info;
  Bytes body = essence;
  if (body.empty()) body.assign(m.length > 32 ? m.length - 32 : 0, 0);
  Held h(mediaPacket(f, body), m.offset);
  Decoded d = decodePacket(pool, h.buf);
  AutoRefPtr<MediaPacket> p = d.packet.get() ? d.packet->getMediaPacket() : AutoRefPtr<MediaPacket>();
  EXPECT_NE(p.get(), nullptr);
  return p;
}

// Field information of MPEG pictures.
inline Bytes picture(unsigned type) { return {static_cast<unsigned char>(0x0C | type), 0, 0x10, 0}; }

// The entry of a media packet whose field zero is set from the index's
// detail, as the stream sets it.
inline IndexEntry entryOf(PacketPool& pool, GxfIndexer const& index, Media const& m) {
  AutoRefPtr<MediaPacket> p = decodeMedia(pool, m);
  if (TrackDetail const* td = index.findTrackDetail(m.track)) p->setMediaFieldZero(*td);
  return IndexEntry(*p);
}

// A short text of an entry for failure messages and comparisons.
inline std::string describe(IndexEntry const& e) {
  if (!e.isValid()) return "none";
  return std::to_string(e.getFileOffset()) + ":t" + std::to_string(e.getHeader().getTrackNum()) + "f" +
         std::to_string(e.getHeader().getMediaField());
}

}  // namespace gxfindextest
