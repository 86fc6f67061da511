// The map packet: its sections and tail, track types and numbers, tags of
// every kind with lengths that do or do not match, failures and their
// texts, tag sets, reuse from the pool, clones and track numbers.
#include <gtest/gtest.h>

#include "gxfmeta_testutil.h"

namespace mappacket_test {

using namespace gxfmetatest;
using Track = MapPacket::Track;

// The payload's result and the map it was read into, kept together because a failed decode still
// hands back a packet: the failure rows check both the code and isValid().
struct Map {
  OpResult result;
  AutoRefPtr<MapPacket> map;
};
// Sends one packet's bytes through decodePacket and keeps the payload's result beside the map. The
// buffer ends with this call, so the tests afterwards see only what the map itself holds. The
// bytes must be those of a map packet, though its payload may be broken; the callers dereference
// the map without a check of their own.
Map decodeMap(PacketPool& pool, Bytes const& packet) {
  Held h(packet);
  Decoded d = decodePacket(pool, h.buf);
  Map m{d.payloadResult, asMapPacket(d.packet.get())};
  // EXPECT and not ASSERT: gtest's fatal checks return without a value, which does not compile in
  // a function that returns one.
  EXPECT_NE(m.map.get(), nullptr);
  return m;
}

// The number is or-ed into the low bits of the number byte, so 2 gives 0xC2; above 63 it would run
// into the two top bits. The \0 written inside a literal is part of the tag's value.
Bytes mpegTrack(unsigned number = 0) {
  return track(0x8C, 0xC0 | number, {tag(0x4C, text("ES.M0\0")), tag(0x4F, text("Ver 1\nBr 5\nar 0\nVi 1\n\0")),
                                     tag(0x50, be(6, 4)), tag(0x51, be(2, 4)), tag(0x52, be(2, 4))});
}
// The tests pass 8 bytes of aux, with the hour in byte 3: {0, 0, 0, 0x0A, ...} reads as 10 hours,
// while 0x80 in that byte makes the track unstriped.
Bytes tcTrack(unsigned number, Bytes const& aux) {
  return track(0x88, 0xC0 | number, {tag(0x4D, aux), tag(0x50, be(6, 4))});
}

// Each row is decoded, its parts counted, and then encoded to exactly the bytes it came from. In
// "tail kept" the bytes {0, 9, 8} behind the last track belong to neither section and must still
// be written back.
TEST(GxfMapPacket, SectionsAndTail) {
  PacketPool pool;
  struct Row {
    char const* name;
    Bytes payload;
    unsigned tags, tracks, tail;
  } const rows[] = {
      {"empty", mapPayload({}, {}), 0, 0, 0},
      {"tail kept", mapPayload({tag(0x41, be(0, 4)), tag(0x42, be(50, 4))}, {mpegTrack()}, {0, 9, 8}), 2, 1, 3},
      {"no tail", mapPayload({tag(0x40, text("name\0"))}, {mpegTrack(), tcTrack(1, {0, 0, 0, 0x0A, 0, 0, 0, 0})}), 1, 2, 0},
  };
  for (Row const& r : rows) {
    Bytes packet = mapPacketOf(r.payload);
    Map m = decodeMap(pool, packet);
    ASSERT_TRUE(m.result) << r.name << " " << vxtest::textOf(m.result);
    EXPECT_TRUE(m.map->isValid()) << r.name;
    EXPECT_EQ(m.map->getMaterial().size(), r.tags) << r.name;
    EXPECT_EQ(m.map->getTracks().size(), r.tracks) << r.name;
    EXPECT_EQ(m.map->getPreservedTail().size(), r.tail) << r.name;
    EXPECT_EQ(encoded(*m.map), packet) << r.name;
    // The clone is compared by value and by its encoded bytes, so a field that isEqual passes over
    // still shows if it was not copied.
    AutoRefPtr<Packet> c = m.map->clone();
    ASSERT_NE(c.get(), nullptr);
    EXPECT_TRUE(c->isEqual(*m.map));
    EXPECT_EQ(encoded(*c), packet) << r.name;
  }
}

TEST(GxfMapPacket, TypeAndNumberBytes) {
  PacketPool pool;
  // 0x0B and 0x8B differ only in bit 7 and give the same media type. The number bytes 0x00, 0x41
  // and 0x45 give 0, 1 and 5.
  Bytes payload = mapPayload({}, {track(0x0B, 0x00, {}), track(0x8B, 0x41, {}), track(0x16, 0x45, {})});
  NoteSink notes;
  Map m = decodeMap(pool, mapPacketOf(payload));
  ASSERT_TRUE(m.result);
  MapPacket::Tracks const& t = m.map->getTracks();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].getMediaType(), tmtMpeg2_525);
  EXPECT_EQ(t[1].getMediaType(), tmtMpeg2_525);
  EXPECT_EQ(t[2].getTrackNum(), 5u);
  EXPECT_EQ(notes.count(GxfOpSubsystem::internalError), 1u);   // 5 where 2 was due
  Bytes out = encoded(*m.map);
  // The first track starts after the 16-byte packet header and 6 payload bytes: 2 of preamble, 2
  // of material length and 2 of track length, as there are no material tags.
  EXPECT_EQ(out[16 + 6], 0x8B);   // bit 7 set on writing
  // Two tracks without tags take 4 bytes each (type, number, 2 of length), so the third starts at
  // 30 and its number byte is at 31. That byte is written as read and gains no bit 7.
  EXPECT_EQ(out[16 + 6 + 4 + 4 + 1], 0x45);
}

