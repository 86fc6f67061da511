// Sound copied whole: the sound inside DV frames reaches MXF as a PCM track
// that ffmpeg decodes as the source's, and sound the pictures do not cover
// is either carried whole or the copy fails naming why, never a success
// with sound missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "copier/mediacopier.h"
#include "copier_testutil.h"
#include "dvsound_testutil.h"
#include "vxtest.h"

namespace {

using copiertest::frameHashes;
using copiertest::makeSource;
using copiertest::why;

std::string probeOf(std::string const& path, std::string const& entries) {
  return vxtest::run("ffprobe -v error -show_entries " + entries + " -of csv=p=0 '" + path + "' 2>&1");
}

// The md5 of ffmpeg's decode of the first sound stream, as 16-bit samples.
std::string soundMd5(std::string const& path) {
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f s16le -acodec pcm_s16le - | md5sum");
}

// A whole, flattened copy of src into dst; its result.
OpResult copyAll(std::string const& src, std::string const& dst, MediaCopier::Progress* progress = nullptr) {
  MediaCopier c(nullptr, true);
  OpResult r = c.setSource(src.c_str(), MediaObj::readOnlyMode);
  if (r.failure()) return r;
  c.setDiscrete(false);
  r = c.setDestination(dst.c_str(), false);
  if (r.failure()) return r;
  r = c.copy(nullptr);
  if (progress) *progress = c.getProgress();
  c.release();
  return r;
}

char const* const kDvPal = "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=f=997:r=48000 -t 0.2 -c:v dvvideo "
                           "-pix_fmt yuv420p -c:a pcm_s16le -ac 2 -ar 48000";
char const* const kDvNtsc = "-f lavfi -i testsrc=s=720x480:r=30000/1001 -f lavfi -i sine=f=997:r=48000 -t 0.2 "
                            "-c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -ac 2 -ar 48000";

// DV with its sound, in raw DV (the sound inside the frames) and in
// QuickTime, copied into MXF: a PCM sound track whose decode is ffmpeg's
// decode of the source's sound, the pictures unchanged, ffmpeg silent.
TEST(CopierSound, DvSoundReachesMxfAsPcm) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Row {
    char const* name;
    std::string args;
  };
  Row const rows[] = {
      {"dvpal.dv", std::string(kDvPal) + " -f dv"},
      {"dvntsc.dv", std::string(kDvNtsc) + " -f dv"},
      {"dvpal.mov", kDvPal},
  };
  vxtest::TempDir out;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const src = makeSource(row.name, row.args);
    ASSERT_FALSE(src.empty());
    std::string const before = vxtest::readFile(src);
    std::string const dst = out / (std::string(row.name) + ".mxf");
    MediaCopier::Progress p;
    OpResult r = copyAll(src, dst, &p);
    ASSERT_TRUE(r.success()) << why(r);
    EXPECT_EQ(p.framesDone, p.total);
    EXPECT_EQ(probeOf(dst, "stream=codec_name,codec_type"), "dvvideo,video\npcm_s16le,audio\n");
    EXPECT_EQ(vxtest::run("ffmpeg -nostdin -v error -i '" + dst + "' -f null - 2>&1"), "");
    std::vector<std::string> const pictures = frameHashes(src, "v");
    ASSERT_GE(pictures.size(), 5u);
    EXPECT_EQ(frameHashes(dst, "v"), pictures);
    EXPECT_EQ(soundMd5(dst), soundMd5(src));
    EXPECT_EQ(probeOf(dst, "stream=sample_rate,channels -select_streams a:0"), "48000,2\n");
    EXPECT_EQ(vxtest::readFile(src), before) << "the source is untouched";
  }
}

