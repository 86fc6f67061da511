// Compressed-audio detection: the feeder, the AC-3 and Dolby E parsers, the
// sniffer's preamble search, simulation, traces and hostile input.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/audioparse.h"
#include "audioparse_testutil.h"
#include "mediaagent.h"
#include "streams/obuf.h"
#include "vxtest.h"

using AudioParse::CompressedAudioSniffer;
using AudioParse::Feeder;
using vxtest::DebugValue;
using audioparsetest::pcm;

namespace {

// Segments held one per heap block, so that a read past any of them is
// caught by the address sanitizer.
class Segments {
public:
  // The block is exactly as long as the bytes, so one byte too many lands outside it. An empty
  // segment still gets a block of one byte, which gives it a valid pointer with length 0.
  void add(std::vector<unsigned char> const& bytes) {
    blocks_.emplace_back(new unsigned char[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), blocks_.back().get());
    bufs_.emplace_back(new MediaIoBuf(blocks_.back().get(), static_cast<unsigned>(bytes.size())));
  }
  // The bytes cut into pieces of the given sizes (the rest in one more).
  void split(std::vector<unsigned char> const& bytes, std::vector<size_t> const& cuts) {
    // A cut larger than what is left is shortened to it, so cuts may add up to more than the data.
    // For 24 bytes, a cut of 0 makes an empty segment and one of 24, and a cut of 24 makes a
    // single segment.
    size_t at = 0;
    for (size_t n : cuts) {
      n = std::min(n, bytes.size() - at);
      add(std::vector<unsigned char>(bytes.begin() + at, bytes.begin() + at + n));
      at += n;
    }
    if (at < bytes.size()) add(std::vector<unsigned char>(bytes.begin() + at, bytes.end()));
  }
  std::vector<std::unique_ptr<MediaIoBuf>> const& bufs() const { return bufs_; }

private:
  // The buffers point into these blocks. Growing the vectors moves the owning pointers but not the
  // blocks, and since bufs_ is declared later it is destroyed first.
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::vector<std::unique_ptr<MediaIoBuf>> bufs_;
};

// What one detection reports. The type is kept as a number: 0 none, 1 Dolby E, 2 AC-3, 3
// undecided. A failed result has to be discarded by the test that receives it.
struct Outcome {
  bool found = false;
  int type = 3;
  unsigned channels = 0;
  unsigned rate = 0;
  std::string config;
  bool full = false;
  OpResult result;
};

Outcome sniff(std::vector<unsigned char> const& bytes, unsigned sampleBytes, MediaEndian order = endianBig,
              std::vector<size_t> const& cuts = {}) {
  // Declared before the sniffer so that the bytes outlive it.
  Segments segs;
  segs.split(bytes, cuts);
  CompressedAudioSniffer s(static_cast<unsigned char>(sampleBytes), order);
  for (auto const& b : segs.bufs()) s.addBuf(*b);
  Outcome o;
  // Detection runs before the getters, which report what it found.
  o.found = s.detectCompressedAudio(o.result);
  o.type = s.getCompressedAudioType();
  o.channels = s.getChannelCount();
  o.rate = s.getSampleRate();
  // Copied into a string, because the sniffer that supplies the text ends with this function.
  o.config = s.getChannelConfigDescription();
  o.full = s.isFull();
  return o;
}

// A 16-bit AC-3 burst: preamble, syncword, crc1, the fscod word and the
// channel-config word.
std::vector<unsigned> ac3Burst(unsigned fscodWord, unsigned configWord) {
  // Two zero samples put the preamble behind some silence. The rate code is the top two bits of
  // fscodWord, so 0x4000 is code 1, 44100 Hz. The top three bits of configWord are acmod: 0xE100
  // gives 7, then come two 2-bit mix levels, and bit 8 is lfeon.
  return {0, 0, 0xF872, 0x4E1F, 0x0001, 0x3800, 0x0B77, 0x1234, fscodWord, configWord, 0, 0};
}

}  // namespace