// A gap in the numbers, 0 followed by 2, is no failure: both tracks stay and one note is raised.
TEST(GxfMapPacket, TracksOutOfSequenceAreKeptAndReportedOnce) {
  PacketPool pool;
  NoteSink notes;
  Map m = decodeMap(pool, mapPacketOf(mapPayload({}, {mpegTrack(0), mpegTrack(2)})));
  ASSERT_TRUE(m.result);
  EXPECT_EQ(m.map->getTracks().size(), 2u);
  EXPECT_EQ(notes.count(GxfOpSubsystem::internalError), 1u);
}

TEST(GxfMapPacket, FailuresAndTheirTexts) {
  NoteSink notes;
  PacketPool pool;
  Bytes good = mpegTrack();
  // A row breaks one thing and names the code it must give. The texts are parts that have to
  // appear somewhere in the message: packet, then track, then tag, as far down as the failure
  // lies. An empty list checks the code alone.
  struct Row {
    char const* name;
    Bytes payload;
    int code;
    std::vector<char const*> texts;
  } const rows[] = {
      {"M beyond the payload", [] { Bytes b = mapPayload({}, {}); b[3] = 9; return b; }(),
       GxfOpSubsystem::badDecodeSize, {}},
      {"T beyond the payload", [] { Bytes b = mapPayload({}, {}); b[5] = 1; return b; }(),
       GxfOpSubsystem::badDecodeSize, {}},
      {"one preamble byte", Bytes{0xE0}, GxfOpSubsystem::badDecodeSize, {}},
      {"a material tag of no kind", mapPayload({tag(0x4C, text("x"))}, {}), GxfOpSubsystem::badDecodeSize, {}},
      {"a bad tag in track 3", mapPayload({}, {good, good, good, track(0x95, 3, {tag(0x53, be(1, 4))})}),
       GxfOpSubsystem::badDecodeData, {"MapPkt:", "AncillaryData, Track 3:", "Tag type=83,len=4 unknown"}},
      {"D beyond the section", mapPayload({}, {[] { Bytes b = track(0x8A, 0, {}); b[3] = 40; return b; }()}),
       GxfOpSubsystem::badDecodeSize, {"MapPkt:"}},
      {"a tag beyond its track", mapPayload({}, {[] { Bytes b = track(0x8A, 0, {tag(0x4E, be(1, 4))}); b[5] = 9;
                                                       // Byte 5 is the tag's length, behind the 4 bytes of
                                                       // track header and the tag's type. It says 9 where
                                                       // only 4 value bytes follow, so the tag runs out of
                                                       // its track although the track itself fits.
                                                       return b; }()}),
       GxfOpSubsystem::badDecodeSize, {"AudioPCM_16, Track 0:"}},
      {"a number tag shorter than its value", mapPayload({}, {track(0x8A, 0, {tag(0x50, be(1, 2))})}),
       GxfOpSubsystem::badDecodeData, {"MapPkt:"}},
  };
  for (Row const& r : rows) {
    Map m = decodeMap(pool, mapPacketOf(r.payload));
    EXPECT_EQ(m.result.getCode(), r.code) << r.name;
    EXPECT_FALSE(m.map->isValid()) << r.name;
    std::string t = vxtest::textOf(m.result);
    for (char const* part : r.texts) EXPECT_TRUE(vxtest::contains(t, part)) << r.name << ": " << t;
    m.result.discard();
  }
}

