// The converging search for a place to start an edit-unit walk: file
// offsets mapped through the container pages, where the search aims, the
// corrections after each landing, the ends of a search that cannot land
// ("stalled", "CantConverge", a request past the last edit unit), the
// search for the last edit unit of a file cut short, and the agent's veto.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377root.h"
#include "mxfindexscan_testutil.h"
#include "mxfnode_testutil.h"
#include "mxfscan_testutil.h"
#include "vxtest.h"

namespace mxfconverge_test_detail {

using M = MxfTypes;
using mxfindexscantest::kPicAt;
using mxfindexscantest::kSlot;
using mxfindexscantest::Scanner;
using mxfindexscantest::Slots;

constexpr unsigned kScanBit = 17;

// Slots 1 to count, slot s holding the edit unit numbered number(s).
std::string numbered(unsigned count, std::function<unsigned long long(unsigned)> const& number) {
  Slots s;
  for (unsigned slot = 1; slot <= count; ++slot) s.eu(number(slot));
  return s.b.bytes;
}

unsigned long long slotAt(unsigned long long slot) { return slot * kSlot; }

std::string text(ScanResult const& r) { return std::string(M::getName(r.getState())) + ": " + r.debug(); }

// The record a cache keeps of the edit unit in slot: its last element.
SizeAndOff lastElementOf(unsigned long long eu, unsigned long long slot) {
  return SizeAndOff(eu, 1, 2, mxfindexscantest::kSndValue, slotAt(slot) + mxfindexscantest::kSndAt, 0x22);
}

}  // namespace mxfconverge_test_detail

// A file offset's stream offset through the container pages: the last page
// at or below it, else the offset itself.
TEST(MxfConvergeTest, MapsFileOffsetsThroughContainerPages) {
  using namespace mxfconverge_test_detail;
  std::string bytes(8000, '\0');
  for (unsigned at : {1000u, 5000u}) bytes.replace(at, 16, mxfscantest::kPicKey);
  struct Case {
    std::vector<std::pair<unsigned, unsigned>> pages;   // file offset, stream offset
    unsigned long long file, stream;
  } const cases[] = {
      {{}, 1500, 1500},
      {{{1000, 0}}, 1500, 500},
      {{{1000, 0}}, 900, 900},
      {{{1000, 0}}, 1000, 0},
      // Contrived: the second page's stream offset is set by hand.
      {{{1000, 0}, {5000, 3000}}, 4999, 3999},
      {{{1000, 0}, {5000, 3000}}, 5000, 3000},
      {{{1000, 0}, {5000, 3000}}, 7000, 5000},
      {{{1000, 0}, {5000, 3000}}, 999, 999},
  };
  for (Case const& c : cases) {
    std::vector<std::unique_ptr<MxfGcReaderNode>> gcs;
    Scanner sc(bytes);
    for (auto const& p : c.pages) {
      MxfNode probe;
      mxfscantest::probeAt(probe, bytes, p.first);
      gcs.emplace_back(new MxfGcReaderNode(nullptr, probe));
      sc.ix.add(*gcs.back());
      ASSERT_NE(nullptr, gcs.back()->getPageInfo());
      gcs.back()->getPageInfo()->setStreamOffset(p.second);
    }
    EXPECT_EQ(c.stream, sc.ix.mapFileOffsetToStreamOffset(c.file)) << c.file << " with " << c.pages.size();
  }
}