// Each row is a short stream, far below the 4012 samples that fill a sniffer, so a row without a
// find stays undecided (3) instead of becoming none (0).
TEST(CompressedAudioSniffer, Vectors) {
  struct Case {
    char const* what;
    // Shorter words are left-justified in the sample: in 3 bytes, the 20-bit word 0x6F872 is
    // written 0x6F8720 and the 16-bit word 0xF872 is 0xF87200.
    unsigned sampleBytes;
    MediaEndian order;
    // One value per sample, which pcm lays out in the order given above.
    std::vector<unsigned> words;
    bool found;
    int type;
    char const* config;
    unsigned channels;
    unsigned rate;
  } const cases[] = {
      {"AC-3 5.1", 2, endianBig, ac3Burst(0x0000, 0xE100), true, 2, "5.1", 6, 48000},
      {"AC-3 3/2", 2, endianBig, ac3Burst(0x0000, 0xE000), true, 2, "3/2", 5, 48000},
      {"AC-3 fscod 1", 2, endianBig, ac3Burst(0x4000, 0xE100), true, 2, "5.1", 6, 44100},
      {"AC-3 fscod 2", 2, endianBig, ac3Burst(0x8000, 0x4000), true, 2, "2", 2, 32000},
      {"AC-3 fscod 3", 2, endianBig, ac3Burst(0xC000, 0xE100), false, 3, "none", 0, 0},
      {"AC-3 little-endian", 2, endianLittle, ac3Burst(0x0000, 0xE100), true, 2, "5.1", 6, 48000},
      {"AC-3 acmod 0 lfeon", 2, endianBig, ac3Burst(0x0000, 0x1000), true, 2, "1+1", 2, 48000},
      {"AC-3 acmod 2 dsurmod", 2, endianBig, ac3Burst(0x0000, 0x4400), true, 2, "2", 2, 48000},
      {"AC-3 acmod 5", 2, endianBig, ac3Burst(0x0000, 0xA000), true, 2, "4", 4, 48000},
      {"Dolby E 24-bit", 3, endianBig, {0, 0x96F872, 0xA54E1F, 0x1C0000, 0x4000, 0x07888E, 0x000010, 0, 0}, true, 1,
       "5.1+1+1", 8, 48000},
      {"Dolby E 20-bit", 3, endianBig, {0x6F8720, 0x54E1F0, 0x1C0000, 0x4000, 0x0788E0, 0x000000, 0}, true, 1,
       "5.1+2", 8, 48000},
      // Metadata key 0x1234; w1 = 1 and w2 = 0x2000 give the key (1 << 4) | 2 = 18, sequence 19.
      {"Dolby E 16-bit keyed", 2, endianBig,
       {0xF872, 0x4E1F, 0x001C, 0x4000, 0x078F, 0x1234, 0x0001 ^ 0x1234, 0x2000 ^ 0x1234, 0}, true, 1, "4", 4, 48000},
      {"16-bit words in 3-byte samples", 3, endianBig,
       {0, 0xF87200, 0x4E1F00, 0x000100, 0x380000, 0x0B7700, 0x123400, 0x000000, 0xE10000, 0}, true, 2, "5.1", 6,
       48000},
      {"non-zero low byte in the payload", 3, endianBig,
       {0xF87200, 0x4E1F00, 0x000100, 0x380000, 0x0B7700, 0x123401, 0x000000, 0xE10000, 0}, false, 3, "none", 0, 0},
      {"lone Pa", 2, endianBig, {0xF872, 0x1111, 0xF872, 0x4E1F, 1, 0x3800, 0x0B77, 0, 0, 0xE100, 0}, true, 2, "5.1",
       6, 48000},
      {"payload neither parser takes", 2, endianBig, {0xF872, 0x4E1F, 1, 2, 0x1234, 0, 0, 0}, false, 3, "none", 0, 0},
      {"truncated burst", 2, endianBig, {0xF872, 0x4E1F, 1, 0x3800, 0x0B77, 0x1234}, false, 3, "none", 0, 0},
      // bsid in bits 7 to 3 of the fscod word: 10 is still AC-3, 16 is E-AC-3.
      {"AC-3 bsid 10", 2, endianBig, ac3Burst(0x0050, 0xC000), true, 2, "2/2", 4, 48000},
      {"E-AC-3 bsid 16", 2, endianBig, ac3Burst(0x0080, 0xC000), false, 3, "none", 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // The same width and order are used for laying out the bytes and for reading them.
    Outcome o = sniff(pcm(c.words, c.sampleBytes, c.order), c.sampleBytes, c.order);
    EXPECT_EQ(o.found, c.found);
    EXPECT_TRUE(o.result) << "errors are discarded without the error bit";
    EXPECT_EQ(o.type, c.type);
    EXPECT_EQ(o.config, c.config);
    EXPECT_EQ(o.channels, c.channels);
    EXPECT_EQ(o.rate, c.rate);
  }
}

// With the error bit set, a refusal stays in the result with its code and text instead of being
// dropped.
TEST(CompressedAudioSniffer, ErrorsAreKeptWithTheErrorBit) {
  DebugValue on(AudioParse::compressedAudioDebug, 1u << AudioParse::DbgError);
  struct Case {
    char const* what;
    unsigned sampleBytes;
    std::vector<unsigned> words;
    // The codes are those of the AudioParser subsystem: 3 bit depth, 4 buffer overflow, 5 parser
    // state, 7 bytes not clean. Code 5 for E-AC-3 comes from 0x3487: its low byte 0x87 shifted
    // right by 3 gives bsid 16, while its top two bits are a valid rate code.
    int code;
    char const* text;
  } const cases[] = {
      {"4-byte samples", 4, {0xF8720000, 0x4E1F0000}, 3, "must be 16, 20 or 24 bits"},
      {"1-byte samples", 1, {0xF8, 0x72}, 3, "must be 16, 20 or 24 bits"},
      {"silence to the end", 2, {0, 0, 0}, 4, "offset=6, bufferSize=6"},
      {"odd byte at the end", 2, {0, 0}, 4, "offset=4, bufferSize=5"},
      {"fscod 3", 2, ac3Burst(0xC000, 0xE100), 5, "AC-3 sample rate is 3 (reserved)"},
      {"E-AC-3", 2, ac3Burst(0x3487, 0xC000), 5, "AC-3 bsid is 16 (E-AC-3 or later, not AC-3)"},
      {"low byte", 3, {0xF87200, 0x4E1F00, 0x000100, 0x380000, 0x0B7700, 0x123401}, 7,
       "contains non-zero last byte"},
      {"low nibble", 3, {0x6F8720, 0x54E1F0, 0x1C0000, 0x4000, 0x0788E0, 0x000001}, 7,
       "contains non-zero last nibble"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = pcm(c.words, c.sampleBytes);
    // pcm makes whole samples, so the stray byte is added by hand. The search stops at offset 4 of
    // 5, as one byte is not a sample.
    if (c.code == 4 && std::string(c.what) == "odd byte at the end") bytes.push_back(0);
    Outcome o;
    std::string out = vxtest::captured([&] { o = sniff(bytes, c.sampleBytes); });
    EXPECT_FALSE(o.found);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.getCode(), c.code);
    EXPECT_EQ(o.result.getSubsystem(), static_cast<OpSubsystem>(AudioParse::audioParserOpSubsystem));
    EXPECT_STREQ(o.result.getNote()->getMessage(), c.text);
    // Comes last, since it clears the error that the lines above read.
    o.result.discard();
  }
}

// IEC 61937 bursts as ffmpeg packs them (16-bit little-endian words): AC-3
// is reported with its configuration, E-AC-3 (bsid 16) is not taken for
// AC-3.
TEST(CompressedAudioSniffer, FfmpegBursts) {
  if (!audioparsetest::haveMediaTools()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    char const* codec;
    bool found;
    int type;
    // E-AC-3 ends as 0, not 3, because the data fills the sniffer and the answer is then final.
    char const* config;
  } const cases[] = {
      {"ac3", true, 2, "2"},
      {"eac3", false, 0, "none"},
  };
  // One run of ffmpeg packs both.
  vxtest::TempDir dir;
  // One output with its own codec is added per case, and the file is named after the codec.
  std::string outputs;
  for (Case const& c : cases)
    outputs += std::string(" -map 0 -ac 2 -c:a ") + c.codec + " -b:a 192k -f spdif " + dir / c.codec;
  audioparsetest::runTool("ffmpeg -v error -y -f lavfi -i sine=sample_rate=48000:duration=0.2" + outputs);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.codec);
    std::string raw = vxtest::readFile(dir / c.codec);
    // A full window is 4012 samples of 2 bytes, 8024 bytes. AC-3 bursts repeat every 1536 stereo
    // frames, 6144 bytes, so a window this long contains a preamble.
    ASSERT_GE(raw.size(), 2u * 4012) << "ffmpeg made no bursts";
    // Exactly one window is passed, which makes isFull true and decides the E-AC-3 case.
    Outcome o = sniff(std::vector<unsigned char>(raw.begin(), raw.begin() + 2 * 4012), 2, endianLittle);
    EXPECT_EQ(o.found, c.found);
    EXPECT_TRUE(o.full);
    EXPECT_EQ(o.type, c.type);
    EXPECT_EQ(o.config, c.config);
  }
}

