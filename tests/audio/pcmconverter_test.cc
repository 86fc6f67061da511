// The PCM converter: planning at reset, its failures and messages, and how
// the process calls drive a conversion and consume their input.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/audioanalyzer.h"
#include "audio/audiogenerate.h"
#include "audio/audioresamplerimpl.h"
#include "pcmconvert_testutil.h"
#include "vxtest.h"

using namespace pcmtest;

namespace {

// Speed and volume default to 1, so a case that names only the format asks for a plain format
// conversion. Both are fixed-point values with 16 fraction bits, which hold 0.5 and -1 exactly.
AudioOutStreamDesc outDesc(unsigned rate, unsigned bits, unsigned channels, AudioEndianness order,
                           FixedPoint<16u> speed = 1, FixedPoint<16u> volume = 1) {
  AudioOutStreamDesc d(AudioStreamDesc(rate, bits, channels, 0, order));
  d.speed = speed;
  d.volume = volume;
  return d;
}

// One row of the plan table: the two descriptions go into reset, and the remaining members are
// what the plan must then hold.
struct PlanCase {
  char const* what;
  AudioStreamDesc in;
  AudioOutStreamDesc out;
  unsigned flags;
  // A swap here is a separate pass over the bytes. A special converter that reads one order and
  // writes the other by itself needs neither, so both flags stay false in its rows.
  bool necessary, swapIn, swapOut;
  ResampleFn converter;
  // The fraction is cut, not rounded: 32000 / 48000 x 65536 is 43690.67 and is kept as 43690, and
  // 44100 / 48000 gives 60211.2, kept as 60211.
  long long ratioRaw;          // overall output frames per input frame, x 65536
  // This count has to be exact although the ratio is cut: 1920 x 43690 / 65536 is 1279.98, so
  // simply truncating that product would give 1279 and lose a frame against the 1280 expected.
  unsigned outputFor1920;      // calcOutputSamples(1920)
};

typedef AudioResamplerImpl R;

// The rows show how a plan is chosen. One difference gives one stage, and several give
// resampleMultiple unless a special converter covers the whole pair. A single stage that changes
// the byte order swaps its output. A chain works on lsbf data, so it swaps an msbf input first and
// swaps again at the end only for an msbf output. Speed divides the frame count (2 turns 1920 into
// 960), and its sign does not count: -1 keeps the ratio at 65536.
PlanCase const planCases[] = {
    {"equal formats", {48000, 16, 2, 0, L}, outDesc(48000, 16, 2, L), 0, false, false, false, R::copy, 65536, 1920},
    {"byte order alone", {48000, 16, 2, 0, L}, outDesc(48000, 16, 2, M), 0, true, false, true, R::copy, 65536, 1920},
    {"48 to 32 kHz", {48000, 16, 2, 0, L}, outDesc(32000, 16, 2, L), RateBit, true, false, false, R::lsbResampleRate,
     43690, 1280},
    {"48 to 44.1 kHz", {48000, 16, 2, 0, L}, outDesc(44100, 16, 2, L), RateBit, true, false, false,
     R::lsbResampleRate, 60211, 1764},
    {"speed 2", {48000, 16, 2, 0, L}, outDesc(48000, 16, 2, L, 2), SpeedBit, true, false, false, R::lsbResampleSpeed,
     32768, 960},
    {"speed 0.5", {48000, 16, 2, 0, L}, outDesc(48000, 16, 2, L, 0.5), SpeedBit, true, false, false,
     R::lsbResampleSpeed, 131072, 3840},
    {"speed -1", {48000, 16, 2, 0, L}, outDesc(48000, 16, 2, L, -1), SpeedBit, true, false, false,
     R::lsbResampleSpeed, 65536, 1920},
    {"volume 5 is clamped", {48000, 16, 2, 0, L}, outDesc(48000, 16, 2, L, 1, 5), VolumeBit, true, false, false,
     R::resampleUnimplemented, 65536, 1920},
    {"volume -1 is clamped", {48000, 16, 2, 0, L}, outDesc(48000, 16, 2, L, 1, -1), VolumeBit, true, false, false,
     R::resampleUnimplemented, 65536, 1920},
    {"8ch 24-bit msbf to 32-bit lsbf", {48000, 24, 8, 0, M}, outDesc(48000, 32, 8, L), DepthBit, true, false, false,
     R::lsbResample8c24bMsbTo8c32bLsb, 65536, 1920},
    {"8ch 32-bit lsbf to 24-bit msbf", {48000, 32, 8, 0, L}, outDesc(48000, 24, 8, M), DepthBit, true, false, false,
     R::lsbResample8c32bLsbTo8c24bMsb, 65536, 1920},
    {"8ch 24-bit msbf to 32-bit lsbf with a rate change", {48000, 24, 8, 0, M}, outDesc(32000, 32, 8, L),
     DepthBit | RateBit, true, true, false, R::resampleMultiple, 43690, 1280},
    {"2ch 16-bit to 8ch 32-bit", {48000, 16, 2, 0, M}, outDesc(48000, 32, 8, L), DepthBit | ChannelBit, true, false,
     false, R::lsbResample2c16bTo8c32b, 65536, 1920},
    {"4ch 16-bit to 8ch 32-bit", {48000, 16, 4, 0, L}, outDesc(48000, 32, 8, L), DepthBit | ChannelBit, true, false,
     false, R::lsbResample4c16bTo8c32b, 65536, 1920},
    {"8ch 32-bit to 2ch 16-bit averaged", {48000, 32, 8, 0, L}, outDesc(48000, 16, 2, L), DepthBit | ChannelBit, true,
     false, false, R::resampleMultiple, 65536, 1920},
    {"msbf chain", {48000, 32, 8, 0, M}, outDesc(48000, 16, 2, M), DepthBit | ChannelBit, true, true, true,
     R::resampleMultiple, 65536, 1920},
    {"msbf to lsbf chain", {32000, 16, 1, 0, M}, outDesc(48000, 24, 1, L), DepthBit | RateBit, true, true, false,
     R::resampleMultiple, 98304, 2880},
    {"single depth stage with order change", {48000, 16, 1, 0, M}, outDesc(48000, 24, 1, L), DepthBit, true, false,
     true, R::lsbResampleDepth, 65536, 1920},
};

}  // namespace

