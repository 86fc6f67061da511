// The movie API's example host (examples/moviecopy) copying MXF files made
// by ffmpeg to an FTP server on loopback: a copy the file's cache can hold
// until the close lands whole, its header completed at the start (ffprobe
// reads it, ffmpeg decodes the source's frames from it); a longer copy,
// whose upload must start before the close completes the header, fails
// with a non-zero exit that names the FTP failure, the password masked.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../ftp/ftptestserver.h"
#include "vxtest.h"

namespace {

struct MxfFtpRun {
  int status = -1;     // the exit status, -1 when it did not exit
  std::string output;  // standard output and standard error
};

MxfFtpRun mxfFtpCopy(std::string const& source, std::string const& url) {
  MxfFtpRun r;
  std::string command(VX_MOVIECOPY);
  command += " '" + source + "' '" + url + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int const status = pclose(p);
  if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

// The picture stream as ffprobe reads it: codec, size and the frames it
// counts by reading them.
std::string mxfFtpProbe(std::string const& path) {
  return vxtest::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                     "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                     path + "' 2>&1");
}

}  // namespace

TEST(MovieCopyExample, MxfToFtpLandsWholeOrSaysWhyNot) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  ftptest::FtpServer server;
  ASSERT_TRUE(server.ok());
  struct Case {
    char const* name;
    char const* args;  // ffmpeg's, for the source
    bool lands;        // else the copy fails, naming the FTP failure
  } const cases[] = {
      // About 250 kB: the writer's header, rewritten at close, waits in
      // the cache with everything behind it.
      {"small.mxf", "-f lavfi -i testsrc=size=176x144:rate=25 -t 1 -c:v mpeg2video -g 1 -b:v 2M -f mxf", true},
      // About 10 MB, more than the cache holds unwritten (6 MiB): the
      // upload begins, and the header completed at close cannot go back.
      {"large.mxf",
       "-f lavfi -i testsrc=size=720x576:rate=25,noise=alls=80:allf=t -t 1 -c:v mpeg2video -g 1 -qscale:v 1 "
       "-qmin 1 -f mxf",
       false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const source = vxtest::ffmpegSource(std::string("ftp-") + c.name, c.args);
    ASSERT_FALSE(source.empty());
    // A source written moments ago may still be growing, and the copy
    // would follow it for a while: this one is long finished.
    ASSERT_EQ(vxtest::run("touch -d 2020-01-01 '" + source + "' 2>&1"), "");
    MxfFtpRun const copied =
        mxfFtpCopy(source, "ftp://s:Secr3tPw@127.0.0.1:" + server.port() + "/" + c.name);
    // Only the example's echo of the name it was given may show it.
    for (std::string const& line : vxtest::linesOf(copied.output))
      EXPECT_TRUE(!vxtest::contains(line, "Secr3tPw") || line.compare(0, 10, "copied to ") == 0) << line;
    if (!c.lands) {
      EXPECT_EQ(copied.status, 1) << copied.output;
      EXPECT_TRUE(vxtest::contains(copied.output, "written data lost: rwFtp")) << copied.output;
      EXPECT_TRUE(vxtest::contains(copied.output, "s:***@127.0.0.1")) << copied.output;
      continue;
    }
    ASSERT_EQ(copied.status, 0) << copied.output;
    std::string const landed = server.file(c.name);
    std::string const probed = mxfFtpProbe(landed);
    EXPECT_EQ(probed, mxfFtpProbe(source));
    EXPECT_TRUE(vxtest::contains(probed, "mpeg2video,176,144,25")) << probed;
    std::vector<std::string> const frames = vxtest::frameHashes(landed, "v");
    EXPECT_EQ(frames.size(), 25u);
    EXPECT_EQ(frames, vxtest::frameHashes(source, "v"));
    EXPECT_EQ(vxtest::run("ffmpeg -nostdin -v error -i '" + landed + "' -f null - 2>&1"), "");
  }
}

// A server whose disk fills up keeps only the start of the copy: the copy
// fails, naming the FTP failure, instead of saying it was copied.
TEST(MovieCopyExample, FullServerIsAFailure) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  ftptest::FtpServer server({"--quota", "100000"});
  ASSERT_TRUE(server.ok());
  std::string const source = vxtest::ffmpegSource(
      "ftp-small.mxf", "-f lavfi -i testsrc=size=176x144:rate=25 -t 1 -c:v mpeg2video -g 1 -b:v 2M -f mxf");
  ASSERT_FALSE(source.empty());
  ASSERT_EQ(vxtest::run("touch -d 2020-01-01 '" + source + "' 2>&1"), "");
  MxfFtpRun const copied = mxfFtpCopy(source, "ftp://s:Secr3tPw@127.0.0.1:" + server.port() + "/full.mxf");
  EXPECT_EQ(copied.status, 1) << copied.output;
  EXPECT_FALSE(vxtest::contains(copied.output, "copied to")) << copied.output;
  EXPECT_TRUE(vxtest::contains(copied.output, "s:***@127.0.0.1")) << copied.output;
  EXPECT_LE(vxtest::readFile(server.file("full.mxf")).size(), 100000u);
}