TEST(CompressedAudioSniffer, SilenceIsUndecidedUntilFull) {
  // One sample short of the window: the preamble could still follow, so the type stays 3.
  std::vector<unsigned char> silence(2 * 4012 - 2, 0);
  Outcome notFull = sniff(silence, 2);
  EXPECT_FALSE(notFull.found);
  EXPECT_FALSE(notFull.full);
  EXPECT_EQ(notFull.type, 3);
  silence.resize(2 * 4012);
  // Cut at byte 4000 to show that fullness counts the bytes of the segments together, here 4000 +
  // 4024.
  Outcome full = sniff(silence, 2, endianBig, {4000});
  EXPECT_FALSE(full.found);
  EXPECT_TRUE(full.full);
  EXPECT_EQ(full.type, 0);
  EXPECT_STREQ(AudioParse::getCompressedAudioTypeString(static_cast<AudioParse::CompressedAudioType>(full.type)),
               "none");
}

// Once the window is full, addBuf keeps returning true so that a caller can go on feeding without
// seeing an error; emptyBuffer makes room again.
TEST(CompressedAudioSniffer, AFullSnifferTakesNoMore) {
  CompressedAudioSniffer s(3, endianBig);
  EXPECT_EQ(s.getMaxBytesNecessary(), 3u * 4012);
  std::vector<unsigned char> block(3 * 4012, 0);
  MediaIoBuf buf(block.data(), static_cast<unsigned>(block.size()));
  EXPECT_TRUE(s.addBuf(buf));
  EXPECT_TRUE(s.isFull());
  EXPECT_TRUE(s.addBuf(buf));   // accepted, not added
  s.emptyBuffer();
  EXPECT_FALSE(s.isFull());
}

