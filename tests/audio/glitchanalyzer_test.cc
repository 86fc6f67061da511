// The glitch analyzer: learning a period, tracing glitches, losing and
// finding the pattern again, and its listings.
#include <gtest/gtest.h>

#include <cstdio>

#include "audio/audioanalyzer.h"
#include "audio/audiogenerate.h"
#include "pcmconvert_testutil.h"
#include "vxtest.h"

using namespace pcmtest;

namespace {

AudioStreamDesc const mono16(48000, 16, 1, 0, L);

// A 500 Hz tone at 20 % of full scale: it repeats every 96 frames, and
// neighbouring samples differ by at most 428.
std::vector<int> const& tone() {
  static std::vector<int> const samples = [] {
    AudioGenerate gen(mono16, ~0ull, 0, 20);
    gen.setFreq(0x1, 500);
    PcmAudioBuf* buf = PcmAudioBuf::create(48000, 16, 1, 8000, L);
    gen.fill(*buf);
    std::vector<int> v = valuesOf(*buf);
    buf->release();
    return v;
  }();
  return samples;
}

// Frames [from, to) of the tone as a buffer, with the frames at skip left
// out and the frame at repeat given twice.
PcmAudioBuf* stretch(int from, int to, int skip = -1, int repeat = -1) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) {
    if (i == skip) continue;
    v.push_back(tone()[i]);
    if (i == repeat) v.push_back(tone()[i]);
  }
  return bufOfValues(48000, 16, 1, L, v);
}

// Scans each buffer (and releases it); returns the results and the log.
std::vector<int> scanAll(AudioAnalyzer& a, std::vector<PcmAudioBuf*> bufs, std::string* log = nullptr) {
  std::vector<int> results;
  std::string text = vxtest::captured([&] {
    for (PcmAudioBuf* b : bufs) {
      results.push_back(a.scan(*b));
      b->release();
    }
  });
  if (log) *log = text;
  return results;
}

std::string line(unsigned position, std::vector<int> const& values) {
  char text[160];
  int used = snprintf(text, sizeof text, "%4d:", position);
  for (int v : values) used += snprintf(text + used, sizeof text - used, "%7d", v);
  return std::string(text) + "\n";
}

std::vector<int> rampFrom(int first, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(first + i);
  return v;
}

}  // namespace

TEST(GlitchAnalyzer, TraceRecordsRuns) {
  struct TraceCase {
    int threshold;
    std::vector<int> diffs;
    unsigned glitches, longestRun, longestRunStart;
    int firstGlitch;
    unsigned minMagnitude, maxMagnitude;
  } const cases[] = {
      // A run starts beyond the threshold and ends only at an exact match.
      {512, {0, 512, 513, 1, -1, 0, 700, 0}, 4, 3, 2, 2, 1, 700},
      {512, {0, 0, 0}, 0, 0, 0, -1, 0xFFFFFFFFu, 0},
      {512, {0, 600, 5}, 2, 2, 1, 1, 5, 600},   // an open run is closed at the end
      {0, {0, -3, 0, 0, 2, 2}, 3, 2, 4, 1, 2, 3},
      {512, {INT32_MIN, INT32_MAX}, 2, 2, 0, 0, 0x7FFFFFFFu, 0x80000000u},
  };
  for (TraceCase const& c : cases) {
    AudioGlitchTrace t(c.threshold);
    for (int d : c.diffs) t.record(d);
    t.finalize();
    EXPECT_EQ(t.glitchCount, c.glitches);
    EXPECT_EQ(t.longestRun, c.longestRun);
    EXPECT_EQ(t.longestRunStart, c.longestRunStart);
    EXPECT_EQ(t.firstGlitch, c.firstGlitch);
    EXPECT_EQ(t.minMagnitude, c.minMagnitude);
    EXPECT_EQ(t.maxMagnitude, c.maxMagnitude);
  }
}

TEST(GlitchAnalyzer, LearnsTheToneAndCountsShortBuffers) {
  AudioAnalyzerImpl a("tone", mono16, 1);
  std::string log;
  PcmAudioBuf* shortBuf = stretch(0, 511);
  log = vxtest::captured([&] { EXPECT_EQ(a.scan(*shortBuf), 0); });
  shortBuf->release();
  EXPECT_EQ(log, "");
  EXPECT_EQ(a.sampleCount, 511u);
  EXPECT_EQ(a.locked, 0u);

  PcmAudioBuf* first = stretch(511, 2111);
  log = vxtest::captured([&] { EXPECT_EQ(a.scan(*first), 1); });
  first->release();
  EXPECT_EQ(log, "(tone) pattern found: @ sample 511, length 96:\n");
  EXPECT_EQ(a.patternLength, 96u);
  EXPECT_EQ(a.sampleCount, 2111u);

  PcmAudioBuf* next = stretch(2111, 3711);
  EXPECT_EQ(a.scan(*next), 0);
  next->release();
}

TEST(GlitchAnalyzer, SilenceNeverLocks) {
  AudioAnalyzer a("quiet", mono16, 2);
  std::string log;
  std::vector<int> results = scanAll(a,
                                     {bufOfValues(48000, 16, 1, L, std::vector<int>(600, 0)),
                                      bufOfValues(48000, 16, 1, L, std::vector<int>(1600, 0))},
                                     &log);
  EXPECT_EQ(results, (std::vector<int>{0, 0}));
  EXPECT_EQ(log, "(quiet) look for data in:\n0: [at least 128 samples of constant 0]\n"
                 "(quiet) look for data in:\n600: [at least 64 samples of constant 0]\n");
}

