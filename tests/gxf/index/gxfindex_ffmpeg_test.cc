// The index on GXF files made by ffmpeg: every media packet the python walk
// lists is filed (in random order for one agent, in file order for
// another, and once more to no effect), then every field of every track is
// found in the packet that the walk says holds it, long-GOP pictures with
// the distance to their anchor picture, and the video bounds lie outside
// the bracketed field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "gxfindex_testutil.h"

namespace gxfindex_ffmpeg_test {

using namespace gxfindextest;

// One media packet line of the walk.
struct Walked {
  unsigned long long offset;
  unsigned length, type, track, field;
  unsigned info0;
};

struct Row {
  char const* fixture;
  double fieldRate;   // fields per second
};

class GxfIndexFfmpeg : public ::testing::TestWithParam<Row> {};

TEST_P(GxfIndexFfmpeg, EveryFieldOfEveryTrackIsFound) {
  Row const& row = GetParam();
  std::string path = gxfFixture(row.fixture);
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  std::string text = vxtest::readFile(path);
  Bytes file(text.begin(), text.end());
  std::vector<Walked> walked;
  unsigned long long mapAt = ~0ull;
  unsigned mapLength = 0;
  for (std::string const& l : walkOracle(path)) {
    Walked w{};
    unsigned type = 0;
    char info[9] = {};
    if (sscanf(l.c_str(), "%llu %u %u", &w.offset, &type, &w.length) != 3) continue;
    if (type == 0xBC && mapAt == ~0ull) {
      mapAt = w.offset;
      mapLength = w.length;
    }
    if (type != 0xBF) continue;
    ASSERT_EQ(sscanf(l.c_str(), "%*u %*u %*u mt=%u trk=%u f=%u info=%8s", &w.type, &w.track, &w.field, info), 4) << l;
    w.info0 = static_cast<unsigned>(std::stoul(std::string(info, 2), nullptr, 16));
    walked.push_back(w);
  }
  ASSERT_NE(mapAt, ~0ull);
  ASSERT_GE(walked.size(), 5u);

  NoteSink notes;
  PacketPool pool;
  Held mapBytes(Bytes(file.begin() + static_cast<long>(mapAt), file.begin() + static_cast<long>(mapAt + mapLength)),
                mapAt);
  AutoRefPtr<MapPacket> map = asMapPacket(decodePacket(pool, mapBytes.buf).packet.get());
  ASSERT_NE(map.get(), nullptr);
  GxfIndexer index;
  ASSERT_TRUE(index.init(map->getTracks()));

  // The entries as the stream files them: field zero from the detail, and
  // no anchor wanted for intra tracks and for each track's first packet.
  std::vector<IndexEntry> entries;
  std::vector<bool> seen(GxfIndexer::kTrackNumbers, false);
  for (Walked const& w : walked) {
    Held h(Bytes(file.begin() + static_cast<long>(w.offset), file.begin() + static_cast<long>(w.offset + w.length)),
           w.offset);
    AutoRefPtr<MediaPacket> p = decodePacket(pool, h.buf).packet->getMediaPacket();
    ASSERT_NE(p.get(), nullptr);
    TrackDetail const* td = index.findTrackDetail(w.track);
    ASSERT_NE(td, nullptr) << w.track;
    p->setMediaFieldZero(*td);
    if (p->isMpeg() && (td->sequenceCoding == sequenceIntra || !seen[w.track])) p->getHeader().clearNeedsAnchor();
    seen[w.track] = true;
    entries.push_back(IndexEntry(*p));
    IndexEntry const& e = entries.back();
    EXPECT_EQ(e.getFileOffset(), w.offset);
    EXPECT_EQ(e.getCodedLength(), w.length);
    EXPECT_EQ(e.getHeader().getMediaField(), w.field);
    EXPECT_EQ(e.getHeader().getTrackNum(), w.track);
  }
  std::vector<IndexEntry> shuffled = entries;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(79));
  NullMediaAgent cold(&index), ordered(&pool);
  for (IndexEntry const& e : shuffled) EXPECT_TRUE(index.addPacket(e, cold));
  for (IndexEntry const& e : entries) EXPECT_TRUE(index.addPacket(e, ordered));
  // Filed in file order, each picture found its anchor as it came; filing
  // again changes nothing.
  std::string before = index.getTrackSet(ordered)->toString().get();
  for (IndexEntry const& e : shuffled) EXPECT_TRUE(index.addPacket(e, ordered));
  EXPECT_EQ(index.getTrackSet(ordered)->toString().get(), before);
  EXPECT_EQ(notes.count(GxfOpSubsystem::internalError), 0u);