// Override values are one higher than the code they force, because 0 means no override:
// ac3Override 1 is acmod 0 and 8 is acmod 7, and dolbyEOverride 1 is program key 0. The value 16
// is acmod 7 with lfeon forced on.
TEST(CompressedAudioSniffer, Overrides) {
  struct Case {
    char const* what;
    DebuggerOn& var;
    unsigned value;
    // In the row with 0x0100 the stream's own acmod is 0, yet bit 8 is taken as lfeon. The
    // override therefore applies before the position of lfeon is worked out.
    std::vector<unsigned> words;
    bool found;
    char const* config;
    unsigned channels;
  } const cases[] = {
      {"ac3Override 16 forces lfeon", AudioParse::ac3Override, 16, ac3Burst(0, 0x4000), true, "5.1", 6},
      {"ac3Override 8 keeps lfeon off", AudioParse::ac3Override, 8, ac3Burst(0, 0x4000), true, "3/2", 5},
      {"ac3Override 8 keeps lfeon on", AudioParse::ac3Override, 8, ac3Burst(0, 0x0100), true, "5.1", 6},
      {"ac3Override 1 gives 1+1", AudioParse::ac3Override, 1, ac3Burst(0, 0xE100), true, "1+1", 2},
      {"dolbyEOverride 1", AudioParse::dolbyEOverride, 1,
       {0x96F872, 0xA54E1F, 0x1C0000, 0x4000, 0x07888E, 0x000010}, true, "5.1+2", 8},
      {"dolbyEOverride 25", AudioParse::dolbyEOverride, 25,
       {0x96F872, 0xA54E1F, 0x1C0000, 0x4000, 0x07888E, 0x000010}, false, "none", 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Holds for one pass of the loop, so that one case's override does not reach the next.
    DebugValue set(c.var, c.value);
    // The Dolby E rows begin with a 24-bit preamble word, above 0xFFFF, and need 3-byte samples;
    // the AC-3 rows begin with 0 and take 2.
    unsigned bytes = c.words[0] > 0xFFFF ? 3 : 2;
    Outcome o = sniff(pcm(c.words, bytes), bytes);
    EXPECT_EQ(o.found, c.found);
    EXPECT_EQ(o.config, c.config);
    EXPECT_EQ(o.channels, c.channels);
  }
  // With the error bit the refused Dolby E key is reported.
  DebugValue key(AudioParse::dolbyEOverride, 25);
  DebugValue err(AudioParse::compressedAudioDebug, 1u << AudioParse::DbgError);
  Outcome o = sniff(pcm({0x96F872, 0xA54E1F, 0x1C0000, 0x4000, 0x07888E, 0x000010}, 3), 3);
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.getCode(), 6);
  // The override of 25 is key 24, which has no program configuration.
  EXPECT_STREQ(o.result.getNote()->getMessage(), "progConfigKey = 24");
  o.result.discard();
}

