// The converter's stages: frame resizing for rate and speed, depth changes,
// channel averaging and selection, and the special multichannel converters.
// Expected values were computed independently (as numbers, not bytes).
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/audioresamplerimpl.h"
#include "pcmconvert_testutil.h"
#include "vxtest.h"

using namespace pcmtest;

namespace {

// The speed is a fixed-point number with 16 fraction bits, so 0.5 and 2 are exact. A negative
// speed plays backwards.
AudioOutStreamDesc convOutDesc(unsigned rate, unsigned bits, unsigned channels, AudioEndianness order,
                           FixedPoint<16u> speed = 1) {
  AudioOutStreamDesc d(AudioStreamDesc(rate, bits, channels, 0, order));
  d.speed = speed;
  return d;
}

// Both ends are included, and a last value below the first gives an empty list.
std::vector<int> rampTo(int first, int last) {
  std::vector<int> v;
  for (int i = first; i <= last; ++i) v.push_back(i);
  return v;
}

// Converts 16-bit mono frames through a planned converter.
std::vector<int> resized(AudioResamplerImpl& r, std::vector<int> const& frames, unsigned count) {
  // Only the output is released here, as process takes over the input buffer it is given. The
  // input's rate comes from the converter's own plan, so the two can't disagree.
  PcmAudioBuf* in = bufOfValues(r.in.sampleRate, 16, 1, L, frames);
  // The output starts with no frames, which leaves its size to process.
  PcmAudioBuf* out = PcmAudioBuf::create(r.out.sampleRate, 16, 1, 0, L);
  EXPECT_TRUE(r.process(*in, *out, 0, count));
  std::vector<int> values = valuesOf(*out);
  out->release();
  return values;
}

}  // namespace

// The rows can be traced with an accumulator. From 48 to 32 kHz it starts at 48000 - 32000 =
// 16000, each input frame adds 32000, and a frame comes out whenever 48000 is reached and taken
// off. Frame 1 makes 48000 and comes out, frame 2 leaves 32000 and is dropped, frame 3 makes
// 64000, comes out and leaves 16000. That gives 1, 3, 4, 6 with 16000 left over.
TEST(AudioConvertResize, FramePatterns) {
  ConverterCounters counters;
  struct ResizeCase {
    char const* what;
    unsigned inRate, outRate;
    FixedPoint<16u> speed;
    std::vector<int> in;
    unsigned count;                 // 0: as calcOutputSamples gives it
    std::vector<int> out;
    // The accumulator afterwards, and where the work on the input ended: a
    // count that takes all the input walks it to its end, so that the
    // accumulator holds every frame's share for the next buffer; a smaller
    // one stops where it is reached, the frame that completed it not
    // counted when frames are dropped.
    unsigned errorAfter, lastSrc;
  } const cases[] = {
      {"48 to 32 kHz drops every third frame's second", 48000, 32000, 1, rampTo(1, 6), 0, {1, 3, 4, 6}, 16000, 6},
      {"32 to 48 kHz repeats every second frame", 32000, 48000, 1, rampTo(1, 4), 0, {1, 2, 2, 3, 4, 4}, 0, 4},
      {"16 to 48 kHz triples", 16000, 48000, 1, rampTo(1, 3), 0, {1, 1, 1, 2, 2, 2, 3, 3, 3}, 0, 3},
      {"a smaller count stops there", 48000, 32000, 1, rampTo(1, 6), 2, {1, 3}, 16000, 2},
      {"expanding stops inside a repetition", 32000, 48000, 1, rampTo(1, 4), 3, {1, 2, 2}, 0, 2},
      {"speed 2 halves", 48000, 48000, 2, rampTo(1, 6), 0, {1, 3, 5}, 24000, 6},
      {"speed 0.5 doubles", 48000, 48000, 0.5, rampTo(1, 3), 0, {1, 1, 2, 2, 3, 3}, 0, 3},
      {"speed -1 plays backwards", 48000, 48000, -1, rampTo(1, 4), 0, {4, 3, 2, 1}, 0, 4},
      {"speed -2 plays backwards at double speed", 48000, 48000, -2, rampTo(1, 5), 0, {5, 3, 1}, 0, 5},
      // More wanted than the input gives: the frames that come out still
      // start at the region's start.
      {"reverse with a count beyond the input", 48000, 48000, -2, rampTo(1, 4), 10, {3, 1}, 24000, 4},
  };
  for (ResizeCase const& c : cases) {
    SCOPED_TRACE(c.what);
    AudioResamplerImpl r;
    // A fresh converter for each row matters, since the accumulator keeps its value from one call
    // to the next.
    ASSERT_TRUE(r.reset(AudioStreamDesc(c.inRate, 16, 1, 0, L), convOutDesc(c.outRate, 16, 1, L, c.speed)));
    EXPECT_EQ(resized(r, c.in, c.count), c.out);
    // Speed and rate changes keep separate accumulators. The rows change either the speed or the
    // rate, never both, so the flag tells which one did the work.
    ResizeParam const& p = r.flags & SpeedBit ? r.speedParam : r.rateParam;
    EXPECT_EQ(p.error, c.errorAfter);
    EXPECT_EQ(r.lastSrcSamples, c.lastSrc);
  }
}

