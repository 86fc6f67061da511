// Copies of copies: a movie copied through the public API into MOV, that
// copy copied again and that copy once more (and a MOV copied into MXF and
// back) gives at every generation the source's pictures (framemd5) and
// sound (md5 of every channel), and ffprobe's codec, profile, level and
// size of the decoder configuration (for x264's high profile, the fields
// after the PPS included). A copy whose AVC key frames carry no parameter
// sets and whose description has none is refused, naming the track and the
// essence, and leaves no file.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "apimovierec_testutil.h"
#include "vxmovie.h"
#include "vxtest.h"

namespace apimoviecopygenerations_test {

using namespace vxtest;

struct GenRow {
  char const* name;  // the source's file name
  std::string args;  // ffmpeg's inputs and options
  std::vector<char const*> chain;  // the containers the copies go into, in turn
};

std::string const kGenPictures = "-f lavfi -i testsrc=s=128x72:r=25 -f lavfi -i sine=r=48000 -t 1.2 ";
std::string const kGenX264 = kGenPictures + "-pix_fmt yuv420p -c:v libx264 ";

std::vector<GenRow> genRows() {
  std::vector<char const*> const mov3 = {"mov", "mov", "mov"};
  return {
      {"gop1.mp4", kGenX264 + "-g 1 -c:a aac", mov3},
      {"gop12bf0.mov", kGenX264 + "-g 12 -bf 0 -c:a pcm_s16le", mov3},
      {"gop12bf1.mp4", kGenX264 + "-g 12 -bf 1 -c:a aac", mov3},
      {"gop12bf2.mov", kGenX264 + "-g 12 -bf 2 -c:a aac", mov3},
      {"gop250bf3.mp4", kGenX264 + "-g 250 -bf 3 -c:a aac", mov3},
      {"x264default.mp4", kGenX264 + "-c:a aac", mov3},
      {"x264default.mov", kGenX264 + "-c:a pcm_s24le", mov3},
      {"mpeg2aac.mov",
       "-f lavfi -i testsrc=s=176x144:r=25 -f lavfi -i sine=r=48000 -t 1.2 -c:v mpeg2video -b:v 3M -c:a aac", mov3},
      {"mpeg2.mov",
       "-f lavfi -i testsrc=s=176x144:r=25 -f lavfi -i sine=r=48000 -t 1.2 -c:v mpeg2video -b:v 3M -c:a pcm_s16le",
       mov3},
      {"mpeg2mxf.mov",
       "-f lavfi -i testsrc=s=176x144:r=25 -f lavfi -i sine=r=48000 -t 1.2 -c:v mpeg2video -b:v 3M -c:a pcm_s16le",
       {"mxf", "mov"}},
      {"prores.mov",
       "-f lavfi -i testsrc=s=320x180:r=25 -f lavfi -i sine=r=48000 -t 0.4 -c:v prores_ks -c:a pcm_s16le", mov3},
      {"dnxhd.mov",
       "-f lavfi -i testsrc=s=1280x720:r=25 -f lavfi -i sine=r=48000 -t 0.2 -c:v dnxhd -b:v 90M -pix_fmt yuv422p "
       "-c:a pcm_s16le",
       mov3},
      {"dv.mov",
       "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=r=48000 -t 0.4 -c:v dvvideo -pix_fmt yuv420p "
       "-c:a pcm_s16le",
       mov3},
  };
}

// The copy through the public API, as an application makes it: the copy's
// file as the save left it. "" or why it failed.
std::string inProcessCopy(std::string const& source, std::string const& copy) {
  VxMovie movie;
  if (movie.open(source.c_str(), vxAccessReadOnly, vxWrapPreserve, static_cast<ZiRozidFileType>(0), nullptr) !=
      vxMovieErrOk)
    return std::string("open: ") + movie.getLastErrorString();
  unsigned const save = movie.saveCopy(copy.c_str(), false, vxWrapEmbedded, nullptr);
  if (save == 0) return std::string("saveCopy: ") + movie.getLastErrorString();
  VxMovieErr status = vxMovieErrInProgress;
  if (!eventually([&] { return (status = movie.getSaveProgress(save, nullptr, nullptr)) != vxMovieErrInProgress; },
                  120000))
    return "the save did not end";
  std::string const why = status == vxMovieErrOk ? "" : std::string("save: ") + movie.getLastErrorString();
  movie.close();
  return why;
}

// The same copy, its file then dated back, so that the next copy takes it
// for a movie finished long ago.
std::string genCopy(std::string const& source, std::string const& copy) {
  std::string const why = inProcessCopy(source, copy);
  if (why.empty()) run("touch -d '-1 hour' '" + copy + "'");
  return why;
}

// The copy as a host makes it, each in a process of its own
// (examples/moviecopy): "" or what it said when it failed.
std::string hostCopy(std::string const& source, std::string const& copy) {
  std::string const out =
      run(std::string(VX_MOVIECOPY) + " '" + source + "' '" + copy + "' 2>&1; echo \"exit=$?\"");
  if (out.find("exit=0") == std::string::npos) return out;
  run("touch -d '-1 hour' '" + copy + "'");
  return "";
}

std::string genPictures(std::string const& path) {
  std::string out;
  for (std::string const& line :
       linesOf(run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -fps_mode passthrough -f framemd5 - 2>&1")))
    if (line.empty() || line[0] != '#') out += line.substr(line.rfind(',') + 1) + "\n";
  return out;
}
std::string genSound(std::string const& path) {
  return run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a -c:a pcm_s32le -f md5 - 2>&1");
}
std::string genCodec(std::string const& path) {
  return apitest::movieProbe(path, "-select_streams v -show_entries stream=codec_name,profile,level,extradata_size");
}

// Copies a source through the chain of containers, each copy made from
// the one before by `copy`, and holds every generation's pictures and
// sound (and, in a movie, its picture coding) to the source's.
void walkGenerations(char const* name, std::string const& args, std::vector<char const*> const& chain,
                     std::string (*copy)(std::string const&, std::string const&), bool checkCodec,
                     unsigned pauseMs) {
  std::string const source = ffmpegSource(name, args);
  ASSERT_FALSE(source.empty());
  std::string const pictures = genPictures(source);
  std::string const sound = genSound(source);
  std::string const codec = checkCodec ? genCodec(source) : "";
  ASSERT_NE("", pictures);
  TempDir dir;
  std::string from = source;
  for (size_t g = 0; g < chain.size(); ++g) {
    std::string const to = dir / ("gen" + std::to_string(g + 1) + "." + chain[g]);
    ASSERT_EQ("", copy(from, to)) << name << " generation " << g + 1;
    EXPECT_EQ(pictures, genPictures(to)) << name << " generation " << g + 1;
    EXPECT_EQ(sound, genSound(to)) << name << " generation " << g + 1;
    if (checkCodec && std::string(chain[g]) == "mov") {
      EXPECT_EQ(codec, genCodec(to)) << name << " generation " << g + 1;
    }
    from = to;
    if (pauseMs) usleep(pauseMs * 1000);
  }
}

class ApiMovieCopyGenerations : public ::testing::TestWithParam<GenRow> {};

void PrintTo(GenRow const& row, std::ostream* out) { *out << row.name; }

}  // namespace apimoviecopygenerations_test

using apimoviecopygenerations_test::ApiMovieCopyGenerations;

TEST_P(ApiMovieCopyGenerations, EveryGenerationPresentsTheSource) {
  using namespace apimoviecopygenerations_test;
  GenRow const& row = GetParam();
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  walkGenerations(row.name, row.args, row.chain, hostCopy, true, 0);
}

INSTANTIATE_TEST_SUITE_P(Movies, ApiMovieCopyGenerations,
                         ::testing::ValuesIn(apimoviecopygenerations_test::genRows()),
                         [](::testing::TestParamInfo<apimoviecopygenerations_test::GenRow> const& info) {
                           std::string name;
                           for (char c : std::string(info.param.name)) name += isalnum(c) ? c : '_';
                           return name;
                         });

// A copy whose key frames carry no SPS/PPS and whose source description
// holds none (its "avcC" blanked) would write an empty decoder
// configuration: it is refused by name and leaves no file.
TEST(ApiMovieCopyGenerationsRefusal, AnAvcTrackWithoutParameterSetsIsRefusedByName) {
  using namespace apimoviecopygenerations_test;
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string const source = ffmpegSource("blankavcc.mp4", kGenX264 + "-g 12 -c:a aac");
  ASSERT_FALSE(source.empty());
  TempDir dir;
  std::string const first = dir / "first.mov";
  ASSERT_EQ("", genCopy(source, first));
  std::string bytes = readFile(first);
  size_t const at = bytes.find("avcC");
  ASSERT_NE(std::string::npos, at);
  ASSERT_GE(at, 4u);
  unsigned const size = static_cast<unsigned char>(bytes[at - 4]) << 24 | static_cast<unsigned char>(bytes[at - 3]) << 16 |
                        static_cast<unsigned char>(bytes[at - 2]) << 8 | static_cast<unsigned char>(bytes[at - 1]);
  ASSERT_GE(size, 8u);
  bytes.replace(at, size - 4, std::string(size - 4, '\0'));
  std::string const blank = dir / "blank.mov";
  writeFile(blank, bytes);
  run("touch -d '-1 hour' '" + blank + "'");
  std::string const copy = dir / "copy.mov";
  std::string const why = genCopy(blank, copy);
  EXPECT_NE(std::string::npos, why.find("track 0 (AVC video)")) << why;
  EXPECT_NE(std::string::npos, why.find("SPS/PPS")) << why;
  EXPECT_FALSE(fileExists(copy));
}

namespace apimoviecopygenerations_test {

// The same chain through the public API in one process, each copy opened
// as soon as this process has saved the one before (its file not dated
// back) or after a pause: every generation keeps all of the source's sound
// (AAC's last coded frames past the pictures included) and its pictures.
// The object the closed writer leaves in the cache holds the writer's own
// view of the file; a copy taken from it lost the sound's last frames.
struct InProcessRow {
  char const* name;  // the source's file name
  std::string args;  // ffmpeg's inputs and options
  std::vector<char const*> chain;  // the containers the copies go into
  unsigned pauseMs;  // between a save and the next copy
};

// ffmpeg's inputs (pictures at a rate, a sine at a sample rate, 1.2 s) and
// then its options.
std::string inInputs(char const* size, char const* rate, char const* soundRate) {
  return std::string("-f lavfi -i testsrc=s=") + size + ":r=" + rate + " -f lavfi -i sine=r=" + soundRate + " -t 1.2 ";
}
std::string const kInMpeg2 = "-c:v mpeg2video -b:v 3M ";
std::string const kInX264 = "-pix_fmt yuv420p -c:v libx264 -g 12 ";
std::string inMpeg2(char const* soundRate) { return inInputs("176x144", "25", soundRate) + kInMpeg2; }
std::string inX264(char const* rate, char const* soundRate) { return inInputs("128x72", rate, soundRate) + kInX264; }

std::vector<InProcessRow> inProcessRows() {
  std::vector<char const*> const mov3 = {"mov", "mov", "mov"};
  return {
      {"inmpeg2aac48.mov", inMpeg2("48000") + "-c:a aac", mov3, 0},
      {"inmpeg2aac44.mov", inMpeg2("44100") + "-c:a aac", mov3, 0},
      {"inx264aac48.mp4", inX264("25", "48000") + "-c:a aac", mov3, 0},
      {"inx264aac44.mp4", inX264("25", "44100") + "-c:a aac", mov3, 0},
      {"inntscaac48.mov", inX264("30000/1001", "48000") + "-c:a aac", mov3, 0},
      {"inntscaac44.mp4", inX264("30000/1001", "44100") + "-c:a aac", mov3, 0},
      {"inmpeg2pcm.mov", inMpeg2("48000") + "-c:a pcm_s16le", mov3, 0},
      {"inntscpcm.mov", inX264("30000/1001", "48000") + "-c:a pcm_s24le", mov3, 0},
      {"inmpeg2pcmmxf.mov", inMpeg2("48000") + "-c:a pcm_s16le", {"mxf", "mov", "mxf"}, 0},
      {"inpausedaac.mov", inMpeg2("48000") + "-c:a aac", mov3, 1500},
      {"inpausedpcmmxf.mov", inMpeg2("48000") + "-c:a pcm_s16le", {"mov", "mxf"}, 1500},
  };
}


class ApiMovieCopyGenerationsInProcess : public ::testing::TestWithParam<InProcessRow> {};

void PrintTo(InProcessRow const& row, std::ostream* out) { *out << row.name; }

}  // namespace apimoviecopygenerations_test

using apimoviecopygenerations_test::ApiMovieCopyGenerationsInProcess;

TEST_P(ApiMovieCopyGenerationsInProcess, ACopyOfACopyJustSavedKeepsItsSound) {
  using namespace apimoviecopygenerations_test;
  InProcessRow const& row = GetParam();
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  walkGenerations(row.name, row.args, row.chain, inProcessCopy, false, row.pauseMs);
}

INSTANTIATE_TEST_SUITE_P(Movies, ApiMovieCopyGenerationsInProcess,
                         ::testing::ValuesIn(apimoviecopygenerations_test::inProcessRows()),
                         [](::testing::TestParamInfo<apimoviecopygenerations_test::InProcessRow> const& info) {
                           std::string name;
                           for (char c : std::string(info.param.name)) name += isalnum(c) ? c : '_';
                           return name;
                         });
