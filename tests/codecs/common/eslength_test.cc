// Elementary streams (MPEG-2 video and AVC) made by ffmpeg with a still
// start and a noisy end, so that an estimate from the first pictures'
// sizes overshoots many times, and with a noisy start and a still end, so
// that it falls short. Within a bound of esCountAtOpenMiB that a host sets
// (2048 MiB by default) a stream is counted when it opens: its length is
// ffprobe's count from the start and said to be final. Without it (0, or a
// stream above it) the length
// at open is an estimate, said to be one, and the stream is read once; read as a host reads (the clip's length asked again
// before each frame, getMediaOffset + vsRead), every frame ffprobe counts
// is read without an error and no more; the length is exact, and said to
// be, once a read met the end, and never above the count after. A request
// past the end is refused with the count in its reason, whether the reads
// went in order or jumped to the last frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
  // A host that wants the count at open raises the bound.
  vxtest::DebugValue bound(CodecMediaUtil::esCountAtOpenMiB, 2048);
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

namespace eslength_test_detail {

// Streams whose estimate at open is wrong one way or the other: a still
// start and a noisy end (too long), a noisy start and a still end (too
// short), every picture intra, one GOP for the whole stream, and another
// picture rate.
struct LoopRow {
  char const* name;
  char const* source;  // the lavfi graph
  char const* coding;  // ffmpeg's output arguments
  Opener open;
};

char const* const kStillThenNoise =
    "nullsrc=size=128x96:rate=25,geq=lum='if(lt(N,140),128,random(1)*255)':cb=128:cr=128";
char const* const kNoiseThenStill =
    "nullsrc=size=128x96:rate=25,geq=lum='if(lt(N,70),random(1)*255,128)':cb=128:cr=128";
char const* const kNoiseThenStill2997 =
    "nullsrc=size=128x96:rate=30000/1001,geq=lum='if(lt(N,70),random(1)*255,128)':cb=128:cr=128";

LoopRow const kLoopRows[] = {
    {"over_g12.m2v", kStillThenNoise, "-c:v mpeg2video -g 12 -bf 2 -q:v 8 -f mpeg2video", MpegMediaObj::openReader},
    {"under_g12.m2v", kNoiseThenStill, "-c:v mpeg2video -g 12 -bf 2 -q:v 8 -f mpeg2video", MpegMediaObj::openReader},
    {"under_g1.m2v", kNoiseThenStill, "-c:v mpeg2video -g 1 -q:v 8 -f mpeg2video", MpegMediaObj::openReader},
    {"over_g250.m2v", kStillThenNoise, "-c:v mpeg2video -g 250 -bf 2 -q:v 8 -f mpeg2video", MpegMediaObj::openReader},
    {"under_default_2997.m2v", kNoiseThenStill2997, "-c:v mpeg2video -q:v 8 -f mpeg2video", MpegMediaObj::openReader},
    {"under_g25.h264", kNoiseThenStill, "-c:v libx264 -g 25 -bf 2 -crf 30 -f h264", AvcMediaObj::openReader},
    {"over_default.h264", kStillThenNoise, "-c:v libx264 -crf 30 -f h264", AvcMediaObj::openReader},
};

std::string const& loopFile(LoopRow const& row) {
  static std::map<std::string, std::string> made;
  auto it = made.find(row.name);
  if (it != made.end()) return it->second;
  std::string const path = codectest::fixture(
      row.name, std::string("-f lavfi -i \"") + row.source + "\" -frames:v 170 -threads 1 " + row.coding);
  return made[row.name] = path;
}

// A host's pass over a fresh movie: every frame to the length, asked again
// after each request of per frames.
struct HostPass {
  unsigned long long end = 0;    // where the host stopped
  std::string refusal;           // the refusal that stopped it, if one did
  bool finalAtOpen = true;       // the length at open said to be final
  unsigned long long atOpen = 0; // the length at open
  unsigned long long bytes = 0;  // what the process read, opening included
};

HostPass hostPass(LoopRow const& row, std::string const& path, unsigned per, unsigned frames) {
  HostPass pass;
  unsigned long long const before = codectest::bytesReadSoFar();
  OpResult r;
  Movie m(row.open(codectest::openReadOnly(path), r));
  if (!m.get()) {
    pass.refusal = "open: " + vxtest::textOf(r);
    r.discard();
    return pass;
  }
  unsigned long long final = 0;
  pass.finalAtOpen = m->getFinalFrameLength(final);
  pass.atOpen = clipOf(m).getLength();
  MediaIoBuf buf;
  while (pass.end < clipOf(m).getLength()) {
    unsigned long long const s = pass.end;
    unsigned const want = static_cast<unsigned>(std::min<unsigned long long>(per, clipOf(m).getLength() - s));
    MediaSampleInMovie where;
    OpResult q;
    if (!clipOf(m).getMediaOffset(MediaPlayReq(static_cast<long long>(s), want, MediaAgent(), false), where, q)) {
      pass.refusal = "placing " + std::to_string(s) + " of " + std::to_string(clipOf(m).getLength()) + ": " +
                     vxtest::textOf(q);
      q.discard();
      break;
    }
    OpResult v = m->vsRead(where, buf);
    if (!v.success() || where.sampleCount == 0 || buf.size() == 0) {
      pass.refusal = "reading " + std::to_string(s) + ": " + vxtest::textOf(v);
      v.discard();
      break;
    }
    pass.end += where.sampleCount;
  }
  pass.bytes = codectest::bytesReadSoFar() - before;
  expectEndKnown(m, frames);
  return pass;
}

}  // namespace eslength_test_detail

TEST(EsLength, AHostReadingToTheLengthInRequestsOfAnySizeMeetsTheEnd) {
  using namespace eslength_test_detail;
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // Nothing counted at open (the bound at 0, as for a stream above it).
  vxtest::DebugValue none(CodecMediaUtil::esCountAtOpenMiB, 0);
  for (LoopRow const& row : kLoopRows) {
    SCOPED_TRACE(row.name);
    std::string const& path = loopFile(row);
    ASSERT_FALSE(path.empty());
    unsigned const frames = ffprobeFrames(path);
    ASSERT_EQ(frames, 170u);
    for (unsigned per : {1u, 2u, 16u, 64u}) {
      SCOPED_TRACE("frames a request: " + std::to_string(per));
      HostPass const p = hostPass(row, path, per, frames);
      EXPECT_FALSE(p.finalAtOpen) << "the length at open is an estimate and says so";
      EXPECT_NE(p.atOpen, frames) << "the fixture's estimate is wrong";
      EXPECT_EQ(p.refusal, "");
      EXPECT_EQ(p.end, frames);
    }
  }
}

TEST(EsLength, OpeningAndReadingEveryFrameReadTheStreamOnce) {
  // 400 pictures of noise: opening indexes the first 60 and reads a little
  // ahead, a host reading in order gets the rest through the walk's window.
  // Counting at open (a host's choice) reads the stream a second time.
  using namespace eslength_test_detail;
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  LoopRow const row = {"noise_400.m2v", "nullsrc=size=176x144:rate=25,geq=lum='random(1)*255':cb=128:cr=128",
                       "-c:v mpeg2video -g 12 -bf 2 -q:v 10 -f mpeg2video", MpegMediaObj::openReader};
  std::string const path = codectest::fixture(
      row.name, std::string("-f lavfi -i \"") + row.source + "\" -frames:v 400 -threads 1 " + row.coding);
  ASSERT_FALSE(path.empty());
  unsigned const frames = ffprobeFrames(path);
  ASSERT_EQ(frames, 400u);
  double const fileBytes = static_cast<double>(vxtest::readFile(path).size());
  HostPass const once = [&] {
    vxtest::DebugValue none(CodecMediaUtil::esCountAtOpenMiB, 0);
    return hostPass(row, path, 1, frames);
  }();
  EXPECT_EQ(once.refusal, "");
  EXPECT_EQ(once.end, frames);
  EXPECT_LT(static_cast<double>(once.bytes), 1.3 * fileBytes) << once.bytes << " bytes read of " << fileBytes;
  vxtest::DebugValue bound(CodecMediaUtil::esCountAtOpenMiB, 2048);
  HostPass const counted = hostPass(row, path, 1, frames);
  EXPECT_EQ(counted.refusal, "");
  EXPECT_EQ(counted.end, frames);
  EXPECT_GT(static_cast<double>(counted.bytes), 1.8 * fileBytes) << counted.bytes << " bytes read of " << fileBytes;
}
