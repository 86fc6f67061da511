/*
 * Checks the bit and byte stream readers against a slow flat reference, first on random data and
 * then on hand-worked cases. The randomized tests draw bytes, field widths and segment cuts from
 * one seeded generator, then step BitChunkParser, ImageReader, BitDecoder and FileImageReader
 * through the same fields in lockstep, so a failing seed can be replayed. The tables and short
 * tests fix the rules on cached bits, push-back, zero fill and list ownership. The last test
 * writes an MPEG-like stream, finds its start codes, reads the header fields back and encodes them
 * again. Segment lists borrow the vectors they point into, so those vectors must outlive the
 * parsers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "streams/bitcoder.h"
#include "streams/bitparse.h"
#include "streams/bytestream_testutil.h"
#include "streams/fileimagereader.h"
#include "streams/imagereader.h"
#include "streams/obuf_testutil.h"
#include "vxtest.h"

using vxtest::captured;
using vxtest::contains;

namespace {
// Keeps the low byte of each draw, so the same generator state gives the same bytes.
std::vector<unsigned char> randomBytes(size_t n, std::mt19937& rng) {
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

// Field widths 0 to 32 that together stay inside bits.
std::vector<unsigned> randomFields(uint64_t bits, std::mt19937& rng) {
  std::vector<unsigned> f;
  std::uniform_int_distribution<unsigned> w(0, 32);
  // Stops at the first width that would overshoot instead of trimming it, so up to 31 bits at the
  // end stay unassigned. Zero widths are kept on purpose: they check that a read of no bits
  // returns 0 and moves nothing.
  for (uint64_t used = 0;;) {
    unsigned n = w(rng);
    if (used + n > bits) break;
    f.push_back(n);
    used += n;
  }
  return f;
}
}  // namespace

// Every reader decodes what the flat reference decoder gives, over random
// segment splits with empty segments, and reports the same positions.
TEST(BitChunkParserAgree, ReadersMatchTheFlatReference) {
  vxtest::TempDir dir;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // 200 to 499 bytes. Bytes, widths and cuts come from the same generator in this order, so
    // adding a draw in between changes the data of every seed.
    std::vector<unsigned char> data = randomBytes(200 + rng() % 300, rng);
    std::vector<unsigned> fields = randomFields(8ull * data.size(), rng);
    std::vector<simpleSgl_s> segs = bstest::randomSplit(data, rng);
    std::string path = dir / "agree" + std::to_string(seed);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);

    BitChunkParser bcp(static_cast<unsigned>(segs.size()), segs.data());
    ImageReader ir(segs.data(), static_cast<unsigned>(segs.size()), false);
    BitDecoder bd(data.data(), static_cast<unsigned>(data.size()));
    // The decoder gets the buffer first and is then told how many of its bytes are filled; the
    // reads below rely on both.
    ASSERT_TRUE(bd.addOccupied(static_cast<unsigned>(data.size())));
    FileImageReader fr(path.c_str());
    ASSERT_TRUE(fr.IsValid());
    bstest::FlatBits ref(data);
    for (unsigned n : fields) {
      unsigned want = ref.get(n);
      unsigned irv = 0, frv = 0;
      ASSERT_EQ(bcp.decode(n), want) << "width " << n;
      ASSERT_TRUE(ir.ReadBits(n, &irv));
      ASSERT_EQ(irv, want);
      ASSERT_EQ(bd.decode(n), want);
      ASSERT_TRUE(fr.ReadBits(n, &frv));
      ASSERT_EQ(frv, want);
      unsigned bits = 0;
      // Positions are split into a byte number and a bit within it: after 13 bits the reader
      // reports byte 1 and bit 5.
      ASSERT_EQ(ir.GetOffset(&bits), ref.pos() / 8);
      ASSERT_EQ(bits, ref.pos() % 8);
      ASSERT_EQ(bcp.getFileOffset(0), static_cast<long long>(ref.pos() / 8));
      ASSERT_EQ(bcp.getLeftBitOffset(0), ref.pos() % 8);
      ASSERT_EQ(bd.getStreamOffset(0), ref.pos() / 8);
      ASSERT_EQ(fr.GetOffset(&bits), ref.pos() / 8);
    }
    // Past the end both cached readers give zeros and count them.
    bcp.alignByte();
    bd.alignByte();
    while (bcp.getUnparsedBytes()) bcp.decode(8);
    // Taken as a baseline, because draining the last bytes may already have counted some fill. The
    // two reads below add 32 + 24 = 56 bits to it.
    unsigned pad = bcp.getZeroPad();
    EXPECT_EQ(bcp.decode(32), 0u);
    EXPECT_EQ(bcp.decode(24), 0u);
    EXPECT_EQ(bcp.getZeroPad(), pad + 56);
    EXPECT_EQ(bcp.getUnparsedBytes(), 0u);
    while (bd.getUnparsedBits()) bd.decode(1);
    EXPECT_EQ(bd.decode(32), 0u);
    EXPECT_FALSE(bd.hasAvailableBytes(1));
  }
}

// Pushing n bytes back, with whole bytes cached or not, in the middle of a
// segment or across segments, makes the next bytes read the n bytes before
// the read position (the first unread whole byte).
TEST(BitChunkParserAgree, PushBackBytesReturnsToTheBytesBeforeThePosition) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<unsigned char> data = randomBytes(400, rng);
    std::vector<simpleSgl_s> segs = bstest::randomSplit(data, rng);
    BitChunkParser bcp(static_cast<unsigned>(segs.size()), segs.data());
    bstest::FlatBits ref(data);
    // Stops while 32 bits are still left, the widest read in the loop. The step cap bounds the
    // run, since push-backs undo progress.
    for (unsigned step = 0; ref.pos() + 32 <= 8 * data.size() && step < 5000; ++step) {
      if (rng() % 8 == 0) {
        // Rounds up to the first whole unread byte: at bit 13 this is (13 + 7) / 8 = 2, so the
        // rest of byte 1 is given up. Even a push-back of 0 bytes therefore aligns the position.
        // The loop limit, 8 * 400 - 32 = 3168, is itself a byte boundary, so the rounding never
        // carries the next read past the end.
        uint64_t pos = (ref.pos() + 7) / 8;
        // Between 0 and 12 bytes, but no more than lie before the position, so the push-back has
        // to succeed. Twelve is more than a 64-bit cache holds, which forces some moves back
        // through the segments themselves.
        unsigned n = static_cast<unsigned>(rng() % ((pos < 12 ? pos : 12) + 1));
        ASSERT_TRUE(bcp.pushBackBytes(n)) << step;
        ref.seek(8 * (pos - n));
        ASSERT_EQ(bcp.getFileOffset(0), static_cast<long long>(pos - n)) << step;
        ASSERT_EQ(bcp.getUnparsedBytes(), data.size() - (pos - n)) << step;
      }
      unsigned n = rng() % 33;
      ASSERT_EQ(bcp.decode(n), ref.get(n)) << "step " << step << " width " << n;
    }
  }
}

TEST(BitChunkParser, ShortStreamAndZeroFill) {
  unsigned char d[] = {0xA5, 0x3C, 0xFF};
  // The empty middle segment must be stepped over without being taken for the end of the stream.
  simpleSgl_s s[] = {{d, 1}, {d + 1, 0}, {d + 1, 2}};
  BitChunkParser p(3, s);
  EXPECT_EQ(p.getFileOffset(0), 0);
  EXPECT_EQ(p.decode(3), 5u);
  // The bits of A5 3C are 101 0 0101 0011 1100: the first three give 5 and the other thirteen,
  // which cross the empty segment, give 0x53C.
  EXPECT_EQ(p.decode(13), 0x53Cu);
  EXPECT_EQ(p.getFileOffset(0), 2);
  EXPECT_EQ(p.getLeftBitOffset(0), 0u);
  EXPECT_EQ(p.decode(4), 15u);
  // Byte 2 is half read, so the offset stays on it and the bit offset carries the 4.
  EXPECT_EQ(p.getFileOffset(0), 2);
  EXPECT_EQ(p.getLeftBitOffset(0), 4u);
  EXPECT_EQ(p.getUnparsedBytes(), 0u);     // half a byte is left, no whole byte
  // Peeks without consuming: the next two reads take the same four bits again, as 1 and 7.
  EXPECT_EQ(p.nextBits(4), 15u);
  EXPECT_EQ(p.decodeBit(), 1u);
  EXPECT_EQ(p.decode(3), 7u);
  unsigned before = p.getZeroPad();
  EXPECT_EQ(p.decode(16), 0u);             // 8 zero bits were cached already
  EXPECT_EQ(p.getZeroPad(), before + 8);
  EXPECT_EQ(p.decode(32), 0u);
  EXPECT_EQ(p.getZeroPad(), before + 40);
  EXPECT_EQ(p.getUnparsedBytes(), 0u);
  // A read is limited to 32 bits; a wider one gives 0 and a message.
  std::string out = captured([&] { EXPECT_EQ(p.decode(33), 0u); });
  EXPECT_TRUE(contains(out, "33 bits")) << out;
  // Returning the cache near the end keeps the position right.
  p.reset(true);
  p.decode(8);
  // Loaded bytes count as taken from the segment until the cache is handed back. Without this call
  // segment 0 would not start at the byte after the one just read.
  p.pushBackCache();
  simpleSgl_s rest = p.getSegment(0);
  ASSERT_EQ(rest.length, 2u);
  EXPECT_EQ(rest.start, d + 1);
  EXPECT_EQ(p.decodeByte(), 0x3Cu);
}

// A parser given no bytes (a slice read after its NAL unit's bytes were
// used up) answers zero fill; its null pointers take no offset.
TEST(BitChunkParser, AParserWithNoBytesReadsZeroFill) {
  BitChunkParser p;
  EXPECT_EQ(p.decode(16), 0u);
  EXPECT_EQ(p.decode(32), 0u);
  EXPECT_EQ(p.getZeroPad(), 48u);
  EXPECT_EQ(p.getUnparsedBytes(), 0u);
}

TEST(BitChunkParser, BookkeepingTable) {
  // Byte i holds the value i, so a decoded byte also tells the position it came from.
  std::vector<unsigned char> d(64);
  for (unsigned i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(i);
  auto oneByteSegments = [&](unsigned n) {
    std::vector<simpleSgl_s> s;
    for (unsigned i = 0; i < n; ++i) s.push_back({d.data() + i, 1});
    return s;
  };
  std::vector<simpleSgl_s> whole = {{d.data(), 16}, {d.data() + 16, 16}};
  // The checks sit in run; message is a piece of text expected in what run captured, or null when
  // no output is compared.
  struct Case {
    const char* name;
    std::function<void(std::string&)> run;
    const char* message;
  } cases[] = {
      {"pushBackCacheBits to 64", [&](std::string&) {
         BitChunkParser p(2, whole.data());
         p.decode(32);
         // The 32 loaded bits are used up, so the cache is empty and 64 bits just fill it.
         p.pushBackCacheBits(64);
         EXPECT_EQ(p.getCacheSize(), 64u);
       }, nullptr},
      {"pushBackCacheBits to 65", [&](std::string& out) {
         BitChunkParser p(2, whole.data());
         // Leaves 1 of the 32 loaded bits, so adding 64 would make 65. The overflow is reported
         // and the size stays at the 64-bit limit.
         p.decode(31);
         out = captured([&] { p.pushBackCacheBits(64); });
         EXPECT_EQ(p.getCacheSize(), 64u);
       }, "BitChunkParser::pushBack: error 1+64>64bits\n"},
      {"pushBackCache after 12 bits", [&](std::string&) {
         BitChunkParser p(2, whole.data());
         p.decode(12);
         // 20 bits are still cached: the last 4 of byte 1 and all of bytes 2 and 3. Whole bytes go
         // back and the odd 4 bits are dropped, so reading resumes at byte 2.
         p.pushBackCache();
         EXPECT_EQ(p.getCacheSize(), 0u);
         EXPECT_EQ(p.getSegment(0).start, d.data() + 2);
         EXPECT_EQ(p.decode(8), 2u);
       }, nullptr},
      {"pushBackBytes into the previous segment", [&](std::string&) {
         BitChunkParser p(2, whole.data());
         p.discard(20);
         // Segments are counted from the current one here, so 1 names the place right after it, at
         // 16 + 16 = 32.
         EXPECT_EQ(p.getSegFileOffset(1, true), 32);
         // From byte 20 back to 14, which lies in the first segment, so the pair index falls to 0
         // as well.
         EXPECT_TRUE(p.pushBackBytes(6));
         EXPECT_EQ(p.getPairIndex(), 0u);
         EXPECT_EQ(p.decode(8), 14u);
       }, nullptr},
      {"pushBackBytes with whole bytes cached", [&](std::string&) {
         BitChunkParser p(2, whole.data());
         EXPECT_EQ(p.decode(8), 0u);
         EXPECT_TRUE(p.pushBackBytes(1));
         EXPECT_EQ(p.getFileOffset(0), 0);
         for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(p.decode(8), i) << i;
         p.decode(12);                          // 6 and half of 7: position 8
         EXPECT_TRUE(p.pushBackBytes(2));
         EXPECT_EQ(p.getFileOffset(0), 6);
         EXPECT_EQ(p.decode(16), 0x0607u);
       }, nullptr},
      {"pushBackBytes past the start", [&](std::string& out) {
         BitChunkParser p(2, whole.data());
         p.discard(20);
         // Only 20 bytes lie before the position. The call fails with 1 byte unserved, but the
         // parser has still moved back to the start, as the next read of 0 shows.
         out = captured([&] { EXPECT_FALSE(p.pushBackBytes(21)); });
         EXPECT_EQ(p.decode(8), 0u);
       }, "Bcp::pushBackBytes(21): at start w/ 1 remaining\n"},
      {"offsets after reset and relabelling", [&](std::string&) {
         BitChunkParser p(2, whole.data());
         EXPECT_EQ(p.getFileOffset(0), 0);
         p.discard(20);                          // into the second segment
         p.decode(12);
         EXPECT_EQ(p.getFileOffset(0), 21);     // the byte holding the next bit
         p.reset(true);
         EXPECT_EQ(p.getFileOffset(0), 0);
         EXPECT_EQ(p.getPairIndex(), 0u);
         EXPECT_EQ(p.decode(8), 0u);
         p.reset(true);
         // Relabels the current position without moving it, so later stream offsets count from
         // 1000.
         EXPECT_TRUE(p.setStreamOffset(1000));
         EXPECT_EQ(p.getStreamOffset(0), 1000);
         p.decode(8);
         // The argument looks back by that many bits: 8 bits before the current position, 1001, is
         // 1000.
         EXPECT_EQ(p.getStreamOffset(8), 1000);
         EXPECT_EQ(p.getStreamOffset(0), 1001);
       }, nullptr},
      {"garbageCollect at index 9 and 8", [&](std::string&) {
         auto s = oneByteSegments(12);
         BitChunkParser p(12, s.data());
         // The tenth byte ends segment 9, and the index stays there until a byte of the next
         // segment is needed.
         p.discard(10);
         ASSERT_EQ(p.getPairIndex(), 9u);
         unsigned left = p.getUnparsedBytes();
         // Up to eight segments are kept before the current one, since a 64-bit cache can hold
         // bytes from eight one-byte segments and must be able to go back into them. Index 9
         // therefore loses one segment and the second call finds nothing to drop.
         p.garbageCollect();
         EXPECT_EQ(p.getPairIndex(), 8u);
         EXPECT_EQ(p.getUnparsedBytes(), left);
         p.garbageCollect();
         EXPECT_EQ(p.getPairIndex(), 8u);
         EXPECT_EQ(p.decode(8), 10u);
       }, nullptr},
      {"garbageCollect keeps the bytes of a full cache behind empty segments", [&](std::string&) {
         // The cache loads 7 bytes from the first three segments; the 8
         // segments before the current one hold only 3 of them.
         unsigned const lens[] = {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 12, 11, 0, 2};
         std::vector<simpleSgl_s> s;
         size_t at = 0;
         for (unsigned n : lens) {
           s.push_back({d.data() + at, n});
           at += n;
         }
         BitChunkParser p(static_cast<unsigned>(s.size()), s.data());
         p.garbageCollect();
         EXPECT_EQ(p.discard(15), 15u);
         // The lengths add up to 28, so after 15 bytes only 13 are left to skip. Losing a segment
         // that cached bytes came from would make the two counts fall short.
         EXPECT_EQ(p.discard(15), 13u);
         BitChunkParser q(static_cast<unsigned>(s.size()), s.data());
         q.garbageCollect();
         for (unsigned i = 0; i < at; ++i) ASSERT_EQ(q.decodeByte(), d[i]) << i;
       }, nullptr},
      {"getSegment past the unparsed ones", [&](std::string&) {
         BitChunkParser p(2, whole.data());
         p.pushBackCache();
         EXPECT_EQ(p.getUnparsedSegs(), 2u);
         // An index past the last unparsed segment gives an empty segment rather than an error.
         EXPECT_EQ(p.getSegment(p.getUnparsedSegs()).length, 0u);
         EXPECT_EQ(p.getSegment(1).start, d.data() + 16);
         const simpleSglList_t& l = p.getUnparsedList();
         EXPECT_EQ(l.count, 2u);
         // The two segments are adjacent in memory, so their list must sum to the same value as
         // one run of 32 bytes. A length of 0 means up to the end.
         EXPECT_EQ(l.getChecksum(0, 0), simpleSglList_t::getChecksum(simpleSgl_s{d.data(), 32}, 0, 0));
       }, nullptr},
      {"getSegment(0) with cached bits", [&](std::string& out) {
         BitChunkParser p(2, whole.data());
         // A new parser has already loaded 32 bits, so its first segment no longer starts at the
         // read position and the call reports it.
         out = captured([&] { p.getSegment(0); });
       }, "BitChunkParser::getSegment(0) called w/ cacheSize=32\n"},
      {"checksum of six bytes", [&](std::string&) {
         unsigned char six[] = {1, 2, 3, 4, 5, 6};
         simpleSgl_s e = {six, 6};
         // Bytes are summed as little-endian 32-bit words and a short tail makes a smaller word: 1
         // 2 3 4 gives 0x04030201 and 5 6 gives 0x0605.
         EXPECT_EQ(simpleSglList_t::getChecksum(e, 0, 0), 0x04030201u + 0x0605u);
         // Starts at byte 1 and takes 3 bytes, 2 3 4, with the first one lowest.
         EXPECT_EQ(simpleSglList_t::getChecksum(e, 1, 3), 0x040302u);
         simpleSglList_t l(1, &e);
         EXPECT_EQ(l.getChecksum(4, 2), 0x0605u);
       }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    c.run(out);
    if (c.message) {
      EXPECT_TRUE(contains(out, c.message)) << out;
    }
  }
}

TEST(BitChunkParser, MovesBytesBetweenParsers) {
  std::mt19937 rng(7);
  std::vector<unsigned char> data = randomBytes(300, rng);
  std::vector<simpleSgl_s> segs = bstest::randomSplit(data, rng, 40);
  BitChunkParser src(static_cast<unsigned>(segs.size()), segs.data());
  for (int i = 0; i < 10; ++i) src.decode(8);
  src.decode(4);                            // a partial byte is dropped by the move
  BitChunkParser dst;
  // Ten bytes and 4 bits are consumed, so the move starts at byte 11, the next whole one, and
  // leaves the source at byte 111.
  EXPECT_EQ(dst.extract(src, 100), 100u);
  EXPECT_EQ(dst.getUnparsedBytes(), 100u);
  for (unsigned i = 0; i < 100; ++i) ASSERT_EQ(dst.decode(8), data[11 + i]) << i;
  EXPECT_EQ(src.decode(8), data[111]);
  unsigned char out[50];
  EXPECT_EQ(src.extractTo(out, 50), 50u);
  EXPECT_EQ(memcmp(out, data.data() + 112, 50), 0);
  // Returns what could be skipped, not what was asked for: 112 + 50 = 162 bytes are gone, which
  // leaves 138.
  EXPECT_EQ(src.discard(1000), 300u - 162u);
  EXPECT_EQ(src.getUnparsedBytes(), 0u);
  EXPECT_EQ(dst.extract(src, 1), 0u);

  // Many appends: the borrowed list becomes an owned one and spent
  // segments are collected.
  BitChunkParser grow;
  // Each round uses up its 5 bytes, one decoded and four skipped, so earlier segments are spent by
  // the time the next one is appended. If they were not collected, the index would grow with the
  // 40 appends and break the bound below.
  for (unsigned i = 0; i < 40; ++i) {
    simpleSgl_s piece = {data.data() + 5 * i, 5};
    grow.appendFrom(src, 0, piece);
    EXPECT_EQ(grow.decode(8), data[5 * i]);
    grow.discard(4);
  }
  EXPECT_LT(grow.getPairIndex(), 16u);       // the list stays small
}

// A segment of 4 GiB or more (a mapped file, say): skipping and offsets
// count its length in 64 bits. Only the first bytes of the long segment
// are ever read.
TEST(BitChunkParser, SegmentsOfFourGiBAndMore) {
  alignas(8) unsigned char d[64];
  alignas(8) unsigned char e[16];
  for (unsigned i = 0; i < 64; ++i) d[i] = static_cast<unsigned char>(i);
  for (unsigned i = 0; i < 16; ++i) e[i] = static_cast<unsigned char>(0xE0 + i);
  uint64_t const kLong = 1ull << 32;
  // The first segment claims 4 GiB but has 64 real bytes behind it. Reads in this test must stay
  // near its start; skips just do arithmetic on the length.
  simpleSgl_s s[] = {{d, kLong}, {e, 16}};
  BitChunkParser p(2, s);
  EXPECT_EQ(p.discard(8), 8u);
  EXPECT_EQ(p.decode(8), 8u);
  // The true count, 2^32 + 16 - 9, does not fit an unsigned, so it is held at the largest value
  // instead of wrapping to 7.
  EXPECT_EQ(p.getUnparsedBytes(), 0xFFFFFFFFu);      // more than that, in fact
  EXPECT_TRUE(p.reserveInputBytes(100));
  // From byte 9 this lands on 9 + 2^32 - 1 = 2^32 + 8, which is byte 8 of the second segment,
  // where 0xE8 is stored.
  EXPECT_EQ(p.discard(0xFFFFFFFFu), 0xFFFFFFFFu);   // to byte 8 of the second segment
  EXPECT_EQ(p.getUnparsedBytes(), 8u);
  EXPECT_EQ(p.getPairIndex(), 1u);
  EXPECT_EQ(p.decode(8), 0xE8u);
  EXPECT_EQ(p.getFileOffset(8), static_cast<long long>(kLong + 8));
  p.reset(true);
  EXPECT_EQ(p.getFileOffset(0), 0);
  EXPECT_EQ(p.decode(8), 0u);

  // The image reader copies out of such a section too.
  ImageReader r(s, 1, false);
  unsigned length = 0;
  EXPECT_EQ(r.GetCurrentBlock(&length), d);
  EXPECT_EQ(length, 0xFFFFFFFFu);                    // as much as an unsigned says
  unsigned char out[10] = {};
  EXPECT_TRUE(r.ReadBlock(out, 10));
  EXPECT_EQ(out[9], 9);
  EXPECT_EQ(r.GetCurrentBlock(&length), d + 10);
}

TEST(BitChunkParser, CacheAndOffsetTexts) {
  unsigned char d[] = {0xF0, 0x0F, 0xAA, 0x55, 0x12};
  BitChunkParser p(0, nullptr);
  // A count of 1 with a null array must not be followed; the list counts as empty and reads give
  // zero fill.
  p.setList(1, reinterpret_cast<simpleSgl_s*>(0));   // no array: an empty stream
  EXPECT_EQ(p.decode(8), 0u);
  simpleSgl_s s = {d, 5};
  p.setList(1, &s);
  BitCache c(p, 12);
  EXPECT_EQ(c.nextBits(4), 0xFu);
  EXPECT_EQ(c.decode(4), 0xFu);
  // The number is the size to reach, not an amount to add: 8 bits are left and 12 more are taken
  // from the parser, which gives the nibbles 0 0 F A A.
  c.refill(20);
  EXPECT_EQ(c.getCacheSize(), 20u);
  EXPECT_EQ(c.decode(20), 0x00FAAu);
  EXPECT_EQ(forceBitCacheLink(c), 0u);
  // The cache does not draw on the parser by itself, so reading more than it holds gives 0 and a
  // message until it is refilled.
  std::string out = captured([&] { EXPECT_EQ(c.decode(1), 0u); });
  EXPECT_TRUE(contains(out, "BitCache: bad decode(1) w/ 0 cache bits\n")) << out;

  char buf[64];
  BitOffsetInfo at(8 * 12 + 3);
  EXPECT_STREQ(at.getAddr(buf), "  12+3: ");
  EXPECT_STREQ(BitOffsetInfo::getValue(5, 3, false).get(), "101");
  // Digits are grouped in fours from the left. The flag pads the text to 19 characters, the width
  // of 16 digits with their gaps, so that columns line up.
  EXPECT_EQ(std::string(BitOffsetInfo::getValue(0x1F, 5, true).get()), "1111 1" + std::string(13, ' '));
  EXPECT_STREQ(BitOffsetInfo::getValue(0xFFFFFFFF, 32, false).get(),
               "1111 1111 1111 1111 1111 1111 1111 1111");
  // A 2-bit field at bit 3 leaves 8 - 3 - 2 = 3 bits to its right. The text below uses the same
  // shift to show the value in place within its byte: 1 << 3 is 0x08.
  EXPECT_EQ(at.getRightBitOffset(2), 3u);
  EXPECT_EQ(std::string(at.getAddrValue(1, 2).get()), "  12+3: 01" + std::string(17, ' ') + " (0x08) ");
  out = captured([&] { p.show(0x55, 8, "field %s", "x"); });
  EXPECT_TRUE(contains(out, "0101 0101           (0x55) field x\n")) << out;
}

class BitChunkParserObuf : public obuftest::PoolTest {};

TEST_F(BitChunkParserObuf, ListFromBufferDescriptor) {
  vendrix_OBUF* ob = obufAllocate(id(), 70000);
  ASSERT_NE(ob, nullptr);
  simpleSglList_t l(ob);
  EXPECT_EQ(l.count, static_cast<unsigned>(obufSegmentCount(ob)));
  EXPECT_EQ(l.ownership, simpleSglList_t::kOwned);
  // How the pool cuts the buffer is left open; the run lengths just have to add up to the size
  // asked for.
  uint64_t total = 0;
  for (unsigned i = 0; i < l.count; ++i) total += l.array[i].length;
  EXPECT_EQ(total, 70000u);
  obufFree(ob);
  EXPECT_FALSE(l.set(ob));                  // a freed descriptor has no runs
  EXPECT_EQ(l.count, 0u);
  EXPECT_EQ(l.array, nullptr);
  EXPECT_EQ(l.ownership, simpleSglList_t::kNone);
}

namespace {
// Consumes bytes up to and including the next start code 00 00 01 code;
// false at the end of the data. Scans raw runs of the current segment.
bool findStartCode(BitChunkParser& p, unsigned code) {
  // The scan looks at raw segment bytes, so loaded bytes must go back first or the segment would
  // start past the read position.
  p.pushBackCache();
  // All ones, so four real bytes must pass before a match. Starting from zero, a stream that
  // begins with 01 B3 would look like a full start code. The window lives outside the loop so that
  // a code split across segments is still found.
  uint32_t window = 0xFFFFFFFFu;
  const uint32_t want = 0x100u | code;
  for (;;) {
    simpleSgl_s s = p.getSegment(0, true);
    // Length 0 is taken as the end of the data, so an empty segment in the middle must not come
    // back from the call above.
    if (s.length == 0) return false;
    for (uint64_t i = 0; i < s.length; ++i) {
      window = (window << 8) | s.start[i];
      if (window == want) {
        // Index i is the last byte of the code, so i + 1 bytes are dropped and the next read
        // starts right behind it.
        p.discard(static_cast<unsigned>(i + 1));
        return true;
      }
    }
    p.discard(static_cast<unsigned>(s.length));
  }
}

// A hand-made MPEG-2 sequence header: 720x576, aspect 2, 25 Hz (code 3),
// bit rate 0x3FFFF, VBV 112, no matrices.
const std::vector<unsigned char> kSequenceHeader = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02,
                                                    0x40, 0x23, 0xFF, 0xFF, 0xE3, 0x80};
// Width and value of each field in stream order. The widths add up to 96 bits, exactly the 12
// header bytes, so no padding is needed when they are encoded.
const std::vector<std::pair<unsigned, unsigned>> kHeaderFields = {
    {32, 0x1B3}, {12, 720}, {12, 576}, {4, 2}, {4, 3}, {18, 0x3FFFF}, {1, 1}, {10, 112},
    {1, 0}, {1, 0}, {1, 0}};
}  // namespace

TEST(BitChunkParserAgree, MpegSequenceHeaderFixture) {
  std::mt19937 rng(99);
  std::vector<unsigned char> stream;
  auto noise = [&](size_t n) {
    // Bytes from 0x40 to 0xBF: with no 00 or 01 among them, noise cannot form a start code or
    // complete one.
    for (size_t i = 0; i < n; ++i) stream.push_back(static_cast<unsigned char>(0x40 + rng() % 0x80));
  };
  noise(997);
  stream.insert(stream.end(), kSequenceHeader.begin(), kSequenceHeader.end());
  const unsigned kPictures = 50;
  for (unsigned i = 0; i < kPictures; ++i) {
    noise(1 + rng() % 60);
    stream.insert(stream.end(), {0x00, 0x00, 0x01, 0x00});
  }
  noise(5);
  vxtest::TempDir dir;
  std::string path = dir / "t.m2v";
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(stream.data(), 1, stream.size(), f);
  fclose(f);

  for (unsigned seed = 1; seed <= 5; ++seed) {
    std::vector<simpleSgl_s> segs = bstest::randomSplit(stream, rng, 3 + seed * 7);
    BitChunkParser p(static_cast<unsigned>(segs.size()), segs.data());
    ASSERT_TRUE(findStartCode(p, 0xB3));
    // The code begins after 997 bytes of noise and is 4 bytes long.
    EXPECT_EQ(p.getStreamOffset(0), 997 + 4);
    EXPECT_EQ(p.decode(12), 720u);
    EXPECT_EQ(p.decode(12), 576u);
    EXPECT_EQ(p.decode(4), 2u);
    EXPECT_EQ(p.decode(4), 3u);
    unsigned pictures = 0;
    while (findStartCode(p, 0x00)) ++pictures;
    EXPECT_EQ(pictures, kPictures);
  }

  // The byte readers find it with plain byte reads.
  auto scan = [](auto nextByte) {
    uint32_t window = 0xFFFFFFFFu;
    unsigned char b;
    while (nextByte(b))
      if ((window = (window << 8) | b) == 0x1B3u) return true;
    return false;
  };
  ImageReader ir(stream.data(), static_cast<unsigned>(stream.size()));
  ASSERT_TRUE(scan([&](unsigned char& b) { return ir.ReadRaw(&b); }));
  BitDecoder bd(stream.data(), static_cast<unsigned>(stream.size()));
  bd.addOccupied(static_cast<unsigned>(stream.size()));
  ASSERT_TRUE(scan([&](unsigned char& b) {
    // Has to be asked first, because the decoder gives zeros past the end and the scan would never
    // stop on its own.
    if (!bd.hasAvailableBytes(1)) return false;
    b = static_cast<unsigned char>(bd.decodeUint8());
    return true;
  }));
  FileImageReader fr(path.c_str());
  ASSERT_TRUE(scan([&](unsigned char& b) { return fr.Read(&b); }));
  unsigned w = 0, h = 0, a = 0, r = 0;
  ASSERT_TRUE(ir.ReadBits(12, &w) && ir.ReadBits(12, &h) && ir.ReadBits(4, &a) && ir.ReadBits(4, &r));
  EXPECT_EQ(w, 720u);
  EXPECT_EQ(h, 576u);
  EXPECT_EQ(r, 3u);
  EXPECT_EQ(bd.decode(12), 720u);
  EXPECT_EQ(bd.decode(12), 576u);
  ASSERT_TRUE(fr.ReadBits(12, &w) && fr.ReadBits(12, &h));
  EXPECT_EQ(w, 720u);
  EXPECT_EQ(h, 576u);

  // Re-encoding the fields gives the header byte for byte.
  BitChunkEncoder ce;
  unsigned char flat[16];
  BitEncoder fe(flat, sizeof flat);
  for (auto [n, v] : kHeaderFields) {
    ce.encode(n, v);
    fe.encode(n, v);
  }
  fe.flush();
  // The list passes to the test, which deletes it below. Its first chunk is checked for the full
  // 12 bytes before the comparison, which reads that chunk alone.
  DataChunk* list = ce.getList();
  ASSERT_EQ(list->getSize(), kSequenceHeader.size());
  EXPECT_TRUE(std::equal(kSequenceHeader.begin(), kSequenceHeader.end(), list->getData()));
  EXPECT_EQ(fe.nOccupied(), kSequenceHeader.size());
  EXPECT_TRUE(std::equal(kSequenceHeader.begin(), kSequenceHeader.end(), flat));
  delete list;
}
