// Media packets: the header and what is derived from it, the MPEG probe,
// the first field of a group, in and out fields, the timecode payload and
// the small timecode records.
#include <gtest/gtest.h>

#include "gxf/packets/gxfflt.h"
#include "gxf/packets/gxfmediapacket.h"
#include "gxf_testutil.h"

namespace gxfmediapacket_test {

using namespace gxftest;
using vxtest::DebugValue;

// A decoded media packet from bytes laid in a buffer at offset 0; only the
// first held bytes of them are in the window.
struct Media {
  // The parameter hides the member of the same name. Once it has been moved from, a plain bytes in
  // the body would mean the emptied parameter, hence this->bytes for the buffer.
  explicit Media(Bytes bytes, unsigned held = 0) : bytes(std::move(bytes)) {
    in = std::make_unique<GxfBuffer>(this->bytes.data(), held ? held : static_cast<unsigned>(this->bytes.size()),
                                     GxfBuffer::Full);
    d = decodePacket(pool, *in);
  }
  // The cast is unchecked, so the bytes must carry a media packet header and a packet must have
  // come back.
  MediaPacket& packet() { return *static_cast<MediaPacket*>(d.packet.get()); }
  MediaPacketHdr& hdr() { return packet().getHeader(); }
  PacketPool pool;
  Bytes bytes;
  std::unique_ptr<GxfBuffer> in;
  Decoded d;
};

// Builds an MPEG-2 sequence header: 12 bits of width and 12 of height share three bytes, so 720 by
// 576 (0x2D0, 0x240) gives 2D 02 40. The last word holds 18 bits of bit rate, the marker at bit 13
// and the buffer size from bit 3 up.
Bytes seqHeader(unsigned w, unsigned h, bool marker = true) {
  Bytes b = {0, 0, 1, 0xB3, static_cast<unsigned char>(w >> 4),
             static_cast<unsigned char>((w & 15) << 4 | (h >> 8 & 15)), static_cast<unsigned char>(h), 0x23};
  putBe(b, 0x3FFFFu << 14 | (marker ? 1u : 0u) << 13 | 16u << 3, 4);
  return b;
}
// In the word after the start code, the 25-bit time code comes first, with its own marker at bit
// 19. The closed flag is the next bit down, bit 6.
Bytes gopHeader(bool closed) {
  Bytes b = {0, 0, 1, 0xB8};
  putBe(b, 1u << 19 | (closed ? 1u << 6 : 0u), 4);
  return b;
}
Bytes const kPicture = {0, 0, 1, 0, 0, 0x0F, 0xFF, 0xF8};
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (Bytes const& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(GxfMediaPacket, HeaderFacts) {
  MediaFields f;
  f.mediaType = 11;
  f.trackByte = 0xC3;
  f.field = 105;
  f.info = {0x0E, 0x01, 0x02, 0x03};   // P picture, frame, 66051 bytes
  f.timeline = 100;
  f.flags = 1;
  Media m(mediaPacket(f, Bytes(40, 0)));
  ASSERT_TRUE(m.d.payloadResult);
  MediaPacketHdr& h = m.hdr();
  EXPECT_TRUE(m.packet().isValid());
  EXPECT_EQ(h.getTrackNum(), 3u);
  EXPECT_EQ(h.getTrackByte(), 0xC3);
  EXPECT_EQ(h.getTrackType(), trackVideo);
  EXPECT_TRUE(h.isMpeg());
  EXPECT_FALSE(h.isTimecode());
  EXPECT_TRUE(h.needsAnchor());
  EXPECT_EQ(h.getAnchorOffset(), 0u);
  EXPECT_EQ(h.getMpegPicType(), mpegPicP);
  EXPECT_EQ(h.getMpegPicStruct(), mpegPicFrame);
  EXPECT_EQ(h.getMpegByteCount(), 0x010203u);
  EXPECT_EQ(h.getMediaField(), 105u);
  EXPECT_EQ(h.getMediaFieldZero(), 105u);
  EXPECT_EQ(h.getTimeline(), 100u);
  EXPECT_EQ(h.getPrecharge(), 0u);
  // Offsets are capped at 2047. Zero stands for no anchor found, so setting it brings the need
  // back, while any of the larger values ends it. A packet that shall go without an anchor is told
  // so by clearNeedsAnchor, which leaves its MPEG nature alone.
  h.setAnchorOffset(3000);
  EXPECT_EQ(h.getAnchorOffset(), 2047u);
  EXPECT_FALSE(h.needsAnchor());
  h.setAnchorOffset(0);
  EXPECT_TRUE(h.needsAnchor());
  h.clearNeedsAnchor();
  EXPECT_FALSE(h.needsAnchor());
  EXPECT_TRUE(h.isMpeg());

  struct Row {
    unsigned type, flags, field, timeline;
    unsigned wantTimeline, wantPrecharge;
    bool mpeg, timecode;
  };
  // Bit 0 of the flags says whether the time line counts. When it is set, 110 - 105 gives a
  // precharge of 5. When it is clear, the time line reads as the media field and the precharge is
  // 0, which is why 0xFE yields 3 and not 9.
  Row const rows[] = {
      {12, 0, 105, 110, 105, 0, true, false},   // time line not valid
      {12, 1, 105, 110, 110, 5, true, false},
      {7, 1, 3, 3, 3, 0, false, true},
      {24, 0xFE, 3, 9, 3, 0, false, true},       // only bit 0 counts
      {10, 1, 0, 0, 0, 0, false, false},
      {13, 1, 0, 0, 0, 0, false, false},
  };
  for (Row const& r : rows) {
    MediaFields g;
    g.mediaType = r.type;
    g.flags = r.flags;
    g.field = r.field;
    g.timeline = r.timeline;
    g.info = {0x0E, 0, 0, 0};
    // The payload is long enough for the 4096 bytes that the timecode types among the rows decode.
    Media n(mediaPacket(g, Bytes(8192, 0)));
    ASSERT_TRUE(n.d.payloadResult) << r.type;
    EXPECT_EQ(n.hdr().getTimeline(), r.wantTimeline) << r.type;
    EXPECT_EQ(n.hdr().getPrecharge(), r.wantPrecharge) << r.type;
    EXPECT_EQ(n.hdr().isMpeg(), r.mpeg) << r.type;
    EXPECT_EQ(n.hdr().needsAnchor(), r.mpeg) << r.type;
    EXPECT_EQ(n.hdr().isTimecode(), r.timecode) << r.type;
  }

  MediaPacketHdr missing(MissingPacket(), tmtAudioPcm16, 2, 77);
  EXPECT_EQ(missing.getMediaField(), 77u);
  EXPECT_EQ(missing.getMediaFieldZero(), 77u);
  EXPECT_EQ(missing.getTimeline(), 77u);   // not valid: the media field
  EXPECT_EQ(missing.getTrackNum(), 2u);
  EXPECT_EQ(missing.getTrackType(), trackAudio);
}

// The packet ends where its length says, whatever the buffer held of it.
TEST(GxfMediaPacket, DecodeLeavesTheWindowAtThePacketEnd) {
  MediaFields f;
  f.mediaType = 10;
  f.info = {0, 0, 0x80, 0};
  Bytes two = cat({mediaPacket(f, Bytes(1000, 7)), header(0xFB, 16)});
  // The first packet takes 16 + 16 + 1000 = 1032 bytes. With only its two headers held, 32 bytes,
  // the window must still move to 1032 and be empty there. With 1048 held, exactly the 16 bytes of
  // the next packet remain.
  for (unsigned held : {32u, 96u, 1032u, 1048u}) {
    Media m(two, held);
    ASSERT_TRUE(m.d.payloadResult) << held;
    EXPECT_EQ(m.in->beginOffset(), 1032u) << held;
    EXPECT_EQ(m.in->nOccupied(), held - (held > 1032 ? 1032 : held)) << held;
  }
  // Payloads shorter than the media packet header, or not held.
  struct Row {
    Bytes bytes;
    unsigned held;
  };
  // In turn: a payload of 15 bytes, one less than the media header; no payload at all; a good
  // packet of which the window lacks the last header byte; and a packet length of 15, below the
  // packet header's own 16, where an unsigned 15 - 16 would wrap to a huge payload.
  Row const rows[] = {{cat({header(0xBF, 31), Bytes(15, 0)}), 31},
                      {cat({header(0xBF, 16)}), 16},
                      {mediaPacket(f, Bytes(100, 0)), 31},
                      {cat({header(0xBF, 15), Bytes(40, 0)}), 56}};
  for (Row const& r : rows) {
    Media m(r.bytes, r.held);
    ASSERT_NE(m.d.packet.get(), nullptr);
    EXPECT_EQ(m.d.payloadResult.getCode(), GxfOpSubsystem::badDecodeSize);
    EXPECT_FALSE(m.d.packet->isValid());
    m.d.payloadResult.discard();
  }
}

TEST(GxfMediaPacket, MpegProbe) {
  struct Row {
    char const* name;
    Bytes essence;
    unsigned char info0;
    unsigned width, height;
    bool closed;
  };
  // Coded heights of 1088 and 1072 are both reported as 1080. The order of the two headers is free
  // as long as they come before the picture. Each is judged alone: the bad marker costs the size,
  // yet the group still counts as closed. None of these rows fails the decode, the one cut short
  // included.
  Row const rows[] = {
      {"pal closed", cat({seqHeader(720, 576), gopHeader(true), kPicture}), 0x0D, 720, 576, true},
      {"pal open", cat({seqHeader(720, 576), gopHeader(false), kPicture}), 0x0D, 720, 576, false},
      {"1088", cat({seqHeader(1920, 1088), gopHeader(true), kPicture}), 0x0D, 1920, 1080, true},
      {"1072", cat({seqHeader(1440, 1072), kPicture}), 0x0D, 1440, 1080, false},
      {"720", cat({gopHeader(true), seqHeader(1280, 720), kPicture}), 0x0D, 1280, 720, true},
      // Nothing after the first picture counts.
      {"late", cat({kPicture, seqHeader(720, 576), gopHeader(true)}), 0x0D, 0, 0, false},
      // Only I pictures are probed.
      {"P picture", cat({seqHeader(720, 576), gopHeader(true), kPicture}), 0x0E, 0, 0, false},
      // A sequence header without its marker bit leaves the size.
      {"bad marker", cat({seqHeader(720, 576, false), gopHeader(true), kPicture}), 0x0D, 0, 0, true},
      {"no headers", Bytes(64, 0), 0x0D, 0, 0, false},
      // Cut short: the missing bits read as zero, so the marker bit fails.
      {"cut header", Bytes({0, 0, 1, 0xB3, 0x2D}), 0x0D, 0, 0, false},
  };
  for (Row const& r : rows) {
    MediaFields f;
    f.mediaType = 12;
    f.info = {r.info0, 0, 0, 100};
    Media m(mediaPacket(f, r.essence));
    ASSERT_TRUE(m.d.payloadResult) << r.name;
    EXPECT_EQ(m.hdr().getMpegPicWidth(), r.width) << r.name;
    EXPECT_EQ(m.hdr().getMpegPicHeight(), r.height) << r.name;
    EXPECT_EQ(m.hdr().isClosedGop(), r.closed) << r.name;
  }
}

// A 4096-byte timecode payload with the given entries present; each entry
// i is 10:00:05 frame i / 2 % 25, with the field flag of the 25 Hz layout
// given by flagged.
Bytes timecodePayload(std::vector<unsigned> const& present, bool flagged = true) {
  // An entry takes 8 bytes, and a bitmap behind the entries tells which of them are present.
  // Entries not asked for stay zero in both places.
  Bytes p(PerFrameTcSet::kPayloadSize, 0);
  for (unsigned i : present) {
    unsigned frame = i / 2 % 25;
    // Binary coded decimal, lowest unit first: frames, seconds, minutes, hours. Frame 24 becomes
    // 0x24 and hour 10 is 0x10. Two neighbouring entries share a frame, being its two fields.
    unsigned char time[4] = {static_cast<unsigned char>(frame / 10 << 4 | frame % 10), 0x05, 0x00, 0x10};
    if (flagged && i % 2) time[3] |= 0x80;   // field flag at 25 Hz: hours bit 7
    for (unsigned k = 0; k < 4; ++k) {
      // Each time byte is spread over two payload bytes, low half first: 0x24 is stored as 04 02.
      p[8 * i + 2 * k] = time[k] & 0x0F;
      p[8 * i + 2 * k + 1] = time[k] >> 4;
    }
    // The lowest bit comes first: entry 503 is bit 7 of bitmap byte 62.
    p[PerFrameTcSet::kBitmapOffset + i / 8] |= static_cast<unsigned char>(1u << (i % 8));
  }
  return p;
}

TEST(GxfMediaPacket, TimecodePayload) {
  MediaFields f;
  f.mediaType = 8;
  f.field = 1000;
  f.timeline = 1000;
  f.info = {0, 0, 0x01, 0xF8};
  Media m(mediaPacket(f, timecodePayload({0, 2})));
  ASSERT_TRUE(m.d.payloadResult);
  PerFrameTcSet const* set = m.packet().getTcSet();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->getTimecodeHz(), 25u);
  EXPECT_EQ(set->getMediaFieldZero(), 1000u);
  EXPECT_TRUE(set->isValid(0));
  EXPECT_FALSE(set->isValid(1));
  EXPECT_TRUE(set->isValid(2));
  PerFrameTimecode tc;
  EXPECT_TRUE(set->getTimecode(1000, tc));
  EXPECT_TRUE(tc.isValid());
  EXPECT_EQ(tc.hour(), 10u);
  EXPECT_EQ(tc.second(), 5u);
  EXPECT_TRUE(set->getTimecode(1002, tc));
  EXPECT_EQ(tc.frame(), 1u);
  // Three ways to get no timecode: field 1001 is in the set but its bitmap bit is clear, 999 lies
  // before the first field, where an unsigned difference would wrap, and 1504 is one past the last
  // of the 504 entries.
  EXPECT_FALSE(set->getTimecode(1001, tc));
  EXPECT_FALSE(set->getTimecode(999, tc));
  EXPECT_FALSE(set->getTimecode(1504, tc));
  EXPECT_FALSE(set->fieldFlagsMended());
  EXPECT_EQ(m.in->nOccupied(), 0u);

  // A second field without its flag gets it; a first field is left alone.
  struct Row {
    unsigned type, rate;
  };
  for (Row r : {Row{7, 30}, Row{8, 25}, Row{24, 60}}) {
    MediaFields g = f;
    g.mediaType = r.type;
    Media n(mediaPacket(g, timecodePayload({0, 1, 2, 3, 503}, false)));
    PerFrameTcSet const* s = n.packet().getTcSet();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getTimecodeHz(), r.rate);
    EXPECT_TRUE(s->fieldFlagsMended());
    for (unsigned i : {0u, 1u, 2u, 3u, 503u}) {
      ASSERT_TRUE(s->getTimecode(1000 + i, tc));
      // The place of the field flag depends on the rate, so the reader has to pass the rate of the
      // set.
      EXPECT_EQ(tc.field(r.rate), i % 2 == 1) << i;
    }
  }

