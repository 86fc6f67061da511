// The virtual-to-physical map: mappings and pieces, relocation with a
// background copy and its reservations, writes blocked during the copy,
// copies that fail, a waiting flush that gives up, offsets past 4 GiB.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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
using vxtest::str;

typedef std::vector<std::string> Strings;


bool settled(VirtToPhys& v) {
  std::string m = maps(v);
  return m.find("s,") == std::string::npos && m.find("s}") == std::string::npos && m.find("d}") == std::string::npos &&
         m.find("d,") == std::string::npos && Migrator::getMigrator()->idle();
}

}  // namespace

TEST(VirtToPhys, MappingsAndPieces) {
  vxtest::LogCapture log;
  AutoRefPtr<MemFileIO> f = rampFile(0, 40000);
  vatest::Reservations res;
  VirtToPhys v("ctts", 4);
  EXPECT_TRUE(v.isCtts());
  v.setFp(AutoRefPtr<BasicFileIO>(f.get()), client(1));
  v.setCallback(res.hook());
  EXPECT_EQ(v.getFileAgent(), client(1));

  VirtToPhys::PhysSegment none = v.getPhysSegment(3, 10);
  EXPECT_EQ(none.count + none.bytes + none.offset, 0u);
  EXPECT_TRUE(log.has("VirtToPhys: no mappings for index 3\n")) << log.text();
  unsigned char buf[64];
  EXPECT_EQ(v.read(buf, 0, 10, nullptr), 0);
  EXPECT_FALSE(v.isVirtual());

  EXPECT_FALSE(v.mapIndex(0, 100, 1000));   // the first mapping: no copy
  EXPECT_EQ(maps(v), "{[0:100]@1000}");
  EXPECT_TRUE(res.log().empty());
  EXPECT_FALSE(v.mapIndex(0, 150, 5000));   // moved as it stands: the old range is free
  EXPECT_EQ(maps(v), "{[0:150]@5000}");
  EXPECT_EQ(res.log(), Strings{"{off=1000,n=400,release}"});
  EXPECT_TRUE(Migrator::getMigrator()->idle());

  struct Piece { unsigned i, n, count; unsigned long long offset; };
  Piece const pieces[] = {{0, 10, 10, 5000}, {140, 20, 10, 5560}, {150, 5, 0, 5600}, {149, 1, 1, 5596}};
  for (Piece const& p : pieces) {
    VirtToPhys::PhysSegment s = v.getPhysSegment(p.i, p.n);
    EXPECT_EQ(s.count, p.count) << p.i;
    EXPECT_EQ(s.offset, p.offset) << p.i;
    EXPECT_EQ(s.bytes, 4 * p.count) << p.i;
    EXPECT_FALSE(s.busy);
  }
  EXPECT_EQ(v.getIndexOffset(7), 5028u);
  EXPECT_TRUE(v.isVirtual());
  EXPECT_FALSE(v.isSplit());
  EXPECT_NE(str(v.getName()).find("mem.bin.ctts-"), std::string::npos);
}

TEST(VirtToPhys, MidArrayMappingsAndOverlaps) {
  vxtest::LogCapture log;
  AutoRefPtr<MemFileIO> f = rampFile(0, 40000);
  VirtToPhys v("t", 4);
  v.setFp(AutoRefPtr<BasicFileIO>(f.get()), nullptr);
  v.mapIndex(0, 100, 0);
  f->hold();   // keeps the copy below pending
  EXPECT_TRUE(v.mapIndex(100, 50, 10000));
  ASSERT_TRUE(f->waitHeld());
  EXPECT_EQ(maps(v), "{[0:100]@0,1s,[100:50]@10000,1d}");
  EXPECT_TRUE(v.isSplit());
  EXPECT_TRUE(v.getPhysSegment(10, 5).busy);

  EXPECT_FALSE(v.mapIndex(50, 10, 20000));
  EXPECT_TRUE(log.has(".t-") && log.has(": map[50:10] @20000 is mid-array\n")) << log.text();
  EXPECT_EQ(maps(v), "{[0:100]@0,1s,[50:10]@20000,[100:50]@10000,1d}");
  EXPECT_FALSE(v.mapIndex(95, 10, 30000));
  EXPECT_TRUE(log.has(": map[95:10] @30000 is mid-array\n"));
  EXPECT_TRUE(log.has(": map[95:10] @30000 overlaps map[100:50] @10000\n")) << log.text();
  EXPECT_EQ(maps(v), "{[0:100]@0,1s,[50:10]@20000,[100:50]@10000,1d}");
  VirtToPhys::PhysSegment p = v.getPhysSegment(70, 5);   // past the end of the mid-array mapping
  EXPECT_EQ(p.count, 0u);
  f->unhold();
  EXPECT_TRUE(vxtest::eventually([&] { return settled(v); }, 20000));
}

