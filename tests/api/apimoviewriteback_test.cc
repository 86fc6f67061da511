// Changes made to ffmpeg-made movies opened read-write through the movie
// API: the close brings them to the file before it returns, writes nothing
// after, and logs nothing; the frames stay as they were and ffprobe and
// mediainfo still read the movie. Renaming a movie's media on a file with
// no alias records is quiet too.
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "api/movieimpl.h"
#include "tests/api/apimovierec_testutil.h"
#include "vxmovie.h"
#include "vxtest.h"
#include "zirozidproperty.h"

using namespace vxtest;

namespace {

ZiRozidFileType const kWbAnyType = static_cast<ZiRozidFileType>(0);

std::string wbText(VxMovie& m) { return m.getImpl()->getLastErrorText(); }

char const kWbMovArgs[] =
    "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v mpeg2video "
    "-pix_fmt yuv422p -b:v 2M -g 12 -c:a pcm_s16le -threads 1 -f mov";
char const kWbMxfArgs[] =
    "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v mpeg2video "
    "-pix_fmt yuv422p -b:v 2M -g 12 -c:a pcm_s16le -threads 1 -f mxf";

bool wbHaveMediainfo() { return std::system("command -v mediainfo >/dev/null 2>&1") == 0; }

std::string wbTrimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// frameHashes(path, "v") and frameHashes(path, "a") of a movie that has
// both, from one ffmpeg run: ffmpeg numbers the picture stream 0 and the
// sound 1 as they are mapped. A line it prints beside the hashes goes to
// both lists.
struct WbHashes {
  std::vector<std::string> video, audio;
};
WbHashes wbHashes(std::string const& path) {
  WbHashes h;
  std::string const listing = run("ffmpeg -nostdin -v error -i '" + path +
                                  "' -map 0:v:0 -map 0:a:0 -fps_mode passthrough -f framemd5 - 2>&1");
  for (std::string const& line : linesOf(listing)) {
    if (line.empty() || line[0] == '#') continue;
    std::string const hash = line.substr(line.rfind(',') + 1);
    bool const video = line.rfind("0,", 0) == 0, audio = line.rfind("1,", 0) == 0;
    if (!audio) h.video.push_back(hash);
    if (!video) h.audio.push_back(hash);
  }
  return h;
}

struct WbChange {
  char const* what;
  std::function<VxMovieErr(VxMovie&)> change;
  std::function<std::string(VxMovie&)> check;   // "" when the change is there
};

std::vector<WbChange> wbChanges() {
  return {
      {"nothing", [](VxMovie&) { return vxMovieErrOk; }, [](VxMovie&) { return std::string(); }},
      {"first frame", [](VxMovie& m) { return m.setFirstFrame(100); },
       [](VxMovie& m) {
         int first = 0;
         if (m.getFirstFrame(first) != vxMovieErrOk) return "getFirstFrame: " + wbText(m);
         return first == 100 ? std::string() : "first frame " + std::to_string(first);
       }},
      {"movie property", [](VxMovie& m) { return m.setMovieProperty(ZiRozidProperty("note", "kept")); },
       [](VxMovie& m) {
         ZiRozidProperty back;
         if (m.getMovieProperty("note", back) != vxMovieErrOk) return "getMovieProperty: " + wbText(m);
         std::string const value(static_cast<char const*>(back.getValue()));
         return value == "kept" ? std::string() : "property " + value;
       }},
      {"start timecode", [](VxMovie& m) { return m.setStartTimecode(1, 2, 3, 4, false); },
       [](VxMovie& m) {
         int h = 0, mi = 0, s = 0, f = 0;
         bool drop = true;
         if (m.getStartTimecode(h, mi, s, f, drop) != vxMovieErrOk) return "getStartTimecode: " + wbText(m);
         bool const ok = h == 1 && mi == 2 && s == 3 && f == 4 && !drop;
         return ok ? std::string()
                   : "timecode " + std::to_string(h) + ":" + std::to_string(mi) + ":" + std::to_string(s) + ":" +
                         std::to_string(f);
       }},
  };
}

TEST(ApiMovieWriteBack, ChangesReachTheFileBeforeCloseReturns) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Format {
    char const* name;
    char const* args;
  } const formats[] = {{"wb.mov", kWbMovArgs}, {"wb.mxf", kWbMxfArgs}};
  for (Format const& format : formats) {
    for (WbChange const& c : wbChanges()) {
      SCOPED_TRACE(std::string(format.name) + ": " + c.what);
      TempDir dir;
      std::string const path = apitest::finishedCopy(dir, format.name, format.args);
      ASSERT_FALSE(path.empty());
      std::string const original = readFile(path);
      WbHashes const hashed = wbHashes(path);
      std::vector<std::string> const& video = hashed.video;
      std::vector<std::string> const& audio = hashed.audio;
      ASSERT_FALSE(video.empty());
      LogCapture log;
      ASSERT_TRUE(log.ok());
      std::string const closed = dir / "closed-copy";
      {
        VxMovie movie;
        ASSERT_EQ(movie.open(path.c_str(), vxAccessReadWrite, vxWrapPreserve, kWbAnyType, nullptr), vxMovieErrOk)
            << wbText(movie);
        ASSERT_EQ(c.change(movie), vxMovieErrOk) << wbText(movie);
        ASSERT_EQ(movie.close(), vxMovieErrOk) << wbText(movie);
        // What is on disk now is what a copy taken at once sees: nothing
        // may still be on its way.
        writeFile(closed, readFile(path));
        VxMovie again;
        ASSERT_EQ(again.open(closed.c_str(), vxAccessReadOnly, vxWrapPreserve, kWbAnyType, nullptr), vxMovieErrOk)
            << wbText(again);
        EXPECT_EQ(c.check(again), "");
        ASSERT_EQ(again.close(), vxMovieErrOk);
      }
      std::string const streams =
          run("ffprobe -v error -show_entries stream=codec_type -of default=nw=1:nk=1 '" + path + "' 2>&1");
      EXPECT_TRUE(contains(streams, "video\naudio\n")) << streams;
      WbHashes const after = wbHashes(path);
      EXPECT_EQ(after.video, video);
      EXPECT_EQ(after.audio, audio);
      // An MXF movie whose header metadata outgrew its place (the movie
      // property) has it in the footer, which mediainfo must read whole.
      if (wbHaveMediainfo()) {
        EXPECT_EQ(wbTrimmed(run("mediainfo --Inform='Video;%Width%x%Height%' '" + path + "'")), "160x120");
      }
      EXPECT_TRUE(readFile(path) == readFile(closed)) << "the movie changed after its close";
      // A movie opened read-write and left alone is not written at all.
      if (std::string(c.what) == "nothing") {
        EXPECT_TRUE(readFile(path) == original) << "an unchanged movie was written";
      }
      EXPECT_EQ(log.bare(), "");
    }
  }
}