  // The set follows the packet's first field and can be handed over.
  TrackDetail td(0, tmtTimecode625, 0, 50, 50, 504, 0, sequenceIntra);
  // With groups of 504 fields, 1000 rounds down to 504. The set must move along with the header,
  // or lookups by field would be 496 off.
  EXPECT_EQ(m.packet().setMediaFieldZero(td), 504u);
  EXPECT_EQ(m.packet().getTcSet()->getMediaFieldZero(), 504u);
  AutoPtr<PerFrameTcSet> taken(m.packet().removeTcList());
  ASSERT_NE(taken.get(), nullptr);
  EXPECT_EQ(m.packet().getTcSet(), nullptr);
  EXPECT_TRUE(taken->getTimecode(504, tc));
  // Field 1000 is still within the moved set, as entry 496, but that entry is not present.
  EXPECT_FALSE(taken->getTimecode(1000, tc));

  // A reset from a header lets a set still held go.
  Media again(mediaPacket(f, timecodePayload({4})));
  ASSERT_NE(again.packet().getTcSet(), nullptr);
  PacketHeader h(again.pool);
  again.packet().reset(h);
  EXPECT_EQ(again.packet().getTcSet(), nullptr);
  EXPECT_FALSE(again.packet().isValid());
}

TEST(GxfMediaPacket, ShortTimecodePayload) {
  MediaFields f;
  f.mediaType = 7;
  f.field = 20;
  struct Row {
    Bytes bytes;
    unsigned held;
    unsigned found;
  };
  // The bytes found are the fewer of those held and those left in the packet: 132 - 32 = 100 in
  // the first row. The second packet ends at 16 + 16 + 50 = 82 although 5082 bytes are held, so
  // 50. The decode still succeeds; a note and the absent set are the only signs.
  Row const rows[] = {
      // The buffer holds only part of the payload.
      {mediaPacket(f, timecodePayload({0})), 132, 100},
      // The packet is shorter than a timecode payload: the bytes after it
      // are the next packet's, not timecodes.
      {cat({mediaPacket(f, Bytes(50, 0)), Bytes(5000, 0)}), 5082, 50},
  };
  for (Row const& r : rows) {
    NoteSink notes;
    Media m(r.bytes, r.held);
    ASSERT_TRUE(m.d.payloadResult);
    EXPECT_TRUE(m.packet().isValid());
    EXPECT_EQ(m.packet().getTcSet(), nullptr);
    ASSERT_EQ(notes.seen.size(), 1u);
    EXPECT_EQ(notes.seen[0].code, GxfOpSubsystem::internalError);
    EXPECT_EQ(notes.seen[0].text, "Timecode::decode: expected 4096 bytes, found " + std::to_string(r.found) + "\n");
    EXPECT_EQ(m.in->beginOffset(), m.d.packet->getPacketEnd());
  }
}

