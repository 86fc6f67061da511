// The test-signal generator: lengths and buffers, ramps, tones (values
// computed independently with the same phase accumulation), byte orders,
// refused arguments and the file view.
#include <gtest/gtest.h>

#include "audio/audiogenerate.h"
#include "pcmconvert_testutil.h"
#include "vxtest.h"

using namespace pcmtest;

namespace {

// The first n values of channel 0 after one fill.
std::vector<int> firstValues(AudioGenerate& gen, unsigned n) {
  // The buffer copies the generator's own format, since fill refuses one whose channels or width
  // differ. A call moves the generator on by n frames, so a second call continues where the first
  // stopped.
  AudioStreamDesc const& d = gen.getDesc();
  PcmAudioBuf* buf = PcmAudioBuf::create(d.sampleRate, d.bitsPerSample, d.channels, n, d.endian);
  EXPECT_TRUE(gen.fill(*buf));
  std::vector<int> all = valuesOf(*buf), first;
  // Samples are interleaved, so stepping by the channel count picks out channel 0.
  for (size_t i = 0; i < all.size(); i += d.channels) first.push_back(all[i]);
  buf->release();
  return first;
}

}  // namespace

// A length of 3000 frames is served as 1024 + 1024 + 952, after which fill returns false until the
// length is raised.
TEST(AudioGenerate, FillsBuffersUntilTheLengthIsUsedUp) {
  AudioGenerate gen(AudioStreamDesc(48000, 16, 2, 1024, L), 3000, 0, 20);
  // The ramp of 5000 is longer than the 3000 frames, so it does not wrap and a sample's value
  // equals its frame number.
  ASSERT_TRUE(gen.setRamp(0x3, 5000));
  PcmAudioBuf* buf = PcmAudioBuf::create(48000, 16, 2, 1024, L);
  std::vector<unsigned> sizes;
  for (int i = 0; i < 3; ++i) {
    // fill takes the buffer's sample count as the request and lowers it to what it delivered, so
    // the count is set anew before each call.
    buf->setNumSamples(1024, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
    EXPECT_TRUE(gen.fill(*buf));
    sizes.push_back(buf->getNumSamples());
  }
  EXPECT_EQ(sizes, (std::vector<unsigned>{1024, 1024, 952}));
  EXPECT_EQ(valuesOf(*buf)[0], 2048);
  // The fourth fill leaves the buffer alone.
  buf->setNumSamples(1024, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
  // The pattern shows that a refused fill writes nothing.
  buf->setAll(0x5A);
  EXPECT_FALSE(gen.fill(*buf));
  EXPECT_EQ(buf->getNumSamples(), 1024u);
  EXPECT_EQ(buf->getBuffer()[0], 0x5A);
  // A longer length lets it go on where it stopped.
  gen.setLength(3001);
  // One frame is left, 3001 - 3000, so the buffer shrinks to a single frame holding 3000 in both
  // channels.
  EXPECT_TRUE(gen.fill(*buf));
  EXPECT_EQ(valuesOf(*buf), (std::vector<int>{3000, 3000}));
  buf->release();
}

// Two wraps can overlap: the sample width cuts the value, and the ramp starts over after count
// frames. With 8 bits, frame 255 reads as -1 and frame 299 as 299 - 256 = 43; with a ramp of 257,
// frame 299 is 299 - 257 = 42.
TEST(AudioGenerate, RampsWrapInTheirWidthAndRepeat) {
  struct RampCase {
    unsigned bits;
    AudioEndianness order;
    unsigned count;
    std::vector<int> at;       // channel 0 of frames 0, 255, 256, 299, 300
  } const cases[] = {
      {8, L, 300, {0, -1, 0, 43, 0}},
      {16, M, 300, {0, 255, 256, 299, 0}},
      {24, M, 300, {0, 255, 256, 299, 0}},
      {32, L, 300, {0, 255, 256, 299, 0}},
      {24, L, 257, {0, 255, 256, 42, 43}},
  };
  for (RampCase const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, ramp of " << c.count);
    // The largest 64-bit length keeps the end of the signal out of the way.
    AudioGenerate gen(AudioStreamDesc(48000, c.bits, 2, 0, c.order), ~0ull, 0, 20);
    ASSERT_TRUE(gen.setRamp(0x1, c.count));
    EXPECT_EQ(gen.getSignalLength(0), c.count);
    // 301 values are needed to reach frame 300, where a ramp of 300 begins again.
    std::vector<int> values = firstValues(gen, 301);
    EXPECT_EQ((std::vector<int>{values[0], values[255], values[256], values[299], values[300]}), c.at);
  }
  // Stored in the generator's byte order.
  AudioGenerate gen(AudioStreamDesc(48000, 24, 1, 0, M), ~0ull, 0, 20);
  gen.setRamp(0x1, 600);
  PcmAudioBuf* buf = PcmAudioBuf::create(48000, 24, 1, 600, M);
  gen.fill(*buf);
  // Frame 513 is 0x000201, whose three bytes all differ, so a wrong byte order would show.
  EXPECT_EQ(Bytes(buf->getBuffer() + 3 * 513, buf->getBuffer() + 3 * 514), hex("00 02 01"));
  buf->release();
}

// 1000 Hz at 48000 Hz has 48 samples a cycle, so sample 12 is the peak and sample 4, at 30
// degrees, is half of it: 32767 / 2 gives 16383, the fraction cut off. At level 20 an 8-bit peak
// is 127 * 0.2 = 25.4, stored as 25.
TEST(TestSignal, ToneValues) {
  struct ToneCase {
    char const* what;
    unsigned bits;
    AudioEndianness order;
    unsigned freq, level;
    std::vector<int> first;
  } const cases[] = {
      {"16-bit full scale", 16, L, 1000, 100,
       {0, 4276, 8480, 12539, 16383, 19947, 23169, 25995, 28377, 30272, 31650, 32486, 32767}},
      {"level 150 acts as 100", 16, M, 1000, 150,
       {0, 4276, 8480, 12539, 16383, 19947, 23169, 25995, 28377, 30272, 31650, 32486, 32767}},
      {"8-bit at level 20", 8, L, 1000, 20, {0, 3, 6, 9, 12, 15, 17, 20, 21, 23, 24, 25, 25}},
      {"32-bit full scale", 32, M, 1000, 100,
       {0, 280302863, 555809666, 821806412, 1073741823, 1307305213, 1518500249, 1703713324, 1859775392, 1984016187,
        2074309916, 2129111626, 2147483647}},
      {"frequency 0 is silence", 16, L, 0, 100, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (ToneCase const& c : cases) {
    SCOPED_TRACE(c.what);
    AudioGenerate gen(AudioStreamDesc(48000, c.bits, 1, 0, c.order), ~0ull, 0, 20);
    ASSERT_TRUE(gen.setFreq(0x1, c.freq, c.level));
    // The stored period is one second, 48000 frames, whatever the frequency, and also for
    // frequency 0.
    EXPECT_EQ(gen.getSignalLength(0), 48000u);
    EXPECT_EQ(firstValues(gen, 13), c.first);
  }
  // The default level is 20; a whole second of a whole number of hertz
  // repeats seamlessly.
  AudioGenerate gen(AudioStreamDesc(48000, 16, 1, 0, L), ~0ull, 0, 20);
  gen.setFreq(0x1, 500);
  // The two initializers run from left to right: the first uses up exactly one period, and the
  // second starts with the repeat.
  std::vector<int> second = firstValues(gen, 48000), next = firstValues(gen, 4);
  EXPECT_EQ((std::vector<int>(second.begin(), second.begin() + 4)), (std::vector<int>{0, 428, 855, 1278}));
  EXPECT_EQ(next, (std::vector<int>{0, 428, 855, 1278}));
  // A silent generator stays silent.
  AudioGenerate quiet(AudioStreamDesc(48000, 16, 1, 0, L), ~0ull, 0, 20);
  // Setting frequency 0 replaces the running tone, and the level of 100 makes no difference.
  gen.setFreq(0x1, 0, 100);
  EXPECT_EQ(firstValues(gen, 48000), std::vector<int>(48000, 0));
  EXPECT_EQ(firstValues(quiet, 100), std::vector<int>(100, 0));
}

// Frame 25 lies half a cycle of 48 samples after frame 1, so it holds the same value with the
// opposite sign, which checks the two's complement bytes as well.
TEST(TestSignal, BigEndian24BitToneIsStoredMostSignificantByteFirst) {
  AudioGenerate gen(AudioStreamDesc(48000, 24, 2, 0, M), ~0ull, 0, 20);
  ASSERT_TRUE(gen.setFreq(0x3, 1000));
  PcmAudioBuf* buf = PcmAudioBuf::create(48000, 24, 2, 28, M);
  ASSERT_TRUE(gen.fill(*buf));
  Bytes bytes = bytesOf(*buf);
  // Frames 1 and 25: 218986 and -218986.
  EXPECT_EQ(Bytes(bytes.begin() + 6, bytes.begin() + 12), hex("03 57 6a 03 57 6a"));
  EXPECT_EQ(Bytes(bytes.begin() + 150, bytes.begin() + 156), hex("fc a8 96 fc a8 96"));
  buf->release();
}

TEST(AudioGenerate, RefusedChannelsAndCounts) {
  AudioGenerate gen(AudioStreamDesc(48000, 16, 2, 0, L), ~0ull, 0, 20);
  std::string log = vxtest::captured([&] {
    // The implementation is called directly, because the masks of setFreq and setRamp drop
    // channels that do not exist before they could be reported. Channel 2 is the first one out of
    // range here.
    AudioGenerateImpl impl(AudioStreamDesc(48000, 16, 2, 0, L), 10);
    EXPECT_FALSE(impl.generateRampChannel(2, 10));
    EXPECT_FALSE(impl.generateChannel(7, 1000, 20));
  });
  EXPECT_EQ(log, "AudioGenerate: channel 2 out of range\nAudioGenerate: channel 7 out of range\n");
  // Mask bits beyond the channels are ignored.
  EXPECT_TRUE(gen.setFreq(0x100, 1000));
  EXPECT_EQ(gen.getSignalLength(2), 0u);
  // An empty ramp would leave nothing to repeat: refused, and the channel
  // keeps its period.
  ASSERT_TRUE(gen.setRamp(0x1, 3));
  log = vxtest::captured([&] { EXPECT_FALSE(gen.setRamp(0x3, 0)); });
  EXPECT_TRUE(vxtest::contains(log, "AudioGenerate: empty ramp for channel 0 refused\n"));
  EXPECT_EQ(gen.getSignalLength(0), 3u);
  EXPECT_EQ(firstValues(gen, 4), (std::vector<int>{0, 1, 2, 0}));
  // A buffer that cannot take the samples is refused and left alone.
  PcmAudioBuf* narrow = PcmAudioBuf::create(48000, 16, 1, 8, L);
  PcmAudioBuf* wider = PcmAudioBuf::create(48000, 24, 2, 8, L);
  EXPECT_FALSE(gen.fill(*narrow));
  EXPECT_FALSE(gen.fill(*wider));
  EXPECT_EQ(narrow->getNumSamples(), 8u);
  narrow->release();
  wider->release();
  // A width without signals writes nothing and fill fails.
  AudioGenerate odd(AudioStreamDesc(48000, 20, 1, 0, L), ~0ull, 0, 20);
  // setRamp still reports success; the unsupported width shows when fill runs.
  EXPECT_TRUE(odd.setRamp(0x1, 10));
  PcmAudioBuf* buf = PcmAudioBuf::create(48000, 20, 1, 4, L);
  EXPECT_FALSE(odd.fill(*buf));
  buf->release();
  // A rate of 0 leaves an empty period, which fill never reads.
  AudioGenerate none(AudioStreamDesc(0, 16, 1, 4, L), 8, 0, 20);
  // The period is one second of frames, which is 0 frames at a rate of 0. fill has to test for
  // this before it takes a position within the period.
  EXPECT_TRUE(none.setFreq(0x1, 1000));
  EXPECT_EQ(none.getSignalLength(0), 0u);
  EXPECT_EQ(firstValues(none, 4), (std::vector<int>{0, 0, 0, 0}));
}

// The reader offers the generator through the file interface: reads move it forward, while
// writing, seeking, changing the format and asking for offsets are refused.
TEST(AudioGenerate, ReadsLikeAFile) {
  AudioGenerate gen(AudioStreamDesc(48000, 16, 1, 0, L), 5, 0, 20);
  gen.setRamp(0x1, 100);
  AudioFileIO* file = gen.createReader();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->getType(), AudioFileRaw);
  EXPECT_EQ(file->getNumSamples(), 5u);
  // The reader hands out the generator's own description, not a copy, so that reference is good
  // only as long as the generator lives.
  EXPECT_EQ(&file->getDesc(), &gen.getDesc());
  PcmAudioBuf* buf = PcmAudioBuf::create(48000, 16, 1, 3, L);
  EXPECT_FALSE(file->write(*buf, false));
  AudioOffsetReq req(0, 1);
  AudioOffsetInfo info;
  EXPECT_FALSE(file->seek(0));
  EXPECT_FALSE(file->setDesc(48000, 16, 1, 0));
  EXPECT_FALSE(file->getMediaOffset(req, info));
  EXPECT_FALSE(file->addSamples(req, info));
  // The refused calls before this did not move the position: reading starts at 0. The 5 samples
  // then come as 3 and 2, and the third read fails.
  EXPECT_TRUE(file->read(*buf));
  EXPECT_EQ(valuesOf(*buf), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(file->read(*buf));
  EXPECT_EQ(valuesOf(*buf), (std::vector<int>{3, 4}));
  EXPECT_FALSE(file->read(*buf));
  buf->release();
  // The count returned is 0: the caller held the last reference.
  EXPECT_EQ(file->release(), 0);

  // With no channels there is nothing to read, and createReader gives null.
  AudioGenerate invalid(AudioStreamDesc(48000, 16, 0, 0, L), 5, 0, 20);
  EXPECT_EQ(invalid.createReader(), nullptr);
}
