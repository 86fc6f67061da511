// Sample lookups over ffmpeg-made GXF files: every video frame is the packet
// ffprobe lists (a first touch on a fresh stream too, read where the field
// locator table says), audio samples land in the 32768-sample packets ffprobe
// lists (spans over two packets give two chunks, a missing second packet
// fails), and the base lookup and the write path refuse.
#include <gtest/gtest.h>

#include "media/gxfmedia_testutil.h"
#include "media/mediacoreerror.h"

namespace gxflookup_test {

using namespace gxfmediatest;
using gxfreadertest::Opened;
using gxfreadertest::walkMedia;
using gxfreadertest::WalkPacket;

// The closed-GOP bit of the GOP header in front of the first picture of a
// frame's bytes; false without a GOP header.
bool closedGopIn(std::string const& bytes, unsigned long long pos, unsigned size) {
  std::string f = bytes.substr(pos, size);
  size_t pic = f.find(std::string("\0\0\1\0", 4));
  size_t gop = f.find(std::string("\0\0\1\xB8", 4));
  if (gop == std::string::npos || gop > pic || gop + 8 > f.size()) return false;
  return static_cast<unsigned char>(f[gop + 7]) & 0x40;
}

bool isGxfMedia(OpResult const& r, int code) {
  return r.getCode() == code && OpSubsystemDecl::belongsTo(r.getSubsystem(), "GxfMedia");
}

std::vector<unsigned> const kVideoTypes = {3, 4, 11, 12, 13, 14, 15, 16, 20, 22, 23, 25, 26, 27, 28, 29};
std::vector<unsigned> const kAudioTypes = {9, 10, 17, 18};

TEST(GxfVideoLookup, EveryFrameIsTheProbedPacketWithItsCodingAndTimecode) {
  struct Row {
    char const* fixture;
    bool longGop;     // the clip says long GOP: coding types come from the packets
    int tcStart;      // the start timecode's frame counter at 25 Hz, -1 when none
  };
  std::vector<Row> rows = {
      {"pal", true, -1},
      {"pallong", true, -1},
      {"palcgop", true, 10 * 3600 * 25},
      {"ntscdv", false, -1},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.fixture);
    std::string path = gxftest::gxfFixture(row.fixture);
    if (path.empty()) GTEST_SKIP() << "no ffmpeg";
    auto probed = probePackets(path, "v");
    auto media = walkMedia(path);
    ASSERT_FALSE(probed.empty());
    int trk = trackOfType(media, kVideoTypes);
    ASSERT_GE(trk, 0);
    std::string bytes = vxtest::readFile(path);
    Opened op(bytes);
    ASSERT_TRUE(op.stream.get()) << vxtest::textOf(op.result);
    TestClip clip(*op.stream, static_cast<unsigned>(trk));
    if (row.longGop) {
      clip.setEncoding(encodingMpeg);
      clip.setSequenceCoding(SequenceCodingType(1));
    }
    GxfVideoLookup look(clip);
    ASSERT_TRUE(look.init(DecodeStream()));
    gxftest::NoteSink notes;
    // Forward, then backward (index hits), then forward again.
    std::vector<size_t> order;
    for (size_t i = 0; i < probed.size(); ++i) order.push_back(i);
    for (size_t i = probed.size(); i-- > 0;) order.push_back(i);
    for (size_t i = 0; i < probed.size(); ++i) order.push_back(i);
    for (size_t i : order) {
      MediaPlayReq req(static_cast<long long>(i), 1, MediaAgent(), false);
      MediaSampleDesc desc;
      OpResult res;
      ASSERT_TRUE(look.getMediaOffset(req, desc, res)) << "frame " << i << ": " << vxtest::textOf(res);
      ASSERT_EQ(desc.numChunks, 1u);
      EXPECT_EQ(desc.chunks[0].offset, probed[i].pos) << "frame " << i;
      EXPECT_EQ(desc.chunks[0].size, probed[i].size) << "frame " << i;
      EXPECT_EQ(desc.sample, i);
      EXPECT_EQ(desc.sampleCount, 1u);
      if (row.longGop) {
        // The walk's field info: picture type in the low two bits.
        WalkPacket const* w = nullptr;
        for (auto const& p : media)
          if (p.offset + 32 == probed[i].pos) w = &p;
        ASSERT_TRUE(w);
        unsigned type = std::stoul(w->info.substr(0, 2), nullptr, 16) & 3;
        EXPECT_EQ(static_cast<unsigned>(desc.info.getEncoding()), type) << "frame " << i;
        if (type == 1) {
          bool closed = closedGopIn(bytes, probed[i].pos, probed[i].size);
          EXPECT_EQ(desc.info.getRefType(), closed ? 14 : 10) << "frame " << i;
        }
      }
      if (row.tcStart >= 0) {
        ASSERT_TRUE(desc.timecode.isValid()) << "frame " << i;
        EXPECT_EQ(desc.timecode.getCounter(), row.tcStart + static_cast<int>(i)) << "frame " << i;
        EXPECT_EQ(desc.timecode.roundedHz(), 25u);
      }
    }
    // Serving frames in order, backwards or again never overlaps.
    EXPECT_EQ(notes.count(7), 0u);
    // Past the end of the material: nothing, and a false answer.
    MediaPlayReq past(static_cast<long long>(probed.size() + 50), 1, MediaAgent(), false);
    MediaSampleDesc desc;
    OpResult res;
    EXPECT_FALSE(look.getMediaOffset(past, desc, res));
    EXPECT_TRUE(isGxfMedia(res, MediaCoreOpSubsystem::outOfRange)) << vxtest::textOf(res);
    EXPECT_TRUE(vxtest::contains(vxtest::textOf(res), "mem.gxf: ")) << vxtest::textOf(res);
    res.discard();
  }
}