TEST(GxfMediaPacket, NeedsAllData) {
  PacketPool pool;
  AutoRefPtr<Packet> p = pool.alloc(packetMedia);
  // The answer comes from the first payload byte, the media type, so a window of one byte is
  // enough. An empty window gives no and a note.
  for (unsigned char t : {7, 8, 24, 12, 10, 21}) {
    Bytes b = {t};
    GxfBuffer in(b.data(), 1, GxfBuffer::Full);
    EXPECT_EQ(p->needsAllData(in), t == 7 || t == 8 || t == 24) << int(t);
  }
  NoteSink notes;
  GxfBuffer empty;
  EXPECT_FALSE(p->needsAllData(empty));
  EXPECT_EQ(notes.count(GxfOpSubsystem::internalError), 1u);
  Bytes b = header(0xBF, 32 + 100);
  GxfBuffer in(b.data(), 16, GxfBuffer::Full);
  PacketHeader h(pool);
  h.decode(in);
  p->reset(h);
  // The length of 132 leaves 116 payload bytes after the packet header, split into 80 and 36.
  EXPECT_EQ(p->getPart1Length(), 80u);
  EXPECT_EQ(p->getPart2Length(), 36u);
}

MediaPacketHdr headerOf(MediaFields const& f) {
  Bytes b = mediaPacket(f, {});
  GxfBuffer in(b.data(), static_cast<unsigned>(b.size()), GxfBuffer::Full);
  // Skips the packet header, since the media header's own decode expects to start at the payload.
  in.removeInput(16);
  MediaPacketHdr h;
  h.decode(in);
  return h;
}

