// The indexer's essence scan: its one reader, rebound for another agent;
// where a lookup starts reading (a cached edit unit near the request, or
// the converging search); the report of every read step to the media
// agent, which may stop the walk; partitions met on the way; and essence
// that ends before the request.
// Besides what a lookup answers, the checks look at what the scan read:
// its steps, their places, states and traces.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "mxf/gc/mxfpartitiongc.h"
#include "mxf/index/container.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxfindexscan_testutil.h"
#include "mxfnode_testutil.h"
#include "mxfscan_testutil.h"
#include "vxtest.h"

namespace mxfindexscan_test_detail {

using M = MxfTypes;
using mxfindexscantest::kPicAt;
using mxfindexscantest::kPicValue;
using mxfindexscantest::kSlot;
using mxfindexscantest::Scanner;
using mxfindexscantest::Slots;

constexpr unsigned kScanBit = 17;
constexpr unsigned kKlvErrorsBit = 4;
constexpr unsigned kPaging1Bit = 23;

// Slot k + 1 holds edit unit k.
unsigned long long slotOf(unsigned long long eu) { return (eu + 1) * kSlot; }

std::string text(ScanResult const& r) { return std::string(M::getName(r.getState())) + ": " + r.debug(); }

}  // namespace mxfindexscan_test_detail

// One reader per stream: made for the first agent, rebound (keeping what it
// learnt of the file) for another; none for an agent without a file.
TEST(MxfIndexScanTest, OneScanReaderReboundPerAgent) {
  using namespace mxfindexscan_test_detail;
  Slots s;
  s.run(0, 3);
  Scanner sc(s.b.bytes, 0);
  EXPECT_EQ(0u, sc.ix.getEuSizeEstimate());
  sc.ix.addScannedEuSize(1500);
  EXPECT_EQ(1500u, sc.ix.getEuSizeEstimate());

  mxfindexscantest::AnsweringAgent a(1), b(1);
  MxfIo* first = sc.ix.getScanIo(MediaAgent(&a));
  ASSERT_NE(nullptr, first);
  EXPECT_TRUE(first->getAgent() == MediaAgent(&a));
  EXPECT_EQ(first, sc.ix.getScanIo(MediaAgent(&a)));
  // What a scan learnt of the file's end.
  EXPECT_EQ(s.size(), first->getEof());
  first->setLastEu(2, slotOf(2) + 20);
  EXPECT_FALSE(first->eofHasChanged(false));

  MxfIo* second = sc.ix.getScanIo(MediaAgent(&b));
  EXPECT_EQ(first, second);
  EXPECT_TRUE(second->getAgent() == MediaAgent(&b));
  EXPECT_FALSE(second->eofHasChanged(false));
  EXPECT_EQ(first, sc.ix.getScanIo(MediaAgent()));
  EXPECT_TRUE(first->getAgent() == MediaAgent());

  MxfRootNode fileless(AutoRefPtr<BasicFileIO>(), nullptr, false);
  MxfIndexer ix(fileless, fileless.getStreamRegistry().registerStream(1), nullptr);
  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix.getLok());
  vxtest::LogCapture quiet;
  EXPECT_EQ(nullptr, ix.getScanIo(MediaAgent(&a)));
  SizeAndOffReq req(MediaAgent(&a), sc.picture(), 3, 1, -1, 0, 0, false);
  ScanTarget t = ScanTarget::scanEuHere(0, kSlot, 3);
  EXPECT_EQ(M::scanInternalError, ix.scanEuLokd(t, req).getState());
}