TEST(AudioConvertResize, ThePatternContinuesAcrossCalls) {
  ConverterCounters counters;
  AudioResamplerImpl pieces, whole;
  pieces.reset(AudioStreamDesc(48000, 16, 1, 0, L), convOutDesc(44100, 16, 1, L));
  whole.reset(AudioStreamDesc(48000, 16, 1, 0, L), convOutDesc(44100, 16, 1, L));
  // Before any input the accumulator already holds 48000 - 44100 = 3900, enough for the first
  // input frame to come out at once.
  EXPECT_EQ(pieces.rateParam.error, 3900u);
  std::vector<int> joined;
  for (int call = 0; call < 2; ++call) {
    // 1920 * 44100 / 48000 is exactly 1764, so a full piece brings the accumulator back to 3900
    // and the second call starts in the same state as the first.
    unsigned count = pieces.calcOutputSamples(1920);
    std::vector<int> part = resized(pieces, rampTo(1920 * call, 1920 * call + 1919), count);
    EXPECT_EQ(part.size(), 1764u);
    EXPECT_EQ(pieces.rateParam.error, 3900u);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  // Comparing with one call over 3840 frames catches a frame lost or repeated at the seam, which
  // the counts alone would not show.
  EXPECT_EQ(joined, resized(whole, rampTo(0, 3839), whole.calcOutputSamples(3840)));
}

// Four seconds of sound fed to the converter in pieces of 1,920 frames
// come out as the one buffer of them all does, frame for frame, and as many
// frames as the rates make of four seconds: the count of each piece is the
// accumulator's, not the ratio's 16-bit fraction, which lost 73 frames from
// 44.1 to 48 kHz.
TEST(AudioConvertResize, PiecesGiveWhatOneBufferGives) {
  ConverterCounters counters;
  struct PieceCase {
    unsigned inRate, outRate;
    FixedPoint<16u> speed;
  } const cases[] = {{44100, 48000, 1}, {48000, 44100, 1}, {48000, 32000, 1},
                     {32000, 48000, 1}, {48000, 48000, 2}, {48000, 48000, 0.5}};
  for (PieceCase const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inRate << " to " << c.outRate << " at speed " << c.speed.doubleValue());
    // Four seconds at 44.1 kHz are 176400 frames, which is not a multiple of 1920, so a shorter
    // last piece is covered as well.
    unsigned const frames = 4 * c.inRate;
    std::vector<int> input(frames);
    // Each frame's value is its own index, so a dropped or repeated frame shows up in the
    // comparison. The indexes go far beyond 32767, which is why this test uses 32-bit samples.
    for (unsigned i = 0; i < frames; ++i) input[i] = static_cast<int>(i);
    AudioOutStreamDesc const out = convOutDesc(c.outRate, 32, 1, L, c.speed);
    auto convert = [&](AudioResampler& r, unsigned first, unsigned count) {
      PcmAudioBuf* in = bufOfValues(c.inRate, 32, 1, L, std::vector<int>(input.begin() + first,
                                                                         input.begin() + first + count));
      // The count has to be asked for before process runs, because it depends on the accumulator
      // that process moves on.
      unsigned const room = r.calcOutputSamples(count);
      PcmAudioBuf* o = PcmAudioBuf::create(c.outRate, 32, 1, room ? room : 1, L);
      EXPECT_TRUE(r.process(*in, *o));
      std::vector<int> got = valuesOf(*o);
      o->release();
      return got;
    };
    // The pieces share one converter so that its accumulator carries over, while the single buffer
    // gets a converter of its own that starts afresh.
    AudioResampler pieces(AudioStreamDesc(c.inRate, 32, 1, 0, L), out);
    std::vector<int> joined;
    for (unsigned at = 0; at < frames; at += 1920) {
      // At 44.1 kHz 91 full pieces cover 174720 frames, and the last piece has the remaining 1680.
      std::vector<int> part = convert(pieces, at, std::min(1920u, frames - at));
      joined.insert(joined.end(), part.begin(), part.end());
    }
    AudioResampler whole(AudioStreamDesc(c.inRate, 32, 1, 0, L), out);
    std::vector<int> const all = convert(whole, 0, frames);
    // The raw speed is the speed times 65536: at speed 0.5 it is 32768, so 192000 frames become
    // 384000. The product needs 64 bits, as 176400 * 48000 is already beyond 2^32. The cast of the
    // speed to unsigned holds only for positive speeds, which these rows have.
    unsigned long long const expected =
        (static_cast<unsigned long long>(frames) * c.outRate / c.inRate * 65536) / static_cast<unsigned>(c.speed.rawValue());
    EXPECT_EQ(all.size(), expected);
    EXPECT_EQ(joined.size(), all.size());
    EXPECT_TRUE(joined == all) << "the pieces' frames differ from the whole's";
  }
}

