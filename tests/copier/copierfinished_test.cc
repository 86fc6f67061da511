// Sources written a moment ago: a file whose own structure says it is
// finished (an MXF file with a closed footer, a QuickTime movie whose
// header lists what the file holds, a WAV or AIFF file whose sizes match
// it) is copied at once; one that may still grow is followed as a
// recording. The sources are used as ffmpeg leaves them, not dated back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "copier/mediacopier.h"
#include "copier/mediacopierimpl.h"
#include "copier_testutil.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediaglobals.h"
#include "vxtest.h"

namespace {

using copiertest::frameHashes;
using copiertest::why;

TEST(CopierFinishedSource, OnlyASourceThatMayGrowIsFollowed) {
  // The ages a real copy runs with, not this program's zero.
  vxtest::DebugValue age(mediaCopierMaxAge, 20);
  vxtest::DebugValue sameHostAge(mediaCopierSameHostMaxAge, 20);
  vxtest::TempDir dir;
  struct Row {
    char const* name;
    char const* make;   // ffmpeg arguments and output, the output named by %s
    bool followed;
  };
  Row const rows[] = {
      {"fresh.mxf", "-f lavfi -i testsrc=s=320x240:r=25:d=1 -c:v mpeg2video -g 1 -pix_fmt yuv422p -b:v 8M '%s'",
       false},
      {"fresh.mov", "-f lavfi -i testsrc=s=720x576:r=25:d=1 -c:v dvvideo -pix_fmt yuv420p '%s'", false},
      {"fresh.wav", "-f lavfi -i sine=r=48000:d=1 -c:a pcm_s16le '%s'", false},
      {"fresh.aiff", "-f lavfi -i sine=r=48000:d=1 -c:a pcm_s16be '%s'", false},
      // Written through a pipe, the header keeps the sizes of a file that
      // is still being written.
      {"piped.wav", "-f lavfi -i sine=r=48000:d=1 -c:a pcm_s16le -f wav - > '%s'", true},
      // Nothing in an elementary stream says where it ends.
      {"fresh.m2v", "-f lavfi -i testsrc=s=320x240:r=25:d=1 -c:v mpeg2video '%s'", true},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = dir / row.name;
    char args[512];
    std::snprintf(args, sizeof args, row.make, path.c_str());
    vxtest::run(std::string("ffmpeg -nostdin -v error -y ") + args + " 2>/dev/null");
    ASSERT_TRUE(vxtest::fileExists(path));
    MediaCopier c(nullptr, true);
    ASSERT_TRUE(c.setSource(path.c_str(), MediaObj::readOnlyMode).success());
    EXPECT_EQ(c.initFollowBehind(), 600u);
    EXPECT_EQ(c.tooClose(0), row.followed);
    c.release();
  }
  // A whole copy of the fresh MXF file takes what copying takes, far from
  // the 20 s a recording would be waited for.
  std::string const src = dir / "fresh.mxf";
  std::string const dst = dir / "fresh_copy.mov";
  MediaCopier c(nullptr, true);
  ASSERT_TRUE(copiertest::aimFlatCopy(c, src, dst));
  auto const start = std::chrono::steady_clock::now();
  OpResult r = c.copy(nullptr);
  double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(r.success()) << why(r);
  c.release();
  EXPECT_LT(seconds, 10.0);
  EXPECT_EQ(frameHashes(dst, "v"), frameHashes(src, "v"));
}

// A copy of a finished source is removed unless it completes: its movie
// writes its header before the first picture and at the close, however
// small the bound; a copy of a source that may still grow is a growing
// movie itself and keeps writing its header within the bound, for readers
// that follow it. Both copies hold every picture.
TEST(CopierFinishedSource, OnlyACopyOfAGrowingSourceWritesInterimHeaders) {
  vxtest::DebugValue bound(qtHeaderFrames, 5);
  vxtest::TempDir dir;
  struct Row {
    char const* name;
    char const* make;
    unsigned lo, hi;   // header writes of the copy's movie
  };
  Row const rows[] = {
      {"finished.mxf", "-f lavfi -i testsrc=s=320x240:r=25:d=3 -c:v mpeg2video -g 1 -pix_fmt yuv422p -b:v 8M '%s'",
       1, 6},
      {"growing.m2v", "-f lavfi -i testsrc=s=320x240:r=25:d=3 -c:v mpeg2video -g 1 -pix_fmt yuv422p -b:v 8M '%s'",
       15, 60},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const src = dir / row.name;
    std::string const dst = src + ".mov";
    char args[512];
    std::snprintf(args, sizeof args, row.make, src.c_str());
    vxtest::run(std::string("ffmpeg -nostdin -v error -y ") + args + " 2>/dev/null");
    ASSERT_TRUE(vxtest::fileExists(src));
    MediaCopier c(nullptr, true);
    ASSERT_TRUE(copiertest::aimFlatCopy(c, src, dst));
    OpResult r = c.copy(nullptr);
    EXPECT_TRUE(r.success()) << why(r);
    {
      OpResult got;
      MediaObj::ScopeHold held = c.getDstObj(got);
      auto const* movie = dynamic_cast<QuicktimeMediaObj const*>(held.get());
      ASSERT_NE(nullptr, movie) << why(got);
      EXPECT_GE(movie->getHeaderWrites(), row.lo);
      EXPECT_LE(movie->getHeaderWrites(), row.hi);
    }
    c.release();
    EXPECT_EQ(75u, frameHashes(dst, "v").size());
    EXPECT_EQ(frameHashes(dst, "v"), frameHashes(src, "v"));
  }
}

// The child of the test below: copies the source at its own pace into
// the destination, tells the pipe once a second of it is copied, and
// waits to be killed.
int copyUntilKilled(char const* src, char const* dst, int fd) {
  MediaCopier c(nullptr, true);
  if (!copiertest::aimFlatCopy(c, src, dst)) return 2;
  c.setRealTimeTransfer(true);
  std::thread copy([&] { (void)c.copy(nullptr); });
  while (c.getProgress().framesDone < 25) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (write(fd, "c", 1) != 1) return 3;
  for (;;) pause();
}

// A copy killed on its way (no removal runs) leaves the movie its first
// header made: ffprobe and the library open it, with its tracks, as far
// as that header listed them, never a file no reader takes for a movie.
TEST(CopierFinishedSource, AKilledCopyLeavesAMovieThatOpens) {
  if (vxtest::isChild("copykilled")) {
    char const* fd = getenv("VX_COPY_KILLED_FD");
    _exit(copyUntilKilled(getenv("VX_COPY_KILLED_SRC"), getenv("VX_COPY_KILLED_DST"), fd ? atoi(fd) : -1));
  }
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string const src = dir / "long.mxf";
  std::string const dst = dir / "killed.mov";
  vxtest::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=320x240:r=25:d=8 -c:v mpeg2video -g 1 "
              "-pix_fmt yuv422p -b:v 8M '" + src + "' 2>/dev/null");
  ASSERT_TRUE(vxtest::fileExists(src));
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t const pid = fork();
  if (pid == 0) {
    close(fds[0]);
    setenv("VX_TEST_CHILD", "copykilled", 1);
    setenv("VX_COPY_KILLED_SRC", src.c_str(), 1);
    setenv("VX_COPY_KILLED_DST", dst.c_str(), 1);
    setenv("VX_COPY_KILLED_FD", std::to_string(fds[1]).c_str(), 1);
    execl("/proc/self/exe", "vxtest-child", "--gtest_filter=CopierFinishedSource.AKilledCopyLeavesAMovieThatOpens",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  ASSERT_GT(pid, 0);
  char copied = 0;
  ssize_t const got = read(fds[0], &copied, 1);
  close(fds[0]);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(1, got) << "the copy did not start: exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  struct stat st;
  ASSERT_EQ(0, ::stat(dst.c_str(), &st));
  // The pictures and their timecode.
  EXPECT_EQ("video\ndata\nrc=0\n", vxtest::run("{ ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + dst +
                                          "' 2>&1; echo rc=$?; }"));
  OpResult r;
  MediaObj* obj = MediaObj::openReader(dst.c_str(), MediaObj::readOnlyMode, r, fileTypeUnknown, false);
  ASSERT_NE(nullptr, obj) << why(r);
  EXPECT_GE(obj->getNumTracks(), 1u);
  obj->release();
}

}  // namespace
