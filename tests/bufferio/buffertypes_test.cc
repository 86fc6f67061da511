// Value types of the buffered I/O layer: segments, block arithmetic,
// fractions, texts, the scatter copy, descriptor translation, buffers,
// request pieces, log references and the basic I/O records.
#include <cstring>

#include "bufferio_testutil.h"
#include "vxtest.h"

using namespace biotest;
using vxtest::str;
typedef BufferTypes BT;

// ---- Segments, blocks, fractions ------------------------------------------------------

TEST(BufferTypesValues, SegmentBlockAndFractionArithmetic) {
  // The two arguments are offset and size, so a covers [100, 200). DiskSegment(150, 250) covers
  // [150, 400), and the overlap [150, 200) comes out as (150, 50). A segment that only touches a
  // gives an empty result placed at 200, while a disjoint one gives (0, 0), so an empty result has
  // no single offset to compare with.
  BT::DiskSegment a(100, 100);
  struct SegCase {
    char const* what;
    BT::DiskSegment got;
    BT::DiskSegment want;
  } segs[] = {
      {"intersect overlapping", a.intersect(BT::DiskSegment(150, 250)), BT::DiskSegment(150, 50)},
      {"intersect touching", a.intersect(BT::DiskSegment(200, 100)), BT::DiskSegment(200, 0)},
      {"intersect disjoint", a.intersect(BT::DiskSegment(300, 100)), BT::DiskSegment(0, 0)},
      {"intersect from the left", BT::DiskSegment(150, 250).intersect(a), BT::DiskSegment(150, 50)},
      {"leftOf inside", a.leftOf(BT::DiskSegment(150, 10)), BT::DiskSegment(100, 50)},
      {"leftOf after", a.leftOf(BT::DiskSegment(250, 10)), BT::DiskSegment(100, 100)},
      {"leftOf before", a.leftOf(BT::DiskSegment(50, 10)), BT::DiskSegment(0, 0)},
  };
  for (auto const& c : segs) EXPECT_EQ(c.got, c.want) << c.what << ": " << str(c.got.toString());

  // With 32768-byte blocks, 40000 lies in block 1, which starts at 32768 and ends at 65536. An
  // already aligned offset still moves on: the next block after 32768 is at 65536. In the last
  // fraction 1835008 is 14 * 131072, so 4/14 of it is exactly 4 * 131072 = 524288.
  BT::BlockSz b(32768), zero;
  zero.set(0);
  struct NumCase {
    char const* what;
    uint64_t got, want;
  } nums[] = {
      {"blockOf", b.blockOf(32768), 1},
      {"blockOffsetOf", b.blockOffsetOf(40000), 32768},
      {"nextBlockOffsetOf aligned", b.nextBlockOffsetOf(32768), 65536},
      {"blockEndOffsetOf inside", b.blockEndOffsetOf(40000), 65536},
      {"set(0) is the default", zero.get(), 32768},
      {"3/4 of 1000", BT::Fraction(3, 4) * 1000, 750},
      {"0/1 of anything", BT::Fraction(0, 1) * 12345, 0},
      {"raw of 1/1", BT::Fraction().getRaw(), 0x00010001u},
      {"numerator keeps 16 bits", BT::Fraction(0x12345, 7).getNumerator(), 0x2345},
      {"4/14 of a 14-block cache", BT::Fraction(4, 14) * 1835008u, 524288},
  };
  for (auto const& c : nums) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(BufferTypesValues, OverTrimmedDiskSegmentIsClampedAndReported) {
  struct Case {
    char const* what;
    int kind;   // 0 trimLeft, 1 trimRight, 2 set with a negative size
    // The expected number of reports is worked out from this value, so a new case must be harmless
    // up to 100 and a violation above it. The cast -5 wraps to a huge unsigned number and lands on
    // the violation side too.
    uint64_t amount;
    BT::DiskSegment want;
  } cases[] = {
      {"left trim within", 0, 30, BT::DiskSegment(130, 70)},
      {"left trim beyond", 0, 200, BT::DiskSegment(200, 0)},
      {"right trim beyond", 1, 101, BT::DiskSegment(100, 0)},
      {"negative size", 2, static_cast<uint64_t>(-5), BT::DiskSegment(100, 0)},
  };
  for (auto const& c : cases) {
    // A fresh counter for each case keeps one case's report out of the next one's count.
    BkptCounter reports;
    BT::DiskSegment s(100, 100);
    if (c.kind == 0) s.trimLeft(c.amount);
    if (c.kind == 1) s.trimRight(c.amount);
    if (c.kind == 2) s.set(100, c.amount);
    EXPECT_EQ(s, c.want) << c.what;
    // Trimming 30 of 100 bytes is silent. Trimming 200 or 101, or setting a negative size, is
    // clamped to an empty segment and reported once.
    EXPECT_EQ(reports.count(), c.amount <= 100 ? 0u : 1u) << c.what;
  }
}

// ---- Texts -----------------------------------------------------------------------------

TEST(BufferTypesText, TimesBlocksAndNames) {
  // Times are in microseconds: this is 1 h, 2 min, 3 s, 4 ms and 5 us. The expected text
  // 1:02:03;004 stops at milliseconds, so the last 5 us do not show.
  long long hms = 3600000000LL + 2 * 60000000LL + 3 * 1000000LL + 4000 + 5;
  BT::Occupancy occ;
  occ.total = 4100;
  occ.dirty = 100;
  // The overlap count is printed only when it is not zero, and it follows the w= value with no
  // separator. The exact text pins that layout.
  BT::Occupancy ovl;
  ovl.overlap = 2;
  // In the blocks case, 40000 is 7232 bytes into block 1. The end, 70000, lies 28304 bytes before
  // 98304, where block 2 ends, hence 2-28304. Neither end is on a boundary, so align= stays empty;
  // the aligned block shows LR instead.
  struct Case {
    char const* what;
    // Holding a std::string makes the comparison below go by characters. With two char pointers
    // EXPECT_EQ would compare addresses.
    std::string got;
    char const* want;
  } cases[] = {
      {"0", str(BT::timeString(0)), "0ms"},
      {"1500", str(BT::timeString(1500)), "1.500ms"},
      {"5000000", str(BT::timeString(5000000)), "5;000s"},
      {"minutes", str(BT::timeString(62003000)), "1:02;003"},
      {"hours", str(BT::timeString(hms)), "1:02:03;004"},
      {"blocks", str(BT::blockString(BT::DiskSegment(40000, 30000), 32768)), "align=,b=1+7232 thru 2-28304"},
      {"aligned block", str(BT::blockString(BT::DiskSegment(32768, 32768), 32768)), "align=LR,b=1"},
      {"segment", str(BT::DiskSegment(32768, 4096).toString()), "4096b@32768"},
      {"occupancy", str(occ.toString()), "{tot=4100,dirty=100,pend{r=0,w=0}}"},
      {"occupancy with waits", str(ovl.toString()), "{tot=0,dirty=0,pend{r=0,w=0ovl=2}}"},
      {"memory type", BT::getName(BT::memObuf), "obuf"},
      {"memory type out of range", BT::getName(BT::MemoryType(7)), "unspec"},
      {"request state", BT::getName(BT::reqNFromDisk), "reqNFromDisk"},
      {"request state out of range", BT::getName(BT::ReqState(6)), "reqState?"},
      {"data character", BT::getName(BT::dcKlv), "KLV"},
      {"data character out of range", BT::getName(BT::DataCharacter(8)), "?"},
      {"selection without a row", BT::getName(BT::selOsWrite), "sel?"},
      {"selection", BT::getName(BT::selDeliver), "deliver"},
      {"log op is five wide", BT::getName(BT::osRd), "osrd "},
      {"second open value", BT::getName(BT::opOpenId), "open "},
      {"log op out of range", BT::getName(BT::LogOpName(11)), "?"},
      {"short advice", BT::getShortName(BasicIOTypes::smStripe), "ss"},
      {"short advice out of range", BT::getShortName(BasicIOTypes::SizeAdvice(3)), "?s"},
  };
  for (auto const& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// ---- Memory segments and the scatter copy ------------------------------------------------

TEST(BufferTypesSegments, TrimsCopiesAndZeroingRefuseWhatDoesNotFit) {
  unsigned char mem[64];
  memset(mem, 0xAB, sizeof mem);
  vxtest::LogCapture log;
  BT::MemSegment s(mem, 16);
  EXPECT_EQ(s.trimLeft(20), 0u);   // beyond: the whole segment, at its end
  EXPECT_EQ(s.base, mem + 16);
  // The text is checked in two parts because the address between them differs from run to run.
  EXPECT_TRUE(log.has("BufferTypes::MemSegment(16b@"));
  EXPECT_TRUE(log.has(")::trim(20)"));

  // The counter starts after the trim above, so the four reports expected below belong to
  // setSize(32), t + 20, copyFrom(big) and zero(17).
  BkptCounter reports;
  BT::MemSegment t(mem, 16);
  t.setSize(32);   // refused
  EXPECT_EQ(t.size, 16u);
  BT::MemSegment past = t + 20;   // taken as the size
  EXPECT_EQ(past.base, mem + 16);
  EXPECT_EQ(past.size, 0u);
  BT::MemSegment big(mem, 40);
  EXPECT_FALSE(t.copyFrom(big));   // does not fit
  EXPECT_FALSE(t.zero(17));
  EXPECT_EQ(reports.count(), 4u);
  EXPECT_EQ(mem[0], 0xAB);   // nothing changed

  // The two segments cover bytes 0 to 7 and 32 to 39. The checks look at the last byte of each and
  // at byte 8, the first one that must keep its 0xAB.
  BT::MemSegment two[2] = {BT::MemSegment(mem, 8), BT::MemSegment(mem + 32, 8)};
  BT::zeroSeg(two, 2);
  EXPECT_EQ(mem[7], 0);
  EXPECT_EQ(mem[39], 0);
  EXPECT_EQ(mem[8], 0xAB);
}

TEST(BufferTypesSegments, CopySegMatchesSourceAndDestinationLists) {
  std::vector<uint8_t> src = pattern(100, 1);
  struct Case {
    char const* what;
    // A trailing empty source segment must not count as a mismatch. In the messages, an index
    // equal to the list length means that list ran out: 100 bytes into 50 leaves the destination
    // at 1 of 1 while source entry 0 still has 50 bytes to give.
    std::vector<unsigned> srcSizes, dstSizes;
    bool ok;
    char const* message;   // printed under the "error" bit
  } cases[] = {
      {"{100,0} into {100}", {100, 0}, {100}, true, nullptr},
      {"{100} into {50,50}", {100}, {50, 50}, true, nullptr},
      {"{100} into {50}", {100}, {50}, false, "BIO::copySeg(): dst[1of1]=0,src[0of1]=50\n"},
      {"{50} into {100}", {50}, {100}, false, "BIO::copySeg(): dst[0of1]=50,src[1of1]=0\n"},
  };
  for (auto const& c : cases) {
    std::vector<uint8_t> dst(200, 0);
    std::vector<BT::MemSegment> s, d;
    size_t at = 0;
    for (unsigned n : c.srcSizes) {
      // MemSegment takes a writable pointer, so const has to be cast away for the source too.
      s.emplace_back(const_cast<uint8_t*>(src.data()) + at, n);
      at += n;
    }
    at = 0;
    for (unsigned n : c.dstSizes) {
      d.emplace_back(dst.data() + at, n);
      at += n;
    }
    // The mismatch messages are printed only while this bit is set, so it has to be on before
    // copySeg runs.
    auto error = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgError);
    vxtest::LogCapture log;
    BkptCounter reports;
    bool ok = BT::copySeg(d.data(), static_cast<unsigned>(d.size()), s.data(), static_cast<unsigned>(s.size()));
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(reports.count(), c.ok ? 0u : 1u) << c.what;
    if (c.message) {
      EXPECT_TRUE(log.has(c.message)) << c.what << "\n" << log.text();
    }
    // Here at is the sum of the destination sizes. Limiting it by the source gives the bytes that
    // must have arrived even when copySeg fails: 50 for both {100} into {50} and {50} into {100}.
    size_t copied = std::min<size_t>(at, 100);
    if (c.srcSizes[0] < copied) copied = c.srcSizes[0];
    EXPECT_EQ(0, memcmp(dst.data(), src.data(), copied)) << c.what;
  }
}

// ---- Descriptor translation ----------------------------------------------------------------

TEST(BufferTypesGetMemSeg, TranslatesRunsAndRefusesMismatchedChunks) {
  std::vector<uint8_t> first = pattern(100, 2), second = pattern(100, 3);
  vendrix_OBUF* ob = obufWith(first);
  // The descriptor now has two segments, bytes 0 to 99 from first and 100 to 199 from second, so a
  // range can be made to cross from one to the other.
  ASSERT_TRUE(obufInsert(ob, obufWith(second), -1));
  ASSERT_EQ(obufSegmentCount(ob), 2);

  BT::SegVec out;
  SCOPED_TRACE(std::string(out.toString().get()));
  // The arguments are offset and length: [50, 150) takes the last 50 bytes of the first segment
  // and the first 50 of the second.
  ASSERT_EQ(BT::getMemSeg(ob, out, 50, 100), 2u);
  EXPECT_EQ(out[0].size, 50u);
  EXPECT_EQ(0, memcmp(out[0].base, first.data() + 50, 50));
  EXPECT_EQ(out[1].size, 50u);
  EXPECT_EQ(0, memcmp(out[1].base, second.data(), 50));

  // The returned count includes the empty second entry, so a caller must go by the sizes and not
  // take each entry to hold data.
  ASSERT_EQ(BT::getMemSeg(ob, out, 0, 100), 2u);   // ends on the boundary: {100, 0}
  EXPECT_EQ(out[0].size, 100u);
  EXPECT_EQ(out[1].size, 0u);
  ASSERT_EQ(BT::getMemSeg(ob, out), 2u);
  EXPECT_EQ(out[1].size, 100u);

  // A chunk whose buffer size differs from its range.
  BT::Chunk wrong(0, 300, ob, false);
  vxtest::LogCapture log;
  BkptCounter reports;
  // The chunk claims 300 bytes but the descriptor holds 200. The translation is refused as a
  // whole, with a count of 0, instead of returning the part that exists.
  EXPECT_EQ(wrong.getMemSeg(out), 0u);
  EXPECT_TRUE(log.has("getMemSeg({300b@0}, off=0\n")) << log.text();
  EXPECT_EQ(reports.count(), 1u);

  // A heap chunk: one segment, cut to the range asked for.
  std::vector<uint8_t> heap = pattern(64, 4);
  BT::Chunk h(1000, BT::MemSegment(heap.data(), 64), false);
  // The offset 10 counts from the start of the chunk, not of the file; the chunk's own file offset
  // of 1000 plays no part.
  ASSERT_EQ(h.getMemSeg(out, 10, 20), 1u);
  EXPECT_EQ(out[0].base, heap.data() + 10);
  EXPECT_EQ(out[0].size, 20u);
  // The chunk over ob was built as a non-owner, so the test still has to free the descriptor.
  obufFree(ob);
}

// ---- Buffers and chunks ---------------------------------------------------------------------

TEST(BufferTypesBuffer, TrimsTextsAndOwnership) {
  std::vector<uint8_t> bytes = pattern(32, 5);
  // The memory comes from heapAlloc because the buffer takes ownership of it and becomes
  // responsible for releasing it.
  unsigned char* owned = BT::heapAlloc(32);
  memcpy(owned, bytes.data(), 32);
  BT::Buffer mine(BT::MemSegment(owned, 32), true);
  mine.trimLeft(8);   // owned: new memory holding the tail
  EXPECT_NE(mine.getMem().base, owned + 8);
  EXPECT_EQ(mine.size(), 24u);
  EXPECT_EQ(0, memcmp(mine.getMem().base, bytes.data() + 8, 24));
  mine.trimRight(4);
  EXPECT_EQ(mine.size(), 20u);

  BT::Buffer borrowed(BT::MemSegment(bytes.data(), 32), false);
  borrowed.trimLeft(8);   // borrowed: the base advances
  EXPECT_EQ(borrowed.getMem().base, bytes.data() + 8);

  vendrix_OBUF* ob = obufWith(pattern(1000, 6));
  BT::Buffer desc(ob, true);
  desc.trimLeft(100);
  desc.trimRight(100);
  // The 1000 bytes lose 100 at each end, which leaves source bytes 100 to 899.
  EXPECT_EQ(desc.size(), 800u);
  std::vector<uint8_t> all = pattern(1000, 6);
  EXPECT_EQ(bytesOf(desc.getObuf()), std::vector<uint8_t>(all.begin() + 100, all.end() - 100));

  struct Case {
    char const* what;
    std::string got;
    std::string want;
  } texts[] = {
      {"empty", str(BT::Buffer().toString()), "E"},
      {"descriptor", str(desc.toString()), "obuf[1]={sid=0}"},
  };
  for (auto const& c : texts) EXPECT_EQ(c.got, c.want) << c.what;
  // The address varies, so only the text around it is checked. The size is 32 - 8 = 24.
  EXPECT_EQ(str(borrowed.toString()).find("heap=24b@0x"), 0u);
  EXPECT_NE(str(borrowed.toString()).find(",ref"), std::string::npos);
  {
    // With the validate bit the address is replaced by a fixed word, so whole texts can be
    // compared. The second bit adds size and address to the descriptor's text, and both bits are
    // on for that check.
    auto hide = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgValidate);
    EXPECT_EQ(str(mine.toString()), "heap=20b@<suppressed>,owner");
    auto addr = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgObufAddr);
    EXPECT_EQ(str(desc.toString()), "obuf[1]={sid=0,800b@<suppressed>}");
  }

  // Trimming a chunk beyond its size is refused and changes nothing.
  BT::Chunk c(500, BT::MemSegment(bytes.data(), 32), false);
  vxtest::LogCapture log;
  c.trimLeft(40);
  EXPECT_EQ(c.getSeg(), BT::DiskSegment(500, 32));
  EXPECT_TRUE(log.has("IntBufferTypes::trimLeft({")) << log.text();
  c.trimRight(2);
  EXPECT_EQ(c.getSeg(), BT::DiskSegment(500, 30));
  EXPECT_EQ(str(c.toString(0)).find("heap=30b@"), 0u);
}