// The byte counts in the messages are the frames that found no room. Forward, 4 frames become 6
// and 2 fit, so 4 frames of 2 bytes are left: 8 bytes. In reverse 4 frames stay 4 and 2 fit, which
// leaves 4 bytes. The reverse row keeps 4 and 3, the first frames to be played.
TEST(AudioConvertResize, ATooSmallOutputKeepsWhatFits) {
  ConverterCounters counters;
  struct SmallCase {
    char const* what;
    unsigned inRate, outRate;
    FixedPoint<16u> speed;
    std::vector<int> kept;
    char const* message;
  } const cases[] = {
      {"forward", 32000, 48000, 1, {1, 2}, "audio resample: 8 extra bytes not copied.\n"},
      {"reverse", 48000, 48000, -1, {4, 3}, "audio resample: 4 extra bytes not copied.\n"},
  };
  for (SmallCase const& c : cases) {
    SCOPED_TRACE(c.what);
    AudioResampler resampler(AudioStreamDesc(c.inRate, 16, 1, 0, L), convOutDesc(c.outRate, 16, 1, L, c.speed));
    // Exactly two frames of caller memory: a write beyond it would be caught.
    std::vector<unsigned char> memory(4, 0);
    PcmAudioBuf* out = PcmAudioBuf::create(memory.data(), c.outRate, 16, 1, 2, L);
    PcmAudioBuf* in = bufOfValues(c.inRate, 16, 1, L, {1, 2, 3, 4});
    // Running out of room is logged but is not a failure: process still returns true.
    std::string log = vxtest::captured([&] { EXPECT_TRUE(resampler.process(*in, *out)); });
    EXPECT_EQ(log, c.message);
    EXPECT_EQ(valuesOf(*out), c.kept);
    // The output must still be using the caller's memory, so process may not get more room by
    // moving to a buffer of its own.
    EXPECT_TRUE(out->isCallerMemory());
    out->release();
  }
}

