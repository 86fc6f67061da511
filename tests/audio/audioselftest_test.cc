// The built-in audio self-test: its numbering and log lines, parsed from the
// debug log, a stage broken on purpose, and its utilities.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "audio/audioresamplerimpl.h"
#include "audio/audiovalidate.h"
#include "pcmconvert_testutil.h"
#include "vxtest.h"

using namespace pcmtest;

namespace {

// A newline at the end of the text adds no empty last line, so the size equals the number of
// finished log lines; empty text gives no lines.
std::vector<std::string> linesOf(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The self-test's result and log.
struct SelfTestRun {
  bool pass;
  std::string log;
};

// The flags choose the test families, and major and minor narrow the run to one test number, where
// 0 lets every number through. The lambda fills r.pass while the log is being captured, so both
// results come from the same run.
SelfTestRun run(unsigned flags, unsigned major, unsigned minor) {
  SelfTestRun r{};
  r.log = vxtest::captured([&] { r.pass = PcmAudioBuf::validate(flags, major, minor); });
  pcmtest::ConverterCounters::reset();   // the tests raise the shared threshold
  return r;
}

// A numbered line "major.minor: text".
struct Numbered {
  int major = 0, minor = 0;
  std::string text;
};
// On failure n may already hold numbers from a partial match, so callers may read it only after a
// true result.
bool parseNumbered(std::string const& line, Numbered& n) {
  int used = 0;
  // The %n conversion is not part of sscanf's return value, so 2 means both numbers were read. It
  // stays unset when the colon is missing, which is what used == 0 catches: a timing line such as
  // "123.456ms for" yields two numbers but is not a numbered test.
  if (sscanf(line.c_str(), "%d.%d: %n", &n.major, &n.minor, &used) != 2 || used == 0) return false;
  n.text = line.substr(static_cast<size_t>(used));
  return true;
}

bool endsWith(std::string const& s, std::string const& end) {
  // The size test has to come first, since the unsigned subtraction would wrap for a shorter s.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// "N.NNNms for 100 frames ==> N.NNNms/frame"
bool isTiming(std::string const& line) {
  unsigned a, b, c, d;
  char tail[32] = "";
  // The final "e" is read by %31s so that a fifth conversion proves the literal text before it
  // matched; with a plain literal at the end, a mismatch there would go unseen. %3u also accepts
  // fewer digits, so the find checks the first fraction's width: in "123.456ms for" the dot is at
  // 3 and "ms for" at 7.
  return sscanf(line.c_str(), "%u.%3ums for 100 frames ==> %u.%3ums/fram%31s", &a, &b, &c, &d, tail) == 5 &&
         std::string(tail) == "e" && line.find("ms for") == line.find('.') + 4;
}

// A stage replaced for the duration of a test.
struct BrokenStage {
  // replaceStage hands back the function it displaced. The destructor installs that one again,
  // even when an assertion leaves the test early, so later tests do not run with the broken stage.
  BrokenStage(unsigned flags, ResampleFn fn) : flags(flags), old(AudioResamplerImpl::replaceStage(flags, fn)) {}
  ~BrokenStage() { AudioResamplerImpl::replaceStage(flags, old); }
  unsigned flags;
  ResampleFn old;
};

}  // namespace

TEST(AudioSelfTest, NothingSelectedRunsNothing) {
  SelfTestRun r = run(0, 0, 0);
  EXPECT_TRUE(r.pass);
  EXPECT_EQ(r.log, "");
}

TEST(AudioSelfTest, FirstResampleRowAndItsVariants) {
  SelfTestRun one = run(0x1, 1, 1);
  EXPECT_TRUE(one.pass);
  EXPECT_EQ(one.log, "1.1: resample {32khz,8bit,1chan,msbf}==>{32khz,8bit,1chan,msbf} ok\n");

  SelfTestRun row = run(0x1, 1, 0);
  EXPECT_TRUE(row.pass);
  std::vector<std::string> lines = linesOf(row.log);
  // The expected lines form one base test and its variants: two more rates, three channel counts,
  // two depths, the other byte order, and two changes of byte order, 1 + 2 + 3 + 2 + 1 + 2 = 11.
  // The size must match before expected is indexed.
  ASSERT_EQ(lines.size(), 11u) << row.log;
  char const* const expected[] = {
      "1.1: resample {32khz,8bit,1chan,msbf}==>{32khz,8bit,1chan,msbf} ok",
      "1.2: resample {44khz,8bit,1chan,msbf}==>{44khz,8bit,1chan,msbf} ok",
      "1.3: resample {48khz,8bit,1chan,msbf}==>{48khz,8bit,1chan,msbf} ok",
      "1.4: resample {32khz,8bit,2chan,msbf}==>{32khz,8bit,2chan,msbf} ok",
      "1.5: resample {32khz,8bit,4chan,msbf}==>{32khz,8bit,4chan,msbf} ok",
      "1.6: resample {32khz,8bit,8chan,msbf}==>{32khz,8bit,8chan,msbf} ok",
      "1.7: resample {32khz,16bit,1chan,msbf}==>{32khz,16bit,1chan,msbf} ok",
      "1.8: resample {32khz,32bit,1chan,msbf}==>{32khz,32bit,1chan,msbf} ok",
      "1.9: resample {32khz,8bit,1chan,lsbf}==>{32khz,8bit,1chan,lsbf} ok",
      "1.10: resample {32khz,8bit,1chan,msbf}==>{32khz,8bit,1chan,lsbf} ok",
      "1.11: resample {32khz,8bit,1chan,lsbf}==>{32khz,8bit,1chan,msbf} ok",
  };
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
}

TEST(AudioSelfTest, MultiplexFamilyNumbersEveryTest) {
  SelfTestRun r = run(0x2, 0, 0);
  EXPECT_TRUE(r.pass);
  std::vector<std::string> lines = linesOf(r.log);
  EXPECT_EQ(lines.size(), 288u);
  std::map<int, int> muxPerMajor;
  int demux = 0;
  Numbered n;
  for (std::string const& line : lines) {
    EXPECT_TRUE(endsWith(line, " ok")) << line;
    if (parseNumbered(line, n)) {
      EXPECT_EQ(n.text.substr(0, 4), "mux ");
      EXPECT_EQ(n.minor % 2, 1) << line;   // demultiplex tests take the even numbers
      ++muxPerMajor[n.major];
    } else {
      EXPECT_EQ(line.substr(0, 6), "demux ") << line;
      ++demux;
    }
  }
  // With 72 multiplex tests on the odd numbers, the last minor of each major is 2 * 72 - 1 = 143,
  // the one selected below. Comparing whole maps also rejects an unexpected major.
  EXPECT_EQ(muxPerMajor, (std::map<int, int>{{1, 72}, {2, 72}}));
  EXPECT_EQ(demux, 144);
  // The numbering does not depend on the filter.
  SelfTestRun last = run(0x2, 2, 143);
  EXPECT_EQ(last.log, "2.143: mux {48khz,32bit,8chan,msbf}==>{48khz,32bit,8chan,msbf} ok\n");
  // A demultiplex test logs no number, yet it still owns one: filter 1.2 selects it.
  SelfTestRun hidden = run(0x2, 1, 2);
  EXPECT_EQ(hidden.log, "demux {32khz,16bit,8chan,lsbf}==>{32khz,16bit,1chan,lsbf} ok\n");
}

TEST(AudioSelfTest, ChannelAndCopyFamilies) {
  SelfTestRun chan = run(0x8, 0, 0);
  EXPECT_TRUE(chan.pass);
  std::map<int, int> perMajor;
  Numbered n;
  for (std::string const& line : linesOf(chan.log))
    if (parseNumbered(line, n) && endsWith(n.text, " ok")) ++perMajor[n.major];
  EXPECT_EQ(perMajor, (std::map<int, int>{{1, 72}, {2, 108}}));

  SelfTestRun copy = run(0x4, 0, 0);
  EXPECT_TRUE(copy.pass);
  EXPECT_EQ(vxtest::countOf(copy.log, " blocks ok\n"), 72u);
  EXPECT_TRUE(vxtest::contains(copy.log, "1.72: copy {48khz,32bit,8chan,msbf} blocks ok\n"));
}

TEST(AudioSelfTest, EveryFamilyPasses) {
  SelfTestRun r = run(0x7F, 0, 0);
  EXPECT_TRUE(r.pass);
  std::set<int> majors;
  Numbered n;
  int failedCounted = 0;
  for (std::string const& line : linesOf(r.log)) {
    if (!parseNumbered(line, n)) continue;
    majors.insert(n.major);
    // The count covers majors below 52; the overall result is checked through r.pass.
    if (endsWith(line, "failed") && n.major < 52) ++failedCounted;
  }
  std::set<int> expected;
  for (int i = 1; i <= 59; ++i)
    if (i != 51) expected.insert(i);
  // Major numbers run on across the selected families, so they depend on the flags: performance
  // tests start at 2.1 when run alone but appear as 56.1 here. The set must hold every major from
  // 1 to 59 except 51.
  EXPECT_EQ(majors, expected);
  EXPECT_EQ(failedCounted, 0);
  EXPECT_TRUE(vxtest::contains(r.log, "44.1: resample multi {48khz,32bit,8chan,lsbf}==>{48khz,16bit,2chan,lsbf} ok\n"));
  EXPECT_TRUE(vxtest::contains(r.log, "56.1: resample performance {48khz,32bit,8chan,lsbf}==>{48khz,16bit,2chan,lsbf}\n"));
}

TEST(AudioSelfTest, ABrokenStageFailsWithADump) {
  // The replacement delivers the right number of samples, all zero, and returns true. The stage
  // thus reports success, and the failure has to come from comparing the output with the
  // reference.
  BrokenStage broken(DepthBit, [](AudioResamplerImpl&, PcmAudioBuf&, PcmAudioBuf& out, unsigned, unsigned count) {
    out.setNumSamples(count, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
    out.setAll(0);
    return true;
  });
  // Test 2.1 goes from 8 to 16 bits and so needs the depth stage. Its reference moves each source
  // byte into the high byte, 01 becoming 0100.
  SelfTestRun r = run(0x1, 2, 1);
  EXPECT_FALSE(r.pass);
  EXPECT_TRUE(vxtest::contains(r.log, "2.1: resample {32khz,8bit,1chan,msbf}==>{32khz,16bit,1chan,msbf} failed\n"
                                      "source: {32khz,8bit,1chan,msbf}\n01  02  03  04  05  "))
      << r.log;
  EXPECT_TRUE(vxtest::contains(r.log, "ref destination: {32khz,16bit,1chan,msbf}\n0100  0200  0300  "));
  EXPECT_TRUE(vxtest::contains(r.log, "\n----------------------------------------------------------\n"));
}

TEST(AudioSelfTest, PerformanceFamilyAlone) {
  SelfTestRun r = run(0x40, 0, 0);
  EXPECT_TRUE(r.pass);
  std::vector<std::string> lines = linesOf(r.log);
  ASSERT_EQ(lines.size(), 8u) << r.log;
  // Each test logs two lines, its title and then its timing, so test i sits at 2 * i and 2 * i +
  // 1.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[2 * i].substr(0, 4), std::to_string(i + 2) + ".1:");
    EXPECT_TRUE(isTiming(lines[2 * i + 1])) << lines[2 * i + 1];
  }
  // The argument is in microseconds, and the time per frame is cut rather than rounded: 123456 /
  // 100 = 1234.56 prints as 1.234ms.
  EXPECT_EQ(lines[6], "5.1: resample performance {48khz,24bit,10chan,msbf}==>{48khz,32bit,10chan,lsbf}");
  EXPECT_EQ(vxtest::captured([] { ResampleValidate::showTiming(123456); }),
            "123.456ms for 100 frames ==> 1.234ms/frame\n");
}

TEST(AudioSelfTest, TestValuesFromText) {
  EXPECT_EQ(AudioTestUtil::getNumSamples("1 2 a  ff 123456789"), 5u);
  EXPECT_EQ(AudioTestUtil::getNumSamples(""), 0u);
  EXPECT_EQ(AudioValidate::nibble("7"), 7u);
  EXPECT_EQ(AudioValidate::nibble("c"), 12u);
  EXPECT_EQ(AudioValidate::nibble("E"), 14u);

  // One value per frame in every channel; a long word keeps its last eight
  // digits; the value is cut to the sample width.
  PcmAudioBuf* buf = PcmAudioBuf::create(48000, 16, 2, 8, AudioMsbFirst);
  AudioValidate::copySamples(*buf, "1 abcd 123456789");
  EXPECT_EQ(buf->getNumSamples(), 3u);
  // In 16 signed bits abcd is 0xabcd - 0x10000 = -0x5433. Of 123456789 the last eight digits
  // 23456789 remain, and the width cuts them to 6789.
  EXPECT_EQ(valuesOf(*buf), (std::vector<int>{1, 1, -0x5433, -0x5433, 0x6789, 0x6789}));
  char const* texts[] = {"11 12", "21 22"};
  // An array gives each channel its own text, and the values come out interleaved by frame.
  AudioValidate::copySamples(*buf, texts);
  EXPECT_EQ(valuesOf(*buf), (std::vector<int>{0x11, 0x21, 0x12, 0x22}));
  // Only the bytes are compared.
  PcmAudioBuf* other = bufOf(44100, 8, 4, AudioLsbFirst, hex("00 11 00 21 00 12 00 22"));
  EXPECT_TRUE(AudioValidate::compare(*buf, *other));
  // One frame of four 8-bit channels leaves 4 bytes against 8, so the compare fails although the
  // remaining bytes agree.
  other->setNumSamples(1, PcmAudioBuf::PreserveData, PcmAudioBuf::KeepAlloc);
  EXPECT_FALSE(AudioValidate::compare(*buf, *other));
  other->release();
  buf->release();

  // The copy test's pattern names source, block, frame and channel.
  PcmAudioBuf* pattern = PcmAudioBuf::create(48000, 16, 2, audioCopyTestParams[0].bufferLength(), AudioLsbFirst);
  AudioMuxValidate::initBuffer(*pattern, 0, audioCopyTestParams[0], true);
  AudioMuxValidate::initBuffer(*pattern, 1, audioCopyTestParams[0], true);
  std::vector<int> v = valuesOf(*pattern);
  // The four hex digits count from 1: 0x1121 is source 1, block 1, frame 2, channel 1. The last
  // value, 0x2352, shows three blocks of five frames, the 15 frames per source used below.
  EXPECT_EQ((std::vector<int>(v.begin(), v.begin() + 4)), (std::vector<int>{0x1111, 0x1112, 0x1121, 0x1122}));
  EXPECT_EQ(v[2 * 15], 0x2111);   // the second source starts behind the 15 frames of the first
  EXPECT_EQ(v.back(), 0x2352);
  pattern->release();
}

TEST(AudioSelfTest, TestDataOfAnOddDepthStopsTheProcess) {
  // The statement runs in a child process that exits inside copySamples, so the test itself goes
  // on and the buffer needs no release.
  EXPECT_EXIT(
      {
        PcmAudioBuf* buf = PcmAudioBuf::create(48000, 20, 1, 4, AudioLsbFirst);
        AudioValidate::copySamples(*buf, "1 2");
      },
      testing::ExitedWithCode(1), "test data w/ depth 20\\?");
}

TEST(AudioSelfTest, DumpLayout) {
  // The lengths follow from two hex digits per byte, a space after each sample and another after
  // each frame, less one at the line's end. For 16 bits and 2 channels that is 10 * (2 * 5 + 1) -
  // 1 = 109.
  struct DumpCase {
    unsigned bits, channels;
    size_t framesPerLine, lineLength;
  } const cases[] = {
      {16, 2, 10, 109},
      {16, 8, 3, 122},
      {24, 8, 1, 56},
      {8, 1, 27, 107},
  };
  for (DumpCase const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " x " << c.bits);
    PcmAudioBuf* buf = PcmAudioBuf::create(48000, c.bits, c.channels, 40, AudioLsbFirst);
    // Every byte prints as "ab", so counting that text in a line counts its bytes: 10 * 2 * 2 = 40
    // in the first case.
    buf->setAll(0xAB);
    std::vector<std::string> lines = linesOf(vxtest::captured([&] { AudioValidate::showBuffer(nullptr, *buf); }));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].size(), c.lineLength);
    EXPECT_EQ(vxtest::countOf(lines[0], "ab"), c.framesPerLine * c.channels * PcmAudioBuf::bytesPerSample(c.bits));
    buf->release();
  }
  // A long buffer is cut short.
  PcmAudioBuf* longBuf = PcmAudioBuf::create(48000, 16, 8, 1000, AudioLsbFirst);
  longBuf->setAll(0);
  std::string log = vxtest::captured([&] { AudioValidate::showBuffer("long", *longBuf); });
  EXPECT_TRUE(vxtest::contains(log, "long: {48khz,16bit,8chan,lsbf}\n"));
  // Of the 1000 frames 64 are shown, and the rest are only counted.
  EXPECT_TRUE(vxtest::contains(log, "... 936 more frames\n"));
  longBuf->release();
}

TEST(AudioSelfTest, TestNumbers) {
  AudioTestId id(3, 0);
  EXPECT_FALSE(id.selected());
  id++;
  id++;
  EXPECT_TRUE(id.selected());
  EXPECT_EQ(id.major, 3);
  EXPECT_EQ(id.minor, 1);
  // The minor filter is 0, so any minor of major 3 is selected.
  id.minor = 9;
  EXPECT_TRUE(id.selected());
  AudioTestId one(0x10003, 0x10002);   // the filters keep their low 16 bits
  one.major = 3;
  one.minor = 2;
  EXPECT_TRUE(one.selected());
}