TEST(GxfMediaPacket, FirstFieldOfTheGroup) {
  TrackDetail audio(1, tmtAudioPcm24, 0, 59.94, 48000, 32768, 0, sequenceIntra);
  TrackDetail tc(2, tmtTimecode525, 0, 59.94, 59.94, 504, 0, sequenceIntra);
  TrackDetail video(0, tmtMpeg2_525, 0, 59.94, 29.97, 1, 0, sequenceLongGop);
  TrackDetail empty(1, tmtAudioPcm24, 0, 59.94, 48000, 0, 0, sequenceIntra);
  struct Row {
    char const* name;
    unsigned type, field, firstValid;
    TrackDetail const& td;
    unsigned zero, firstValidAfter;
  };
  // The first field is rounded down to the start of its group: 1010 gives 2 * 504 = 1008. The 2
  // fields skipped become the first valid entry, unless one was set already. Audio groups are
  // 32768 / 48000 * 59.94, about 40.92 fields long, so field 100 is in group 2, which starts at
  // 81.84, rounded to 82. Without samples per packet there is no group length to divide by, and
  // the field stays.
  Row const rows[] = {
      {"timecode", 7, 1010, 0, tc, 1008, 2},
      {"timecode aligned", 7, 1008, 0, tc, 1008, 0},
      {"timecode first valid kept", 7, 1010, 1, tc, 1008, 1},
      {"ancillary", 21, 505, 0, tc, 504, 1},
      // (100 - 82) fields at 59.94 are 14414.4 samples.
      {"audio", 9, 100, 0, audio, 82, 14414},
      {"audio first valid kept", 9, 100, 9, audio, 82, 9},
      {"video", 11, 100, 0, video, 100, 0},
      // No samples per packet: no groups to align to.
      {"no samples per packet", 9, 100, 0, empty, 100, 0},
      {"timecode no samples", 7, 1010, 0, TrackDetail(), 1010, 0},
  };
  for (Row const& r : rows) {
    MediaFields f;
    f.mediaType = r.type;
    f.field = r.field;
    f.info = {static_cast<unsigned char>(r.firstValid >> 8), static_cast<unsigned char>(r.firstValid), 0x80, 0};
    MediaPacketHdr h = headerOf(f);
    EXPECT_EQ(h.setMediaFieldZero(r.td), r.zero) << r.name;
    EXPECT_EQ(h.getMediaFieldZero(), r.zero) << r.name;
    EXPECT_EQ(h.getFirstValid(), r.firstValidAfter) << r.name;
  }
}

