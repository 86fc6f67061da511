// Frame-wrapped sound copied into MXF by the copier and read back by the
// library: at picture rates whose frames hold no whole number of samples,
// or with sound that ends inside the last picture, the last element holds
// fewer samples than its edit unit's share, with a filler behind it. The
// reader places only the element's samples: the track's length and every
// byte read equal ffmpeg's packets of the copy (read by the process that
// wrote it and afresh), and ffmpeg's decode of the copy equals its decode
// of the source, every channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "copier/mediacopier.h"
#include "copier_testutil.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace copiermxfsound_test {

struct Layout {
  char const* name;
  char const* pictureRate;
  unsigned soundRate;
  char const* codec;  // ffmpeg's PCM coder
  unsigned channels;
  char const* seconds;
};

// Lengths that end inside the last picture's share of sound at 23.976,
// 29.97 and 59.94 Hz (cadences of 5 frames of 3,203.2 samples at 96 kHz);
// at 25 Hz sound that ends halfway into its last picture (whose edit unit
// a duration rounded in 16.16 left out), at 50 Hz sound that ends with it.
Layout const kLayouts[] = {
    {"r2398_48k_s16_mono", "24000/1001", 48000, "pcm_s16le", 1, "1"},
    {"r2398_441k_s16_stereo", "24000/1001", 44100, "pcm_s16le", 2, "0.9"},
    {"r2997_96k_s24_stereo", "30000/1001", 96000, "pcm_s24le", 2, "1"},
    {"r2997_882k_s24_mono", "30000/1001", 88200, "pcm_s24le", 1, "0.7"},
    {"r2997_48k_s16_6ch", "30000/1001", 48000, "pcm_s16le", 6, "0.6"},
    {"r5994_96k_s24_6ch", "60000/1001", 96000, "pcm_s24le", 6, "0.5"},
    {"r5994_48k_s16_stereo", "60000/1001", 48000, "pcm_s16le", 2, "0.5"},
    {"r25_32k_s16_stereo", "25", 32000, "pcm_s16le", 2, "0.9"},
    {"r50_96k_s24_stereo", "50", 96000, "pcm_s24le", 2, "0.5"},
};

void PrintTo(Layout const& l, std::ostream* os) { *os << l.name; }

// ffmpeg's decode of a file's first sound stream, every channel, as
// 32-bit samples.
std::string decoded(std::string const& path) {
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -c:a pcm_s32le -f s32le - 2>/dev/null");
}

// The first sample frame where two decodes differ, or -1.
long long firstDifferent(std::string const& a, std::string const& b, unsigned frameBytes) {
  size_t const n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long long>(i / frameBytes);
  return a.size() == b.size() ? -1 : static_cast<long long>(n / frameBytes);
}

// The bytes of samples [0, count) of a track's first clip, read as a host
// reads them, up to 2,000 a request; why tells a failed read.
std::string samplesOf(MediaObj const& movie, unsigned track, unsigned long long count, std::string& why) {
  MediaClipDesc const* clip = movie.getTrack(track)->getClip(0);
  std::string out;
  MediaIoBuf bytes;
  for (unsigned long long n = 0; n < count;) {
    MediaSampleInMovie where;
    OpResult result;
    unsigned const want = static_cast<unsigned>(std::min<unsigned long long>(count - n, 2000));
    if (!clip->getMediaOffset(MediaPlayReq(static_cast<long long>(n), want, MediaAgent(), false), where, result) ||
        !(result = movie.vsRead(where, bytes))) {
      why = "sample " + std::to_string(n) + ": " + copiertest::why(result);
      result.discard();
      return out;
    }
    out.append(reinterpret_cast<char const*>(bytes.getMem()), bytes.size());
    n += where.sampleCount ? where.sampleCount : 1;
  }
  return out;
}

class CopierMxfSoundTest : public ::testing::TestWithParam<Layout> {
protected:
  void SetUp() override {
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  vxtest::TempDir dir;
};

TEST_P(CopierMxfSoundTest, ReadBackEndsWithTheLastRealSample) {
  Layout const& l = GetParam();
  std::string const source = dir / "source.mov", copy = dir / "copy.mxf";
  std::string const made = vxtest::run(
      std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=64x48:r=") + l.pictureRate + ":d=" + l.seconds +
      " -f lavfi -i sine=r=" + std::to_string(l.soundRate) + ":d=" + l.seconds + " -ac " +
      std::to_string(l.channels) + " -c:v mpeg2video -g 12 -c:a " + l.codec + " '" + source + "' 2>&1");
  ASSERT_TRUE(vxtest::fileExists(source)) << made;
  ASSERT_EQ("", copiertest::copyWhole(source, copy));

  std::string const theirs = decoded(source), ours = decoded(copy);
  EXPECT_EQ(theirs.size(), ours.size()) << "bytes of ffmpeg's decode of the source and of the copy";
  EXPECT_EQ(-1, firstDifferent(theirs, ours, 4 * l.channels)) << "the first sample frame that differs";

  // The library's read of its own copy: the track ends with the last
  // sample ffmpeg's packets hold, and every byte is the packets'.
  std::string const packets =
      vxtest::run("ffmpeg -nostdin -v error -i '" + copy + "' -map 0:a:0 -c copy -f data - 2>/dev/null");
  unsigned const frameBytes = l.channels * (std::string(l.codec) == "pcm_s24le" ? 3 : 2);
  ASSERT_FALSE(packets.empty());
  // The copy as the process that wrote it holds it, and the same bytes
  // under another name, which a reader opens afresh.
  std::string const again = dir / "again.mxf";
  vxtest::writeFile(again, vxtest::readFile(copy));
  for (std::string const& path : {copy, again}) {
    SCOPED_TRACE(path);
    OpResult result;
    MediaObj* movie = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
    ASSERT_NE(nullptr, movie) << copiertest::why(result);
    unsigned sound = movie->getNumTracks();
    for (unsigned t = 0; t < movie->getNumTracks(); ++t)
      if (movie->getTrack(t)->getType() == dataTypeAudio) sound = t;
    ASSERT_LT(sound, movie->getNumTracks());
    MediaClipDesc const* clip = movie->getTrack(sound)->getClip(0);
    ASSERT_NE(nullptr, clip);
    EXPECT_EQ(packets.size() / frameBytes, clip->getLength()) << "the sound track's length in samples";
    std::string why;
    std::string const read = samplesOf(*movie, sound, clip->getLength(), why);
    EXPECT_EQ("", why);
    EXPECT_EQ(packets.size(), read.size());
    EXPECT_EQ(-1, firstDifferent(packets, read, frameBytes)) << "the first sample frame the library reads otherwise";
    // Nothing past the last sample is placed.
    MediaSampleInMovie where;
    OpResult past;
    EXPECT_FALSE(clip->getMediaOffset(
        MediaPlayReq(static_cast<long long>(clip->getLength()), 1, MediaAgent(), false), where, past));
    past.discard();
    movie->release();
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CopierMxfSoundTest, ::testing::ValuesIn(kLayouts),
                         [](::testing::TestParamInfo<Layout> const& info) { return std::string(info.param.name); });

}  // namespace copiermxfsound_test
