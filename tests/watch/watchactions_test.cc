// The actions of watch rules on movies that ffmpeg makes: rewraps whose
// output ffprobe, mediainfo and an ffmpeg decode check, aborted and refused
// rewraps, moves, deletes and their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/vxmovieerror.h"
#include "vxtest.h"
#include "watch/watchactions.h"
#include "watch/watchdebug.h"

using namespace vxtest;
using WatchService::Action;
using WatchService::RewrapAction;

namespace {

typedef std::map<std::string, std::string> ActArgs;

// Sources are finished files: a file written a moment ago counts as still
// being recorded, and a copy of it would follow behind it.
std::string actSource(std::string const& name, std::string const& args) {
  std::string const path = ffmpegSource(name, args);
  if (!path.empty()) run("touch -d '-1 hour' '" + path + "'");
  return path;
}

// One second of intra MPEG-2 pictures with a sound track, in MXF.
std::string actClip() {
  return actSource("act_clip.mxf",
                   "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v mpeg2video "
                   "-g 1 -pix_fmt yuv422p -b:v 4M -c:a pcm_s16le -threads 1 -f mxf");
}

// Eight seconds of the same: a real-time save of it runs for seconds.
std::string actLongClip() {
  return actSource("act_long.mxf",
                   "-f lavfi -i testsrc=size=160x120:rate=25 -t 8 -c:v mpeg2video -g 1 -pix_fmt yuv422p -b:v 2M "
                   "-threads 1 -f mxf");
}

std::string actProbe(std::string const& path, std::string const& what) {
  std::string out = run("ffprobe -v error " + what + " -of csv=p=0 '" + path + "' 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// The md5 of the first sound track's samples as ffmpeg decodes them.
std::string actSoundHash(std::string const& path) {
  return run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f s16le -ac 1 - | md5sum");
}

// The files below a folder, sorted.
std::vector<std::string> actFilesIn(std::string const& dir) {
  return linesOf(run("cd '" + dir + "' && find . -type f | sort"));
}

// A copy of the source under another folder, dated like the source.
std::string actCopyInto(TempDir const& dir, std::string const& source, std::string const& name) {
  std::string const path = dir / name;
  run("mkdir -p \"$(dirname '" + path + "')\" && cp -p '" + source + "' '" + path + "'");
  return path;
}

// The waits of the actions, short for the tests.
struct ActPace {
  DebugValue poll{watchSvcPollMs, 20};
  DebugValue open{watchSvcOpenWaitMs, 5};
};

std::unique_ptr<RewrapAction> rewrapOf(ActArgs const& args) {
  return std::unique_ptr<RewrapAction>(static_cast<RewrapAction*>(Action::create("rewrap", args)));
}

TEST(WatchRewrap, DestinationNames) {
  struct {
    char const* output;
    char const* format;
    char const* file;
    char const* destination;
  } const cases[] = {
      {"/out", "mov", "/in/clip.mxf", "/out/clip.mov"},
      {"/out", ".mov", "/in/clip.mxf", "/out/clip.mov"},
      {"/out/", "mov", "/in/clip.mxf", "/out/clip.mov"},
      {"/out", "mov", "/in/clip", "/out/clip.mov"},
      {"/out", "mxf", "/in/clip.tar.gz", "/out/clip.tar.mxf"},
      {"/out", "mov", "/in.d/clip", "/out/clip.mov"},
  };
  for (auto const& c : cases) {
    std::unique_ptr<RewrapAction> const rewrap = rewrapOf({{"output", c.output}, {"format", c.format}});
    ASSERT_TRUE(rewrap);
    EXPECT_EQ(rewrap->destinationOf(c.file), c.destination) << c.output << " " << c.format << " " << c.file;
  }
}

// Each row rewraps a copy of the clip into a fresh output folder and says
// what the folder then holds.
TEST(WatchRewrap, SavesTheCopyAsAsked) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const clip = actClip();
  ASSERT_FALSE(clip.empty());
  std::string const frames = actProbe(clip, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames");
  ASSERT_EQ(frames, "25");
  std::vector<std::string> const pictures = frameHashes(clip, "v");
  std::string const sound = actSoundHash(clip);
  ActPace pace;
  DebugValue workers(watchSvcDbg, 1u << WatchService::dbgWorkers);
  struct {
    ActArgs args;
    char const* movie;                // the movie's name in the output folder
    std::vector<char const*> media;   // its media files, for discrete copies
    char const* save;                 // the movie API call that saved it
  } const cases[] = {
      {{{"format", "mov"}}, "clip.mov", {}, "saveCopyRt"},
      {{{"format", ".mov"}, {"nort", "1"}}, "clip.mov", {}, "saveCopy"},
      {{{"format", "mov"}, {"nort", "0"}, {"containment", "embedded"}}, "clip.mov", {}, "saveCopyRt"},
      {{{"format", "mxf"}, {"containment", "discrete"}, {"nort", "7"}},
       "clip.mxf",
       {"media.dir/clip_1.m2v", "media.dir/clip_2.wav"},
       "saveCopy"},
      // Only the lower-case word asks for media files of their own.
      {{{"format", "mxf"}, {"containment", "Discrete"}, {"nort", "1"}, {"style", ""}}, "clip.mxf", {}, "saveCopy"},
  };
  for (auto const& c : cases) {
    TempDir in, out;
    std::string const source = actCopyInto(in, clip, "clip.mxf");
    ActArgs args = c.args;
    args["output"] = out.path();
    std::unique_ptr<RewrapAction> const rewrap = rewrapOf(args);
    ASSERT_TRUE(rewrap);
    std::string const what = rewrap->toString();
    std::string const movie = out / c.movie;
    LogCapture log;
    ASSERT_TRUE(log.ok());
    EXPECT_TRUE(rewrap->rewrap(source, [] { return true; })) << what << "\n" << log.bare();
    EXPECT_TRUE(log.has("WatchSvc::RewrapAction: " + source + ", saving to " + movie + " with " + c.save + "\n"))
        << what << "\n" << log.bare();
    EXPECT_TRUE(log.has("WatchSvc::RewrapAction: " + source + ", complete, status=0, ")) << what;
    std::vector<std::string> expected = {std::string("./") + c.movie};
    for (char const* m : c.media) expected.push_back(std::string("./") + m);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(actFilesIn(out.path()), expected) << what;
    // The pictures and the sound as the source holds them: in the movie, or
    // in its media files.
    std::string const pictureFile = c.media.empty() ? movie : out / c.media[0];
    std::string const soundFile = c.media.empty() ? movie : out / c.media[1];
    EXPECT_EQ(actProbe(pictureFile, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames"), frames)
        << what;
    EXPECT_EQ(actProbe(pictureFile, "-select_streams v:0 -show_entries stream=codec_name"), "mpeg2video") << what;
    EXPECT_EQ(frameHashes(pictureFile, "v"), pictures) << what;
    EXPECT_EQ(actSoundHash(soundFile), sound) << what;
    if (c.media.empty()) {
      EXPECT_EQ(run("mediainfo --Inform='General;%VideoCount% %AudioCount%' '" + movie + "'"), "1 1\n") << what;
    }
    // The source stays where it was.
    EXPECT_TRUE(fileExists(source)) << what;
  }
}

// A source that disappears, or a folder that stops, ends the save at the
// next check (every tenth poll); what the save left goes, media files and
// all, unless "keepfailed" is set.
TEST(WatchRewrap, AbortsWhenTheSourceGoesOrTheFolderStops) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const clip = actLongClip();
  ASSERT_FALSE(clip.empty());
  ActPace pace;
  DebugValue calls(mediaApiDbg, 1u << mediaApiDbgCalls);
  struct {
    char const* what;
    char const* containment;
    bool removeSource;    // removed at the first check, else the folder stops
    bool keepFailed;
    size_t polls;         // progress polls from the change to the abort
  } const cases[] = {
      {"source removed", "embedded", true, false, 10},
      {"source removed, discrete", "discrete", true, false, 10},
      {"source removed, keepfailed", "embedded", true, true, 10},
      {"folder stopped", "embedded", false, false, 0},
  };
  for (auto const& c : cases) {
    TempDir in, out;
    std::string const source = actCopyInto(in, clip, "long.mxf");
    std::unique_ptr<RewrapAction> const rewrap =
        rewrapOf({{"output", out.path()}, {"format", "mxf"}, {"containment", c.containment}});
    ASSERT_TRUE(rewrap);
    unsigned const bits = 1u << WatchService::dbgProgress | (c.keepFailed ? 1u << WatchService::dbgKeepFailed : 0);
    DebugValue dbg(watchSvcDbg, bits);
    LogCapture log;
    ASSERT_TRUE(log.ok());
    size_t checks = 0;
    bool const ok = rewrap->rewrap(source, [&] {
      if (checks++ == 0) {
        std::string const mark = "-- changed --\n";
        messageText(MsgDebug, mark.c_str());
        if (c.removeSource) {
          EXPECT_EQ(std::remove(source.c_str()), 0);
          return true;
        }
        return false;
      }
      return true;
    });
    EXPECT_FALSE(ok) << c.what;
    // The progress lines between the change and the abort's call.
    std::string const text = log.bare();
    size_t const changed = text.find("-- changed --");
    size_t const aborted = text.find("abortSave(");
    ASSERT_NE(changed, std::string::npos) << c.what;
    ASSERT_NE(aborted, std::string::npos) << c.what << "\n" << text;
    ASSERT_LT(changed, aborted) << c.what;
    EXPECT_EQ(countOf(text.substr(changed, aborted - changed), " done\n"), c.polls) << c.what << "\n" << text;
    EXPECT_TRUE(log.has("WatchSvc::RewrapAction: " + source + ", complete, status=7, ")) << c.what << "\n" << text;
    EXPECT_EQ(fileExists(out / "long.mxf"), c.keepFailed) << c.what;
    if (!c.keepFailed) {
      EXPECT_TRUE(actFilesIn(out.path()).empty()) << c.what;
    }
  }
}

// A rewrap that cannot start: the source does not open, or the output is
// there already and may not be replaced (what is there stays as it was).
TEST(WatchRewrap, RefusedRewrapsLeaveOtherFilesAlone) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const clip = actClip();
  ASSERT_FALSE(clip.empty());
  ActPace pace;
  DebugValue errors(watchSvcDbg, 1u << WatchService::dbgErrors);
  TempDir in, out;
  std::string const source = actCopyInto(in, clip, "clip.mxf");
  std::string const taken = out.file("clip.mov", "not ours");
  struct {
    char const* what;
    std::string file;
    char const* replace;
    bool ok;
    char const* logged;
  } const cases[] = {
      {"no source", in / "none.mxf", "0", false, "WatchSvc::RewrapAction: could not open "},
      {"output there", source, "0", false, ", complete, status=13, "},
      {"output replaced", source, "1", true, nullptr},
  };
  for (auto const& c : cases) {
    std::unique_ptr<RewrapAction> const rewrap =
        rewrapOf({{"output", out.path()}, {"format", "mov"}, {"replace", c.replace}, {"nort", "1"}});
    ASSERT_TRUE(rewrap);
    LogCapture log;
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(rewrap->rewrap(c.file, [] { return true; }), c.ok) << c.what << "\n" << log.bare();
    if (c.logged) {
      EXPECT_TRUE(log.has(c.logged)) << c.what << "\n" << log.bare();
    }
    if (!c.ok) {
      EXPECT_EQ(readFile(taken), "not ours") << c.what;
    }
  }
  // Every attempt of the open is named with the attempts left.
  LogCapture log;
  ASSERT_TRUE(log.ok());
  std::unique_ptr<RewrapAction> const rewrap = rewrapOf({{"output", out.path()}, {"format", "mov"}});
  EXPECT_FALSE(rewrap->rewrap(in / "none.mxf", [] { return true; }));
  std::vector<std::string> lines;
  for (std::string const& line : linesOf(log.bare()))
    if (contains(line, "could not open")) lines.push_back(line);
  std::vector<std::string> expected;
  for (int left = 4; left >= 0; --left)
    expected.push_back("WatchSvc::RewrapAction: could not open " + (in / "none.mxf") + ", " + std::to_string(left) +
                       " retries left");
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(actProbe(taken, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames"), "25");
}

}  // namespace