TEST(VirtToPhysMigration, RelocationCopiesHoldsAndReleases) {
  AutoRefPtr<MemFileIO> f = rampFile(100, 8192);
  vatest::Reservations res;
  U32Array a;
  back(a, f, 100, 0);
  a.setCallback(res.hook());
  f->hold();
  EXPECT_TRUE(a.mapIndex(100, 4096));   // the table moves to 4096; elements from 100 on go there at once
  ASSERT_TRUE(f->waitHeld());
  EXPECT_EQ(res.log(), Strings{"{off=4096,n=400,hold}"});
  EXPECT_EQ(maps(a.map()), "{[0:100]@0,1s,[100:0]@4096,1d}");
  for (unsigned i = 0; i < 100; ++i) ASSERT_EQ(a.get(i, client(2)), i * 3 + 1) << i;   // from the old place
  EXPECT_TRUE(a.set(5, 999, client(2)));
  EXPECT_EQ(a.flush(false), VirtualBase::writeBlocked);
  EXPECT_EQ(a.resident(), Strings{"0:100,write blocked"});
  EXPECT_TRUE(a.setVirtualSize(100));   // the same size: the new place stays
  EXPECT_EQ(maps(a.map()), "{[0:100]@0,1s,[100:0]@4096,1d}");
  f->unhold();
  ASSERT_TRUE(vxtest::eventually([&] { return settled(a.map()); }, 20000));
  EXPECT_EQ(maps(a.map()), "{[0:100]@4096}");
  EXPECT_EQ(res.log(), (Strings{"{off=4096,n=400,hold}", "{off=0,n=400,release}", "{off=4096,n=400,release}"}));
  EXPECT_EQ(a.flush(false), VirtualBase::writeDone);
  std::string d = f->contents();
  for (unsigned i = 0; i < 100; ++i) EXPECT_EQ(beAt(d, 4096 + 4 * i), i == 5 ? 999u : i * 3 + 1) << i;
  EXPECT_EQ(beAt(d, 20), 16u);   // the old place was never written
  EXPECT_FALSE(a.isSplit());
}