TEST(GxfMediaPacket, InAndOutFields) {
  TrackDetail audio(1, tmtAudioPcm24, 0, 59.94, 48000, 32768, 0, sequenceIntra);   // stride 41
  TrackDetail tc(2, tmtTimecode525, 0, 59.94, 59.94, 504, 0, sequenceIntra);
  TrackDetail video(0, tmtMpeg2_525, 0, 59.94, 29.97, 1, 0, sequenceLongGop);     // stride 2
  struct Row {
    char const* name;
    unsigned type, field, first, last;
    TrackDetail const& td;
    unsigned in, out;
  };
  // The out field is one past the last. A whole audio packet spans 41 fields, and 24000 samples
  // are 29.97 fields, rounded to 30, on either end. Timecode entries are fields already and are
  // simply added to the first field. Video ignores both marks and spans its stride of 2.
  Row const rows[] = {
      {"audio whole", 9, 82, 0, 0x8000, audio, 82, 82 + 41},
      {"audio 24000", 9, 82, 0, 24000, audio, 82, 82 + 30},
      {"audio from 24000", 9, 82, 24000, 0x8000, audio, 82 + 30, 82 + 41},
      {"timecode", 7, 504, 3, 500, tc, 507, 1004},
      {"video", 12, 100, 0, 0, video, 100, 102},
  };
  for (Row const& r : rows) {
    MediaFields f;
    f.mediaType = r.type;
    f.field = r.field;
    f.info = {static_cast<unsigned char>(r.first >> 8), static_cast<unsigned char>(r.first),
              static_cast<unsigned char>(r.last >> 8), static_cast<unsigned char>(r.last)};
    MediaPacketHdr h = headerOf(f);
    EXPECT_EQ(h.getInField(r.td), r.in) << r.name;
    EXPECT_EQ(h.getOutField(r.td), r.out) << r.name;
  }

  MediaFields v;
  v.mediaType = 12;
  v.trackByte = 0xC3;
  v.field = 100;
  MediaPacketHdr h = headerOf(v);
  struct FieldRow {
    unsigned field;
    bool contains, precedes, follows;
  };
  // The packet covers fields 100 and 101, and exactly one of the three answers holds for each
  // field. Following needs no track detail, because only the start of the packet matters.
  FieldRow const fields[] = {{99, false, false, true}, {100, true, false, false}, {101, true, false, false},
                             {102, false, true, false}};
  for (FieldRow const& r : fields) {
    EXPECT_EQ(h.containsField(r.field, video), r.contains) << r.field;
    EXPECT_EQ(h.precedesField(r.field, video), r.precedes) << r.field;
    EXPECT_EQ(h.followsField(r.field), r.follows) << r.field;
  }
  // The table is indexed by the track number, 3 here.
  TrackDetails details;
  details.resize(4);
  details[3] = video;
  EXPECT_TRUE(h.containsField(101, details));
  EXPECT_EQ(h.getOutField(details), 102u);
  // The table now ends at track 2. Both calls must answer without reading past it, each leaving
  // one note.
  details.resize(3);
  NoteSink notes;
  EXPECT_FALSE(h.containsField(101, details));
  EXPECT_EQ(h.getOutField(details), 0u);
  EXPECT_EQ(notes.count(GxfOpSubsystem::internalError), 2u);
}

