// How the tests start ffmpeg: the inputs it decodes get one decoder thread
// unless the command chooses a count, and the frames decoded are the same.
#include <gtest/gtest.h>

#include "toolcommand.h"
#include "vxtest.h"

TEST(ToolCommand, FfmpegInputsDecodeWithOneThreadUnlessTheCommandChooses) {
  struct Row {
    char const* command;
    char const* expected;  // nullptr: left as it is
  } const rows[] = {
      {"ffmpeg -v error -i '/t/a b.mov' -f null - 2>&1", "ffmpeg -v error -threads 1 -i '/t/a b.mov' -f null - 2>&1"},
      {"ffmpeg -v error -i /t/a.mxf -i /t/b.wav -map 0 -map 1 -f framemd5 -",
       "ffmpeg -v error -threads 1 -i /t/a.mxf -threads 1 -i /t/b.wav -map 0 -map 1 -f framemd5 -"},
      // The command's own count, for that input only.
      {"ffmpeg -threads 4 -i /t/a.mov -i /t/b.mov -f null -", "ffmpeg -threads 4 -i /t/a.mov -threads 1 -i /t/b.mov -f null -"},
      // Generated sources and encoders are left alone.
      {"ffmpeg -v error -y -f lavfi -i testsrc=s=32x32 -t 0.2 -c:v libx264 '/t/x.mov' 2>&1", nullptr},
      {"ffmpeg -f lavfi -i sine -i /t/a.mov -c:v libx264 -threads 2 /t/o.mov",
       "ffmpeg -f lavfi -i sine -threads 1 -i /t/a.mov -c:v libx264 -threads 2 /t/o.mov"},
      // Only ffmpeg's words, wherever it stands in a list or a pipe.
      {"cd '/t' && ffmpeg -i a.mov -f null - 2>&1; echo $?", "cd '/t' && ffmpeg -threads 1 -i a.mov -f null - 2>&1; echo $?"},
      {"grep -i x /t/f | ffmpeg -i - -f null -", "grep -i x /t/f | ffmpeg -threads 1 -i - -f null -"},
      {"ffprobe -v error -i /t/a.mov", nullptr},
      {"sed -i s/a/b/ /t/f &> /dev/null; echo ffmpeg -i", nullptr},
      {"python3 walk.py '/t/ffmpeg -i.mov'", nullptr},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(row.expected ? row.expected : row.command, vxtest::withOneDecodeThread(row.command));
  }
}

// A decode with one thread gives the frames ffmpeg's own choice gives, for
// pictures whose frames depend on each other.
TEST(ToolCommand, OneDecoderThreadGivesTheSameFrames) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  vxtest::TempDir dir;
  std::string const movie = dir / "gop.mov";
  ASSERT_EQ("0\n", vxtest::run("ffmpeg -nostdin -v error -f lavfi -i testsrc=s=160x120:r=25 -t 0.6 -c:v libx264 "
                               "-bf 2 -g 8 -pix_fmt yuv420p '" + movie + "' 2>&1; echo $?"));
  std::string const decode = "ffmpeg -nostdin -v error -i '" + movie + "' -f framemd5 - 2>&1";
  std::string const rewritten = vxtest::withOneDecodeThread(decode);
  ASSERT_NE(decode, rewritten);
  std::string const own = vxtest::fixturecache::runShell(decode, nullptr);
  EXPECT_EQ(15u, vxtest::countOf(own, "\n0,")) << own;
  EXPECT_EQ(own, vxtest::fixturecache::runShell(rewritten, nullptr));
}