// ---- Request pieces ------------------------------------------------------------------------

TEST(BufferTypesReqChunk, ListsPoolPiecesAndMovesOwnershipOnAssignment) {
  BT::ReqChunkList list;
  list.addElem(9);
  ASSERT_EQ(list.size(), 9u);
  std::vector<BT::ReqChunk*> pieces;
  uint64_t at = 1000;
  for (BT::ReqChunk* p = list.getHead(); p; p = p->getNext()) {
    pieces.push_back(p);
    // The nine pieces follow each other without a gap, from 1000 to 1090, which is why the list
    // reports one request of 90 bytes.
    p->req = BT::DiskSegment(at, 10);
    p->align = BT::DiskSegment(at, 10);
    at += 10;
  }
  EXPECT_EQ(list.getReqSeg(), BT::DiskSegment(1000, 90));
  EXPECT_EQ(list.getCount(BT::notLocated), 9u);
  pieces[8]->state = BT::inLocalCache;
  EXPECT_EQ(str(list.toString(BT::inLocalCache)),
            "inLocalCache[1]={{align=10b@1080,req=10b@1080,buf=E,inLocalCache,cpy=f}}");
  list.reset();   // the ninth, a heap piece, is destroyed; the others are reused
  EXPECT_EQ(list.size(), 0u);
  // From here pieces[8] points to a destroyed object. The pooled pieces come back as the same
  // objects, so their old request must have been cleared.
  list.addElem(8);
  EXPECT_EQ(list.getHead(), pieces[0]);
  EXPECT_EQ(list.getHead()->req, BT::DiskSegment());
  list.reset();

  // An owning piece hands its memory to the piece it is assigned to.
  BT::ReqChunk a, b;
  a.req = BT::DiskSegment(0, 16);
  a.buffer.set(BT::MemSegment(BT::heapAlloc(16), 16), true);
  b = a;
  EXPECT_TRUE(b.buffer.isOwner());
  EXPECT_FALSE(a.buffer.isOwner());
  // Both buffers still point to the same memory, but just one owns it, so it is released once.
  // What a sees stays valid only as long as b keeps it.
  EXPECT_EQ(b.buffer.getMem().base, a.buffer.getMem().base);
  EXPECT_EQ(b.req, a.req);

  // Trims follow the aligned range; a request left empty frees its buffer.
  BT::ReqChunk p;
  p.align = BT::DiskSegment(0, 100);
  p.req = BT::DiskSegment(20, 50);
  std::vector<uint8_t> mem(50);
  p.buffer.set(BT::MemSegment(mem.data(), 50), false);
  // The aligned range becomes [30, 100). The request [20, 70) loses only the 10 bytes before 30,
  // so the buffer, which holds request bytes, advances by 10 and not by 30.
  p.trimLeft(30);
  EXPECT_EQ(p.req, BT::DiskSegment(30, 40));
  EXPECT_EQ(p.buffer.getMem().base, mem.data() + 10);
  p.trimRight(50);   // align [30, 50): req [30, 50)
  EXPECT_EQ(p.req, BT::DiskSegment(30, 20));
  p.trimLeft(20);    // align empty at 50: req empty at its end
  EXPECT_EQ(p.req, BT::DiskSegment(50, 0));
  EXPECT_EQ(p.buffer.getType(), BT::memUnspec);
}