TEST(GxfMediaPacket, EqualityAndText) {
  MediaFields f;
  f.mediaType = 12;
  f.field = 24;
  f.timeline = 24;
  f.info = {0x0D, 0x00, 0x92, 0x00};
  Media a(mediaPacket(f, Bytes(100, 0)));
  // Twice the payload under the same media header: equality looks at the header and not at the
  // essence or its length.
  Media b(mediaPacket(f, Bytes(200, 0)));
  EXPECT_TRUE(a.packet().isEqual(b.packet()));
  EXPECT_EQ(vxtest::str(a.packet().toString()), "media:132b@0: Mpeg2_625,trk=0,f=24,t=24,37376b,I");
  {
    DebugValue arrays(gxfDebug, 1u << debugArrays);
    a.hdr().setAnchorOffset(3);
    FormatStr s;
    a.hdr().toString(0, s);
    EXPECT_STREQ(s.get(), "Mpeg2_625,trk=0,f=24,t=24,anchor=-3,37376b,I,frame,0x0d.00.92.00");
  }
  f.info[3] = 1;
  Media c(mediaPacket(f, Bytes(100, 0)));
  EXPECT_FALSE(a.packet().isEqual(c.packet()));
  PacketPool pool;
  AutoRefPtr<Packet> flt = pool.alloc(packetFlt);
  EXPECT_FALSE(a.packet().isEqual(*flt));

  struct Row {
    MediaFields f;
    unsigned zeroShift;   // applied through a timecode detail
    std::string text;
  };
  MediaFields audio;
  audio.mediaType = 10;
  audio.trackByte = 1;
  audio.field = 35;
  audio.flags = 0;
  audio.timeline = 9;
  audio.info = {0, 0, 0x80, 0};
  MediaFields dv;
  dv.mediaType = 13;
  dv.info = {0x1D, 0, 0, 0};
  MediaFields tc;
  tc.mediaType = 8;
  tc.field = 1010;
  tc.timeline = 1010;
  tc.info = {0, 0, 0, 5};
  // The text shows the stored time line even where it does not count, 9 marked invalid, though
  // getTimeline would answer 35. In the last row the field is 2 past its group start at 1008; that
  // gives the (-2) and, as no first valid entry was set, the in mark of 2.
  std::pair<MediaFields, std::string> const texts[] = {
      {audio, "AudioPCM_16,trk=1,f=35,t=9(invalid),{in,out}={0,32768}"},
      {dv, "Dv25_525,trk=0,f=0,t=0,29*4K blk"},
      {tc, "Timecode_625,trk=0,f=1010(-2),t=1010,{in,out}={2,5}"},
  };
  for (auto const& [fields, want] : texts) {
    MediaPacketHdr h = headerOf(fields);
    if (h.isTimecode()) h.setMediaFieldZero(TrackDetail(0, tmtTimecode625, 0, 50, 50, 504, 0, sequenceIntra));
    FormatStr s;
    h.toString(0, s);
    EXPECT_EQ(s.get(), want);
  }
}

