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
#include "watch/watchfolder.h"
#include "watch/watchrules.h"

using namespace vxtest;
using WatchService::Action;
using WatchService::RewrapAction;
using WatchService::Rule;
using WatchService::WatchFolder;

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
// all.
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
    // The change comes at the first check; a stopped folder stays stopped.
    size_t checks = 0;
    bool const ok = rewrap->rewrap(source, [&] {
      if (checks++ == 0) {
        messageText(MsgDebug, "-- changed --\n");
        if (c.removeSource) {
          EXPECT_EQ(std::remove(source.c_str()), 0);
        }
      }
      return c.removeSource;
    });
    EXPECT_FALSE(ok) << c.what;
    // The progress lines between the change and the first abort. (A save
    // that is not yet copying may miss an abort; the next check repeats it.)
    std::string const text = log.bare();
    size_t const changed = text.find("-- changed --");
    size_t const aborted = text.find("abortSave(");
    ASSERT_NE(changed, std::string::npos) << c.what;
    ASSERT_NE(aborted, std::string::npos) << c.what << "\n" << text;
    ASSERT_LT(changed, aborted) << c.what;
    EXPECT_EQ(countOf(text.substr(changed, aborted - changed), " done\n"), c.polls) << c.what << "\n" << text;
    EXPECT_TRUE(log.has("WatchSvc::RewrapAction: " + source + ", complete, status=7, ")) << c.what << "\n" << text;
    // The save itself takes away what an aborted copy made: nothing
    // partial stays under the output's name, "keepfailed" or not.
    EXPECT_FALSE(fileExists(out / "long.mxf")) << c.what;
    EXPECT_TRUE(actFilesIn(out.path()).empty()) << c.what;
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
  std::string const sourceSum = run("md5sum < '" + source + "'");
  struct {
    char const* what;
    std::string file;
    std::string output;
    char const* format;
    char const* replace;
    bool ok;
    char const* logged;
  } const cases[] = {
      {"no source", in / "none.mxf", out.path(), "mov", "0", false, "WatchSvc::RewrapAction: could not open "},
      {"output there", source, out.path(), "mov", "0", false, ", complete, status=13, "},
      {"output is the source", source, in.path(), "mxf", "1", false, " is the file itself\n"},
      {"output is the source, no replace", source, in.path() + "/", ".mxf", "0", false, " is the file itself\n"},
      {"output replaced", source, out.path(), "mov", "1", true, nullptr},
  };
  for (auto const& c : cases) {
    std::unique_ptr<RewrapAction> const rewrap =
        rewrapOf({{"output", c.output}, {"format", c.format}, {"replace", c.replace}, {"nort", "1"}});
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
    EXPECT_EQ(run("md5sum < '" + source + "'"), sourceSum) << c.what;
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

// A folder that is not watched: the actions below other than the rewrap
// only pass it on.
WatchFolder& actIdleFolder() {
  static WatchFolder* folder = new WatchFolder("/nonexistent-watch-folder", 1);
  return *folder;
}

std::unique_ptr<Action> actionOf(char const* name, ActArgs const& args) {
  return std::unique_ptr<Action>(Action::create(name, args));
}

// The rewrap through the folder it runs for: a folder that is not watched
// (any more) ends the save at the first check.
TEST(WatchRewrap, StoppedFolderEndsTheSave) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const clip = actLongClip();
  ASSERT_FALSE(clip.empty());
  ActPace pace;
  TempDir in, out;
  std::string const source = actCopyInto(in, clip, "long.mxf");
  std::unique_ptr<Action> const rewrap = actionOf("rewrap", {{"output", out.path()}, {"format", "mxf"}});
  ASSERT_TRUE(rewrap);
  ASSERT_FALSE(actIdleFolder().isWatching());
  LogCapture log;
  ASSERT_TRUE(log.ok());
  EXPECT_FALSE(rewrap->execute(source, actIdleFolder()));
  EXPECT_TRUE(log.has("WatchSvc::RewrapAction: " + source + ", complete, status=7, ")) << log.bare();
  EXPECT_TRUE(actFilesIn(out.path()).empty());
  EXPECT_TRUE(fileExists(source));
}