// Checks each plan without converting any data, by reading the members that reset fills in.
TEST(PcmConverterPlan, TableOfPlans) {
  ConverterCounters counters;
  for (PlanCase const& c : planCases) {
    SCOPED_TRACE(c.what);
    AudioResamplerImpl r;
    // The volume rows pass here as well: reset accepts a volume it has no stage for, and the
    // failure comes only when data is processed.
    EXPECT_TRUE(r.reset(c.in, c.out));
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.necessary, c.necessary);
    EXPECT_EQ(r.swapIn, c.swapIn);
    EXPECT_EQ(r.swapOut, c.swapOut);
    EXPECT_EQ(r.converter, c.converter);
    EXPECT_EQ(r.ratio.rawValue(), c.ratioRaw);
    EXPECT_EQ(r.calcOutputSamples(1920), c.outputFor1920);
    // The count must also go back without loss: 1280 output frames at 32 kHz have to ask for 1920
    // input frames again, not 1919 or 1921.
    EXPECT_EQ(r.calcInputSamples(c.outputFor1920), 1920u);
  }
}

// A volume of 5 is reduced to 4, which still differs from 1. The plan therefore keeps its volume
// bit, and processing fails instead of passing the samples on unchanged.
TEST(PcmConverterPlan, VolumeIsClampedAndHasNoStage) {
  ConverterCounters counters;
  AudioResamplerImpl r;
  r.reset(AudioStreamDesc(48000, 16, 2, 0, L), outDesc(48000, 16, 2, L, 1, 5));
  EXPECT_EQ(r.effectiveVolume, FixedPoint<16u>(4));
  AudioResampler resampler(AudioStreamDesc(48000, 16, 2, 0, L), outDesc(48000, 16, 2, L, 1, 5));
  PcmAudioBuf* in = bufOfValues(48000, 16, 2, L, {1, 2, 3, 4});
  PcmAudioBuf* out = PcmAudioBuf::create(48000, 16, 2, 4, L);
  // The plan is made before the capture begins, so the log holds only what the process call itself
  // writes.
  std::string log = vxtest::captured([&] { EXPECT_FALSE(resampler.process(*in, *out)); });
  // One failure gives two lines: the pair of formats first, then the stage that could not run.
  EXPECT_EQ(log, "resample failed: {48khz,16bit,2chan,lsbf}==>{48khz,16bit,2chan,lsbf}\n"
                 "resample volume unimplemented\n");
  // Only the output is released here, because the failed call has already consumed the input.
  out->release();
}