// These ratios ask for far more than the four frames of room. At 1 Hz to 4 GHz one input frame
// stands for 4000000000 output frames, so three of them exceed 32 bits. At a raw speed of -1,
// which is 1/65536 backwards, each frame repeats 65536 times, so only the last input frame, 3, is
// seen.
TEST(AudioConvertResize, AHugeRatioStaysWithinTheOutput) {
  ConverterCounters counters;
  struct HugeCase {
    char const* what;
    unsigned inRate, outRate;
    FixedPoint<16u> speed;
    std::vector<int> kept;
  } const cases[] = {
      {"1 Hz to 4 GHz", 1, 4000000000u, 1, {1, 1, 1, 1}},
      {"reverse at 1/65536 speed", 48000, 48000, -FixedPoint<16u>(1, FixedPoint<16u>::AlreadyFixed), {3, 3, 3, 3}},
  };
  for (HugeCase const& c : cases) {
    SCOPED_TRACE(c.what);
    AudioResampler resampler(AudioStreamDesc(c.inRate, 16, 1, 0, L), convOutDesc(c.outRate, 16, 1, L, c.speed));
    PcmAudioBuf* in = bufOfValues(c.inRate, 16, 1, L, {1, 2, 3});
    // Eight bytes are exactly four 16-bit mono frames of caller memory.
    std::vector<unsigned char> memory(8, 0);
    PcmAudioBuf* out = PcmAudioBuf::create(memory.data(), c.outRate, 16, 1, 4, L);
    std::string log = vxtest::captured([&] { EXPECT_TRUE(resampler.process(*in, *out)); });
    // Only the end of the message is compared, which leaves the number of bytes open.
    EXPECT_TRUE(vxtest::contains(log, "extra bytes not copied.\n"));
    EXPECT_EQ(valuesOf(*out), c.kept);
    out->release();
  }
}

TEST(AudioConvertResize, AnEmptyInputFails) {
  ConverterCounters counters;
  AudioResamplerImpl r;
  r.reset(AudioStreamDesc(48000, 16, 1, 0, L), convOutDesc(32000, 16, 1, L));
  PcmAudioBuf* in = PcmAudioBuf::create(48000, 16, 1, 0, L);
  PcmAudioBuf* out = PcmAudioBuf::create(32000, 16, 1, 4, L);
  // The output has room for four frames, so the failure comes from the input having none.
  EXPECT_FALSE(r.process(*in, *out, 0, 0));
  out->release();
}