// Where the search aims and where it reads first: 20 edit units early when
// backing off (so edit unit 12 aims at 0), else 2; straight at the end of
// the edit unit before the request when that one is known. Without an
// estimate of the edit-unit size, a cache or a file there is no search.
TEST(MxfConvergeTest, AimsBelowTheRequest) {
  using namespace mxfconverge_test_detail;
  std::string const bytes = numbered(40, [](unsigned s) { return s; });
  struct Case {
    char const* name;
    unsigned long long wanted;
    bool backoff;
    long long prev;           // -1: none
    std::string aim;
    long long firstRead;      // -1: not checked
  } const cases[] = {
      {"backed off, eu 12", 12, true, -1, "scan.mxf: find eu(12-12)@0 (euSz=2000)", 0},
      {"backed off, eu 30", 30, true, -1, "scan.mxf: find eu(30-20)@", -1},
      {"plain, eu 12", 12, false, -1, "scan.mxf: find eu(12-2)@", -1},
      {"plain, eu 1", 1, false, -1, "scan.mxf: find eu(1-1)@0 (euSz=2000)", 0},
      {"after eu 11", 12, false, 11, "scan.mxf: find eu12@" + std::to_string(slotAt(12)), 24000},
      {"after eu 11, backed off", 12, true, 11, "scan.mxf: find eu(12-12)@0", 0},
      {"after eu 9", 12, false, 9, "scan.mxf: find eu(12-2)@", -1},
  };
  for (Case const& c : cases) {
    Scanner sc(bytes);
    SizeAndOff prev;
    if (c.prev >= 0) prev = lastElementOf(c.prev, c.prev);
    SizeAndOffReq req(MediaAgent(), sc.picture(), c.wanted, 1, -1, 0, 0, false);
    auto scan = vxtest::DebugValue::withBit(klvDebug, kScanBit);
    vxtest::LogCapture log;
    ScanResult r = sc.ix.scanForEuLokd(prev, req, c.backoff);
    std::string const trace = r.debug();
    EXPECT_EQ(0u, trace.find(c.aim)) << c.name << "\n" << trace;
    if (c.firstRead >= 0) {
      std::string read = "  scan @" + std::to_string(c.firstRead);
      EXPECT_TRUE(vxtest::contains(trace, read)) << c.name << "\n" << trace;
    }
  }

  // No estimate, no cache, no file.
  Scanner none(bytes, 0);
  SizeAndOffReq req(MediaAgent(), none.picture(), 12, 1, -1, 0, 0, false);
  EXPECT_EQ(M::scanInternalError, none.ix.scanForEuLokd(SizeAndOff(), req, false).getState());
  SizeAndOff last;
  EXPECT_EQ(M::scanInternalError, none.ix.scanForLastEuLokd(MediaAgent(), last).getState());
  MxfRootNode fileless(AutoRefPtr<BasicFileIO>(), nullptr, false);
  MxfIndexer ix(fileless, fileless.getStreamRegistry().registerStream(1), nullptr);
  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix.getLok());
  ix.addScannedEuSize(kSlot);
  vxtest::LogCapture quiet;
  EXPECT_EQ(M::scanInternalError, ix.scanForEuLokd(SizeAndOff(), req, false).getState());
  EXPECT_EQ(M::scanInternalError, ix.scanForLastEuLokd(MediaAgent(), last).getState());
}

// The corrections: a landing exactly on the aim walks on at once; one 100
// edit units late moves back 100, a second one 60 late only 50 (half the
// last correction back); the walk then reads from the landing to the
// request.
TEST(MxfConvergeTest, CorrectionsHalve) {
  using namespace mxfconverge_test_detail;
  struct Case {
    char const* name;
    unsigned long long wanted;
    std::function<unsigned long long(unsigned)> number;
    std::vector<std::string> corrections;   // in order
    unsigned long long slot;                // where the request lies
  } const cases[] = {
      {"on the aim", 30, [](unsigned s) { return s; }, {}, 30},
      {"100 then 60 late", 250,
       [](unsigned s) -> unsigned long long { return s <= 120 ? s + 142 : s <= 200 ? s + 160 : s + 100; },
       {"euErr*est=-100*", "euErr*est=-50*"}, 108},
      // The aim lies past the end of the essence: the last edit unit (200)
      // is the first landing, 52 late; the next is 1 late.
      {"past the end", 150, [](unsigned s) -> unsigned long long { return s + 100; }, {"euErr*est=-52*", "euErr*est=-1*"}, 50},
  };
  for (Case const& c : cases) {
    Scanner sc(numbered(c.wanted == 150 ? 100 : 300, c.number));
    mxfindexscantest::AnsweringAgent agent(1);
    SizeAndOffReq req(MediaAgent(&agent), sc.picture(), c.wanted, 1, -1, 0, 0, false);
    req.result.elemIndex = 1;   // what the lookup of the element sets
    auto scan = vxtest::DebugValue::withBit(klvDebug, kScanBit);
    vxtest::LogCapture log;
    ScanResult r = sc.ix.scanForEuLokd(SizeAndOff(), req, false);
    std::string const trace = r.debug();
    EXPECT_EQ(M::scanHitTarget, r.getState()) << c.name << ": " << text(r);
    EXPECT_EQ(slotAt(c.slot) + kPicAt, req.result.offset) << c.name;
    size_t at = 0;
    for (std::string const& step : c.corrections) {
      size_t found = trace.find(step, at);
      EXPECT_NE(std::string::npos, found) << c.name << ": " << step << " after " << at << " in\n" << trace;
      at = found == std::string::npos ? at : found + 1;
    }
    EXPECT_EQ(c.corrections.size(), vxtest::countOf(trace, "euErr*est=")) << c.name << "\n" << trace;
    EXPECT_TRUE(vxtest::contains(trace, ",close enough...\n")) << c.name << "\n" << trace;
  }
}