// Where a lookup starts: one edit unit after a cached one at most 20
// below the request, reading from that edit unit's end; otherwise the
// converging search, aimed 2 edit units early, or 20 when an element is
// reordered (which for edit unit 0 is the same aim).
TEST(MxfIndexScanTest, WalkStartsNearACachedEditUnit) {
  using namespace mxfindexscan_test_detail;
  struct Case {
    char const* name;
    bool reordered;
    long long cached;         // -1: nothing cached
    unsigned long long wanted;
    char const* search;       // the converging search's aim; null: a walk
    unsigned steps;           // edit units the walk reads
  } const cases[] = {
      {"eu 0, nothing cached", false, -1, 0, ": find eu0@0 (euSz=2000)", 0},
      {"eu 0, reordered", true, -1, 0, ": find eu0@0 (euSz=2000)", 0},
      {"eu 30, nothing cached", false, -1, 30, ": find eu(30-2)@", 0},
      {"eu 30, reordered: backed off", true, -1, 30, ": find eu(30-20)@", 0},
      {"one past a cached eu", false, 9, 10, nullptr, 1},
      {"20 past a cached eu", false, 10, 30, nullptr, 20},
      {"21 past a cached eu: not used", false, 9, 30, ": find eu(30-2)@", 0},
  };
  Slots s;
  s.run(0, 60);
  for (Case const& c : cases) {
    Scanner sc(s.b.bytes);
    if (c.reordered) sc.ix.setElemReordered(sc.picture(), true, false);
    mxfindexscantest::AnsweringAgent agent(1);
    if (c.cached >= 0) sc.cache(MediaAgent(&agent), c.cached, slotOf(c.cached));
    SizeAndOffReq req(MediaAgent(&agent), sc.picture(), c.wanted, 1, -1, 0, 0, false);
    auto scan = vxtest::DebugValue::withBit(klvDebug, kScanBit);
    vxtest::LogCapture log;
    bool found = sc.ix.findLokdScan(req, true);
    std::string trace = log.text();
    if (c.search) {
      EXPECT_TRUE(vxtest::contains(trace, std::string("scan.mxf") + c.search)) << c.name << "\n" << trace;
    } else {
      EXPECT_FALSE(vxtest::contains(trace, ": find eu")) << c.name << "\n" << trace;
      EXPECT_EQ(c.steps, mxfindexscantest::walkSteps(trace)) << c.name << "\n" << trace;
      std::string first = "  scan eu" + std::to_string(c.cached + 1) + "@" + std::to_string(slotOf(c.cached + 1));
      EXPECT_TRUE(vxtest::contains(trace, first)) << c.name << "\n" << trace;
      EXPECT_EQ(c.wanted, sc.ix.getScanVec().getEditUnit()) << c.name;
      EXPECT_EQ(slotOf(c.wanted) + kPicAt, sc.ix.getScanVec()[1].offset) << c.name;
    }
    // The answer reaches the request (a reordered stream of predicted frames
    // names no anchor, and is not answered).
    if (!c.reordered) {
      EXPECT_TRUE(found) << c.name << "\n" << trace;
      EXPECT_EQ(slotOf(c.wanted) + kPicAt, req.result.offset) << c.name;
      EXPECT_EQ(static_cast<int>(kPicValue), req.result.size) << c.name;
    }
  }
}

// Every read step is reported to the agent with the reads it made; an
// answer of 2 to the first report stops the walk after one edit unit,
// "Vetoed", and that edit unit is not stored. An agent with the property
// interface alone is told, but cannot stop it.
TEST(MxfIndexScanTest, AgentMayStopTheWalk) {
  using namespace mxfindexscan_test_detail;
  Slots s;
  s.run(0, 12);
  struct Case {
    char const* name;
    int answer;   // -1: a plain agent
    unsigned steps;
  } const cases[] = {
      {"answers 2", 2, 1},
      {"answers 1", 1, 5},
      {"answers 0", 0, 5},
      {"plain agent", -1, 5},
  };
  for (Case const& c : cases) {
    Scanner sc(s.b.bytes);
    mxfindexscantest::AnsweringAgent answering(c.answer < 0 ? 0 : static_cast<unsigned>(c.answer));
    mxfindexscantest::PlainAgent plain;
    MediaAgent agent = c.answer < 0 ? MediaAgent(&plain) : MediaAgent(&answering);
    std::vector<unsigned> const& reports = c.answer < 0 ? plain.reports : answering.reports;
    sc.cache(agent, 4, slotOf(4));
    SizeAndOffReq req(agent, sc.picture(), 9, 1, -1, 0, 0, false);
    auto scan = vxtest::DebugValue::withBit(klvDebug, kScanBit);
    vxtest::LogCapture log;
    size_t readsBefore = sc.file->readLog().size();
    ScanTarget t = ScanTarget::scanEuHere(5, slotOf(5), 9);
    ScanResult r = sc.ix.scanEuLokd(t, req);
    size_t reads = sc.file->readLog().size() - readsBefore;
    EXPECT_EQ(c.steps, r.getScanCount()) << c.name << ": " << text(r);
    ASSERT_EQ(c.steps, reports.size()) << c.name;
    EXPECT_EQ(reads, std::accumulate(reports.begin(), reports.end(), size_t(0))) << c.name;
    EXPECT_GE(reports[0], 1u) << c.name;
    if (c.answer == 2) {
      EXPECT_EQ(M::scanVetoed, r.getState()) << c.name << ": " << text(r);
      EXPECT_TRUE(vxtest::contains(r.debug(), ",vetoed")) << text(r);
      EXPECT_EQ(5u, sc.ix.getScanVec().getEditUnit());
      EXPECT_FALSE(sc.cached(agent, 5));
      // The lookup is not answered, and the next one is stopped again.
      EXPECT_FALSE(sc.ix.findLokdScan(req, true));
      EXPECT_FALSE(sc.cached(agent, 5));
      EXPECT_EQ(2u, reports.size());
      continue;
    }
    EXPECT_NE(M::scanVetoed, r.getState()) << c.name << ": " << text(r);
    EXPECT_EQ(9u, sc.ix.getScanVec().getEditUnit()) << c.name;
    EXPECT_EQ(M::scanHitTarget, r.getState()) << c.name << ": " << text(r);
    EXPECT_TRUE(sc.cached(agent, 5)) << c.name;
  }
}