TEST(VirtToPhysMigration, AShrinkDuringAMoveWaitsForTheCopy) {
  vxtest::LogCapture log;
  AutoRefPtr<MemFileIO> f = rampFile(100, 8192);
  vatest::Reservations res;
  U32Array a;
  back(a, f, 100, 0);
  a.setCallback(res.hook());
  f->hold();
  a.mapIndex(100, 4096);
  ASSERT_TRUE(f->waitHeld());
  std::atomic<bool> done{false};
  std::thread shrink([&] {
    a.setVirtualSize(80);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());   // the new place is still being filled
  f->unhold();
  shrink.join();
  EXPECT_EQ(maps(a.map()), "{[0:80]@4096}");
  EXPECT_EQ(res.log(), (Strings{"{off=4096,n=400,hold}", "{off=0,n=400,release}", "{off=4096,n=400,release}"}));
  EXPECT_FALSE(log.has("mismatched")) << log.text();
  EXPECT_EQ(a.get(79, client(1)), 79u * 3 + 1);
}

TEST(VirtToPhysMigration, MovingTheTableInPlaceDuringACopyKeepsItWritable) {
  vxtest::LogCapture log;
  AutoRefPtr<MemFileIO> f = rampFile(100, 30000);
  U32Array a;
  back(a, f, 100, 0);
  f->hold();
  a.mapIndex(100, 4096);
  ASSERT_TRUE(f->waitHeld());
  EXPECT_TRUE(a.mapIndex(0, 20000));   // the owner put the elements at 20000 itself
  EXPECT_TRUE(log.has(", during migration!\n")) << log.text();
  f->unhold();
  ASSERT_TRUE(vxtest::eventually([&] { return Migrator::getMigrator()->idle(); }, 20000));
  // The copy no longer had its source: nothing is folded, no copy stays
  // pending, and writes are no longer blocked.
  EXPECT_EQ(maps(a.map()), "{[0:100]@20000,[100:0]@4096}");
  EXPECT_TRUE(a.set(5, 999, client(1)));
  EXPECT_EQ(a.flush(false), VirtualBase::writeDone);
  EXPECT_EQ(beAt(f->contents(), 20000 + 20), 999u);
}

TEST(VirtToPhysMigration, FailedCopiesKeepTheOldMappingUntilARetry) {
  struct Case { char const* what; long long failReadsFrom, failWritesFrom; char const* message; };
  Case const cases[] = {
      {"read", 65536, -1, "Migrator::copy: read 80000, got 65536\n"},
      {"write", -1, 100001, "Migrator::copy: mem.bin: wrote 65536, did -1\n"},
  };
  for (Case const& c : cases) {
    vxtest::LogCapture log;
    AutoRefPtr<MemFileIO> f = rampFile(20000, 300000);
    vatest::Reservations res;
    U32Array a;
    back(a, f, 20000, 0);
    a.setCallback(res.hook());
    f->failReadsFrom = c.failReadsFrom;
    f->failWritesFrom = c.failWritesFrom;
    a.mapIndex(20000, 100000);
    ASSERT_TRUE(vxtest::eventually([&] { return settled(a.map()); }, 20000)) << c.what;
    EXPECT_TRUE(log.has(c.message)) << c.what << log.text();
    EXPECT_TRUE(log.has("copy failed, old mapping kept")) << c.what;
    EXPECT_EQ(maps(a.map()), "{[0:20000]@0,[20000:0]@100000}") << c.what;
    EXPECT_EQ(res.log(), Strings{"{off=100000,n=80000,hold}"}) << c.what;   // nothing released
    f->failReadsFrom = -1;
    f->failWritesFrom = -1;
    for (unsigned i = 0; i < 20000; i += 997) ASSERT_EQ(a.get(i, client(3)), i * 3 + 1) << c.what << i;

    // The next move queues the failed copy again before its own.
    a.mapIndex(20000, 200000);
    ASSERT_TRUE(vxtest::eventually([&] { return settled(a.map()); }, 20000)) << c.what;
    EXPECT_EQ(maps(a.map()), "{[0:20000]@200000}") << c.what;
    // Each copy that lands frees its source and ends the hold on its target.
    EXPECT_EQ(res.log(), (Strings{"{off=100000,n=80000,hold}", "{off=200000,n=80000,hold}",
                                  "{off=0,n=80000,release}", "{off=100000,n=80000,release}",
                                  "{off=100000,n=80000,release}", "{off=200000,n=80000,release}"}))
        << c.what;
    std::string d = f->contents();
    EXPECT_EQ(d.substr(200000, 80000), d.substr(0, 80000)) << c.what;
    EXPECT_EQ(a.get(19999, client(4)), 19999u * 3 + 1);
  }
}

// A move to a place that overlaps the old one, above it or below it, by less
// than one copy step and by exactly one, and by a single element: every
// element arrives intact (a piecewise copy upwards in file order would copy
// bytes it had already overwritten).
TEST(VirtToPhysMigration, MovesOntoAnOverlappingPlaceKeepEveryElement) {
  struct Case { char const* what; unsigned long long from, to; };
  Case const cases[] = {
      {"up 4096", 0, 4096},         {"up 65536", 0, 65536},       {"up one element", 100, 104},
      {"down 4096", 70000, 65904}, {"down 65536", 70000, 4464},  {"down one element", 70000, 69996},
  };
  const unsigned n = 50000;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::LogCapture log;
    AutoRefPtr<MemFileIO> f = rampFile(n, 300000, c.from);
    U32Array a;
    back(a, f, n, c.from);
    EXPECT_TRUE(a.mapIndex(n, c.to));
    ASSERT_TRUE(vxtest::eventually([&] { return settled(a.map()); }, 20000));
    EXPECT_EQ(maps(a.map()), "{[0:50000]@" + std::to_string(c.to) + "}");
    std::string d = f->contents();
    unsigned wrong = 0;
    for (unsigned i = 0; i < n; ++i) wrong += beAt(d, c.to + 4 * i) != i * 3 + 1;
    EXPECT_EQ(wrong, 0u);
    for (unsigned i = 0; i < n; i += 4999) EXPECT_EQ(a.get(i, client(5)), i * 3 + 1) << i;
    EXPECT_FALSE(log.has("Migrator::copy")) << log.text();
  }
}

