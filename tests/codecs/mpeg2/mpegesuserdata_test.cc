// MpegEs picture user data: the kinds and the cursor each leaves, the
// maker's records (masking, captions, replacing time codes, VBI frames),
// time codes and captions over every kind with the debug switches, ATSC
// captions and AFD with their writers, and the same user data spliced into
// ffmpeg streams as ffmpeg itself reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/common/vbiframeheader.h"
#include "codecs/mpeg2/mpeges.h"
#include "mpeges_testutil.h"
#include "vxtest.h"

namespace mpegesuserdata_test_detail {

using mpegestest::Buffer;
using mpegtest::bytes;

// A macro, because the return hidden in GTEST_SKIP has to leave the test itself.
#define REQUIRE_FFMPEG() \
  if (!mpegtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed"

// Sets mpegEsDebug for a scope.
class EsDebug {
public:
  // m_old takes the current value before the body overwrites it. Scopes can therefore be nested,
  // each giving back what it found.
  explicit EsDebug(unsigned v) : m_old(mpegEsDebug) { mpegEsDebug = v; }
  // Also runs when a failed ASSERT returns early, so a debug value does not leak into the tests
  // that follow.
  ~EsDebug() { mpegEsDebug = m_old; }

private:
  unsigned m_old;
};

VxTcData timecode(unsigned h, unsigned m, unsigned s, unsigned f) {
  VxTcData tc;
  // Zeroed before the time is set, since equal() compares both whole words and must not see
  // leftover bits.
  tc.Zero();
  tc.SetTime(h, m, s, f, false, false);
  return tc;
}

// The maker's 21-byte record of a kind, from a record made by the setters.
std::string vexmarRecord(VxUdTag kind, VxTcData const& tc, unsigned char const cc[4]) {
  MpegVbiUserData ud;
  MpegEs::SetVbi(&ud, cc[0], cc[1], cc[2], cc[3], &tc);
  // SetVbi() fills the whole record; this then overwrites the kind, the byte behind 00 00 01 B2 00
  // D0 28. The rest of the record is the same for each kind, so tests can vary the kind alone.
  ud.header[7] = static_cast<uint8_t>(kind);
  unsigned char b[MpegVbiUserData::kSize];
  ud.toBytes(b);
  // Built with an explicit length, because the record contains zero bytes.
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}

// An ATSC caption packet: 0xC3 carries the entry count 3 in its low five bits. The entries are a
// valid field 1 pair (0xFC), a valid field 2 pair (0xFD) and an unused one (0xFA), and 0xFF closes
// the packet.
std::string const kGa94Captions = bytes({'G', 'A', '9', '4', 3, 0xC3, 0xFF, 0xFC, 0x14, 0x2C, 0xFD, 0x80, 0x80, 0xFA,
                                         0, 0, 0xFF});

std::string smpteTimecodeBlock(VxTcData const& tc) {
  // Exactly one block: 4 bytes of start code, 2 of identifier and 10 for a single time code pack.
  Buffer b(std::string(16, '\0'));
  MpegEs es(b.data(), b.size());
  // EXPECT and not ASSERT, since ASSERT returns without a value and so cannot be used in a
  // function that returns a string.
  EXPECT_TRUE(es.WriteTimecodeSmpte328(&tc, seiIdTimecode1));
  return b.str();
}

bool equal(VxTcData const& a, VxTcData const& b) { return a.LowWord() == b.LowWord() && a.HighWord() == b.HighWord(); }

}  // namespace mpegesuserdata_test_detail

// Walks through the identifiers that FindUserDataStartCode tells apart. In each case the tag is
// the fourth byte behind the start code, even for unknown data, while the cursor stops at a place
// that depends on the kind: on the kind byte for the maker's record, behind all four bytes for
// ATSC and AFD, right behind the start code for unknown data.
TEST(MpegEsUserData, KindsAndCursor) {
  using namespace mpegesuserdata_test_detail;
  struct Case {
    std::string id;
    MpegEs::UserDataType type;
    unsigned tag;
    unsigned cursor;   // behind the start code's offset
  } const cases[] = {
      {bytes({0x00, 0xD0, 0x28, 0x03}), MpegEs::UdVexmar, 3, 7},
      {bytes({0x00, 0x01, 0x03, 0x11}), MpegEs::UdSmpte328, 0x11, 6},
      {"GA94", MpegEs::UdAtsc, '4', 8},
      {"DTG1", MpegEs::UdAfd, '1', 8},
      {bytes({0x73, 0x52, 0x01, 0x02}), MpegEs::UdGxf, 2, 6},
      {"ABCD", MpegEs::UdNone, 'D', 4},
      {bytes({0x00, 0xD1, 0x28, 0x03}), MpegEs::UdNone, 3, 4},
  };
  for (Case const& c : cases) {
    Buffer f(mpegestest::frame(mpegestest::userData(c.id + "xyzw")));
    MpegEs es(f.data(), f.size());
    // Preset to a kind, so that the cases expecting UdNone fail if the call leaves the variable
    // alone.
    MpegEs::UserDataType type = MpegEs::UdAfd;
    unsigned at = 0;
    VxUdTag tag = vxUdTagNone;
    ASSERT_TRUE(es.FindUserDataStartCode(&type, &at, &tag)) << c.id;
    EXPECT_EQ(type, c.type) << c.id;
    EXPECT_EQ(tag, c.tag) << c.id;
    // The cursor is compared relative to the start code found, which makes the check independent
    // of the headers in front.
    EXPECT_EQ(es.GetOffset(nullptr), at + c.cursor) << c.id;
    // Only the first slice and the end are left.
    EXPECT_FALSE(es.FindUserDataStartCode(&type, &at, &tag));
    // A failed search still reports the start code at which it stopped, and the next call goes on
    // behind it: first the slice, then the end.
    EXPECT_EQ(at, f.size() - 16);
    EXPECT_FALSE(es.FindUserDataStartCode(&type, &at, &tag));
    EXPECT_EQ(at, f.size() - 8);
  }
  // No start code at all.
  Buffer none(bytes({1, 2, 3, 4, 5}));
  MpegEs es(none.data(), none.size());
  unsigned at = 0;
  // The cast names the pointer type, so that a bare nullptr does not leave the choice of overload
  // open.
  EXPECT_FALSE(es.FindUserDataStartCode(static_cast<MpegEs::UserDataType*>(nullptr), &at, nullptr));
  EXPECT_EQ(at, MpegEs::kNone);
}

// Writes a record, reads it back and replaces its time code. The expected bytes show the layout: 8
// bytes of header with the kind last, 9 for the time code and its mask, then 4 caption bytes, 21
// in all.
TEST(MpegEsUserData, VexmarRecords) {
  using namespace mpegesuserdata_test_detail;
  // A time code of eight zero bytes is stored as 0xFF with every mask bit
  // and reads back as zeros; zero caption bytes are written as 0x80.
  VxTcData zero;
  zero.Zero();
  MpegVbiUserData ud;
  ASSERT_TRUE(MpegEs::SetTimecode(&ud, &zero));
  EXPECT_EQ(ud.mask, 0xFF);
  EXPECT_EQ(ud.tc.LowWord(), 0xFFFFFFFFu);
  EXPECT_EQ(ud.tc.HighWord(), 0xFFFFFFFFu);
  ASSERT_TRUE(MpegEs::SetClosedCaption(&ud, 0, 0x41, 0, 0x42));
  // Filled with 0x55, so that a byte the writer skips shows up in the comparison.
  Buffer out(std::string(21, '\x55'));
  MpegEs writer(out.data(), out.size());
  ASSERT_TRUE(writer.Write(&ud, false));
  EXPECT_EQ(out.str(), bytes({0, 0, 1, 0xB2, 0, 0xD0, 0x28, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0x80, 0x41, 0x80, 0x42}));
  MpegEs reader(out.data(), out.size());
  MpegVbiUserData back;
  ASSERT_TRUE(reader.GetVexmarUserData(&back));
  EXPECT_TRUE(equal(back.tc, zero));
  // Written as 0xFF, the mask is back at 0 after reading: the reader undoes the masking and does
  // not just hand over the stored bytes.
  EXPECT_EQ(back.mask, 0);
  {
    vxtest::LogCapture log;
    EXPECT_FALSE(writer.Write(static_cast<MpegVbiUserData*>(nullptr), false));
    EXPECT_TRUE(log.has("MpegEs::Write: null arg\n"));
  }

  // Replacing the time code: a time-code-only record is refused without a
  // write; a kind-1 record changes in bytes 8 to 16 only.
  unsigned char const cc[4] = {0x14, 0x2C, 0x80, 0x80};
  VxTcData const old = timecode(1, 2, 3, 4), now = timecode(10, 0, 20, 0);
  // Both records are built from the same values and differ in the kind byte alone, so the
  // different outcome depends on that byte.
  for (VxUdTag kind : {vxUdTagTimecode, vxUdTagVbi}) {
    std::string const rec = vexmarRecord(kind, old, cc);
    Buffer f(mpegestest::frame(rec));
    std::string const before = f.str();
    MpegEs es(f.data(), f.size());
    EXPECT_EQ(es.ReplaceTimecodesFromUserData(&now, true), kind == vxUdTagVbi);
    std::string const after = f.str();
    size_t const at = before.find(rec);
    for (size_t i = 0; i < after.size(); ++i) {
      // Nine bytes, the time code with its mask. The caption bytes from 17 on and the 8 header
      // bytes must keep their values, and for the refused record so must the whole frame.
      bool inTime = kind == vxUdTagVbi && i >= at + 8 && i <= at + 16;
      if (!inTime) {
        EXPECT_EQ(after[i], before[i]) << "byte " << i;
      }
    }
    VxTcData tc;
    // Starts as true, because the maker's time code is expected to report false.
    bool reorder = true;
    // A new object, so that the check reads from the start of the frame, wherever the edit left
    // its cursor.
    MpegEs check(f.data(), f.size());
    ASSERT_TRUE(check.GetVexmarTimecode(&tc, &reorder));
    EXPECT_TRUE(equal(tc, kind == vxUdTagVbi ? now : old));
    EXPECT_FALSE(reorder);
  }
}

// A VBI frame can follow a kind 1 record directly or sit in user data of kind 4. The table expects
// the offset of the VBI header in both forms and the reorder flag that goes with each: true for
// kind 1, false for kind 4.
TEST(MpegEsUserData, VbiFrames) {
  using namespace mpegesuserdata_test_detail;
  unsigned char const cc[4] = {0x80, 0x80, 0x80, 0x80};
  VxTcData const tc = timecode(0, 0, 1, 2);
  std::string const rec1 = vexmarRecord(vxUdTagVbi, tc, cc);
  // Lines 10 and 11, luma, 8 bits: two lines of 720 bytes per field.
  std::string const vbiHeader = bytes({9, 1, 2, 0xFF, 0x01, 0x0C, 0x01, 0x81, 0xDF});
  // 2 lines of 720 bytes for each of 2 fields, 2880 in all, the number that the refusal further
  // down reports.
  std::string lines(2 * 720 * 2, '\0');
  // The values run from 16 to 215. None is zero, so the line data cannot look like a start code to
  // the search.
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = static_cast<char>(0x10 + i % 200);
  std::string const kind4 = bytes({0, 0, 1, 0xB2, 0, 0xD0, 0x28, 4}) + vbiHeader + lines;
  struct Case {
    std::string ud;
    // 21 is the length of a kind 1 record and 8 that of the bare header. In the last case a
    // time-code-only record has to be passed over first, hence 21 + 8 = 29.
    unsigned offset;   // from the user data's start; kNone for none
    bool reorder;
  } const cases[] = {
      {rec1, MpegEs::kNone, true},
      {rec1 + vbiHeader + lines, 21, true},
      {kind4, 8, false},
      {vexmarRecord(vxUdTagTimecode, tc, cc) + kind4, 21 + 8, false},
  };
  for (Case const& c : cases) {
    std::string const frame = mpegestest::frame(c.ud);
    Buffer f(frame);
    unsigned const ud = static_cast<unsigned>(frame.find(c.ud));
    MpegEs es(f.data(), f.size());
    // Set to the opposite of the expected value, so a call that does not write the flag fails.
    bool reorder = !c.reorder;
    unsigned got = es.GetUncompressedVbiOffset(&reorder, 0);
    EXPECT_EQ(got, c.offset == MpegEs::kNone ? MpegEs::kNone : ud + c.offset) << c.ud.size();
    if (c.offset != MpegEs::kNone) {
      EXPECT_EQ(reorder, c.reorder);
    }
  }
  // The record with its VBI frame, read whole; a buffer that is too small.
  Buffer f(mpegestest::frame(rec1 + vbiHeader + lines));
  MpegEs es(f.data(), f.size());
  MpegVbiUserData ud;
  VbiFrameHeader hdr;
  std::vector<unsigned char> data(lines.size());
  unsigned at = 0;
  ASSERT_TRUE(es.Read(&ud, &at, &hdr, data.data(), static_cast<unsigned>(data.size())));
  EXPECT_EQ(hdr.getLineMask(), 0xC00u);
  EXPECT_EQ(std::string(data.begin(), data.end()), lines);
  EXPECT_TRUE(equal(ud.tc, tc));
  {
    vxtest::LogCapture log;
    // at is where the record starts, so 21 bytes on is the VBI header, the place from which
    // GetVexmarVbiVer0 reads.
    ASSERT_TRUE(es.Seek(at + 21, 0, true));
    // The size worked out from the header, 2880 bytes, is compared with the caller's limit of 100,
    // and the call is refused.
    EXPECT_FALSE(es.GetVexmarVbiVer0(&hdr, data.data(), 100));
    EXPECT_TRUE(log.has("MpegEs::GetVexmarVbiVer0: numBytes 2880 > max 100\n")) << log.text();
  }
  unsigned char b[4];
  VxTcData got;
  MpegEs vbi(f.data(), f.size());
  ASSERT_TRUE(vbi.GetVbi(&b[0], &b[1], &b[2], &b[3], &got));
  EXPECT_EQ(b[0], 0x80);
  EXPECT_TRUE(equal(got, tc));
}

TEST(MpegEsUserData, NoReorderArgumentWarnsOnce) {
  // The warning comes once, and a call in an earlier test of the same process could have used it
  // up. The body therefore runs in a process of its own.
  if (vxtest::ranInFreshProcess()) return;
  using namespace mpegesuserdata_test_detail;
  unsigned char const cc[4] = {0x80, 0x80, 0x80, 0x80};
  Buffer f(mpegestest::frame(bytes({0, 0, 1, 0xB2, 0, 0xD0, 0x28, 4, 9, 1, 2, 0xFF, 1, 1, 1, 0x81, 0xFF}) +
                             vexmarRecord(vxUdTagVbi, timecode(0, 0, 0, 1), cc)));
  vxtest::LogCapture log;
  MpegEs es(f.data(), f.size());
  EXPECT_NE(es.GetUncompressedVbiOffset(nullptr, 0), MpegEs::kNone);
  // The missing argument costs a warning and not the result: both calls still give an offset, yet
  // the message is counted once.
  EXPECT_NE(es.GetUncompressedVbiOffset(nullptr, 0), MpegEs::kNone);
  EXPECT_EQ(log.count("MpegEs::GetUncompressedVbiOffset: no reorder arg\n"), 1u) << log.text();
}

// Several kinds of user data share a picture here. The tests fix which one wins, how the debug
// bits switch a kind off, and when the result is marked for reordering.
TEST(MpegEsUserData, TimecodesAndCaptionsOfEveryKind) {
  using namespace mpegesuserdata_test_detail;
  unsigned char const cc[4] = {0x14, 0x2C, 0x94, 0x20};
  // Two different times, so the value that comes back tells which block was read.
  VxTcData const vexmarTc = timecode(1, 0, 0, 1), smpteTc = timecode(2, 0, 0, 2);
  std::string const vex = vexmarRecord(vxUdTagVbi, vexmarTc, cc);
  std::string const smpte = smpteTimecodeBlock(smpteTc);
  std::string const atsc = mpegestest::userData(kGa94Captions);
  struct Case {
    char const* name;
    std::string ud;
    unsigned type;
    // With 1 the maker's record is passed over and the SMPTE 328M block answers; with 3 both are,
    // and the call fails although the frame has a GOP time code. The fall-back to the GOP is left
    // to GetTimecode().
    unsigned debug;
    bool haveTc;
    VxTcData tc;
    bool reorder;
  } const cases[] = {
      {"maker first", vex + smpte, 1, 0, true, vexmarTc, false},
      {"debug 1", vex + smpte, 1, 1, true, smpteTc, true},
      {"debug 3", vex + smpte, 1, 3, false, {}, false},
      {"328M on a B picture", smpte, 3, 0, true, smpteTc, false},
      {"328M on a P picture", smpte, 2, 0, true, smpteTc, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so each case starts from the old debug value.
    EsDebug debug(c.debug);
    Buffer f(mpegestest::frame(c.ud, mpegestest::Seq(), mpegestest::SeqExt(), c.type));
    MpegEs es(f.data(), f.size());
    VxTcData tc;
    bool reorder = !c.reorder;
    EXPECT_EQ(es.GetTimecodesFromUserData(&tc, nullptr, &reorder), c.haveTc);
    if (c.haveTc) {
      EXPECT_TRUE(equal(tc, c.tc));
      EXPECT_EQ(reorder, c.reorder);
    }
  }
  // Both SMPTE 328M time codes of one block; the second alone is missing
  // from a block with only the first.
  {
    std::string both = smpte;
    VxTcData const second = timecode(3, 0, 0, 3);
    // The first 6 bytes are the start code and the identifier, so this leaves the 10-byte pack
    // that can be appended to another block.
    std::string const pack = smpteTimecodeBlock(second).substr(6);
    both += pack;
    // Byte 16 is the first byte of the appended pack, its id. The writer made it as a first time
    // code, and 4 turns it into the second.
    both[16] = 4;
    for (auto const& ud : {both, smpte}) {
      Buffer f(mpegestest::frame(ud));
      MpegEs es(f.data(), f.size());
      VxTcData tc1, tc2;
      bool reorder = false;
      bool const ok = es.GetTimecodesFromUserData(&tc1, &tc2, &reorder);
      // The block with both packs is 26 bytes long, the one with a single pack 16. Asking for a
      // second time code makes the call fail if that one is missing, even though the first is
      // there.
      EXPECT_EQ(ok, ud.size() > 16);
      if (ok) {
        EXPECT_TRUE(equal(tc1, smpteTc));
        EXPECT_TRUE(equal(tc2, second));
      }
    }
  }
  // Without time-code user data: the GOP time code, not reordered.
  {
    Buffer f(mpegestest::frame(atsc));
    MpegEs es(f.data(), f.size());
    VxTcData tc;
    bool reorder = true;
    ASSERT_TRUE(es.GetTimecode(&tc, &reorder));
    EXPECT_FALSE(reorder);
    EXPECT_TRUE(equal(tc, timecode(1, 2, 3, 4)));
    unsigned at = 0;
    MpegEs::UserDataType type = MpegEs::UdAtsc;
    // Succeeds with kind UdNone and the offset of the first slice: the search ended at the picture
    // data without finding a time code.
    EXPECT_TRUE(es.FindFirstUserDataTimecode(&at, &type, 0));
    EXPECT_EQ(type, MpegEs::UdNone);
    EXPECT_EQ(at, f.size() - 16);
  }
  // Captions: the maker's record, or ATSC reordered on anchors only.
  struct Cc {
    std::string ud;
    unsigned type;
    // 8 switches off the maker's captions, so the ATSC packet behind them is read; 16 switches off
    // the ATSC ones, and with no other source nothing is found.
    unsigned debug;
    bool found;
    bool reorder;
    unsigned char bytes[4];
  } const ccCases[] = {
      {vex + atsc, 1, 0, true, false, {0x14, 0x2C, 0x94, 0x20}},
      {vex + atsc, 1, 8, true, true, {0x14, 0x2C, 0x80, 0x80}},
      {atsc, 3, 0, true, false, {0x14, 0x2C, 0x80, 0x80}},
      {atsc, 1, 0, true, true, {0x14, 0x2C, 0x80, 0x80}},
      {atsc, 1, 16, false, false, {0, 0, 0, 0}},
  };
  for (Cc const& c : ccCases) {
    EsDebug debug(c.debug);
    Buffer f(mpegestest::frame(c.ud, mpegestest::Seq(), mpegestest::SeqExt(), c.type));
    MpegEs es(f.data(), f.size());
    unsigned char b[4] = {0, 0, 0, 0};
    bool reorder = !c.reorder;
    ASSERT_EQ(es.GetClosedCaption(&b[0], &b[1], &b[2], &b[3], &reorder, 0x80), c.found) << c.debug;
    if (!c.found) continue;
    EXPECT_EQ(reorder, c.reorder) << c.debug;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], c.bytes[i]) << c.debug << " byte " << i;
  }
  // Replacing only field 1 of the maker's record keeps field 2.
  Buffer f(mpegestest::frame(vex));
  MpegEs es(f.data(), f.size());
  unsigned char a = 0x61, b = 0x62;
  // Null pointers for field 2 mean that its bytes stay: 0x94 0x20 from the original record must
  // still be there when the pairs are read back.
  ASSERT_TRUE(es.ReplaceClosedCaption(&a, &b, nullptr, nullptr, 0, vxFrmRate2997));
  unsigned char got[4];
  MpegEs::UserDataType type = MpegEs::UdNone;
  ASSERT_TRUE(es.GetClosedCaption(&type, &got[0], &got[1], &got[2], &got[3]));
  EXPECT_EQ(type, MpegEs::UdVexmar);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), bytes({0x61, 0x62, 0x94, 0x20}));
  // An SMPTE 328M time-code block is replaced only where a whole one fits.
  {
    std::string const start = bytes({0, 0, 1, 0xB2, 0, 1, 1, 0x12, 0x34, 2, 0x56});
    Buffer g(mpegestest::frame(start));
    std::string const before = g.str();
    MpegEs edit(g.data(), g.size());
    VxTcData const tc = timecode(3, 3, 3, 3);
    // The frame has a start code and an identifier but not the 10 bytes of a whole pack. Writing
    // there would run into the slice behind it, so the call has to refuse and change nothing.
    EXPECT_FALSE(edit.ReplaceTimecodesFromUserData(&tc, false));
    EXPECT_EQ(g.str(), before);
    Buffer h(mpegestest::frame(smpte));
    MpegEs fits(h.data(), h.size());
    ASSERT_TRUE(fits.ReplaceTimecodesFromUserData(&tc, false));
    VxTcData back;
    MpegEs::UserDataType kind = MpegEs::UdNone;
    ASSERT_TRUE(fits.GetTimecodesFromUserData(&kind, &back));
    EXPECT_EQ(kind, MpegEs::UdSmpte328);
    EXPECT_TRUE(equal(back, tc));
  }
}