TEST(ApiMovieWriteBack, RenamingMediaWithoutAliasRecordsIsQuiet) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    char const* what;
    VxAccessMode access;
    bool renameMedia;
  } const cases[] = {
      {"media too", vxAccessReadOnly, true},
      {"movie only", vxAccessReadOnly, false},
      {"read-write, media too", vxAccessReadWrite, true},
      {"read-write, movie only", vxAccessReadWrite, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string const path = apitest::finishedCopy(dir, "rn.mov", kWbMovArgs);
    ASSERT_FALSE(path.empty());
    std::vector<std::string> const video = frameHashes(path, "v");
    std::string const moved = dir / "renamed.mov";
    LogCapture log;
    ASSERT_TRUE(log.ok());
    {
      VxMovie movie;
      ASSERT_EQ(movie.open(path.c_str(), c.access, vxWrapPreserve, kWbAnyType, nullptr), vxMovieErrOk)
          << wbText(movie);
      ASSERT_EQ(movie.rename(moved.c_str(), c.renameMedia), vxMovieErrOk) << wbText(movie);
      ASSERT_EQ(movie.close(), vxMovieErrOk) << wbText(movie);
    }
    EXPECT_FALSE(fileExists(path));
    ASSERT_TRUE(fileExists(moved));
    EXPECT_EQ(frameHashes(moved, "v"), video);
    VxMovie again;
    EXPECT_EQ(again.open(moved.c_str(), vxAccessReadOnly, vxWrapPreserve, kWbAnyType, nullptr), vxMovieErrOk)
        << wbText(again);
    EXPECT_EQ(log.bare(), "");
  }
}

}  // namespace

// A start-timecode edit of an ffmpeg movie whose header sits behind its
// media moves the header twice before it is written: once to page the
// sample tables in at a new place, once more because the new timecode
// track makes the header larger. The second move must not put the header
// over the tables the first one left, which are still being copied out:
// an overlap showed as a chunk offset read as a small number about one run
// in ten, so the edit is made on fresh copies many times over.
TEST(ApiMovieWriteBack, AHeaderThatGrowsTwiceKeepsEverySampleTableEntry) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  std::string const source = apitest::finishedCopy(dir, "twice.mov", kWbMovArgs);
  ASSERT_FALSE(source.empty());
  std::string const packets = "ffprobe -v error -show_entries packet=stream_index,pos,size -of csv=p=0 '";
  // The edit adds a timecode track: the pictures' and the sound's packets
  // are the ones compared.
  auto const media = [&](std::string const& path) {
    std::istringstream lines(run(packets + path + "' 2>&1"));
    std::string kept, line;
    while (std::getline(lines, line))
      if (line.rfind("0,", 0) == 0 || line.rfind("1,", 0) == 0) kept += line + "\n";
    return kept;
  };
  std::string const before = media(source);
  ASSERT_FALSE(before.empty());
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    std::string const path = dir / ("twice-" + std::to_string(i) + ".mov");
    writeFile(path, readFile(source));
    run("touch -d '-1 hour' '" + path + "'");
    {
      VxMovie movie;
      ASSERT_EQ(movie.open(path.c_str(), vxAccessReadWrite, vxWrapPreserve, kWbAnyType, nullptr), vxMovieErrOk)
          << wbText(movie);
      ASSERT_EQ(movie.setStartTimecode(1, 2, 3, 4, false), vxMovieErrOk) << wbText(movie);
      ASSERT_EQ(movie.close(), vxMovieErrOk) << wbText(movie);
    }
    // The media stays where it was: every packet is at its old place.
    ASSERT_EQ(media(path), before);
  }
}