TEST(GlitchAnalyzer, DroppedAndRepeatedSamples) {
  struct DropCase {
    char const* what;
    bool exact;                       // error magnitude and count 0
    std::vector<PcmAudioBuf*> (*buffers)();
    std::vector<int> results;
    std::vector<char const*> logged;
  } const cases[] = {
      {"a dropped sample resynchronises one ahead", true,
       [] { return std::vector<PcmAudioBuf*>{stretch(0, 1600), stretch(1600, 3201, 2000), stretch(3201, 4801)}; },
       {1, 2, 0},
       {"(t) pat lost: 1200 err@2000,buf#400,bsiz=1600,pat#80,1200 toterr\n", "(t) resync@1\n"}},
      // -2 fits before -1 is tried: each sample then meets its neighbour,
      // within the fixed 16-bit search tolerance; the next buffer corrects it.
      {"a repeated sample resynchronises two back, then one ahead", true,
       [] { return std::vector<PcmAudioBuf*>{stretch(0, 1600), stretch(1600, 3199, -1, 2000), stretch(3199, 4799),
                                             stretch(4799, 6399)}; },
       {1, 2, 2, 0},
       {"(t) resync@-2\n", "(t) resync@1\n"}},
      {"the default tolerance does not notice a drop", false,
       [] { return std::vector<PcmAudioBuf*>{stretch(0, 1600), stretch(1600, 3201, 2000), stretch(3201, 4801)}; },
       {1, 0, 0},
       {}},
  };
  for (DropCase const& c : cases) {
    SCOPED_TRACE(c.what);
    AudioAnalyzer a("t", mono16, 1);
    if (c.exact) {
      a.setErrorMagnitude(0);
      a.setErrorCount(0);
    }
    std::string log;
    EXPECT_EQ(scanAll(a, c.buffers(), &log), c.results);
    for (char const* text : c.logged) EXPECT_TRUE(vxtest::contains(log, text)) << log;
    if (c.logged.empty()) {
      EXPECT_EQ(log, "(t) pattern found: @ sample 0, length 96:\n");
    }
  }
}

TEST(GlitchAnalyzer, AllowedGlitchesAreSummarised) {
  std::vector<int> v(tone().begin() + 1600, tone().begin() + 3200);
  v[400] += 600;
  // Half the period may glitch by default: the spike is only summarised.
  AudioAnalyzer tolerant("t", mono16, 0);
  std::string log;
  EXPECT_EQ(scanAll(tolerant, {stretch(0, 1600), bufOfValues(48000, 16, 1, L, v)}, &log), (std::vector<int>{1, 0}));
  EXPECT_EQ(log, "glitch(s): 1 @ sample 2000, 600<=mag<=600\n");
  // With no glitch allowed the same spike loses the pattern.
  AudioAnalyzer strict("t", mono16, 0);
  strict.setErrorCount(0);
  EXPECT_EQ(scanAll(strict, {stretch(0, 1600), bufOfValues(48000, 16, 1, L, v)})[1], 2);
}

TEST(GlitchAnalyzer, PatternDumpAtVerbosityTwo) {
  AudioAnalyzer a("t", mono16, 2);
  a.setDisplay(AudioAnalyzer::DisplayHex);
  std::string log;
  scanAll(a, {stretch(0, 600)}, &log);
  size_t found = log.find("(t) pattern found: @ sample 0, length 96:\n   0:      0    1ac    357    4fe");
  ASSERT_NE(found, std::string::npos) << log;
  // Twelve lines of eight values cover the period.
  EXPECT_EQ(vxtest::countOf(log.substr(found), "\n"), 13u);
  EXPECT_TRUE(vxtest::contains(log, "\n  88:"));
}

TEST(GlitchAnalyzer, BufferListings) {
  struct ListCase {
    unsigned frames;
    bool elide;
    std::vector<unsigned> lineStarts;
    bool dots;
  } const cases[] = {
      {1000, true, {0, 8, 16, 24, 32, 968, 976, 984, 992}, true},
      {50, true, {0, 8, 16, 24, 32, 40, 48}, false},
      {20, false, {0, 8, 16}, false},
  };
  for (ListCase const& c : cases) {
    SCOPED_TRACE(c.frames);
    PcmAudioBuf* buf = bufOfValues(48000, 16, 1, L, rampFrom(0, static_cast<int>(c.frames)));
    std::string expected = "list: " + std::to_string(c.frames) + " samples\n";
    for (unsigned start : c.lineStarts) {
      unsigned n = c.frames - start < 8 ? c.frames - start : 8;
      expected += line(start, rampFrom(static_cast<int>(start), static_cast<int>(n)));
      if (c.dots && start == 32) expected += "...\n";
    }
    EXPECT_EQ(vxtest::captured([&] { AudioAnalyzer::showBuffer("list", c.elide, *buf); }), expected);
    if (c.elide) {
      EXPECT_EQ(vxtest::captured([&] { showBuffer("list", buf); }), expected);
    }
    buf->release();
  }
  // Wider samples are shown on a 16-bit scale.
  PcmAudioBuf* wide = bufOfValues(48000, 24, 2, AudioMsbFirst, {0x123456, 7, -0x100, 7});
  EXPECT_EQ(vxtest::captured([&] { AudioAnalyzer::showBuffer("w", false, *wide); }),
            "w: 2 samples>>8\n" + line(0, {0x1234, -1}));
  wide->release();
  EXPECT_TRUE(showBuffer("none", nullptr));
}