// The bytes of a file whose field locator table places every entry one
// table unit late: each entry then names the packet after the one meant.
std::string withTableOneUnitLate(std::string bytes) {
  size_t at = bytes.find(std::string("\0\0\0\0\1\xFC", 6));
  if (at == std::string::npos || at + 24 > bytes.size()) return "";
  auto le = [&](size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 2])) << 16 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 3])) << 24;
  };
  unsigned const entries = le(at + 20);
  for (unsigned e = 0; e < entries && at + 28 + 4 * e <= bytes.size(); ++e) {
    size_t const i = at + 24 + 4 * e;
    unsigned const v = le(i) + 1;
    for (unsigned b = 0; b < 4; ++b) bytes[i + b] = static_cast<char>(v >> (8 * b));
  }
  return bytes;
}

TEST(GxfVideoLookup, AFirstTouchOnAFreshStreamReadsThePictureBackToItsAnchorWhereTheTableSays) {
  std::string path = gxftest::gxfFixture("pallong");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  auto probed = probePackets(path, "v");
  int trk = trackOfType(walkMedia(path), kVideoTypes);
  ASSERT_GE(trk, 0);
  ASSERT_GT(probed.size(), 40u);
  std::string const bytes = vxtest::readFile(path);
  std::string const late = withTableOneUnitLate(bytes);
  ASSERT_FALSE(late.empty());
  struct Row {
    char const* name;
    std::string const* bytes;
    unsigned mostReads;   // file reads of one lookup past the first GOP
  };
  // The table as written places each picture and its anchor in a few reads;
  // a table that names other packets is found out, and the search (which
  // walks from 40 fields back) still answers right.
  for (Row const& row : {Row{"table", &bytes, 10u}, Row{"late table", &late, ~0u}}) {
    SCOPED_TRACE(row.name);
    for (size_t i : {size_t(0), size_t(5), size_t(13), size_t(20), size_t(27), size_t(34), probed.size() - 1}) {
      SCOPED_TRACE(i);
      Opened op(*row.bytes);
      ASSERT_TRUE(op.stream.get()) << vxtest::textOf(op.result);
      TestClip clip(*op.stream, static_cast<unsigned>(trk));
      clip.setEncoding(encodingMpeg);
      clip.setSequenceCoding(SequenceCodingType(1));
      GxfVideoLookup look(clip);
      ASSERT_TRUE(look.init(DecodeStream()));
      unsigned const before = op.file->reads.load();
      MediaSampleDesc desc;
      OpResult res;
      ASSERT_TRUE(look.getMediaOffset(MediaPlayReq(static_cast<long long>(i), 1, MediaAgent(), false), desc, res))
          << vxtest::textOf(res);
      ASSERT_EQ(desc.numChunks, 1u);
      EXPECT_EQ(desc.chunks[0].offset, probed[i].pos);
      EXPECT_EQ(desc.chunks[0].size, probed[i].size);
      if (i >= 12) {
        EXPECT_LE(op.file->reads.load() - before, row.mostReads);
      }
      // The picture's neighbours come from what the first touch filed or
      // from a search: the same answers either way.
      for (size_t j : {i > 0 ? i - 1 : i + 1, i + 1 < probed.size() ? i + 1 : i - 1}) {
        MediaSampleDesc near;
        ASSERT_TRUE(look.getMediaOffset(MediaPlayReq(static_cast<long long>(j), 1, MediaAgent(), false), near, res))
            << vxtest::textOf(res);
        EXPECT_EQ(near.chunks[0].offset, probed[j].pos) << j;
      }
    }
  }
}