// DV sound of every pair the frames carry and of every rate ffmpeg writes
// (DV25 and DV50, 25 and 29.97 Hz, 48, 44.1 and 32 kHz, one and two sound
// inputs) is copied whole into MXF and MOV: one PCM track of every channel
// (one stereo pair of DV sound in MOV), sample for sample ffmpeg's decode
// of every pair of the source, the pictures unchanged, ffmpeg silent; the
// MOV copy copied on into MXF alike.
TEST(CopierSound, DvSoundOfEveryPairAndRateIsCopiedWhole) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  vxtest::TempDir out;
  for (dvsoundtest::Layout const& l : dvsoundtest::layouts()) {
    std::string const src = dvsoundtest::source(l);
    ASSERT_FALSE(src.empty()) << l.name;
    std::string const want = dvsoundtest::interleaved(src, l.pairs);
    ASSERT_GT(want.size(), 0u) << l.name;
    std::vector<std::string> const pictures = frameHashes(src, "v");
    ASSERT_GE(pictures.size(), 15u) << l.name;
    for (char const* dest : {"mxf", "mov"}) {
      SCOPED_TRACE(std::string(l.name) + " into " + dest);
      std::string const dst = out / (std::string(l.name) + "." + dest);
      MediaCopier::Progress p;
      OpResult r = copyAll(src, dst, &p);
      ASSERT_TRUE(r.success()) << why(r);
      EXPECT_EQ(p.framesDone, p.total);
      EXPECT_EQ(probeOf(dst, "stream=codec_type,sample_rate,channels -select_streams a"),
                "audio," + std::to_string(l.hz) + "," + std::to_string(2 * l.pairs) + "\n");
      std::string const got = vxtest::run("ffmpeg -nostdin -v error -i '" + dst +
                                          "' -map 0:a:0 -f s16le -acodec pcm_s16le -");
      EXPECT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want) << "the copy's sound is not every pair of the source's";
      EXPECT_EQ(frameHashes(dst, "v"), pictures);
      EXPECT_EQ(vxtest::run("ffmpeg -nostdin -v error -i '" + dst + "' -f null - 2>&1"), "");
    }
    // The MOV copy as a source in its turn ("dvca" sound inside the frames
    // for one pair, PCM for more): into MXF alike.
    SCOPED_TRACE(std::string(l.name) + ", its MOV copy into MXF");
    std::string const mov = out / (std::string(l.name) + ".mov");
    std::string const again = out / (std::string(l.name) + ".mov.mxf");
    OpResult r = copyAll(mov, again);
    ASSERT_TRUE(r.success()) << why(r);
    EXPECT_TRUE(vxtest::run("ffmpeg -nostdin -v error -i '" + again + "' -map 0:a:0 -f s16le -acodec pcm_s16le -") ==
                want);
    EXPECT_EQ(frameHashes(again, "v"), pictures);
  }
}

// The samples of ffmpeg's decode of the first sound stream.
long long decodedSamples(std::string const& path) {
  return static_cast<long long>(
             vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f s16le -acodec pcm_s16le -ac 1 -")
                 .size()) /
         2;
}

