// CEA-708 cc_data() and the read-only CDP decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "anc_test_util.h"
#include "codecs/avc/captiondata.h"

namespace {

// Builds cc_data() blocks and whole caption packets byte by byte, decodes them, and compares the
// fields, the line-21 pairs and the printed text with known values. ccData() and decode() serve
// the tests of Cea708CcData alone, while cdp2997(), head() and packetOf() make, cut and wrap
// packets for CaptionDistributionPacket. Good input comes first in each group, followed by wrong
// rates, wrong counts and data that ends early.
typedef std::vector<unsigned char> Bytes;

// cc_data(): flags 110 and the count, em_data 0xFF, then the triples.
Bytes ccData(unsigned count, Bytes const& triples) {
  // Sized once and filled: g++ 12 at -O2 misjudges the bounds of the
  // copy when a two-byte vector grows by an insert.
  Bytes b(2 + triples.size());
  // The count is written as given and is not compared with triples, so a test can announce ten
  // triples and supply seven bytes.
  b[0] = static_cast<unsigned char>(0xC0 | (count & 0x1F));
  b[1] = 0xFF;
  std::copy(triples.begin(), triples.end(), b.begin() + 2);
  return b;
}

bool decode(Cea708CcData& cc, Bytes b) {
  // An exact heap copy, so that any read past the bytes is reported.
  std::unique_ptr<unsigned char[]> heap(new unsigned char[b.size()]);
  std::copy(b.begin(), b.end(), heap.get());
  // The heap block is freed on return, yet the tests read cc afterwards, so cc has to hold its own
  // copy of the triples.
  BitDecoder d(heap.get(), static_cast<unsigned>(b.size()));
  d.addOccupied(static_cast<unsigned>(b.size()));
  return cc.decode(d);
}

TEST(Cea708CcDataTest, Cea608Extraction) {
  // In a control byte such as 0xFC the low two bits are the type and the next bit is the valid
  // flag. 0xF9 is therefore type 1 without the flag, and its pair comes out as FC FC, while a
  // field with no triple at all gives FF FF. The call fails when neither field has a triple.
  struct Case {
    char const* name;
    Bytes triples;
    bool ok;
    char const* pairs;   // f1a f1b f2a f2b
  } const cases[] = {
      {"valid field 1, invalid field 2", {0xFC, 0x94, 0x2C, 0xF9, 0x11, 0x22}, true, "94 2C FC FC"},
      {"both valid", {0xFC, 0x41, 0x42, 0xFD, 0x43, 0x44}, true, "41 42 43 44"},
      {"field 2 only", {0xFE, 0x00, 0x00, 0xFD, 0x43, 0x44}, true, "FF FF 43 44"},
      {"no line-21 triple", {0xFE, 0x01, 0x02, 0xFF, 0x03, 0x04}, false, "FF FF FF FF"},
  };
  for (Case const& c : cases) {
    Cea708CcData cc;
    ASSERT_TRUE(decode(cc, ccData(2, c.triples))) << c.name;
    // The 0x55 filling matches no expected pair, so an output that was not written shows up in the
    // comparison.
    unsigned char out[4] = {0x55, 0x55, 0x55, 0x55};
    EXPECT_EQ(cc.getCea608Data(out[0], out[1], out[2], out[3]), c.ok) << c.name;
    EXPECT_EQ(anctest::hex(out, 4), c.pairs) << c.name;
  }
  Cea708CcData one;
  ASSERT_TRUE(decode(one, ccData(1, {0xFC, 0x94, 0x2C})));
  unsigned char out[4] = {0x55, 0x55, 0x55, 0x55};
  EXPECT_FALSE(one.getCea608Data(out[0], out[1], out[2], out[3]));
  EXPECT_EQ(out[0], 0x55);   // fewer than two triples: outputs untouched

  EXPECT_EQ(one.getCcData(0).getCcCtrl(), 0xFC);
  EXPECT_EQ(one.getCcData(99).getCcData1(), 0x94);   // out of range: entry 0
  // toString() hands over an array that the caller must delete.
  std::unique_ptr<char[]> text(one.getCcData(0).toString());
  EXPECT_STREQ(text.get(), "CC:valid=t,type=Line21Field1,ccData1=0x94,ccData2=0x2c");
  BitEncoder e(nullptr, 0);
  EXPECT_FALSE(one.encode(e));
}

// The 5-bit count can say 31: only 25 places exist.
TEST(Cea708CcDataTest, CountAboveTwentyFiveAndShortData) {
  // The data bytes equal the index, so entry 24 can be recognised by its value.
  Bytes triples;
  for (unsigned i = 0; i < 31; ++i) {
    triples.push_back(0xFA);
    triples.push_back(static_cast<unsigned char>(i));
    triples.push_back(static_cast<unsigned char>(i));
  }
  Cea708CcData cc;
  // The result is false, but the first 25 triples are still kept.
  EXPECT_FALSE(decode(cc, ccData(31, triples)));
  EXPECT_EQ(cc.getCcCount(), 25u);
  EXPECT_EQ(cc.getCcData(24).getCcData1(), 24);

  Cea708CcData ok;
  EXPECT_TRUE(decode(ok, ccData(25, Bytes(triples.begin(), triples.begin() + 75))));
  EXPECT_EQ(ok.getCcCount(), 25u);

  Cea708CcData shortData;
  // Seven bytes hold two whole triples and one stray byte, so the count becomes 2 and not the
  // announced 10.
  EXPECT_FALSE(decode(shortData, ccData(10, Bytes(triples.begin(), triples.begin() + 7))));
  EXPECT_EQ(shortData.getCcCount(), 2u);
  Cea708CcData empty;
  EXPECT_FALSE(decode(empty, Bytes{0xC1}));
}

// A 29.97 CDP with a time code: header, time code, 20 triples, footer.
Bytes cdp2997(unsigned char frameRateCode, unsigned count) {
  // Rate code 4 gives the byte 0x4F. The length stays 0 here because the size is known only after
  // the footer is appended.
  Bytes b = {0x96, 0x69, 0x00, static_cast<unsigned char>(frameRateCode << 4 | 0x0F), 0xC3, 0x12, 0x34,
             0x71, 0xC0, 0x80, 0x00, 0x00,
             0x72, static_cast<unsigned char>(0xE0 | count)};
  for (unsigned i = 0; i < count; ++i) {
    Bytes t = i == 0 ? Bytes{0xFC, 0x94, 0x20} : i == 1 ? Bytes{0xFD, 0x80, 0x80} : Bytes{0xFA, 0x00, 0x00};
    b.insert(b.end(), t.begin(), t.end());
  }
  Bytes footer = {0x74, 0x12, 0x34, 0x00};
  b.insert(b.end(), footer.begin(), footer.end());
  // The length must be in place before the sum is taken. With 20 triples it is 7 + 5 + 2 + 60 + 4
  // = 78.
  b[2] = static_cast<unsigned char>(b.size());
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i) sum += b[i];
  // This makes all bytes add up to 0 modulo 256. When the sum is already 0, the 256 wraps to 0 in
  // the cast.
  b.back() = static_cast<unsigned char>(256 - (sum & 0xFF));
  return b;
}

