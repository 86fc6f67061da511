// MPEG-2 start-code searches and names: the next start code across
// segments, bounded searches with their gap and all-zero flag, the text
// forms, the name tables with their fallback forms (made per thread), the
// profile/level escapes, and hostile input for the searches.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "codecs/mpeg2/mpegnames.h"
#include "codecs/mpeg2/mpegstartcode.h"
#include "foundation/bridge.h"
#include "mpeg_testutil.h"
#include "streams/dynamicbcp.h"
#include "vxtest.h"

namespace mpegnames_test_detail {

using mpegtest::bytes;
using mpegtest::Segmented;

// Every start code nextMpegStartCode finds, until it answers 0.
std::vector<unsigned> allCodes(BitChunkParser& p) {
  std::vector<unsigned> codes;
  // A start code is 0x100 or more, so 0 can mark the end without hiding a code.
  for (unsigned c; (c = nextMpegStartCode(p)) != 0;) codes.push_back(c);
  return codes;
}

// Feeds a DynamicBcp a few bytes per low-water call.
class Trickle {
public:
  // The callback is registered in the constructor body, when low_, the last member, has already
  // been built.
  Trickle(DynamicBcp& p, std::string const& data, size_t piece) : p_(p), data_(data), piece_(piece) { p.setLowCb(low_); }
  bool low(BitChunkParser&) {
    // Returning false tells the parser that the source has run dry; without it a search at the end
    // of the data would keep asking.
    if (at_ >= data_.size()) return false;
    // The last piece may be shorter: 25 bytes in pieces of 3 arrive as eight full pieces and one
    // single byte.
    size_t n = std::min(piece_, data_.size() - at_);
    DynamicBcp::Buf* b = p_.allocBuf(static_cast<unsigned>(n), nullptr, at_);
    memcpy(b->getBuf(), data_.data() + at_, n);
    at_ += n;
    return true;
  }

private:
  DynamicBcp& p_;
  std::string data_;
  size_t piece_;
  size_t at_ = 0;
  BridgeAnchor<Trickle, BitChunkParser&, bool> low_{*this, &Trickle::low};
};

}  // namespace mpegnames_test_detail