// Widening puts zero bytes at the low end of a sample and narrowing drops bytes there without
// rounding. The low end is in front for lsbf and at the back for msbf: 12 34 widened to 24 bits is
// 00 12 34 in lsbf order and 12 34 00 in msbf order.
TEST(AudioConvertDepth, EveryWidthInBothOrders) {
  ConverterCounters counters;
  struct DepthCase {
    unsigned inBits, outBits;
    AudioEndianness order;
    char const* in;
    char const* out;
  } const cases[] = {
      {16, 24, L, "34 12", "00 34 12"},   // 0x1234
      {24, 16, M, "12 34 56", "12 34"},   // 0x123456
      {8, 8, L, "12 80", "12 80"},
      {8, 16, L, "12 80", "00 12 00 80"},
      {8, 24, L, "12 80", "00 00 12 00 00 80"},
      {8, 32, L, "12 80", "00 00 00 12 00 00 00 80"},
      {16, 8, L, "12 34 80 01", "34 01"},
      {16, 16, L, "12 34 80 01", "12 34 80 01"},
      {16, 24, L, "12 34 80 01", "00 12 34 00 80 01"},
      {16, 32, L, "12 34 80 01", "00 00 12 34 00 00 80 01"},
      {24, 8, L, "12 34 56 80 01 fe", "56 fe"},
      {24, 16, L, "12 34 56 80 01 fe", "34 56 01 fe"},
      {24, 24, L, "12 34 56 80 01 fe", "12 34 56 80 01 fe"},
      {24, 32, L, "12 34 56 80 01 fe", "00 12 34 56 00 80 01 fe"},
      {32, 8, L, "12 34 56 78 80 01 fe 7f", "78 7f"},
      {32, 16, L, "12 34 56 78 80 01 fe 7f", "56 78 fe 7f"},
      {32, 24, L, "12 34 56 78 80 01 fe 7f", "34 56 78 01 fe 7f"},
      {32, 32, L, "12 34 56 78 80 01 fe 7f", "12 34 56 78 80 01 fe 7f"},
      {8, 8, M, "12 80", "12 80"},
      {8, 16, M, "12 80", "12 00 80 00"},
      {8, 24, M, "12 80", "12 00 00 80 00 00"},
      {8, 32, M, "12 80", "12 00 00 00 80 00 00 00"},
      {16, 8, M, "12 34 80 01", "12 80"},
      {16, 16, M, "12 34 80 01", "12 34 80 01"},
      {16, 24, M, "12 34 80 01", "12 34 00 80 01 00"},
      {16, 32, M, "12 34 80 01", "12 34 00 00 80 01 00 00"},
      {24, 8, M, "12 34 56 80 01 fe", "12 80"},
      {24, 16, M, "12 34 56 80 01 fe", "12 34 80 01"},
      {24, 24, M, "12 34 56 80 01 fe", "12 34 56 80 01 fe"},
      {24, 32, M, "12 34 56 80 01 fe", "12 34 56 00 80 01 fe 00"},
      {32, 8, M, "12 34 56 78 80 01 fe 7f", "12 80"},
      {32, 16, M, "12 34 56 78 80 01 fe 7f", "12 34 80 01"},
      {32, 24, M, "12 34 56 78 80 01 fe 7f", "12 34 56 80 01 fe"},
      {32, 32, M, "12 34 56 78 80 01 fe 7f", "12 34 56 78 80 01 fe 7f"},
      // A width change inside the same byte count copies the samples.
      {20, 24, L, "12 34 56", "12 34 56"},
      {12, 16, M, "12 34", "12 34"},
  };
  for (DepthCase const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inBits << " to " << c.outBits << (c.order == L ? " lsbf " : " msbf ") << c.in);
    AudioResampler resampler(AudioStreamDesc(48000, c.inBits, 1, 0, c.order), convOutDesc(48000, c.outBits, 1, c.order));
    PcmAudioBuf* in = bufOf(48000, c.inBits, 1, c.order, hex(c.in));
    // The output is made without frames, so process also has to work out its size from the input.
    PcmAudioBuf* out = PcmAudioBuf::create(48000, c.outBits, 1, 0, c.order);
    EXPECT_TRUE(resampler.process(*in, *out));
    EXPECT_EQ(bytesOf(*out), hex(c.out));
    // The opposite output order gives every sample's bytes reversed.
    AudioResampler swapped(AudioStreamDesc(48000, c.inBits, 1, 0, c.order),
                           convOutDesc(48000, c.outBits, 1, c.order == L ? M : L));
    // The same output buffer is used again, and afterwards it must hold the second result alone,
    // with nothing left from the first.
    EXPECT_TRUE(swapped.process(*bufOf(48000, c.inBits, 1, c.order, hex(c.in)), *out));
    Bytes expected = hex(c.out);
    unsigned width = PcmAudioBuf::bytesPerSample(c.outBits);
    // The bytes are turned round within one output sample at a time, so the order of the samples
    // stays. For 16 to 24 bits 00 34 12 becomes 12 34 00, and 8-bit samples stay as they are.
    for (size_t i = 0; i < expected.size(); i += width) std::reverse(expected.begin() + i, expected.begin() + i + width);
    EXPECT_EQ(bytesOf(*out), expected);
    out->release();
  }
}

