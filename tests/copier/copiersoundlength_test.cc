// Sound-only sources copied into MXF, where an edit unit is one sample:
// the copy states every sample in its durations, whatever the count (whole
// picture periods or not, a few samples too), rate, channels and sample
// size; ffmpeg decodes the copy as it decodes the source, and the library
// opens it with every sample.
#include <gtest/gtest.h>

#include <string>

#include "copier_testutil.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace copiersoundlength_test {

struct SoundCount {
  char const* name;
  char const* wrapper;  // ffmpeg's muxer of the source
  unsigned rate, channels;
  char const* codec;
  unsigned long long samples;
};

// ffmpeg's OP-Atom takes mono 48 kHz only and pads to whole periods of 25 Hz;
// WAV sources end wherever they are cut.
SoundCount const kCounts[] = {
    {"atom_24960", "mxf_opatom", 48000, 1, "pcm_s16le", 24960},
    {"atom_34560", "mxf_opatom", 48000, 1, "pcm_s24le", 34560},
    {"atom_48000", "mxf_opatom", 48000, 1, "pcm_s16le", 48000},
    {"atom_96000", "mxf_opatom", 48000, 1, "pcm_s24le", 96000},
    {"wav48_24961", "wav", 48000, 2, "pcm_s16le", 24961},
    {"wav48_34561_6ch", "wav", 48000, 6, "pcm_s24le", 34561},
    {"wav48_47999", "wav", 48000, 1, "pcm_s16le", 47999},
    {"wav441_30011", "wav", 44100, 2, "pcm_s16le", 30011},
    {"wav32_20001", "wav", 32000, 1, "pcm_s24le", 20001},
    {"wav96_70001_8ch", "wav", 96000, 8, "pcm_s16le", 70001},
    // A few samples: the copy's one element and its footer are less than
    // the reader's usual look ahead.
    {"wav48_1", "wav", 48000, 1, "pcm_s16le", 1},
    {"wav48_20_2ch", "wav", 48000, 2, "pcm_s16le", 20},
    {"wav441_7", "wav", 44100, 1, "pcm_s24le", 7},
};

class CopierSoundLength : public ::testing::TestWithParam<SoundCount> {
protected:
  void SetUp() override {
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  vxtest::TempDir dir;
};

std::string decodedSound(std::string const& path) {
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -c:a pcm_s32le -f s32le - 2>/dev/null");
}

TEST_P(CopierSoundLength, TheCopyStatesEverySample) {
  SoundCount const& c = GetParam();
  std::string const source = dir / (std::string(c.name) + (std::string(c.wrapper) == "wav" ? ".wav" : ".mxf"));
  std::string const copy = dir / "copy.mxf";
  std::string const made = vxtest::run(
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=sample_rate=" + std::to_string(c.rate) +
      " -af atrim=end_sample=" + std::to_string(c.samples) + " -ac " + std::to_string(c.channels) + " -c:a " +
      c.codec + " -f " + c.wrapper + " '" + source + "' 2>&1");
  ASSERT_TRUE(vxtest::fileExists(source)) << made;
  ASSERT_EQ("", copiertest::copyWhole(source, copy));

  // The duration the copy states, as ffprobe reads it, in samples.
  std::string const stated = vxtest::run("ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts "
                                         "-of default=nw=1:nk=1 '" + copy + "' 2>&1");
  EXPECT_EQ(std::to_string(c.samples) + "\n", stated);
  std::string const theirs = decodedSound(source), ours = decodedSound(copy);
  EXPECT_EQ(theirs.size(), 4 * c.channels * c.samples);
  EXPECT_TRUE(theirs == ours) << theirs.size() << " bytes decoded from the source, " << ours.size()
                              << " from the copy";

  // The copy as the process that wrote it holds it, and the same bytes
  // under another name, which a reader opens afresh.
  std::string const again = dir / "again.mxf";
  vxtest::writeFile(again, vxtest::readFile(copy));
  for (std::string const& path : {copy, again}) {
    SCOPED_TRACE(path);
    OpResult result;
    MediaObj* movie = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
    ASSERT_NE(nullptr, movie) << copiertest::why(result);
    EXPECT_EQ(1u, movie->getNumTracks());
    if (movie->getNumTracks() == 1) {
      EXPECT_EQ(c.samples, movie->getTrack(0)->getClip(0)->getLength());
    }
    movie->release();
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, CopierSoundLength, ::testing::ValuesIn(kCounts),
                         [](::testing::TestParamInfo<SoundCount> const& info) { return std::string(info.param.name); });

}  // namespace copiersoundlength_test