TEST(MpegStartCode, NextStartCodeFindsEveryCodeWhereverSegmentsSplitIt) {
  using namespace mpegnames_test_detail;
  // Beyond the four codes this holds near misses. The 00 01 after B5 has one zero too few, and the
  // closing 00 00 01 has no code byte, so neither may be reported.
  std::string const stream = bytes({0x00, 0x00, 0x00, 0x01, 0xB3, 0x12, 0x00, 0x00, 0x01, 0xB5, 0x00, 0x01, 0x00,
                                    0x00, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01});
  std::vector<unsigned> const expected = {0x1B3, 0x1B5, 0x100, 0x101};
  struct Case {
    char const* name;
    // Segment lengths from the front of the stream. The second prefix covers bytes 6 to 8 and its
    // code byte is byte 9, so a first segment of 7, 8 or 9 bytes cuts it after one zero, after
    // both zeros, or just before the code byte.
    std::vector<size_t> sizes;
  } const cases[] = {
      {"one segment", {}},
      {"bytes", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"prefix split 1|2", {7, 3}},
      {"prefix split 2|1", {8, 3}},
      {"code byte alone", {9, 4}},
      {"pairs", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
      {"threes", {3, 3, 3, 3, 3, 3, 3, 3, 3}},
  };
  for (auto const& c : cases) {
    Segmented s(stream, c.sizes);
    EXPECT_EQ(allCodes(s.parser()), expected) << c.name;
  }

  // Left just after the code; 0 at the end without one.
  Segmented first(bytes({0x00, 0x00, 0x00, 0x01, 0xB3, 0xAA, 0xBB}));
  EXPECT_EQ(nextMpegStartCode(first.parser()), 0x1B3u);
  EXPECT_EQ(first.parser().decode(8), 0xAAu);
  // The 02 breaks the first pair of zeros, and only one zero stands before the 01, so no prefix is
  // ever complete.
  Segmented none(bytes({0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(nextMpegStartCode(none.parser()), 0u);
  Segmented empty("");
  EXPECT_EQ(nextMpegStartCode(empty.parser()), 0u);

  // A parser whose source delivers a few bytes at a time, the last piece
  // shorter than four bytes and holding the code's end.
  for (size_t piece : {1, 2, 3, 5}) {
    DynamicBcp dyn("trickle", true);
    Trickle feed(dyn, stream, piece);
    EXPECT_EQ(allCodes(dyn), expected) << piece;
  }
  // The source's last piece is shorter than four bytes and ends a code:
  // the search still takes it.
  DynamicBcp tail("tail", true);
  // Nine bytes in pieces of seven leave a last piece of two, 01 B7, while the two zeros of that
  // prefix came with the piece before.
  Trickle feed(tail, bytes({0x00, 0x00, 0x01, 0xB3, 0x55, 0x00, 0x00, 0x01, 0xB7}), 7);
  EXPECT_EQ(allCodes(tail), (std::vector<unsigned>{0x1B3, 0x1B7}));
}

TEST(MpegStartCode, BoundedSearchGapAllZeroAndText) {
  using namespace mpegnames_test_detail;
  // One search step after another over the same parser: limit, then the
  // expected result, gap, all-zero flag and text.
  struct Step {
    // The limit covers the bytes already carried from failed searches, so repeating the same limit
    // makes no progress. In the first case a second search with 3 still reports a gap of 3, and
    // only raising the limit to 8 finds the code.
    unsigned limit;
    bool found;
    // After a failure this counts all the bytes passed so far; after a hit, only those before the
    // prefix. For 00 00 00 01 B3 it is 3 while the limit is 3, then 5 - 4 = 1 once the code is
    // found.
    unsigned gap;
    bool allZero;
    char const* text;
  };
  struct Case {
    char const* name;
    std::string data;
    std::vector<Step> steps;
  } const cases[] = {
      {"limit counts the carried gap",
       bytes({0x00, 0x00, 0x00, 0x01, 0xB3}),
       {{3, false, 3, true, "no startcode in 3 bytes"},
        {3, false, 3, true, "no startcode in 3 bytes"},
        {8, true, 1, true, "sequence gap=1"}}},
      {"zero stuffing", bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0xB8}), {{100, true, 2, true, "gop gap=2"}}},
      {"junk before", bytes({0x12, 0x00, 0x00, 0x01, 0x00}), {{100, true, 1, false, "picture gap=1"}}},
      {"no gap", bytes({0x00, 0x00, 0x01, 0x00}), {{100, true, 0, true, "picture"}}},
      {"gap 7", bytes({1, 2, 3, 4, 5, 6, 7, 0x00, 0x00, 0x01, 0x00}), {{100, true, 7, false, "picture gap=7"}}},
      {"two codes", bytes({0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x01, 0xB5}),
       {{100, true, 0, true, "sequence"}, {100, true, 0, true, "extension"},
        {100, false, 0, true, "extension"}}},
      {"none", std::string(100, '\xFF'), {{1000, false, 100, false, "no startcode in 100 bytes"}}},
  };
  for (auto const& c : cases) {
    for (size_t seg : {size_t(0), size_t(1), size_t(2)}) {
      Segmented s(c.data, seg);
      // One detail object serves all steps of a case, since the gap and the last code found carry
      // over between searches. That is why the third search of "two codes", with nothing left to
      // read, still says "extension".
      MpegStartDetail d;
      for (size_t i = 0; i < c.steps.size(); ++i) {
        Step const& st = c.steps[i];
        std::string where = std::string(c.name) + " step " + std::to_string(i) + " seg " + std::to_string(seg);
        EXPECT_EQ(d.search(s.parser(), st.limit), st.found) << where;
        EXPECT_EQ(d.gapLength(), st.gap) << where;
        EXPECT_EQ(d.allZero(), st.allZero) << where;
        EXPECT_EQ(vxtest::str(d.toString()), st.text) << where;
      }
    }
  }
  MpegStartDetail found;
  Segmented s(bytes({0x00, 0x00, 0x00, 0x01, 0xB3, 0x44}));
  ASSERT_TRUE(found.search(s.parser(), 8));
  EXPECT_EQ(found.code(), 0x1B3u);
  EXPECT_TRUE(found.isStartCode());
  EXPECT_EQ(s.parser().decode(8), 0x44u);   // just after the code
  // The upper 24 bits have to be exactly 000001 and the low byte is free, so 0x1FF passes and
  // 0x201 does not.
  EXPECT_TRUE(MpegStartDetail::isStartCode(0x000001FF));
  EXPECT_FALSE(MpegStartDetail::isStartCode(0x00000201));
}

TEST(MpegNames, TablesFallbacksAndProfileLevel) {
  using namespace mpegnames_test_detail;
  struct {
    // Slice names count from 0x101, so 0x1AF is slice 0xAE = 174. Codes without a name, such as
    // 0x1B0, come back as hex text.
    unsigned code;
    char const* name;
  } const codes[] = {
      {0x100, "picture"},   {0x1B3, "sequence"},   {0x1B5, "extension"}, {0x1FF, "ps dir"},
      {0x1C3, "ps audio3"}, {0x1E0, "ps video0"},  {0x1F6, "ps h222C"},  {0x1FB, "ps resv2"},
      {0x101, "slice0"},    {0x1AF, "slice174"},   {0x1B0, "0x1b0"},     {0x1B6, "0x1b6"},
  };
  for (auto const& c : codes) EXPECT_STREQ(MpegNames::get(static_cast<MpegStartCode>(c.code)), c.name) << c.code;
  struct {
    // Reserved pids are numbered from 2, so pid 5 is "resv pid3" and pid 15 is "resv pid13". A pid
    // has 13 bits, which makes 0x1FFF the last valid one and 0x2000 the first to get the fallback
    // text.
    unsigned pid;
    char const* name;
  } const pids[] = {
      {0, "prog assoc"}, {1, "cond access"}, {5, "resv pid3"}, {15, "resv pid13"}, {0x100, "user pid"},
      {0x1FFE, "user pid"}, {0x1FFF, "padding"}, {0x2000, "pid? 0x2000"},
  };
  for (auto const& p : pids) EXPECT_STREQ(MpegNames::get(static_cast<MpegPid>(p.pid)), p.name) << p.pid;

  EXPECT_STREQ(MpegNames::get(mpegChroma420), "4:2:0");
  EXPECT_STREQ(MpegNames::get(static_cast<MpegChromaFormat>(7)), "?");
  EXPECT_STREQ(MpegNames::get(mpegAspect16_9), "16:9");
  EXPECT_STREQ(MpegNames::get(mpegAspectInvalid), "?aspect");
  EXPECT_STREQ(MpegNames::get(mpegFrameRate2997), "29.97");
  EXPECT_STREQ(MpegNames::get(mpegLevelHigh1440), "high 1440");
  EXPECT_STREQ(MpegNames::get(mpegProfileEscape), "?");
  EXPECT_STREQ(MpegNames::get(mpegPixCodingP), "P");
  EXPECT_STREQ(MpegNames::get(MpegParseTypes::fieldMotion), "field");
  // Not every table answers an unknown value with a question mark: a motion type out of range
  // reads as "frame", and the field order 0 below as "invalid".
  EXPECT_STREQ(MpegNames::get(static_cast<MpegParseTypes::MotionType>(7)), "frame");
  EXPECT_STREQ(MpegNames::get(MpegParseTypes::bottomField), "bot1st");
  EXPECT_STREQ(MpegNames::get(static_cast<MpegParseTypes::FieldOrder>(0)), "invalid");

  struct {
    unsigned char coded;
    MpegProfileId profile;
    MpegLevelId level;
    // False for codes that share one result. Both 0x81 and 0xFF decode to the escape profile with
    // an invalid level, so encoding cannot tell which of them it came from.
    bool roundTrip;
  } const pl[] = {
      {0x48, mpegProfileMain, mpegLevelMain, true},       {0x85, mpegProfile422, mpegLevelMain, true},
      {0x82, mpegProfile422, mpegLevelHigh, true},        {0x8E, mpegProfileMultiView, mpegLevelLow, true},
      {0x8B, mpegProfileMultiView, mpegLevelHigh1440, true}, {0x81, mpegProfileEscape, mpegLevelInvalid, false},
      {0xFF, mpegProfileEscape, mpegLevelInvalid, false}, {0x14, mpegProfileHigh, mpegLevelHigh, true},
  };
  for (auto const& c : pl) {
    // No row expects the simple profile, so a decode that leaves its output untouched is caught.
    MpegProfileId profile = mpegProfileSimple;
    MpegLevelId level = mpegLevelLow;
    decodeProfileAndLevel(c.coded, profile, level);
    EXPECT_EQ(profile, c.profile) << int(c.coded);
    EXPECT_EQ(level, c.level) << int(c.coded);
    if (c.roundTrip) {
      EXPECT_EQ(encodeProfileAndLevel(profile, level), c.coded) << int(c.coded);
    }
  }
}

// A made-up name stays the caller's until its own thread asks again: a
// name made on another thread in the meantime does not overwrite it.
TEST(MpegNames, FallbackNamesArePerThread) {
  using namespace mpegnames_test_detail;
  // The pointers are kept without copying the text, since a copy would hide an overwrite by the
  // other thread.
  char const* code = MpegNames::get(static_cast<MpegStartCode>(0x1C3));
  char const* pid = MpegNames::get(static_cast<MpegPid>(0x2000));
  std::string other = vxtest::onOtherThread([] {
    // The text is copied into a string on the thread that made it, so the result does not depend
    // on that thread's name storage once it has ended.
    return std::string(MpegNames::get(static_cast<MpegStartCode>(0x1F6))) + "|" +
           MpegNames::get(static_cast<MpegPid>(0x2001));
  });
  EXPECT_EQ(other, "ps h222C|pid? 0x2001");
  EXPECT_STREQ(code, "ps audio3");
  EXPECT_STREQ(pid, "pid? 0x2000");
}

// Random bytes in random segments, with start-code prefixes sown in: the
// searches stay inside the segments (ASan), always end, and agree with a
// plain byte-by-byte scan.
TEST(MpegStartCode, HostileBytesNeverReadOutsideOrLoop) {
  using namespace mpegnames_test_detail;
  // A fixed seed gives the same data on every run, so the round number in a failure message is
  // enough to repeat it.
  std::mt19937 rng(27);
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 0; round < 3000; ++round) {
    size_t n = rng() % 200;
    std::string data(n, '\0');
    for (auto& b : data) {
      unsigned r = rng() % 8;
      // Half the bytes are 0 and an eighth are 1 before the random ones are counted, so prefixes
      // turn up often even in data of at most 199 bytes.
      b = static_cast<char>(r < 4 ? 0 : r == 4 ? 1 : static_cast<int>(rng() & 0xFF));
    }
    std::vector<size_t> sizes;
    for (size_t left = n; left;) {
      size_t k = 1 + rng() % 7;
      sizes.push_back(k);
      // The last segment length may be more than what is left; the min keeps left from wrapping
      // below zero.
      left -= std::min(k, left);
    }
    std::vector<unsigned> plain;
    // Starts with ones so that the first bytes of data cannot complete a prefix with zeros that
    // were never there.
    uint32_t w = 0xFFFFFF;
    for (unsigned char b : data) {
      w = w << 8 | b;
      // The last four bytes are held in w, so this is true when they read 00 00 01 and then any
      // code byte.
      if ((w >> 8) == 1) {
        plain.push_back(w);
        // Forgets the code just taken, so its last byte cannot serve as a zero of the next prefix.
        // In 00 00 01 00 00 01 B3 only 0x100 counts; without the reset 0x1B3 would be found as
        // well.
        w = 0xFFFFFF;
      }
    }
    Segmented a(data, sizes);
    ASSERT_EQ(allCodes(a.parser()), plain) << round;

    Segmented b(data, sizes);
    MpegStartDetail d;
    unsigned limit = 0, found = 0;
    for (int step = 0; step < 1000; ++step) {
      // The limit has to grow after a failed search, because the bytes already passed count
      // against it, and it starts again from zero after a hit.
      limit += 1 + rng() % 5;
      if (d.search(b.parser(), limit)) {
        ++found;
        limit = 0;
      } else if (b.parser().getUnparsedBytes() == 0) {
        break;
      }
    }
    // Bytes left over here mean the search stopped moving forward before the step limit ran out.
    EXPECT_EQ(b.parser().getUnparsedBytes(), 0u) << round;
    // Only an upper bound is checked for the bounded search; the exact list of codes was compared
    // for the unbounded search above.
    EXPECT_LE(found, plain.size()) << round;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  }
}