// A refused format must leave the converter in a state where later calls fail cleanly: no mask is
// accepted, nothing is converted, and the input reference is still taken.
TEST(PcmConverterPlan, BadFormatsAreRefusedAndLoggedWithinTheThreshold) {
  ConverterCounters counters;
  struct Bad {
    AudioStreamDesc in;
    AudioOutStreamDesc out;
    // The formats as the message prints them. Speed is not part of that text, so the two speed
    // rows show an ordinary pair of formats.
    char const* text;
  } const cases[] = {
      {{48000, 16, 0, 0, L}, outDesc(48000, 16, 2, L), "{48khz,16bit,0chan,lsbf}==>{48khz,16bit,2chan,lsbf}"},
      {{48000, 16, 2, 0, L}, outDesc(0, 16, 2, L), "{48khz,16bit,2chan,lsbf}==>{0khz,16bit,2chan,lsbf}"},
      {{48000, 33, 2, 0, L}, outDesc(48000, 16, 2, L), "{48khz,33bit,2chan,lsbf}==>{48khz,16bit,2chan,lsbf}"},
      {{48000, 16, 2, 0, L}, outDesc(48000, 0, 2, M), "{48khz,16bit,2chan,lsbf}==>{48khz,0bit,2chan,msbf}"},
      // A speed of 0 would divide by zero; a speed so small that the target
      // rate leaves 32 bits cannot be counted.
      {{48000, 16, 2, 0, L}, outDesc(48000, 16, 2, L, 0), "{48khz,16bit,2chan,lsbf}==>{48khz,16bit,2chan,lsbf}"},
      {{96000, 16, 2, 0, L}, outDesc(48000, 16, 2, L, FixedPoint<16u>(1, FixedPoint<16u>::AlreadyFixed)),
       "{96khz,16bit,2chan,lsbf}==>{48khz,16bit,2chan,lsbf}"},
  };
  for (Bad const& c : cases) {
    SCOPED_TRACE(c.text);
    // The counter is shared by all converters. Without this reset the message of the first case
    // would use up the threshold of 1, and the following cases would log nothing.
    ConverterCounters::reset();
    AudioResamplerImpl r;
    std::string first = vxtest::captured([&] { EXPECT_FALSE(r.reset(c.in, c.out)); });
    EXPECT_EQ(first, std::string("error: won't resample ") + c.text + "\n");
    EXPECT_FALSE(r.necessary);
    // The refused plan still gets a converter, one that stands for the bad configuration, so a
    // later process call has a defined way to fail.
    EXPECT_EQ(r.converter, R::resampleBadConfig);
    // At the default threshold of 1 a second failure is silent.
    std::string second = vxtest::captured([&] { EXPECT_FALSE(r.reset(c.in, c.out)); });
    EXPECT_EQ(second, "");
    // The mask would fit a two-channel output, but there is no valid plan to apply it to.
    EXPECT_FALSE(r.setInputMask(0x1));
    PcmAudioBuf* in = bufOfValues(48000, 16, 2, L, {1, 2});
    PcmAudioBuf* out = PcmAudioBuf::create(48000, 16, 2, 1, L);
    // The second reference keeps the buffer alive after the call, so that its count can be read: 2
    // before, 1 after.
    in->preserve();
    EXPECT_FALSE(r.process(*in, *out, 0, 1));
    EXPECT_EQ(in->getRefCount(), 1);   // consumed all the same
    in->release();
    out->release();
  }
  // A larger threshold lets more through.
  ConverterCounters::reset();
  // Five failing resets follow, of which three may log. The threshold is shared as well, and the
  // destructor of the counters object puts it back for the next test.
  AudioResampler::setErrorThreshhold(3);
  AudioResamplerImpl r;
  std::string log = vxtest::captured([&] {
    for (int i = 0; i < 5; ++i) r.reset(AudioStreamDesc(), outDesc(48000, 16, 2, L));
  });
  // Only the start of the message is counted, since the default input description decides how the
  // rest reads.
  EXPECT_EQ(vxtest::countOf(log, "error: won't resample"), 3u);
}

// A mask is accepted when it has exactly as many bits set as there are output channels, and each
// bit stands for a channel the input has. From 8 channels to 2, 0x81 takes the first and the last,
// 0x7 has one bit too many, and 0x100 names a ninth channel. From 4 channels, 0xC fits but 0x30
// does not.
TEST(PcmConverterPlan, InputMaskSelection) {
  ConverterCounters counters;
  struct MaskCase {
    unsigned inChannels, outChannels;
    AudioTypes::AudioChannelMask mask;
    bool accepted;
  } const cases[] = {
      {8, 2, 0x3, true},  {8, 2, 0x7, false},   {8, 2, 0x100, false}, {8, 2, 0, false},
      {8, 2, 0x81, true}, {8, 1, 0x100, false}, {4, 2, 0xC, true},    {4, 2, 0x30, false},
  };
  for (MaskCase const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inChannels << " to " << c.outChannels << " mask 0x" << std::hex << c.mask);
    AudioResamplerImpl r;
    r.reset(AudioStreamDesc(48000, 24, c.inChannels, 0, L), outDesc(48000, 24, c.outChannels, L));
    EXPECT_EQ(r.setInputMask(c.mask), c.accepted);
    // A refused mask changes nothing: the selection keeps all bits set, the value it has while no
    // channels are chosen.
    EXPECT_EQ(r.inputMask, c.accepted ? c.mask : 0xFFFFFFFFu);
  }
  // The 8-to-2 special converter needs the first two channels selected.
  AudioResamplerImpl r;
  r.reset(AudioStreamDesc(48000, 32, 8, 0, L), outDesc(48000, 16, 2, L));
  // With no selection the eight channels have to be combined into two, which takes a chain of
  // stages.
  EXPECT_EQ(r.converter, R::resampleMultiple);
  EXPECT_TRUE(r.setInputMask(0x3));
  EXPECT_EQ(r.converter, R::lsbResample8c32bLsbTo2c16bLsb);
  // This mask also picks two channels, but not the first two. The converter must be chosen anew at
  // each call, or the special one would stay in place and read the wrong channels.
  EXPECT_TRUE(r.setInputMask(0x5));
  EXPECT_EQ(r.converter, R::resampleMultiple);
}

