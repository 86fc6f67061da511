// The CDP builder: filling from every carriage, merging and splitting field
// packets, the checksum and counters, and the VANC and A/53 outputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "anc_test_util.h"
#include "ancillary/cdp.h"
#include "vxtest.h"

namespace {

// Drives the Cdp class from each of its inputs to each of its outputs and checks the bytes, the
// status codes and the messages on the way. wireCdp() and ccSection() make raw packets, fromVanc()
// feeds them in, and fieldPackets() prepares the pair used for merging and splitting. On the
// output side CdpReceiver records the VANC packets, and an MpegEs over a plain buffer takes the
// A/53 bytes. The messages depend on the global gCdpDebug, which CdpLog sets for as long as it
// lives. One test goes further and lets ffmpeg decode captions placed in a real stream.
typedef std::vector<unsigned char> Bytes;

// Keeps every packet handed over; buffers are exact heap blocks.
struct CdpReceiver : AncPacketsReceiver {
  struct Packet {
    unsigned char did, sdid, count;
    unsigned line;
    Bytes bytes;
    bool vertical, luma;
  };
  // The receiver owns the blocks it hands out until it is destroyed. Growth of the vector moves
  // only the pointers, so an address given out earlier stays valid.
  std::vector<std::unique_ptr<unsigned char[]>> buffers;
  std::vector<Packet> packets;
  // Clearing one of these makes the matching step of CreateVancPacket() fail.
  bool giveBuffer = true, accept = true;