// Partitions met on the way: a body partition whose essence is in a
// container goes on at the container's first byte with the same, certain,
// edit unit; the footer ends the walk, "HitEof" with ",footer"; a partition
// that cannot be loaded ends it too, and says so under "paging 1"; without
// a container the walk would go on after the partition, unsure of the edit
// unit and searching one estimated edit unit's bytes at most.
TEST(MxfIndexScanTest, PartitionsOnTheWay) {
  using namespace mxfindexscan_test_detail;
  Slots s;
  s.run(0, 3);
  unsigned long long const body = s.b.partition(mxfnodetest::kBodyKey);
  unsigned long long const gcAt = s.eu(3);
  s.eu(4);
  unsigned long long const footer = s.b.partition(mxfnodetest::kFooterKey);
  s.b.rip();

  Scanner sc(s.b.bytes);
  {
    MxfIo io(mxfnodetest::memFile(s.b.bytes), MediaAgent());
    ASSERT_NE(nullptr, io.loadPartition(sc.root, body));
  }
  MxfPartPackNode* bodyPart = sc.root.getPartitionAt(body);
  ASSERT_NE(nullptr, bodyPart);
  if (!getPartitionGc(*bodyPart)) {
    ASSERT_NE(nullptr, mxfscantest::containerAt(sc.root, s.b.bytes, gcAt));
  }
  ASSERT_EQ(gcAt, getPartitionGc(*bodyPart)->getFileOffset());

  mxfindexscantest::AnsweringAgent agent(1);
  SizeAndOffReq req(MediaAgent(&agent), sc.picture(), 10, 1, -1, 0, 0, false);
  auto scan = vxtest::DebugValue::withBit(klvDebug, kScanBit);
  vxtest::LogCapture log;
  ScanTarget t = ScanTarget::scanEuHere(1, slotOf(1), 10);
  ScanResult r = sc.ix.scanEuLokd(t, req);
  EXPECT_EQ(M::scanHitEof, r.getState()) << text(r);
  std::string const trace = r.debug();
  for (std::string const& step : {"  scan eu3@" + std::to_string(body), "  scan eu3@" + std::to_string(gcAt),
                                   "  scan eu5@" + std::to_string(footer)})
    EXPECT_TRUE(vxtest::contains(trace, step)) << step << " in\n" << trace;
  // The footer is loaded on the way: by the walk, or already by the index
  // lookup that the walk retries at the body partition (which searches the
  // random index pack), whose trace is its own.
  EXPECT_TRUE(vxtest::contains(trace, ",footer")) << trace;
  EXPECT_EQ(6u, r.getScanCount()) << trace;
  EXPECT_EQ(5u, sc.ix.getScanVec().getEditUnit());
  ASSERT_NE(nullptr, sc.root.getPartitionAt(footer));

  // Without a container: after the partition, uncertain, searching at most
  // one estimated edit unit.
  MxfPartPackNode* foot = sc.root.getPartitionAt(footer);
  ScanTarget after = sc.ix.getTargetAfter(ScanTarget::scanEuHere(5, footer, 10), *foot, req);
  EXPECT_EQ(foot->getNodeEnd(), after.getLowerOffset());
  EXPECT_EQ(5u, after.getLowerEu());
  EXPECT_EQ(M::uncertain, after.getLowerEuCertainty());
  EXPECT_EQ(sc.ix.getEuSizeEstimate(), after.getByteLimit());
  EXPECT_EQ(10u, after.getTargetEu());
  ScanTarget into = sc.ix.getTargetAfter(ScanTarget::scanForEuNearHere(3, body, 10, 0), *bodyPart, req);
  EXPECT_EQ(gcAt, into.getLowerOffset());
  EXPECT_TRUE(into.hasCertainLowerEu());
  EXPECT_EQ(3u, into.getLowerEu());

  // A partition pack too large to be one: it cannot be loaded.
  Slots bad;
  bad.run(0, 2);
  unsigned long long const badAt = bad.b.item(mxfnodetest::kBodyKey, std::string(6000, '\0'));
  for (bool paging : {false, true}) {
    Scanner sb(bad.b.bytes);
    SizeAndOffReq breq(MediaAgent(&agent), sb.picture(), 10, 1, -1, 0, 0, false);
    auto scanBits = vxtest::DebugValue(klvDebug, klvDebug.get() | (paging ? 1u << kPaging1Bit : 0u));
    vxtest::LogCapture badLog;
    ScanTarget bt = ScanTarget::scanEuHere(1, slotOf(1), 10);
    ScanResult br = sb.ix.scanEuLokd(bt, breq);
    std::string const cant = "can't load partition @" + std::to_string(badAt);
    EXPECT_EQ(M::scanHitEof, br.getState()) << text(br);
    EXPECT_TRUE(vxtest::contains(br.debug(), cant)) << text(br);
    EXPECT_EQ(paging, badLog.has("scan.mxf: " + cant + "\n")) << badLog.text();
    MxfPartPackNode* none = nullptr;
    EXPECT_EQ(M::scanHitEof, sb.ix.scanPartition(none, badAt, MediaAgent()).getState());
    EXPECT_EQ(nullptr, none);
  }
}

