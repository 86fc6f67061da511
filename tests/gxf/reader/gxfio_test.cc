// The GXF file reader: scans for packet headers, reads packets (whole,
// cut by the end of the file, of unknown type, with bytes the decoder
// left), fills buffers under the agent's veto and accounting, searches the
// end of the file, and on ffmpeg-made files agrees with the independent
// packet walk.
#include <gtest/gtest.h>

#include <map>

#include "gxf/packets/gxfflt.h"
#include "gxf/packets/gxfmediapacket.h"
#include "metadata/gxfmeta_testutil.h"
#include "reader/gxfreader_testutil.h"

namespace gxfio_test {

using namespace gxfreadertest;
using gxftest::header;
using gxftest::mediaPacket;
using gxftest::MediaFields;

Bytes zeros(size_t n) { return Bytes(n, 0); }
Bytes cat(std::vector<Bytes> const& parts) {
  Bytes out;
  for (Bytes const& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes eos() { return header(0xFB, 16); }

bool isGxf(OpResult const& r, int code) {
  return r.getCode() == code && OpSubsystemDecl::belongsTo(r.getSubsystem(), "gxf");
}

// ---- Scanning for a header ----

struct ScanCase {
  char const* name;
  Bytes file;
  unsigned long long start;
  unsigned long long range;
  int code;              // the result's gxf code, 0 for none
  bool failure;
  bool found;
  unsigned long long offset;   // the offset after the scan
};

TEST(GxfIoScan, HeadersAreFoundAcrossCyclesAndRangesAndTheEndOfTheFile) {
  Bytes afterCycle = cat({zeros(0x10100), eos(), zeros(0x10000)});
  std::vector<ScanCase> cases = {
      {"under 16 bytes", zeros(10), 0, 0, 7, true, false, 0},
      {"header split between two cycles", cat({zeros(0x7FF8), eos(), zeros(0x9000)}), 0, 0x10000, 0, false, true,
       0x7FF8},
      {"range 0 scans 32 KiB", afterCycle, 0, 0, 5, false, false, 0},
      {"a wider range finds it", afterCycle, 0, 0x20000, 0, false, true, 0x10100},
      {"the start need not be 0", afterCycle, 0x8001, 0, 0, false, true, 0x10100},
      {"nothing before the end", zeros(0x5000), 0, 0, 6, false, false, 0x5000},
      {"a header in the last bytes", cat({zeros(0x100), eos()}), 0, 0, 0, false, true, 0x100},
      {"a start 16 bytes before the end", zeros(0x40), 0x30, 0, 7, true, false, 0x30},
  };
  for (ScanCase const& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.file);
    unsigned long long offset = c.start;
    GxfTypes::ScanResult sr = r.io->scanForPacketLokd(c.range, offset, MediaAgent());
    OpResult& res = sr;
    EXPECT_EQ(res.getCode(), c.code) << vxtest::textOf(res);
    EXPECT_EQ(sr.hasError(), c.failure);
    EXPECT_EQ(sr.found(), c.found);
    EXPECT_EQ(offset, c.offset);
  }
}

// The header search finds the first header below its limit, whatever bytes
// of a header's marks (0xE1 0xE2 at 14 and 15) stand in front of it: the
// answer is the first position the test of every position gives.
TEST(GxfIoScan, TheHeaderSearchGivesTheFirstPositionThatTestsAsAHeader) {
  Bytes const h = eos();
  Bytes nearMiss = h;
  nearMiss[4] = 2;   // no packet start byte
  Bytes marks = {0xE1, 0xE1, 0xE2, 0xE1};
  struct Case {
    char const* name;
    Bytes bytes;
    unsigned limit;   // positions searched
  };
  std::vector<Case> cases = {
      {"a header at 0", cat({h, zeros(40)}), 40},
      {"after essence full of marks", cat({marks, marks, zeros(3), marks, h, zeros(20)}), 30},
      {"after a near miss", cat({nearMiss, zeros(5), h}), 22},
      {"at the last position searched", cat({zeros(21), h}), 22},
      {"one past the limit", cat({zeros(22), h}), 22},
      {"two headers: the first", cat({zeros(7), h, h}), 24},
      {"none", cat({marks, zeros(50), marks}), 42},
      {"an empty search", cat({h}), 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.limit + 15u, c.bytes.size());
    unsigned expected = c.limit;
    for (unsigned i = 0; i < c.limit; ++i)
      if (GxfTypes::GxfIo::isPacketStart(c.bytes.data() + i)) {
        expected = i;
        break;
      }
    EXPECT_EQ(GxfTypes::GxfIo::findPacketStart(c.bytes.data(), c.limit), expected);
  }
}

// ---- Reading packets ----

TEST(GxfIoRead, PacketsCutUnknownOrNotWhollyDecodedAreReported) {
  Bytes media = mediaPacket(MediaFields{}, Bytes(68, 0x55));   // 100 bytes
  struct Case {
    char const* name;
    Bytes file;
    int code;
    bool failure;
    int type;   // of the packet returned, -1 for none
    unsigned long long next;   // where the reader goes on
  };
  std::vector<Case> cases = {
      {"a whole media packet", cat({media, eos()}), 0, false, 0xBF, 100},
      {"cut in its first part", Bytes(media.begin(), media.begin() + 60), 2, false, -1, 0},
      {"cut in its essence", Bytes(media.begin(), media.begin() + 99), 2, false, -1, 0},
      {"a type without a class", cat({header(0xFA, 24), zeros(8), eos()}), 10, true, 0xFA, 24},
      {"a decoder that leaves bytes", cat({gxfmetatest::umfPacket(3, zeros(8), 0x7FFFFFFF), eos()}), 9, true, 0xFD,
       32},
      {"an invalid header", cat({Bytes{0, 0, 0, 0, 1, 0xBF, 0, 0, 0, 8, 0, 0, 0, 0, 0xE1, 0xE2}, eos()}), 10, true,
       -1, 0},
      {"nothing there", Bytes(), 6, false, -1, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.file);
    OpResult res;
    AutoRefPtr<Packet> p = r.io->readPacket(0, MediaAgent(), res);
    EXPECT_EQ(res.getCode(), c.code) << vxtest::textOf(res);
    EXPECT_EQ(res.failure(), c.failure);
    ASSERT_EQ(p.get() ? static_cast<int>(p->getType()) : -1, c.type);
    if (p.get()) {
      EXPECT_EQ(p->getPacketEnd(), c.next);
    }
  }
}

TEST(GxfIoRead, TimecodePacketCutByTheEndIsNoPacket) {
  // A timecode packet needs its whole payload before it is decoded.
  MediaFields tc;
  tc.mediaType = 8;
  tc.trackByte = 3;
  Bytes whole = mediaPacket(tc, Bytes(4096, 0));
  for (size_t keep : {whole.size(), whole.size() - 1, size_t(200)}) {
    SCOPED_TRACE(keep);
    Reader r(Bytes(whole.begin(), whole.begin() + keep));
    OpResult res;
    AutoRefPtr<Packet> p = r.io->readPacket(0, MediaAgent(), res);
    EXPECT_TRUE(res.success());
    if (keep == whole.size()) {
      ASSERT_TRUE(p.get());
      EXPECT_TRUE(p->getMediaPacket()->getTcSet());
    } else {
      EXPECT_FALSE(p.get());
      EXPECT_TRUE(isGxf(res, GxfOpSubsystem::prematureEof)) << vxtest::textOf(res);
    }
  }
}

TEST(GxfIoRead, MapPacketsLongerThan64KiBAreDecodedWhole) {
  std::string path = gxftest::gxfFixture("pal");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  std::string file = vxtest::readFile(path);
  // The first packet is the map; give it a tail of 100 000 bytes.
  unsigned length = static_cast<unsigned char>(file[6]) << 24 | static_cast<unsigned char>(file[7]) << 16 |
                    static_cast<unsigned char>(file[8]) << 8 | static_cast<unsigned char>(file[9]);
  Bytes tail(100000);
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<unsigned char>(i * 7);
  Bytes map(file.begin(), file.begin() + length);
  map.insert(map.end(), tail.begin(), tail.end());
  unsigned n = static_cast<unsigned>(map.size());
  map[6] = static_cast<unsigned char>(n >> 24);
  map[7] = static_cast<unsigned char>(n >> 16);
  map[8] = static_cast<unsigned char>(n >> 8);
  map[9] = static_cast<unsigned char>(n);
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut);
    Bytes bytes = cut ? Bytes(map.begin(), map.end() - 1) : cat({map, eos()});
    Reader r(bytes);
    OpResult res;
    AutoRefPtr<Packet> p = r.io->readPacket(0, MediaAgent(), res);
    if (cut) {
      EXPECT_FALSE(p.get());
      EXPECT_TRUE(isGxf(res, GxfOpSubsystem::prematureEof)) << vxtest::textOf(res);
      continue;
    }
    ASSERT_TRUE(p.get()) << vxtest::textOf(res);
    EXPECT_TRUE(res.success()) << vxtest::textOf(res);
    AutoRefPtr<MapPacket> m = asMapPacket(p.get());
    ASSERT_TRUE(m.get());
    EXPECT_TRUE(m->isValid());
    EXPECT_EQ(m->getPreservedTail().size(), tail.size());
    EXPECT_EQ(p->getPacketEnd(), n);
  }
}

