// File-backed virtual arrays: block paging, the spare element, short and
// failing reads, eviction per client, shrinking, dirty states and their
// write-back, and growth of memory-only segments.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "vxtest.h"
#include "memfile_testutil.h"
#include "virtualarray_testutil.h"

namespace {

using memfile::MemFileIO;
using vatest::U32Array;
using vatest::back;
using vatest::maps;
using vatest::rampFile;
using vatest::beAt;
using vatest::client;

typedef std::vector<std::string> Strings;

// A file with junk bytes up to off, then the big-endian ramp of n values.

}  // namespace

TEST(VirtualArrayPaging, BlocksComeInFromTheMappedRegion) {
  struct Case {
    unsigned count, elem;
    BasicIOTypes::Mode mode;
    bool largeReads;
    unsigned segIndex, segSize;
  };
  Case const cases[] = {
      {1000, 300, BasicIOTypes::rw, false, 256, 256},   // read at o + 1024
      {400, 300, BasicIOTypes::rw, false, 256, 144},    // cut at the end of the array
      {1000, 0, BasicIOTypes::rw, false, 0, 256},
      {1000, 999, BasicIOTypes::rw, false, 768, 232},
      {10000, 5000, BasicIOTypes::ro, true, 4096, 4096},   // large reads of a read-only file
      {10000, 5000, BasicIOTypes::ro, false, 4864, 256},
      {10000, 5000, BasicIOTypes::rw, true, 4864, 256},    // only read-only files get them
  };
  unsigned long long const o = 4096;
  for (Case const& c : cases) {
    vxtest::DebugValue bits(virtualArrayDbg, c.largeReads ? 1u << vaDbgForceLargeReads : 0);
    AutoRefPtr<MemFileIO> f = rampFile(10000, 0, o, c.mode);
    U32Array a;
    back(a, f, c.count, o);
    EXPECT_EQ(a.getSegSize(), c.largeReads && c.mode == BasicIOTypes::ro ? 4096u : 256u);
    EXPECT_EQ(a.get(c.elem, client(1)), c.elem * 3 + 1) << c.count << "/" << c.elem;
    EXPECT_EQ(a.resident(), Strings{std::to_string(c.segIndex) + ":" + std::to_string(c.segSize) + ",untouched"});
    ASSERT_FALSE(f->readLog().empty());
    EXPECT_EQ(f->readLog().back(), std::make_pair(o + 4ull * c.segIndex, static_cast<int>(4 * c.segSize)));
    EXPECT_EQ(a.getIndexOffset(c.elem), o + 4ull * c.elem);
    EXPECT_EQ(a.getStats().pageIns, 1u);
  }
}

TEST(VirtualArrayPaging, MissingCellsGetTheZeroedSpareOnce) {
  vxtest::LogCapture log;
  AutoRefPtr<MemFileIO> f = rampFile(1000);
  U32Array a;
  back(a, f, 1000, 0);
  EXPECT_EQ(a.get(1000), 0u);
  unsigned char* spare = a.getElem(1000, false, nullptr);
  spare[0] = 0x55;   // handed out again, zeroed
  EXPECT_EQ(a.get(2000), 0u);
  EXPECT_FALSE(a.set(1000, 5));
  EXPECT_EQ(log.count("4b cell[1000] of 1000 missing"), 1u) << log.text();
  EXPECT_EQ(log.count("cell["), 1u);
  EXPECT_EQ(f->contents().size(), 4000u);
  EXPECT_TRUE(a.resident().empty());
}

TEST(VirtualArrayPaging, ShortReadsGiveZerosAndFailedReadsNothing) {
  vxtest::LogCapture log;
  {
    AutoRefPtr<MemFileIO> f = rampFile(100);   // the file ends inside the table
    U32Array a;
    back(a, f, 1000, 0);
    EXPECT_EQ(a.get(50), 151u);
    EXPECT_EQ(a.get(200), 0u);
    EXPECT_EQ(a.get(700), 0u);
  }
  {
    AutoRefPtr<MemFileIO> f = rampFile(1000);
    f->maxRead = 100;                             // every read comes back short
    U32Array a;
    back(a, f, 1000, 0);
    EXPECT_EQ(a.get(24), 73u);
    EXPECT_EQ(a.get(25), 0u);
  }
  EXPECT_FALSE(log.has("missing")) << log.text();
  {
    AutoRefPtr<MemFileIO> f = rampFile(1000);
    f->failReadsFrom = 0;
    U32Array a;
    back(a, f, 1000, 0);
    EXPECT_EQ(a.get(10), 0u);
    EXPECT_TRUE(a.resident().empty());            // no segment of unread elements stays
    f->failReadsFrom = -1;
    EXPECT_EQ(a.get(10), 31u);
  }
  EXPECT_TRUE(log.has("cell[10] of 1000 missing")) << log.text();
}