// Searches that cannot land: one sent back to the same offset again is
// "stalled"; one whose bounds meet is "CantConverge".
TEST(MxfConvergeTest, GivesUpWhenTheNumberingContradictsItself) {
  using namespace mxfconverge_test_detail;
  struct Case {
    char const* name;
    unsigned euSize;
    std::function<unsigned long long(unsigned)> number;
    M::ScanState state;
    std::vector<std::string> notes;
  } const cases[] = {
      // 48 early, then far too late, then back at the lower bound: too
      // late again, and sent to the lower bound once more.
      {"stalled", kSlot,
       [](unsigned s) -> unsigned long long {
         return s == 98 ? 50 : s == 99 ? 150 : s >= 140 && s <= 160 ? s + 54 : s;
       },
       M::scanHitEof, {"euErr*est=+48*", ",stalled\n"}},
      // An estimate of half the real size: 1 late twice, then 25 early
      // below the upper bound.
      {"can't converge", kSlot / 2,
       [](unsigned s) -> unsigned long long { return s == 49 ? 99 : s == 48 ? 73 : s; },
       M::scanCantConverge, {"euErr*est=-1*", ",can't converge"}},
  };
  for (Case const& c : cases) {
    Scanner sc(numbered(200, c.number), c.euSize);
    SizeAndOffReq req(MediaAgent(), sc.picture(), 100, 1, -1, 0, 0, false);
    auto scan = vxtest::DebugValue::withBit(klvDebug, kScanBit);
    vxtest::LogCapture log;
    ScanResult r = sc.ix.scanForEuLokd(SizeAndOff(), req, false);
    EXPECT_EQ(c.state, r.getState()) << c.name << ": " << text(r);
    for (std::string const& note : c.notes) EXPECT_TRUE(vxtest::contains(r.debug(), note)) << c.name << ": " << text(r);
  }
}

// The last complete edit unit of a file cut short (or ended by a footer):
// found from one and a half estimated edit units before the end, however
// the cut falls; the reader then knows it. A request past it ends with
// ",req>eof\n", and once the reader knows the last edit unit, a request
// past it reads nothing (",past previous eof\n").
TEST(MxfConvergeTest, LastEditUnitOfACutFile) {
  using namespace mxfconverge_test_detail;
  struct Case {
    char const* name;
    unsigned into;   // bytes of slot 21 that are there
    bool footer;
  } const cases[] = {
      {"cut in the system item's key", 10, false},
      {"cut in the picture", 500, false},
      {"cut in the sound's value", 1900, false},
      {"ended by the footer", 0, true},
  };
  for (Case const& c : cases) {
    Slots s;
    s.run(1, 20);
    std::string bytes = s.b.bytes;
    if (c.footer) {
      s.b.partition(mxfnodetest::kFooterKey);
      s.b.rip();
      bytes = s.b.bytes;
    } else {
      s.eu(21);
      bytes = s.b.bytes.substr(0, slotAt(21) + c.into);
    }
    Scanner sc(bytes);
    vxtest::LogCapture log;
    SizeAndOff last;
    ScanResult r = sc.ix.scanForLastEuLokd(MediaAgent(), last);
    EXPECT_EQ(M::scanOk, r.getState()) << c.name << ": " << text(r);
    EXPECT_EQ(20u, last.eu) << c.name;
    EXPECT_EQ(slotAt(20) + 20, last.offset) << c.name;
    EXPECT_EQ(20u, sc.ix.getScanVec().getEditUnit()) << c.name;
    EXPECT_EQ(slotAt(21), sc.ix.getScanVec().getEndOffset()) << c.name;
    MxfIo* io = sc.ix.getScanIo(MediaAgent());
    ASSERT_NE(nullptr, io);
    EXPECT_FALSE(io->eofHasChanged(false)) << c.name;

    // Edit unit 21 begins where 20 ends, and is not there.
    Scanner fresh(bytes);
    auto scan = vxtest::DebugValue::withBit(klvDebug, kScanBit);
    SizeAndOffReq req(MediaAgent(), fresh.picture(), 21, 1, -1, 0, 0, false);
    ScanResult past = fresh.ix.scanForEuLokd(lastElementOf(20, 20), req, false);
    EXPECT_EQ(M::scanHitEof, past.getState()) << c.name << ": " << text(past);
    EXPECT_TRUE(vxtest::contains(past.debug(), ",req>eof\n")) << c.name << ": " << text(past);
    size_t reads = fresh.file->readLog().size();
    ScanResult again = fresh.ix.scanForEuLokd(lastElementOf(20, 20), req, false);
    EXPECT_EQ(M::scanHitEof, again.getState()) << c.name << ": " << text(again);
    EXPECT_TRUE(vxtest::contains(again.debug(), ",past previous eof\n")) << c.name << ": " << text(again);
    EXPECT_EQ(reads, fresh.file->readLog().size()) << c.name;
  }

  // Shorter than one and a half edit units.
  Slots tiny;
  tiny.eu(1);
  Scanner sc(tiny.b.bytes.substr(0, kSlot * 3 / 2 - 1));
  auto scan = vxtest::DebugValue::withBit(klvDebug, kScanBit);
  vxtest::LogCapture tinyLog;
  SizeAndOff last;
  ScanResult r = sc.ix.scanForLastEuLokd(MediaAgent(), last);
  EXPECT_EQ(M::scanHitEof, r.getState()) << text(r);
  EXPECT_TRUE(vxtest::contains(r.debug(), ",file too small\n")) << text(r);
}