// Sound that does not end with the pictures' last frame: a copy carries
// every sample of it, or fails naming the track that goes on or ends early
// and the frame; never a success without part of the sound, never a
// sample the source does not have. 29.97 Hz sound ending inside the last
// frame (96,000 samples under 60 frames of 1,601.6) fits MXF, whose last
// sound edit unit then holds fewer samples.
TEST(CopierSound, SoundNotEndingWithThePicturesIsCopiedWholeOrRefused) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Row {
    char const* name;
    char const* args;
    char const* dstName;
    bool trimmed;
    long long samples;   // of the copy's sound; 0: the copy fails
    char const* text;    // the failure's text
  };
  char const* const longer = "-f lavfi -i testsrc=s=128x72:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.41 -c:v mpeg2video "
                             "-g 1 -c:a pcm_s16le";
  Row const rows[] = {
      {"ntsc.mov",
       "-f lavfi -i testsrc=s=128x72:r=30000/1001 -f lavfi -i sine=r=48000 -t 2 -c:v mpeg2video -g 1 -c:a pcm_s16le",
       "ntsc.mxf", false, 96000, ""},
      {"longer.mov", longer, "longer_copy.mov", false, 19680, ""},
      {"longer.mov", longer, "longer_copy.mxf", false, 0,
       "DefaultCopierLoop: destination clip format requires tracks to be aligned: track 0 (mpeg pictures) ends "
       "before frame 10 while track 1 (pcm sound, 1 channel(s) of 16 bits at 48000 Hz) goes on; mxf files take "
       "tracks that start and end together: copy the sound trimmed, or into a wrapper whose tracks may differ in "
       "length"},
      {"longer.mov", longer, "longer_trimmed.mxf", true, 19200, ""},
      {"longergop.mov",
       "-f lavfi -i testsrc=s=128x72:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.41 -c:v mpeg2video -g 12 -bf 2 "
       "-c:a pcm_s16le",
       "longergop.mxf", false, 0,
       "DefaultCopierLoop: destination clip format requires tracks to be aligned: track 1 (pcm sound, 1 channel(s) "
       "of 16 bits at 48000 Hz) goes on past frame 10, the pictures' last; mxf files take tracks that start and end "
       "together: copy the sound trimmed, or into a wrapper whose tracks may differ in length"},
      // Trimmed, as the refusal says: the long-GOP pictures' end ends it.
      {"longergop.mov",
       "-f lavfi -i testsrc=s=128x72:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.41 -c:v mpeg2video -g 12 -bf 2 "
       "-c:a pcm_s16le",
       "longergop_trimmed.mxf", true, 19200, ""},
      {"shorter.mov",
       "-f lavfi -i testsrc=s=128x72:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.32 -c:v mpeg2video -g 1 -c:a pcm_s16le",
       "shorter.mxf", false, 0,
       "DefaultCopierLoop: destination clip format requires tracks to be aligned: track 1 (pcm sound, 1 channel(s) "
       "of 16 bits at 48000 Hz) ends before frame 8 while track 0 (mpeg pictures) goes on; mxf files take tracks "
       "that start and end together: copy the sound trimmed, or into a wrapper whose tracks may differ in length"},
      // Sound alone, ending inside a frame of its 29.97 Hz count.
      {"part.wav", "-f lavfi -i sine=r=48000:d=0.41 -c:a pcm_s16le", "part_copy.wav", false, 19680, ""},
  };
  vxtest::TempDir out;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.dstName);
    std::string const src = makeSource(row.name, row.args);
    ASSERT_FALSE(src.empty());
    std::string const dst = out / row.dstName;
    MediaCopier c(nullptr, true);
    c.setTrimmedAudio(row.trimmed);
    ASSERT_TRUE(copiertest::aimFlatCopy(c, src, dst));
    OpResult r = c.copy(nullptr);
    MediaCopier::Progress const p = c.getProgress();
    c.release();
    if (row.samples == 0) {
      EXPECT_TRUE(r.failure());
      EXPECT_EQ(vxtest::textOf(r), row.text);
      r.discard();
      EXPECT_FALSE(vxtest::fileExists(dst)) << "no partial copy under the destination's name";
      continue;
    }
    ASSERT_TRUE(r.success()) << why(r);
    EXPECT_EQ(p.framesDone, p.total);
    EXPECT_EQ(decodedSamples(dst), row.samples);
    // The copy's sound is the source's, from its first sample on.
    std::string const want = vxtest::run("ffmpeg -nostdin -v error -i '" + src +
                                         "' -map 0:a:0 -f s16le -acodec pcm_s16le -");
    std::string const got = vxtest::run("ffmpeg -nostdin -v error -i '" + dst +
                                        "' -map 0:a:0 -f s16le -acodec pcm_s16le -");
    ASSERT_LE(got.size(), want.size());
    EXPECT_TRUE(got == want.substr(0, got.size()));
    if (std::string(row.name).find(".wav") == std::string::npos) {
      EXPECT_EQ(frameHashes(dst, "v"), frameHashes(src, "v"));
    }
    EXPECT_EQ(vxtest::run("ffmpeg -nostdin -v error -i '" + dst + "' -f null - 2>&1"), "");
  }
}

}  // namespace