TEST(GxfMediaPacket, TimecodeSetText) {
  PerFrameTcSet set(1010, 1010);
  set.setTimecodeHz(25);
  EXPECT_EQ(vxtest::str(set.toString()), "tc f1008={inv, inv, inv, ..., inv}");
  Bytes p = timecodePayload({0, 503});
  GxfBuffer in(p.data(), static_cast<unsigned>(p.size()), GxfBuffer::Full);
  ASSERT_TRUE(set.decode(in));
  EXPECT_EQ(vxtest::str(set.toString()), "tc f1008={10:00:05.00, inv, inv, ..., 10:00:05.01}");
  DebugValue arrays(gxfDebug, 1u << debugArrays);
  FormatStr s;
  set.toString(2, s);
  std::string text = s.get();
  EXPECT_EQ(text.substr(0, 44), "tc f1008={\n  i=  0,f=1008: 10:00:05.00, inv,");
  EXPECT_TRUE(vxtest::contains(text, ",\n  i=  4,f=1012: inv, inv, inv, inv"));
  EXPECT_TRUE(vxtest::contains(text, ",\n  i=500,f=1508: inv, inv, inv, 10:00:05.01}"));
  // Four entries to a line make 504 / 4 = 126 lines, each begun by a line break.
  EXPECT_EQ(vxtest::countOf(text, "\n"), 126u);

  Bytes cut(100);
  GxfBuffer shortIn(cut.data(), 100, GxfBuffer::Full);
  OpResult r = set.decode(shortIn);
  EXPECT_EQ(r.getCode(), GxfOpSubsystem::badDecodeSize);
  // A payload too short is refused before anything is taken from the window.
  EXPECT_EQ(shortIn.nOccupied(), 100u);
  r.discard();
}

TEST(GxfTimecode, Records) {
  struct Row {
    Bytes bytes;
    unsigned h, m, s, f;
    bool drop, kept, invalid;
    std::string text;
  };
  // The bytes are frames, seconds, minutes and hours with flags. The low five bits of the last are
  // the hours, 0x20 means drop frame, 0x40 kept and 0x80 invalid: 0x5A is kept with 0x1A = 26
  // hours, 0x37 is drop frame with 0x17 = 23. Values are not checked against the clock. An invalid
  // record keeps its numbers, but its text is only inv.
  Row const rows[] = {
      {{0, 0, 0, 0x85}, 5, 0, 0, 0, false, false, true, "inv"},
      {{12, 34, 56, 0x21}, 1, 56, 34, 12, true, false, false, "01:56:34;12,drop"},
      {{1, 2, 3, 0x5A}, 26, 3, 2, 1, false, true, false, "26:03:02;01"},   // five bits of hours
      {{24, 59, 59, 0x37}, 23, 59, 59, 24, true, false, false, "23:59:59;24,drop"},
      {{0, 0, 0, 0x00}, 0, 0, 0, 0, false, false, false, "00:00:00;00"},
  };
  for (Row const& r : rows) {
    Bytes b = r.bytes;
    GxfBuffer in(b.data(), 4, GxfBuffer::Full);
    Timecode tc;
    ASSERT_TRUE(tc.decode(in, 4));
    EXPECT_EQ(tc.hours(), r.h);
    EXPECT_EQ(tc.minutes(), r.m);
    EXPECT_EQ(tc.seconds(), r.s);
    EXPECT_EQ(tc.frames(), r.f);
    EXPECT_EQ(tc.isDropFrame(), r.drop);
    EXPECT_EQ(tc.isKept(), r.kept);
    EXPECT_EQ(tc.isInvalid(), r.invalid);
    FormatStr s;
    tc.toString(s);
    EXPECT_EQ(s.get(), r.text);
    // Written back as read.
    Bytes out(4);
    GxfBuffer o(out.data(), 4, GxfBuffer::Empty);
    ASSERT_TRUE(tc.encode(o));
    EXPECT_EQ(out, r.bytes);
    GxfBuffer tight(out.data(), 3, GxfBuffer::Empty);
    OpResult e = tc.encode(tight);
    EXPECT_EQ(e.getCode(), GxfOpSubsystem::badEncodeSize);
    e.discard();
  }
  Timecode fresh;
  EXPECT_TRUE(fresh.isInvalid());
  Bytes b = {1, 2, 3, 4};
  GxfBuffer in(b.data(), 4, GxfBuffer::Full);
  // The size passed in and the bytes held are separate limits, and each alone must stop the
  // decode. Here four bytes are held but only three are granted; next it is the other way round.
  OpResult r = fresh.decode(in, 3);
  EXPECT_EQ(r.getCode(), GxfOpSubsystem::badDecodeSize);
  EXPECT_EQ(in.nOccupied(), 4u);
  r.discard();
  GxfBuffer three(b.data(), 3, GxfBuffer::Full);
  r = fresh.decode(three, 4);
  EXPECT_EQ(r.getCode(), GxfOpSubsystem::badDecodeSize);
  r.discard();
  // Neither failed decode may leave part of the bytes in the record.
  EXPECT_TRUE(fresh == Timecode());
}

