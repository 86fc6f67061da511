// The test suites' cache of ffmpeg and ffprobe answers: which commands it
// may answer, and that an answer is what running the command gives.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "vxtest.h"

namespace fixturecache_test_detail {

using vxtest::fixturecache::Cacheable;

struct Row {
  std::string command;
  char const* kind;  // "make", "read" or "" (runs as it is)
};

// Points the cache at a folder of the test's own while it lives.
class CacheFolder {
public:
  explicit CacheFolder(std::string const& path) {
    if (char const* s = getenv("VX_TEST_FIXTURE_CACHE")) saved_ = s, had_ = true;
    setenv("VX_TEST_FIXTURE_CACHE", path.c_str(), 1);
  }
  ~CacheFolder() { had_ ? setenv("VX_TEST_FIXTURE_CACHE", saved_.c_str(), 1) : unsetenv("VX_TEST_FIXTURE_CACHE"); }

private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace fixturecache_test_detail

TEST(FixtureCache, OnlyMakesFromGeneratedSourcesAndReadsOfNamedFilesAreAnswered) {
  using namespace fixturecache_test_detail;
  vxtest::TempDir dir;
  std::string const in = dir.file("in.mov", "bytes"), in2 = dir.file("in2.mov", "other");
  std::string const q = "'" + in + "'";
  Row const rows[] = {
      {"ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=64x64:r=25 -t 0.2 -c:v mpeg2video '/t/a b.mov' 2>&1",
       "make"},
      {"ffmpeg -v error -y -f lavfi -i testsrc -f lavfi -i \"sine=r=48000\" -t 1 /t/x.mxf </dev/null 2>&1; echo $?",
       "make"},
      {"ffmpeg -y -f lavfi -i testsrc -filter_complex '[0]split[a][b];[a][b]hstack' /t/s.mov 2>/dev/null", "make"},
      {"ffprobe -v error -show_entries stream=codec_name -of csv " + q, "read"},
      {"ffprobe -v error -count_frames -show_streams -i " + q + " 2>&1", "read"},
      {"ffmpeg -v error -xerror -i " + q + " -f null - 2>&1", "read"},
      {"ffmpeg -nostdin -v error -i " + q + " -i '" + in2 + "' -map 0:v:0 -f framemd5 -", "read"},
      // A file read by a make, a graph that reads one, a pipe, a background
      // job, a second output, a relative or device output, a name the shell
      // expands, a tool that is not ffmpeg's, a pass log.
      {"ffmpeg -y -i " + q + " -c copy '/t/out.mov'", ""},
      {"ffmpeg -y -f lavfi -i 'movie=" + in + "' /t/out.mov", ""},
      {"ffmpeg -y -i " + q + " -f framemd5 - | md5sum", ""},
      {"ffmpeg -y -f lavfi -i testsrc -t 9 /t/grow.mov &", ""},
      {"ffmpeg -y -f lavfi -i testsrc /t/one.mov -c copy /t/two.mov", ""},
      {"ffmpeg -y -f lavfi -i testsrc out.mov", ""},
      {"ffmpeg -y -f lavfi -i testsrc -f null /dev/null", ""},
      {"ffmpeg -y -f lavfi -i testsrc -t 1 /t/$NAME.mov", ""},
      {"mediainfo " + q, ""},
      {"ffmpeg -y -f lavfi -i testsrc -pass 1 /t/p.mov", ""},
      // Reads of what is not a named regular file, or of files the named
      // one points to.
      {"ffprobe -v error /t/missing.mov", ""},
      {"ffprobe -v error " + dir.path(), ""},
      {"ffprobe -v error in.mov", ""},
      {"ffprobe -v error -enable_drefs 1 " + q, ""},
      {"ffprobe -v error -f concat -safe 0 -i " + q, ""},
      {"ffprobe -v error " + q + " " + q, ""},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.command);
    auto c = vxtest::fixturecache::cacheable(row.command);
    if (!*row.kind) {
      EXPECT_FALSE(c.has_value());
      continue;
    }
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(std::string(row.kind) == "make" ? Cacheable::make : Cacheable::read, c->kind);
  }
  // The same make into another folder is the same file; another name (some
  // wrappers write it into the file), suffix or arguments are not.
  auto key = [](std::string const& cmd) { return vxtest::fixturecache::cacheable(cmd)->key; };
  EXPECT_EQ(key("ffmpeg -y -f lavfi -i testsrc -t 1 '/a/one.mov' 2>&1"),
            key("ffmpeg -y -f lavfi -i testsrc -t 1 '/b/c/one.mov' 2>&1"));
  EXPECT_NE(key("ffmpeg -y -f lavfi -i testsrc -t 1 /a/one.mov"), key("ffmpeg -y -f lavfi -i testsrc -t 1 /a/two.mov"));
  EXPECT_NE(key("ffmpeg -y -f lavfi -i testsrc -t 1 /a/one.mov"), key("ffmpeg -y -f lavfi -i testsrc -t 1 /a/one.mxf"));
  EXPECT_NE(key("ffmpeg -y -f lavfi -i testsrc -t 1 /a/one.mov"), key("ffmpeg -y -f lavfi -i testsrc -t 2 /a/one.mov"));
  EXPECT_NE(key("ffmpeg -y -f lavfi -i testsrc -t 1 /a/one.mov"),
            key("ffmpeg -y -f lavfi -i testsrc -t 1 /a/one.mov; echo $?"));
  EXPECT_EQ(key("ffprobe -show_streams " + q), key("ffprobe -show_streams '" + in2 + "'"));
}

TEST(FixtureCache, AnAnswerIsWhatTheCommandGives) {
  using namespace fixturecache_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  vxtest::TempDir dir;
  CacheFolder cache(dir / "cache");
  // A make: the second file, of the same name in another folder, has the
  // first one's bytes and is dated now. GXF writes the file's name into the
  // file: the answer is what ffmpeg makes under that name.
  std::string const args = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=720x576:r=25 -t 0.2 -c:v mpeg2video ";
  mkdir((dir / "one").c_str(), 0755);
  mkdir((dir / "two").c_str(), 0755);
  std::string const first = dir / "one/same.gxf", second = dir / "two/same.gxf";
  EXPECT_EQ("0\n", vxtest::run(args + "'" + first + "' </dev/null 2>&1; echo $?"));
  struct stat made;
  ASSERT_EQ(0, stat(first.c_str(), &made));
  sleep(1);
  EXPECT_EQ("0\n", vxtest::run(args + "'" + second + "' </dev/null 2>&1; echo $?"));
  struct stat copied;
  ASSERT_EQ(0, stat(second.c_str(), &copied));
  EXPECT_EQ(vxtest::readFile(first), vxtest::readFile(second));
  EXPECT_GT(copied.st_mtime, made.st_mtime);
  std::string const direct = dir / "direct/same.gxf";
  mkdir((dir / "direct").c_str(), 0755);
  vxtest::fixturecache::runShell(args + "'" + direct + "' </dev/null 2>&1", nullptr);
  EXPECT_EQ(vxtest::readFile(direct), vxtest::readFile(second)) << "the answer is the file ffmpeg makes";
  // A make that fails is not kept: it runs, and fails, every time.
  std::string const bad = dir / "bad.mov";
  std::string const badArgs = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc -c:v no_such_codec '" + bad + "' 2>&1";
  std::string const refused = vxtest::run(badArgs);
  EXPECT_NE("", refused);
  EXPECT_FALSE(vxtest::fileExists(bad));
  EXPECT_EQ(refused, vxtest::run(badArgs));
  EXPECT_FALSE(vxtest::fileExists(bad));
  // A read names this call's file, and a file of other bytes gets its own
  // answer, a failing one included.
  std::string const probe = "ffprobe -v error -show_entries format=filename,size -of default=nw=1 ";
  std::string const a = dir / "a.mov";
  vxtest::writeFile(a, vxtest::readFile(first));
  std::string const ofFirst = vxtest::run(probe + "'" + first + "' 2>&1");
  EXPECT_TRUE(vxtest::contains(ofFirst, "filename=" + first)) << ofFirst;
  EXPECT_EQ(vxtest::fixturecache::runShell(probe + "'" + a + "' 2>&1", nullptr), vxtest::run(probe + "'" + a + "' 2>&1"));
  vxtest::writeFile(a, "not a movie");
  // (ffmpeg's messages name its objects by address, which no two runs share.)
  auto unplaced = [](std::string text) { return std::regex_replace(text, std::regex("0x[0-9a-f]+"), "0x"); };
  std::string const broken = vxtest::run(probe + "'" + a + "' 2>&1; echo $?");
  EXPECT_EQ(unplaced(vxtest::fixturecache::runShell(probe + "'" + a + "' 2>&1; echo $?", nullptr)), unplaced(broken));
  EXPECT_TRUE(vxtest::contains(broken, a + ":")) << broken;
  EXPECT_FALSE(vxtest::contains(broken, "filename="));
}
