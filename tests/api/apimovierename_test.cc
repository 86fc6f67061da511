// A save whose last step, putting the saved copy in the movie's place,
// fails: the save reports the failure with the place of the copy, and the
// copy stays whole where it was written. A movie of several media files
// opened read-only keeps its media files' names.
#include <cstring>
#include <string>

#include "api/movieimpl.h"
#include "apimovierec_testutil.h"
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

// A movie recorded with its media files beside it: MPEG-2 pictures that
// ffmpeg made and PCM sound, a file each; with the movie's own file, three
// media files.
std::string renameRecorded(TempDir const& dir) {
  std::string const es = dir / "src.m2v";
  run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -t 0.2 -c:v mpeg2video -g 1 -b:v 4M "
      "-pix_fmt yuv420p -threads 1 -f mpeg2video '" + es + "' 2>&1");
  std::vector<std::pair<unsigned long long, unsigned>> packets;
  for (std::string const& line : linesOf(renameProbe(es, "-select_streams v:0 -show_entries packet=pos,size"))) {
    unsigned long long pos = 0;
    unsigned size = 0;
    if (std::sscanf(line.c_str(), "%u,%llu", &size, &pos) == 2) packets.emplace_back(pos, size);
  }
  EXPECT_EQ(packets.size(), 5u);
  std::string const pictures = readFile(es);
  std::string const path = dir / "take.mxf";
  VxMovie movie;
  EXPECT_EQ(movie.open(path.c_str(), vxAccessCreate, vxWrapDiscrete, static_cast<ZiRozidFileType>(0), nullptr),
            vxMovieErrOk);
  VxTrackInfo video = apitest::movieMpegTrack(4000000, 1, 1, 1);
  VxTrackInfo sound = apitest::movieTrack(5, 1536000, 4800000, 16, 2);
  sound.sampleStride = 2;
  sound.audioFormat = static_cast<VxAudioFormat>(1);
  EXPECT_EQ(movie.createTrack(video), vxMovieErrOk) << movie.getLastErrorString();
  EXPECT_EQ(movie.createTrack(sound), vxMovieErrOk) << movie.getLastErrorString();
  EXPECT_EQ(movie.beginRecord(), vxMovieErrOk) << movie.getLastErrorString();
  std::vector<char> tone(7680, 0x11);
  for (auto const& p : packets) {
    std::string picture = pictures.substr(p.first, p.second);
    VxFrameInfo info;
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    info.codingType = static_cast<VxSampleCodingType>(1);
    info.nSamples = 1;
    info.size = p.second;
    info.timecode.Init();
    EXPECT_EQ(movie.writeFrame(0, info, picture.data()), vxMovieErrOk) << movie.getLastErrorString();
    info.size = 7680;
    info.nSamples = 1920;
    EXPECT_EQ(movie.writeFrame(1, info, tone.data()), vxMovieErrOk) << movie.getLastErrorString();
  }
  EXPECT_EQ(movie.close(), vxMovieErrOk) << movie.getLastErrorString();
  return path;
}

TEST(ApiMovieRename, AReadOnlyMovieOfSeveralMediaFilesKeepsTheirNames) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  std::string const path = renameRecorded(dir);
  std::string const listing = run("ls -R '" + dir.path() + "'");
  std::string const media[] = {path, dir / "media.dir/take_1.m2v", dir / "media.dir/take_2.wav"};
  for (std::string const& m : media) ASSERT_TRUE(fileExists(m)) << listing;
  run("touch -d '-1 hour' '" + path + "'");
  VxMovie movie;
  ASSERT_EQ(movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, static_cast<ZiRozidFileType>(0), nullptr),
            vxMovieErrOk)
      << movie.getLastErrorString();
  VxMovieInfo info;
  ASSERT_EQ(movie.getMovieInfo(info), vxMovieErrOk);
  EXPECT_EQ(info.numMedia, 3u);
  std::string const renamed = dir / "renamed.mxf";
  EXPECT_EQ(movie.rename(renamed.c_str(), true), vxMovieErrBadState);
  EXPECT_EQ(std::string(movie.getImpl()->getLastErrorText()), "Bad state: can't write");
  EXPECT_EQ(vxMovieRename(&movie, renamed.c_str(), 0x101), vxMovieErrBadState);
  // Nothing moved.
  EXPECT_FALSE(fileExists(renamed));
  for (std::string const& m : media) EXPECT_TRUE(fileExists(m)) << m;
  // Without the media files the movie's own rename is asked, and its file
  // takes the new name.
  EXPECT_EQ(movie.rename(renamed.c_str(), false), vxMovieErrOk) << movie.getLastErrorString();
  EXPECT_TRUE(fileExists(renamed));
  EXPECT_FALSE(fileExists(path));
}

}  // namespace