TEST(VirtualArrayPaging, MapIndexRefusesAnIndexPastTheEnd) {
  vxtest::LogCapture log;
  AutoRefPtr<MemFileIO> f = rampFile(100);
  U32Array a;
  back(a, f, 100, 0);
  EXPECT_FALSE(a.mapIndex(101, 0));
  EXPECT_TRUE(log.has("VirtualArrayBase::mapIndex(101,0), but size=100\n")) << log.text();
  EXPECT_TRUE(a.mapIndex(100, 0));   // accepted: a copy onto the same place
  EXPECT_EQ(a.get(99), 298u);
}

TEST(VirtualArrayEviction, AClientKeepsTwoSegmentsAndOthersKeepTheirs) {
  AutoRefPtr<MemFileIO> f = rampFile(3000);
  U32Array a;
  back(a, f, 3000, 0);
  EXPECT_TRUE(a.set(0, 7, client(1)));
  EXPECT_EQ(a.get(1500, client(2)), 4501u);
  EXPECT_TRUE(a.set(1000, 8, client(1)));
  EXPECT_EQ(a.get(2000, client(1)), 6001u);   // the third block of client 1
  EXPECT_EQ(a.resident(), (Strings{"768:256,isDirty", "1280:256,untouched", "1792:256,untouched"}));
  EXPECT_EQ(beAt(f->contents(), 0), 7u);      // the farthest was written back, then released
  EXPECT_EQ(beAt(f->contents(), 4000), 3001u);
  VirtualArrayBase::Stats s = a.getStats();
  EXPECT_EQ(s.pageOuts, 1u);
  EXPECT_EQ(s.segHiwat, 3u);
  EXPECT_EQ(a.get(0, client(2)), 7u);
}

TEST(VirtualArrayEviction, ShrinkingWritesBackDropsAndCuts) {
  vxtest::LogCapture log;
  AutoRefPtr<MemFileIO> f = rampFile(1000);
  U32Array a;
  back(a, f, 1000, 0);
  a.set(100, 1, client(1));
  a.set(600, 2, client(2));
  a.set(900, 3, client(3));
  EXPECT_TRUE(a.setVirtualSize(600));
  EXPECT_EQ(a.resident(), (Strings{"0:256,isDirty", "512:88,clean"}));
  EXPECT_EQ(beAt(f->contents(), 4 * 600), 2u);
  EXPECT_EQ(beAt(f->contents(), 4 * 900), 3u);
  EXPECT_EQ(a.getVirtualSize(), 600u);
  EXPECT_NE(vxtest::str(a.map().toString()).find("={[0:600]@0}"), std::string::npos) << vxtest::str(a.map().toString());
  EXPECT_EQ(a.get(599), 1798u);
  EXPECT_EQ(a.get(600), 0u);   // past the end now
}

TEST(VirtualArrayDirty, FlushResultsAndCleanStates) {
  vxtest::LogCapture log;
  {
    U32Array mem("mem");
    mem.setVirtualSize(100);
    EXPECT_EQ(mem.flush(false), VirtualBase::writeDone);   // nothing dirty
    mem.set(5, 9);
    EXPECT_EQ(mem.flush(false), VirtualBase::writeFailed);  // memory-only: stays dirty
    EXPECT_EQ(mem.resident(), Strings{"0:100,isDirty"});
    EXPECT_EQ(mem.get(5), 9u);
    mem.setClean();
    EXPECT_EQ(mem.resident(), Strings{"0:100,clean"});
    EXPECT_EQ(mem.get(5), 9u);
  }
  AutoRefPtr<MemFileIO> f = rampFile(1000);
  U32Array a;
  back(a, f, 1000, 0);
  a.set(0, 77, client(1));
  a.set(300, 2, client(1));
  a.setClean();   // the owner wrote the table itself
  EXPECT_EQ(a.resident(), (Strings{"0:256,abandoned", "256:256,abandoned"}));
  EXPECT_FALSE(log.has(".free("));
  a.get(600, client(1));   // evicts the farthest
  EXPECT_TRUE(log.has(".free(0:256,")) << log.text();
  EXPECT_TRUE(log.has(",abandoned)\n")) << log.text();
  std::string text = log.text();
  size_t line = text.rfind('\n', text.find(".free(0:256,"));
  line = line == std::string::npos ? 0 : line + 1;
  EXPECT_EQ(text.substr(line + 22, 2), "E ") << text;   // logged as an error
  EXPECT_EQ(a.flush(true), VirtualBase::writeDone);
  EXPECT_EQ(beAt(f->contents(), 0), 1u);   // nothing was written
}