TEST(WatchMove, RenamesIntoTheOutputFolder) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const clip = actClip();
  ASSERT_FALSE(clip.empty());
  ActPace pace;
  DebugValue dbg(watchSvcDbg, 1u << WatchService::dbgWorkers | 1u << WatchService::dbgErrors);
  struct {
    char const* what;
    char const* output;    // below the test's folder
    bool source;           // whether the source is there
    bool ok;
    char const* logged;
  } const cases[] = {
      {"into done", "done", true, true, ", complete, status=0\n"},
      {"into done/ with its slash", "done/", true, true, ", complete, status=0\n"},
      {"into a folder made for it", "made/deeper", true, true, ", complete, status=0\n"},
      {"a movie of that name there", "taken", true, false, ", complete, status="},
      {"no source", "done", false, false, ", 0 retries left\n"},
  };
  for (auto const& c : cases) {
    TempDir dir;
    run("mkdir '" + (dir / "done") + "'");
    std::string const source = c.source ? actCopyInto(dir, clip, "in/clip.mxf") : dir / "in/clip.mxf";
    actCopyInto(dir, clip, "taken/clip.mxf");
    std::unique_ptr<Action> const move = actionOf("move", {{"output", dir / c.output}});
    ASSERT_TRUE(move);
    LogCapture log;
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(move->execute(source, actIdleFolder()), c.ok) << c.what << "\n" << log.bare();
    EXPECT_TRUE(log.has(std::string("WatchSvc::MoveAction: ") + (c.source ? "" : "could not open ") + source + c.logged))
        << c.what << "\n" << log.bare();
    std::string const outDir = dir / c.output;
    std::string const moved = outDir + (outDir.back() == '/' ? "" : "/") + "clip.mxf";
    EXPECT_EQ(fileExists(moved), c.ok || std::string(c.output) == "taken") << c.what;
    EXPECT_EQ(fileExists(source), c.source && !c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(actProbe(moved, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames"), "25");
    }
  }
}

TEST(WatchDelete, RemovesTheFileOrSaysWhyNot) {
  TempDir dir;
  struct {
    char const* what;
    unsigned bits;
    std::string file;
    bool ok;
    std::string logged;   // "" for nothing
  } const cases[] = {
      {"removed", 1u << WatchService::dbgWorkers, dir.file("a.mxf", "x"), true,
       "WatchSvc::DeleteAction: " + (dir / "a.mxf") + ", complete\n"},
      {"removed quietly", 0, dir.file("b.mxf", "x"), true, ""},
      {"not there", 1u << WatchService::dbgErrors, dir / "none.mxf", false,
       "WatchSvc::DeleteAction: could not delete " + (dir / "none.mxf") + "\n"},
      {"a folder with files", 1u << WatchService::dbgWorkers, dir.file("sub/c.mxf", "x").empty() ? "" : dir / "sub",
       false, "WatchSvc::DeleteAction: could not delete " + (dir / "sub") + "\n"},
      {"not there, quietly", 0, dir / "none.mxf", false, ""},
  };
  std::unique_ptr<Action> const remove = actionOf("delete", {});
  ASSERT_TRUE(remove);
  for (auto const& c : cases) {
    DebugValue dbg(watchSvcDbg, c.bits);
    LogCapture log;
    ASSERT_TRUE(log.ok());
    bool const there = fileExists(c.file);
    EXPECT_EQ(remove->execute(c.file, actIdleFolder()), c.ok) << c.what;
    EXPECT_EQ(log.bare(), c.logged) << c.what;
    EXPECT_EQ(fileExists(c.file), there && !c.ok) << c.what;
  }
}

// A rule runs its actions until one fails; then its fail actions until one
// of them fails. Deletes carry an argument of no effect that tells them
// apart in the messages.
TEST(WatchRule, ActionsThenFailActionsUntilOneFails) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const clip = actClip();
  ASSERT_FALSE(clip.empty());
  ActPace pace;
  DebugValue dbg(watchSvcDbg, 1u << WatchService::dbgRules);
  struct Step {
    char const* name;
    ActArgs args;
  };
  Step const moveDone = {"move", {{"output", "done"}}};
  Step const moveNowhere = {"move", {{"output", "taken"}}};
  Step const delete1 = {"delete", {{"n", "1"}}};
  Step const delete2 = {"delete", {{"n", "2"}}};
  struct {
    char const* what;
    std::vector<Step> actions;
    std::vector<Step> failActions;
    bool ok;
    std::vector<std::string> ran;   // "Action x returned y" / "Fail action x returned y"
    char const* where;              // where the file is afterwards: "in", "done" or "gone"
  } const cases[] = {
      {"success", {moveDone}, {delete1}, true, {"Action move{output=done} returned true"}, "done"},
      {"first action fails",
       {moveNowhere, delete1},
       {},
       false,
       {"Action move{output=taken} returned false"},
       "in"},
      {"fail actions until one fails",
       {moveNowhere},
       {moveDone, delete1, delete2},
       false,
       {"Action move{output=taken} returned false", "Fail action move{output=done} returned true",
        "Fail action delete{n=1} returned false"},
       "done"},
      {"a later action fails",
       {delete1, moveDone},
       {delete2},
       false,
       {"Action delete{n=1} returned true", "Action move{output=done} returned false",
        "Fail action delete{n=2} returned false"},
       "gone"},
  };
  for (auto const& c : cases) {
    TempDir dir;
    run("mkdir '" + (dir / "done") + "'");
    std::string const source = actCopyInto(dir, clip, "in/clip.mxf");
    actCopyInto(dir, clip, "taken/clip.mxf");
    std::unique_ptr<Rule> rule(Rule::create());
    auto made = [&](Step const& s) {
      ActArgs args = s.args;
      if (args.count("output")) args["output"] = dir / args["output"];
      Action* a = Action::create(s.name, args);
      EXPECT_TRUE(a) << s.name;
      return a;
    };
    for (Step const& s : c.actions) rule->addAction(*made(s));
    for (Step const& s : c.failActions) rule->addFailAction(*made(s));
    DebugValue workers(watchSvcDbg, 1u << WatchService::dbgRules | 1u << WatchService::dbgWorkers);
    LogCapture log;
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(rule->execute(source, actIdleFolder()), c.ok) << c.what;
    std::vector<std::string> ran;
    std::string const outDir = dir.path() + "/";
    for (std::string line : linesOf(log.bare())) {
      size_t const with = line.find(" with filename=");
      size_t const returned = line.find(" returned ");
      if (with == std::string::npos || returned == std::string::npos) continue;
      line.erase(with, returned - with);
      for (size_t at; (at = line.find(outDir)) != std::string::npos;) line.erase(at, outDir.size());
      ran.push_back(line);
    }
    EXPECT_EQ(ran, c.ran) << c.what << "\n" << log.bare();
    EXPECT_TRUE(log.has("D WatchSvc: processing started for " + source + "...\n")) << c.what;
    EXPECT_TRUE(log.has(std::string(c.ok ? "D" : "E") + " WatchSvc: processing ended for " + source + " with " +
                        (c.ok ? "success" : "failure") + ".\n"))
        << c.what << "\n" << log.text();
    EXPECT_EQ(fileExists(source), std::string(c.where) == "in") << c.what;
    EXPECT_EQ(fileExists(dir / "done/clip.mxf"), std::string(c.where) == "done") << c.what;
  }
}

}  // namespace