// Length byte and checksum keep the values of the uncut packet, so the header promises more than
// the bytes deliver.
Bytes head(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// The size is passed as one byte, so b may hold at most 255 bytes.
SMPTE_291M::AncPacket packetOf(Bytes const& b, unsigned char did = 0x61, unsigned char sdid = 0x01) {
  return SMPTE_291M::AncPacket(did, sdid, b.data(), static_cast<unsigned char>(b.size()), 0, false);
}

TEST(CaptionDistributionPacketTest, DecodesTwentyTriplesAfterTimeCode) {
  Bytes b = cdp2997(4, 20);
  SMPTE_291M::AncPacket p = packetOf(b);
  SMPTE_334M::CaptionDistributionPacket cdp;
  ASSERT_TRUE(cdp.decode(p));
  EXPECT_TRUE(cdp.getHeader().hasTimecode());
  EXPECT_EQ(cdp.getHeader().getFrameRate(), 4u);
  EXPECT_EQ(cdp.getHeader().sequenceCounter, 0x1234);
  const Cea708CcData& cc = cdp.getCcDataSection().ccData;
  ASSERT_EQ(cc.getCcCount(), 20u);
  EXPECT_EQ(cc.getCcData(0).getType(), Line21Field1);
  EXPECT_EQ(cc.getCcData(1).getType(), Line21Field2);
  for (unsigned i = 2; i < 20; ++i) EXPECT_EQ(cc.getCcData(i).getType(), DTVChannelPacketData) << i;
  EXPECT_EQ(cdp.getFooter().identifier, 0x74u);
  EXPECT_EQ(cdp.getFooter().checksum, b.back());
  unsigned char f[4];
  ASSERT_TRUE(cdp.getCea608Data(f[0], f[1], f[2], f[3]));
  EXPECT_EQ(anctest::hex(f, 4), "94 20 80 80");

  std::unique_ptr<char[]> h(cdp.getHeader().toString());
  EXPECT_STREQ(h.get(),
               "CDP:Ident=0x9669,Length=78,fr=0x4,hasTC=t,hasCC=t,hasSVC=f,svcStart=f,svcChange=f,"
               "svcComplete=f,ccActive=t,hdrCnt=4660,");
  std::unique_ptr<char[]> s(cdp.getCcDataSection().toString());
  EXPECT_STREQ(s.get(), "CC Data Section:ID=0x72,Count=20,");
  std::unique_ptr<char[]> ft(cdp.getFooter().toString());
  // rfind() from position 0 is a test for the prefix; the checksum digits are left out.
  EXPECT_EQ(std::string(ft.get()).rfind("Footer:ID=0x74,ftrCnt=4660,checkSum=0x", 0), 0u);
}

TEST(CaptionDistributionPacketTest, RefusesBadPackets) {
  // Rate code 4 calls for 20 triples, so 10 are refused. The cut at 40 bytes leaves 26 bytes after
  // the caption section's two leading bytes: eight triples and two bytes of a ninth.
  struct Case {
    char const* name;
    Bytes bytes;
    unsigned char did;
  } const cases[] = {
      {"frame-rate code 9", cdp2997(9, 20), 0x61},
      {"frame-rate code 0", cdp2997(0, 20), 0x61},
      {"count not the rate's", cdp2997(4, 10), 0x61},
      {"not a CDP packet", cdp2997(4, 20), 0x41},
      {"cut in the triples", head(cdp2997(4, 20), 40), 0x61},
      {"no footer", head(cdp2997(4, 20), 78 - 4), 0x61},
  };
  for (Case const& c : cases) {
    SMPTE_291M::AncPacket p = packetOf(c.bytes, c.did);
    SMPTE_334M::CaptionDistributionPacket cdp;
    EXPECT_FALSE(cdp.decode(p)) << c.name;
  }
  SMPTE_291M::AncPacket empty(0x61, 0x01, nullptr, 0, 0, false);
  SMPTE_334M::CaptionDistributionPacket cdp;
  EXPECT_FALSE(cdp.decode(empty));

  // The caption section alone, at every frame-rate code.
  for (unsigned code = 0; code <= 9; ++code) {
    // The table is read only up to code 8; code 9 uses 20 instead. Each section carries the count
    // chosen for its code, so that the code itself decides the result.
    unsigned want = code <= 8 ? SMPTE_334M::validCcCountValues[code] : 20;
    Bytes b = {0x72, static_cast<unsigned char>(0xE0 | want)};
    b.resize(2 + 3 * want, 0xFA);
    BitDecoder d(b.data(), static_cast<unsigned>(b.size()));
    d.addOccupied(static_cast<unsigned>(b.size()));
    SMPTE_334M::CaptionDistributionPacket::CcDataSection s;
    EXPECT_EQ(s.decode(static_cast<unsigned char>(code), d), code >= 1 && code <= 8) << code;
  }
}

TEST(CaptionDistributionPacketTest, SkipsServiceInformation) {
  Bytes b = cdp2997(7, 10);
  b[4] |= 0x20;   // service info present
  Bytes svc = {0x73, 0x82, 1, 'e', 'n', 'g', 0x41, 0x3F, 0xFF, 2, 's', 'p', 'a', 0x42, 0x3F, 0xFF};
  // The service section is 2 + 7 + 7 bytes and goes in front of the four-byte footer, so the
  // length grows from 48 to 64. The checksum byte keeps its old value, so this test relies on
  // decode() not comparing it.
  b.insert(b.end() - 4, svc.begin(), svc.end());
  b[2] = static_cast<unsigned char>(b.size());
  SMPTE_291M::AncPacket p = packetOf(b);
  SMPTE_334M::CaptionDistributionPacket cdp;
  ASSERT_TRUE(cdp.decode(p));
  EXPECT_EQ(cdp.getSvcInfoSection().serviceCount, 2u);
  EXPECT_EQ(cdp.getFooter().identifier, 0x74u);
  // Header, time code, ten triples, the two leading service bytes and the first entry are whole;
  // the second entry ends after three of its seven bytes.
  Bytes cut(b.begin(), b.begin() + 7 + 5 + 32 + 2 + 7 + 3);
  SMPTE_291M::AncPacket q = packetOf(cut);
  EXPECT_FALSE(cdp.decode(q));
}

}  // namespace
