// The media copier of the public API on this machine: an MXF movie copied
// into QuickTime over a range and read back by ffprobe and through the
// copier's description of its destination; refusals, copy types, output
// types and handles that are not live copiers.
#include <string>

#include "api/zirozidcopierimpl.h"
#include "vxmovie.h"
#include "vxtest.h"
#include "zirozidcopier.h"

using namespace vxtest;

namespace {

std::string copierProbe(std::string const& path, std::string const& what) {
  std::string out = run("ffprobe -v error " + what + " -of csv=p=0 '" + path + "' 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

TEST(ApiCopier, MxfRangeCopiedIntoQuickTime) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const src = ffmpegSource("cp_intra.mxf",
                                       "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v mpeg2video -g 1 "
                                       "-pix_fmt yuv422p -b:v 8M -threads 1 -f mxf");
  ASSERT_FALSE(src.empty());
  run("touch -d '-1 hour' '" + src + "'");
  TempDir dir;
  std::string const dst = dir / "range.mov";
  ZiRozidCopierRec* c = ziRozidCopierCreate();
  ZiRozidInfo info;
  info.numTracks = 77;
  EXPECT_FALSE(ziRozidGetDstInfo(c, &info));
  EXPECT_EQ(info.numTracks, 77u);
  ASSERT_TRUE(ziRozidAddSourceTracks(c, src.c_str()));
  ziRozidSetCopyType(c, 1);
  ASSERT_TRUE(ziRozidSetDestination(c, dst.c_str(), false));
  EXPECT_FALSE(ziRozidSetRemoteHost(c, "127.0.0.1"));
  EXPECT_FALSE(ziRozidSetRange(c, 15, 5));
  ASSERT_TRUE(ziRozidSetRange(c, 5, 15));
  ASSERT_TRUE(ziRozidCopy(c));
  VxCopyProgress const p = ziRozidGetProgress(c);
  // The engine counts its passes, which for MPEG video may run a frame
  // beyond the range; a finished copy has done all it counted.
  EXPECT_GE(p.totalFrames, 10u);
  EXPECT_EQ(p.framesDone, p.totalFrames);
  ASSERT_TRUE(ziRozidGetDstInfo(c, &info));
  EXPECT_EQ(info.endFrame - info.firstFrame, 10u);
  EXPECT_EQ(info.numTracks, 1u);
  EXPECT_EQ(info.frameRate, 0);   // a description over an object discovers no ticks
  ZiRozidSummary1 v;
  ASSERT_TRUE(ziRozidGetDstTrackInfo1(c, 0, &v));
  EXPECT_EQ(v.width, 160);
  EXPECT_EQ(v.height, 120);
  ziRozidCopierDestroy(c);
  EXPECT_EQ(copierProbe(dst, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames"), "10");
  EXPECT_EQ(copierProbe(dst, "-select_streams v:0 -show_entries stream=codec_name"), "mpeg2video");
}

// ffmpeg's MXF is frame-wrapped: a key and length before every frame. An
// MXF file can refer only to essence that runs on without gaps, so a
// reference copy of it into MXF is refused, through the copier and through
// a movie's saveCopy alike, before anything is written: the reason names
// the wrapping and what a reference needs, no file is left at the
// destination and the source is as it was. A reference copy into
// QuickTime, which refers to each frame where it lies, is made.
TEST(ApiCopier, ReferenceCopyOfFrameWrappedMxfIntoMxfIsRefusedBeforeAnythingIsWritten) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const src = ffmpegSource("cp_framewrapped.mxf",
                                       "-f lavfi -i testsrc=size=160x120:rate=25 -t 0.4 -c:v mpeg2video -g 1 "
                                       "-pix_fmt yuv422p -b:v 8M -threads 1 -f mxf");
  ASSERT_FALSE(src.empty());
  run("touch -d '-1 hour' '" + src + "'");
  std::string const before = readFile(src);
  ASSERT_FALSE(before.empty());
  char const* const reason = "track 0 holds frame-wrapped MXF essence (a key and length before every frame); a "
                             "reference copy into MXF needs essence that runs on without gaps";
  struct Row {
    char const* dst;
    bool viaMovie;   // VxMovie::saveCopy, else the copier
    bool refused;
  } const rows[] = {
      {"ref.mxf", false, true},
      {"ref.mxf", true, true},
      {"ref.mov", false, false},
      {"ref.mov", true, false},
  };
  for (Row const& row : rows) {
    std::string const what = std::string(row.dst) + (row.viaMovie ? " by saveCopy" : " by the copier");
    TempDir dir;
    std::string const dst = dir / row.dst;
    bool ok = false;
    std::string text;
    if (row.viaMovie) {
      VxMovie movie;
      ASSERT_EQ(movie.open(src.c_str(), vxAccessReadOnly, vxWrapPreserve, static_cast<ZiRozidFileType>(0), nullptr),
                vxMovieErrOk)
          << what << ": " << movie.getLastErrorString();
      unsigned const save = movie.saveCopy(dst.c_str(), false, vxWrapReferenced, nullptr);
      ASSERT_NE(save, 0u) << what;
      if (row.refused) {
        // Refused at once: the answer is there before any copy ran.
        text = movie.getLastErrorString();
        EXPECT_EQ(movie.getSaveProgress(save, nullptr, nullptr), vxMovieErrNotSupported) << what;
      } else {
        VxMovieErr code = vxMovieErrInProgress;
        EXPECT_TRUE(eventually(
            [&] { return (code = movie.getSaveProgress(save, nullptr, nullptr)) != vxMovieErrInProgress; }, 60000))
            << what;
        text = movie.getLastErrorString();
      }
      ok = movie.getSaveProgress(save, nullptr, nullptr) == vxMovieErrOk;
      EXPECT_EQ(movie.close(), vxMovieErrOk) << what;
    } else {
      LogCapture log;
      ASSERT_TRUE(log.ok());
      ZiRozidCopier c;
      ASSERT_TRUE(c.addSourceTracks(src.c_str())) << what;
      c.setCopyType(2);
      ASSERT_TRUE(c.setDestination(dst.c_str(), false)) << what;
      ok = c.copy();
      text = log.text();
    }
    EXPECT_EQ(readFile(src), before) << what << ": the source is unchanged";
    if (!row.refused) {
      EXPECT_TRUE(ok) << what << ": " << text;
      EXPECT_EQ(copierProbe(dst, "-enable_drefs 1 -count_frames -select_streams v:0 -show_entries "
                                 "stream=nb_read_frames"),
                "10")
          << what;
      continue;
    }
    EXPECT_FALSE(ok) << what;
    EXPECT_TRUE(contains(text, reason)) << what << ": " << text;
    EXPECT_TRUE(contains(text, src)) << what << ": the reason names the source: " << text;
    EXPECT_FALSE(fileExists(dst)) << what;
    EXPECT_EQ(run("ls -A '" + dir.path() + "'"), "") << what << ": nothing was made";
  }
}

TEST(ApiCopier, CopyTypesOutputTypesAndHandles) {
  struct Case {
    ZiRozidCopyType type;
    MediaCopier::CopyType engine;
  } const cases[] = {
      {0, MediaCopier::flattenedDiscrete}, {1, MediaCopier::flattenedEmbedded}, {2, MediaCopier::reference},
      {7, MediaCopier::flattenedDiscrete},
  };
  for (Case const& k : cases) {
    ZiRozidCopier c;
    c.setCopyType(k.type);
    EXPECT_EQ(c.getImpl()->getCopyType(), k.engine) << k.type;
  }
  EXPECT_EQ(static_cast<unsigned>(ziRozidGetOutputTypeW(L"x.wav")), 15u);
  EXPECT_EQ(static_cast<unsigned>(ziRozidGetOutputType("x.wav")), 15u);
  EXPECT_EQ(static_cast<unsigned>(ziRozidGetOutputTypeW(nullptr)), 0u);
  EXPECT_EQ(ZiRozidCopierImpl::convert(static_cast<VxFrameRate>(7)), 0u);
  EXPECT_EQ(ZiRozidCopierImpl::convert(static_cast<VxFrameRate>(2)), 1u);
  EXPECT_NE(std::string(ZiRozidCopierImpl::swVersion ? ZiRozidCopierImpl::swVersion : ""), "");
  EXPECT_EQ(std::string(ZiRozidCopierImpl::swVersion).rfind("libvxmedia 7,3,0,0 ", 0), 0u);

  ziRozidCopierDestroy(nullptr);
  int foreign[64] = {};
  ZiRozidCopierRec* destroyed = ziRozidCopierCreate();
  ziRozidCopierDestroy(destroyed);
  for (void* h : {static_cast<void*>(nullptr), static_cast<void*>(foreign), static_cast<void*>(destroyed)}) {
    auto* c = static_cast<ZiRozidCopierRec*>(h);
    ZiRozidInfo info;
    EXPECT_FALSE(ziRozidCopy(c));
    EXPECT_FALSE(ziRozidGetDstInfo(c, &info));
    EXPECT_EQ(ziRozidGetOutputSuffix(c, static_cast<ZiRozidFileType>(15)), nullptr);
    EXPECT_EQ(ziRozidGetProgress(c).totalFrames, 0u);
    ziRozidCopyCancel(c);
    ziRozidCopierDestroy(c);
  }
}

}  // namespace