// With a simulated location of 1000, the sniffer wants 1000 bytes instead of its usual window and
// reports Dolby E 5.1 as soon as it has them.
TEST(CompressedAudioSniffer, Simulation) {
  DebugValue sim(AudioParse::recordSimSyncwordLoc, 1000);
  struct {
    unsigned bytes;
    bool found;
    int type;
  } const cases[] = {{960, false, 0}, {1000, true, 1}, {1200, true, 1}};
  for (auto const& c : cases) {
    CompressedAudioSniffer s(2, endianBig);
    EXPECT_EQ(s.getMaxBytesNecessary(), 1000u);
    // The filler contains no preamble, so a find can come only from the simulation.
    std::vector<unsigned char> block(c.bytes, 0x55);
    MediaIoBuf buf(block.data(), c.bytes);
    ASSERT_TRUE(s.addBuf(buf));
    EXPECT_EQ(s.isFull(), c.bytes >= 1000);
    OpResult r;
    EXPECT_EQ(s.detectCompressedAudio(r), c.found) << c.bytes;
    // Below 1000 bytes the answer is 0, none, although the sniffer is not full; ordinary detection
    // would say 3 here.
    EXPECT_EQ(s.getCompressedAudioType(), c.type);
    if (c.found) {
      EXPECT_EQ(s.getChannelCount(), 6u);
      EXPECT_STREQ(s.getChannelConfigDescription(), "5.1");
      EXPECT_STREQ(s.getCompressedAudioTypeAsString(), "Dolby-E");
      EXPECT_EQ(s.getSampleRate(), 48000u);
    }
  }
}

TEST(CompressedAudioSniffer, TracesAndResultPrint) {
  // A Pa of 16-bit mode with a Pb of 20-bit mode is traced and the search
  // goes on to the burst behind it.
  audioparsetest::TraceLevelReset level;
  DebugValue trace(AudioParse::compressedAudioDebug,
                   (1u << AudioParse::DbgList0) | (1u << AudioParse::DbgShowChannelConfig));
  // Sample 0 is a 16-bit Pa and sample 1 a 20-bit Pb, so the pair is dropped. The search must
  // resume at sample 2 to see the complete 16-bit burst.
  std::vector<unsigned> words = {0xF87200, 0x54E1F0, 0xF87200, 0x4E1F00, 0x000100, 0x380000,
                                 0x0B7700, 0x123400, 0x000000, 0xE10000};
  Outcome o;
  std::string out = vxtest::captured([&] { o = sniff(pcm(words, 3), 3); });
  EXPECT_TRUE(o.found);
  EXPECT_EQ(AudioParse::debugLevel.load(), 1);
  // The lines are looked for one by one, so their order is not checked, and a failure prints the
  // whole trace.
  for (char const* line : {"Parse: 0xF87200 => AES3 16-bit mode.\n",
                           "Parse: 0x54E1F0 => Mismatch between two AES3 syncwords (16-bit vs. 20-bit)\n",
                           "Parse: 0x4E1F00 => AES3 16-bit mode.\n", "Parse: 0x0001 => burst_info (skip)\n",
                           "Parse: 0x3800 => length_code (skip)\n", "AC-3 syncword.\n",
                           "Parse: 0x1234 => CRC (skip)\n",
                           "Parse: 0x0000 => sampling rate = 0 (48000), frame size (skip), bsid (skip), bsmod (skip)\n",
                           "Parse: 0xE100 => channel config word\n", "Parse: 0x7 => acmod\n",
                           "Parse: Skipping cmixlev (2-bit)\n", "Parse: Skipping surmixlev (2-bit)\n",
                           "Parse: lfeon = true\n", "Compressed Audio (AC-3)\n", "  Channel count:  6\n",
                           "  Sample rate:    48000 hz\n", "  Channel config: 5.1 (L,C,Ls,R,LFE,Rs)\n"})
    EXPECT_TRUE(vxtest::contains(out, line)) << line << "\n---\n" << out;

  // The last word holds program key 0, which is 5.1+2; with more than one program, the report adds
  // a line for each.
  std::string two = vxtest::captured(
      [&] { sniff(pcm({0x96F872, 0xA54E1F, 0x1C0000, 0x4000, 0x07888E, 0x000000}, 3), 3); });
  EXPECT_TRUE(vxtest::contains(two, "  Channel config: 5.1+2\n    1: 5.1\n    2: 2\n")) << two;
  EXPECT_TRUE(vxtest::contains(two, "Parse: 0x000000 => program config word (using 0x00)\n")) << two;

  // A Pa followed by a word that is no Pb of any width ends as no match.
  std::string none = vxtest::captured([&] { sniff(pcm({0xF872, 0x1234, 0}, 2), 2); });
  EXPECT_TRUE(vxtest::contains(none, "Parse: 0x1234 => No AES3 syncword match.\n")) << none;
}