// ---- Fills ----

TEST(GxfIoFill, RequestsAreCutToTheMaximumAndShortOnesReadTheReadSize) {
  Reader r(zeros(0x30000));
  struct Case {
    unsigned n, rdsz, max;
    int code;
    unsigned held;
  };
  std::vector<Case> cases = {
      {0x20000, 1024, 0x10000, 3, 0x10000},   // cut to max, reported, and no end of file
      {16, 1024, 0x10000, 0, 1024},           // the read size is read
      {0x40000, 0x40000, 0x40000, 6, 0x30000},   // more than the file: eof
  };
  for (Case const& c : cases) {
    GxfBuffer buf;
    buf.reset(GxfBuffer::Empty, 0);
    OpResult res = r.io->fillBufLokd(buf, c.n, c.rdsz, MediaAgent(), c.max);
    EXPECT_EQ(res.getCode(), c.code) << vxtest::textOf(res);
    EXPECT_TRUE(res.success());
    EXPECT_EQ(buf.nOccupied(), c.held);
  }
}

TEST(GxfIoFill, TheAgentMayRefuseEveryReadAndIsChargedForEachOne) {
  Bytes file = cat({mediaPacket(MediaFields{}, Bytes(3000, 1)), eos()});
  struct Case {
    char const* name;
    unsigned mayRead, readOps;
    bool readsDone;
  };
  std::vector<Case> cases = {
      {"refused before the read", 2, 1, false},
      {"refused after the read", 1, 2, true},
      {"allowed", 1, 1, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(file);
    AnsweringAgent agent;
    agent.mayRead = c.mayRead;
    agent.readOps = c.readOps;
    OpResult res;
    AutoRefPtr<Packet> p = r.io->readPacket(0, MediaAgent(&agent), res);
    bool vetoed = c.mayRead == 2 || c.readOps == 2;
    EXPECT_EQ(p.get() == nullptr, vetoed);
    EXPECT_EQ(isGxf(res, GxfOpSubsystem::scanVetoed), vetoed) << vxtest::textOf(res);
    EXPECT_EQ(r.file->readLog().empty(), !c.readsDone);
    // Every read the fills made was charged, and only those.
    unsigned charged = 0;
    for (auto const& g : agent.given(0x70000003)) charged += g.second;
    EXPECT_EQ(charged, r.file->reads.load());
    EXPECT_FALSE(agent.given(6).empty());
    // A scan is refused the same way.
    unsigned long long at = 0;
    GxfTypes::ScanResult sr = r.io->scanForPacketLokd(0, at, MediaAgent(&agent));
    EXPECT_EQ(sr.isVetoed(), vetoed);
  }
}

// ---- The end of the file ----

TEST(GxfIoEnd, TheEndSearchFindsAHeaderSplitBetweenWindowsAndFailsWithoutMedia) {
  // A media packet that starts 8 bytes before the last window and runs to
  // the end: the last window sees no header, the one before finds it.
  unsigned long long length = GxfIo::kEosStep + 8;
  Bytes file = cat({zeros(0x10000), mediaPacket(MediaFields{}, Bytes(length - 32, 0))});
  struct Row {
    char const* name;
    Bytes bytes;
    bool opens;
    unsigned long long last;   // offset of the last packet, 0 none
    int code;
  };
  std::vector<Row> rows = {
      {"split between windows", file, true, 0x10000, 0},
      {"no media packet", cat({zeros(0x30000), eos()}), false, 0, GxfOpSubsystem::badDecodeData},
      {"under 16 bytes", zeros(10), false, 0, GxfOpSubsystem::internalError},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Reader r(row.bytes);
    AutoRefPtr<GxfStream> stream(new GxfStream(r.io, DecodeStream()));
    GxfTypes::ScanResult sr = r.io->findEosLokd(*stream, MediaAgent());
    OpResult& res = sr;
    // A window that met the end of the file leaves its information note.
    EXPECT_EQ(res.success(), row.opens) << vxtest::textOf(res);
    if (!row.opens) {
      EXPECT_EQ(res.getCode(), row.code) << vxtest::textOf(res);
    }
    EXPECT_EQ(stream->getLastPacket().getFileOffset(), row.last);
    OpResult opened;
    AutoRefPtr<GxfStream> s = r.io->openStream(MediaAgent(), opened);
    if (!row.opens) {
      EXPECT_FALSE(s.get());
      EXPECT_EQ(opened.getCode(), row.code) << vxtest::textOf(opened);
      EXPECT_TRUE(opened.failure());
    }
  }
}

// ---- The write side ----

TEST(GxfIoWrite, WritesAreRefusedAndFlushReturns) {
  Reader r(eos());
  VexmarPosix::ScopeLock<GxfIo::Lock> hold(r.io->getLok());
  OpResult res = r.io->writePacketLokd(AutoRefPtr<Packet>(), MediaAgent());
  EXPECT_TRUE(isGxf(res, GxfOpSubsystem::noModifications));
  EXPECT_TRUE(vxtest::contains(vxtest::textOf(res), "does not currently support modifications"));
  r.io->flush();
  EXPECT_TRUE(r.file->writeLog().empty());
}

// ---- ffmpeg files ----

TEST(GxfIoFfmpeg, PacketsAndScansAgreeWithThePacketWalk) {
  for (char const* name : {"pal", "ntscdv", "palcgop"}) {
    SCOPED_TRACE(name);
    std::string path = gxftest::gxfFixture(name);
    if (path.empty()) GTEST_SKIP() << "no ffmpeg";
    std::vector<std::string> oracle = gxftest::walkOracle(path);
    ASSERT_FALSE(oracle.empty());
    Reader r(vxtest::readFile(path));
    std::vector<unsigned long long> starts;
    unsigned long long at = 0;
    for (std::string const& line : oracle) {
      unsigned long long offset = 0;
      unsigned type = 0, length = 0;
      std::istringstream(line) >> offset >> type >> length;
      ASSERT_EQ(at, offset);
      OpResult res;
      AutoRefPtr<Packet> p = r.io->readPacket(at, MediaAgent(), res);
      ASSERT_TRUE(p.get()) << line << ": " << vxtest::textOf(res);
      EXPECT_TRUE(res.success()) << line << ": " << vxtest::textOf(res);
      EXPECT_EQ(p->getType(), type) << line;
      EXPECT_EQ(p->getCodedLength(), length) << line;
      starts.push_back(at);
      at = p->getPacketEnd();
    }
    EXPECT_EQ(at, r.io->lastKnownEof());
    // From odd offsets around every packet start, the scan lands on the
    // next start.
    for (size_t i = 1; i < starts.size(); ++i) {
      for (long long delta : {-15LL, -7LL, -1LL, 1LL}) {
        unsigned long long from = starts[i] + delta;
        if (from <= starts[i - 1]) continue;
        unsigned long long offset = from;
        unsigned long long next = delta > 0 ? (i + 1 < starts.size() ? starts[i + 1] : 0) : starts[i];
        if (next == 0) continue;
        GxfTypes::ScanResult sr = r.io->scanForPacketLokd(next - from + 16, offset, MediaAgent());
        EXPECT_TRUE(sr.found()) << from;
        EXPECT_EQ(offset, next) << from;
      }
    }
  }
}

}  // namespace gxfio_test