TEST(VirtualArrayDirty, AFailedWriteBackStaysResidentUntilItLands) {
  vxtest::LogCapture log;
  AutoRefPtr<MemFileIO> f = rampFile(1000);
  U32Array a;
  back(a, f, 1000, 0);
  f->failWritesFrom = 0;
  a.set(10, 5, client(1));
  EXPECT_EQ(a.flush(false), VirtualBase::writeFailed);
  EXPECT_EQ(a.resident(), Strings{"0:256,write failed"});
  EXPECT_TRUE(log.has(".V2P.")) << log.text();
  EXPECT_TRUE(log.has(": write(1024b@0), got -1\n")) << log.text();
  EXPECT_EQ(a.flush(false), VirtualBase::writeFailed);   // retried, not taken as written
  a.get(300, client(1));
  a.get(600, client(1));   // would evict the failed segment: it stays, dirty
  EXPECT_EQ(a.resident().front(), "0:256,isDirty");
  EXPECT_EQ(a.get(10, client(1)), 5u);
  EXPECT_EQ(a.flush(false), VirtualBase::writeFailed);   // retried, still failing
  f->failWritesFrom = -1;
  a.get(900, client(1));   // retried at eviction, and now released
  EXPECT_EQ(beAt(f->contents(), 40), 5u);
  EXPECT_EQ(a.flush(false), VirtualBase::writeDone);

  // A plain flush retries a failed write-back as well, and so does the
  // destructor.
  f->failWritesFrom = 0;
  a.set(10, 8, client(1));
  EXPECT_EQ(a.flush(false), VirtualBase::writeFailed);
  f->failWritesFrom = -1;
  EXPECT_EQ(a.flush(false), VirtualBase::writeDone);
  EXPECT_EQ(beAt(f->contents(), 40), 8u);
  {
    U32Array b;
    back(b, f, 1000, 0);
    f->failWritesFrom = 0;
    b.set(11, 9, client(1));
    EXPECT_EQ(b.flush(false), VirtualBase::writeFailed);
    f->failWritesFrom = -1;
  }
  EXPECT_EQ(beAt(f->contents(), 44), 9u);
}

TEST(VirtualArrayMemory, GrowingFromAboveHandsOverTheDirtyCopy) {
  vxtest::LogCapture log;
  AutoRefPtr<MemFileIO> f = rampFile(1024, 0, 0, BasicIOTypes::ro);
  U32Array a;
  back(a, f, 1024, 0);
  a.get(0, client(1));
  a.get(300, client(2));
  a.get(800, client(1));
  EXPECT_FALSE(a.setBackingStore(AutoRefPtr<BasicFileIO>(), nullptr));   // a read-only file may go
  EXPECT_FALSE(a.isVirtual());
  a.set(800, 42, client(1));
  EXPECT_EQ(a.get(600, client(1)), 0u);   // in the gap below client 1's upper segment
  EXPECT_EQ(a.resident(), (Strings{"0:256,untouched", "256:256,untouched", "512:512,isDirty"}));
  EXPECT_EQ(a.get(800, client(2)), 42u);
  EXPECT_EQ(a.get(801, client(2)), 2404u);
  EXPECT_FALSE(log.has(".free(")) << log.text();
}