TEST(CompressedAudioSniffer, RawDumpAtTraceLevelTwo) {
  audioparsetest::TraceLevelReset level;
  DebugValue trace(AudioParse::compressedAudioDebug, 1u << AudioParse::DbgList1);
  // Five lines of zeros, one zero line between data lines, the burst; 2-byte
  // samples, 12 words a line.
  std::vector<unsigned> words(60, 0);
  for (unsigned i = 0; i < 12; ++i) words.push_back(0x0101);
  for (unsigned i = 0; i < 12; ++i) words.push_back(0);
  // Eight words leave the last line four short, and the dump prints **** in their place.
  for (unsigned w : {0xF872u, 0x4E1Fu, 1u, 0x3800u, 0x0B77u, 0u, 0u, 0xE100u}) words.push_back(w);
  std::string out = vxtest::captured([&] { EXPECT_TRUE(sniff(pcm(words, 2), 2).found); });
  EXPECT_TRUE(vxtest::contains(out, "... 5 lines of 0's skipped (60 samples) ...\n")) << out;
  EXPECT_TRUE(vxtest::contains(out, "0x0078: 0101 0101 0101 0101 0101 0101 0101 0101 0101 0101 0101 0101\n"))
      << out;
  // A single line of zeros is printed as it is; the summary replaces the runs of five and of two
  // lines in this test.
  EXPECT_TRUE(vxtest::contains(out, "0x0090: 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000\n"))
      << out;
  EXPECT_TRUE(vxtest::contains(out, "0x00A8: F872 4E1F 0001 3800 0B77 0000 0000 E100 **** **** **** ****\n")) << out;

  // 3-byte samples: 8 words a line; zeros to the end are reported at once.
  std::string tail = vxtest::captured([&] { sniff(std::vector<unsigned char>(48, 0), 3); });
  EXPECT_TRUE(vxtest::contains(tail, "... 2 lines of 0's skipped (16 samples) ...\n")) << tail;
}

// Reading treats the segments as one run of bytes. The second word, 0x0304, takes its halves from
// the first and third segments and passes over the empty one between them.
TEST(FeederSegments, BytesWordsAndOffsets) {
  Segments segs;
  segs.add({1, 2, 3});
  segs.add({});
  segs.add({4});
  segs.add({5, 6});
  Feeder f(2, endianBig);
  for (auto const& b : segs.bufs()) ASSERT_TRUE(f.addBuf(*b));
  EXPECT_EQ(f.getBufferSize(), 6u);
  // peekDataByte takes an offset from the start of the data and leaves the read position alone:
  // the first word afterwards is still 0x0102.
  EXPECT_EQ(f.peekDataByte(3), 4);
  EXPECT_EQ(f.peekDataByte(5), 6);
  EXPECT_EQ(f.peekDataByte(6), 0);
  OpResult r;
  EXPECT_EQ(f.nextWord(r), 0x0102u);
  EXPECT_EQ(f.nextWord(r), 0x0304u);
  EXPECT_EQ(f.getOffset(), 4u);
  EXPECT_EQ(f.nextByte(), 5);
  EXPECT_EQ(f.nextByte(), 6);
  // Past the end, nextByte gives 0 and reports nothing, so a caller has to look at getBytesLeft.
  // nextWord reports code 4 in the result instead.
  EXPECT_EQ(f.nextByte(), 0);
  EXPECT_EQ(f.getBytesLeft(), 0u);
  EXPECT_TRUE(r);
  f.nextWord(r);
  EXPECT_EQ(r.getCode(), 4);
  r.discard();
  // Both the size and the read position go back to 0.
  f.emptyBuffer();
  EXPECT_EQ(f.getBufferSize(), 0u);
  EXPECT_EQ(f.getOffset(), 0u);

  // Little-endian words, and segments added after the data was read to its end.
  Feeder le(3, endianLittle);
  std::vector<unsigned char> a = {0x00, 0x72, 0xF8}, b = {0x00, 0x1F, 0x4E};
  MediaIoBuf ba(a.data(), 3), bb(b.data(), 3);
  ASSERT_TRUE(le.addBuf(ba));
  EXPECT_EQ(le.nextWord(r), 0xF87200u);
  // The read position stood at the end of the first segment and has to carry on into the new one.
  // The result was discarded above, so it can show that no new error came up.
  ASSERT_TRUE(le.addBuf(bb));
  EXPECT_EQ(le.nextWord(r), 0x4E1F00u);
  EXPECT_TRUE(r);
}