// Essence cut short (a file still being recorded, without footer or random
// index pack) ends the walk with "HitEof"; the container in which reading
// stopped is cut to the bytes seen, uncertain, and, once the walk's edit
// units are stored, holds the edit units up to the last one read.
TEST(MxfIndexScanTest, CutEssenceEndsAtTheBytesSeen) {
  using namespace mxfindexscan_test_detail;
  struct Case {
    char const* name;
    unsigned into;       // bytes of edit unit 9 that are there
    bool toTheEnd;       // the bytes seen reach the end of the file
  } const cases[] = {
      {"cut in the system item's key", 10, false},
      {"cut in the picture", 500, true},
      {"cut in the last element's value", mxfindexscantest::kSndAt + 40, true},
  };
  Slots s;
  s.run(0, 10);
  for (Case const& c : cases) {
    std::string const bytes = s.b.bytes.substr(0, slotOf(9) + c.into);
    MxfNode probe;
    mxfscantest::probeAt(probe, bytes, slotOf(0));
    std::unique_ptr<MxfGcReaderNode> gc(new MxfGcReaderNode(nullptr, probe));
    Scanner sc(bytes);
    sc.ix.add(*gc);
    MxfPagingInfo* page = gc->getPageInfo();
    ASSERT_NE(nullptr, page) << c.name;
    mxfindexscantest::AnsweringAgent agent(1);
    unsigned long long const seen = c.toTheEnd ? bytes.size() : slotOf(9);

    // Every complete edit unit is answered, from the first on.
    for (unsigned long long eu = 0; eu < 9; ++eu) {
      SizeAndOffReq req(MediaAgent(&agent), sc.picture(), eu, 1, -1, 0, 0, false);
      EXPECT_TRUE(sc.ix.findLokdScan(req, true)) << c.name << " eu" << eu;
      EXPECT_EQ(slotOf(eu) + kPicAt, req.result.offset) << c.name << " eu" << eu;
    }
    SizeAndOffReq req(MediaAgent(&agent), sc.picture(), 12, 1, -1, 0, 0, false);
    ScanTarget t = ScanTarget::scanEuHere(6, slotOf(6), 12);
    ScanResult r = sc.ix.scanEuLokd(t, req);
    EXPECT_EQ(M::scanHitEof, r.getState()) << c.name << ": " << text(r);
    EXPECT_EQ(4u, r.getScanCount()) << c.name;
    EXPECT_EQ(seen - slotOf(0), page->getStreamLength()) << c.name;
    EXPECT_FALSE(page->streamLengthKnown()) << c.name;
    // Edit units 0 to 8: the last one cached lies within 20 below the
    // request.
    EXPECT_EQ(9u, page->getNumEditUnits()) << c.name;
    EXPECT_FALSE(page->euLengthKnown()) << c.name;
    EXPECT_FALSE(sc.ix.findLokdScan(req, true)) << c.name;
    SizeAndOffReq cut(MediaAgent(&agent), sc.picture(), 9, 1, -1, 0, 0, false);
    EXPECT_FALSE(sc.ix.findLokdScan(cut, true)) << c.name;
  }
}

