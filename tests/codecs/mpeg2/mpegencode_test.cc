// The black and repeat frame encoder: the exact slices and macroblocks of a
// black and a repeat frame, what the setters store, the aspect rule, empty
// sizes, the failures (too narrow, bad user data) and what a failure
// leaves, chunk sizes, and the knob that codes every macroblock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/mpeg2/mpegencode.h"
#include "mpeg_testutil.h"
#include "vxtest.h"

namespace mpegencode_test_detail {

using mpegtest::bytes;
using mpegtest::Segmented;
using mpegtest::squeeze;
using mpegtest::take;

struct Unit {
  unsigned code;   // 0x100 + last byte
  std::string body;   // bytes up to the next start code
};

// The stream cut at its start codes.
std::vector<Unit> units(std::string const& s) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) at.push_back(i);
  std::vector<Unit> out;
  for (size_t k = 0; k < at.size(); ++k) {
    size_t end = k + 1 < at.size() ? at[k + 1] : s.size();
    out.push_back({0x100u | static_cast<unsigned char>(s[at[k] + 3]), s.substr(at[k] + 4, end - at[k] - 4)});
  }
  return out;
}

std::vector<Unit> slicesOf(std::vector<Unit> const& all) {
  std::vector<Unit> out;
  for (auto const& u : all)
    if (u.code >= 0x101 && u.code <= 0x1AF) out.push_back(u);
  return out;
}

// The decoded sequence header of a black frame.
MpegSeqHeader seqOf(std::string const& frame) {
  Segmented s(frame);
  MpegSeqHeader h;
  EXPECT_EQ(nextMpegStartCode(s.parser()), 0x1B3u);
  h.decode(s.parser(), nullptr);
  return h;
}

std::string repeat(std::string const& s, unsigned n) {
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace mpegencode_test_detail

TEST(MpegEncode, BlackFrameSlicesAndMacroblocks) {
  using namespace mpegencode_test_detail;
  MpegEncode enc;
  enc.setSize(720, 576);
  enc.setChroma(mpegChroma422);
  enc.setLevelProfile(mpegLevelMain, mpegProfile422);
  enc.setRate(mpegFrameRate25);
  DataChunk* list = enc.encodeBlack(nullptr);
  ASSERT_NE(list, nullptr);
  for (DataChunk* c = list; c; c = c->getNext()) EXPECT_LE(c->getSize(), 4096u);
  std::string frame = take(list);
  std::vector<Unit> all = units(frame);
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ(all[0].code, 0x1B3u);
  EXPECT_EQ(all[1].code, 0x1B5u);
  EXPECT_EQ(all[2].code, 0x1B8u);
  EXPECT_EQ(all[3].code, 0x100u);
  EXPECT_EQ(all[4].code, 0x1B5u);
  // The sequence extension carries the 4:2:2 escape 0x85.
  EXPECT_EQ(mpegtest::bitsOf(all[1].body).substr(4, 8), "10000101");

  // 69 bits for the first macroblock of a slice, 55 for the others.
  std::string const first = squeeze("1 1 0 1111 1110 000111111 0110 100 0110 100 0110 100 0110 00 0110 00 0110 00 0110 00 0110");
  std::string const next = squeeze("1 1 0 100 0110 100 0110 100 0110 100 0110 00 0110 00 0110 00 0110 00 0110");
  ASSERT_EQ(first.size(), 69u);
  ASSERT_EQ(next.size(), 55u);
  std::string const slice = "00001" "0" + first + repeat(next, 44);
  ASSERT_EQ(slice.size(), 6u + 2489u);
  std::vector<Unit> slices = slicesOf(all);
  ASSERT_EQ(slices.size(), 36u);
  for (unsigned i = 0; i < 36; ++i) {
    EXPECT_EQ(slices[i].code, 0x101u + i);
    std::string bits = mpegtest::bitsOf(slices[i].body);
    EXPECT_EQ(bits.substr(0, slice.size()), slice) << i;
    EXPECT_EQ(bits.size(), (slice.size() + 7) / 8 * 8) << i;
  }
}

TEST(MpegEncode, RepeatFrameCodesFirstAndLastMacroblockOfEachRow) {
  using namespace mpegencode_test_detail;
  MpegEncode enc;
  enc.setSize(1920, 1080);
  DataChunk* list = enc.encodeRepeat(MpegParseTypes::mbMotionFwd, nullptr);
  ASSERT_NE(list, nullptr);
  for (DataChunk* c = list; c; c = c->getNext()) EXPECT_LE(c->getSize(), 1024u);
  std::vector<Unit> all = units(take(list));
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].code, 0x100u);
  EXPECT_EQ(mpegtest::bitsOf(all[0].body).substr(10, 3), "011");   // B
  EXPECT_EQ(all[1].code, 0x1B5u);
  // f_codes 1, then 10-bit DC, frame, top first, q_scale_type, intra VLC.
  EXPECT_EQ(mpegtest::bitsOf(all[1].body).substr(4, 30), "0001000100010001" "10111001100000");
  std::string const esc = "00000001000";
  std::string const slice =
      squeeze("00001 0   1 0010 10 1 1  ") + esc + esc + esc + squeeze("0000 0100 11 0010 10 1 1");
  std::vector<Unit> slices = slicesOf(all);
  ASSERT_EQ(slices.size(), 68u);
  for (unsigned i = 0; i < 68; ++i) {
    EXPECT_EQ(slices[i].code, 0x101u + i);
    std::string bits = mpegtest::bitsOf(slices[i].body);
    EXPECT_EQ(bits.substr(0, slice.size()), slice) << i;
    EXPECT_EQ(bits.size(), (slice.size() + 7) / 8 * 8) << i;
  }

  // A backward repeat; with the knob on, every macroblock with increment 1.
  MpegEncode small;
  small.setSize(720, 576);
  vxtest::DebugValue knob(noSkippedMacroblocks, 1);
  std::vector<Unit> every = slicesOf(units(take(small.encodeRepeat(MpegParseTypes::mbMotionBak, nullptr))));
  ASSERT_EQ(every.size(), 36u);
  std::string const all45 = "000010" + repeat(squeeze("1 010 10 1 1"), 45);
  for (auto const& u : every) EXPECT_EQ(mpegtest::bitsOf(u.body).substr(0, all45.size()), all45);
}