struct AudioOpen {
  explicit AudioOpen(std::string const& path, size_t keep = std::string::npos)
      : op(vxtest::readFile(path).substr(0, keep)),
        clip(*op.stream, static_cast<unsigned>(trackOfType(walkMedia(path), kAudioTypes)), 16),
        look(clip) {
    look.init(DecodeStream());
  }
  Opened op;
  TestClip clip;
  GxfAudioLookup look;
};

TEST(GxfAudioLookup, SamplesLandInTheProbedPacketsAndSpansGiveTwoChunks) {
  std::string path = gxftest::gxfFixture("pallong");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  auto probed = probePackets(path, "a:0");
  ASSERT_GE(probed.size(), 3u);
  for (auto const& p : probed) ASSERT_LE(p.size, 65536u);
  AudioOpen a(path);
  ASSERT_TRUE(a.op.stream.get());
  struct Row {
    long long sample;
    unsigned count;
    size_t packet;        // the packet of the first chunk
    unsigned inPacket;    // the first sample's place in it
  };
  std::vector<Row> rows;
  for (size_t k = 0; k + 1 < probed.size(); ++k) {
    long long base = 32768LL * static_cast<long long>(k);
    rows.push_back({base, 1, k, 0});
    rows.push_back({base + 1000, 1920, k, 1000});
    rows.push_back({base + 32768 - 1920, 1920, k, 32768 - 1920});   // ends on the boundary
    rows.push_back({base + 32768 - 10, 30, k, 32768 - 10});         // spans: 10 + 20
    rows.push_back({base + 32768 - 1, 1920, k, 32767});             // spans: 1 + 1919
  }
  gxftest::NoteSink notes;
  for (Row const& row : rows) {
    SCOPED_TRACE("s" + std::to_string(row.sample) + "+" + std::to_string(row.count));
    MediaPlayReq req(row.sample, row.count, MediaAgent(), false);
    MediaSampleDesc desc;
    OpResult res;
    ASSERT_TRUE(a.look.getMediaOffset(req, desc, res)) << vxtest::textOf(res);
    EXPECT_EQ(desc.sample, static_cast<unsigned long long>(row.sample));
    EXPECT_EQ(desc.sampleCount, row.count);
    EXPECT_EQ(desc.chunks[0].offset, probed[row.packet].pos + 2ull * row.inPacket);
    unsigned inFirst = std::min(row.count, 32768 - row.inPacket);
    EXPECT_EQ(desc.chunks[0].size, 2 * inFirst);
    if (inFirst == row.count) {
      EXPECT_EQ(desc.numChunks, 1u);
    } else {
      ASSERT_EQ(desc.numChunks, 2u);
      EXPECT_EQ(desc.chunks[1].offset, probed[row.packet + 1].pos);
      EXPECT_EQ(desc.chunks[1].size, 2 * (row.count - inFirst));
      EXPECT_EQ(desc.chunks[0].size + desc.chunks[1].size, 2 * row.count);
      EXPECT_EQ(desc.info.getSize(), 2 * row.count);
    }
  }
  // Neighbouring rows overlap where a span reaches into the next row's
  // samples: requests of a host (or of several) may, and they are served
  // quietly.
  EXPECT_EQ(notes.count(7), 0u) << (notes.seen.empty() ? "" : notes.seen[0].text);
}