  unsigned const w = index.getFieldsPerVideoPkt();
  for (unsigned t = 0; t < GxfIndexer::kTrackNumbers; ++t) {
    std::vector<Walked> packets;
    for (Walked const& x : walked)
      if (x.track == t) packets.push_back(x);
    if (packets.empty()) continue;
    SCOPED_TRACE("track " + std::to_string(t));
    TrackDetail const& td = *index.findTrackDetail(t);
    bool audio = td.trackType == trackAudio;
    bool longGop = td.sequenceCoding == sequenceLongGop;
    // Where each packet starts: audio packets every 32768 samples, others
    // at their field.
    std::vector<unsigned> starts;
    for (unsigned k = 0; k < packets.size(); ++k)
      starts.push_back(audio ? static_cast<unsigned>(std::lround(k * 32768 * row.fieldRate / 48000))
                             : packets[k].field);
    unsigned span = audio ? static_cast<unsigned>(std::ceil(32768 * row.fieldRate / 48000)) : w;
    unsigned end = starts.back() + span;
    for (unsigned field = starts.front(); field < end; ++field) {
      size_t k = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), field) - starts.begin()) - 1;
      for (NullMediaAgent const* agent : {&cold, &ordered}) {
        IndexBracket b;
        OpResult res;
        ASSERT_TRUE(index.findPacket(*agent, static_cast<unsigned char>(t), field, b, res)) << field;
        EXPECT_TRUE(res);
        ASSERT_EQ(b.middle.getFileOffset(), packets[k].offset) << field << " " << describe(b.middle);
        EXPECT_EQ(b.middle.getHeader().getMediaFieldZero(), starts[k]) << field;
        if (!longGop) continue;
        // The anchor is the nearest I or P picture before, by field.
        unsigned anchor = 0;
        for (size_t j = k; j-- > 0;)
          if ((packets[j].info0 & 3) == 1 || (packets[j].info0 & 3) == 2) {
            anchor = std::min(packets[k].field - packets[j].field, 2047u);
            break;
          }
        EXPECT_FALSE(b.middle.getHeader().needsAnchor()) << field;
        EXPECT_EQ(b.middle.getHeader().getAnchorOffset(), k == 0 ? 0u : anchor) << field;
      }
      if (td.trackType != trackVideo || static_cast<int>(t) != index.getVideoTrack()) continue;
      IndexBracket bounds(MissingPacket(), td.trackMediaType, static_cast<unsigned char>(t), field);
      if (index.findBounds(cold, bounds)) {
        EXPECT_TRUE(bounds.lower.isValid() || bounds.upper.isValid());
        if (bounds.lower.isValid()) {
          EXPECT_LT(bounds.lower.getHeader().getMediaFieldZero() + w, field);
        }
        if (bounds.upper.isValid()) {
          EXPECT_GT(bounds.upper.getHeader().getMediaFieldZero(), field + w);
        }
      } else {
        EXPECT_FALSE(bounds.lower.isValid() || bounds.upper.isValid());
      }
    }
    // Past the last packet nothing holds the field.
    IndexBracket past;
    OpResult res;
    index.findPacket(cold, static_cast<unsigned char>(t), end + 2 * span, past, res);
    EXPECT_FALSE(past.middle.isValid());
  }
  EXPECT_TRUE(index.close(cold));
  EXPECT_EQ(index.getNumTrackSets(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Files, GxfIndexFfmpeg,
                         ::testing::Values(Row{"pal", 50}, Row{"palcgop", 50}, Row{"pallong", 50},
                                           Row{"ntscdv", 2 * 30000.0 / 1001}, Row{"ntscmpeg", 2 * 30000.0 / 1001}),
                         [](::testing::TestParamInfo<Row> const& info) { return std::string(info.param.fixture); });

}  // namespace gxfindex_ffmpeg_test
