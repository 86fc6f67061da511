// The stream of a GXF file: what opening ffmpeg-made files (whole and cut
// short) installs, compared with the independent walk; and how maps, UMF
// chunks, field locator tables and tracks without packets change it.
#include <gtest/gtest.h>

#include <algorithm>

#include "metadata/gxfmeta_testutil.h"
#include "reader/gxfreader_testutil.h"

namespace gxfstream_test {

using namespace gxfreadertest;
using gxfmetatest::Held;

bool isGxf(OpResult const& r, int code) {
  return r.getCode() == code && OpSubsystemDecl::belongsTo(r.getSubsystem(), "gxf");
}

// The walk's media packets that lie wholly within the first n bytes.
std::vector<WalkPacket> within(std::vector<WalkPacket> const& all, unsigned long long n) {
  std::vector<WalkPacket> out;
  for (WalkPacket const& p : all)
    if (p.offset + p.length <= n) out.push_back(p);
  return out;
}

TEST(GxfStreamOpen, WholeAndCutFilesInstallWhatTheWalkFinds) {
  struct Row {
    char const* fixture;
    long long cut;   // bytes cut from the end; 0 for the whole file
  };
  std::vector<Row> rows = {{"pal", 0},    {"palcgop", 0},  {"ntscdv", 0},   {"ntscmpeg", 0},
                           {"pal", 16},   {"pal", 5000},   {"ntscdv", 16 + 60000}, {"palcgop", 100000}};
  for (Row const& row : rows) {
    SCOPED_TRACE(std::string(row.fixture) + " cut " + std::to_string(row.cut));
    std::string path = gxftest::gxfFixture(row.fixture);
    if (path.empty()) GTEST_SKIP() << "no ffmpeg";
    std::string bytes = vxtest::readFile(path);
    std::vector<WalkPacket> media = within(walkMedia(path), bytes.size() - row.cut);
    ASSERT_FALSE(media.empty());
    Opened op(bytes.substr(0, bytes.size() - row.cut));
    ASSERT_TRUE(op.stream.get()) << vxtest::textOf(op.result);
    GxfStream& s = *op.stream;
    EXPECT_EQ(s.hasEndOfStream(), row.cut == 0);
    ASSERT_TRUE(s.getMapPacket().get());
    EXPECT_TRUE(s.getUmfPacket().get());
    // A cut that takes media packets leaves a table pointing past the last
    // one, which no search may follow; the end-of-stream packet alone is
    // no media.
    EXPECT_EQ(s.hasFlt(), row.cut <= 16);
    EXPECT_FALSE(s.isIncomplete() && row.cut == 0);

    // The last packet: the greatest time line among the whole packets.
    WalkPacket last = *std::max_element(media.begin(), media.end(), [](WalkPacket const& a, WalkPacket const& b) {
      return a.timeline < b.timeline;
    });
    EXPECT_EQ(s.getLastPacket().getFileOffset(), last.offset);
    // The first packet of every track, and the first media offset.
    std::map<unsigned, WalkPacket> firsts;
    for (WalkPacket const& p : media) firsts.emplace(p.track, p);
    for (auto const& f : firsts) {
      EXPECT_EQ(s.getFirstPacket(f.first).getFileOffset(), f.second.offset) << "trk " << f.first;
      EXPECT_EQ(s.getFirstPacket(f.first).getCodedLength(), f.second.length) << "trk " << f.first;
    }
    EXPECT_EQ(s.getFirstMediaOffset(), media.front().offset);

    // The length: the map's bounds with the end of the stream, else the
    // end of the last whole frame (the video packets are track 0).
    MapPacket::Bounds b = s.getMapPacket()->getBounds();
    unsigned lastFrameEnd = 0;
    for (WalkPacket const& p : media)
      if (p.track == 0) lastFrameEnd = std::max(lastFrameEnd, p.timeline + s.getFieldsPerVideoPkt());
    unsigned want = row.cut == 0 ? b.lastField - b.firstField : lastFrameEnd - b.firstField;
    EXPECT_EQ(s.getDuration(0, 0), want);
    EXPECT_EQ(s.getCachedDuration().fields, want);
    EXPECT_LE(s.getCachedDuration().markOut, want);
  }
}

TEST(GxfStreamOpen, MpegPictureSizeAndTracksWithoutPackets) {
  struct Row {
    char const* fixture;
    unsigned width, height;
  };
  for (Row const& row : {Row{"pal", 720, 576}, Row{"ntscmpeg", 720, 480}, Row{"ntscdv", 0, 0}}) {
    SCOPED_TRACE(row.fixture);
    std::string path = gxftest::gxfFixture(row.fixture);
    if (path.empty()) GTEST_SKIP() << "no ffmpeg";
    std::string bytes = vxtest::readFile(path);
    vxtest::LogCapture log;
    vxtest::DebugValue errors = vxtest::DebugValue::withBit(gxfDebug, debugErrors);
    Opened op(bytes);
    ASSERT_TRUE(op.stream.get()) << vxtest::textOf(op.result);
    EXPECT_EQ(op.stream->getMpegPicWidth(), row.width);
    EXPECT_EQ(op.stream->getMpegPicHeight(), row.height);
    // ffmpeg writes a striped timecode track without packets (not for
    // the file without a timecode): its wait ends after one track's
    // first packet was met four times.
    bool hasTc = op.stream->getMapPacket()->getTimecodeTrack() != nullptr;
    EXPECT_EQ(log.has("track(s) have no media packets:"), hasTc) << log.text();
    if (hasTc) {
      EXPECT_TRUE(log.has("missing: ")) << log.text();
    }
  }
}

// ---- Hand-fed packets ----

struct Fed {
  Fed() : r(Bytes(64, 0)), stream(new GxfStream(r.io, DecodeStream())) {}
  // The packet the bytes hold, decoded as standing at offset.
  AutoRefPtr<Packet> decode(Bytes const& b, unsigned long long offset) {
    Held h(b, offset);
    gxftest::Decoded d = gxftest::decodePacket(pool, h.buf);
    EXPECT_TRUE(d.packet.get());
    return d.packet;
  }
  OpResult feed(Bytes const& b, unsigned long long offset, ScanOperation op = OpenScan) {
    AutoRefPtr<Packet> p = decode(b, offset);
    return p.get() ? stream->addDecodedPacket(p, MediaAgent(), op) : OpResult();
  }
  Reader r;
  PacketPool pool;
  AutoRefPtr<GxfStream> stream;
};

TEST(GxfStreamUmf, ChunksJoinOnTheLastAndAUserDataFailureStillInstalls) {
  gxfmetatest::UmfLayout good;
  gxfmetatest::UmfLayout badUserData;
  // A record whose length says one byte more than the section holds.
  Bytes cut = gxfmetatest::userRecord(0x80000, {1, 2, 3});
  badUserData.userData = Bytes(cut.begin(), cut.end() - 1);
  for (auto const* layout : {&good, &badUserData}) {
    Bytes payload = gxfmetatest::umfPayload(*layout);
    size_t third = payload.size() / 3;
    std::vector<Bytes> chunks = {
        gxfmetatest::umfPacket(1, Bytes(payload.begin(), payload.begin() + third)),
        gxfmetatest::umfPacket(0, Bytes(payload.begin() + third, payload.begin() + 2 * third)),
        gxfmetatest::umfPacket(2, Bytes(payload.begin() + 2 * third, payload.end())),
    };
    Fed f;
    unsigned long long at = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      OpResult r = f.feed(chunks[i], at);
      EXPECT_TRUE(r.success()) << i << ": " << vxtest::textOf(r);
      EXPECT_EQ(f.stream->getUmfPacket().get() != nullptr, i == 2) << i;
      at += chunks[i].size();
    }
    // A later UMF is ignored.
    AutoRefPtr<UmfPacket> installed = f.stream->getUmfPacket();
    ASSERT_TRUE(installed.get());
    EXPECT_EQ(installed->getMediaDesc().size(), 2u);
    EXPECT_TRUE(f.feed(gxfmetatest::umfPacket(3, payload), at).success());
    EXPECT_EQ(f.stream->getUmfPacket().get(), installed.get());
  }
}