TEST(VirtualArrayMemory, CopiesOutAcrossSegments) {
  AutoRefPtr<MemFileIO> f = rampFile(1000);
  U32Array a("stco", false);   // elements in memory order in the file
  std::vector<uint32_t> values = vatest::ramp(1000);
  f->setContents(std::string(reinterpret_cast<char const*>(values.data()), 4 * values.size()));
  back(a, f, 1000, 0);
  std::vector<uint32_t> out(64, 0xFFFFFFFFu);
  EXPECT_EQ(a.copyPhysOut(reinterpret_cast<unsigned char*>(out.data()), 250, 20, client(1)), 20u);
  for (unsigned k = 0; k < 20; ++k) EXPECT_EQ(out[k], (250 + k) * 3 + 1) << k;
  EXPECT_EQ(a.copyPhysOut(reinterpret_cast<unsigned char*>(out.data()), 990, 50, client(1)), 10u);
  EXPECT_EQ(out[9], 999u * 3 + 1);
  EXPECT_EQ(out[10], 260u * 3 + 1);   // untouched past the end
  EXPECT_EQ(a.copyPhysOut(reinterpret_cast<unsigned char*>(out.data()), 1000, 5, client(1)), 0u);
  EXPECT_EQ(&a.nonConst(), static_cast<VirtualArrayBase*>(&a));
}

// A run of elements comes out as the elements one by one would, across
// segments, up to the end of the array, and not past an element that
// cannot be read (which one by one is the zeroed spare).
TEST(VirtualArrayPaging, RunsOfElementsComeOutAsTheElements) {
  AutoRefPtr<MemFileIO> f = rampFile(1000);
  U32Array a;
  back(a, f, 1000, 0);
  struct Row {
    unsigned first, n, got;
  } const rows[] = {
      {0, 10, 10}, {250, 20, 20},   // across the segment boundary at 256
      {100, 600, 600}, {990, 50, 10}, {1000, 5, 0}, {999, 1, 1},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.first);
    std::vector<uint32_t> out(r.n + 1, 0xEEEEEEEEu);
    ASSERT_EQ(r.got, a.getElems(r.first, r.n, reinterpret_cast<unsigned char*>(out.data()), client(1)));
    for (unsigned k = 0; k < r.got; ++k) EXPECT_EQ((r.first + k) * 3 + 1, out[k]) << k;
    EXPECT_EQ(0xEEEEEEEEu, out[r.got]);
  }
  vxtest::LogCapture log;
  AutoRefPtr<MemFileIO> failing = rampFile(1000);
  failing->failReadsFrom = 0;
  U32Array b;
  back(b, failing, 1000, 0);
  uint32_t v[4] = {};
  EXPECT_EQ(0u, b.getElems(10, 4, reinterpret_cast<unsigned char*>(v), nullptr));
  EXPECT_TRUE(b.resident().empty());
  EXPECT_FALSE(log.has("missing")) << log.text();
  failing->failReadsFrom = -1;
  EXPECT_EQ(4u, b.getElems(10, 4, reinterpret_cast<unsigned char*>(v), nullptr));
  EXPECT_EQ(31u, v[0]);
  EXPECT_EQ(40u, v[3]);
}

TEST(VirtualArrayPaging, TracesUnderDebugBits) {
  vxtest::LogCapture log;
  vxtest::DebugValue bits(virtualArrayDbg, 1u << vaDbgDiagnostics | 1u << vaDbgPagingActivity |
                                               1u << vaDbgPagingData | 1u << vaDbgAlloc | 1u << vaDbgThrash);
  AutoRefPtr<MemFileIO> f = rampFile(3000);
  U32Array a;
  back(a, f, 3000, 0);
  for (unsigned round = 0; round < 3; ++round)
    for (unsigned i : {0u, 1000u, 2000u}) a.get(i, client(1));   // one use per segment: thrashing
  a.set(2000, 5, client(1));
  a.flush(false);
  std::string text = log.text();
  EXPECT_TRUE(log.has("pagein: ")) << text;
  EXPECT_TRUE(log.has("pageout: ")) << text;
  EXPECT_TRUE(log.has(".alloc(")) << text;
  EXPECT_TRUE(log.has("low use seg: ")) << text;
  EXPECT_TRUE(log.has("untouched}={1,4,7,10,")) << text;   // the element values
  EXPECT_TRUE(log.has(",...}\n")) << text;

  // File values of 8-byte elements far apart are compared without overflow.
  VirtualArrayBase::Segment seg(4, 8, nullptr, false);
  seg.reset(0, nullptr, false);
  ASSERT_TRUE(seg.resize(3, 8, true));
  int64_t const far[3] = {INT64_MAX, INT64_MIN, INT64_MAX};
  memcpy(seg.data, far, sizeof far);
  EXPECT_EQ(vxtest::str(seg.valuesText(0, 3, 8, false)),
            "={9223372036854775807,-9223372036854775808,9223372036854775807}");
}