// ---- Log references and read notices ----------------------------------------------------

TEST(BufferTypesRecords, LogReferencesAndReadNotices) {
  // The serial keeps 4 bits, so 0x13 is stored as 3. The increment below must change the number
  // alone.
  BT::LogReference none, first(3, 0), later(0x13, 5);
  EXPECT_FALSE(none.isValid());
  EXPECT_FALSE(first.isValid());   // entry 0 of a storage
  EXPECT_TRUE(later.isValid());
  EXPECT_EQ(later.getSerial(), 3u);   // 4 bits
  BT::LogReference old = later++;
  EXPECT_EQ(old.getNumber(), 5u);
  EXPECT_EQ(later.getNumber(), 6u);
  EXPECT_EQ(later.getSerial(), 3u);

  int tag = 0;
  // The test only compares this pointer and does not read through it, so the address of an int
  // will do.
  vendrix_OBUF* ob = reinterpret_cast<vendrix_OBUF*>(&tag);
  // The two forms differ in argument order: descriptor then tag for success, tag then error for
  // failure.
  BasicIOTypes::ReadNotify ok(ob, &tag), bad(&tag, 5);
  EXPECT_EQ(ok.obuf, ob);
  EXPECT_EQ(ok.error, 0);
  EXPECT_EQ(bad.obuf, nullptr);
  EXPECT_EQ(bad.error, 5);
  EXPECT_EQ(bad.tag, &tag);
}