// The process calls take over one reference to their input, on success and on failure alike. A
// caller that wants to go on using a buffer adds a reference before the call.
TEST(PcmConverterProcess, EachCallConsumesOneReferenceOfItsInput) {
  ConverterCounters counters;
  AudioStreamDesc in(48000, 16, 1, 0, L);
  AudioResampler resampler(in, outDesc(48000, 24, 1, L));

  // A kept input loses exactly the reference it handed over.
  PcmAudioBuf* kept = bufOfValues(48000, 16, 1, L, {1, 2, 3});
  PcmAudioBuf* out = PcmAudioBuf::create(48000, 24, 1, 3, L);
  kept->preserve();
  EXPECT_TRUE(resampler.process(*kept, *out));
  EXPECT_EQ(kept->getRefCount(), 1);
  // Going from 16 to 24 bits moves a value up by 8 bits, so 1 becomes 0x100.
  EXPECT_EQ(valuesOf(*out), (std::vector<int>{0x100, 0x200, 0x300}));

  // A single-reference input is gone after the call (the leak checker
  // would report it otherwise), whatever the result.
  EXPECT_TRUE(resampler.process(*kept, *out));
  PcmAudioBuf* once = bufOfValues(48000, 16, 1, L, {4});
  // The two numbers are the first output frame to write and the count of frames to convert.
  EXPECT_TRUE(resampler.process(*once, *out, 0, 1));

  // Into a new buffer of the output format.
  PcmAudioBuf* fresh = resampler.process(*bufOfValues(48000, 16, 1, L, {5, -6}));
  // This form returns a buffer that belongs to the caller, or null when there is no result. The
  // input was made inside the call expression, so the call holds its only reference.
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(AudioStreamDesc(*fresh), AudioStreamDesc(48000, 24, 1, 0, L));
  // The sign has to survive the widening: -6 becomes -0x600.
  EXPECT_EQ(valuesOf(*fresh), (std::vector<int>{0x500, -0x600}));
  fresh->release();
  // A rate change has nothing to resize in an empty input.
  AudioResampler down(in, outDesc(32000, 16, 1, L));
  // Null is the expected answer here, and the empty input is consumed all the same.
  EXPECT_EQ(down.process(*PcmAudioBuf::create(48000, 16, 1, 0, L)), nullptr);

  // A buffer cannot be converted into itself.
  PcmAudioBuf* self = bufOfValues(48000, 16, 1, L, {1});
  // One reference is for the call to take and one is for reading the count afterwards. The refusal
  // must take a single reference although the buffer is passed in both roles.
  self->preserve();
  EXPECT_FALSE(resampler.process(*self, *self, 0, 1));
  EXPECT_EQ(self->getRefCount(), 1);
  self->release();
  out->release();
}

// Appending writes behind the frames the output already holds and returns how many it added. The
// limit counts the new frames, not the total: 3 held and 4 added make 7.
TEST(PcmConverterProcess, AppendProcessStopsAtMaxFrames) {
  ConverterCounters counters;
  AudioResampler resampler(AudioStreamDesc(48000, 16, 1, 0, M), outDesc(48000, 16, 1, L));
  PcmAudioBuf* out = bufOfValues(48000, 16, 1, L, {7, 8, 9});
  PcmAudioBuf* in = bufOfValues(48000, 16, 1, M, {1, 2, 3, 4, 5, 6});
  // The input is looked at again after the call, and this reference keeps it alive for that.
  in->preserve();
  EXPECT_EQ(resampler.appendProcess(*in, *out, 4), 4u);
  EXPECT_EQ(valuesOf(*out), (std::vector<int>{7, 8, 9, 1, 2, 3, 4}));
  EXPECT_EQ(valuesOf(*in), (std::vector<int>{1, 2, 3, 4, 5, 6}));   // restored to its own order
  EXPECT_EQ(in->getRefCount(), 1);
  // The first call used up the added reference, so the second call needs one of its own.
  in->preserve();
  // A limit of 0 converts nothing and is reported as 0 frames, yet it costs the input a reference
  // like any other call.
  EXPECT_EQ(resampler.appendProcess(*in, *out, 0), 0u);
  EXPECT_EQ(in->getRefCount(), 1);
  in->release();
  out->release();
}

// The output begins with a single frame and has to grow while the selection picks channels out of
// each input frame.
TEST(PcmConverterProcess, AppendingThroughAChannelSelectionGrowsTheOutput) {
  ConverterCounters counters;
  AudioResampler resampler(AudioStreamDesc(48000, 24, 4, 0, L), outDesc(48000, 24, 2, L));
  // Bits 1 and 2 select the two middle channels, so the frame 10, 11, 12, 13 gives 11, 12.
  ASSERT_TRUE(resampler.setInputMask(0x6));
  PcmAudioBuf* out = bufOfValues(48000, 24, 2, L, {-1, -2});
  PcmAudioBuf* in = bufOfValues(48000, 24, 4, L, {10, 11, 12, 13, 20, 21, 22, 23});
  // The limit of 100 lies far above the input, so the two frames the input holds decide the count.
  EXPECT_EQ(resampler.appendProcess(*in, *out, 100), 2u);
  EXPECT_EQ(valuesOf(*out), (std::vector<int>{-1, -2, 11, 12, 21, 22}));
  out->release();
}

// The three elements have room for 4 frames each but hold 2, 3 and 1. The output must follow the
// frames held, not the room.
TEST(PcmConverterProcess, ArrayElementsFollowEachOther) {
  ConverterCounters counters;
  AudioStreamDesc in(32000, 16, 1, 4, L);
  AudioResampler resampler(in, outDesc(32000, 16, 1, M));
  AudioBufferArray parts(in, 3);
  std::vector<std::vector<int>> values = {{1, 2}, {3, 4, 5}, {6}};
  for (unsigned i = 0; i < 3; ++i) {
    PcmAudioBuf* part = bufOfValues(32000, 16, 1, L, values[i]);
    // An element starts at its full frame count. Emptying it first makes the append begin at frame
    // 0, and the allocation is kept for reuse.
    parts[i].setNumSamples(0, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
    parts[i].appendFrom(*part);
    part->release();
  }
  PcmAudioBuf* out = PcmAudioBuf::create(32000, 16, 1, 0, M);
  EXPECT_TRUE(resampler.process(parts, *out));
  EXPECT_EQ(valuesOf(*out), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // The count covers the whole array, 2 + 3 + 1, and not just the last element.
  EXPECT_EQ(resampler.getLastSrcSamples(), 6u);
  out->release();
}

// Raw references hold fewer frames than the stream's frame count: each
// follows the frames the one before it held, with no gap between them.
TEST(PcmConverterProcess, RawReferencesFollowEachOther) {
  // The two references hold 2 and 3 frames in a stream described with 4. Placing the second by the
  // described count would put it at output frame 4 instead of 2.
  ConverterCounters counters;
  AudioStreamDesc in(32000, 16, 1, 4, L);
  AudioResampler resampler(in, outDesc(32000, 16, 1, L));
  AudioBufferArray parts(in, 1);
  // Two bytes per sample, low byte first, so these are the values 1, 2 and 3, 4, 5.
  std::vector<unsigned char> a = {1, 0, 2, 0}, b = {3, 0, 4, 0, 5, 0};
  // The sizes are in bytes: 4 and 6, for 2 and 3 mono frames.
  simpleSgl_s segments[2] = {{a.data(), a.size()}, {b.data(), b.size()}};
  ASSERT_EQ(parts.insertRawReference(segments, 2, 2), 2u);
  PcmAudioBuf* out = PcmAudioBuf::create(32000, 16, 1, 0, L);
  EXPECT_TRUE(resampler.process(parts, *out));
  EXPECT_EQ(valuesOf(*out), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(resampler.getLastSrcSamples(), 5u);
  out->release();
}

// With a rate change each element's output follows the output of the one
// before it: 48 kHz elements of 6 frames give 4 frames each at 32 kHz.
TEST(PcmConverterProcess, ArrayOutputsFollowEachOtherAcrossARateChange) {
  // Input and output positions move at different speeds here: the second element begins at input
  // frame 6 but at output frame 4.
  ConverterCounters counters;
  AudioStreamDesc in(48000, 16, 1, 6, L);
  AudioResampler resampler(in, outDesc(32000, 16, 1, L));
  AudioBufferArray parts(in, 2);
  for (unsigned e = 0; e < 2; ++e) {
    unsigned char* bytes = parts[e].getBuffer();
    for (unsigned i = 0; i < 6; ++i) {
      // The first element holds 1 to 6 and the second 11 to 16, so each output value tells which
      // element it came from. The values fit in one byte, which lets the high byte be 0.
      bytes[2 * i] = static_cast<unsigned char>(10 * e + i + 1);
      bytes[2 * i + 1] = 0;
    }
  }
  PcmAudioBuf* out = PcmAudioBuf::create(32000, 16, 1, 0, L);
  ASSERT_TRUE(resampler.process(parts, *out));
  std::vector<int> got = valuesOf(*out);
  // Checked before the loop below, which reads up to index 7.
  ASSERT_EQ(got.size(), 8u);
  // Every frame of the second element's output comes from its own input.
  for (unsigned i = 4; i < 8; ++i) EXPECT_GE(got[i], 11) << i;
  out->release();
}

// Each stage of a chain must work with the frame count at its own place in the chain, and not with
// the count at the end.
TEST(PcmConverterProcess, ChainsConvertEveryFrameAndReadOnlyWhatTheirInputHolds) {
  ConverterCounters counters;
  // The rate stages take the nearest input frame, and the later one when two are equally near.
  // From 32 to 48 kHz the positions are 0, 0.67, 1.33, 2, 2.67 and 3.33, which pick frames 0, 1,
  // 1, 2, 3, 3. From 48 to 32 kHz they are 0, 1.5, 3 and 4.5, which pick 0, 2, 3, 5. In the
  // channel row the averages 3 and 7 are formed first and then moved up by 16 bits.
  struct ChainCase {
    char const* what;
    AudioStreamDesc in;
    AudioOutStreamDesc out;
    std::vector<int> input, expected;
  } const cases[] = {
      // The rate goes up after the depth stage: the depth stage must not read
      // the 6 frames the whole conversion gives out of a 4-frame input.
      {"depth then rate up", {32000, 16, 1, 0, L}, outDesc(48000, 24, 1, L), {1, 2, 3, 4},
       {0x100, 0x200, 0x200, 0x300, 0x400, 0x400}},
      {"depth then rate down", {48000, 16, 1, 0, M}, outDesc(32000, 8, 1, M), {0x100, 0x200, 0x300, 0x400, 0x500, 0x600},
       {1, 3, 4, 6}},
      {"channels, depth and rate", {32000, 16, 2, 0, L}, outDesc(48000, 32, 1, L), {2, 4, 6, 8},
       {0x30000, 0x70000, 0x70000}},
      {"rate up then speed 2", {32000, 16, 1, 0, L}, outDesc(48000, 16, 1, L, 2), {1, 2, 3, 4}, {1, 2, 4}},
  };
  for (ChainCase const& c : cases) {
    SCOPED_TRACE(c.what);
    AudioResampler resampler(c.in, c.out);
    PcmAudioBuf* in = bufOfValues(c.in.sampleRate, c.in.bitsPerSample, c.in.channels, c.in.endian, c.input);
    // The output begins with no frames, so the conversion itself has to arrive at the right count.
    PcmAudioBuf* out = PcmAudioBuf::create(c.out.sampleRate, c.out.bitsPerSample, c.out.channels, 0, c.out.endian);
    EXPECT_TRUE(resampler.process(*in, *out));
    EXPECT_EQ(valuesOf(*out), c.expected);
    out->release();
  }
}

// An output over caller memory whose raw data size is shorter than its
// frame count: a selection of one-byte samples sizes the output first and
// fails rather than writing past the memory (ASan).
TEST(PcmConverterProcess, OneByteSelectionNeverWritesPastCallerMemory) {
  ConverterCounters counters;
  AudioResampler resampler(AudioStreamDesc(48000, 8, 4, 0, L), outDesc(48000, 8, 2, L));
  ASSERT_TRUE(resampler.setInputMask(0x3));
  PcmAudioBuf* in = bufOfValues(48000, 8, 4, L, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  PcmAudioBuf* out = PcmAudioBuf::create(48000, 8, 2, 4, L);
  // Two bytes are one stereo frame, where the call below asks for four. The fill value shows
  // whether anything was written.
  std::vector<unsigned char> small(2, 0xEE);
  out->setRawBuf(small.data(), 2);
  // Makes sure the case is the intended one: the buffer still claims 4 frames, or 8 bytes, over
  // memory of 2.
  ASSERT_EQ(out->getNumSamples(), 4u);
  EXPECT_FALSE(resampler.process(*in, *out, 0, 4));
  EXPECT_EQ(small, (std::vector<unsigned char>{0xEE, 0xEE}));
  out->release();
}

// Going from 2 to 8 channels works in the plan table through a special converter. For 2 to 4 there
// is none, and the general channel stage does not widen.
TEST(PcmConverterProcess, WideningChannelsWithoutASpecialConverterFails) {
  ConverterCounters counters;
  AudioResampler resampler(AudioStreamDesc(48000, 16, 2, 0, L), outDesc(48000, 16, 4, L));
  PcmAudioBuf* in = bufOfValues(48000, 16, 2, L, {1, 2});
  PcmAudioBuf* out = PcmAudioBuf::create(48000, 16, 4, 1, L);
  std::string log = vxtest::captured([&] { EXPECT_FALSE(resampler.process(*in, *out)); });
  EXPECT_EQ(log, "resample failed: {48khz,16bit,2chan,lsbf}==>{48khz,16bit,4chan,lsbf}\n"
                 "resample lsb up-channel unimplemented\n");
  out->release();
}

TEST(PcmConverterProcess, CadencePiecesKeepTheStreamWhole) {
  ConverterCounters counters;
  // Pieces of 2048 input frames appended into video frames of 1600 and 1602
  // output frames: a tone must come through without a dropped or repeated
  // sample at any boundary, in every byte order.
  struct CadenceCase {
    unsigned inBits, inChannels, outBits, outChannels;
  } const cases[] = {{32, 8, 16, 2}, {32, 8, 24, 8}, {24, 8, 24, 2}, {16, 2, 32, 8}, {16, 1, 16, 1}};
  // Input order first, output order second: the four pairs cover no swap, a swap on one side, and
  // msbf on both sides.
  AudioEndianness const orders[4][2] = {{L, L}, {M, L}, {L, M}, {M, M}};
  // Five video frames take 1600 + 4 x 1602 = 8008 audio frames, the five-frame pattern of 48 kHz
  // sound beside 29.97 Hz video.
  unsigned const cadence[] = {1600, 1602, 1602, 1602, 1602};
  for (CadenceCase const& c : cases) {
    for (auto const& order : orders) {
      AudioStreamDesc in(48000, c.inBits, c.inChannels, 2048, order[0]), out(48000, c.outBits, c.outChannels, 0, order[1]);
      // One text buffer for each description, because both texts are used in the same message.
      AudioStreamDesc::Description a, b;
      SCOPED_TRACE(testing::Message() << in.render(a) << " to " << out.render(b));
      AudioGenerate gen(in, 2 * 48000, 0, 20);
      gen.setFreq(0xFF, 500);
      AudioAnalyzer analyzer("cadence", out, 0);
      // The limit is given for 16 bits and scaled to the output depth: 100 becomes 25600 at 24
      // bits.
      analyzer.setErrorMagnitude(100u << (c.outBits - 16));   // a neighbouring sample is up to 428 away
      analyzer.setErrorCount(0);
      AudioResampler resampler(in, AudioOutStreamDesc(out));
      if (c.outChannels < c.inChannels) {
        // Takes the first channels, 0x3 for two. Without a selection the extra channels would be
        // averaged into the output.
        ASSERT_TRUE(resampler.setInputMask((1u << c.outChannels) - 1));
      }
      PcmAudioBuf* input = PcmAudioBuf::create(in);
      PcmAudioBuf* output = PcmAudioBuf::create(out);
      output->setNumSamples(0, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
      std::vector<int> results;
      unsigned frame = 0, total = 0;
      // The inner loop empties the input, so its size is set back to 2048 before each fill. The
      // loop ends when the generator has no more of its 96000 frames to give.
      while (input->setNumSamples(2048, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc), gen.fill(*input)) {
        while (input->getNumSamples() > 0) {
          // The room left in the current video frame. The first takes 1600 of 2048 frames and
          // leaves 448; the second wants 1602, gets those 448, and asks the next piece for 1154.
          unsigned want = cadence[frame % 5] - output->getNumSamples();
          // The call below consumes a reference, and the same input is used again until it is
          // empty.
          input->preserve();
          unsigned got = resampler.appendProcess(*input, *output, want);
          // Stops the test if there is no progress, which would otherwise keep the inner loop
          // running forever.
          ASSERT_NE(got, 0u);
          // The frames written can be removed from the input as they are, because both sides run
          // at 48 kHz at speed 1.
          input->removeSamples(got);
          // A short result means that the input ran out. The video frame stays open and is
          // completed from the next piece.
          if (got < want) continue;
          results.push_back(analyzer.scan(*output));
          total += output->getNumSamples();
          output->setNumSamples(0, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
          ++frame;
        }
      }
      ASSERT_GE(results.size(), 2u);
      // The scan of the first video frame is expected to return 1 and every later one 0, so a
      // break at any boundary shows up as another value that is not 0.
      EXPECT_EQ(results[0], 1);
      EXPECT_EQ(std::count(results.begin(), results.end(), 0), static_cast<long>(results.size()) - 1);
      // The last video frame stays incomplete and is not scanned: after 59 full ones 1506 frames
      // are left. They are added here so that no frame goes missing uncounted.
      EXPECT_EQ(total + output->getNumSamples(), 2u * 48000);
      input->release();
      output->release();
    }
  }
}

// One-byte samples described unsigned (as WAV keeps them, 0x80 being zero)
// are made signed for the stages that compute with values and wherever the
// sign changes, and are given back unsigned: silence stays silence. Between
// unsigned formats a conversion that only moves bytes leaves them alone.
TEST(PcmConverterProcess, UnsignedByteSamples) {
  ConverterCounters counters;
  // Sets the unsigned flag at whatever depth is asked for, since one case below puts it on 16-bit
  // samples, where it must have no effect.
  auto flagged = [](unsigned bits, unsigned channels) {
    AudioStreamDesc d(48000, bits, channels, 0, L);
    d.unsignedByteSamples = true;
    return d;
  };
  auto u8 = [&](unsigned channels) { return flagged(8, channels); };
  // The samples are written as bytes in stream order. Unsigned 0xff is +127, which is 0x7f00 in 16
  // bits and reads "007f" low byte first. In the other direction 0x1234 keeps its top byte 0x12
  // and becomes 0x92.
  struct SignCase {
    char const* what;
    AudioStreamDesc in;
    AudioOutStreamDesc out;
    char const* input;
    char const* expected;
    bool necessary;
  } const cases[] = {
      {"unsigned to 16-bit", u8(1), outDesc(48000, 16, 1, L), "80 ff 00 81 7f", "0000 007f 0080 0001 00ff", true},
      {"unsigned to 16-bit big-endian", u8(1), outDesc(48000, 16, 1, M), "80 ff 00", "0000 7f00 8000", true},
      {"16-bit to unsigned", {48000, 16, 1, 0, L}, AudioOutStreamDesc(u8(1)), "0000 007f 0080 3412", "80 ff 00 92",
       true},
      {"unsigned to signed 8-bit", u8(1), outDesc(48000, 8, 1, L), "80 ff 00 7f", "00 7f 80 ff", true},
      {"signed 8-bit to unsigned", {48000, 8, 1, 0, L}, AudioOutStreamDesc(u8(1)), "00 7f 80 ff", "80 ff 00 7f", true},
      {"unsigned stereo averaged", u8(2), AudioOutStreamDesc(u8(1)), "70 90 10 f0 80 80", "80 80 80", true},
      {"unsigned to unsigned", u8(2), AudioOutStreamDesc(u8(2)), "70 90 10 f0", "70 90 10 f0", false},
      // The sign of wider samples is not a description's to change.
      {"16-bit to 16-bit", {48000, 16, 1, 0, L}, AudioOutStreamDesc(flagged(16, 1)), "0000 3412", "0000 3412", false},
  };
  for (SignCase const& c : cases) {
    SCOPED_TRACE(c.what);
    AudioOutStreamDesc const& out = c.out;
    AudioResamplerImpl plan;
    ASSERT_TRUE(plan.reset(c.in, out));
    // Equal unsigned formats need no conversion, and neither do 16-bit formats that differ only in
    // the flag.
    EXPECT_EQ(plan.necessary, c.necessary);
    AudioResampler resampler(c.in, out);
    // The buffer is made without the flag, so the sign of the samples is known to the converter
    // only from the two descriptions.
    PcmAudioBuf* in = bufOf(48000, c.in.bitsPerSample, c.in.channels, c.in.endian, hex(c.input));
    in->preserve();
    PcmAudioBuf* got = PcmAudioBuf::create(48000, out.bitsPerSample, out.channels, 0, out.endian);
    // Called even where the plan says no conversion is necessary: the samples must still arrive in
    // the output.
    ASSERT_TRUE(resampler.process(*in, *got));
    EXPECT_EQ(bytesOf(*got), hex(c.expected));
    EXPECT_EQ(bytesOf(*in), hex(c.input)) << "the input is given back as it was";
    in->release();
    got->release();
  }

  // Frames converted behind frames the output already holds: those stay.
  AudioResampler toUnsigned(AudioStreamDesc(48000, 16, 1, 0, L), AudioOutStreamDesc(u8(1)));
  // These two bytes are unsigned already. Changing the sign over the whole buffer, and not just
  // the new frames, would turn them into 01 and ff.
  PcmAudioBuf* held = bufOf(48000, 8, 1, L, hex("81 7f"));
  PcmAudioBuf* in = bufOf(48000, 16, 1, L, hex("0000 0080"));
  // Writes two frames starting at frame 2. Zero becomes 0x80, and the lowest 16-bit value, 0x8000,
  // becomes 0x00.
  ASSERT_TRUE(toUnsigned.process(*in, *held, 2, 2));
  EXPECT_EQ(bytesOf(*held), hex("81 7f 80 00"));
  held->release();
}