TEST(VirtToPhysMigration, AFlushBlockedTooLongGivesUp) {
  vxtest::LogCapture log;
  AutoRefPtr<MemFileIO> f = rampFile(100, 8192);
  U32Array a;
  back(a, f, 100, 0);
  f->hold();
  a.mapIndex(100, 4096);
  ASSERT_TRUE(f->waitHeld());
  a.set(1, 5);
  EXPECT_EQ(a.flush(true), VirtualBase::writeFailed);   // after 5 s of blocked writes
  EXPECT_TRUE(log.has("), timed out on blocked write\n")) << log.text();
  EXPECT_TRUE(log.has(",alloc=1\n"));
  EXPECT_TRUE(log.has("    segAlloc:\n"));
  EXPECT_TRUE(log.has("      seg[0]: 0:100,"));
  EXPECT_TRUE(log.has("    map: "));
  f->unhold();
  ASSERT_TRUE(vxtest::eventually([&] { return settled(a.map()); }, 20000));
  EXPECT_EQ(a.flush(true), VirtualBase::writeDone);
  EXPECT_EQ(beAt(f->contents(), 4096 + 4), 5u);
}

TEST(VirtToPhys, OffsetsPastFourGiB) {
  vxtest::LogCapture log;
  vatest::Reservations res;
  VirtToPhys v("big", 8);
  v.setCallback(res.hook());
  unsigned long long const base = 1ull << 32;
  v.mapIndex(0, 1u << 30, base);   // 8 GiB of elements
  EXPECT_EQ(v.getIndexOffset(600000000), base + 600000000ull * 8);
  VirtToPhys::PhysSegment whole = v.getPhysSegment(0, 1u << 30);
  EXPECT_EQ(whole.bytes, 2147483640u);   // one piece is one file operation
  EXPECT_EQ(whole.count, 268435455u);
  // A move of 8 GiB is announced in pieces (a table without a file has no
  // bytes to copy).
  EXPECT_TRUE(v.mapIndex(1u << 30, 0, 1ull << 36));
  ASSERT_TRUE(vxtest::eventually([&] { return settled(v); }, 20000));
  Strings expect;
  for (unsigned long long at : {1ull << 36, base, 1ull << 36})
    for (unsigned k = 0; k < 8; ++k)
      expect.push_back("{off=" + std::to_string(at + (1ull << 30) * k) + ",n=" + std::to_string(1u << 30) +
                       (expect.size() < 8 ? ",hold}" : ",release}"));
  EXPECT_EQ(res.log(), expect);
  EXPECT_EQ(maps(v), "{[0:1073741824]@68719476736}");
  EXPECT_EQ(v.getIndexOffset(600000000), (1ull << 36) + 600000000ull * 8);
}
