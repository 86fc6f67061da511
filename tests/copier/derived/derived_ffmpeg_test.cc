// The audio conversions of translation tracks on ffmpeg-made essence,
// compared with ffmpeg's own decode of the same file: DV frames' audio,
// and 24-bit PCM through the WAV, AIFF and AES3 layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "copier/derived/essencetranslations.h"
#include "vxtest.h"

using namespace EssenceTranslations;
using namespace vxtest;

namespace {

// Both tests make their essence with ffmpeg as they run, pass it through the translation functions
// in memory, and compare the bytes with what ffmpeg writes for the same input. The DV test
// converts one frame at a time and joins the results, because each call reports its own sample
// count. The PCM test goes from little-endian to big-endian, then to AES3 words and back to
// little-endian, with one count variable handed from call to call. Without ffmpeg the tests skip
// themselves.
typedef std::vector<unsigned char> PeerBytes;

PeerBytes bytesOf(std::string const& s) { return PeerBytes(s.begin(), s.end()); }

TEST(DerivedAgainstFfmpeg, DvFrameAudioEqualsFfmpegDecode) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Row {
    char const* what;
    char const* size;
    char const* rate;
    char const* pixels;
    unsigned frameBytes;
  } const rows[] = {
      {"625/50", "720x576", "25", "yuv420p", 144000},
      {"525/60", "720x480", "30000/1001", "yuv411p", 120000},
  };
  for (Row const& r : rows) {
    TempDir dir;
    std::string const dv = dir / "a.dv";
    run(std::string("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=") + r.size + ":rate=" + r.rate +
        " -f lavfi -i sine=frequency=997:sample_rate=48000 -t 0.2 -c:v dvvideo -pix_fmt " + r.pixels +
        " -c:a pcm_s16le -ac 2 -ar 48000 -f dv " + dv);
    PeerBytes const file = bytesOf(readFile(dv));
    unsigned const frames = static_cast<unsigned>(file.size() / r.frameBytes);
    // 0.2 seconds is 5 frames at 25 Hz and just under 6 at 30000/1001, so 5 is the least that
    // either row may give.
    ASSERT_GE(frames, 5u) << r.what;
    // The division drops a remainder, so this catches a file that ends inside a frame, whose tail
    // the loop would leave out.
    ASSERT_EQ(file.size(), frames * r.frameBytes) << r.what;
    PeerBytes const expect =
        bytesOf(run("ffmpeg -v error -nostdin -i " + dv + " -map 0:a -f s16be -acodec pcm_s16be -"));
    ASSERT_FALSE(expect.empty()) << r.what;

    PeerBytes got;
    // Room for 2000 stereo samples of 16 bits; at 48000 Hz a 25 Hz frame lasts 1920 samples, and a
    // 29.97 Hz frame about 1602.
    PeerBytes frameAudio(2000 * 4);
    for (unsigned f = 0; f < frames; ++f) {
      unsigned count = 0;
      ASSERT_TRUE(dvToAiff(file.data() + f * r.frameBytes, frameAudio.data(), r.frameBytes, &count, 2, 2, 2,
                           static_cast<unsigned>(frameAudio.size()), FilterParam()))
          << r.what << " frame " << f;
      // The count is per channel, so a sample takes 4 bytes (two channels of 2); the rest of the
      // buffer may hold the frame before and must not be joined in.
      got.insert(got.end(), frameAudio.begin(), frameAudio.begin() + count * 4);
    }
    EXPECT_EQ(got.size(), expect.size()) << r.what;
    EXPECT_TRUE(got == expect) << r.what << ": the converted audio differs from ffmpeg's decode";

    // Other layouts are refused and leave the destination alone.
    PeerBytes untouched(64, 0xEE);
    unsigned count = 0;
    EXPECT_FALSE(dvToAiff(file.data(), untouched.data(), r.frameBytes, &count, 2, 4, 2, 64, FilterParam()));
    EXPECT_FALSE(dvToAiff(file.data(), untouched.data(), r.frameBytes, &count, 2, 2, 3, 64, FilterParam()));
    EXPECT_FALSE(dvToAiff(file.data(), untouched.data(), r.frameBytes, &count, 2, 2, 2, 64, FilterParam()))
        << "a frame's audio cannot fit 64 bytes";
    // The three refused calls share this buffer, so one check at the end shows a byte changed by
    // any of them.
    EXPECT_EQ(untouched, PeerBytes(64, 0xEE));
  }
}

// 24-bit little-endian PCM from ffmpeg, through the AES3 words and the
// big-endian layout, equals ffmpeg's own big-endian and 32-bit decodes.
TEST(DerivedAgainstFfmpeg, PcmLayoutsEqualFfmpegConversions) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string const src = "-v error -nostdin -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.05 -ac 3 ";
  PeerBytes const le = bytesOf(run("ffmpeg " + src + "-f s24le -"));
  PeerBytes const be = bytesOf(run("ffmpeg " + src + "-f s24be -"));
  PeerBytes const s32 = bytesOf(run("ffmpeg " + src + "-f s32le -"));
  // 0.05 seconds at 48000 Hz is 2400 samples, each of 3 channels of 3 bytes: 21600 bytes.
  ASSERT_EQ(le.size(), 2400u * 3 * 3);
  ASSERT_EQ(be.size(), le.size());
  unsigned const frames = 2400;
  unsigned const n = static_cast<unsigned>(le.size());

  PeerBytes aiff(n);
  unsigned count = frames;
  ASSERT_TRUE(waveToAiff(le.data(), aiff.data(), n, &count, 3, 3, 3, n, FilterParam()));
  EXPECT_TRUE(aiff == be) << "waveToAiff differs from ffmpeg's s24be";

  PeerBytes aes(frames * 3 * 4);
  // Starts from ffmpeg's big-endian bytes and not from aiff, so a wrong result of the step before
  // cannot spread into this one.
  ASSERT_TRUE(aiffToAes3(be.data(), aes.data(), n, &count, 3, 3, 3, static_cast<unsigned>(aes.size()), FilterParam()));
  // Each word holds the 24-bit sample in bits 4-27: the 32-bit decode's
  // top 24 bits, shifted down by 4.
  for (unsigned i = 0; i < frames * 3; ++i) {
    uint32_t w, full;
    std::memcpy(&w, aes.data() + 4 * i, 4);
    std::memcpy(&full, s32.data() + 4 * i, 4);
    // For channel 2 and full = 0x12345600, the shifts give 0x01234560 and the word is 0x11234562.
    // The shifts are unsigned, so a negative sample sets no bits above 27.
    ASSERT_EQ(w, (full >> 8) << 4 | 0x10000000u | (i % 3)) << "sample " << i;
  }
  PeerBytes wav(n);
  ASSERT_TRUE(aes3ToWave(aes.data(), wav.data(), static_cast<unsigned>(aes.size()), &count, 3, 3, 3, n,
                         FilterParam()));
  EXPECT_EQ(count, frames);
  EXPECT_TRUE(wav == le) << "aes3ToWave differs from ffmpeg's s24le";
}

}  // namespace