// Tags whose length differs from their value's width, and texts with and
// without a terminator inside their length: each written back as read.
TEST(GxfMapTags, LengthsAndKinds) {
  // A tag is a type byte, a length byte and that many value bytes. A number or aux tag longer than
  // its value is read and its surplus written as zeros: {0, 0, 0, 7, 1, 2} comes back as {0, 0, 0,
  // 7, 0, 0}. A number tag shorter than its value is refused.
  struct Row {
    char const* name;
    Bytes bytes;
    int code;
    Bytes written;   // empty: the bytes themselves
  } const rows[] = {
      {"u32", tag(0x4E, be(7, 4)), 0, {}},
      {"u32 in 6 bytes", tag(0x4E, {0, 0, 0, 7, 1, 2}), 0, tag(0x4E, {0, 0, 0, 7, 0, 0})},
      {"u32 in 2 bytes", tag(0x4E, {0, 7}), GxfOpSubsystem::badDecodeData, {}},
      {"aux", tag(0x4D, {1, 2, 3, 4, 5, 6, 7, 8}), 0, {}},
      {"aux in 9", tag(0x4D, {1, 2, 3, 4, 5, 6, 7, 8, 9}), 0, tag(0x4D, {1, 2, 3, 4, 5, 6, 7, 8, 0})},
      {"text with its NUL", tag(0x4C, text("abc\0\0")), 0, {}},
      {"text without a NUL", tag(0x4C, text("abcde")), 0, {}},
      {"empty text", tag(0x4C, {}), 0, {}},
      {"no kind", tag(0x55, {1}), GxfOpSubsystem::badDecodeData, {}},
      {"length beyond the list", Bytes{0x4E, 9, 0, 0}, GxfOpSubsystem::badDecodeSize, {}},
  };
  for (Row const& r : rows) {
    Held h(r.bytes);
    Tag<TrackDescTagType> t;
    OpResult res = t.decode(h.buf, static_cast<unsigned>(r.bytes.size()));
    EXPECT_EQ(res.getCode(), r.code) << r.name;
    res.discard();
    // A refused tag has no value to write, so the round trip is for the good rows only.
    if (r.code) continue;
    // The surplus bytes must be consumed too, or the next tag would be read from the middle of
    // this one.
    EXPECT_EQ(h.buf.nOccupied(), 0u) << r.name;
    // 300 bytes hold the longest tag there can be, 2 + 255.
    Bytes out(300);
    GxfBuffer o(out.data(), 300, GxfBuffer::Empty);
    ASSERT_TRUE(t.encode(o)) << r.name;
    out.resize(o.nOccupied());
    EXPECT_EQ(out, r.written.empty() ? r.bytes : r.written) << r.name;
    Tag<TrackDescTagType> copy(t);
    EXPECT_EQ(copy.isEqual(t), t.getType() != trackTagMedia || r.bytes.size() >= 2) << r.name;
  }
  Held kind7(tag(0x60, be(1, 4)));
  Tag<MapTagType> m;
  // The limit of 6 is exactly the tag: 2 bytes of type and length and 4 of value. So it is the
  // type, 0x60 or 96, that fails and not the size.
  OpResult res = m.decode(kind7.buf, 6);
  EXPECT_EQ(vxtest::textOf(res), "Tag type=96,len=4 unknown");
  res.discard();
}

