// The watch-folder service from end to end: a configuration sent as the
// host sends it, movies that ffmpeg made dropped into the watched folder,
// and what the rules leave behind, checked by ffprobe.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "api/vxmovieerror.h"
#include "fileio/fileiodebug.h"
#include "portprocess.h"
#include "vxtest.h"
#include "watch/watchdebug.h"
#include "watch/watchfolder.h"

using namespace vxtest;
using WatchService::WatchFolder;

namespace {

// A set command with one watch folder: movies with the suffix "mxf" are
// rewrapped into QuickTime in out and then deleted; when that fails they
// are moved into failed.
std::string svcConfig(std::string const& in, std::string const& out, std::string const& failed) {
  return "<watchSvc version=\"1\"><set><watchfolders><watchfolder>"
         "<folder>" + in + "</folder><maxworkers>2</maxworkers><rules><rule>"
         "<conditions><condition><variable>file.extension</variable><op>==</op>"
         "<values><value>mxf</value></values></condition></conditions>"
         "<actions>"
         "<action><name>rewrap</name><arguments>"
         "<argument><name>output</name><value>" + out + "</value></argument>"
         "<argument><name>format</name><value>.mov</value></argument>"
         "<argument><name>nort</name><value>1</value></argument>"
         "</arguments></action>"
         "<action><name>delete</name></action>"
         "</actions>"
         "<failactions><action><name>move</name><arguments>"
         "<argument><name>output</name><value>" + failed + "</value></argument>"
         "</arguments></action></failactions>"
         "</rule></rules></watchfolder></watchfolders></set></watchSvc>";
}

// A set command whose one folder rewraps every file into out, in real time.
std::string svcRewrapConfig(std::string const& in, std::string const& out) {
  return "<watchSvc version=\"1\"><set><watchfolders><watchfolder>"
         "<folder>" + in + "</folder><rules><rule><actions>"
         "<action><name>rewrap</name><arguments>"
         "<argument><name>output</name><value>" + out + "</value></argument>"
         "<argument><name>format</name><value>mxf</value></argument>"
         "</arguments></action>"
         "</actions></rule></rules></watchfolder></watchfolders></set></watchSvc>";
}

// Sends the command; the reply's result.
std::string svcSend(std::string const& text) {
  xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "cmd.xml", nullptr, XML_PARSE_NONET);
  if (!doc) return "(no document)";
  char* reply = WatchFolder::ParseXmlMsg(doc, false);
  xmlFreeDoc(doc);
  std::string const answer = reply ? reply : "";
  xmlFree(reply);
  size_t const a = answer.find("<result>"), b = answer.find("</result>");
  return a == std::string::npos || b == std::string::npos ? answer : answer.substr(a + 8, b - a - 8);
}