// The two kinds of averaging round differently below zero. Groups of two are shifted, which rounds
// down: -1 and -2 give -1.5 and so -2. The rows marked as divided round towards zero: -20 and -31
// give -25.5 and so -25. With 8 into 3 the groups are two, two and the remaining four, whose sum
// of -5 becomes -1.
TEST(AudioConvertChannels, AveragingAndSelection) {
  ConverterCounters counters;
  struct ChannelCase {
    char const* what;
    unsigned bits, inChannels, outChannels;
    AudioEndianness inOrder, outOrder;
    // Bit n of the mask selects channel n, counted from 0: 0x6 takes channels 1 and 2, 0x9 takes 0
    // and 3. In both rows the number of bits set equals the number of output channels.
    AudioTypes::AudioChannelMask mask;   // 0: none set, the default
    std::vector<int> in, out;
  } const cases[] = {
      {"3 into 2: one alone, two divided", 16, 3, 2, L, L, 0, {-5, -20, -31}, {-5, -25}},
      {"4 into 2 shifts, rounding down", 16, 4, 2, L, L, 0, {-1, -2, -1, -2}, {-2, -2}},
      {"8 into 3: the remainder group is divided", 16, 8, 3, L, L, 0, {-1, -2, 3, 4, -1, -1, -1, -2}, {-2, 3, -1}},
      {"6 into 2: groups of three are divided", 16, 6, 2, L, L, 0, {-1, -1, -2, 5, 5, 6}, {-1, 5}},
      {"24-bit msbf extremes do not overflow", 24, 2, 1, M, M, 0, {0x7FFFFF, 0x7FFFFF}, {0x7FFFFF}},
      {"32-bit extremes do not overflow", 32, 2, 1, L, L, 0, {INT32_MAX, INT32_MAX}, {INT32_MAX}},
      {"averaged with a byte-order change", 16, 2, 1, M, L, 0, {100, 300}, {200}},
      {"8-bit average", 8, 2, 1, L, L, 0, {-128, -1}, {-65}},
      {"selection of channels 1 and 2", 24, 4, 2, L, L, 0x6, {1, 2, 3, 4, 5, 6, 7, 8}, {2, 3, 6, 7}},
      {"8-bit selection", 8, 4, 2, L, L, 0x9, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 4, 5, 8}},
  };
  for (ChannelCase const& c : cases) {
    SCOPED_TRACE(c.what);
    AudioResampler resampler(AudioStreamDesc(48000, c.bits, c.inChannels, 0, c.inOrder),
                             convOutDesc(48000, c.bits, c.outChannels, c.outOrder));
    // Without a mask the channels are averaged, so the mask is set only for the rows that test
    // selection, and before any sound is processed.
    if (c.mask) {
      ASSERT_TRUE(resampler.setInputMask(c.mask));
    }
    PcmAudioBuf* in = bufOfValues(48000, c.bits, c.inChannels, c.inOrder, c.in);
    PcmAudioBuf* out = PcmAudioBuf::create(48000, c.bits, c.outChannels, 0, c.outOrder);
    EXPECT_TRUE(resampler.process(*in, *out));
    EXPECT_EQ(valuesOf(*out), c.out);
    out->release();
  }
}

