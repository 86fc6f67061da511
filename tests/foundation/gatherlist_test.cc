/*
 * Checks two layers of scattered memory lists: plain arrays of start and length pairs, and a list
 * class that also keeps a read position. The array functions count, gather and cut windows out of
 * such arrays. The list class consumes bytes from the front, looks ahead without consuming, and
 * uses a gather buffer when a requested run crosses entries. Test data holds its own offset in
 * each byte, so a byte value shows directly which position was reached.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "foundation/gatherlist.h"
#include "foundation/simplesgl.h"
#include "vxtest.h"

using vxtest::captured;
using vxtest::contains;

namespace {
// Byte i holds the value i, which stays unique because the tests ask for at most 64 bytes.
std::vector<unsigned char> iota(size_t n) {
  std::vector<unsigned char> v(n);
  std::iota(v.begin(), v.end(), static_cast<unsigned char>(0));
  return v;
}
}  // namespace

TEST(SimpleSgl, CountsAndGathers) {
  auto d = iota(20);
  simpleSgl_s l[] = {{d.data(), 3}, {d.data() + 3, 4}, {d.data() + 7, 0}, {d.data() + 7, 5}};
  // Without a count, a zero length ends the list: 3 + 4 = 7. With the count of 4 the empty element
  // is passed over and the last 5 bytes are included, giving 12.
  EXPECT_EQ(simpleSglNumBytes(l), 7u);            // stops at the first empty element
  EXPECT_EQ(simpleSglNumBytes2(l, 4), 12u);
  EXPECT_EQ(simpleSglNumBytes(nullptr), 0u);
  EXPECT_EQ(l[1].end(), d.data() + 7);

  unsigned char out[12];
  unsigned got = 99;
  EXPECT_TRUE(simpleSglGather(l, 4, out, sizeof out, &got));
  EXPECT_EQ(got, 12u);
  EXPECT_EQ(memcmp(out, d.data(), 12), 0);
  // The element that would overflow is not copied; outLen keeps what was.
  EXPECT_FALSE(simpleSglGather(l, 4, out, 9, &got));
  EXPECT_EQ(got, 7u);
  EXPECT_FALSE(simpleSglGather(nullptr, 1, out, 9, &got));
  EXPECT_EQ(got, 0u);

  initSgl_t e(d.data(), 5);
  EXPECT_EQ(e.length, 5u);
  initSgl_t z;
  EXPECT_EQ(z.start, nullptr);
  EXPECT_EQ(z.length, 0u);
}

TEST(SimpleSgl, ExtractWindowTable) {
  auto d = iota(32);
  simpleSgl_s src[] = {{d.data(), 4}, {d.data() + 4, 6}, {d.data() + 10, 5}};
  struct Case {
    unsigned offset, len, dstCount;
    bool allowShort, ok;
    std::vector<std::pair<unsigned, unsigned>> want;   // (first byte, length)
    // The source holds 15 bytes in elements of 4, 6 and 5. Offset 2 with length 10 takes 2, 6 and
    // 2 bytes. Offset 12 leaves only 3 of the 10 requested, so 7 are missing. Offset 2 with length
    // 13 needs three pieces and fails with room for two.
    const char* message;
  } cases[] = {
      {4, 3, 4, false, true, {{4, 3}}, nullptr},                   // at a boundary: next element
      {2, 10, 4, false, true, {{2, 2}, {4, 6}, {10, 2}}, nullptr},
      {12, 10, 4, true, true, {{12, 3}}, nullptr},                 // short source allowed
      {12, 10, 4, false, false, {}, "extractSgl: srcSgList too small entries 3 offset 12 needed 7\n"},
      {2, 13, 2, false, false, {}, "extractSgl: destSgList too small\n"},   // only the last missing
      {0, 0, 0, false, true, {}, nullptr},
  };
  for (const Case& c : cases) {
    simpleSgl_s dst[4];
    // Starts at a value no case expects, so a count that was never written is noticed.
    unsigned n = 77;
    bool ok = false;
    std::string out = captured([&] {
      ok = extractSgl(src, 3, dst, c.dstCount, c.offset, c.len, &n, c.allowShort);
    });
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(ok, c.ok);
    if (c.message) {
      EXPECT_TRUE(contains(out, c.message)) << out;
    }
    // The output list and count are examined only after success.
    if (!c.ok) continue;
    ASSERT_EQ(n, c.want.size());
    for (unsigned i = 0; i < n; ++i) {
      // Comparing addresses proves that the window refers to the source memory and is not a copy.
      EXPECT_EQ(dst[i].start, d.data() + c.want[i].first);
      EXPECT_EQ(dst[i].length, c.want[i].second);
    }
  }
  unsigned n;
  std::string out = captured([&] { EXPECT_FALSE(extractSgl(nullptr, 1, nullptr, 1, 0, 1, &n, false)); });
  EXPECT_TRUE(contains(out, "extractSgl: null args\n"));
}

TEST(SimpleSgl, AddressConversionsAndDump) {
  auto d = iota(40);
  simpleSgl_s l[] = {{d.data(), 20}, {d.data() + 20, 20}};
  EXPECT_TRUE(convertSglMemAddrToPciAddr(l, 2));
  EXPECT_TRUE(convertSglPciAddrToMemAddr(l, 2));
  // Only the round trip is checked; what the addresses look like between the two conversions is
  // left open.
  EXPECT_EQ(l[1].start, d.data() + 20);
  EXPECT_FALSE(convertSglMemAddrToPciAddr(nullptr, 2));
  std::string out = captured([&] { simpleSglDumpData(l, 2, 40, false); });
  EXPECT_TRUE(contains(out, "0000: 00 01 02 03 04 05 06 07-08")) << out;
  EXPECT_TRUE(contains(out, "0020: 20 21 22 23 24 25 26 27\n")) << out;
}

TEST(JSGList, EntriesGrowAndConsume) {
  auto d = iota(64);
  JSGList l;
  // An empty entry is refused and must not count among the five added next.
  EXPECT_FALSE(l.addEntry(d.data(), 0));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(l.addEntry(d.data() + 8 * i, 8));
  std::string dump = captured([&] { l.dump(); });
  EXPECT_TRUE(contains(dump, "nsegs=c0/n5/a8, size=c40/t40, mesz=32:")) << dump;   // heap array of 8
  EXPECT_EQ(l.getCurrentSize(), 40u);
  EXPECT_EQ(l.findByteAt(9), 9);
  EXPECT_EQ(l.findByteAt(40), -1);
  // Skipping 7 and reading one byte uses up the first entry, so the first data is then the start
  // of the second.
  EXPECT_TRUE(l.skip(7));
  EXPECT_EQ(l.getByte(), 7);
  EXPECT_EQ(l.getFirstData(), d.data() + 8);
  unsigned char out[10];
  // Offsets count from the read position: 8 + 5 = 13. The ten bytes cross the entry boundary at
  // 16, and copying them consumes nothing.
  EXPECT_TRUE(l.copyOut(out, 5, 10));
  EXPECT_EQ(out[0], 13);
  EXPECT_EQ(out[9], 22);
  EXPECT_FALSE(l.copyOut(out, 30, 10));
  // 32 bytes remain. The refused skip of 33 must leave the position alone, or the skip of 32 after
  // it would fail.
  EXPECT_FALSE(l.skip(33));
  EXPECT_TRUE(l.skip(32));
  EXPECT_EQ(l.getByte(), -1);
  EXPECT_EQ(l.getFirstData(), nullptr);

  l.reset();
  l.addEntry(d.data(), 3);
  EXPECT_EQ(l.getEntryCount(), 1);

  simpleSgl_s src[] = {{d.data(), 2}, {d.data() + 2, 0}, {d.data() + 2, 3}};
  JSGList fromArray(3, src);
  // The zero-length element is dropped while building the list.
  EXPECT_EQ(fromArray.getEntryCount(), 2);
  simpleSgl_s back[4];
  EXPECT_EQ(fromArray.toSglist(back, 4), 2);
  EXPECT_EQ(fromArray.toSglist(back, 0), 0);
}

TEST(JSGList, StraddlingViewsNeedTheGatherBuffer) {
  auto d = iota(64);
  JSGList l;
  l.addEntry(d.data(), 30);
  l.addEntry(d.data() + 30, 30);
  JSGEntry e;
  std::string out = captured([&] { e = l.getData(40, 1, 0); });
  EXPECT_EQ(e.addr, nullptr);
  EXPECT_TRUE(contains(out, "gatherlist:")) << out;
  EXPECT_TRUE(contains(out, ": Not enough temp space(40)\n")) << out;
  // A failed request consumes nothing.
  EXPECT_EQ(l.getCurrentSize(), 60u);

  // Provides enough gather space for the same 40-byte request to succeed, although it crosses the
  // boundary at 30.
  l.setElementSize(40);
  // Looks ahead at bytes 5 to 44 without moving, so the getData after it still starts at byte 0.
  JSGEntry f = l.findData(5, 40, 1, 0);
  ASSERT_EQ(f.length, 40u);
  EXPECT_EQ(f.addr[0], 5);
  EXPECT_EQ(f.addr[39], 44);
  e = l.getData(40, 1, 0);
  ASSERT_NE(e.addr, nullptr);
  EXPECT_EQ(e.length, 40u);
  EXPECT_EQ(memcmp(e.addr, d.data(), 40), 0);
  EXPECT_EQ(l.getCurrentSize(), 20u);
  // Contiguous: a multiple of the granule inside the entry, capped at max.
  e = l.getData(4, 4, 12);
  EXPECT_EQ(e.addr, d.data() + 40);
  // 20 bytes are left in the entry, all usable in steps of 4, but the maximum of 12 limits the
  // result and moves the position to 52.
  EXPECT_EQ(e.length, 12u);
  EXPECT_EQ(l.getData(4, 5, 0).addr, nullptr);   // granule above need
  JSGEntry g = l.findData(2, 3, 1, 0);           // an offset equal to nothing spent
  // 52 + 2 = 54, and with a maximum of 0 the view runs to the end of the entry at 60, which is 6
  // bytes.
  EXPECT_EQ(g.addr, d.data() + 54);
  EXPECT_EQ(g.length, 6u);

  JSGList copy;
  copy = l;
  EXPECT_EQ(copy.getCurrentSize(), l.getCurrentSize());
  // Assignment carries the read position over along with the entries.
  EXPECT_EQ(copy.findByteAt(0), 52);
}

TEST(JSGList, CarveFromReferencesTheUnconsumedBytes) {
  auto d = iota(64);
  JSGList src;
  src.addEntry(d.data(), 10);
  src.addEntry(d.data() + 10, 10);
  src.addEntry(d.data() + 20, 10);
  src.skip(4);
  JSGList all;
  // Without a length, everything from the offset on is taken: the 26 bytes left after the skip.
  EXPECT_TRUE(all.carveFrom(src, 0));
  EXPECT_EQ(all.getCurrentSize(), 26u);
  EXPECT_EQ(all.getEntryCount(), 3);
  EXPECT_EQ(all.findByteAt(0), 4);
  EXPECT_EQ(all.findByteAt(25), 29);
  EXPECT_EQ(src.getCurrentSize(), 26u);      // unchanged
  EXPECT_EQ(src.findByteAt(0), 4);

  JSGList part;
  // The first entry has 6 unread bytes, so offset 6 lands exactly on the second entry, at byte 10.
  EXPECT_TRUE(part.carveFrom(src, 6, 5));    // an offset at an entry end adds no empty piece
  EXPECT_EQ(part.getEntryCount(), 1);
  EXPECT_EQ(part.findByteAt(0), 10);
  // 20 + 7 is one more than the 26 bytes available.
  EXPECT_FALSE(part.carveFrom(src, 20, 7));

  JSGList joined;
  joined.append(src);
  EXPECT_EQ(joined.getCurrentSize(), 26u);
  // Only unread bytes were appended, so offset 6 is again byte 10.
  EXPECT_EQ(joined.findByteAt(6), 10);
}