TEST(GxfAudioLookup, AMissingSecondPacketLeavesTheFirstPartAndTheRestFailsWithItsReason) {
  std::string path = gxftest::gxfFixture("pallong");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  auto probed = probePackets(path, "a:0");
  ASSERT_GE(probed.size(), 3u);
  // The file ends inside the third audio packet.
  AudioOpen a(path, probed[2].pos + 100);
  ASSERT_TRUE(a.op.stream.get());
  MediaPlayReq first(32768 - 10, 30, MediaAgent(), false);
  MediaSampleDesc desc;
  OpResult res;
  EXPECT_TRUE(a.look.getMediaOffset(first, desc, res)) << vxtest::textOf(res);
  EXPECT_EQ(desc.numChunks, 2u);
  EXPECT_EQ(desc.sampleCount, 30u);
  // The third packet is cut: a span into it places the 10 samples of the
  // second packet alone, and says so by its count.
  MediaPlayReq second(2 * 32768 - 10, 30, MediaAgent(), false);
  res = OpResult();
  ASSERT_TRUE(a.look.getMediaOffset(second, desc, res)) << vxtest::textOf(res);
  EXPECT_EQ(desc.numChunks, 1u);
  EXPECT_EQ(desc.sampleCount, 10u);
  EXPECT_EQ(desc.chunks[0].offset, probed[1].pos + 2ull * (32768 - 10));
  EXPECT_EQ(desc.chunks[0].size, 20u);
  // The rest is not there: refused, with the file named.
  MediaPlayReq rest(2 * 32768, 20, MediaAgent(), false);
  res = OpResult();
  EXPECT_FALSE(a.look.getMediaOffset(rest, desc, res));
  EXPECT_TRUE(res.failure() || res.getType() == OpResult::WarningType);
  EXPECT_TRUE(vxtest::contains(vxtest::textOf(res), "mem.gxf")) << vxtest::textOf(res);
  res.discard();
}

TEST(GxfMediaLookup, TheBaseServesNothingAndTheWritePathIsRefused) {
  std::string path = gxftest::gxfFixture("pal");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  Opened op(vxtest::readFile(path));
  ASSERT_TRUE(op.stream.get());
  TestClip clip(*op.stream, 0);
  clip.trackIndex = 3;
  clip.clipIndex = 1;
  GxfMediaLookup look(clip);
  EXPECT_TRUE(look.init(EncodeStream()));
  EXPECT_EQ(look.getClip(), &clip);
  MediaSampleDesc desc;
  OpResult res;
  EXPECT_FALSE(look.getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), desc, res));
  EXPECT_TRUE(res.getCode() == 7 && OpSubsystemDecl::belongsTo(res.getSubsystem(), "gxf")) << vxtest::textOf(res);
  res.discard();
  OpResult add;
  EXPECT_FALSE(look.addSamples(MediaRecordReq(0, 1, SampleInfo()), desc, add));
  EXPECT_TRUE(isGxfMedia(add, MediaCoreOpSubsystem::notImplemented)) << vxtest::textOf(add);
  add.discard();
  OpResult ahead = look.adviseLookAhead(MediaPlayReq(0, 1, MediaAgent(), false), false, 0);
  EXPECT_TRUE(isGxfMedia(ahead, MediaCoreOpSubsystem::notImplemented));
  ahead.discard();
  EXPECT_EQ(look.getBaseOffset(), 0u);
  EXPECT_EQ(look.getFixedSize(), 0u);
  MediaOffsetSummary s;
  s.setNumSamples(42);
  EXPECT_TRUE(look.update(s));
  EXPECT_EQ(look.getSummary().numSamples, 42u);
  // The timecode rate is the video rate to the nearest whole number.
  EXPECT_EQ(look.getTimecodeHz(), 25u);
}

}  // namespace gxflookup_test