// Samples keep their value at the top of the wider or narrower word: 0x1234 becomes 0x12340000,
// and 0x12345678 becomes 0x1234. Output channels without an input channel are filled with zeros.
// The two 24-bit rows are each other's inverse, with the input bytes of one being the output bytes
// of the other.
TEST(AudioConvertSpecial, MultichannelLayoutsInOnePass) {
  ConverterCounters counters;
  struct SpecialCase {
    char const* what;
    AudioStreamDesc in;
    AudioOutStreamDesc out;
    AudioTypes::AudioChannelMask mask;
    // The function that the plan has to choose for this pair of layouts.
    ResampleFn converter;
    char const* inBytes;
    char const* outBytes;
  } const cases[] = {
      {"2ch 16-bit msbf to 8ch 32-bit lsbf", {48000, 16, 2, 0, M}, convOutDesc(48000, 32, 8, L), 0,
       AudioResamplerImpl::lsbResample2c16bTo8c32b, "12 34 ab cd",
       "00 00 34 12 00 00 cd ab 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"4ch 16-bit lsbf to 8ch 32-bit msbf", {48000, 16, 4, 0, L}, convOutDesc(48000, 32, 8, M), 0,
       AudioResamplerImpl::lsbResample4c16bTo8c32b, "34 12 fe ff 03 00 04 00",
       "12 34 00 00 ff fe 00 00 00 03 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"8ch 32-bit lsbf to 2ch 16-bit lsbf", {48000, 32, 8, 0, L}, convOutDesc(48000, 16, 2, L), 0x3,
       AudioResamplerImpl::lsbResample8c32bLsbTo2c16bLsb,
       "78 56 34 12 88 a9 cb ed 05 00 00 00 06 00 00 00 07 00 00 00 08 00 00 00 09 00 00 00 0a 00 00 00",
       "34 12 cb ed"},
      {"8ch 24-bit msbf to 32-bit lsbf", {48000, 24, 8, 0, M}, convOutDesc(48000, 32, 8, L), 0,
       AudioResamplerImpl::lsbResample8c24bMsbTo8c32bLsb,
       "12 34 56 ed cb aa 7f ff ff 80 00 00 00 00 01 ff ff ff 00 ff 00 65 43 21",
       "00 56 34 12 00 aa cb ed 00 ff ff 7f 00 00 00 80 00 01 00 00 00 ff ff ff 00 00 ff 00 00 21 43 65"},
      {"8ch 32-bit lsbf to 24-bit msbf", {48000, 32, 8, 0, L}, convOutDesc(48000, 24, 8, M), 0,
       AudioResamplerImpl::lsbResample8c32bLsbTo8c24bMsb,
       "00 56 34 12 00 aa cb ed 00 ff ff 7f 00 00 00 80 00 01 00 00 00 ff ff ff 00 00 ff 00 00 21 43 65",
       "12 34 56 ed cb aa 7f ff ff 80 00 00 00 00 01 ff ff ff 00 ff 00 65 43 21"},
  };
  for (SpecialCase const& c : cases) {
    SCOPED_TRACE(c.what);
    AudioResamplerImpl r;
    ASSERT_TRUE(r.reset(c.in, c.out));
    // The mask has to be in place before the converter is looked at, as the 8 to 2 channel row
    // expects its converter with channels 0 and 1 selected.
    if (c.mask) {
      ASSERT_TRUE(r.setInputMask(c.mask));
    }
    // The bytes alone would not show which way the sound went, so the chosen function is checked
    // as well.
    EXPECT_EQ(r.converter, c.converter);
    // Three frames, appended one call at a time.
    Bytes frame = hex(c.inBytes), input;
    for (int i = 0; i < 3; ++i) input.insert(input.end(), frame.begin(), frame.end());
    PcmAudioBuf* in = bufOf(48000, c.in.bitsPerSample, c.in.channels, c.in.endian, input);
    PcmAudioBuf* out = PcmAudioBuf::create(48000, c.out.bitsPerSample, c.out.channels, 0, c.out.endian);
    // Three calls of one frame each fill a single output buffer, so a call that began again at the
    // start of the output would leave too few bytes.
    for (unsigned f = 0; f < 3; ++f) {
      // process would otherwise let go of the input after the first call. Preserving it before
      // every call keeps it for the next one.
      in->preserve();
      EXPECT_TRUE(r.process(*in, *out, f, 1));
    }
    Bytes expected = hex(c.outBytes), all;
    for (int i = 0; i < 3; ++i) all.insert(all.end(), expected.begin(), expected.end());
    // The whole output is compared, so frames written by earlier calls must still be intact after
    // the last.
    EXPECT_EQ(bytesOf(*out), all);
    // As the input was preserved each time, the test still owns it here and has to release it
    // itself.
    in->release();
    out->release();
  }
}
