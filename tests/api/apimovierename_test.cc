// A save whose last step, putting the saved copy in the movie's place,
// fails: the save reports the failure with the place of the copy, and the
// copy stays whole where it was written.
#include <string>

#include "api/movieimpl.h"
#include "media/mediapersist.h"
#include "timeline/tlmediaobj.h"
#include "vxmovie.h"
#include "vxtest.h"

using namespace vxtest;

namespace {

std::string renameProbe(std::string const& path, std::string const& what) {
  std::string out = run("ffprobe -v error " + what + " -of csv=p=0 '" + path + "' 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

TEST(ApiMovieRename, AFailedRenameIsReportedAndLeavesTheCopyReachable) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  std::string const clip = dir / "clip.wav";
  run("ffmpeg -nostdin -v error -y -f lavfi -i sine=sample_rate=48000:duration=1 -c:a pcm_s16le '" + clip +
      "' 2>&1");
  ASSERT_TRUE(fileExists(clip));
  run("touch -d '-1 hour' '" + clip + "'");
  std::string const samples = renameProbe(clip, "-count_packets -show_entries stream=nb_read_packets,sample_rate");
  VxMovie movie;
  ASSERT_EQ(movie.open(clip.c_str(), vxAccessReadWrite, vxWrapPreserve, static_cast<ZiRozidFileType>(0), nullptr),
            vxMovieErrOk)
      << movie.getLastErrorString();
  MovieImpl* impl = movie.getImpl();
  AutoRefPtr<MediaObj> const timeline = Timeline::TlMediaObj::wrap(impl->mediaObj().getRefPtr());
  ASSERT_NE(timeline.get(), nullptr);
  impl->setTimeline(static_cast<Timeline::TlMediaObj*>(timeline.get()));
  impl->changeState = 2;
  impl->modified = true;
  // The movie's file, open already, becomes immutable: it reads as before,
  // but nothing can take its name, not even for root.
  if (run("chattr +i '" + clip + "' 2>&1; echo $?") != "0\n")
    GTEST_SKIP() << "files cannot be made immutable here";
  struct Mutable {
    std::string path;
    ~Mutable() { run("chattr -i '" + path + "'"); }
  } const undo{clip};

  unsigned const h = movie.save();
  ASSERT_NE(h, 0u) << movie.getLastErrorString();
  VxMovieErr code = vxMovieErrInProgress;
  ASSERT_TRUE(eventually([&] { return (code = movie.getSaveProgress(h, nullptr, nullptr)) != vxMovieErrInProgress; },
                         60000));
  std::string const text = movie.getLastErrorString();
  EXPECT_NE(code, vxMovieErrOk) << text;
  std::string const copy = dir / "clip.tmp0001.wav";
  EXPECT_TRUE(contains(text, "the saved copy stays at " + copy)) << text;
  movie.close();
  // The copy holds the whole movie, and the movie is still the old one.
  ASSERT_TRUE(fileExists(copy));
  EXPECT_EQ(renameProbe(copy, "-count_packets -show_entries stream=nb_read_packets,sample_rate"), samples);
  EXPECT_EQ(renameProbe(clip, "-count_packets -show_entries stream=nb_read_packets,sample_rate"), samples);
}

}  // namespace
