// A host that forgets MediaObj::shutdown() after opening and reading a
// transport stream and an MPEG-2 stream (whose objects stay in the cache of
// open objects, watched by its re-reader thread) exits cleanly: status 0
// and nothing printed, under every sanitizer the build uses.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

#include "vxtest.h"

namespace {

struct ExitRun {
  int status = -1;
  std::string output;
};

ExitRun runHost(std::string const& args, std::string const& settings = "") {
  ExitRun r;
  // Built in place: g++ 12 at -O2 misjudges the bounds of a moved
  // temporary string.
  std::string command;
  if (!settings.empty()) command = "ZIROZIDRC='" + settings + "' ";
  command += VX_EXITHOST;
  command += ' ';
  command += args;
  command += " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = pclose(p);
  if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

TEST(ExitWithoutShutdown, HostThatReadsTsAndMpeg2ExitsCleanly) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string m2v = dir / "clip.m2v", ts = dir / "clip.ts";
  std::string source = " -f lavfi -i testsrc=size=320x240:rate=25:duration=1";
  ASSERT_EQ(vxtest::run("ffmpeg -nostdin -v error -y" + source + " -c:v mpeg2video -g 12 '" + m2v + "' 2>&1"), "");
  ASSERT_EQ(vxtest::run("ffmpeg -nostdin -v error -y" + source +
                        " -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 -c:v mpeg2video -g 12"
                        " -c:a mp2 -f mpegts '" + ts + "' 2>&1"),
            "");
  // Several runs: the race with the exiting process depends on timing.
  for (int i = 0; i < 3; ++i) {
    ExitRun r = runHost("'" + ts + "' '" + m2v + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
  }
  // A host that never gives its objects back exits as quietly: what the
  // library still holds at exit is its own business, not the host's
  // output.
  ExitRun kept = runHost("--keep '" + ts + "' '" + m2v + "'");
  EXPECT_EQ(kept.status, 0) << kept.output;
  EXPECT_EQ(kept.output, "");
}

// A host that reads ffmpeg's MXF and MOV files with the library's settings
// as they come prints nothing, and nothing either with the MXF reader's
// debug switches on but no log file named: messages go nowhere until the
// host names a log, and only the host's "-" sends them to standard output.
TEST(QuietHost, ReadingPrintsNothingUnlessTheHostNamesALog) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string const source = " -f lavfi -i testsrc=size=320x240:rate=25:duration=0.4"
                             " -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=0.4";
  struct File {
    char const* name;
    char const* args;
  } const files[] = {
      {"op1a.mxf", " -c:v mpeg2video -g 12 -c:a pcm_s16le -f mxf"},
      {"atom.mxf", " -map 0:v -c:v mpeg2video -f mxf_opatom"},
      {"atom-sound.mxf", " -map 1:a -c:a pcm_s24le -f mxf_opatom"},
      {"dv.mxf", " -vf scale=720:576 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -f mxf"},
      {"clip.mov", " -c:v libx264 -c:a aac -f mov"},
  };
  std::string paths;
  for (File const& f : files) {
    std::string const path = dir / f.name;
    ASSERT_EQ(vxtest::run("ffmpeg -nostdin -v error -y" + source + f.args + " '" + path + "' 2>&1"), "") << f.name;
    paths += " '" + path + "'";
  }
  std::string const none = dir.file("none.rc", "# nothing set\n");
  std::string const debugOnly = dir.file("debug.rc", "debug klvDebug 0x10\n");
  std::string const toStdout = dir.file("stdout.rc", "debug klvDebug 0x10\ndebugfile -\n");
  for (std::string const& rc : {none, debugOnly}) {
    SCOPED_TRACE(vxtest::readFile(rc));
    ExitRun r = runHost(paths, rc);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
  }
  // The same reads do give messages, where the host asked for them.
  ExitRun asked = runHost(paths, toStdout);
  EXPECT_EQ(asked.status, 0) << asked.output;
  EXPECT_TRUE(vxtest::contains(asked.output, "indexer(")) << asked.output;
}

}  // namespace
