// The sound track of a cut movie copied alone (a single track gathered
// from its movie): the copy holds what the source's edit presents, as
// ffmpeg decodes it, not the sound the cut kept ahead of the edit.
#include <gtest/gtest.h>

#include <string>

#include "copier_testutil.h"
#include "mediaobj.h"
#include "vxtest.h"

namespace copiersingletrack_test {

struct CutSound {
  char const* name;
  char const* codec;
  unsigned channels;
  char const* start;   // where the cut starts, in seconds
};

// None of the starts falls on a whole second, where the source's key frames are placed, so each
// cut has to begin ahead of the point it presents.
CutSound const kCuts[] = {
    {"cut_s16_2ch_037", "pcm_s16le", 2, "0.37"},
    {"cut_s24_6ch_081", "pcm_s24le", 6, "0.81"},
    {"cut_s16_1ch_120", "pcm_s16le", 1, "1.2"},
};

// Widening to 32 bits keeps 16-bit and 24-bit samples exact, so one comparison serves every row.
// ffmpeg's messages are dropped, and a decode that fails outright shows only as an empty string.
std::string decodedSound(std::string const& path) {
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -c:a pcm_s32le -f s32le - 2>/dev/null");
}

TEST(CopierSingleTrack, SoundOfACutMovieHoldsWhatItsEditPresents) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir out;
  for (CutSound const& k : kCuts) {
    SCOPED_TRACE(k.name);
    std::string const whole = copiertest::makeSource(
        std::string(k.name) + "_whole.mov", "-f lavfi -i testsrc=s=320x240:r=25:d=2.5 -f lavfi -i sine=f=440:r=48000:d=2.5 "
                                            "-c:v libx264 -g 25 -c:a " + std::string(k.codec) + " -ac " +
                                                std::to_string(k.channels));
    ASSERT_FALSE(whole.empty());
    // With -ss ahead of -i and -c copy, ffmpeg can start pictures only at a key frame: at GOP 25
    // and 25 Hz, a cut at 1.2 s reaches back to 1.0 s and an edit hides the lead.
    std::string const cut = copiertest::makeSource(std::string(k.name) + ".mov", "-ss " + std::string(k.start) +
                                                                                    " -i '" + whole + "' -t 1 -c copy");
    ASSERT_FALSE(cut.empty());
    std::string const want = decodedSound(cut);
    // Without this, two failed decodes would compare equal.
    ASSERT_FALSE(want.empty());
    for (char const* suffix : {".wav", ".mov"}) {
      SCOPED_TRACE(suffix);
      std::string const dst = out / (std::string(k.name) + suffix);
      MediaCopier c(nullptr, true);
      OpResult r = c.addSourceTrack(cut.c_str(), encodeMte(dataTypeAudio, 0), MediaObj::readOnlyMode);
      ASSERT_TRUE(r.success()) << copiertest::why(r);
      c.setDiscrete(false);
      r = c.setDestination(dst.c_str(), false);
      ASSERT_TRUE(r.success()) << copiertest::why(r);
      r = c.copy(nullptr);
      EXPECT_TRUE(r.success()) << copiertest::why(r);
      c.release();
      // The failure is already recorded; the other wrapper still gets its turn.
      if (!r.success()) continue;
      std::string const got = decodedSound(dst);
      // Bytes of one sample across all channels: 6 channels give 24.
      size_t const frame = static_cast<size_t>(k.channels) * 4;
      EXPECT_EQ(got.size() / frame, want.size() / frame) << "samples";
      // EXPECT_EQ would print both buffers of raw sound on a mismatch.
      EXPECT_TRUE(got == want) << "the copy's samples differ from the source's";
    }
  }
}

}  // namespace copiersingletrack_test
