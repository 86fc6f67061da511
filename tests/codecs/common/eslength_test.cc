// Elementary streams (MPEG-2 video and AVC) made by ffmpeg with a still
// start and a noisy end, so that an estimate from the first pictures'
// sizes overshoots many times. Within the bound of esCountAtOpenMiB a
// stream is counted when it opens: its length is ffprobe's count from the
// start and said to be final. Without it (the setting at 0) the length at
// open is an estimate; read as a host reads (the clip's length asked again
// before each frame, getMediaOffset + vsRead), every frame ffprobe counts
// is read without an error and no more; the length is exact, and said to
// be, once a read met the end, and never above the count after. A request
// past the end is refused with the count in its reason, whether the reads
// went in order or jumped to the last frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/avc/avcmediafile.h"
#include "codecs/common/codecmediautil.h"
#include "codecs/mpeg2/mpegmediafile.h"
#include "codecs_testutil.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace eslength_test_detail {

using Movie = codectest::OpenedMovie<MediaObj>;
using Opener = MediaObj* (*)(AutoRefPtr<BasicFileIO>, OpResult&);

struct EsCase {
  char const* name;
  Opener open;
};

// Still grey for 140 frames, then noise: the MPEG-2 reader's first 60 and
// the AVC reader's first 120 pictures are tiny beside the last 30.
std::vector<std::string> const& streams() {
  static std::vector<std::string> const made = codectest::fixtures(
      "-f lavfi -i \"nullsrc=size=128x96:rate=25,geq=lum='if(lt(N,140),128,random(1)*255)':cb=128:cr=128\"",
      {{"still_noise.m2v", "-map 0 -frames:v 170 -c:v mpeg2video -g 12 -bf 2 -q:v 8 -f mpeg2video"},
       {"still_noise.h264", "-map 0 -frames:v 170 -c:v libx264 -g 25 -bf 2 -crf 30 -f h264"}});
  return made;
}

unsigned ffprobeFrames(std::string const& path) {
  std::string const out =
      vxtest::run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + path + "'");
  return static_cast<unsigned>(std::strtoul(out.c_str(), nullptr, 10));
}

MediaClipDesc const& clipOf(Movie const& m) { return *m->getTrack(0)->getClip(0); }

// Places and reads frame n as a host does; the reason when it fails.
bool readFrame(Movie const& m, unsigned long long n, std::string& why) {
  MediaSampleInMovie where;
  OpResult r;
  if (!clipOf(m).getMediaOffset(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), false), where, r)) {
    why = vxtest::textOf(r);
    r.discard();
    return false;
  }
  MediaIoBuf buf;
  r = m->vsRead(where, buf);
  why = vxtest::textOf(r);
  bool const ok = r.success() && buf.size() > 0;
  r.discard();
  return ok;
}

// After the end was met: the length is the count and said to be final, a
// version query keeps it, and the frame after the last is refused with the
// count in the reason.
void expectEndKnown(Movie const& m, unsigned frames) {
  EXPECT_EQ(clipOf(m).getLength(), frames);
  m->getVersion();
  EXPECT_EQ(clipOf(m).getLength(), frames);
  EXPECT_EQ(m->getFrameLength(), frames);
  unsigned long long final = 0;
  EXPECT_TRUE(m->getFinalFrameLength(final));
  EXPECT_EQ(final, frames);
  std::string why;
  EXPECT_FALSE(readFrame(m, frames, why));
  EXPECT_TRUE(vxtest::contains(why, "sample " + std::to_string(frames) + ": past the end of the media (" +
                                         std::to_string(frames) + " samples)"))
      << why;
  EXPECT_EQ(clipOf(m).getLength(), frames);
}

}  // namespace eslength_test_detail

TEST(EsLength, CountedAtOpenWithinTheBound) {
  using namespace eslength_test_detail;
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::vector<std::string> const& paths = streams();
  ASSERT_EQ(paths.size(), 2u);
  EsCase const cases[2] = {{"MPEG-2", MpegMediaObj::openReader}, {"AVC", AvcMediaObj::openReader}};
  ASSERT_GT(CodecMediaUtil::esCountAtOpenMiB.get(), 0u);
  for (unsigned c = 0; c < 2; ++c) {
    SCOPED_TRACE(cases[c].name);
    unsigned const frames = ffprobeFrames(paths[c]);
    ASSERT_EQ(frames, 170u);
    OpResult r;
    Movie m(cases[c].open(codectest::openReadOnly(paths[c]), r));
    ASSERT_NE(m.get(), nullptr) << vxtest::textOf(r);
    // Before any read: the count, said to be final.
    EXPECT_EQ(clipOf(m).getLength(), frames);
    EXPECT_EQ(m->getFrameLength(), frames);
    unsigned long long final = 0;
    EXPECT_TRUE(m->getFinalFrameLength(final));
    EXPECT_EQ(final, frames);
    // A host that reads the length once reads every frame and no more.
    unsigned long long const length = clipOf(m).getLength();
    std::string why;
    for (unsigned long long n = 0; n < length; ++n) ASSERT_TRUE(readFrame(m, n, why)) << "frame " << n << ": " << why;
    expectEndKnown(m, frames);
  }
}

TEST(EsLength, EstimateOvershootsAndTheHostReadsTheCount) {
  using namespace eslength_test_detail;
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // Nothing is counted at open: the length starts as an estimate.
  vxtest::DebugValue none(CodecMediaUtil::esCountAtOpenMiB, 0);
  std::vector<std::string> const& paths = streams();
  ASSERT_EQ(paths.size(), 2u);
  EsCase const cases[2] = {{"MPEG-2", MpegMediaObj::openReader}, {"AVC", AvcMediaObj::openReader}};
  for (unsigned c = 0; c < 2; ++c) {
    SCOPED_TRACE(cases[c].name);
    unsigned const frames = ffprobeFrames(paths[c]);
    ASSERT_EQ(frames, 170u);
    {
      OpResult r;
      Movie m(cases[c].open(codectest::openReadOnly(paths[c]), r));
      ASSERT_NE(m.get(), nullptr) << vxtest::textOf(r);
      unsigned long long final = 0;
      EXPECT_GT(clipOf(m).getLength(), 2ull * frames) << "the estimate at open";
      EXPECT_FALSE(m->getFinalFrameLength(final)) << "an estimate is not final";
      unsigned long long n = 0;
      bool ended = false;
      std::string why;
      while (n < clipOf(m).getLength()) {
        ASSERT_TRUE(readFrame(m, n, why)) << "frame " << n << ": " << why;
        ++n;
        // Once a read met the end, the length is the count.
        if (m->getFinalFrameLength(final)) ended = true;
        if (ended) {
          ASSERT_EQ(clipOf(m).getLength(), frames) << "after frame " << n - 1;
        }
      }
      EXPECT_EQ(n, frames);
      expectEndKnown(m, frames);
    }
    // A jump to the last frame meets the end as well.
    OpResult r;
    Movie m(cases[c].open(codectest::openReadOnly(paths[c]), r));
    ASSERT_NE(m.get(), nullptr) << vxtest::textOf(r);
    std::string why;
    ASSERT_TRUE(readFrame(m, frames - 1, why)) << why;
    expectEndKnown(m, frames);
  }
}
