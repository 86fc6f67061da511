// Sample, request and edit records.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "mediarecords.h"

namespace {

TEST(MediaRecords, SampleInfoReferenceTypes) {
  SampleInfo def;
  EXPECT_EQ(def.getEncoding(), codingI);
  EXPECT_EQ(def.getRefType(), 14);
  EXPECT_FALSE(def.hasDisplayOffset());
  EXPECT_FALSE(def.hasTemporalOffset());

  EXPECT_EQ(SampleInfo(codingB, 0, 100).getRefType(), 1);
  EXPECT_EQ(SampleInfo(codingUnknown, 0, 0).getRefType(), 0);
  SampleInfo p(codingB, 0, 0);
  p.setEncoding(codingP);
  // Changing the coding also replaces the reference type, here 1 by 11.
  EXPECT_EQ(p.refType, 11);

  struct Case {
    char const* what;
    // Without the exemption, bit 3 (value 8) follows the sum of display offset and delta: 1 + 0
    // sets it, 1 - 1 = 0 clears it. The exempt rows, 11 and 2, both contain the value 2 and end
    // with bit 3 set whatever the offset is.
    unsigned char ref;
    int displayOffset;
    int delta;
    unsigned char want;
  } const cases[] = {
      {"no exemption, offset 0: not an anchor", 1 | 8, 0, 0, 1},
      {"no exemption, offset 1: an anchor", 1, 1, 0, 1 | 8},
      {"no exemption, offset 1 moved back", 1 | 8, 1, -1, 1},
      {"exempt (P default)", 11, -5, 0, 11},
      {"exempt, bit 3 clear", 2, 0, 0, 10},
  };
  for (Case const& c : cases) {
    SampleInfo s(codingB, c.ref, 0);
    s.setDisplayOffset(c.displayOffset);
    s.adjustAnchorStatus(c.delta);
    EXPECT_EQ(s.refType, c.want) << c.what;
  }
  SampleInfo r;
  r.reset(40);
  r.setDisplayOffset(2);
  r.adjustAnchorStatus(0);
  EXPECT_EQ(r.getRefType(), 8);  // set bit 3 replaces the default
  EXPECT_EQ(r.getSize(), 40u);
  r.appendSize(2);
  EXPECT_EQ(r.getSize(), 42u);

  SampleInfo o;
  o.setDisplayOffset(-1);
  EXPECT_EQ(o.getDisplayOffset(), -1);
  EXPECT_TRUE(o.hasDisplayOffset());
  o.setDisplayOffset(-128);
  // -128 serves as the mark for "no offset", so it cannot be stored as a real one.
  EXPECT_FALSE(o.hasDisplayOffset());
  o.setTemporalOffset(300);  // low 8 bits
  // 300 - 256 = 44: the value wraps without any error.
  EXPECT_EQ(o.getTemporalOffset(), 44);
  o.setUnknownTemporalOffset();
  EXPECT_FALSE(o.hasTemporalOffset());
}

TEST(MediaRecords, SampleDescriptorPieces) {
  MediaSampleDesc d;
  EXPECT_FALSE(d.hasOffset());
  EXPECT_TRUE(d.add(1, 1000, 100, false));
  // 1000 + 100 = 1100, so this piece starts where the last one ended and only makes it longer.
  EXPECT_TRUE(d.add(1, 1100, 50, false));  // continues the chunk
  EXPECT_EQ(d.numChunks, 1u);
  EXPECT_EQ(d.chunks[0].size, 150u);
  EXPECT_EQ(d.info.getSize(), 150u);
  EXPECT_EQ(d.sampleCount, 2u);
  // The first chunk ends at 1150. 5000 does not continue it and opens the second and last chunk.
  EXPECT_TRUE(d.add(1, 5000, 10, false));
  EXPECT_EQ(d.numChunks, 2u);
  EXPECT_EQ(d.info.getSize(), 160u);
  EXPECT_FALSE(d.add(1, 9000, 10, false));  // a third separate piece
  EXPECT_TRUE(d.add(1, 5010, 10, false));   // but the second still grows
  // Four of the five pieces were taken. The refused one must not change the count.
  EXPECT_EQ(d.sampleCount, 4u);

  MediaSampleDesc ps;
  EXPECT_TRUE(ps.add(1, 0, 10, true));
  EXPECT_TRUE(ps.add(1, 10, 20, true));
  EXPECT_EQ(ps.sampleSizes[0], 10u);
  EXPECT_EQ(ps.sampleSizes[1], 20u);
  // The piece would continue the chunk, but there is room for only two separate sample sizes.
  EXPECT_FALSE(ps.add(1, 30, 5, true));
  MediaSampleDesc two;
  EXPECT_FALSE(two.add(2, 0, 5, true));  // per sample means one at a time

  MediaSampleDesc s;
  EXPECT_EQ(s.set(3, 7, 0xFFFFFFFFull, SampleInfo(codingP, 0, 99), 2, true), 99u);
  // 32 set bits mean "offset unknown" even though the field has 64 bits, while the value with all
  // 64 bits set, tried below, counts as known.
  EXPECT_FALSE(s.hasOffset());
  EXPECT_TRUE(s.hasSize());
  EXPECT_EQ(s.dataSample, 7u);
  EXPECT_TRUE(s.wrapped());
  EXPECT_EQ(s.gap, 2);
  s.set(1, 7, ~0ull, 0xFFFFFFFFu, 0, false);
  EXPECT_TRUE(s.hasOffset());  // all 64 bits set is a known offset
  EXPECT_FALSE(s.hasSize());
  // Giving a bare size instead of a SampleInfo puts the coding back to the default I, so the P
  // from the call before is gone.
  EXPECT_EQ(s.info.getEncoding(), codingI);

  s.set(1, 7, 64, 10u, 0, false);
  EXPECT_TRUE(s.isComplete());
  s.tcAvail = true;
  // tcAvail promises a timecode, so the descriptor stays incomplete until a valid one is stored.
  EXPECT_FALSE(s.isComplete());
  s.timecode = MediaTimecode(5, FixedPoint<16u>(25), false, 0);
  EXPECT_TRUE(s.isComplete());
  s.reset();
  EXPECT_FALSE(s.timecode.isValid());
  EXPECT_EQ(s.numChunks, 0u);
  // Only numChunks tells whether a chunk is valid, so old offsets must not be read after a reset.
  EXPECT_EQ(s.chunks[0].offset, 64u);  // contents are left
}

TEST(MediaRecords, SampleTextsStayInTheirBuffers) {
  MediaSampleInMovie m(MediaAgent(), nullptr, 0x1ffff, 3, OsPathId(0x1234));
  // The track number is kept in 16 bits, so 0x1ffff becomes 0xffff, shown as 65535 below.
  EXPECT_EQ(m.track, 0xffffu);
  m.set(1, 7, 100, 10u, 0, false);
  // "(nil)" is how glibc prints a null pointer.
  EXPECT_STREQ(m.toString(MediaSampleInMovie::brief).get(), "mid=(nil),trk65535,clp3,1s@7,10b@100");
  m.closeOther = true;
  m.tcAvail = true;
  std::string full = m.toString(MediaSampleInMovie::full).get();
  EXPECT_NE(full.find("obj=0x1234,closeOther,"), std::string::npos) << full;
  EXPECT_NE(full.find(",tc avail"), std::string::npos) << full;
  // The first chunk ends at 110, so byte 500 opens a second one and the text changes to the list
  // form.
  m.add(1, 500, 20, false);
  EXPECT_NE(std::string(m.toString(MediaSampleInMovie::brief).get()).find(",c[2]={10b@100,20b@500}"),
            std::string::npos);

  // Extreme values are cut at the buffer's end.
  MediaSampleInMovie big(MediaAgent(), reinterpret_cast<MediaIdRec*>(~uintptr_t(0)), 0xffff, 0xffff,
                         OsPathId(~0ull));
  big.closeOther = true;
  big.set(UINT_MAX, ~0ull, ~0ull, SampleInfo(codingI, 0, UINT_MAX), 0, false);
  big.add(UINT_MAX, 12345678, UINT_MAX, false);
  big.timecode = MediaTimecode(255, 255, 255, 255, true, FixedPoint<16u>(30), 0);
  AutoPtr<char> text = big.toString(MediaSampleInMovie::full);
  // 127 characters and the terminator fill 128 bytes, so the text was cut and still ends properly.
  EXPECT_EQ(std::strlen(text.get()), 127u);
}

struct Reader {
  bool done(BasicIOTypes::ReadNotify const&) { return true; }
};

TEST(MediaRecords, ReadRequests) {
  Reader reader;
  // The anchor ties the member function to this reader, and the request keeps only a pointer to
  // the anchor, so both have to outlive the request.
  BridgeAnchor<Reader, BasicIOTypes::ReadNotify const&, bool> anchor(reader, &Reader::done);
  MediaSampleInMovie where(MediaAgent(), nullptr, 1, 2, OsPathId(9));
  where.set(1, 5, 4096, 512u, 0, false);
  MediaReadReq req(anchor, 0, reinterpret_cast<void const*>(0x10), true, true, where);
  EXPECT_TRUE(req.isExternalReq());
  EXPECT_EQ(req.hook, static_cast<MediaReadReq::Hook const*>(&anchor));
  EXPECT_STREQ(req.toString().get(), "tag=0x10,extReq,frag,cL2R,mid=(nil),trk1,clp2,1s@5,512b@4096");
  req.setOrigin(MediaReadReq::originRedirected);
  EXPECT_TRUE(req.isRedirectedReq());
  // Clearing the two flags removes "frag" and "cL2R" from the text, while "extReq" became "intcpt"
  // with the change of origin.
  req.fragmentary = req.cacheL2R = false;
  EXPECT_STREQ(req.toString().get(), "tag=0x10,intcpt,mid=(nil),trk1,clp2,1s@5,512b@4096");
  req.setOrigin(MediaReadReq::originInternal);
  EXPECT_TRUE(req.isInternalReq());
}

TEST(MediaRecords, PlayAndRecordRequests) {
  MediaPlayReq def;
  EXPECT_FALSE(def.hasFrameNumber());
  EXPECT_EQ(def.count, 1u);
  MediaPlayReq p(0, 3, MediaAgent(), false);
  // The end is one past the last sample: 0 + 3 = 3.
  EXPECT_EQ(p.endSample(), 3);
  EXPECT_FALSE(p.adjustedOffsets);
  // Frame 0 is a real frame number, so "not set" cannot be told by comparing with 0.
  p.setFrameNumber(0);
  EXPECT_TRUE(p.hasFrameNumber());
  EXPECT_EQ(MediaPlayReq(5, 1, MediaAgent(), true, true).adjustedOffsets, true);

  MediaRecordReq r(10, 2, SampleInfo(codingP, 0, 7), 4096);
  EXPECT_TRUE(r.hasByteOffset);
  unsigned extra[2] = {5, 6};
  r.set(20, 1, SampleInfo(codingB, 0, 3), MediaTimecode(100, FixedPoint<16u>(25), false, 0), extra, true);
  // The byte offset belonged to the earlier request. This set gives none, so the old one must not
  // survive.
  EXPECT_FALSE(r.hasByteOffset);
  EXPECT_TRUE(r.wrapped);
  EXPECT_EQ(r.extra[1], 6u);

  // A copy keeps the timecode.
  MediaRecordReq copy(r);
  EXPECT_TRUE(copy.timecode.isValid());
  EXPECT_EQ(copy.timecode.getCounter(), 100);
  EXPECT_EQ(copy.extra[0], 5u);
  EXPECT_EQ(copy.info.getEncoding(), codingB);

  // The short form changes sample and count and clears wrapped, but leaves timecode and extra
  // alone. Whoever reuses a request this way still carries the old ones.
  copy.set(30, 4);
  EXPECT_EQ(copy.sample, 30u);
  EXPECT_FALSE(copy.wrapped);
  EXPECT_TRUE(copy.timecode.isValid());  // kept
  EXPECT_EQ(copy.extra[0], 5u);
  MediaRecordReq fresh;
  EXPECT_FALSE(fresh.timecode.isValid());
  EXPECT_EQ(fresh.count, 1u);
}

TEST(MediaRecords, Edits) {
  struct Case {
    char const* what;
    // The shift is limited to the start: for 10 to 15 a shift of 20 becomes 10 and gives 0 to 5.
    // An end of 8 is smaller than that 10, so it stays at 8 instead of wrapping below zero.
    unsigned long long in, out, shift;
    unsigned long long wantIn, wantOut;
  } const shifts[] = {
      {"ordinary", 10, 15, 20, 0, 5},
      {"out smaller than the shift", 10, 8, 20, 0, 8},
      {"small shift", 10, 15, 4, 6, 11},
  };
  for (Case const& c : shifts) {
    MediaEditDesc e;
    e.in = c.in;
    e.out = c.out;
    e.shiftLeft(c.shift);
    EXPECT_EQ(e.getIn(), c.wantIn) << c.what;
    EXPECT_EQ(e.getOut(), c.wantOut) << c.what;
  }
  MediaEditDesc e;
  e.set(10, 5, false);
  EXPECT_EQ(e.getIn(), 10u);
  // An end before the start is raised to the start, which gives an empty edit and not a negative
  // length.
  EXPECT_EQ(e.getOut(), 10u);
  EXPECT_EQ(e.getLength(), 0u);
  e.setLength(7);
  EXPECT_EQ(e.numSamples(), 7u);
  e.increaseOut(3);
  // A length of 7 puts the end at 17, and 3 more make 20.
  EXPECT_EQ(e.getOut(), 20u);
  e.setPrecharge(25);
  EXPECT_FALSE(e.prechargeIsComplete());
  // The start, 25, now lies beyond the end, 20. The length reads 0 instead of wrapping to a huge
  // number.
  EXPECT_EQ(e.getLength(), 0u);
  // Four samples of precharge and a length of 6 make 4 to 10. Shifting by the whole start then
  // gives 0 to 6.
  e.setPrecharge(4, 6);
  e.shiftLeft();
  EXPECT_EQ(e.getIn(), 0u);
  EXPECT_EQ(e.getOut(), 6u);

  SampleAndCount sc;
  EXPECT_EQ(sc.cadence, 1u);
  SampleAndCount five(48048, 1601, 5);
  EXPECT_EQ(five.cadence, 5u);
}

}  // namespace