TEST(MpegEncode, SettersAspectAndEmptySizes) {
  using namespace mpegencode_test_detail;
  struct {
    unsigned bitsPerSecond;
    uint64_t stored;
  } const rates[] = {{50000000, 125000}, {199, 0}, {200, 1}, {4294967295u, 10737418}};
  for (auto const& r : rates) {
    MpegEncode enc;
    enc.setSize(16, 16);
    enc.setBitrate(r.bitsPerSecond);
    EXPECT_EQ(seqOf(take(enc.encodeBlack(nullptr))).data.bitRate, r.stored * 400) << r.bitsPerSecond;
  }

  MpegEncode buf;
  buf.setSize(16, 16);
  buf.setBufSize(1180032);
  std::string frame = take(buf.encodeBlack(nullptr));
  EXPECT_EQ(seqOf(frame).data.vbvBufferSize, 576u * 16);
  EXPECT_EQ(mpegtest::bitsOf(frame).substr(32 + 12 + 12 + 4 + 4 + 18 + 1, 10), "1001000000");   // 576

  struct {
    unsigned height;
    MpegAspectRatio aspect;
  } const aspects[] = {{576, mpegAspect4_3}, {719, mpegAspect4_3}, {720, mpegAspect16_9}, {1080, mpegAspect16_9}};
  for (auto const& a : aspects) {
    MpegEncode enc;
    enc.setSize(32, a.height);
    enc.setAspect(mpegAspect1_1);
    EXPECT_EQ(seqOf(take(enc.encodeBlack(nullptr))).data.aspectRatio, a.aspect) << a.height;
  }

  // Height 0: headers (and user data) only. Width 0: a black frame has no
  // slice; a repeat frame's first macroblock is out of range.
  unsigned char ud[] = {'G', 'A', '9', '4'};
  MpegUserData userData;
  userData.setBuf(ud, sizeof ud);
  MpegEncode flat;
  flat.setSize(720, 0);
  std::vector<Unit> black = units(take(flat.encodeBlack(&userData)));
  ASSERT_EQ(black.size(), 6u);
  EXPECT_EQ(black[5].code, 0x1B2u);
  EXPECT_EQ(black[5].body, "GA94");
  std::vector<Unit> rep = units(take(flat.encodeRepeat(MpegParseTypes::mbMotionFwd, &userData)));
  ASSERT_EQ(rep.size(), 3u);
  EXPECT_EQ(rep[0].code, 0x100u);
  EXPECT_EQ(rep[2].code, 0x1B2u);

  MpegEncode narrow;
  narrow.setSize(0, 32);
  EXPECT_TRUE(slicesOf(units(take(narrow.encodeBlack(nullptr)))).empty());
  {
    vxtest::LogCapture log;
    EXPECT_EQ(narrow.encodeRepeat(MpegParseTypes::mbMotionFwd, nullptr), nullptr);
    EXPECT_EQ(log.bare(), "macroblock 0 out of range: previous mb=-1<0<end mb=0\n");
  }
  MpegEncode sixteen;
  sixteen.setSize(16, 32);
  vxtest::LogCapture log;
  EXPECT_EQ(sixteen.encodeRepeat(MpegParseTypes::mbMotionFwd, nullptr), nullptr);
  EXPECT_EQ(log.bare(), "macroblock 0 out of range: previous mb=0<0<end mb=2\n");
}

// A failed frame leaves its partial bytes in the encoder; the next frame
// holds only itself, and bad user data fails the frame.
TEST(MpegEncode, FailureLeavesNothingInTheNextFrame) {
  using namespace mpegencode_test_detail;
  unsigned char bad[] = {'x', 0x00, 0x00, 0x01, 0xB3, 'y'};
  MpegUserData userData;
  userData.setBuf(bad, sizeof bad);
  MpegEncode enc;
  enc.setSize(64, 48);
  {
    vxtest::LogCapture log;
    EXPECT_EQ(enc.encodeBlack(&userData), nullptr);
    EXPECT_EQ(enc.encodeRepeat(MpegParseTypes::mbMotionFwd, &userData), nullptr);
    EXPECT_TRUE(log.has("MpegUserData::encode: detected 1 startcodes in 6 bytesof user data"));
  }
  std::string again = take(enc.encodeBlack(nullptr));
  MpegEncode fresh;
  fresh.setSize(64, 48);
  EXPECT_EQ(again, take(fresh.encodeBlack(nullptr)));
  EXPECT_EQ(units(again).front().code, 0x1B3u);
}
