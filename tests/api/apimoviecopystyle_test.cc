// Copies into MXF in a writing style whose layout cannot hold the source's
// tracks (the D-10 and RDD 9 layouts ask for a fixed set of picture and
// sound tracks; "xml" writes no track) are refused through the public API:
// the save answers a failure whose reason says what the style needs and
// what the movie has, and no file is left where the copy was to be.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "vxmovie.h"
#include "vxtest.h"

namespace apimoviecopystyle_test {

using namespace vxtest;

struct Source {
  char const* name;
  char const* args;  // ffmpeg's inputs and options
};

// Small MPEG-2 movies with the track sets a style may refuse.
std::string const kPictures = "-f lavfi -i testsrc=s=128x72:r=25 ";
std::string const kSine = "-f lavfi -i sine=r=48000 ";
std::string const kMpeg2 = "-t 0.4 -c:v mpeg2video -g 12 -bf 0 ";

std::string sourceOf(char const* name) {
  static TempDir dir;
  struct Made {
    char const* name;
    std::string args;
  };
  static Made const made[] = {
      {"picture.mov", kPictures + kMpeg2},
      {"picture-mono.mov", kPictures + kSine + kMpeg2 + "-c:a pcm_s16le -ac 1"},
      {"picture-2mono.mov", kPictures + kSine + kSine + kMpeg2 + "-map 0:v -map 1:a -map 2:a -c:a pcm_s16le -ac 1"},
      {"sound.mov", kSine + "-t 0.4 -c:a pcm_s16le"},
  };
  std::string const path = dir / name;
  if (fileExists(path)) return path;
  for (Made const& m : made)
    if (std::string(m.name) == name) {
      std::string const out = run("ffmpeg -nostdin -v error -y " + m.args + " '" + path + "' 2>&1");
      if (!fileExists(path)) {
        ADD_FAILURE() << name << ": " << out;
        return "";
      }
      run("touch -d '-1 hour' '" + path + "'");
    }
  return path;
}

struct Row {
  char const* source;
  char const* style;
  char const* needs;  // the words of the reason
  char const* has;
};

void PrintTo(Row const& row, std::ostream* out) { *out << row.source << " as " << row.style; }

class ApiMovieCopyStyleRefused : public ::testing::TestWithParam<Row> {};

}  // namespace apimoviecopystyle_test

using apimoviecopystyle_test::ApiMovieCopyStyleRefused;

TEST_P(ApiMovieCopyStyleRefused, TheSaveFailsWithTheStylesNeedsAndLeavesNoFile) {
  using namespace apimoviecopystyle_test;
  Row const& row = GetParam();
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string const source = sourceOf(row.source);
  ASSERT_FALSE(source.empty());
  TempDir dir;
  std::string const copy = dir / "copy.mxf";
  VxMovie movie;
  ASSERT_EQ(vxMovieErrOk,
            movie.open(source.c_str(), vxAccessReadOnly, vxWrapPreserve, static_cast<ZiRozidFileType>(0), nullptr))
      << movie.getLastErrorString();
  unsigned const save = movie.saveCopy(copy.c_str(), false, vxWrapEmbedded, row.style);
  VxMovieErr status = vxMovieErrUnknown;
  if (save != 0) {
    ASSERT_TRUE(eventually(
        [&] { return (status = movie.getSaveProgress(save, nullptr, nullptr)) != vxMovieErrInProgress; }, 60000));
  }
  EXPECT_NE(vxMovieErrOk, status) << "the save answered ok";
  std::string const why = movie.getLastErrorString();
  EXPECT_NE(std::string::npos, why.find(row.needs)) << why;
  EXPECT_NE(std::string::npos, why.find(row.has)) << why;
  movie.close();
  struct stat st;
  EXPECT_NE(0, ::stat(copy.c_str(), &st)) << "a file of " << st.st_size << " bytes left by the refusal";
}

INSTANTIATE_TEST_SUITE_P(
    Styles, ApiMovieCopyStyleRefused,
    ::testing::Values(
        apimoviecopystyle_test::Row{"picture-2mono.mov", "evtr", "needs exactly one picture track and one sound track",
                                    "1 picture and 2 sound tracks"},
        apimoviecopystyle_test::Row{"picture-2mono.mov", "d10", "needs exactly one picture track and one sound track",
                                    "1 picture and 2 sound tracks"},
        apimoviecopystyle_test::Row{"picture.mov", "evtr", "needs exactly one picture track and one sound track",
                                    "1 picture and 0 sound tracks"},
        apimoviecopystyle_test::Row{"sound.mov", "d10", "needs exactly one picture track and one sound track",
                                    "0 picture and 1 sound tracks"},
        apimoviecopystyle_test::Row{"picture.mov", "rdd9", "needs one or two picture tracks and 2 to 16 sound tracks",
                                    "1 picture and 0 sound tracks"},
        apimoviecopystyle_test::Row{"picture-mono.mov", "rdd9",
                                    "needs one or two picture tracks and 2 to 16 sound tracks",
                                    "1 picture and 1 sound tracks"},
        apimoviecopystyle_test::Row{"sound.mov", "rdd9", "needs one or two picture tracks and 2 to 16 sound tracks",
                                    "0 picture and 1 sound tracks"},
        // "xml" names no writing style: no track of any kind is written.
        apimoviecopystyle_test::Row{"picture-mono.mov", "xml", "the xml style writes no tracks",
                                    "1 picture and 1 sound tracks"}),
    [](::testing::TestParamInfo<apimoviecopystyle_test::Row> const& info) {
      std::string name = std::string(info.param.source) + "_" + info.param.style;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });
