// PCM conversions of translation tracks: byte layouts, AES3 words, surplus
// channels, and the room and width checks that keep them inside their
// buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "copier/derived/essencetranslations.h"

using namespace EssenceTranslations;

namespace {

typedef std::vector<unsigned char> Bytes;

// AES3 words as they lie in memory (host byte order).
Bytes pcmWords(std::initializer_list<uint32_t> words) {
  Bytes out(words.size() * 4);
  size_t i = 0;
  // Copying whole integers rather than spelling out bytes lets the expected words match what the
  // routines store on a host of either byte order.
  for (uint32_t w : words) std::memcpy(out.data() + 4 * i++, &w, 4);
  return out;
}

// One call of a conversion routine and its outcome. The sizes must agree with each other: src
// holds count frames of srcChannels samples, except in rows that test the refusal of a short
// source.
struct PcmCase {
  char const* name;
  EssenceTranslation fn;
  Bytes src;
  // count is in frames, one sample for each channel, while dstSize is in bytes. bytesPerSample is
  // the width on the PCM side, so a row from or to AES3 gives 2 or 3 here although each word takes
  // 4 bytes.
  unsigned srcChannels, dstChannels, bytesPerSample, count, dstSize;
  bool ok;
  // May be shorter than dstSize, in which case the rest of the destination is not compared.
  // Refused rows leave it empty, since they are checked against the untouched fill instead.
  Bytes expect;          // the destination's first bytes after the call
  // The routine may lower the count to the whole frames that fit: 4 stereo 16-bit frames offered
  // 10 bytes become 2, as 10 / 4 rounds down. A refusal must leave the count as it was passed.
  unsigned expectCount;  // *count after the call
};

class PcmTranslationTest : public testing::TestWithParam<PcmCase> {};

TEST_P(PcmTranslationTest, ConvertsOrRefusesWithoutWriting) {
  PcmCase const& c = GetParam();
  // A canary past the destination's stated size shows writes beyond it;
  // the routine only ever sees dstSize.
  Bytes dst(c.dstSize + 8, 0xEE);
  // A local copy, because the routine writes its result through the pointer and the table row is
  // const.
  unsigned count = c.count;
  bool const ok = c.fn(c.src.data(), dst.data(), static_cast<unsigned>(c.src.size()), &count, c.srcChannels,
                       c.dstChannels, c.bytesPerSample, c.dstSize, FilterParam());
  // Stops here on a mismatch, since the checks below differ for accepted and refused calls.
  ASSERT_EQ(ok, c.ok);
  EXPECT_EQ(count, c.expectCount);
  if (!c.ok) {
    // Compares the whole buffer, not just the canary, so a routine has to finish its checks before
    // it stores the first byte.
    EXPECT_EQ(dst, Bytes(c.dstSize + 8, 0xEE)) << "a refused conversion wrote";
    return;
  }
  // Keeps the iterator range on the next line inside dst if a row is written with too long an
  // expectation.
  ASSERT_LE(c.expect.size(), c.dstSize);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + static_cast<long>(c.expect.size())), c.expect);
  for (size_t i = c.dstSize; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xEE) << "wrote past the destination at " << i;
}

// In the AES3 rows the sample fills the six hex digits after the leading 1, left aligned, and the
// last digit is the channel index: 12 34 56 on channel 1 gives 0x11234561, and 16-bit 12 34 on
// channel 0 gives 0x11234000. A repeated word keeps the index of the channel it came from. When
// room is short, the rows expect waveToAiff, unsigned8ToAiff16 and aes3ToWave to lower the count,
// but aiffToAes3, waveToAes3 and aes3ToAiff to refuse.
PcmCase const kPcmCases[] = {
    {"aiffToWave_pads_surplus_channel", aiffToWave, {0x12, 0x34, 0x56, 0x78}, 2, 3, 2, 1, 6, true,
     {0x34, 0x12, 0x78, 0x56, 0x00, 0x00}, 1},
    {"waveToAiff_skips_surplus_source_channel", waveToAiff, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 3, 2, 2, 1, 4, true,
     {0x02, 0x01, 0x04, 0x03}, 1},
    {"waveToAiff_lowers_count_to_room", waveToAiff, Bytes(16, 0x11), 2, 2, 2, 4, 10, true, Bytes(8, 0x11), 2},
    {"aiffToWave_24bit", aiffToWave, {0x12, 0x34, 0x56}, 1, 1, 3, 1, 3, true, {0x56, 0x34, 0x12}, 1},
    {"aiffToAes3_3_bytes_channel_1", aiffToAes3, {0, 0, 0, 0x12, 0x34, 0x56}, 2, 2, 3, 1, 8, true,
     pcmWords({0x10000000, 0x11234561}), 1},
    {"aiffToAes3_2_bytes_channel_0", aiffToAes3, {0x12, 0x34}, 1, 1, 2, 1, 4, true, pcmWords({0x11234000}), 1},
    {"aiffToAes3_repeats_last_word", aiffToAes3, {0x12, 0x34}, 1, 3, 2, 1, 12, true,
     pcmWords({0x11234000, 0x11234000, 0x11234000}), 1},
    {"aiffToAes3_refuses_short_room", aiffToAes3, {0x12, 0x34, 0x56, 0x78}, 1, 1, 2, 2, 7, false, {}, 2},
    {"aiffToAes3_refuses_4_byte_samples", aiffToAes3, {1, 2, 3, 4}, 1, 1, 4, 1, 4, false, {}, 1},
    {"aiffToAes3_refuses_short_source", aiffToAes3, {0x12, 0x34, 0x56}, 1, 1, 2, 2, 8, false, {}, 2},
    {"waveToAes3_16bit_left_aligned", waveToAes3, {0x34, 0x12}, 1, 1, 2, 1, 4, true, pcmWords({0x11234000}), 1},
    {"waveToAes3_32bit_keeps_upper_bytes", waveToAes3, {0x99, 0x56, 0x34, 0x12}, 1, 1, 4, 1, 4, true,
     pcmWords({0x11234560}), 1},
    {"waveToAes3_refuses_short_room", waveToAes3, {0x34, 0x12}, 1, 2, 2, 1, 4, false, {}, 1},
    {"aes3ToAiff_word_to_24bit", aes3ToAiff, pcmWords({0x11234561}), 1, 1, 3, 1, 3, true, {0x12, 0x34, 0x56}, 1},
    {"aes3ToAiff_pads_surplus_channel", aes3ToAiff, pcmWords({0x11234561}), 1, 2, 3, 1, 6, true,
     {0x12, 0x34, 0x56, 0, 0, 0}, 1},
    {"aes3ToAiff_refuses_short_room", aes3ToAiff, pcmWords({0x11234561, 0x11234561}), 1, 1, 3, 2, 5, false, {}, 2},
    // 8-bit samples widened to 16-bit big-endian ones: WAV's unsigned
    // (0x80 the silence), AIFF's signed; a surplus destination channel is
    // silent, a surplus source channel skipped.
    {"unsigned8ToAiff16_flips_the_top_bit", unsigned8ToAiff16, {0x00, 0x80, 0xFF, 0x7F}, 2, 2, 1, 2, 8, true,
     {0x80, 0x00, 0x00, 0x00, 0x7F, 0x00, 0xFF, 0x00}, 2},
    {"signed8ToAiff16_keeps_the_byte", signed8ToAiff16, {0x00, 0x80, 0xFF, 0x7F}, 1, 1, 1, 4, 8, true,
     {0x00, 0x00, 0x80, 0x00, 0xFF, 0x00, 0x7F, 0x00}, 4},
    {"unsigned8ToAiff16_pads_surplus_channel", unsigned8ToAiff16, {0x90}, 1, 2, 1, 1, 4, true,
     {0x10, 0x00, 0x00, 0x00}, 1},
    {"signed8ToAiff16_skips_surplus_source_channel", signed8ToAiff16, {0x11, 0x22, 0x33, 0x44}, 2, 1, 1, 2, 4, true,
     {0x11, 0x00, 0x33, 0x00}, 2},
    {"unsigned8ToAiff16_lowers_count_to_room", unsigned8ToAiff16, {1, 2, 3, 4}, 1, 1, 1, 4, 5, true,
     {0x81, 0x00, 0x82, 0x00}, 2},
    {"unsigned8ToAiff16_refuses_wider_samples", unsigned8ToAiff16, {1, 2}, 1, 1, 2, 1, 4, false, {}, 1},
    {"signed8ToAiff16_refuses_short_source", signed8ToAiff16, {1}, 1, 1, 1, 2, 4, false, {}, 2},
    {"aes3ToWave_24bit", aes3ToWave, pcmWords({0x11234561}), 1, 1, 3, 1, 3, true, {0x56, 0x34, 0x12}, 1},
    {"aes3ToWave_16bit_in_3_bytes", aes3ToWave, pcmWords({0x11234561}), 1, 1, 2, 1, 3, true, {0x34, 0x12, 0x00}, 1},
    {"aes3ToWave_lowers_count_to_room", aes3ToWave, pcmWords({0x11234561, 0x11234561, 0x1FFFFFF0}), 1, 1, 3, 3, 7,
     true, {0x56, 0x34, 0x12, 0x56, 0x34, 0x12}, 2},
    {"aes3ToWave_refuses_4_byte_width", aes3ToWave, pcmWords({0x11234561}), 1, 1, 4, 1, 3, false, {}, 1},
    {"no_channels_refused", aiffToWave, {1, 2}, 0, 1, 2, 1, 2, false, {}, 1},
};

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Routines, PcmTranslationTest, testing::ValuesIn(kPcmCases),
                         [](testing::TestParamInfo<PcmCase> const& i) { return std::string(i.param.name); });

// Through the AES3 pivot and back, 24-bit little-endian audio comes out as
// it went in, and the big-endian pivot as its byte reversal.
TEST(PcmTranslationRoundTrip, WaveThroughAes3AndAiffIsLossless) {
  Bytes wav;
  // Two channels of 3 bytes for 5 frames make 30 bytes. As 37 is odd, no value repeats within them
  // (11, 48, 85 and so on), so swapped bytes, channels or frames would show.
  for (unsigned i = 0; i < 2 * 3 * 5; ++i) wav.push_back(static_cast<unsigned char>(i * 37 + 11));
  // Shared by all four calls, each of which could lower it; the check at the end shows that none
  // dropped a frame.
  unsigned count = 5;
  // Each sample grows from 3 bytes to a 4-byte word, hence 40 bytes here against 30 for the PCM
  // buffers.
  Bytes aes(5 * 2 * 4);
  ASSERT_TRUE(waveToAes3(wav.data(), aes.data(), 30, &count, 2, 2, 3, 40, FilterParam()));
  Bytes back(30);
  ASSERT_TRUE(aes3ToWave(aes.data(), back.data(), 40, &count, 2, 2, 3, 30, FilterParam()));
  EXPECT_EQ(back, wav);
  Bytes aiff(30);
  // Starts again from the AES3 words, not from back, so the two ways out of the pivot are tested
  // independently.
  ASSERT_TRUE(aes3ToAiff(aes.data(), aiff.data(), 40, &count, 2, 2, 3, 30, FilterParam()));
  Bytes viaAiff(30);
  ASSERT_TRUE(aiffToWave(aiff.data(), viaAiff.data(), 30, &count, 2, 2, 3, 30, FilterParam()));
  EXPECT_EQ(viaAiff, wav);
  EXPECT_EQ(count, 5u);
}

// Rate and height choose the format together: 1080 lines give an interlaced format at 25 but a
// progressive one at 50. At 29.97 a height of 720 is expected to give the 1080i format, and a rate
// without a format gives vxVidFmtInvalid.
TEST(EssenceTranslationHelpers, VideoFormatByRateAndHeight) {
  struct Row {
    MediaVideoRate rate;
    unsigned height;
    VxVideoFormat expect;
  } const rows[] = {
      {videoRate25, 576, vxVidFmt625i25},     {videoRate25, 1080, vxVidFmt1080i25},
      {videoRate2997, 486, vxVidFmt525i2997}, {videoRate2997, 720, vxVidFmt1080i2997},
      {videoRate50, 720, vxVidFmt720p50},     {videoRate50, 1080, vxVidFmt1080p50},
      {videoRate5994, 720, vxVidFmt720p5994}, {videoRate5994, 1080, vxVidFmt1080p5994},
      {videoRate24, 1080, vxVidFmtInvalid},   {videoRateUnknown, 480, vxVidFmtInvalid},
  };
  for (Row const& r : rows) {
    // Built anew for each row, so no field carries over from the row before.
    MediaClipParam p;
    p.videoRate = r.rate;
    p.height = r.height;
    EXPECT_EQ(getVideoFormat(p), r.expect) << "rate " << r.rate << " height " << r.height;
  }
  // Four different bytes tell a full reversal from a swap within each half, which would give
  // 0x22114433.
  EXPECT_EQ(flipi4(0x11223344u), 0x44332211u);
}

}  // namespace
