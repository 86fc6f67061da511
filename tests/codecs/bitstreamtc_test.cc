// Time code and captions in coded frames: DV time code, captions,
// transmission bits and VAUX source control; the dispatchers and the pipe;
// DNxHD, HDCAM and Rec. 601; lists that end before the frame; and what
// ffprobe and mediainfo read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/bitstreamtc.h"
#include "codecs/dv/dvparse.h"
#include "dv_test_util.h"
#include "codecs/mpeg2/mpeges.h"
#include "mpeg_testutil.h"
#include "vxtest.h"

namespace bitstreamtc_test {

using dvtest::Bytes;
using dvtest::FrameSpec;

// A list of one entry, or split in two at cut.
struct List {
  // The entries point into b and copy nothing, so writes through the list show in the vector and
  // later changes to the vector show in the list. b must therefore outlive the list and must not
  // be resized meanwhile. A cut of 0, or one at or past the end, gives a single entry, so no entry
  // is empty unless b is.
  explicit List(Bytes& b, size_t cut = 0) {
    if (cut && cut < b.size()) {
      e[0].start = b.data(), e[0].length = cut;
      e[1].start = b.data() + cut, e[1].length = b.size() - cut;
      n = 2;
    } else {
      e[0].start = b.data(), e[0].length = b.size();
      n = 1;
    }
  }
  simpleSgl_s e[2];
  unsigned n;
};

// Prints the record as eight bytes, low word first and low byte first, by shifting rather than by
// reading memory, so the text doesn't depend on the host's byte order. Eight pairs, seven spaces
// and the terminator need 24 of the 32 characters.
std::string recordHex(VxTcData const& tc) {
  char t[32];
  unsigned lo = tc.LowWord(), hi = tc.HighWord();
  snprintf(t, sizeof t, "%02x %02x %02x %02x %02x %02x %02x %02x", lo & 0xFF, lo >> 8 & 0xFF, lo >> 16 & 0xFF,
           lo >> 24, hi & 0xFF, hi >> 8 & 0xFF, hi >> 16 & 0xFF, hi >> 24);
  return t;
}

// The record is zeroed before SetTime and InsertUserbits, so that whole words can be compared
// later without leftovers from uninitialised memory.
VxTcData timecode(unsigned h, unsigned m, unsigned s, unsigned f, unsigned userbits = 0) {
  VxTcData tc;
  tc.Zero();
  tc.SetTime(h, m, s, f, false, false);
  tc.InsertUserbits(userbits);
  return tc;
}

TEST(BitstreamTc, DvTimecode) {
  Bytes frame = dvtest::buildFrame(FrameSpec());
  unsigned char const title[5] = {0x13, 0x25, 0x34, 0x12, 0x01};
  unsigned char const group[5] = {0x14, 0x21, 0x43, 0x65, 0x87};
  Bytes plain = frame;
  // The title pack occupies bytes 110 to 114 and the binary group pack bytes 118 to 122. Below,
  // the list is cut at 111, so the pack's id byte lies in one entry and its four data bytes in the
  // next, and the reader has to gather it across the boundary.
  memcpy(&frame[110], title, 5);
  memcpy(&frame[118], group, 5);
  List list(frame, 111);
  VxTcData tc;
  ASSERT_TRUE(readDvTcData(list.e, list.n, 0, &tc, false));
  // Each record byte holds a time digit in its low half and a binary group in its high half.
  // Frames 0x25 with group byte 0x21 give 15 and 22: digit 5 with group 1, then digit 2 with group
  // 2. Hours 0x01 with 0x87 end the record as 71 80.
  EXPECT_EQ(recordHex(tc), "15 22 34 43 52 61 71 80");
  // No pack: every digit 0xF; only the binary groups: digits still 0xF.
  List none(plain);
  EXPECT_FALSE(readDvTcData(none.e, none.n, 0, &tc, false));
  // A failed read still fills the record: the digits are 0xF and the groups 0, so callers must go
  // by the return value and not by an unchanged record.
  EXPECT_EQ(tc.LowWord(), 0x0F0F0F0Fu);
  EXPECT_EQ(tc.HighWord(), 0x0F0F0F0Fu);
  // The list still refers to plain, so adding the pack here is enough for the next read. Binary
  // groups alone count as a successful read, though no digit is valid.
  memcpy(&plain[118], group, 5);
  EXPECT_TRUE(readDvTcData(none.e, none.n, 0, &tc, false));
  EXPECT_EQ(recordHex(tc), "1f 2f 3f 4f 5f 6f 7f 8f");

  // Write, then read the same record back; 625/50: sequences 0-5 get all
  // six sync blocks, 6-11 only the two time code ones.
  Bytes fresh = dvtest::buildFrame(FrameSpec());
  Bytes before = fresh;
  // Offset 50000 falls inside sequence 4 (48000 to 59999), so the writer has to cross from one
  // entry to the other in the middle of a sequence.
  List target(fresh, 50000);
  VxTcData written = timecode(10, 11, 12, 13, 0x12345678);
  EXPECT_EQ(writeDvTcData(&written, target.e, target.n, 0, true), bitstreamTcWritten);
  VxTcData back;
  ASSERT_TRUE(readDvTcData(target.e, target.n, 0, &back, true));
  EXPECT_EQ(back.LowWord(), written.LowWord());
  EXPECT_EQ(back.HighWord(), written.HighWord());
  // A 625/50 frame is 12 sequences of 12000 bytes. The positions 107 and 187 are one 80-byte block
  // apart, and each starts a run of three 8-byte sync blocks: three id bytes, then a five-byte
  // pack. That puts the pack id at index 3 and the next sync block's at 8 + 3.
  for (unsigned s = 0; s < 12; ++s) {
    unsigned base = s * 12000;
    unsigned char const* first = &fresh[base + 107];
    unsigned char const* second = &fresh[base + 187];
    EXPECT_EQ(first[3], 0x13) << s;
    EXPECT_EQ(second[3], 0x13) << s;
    if (s < 6) {
      EXPECT_EQ(first[0], 0xFF);
      EXPECT_EQ(first[8 + 3], 0x14);
      EXPECT_EQ(second[16], 0x8F) << "APT 0 in bits 6-4";
    } else {
      // The top bit of the first id byte tells the halves of the frame apart: 0xFF in sequences 0
      // to 5, 0x7F from 6 on.
      EXPECT_EQ(first[0], 0x7F);
      EXPECT_TRUE(memcmp(first + 8, &before[base + 115], 16) == 0) << "sync blocks 4 and 5 untouched, " << s;
      EXPECT_TRUE(memcmp(second + 8, &before[base + 195], 16) == 0);
    }
  }
  // A list that ends before the frame does: nothing written.
  Bytes shortList(fresh.begin(), fresh.begin() + 100000);
  // The 100000 bytes hold eight whole sequences, yet none of them may change. The writer has to
  // establish that the whole frame is there before it stores its first byte, or a refused call
  // would leave a half-stamped frame.
  Bytes shortBefore = shortList;
  List cut(shortList);
  VxTcData other = timecode(1, 2, 3, 4);
  EXPECT_EQ(writeDvTcData(&other, cut.e, cut.n, 0, true), bitstreamTcNotWritten);
  EXPECT_TRUE(shortList == shortBefore);
}

TEST(BitstreamTc, DvCaptionsAndControl) {
  FrameSpec ntsc;
  ntsc.standard = std525;
  Bytes frame = dvtest::buildFrame(ntsc);
  // Even sequences keep this data 205 bytes further on than odd ones, as 456 and 251 below show.
  // The odd position 268 of the caption pack thus becomes 473, and the cut falls just before the
  // pack in sequence 0.
  List list(frame, 473);
  ASSERT_TRUE(writeDvCcData(list.e, list.n, 0, 0x94, 0x20, 0x80, 0x80, false));
  unsigned char a = 0, b = 0, c = 0, d = 0;
  ASSERT_TRUE(readDvCcData(list.e, list.n, 0, &a, &b, &c, &d, false));
  EXPECT_EQ(a, 0x94);
  EXPECT_EQ(b, 0x20);
  // Sequence 9 is the last of the ten in a 525/60 frame, so finding the pack there shows that the
  // write ran to the end of the frame and used the odd layout.
  EXPECT_EQ(frame[9 * 12000 + 268], 0x65);
  EXPECT_EQ(frame[9 * 12000 + 269], 0x94);
  EXPECT_TRUE(removeBitstreamCcData(vxStrTypeDv, list.e, list.n, 0));
  // Removal blanks the caption bytes to 0xFF but a later read still succeeds, so a true result
  // doesn't mean that real captions are present. Null may be passed for outputs the caller doesn't
  // want.
  ASSERT_TRUE(readDvCcData(list.e, list.n, 0, &a, nullptr, nullptr, &d, false));
  EXPECT_EQ(a, 0xFF);
  // The same DV bytes offered as MPEG-2 or AVC also give true, so success here is no proof that
  // anything was removed.
  EXPECT_TRUE(removeBitstreamCcData(vxStrTypeMpeg, list.e, list.n, 0));
  EXPECT_TRUE(removeBitstreamCcData(vxStrTypeAvc, list.e, list.n, 0));
  // One byte less than the 120000 of a 525/60 frame is enough for the write to be refused as a
  // whole.
  Bytes shortList(frame.begin(), frame.begin() + 119999);
  Bytes shortBefore = shortList;
  List cut(shortList);
  EXPECT_FALSE(writeDvCcData(cut.e, cut.n, 0, 1, 2, 3, 4, false));
  EXPECT_TRUE(shortList == shortBefore);

  // The first four values are what is set, the last four what must be read back. They differ when
  // the first two are both true: the third row sets true, true, true, false and reads false, true,
  // false, false, so the second flag overrides the first and the third.
  struct Control {
    bool a, b, c, d;
    bool ra, rb, rc, rd;
  } const controls[] = {
      {true, false, true, true, true, false, true, true},
      {false, true, false, true, false, true, false, true},
      {true, true, true, false, false, true, false, false},
  };
  for (Control const& k : controls) {
    ASSERT_TRUE(setDvVauxSrcControl(list.e, list.n, k.a, k.b, k.c, k.d));
    // Each variable starts as the opposite of what is expected, so a getter that leaves an output
    // untouched fails the check.
    bool ra = !k.ra, rb = !k.rb, rc = !k.rc, rd = !k.rd;
    ASSERT_TRUE(getDvVauxSrcControl(list.e, list.n, &ra, &rb, &rc, &rd));
    EXPECT_EQ(ra, k.ra);
    EXPECT_EQ(rb, k.rb);
    EXPECT_EQ(rc, k.rc);
    EXPECT_EQ(rd, k.rd);
    EXPECT_EQ(frame[9 * 12000 + 251], frame[456]) << "odd sequences too";
  }
  EXPECT_TRUE(getDvVauxSrcControl(list.e, list.n, nullptr, nullptr, nullptr, nullptr));
}

TEST(BitstreamTc, PatchDvBits) {
  // A 525/60 DV50 frame: its AAUX source pack's STYPE is 2.
  FrameSpec dv50;
  dv50.standard = std525;
  dv50.channels = 2;
  dv50.audioChannels = 4;
  Bytes frame = dvtest::buildFrame(dv50);
  // The control bytes expected below hold for this source type, so the test stops here if the
  // built frame has another one.
  ASSERT_EQ(frame[4326] & 0x1F, 2);
  // A sequence is 12000 bytes: 240000 is the full frame of 20, and 120000 is half of it, which is
  // accepted and patched in all 10. 100000 ends inside the ninth sequence and is refused without a
  // change.
  struct Case {
    size_t listBytes;
    unsigned patched;
    bool ok;
  } const cases[] = {{240000, 20, true}, {120000, 10, true}, {100000, 0, false}};
  for (Case const& c : cases) {
    Bytes data(frame.begin(), frame.begin() + c.listBytes);
    Bytes before = data;
    List list(data, 30000);
    fsvXmitProcess_t process{0x1E};
    EXPECT_EQ(patchDvBits(vxFldRate5994, 0x04, list.e, list.n, 0, &process), c.ok) << c.listBytes;
    unsigned patched = 0;
    for (unsigned s = 0; s < c.listBytes / 12000; ++s) {
      unsigned base = s * 12000;
      bool even = s % 2 == 0;
      // A sequence counts only when all six bytes match. The two header bytes sit at the same
      // place throughout, while the audio and video control bytes alternate between an even and an
      // odd position, so a patch that ignores the parity of the sequence number leaves the count
      // short.
      if (data[base + 4] == 0xF9 && data[base + 7] == 0x79 && data[base + (even ? 5603 : 1763)] == 0x51 &&
          data[base + (even ? 5604 : 1764)] == 0x3C && data[base + (even ? 456 : 251)] == 0x3C &&
          data[base + (even ? 457 : 252)] == 0xF9)
        ++patched;
    }
    EXPECT_EQ(patched, c.patched) << c.listBytes;
    if (!c.ok) {
      EXPECT_TRUE(data == before);
    }
  }
  // 625/50 at 25 Mb/s: no header bytes, the 4:2:0 control.
  Bytes pal = dvtest::buildFrame(FrameSpec());
  List list(pal);
  ASSERT_TRUE(patchDvBits(vxFldRate50, 0, list.e, list.n, 0, nullptr));
  EXPECT_EQ(pal[4], 0xF8);
  EXPECT_EQ(pal[5604], 0x3F);
  EXPECT_EQ(pal[456], 0xFC);
  EXPECT_EQ(pal[457], 0xFF);
}

TEST(BitstreamTc, DispatchAndPipe) {
  TcDataPipe pipe;
  for (unsigned i = 0; i < 4; ++i) pipe.slots[i] = timecode(0, 0, 0, i);
  // The slots form a ring and index marks the newest entry. get takes 0 for the newest and
  // negative numbers for older ones, wrapping below slot 0: from index 1, -2 leads to -1, which is
  // slot 3. With four slots, -3 is the oldest entry, and a request outside -3 to 0 gives null.
  pipe.index = 1;
  EXPECT_EQ(pipe.get(0), &pipe.slots[1]);
  EXPECT_EQ(pipe.get(-1), &pipe.slots[0]);
  EXPECT_EQ(pipe.get(-2), &pipe.slots[3]);
  EXPECT_EQ(pipe.get(-3), &pipe.slots[2]);
  EXPECT_EQ(pipe.get(1), nullptr);
  EXPECT_EQ(pipe.get(-4), nullptr);

  Bytes frame = dvtest::buildFrame(FrameSpec());
  List list(frame);
  AvcEs avc(vxFrmRate25, AvcEs::kNoScanLimit);
  VxTcData tc;
  unsigned last = 0;
  vxtest::LogCapture log;
  // Reading a stream type that is known but has no time code to read fails without a message; only
  // the unknown value 2 below is logged.
  EXPECT_FALSE(readBitstreamTcData(vxStrTypeProRes, list.e, list.n, 0, 144000, &tc, false, avc));
  EXPECT_FALSE(readBitstreamTcData(vxStrTypeAudio, list.e, list.n, 0, 144000, &tc, false, avc));
  EXPECT_EQ(log.bare(), "") << "silently";
  EXPECT_FALSE(readBitstreamTcData(static_cast<VxStreamType>(2), list.e, list.n, 0, 144000, &tc, false, avc));
  EXPECT_TRUE(log.has("readBitstreamTcData: streamType 0x2 unsupported\n"));
  EXPECT_EQ(writeBitstreamTcData(vxStrTypeAudio, pipe, vxFrmRate25, false, list.e, list.n, avc, 0, &last), 8u);
  EXPECT_EQ(writeBitstreamTcData(vxStrTypeData, pipe, vxFrmRate25, false, list.e, list.n, avc, 0, &last), 8u);
  // The capture collects messages over the whole test, so this check has to come before the ProRes
  // write, which does log under the same name.
  EXPECT_FALSE(log.has("writeBitstreamTcData"));
  EXPECT_EQ(writeBitstreamTcData(vxStrTypeProRes, pipe, vxFrmRate25, false, list.e, list.n, avc, 0, &last), 8u);
  EXPECT_TRUE(log.has("writeBitstreamTcData: streamType 0x11 unsupported\n"));
  // DV through the dispatchers: the newest time code.
  EXPECT_EQ(writeBitstreamTcData(vxStrTypeDv, pipe, vxFrmRate25, false, list.e, list.n, avc, 0, &last), 9u);
  ASSERT_TRUE(readBitstreamTcData(vxStrTypeDv, list.e, list.n, 0, 144000, &tc, true, avc));
  // Slot 1, the pipe's newest entry, was made with frame number 1.
  EXPECT_EQ(tc.Frames(), 1u);

  // Null lists and records.
  struct Null {
    char const* name;
    bool logs;
    bool (*call)();
  } const nulls[] = {
      {"readDvTcData", true, [] { VxTcData t; return readDvTcData(nullptr, 1, 0, &t, false); }},
      {"writeDvTcData", true, [] { return writeDvTcData(nullptr, nullptr, 1, 0, false) != 8; }},
      {"readMpegTcData", true, [] { VxTcData t; return readMpegTcData(nullptr, 1, 0, 10, &t, false, false); }},
      {"writeMpegTcData", true, [] { TcDataPipe p{}; return writeMpegTcData(p, vxFrmRate25, false, nullptr, 1, 0, nullptr) != 8; }},
      {"readHdcamTcData", true, [] { return readHdcamTcData(nullptr, 1, 0, 200, nullptr, false); }},
      {"writeCcir601TcData", true, [] { return writeCcir601TcData(nullptr, nullptr, 1, false) != 8; }},
      {"patchDvBits", true, [] { return patchDvBits(vxFldRate50, 0, nullptr, 1, 0, nullptr); }},
      {"getDvVauxSrcControl", true, [] { return getDvVauxSrcControl(nullptr, 1, nullptr, nullptr, nullptr, nullptr); }},
      {"setDvVauxSrcControl", false, [] { return setDvVauxSrcControl(nullptr, 1, true, true, true, true); }},
      {"writeDnxhdTcData", false, [] { return writeDnxhdTcData(nullptr, nullptr, 1, false) != 8; }},
      {"readAvcTcData", false, [] { AvcEs a(vxFrmRate25, AvcEs::kNoScanLimit); VxTcData t; return readAvcTcData(nullptr, 1, 0, 10, &t, false, a); }},
  };
  for (Null const& n : nulls) {
    // A fresh capture for each row keeps a message from an earlier row from satisfying this one.
    vxtest::LogCapture nullLog;
    EXPECT_FALSE(n.call()) << n.name;
    EXPECT_EQ(nullLog.has(std::string(n.name) + ": null arg\n"), n.logs) << n.name;
  }
  // MPEG-2 and AVC without a picture to work on write nothing.
  Bytes none(100, 0);
  List nothing(none);
  EXPECT_EQ(writeMpegTcData(pipe, vxFrmRate2997, false, nothing.e, nothing.n, 0, &last), 8u);
  EXPECT_FALSE(readMpegTcData(nothing.e, nothing.n, 200, 100, &tc, false, false)) << "offset past the list";
  EXPECT_EQ(writeAvcTcData(&tc, nothing.e, nothing.n, 100, avc), 8u) << "nothing from the offset on";
}

// MPEG-2: the SMPTE 328M time code of a picture's user data is rewritten
// with the pipe's entry the picture's display order asks for: with
// reordering a B picture shows three frames after it was captured, an
// anchor picture as its temporal reference says; without reordering every
// picture takes the newest. The last anchor's temporal reference is kept.
TEST(BitstreamTc, MpegTimecodeFollowsDisplayOrder) {
  TcDataPipe pipe;
  for (unsigned i = 0; i < 4; ++i) pipe.slots[i] = timecode(1, 2, 3, 10 + i);
  pipe.index = 3;   // the newest is frame 13, three back frame 10
  struct Case {
    unsigned temporal, coding, lastBefore;
    bool noReorder;
    unsigned frame, lastAfter;
  } const cases[] = {
      {0, 3, 7, false, 10, 7},   // B: three back, the anchor kept
      {2, 1, 7, false, 13, 2},   // I, reference 2: d = 3 - 3
      {0, 1, 7, false, 11, 0},   // I, reference 0: d = 1 - 3
      {5, 2, 3, false, 12, 5},   // P, reference 5 after 3: d = 2 - 3
      {1, 3, 4, true, 13, 4},    // no reordering: the newest
      {2, 1, 0, true, 13, 2},
  };
  for (Case const& c : cases) {
    // Picture header (temporal reference, coding type, vbv delay) and a
    // 328M user data element holding a zero time code.
    unsigned const bits = c.temporal << 22 | c.coding << 19 | 0xFFFFu << 3;
    std::string picture = mpegtest::bytes({0, 0, 1, 0, static_cast<int>(bits >> 24), static_cast<int>(bits >> 16 & 0xFF),
                                           static_cast<int>(bits >> 8 & 0xFF), static_cast<int>(bits & 0xFF)});
    VxTcData zero;
    zero.Zero();
    std::string ud(16, '\0');
    {
      MpegEs w(reinterpret_cast<unsigned char*>(ud.data()), static_cast<unsigned>(ud.size()));
      ASSERT_TRUE(w.WriteTimecodeSmpte328(&zero, seiIdTimecode1));
      // The scratch buffer is cut back to the bytes actually written, so the user data element in
      // the frame has its true length.
      ud.resize(w.GetOffset(nullptr));
    }
    Bytes frame;
    for (char ch : picture + ud + std::string(8, '\0')) frame.push_back(static_cast<unsigned char>(ch));
    // The first entry ends after the start code and one header byte. The 10-bit temporal reference
    // is thereby split, 8 bits in one entry and 2 in the other.
    List list(frame, 5);   // the header split over two entries
    unsigned last = c.lastBefore;
    ASSERT_EQ(writeMpegTcData(pipe, vxFrmRate2997, c.noReorder, list.e, list.n, 0, &last), 9u) << c.temporal;
    EXPECT_EQ(last, c.lastAfter) << c.temporal << " " << c.coding;
    VxTcData back;
    back.Zero();
    ASSERT_TRUE(readMpegTcData(list.e, list.n, 0, static_cast<unsigned>(frame.size()), &back, false, true));
    EXPECT_EQ(back.Frames(), c.frame) << "temporal " << c.temporal << " coding " << c.coding;
    // The element was built with a zero time code, so seconds of 3 can only have come from the
    // pipe.
    EXPECT_EQ(back.Seconds(), 3u);
  }
  // A reference far behind the last anchor asks for a time code the pipe
  // no longer holds: nothing is written.
  std::string picture = mpegtest::bytes({0, 0, 1, 0, 0, 0x10, 0xFF, 0xF8});   // P, reference 0
  std::string ud(16, '\0');
  VxTcData zero;
  zero.Zero();
  MpegEs w(reinterpret_cast<unsigned char*>(ud.data()), static_cast<unsigned>(ud.size()));
  ASSERT_TRUE(w.WriteTimecodeSmpte328(&zero, seiIdTimecode1));
  Bytes frame;
  for (char ch : picture + ud) frame.push_back(static_cast<unsigned char>(ch));
  List list(frame);
  unsigned last = 9;
  // Reference 0 after anchor 9 gives 0 - 9 - 3 = -12, far below the -3 the ring can serve. The
  // null entry has to end as status 8, not as a write.
  EXPECT_EQ(writeMpegTcData(pipe, vxFrmRate2997, false, list.e, list.n, 0, &last), 8u);
}

TEST(BitstreamTc, DnxhdAndTrailers) {
  VxTcData tc = timecode(1, 2, 3, 4);
  // The writer goes by the total size: 0x4A000 and 0x70000 are one picture, and twice either is
  // two pictures, each with a header of its own to be stamped. closed sets bit 0x10 in byte 6
  // beforehand.
  struct Case {
    unsigned size, pictures;
    bool closed;
  } const cases[] = {{0x4A000, 1, false}, {0x70000, 1, true}, {0x94000, 2, false}, {0xE0000, 2, true}};
  for (Case const& c : cases) {
    Bytes data(c.size, 0);
    for (unsigned p = 0; p < c.pictures; ++p) data[p * (c.size / c.pictures) + 6] = c.closed ? 0x90 : 0x80;
    List list(data, c.size / 3);
    ASSERT_EQ(writeDnxhdTcData(&tc, list.e, list.n, false), 9u) << c.size;
    for (unsigned p = 0; p < c.pictures; ++p) {
      unsigned base = p * (c.size / c.pictures);
      EXPECT_EQ(data[base + 48], 0x80);
      // Each digit has a byte of its own, units before tens, from frames up to hours: 01:02:03:04
      // becomes 4 0 3 0 2 0 1 0. The high halves are zero because the user bits are.
      unsigned char const want[8] = {4, 0, 3, 0, 2, 0, 1, 0};
      EXPECT_TRUE(memcmp(&data[base + 49], want, 8) == 0);
      // The writer clears bit 0x10 of byte 6 where it was set, and such a picture then ends in
      // 0xDE. A picture without the bit keeps its last byte as it was.
      EXPECT_EQ(data[base + 6], 0x80);
      EXPECT_EQ(data[base + c.size / c.pictures - 1], c.closed ? 0xDE : 0x00);
      VxTcData back;
      ASSERT_TRUE(readDnxhdTcData(list.e, list.n, base, 0, &back, false));
      EXPECT_EQ(back.LowWord(), tc.LowWord());
      EXPECT_EQ(back.HighWord(), tc.HighWord());
    }
  }
  // A size that holds no picture: nothing written, and not reported as
  // written.
  Bytes odd(300000, 0);
  List oddList(odd);
  EXPECT_EQ(writeDnxhdTcData(&tc, oddList.e, oddList.n, false), 8u);
  EXPECT_EQ(odd[48], 0);
  VxTcData none;
  // Reading is looser than writing: it succeeds on these zero bytes and yields a zero record, so
  // true doesn't show that a time code was ever stored.
  ASSERT_TRUE(readDnxhdTcData(oddList.e, oddList.n, 0, 0, &none, false));
  EXPECT_EQ(none.LowWord() | none.HighWord(), 0u);

  // HDCAM and Rec. 601: the trailer's two copies.
  for (bool hdcam : {true, false}) {
    Bytes frame(5000, 0x11);
    // The trailer is the last 128 bytes, from 4872. The cut at 4900 falls inside it, ahead of the
    // two copies at 4910 and 4942.
    List list(frame, 4900);
    unsigned status = hdcam ? writeHdcamTcData(&tc, list.e, list.n, false) : writeCcir601TcData(&tc, list.e, list.n, false);
    EXPECT_EQ(status, 9u);
    EXPECT_TRUE(memcmp(&frame[5000 - 128 + 38], &frame[5000 - 128 + 70], 8) == 0);
    VxTcData back;
    ASSERT_TRUE(hdcam ? readHdcamTcData(list.e, list.n, 0, 5000, &back, false)
                      : readCcir601TcData(list.e, list.n, 0, 5000, &back, false));
    EXPECT_EQ(back.LowWord(), tc.LowWord());
    // 100 bytes can't hold the 128-byte trailer, so the writer must refuse rather than compute a
    // position before the start of the buffer.
    Bytes tiny(100, 0);
    List t(tiny);
    EXPECT_EQ(hdcam ? writeHdcamTcData(&tc, t.e, t.n, false) : writeCcir601TcData(&tc, t.e, t.n, false), 8u);
  }
}

TEST(BitstreamTc, RealWorld) {
  if (!dvtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  bool mediainfo = system("command -v mediainfo >/dev/null 2>&1") == 0;
  // One run of ffmpeg makes PAL DV with ffmpeg's own time code and, for
  // mediainfo, a DNxHD frame.
  std::string tcFile = dir / "tc.dv", dnx = dir / "a.dnxhd";
  // 0.07 seconds at 25 frames per second is 1.75 frame times, which yields two frames. The DNxHD
  // input is the third one, hence map 2, and both its input and output are left out together when
  // mediainfo isn't there to read them. Errors are sent to standard output, so an empty result
  // means a clean run.
  std::string made = dvtest::run(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25:duration=0.07 -f lavfi -i "
      "sine=sample_rate=48000:duration=1 " +
      std::string(mediainfo ? "-f lavfi -i testsrc=size=1280x720:rate=60000/1001:duration=0.02 " : "") +
      "-map 0 -map 1 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -timecode 10:11:12:13 -f dv " + tcFile +
      (mediainfo ? " -map 2 -frames:v 1 -threads 1 -c:v dnxhd -b:v 145M -pix_fmt yuv422p -f dnxhd " + dnx : "") +
      " 2>&1");
  EXPECT_EQ(made, "");
  // ffmpeg's own time code, then ours, as ffprobe reports them.
  std::string bytes = vxtest::readFile(tcFile);
  ASSERT_EQ(bytes.size(), 2u * 144000);
  Bytes frames(bytes.begin(), bytes.end());
  List list(frames);
  VxTcData tc;
  ASSERT_TRUE(readDvTcData(list.e, list.n, 0, &tc, false));
  EXPECT_EQ(tc.Hours(), 10u);
  EXPECT_EQ(tc.Minutes(), 11u);
  EXPECT_EQ(tc.Frames(), 13u);
  // ffprobe reads the title time pack of subcode sync block 0, which the
  // frame parser's title time writer fills as well as writeDvTcData.
  VxTcData ours = timecode(1, 2, 3, 4);
  unsigned char const pack[5] = {0x13, 0x04, 0x03, 0x02, 0x01};
  DvTitleTimePack title;
  title = DvPackData(pack, 5);
  DvParse parser(std625, bitrateNone);
  for (unsigned f = 0; f < 2; ++f) {
    // The chunk refers to the bytes in frames without owning them, so the parser's pack and the
    // time code written next go into the same buffer, and the vector alone frees it.
    DataChunk one(&frames[f * 144000], 144000, DataChunk::NotOwned);
    ASSERT_TRUE(parser.setPackData(one, title));
    EXPECT_EQ(writeDvTcData(&ours, list.e, list.n, f * 144000, false), 9u);
  }
  vxtest::writeFile(tcFile, std::string(frames.begin(), frames.end()));
  EXPECT_EQ(dvtest::run("ffprobe -v error -show_entries format_tags=timecode -of compact " + tcFile),
            "format|tag:timecode=01:02:03:04\n");
  ASSERT_TRUE(readDvTcData(list.e, list.n, 144000, &tc, false));
  EXPECT_EQ(tc.LowWord(), ours.LowWord());

  // The skip returns from the test at this point; the DV checks above have already run and their
  // failures still count.
  if (!mediainfo) GTEST_SKIP() << "mediainfo is not installed: the DNxHD and caption checks did not run";
  // DNxHD header time code.
  std::string d = vxtest::readFile(dnx);
  // 303104 is 0x4A000, the smallest one-picture size in DnxhdAndTrailers. With another size the
  // writer might find no picture to stamp, so the test stops here first.
  ASSERT_EQ(d.size(), 303104u);
  Bytes dnxBytes(d.begin(), d.end());
  List dnxList(dnxBytes);
  ASSERT_EQ(writeDnxhdTcData(&ours, dnxList.e, dnxList.n, false), 9u);
  vxtest::writeFile(dnx, std::string(dnxBytes.begin(), dnxBytes.end()));
  EXPECT_EQ(dvtest::run("mediainfo --Inform=\"Video;%TimeCode_FirstFrame%\" " + dnx), "01:02:03:04\n");

  // Captions as 0x65 packs: RCL, "HI", EOC with odd parity on field 1.
  std::string ccFile = dvtest::fixture("ntsc25", 6);
  ASSERT_FALSE(ccFile.empty());
  std::string cc = vxtest::readFile(ccFile);
  Bytes ccBytes(cc.begin(), cc.end());
  List ccList(ccBytes);
  unsigned char const pairs[6][2] = {{0x94, 0x20}, {0x94, 0x20}, {0xC8, 0x49}, {0x94, 0x2F}, {0x94, 0x2F}, {0x80, 0x80}};
  for (unsigned f = 0; f < 6; ++f)
    ASSERT_TRUE(writeDvCcData(ccList.e, ccList.n, f * 120000, pairs[f][0], pairs[f][1], 0x80, 0x80, false));
  std::string out = dir / "cc.dv";
  vxtest::writeFile(out, std::string(ccBytes.begin(), ccBytes.end()));
  std::string info = dvtest::run("mediainfo " + out);
  EXPECT_TRUE(vxtest::contains(info, "CC1")) << info;
  EXPECT_TRUE(vxtest::contains(info, "EIA-608")) << info;
}


// A new time code written into every frame of ffmpeg-made DV is what
// ffprobe reads back, and the pictures decode as before: 625/50 and 525/60.
TEST(BitstreamTc, DvTimecodeShowsInFfprobe) {
  if (!dvtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Row {
    char const* name;
    char const* input;
    unsigned frameBytes;
  } const rows[] = {
      {"pal.dv", "testsrc=size=720x576:rate=25 -pix_fmt yuv420p", 144000},
      {"ntsc.dv", "testsrc=size=720x480:rate=30000/1001 -pix_fmt yuv411p", 120000},
  };
  vxtest::TempDir dir;
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string const path = dir / r.name;
    EXPECT_EQ(dvtest::run(std::string("ffmpeg -v error -y -f lavfi -i ") + r.input +
                          " -frames:v 3 -c:v dvvideo -timecode 10:11:12:13 -f dv " + path + " 2>&1"),
              "");
    std::string const md5 = "ffmpeg -v error -i " + path + " -map 0:v -f framemd5 - 2>&1";
    // The checksums have to be taken before the file is overwritten. The same command is run again
    // afterwards, and as it maps only the video, equal output shows that the stamp left the
    // decoded pictures alone.
    std::string const pictures = dvtest::run(md5);
    std::string const bytes = vxtest::readFile(path);
    // The loop below addresses frames by multiples of frameBytes, so the file must be exactly
    // three frames long before anything is written.
    ASSERT_EQ(bytes.size(), 3u * r.frameBytes);
    Bytes frames(bytes.begin(), bytes.end());
    List list(frames);
    VxTcData const ours = timecode(1, 2, 3, 4);
    for (unsigned f = 0; f < 3; ++f)
      EXPECT_EQ(writeDvTcData(&ours, list.e, list.n, f * r.frameBytes, false), bitstreamTcWritten);
    vxtest::writeFile(path, std::string(frames.begin(), frames.end()));
    EXPECT_EQ(dvtest::run("ffprobe -v error -show_entries format_tags=timecode -of compact " + path),
              "format|tag:timecode=01:02:03:04\n");
    EXPECT_EQ(dvtest::run(md5), pictures);
  }
}

}  // namespace bitstreamtc_test
