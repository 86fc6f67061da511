// ANC packets, their byte view, the header of a flagged packet, the line headers of DV and DNxHD frames and
// the 436M element headers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/common/ancillarytypes.h"
#include "anc_test_util.h"
#include "vxtest.h"

namespace {

using SMPTE_291M::AncPacket;
using SMPTE_291M::VancPacket;

// Encodes packets and headers, compares the exact bytes, and in most cases decodes them again to
// see that the fields survive. The packet types carry DID, SDID, data count, payload and checksum;
// the DV and DNxHD headers pack a line number and flags into three bytes. For those headers
// decodeHeader reads the bits and isValid judges them afterwards, so the tests check the two
// apart. Encoding goes to a buffer given at construction or one passed in the call, and is refused
// when the room is too small.
const unsigned char kPayload[2] = {0x10, 0x20};

TEST(AncPacketTest, ChecksumSizeAndBitForms) {
  AncPacket p(0x61, 0x01, kPayload, 2, 0, false);
  // Three header bytes and two of payload; the checksum adds the sixth once it is set.
  EXPECT_EQ(p.size(), 5u);
  p.setChecksum();
  // The sum of DID, SDID, count and payload: 0x61 + 0x01 + 0x02 + 0x10 + 0x20 = 0x94.
  EXPECT_EQ(p.getChecksum(), 0x94);
  EXPECT_EQ(p.size(), 6u);
  // set replaces the header fields and the checksum but not the payload, which encode still writes
  // below.
  p.set(0x61, 0x01, 2, 0x94, true);
  p.setChecksum();   // a packet with a checksum keeps it
  EXPECT_EQ(p.getChecksum(), 0x94);

  std::vector<unsigned char> out(6);
  BitEncoder e(out.data(), 6);
  ASSERT_TRUE(p.encode(e));
  EXPECT_EQ(anctest::hex(out), "61 01 02 10 20 94");
  BitEncoder small(out.data(), 5);
  EXPECT_FALSE(p.encode(small));

  AncPacket q;
  q.setChecksum(0);   // decode reads a checksum only when one is expected
  BitDecoder d(out.data(), 6);
  // The decoder has to be told how many of the bytes hold data before decode can read them.
  d.addOccupied(6);
  ASSERT_TRUE(q.decode(d));
  EXPECT_EQ(q.getDid(), 0x61);
  EXPECT_EQ(q.getDataCnt(), 2);
  EXPECT_EQ(q.getPayload()[1], 0x20);
  EXPECT_EQ(q.getChecksum(), 0x94);

  AncPacket copy(q);
  EXPECT_EQ(copy.getPayload()[0], 0x10);
  EXPECT_EQ(copy.getChecksum(), 0x94);
}

// A data count larger than the bytes there is refused, not read as zeros.
TEST(AncPacketTest, ShortSourceIsRefused) {
  // The count byte announces 255 bytes of payload, but only two follow.
  std::vector<unsigned char> bytes = {0x61, 0x01, 0xFF, 0x01, 0x02};
  BitDecoder d(bytes.data(), static_cast<unsigned>(bytes.size()));
  d.addOccupied(static_cast<unsigned>(bytes.size()));
  AncPacket p;
  EXPECT_FALSE(p.decode(d));
  // This source ends before the count byte.
  std::vector<unsigned char> two = {0x61, 0x01};
  BitDecoder d2(two.data(), 2);
  d2.addOccupied(2);
  EXPECT_FALSE(p.decode(d2));
}

TEST(AncPacketTest, VancPacketBytes) {
  AncPacket p(0x61, 0x01, kPayload, 2, 0, false);
  std::vector<unsigned char> own(6);
  VancPacket v(own.data(), 6);
  v.set(p);
  // p carries no checksum, yet the VancPacket made from it counts one: 3 + 2 + 1.
  EXPECT_EQ(v.size(), 6u);
  EXPECT_EQ(v.calcChecksum(), 0x94);
  ASSERT_TRUE(v.encodePacket());
  EXPECT_EQ(anctest::hex(own), "61 01 02 10 20 94");
  std::vector<unsigned char> five(5);
  EXPECT_FALSE(v.encodePacket(five.data(), 5));

  VancPacket w(nullptr, 0);
  struct Case {
    unsigned len;
    bool ok;
  } const cases[] = {{6, true}, {5, false}, {4, false}, {0, false}};
  // The count byte asks for 3 + 2 + 1 = 6 bytes, so 5 lacks the checksum and 4 cuts the payload
  // too.
  for (Case const& c : cases) EXPECT_EQ(w.decodePacket(own.data(), c.len), c.ok) << c.len;
  EXPECT_FALSE(w.decodePacket(nullptr, 6));
  ASSERT_TRUE(w.decodePacket(own.data(), 6));
  EXPECT_EQ(w.getDataId(), 0x61);
  EXPECT_EQ(w.getSecondaryId(), 0x01);
  EXPECT_EQ(w.getDataCount(), 2);
  EXPECT_EQ(w.getChecksum(), 0x94);
  EXPECT_EQ(w.getPayload()[0], 0x10);
  // A packet of DC 0 is whole in four bytes.
  unsigned char empty[4] = {0x45, 0x04, 0x00, 0x49};
  EXPECT_FALSE(w.decodePacket(empty, 3));
  ASSERT_TRUE(w.decodePacket(empty, 4));
  EXPECT_EQ(w.size(), 4u);
  // With no payload the sum is just 0x45 + 0x04 + 0x00 = 0x49.
  EXPECT_EQ(w.getChecksum(), 0x49);
}

// The line pair of the DV header is bytes 0-1, which the base operations
// work on directly.
TEST(AncPacketTest, LinePairAndValidity) {
  SMPTE_375M::DifAncHeader h;
  unsigned char pair[2] = {0, 0};
  ASSERT_TRUE(h.encodeLineEnable(pair, Modified_SMPTE_291M::LineDisabled));
  ASSERT_TRUE(h.encodeLineNumber(pair, 1125));
  // 1125 is 8 * 128 + 101: the low seven bits, 0x65, go into the first byte and the 8 into the
  // second. The top bit of the first byte is the enable flag, clear here.
  EXPECT_EQ(pair[0], 0x65);
  EXPECT_EQ(pair[1], 0x08);
  ASSERT_TRUE(h.decodeLineNumber(pair));
  EXPECT_EQ(h.getLineNumber(), 1125);
  EXPECT_FALSE(h.encodeLineNumber(nullptr, 1));

  struct Line {
    unsigned short line;
    bool valid;
  } const lines[] = {{0, false}, {1, true}, {1125, true}, {1126, false}};
  // The enable bit is clear in these bytes, so a header can be valid for a disabled line. The line
  // number they hold is 0, and the loop replaces it before asking.
  unsigned char good[3] = {0x00, 0x60, 0xFF};
  ASSERT_TRUE(h.decodeHeader(good, 3));
  for (Line const& l : lines) {
    h.setLineNumber(l.line);
    EXPECT_EQ(h.isValid(), l.valid) << l.line;
  }
}

TEST(AncPacketTest, FlaggedHeaderFieldsAndPacketSize) {
  SMPTE_291M::FlaggedPacketHeader empty;
  EXPECT_EQ(empty.flag(), 0u) << "invalid until bytes are read in";
  SMPTE_291M::FlaggedPacketHeader p;
  unsigned char const header[6] = {0x00, 0xFF, 0xFF, 0x61, 0x01, 0x09};
  // The bytes go straight into the header's own storage; no decode step is needed before the
  // accessors.
  std::memcpy(p.bytes(), header, sizeof header);
  EXPECT_EQ(p.flag(), 0x00FFFFu);
  EXPECT_EQ(p.did(), 0x61);
  EXPECT_EQ(p.sdid(), 0x01);
  EXPECT_EQ(p.dataCount(), 9u);
  EXPECT_EQ(SMPTE_291M::FlaggedPacketHeader::size(), 6u);
  // Header, the nine bytes the count announces, and one for the checksum.
  EXPECT_EQ(p.packetSize(), 6u + 9 + 1);
}

TEST(AncPacketTest, DvHeader) {
  std::vector<unsigned char> bytes(3, 0);
  SMPTE_375M::DifAncHeader h(bytes.data(), 3);
  h.setLineEnable(Modified_SMPTE_291M::LineEnabled);
  h.setLineNumber(9);
  ASSERT_TRUE(h.encodeHeader());
  EXPECT_EQ(anctest::hex(bytes), "89 F0 FF");
  SMPTE_375M::DifAncHeader back;
  ASSERT_TRUE(back.decodeHeader(bytes.data(), 3));
  EXPECT_TRUE(back.isValid());
  EXPECT_EQ(back.getLineNumber(), 9);
  EXPECT_EQ(back.getLineEnable(), Modified_SMPTE_291M::LineEnabled);
  EXPECT_EQ(back.getFrameFlag(), SMPTE_375M::FrameFlagSet);
  EXPECT_EQ(back.getYcFlag(), SMPTE_375M::YcFlagSet);

  unsigned char cleared[3] = {0x89, 0x00, 0xFF};   // reserved bits missing
  // Decoding succeeds even with the reserved bits missing, so a caller has to ask isValid as well.
  ASSERT_TRUE(back.decodeHeader(cleared, 3));
  EXPECT_FALSE(back.isValid());
  EXPECT_EQ(back.getFrameFlag(), SMPTE_375M::FrameFlagClear);
  EXPECT_FALSE(back.decodeHeader(bytes.data(), 2));
  EXPECT_FALSE(back.encodeHeader(nullptr, 3));
}

TEST(AncPacketTest, XadpHeader) {
  // The first byte starts at 0 and the last at 0xFF, so encoding has to set bits as well as clear
  // them.
  unsigned char bytes[3] = {0, 0x80, 0xFF};
  AVID_XADP::XadpHeader h;
  h.setLineEnable(Modified_SMPTE_291M::LineEnabled);
  h.setLineNumber(1125);
  h.setHvFlag(AVID_XADP::HancFlag);
  h.setCmp(AVID_XADP::Component2);
  ASSERT_TRUE(h.encodeHeader(bytes, 3));
  EXPECT_EQ(anctest::hex(bytes, 3), "FF E5 58");
  AVID_XADP::XadpHeader back;
  ASSERT_TRUE(back.decodeHeader(bytes, 3));
  EXPECT_TRUE(back.isValid());
  EXPECT_EQ(back.getLineNumber(), 1125);
  EXPECT_EQ(back.getHvFlag(), AVID_XADP::HancFlag);
  EXPECT_EQ(back.getCmp(), AVID_XADP::Component2);

  unsigned char before[3] = {1, 2, 3};
  // The value 4 is refused before anything is written, so the caller's bytes stay as they were.
  h.setCmp(static_cast<AVID_XADP::YC_Flag>(4));
  EXPECT_FALSE(h.encodeHeader(before, 3));
  EXPECT_EQ(anctest::hex(before, 3), "01 02 03");
  // The line number here is 1, which is in range, but the first byte is 0xFE where encoding gives
  // 0xFF.
  unsigned char reserved[3] = {0xFE, 0x81, 0x00};
  ASSERT_TRUE(back.decodeHeader(reserved, 3));
  EXPECT_FALSE(back.isValid());
}

TEST(AncPacketTest, S436mElementHeaders) {
  std::vector<unsigned char> bytes(16, 0);
  ByteBuffer b(bytes.data(), 16, ByteBuffer::BufferEmpty);
  S436m_ex::AncFrameElemHeader header(3);
  // Each encode appends behind what the buffer already holds, so the header has to go in before
  // the sample.
  ASSERT_TRUE(header.encode(b));
  S436m_ex::AncFrameElemSample sample(9, S436m_ex::VancFrame, S436m_ex::Coding8BitLuma, 6);
  // 14 bytes of element header plus 6 of payload; encode writes the 14 alone.
  EXPECT_EQ(sample.size(), 20u);
  ASSERT_TRUE(sample.encode(b));
  // The count 3 takes two bytes. Then come 9 in two bytes, one byte for each enum, 6 in two bytes
  // and again in four, and a four-byte 1: 2 + 14 = 16.
  EXPECT_EQ(anctest::hex(bytes), "00 03 00 09 01 04 00 06 00 00 00 06 00 00 00 01");

  vxtest::LogCapture log;
  std::vector<unsigned char> thirteen(13);
  // One byte less than the 14 needed. The refusal leaves the occupancy at 0, so no partial header
  // counts as data.
  ByteBuffer tight(thirteen.data(), 13, ByteBuffer::BufferEmpty);
  EXPECT_FALSE(sample.encode(tight));
  EXPECT_EQ(tight.getAlloc(), 0u);
  ByteBuffer one(thirteen.data(), 1, ByteBuffer::BufferEmpty);
  EXPECT_FALSE(header.encode(one));
  std::string text = log.bare();
  // The text searched for stops at the parenthesis, so the test does not depend on what the
  // message puts after it.
  EXPECT_NE(text.find("AncFrameElemSample::encode returned false at ancillarytypes("), std::string::npos)
      << text;
  EXPECT_NE(text.find("AncFrameElemHeader::encode returned false at ancillarytypes("), std::string::npos);
}

TEST(AncPacketTest, SmallValues) {
  unsigned char bytes[4] = {1, 2, 3, 4};
  // Given a pointer, the chunk refers to that memory without copying, so the array must outlive
  // it; given only a size, it provides its own.
  ExtDataChunk borrowed(bytes, 4);
  EXPECT_EQ(borrowed.getData(), bytes);
  EXPECT_EQ(borrowed.getSize(), 4u);
  ExtDataChunk own(16);
  EXPECT_EQ(own.getSize(), 16u);
  EXPECT_NE(own.getData(), nullptr);

  ShotChangeLibrary::ShotChangeChannel c;
  EXPECT_EQ(c.words[0] | c.words[1] | c.words[2], 0u);
  c.words[1] = 7;
  ShotChangeLibrary::ShotChangeChannel d(c);
  EXPECT_EQ(d.words[1], 7u);
  d.reset();
  EXPECT_EQ(d.words[1], 0u);
}

}  // namespace