// Covers the ATSC writer and its limits, reading and replacing pairs, entry lists, and AFD. A
// packet takes 11 bytes up to its entries, 3 for each entry and 1 closing byte.
TEST(MpegEsUserData, AtscCaptionsAndAfd) {
  using namespace mpegesuserdata_test_detail;
  // The writer: one pair per field with 18 fillers, the 29.97 Hz size.
  {
    unsigned char const a = 0x14, b = 0x2C, c = 0x94, d = 0x20;
    // 20 entries at 29.97 Hz make 11 + 20 * 3 + 1 = 72 bytes; 10 entries at 59.94 Hz make 42. 25
    // Hz has no such packet and gives 0.
    Buffer out(std::string(MpegEs::GetAtscCcSize(vxFrmRate2997), '\0'));
    MpegEs es(out.data(), out.size());
    ASSERT_TRUE(es.WriteAtscClosedCaption(&a, &b, &c, &d, 18));
    EXPECT_EQ(es.GetOffset(nullptr), 72u);
    std::string s = out.str();
    // 0xD4 is 0xC0 with the count 20 in the low five bits: the two caption pairs and the 18
    // fillers.
    EXPECT_EQ(s.substr(0, 18), bytes({0, 0, 1, 0xB2, 'G', 'A', '9', '4', 3, 0xD4, 0xFF, 0xFC, 0x14, 0x2C, 0xFD, 0x94,
                                      0x20, 0xFA}));
    EXPECT_EQ(s.substr(68), bytes({0xFA, 0x80, 0x80, 0xFF}));
    EXPECT_EQ(MpegEs::GetAtscCcSize(vxFrmRate5994), 42u);
    EXPECT_EQ(MpegEs::GetAtscCcSize(vxFrmRate25), 0u);
  }
  // Refusals write nothing: a missing value, a count above 31, a field
  // that is neither.
  {
    vxtest::LogCapture log;
    unsigned char const a = 0x14;
    std::string const blank(100, '\x77');
    Buffer out(blank);
    MpegEs es(out.data(), out.size());
    EXPECT_FALSE(es.WriteAtscClosedCaption(&a, nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(es.WriteAtscClosedCaption(nullptr, nullptr, &a, nullptr, 0));
    // The count has five bits, so 31 is the most that can be coded. Two pairs and 30 fillers make
    // 32, and so do the lists of 20, 10 and 2 below.
    EXPECT_FALSE(es.WriteAtscClosedCaption(&a, &a, &a, &a, 30));
    unsigned char entries[3 * 32] = {};
    EXPECT_FALSE(es.WriteAtscClosedCaption(20, entries, 10, entries, 2, entries, nullptr));
    EXPECT_FALSE(es.WriteAtscClosedCaption(1, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(es.WriteAtscCcEntry(&a, &a, vxFieldBoth));
    EXPECT_EQ(out.str(), blank);
    EXPECT_TRUE(log.has("WriteAtscClosedCaption: missing fld1 val\n"));
    EXPECT_TRUE(log.has("WriteAtscClosedCaption: missing fld2 val\n"));
    EXPECT_TRUE(log.has("WriteAtscCcEntry: unsupp fld 0\n")) << log.text();
    unsigned written = 0;
    // A null list is accepted where its count is 0. Three entries give 11 + 1 bytes around them
    // plus 3 * 3, so 21 are reported as written.
    ASSERT_TRUE(es.WriteAtscClosedCaption(2, entries, 0, nullptr, 1, entries, &written));
    EXPECT_EQ(written, 12u + 9);
  }
  // The reader's caption pairs.
  struct Read {
    std::string entries;
    unsigned char fill;
    // An entry marked invalid (0xF8, 0xF9) yields the fill byte, a field with no entry yields
    // 0xFF, and a valid entry replaces an earlier invalid one. Field entries behind a 0xFA entry
    // do not count, so the third case finds neither pair.
    std::string pairs;
  } const reads[] = {
      {bytes({0xFC, 0x14, 0x2C, 0xFD, 0x80, 0x80, 0xFA, 0, 0}), 0xFF, bytes({0x14, 0x2C, 0x80, 0x80})},
      {bytes({0xF8, 0, 0, 0xF9, 0, 0}), 0x80, bytes({0x80, 0x80, 0x80, 0x80})},
      {bytes({0xFA, 0, 0, 0xFC, 1, 2}), 0x80, bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {bytes({0xF8, 0, 0, 0xFC, 1, 2}), 0x80, bytes({1, 2, 0xFF, 0xFF})},
  };
  for (Read const& r : reads) {
    unsigned n = static_cast<unsigned>(r.entries.size() / 3);
    Buffer f(mpegestest::frame(
        mpegestest::userData(bytes({'G', 'A', '9', '4', 3, static_cast<int>(0xC0 | n), 0xFF}) + r.entries + "\xFF")));
    MpegEs es(f.data(), f.size());
    // GetAtscClosedCaption reads from the cursor, which this call places on the ATSC data.
    ASSERT_TRUE(es.SeekToAtscUserData(0));
    unsigned char p[4];
    ASSERT_TRUE(es.GetAtscClosedCaption(&p[0], &p[1], &p[2], &p[3], r.fill));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 4), r.pairs);
  }
  // Replacing at 59.94 Hz and at 29.97 Hz: field 1 none, field 2 data.
  struct Replace {
    VxFrameRate rate;
    // At 59.94 Hz a picture carries one pair, so the field 2 pair moves into the first slot and
    // the other caption slots turn into unused 0xFA entries. At 29.97 Hz field 1 keeps its slot as
    // an invalid 0xF8 entry in front of field 2. Entries of types 0xFA and 0xFB behind the pairs
    // keep their data, and the count does not change.
    std::string entries, after;
  } const replaces[] = {
      {vxFrmRate5994, bytes({0xFC, 1, 2, 0xFD, 3, 4, 0xF8, 5, 6, 0xFA, 7, 8}),
       bytes({0xFD, 0x94, 0x20, 0xFA, 0, 0, 0xFA, 0, 0, 0xFA, 7, 8})},
      {vxFrmRate2997, bytes({0xFC, 1, 2, 0xFD, 3, 4, 0xF8, 5, 6, 0xFA, 7, 8}),
       bytes({0xF8, 0, 0, 0xFD, 0x94, 0x20, 0xFA, 0, 0, 0xFA, 7, 8})},
      {vxFrmRate2997, bytes({0xFA, 1, 2, 0xFD, 3, 4, 0xFB, 5, 6}), bytes({0xF8, 0, 0, 0xFD, 0x94, 0x20, 0xFB, 5, 6})},
  };
  for (Replace const& r : replaces) {
    unsigned n = static_cast<unsigned>(r.entries.size() / 3);
    std::string const head = bytes({'G', 'A', '9', '4', 3, static_cast<int>(0xC0 | n), 0xFF});
    Buffer f(mpegestest::frame(mpegestest::userData(head + r.entries + "\xFF")));
    MpegEs es(f.data(), f.size());
    ASSERT_TRUE(es.SeekToAtscUserData(0));
    // 0xFF in both bytes stands for no data, the same value the reader gives for a field without
    // an entry.
    unsigned char f1a = 0xFF, f1b = 0xFF, f2a = 0x94, f2b = 0x20;
    ASSERT_TRUE(es.ReplaceAtscClosedCaption(&f1a, &f1b, &f2a, &f2b, r.rate));
    EXPECT_NE(f.str().find(head + r.after + "\xFF"), std::string::npos) << r.rate;
  }
  // A count of 31 over two entries at the end of the frame: the reads and
  // writes stop at the frame's end.
  {
    std::string const frame =
        mpegestest::seqHeader(mpegestest::Seq()) + mpegestest::seqExt(mpegestest::SeqExt()) + mpegestest::picture(0, 1) +
        mpegestest::pictExt(mpegestest::PictExt()) +
        mpegestest::userData(bytes({'G', 'A', '9', '4', 3, 0xDF, 0xFF, 0xFC, 1, 2, 0xFD, 3, 4}));
    Buffer f(frame);
    MpegEs es(f.data(), f.size());
    es.MaskErrorMessages(true);
    unsigned char p[4];
    ASSERT_TRUE(es.SeekToAtscUserData(0));
    EXPECT_FALSE(es.GetAtscClosedCaption(&p[0], &p[1], &p[2], &p[3], 0x80));
    // The refused read may have moved the cursor, so it is placed on the packet again before the
    // replacement.
    ASSERT_TRUE(es.SeekToAtscUserData(0));
    unsigned char a = 0x41, b = 0x42;
    EXPECT_FALSE(es.ReplaceAtscClosedCaption(&a, &b, &a, &b, vxFrmRate2997));
    unsigned offset = 0, count = 0;
    // This call reports the count as coded and does not check that the entries are there.
    // ReplaceAtscCc, asked for the same 31, must find that out itself.
    EXPECT_TRUE(es.GetAtscCcPacket(&offset, &count));
    EXPECT_EQ(count, 31u);
    // 31 entries of 3 bytes, so the list given is as long as the count says and the refusal comes
    // from the frame.
    unsigned char entries[93] = {};
    EXPECT_FALSE(es.ReplaceAtscCc(31, entries, 0));
  }
  // Whole entry lists: a wrong count writes nothing.
  {
    Buffer f(mpegestest::frame(mpegestest::userData(kGa94Captions)));
    std::string const before = f.str();
    MpegEs es(f.data(), f.size());
    unsigned offset = 0, count = 0;
    ASSERT_TRUE(es.GetAtscCcPacket(&offset, &count));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(before.substr(offset, 3), bytes({0xFC, 0x14, 0x2C}));
    unsigned char entries[9] = {0xFC, 0x61, 0x62, 0xFD, 0x63, 0x64, 0xFA, 0, 0};
    // The list must have as many entries as the packet, here 3, because the packet's length is
    // fixed by the data around it.
    EXPECT_FALSE(es.ReplaceAtscCc(2, entries, 0));
    EXPECT_EQ(f.str(), before);
    ASSERT_TRUE(es.ReplaceAtscCc(3, entries, 0));
    EXPECT_EQ(f.str().substr(offset, 9), std::string(reinterpret_cast<char*>(entries), 9));
  }
  // The maker's user data first hides later ATSC data; only the picture's
  // first user data counts for the ATSC id.
  {
    unsigned char const cc[4] = {0x80, 0x80, 0x80, 0x80};
    Buffer f(mpegestest::frame(vexmarRecord(vxUdTagVbi, timecode(0, 0, 0, 0), cc) +
                               mpegestest::userData(kGa94Captions)));
    MpegEs es(f.data(), f.size());
    // The packet is there, but behind the maker's record, and the search gives up at that record.
    // In the second frame the packet comes first and is found.
    EXPECT_FALSE(es.SeekToAtscUserData(0));
    EXPECT_FALSE(es.FindPixUdAtscId(nullptr, nullptr));
    Buffer g(mpegestest::frame(mpegestest::userData(kGa94Captions)));
    MpegEs first(g.data(), g.size());
    EXPECT_TRUE(first.FindPixUdAtscId(nullptr, nullptr));
  }
  // AFD.
  struct Afd {
    // The value is the low four bits of the last byte, so 0xF9 gives 9. The byte before it must
    // have 0x40 set to say that a value follows; 0x01 lacks it and is refused, as is the
    // identifier DTG2.
    std::string ud;
    bool ok;
    unsigned value;
  } const afds[] = {{bytes({'D', 'T', 'G', '1', 0x41, 0xF9}), true, 9},
                    {bytes({'D', 'T', 'G', '1', 0x01, 0xF9}), false, 0},
                    {bytes({'D', 'T', 'G', '2', 0x41, 0xF9}), false, 0}};
  for (Afd const& a : afds) {
    Buffer f(mpegestest::frame(mpegestest::userData(a.ud)));
    MpegEs es(f.data(), f.size());
    unsigned char afd = 0;
    EXPECT_EQ(es.GetAtscAfdPacket(&afd), a.ok);
    if (a.ok) {
      EXPECT_EQ(afd, a.value);
    }
  }
  // The maker's header and VBI offset.
  {
    // 8 bytes of header and 2 of data, so the writer fills the buffer exactly.
    Buffer out(std::string(10, '\0'));
    MpegEs es(out.data(), out.size());
    unsigned char const data[2] = {0xAB, 0xCD};
    ASSERT_TRUE(es.WriteVexmarUserData(vxUdTagVbiFrame, 2, data));
    EXPECT_EQ(out.str(), bytes({0, 0, 1, 0xB2, 0, 0xD0, 0x28, 4, 0xAB, 0xCD}));
    bool flag = true;
    // The given offset plus the 8 bytes of header. The flag is an output that must be there: with
    // a null pointer the call returns kNone.
    EXPECT_EQ(es.GetVexmarVbiOffset(100, &flag), 108u);
    EXPECT_FALSE(flag);
    EXPECT_EQ(es.GetVexmarVbiOffset(100, nullptr), MpegEs::kNone);
    EXPECT_EQ(MpegEs::GetVexmarUserDataHdrSize(), 8u);
  }
  // Printing a caption distribution packet.
  {
    vxtest::LogCapture log;
    // The packet must begin with 0x96 0x69; the second byte is off by one here.
    unsigned char bad[8] = {0x96, 0x68, 8, 0, 0x40, 0, 0, 0};
    EXPECT_FALSE(MpegEs::PrintEia708Cc(bad, vxField1));
    EXPECT_TRUE(log.has("PrintEia708Cc: Incorrect EIA708 CDP identifier\n"));
    // The third byte gives the length, 16, and 0xE2 the count 2 in its low five bits. Printing
    // field 1 shows the 0xFC entry with 0x48 and 0x49, which are H and I.
    unsigned char cdp[16] = {0x96, 0x69, 16, 0x4F, 0x43, 0, 1, 0x72, 0xE2, 0xFC, 0x48, 0x49, 0xFD, 0x20, 0x21, 0x74};
    EXPECT_TRUE(MpegEs::PrintEia708Cc(cdp, vxField1));
    EXPECT_TRUE(log.has("I H\n")) << log.text();
    EXPECT_TRUE(log.has("I I\n"));
    // cdp_length bounds the entries a count of 31 would reach.
    Buffer shortCdp(bytes({0x96, 0x69, 12, 0x4F, 0x43, 0, 1, 0x72, 0xFF, 0xFC, 0x48, 0x49}));
    EXPECT_TRUE(MpegEs::PrintEia708Cc(shortCdp.data(), vxField1));
  }
}

// Checks the writer against ffmpeg and then the readers on the same pictures. ffmpeg must list the
// captions and the AFD as side data for each of the 6 pictures and decode without an error.
TEST(MpegEsUserData, SplicedIntoFfmpegStreams) {
  using namespace mpegesuserdata_test_detail;
  REQUIRE_FFMPEG();
  std::string const stream = mpegestest::smallGop(6);
  ASSERT_FALSE(stream.empty());
  // Our writer's captions and a DTG1 block after every picture coding
  // extension.
  unsigned char const a = 0x94, b = 0x20, c = 0x80, d = 0x80;
  // With no fillers there are two entries: 11 + 2 * 3 + 1 = 18 bytes.
  Buffer cc(std::string(18, '\0'));
  MpegEs writer(cc.data(), cc.size());
  ASSERT_TRUE(writer.WriteAtscClosedCaption(&a, &b, &c, &d, 0));
  std::string const afd = mpegestest::userData(bytes({'D', 'T', 'G', '1', 0x41, 0xF9}));
  // Each picture gets two user data blocks, the captions first. The AFD reader therefore has to go
  // past the caption block to reach its own.
  std::string const spliced =
      mpegestest::spliceAfterPictExt(stream, [&](unsigned) { return cc.str() + afd; });
  vxtest::TempDir dir;
  std::string const path = dir.file("cc.m2v", spliced);
  // One run of ffmpeg shows the side data and decodes without a word.
  codectest::FfmpegRun const run = codectest::ffmpegRun("-i " + path + " -vf showinfo -f null -");
  std::string const& info = run.log;
  // 6 bytes are the two entries of 3 bytes each; the count of 6 is one line for each picture.
  EXPECT_EQ(vxtest::countOf(info, "side data - A/53 closed captions (6 bytes)"), 6u) << info;
  EXPECT_EQ(vxtest::countOf(info, "side data - afd: value of 9"), 6u) << info;
  EXPECT_EQ(run.errors, "");
  // Our readers find the same values in every picture.
  std::vector<std::pair<size_t, size_t>> samples = mpegestest::samplesOf(spliced);
  // A wrong number of samples ends the test here, so the loop cannot pass by running over too few
  // pictures.
  ASSERT_EQ(samples.size(), 6u);
  for (auto const& s : samples) {
    Buffer f(spliced.substr(s.first, s.second));
    MpegEs es(f.data(), f.size());
    unsigned char p[4];
    MpegEs::UserDataType type = MpegEs::UdNone;
    ASSERT_TRUE(es.GetClosedCaption(&type, &p[0], &p[1], &p[2], &p[3]));
    EXPECT_EQ(type, MpegEs::UdAtsc);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 4), bytes({0x94, 0x20, 0x80, 0x80}));
    unsigned char value = 0;
    ASSERT_TRUE(es.GetAtscAfdPacket(&value));
    EXPECT_EQ(value, 9);
  }
}