TEST(GxfStreamMap, ALaterDifferentMapReplacesTheMapInUseAndAnEarlierOneIsOnlyTheFirst) {
  std::string path = gxftest::gxfFixture("pal");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  std::string file = vxtest::readFile(path);
  unsigned length = static_cast<unsigned char>(file[8]) << 8 | static_cast<unsigned char>(file[9]);
  Bytes map(file.begin(), file.begin() + length);
  // The material data's tags follow the preamble and the length: find the
  // last-field (0x42) and mark-in (0x43) tags, 4-byte values.
  auto patch = [&](Bytes m, unsigned tag, unsigned value) {
    unsigned m0 = 16 + 4, end = 16 + 4 + (m[18] << 8 | m[19]);
    for (unsigned i = m0; i + 6 <= end; i += 2 + m[i + 1]) {
      if (m[i] == tag && m[i + 1] == 4) {
        for (unsigned k = 0; k < 4; ++k) m[i + 2 + k] = static_cast<unsigned char>(value >> (24 - 8 * k));
        return m;
      }
    }
    ADD_FAILURE() << "no tag " << tag;
    return m;
  };
  Bytes shorter = patch(map, 0x42, 30);
  Bytes marked = patch(map, 0x43, 5);

  Fed f;
  struct Heard {
    bool on(DurationUpdateEvent const& e) {
      seen.push_back(e.duration);
      return true;
    }
    std::vector<Duration> seen;
  } heard;
  BridgeAnchor<Heard, DurationUpdateEvent const&, bool> anchor{heard, &Heard::on};
  f.stream->registerDurationUpdateCb(&anchor);
  ASSERT_TRUE(f.feed(gxftest::header(0xFB, 16), 1000, EndScan).success());

  // The end scan meets a map near the end; the opening scan's map at 0
  // lies lower and only becomes the first map (whose marks count).
  ASSERT_TRUE(f.feed(map, 5000, EndScan).success());
  EXPECT_EQ(f.stream->getMapPacket()->getFileOffset(), 5000u);
  ASSERT_EQ(heard.seen.size(), 1u);
  EXPECT_EQ(heard.seen[0].fields, f.stream->getMapPacket()->getBounds().lastField);
  ASSERT_TRUE(f.feed(marked, 0, OpenScan).success());
  EXPECT_EQ(f.stream->getMapPacket()->getFileOffset(), 5000u);
  EXPECT_EQ(f.stream->getMarkInField(), 5u);
  // The same map later changes nothing; a different one replaces it, and
  // the new length is announced.
  ASSERT_TRUE(f.feed(map, 9000, SearchScan).success());
  EXPECT_EQ(f.stream->getMapPacket()->getFileOffset(), 5000u);
  ASSERT_TRUE(f.feed(shorter, 9000, SearchScan).success());
  EXPECT_EQ(f.stream->getMapPacket()->getFileOffset(), 9000u);
  EXPECT_EQ(f.stream->getDuration(0, 0), 30u);
  ASSERT_EQ(heard.seen.size(), 2u);
  EXPECT_EQ(heard.seen[1], Duration(30, 5, 30));
  EXPECT_EQ(f.stream->getSearchCycleLimit(), f.stream->getMapPacket()->getTracks().size() + 32);
}