TEST(GxfTimecode, Counter) {
  struct Row {
    Bytes bytes;
    unsigned rate, count;
  };
  // Drop frame skips two numbers a minute except in each tenth minute: an hour is 108000 - 54 * 2
  // = 107892, ten minutes are 18000 - 18 = 17982, and 00:01:00;02 is 1802 - 2 = 1800. At 60 the
  // count doubles, and at 50 frame 10 counts as 20. A drop frame record at 25 has no meaning and
  // counts as 0.
  Row const rows[] = {
      {{0, 0, 0, 0x21}, 30, 107892},   // 01:00:00;00 drop
      {{0, 0, 0, 0x21}, 60, 215784},
      {{0, 0, 0, 0x01}, 25, 90000},
      {{10, 0, 0, 0x00}, 50, 20},      // frames count twice above 30
      {{0, 0, 0, 0x21}, 25, 0},        // no drop frame at 25
      {{2, 0, 1, 0x20}, 30, 1800},     // 00:01:00;02 drop
      {{0, 0, 10, 0x20}, 30, 17982},
      {{5, 30, 3, 0x02}, 24, ((2 * 60 + 3) * 60 + 30) * 24 + 5},
  };
  for (Row const& r : rows) {
    Bytes b = r.bytes;
    GxfBuffer in(b.data(), 4, GxfBuffer::Full);
    Timecode tc;
    tc.decode(in, 4);
    EXPECT_EQ(tc.getCounter(r.rate), r.count) << r.rate;
  }
}

TEST(GxfTimecode, AuxTimecode) {
  Bytes b = {0, 0, 0, 0x0A, 0, 0, 0, 0};   // ffmpeg's striped 10:00:00:00
  GxfBuffer in(b.data(), 8, GxfBuffer::Full);
  AuxTimecode aux;
  EXPECT_FALSE(aux.isStriped());
  ASSERT_TRUE(aux.decode(in, 8));
  EXPECT_TRUE(aux.isStriped());
  EXPECT_EQ(aux.getTimecode().hours(), 10u);
  EXPECT_EQ(aux.getCounter(25), 900000u);
  EXPECT_EQ(in.nOccupied(), 0u);

  // The same object is decoded again, so the striped state from before has to go. The invalid bit
  // in 0x80 makes it unstriped, but the four extra bytes are still kept.
  Bytes c = {1, 2, 3, 0x80, 9, 8, 7, 6};
  GxfBuffer in2(c.data(), 8, GxfBuffer::Full);
  ASSERT_TRUE(aux.decode(in2, 8));
  EXPECT_FALSE(aux.isStriped());
  EXPECT_EQ(Bytes(aux.getExtra(), aux.getExtra() + 4), Bytes({9, 8, 7, 6}));

  // As with the plain record, the granted size and the held bytes are each tried one short of 8,
  // and nothing may be consumed.
  for (auto [size, held] : {std::pair{7u, 8u}, std::pair{8u, 7u}}) {
    GxfBuffer in3(c.data(), held, GxfBuffer::Full);
    OpResult r = aux.decode(in3, size);
    EXPECT_EQ(r.getCode(), GxfOpSubsystem::badDecodeSize);
    EXPECT_EQ(in3.nOccupied(), held);
    r.discard();
  }
}

}  // namespace gxfmediapacket_test