// The search reports each read to the agent too; an answer of 2 stops it
// after the first.
TEST(MxfConvergeTest, AgentMayStopTheSearch) {
  using namespace mxfconverge_test_detail;
  Scanner sc(numbered(40, [](unsigned s) { return s; }));
  mxfindexscantest::AnsweringAgent agent(2);
  SizeAndOffReq req(MediaAgent(&agent), sc.picture(), 30, 1, -1, 0, 0, false);
  ScanResult r = sc.ix.scanForEuLokd(SizeAndOff(), req, false);
  EXPECT_EQ(M::scanVetoed, r.getState()) << text(r);
  EXPECT_EQ(1u, r.getScanCount());
  ASSERT_EQ(1u, agent.reports.size());
  EXPECT_GE(agent.reports[0], 1u);
}

// Hostile essence: every lookup over damaged or foreign bytes ends, in a
// state, and every answer lies inside the file. Bytes that hold no edit
// unit at all end the search as an error or at the end of the file.
TEST(MxfConvergeTest, HostileEssenceEndsEverySearch) {
  using namespace mxfconverge_test_detail;
  std::string const good = numbered(30, [](unsigned s) { return s; });
  unsigned seed = 0x5ca7;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (unsigned round = 0; round < 120; ++round) {
    std::string bytes = good;
    switch (round % 3) {
    case 0:   // flipped bytes, keys and lengths among them
      for (unsigned i = 0, n = 1 + next() % 40; i < n; ++i) bytes[next() % bytes.size()] ^= static_cast<char>(1 + next() % 255);
      break;
    case 1:   // cut anywhere
      bytes.resize(next() % bytes.size());
      break;
    case 2:   // a run of foreign bytes over part of the essence
      for (unsigned at = next() % bytes.size(), i = 0; i < 6000 && at + i < bytes.size(); ++i)
        bytes[at + i] = static_cast<char>(next());
      break;
    }
    Scanner sc(bytes);
    mxfindexscantest::AnsweringAgent agent(1);
    vxtest::LogCapture log;
    if (round % 2) sc.cache(MediaAgent(&agent), 3, slotAt(3));
    for (unsigned long long wanted : {0ull, 4ull, 13ull, 29ull, 35ull}) {
      SizeAndOffReq req(MediaAgent(&agent), sc.picture(), wanted, 1, -1, 0, 0, false);
      if (sc.ix.findLokdScan(req, true)) {
        EXPECT_LT(req.result.offset, bytes.size()) << round << " eu" << wanted;
      }
    }
    SizeAndOff last;
    ScanResult r = sc.ix.scanForLastEuLokd(MediaAgent(), last);
    if (r.isOk()) {
      EXPECT_LT(last.offset, bytes.size()) << round;
    }
  }

  std::string junk(200000, '\0');
  for (char& c : junk) c = static_cast<char>(next());
  Scanner sc(junk);
  vxtest::LogCapture log;
  for (unsigned long long wanted : {0ull, 50ull}) {
    SizeAndOffReq req(MediaAgent(), sc.picture(), wanted, 1, -1, 0, 0, false);
    ScanResult r = sc.ix.scanForEuLokd(SizeAndOff(), req, false);
    EXPECT_TRUE(r.hasError() || r.hitEof()) << text(r);
    EXPECT_FALSE(sc.ix.findLokdScan(req, true));
  }
}