TEST(GxfMapTags, TextForms) {
  Held h(tag(0x4F, text("Ver 1\r\nBr 5\n\nar 0")));
  Tag<TrackDescTagType> t;
  // The limit of 100 is more than the tag needs; its own length byte says where the text ends.
  ASSERT_TRUE(t.decode(h.buf, 100));
  FormatStr s(64);
  t.toString(2, s);
  // Carriage returns and the blank line vanish, the other line ends become commas, and the lines
  // are indented by the 2 passed in.
  EXPECT_STREQ(s.get(), "mpegAux={\n  Ver 1,\n  Br 5,\n  ar 0}");
  Held e(tag(0x4C, {}));
  Tag<TrackDescTagType> empty;
  ASSERT_TRUE(empty.decode(e.buf, 2));
  EXPECT_STREQ(empty.toString().get(), "media={}");
  AuxInfo a;
  for (unsigned i = 0; i < 8; ++i) a.setByte(i, static_cast<unsigned char>(i + 1));
  FormatStr as(64);
  a.toString(as);
  EXPECT_STREQ(as.get(), "0x01.02.03.04.05.06.07.08");
}

TEST(GxfMapTags, SetsAndBits) {
  PacketPool pool;
  // The same three tags in different orders make equal sets, while leaving one out does not. The
  // set has indices 0 to 2, so getTag(3u) gives null.
  Bytes t1 = tag(0x41, be(100, 4)), t2 = tag(0x43, be(7, 4)), t3 = tag(0x40, text("x\0"));
  Map a = decodeMap(pool, mapPacketOf(mapPayload({t1, t2, t3}, {})));
  Map b = decodeMap(pool, mapPacketOf(mapPayload({t3, t2, t1}, {})));
  Map c = decodeMap(pool, mapPacketOf(mapPayload({t3, t2}, {})));
  EXPECT_TRUE(a.map->getMaterial().isEqual(b.map->getMaterial()));
  EXPECT_TRUE(a.map->isEqual(*b.map));
  EXPECT_FALSE(a.map->getMaterial().isEqual(c.map->getMaterial()));
  EXPECT_EQ(a.map->getMaterial().getTag(3u), nullptr);
  // A bound whose tag is absent reads as 0: this set has no 0x41 tag for the first field, but its
  // 0x43 tag gives 7 as the mark in.
  MapPacket::Bounds bounds = c.map->getBounds();
  EXPECT_EQ(bounds.firstField, 0u);
  EXPECT_EQ(bounds.markIn, 7u);
  Map only = decodeMap(pool, mapPacketOf(mapPayload({t1}, {})));
  bounds = only.map->getBounds();
  EXPECT_EQ(bounds.firstField, 100u);
  EXPECT_EQ(bounds.lastField + bounds.markIn + bounds.markOut, 0u);
  bounds.firstField = 5;
  // setBounds reports false here, yet the tag that exists has taken the 5. No tag is added for the
  // other bounds, so the size stays 1; a false result does not mean that nothing changed.
  EXPECT_FALSE(only.map->setBounds(bounds));
  EXPECT_EQ(only.map->getMaterial().getFirstField(), 5u);
  EXPECT_EQ(only.map->getMaterial().size(), 1u);

  AuxInfo aux;
  aux.setByte(3, 0xC0);
  aux.setByte(0, 0xA5);
  // Bits count from the lowest bit of byte 0, so byte 3 covers bits 24 to 31. Its 0xC0 sets bits
  // 30 and 31, which read together as 3. A width of 0 gives 0.
  EXPECT_EQ(aux.getBits(30, 2), 3u);
  EXPECT_EQ(aux.getBits(0, 8), 0xA5u);
  EXPECT_EQ(aux.getBits(0, 0), 0u);
  AuxInfo none;
  Map m = decodeMap(pool, mapPacketOf(mapPayload({}, {track(0x8A, 0, {tag(0x4E, be(1, 4))})})));
  // A value set beforehand shows that getValue clears its output when the tag is absent, and does
  // not leave the old 9 standing.
  none.setByte(0, 9);
  EXPECT_FALSE(m.map->getTracks()[0].getTags().getValue(trackTagAux, none));
  EXPECT_EQ(none.byte(0), 0);
}

