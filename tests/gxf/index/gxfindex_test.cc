// The GXF media packet index on hand-made maps and packet lists: the track
// details of every media type, maps numbering their tracks freely,
// collisions, packets found across blocks, anchors, timecode sets, bounds,
// skipping, agents, and maps that would make a stride of 0.
#include <gtest/gtest.h>

#include <cmath>

#include "gxfindex_testutil.h"

namespace gxfindex_test {

using namespace gxfindextest;

// Audio packets of 34.13 fields at 50 fields per second, numbered as
// ffmpeg numbers them (the whole field at or after the packet's start).
constexpr unsigned kAudioField[] = {0, 35, 69, 103, 137};

// Rounds the packet's exact start up, as ffmpeg numbers audio. With 32768 samples at 48000 per
// second and 50 fields per second a packet lasts 34.13 fields, so packet 31 starts at 1058.13 and
// is numbered 1059. The index's field zero is the field that contains the start, 1058 here, so
// expectations on getMediaFieldZero() are one below this number.
unsigned audioField(unsigned k, TrackDetail const& td) {
  return static_cast<unsigned>(std::ceil(k * td.fieldsPerPacket));
}

// An index initialised from the map of the given tracks, with the helpers that file packets and
// look them up. Calls that name no agent share one index, that of the default MediaAgent.
struct Fixture {
  explicit Fixture(std::vector<Bytes> const& tracks) : map(mapOf(pool, tracks)) {
    EXPECT_TRUE(index.init(map->getTracks()));
  }
  // The entry is built before filing, so its field zero comes from the index's own track detail; a
  // track number the map lacks leaves field zero unset. addPacket is expected to return true even
  // for a packet it refuses, so a test of refusals has to look at notes instead.
  IndexEntry add(Media const& m, MediaAgent agent = MediaAgent()) {
    IndexEntry e = entryOf(pool, index, m);
    EXPECT_TRUE(index.addPacket(e, agent));
    return e;
  }
  // Checks nothing itself, because several tests expect a miss. The caller reads found or the
  // bracket's middle.
  IndexBracket find(unsigned track, unsigned field, bool* found = nullptr, MediaAgent agent = MediaAgent()) {
    IndexBracket b;
    OpResult res;
    bool f = index.findPacket(agent, static_cast<unsigned char>(track), field, b, res);
    if (found) *found = f;
    return b;
  }
  // Looks a block up by the first field it covers, which is a multiple of 32 strides: 64 fields
  // for two-field video, 1088 for audio with a stride of 34. Gives nullptr when the agent has no
  // index, the track has no blocks or no block starts at first.
  GxfIndexer::IndexBlock const* block(unsigned track, unsigned first, MediaAgent agent = MediaAgent()) {
    GxfIndexer::TrackSet const* set = index.getTrackSet(agent);
    if (!set || !set->getBlocks(static_cast<unsigned char>(track))) return nullptr;
    auto const& blocks = *set->getBlocks(static_cast<unsigned char>(track));
    auto it = blocks.find(first);
    return it == blocks.end() ? nullptr : it->second.get();
  }
  // The order of the members matters: the constructor's initialiser decodes the map out of pool,
  // so pool has to be declared before map, and notes stands first so that it exists while the
  // index is initialised.
  NoteSink notes;
  PacketPool pool;
  AutoRefPtr<MapPacket> map;
  GxfIndexer index;
};

TEST(GxfIndexDetails, FromTheMap) {
  // In these aux bytes the third is the presentation format and the fourth the fields per packet.
  // ancBad asks for 4 fields too, but its format of 0 makes the whole aux invalid, so the default
  // of 10 applies.
  Bytes ancAux0 = {0, 0, 1, 0, 0x40, 0x06, 0, 0};   // valid, 0 fields per packet
  Bytes ancAux4 = {0, 0, 2, 4, 0x40, 0x06, 0, 0};
  Bytes ancBad = {0, 0, 0, 4, 0x40, 0x06, 0, 0};
  // What one track's detail should hold. Floor and ceiling are the whole fields around the exact
  // packet length, 34 and 35 for audio of 34.13 fields. umfIndex counts within a kind of track,
  // and both PCM types share one count: types 10 and 9 in the same map get 0 and 1.
  struct Want {
    unsigned number, type, umfIndex, floor, ceiling, samples, bytes;
    SequenceCodingType coding;
  };
  // The packet sizes follow from the rates plus 32 bytes. MPEG at 30000000 bits per second is
  // 3750000 bytes per second, so two fields at 50 per second take 150000 bytes, giving 150032.
  // With a field count of 3 the rate is 75 fields per second and one field takes 50000, giving
  // 50032. Audio is 32768 samples of 2 or 3 bytes, giving 65568 and 98336.
  struct Row {
    char const* name;
    std::vector<Bytes> tracks;
    unsigned videoFields, audioFields;
    int videoTrack;
    std::vector<Want> details;
  } const rows[] = {
      {"long-GOP MPEG, two audio kinds, timecode",
       {mpegTrack(0), audioTrack(1), audioTrack(2, 9), timecodeTrack(3)},
       2,
       34,
       0,
       {{0, 12, 0, 2, 2, 2, 150032, sequenceLongGop},
        {1, 10, 0, 34, 35, 32768, 65568, sequenceIntra},
        {2, 9, 1, 34, 35, 32768, 98336, sequenceIntra},
        {3, 8, 0, 504, 504, 504, 4128, sequenceIntra}}},
      {"tracks numbered 9 and 5, intra MPEG; the audio track has the default two fields",
       {audioTrack(9), mpegTrack(5, "Ver 1\nBr 30000000.0\n")},
       2,
       34,
       9,
       {{9, 10, 0, 34, 35, 32768, 65568, sequenceIntra}, {5, 12, 0, 2, 2, 2, 150032, sequenceIntra}}},
      {"MPEG without a one- or two-field track counts one field per packet",
       {mpegTrack(0, "Ver 1\nBr 30000000.0\n", 3)},
       0,
       6,
       -1,
       {{0, 12, 0, 1, 1, 1, 50032, sequenceIntra}}},
      {"ancillary data: 0 fields and invalid aux give 10",
       {mpegTrack(0), ancTrack(1, ancAux0), ancTrack(2, ancAux4), ancTrack(3, ancBad)},
       2,
       6,
       0,
       {{0, 12, 0, 2, 2, 2, 150032, sequenceLongGop},
        {1, 21, 0, 10, 10, 10, 65552, sequenceIntra},
        {2, 21, 1, 4, 4, 4, 65552, sequenceIntra},
        {3, 21, 2, 10, 10, 10, 65552, sequenceIntra}}},
      {"AVC other than AVC-Intra and the reserved type stay default",
       {track(0x9B, 0xC0, {rateTag(6), fieldsTag(2)}), track(0x93, 0xC1, {rateTag(6)})},
       2,
       6,
       0,
       {{0, 0, 0, 1, 1, 0, 0, sequenceIntra}, {0, 0, 0, 1, 1, 0, 0, sequenceIntra}}},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f(r.tracks);
    EXPECT_EQ(f.index.getFieldsPerVideoPkt(), r.videoFields);
    EXPECT_EQ(f.index.getFieldPerAudioPkt(), r.audioFields);
    // This is a track number and not a position in the map. It goes by the field count and not by
    // the media type: in the second row the audio track numbered 9 has two fields and comes first,
    // so it is picked over the MPEG track 5. A map without a one- or two-field track gives -1.
    EXPECT_EQ(f.index.getVideoTrack(), r.videoTrack);
    ASSERT_EQ(f.index.getNumTracks(), r.details.size());
    for (unsigned i = 0; i < r.details.size(); ++i) {
      SCOPED_TRACE(i);
      Want const& w = r.details[i];
      // Details are kept in map order, so getTrackDetail takes the position, while findTrackDetail
      // below takes the track number and must lead to the same object. Tracks left at the default
      // have type 0 and number 0 and are not looked up by number.
      TrackDetail const& td = f.index.getTrackDetail(static_cast<unsigned char>(i));
      EXPECT_EQ(td.trackNum, w.number);
      EXPECT_EQ(static_cast<unsigned>(td.trackMediaType), w.type);
      EXPECT_EQ(td.umfTrackIndex, w.umfIndex);
      EXPECT_EQ(td.fieldStrideFloor, w.floor);
      EXPECT_EQ(td.fieldStrideCeiling, w.ceiling);
      EXPECT_EQ(td.samplesPerPacket, w.samples);
      EXPECT_EQ(td.bytesPerPacket, w.bytes);
      EXPECT_EQ(td.sequenceCoding, w.coding);
      if (w.type) {
        EXPECT_EQ(f.index.findTrackDetail(w.number), &td);
      }
    }
  }
}

TEST(GxfIndexDetails, TrackCountCannotChange) {
  Fixture f({mpegTrack(0), audioTrack(1)});
  AutoRefPtr<MapPacket> same = mapOf(f.pool, {mpegTrack(0), audioTrack(2)});
  // A second init with the same count replaces the details: number 1 is forgotten and number 2
  // known. A different count fails and leaves the two tracks in place.
  EXPECT_TRUE(f.index.init(same->getTracks()));
  EXPECT_EQ(f.index.findTrackDetail(1), nullptr);
  EXPECT_NE(f.index.findTrackDetail(2), nullptr);
  AutoRefPtr<MapPacket> more = mapOf(f.pool, {mpegTrack(0), audioTrack(1), audioTrack(2)});
  OpResult r = f.index.init(more->getTracks());
  EXPECT_FALSE(r);
  EXPECT_EQ(r.getCode(), GxfOpSubsystem::badDecodeData);
  ASSERT_NE(r.getNote(), nullptr);
  EXPECT_STREQ(r.getNote()->getText(), "nTracks cannot change from 2 to 3");
  EXPECT_EQ(f.index.getNumTracks(), 2u);
  r.discard();
}

// The same packets, numbered 0 and 1 in one file and 5 and 9 in another,
// are found alike; a number the map lacks is not filed.
TEST(GxfIndexFiling, TrackNumbersPickTheirMapTrack) {
  std::string answers[2];
  unsigned const numbers[2][2] = {{0, 1}, {5, 9}};
  for (unsigned k = 0; k < 2; ++k) {
    unsigned v = numbers[k][0], a = numbers[k][1];
    Fixture f({mpegTrack(v, "Ver 1\nBr 30000000.0\n"), audioTrack(a)});
    // Offsets advance in the same way in both rounds, whatever the track numbers, so the two
    // answer strings can be compared directly. Each audio packet is followed by 17 two-field
    // pictures, 34 fields, which keeps both tracks roughly in step.
    unsigned long long at = 100;
    for (unsigned i = 0; i < 5; ++i) {
      f.add({10, a, kAudioField[i], at, 200, {0, 0, 0x80, 0}});
      at += 200;
      for (unsigned j = 0; j < 17; ++j, at += 64) f.add({12, v, (i * 17 + j) * 2, at, 64, picture(1)});
    }
    // The last picture starts at field 168 and the last audio packet ends near 170.7, so going on
    // to 180 compares the answers past the end as well.
    for (unsigned field = 0; field < 180; ++field)
      for (unsigned t : {v, a}) {
        bool found = false;
        IndexBracket b = f.find(t, field, &found);
        answers[k] += std::to_string(found) + " " + std::to_string(b.middle.getFileOffset()) + " " +
                      std::to_string(b.lower.getFileOffset()) + " " + std::to_string(b.upper.getFileOffset()) + "\n";
      }
    // Headers test fields by their track's detail.
    IndexEntry audioEntry = entryOf(f.pool, f.index, {10, a, 35, 1, 200, {0, 0, 0x80, 0}});
    // Packet 1 runs from 34.13 to 68.27 fields. It therefore still holds part of field 68, which
    // packet 2 shares, and its out field is 69, the first field it does not touch.
    MediaPacketHdr const& audio = audioEntry.getHeader();
    EXPECT_TRUE(f.index.containsField(audio, 68));
    EXPECT_FALSE(f.index.containsField(audio, 69));
    EXPECT_EQ(f.index.getOutField(audio), 69u);
    // Filing the stray and testing its header leave two notes between them, while the calls
    // themselves just carry on. findPacket reports the same unknown track through its result
    // instead and returns false.
    size_t before = f.notes.count(GxfOpSubsystem::internalError);
    IndexEntry stray = f.add({12, 3, 40, at, 64, picture(1)});
    EXPECT_FALSE(f.index.containsField(stray.getHeader(), 40));
    EXPECT_EQ(f.notes.count(GxfOpSubsystem::internalError), before + 2);
    IndexBracket b;
    OpResult res;
    EXPECT_FALSE(f.index.findPacket(MediaAgent(), 3, 40, b, res));
    EXPECT_EQ(res.getCode(), GxfOpSubsystem::internalError);
    res.discard();
  }
  EXPECT_EQ(answers[0], answers[1]);
  // Equal strings would prove nothing if every lookup had missed. This asks for at least one hit
  // on the first audio packet, at offset 100 with no lower neighbour.
  EXPECT_NE(answers[0].find("1 100 0 "), std::string::npos);
}

// With two fields per packet a slot is the field divided by 2, so fields 4 and 5 both want slot 2.
// The packet already there moves down to slot 1 if that is empty and the new one takes slot 2. If
// slot 1 is filled, or the clash is at slot 0 with nothing below, the old packet stays and the new
// one is dropped with a note. Filing an identical packet again is no clash.
TEST(GxfIndexFiling, SlotCollisions) {
  struct Row {
    char const* name;
    std::vector<Media> packets;
    std::vector<std::pair<unsigned, unsigned long long>> slots;   // slot, offset
    char const* refused;                                          // text of the refusal
  } const rows[] = {
      {"moved down into an empty slot", {{12, 0, 4, 1000}, {12, 0, 5, 2000}}, {{1, 1000}, {2, 2000}}, nullptr},
      {"refused over a filled slot",
       {{12, 0, 2, 500}, {12, 0, 4, 1000}, {12, 0, 5, 2000}},
       {{1, 500}, {2, 1000}},
       "at index=2 overwriting 64b@1000,"},
      {"refused at slot 0", {{12, 0, 0, 1000}, {12, 0, 1, 2000}}, {{0, 1000}}, "at index=0 overwriting 64b@1000,"},
      {"the same packet twice", {{12, 0, 4, 1000}, {12, 0, 4, 1000}}, {{2, 1000}}, nullptr},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f({mpegTrack(0, "Ver 1\nBr 30000000.0\n")});
    for (Media const& m : r.packets) f.add(m);
    GxfIndexer::IndexBlock const* blk = f.block(0, 0);
    ASSERT_NE(blk, nullptr);
    std::vector<std::pair<unsigned, unsigned long long>> held;
    for (unsigned i = 0; i < GxfIndexer::kSlots; ++i)
      if (blk->getEntry(i).isValid()) held.push_back({i, blk->getEntry(i).getFileOffset()});
    EXPECT_EQ(held, r.slots);
    EXPECT_EQ(f.notes.count(GxfOpSubsystem::internalError), r.refused ? 1u : 0u);
    // The note has to begin with the call's name and give the length and offset of the packet that
    // was kept, here 64 bytes at 1000.
    if (r.refused && !f.notes.seen.empty()) {
      EXPECT_EQ(f.notes.seen.back().text.rfind("addPacket(", 0), 0u) << f.notes.seen.back().text;
      EXPECT_NE(f.notes.seen.back().text.find(r.refused), std::string::npos) << f.notes.seen.back().text;
    }
  }
}

// Audio packets of 34.13 fields: packet 31 starts at field 1058 in the
// first block (fields 0-1087) and holds field 1090 of the second.
TEST(GxfIndexFinding, FieldHeldByAPacketOfThePreviousBlock) {
  struct Row {
    char const* name;
    unsigned packets;
    unsigned field;
    unsigned wantZero;
  } const rows[] = {
      {"own block unknown", 32, 1090, 1058},
      {"own block known", 34, 1090, 1058},
      {"own block known, field of its first packet", 34, 1093, 1092},
      {"last field of the previous block", 32, 1087, 1058},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f({mpegTrack(0), audioTrack(1)});
    TrackDetail const& td = *f.index.findTrackDetail(1);
    for (unsigned k = 0; k < r.packets; ++k) {
      f.add({10, 1, audioField(k, td), 1000 + 200ull * k, 200, {0, 0, 0x80, 0}});
    }
    // The second block starts at field 1088 and comes into being with packet 32, whose field zero
    // is 1092. That packet sits in the block's first 34 fields, as does field 1090, but starts
    // after it. So even with the block known, the search for 1090 has to step back to packet 31.
    ASSERT_EQ(f.block(1, 1088) != nullptr, r.packets > 32);
    bool found = false;
    IndexBracket b = f.find(1, r.field, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(b.middle.getHeader().getMediaFieldZero(), r.wantZero) << describe(b.middle);
  }
}

TEST(GxfIndexFinding, Anchors) {
  Bytes const I = picture(1), P = picture(2), B = picture(3);
  std::vector<Media> far;   // an I picture, 31 B pictures, then a P picture 32 packets on
  // At 504 fields a slot, 32 packets fill a whole block, so the P picture at 16128 opens the next
  // one and its anchor is the very first entry of the block before.
  for (unsigned k = 0; k < 33; ++k) far.push_back({12, 0, 504 * k, 1000 + 64ull * k, 64, k == 0 ? I : k == 32 ? P : B});
  struct Row {
    char const* name;
    Bytes track;
    std::vector<Media> packets;   // the last is looked up
    unsigned anchor;              // 0: still needs one
  } const rows[] = {
      {"P in its block", mpegTrack(0), {{12, 0, 0, 100, 64, I}, {12, 0, 2, 200, 64, B}, {12, 0, 4, 300, 64, B},
                                         {12, 0, 6, 400, 64, P}}, 6},
      {"B after a B", mpegTrack(0), {{12, 0, 0, 100, 64, I}, {12, 0, 2, 200, 64, B}, {12, 0, 4, 300, 64, B}}, 4},
      {"a gap below", mpegTrack(0), {{12, 0, 0, 100, 64, I}, {12, 0, 6, 400, 64, P}}, 0},
      {"in the block before", mpegTrack(0), {{12, 0, 60, 100, 64, I}, {12, 0, 62, 200, 64, B},
                                              {12, 0, 64, 300, 64, P}}, 4},
      {"block before not adjacent", mpegTrack(0), {{12, 0, 60, 100, 64, I}, {12, 0, 128, 300, 64, P}}, 0},
      {"504-field slots, 1512 back", timecodeTrack(0), {far[0], far[1], far[2], {12, 0, 1512, 900, 64, P}}, 1512},
      {"504-field slots, 16128 back is 2047", timecodeTrack(0), far, 2047},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f({r.track});
    for (Media const& m : r.packets) f.add(m);
    Media const& last = r.packets.back();
    bool found = false;
    IndexBracket b = f.find(0, last.field, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(b.middle.getFileOffset(), last.offset);
    EXPECT_EQ(b.middle.getHeader().getAnchorOffset(), r.anchor);
    EXPECT_EQ(b.middle.getHeader().needsAnchor(), r.anchor == 0);
    // A picture whose anchor is still unknown is found all the same, but its entry is not useable
    // yet. A caller has to check both.
    EXPECT_EQ(b.middle.isUseable(), r.anchor != 0);
  }
}

// A timecode packet at field whose first ten entries are present.
AutoRefPtr<MediaPacket> timecodePacket(PacketPool& pool, unsigned field) {
  // Entries are 8 bytes each and the first byte carries the frame number here, so entry i reads
  // back as frame i. The bitmap bytes 0xFF and 0x03 set the ten lowest bits; entries from 10 on
  // count as absent.
  Bytes payload(PerFrameTcSet::kPayloadSize, 0);
  for (unsigned i = 0; i < 10; ++i) payload[8 * i] = static_cast<unsigned char>(i);
  payload[PerFrameTcSet::kBitmapOffset] = 0xFF;
  payload[PerFrameTcSet::kBitmapOffset + 1] = 0x03;
  return decodeMedia(pool, {8, 1, field, 5000 + field, 0, {0, 0, 0x01, 0xF8}}, payload);
}

TEST(GxfIndexTimecode, FourSetsMostRecentlyUsedKept) {
  Fixture f({mpegTrack(0), timecodeTrack(1)});
  MediaAgent agent;
  auto add = [&](unsigned field) {
    AutoRefPtr<MediaPacket> p = timecodePacket(f.pool, field);
    ASSERT_NE(p->getTcSet(), nullptr);
    EXPECT_TRUE(f.index.addPacket(*p, agent));
  };
  // Lists the first fields of the held sets, least recently used first.
  auto held = [&] { return f.index.getTrackSet(agent)->getTcSetFields(); };
  PerFrameTimecode tc;
  for (unsigned field : {0u, 504u, 1008u, 1512u}) add(field);
  EXPECT_EQ(held(), (std::vector<unsigned>{0, 504, 1008, 1512}));
  // Filing a set again neither duplicates it nor counts as a use. Only the lookup of field 3 below
  // moves its set to the recent end, so set 0 survives the fifth add and 504 is the one to go.
  add(504);   // a set already held
  EXPECT_EQ(held(), (std::vector<unsigned>{0, 504, 1008, 1512}));
  EXPECT_TRUE(f.index.getTimecode(agent, 1, 3, tc));
  EXPECT_EQ(tc.frame(), 3u);
  EXPECT_EQ(held(), (std::vector<unsigned>{504, 1008, 1512, 0}));
  add(2016);   // the fifth pushes out the least recently used
  EXPECT_EQ(held(), (std::vector<unsigned>{1008, 1512, 0, 2016}));
  EXPECT_FALSE(f.index.getTimecode(agent, 1, 505, tc));
  // Field 1017 is entry 9 of the set at 1008, the last one present.
  EXPECT_TRUE(f.index.getTimecode(agent, 1, 1017, tc));
  EXPECT_EQ(tc.frame(), 9u);
  EXPECT_FALSE(f.index.getTimecode(agent, 1, 1018, tc));   // entry 10 absent
  NullMediaAgent other(&f);
  EXPECT_FALSE(f.index.getTimecode(other, 1, 3, tc));
  // The packets were filed as well.
  bool found = false;
  // Set 504 has been pushed out, but its packet's entry stays in the index: field 600 lies in 504
  // to 1007 and still leads to offset 5504.
  EXPECT_EQ(f.find(1, 600, &found).middle.getFileOffset(), 5000u + 504);
  EXPECT_TRUE(found);
}

TEST(GxfIndexFinding, BoundsOfTheVideoTrack) {
  // A lower bound has to end before the field with a packet to spare: for field 40 the picture at
  // 38 reaches 40, so 36 is given. The upper bound is the first picture of the next block, 64 and
  // not 44. Field 130 finds its lower bound in the block before, at 126, while field 64, the first
  // of its block, is expected to have none. The last block starts at 192, so 198 has no upper
  // bound.
  struct Row {
    unsigned field;
    unsigned long long lower, upper;   // media fields; ~0 none
  } const rows[] = {
      {40, 36, 64}, {64, ~0ull, 128}, {100, 96, 128}, {130, 126, 192}, {198, 194, ~0ull},
  };
  Fixture f({mpegTrack(0, "Ver 1\nBr 30000000.0\n"), audioTrack(1)});
  IndexBracket none(MissingPacket(), tmtMpeg2_625, 0, 40);
  EXPECT_FALSE(f.index.findBounds(MediaAgent(), none));
  for (unsigned field = 0; field <= 200; field += 2) f.add({12, 0, field, 1000 + 64ull * field, 64, picture(1)});
  for (Row const& r : rows) {
    SCOPED_TRACE(r.field);
    IndexBracket b(MissingPacket(), tmtMpeg2_625, 0, r.field);
    EXPECT_EQ(f.index.findBounds(MediaAgent(), b), r.lower != ~0ull || r.upper != ~0ull);
    EXPECT_EQ(b.lower.isValid() ? b.lower.getHeader().getMediaField() : ~0ull, r.lower);
    EXPECT_EQ(b.upper.isValid() ? b.upper.getHeader().getMediaField() : ~0ull, r.upper);
  }
  // The field count of 3 is needed: with the default of two fields the audio track would be taken
  // for the video track. Without a video track there are no bounds, even though a packet is filed.
  Fixture audioOnly({track(0x8A, 0xC0, {rateTag(6), fieldsTag(3)})});
  audioOnly.add({10, 0, 0, 100, 200, {0, 0, 0x80, 0}});
  IndexBracket b(MissingPacket(), tmtAudioPcm16, 0, 40);
  EXPECT_FALSE(audioOnly.index.findBounds(MediaAgent(), b));
}

TEST(GxfIndexFinding, SkipToPassesKnownPacketsOfOtherTracks) {
  // In file order: A0 (fields 0-34), V0, V2, A1 (34-68), A2 (68-102), V40;
  // audio packets numbered as ffmpeg numbers them.
  Fixture f({mpegTrack(0, "Ver 1\nBr 30000000.0\n"), audioTrack(1)});
  Bytes const aInfo = {0, 0, 0x80, 0};
  f.add({10, 1, 0, 100, 100, aInfo});
  f.add({12, 0, 0, 200, 50, picture(1)});
  f.add({12, 0, 2, 250, 50, picture(1)});
  f.add({10, 1, 35, 300, 100, aInfo});
  f.add({10, 1, 69, 400, 100, aInfo});
  f.add({12, 0, 40, 500, 50, picture(1)});
  struct Row {
    char const* name;
    unsigned track, field;
    unsigned long long from, to;
  } const rows[] = {
      {"audio before the first video packet", 0, 0, 100, 200},
      {"a run of audio packets before the video packet", 0, 40, 300, 500},
      {"the audio packet that holds the field", 1, 40, 300, 300},
      {"an offset inside a packet", 0, 40, 350, 350},
      {"the wanted packet itself", 0, 40, 500, 500},
  };
  // skipTo moves offset in place and returns true whether or not it moves. From 300, looking for
  // video field 40, it passes the audio packets at 300 and 400 and stops at 500. It stays put at a
  // packet that holds the wanted field, and at 350, where no known packet starts.
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    unsigned long long offset = r.from;
    EXPECT_TRUE(f.index.skipTo(MediaAgent(), static_cast<unsigned char>(r.track), r.field, offset));
    EXPECT_EQ(offset, r.to);
  }
}

TEST(GxfIndexAgents, EachAgentItsOwnIndex) {
  Fixture f({mpegTrack(0, "Ver 1\nBr 30000000.0\n")});
  // The two agents differ by the address they are given, which is their identity here. Both file
  // the same field at different offsets, so a mix-up would show in the offset found.
  NullMediaAgent a(&f), b(&f.pool);
  IndexBracket before;
  OpResult res;
  EXPECT_FALSE(f.index.findPacket(a, 0, 4, before, res));   // no index yet
  f.add({12, 0, 4, 300, 64, picture(1)}, a);
  f.add({12, 0, 4, 900, 64, picture(1)}, b);
  EXPECT_EQ(f.index.getNumTrackSets(), 2u);
  EXPECT_EQ(f.find(0, 5, nullptr, a).middle.getFileOffset(), 300u);
  EXPECT_EQ(f.find(0, 5, nullptr, b).middle.getFileOffset(), 900u);
  EXPECT_TRUE(f.index.close(a));
  EXPECT_TRUE(f.index.close(a));   // an agent without index is ignored
  EXPECT_EQ(f.index.getTrackSet(a), nullptr);
  IndexBracket after;
  EXPECT_FALSE(f.index.findPacket(a, 0, 4, after, res));
  EXPECT_EQ(f.find(0, 4, nullptr, b).middle.getFileOffset(), 900u);
  // Having no index for an agent is an ordinary miss: findPacket returned false twice with this
  // result and left no failure in it, unlike a track number the map lacks.
  EXPECT_TRUE(res);
}

// Maps that would give a stride of 0: a negative field count makes the
// field rate negative (audio packets of no whole field), and ancillary
// data whose aux information gives 0 fields per packet.
TEST(GxfIndexHostile, NoStrideOfZero) {
  Bytes const negativeAudio = track(0x8A, 0xC1, {rateTag(6), fieldsTag(-1)});
  struct Row {
    char const* name;
    std::vector<Bytes> tracks;
    unsigned type, track, step;   // packets of the track every step fields
    unsigned field, wantZero;     // a field and the packet that holds it
  } const rows[] = {
      {"audio at a negative field rate", {mpegTrack(0, "Ver 1\nBr 5\n", -1), negativeAudio}, 10, 1, 1, 7, 7},
      {"MPEG without a video track", {mpegTrack(0, "Ver 1\nBr 5\n", -1), negativeAudio}, 12, 0, 1, 7, 7},
      {"ancillary data with 0 fields per packet",
       {mpegTrack(0), ancTrack(1, {0, 0, 1, 0, 0x40, 0x06, 0, 0})},
       21,
       1,
       10,
       75,
       70},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f(r.tracks);
    // A hundred packets fill more than one block even at a stride of one field, so filing, finding
    // and skipping all have to divide by the stride and cross blocks. With a step of 10, field 75
    // belongs to the packet at 70.
    for (unsigned k = 0; k < 100; ++k)
      f.add({r.type, r.track, k * r.step, 1000 + 64ull * k, 64, {0, 0, 0, static_cast<unsigned char>(r.step)}});
    bool found = false;
    IndexBracket b = f.find(r.track, r.field, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(b.middle.getHeader().getMediaFieldZero(), r.wantZero) << describe(b.middle);
    // Starts at the first filed packet. The point is that the call comes back with success; where
    // offset ends up is not checked.
    unsigned long long offset = 1000;
    EXPECT_TRUE(f.index.skipTo(MediaAgent(), static_cast<unsigned char>(r.track), r.field, offset));
  }
}

}  // namespace gxfindex_test