TEST(GxfStreamFlt, ATableBeyondTheLastPacketIsNotUsed) {
  std::string path = gxftest::gxfFixture("pal");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  PacketPool pool;   // outlives the stream that keeps its table
  Opened op(vxtest::readFile(path));
  ASSERT_TRUE(op.stream.get());
  ASSERT_TRUE(op.stream->hasFlt());
  unsigned long long last = op.stream->getLastPacket().getFileOffset();
  struct Row {
    unsigned lastEntry;   // in KiB
    bool used;
  };
  for (Row row : {Row{static_cast<unsigned>(last / 1024), true}, Row{static_cast<unsigned>(last / 1024 + 2), false}}) {
    // Tables that differ in their first entry are different tables.
    Held h(gxftest::fltPacket(1, {row.used ? 1u : 3u, 4, row.lastEntry}), 500);
    gxftest::Decoded d = gxftest::decodePacket(pool, h.buf);
    ASSERT_TRUE(d.packet.get());
    EXPECT_TRUE(op.stream->addDecodedPacket(d.packet, MediaAgent(), SearchScan).success());
    EXPECT_EQ(op.stream->hasFlt(), row.used);
    EXPECT_EQ(op.stream->getFltPacket().get(), d.packet->getFltPacket().get());
  }
}

TEST(GxfStreamPackets, WrongAndUnexpectedPacketsAreReported) {
  Fed f;
  AutoRefPtr<Packet> eos = f.decode(gxftest::header(0xFB, 16), 0);
  EXPECT_TRUE(isGxf(f.stream->installMapPacketLokd(eos, OpenScan), GxfOpSubsystem::internalError));
  EXPECT_TRUE(isGxf(f.stream->noteMediaPacketLokd(eos, MediaAgent(), OpenScan), GxfOpSubsystem::internalError));
  EXPECT_TRUE(isGxf(f.stream->installUmfPacketLokd(eos), GxfOpSubsystem::internalError));
  EXPECT_TRUE(isGxf(f.stream->installFltPacketLokd(eos), GxfOpSubsystem::internalError));
  AutoRefPtr<Packet> header = f.pool.alloc(packetHeaderType);
  OpResult r = f.stream->addDecodedPacket(header, MediaAgent(), OpenScan);
  EXPECT_TRUE(r.success());
  EXPECT_TRUE(isGxf(r, GxfOpSubsystem::unexpectedPacket));
  EXPECT_FALSE(f.stream->hasEndOfStream());
}

}  // namespace gxfstream_test