// A word may be 16, 20 or 24 bits and must fit in the sample. A refused size leaves the word size
// at 0 instead of the former value, so a caller must set it again or reset it.
TEST(FeederSegments, WordSizes) {
  struct {
    unsigned sampleBytes;
    unsigned char bits;
    unsigned size;
    char const* message;
  } const cases[] = {
      {2, 16, 16, nullptr}, {2, 20, 0, "Word Size (20) cannot exceed sample size (2).\n"},
      {3, 20, 20, nullptr}, {3, 24, 24, nullptr}, {3, 16, 16, nullptr},
      {3, 12, 0, "Invalid bit depth (12)\n"}, {4, 32, 0, "Invalid bit depth (32)\n"},
  };
  // The messages are looked for with the error bit set.
  DebugValue on(AudioParse::compressedAudioDebug, 1u << AudioParse::DbgError);
  for (auto const& c : cases) {
    std::string out = vxtest::captured([&] {
      Feeder f(c.sampleBytes, endianBig);
      f.setWordSize(c.bits);
      EXPECT_EQ(f.getWordSize(), c.size) << int(c.bits);
    });
    if (c.message) {
      EXPECT_TRUE(vxtest::contains(out, c.message)) << out;
    }
  }
  Feeder f(3, endianBig);
  // The default is the full width of the sample, 3 * 8 = 24 bits, and resetWordSize returns to it.
  EXPECT_EQ(f.getWordSize(), 24u);
  f.setWordSize(16);
  f.resetWordSize();
  EXPECT_EQ(f.getWordSize(), 24u);
}

// The table holds 128 segments, and the next one is refused whatever its size, unless it is empty
// and needs no entry.
TEST(FeederSegments, SegmentLimits) {
  std::vector<unsigned char> byte(1, 0);
  MediaIoBuf one(byte.data(), 1);
  Feeder f(2, endianBig);
  // The same one-byte buffer is added again and again: a segment refers to memory, and
  // neighbouring ones are not merged.
  for (unsigned i = 0; i < Feeder::kMaxSegments; ++i) ASSERT_TRUE(f.addBuf(one)) << i;
  EXPECT_FALSE(f.addBuf(one)) << "the 129th segment";
  MediaIoBuf empty;
  EXPECT_TRUE(f.addBuf(empty)) << "an empty buffer takes no segment";
  EXPECT_EQ(f.getBufferSize(), 128u);

  CompressedAudioSniffer s(2, endianBig);
  // 128 bytes are far from filling the window, so the refusal comes from the segment table. This
  // differs from a full sniffer, which returns true and ignores the data.
  for (unsigned i = 0; i < Feeder::kMaxSegments; ++i) ASSERT_TRUE(s.addBuf(one));
  EXPECT_FALSE(s.addBuf(one));
  // The cast selects the overload for buffer descriptors; a null descriptor is refused.
  EXPECT_FALSE(s.addBuf(static_cast<vendrix_OBUF*>(nullptr)));
}

// Each word of the burst gets split once somewhere, so a reader that expects a sample to lie
// within one segment would fail here.
TEST(CompressedAudioSniffer, BurstsSplitAcrossSegments) {
  std::vector<unsigned char> bytes = pcm(ac3Burst(0, 0xE100), 2);
  // Every way of cutting the burst into two pieces, and into single bytes.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    Outcome o = sniff(bytes, 2, endianBig, {cut});
    EXPECT_TRUE(o.found) << cut;
  }
  // 24 segments of one byte, well under the limit of 128.
  std::vector<size_t> ones(bytes.size(), 1);
  EXPECT_TRUE(sniff(bytes, 2, endianBig, ones).found);
  std::vector<unsigned char> dolby = pcm({0x96F872, 0xA54E1F, 0x1C0000, 0x4000, 0x07888E, 0x000010}, 3);
  EXPECT_TRUE(sniff(dolby, 3, endianBig, std::vector<size_t>(dolby.size(), 1)).found);
}

// A buffer descriptor can be spread over several memory blocks, and addBuf has to take them in
// order as segments.
TEST(CompressedAudioSniffer, BufferDescriptors) {
  obufInit(16);
  unsigned const pool = 9, block = 512;
  // Backs the pool, so it must stay alive until the pool configuration is cleared at the end.
  std::vector<unsigned char> mem(16 * block);
  obufSetPoolConfig(pool, 16 * block, block, nullptr, mem.data(), nullptr);
  std::vector<unsigned char> bytes(1500, 0);
  std::vector<unsigned char> burst = pcm(ac3Burst(0, 0xE100), 2);
  // The second block ends at byte 1024 and the burst covers 1010 to 1033. The offset is even,
  // which keeps the burst aligned to 2-byte samples.
  std::copy(burst.begin(), burst.end(), bytes.begin() + 1010);   // across the second block boundary
  vendrix_OBUF* ob = obufAllocate(pool << 28, static_cast<int>(bytes.size()));
  ASSERT_NE(ob, nullptr);
  vendrix_obufPair_t pairs[8];
  int n = obufNTranslateHost(ob, pairs, 8);
  // 1500 bytes do not fit in one block of 512, and without a second piece the boundary would not
  // be tested.
  ASSERT_GT(n, 1);
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    // The bytes are written through the translated addresses, piece by piece, so the stream order
    // matches the order of the pairs.
    std::copy(bytes.begin() + at, bytes.begin() + at + pairs[i].length,
              reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(pairs[i].addr)));
    at += pairs[i].length;
  }
  CompressedAudioSniffer s(2, endianBig);
  ASSERT_TRUE(s.addBuf(ob));
  OpResult r;
  EXPECT_TRUE(s.detectCompressedAudio(r));
  EXPECT_STREQ(s.getCompressedAudioTypeAsString(), "AC-3");
  EXPECT_EQ(s.getChannelCount(), 6u);
  // The buffer goes back before its pool is taken down.
  obufFree(ob);
  obufClearPoolConfig(pool);
}