std::string svcProbe(std::string const& path, std::string const& what) {
  std::string out = run("ffprobe -v error " + what + " -of csv=p=0 '" + path + "' 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

class WatchEndToEnd : public testing::Test {
protected:
  void TearDown() override { WatchFolder::destroyAll(); }
};

// One movie is rewrapped and then deleted; one whose output name is taken
// fails and goes to the failed folder, the taken file untouched; a file no
// rule matches stays where it was.
TEST_F(WatchEndToEnd, DroppedMoviesAreRewrappedOrSetAside) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const clip = ffmpegSource(
      "svc_clip.mxf", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v mpeg2video "
                      "-g 1 -pix_fmt yuv422p -b:v 4M -c:a pcm_s16le -threads 1 -f mxf");
  ASSERT_FALSE(clip.empty());
  DebugValue delay(watchSvcDelayMs, 20);
  DebugValue poll(fileWatchDelay, 20);
  DebugValue openWait(watchSvcOpenWaitMs, 5);
  DebugValue progress(watchSvcPollMs, 20);
  DebugValue workers(watchSvcDbg, 1u << WatchService::dbgWorkers);
  TempDir in, out, failed, staging;
  std::string const taken = out.file("taken.mov", "not ours");
  LogCapture log;
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(svcSend(svcConfig(in.path(), out.path(), failed.path())), "1");
  // Movies arrive by a rename from a folder of the same file system, dated
  // an hour back (a file written a moment ago counts as still recorded).
  for (char const* name : {"clip.mxf", "taken.mxf", "notes.txt"}) {
    std::string const staged = staging / name;
    run("cp '" + clip + "' '" + staged + "' && touch -d '-1 hour' '" + staged + "' && mv '" + staged + "' '" +
        (in / name) + "'");
  }
  struct {
    std::string file;
    std::string outcome;   // the message that ends its processing
    std::string where;     // where it is afterwards ("" for nowhere)
  } const cases[] = {
      {in / "clip.mxf", "D WatchSvc: processing ended for " + (in / "clip.mxf") + " with success.\n", ""},
      {in / "taken.mxf", "E WatchSvc: processing ended for " + (in / "taken.mxf") + " with failure.\n",
       failed / "taken.mxf"},
  };
  for (auto const& c : cases) {
    EXPECT_TRUE(eventually([&] { return log.has(c.outcome); }, 120000)) << c.file << "\n" << log.bare();
    EXPECT_FALSE(fileExists(c.file)) << c.file;
    if (!c.where.empty()) {
      EXPECT_TRUE(fileExists(c.where)) << c.where;
    }
  }
  std::string const made = out / "clip.mov";
  EXPECT_EQ(svcProbe(made, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames"),
            svcProbe(clip, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames"));
  EXPECT_EQ(svcProbe(made, "-select_streams a:0 -show_entries stream=codec_type"), "audio");
  EXPECT_EQ(frameHashes(made, "v"), frameHashes(clip, "v"));
  EXPECT_EQ(readFile(taken), "not ours");
  // The lock files are gone with the processing; the unmatched file stays.
  EXPECT_EQ(linesOf(run("cd '" + in.path() + "' && ls -A")), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(log.count("processing started"), 2u) << log.bare();
}

// Destroying the folders while a rewrap copies: the rewrap sees its folder
// stop at its next check, aborts the save and removes what it wrote, and
// the destruction, which waits for the file in progress, returns.
TEST_F(WatchEndToEnd, DestroyingTheFolderAbortsARunningRewrap) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const clip = ffmpegSource(
      "svc_long.mxf", "-f lavfi -i testsrc=size=160x120:rate=25 -t 8 -c:v mpeg2video -g 1 -pix_fmt yuv422p -b:v 2M "
                      "-threads 1 -f mxf");
  ASSERT_FALSE(clip.empty());
  DebugValue delay(watchSvcDelayMs, 20);
  DebugValue poll(fileWatchDelay, 20);
  DebugValue progress(watchSvcPollMs, 20);
  DebugValue bits(watchSvcDbg, 1u << WatchService::dbgProgress);
  DebugValue calls(mediaApiDbg, 1u << mediaApiDbgCalls);
  TempDir in, out, staging;
  LogCapture log;
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(svcSend(svcRewrapConfig(in.path(), out.path())), "1");
  std::string const staged = staging / "long.mxf";
  std::string const source = in / "long.mxf";
  run("cp '" + clip + "' '" + staged + "' && touch -d '-1 hour' '" + staged + "' && mv '" + staged + "' '" + source +
      "'");
  // Frames are moving: the save is in its copy loop.
  ASSERT_TRUE(eventually([&] { return log.has(source + ", 2 of "); }, 120000)) << log.bare();
  messageText(MsgDebug, "-- destroying --\n");
  WatchFolder::destroyAll();
  std::string const text = log.bare();
  size_t const mark = text.find("-- destroying --");
  size_t const aborted = text.find("abortSave(", mark);
  ASSERT_NE(aborted, std::string::npos) << text;
  // At most ten polls pass before the check that sees the stop (one more
  // may be on its way while the stop comes).
  EXPECT_LE(countOf(text.substr(mark, aborted - mark), " done\n"), 11u) << text;
  EXPECT_TRUE(log.has("WatchSvc::RewrapAction: " + source + ", complete, status=7, ")) << text;
  EXPECT_TRUE(log.has("E WatchSvc: processing ended for " + source + " with failure.\n")) << log.text();
  EXPECT_TRUE(linesOf(run("cd '" + out.path() + "' && find . -type f")).empty());
  EXPECT_TRUE(fileExists(source));
}

// The service as a host runs it: "vxmediad --watch-config FILE.xml" takes
// the configuration, and a movie dropped into the folder comes out
// rewrapped while the server runs.
TEST(WatchHost, VxmediadRunsTheConfiguration) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const clip = ffmpegSource(
      "svc_host.mxf", "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v mpeg2video -g 1 -pix_fmt yuv422p -b:v 4M "
                      "-threads 1 -f mxf");
  ASSERT_FALSE(clip.empty());
  TempDir in, out, failed, staging, work;
  std::string const config = work.file("watch.xml", svcConfig(in.path(), out.path(), failed.path()));
  std::string const log = work / "vxmediad.log";
  PortProcess server({VX_VXMEDIAD, "--port", "0", "--no-portmap", "--log", log, "--debug", "watchSvcDelayMs=20",
                      "--debug", "fileWatchDelay=20", "--debug", "watchSvcOpenWaitMs=5", "--debug",
                      "watchSvcPollMs=20", "--watch-config", config});
  ASSERT_NE(server.port(), 0u) << readFile(log);
  std::string const staged = staging / "clip.mxf";
  run("cp '" + clip + "' '" + staged + "' && touch -d '-1 hour' '" + staged + "' && mv '" + staged + "' '" +
      (in / "clip.mxf") + "'");
  std::string const made = out / "clip.mov";
  EXPECT_TRUE(eventually([&] { return fileExists(made) && !fileExists(in / "clip.mxf"); }, 120000)) << readFile(log);
  EXPECT_EQ(svcProbe(made, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames"),
            svcProbe(clip, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames"));
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
