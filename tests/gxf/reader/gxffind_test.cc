// Finding the packet of a field on ffmpeg-made GXF files: every field of
// every track gives the packet the independent walk says holds it, from a
// cold index in file order and in random order, and from a warm index
// without a read; the ends of the material, long-GOP anchors, audio
// packets that start a field late, a lying field locator table, the cycle
// limit and two agents searching at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>

#include "metadata/gxfmeta_testutil.h"
#include "reader/gxfreader_testutil.h"

namespace gxffind_test {

using namespace gxfreadertest;

// The walk's packets by track, in field order, and which one holds a field.
struct Oracle {
  explicit Oracle(std::vector<WalkPacket> const& media) {
    for (WalkPacket const& p : media) byTrack[p.track].push_back(p);
    for (auto& t : byTrack)
      std::stable_sort(t.second.begin(), t.second.end(),
                       [](WalkPacket const& a, WalkPacket const& b) { return a.field < b.field; });
  }
  // The last packet of the track starting at or before the field.
  WalkPacket const* holding(unsigned track, unsigned field) const {
    auto at = byTrack.find(track);
    if (at == byTrack.end()) return nullptr;
    WalkPacket const* found = nullptr;
    for (WalkPacket const& p : at->second)
      if (p.field <= field) found = &p;
    return found;
  }
  std::map<unsigned, std::vector<WalkPacket>> byTrack;
};

struct Request {
  unsigned track;
  unsigned field;
};

// Every field of every track up to the material's last field.
std::vector<Request> everyField(Oracle const& o, unsigned lastField) {
  std::vector<Request> out;
  for (auto const& t : o.byTrack)
    for (unsigned f = t.second.front().field; f < lastField; ++f) out.push_back({t.first, f});
  return out;
}

void expectFound(GxfStream& s, MediaAgent agent, Oracle const& o, Request const& q) {
  IndexEntry e;
  OpResult r = s.findPacket(agent, static_cast<unsigned char>(q.track), q.field, e);
  WalkPacket const* want = o.holding(q.track, q.field);
  ASSERT_TRUE(want);
  EXPECT_TRUE(r.success()) << "trk " << q.track << " f" << q.field << ": " << vxtest::textOf(r);
  ASSERT_TRUE(e.isValid()) << "trk " << q.track << " f" << q.field << ": " << vxtest::textOf(r);
  EXPECT_EQ(e.getFileOffset(), want->offset) << "trk " << q.track << " f" << q.field;
  EXPECT_EQ(e.getCodedLength(), want->length) << "trk " << q.track << " f" << q.field;
  EXPECT_EQ(e.getHeader().getMediaField(), want->field);
}

TEST(GxfFindFfmpeg, EveryFieldOfEveryTrackIsTheWalksPacketColdRandomAndWarm) {
  for (char const* name : {"pal", "palcgop", "ntscdv", "ntscmpeg"}) {
    SCOPED_TRACE(name);
    std::string path = gxftest::gxfFixture(name);
    if (path.empty()) GTEST_SKIP() << "no ffmpeg";
    Oracle o(walkMedia(path));
    Opened op(vxtest::readFile(path));
    ASSERT_TRUE(op.stream.get()) << vxtest::textOf(op.result);
    GxfStream& s = *op.stream;
    unsigned last = s.getMapPacket()->getBounds().lastField;
    std::vector<Request> all = everyField(o, last);
    ASSERT_FALSE(all.empty());

    // Cold, in file order.
    AnsweringAgent inOrder;
    for (Request const& q : all) expectFound(s, MediaAgent(&inOrder), o, q);
    // Cold, in random order, for another agent.
    AnsweringAgent shuffled;
    std::vector<Request> mixed = all;
    std::shuffle(mixed.begin(), mixed.end(), std::mt19937(7));
    for (Request const& q : mixed) expectFound(s, MediaAgent(&shuffled), o, q);
    // Warm: the index answers without reading.
    unsigned reads = op.file->reads.load();
    for (Request const& q : mixed) expectFound(s, MediaAgent(&inOrder), o, q);
    EXPECT_EQ(op.file->reads.load(), reads);
  }
}

// The first packets and the track numbers of a stream, by kind.
struct Tracks {
  explicit Tracks(GxfStream& s) {
    for (unsigned t = 0; t < 64; ++t) {
      TrackType type = s.getTrackDetailType(static_cast<unsigned char>(t));
      if (!s.getFirstPacket(t).isValid()) continue;
      if (type == trackVideo && video < 0) video = static_cast<int>(t);
      if (type == trackAudio && audio < 0) audio = static_cast<int>(t);
    }
  }
  int video = -1;
  int audio = -1;
};

TEST(GxfFindEnds, TheEndOfTheMaterialGivesAnInvalidEntryWithSuccess) {
  std::string path = gxftest::gxfFixture("pal");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  Opened op(vxtest::readFile(path));
  ASSERT_TRUE(op.stream.get());
  GxfStream& s = *op.stream;
  Tracks k(s);
  ASSERT_GE(k.video, 0);
  ASSERT_GE(k.audio, 0);
  unsigned last = s.getMapPacket()->getBounds().lastField;
  unsigned lastVideo = s.getLastPacket().getHeader().getMediaField() + s.getFieldsPerVideoPkt();
  struct Row {
    int track;
    unsigned field;
    bool valid;
  };
  for (Row row : {Row{k.audio, last - 1, true}, Row{k.audio, last, false}, Row{k.audio, last + 100, false},
                  Row{k.video, lastVideo - 1, true}, Row{k.video, lastVideo, false}}) {
    SCOPED_TRACE(std::to_string(row.track) + " f" + std::to_string(row.field));
    IndexEntry e = s.getFirstPacket(static_cast<unsigned>(row.track));
    OpResult r = s.findPacket(MediaAgent(), static_cast<unsigned char>(row.track), row.field, e);
    EXPECT_TRUE(r.success()) << vxtest::textOf(r);
    EXPECT_EQ(e.isValid(), row.valid);
  }
}

TEST(GxfFindEnds, AFieldKnownToBeMissingLeavesTheEntryAsItWas) {
  std::string path = gxftest::gxfFixture("pal");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  Opened op(vxtest::readFile(path));
  ASSERT_TRUE(op.stream.get());
  GxfStream& s = *op.stream;
  Tracks k(s);
  AnsweringAgent agent;
  unsigned char audio = static_cast<unsigned char>(k.audio);
  s.addMissingPacket(MediaAgent(&agent), audio, 20);
  unsigned reads = op.file->reads.load();
  IndexEntry e = s.getFirstPacket(audio);
  IndexEntry before = e;
  OpResult r = s.findPacket(MediaAgent(&agent), audio, 20, e);
  EXPECT_TRUE(r.success()) << vxtest::textOf(r);
  EXPECT_TRUE(e == before);
  EXPECT_EQ(op.file->reads.load(), reads);
  // Another agent's index knows nothing of it.
  AnsweringAgent other;
  IndexEntry found;
  EXPECT_TRUE(s.findPacket(MediaAgent(&other), audio, 20, found).success());
  EXPECT_TRUE(found.isUseable());
}

TEST(GxfFindLongGop, AFieldNeedingItsAnchorStartsTheSearch40FieldsBackButNotBeforeTheFirstPacket) {
  std::string path = gxftest::gxfFixture("pal");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  Opened op(vxtest::readFile(path));
  ASSERT_TRUE(op.stream.get());
  Tracks k(*op.stream);
  struct Row {
    unsigned field;
    unsigned start;
  };
  // One agent per row: an agent is known by its address, and each row
  // must start from an empty index.
  AnsweringAgent agents[4];
  AnsweringAgent* next = agents;
  for (Row row : {Row{45, 5}, Row{49, 9}, Row{30, 0}, Row{3, 0}}) {
    SCOPED_TRACE(row.field);
    AnsweringAgent& cold = *next++;
    vxtest::LogCapture log;
    vxtest::DebugValue scan = vxtest::DebugValue::withBit(gxfDebug, debugScan);
    IndexEntry e;
    OpResult r = op.stream->findPacket(MediaAgent(&cold), static_cast<unsigned char>(k.video), row.field, e);
    EXPECT_TRUE(r.success()) << vxtest::textOf(r);
    EXPECT_TRUE(e.isUseable());
    // Aligned to the packet start below, then kept at the first packet.
    unsigned aligned = row.start - row.start % 2;
    EXPECT_TRUE(log.has("start@f" + std::to_string(aligned)) || log.has("start @f" + std::to_string(aligned)))
        << log.ok() << log.bare();
  }
}

TEST(GxfFindWalk, AnAudioPacketStartingOneFieldLateIsTheAnswer) {
  std::string path = gxftest::gxfFixture("pal");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  Oracle o(walkMedia(path));
  Opened op(vxtest::readFile(path));
  ASSERT_TRUE(op.stream.get());
  Tracks k(*op.stream);
  std::vector<WalkPacket> const& audio = o.byTrack[static_cast<unsigned>(k.audio)];
  ASSERT_GE(audio.size(), 2u);
  // Walk from the packet after the first audio packet: the first packet of
  // the track met starts at the field + 1.
  std::vector<WalkPacket> media = walkMedia(path);
  unsigned long long from = 0;
  for (size_t i = 0; i + 1 < media.size(); ++i)
    if (media[i].offset == audio[0].offset) from = media[i + 1].offset;
  ASSERT_NE(from, 0u);
  VexmarPosix::ScopeLock<GxfIo::Lock> hold(op.stream->getLok());
  IndexBracket b;
  GxfTypes::ScanResult sr =
      op.stream->scanPacketLokd(MediaAgent(), static_cast<unsigned char>(k.audio), from, audio[1].field - 1, b);
  EXPECT_FALSE(sr.found());
  EXPECT_FALSE(sr.hasError());
  EXPECT_EQ(b.middle.getFileOffset(), audio[1].offset);
}

TEST(GxfFindSearch, ShortWalksNoEstimateAndPastTheLastPacket) {
  std::string path = gxftest::gxfFixture("pal");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  std::string bytes = vxtest::readFile(path);
  Opened op(bytes);
  ASSERT_TRUE(op.stream.get());
  GxfStream& s = *op.stream;
  Tracks k(s);
  VexmarPosix::ScopeLock<GxfIo::Lock> hold(s.getLok());

  // Within 6 fields of a known packet (the first): a walk from its end, no
  // estimate.
  AnsweringAgent agents[3];
  AnsweringAgent* next = agents;
  for (unsigned field : {2u, 4u, 6u}) {
    AnsweringAgent& cold = *next++;
    vxtest::DebugValue scan = vxtest::DebugValue::withBit(gxfDebug, debugScan);
    IndexBracket b;
    b.lower = s.getFirstPacket(static_cast<unsigned>(k.video));
    GxfTypes::ScanResult sr = s.scanForPacketLokd(MediaAgent(&cold), static_cast<unsigned char>(k.video), field, field, b);
    EXPECT_TRUE(sr.found()) << field;
    EXPECT_EQ(sr.getNumEstimates(), 0u);
    EXPECT_TRUE(vxtest::contains(sr.getDiag().get(), "scan f" + std::to_string(field))) << sr.getDiag().get();
  }
  // At or past the last packet's out field: "eof (warning)" without a read.
  unsigned reads = op.file->reads.load();
  unsigned out = s.getIndexer().getOutField(s.getLastPacket().getHeader());
  for (unsigned field : {out, out + 1000}) {
    IndexBracket b;
    GxfTypes::ScanResult sr = s.scanForPacketLokd(MediaAgent(), static_cast<unsigned char>(k.video), field, field, b);
    OpResult& r = sr;
    EXPECT_EQ(r.getCode(), GxfOpSubsystem::eofWarning);
    EXPECT_EQ(r.getType(), OpResult::WarningType);
  }
  EXPECT_EQ(op.file->reads.load(), reads);

  // A map without one- or two-field tracks leaves no field size estimate:
  // the search refuses without reading.
  unsigned length = static_cast<unsigned char>(bytes[8]) << 8 | static_cast<unsigned char>(bytes[9]);
  Bytes map(bytes.begin(), bytes.begin() + length);
  unsigned t = 20 + (map[18] << 8 | map[19]);
  for (unsigned i = t + 2; i + 4 <= map.size() && i < t + 2 + (map[t] << 8 | map[t + 1]);
       i += 4 + (map[i + 2] << 8 | map[i + 3]))
    for (unsigned j = i + 4; j + 2 <= i + 4 + (map[i + 2] << 8 | map[i + 3]); j += 2 + map[j + 1])
      if (map[j] == 0x52)
        for (unsigned v = 0; v < map[j + 1]; ++v) map[j + 2 + v] = 0;   // no fields per frame
  PacketPool pool;   // outlives the stream that keeps its map
  Reader r(Bytes(64, 0));
  AutoRefPtr<GxfStream> bare(new GxfStream(r.io, DecodeStream()));
  gxfmetatest::Held h(map, 0);
  gxftest::Decoded d = gxftest::decodePacket(pool, h.buf);
  ASSERT_TRUE(d.packet.get());
  ASSERT_TRUE(bare->addDecodedPacket(d.packet, MediaAgent(), OpenScan).success());
  EXPECT_EQ(bare->getFieldsPerVideoPkt(), 0u);
  EXPECT_EQ(bare->getFieldSizeEstimate(0), 0u);
  unsigned before = r.file->reads.load();
  IndexBracket b;
  GxfTypes::ScanResult sr = bare->scanForPacketLokd(MediaAgent(), 1, 10, 10, b);
  OpResult& res = sr;
  EXPECT_EQ(res.getCode(), GxfOpSubsystem::internalError);
  EXPECT_EQ(r.file->reads.load(), before);
  // And the striped timecode has no frames to count.
  EXPECT_FALSE(bare->getTimecode(MediaAgent(), 10).isValid());
}

// A field locator table that lies: every entry halved, or every entry
// taken from 6 entries later (kept below the last packet).
TEST(GxfFindSearch, ALyingFieldLocatorTableStillFindsEveryFieldWithinTheCycleLimit) {
  std::string path = gxftest::gxfFixture("pal");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  std::string bytes = vxtest::readFile(path);
  Oracle o(walkMedia(path));
  unsigned long long fltAt = 0;
  unsigned n = 0;
  for (std::string const& line : gxftest::walkOracle(path)) {
    unsigned long long off;
    unsigned type;
    std::istringstream(line) >> off >> type;
    if (type == 0xFC) fltAt = off;
  }
  ASSERT_NE(fltAt, 0u);
  auto entry = [&](std::string const& b, unsigned i) {
    unsigned long long at = fltAt + 24 + 4 * i;
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
           static_cast<unsigned char>(b[at + 2]) << 16 | static_cast<unsigned>(static_cast<unsigned char>(b[at + 3])) << 24;
  };
  auto put = [&](std::string& b, unsigned i, unsigned v) {
    for (unsigned k = 0; k < 4; ++k) b[fltAt + 24 + 4 * i + k] = static_cast<char>(v >> (8 * k));
  };
  n = static_cast<unsigned char>(bytes[fltAt + 20]) | static_cast<unsigned char>(bytes[fltAt + 21]) << 8;
  ASSERT_GT(n, 6u);
  std::string halved = bytes, ahead = bytes;
  for (unsigned i = 0; i < n; ++i) {
    put(halved, i, entry(bytes, i) / 2);
    put(ahead, i, entry(bytes, std::min(i + 6, n - 1)));
  }
  for (std::string const* lying : {&halved, &ahead}) {
    SCOPED_TRACE(lying == &halved ? "halved" : "ahead");
    Opened op(*lying);
    ASSERT_TRUE(op.stream.get()) << vxtest::textOf(op.result);
    ASSERT_TRUE(op.stream->hasFlt());
    unsigned last = op.stream->getMapPacket()->getBounds().lastField;
    std::vector<Request> all = everyField(o, last);
    std::shuffle(all.begin(), all.end(), std::mt19937(11));
    AnsweringAgent cold;
    for (Request const& q : all) expectFound(*op.stream, MediaAgent(&cold), o, q);
    // Each search alone stays within the cycle limit.
    VexmarPosix::ScopeLock<GxfIo::Lock> hold(op.stream->getLok());
    for (size_t i = 0; i < all.size(); i += 7) {
      AnsweringAgent fresh;
      IndexBracket b;
      GxfTypes::ScanResult sr = op.stream->scanForPacketLokd(MediaAgent(&fresh), static_cast<unsigned char>(all[i].track),
                                                   all[i].field, all[i].field, b);
      EXPECT_LE(sr.getScanCount(), op.stream->getSearchCycleLimit());
    }
  }
}

// Two agents search one stream at once: one waits for a slow read while
// the other's index answers.
TEST(GxfFindConcurrency, OneAgentsReadDoesNotBlockTheOthersIndexHits) {
  std::string path = gxftest::gxfFixture("pal");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  Oracle o(walkMedia(path));
  Opened op(vxtest::readFile(path));
  ASSERT_TRUE(op.stream.get());
  GxfStream& s = *op.stream;
  std::vector<Request> all = everyField(o, s.getMapPacket()->getBounds().lastField);
  AnsweringAgent warm, cold;
  for (Request const& q : all) expectFound(s, MediaAgent(&warm), o, q);

  op.file->hold();
  Request late = all[all.size() * 2 / 3];
  IndexEntry coldEntry;
  std::thread slow([&] { s.findPacket(MediaAgent(&cold), static_cast<unsigned char>(late.track), late.field, coldEntry); });
  ASSERT_TRUE(op.file->waitHeld(1));
  // The slow search waits in its read; the warm agent's searches go on.
  std::thread quick([&] {
    for (Request const& q : all) expectFound(s, MediaAgent(&warm), o, q);
  });
  quick.join();
  op.file->unhold();
  slow.join();
  WalkPacket const* want = o.holding(late.track, late.field);
  ASSERT_TRUE(want);
  EXPECT_EQ(coldEntry.getFileOffset(), want->offset);
}

}  // namespace gxffind_test