// Essence that ends early in the first of two containers cuts that one,
// found by the stream offset of where reading stopped, not the next one.
TEST(MxfIndexScanTest, DamagedEssenceCutsItsOwnContainer) {
  using namespace mxfindexscan_test_detail;
  Slots s;
  s.run(0, 4);
  unsigned long long const junk = s.size();
  s.b.bytes += std::string(300, 0x55);
  unsigned long long const second = s.size();
  s.run(4, 4);
  std::vector<std::unique_ptr<MxfGcReaderNode>> gcs;
  Scanner sc(s.b.bytes);
  for (unsigned long long at : {slotOf(0), second}) {
    MxfNode probe;
    mxfscantest::probeAt(probe, s.b.bytes, at);
    gcs.emplace_back(new MxfGcReaderNode(nullptr, probe));
    sc.ix.add(*gcs.back());
  }
  MxfPagingInfo* first = gcs[0]->getPageInfo();
  MxfPagingInfo* next = gcs[1]->getPageInfo();
  ASSERT_TRUE(first && next);
  next->setStreamOffset(second - slotOf(0));
  first->setStreamLength(second - slotOf(0), M::certain, M::callerList);
  mxfindexscantest::AnsweringAgent agent(1);
  SizeAndOffReq req(MediaAgent(&agent), sc.picture(), 6, 1, -1, 0, 0, false);
  ScanTarget t = ScanTarget::scanEuHere(2, slotOf(2), 6);
  ScanResult r = sc.ix.scanEuLokd(t, req);
  EXPECT_EQ(M::scanHitBadKL, r.getState()) << text(r);
  EXPECT_EQ(junk - slotOf(0), first->getStreamLength());
  EXPECT_EQ(0u, next->getStreamLength());
  EXPECT_EQ(second - slotOf(0), next->getStreamOffset());
}

// Every scan that fails is named under "klv errors"; without the bit the
// caller only sees the lookup fail.
TEST(MxfIndexScanTest, FailuresAreNamedUnderKlvErrors) {
  using namespace mxfindexscan_test_detail;
  Slots s;
  s.run(0, 4);
  s.b.bytes += std::string(300, 0x55);   // no key where edit unit 4 should be
  for (bool errors : {false, true}) {
    Scanner sc(s.b.bytes);
    mxfindexscantest::AnsweringAgent agent(1);
    sc.cache(MediaAgent(&agent), 1, slotOf(1));
    SizeAndOffReq req(MediaAgent(&agent), sc.picture(), 6, 1, -1, 0, 0, false);
    auto bits = vxtest::DebugValue(klvDebug, klvDebug.get() | (errors ? 1u << kKlvErrorsBit : 0u));
    vxtest::LogCapture log;
    EXPECT_FALSE(sc.ix.findLokdScan(req, true));
    EXPECT_EQ(errors, log.has("scan.mxf: scan failure: HitBadKL,scans=3")) << log.text();
    EXPECT_EQ(4u, sc.ix.getScanVec().getEditUnit());
  }
}