// A pooled packet that decodes a map without a tail or a timecode track
// keeps nothing of its earlier use.
TEST(GxfMapPacket, AReusedPacketStartsEmpty) {
  PacketPool pool;
  // Kept only to compare addresses; it is not dereferenced once the block below has let the packet
  // go.
  Packet* first = nullptr;
  {
    Map m = decodeMap(pool, mapPacketOf(mapPayload({}, {mpegTrack(), tcTrack(1, {0, 0, 0, 0x0A, 0, 0, 0, 0})}, {1, 2, 3})));
    ASSERT_TRUE(m.result);
    PerFrameTimecode tc;
    EXPECT_TRUE(m.map->getTracks().getStripedTc(tc));
    EXPECT_EQ(tc.hour(), 10u);
    first = m.map.get();
  }
  // The block has ended and released its map, so the pool can hand out the same object. Without
  // that release this would be a new packet and the test would prove nothing about reuse.
  Map again = decodeMap(pool, mapPacketOf(mapPayload({}, {mpegTrack()})));
  ASSERT_EQ(again.map.get(), first);   // the pool's spare
  EXPECT_EQ(again.map->getPreservedTail().size(), 0u);
  PerFrameTimecode tc;
  EXPECT_FALSE(again.map->getTracks().getStripedTc(tc));
  EXPECT_EQ(encoded(*again.map), mapPacketOf(mapPayload({}, {mpegTrack()})));
}

TEST(GxfMapPacket, TimecodeTracks) {
  PacketPool pool;
  struct Row {
    char const* name;
    std::vector<Bytes> tracks;
    bool striped;
    unsigned hour;
  } const rows[] = {
      {"the second of two wins", {tcTrack(0, {0, 0, 0, 0x0A, 0, 0, 0, 0}), tcTrack(1, {0, 0, 0, 0x0B, 0, 0, 0, 0})}, true, 11},
      {"an unstriped second empties it", {tcTrack(0, {0, 0, 0, 0x0A, 0, 0, 0, 0}), tcTrack(1, {0, 0, 0, 0x80, 0, 0, 0, 0})},
       false, 0},
      {"no timecode track", {mpegTrack()}, false, 0},
  };
  for (Row const& r : rows) {
    Map m = decodeMap(pool, mapPacketOf(mapPayload({}, r.tracks)));
    ASSERT_TRUE(m.result) << r.name;
    PerFrameTimecode tc;
    // The last timecode track decides. An unstriped second track hides the code of the first, so
    // the answer is false and not hour 10.
    EXPECT_EQ(m.map->getTracks().getStripedTc(tc), r.striped) << r.name;
    if (r.striped) {
      EXPECT_EQ(tc.hour(), r.hour) << r.name;
    }
    // A size of 2 stands for the rows that have timecode tracks; the track is found even where its
    // timecode is unstriped.
    EXPECT_EQ(m.map->getTimecodeTrack() != nullptr, r.tracks.size() == 2) << r.name;
  }
}

TEST(GxfMapPacket, UmfTrackNumbers) {
  PacketPool pool;
  Map m = decodeMap(pool, mapPacketOf(mapPayload({}, {track(0x8B, 0, {}), track(0x89, 1, {}), track(0x8A, 2, {})})));
  ASSERT_TRUE(m.result);
  // UMF numbers count within one encoding and not over the whole map. Track 2 is the second audio
  // track after track 1, so it gets '1', and an index past the last track gives the default
  // number.
  EXPECT_TRUE(m.map->getTracks().getUmfTrackNum(2) == UmfTrackNum(encodingAudio, '1'));
  EXPECT_TRUE(m.map->getTracks().getUmfTrackNum(0) == UmfTrackNum(encodingMpeg2Sd, '0'));
  EXPECT_TRUE(m.map->getTracks().getUmfTrackNum(3) == UmfTrackNum());
}

}  // namespace mappacket_test