TEST(CompressedAudioSniffer, RandomPcmEndsWithoutOverRead) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(1234);
  for (unsigned round = 0; round < 200; ++round) {
    unsigned sampleBytes = 2 + round % 2;
    // At most 3999 bytes, possibly none, which stays below the full window for both widths.
    std::vector<unsigned char> bytes(rng() % 4000);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    // Plant preambles now and then so that the parsers run on random data.
    if (round % 3 == 0 && bytes.size() > 30) {
      std::vector<unsigned char> pre =
          sampleBytes == 2 ? pcm({0xF872, 0x4E1F}, 2) : pcm({0x96F872, 0xA54E1F}, 3);
      // The start is rounded down to a whole sample, for example 17 / 3 * 3 = 15, because the
      // preamble search goes by samples. Taking the preamble's length off the range keeps the copy
      // inside the data.
      std::copy(pre.begin(), pre.end(), bytes.begin() + (rng() % (bytes.size() - pre.size())) / sampleBytes *
                                                           sampleBytes);
    }
    std::vector<size_t> cuts;
    // The bound is drawn anew on each pass, so small numbers of cuts are the most frequent. Cuts
    // beyond the data are shortened by split.
    for (unsigned i = 0; i < rng() % 10; ++i) cuts.push_back(rng() % 700);
    Outcome o = sniff(bytes, sampleBytes, round % 4 ? endianBig : endianLittle, cuts);
    EXPECT_TRUE(o.result);
    // Random data may happen to parse, so a find is accepted. What counts is that the run ends and
    // reads stay within the heap blocks.
    EXPECT_TRUE(o.type == 3 || o.type == 0 || o.found);
  }
}

// Codes start at 1, so code n has its text at index n - 1. Codes just outside, 0 and 8, get a
// numbered text instead of a null pointer.
TEST(CompressedAudioSniffer, ErrorSubsystemTexts) {
  OpSubsystem id = AudioParse::audioParserOpSubsystem;
  EXPECT_EQ(OpSubsystemDecl::getId("AudioParser"), id);
  char const* const texts[] = {"Internal error",    "Unknown error",         "Invalid bit depth",
                               "Buffer overflow",   "Invalid parser state",  "Invalid program config",
                               "Parse bytes not clean"};
  for (int code = 1; code <= 7; ++code) {
    EXPECT_STREQ(OpSubsystemDecl::getCodeName(id, code), texts[code - 1]);
    EXPECT_STREQ(AudioParse::AudioParserOpSubsystem::getErrorName(code), texts[code - 1]);
  }
  EXPECT_STREQ(OpSubsystemDecl::getCodeName(id, 8), "error#8");
  EXPECT_STREQ(AudioParse::AudioParserOpSubsystem::getErrorName(0), "error#0");
}

// The variables can be found by name and read 0 by default. That also requires the other tests to
// have put back what they set.
TEST(CompressedAudioSniffer, DebugVariablesByName) {
  for (char const* name : {"compressedAudioDebug", "disableAudioParseOnRecord", "dolbyEOverride", "ac3Override",
                           "recordSimSyncwordLoc", "aacParseDebug"}) {
    ASSERT_NE(DebuggerOn::find(name), nullptr) << name;
    EXPECT_EQ(DebuggerOn::get(name), 0u) << name;
  }
  char const* const bits[] = {"error", "list0", "list1", "show channel config", "recreate properties", "scan all"};
  // The position in the list is the bit number, so these names must keep the order of the Dbg
  // constants used in the shifts above.
  for (unsigned i = 0; i < 6; ++i) EXPECT_STREQ(AudioParse::compressedAudioDebug.getBitName(i), bits[i]);
  EXPECT_STREQ(DebuggerOn::find("aacParseDebug")->getBitName(0), "errors");
  // This variable holds a number, not a set of named bits.
  EXPECT_TRUE(AudioParse::ac3Override.isNumeric());
}