  bool InitAncReceiver() override { return true; }
  unsigned char* AllocateAncBuffer(unsigned size) override {
    if (!giveBuffer) return nullptr;
    buffers.emplace_back(new unsigned char[size]);
    return buffers.back().get();
  }
  bool AddAncPacket(unsigned char did, unsigned char sdid, unsigned char count, unsigned line,
                    unsigned char* data, bool vertical, bool luma) override {
    if (!accept) return false;
    // The bytes are copied, so a recorded packet does not change if its buffer is written again.
    packets.push_back({did, sdid, count, line, Bytes(data, data + count), vertical, luma});
    return true;
  }
};

// The builder's messages, switched on and captured while it lives.
struct CdpLog {
  // The capture member is constructed before this body runs and destroyed after the destructor's
  // body, so messages are switched on only while they are being captured. The destructor sets 0
  // and not the earlier value, so of two nested logs the inner one would silence the outer.
  CdpLog() { gCdpDebug = 1; }
  ~CdpLog() { gCdpDebug = 0; }
  std::string text() const { return capture.bare(); }
  vxtest::LogCapture capture;
};

class CdpTest : public ::testing::Test {};

// Joins the control byte and both data bytes of the first count() triples, so that a comparison
// also covers type and valid flag. Places beyond the count are ignored.
Bytes triplesOf(Cdp const& c) {
  Bytes b;
  for (unsigned i = 0; i < c.GetCcData().count(); ++i)
    b.insert(b.end(), c.GetCcData().data[i].bytes, c.GetCcData().data[i].bytes + 3);
  return b;
}

// Gives the types alone; a triple with its valid flag cleared looks the same here as a valid one.
std::vector<unsigned> typesOf(Cdp const& c) {
  std::vector<unsigned> t;
  for (unsigned i = 0; i < c.GetCcData().count(); ++i) t.push_back(c.GetCcData().data[i].type());
  return t;
}

// The low byte of the sum, which is 0 for a whole packet whose checksum is right.
unsigned sum(Bytes const& b) { return std::accumulate(b.begin(), b.end(), 0u) & 0xFF; }

// A CDP on the wire: header flags and sections as given; length, footer
// and checksum filled in.
Bytes wireCdp(unsigned char code, unsigned char flags, Bytes const& sections, unsigned short seq = 0x0102) {
  Bytes b = {0x96, 0x69, 0, static_cast<unsigned char>(code << 4 | 0x0F), flags,
             static_cast<unsigned char>(seq >> 8), static_cast<unsigned char>(seq)};
  b.insert(b.end(), sections.begin(), sections.end());
  Bytes footer = {0x74, static_cast<unsigned char>(seq >> 8), static_cast<unsigned char>(seq), 0};
  b.insert(b.end(), footer.begin(), footer.end());
  // Length first, checksum last, because the length byte is part of the sum. The length is one
  // byte, so the whole packet must stay within 255 bytes.
  b[2] = static_cast<unsigned char>(b.size());
  b.back() = static_cast<unsigned char>(256 - sum(Bytes(b.begin(), b.end() - 1)));
  return b;
}

// Only a section of 20 has a field 2 triple in place 1; with other counts that place is DTVCC
// data. A ten-triple section for field 2 needs firstType 1. The data bytes are 0x40 and 0x60 plus
// the index, so each triple can be told from its neighbours.
Bytes ccSection(unsigned count, unsigned char firstType = 0) {
  Bytes s = {0x72, static_cast<unsigned char>(0xE0 | count)};
  for (unsigned i = 0; i < count; ++i) {
    unsigned char type = i == 0 ? firstType : i == 1 && count == 20 ? 1 : 2;
    s.insert(s.end(), {static_cast<unsigned char>(0xFC | type), static_cast<unsigned char>(0x40 + i),
                       static_cast<unsigned char>(0x60 + i)});
  }
  return s;
}

// length may be shorter than b but must not exceed it. The copy is freed on return, so the Cdp has
// to keep what it needs. For length 0 one byte is allocated, and the call still receives a pointer
// to real storage.
Cdp::CdpStatus fromVanc(Cdp& c, Bytes const& b, unsigned length) {
  std::unique_ptr<unsigned char[]> heap(new unsigned char[length ? length : 1]);
  std::copy(b.begin(), b.begin() + length, heap.get());
  return c.SetFromVanc(heap.get(), length);
}

Cdp::CdpStatus fromVanc(Cdp& c, Bytes const& b) { return fromVanc(c, b, static_cast<unsigned>(b.size())); }

TEST_F(CdpTest, DummyData) {
  // Twenty triples go with both fields and ten with a single field; the opposite pairings are
  // refused, as is a count of 15. Id 3 is none of the three named ids, yet with 20 triples it is
  // accepted and leaves field 2 out: the types begin 0, 3, 2. firstTypes lists just the start, and
  // the places after it must be type 2.
  struct Case {
    unsigned count;
    VxFrameRate rate;
    VxFieldId id;
    Cdp::CdpStatus status;
    std::vector<unsigned> firstTypes;
    unsigned code;
  } const cases[] = {
      {20, vxFrmRate2997, vxFieldBoth, Cdp::CdpOk, {0, 1, 3, 2, 2}, 4},
      {10, vxFrmRate5994, vxField1, Cdp::CdpOk, {0, 3, 2, 2}, 7},
      {10, vxFrmRate5994, vxField2, Cdp::CdpOk, {1, 3, 2, 2}, 7},
      {20, vxFrmRate25, static_cast<VxFieldId>(3), Cdp::CdpOk, {0, 3, 2}, 0},
      {10, vxFrmRate5994, vxFieldBoth, Cdp::CdpErrBadArgs, {}, 0},
      {20, vxFrmRate2997, vxField1, Cdp::CdpErrBadArgs, {}, 0},
      {15, vxFrmRate2997, static_cast<VxFieldId>(3), Cdp::CdpErrBadArgs, {}, 0},
  };
  for (Case const& c : cases) {
    Cdp cdp;
    EXPECT_EQ(cdp.SetDummyData(c.count, c.rate, c.id), c.status) << c.count << " " << c.id;
    if (c.status != Cdp::CdpOk) continue;
    std::vector<unsigned> types = typesOf(cdp);
    ASSERT_EQ(types.size(), c.count);
    EXPECT_EQ(std::vector<unsigned>(types.begin(), types.begin() + c.firstTypes.size()), c.firstTypes);
    for (unsigned i = c.firstTypes.size(); i < types.size(); ++i) EXPECT_EQ(types[i], 2u);
    EXPECT_EQ(cdp.GetHeader().frameRateCode(), c.code);
    // Header, section start, triples and footer: 7 + 2 + 60 + 4 = 73 for 20 triples, 43 for ten.
    EXPECT_EQ(cdp.GetHeader().length(), 7 + 2 + 3 * c.count + 4);
    EXPECT_EQ(cdp.SizeInBytes(), cdp.GetHeader().length());
    EXPECT_TRUE(cdp.GetHeader().has(Cdp::flagCcData | Cdp::flagCcActive));
  }
  Cdp cdp;
  cdp.SetDummyData(20, vxFrmRate2997, vxFieldBoth);
  EXPECT_EQ(cdp.SizeInBytes(), 73u);

  CdpLog log;
  EXPECT_EQ(cdp.SetDummyData(10, vxFrmRate5994, vxFieldBoth), Cdp::CdpErrBadArgs);
  EXPECT_EQ(log.text(), "Cdp::SetDummyData: Bad args?! ct= 10, fr= 6, id= 0\n");
  // The capture is still running, so a count that stays at 1 shows that the second failure printed
  // nothing.
  gCdpDebug = 0;
  cdp.SetDummyData(10, vxFrmRate5994, vxFieldBoth);
  EXPECT_EQ(vxtest::countOf(log.text(), "Bad args"), 1u);
}

TEST_F(CdpTest, StatusNames) {
  EXPECT_STREQ(Cdp::StatusToString(Cdp::CdpOk), "CdpOk");
  EXPECT_STREQ(Cdp::StatusToString(Cdp::CdpErrVancSetBadCcCount), "CdpErrVancSetBadCcCount");
  EXPECT_STREQ(Cdp::StatusToString(Cdp::CdpErrAddPacketFailed), "CdpErrAddPacketFailed");
  EXPECT_STREQ(Cdp::StatusToString(Cdp::NumCdpErrs), "NumCdpErrs");
  // 18 is not the value of a named status, so the fallback text is returned.
  EXPECT_STREQ(Cdp::StatusToString(static_cast<Cdp::CdpStatus>(18)), "?");
}

TEST_F(CdpTest, FromNtscPairs) {
  const unsigned char pairs[4] = {0x94, 0x20, 0x91, 0xFF};
  // Field 1 takes the first two bytes and field 2 the last two. The pair 91 FF is carried with
  // control byte F9, which is type 1 with the valid flag cleared. At 25 frames the rate code is 0
  // and the check fails, but the ten triples are already in place by then.
  struct Case {
    VxFieldId id;
    VxFrameRate rate;
    Cdp::CdpStatus status;
    unsigned count;
    char const* first;
  } const cases[] = {
      {vxField1, vxFrmRate5994, Cdp::CdpOk, 10, "FC 94 20"},
      {vxField2, vxFrmRate5994, Cdp::CdpOk, 10, "F9 91 FF"},        // 0xFF: not valid
      {vxFieldBoth, vxFrmRate2997, Cdp::CdpOk, 20, "FC 94 20 F9 91 FF"},
      {vxField1, vxFrmRate25, Cdp::CdpErrSanityCheckFr, 10, "FC 94 20"},
  };
  for (Case const& c : cases) {
    Cdp cdp;
    EXPECT_EQ(cdp.SetFromNtscCc(pairs, c.id, c.rate), c.status) << c.id;
    EXPECT_EQ(cdp.GetCcData().count(), c.count);
    Bytes t = triplesOf(cdp);
    std::string want = c.first;
    EXPECT_EQ(anctest::hex(t).substr(0, want.size()), want);
    // This holds for the refused rate too: the checksum is up to date even when the status is an
    // error.
    EXPECT_EQ(cdp.CalcChecksum(), cdp.GetFooter().checksum());
  }
  Cdp cdp;
  EXPECT_EQ(cdp.SetFromNtscCc(nullptr, vxField1, vxFrmRate5994), Cdp::CdpErrBadArgs);
  CdpLog log;
  cdp.SetFromNtscCc(pairs, vxField1, vxFrmRate25);
  EXPECT_EQ(log.text(), "Cdp::SanityCheckCcTypes: Invalid cdp_frame_rate '0' (SMPTE 334-2-2007 Table 3)\n");
}

TEST_F(CdpTest, CaptionQueries) {
  const unsigned char valid[4] = {0x94, 0x20, 0x80, 0x80};
  // FF FF leaves a field 2 triple in the packet with its valid flag cleared, so HasCc2() is true
  // while HasValidCc2() is false.
  const unsigned char noField2[4] = {0x94, 0x20, 0xFF, 0xFF};
  Cdp both, f2, none, empty;
  both.SetFromNtscCc(valid, vxFieldBoth, vxFrmRate2997);
  f2.SetFromNtscCc(valid, vxField2, vxFrmRate5994);
  none.SetFromNtscCc(noField2, vxFieldBoth, vxFrmRate2997);
  // forBoth is true as soon as one field has a valid pair, which is why the packet with field 2
  // alone passes.
  struct Case {
    char const* name;
    Cdp const& cdp;
    bool cc1, cc2, valid1, valid2, forBoth;
  } const cases[] = {
      {"both", both, true, true, true, true, true},
      {"field 2", f2, false, true, false, true, true},
      {"field 2 absent", none, true, true, true, false, true},
      {"empty", empty, false, false, false, false, false},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(c.cdp.HasCc1(), c.cc1) << c.name;
    EXPECT_EQ(c.cdp.HasCc2(), c.cc2) << c.name;
    EXPECT_EQ(c.cdp.HasValidCc1(), c.valid1) << c.name;
    EXPECT_EQ(c.cdp.HasValidCc2(), c.valid2) << c.name;
    EXPECT_EQ(c.cdp.HasValidCcForField(vxFieldBoth), c.forBoth) << c.name;
    EXPECT_FALSE(c.cdp.HasValidCcForField(static_cast<VxFieldId>(3))) << c.name;
  }
  unsigned char a = 0, b = 0;
  EXPECT_TRUE(both.GetNtscCc(vxField2, &a, &b));
  EXPECT_EQ(a, 0x80);
  // Either output pointer may be null when the caller wants just the other byte.
  EXPECT_TRUE(both.GetNtscCc(vxField1, &a, nullptr));
  EXPECT_EQ(a, 0x94);
  EXPECT_TRUE(f2.GetNtscCc(vxField2, nullptr, &b));
  EXPECT_FALSE(f2.GetNtscCc(vxField1, &a, &b));
  // A triple that is present but not valid counts as no data, and the request for both fields
  // below is refused because one pair can come from one field only.
  EXPECT_FALSE(none.GetNtscCc(vxField2, &a, &b));
  EXPECT_FALSE(both.GetNtscCc(vxFieldBoth, &a, &b));
  EXPECT_FALSE(empty.GetNtscCc(vxField1, &a, &b));
}

// Two field packets of ten triples each: NTSC triple first, DTVCC data after.
void fieldPackets(Cdp& f1, Cdp& f2) {
  const unsigned char pairs[4] = {0x14, 0x2C, 0x15, 0x2D};
  // An ASSERT in a helper returns from the helper alone; the calling test goes on after it.
  ASSERT_EQ(f1.SetFromNtscCc(pairs, vxField1, vxFrmRate5994), Cdp::CdpOk);
  ASSERT_EQ(f2.SetFromNtscCc(pairs, vxField2, vxFrmRate5994), Cdp::CdpOk);
  // The data bytes name packet and place: 0x11 to 0x19 for field 1, 0x31 to 0x39 for field 2. A
  // triple that a merge or split puts in the wrong place therefore changes the result. Place 1 of
  // field 1 gets type 3, which starts a DTVCC packet, and the others get type 2, which continues
  // one.
  for (unsigned i = 1; i < 10; ++i) {
    f1.SetTriple(i, 0x10 + i, 0x20 + i, i == 1 ? 3 : 2, 1);
    f2.SetTriple(i, 0x30 + i, 0x40 + i, 2, 1);
  }
}

TEST_F(CdpTest, MergeThenSplitGivesEachField) {
  Cdp f1, f2;
  fieldPackets(f1, f2);
  // Ten and ten make 20, the rate code goes from 7 to 4, and header and footer appear once, which
  // gives 73 bytes again.
  Cdp merged(&f1, &f2);
  ASSERT_EQ(merged.GetCcData().count(), 20u);
  EXPECT_EQ(merged.GetHeader().frameRateCode(), 4u);
  EXPECT_EQ(typesOf(merged)[0], 0u);
  EXPECT_EQ(typesOf(merged)[1], 1u);
  EXPECT_EQ(merged.SanityCheckCcTypes(), Cdp::CdpOk);
  EXPECT_EQ(merged.SizeInBytes(), 73u);

  // The field of the argument decides the order.
  Cdp other(&f2);
  // This packet starts out with field 2 and receives field 1 afterwards, yet the triples must
  // match the merge done the other way round.
  EXPECT_EQ(other.MergeCdp(&f1, vxField1), Cdp::CdpOk);
  EXPECT_EQ(triplesOf(other), triplesOf(merged));

  Cdp s1, s2;
  // Both splits read the same merged packet, so a split must leave its source as it was.
  EXPECT_EQ(s1.Split(&merged, vxField1), Cdp::CdpOk);
  EXPECT_EQ(s2.Split(&merged, vxField2), Cdp::CdpOk);
  EXPECT_EQ(triplesOf(s1), triplesOf(f1));
  EXPECT_EQ(triplesOf(s2), triplesOf(f2));
  EXPECT_EQ(s1.GetHeader().frameRateCode(), 7u);
  EXPECT_EQ(s2.GetTimeCode().bytes[3] & 0x80, 0x80);   // field flag of field 2
  EXPECT_EQ(s1.GetTimeCode().bytes[3] & 0x80, 0);
  EXPECT_EQ(s1.CalcChecksum(), s1.GetFooter().checksum());

  CdpLog log;
  // Split() needs a single field, so the id for both is refused. The calls after it cover a target
  // that already holds 20 triples, a source with just ten, an id that is no field, and a null
  // source.
  EXPECT_EQ(s1.Split(&merged, vxFieldBoth), Cdp::CdpErrInvalidFieldId);
  EXPECT_EQ(merged.MergeCdp(&f1, vxField1), Cdp::CdpErrMergeBadCcCount);
  EXPECT_EQ(s1.SplitCcData(&f1.GetCcData(), vxField1), Cdp::CdpErrSplitBadCcCount);
  EXPECT_EQ(s1.SplitCcData(&merged.GetCcData(), static_cast<VxFieldId>(3)), Cdp::CdpErrInvalidFieldId);
  EXPECT_EQ(s1.SplitCcData(nullptr, vxField1), Cdp::CdpErrSplitBadCcCount);
  Cdp swapped;
  swapped.SetDummyData(20, vxFrmRate2997, vxFieldBoth);
  // Place 0 now holds type 1, which does not fit a split for field 1. The split reports it.
  swapped.SetTriple(0, 1, 1, 1, 1);
  EXPECT_EQ(s1.SplitCcData(&swapped.GetCcData(), vxField1), Cdp::CdpErrUnexpectedCcType);
  EXPECT_EQ(s1.GetCcData().count(), 10u);   // the split went on
  std::string text = log.text();
  EXPECT_NE(text.find("Cdp::Split: id= 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Cdp::MergeCdp: Unsupported cc_count (existing= 20, new= 10)!\n"), std::string::npos);
  EXPECT_NE(text.find("Cdp::SplitCcData: Invalid field ID specified id= 3\n"), std::string::npos);
  EXPECT_NE(text.find("Cdp::SplitCcData: Field ID '1' does not match CC type '1'\n"), std::string::npos);
  EXPECT_NE(text.find("Cdp::SplitCcData: Can't split short/missing cc_data (ptr= "), std::string::npos);
}

TEST_F(CdpTest, VancPacketRoundTrip) {
  Cdp f1, f2;
  fieldPackets(f1, f2);
  Cdp frame(&f1, &f2);
  CdpReceiver r;
  ASSERT_EQ(frame.CreateVancPacket(&r, 0xBEEF, true), Cdp::CdpOk);
  ASSERT_EQ(r.packets.size(), 1u);
  // A copy and not a reference, because later calls add to r.packets and may move its elements.
  CdpReceiver::Packet const p = r.packets[0];
  EXPECT_EQ(p.did, 0x61);
  EXPECT_EQ(p.sdid, 0x01);
  EXPECT_EQ(p.line, 12u);
  EXPECT_TRUE(p.vertical);
  EXPECT_TRUE(p.luma);
  ASSERT_EQ(p.count, 73);
  // Checksum included, all bytes add up to 0 modulo 256.
  EXPECT_EQ(sum(p.bytes), 0u);
  // The counter passed in is written to header and footer alike, and into the Cdp itself as well
  // as the packet.
  EXPECT_EQ(frame.GetHeader().sequence(), 0xBEEFu);
  EXPECT_EQ(frame.GetFooter().sequence(), 0xBEEFu);

  Cdp back;
  ASSERT_EQ(fromVanc(back, p.bytes), Cdp::CdpOk);
  EXPECT_EQ(anctest::hex(back.GetHeader().bytes, 7), anctest::hex(frame.GetHeader().bytes, 7));
  EXPECT_EQ(triplesOf(back), triplesOf(frame));
  EXPECT_EQ(back.GetCcData().countByte, frame.GetCcData().countByte);
  EXPECT_EQ(anctest::hex(back.GetFooter().bytes, 4), anctest::hex(frame.GetFooter().bytes, 4));

  // The last argument changes the line from 12 to 9. With the same counter the bytes must be
  // identical to the first packet.
  ASSERT_EQ(back.CreateVancPacket(&r, 0xBEEF, false), Cdp::CdpOk);
  EXPECT_EQ(r.packets[1].line, 9u);
  EXPECT_EQ(r.packets[1].bytes, p.bytes);

  Cdp empty;
  EXPECT_EQ(empty.CreateVancPacket(&r, 1, false), Cdp::CdpErrNoDataInCdp);
  EXPECT_EQ(frame.CreateVancPacket(nullptr, 1, false), Cdp::CdpErrBadArgs);
  // Each failure is provoked alone: the buffer switch is set back before the packet is refused.
  // The count of two at the end shows that none of the failed calls left a packet behind.
  r.giveBuffer = false;
  EXPECT_EQ(frame.CreateVancPacket(&r, 1, false), Cdp::CdpErrNoPacketBuffer);
  r.giveBuffer = true;
  r.accept = false;
  EXPECT_EQ(frame.CreateVancPacket(&r, 1, false), Cdp::CdpErrAddPacketFailed);
  EXPECT_EQ(r.packets.size(), 2u);
}

TEST_F(CdpTest, VancBadCountIsSkipped) {
  // Rate code 4 calls for 20 triples, so 15 are refused. The section is still stepped over by its
  // own count, which is how the footer behind it can be read.
  Bytes b = wireCdp(4, 0x43, ccSection(15));
  CdpLog log;
  Cdp cdp;
  EXPECT_EQ(fromVanc(cdp, b), Cdp::CdpErrVancSetBadCcCount);
  // The flag is cleared along with the section, so the header does not announce captions that were
  // dropped.
  EXPECT_FALSE(cdp.GetHeader().has(Cdp::flagCcData));
  EXPECT_EQ(cdp.GetCcData().count(), 0u);
  EXPECT_EQ(cdp.GetFooter().bytes[0], 0x74);   // the footer after the skipped section was found
  EXPECT_EQ(cdp.GetFooter().sequence(), 0x0102u);
  EXPECT_NE(log.text().find("Cdp::SetFromVanc: Illegal cc_count '15' (expected '20'), trying to skip "
                            "cc_data section..."),
            std::string::npos)
      << log.text();
  // The expected count in the message follows the rate code: 10 for code 7, and -1 for code 3,
  // which has no count here.
  Bytes at5994 = wireCdp(7, 0x43, ccSection(15));
  fromVanc(cdp, at5994);
  EXPECT_NE(log.text().find("(expected '10')"), std::string::npos);
  Bytes at25 = wireCdp(3, 0x43, ccSection(15));
  fromVanc(cdp, at25);
  EXPECT_NE(log.text().find("(expected '-1')"), std::string::npos);
}

// Time code, captions, two service entries: every prefix is refused
// without a read past its end (the copies are exact heap blocks), and the
// whole packet comes back byte for byte.
TEST_F(CdpTest, VancSectionsAreBoundedAndServicesSurvive) {
  Bytes sections = {0x71, 0xC1, 0x82, 0x83, 0x04};
  Bytes cc = ccSection(20);
  sections.insert(sections.end(), cc.begin(), cc.end());
  Bytes svc = {0x73, 0xF2, 0xC1, 'e', 'n', 'g', 0xC1, 0x3F, 0xFF, 0xC2, 's', 'p', 'a', 0x40, 0x3E, 0xFE};
  sections.insert(sections.end(), svc.begin(), svc.end());
  Bytes b = wireCdp(4, 0xE3 | Cdp::flagSvcStart | Cdp::flagSvcComplete, sections, 0x0A0B);
  // Header, time code, 2 + 60 caption bytes, 2 + 7 + 7 service bytes and footer, 94 in all.
  ASSERT_EQ(b.size(), 7u + 5 + 62 + 16 + 4);

  Cdp cdp;
  ASSERT_EQ(fromVanc(cdp, b), Cdp::CdpOk);
  EXPECT_EQ(cdp.GetSvcInfo().count(), 2u);
  EXPECT_EQ(cdp.GetSvcInfo().entries[1].serviceNumber(), 2u);
  CdpReceiver r;
  // The counter must be the one the packet came with; another value would change header, footer
  // and checksum, and the bytes would no longer match.
  ASSERT_EQ(cdp.CreateVancPacket(&r, 0x0A0B, false), Cdp::CdpOk);
  EXPECT_EQ(anctest::hex(r.packets[0].bytes), anctest::hex(b));

  // Cut packets, with cdp_length as it was and as the cut length.
  for (unsigned len = 0; len < b.size(); ++len) {
    // The same object takes both attempts, and after each refusal it must be empty, so nothing of
    // a partly read packet remains.
    Cdp cut;
    EXPECT_NE(fromVanc(cut, b, len), Cdp::CdpOk) << len;
    EXPECT_FALSE(cut.HasData()) << len;
    Bytes relabelled = b;
    // With the length byte equal to the bytes given, the check of the length against the buffer
    // can't refuse the packet, and the bounds of the sections have to.
    relabelled[2] = static_cast<unsigned char>(len);
    EXPECT_NE(fromVanc(cut, relabelled, len), Cdp::CdpOk) << len;
    EXPECT_FALSE(cut.HasData()) << len;
  }
  // cdp_length says more than the bytes given, or less than its sections.
  Bytes longer = b;
  longer[2] = static_cast<unsigned char>(b.size() + 1);
  EXPECT_EQ(fromVanc(cdp, longer), Cdp::CdpErrUnexpectedError);
  Bytes shorter = b;
  // A length of 40 ends inside the captions, which run from byte 12 up to byte 74.
  shorter[2] = 40;
  EXPECT_EQ(fromVanc(cdp, shorter), Cdp::CdpErrUnexpectedError);
  // Bytes after cdp_length are not part of the packet.
  Bytes padded = b;
  padded.insert(padded.end(), {0, 0, 0});
  EXPECT_EQ(fromVanc(cdp, padded), Cdp::CdpOk);

  CdpLog log;
  Bytes notCdp = {0x12, 0x34, 0, 0, 0, 0, 0, 0};
  // The first two bytes, 12 34, are printed as 0x3412, so the message shows them with the low byte
  // first.
  EXPECT_EQ(fromVanc(cdp, notCdp), Cdp::CdpErrUnexpectedError);
  EXPECT_EQ(cdp.SetFromVanc(nullptr, 10), Cdp::CdpErrUnexpectedError);
  Bytes noFooter = wireCdp(4, 0x43, ccSection(20));
  // The footer id is the fourth byte from the end. The sections before it are intact, so the
  // packet is refused for the id and not for a length.
  noFooter[noFooter.size() - 4] = 0x75;
  EXPECT_EQ(fromVanc(cdp, noFooter), Cdp::CdpErrVancMissingFooterId);
  std::string text = log.text();
  EXPECT_NE(text.find("Cdp::SetFromVanc: Source buf doesn't appear to contain a CDP (0x3412)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Cdp::SetFromVanc: buf is null?!\n"), std::string::npos);
  EXPECT_NE(text.find("Cdp::SetFromVanc: CdpFooterId not where expected!\n"), std::string::npos);
}

// Packets read from VANC whose header flags a section that is not there, or
// whose cdp_length is not the size of what was read: what goes out is the
// packet kept, with the length byte equal to its size, and reads back.
TEST_F(CdpTest, VancPacketOutHasItsRealLength) {
  Bytes tc = {0x71, 0xC1, 0x82, 0x83, 0x04};
  Bytes svc = {0x73, 0xC1, 0xC1, 'e', 'n', 'g', 0xC1, 0x3F, 0xFF};
  Bytes cc = ccSection(20);
  // The first argument is taken by value, so tc and cc can be used again for the next case.
  auto join = [](Bytes a, Bytes const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Two bytes behind the footer that cdp_length counts.
  Bytes longer = join(wireCdp(4, 0x43, cc), {0, 0});
  // The length byte says 75, while header, captions and footer make 73; the packet sent out must
  // say 73.
  longer[2] = static_cast<unsigned char>(longer.size());
  struct Case {
    char const* what;
    Bytes bytes;
    unsigned char flagsKept;   // of time code, captions and service info
    unsigned size;             // 0: no data left, no packet
  } const cases[] = {
      {"time code flagged, absent", wireCdp(4, 0xC3, cc), Cdp::flagCcData, 7 + 62 + 4},
      {"captions flagged, absent", wireCdp(4, 0xC3, tc), Cdp::flagTimeCode, 7 + 5 + 4},
      {"service info flagged, absent", wireCdp(4, 0xE3, join(tc, cc)), Cdp::flagTimeCode | Cdp::flagCcData,
       7 + 5 + 62 + 4},
      {"only absent sections", wireCdp(4, 0xE3, {}), 0, 0},
      {"bad caption count skipped", wireCdp(4, 0x63, join(ccSection(15), svc)), Cdp::flagSvcInfo, 7 + 9 + 4},
      {"cdp_length beyond the footer", longer, Cdp::flagCcData, 7 + 62 + 4},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Cdp cdp;
    // The status is not checked, because a packet with a bad caption count reports an error and
    // still keeps its other sections.
    fromVanc(cdp, c.bytes);
    EXPECT_EQ(cdp.GetHeader().flags() & (Cdp::flagTimeCode | Cdp::flagCcData | Cdp::flagSvcInfo), c.flagsKept);
    CdpReceiver r;
    if (!c.size) {
      // With every flagged section absent nothing is kept, and sending is refused instead of
      // producing a bare header and footer.
      EXPECT_EQ(cdp.CreateVancPacket(&r, 7, false), Cdp::CdpErrNoDataInCdp);
      continue;
    }
    ASSERT_EQ(cdp.CreateVancPacket(&r, 7, false), Cdp::CdpOk);
    CdpReceiver::Packet const& p = r.packets.at(0);
    EXPECT_EQ(p.count, c.size);
    EXPECT_EQ(p.bytes[2], c.size);
    EXPECT_EQ(sum(p.bytes), 0u);
    Cdp back;
    EXPECT_EQ(fromVanc(back, p.bytes), Cdp::CdpOk);
    // Reading the output back tests the length byte and the flags together: a flag left set for a
    // missing section would upset the second read.
    EXPECT_EQ(back.SizeInBytes(), c.size);
  }
}

TEST_F(CdpTest, MergeKeepsServicesOnce) {
  Cdp f1, f2;
  fieldPackets(f1, f2);
  Bytes svc1 = {0x73, 0xC1, 0xC1, 'e', 'n', 'g', 0xC1, 0x3F, 0xFF};
  // The second list repeats the entry of the first and adds service 5. The low bits of its info
  // byte give two entries, and its flag bit 0x10 differs from the 0x40 of the first list.
  Bytes svc2 = {0x73, 0x92, 0xC1, 'e', 'n', 'g', 0xC1, 0x3F, 0xFF, 0xC5, 'd', 'e', 'u', 0x40, 0x3F, 0xFF};
  Bytes sec1 = ccSection(10), sec2 = ccSection(10, 1);
  sec1.insert(sec1.end(), svc1.begin(), svc1.end());
  sec2.insert(sec2.end(), svc2.begin(), svc2.end());
  ASSERT_EQ(fromVanc(f1, wireCdp(7, 0x63, sec1)), Cdp::CdpOk);
  ASSERT_EQ(fromVanc(f2, wireCdp(7, 0x63, sec2)), Cdp::CdpOk);
  ASSERT_EQ(f1.MergeField2FromCdp(&f2), Cdp::CdpOk);
  EXPECT_EQ(f1.GetSvcInfo().count(), 2u);
  EXPECT_EQ(f1.GetSvcInfo().entries[1].serviceNumber(), 5u);
  // The flags of both lists are joined: 0x40 from the first and 0x10 from the second give 0x50,
  // and the change bit 0x20 stays clear because neither list has it.
  EXPECT_EQ(f1.GetSvcInfo().info & 0x70, 0x50);   // start and complete
  EXPECT_TRUE(f1.GetHeader().has(Cdp::flagSvcInfo | Cdp::flagSvcStart | Cdp::flagSvcComplete));
  EXPECT_FALSE(f1.GetHeader().has(Cdp::flagSvcChange));
  // Two entries of seven bytes make the 14; a repeated entry kept twice would make it 21.
  EXPECT_EQ(f1.SizeInBytes(), 7u + 62 + 2 + 14 + 4);
}

TEST_F(CdpTest, FromA53UserData) {
  Bytes stream(64, 0);
  Bytes cc = ccSection(20);
  // The first two bytes of the section, id and count, are left out, since SetFromA53() is given
  // the offset of the first triple and the count as arguments. The 60 bytes fill places 3 to 62 of
  // the 64.
  std::copy(cc.begin() + 2, cc.end(), stream.begin() + 3);
  MpegEs es(stream.data(), static_cast<unsigned>(stream.size()));
  // A count of 31 is cut to 20, ten stays ten, and two are stored in a packet of 20. Counts 5 and
  // 0 are refused. Twenty triples from offset 10 would end at 70, past the 64 bytes. With offset
  // 0xFFFFFFF0 the sum wraps to 44 in 32 bits, which would look as if it fitted.
  struct Case {
    unsigned offset, count;
    Cdp::CdpStatus status;
    unsigned stored;
  } const cases[] = {
      {3, 20, Cdp::CdpOk, 20},          {3, 31, Cdp::CdpOk, 20},
      {3, 10, Cdp::CdpOk, 10},          {3, 2, Cdp::CdpOk, 20},
      {3, 5, Cdp::CdpErrA53SetBadCcCount, 0}, {3, 0, Cdp::CdpErrA53SetBadCcCount, 0},
      {10, 20, Cdp::CdpErrBlockReadFailed, 0}, {0xFFFFFFF0u, 20, Cdp::CdpErrBlockReadFailed, 0},
  };
  CdpLog log;
  for (Case const& c : cases) {
    Cdp cdp;
    es.MaskErrorMessages(true);
    EXPECT_EQ(cdp.SetFromA53(&es, c.offset, c.count, vxFrmRate2997), c.status) << c.count;
    if (c.status != Cdp::CdpOk) continue;
    EXPECT_EQ(cdp.GetCcData().count(), c.stored) << c.count;
    // The comparison covers the triples taken from the stream. For a count of two that is six
    // bytes; the places behind them are not compared.
    unsigned n = c.count < 20 ? c.count : 20;
    EXPECT_EQ(anctest::hex(triplesOf(cdp).data(), 3 * n), anctest::hex(cc.data() + 2, 3 * n));
    EXPECT_EQ(cdp.GetHeader().frameRateCode(), 4u);
    EXPECT_EQ(cdp.CalcChecksum(), cdp.GetFooter().checksum());
  }
  Cdp cdp;
  EXPECT_EQ(cdp.SetFromA53(nullptr, 0, 20, vxFrmRate2997), Cdp::CdpErrBadArgs);
  EXPECT_NE(log.text().find("Cdp::SetFromA53: Bad ccCount == 5\n"), std::string::npos);
  EXPECT_NE(log.text().find("Cdp::SetFromA53: Block read failed?! ccCount == 20\n"), std::string::npos);
}

// An SEI NAL unit with ATSC cc_data: ntsc line 21 triples, then DTVCC
// triples, data bytes counting up from base.
std::vector<unsigned char> a53CcUnit(unsigned count, unsigned ntsc, unsigned char base) {
  std::vector<unsigned char> payload = {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03,
                                        static_cast<unsigned char>(0xC0 | count), 0xFF};
  for (unsigned i = 0; i < count; ++i) {
    unsigned type = i < ntsc ? i : DTVChannelPacketData;
    payload.push_back(static_cast<unsigned char>(0xFC | type));
    payload.push_back(static_cast<unsigned char>(base + i));
    payload.push_back(static_cast<unsigned char>(base + i));
  }
  payload.push_back(0xFF);
  // The payload size is written as a single byte, so it must stay below 255; 20 triples make 10 +
  // 60 + 1 = 71. No emulation prevention bytes are needed, because each triple begins with 0xFC or
  // more and so two zero data bytes are not followed by a small value.
  std::vector<unsigned char> unit = {0, 0, 0, 1, 0x06, 0x04, static_cast<unsigned char>(payload.size())};
  unit.insert(unit.end(), payload.begin(), payload.end());
  unit.push_back(0x80);
  return unit;
}

// A field pair: each coded picture's units (SEI or nothing) before its slice.
struct AvcFieldPair {
  AvcFieldPair(std::vector<unsigned char> const& first, std::vector<unsigned char> const& second) {
    static unsigned char const aud[] = {0, 0, 0, 1, 0x09, 0xF0};
    static unsigned char const slice[] = {0, 0, 0, 1, 0x41, 0x9A, 0x21, 0x6C};
    bytes.assign(aud, aud + sizeof aud);
    bytes.insert(bytes.end(), first.begin(), first.end());
    bytes.insert(bytes.end(), slice, slice + sizeof slice);
    bytes.insert(bytes.end(), second.begin(), second.end());
    bytes.insert(bytes.end(), slice, slice + sizeof slice);
    // Taken only now, because the inserts above can move the storage of bytes. The reader is given
    // the addresses of entry and nal, so the object must stay where it was built.
    entry.start = bytes.data();
    entry.length = bytes.size();
    es.reset(new AvcEs(&entry, 1, nal, sizeof nal, vxFrmRate2997, false, AvcEs::kNoScanLimit));
  }
  std::vector<unsigned char> bytes;
  simpleSgl_s entry;
  unsigned char nal[1024];
  // Declared last and so destroyed first, while the buffers it was given still exist.
  std::unique_ptr<AvcEs> es;
};

// Two pictures of 20 triples each hold 36 DTVCC triples for 18 places:
// the places fill in order and the rest is dropped.
TEST_F(CdpTest, FromAvcSeiStopsAtTheLastPlace) {
  // The bases 0x00 and 0x40 show which picture a triple came from.
  AvcFieldPair both(a53CcUnit(20, 2, 0x00), a53CcUnit(20, 2, 0x40));
  Cdp cdp;
  EXPECT_EQ(cdp.SetFromA72(both.es.get(), vxFrmRate2997), Cdp::CdpOk);
  ASSERT_EQ(cdp.GetCcData().count(), 20u);
  EXPECT_EQ(cdp.GetCcData().data[0].data1(), 0x40);   // the second picture's NTSC triples win
  EXPECT_EQ(cdp.GetCcData().data[1].data1(), 0x41);
  EXPECT_EQ(cdp.GetCcData().data[2].data1(), 0x02);
  // 0x13 is 19, the last triple of the first picture. Its 18 DTVCC triples fill places 2 to 19, so
  // those of the second picture find no room.
  EXPECT_EQ(cdp.GetCcData().data[19].data1(), 0x13);
  EXPECT_EQ(cdp.GetCcData().id, 0x72);
  EXPECT_EQ(cdp.GetCcData().countByte, 0xF4);

  AvcFieldPair one({}, a53CcUnit(10, 1, 0x20));
  EXPECT_EQ(cdp.SetFromA72(one.es.get(), vxFrmRate5994), Cdp::CdpOk);
  EXPECT_EQ(cdp.GetCcData().count(), 10u);
  EXPECT_EQ(cdp.GetCcData().data[2].data1(), 0x21);

  AvcFieldPair bad(a53CcUnit(12, 2, 0), {});
  EXPECT_EQ(cdp.SetFromA72(bad.es.get(), vxFrmRate2997), Cdp::CdpErrA53SetBadCcCount);
  EXPECT_EQ(cdp.SetFromA72(nullptr, vxFrmRate2997), Cdp::CdpErrBadArgs);
}

TEST_F(CdpTest, FromTriplesAndSanity) {
  unsigned char triples[10][3];
  for (unsigned i = 0; i < 10; ++i) {
    // 0xFC is a valid field 1 triple and 0xFE valid DTVCC data, the layout that the check accepts
    // for ten triples at rate code 7.
    triples[i][0] = i == 0 ? 0xFC : 0xFE;
    triples[i][1] = triples[i][2] = static_cast<unsigned char>(i);
  }
  Cdp cdp;
  EXPECT_EQ(cdp.SetFromTriples(triples), Cdp::CdpOk);
  EXPECT_EQ(cdp.GetHeader().frameRateCode(), 7u);
  EXPECT_EQ(cdp.GetCcData().count(), 10u);
  triples[1][0] = 0xFC;   // a valid field-1 triple in place 1 at 59.94
  triples[4][0] = 0xFD;
  triples[5][0] = 0xF8;   // not valid: not checked
  CdpLog log;
  EXPECT_EQ(cdp.SetFromTriples(triples), Cdp::CdpErrSanityCheckType);
  std::string text = log.text();
  EXPECT_EQ(vxtest::countOf(text, "Incorrect cc_type"), 2u) << text;
  // The raw value is four bytes read low byte first: FC 01 01 of triple 1, then FE, the first byte
  // of triple 2.
  EXPECT_NE(text.find("Cdp::SanityCheckCcTypes: Incorrect cc_type '0' for triple[1], cc_count= 10, "
                      "frameRate= 7, data= 01 01 (raw=0xfe0101fc)\n"),
            std::string::npos)
      << text;
  // Places run from 0 to 19, so 20 is refused. In the next call type 7 and valid 3 are wider than
  // their bits, and the control byte still comes out as 0xFF.
  EXPECT_FALSE(cdp.SetTriple(20, 0, 0, 0, 0));
  EXPECT_TRUE(cdp.SetTriple(19, 1, 2, 7, 3));
  EXPECT_EQ(cdp.GetCcData().data[19].bytes[0], 0xFF);
}

// Copying with a field id: the field-1 path keeps the captions, the
// field-2 path of a ten-triple source falls back to dummy data.
TEST_F(CdpTest, SetWithFieldIds) {
  Cdp f1, f2;
  fieldPackets(f1, f2);
  Cdp copy;
  EXPECT_EQ(copy.Set(&f1), Cdp::CdpOk);
  EXPECT_EQ(triplesOf(copy), triplesOf(f1));
  EXPECT_EQ(copy.Set(&f1, vxField1), Cdp::CdpOk);
  EXPECT_EQ(triplesOf(copy), triplesOf(f1));
  EXPECT_EQ(copy.Set(&f2, vxField2), Cdp::CdpOk);
  EXPECT_EQ(typesOf(copy)[0], 1u);
  // The first triple of f2 is valid, so a cleared flag shows that the captions were replaced and
  // not copied.
  EXPECT_FALSE(copy.GetCcData().data[0].valid());
  EXPECT_EQ(copy.Set(&copy), Cdp::CdpOk);   // from itself
  EXPECT_EQ(copy.Set(nullptr), Cdp::CdpErrBadArgs);
  Cdp none;
  EXPECT_EQ(copy.Set(&none, vxField1), Cdp::CdpErrSplitBadCcCount);
}

TEST_F(CdpTest, A53UserData) {
  Cdp cdp;
  const unsigned char hi[4] = {0xC8, 0xC9, 0x80, 0x80};   // "HI" with odd parity
  ASSERT_EQ(cdp.SetFromNtscCc(hi, vxFieldBoth, vxFrmRate2997), Cdp::CdpOk);
  // Start code, identifier, three bytes for type, count and em_data, 60 bytes of triples and the
  // closing marker: 72 in all.
  Bytes out(4 + 4 + 3 + 60 + 1);
  MpegEs es(out.data(), static_cast<unsigned>(out.size()));
  ASSERT_TRUE(Cdp::WriteAsA53(cdp, &es));
  EXPECT_EQ(anctest::hex(out.data(), 13), "00 00 01 B2 47 41 39 34 03 D4 FF FC C8");
  EXPECT_EQ(out.back(), 0xFF);
  EXPECT_EQ(anctest::hex(out.data() + 11, 60), anctest::hex(triplesOf(cdp)));

  // One byte too few is enough to make the write fail.
  Bytes small(out.size() - 1);
  MpegEs tight(small.data(), static_cast<unsigned>(small.size()));
  tight.MaskErrorMessages(true);
  EXPECT_FALSE(Cdp::WriteAsA53(cdp, &tight));
  EXPECT_FALSE(Cdp::WriteAsA53(cdp, nullptr));
}

// A CEA-608 byte with its odd-parity bit.
unsigned char parity(unsigned char b) {
  // The builtin returns 1 for an odd number of ones, and such a byte is kept. 'H' is 0x48 with two
  // ones and becomes 0xC8; 'I' is 0x49 with three and stays. The padding byte 0x80 has a single
  // one and also passes unchanged.
  return static_cast<unsigned char>(__builtin_parity(b) ? b : b | 0x80);
}

// A/53 user data written for each picture of a real MPEG-2 stream (ffmpeg
// makes it, without B-pictures so coded order is display order) and placed
// in front of the picture's first slice: ffmpeg's caption decoder shows the
// pop-on text "HI" the packets carry.
TEST_F(CdpTest, A53UserDataDecodesInFfmpeg) {
  if (system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string cd = "cd '" + dir.path() + "' && ";
  ASSERT_EQ(system((cd + "ffmpeg -v error -f lavfi -i testsrc=size=720x480:rate=30000/1001 -t 1 "
                         "-c:v mpeg2video -g 12 -bf 0 -f mpeg2video in.m2v").c_str()),
            0);
  std::string in = vxtest::readFile(dir / "in.m2v");
  ASSERT_GT(in.size(), 1000u);

  // Field 1 of each frame: resume caption loading, "HI", end of caption,
  // padding, then erase the displayed caption.
  std::vector<std::pair<unsigned char, unsigned char>> field1 = {{0x14, 0x20}, {'H', 'I'}, {0x14, 0x2F}};
  // The padding fills places 3 to 22, so the erase command goes to picture 23 and the text stays
  // up in between.
  field1.resize(23, {0x80, 0x80});
  field1.push_back({0x14, 0x2C});
  std::string out;
  size_t at = 0;
  unsigned pictures = 0;
  // The lengths are given because the strings contain zero bytes, at which the plain constructor
  // would stop.
  const std::string pictureStart("\0\0\1\0", 4), startPrefix("\0\0\1", 3);
  for (size_t pic; (pic = in.find(pictureStart, at)) != std::string::npos; ++pictures) {
    // Searching starts behind the picture start code. Start codes with a value outside 0x01 to
    // 0xAF, such as extensions, are passed over, so the user data goes after the picture's headers
    // and directly before its first slice.
    size_t slice = pic + 4;
    while ((slice = in.find(startPrefix, slice)) != std::string::npos && slice + 3 < in.size() &&
           !(static_cast<unsigned char>(in[slice + 3]) >= 0x01 && static_cast<unsigned char>(in[slice + 3]) <= 0xAF))
      slice += 3;
    ASSERT_NE(slice, std::string::npos) << pictures;
    out += in.substr(at, slice - at);
    // Pictures beyond the list get padding, so that each picture carries a packet.
    auto pair = pictures < field1.size() ? field1[pictures] : std::pair<unsigned char, unsigned char>(0x80, 0x80);
    const unsigned char ntsc[4] = {parity(pair.first), parity(pair.second), 0x80, 0x80};
    Cdp cdp;
    ASSERT_EQ(cdp.SetFromNtscCc(ntsc, vxFieldBoth, vxFrmRate2997), Cdp::CdpOk);
    Bytes a53(4 + 4 + 3 + 60 + 1);
    MpegEs es(a53.data(), static_cast<unsigned>(a53.size()));
    ASSERT_TRUE(Cdp::WriteAsA53(cdp, &es));
    out.append(a53.begin(), a53.end());
    // The slice itself has not been copied yet; it goes out with the next picture's headers, or
    // after the loop for the last picture.
    at = slice;
  }
  out += in.substr(at);
  // More pictures than list entries means that the erase command did reach the stream.
  ASSERT_GT(pictures, field1.size());
  vxtest::writeFile(dir / "cc.m2v", out);
  ASSERT_EQ(system((cd + "ffmpeg -v error -f lavfi -i 'movie=cc.m2v[out0+subcc]' -map 0:1 -f srt cc.srt").c_str()), 0);
  std::string srt = vxtest::readFile(dir / "cc.srt");
  EXPECT_TRUE(vxtest::contains(srt, "HI</font>")) << srt;
  // A single cue shows that the text was displayed once and not repeated or split by the padding.
  EXPECT_EQ(vxtest::countOf(srt, "-->"), 1u) << srt;
}

TEST_F(CdpTest, PrintsCaptions) {
  Cdp cdp;
  const unsigned char hi[4] = {0xC8, 0x49, 0x80, 0x80};
  cdp.SetFromNtscCc(hi, vxFieldBoth, vxFrmRate2997);
  // The parity bit is dropped first: 0xC8 becomes 0x48, 'H'. 0x94 becomes 0x14, a control code,
  // and is shown as a dot.
  EXPECT_EQ(cdp.GetPrintable(0xC8), 'H');
  EXPECT_EQ(cdp.GetPrintable(0x94), '.');
  CdpLog log;
  cdp.PrintCcData(true, 42);
  cdp.PrintCcData(false, 43);
  std::string text = log.text();
  EXPECT_NE(text.find("[42 @"), std::string::npos) << text;
  EXPECT_NE(text.find("] cc_count = 20\n"), std::string::npos);
  // The printed type is one more than the stored cc_type here: 1 for field 1 and 2 for field 2.
  // Both calls print the first triple, but the padding in the second is printed by one call only.
  EXPECT_EQ(vxtest::countOf(text, "   cc_data[0] type= 1: c8 49 \"HI\"\n"), 2u);
  EXPECT_EQ(vxtest::countOf(text, "   cc_data[1] type= 2: 80 80 \"..\"\n"), 1u);
}

}  // namespace
