// A QuickTime recording killed before its first frame: the host made its
// tracks and began the recording (or its precharge), then died. The
// header is on disk from the moment the tracks are set, so the file left
// behind is a movie ffprobe and the library open, with the tracks made and
// no frames, never an empty file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "apimovierec_testutil.h"
#include "vxmovie.h"
#include "vxtest.h"

namespace apimoviekilled_test {

using namespace vxtest;

ZiRozidFileType const kAnyType = static_cast<ZiRozidFileType>(0);

struct Row {
  char const* name;
  bool record;    // beginRecord (else beginPrecharge)
  bool picture;   // an MPEG-2 picture track ahead of the sound track
  char const* streams;  // ffprobe's codec types of the file left
};

Row const kRows[] = {
    {"pictures and sound, recording", true, true, "video\naudio"},
    {"pictures and sound, precharge", false, true, "video\naudio"},
    {"sound only, recording", true, false, "audio"},
    {"sound only, precharge", false, false, "audio"},
};

// The child: makes the movie at path as the row says, writes one byte to
// fd once the recording has begun, and waits to be killed; its exit status
// says where it failed.
int recordUntilKilled(char const* path, Row const& row, int fd) {
  VxMovie movie;
  if (movie.open(path, vxAccessCreate, vxWrapEmbedded, kAnyType, nullptr) != vxMovieErrOk) return 2;
  VxTrackInfo picture = apitest::recordMpeg(), sound = apitest::recordPcm();
  if (row.picture && movie.createTrack(picture) != vxMovieErrOk) return 3;
  if (movie.createTrack(sound) != vxMovieErrOk) return 4;
  if ((row.record ? movie.beginRecord() : movie.beginPrecharge()) != vxMovieErrOk) return 5;
  if (write(fd, "r", 1) != 1) return 6;
  for (;;) pause();
}

}  // namespace apimoviekilled_test

TEST(ApiMovieKilled, BeforeItsFirstFrameTheRecordingLeavesAMovie) {
  using namespace apimoviekilled_test;
  if (isChild("apikilled")) {
    char const* row = getenv("VX_API_KILLED_ROW");
    char const* fd = getenv("VX_API_KILLED_FD");
    unsigned const index = row ? static_cast<unsigned>(atoi(row)) : 0;
    if (index >= sizeof kRows / sizeof kRows[0] || !fd) _exit(1);
    _exit(recordUntilKilled(getenv("VX_API_KILLED_FILE"), kRows[index], atoi(fd)));
  }
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  for (unsigned i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
    Row const& row = kRows[i];
    SCOPED_TRACE(row.name);
    std::string const path = dir / ("take" + std::to_string(i) + ".mov");
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t const pid = fork();
    if (pid == 0) {
      close(fds[0]);
      setenv("VX_TEST_CHILD", "apikilled", 1);
      setenv("VX_API_KILLED_FILE", path.c_str(), 1);
      setenv("VX_API_KILLED_ROW", std::to_string(i).c_str(), 1);
      setenv("VX_API_KILLED_FD", std::to_string(fds[1]).c_str(), 1);
      execl("/proc/self/exe", "vxtest-child", "--gtest_filter=ApiMovieKilled.BeforeItsFirstFrameTheRecordingLeavesAMovie",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    ASSERT_GT(pid, 0);
    char began = 0;
    ssize_t const got = read(fds[0], &began, 1);
    close(fds[0]);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(1, got) << "the recording did not begin: exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;

    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_GT(st.st_size, 0) << "an empty file";
    // ffprobe's words on the file, were there any, come with its list of
    // the streams: one run checks both.
    EXPECT_EQ(row.streams, apitest::movieProbe(path, "-show_entries stream=codec_type"))
        << "ffprobe's streams, or its words on the file";
    VxMovie movie;
    ASSERT_EQ(vxMovieErrOk, movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kAnyType, nullptr));
    // The tracks made, and no more.
    int const made = row.picture ? 2 : 1;
    VxTrackInfo info = apitest::movieTrack(0, 0, 0, 0);
    EXPECT_EQ(vxMovieErrOk, movie.getTrackInfo(made - 1, info));
    EXPECT_NE(vxMovieErrOk, movie.getTrackInfo(made, info));
    movie.close();
  }
}
