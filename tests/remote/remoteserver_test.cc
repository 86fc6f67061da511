// vxmediad end to end: a remote copier copies an ffmpeg-made MXF under the
// mount root to QuickTime; procedures answer and log as the clients rely
// on; peers outside loopback are dropped unless allowed; SIGTERM ends the
// server cleanly.
#include <ifaddrs.h>
#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "api/vxmovieerror.h"
#include "remoteserver_testutil.h"
#include "vxmovie.h"
#include "zirozidcopier.h"

namespace {

using remotetest::RawClient;
using remotetest::Vxmediad;
using vxtest::DebugValue;
using vxtest::run;

// What ffprobe says of a movie's video stream and length.
std::string probeSummary(std::string const& path) {
  return run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
             "stream=codec_name,width,height,nb_read_frames -of compact '" + path + "' 2>&1");
}

TEST(RemoteServer, CopierCopiesANetworkNameUnderTheMountRootToQuickTime) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  Vxmediad server({"--debug", "remoteMediaApiDbg=1"});
  ASSERT_NE(server.port(), 0u);
  ASSERT_EQ(mkdir(server.path("127.0.0.1").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(server.path("127.0.0.1/share").c_str(), 0755), 0);
  std::string const src = server.path("127.0.0.1/share/clip.mxf");
  run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v mpeg2video -g 1 "
      "-pix_fmt yuv422p -b:v 8M -threads 1 -f mxf '" + src + "' 2>&1");
  ASSERT_TRUE(vxtest::fileExists(src));
  // An hour old: the copier follows a source written just now as a
  // recording.
  run("touch -d '-1 hour' '" + src + "'");

  // The same copy made here, for the description and the pictures.
  vxtest::TempDir here;
  ZiRozidCopier local;
  local.setCopyType(1);
  ASSERT_TRUE(local.addSourceTracks(src.c_str()));
  ASSERT_TRUE(local.setDestination((here / "clip.mov").c_str(), true));
  ASSERT_TRUE(local.copy());
  ZiRozidInfo localInfo{};
  ASSERT_TRUE(local.getDstInfo(localInfo));
  std::string const localText = localInfo.clipProperties ? localInfo.clipProperties : "";

  DebugValue port(mediaApiRpcPort, server.port());
  ZiRozidCopier remote;
  ASSERT_TRUE(remote.setRemoteHost("127.0.0.1"));
  remote.setCopyType(1);
  ASSERT_TRUE(remote.addSourceTracks("\\\\127.0.0.1\\share\\clip.mxf"));
  ASSERT_TRUE(remote.setDestination("//127.0.0.1/share\\clip.mov", true));
  // copy() polls the server's done and progress until the copy ends.
  ASSERT_TRUE(remote.copy());
  VxCopyProgress const progress = remote.getProgress();
  EXPECT_EQ(progress.framesDone, 25u);
  EXPECT_EQ(progress.totalFrames, 25u);
  ZiRozidInfo info{};
  ASSERT_TRUE(remote.getDstInfo(info));
  ASSERT_NE(info.clipProperties, nullptr);
  EXPECT_EQ(std::string(info.clipProperties), localText);
  EXPECT_EQ(info.endFrame, localInfo.endFrame);
  EXPECT_EQ(info.numTracks, localInfo.numTracks);

  std::string const out = server.path("127.0.0.1/share/clip.mov");
  EXPECT_EQ(probeSummary(out), probeSummary(here / "clip.mov"));
  EXPECT_TRUE(vxtest::contains(probeSummary(out), "nb_read_frames=25")) << probeSummary(out);
  EXPECT_EQ(vxtest::frameHashes(out, "v"), vxtest::frameHashes(src, "v"));

  std::string const log = server.log();
  EXPECT_TRUE(vxtest::contains(log, "convertFilename(\\\\127.0.0.1\\share\\clip.mxf) --> " + src)) << log;
  EXPECT_TRUE(vxtest::contains(log, "copyDone(")) << log;
  EXPECT_TRUE(vxtest::contains(log, " --> true,true")) << log;
}

// One request of the table below: it answers a text, and the server's log
// holds what it did.
struct ProcCase {
  char const* what;
  std::function<std::string(CLIENT*, unsigned copier)> call;
  std::string answer;
  std::vector<std::string> logged;
};

std::string doneText(copyDone_out const* r) {
  return r ? std::string(r->done ? "done" : "running") + "/" + (r->result ? "ok" : "failed") : "no answer";
}

TEST(RemoteServer, ProceduresAnswerAndLogAsClientsExpect) {
  Vxmediad server({"--debug", "remoteMediaApiDbg=1", "--debug", "mediaApiDbg=1"});
  ASSERT_NE(server.port(), 0u);
  RawClient client(server.port());
  ASSERT_NE(client.get(), nullptr);
  create_data create{0};
  uint* made = vxmediacopiercreate_1(&create, client.get());
  ASSERT_NE(made, nullptr);
  unsigned const copier = *made;
  ZiRozidCopierRec* here = ziRozidCopierCreate();
  std::string const typeZeroSuffix = ziRozidGetOutputSuffix(here, static_cast<ZiRozidFileType>(0));
  ziRozidCopierDestroy(here);

  std::vector<ProcCase> const cases = {
      {"an unknown debug variable still answers 0",
       [](CLIENT* c, unsigned) {
         setDebugBit_data d{const_cast<char*>("noSuchVariable"), const_cast<char*>("noSuchBit")};
         uint* r = vxmoviesetdebugbitname_1(&d, c);
         return r ? std::to_string(*r) : "no answer";
       },
       "0",
       {"rpc: vxMovieSetDebugBitName(\"noSuchVariable\",\"noSuchBit\")"}},
      {"rate 9 is passed as 0 and logged invalid",
       [](CLIENT* c, unsigned h) {
         setDefaultFrameRate_data d{0, h, 9};
         return vxmediasetdefaultframerate_1(&d, c) ? "answered" : "no answer";
       },
       "answered",
       {",invalid)", "ZiRozidCopier::setDefaultVideoRate(0)"}},
      {"file type 40 asks for the suffix of type 0",
       [](CLIENT* c, unsigned h) {
         getOutputSuffix_data d{0, h, 40};
         name_str* r = vxmediagetoutputsuffix_1(&d, c);
         std::string const s = r && *r ? *r : "no answer";
         if (r) xdr_free(reinterpret_cast<xdrproc_t>(&xdr_name_str), reinterpret_cast<char*>(r));
         return s;
       },
       typeZeroSuffix,
       {"ZiRozidCopier::getOutputSuffix(0)"}},
      {"a copy never started is not done and not good",
       [](CLIENT* c, unsigned h) {
         copyDone_data d{0, h};
         return doneText(vxmediacopydone_1(&d, c));
       },
       "running/failed",
       {" --> false,false"}},
      {"an unknown copier is done and not good",
       [](CLIENT* c, unsigned h) {
         copyDone_data d{0, h + 1000};
         return doneText(vxmediacopydone_1(&d, c));
       },
       "done/failed",
       {" --> true,false"}},
      {"a copy of an unknown copier is refused",
       [](CLIENT* c, unsigned h) {
         copy_data d{0, h + 1000};
         bool_t* r = vxmediacopy_1(&d, c);
         return r ? std::string(*r ? "true" : "false") : "no answer";
       },
       "false",
       {"rpc: copy("}},
      {"a name outside the mount root is refused",
       [](CLIENT* c, unsigned h) {
         addSourceTracks_data d{0, h, const_cast<char*>("/etc/passwd")};
         bool_t* r = vxmediaaddsourcetracks_1(&d, c);
         return r ? std::string(*r ? "true" : "false") : "no answer";
       },
       "false",
       {"convertFilename(/etc/passwd): invalid"}},
  };
  for (ProcCase const& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.call(client.get(), copier), k.answer);
  }
  EXPECT_EQ(server.stop(), 0);
  std::string const log = server.log();
  for (ProcCase const& k : cases)
    for (std::string const& part : k.logged) EXPECT_TRUE(vxtest::contains(log, part)) << k.what << ": " << part;
}

// A non-loopback address of this machine, or "".
std::string outsideAddress() {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return "";
  std::string found;
  for (ifaddrs* a = all; a && found.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    in_addr const addr = reinterpret_cast<sockaddr_in const*>(a->ifa_addr)->sin_addr;
    if ((ntohl(addr.s_addr) >> 24) == 127) continue;
    if (inet_ntop(AF_INET, &addr, text, sizeof text)) found = text;
  }
  freeifaddrs(all);
  return found;
}

TEST(RemoteServer, PeersOutsideLoopbackAreRefusedUnlessAllowed) {
  std::string const outside = outsideAddress();
  if (outside.empty()) GTEST_SKIP() << "this machine has no address outside loopback";
  // A peer that is not allowed is dropped when it connects, before a byte
  // of its request is read: its call gets no answer.
  struct Row {
    std::vector<std::string> options;
    char const* from;
    bool served;
  } const rows[] = {
      {{"--bind", "0.0.0.0"}, "", true},
      {{"--bind", "0.0.0.0"}, outside.c_str(), false},
      {{"--bind", "0.0.0.0", "--allow", outside + "/32"}, outside.c_str(), true},
      {{"--bind", "0.0.0.0", "--allow", "10.0.0.0/8"}, outside.c_str(), false},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(std::string("from ") + (*row.from ? row.from : "loopback") + " with " + row.options.back());
    Vxmediad server(row.options);
    ASSERT_NE(server.port(), 0u);
    RawClient client(server.port(), row.from);
    ASSERT_NE(client.get(), nullptr);
    uint* r = vxmoviepingremotehost_1(nullptr, client.get());
    if (row.served) {
      EXPECT_EQ(client.status(), RPC_SUCCESS);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(*r, 0u);
    } else {
      EXPECT_EQ(r, nullptr);
      EXPECT_NE(client.status(), RPC_SUCCESS);
    }
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(vxtest::contains(server.log(), "dropped: the peer is not allowed"), !row.served) << server.log();
  }
}

TEST(RemoteServer, TermClosesRemoteMoviesAndEndsWithStatusZero) {
  Vxmediad server({"--debug", "remoteMediaApiDbg=1"});
  ASSERT_NE(server.port(), 0u);
  {
    DebugValue port(mediaApiRpcPort, server.port());
    EXPECT_EQ(VxMovie::pingRemoteHost("127.0.0.1"), 0);
  }
  // A movie whose client goes without a word.
  RawClient client(server.port());
  ASSERT_NE(client.get(), nullptr);
  vxMovieCreate_data d{0};
  ASSERT_NE(vxmoviecreate_1(&d, client.get()), nullptr);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(vxtest::contains(server.log(), "cleanOldHandles(true): deleting ")) << server.log();
}

// SIGTERM while copies run: the server cancels them on its way out, and no
// destination stays under its final name unless it is complete.
TEST(RemoteServer, TermDuringCopiesLeavesNoIncompleteDestination) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // Copies paced in real time: four seconds each, still running when the
  // signal comes.
  Vxmediad server({"--debug", "remoteMediaApiDbg=1", "--debug", "mediaCopierDbg=64"});
  ASSERT_NE(server.port(), 0u);
  ASSERT_EQ(mkdir(server.path("127.0.0.1").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(server.path("127.0.0.1/share").c_str(), 0755), 0);
  std::string const src = server.path("127.0.0.1/share/term.mxf");
  run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 "
      "-t 4 -c:v mpeg2video -g 1 -pix_fmt yuv422p -b:v 2M -c:a pcm_s16le -threads 1 -f mxf '" + src + "' 2>&1");
  ASSERT_TRUE(vxtest::fileExists(src));
  run("touch -d '-1 hour' '" + src + "'");
  char const* const names[] = {"term1.mov", "term2.mxf", "term3.mov"};
  DebugValue port(mediaApiRpcPort, server.port());
  // The hosts give up on the server that went without the usual waits.
  DebugValue reconnect(mediaApiRpcReconnectWait, 10);
  std::vector<std::unique_ptr<ZiRozidCopier>> copiers;
  for (char const* name : names) {
    copiers.emplace_back(new ZiRozidCopier);
    ZiRozidCopier& remote = *copiers.back();
    ASSERT_TRUE(remote.setRemoteHost("127.0.0.1"));
    ASSERT_TRUE(remote.addSourceTracks("\\\\127.0.0.1\\share\\term.mxf"));
    remote.setCopyType(1);
    ASSERT_TRUE(remote.setDestination(("//127.0.0.1/share/" + std::string(name)).c_str(), true));
  }
  std::vector<std::thread> copies;
  std::atomic<int> ended{0};
  for (auto& copier : copiers)
    copies.emplace_back([&ended, c = copier.get()] {
      (void)c->copy();
      ++ended;
    });
  // Once every copy has written into its file, the server is told to end.
  bool const running = vxtest::eventually(
      [&] {
        for (char const* name : names) {
          struct stat st;
          if (::stat(server.path(std::string("127.0.0.1/share/") + name).c_str(), &st) != 0 || st.st_size == 0)
            return false;
        }
        return true;
      },
      30000);
  EXPECT_TRUE(running) << server.log();
  EXPECT_EQ(ended.load(), 0) << "the copies were still running";
  EXPECT_EQ(server.stop(), 0);
  // The hosts stop waiting for the server that went.
  for (auto& copier : copiers) copier->cancel();
  for (std::thread& t : copies) t.join();
  int const frames = std::atoi(run("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                   "stream=nb_read_packets -of csv=p=0 '" + src + "' 2>&1").c_str());
  ASSERT_EQ(frames, 100);
  for (char const* name : names) {
    std::string const dst = server.path(std::string("127.0.0.1/share/") + name);
    if (!vxtest::fileExists(dst)) continue;
    // A copy that ended before the signal is whole.
    int const copied = std::atoi(run("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                     "stream=nb_read_packets -of csv=p=0 '" + dst + "' 2>&1").c_str());
    EXPECT_EQ(copied, frames) << name << " stays incomplete under its final name";
  }
  // Nothing else is left beside the source: no media file of a copy, no
  // probe of the follow-behind.
  for (std::string const& left : vxtest::linesOf(run("ls -A '" + server.path("127.0.0.1/share") + "'"))) {
    if (left.empty() || left == "term.mxf") continue;
    EXPECT_TRUE(vxtest::fileExists(server.path("127.0.0.1/share/" + left)) &&
                (left == names[0] || left == names[1] || left == names[2]))
        << left;
  }
}

#ifdef VX_MOVIECOPY
// The example host of the README run against the server: a movie under the
// mount root opened there and copied there by a remote copier into
// QuickTime. The port comes from a settings file, or from the port mapper
// when the test that registers the server runs it.
std::string exampleHostCopies(Vxmediad const& server, std::string const& settings) {
  std::string const src = server.path("in.mxf");
  run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 "
      "-t 1 -c:v mpeg2video -g 1 -pix_fmt yuv422p -b:v 8M -c:a pcm_s16le -threads 1 -f mxf '" + src + "' 2>&1");
  if (!vxtest::fileExists(src)) return "no source";
  run("touch -d '-1 hour' '" + src + "'");
  std::string const copy = server.path("copy.mov");
  std::string const env = settings.empty() ? std::string() : "ZIROZIDRC='" + settings + "' ";
  // Standard error apart: a sanitizer build adds its own lines there.
  std::string const err = server.path("moviecopy.err");
  std::string const out = run(env + std::string(VX_MOVIECOPY) + " --host 127.0.0.1 '" + src + "' '" + copy + "' 2>'" +
                              err + "'; echo exit=$?");
  std::string const why = out + "(standard error:)\n" + vxtest::readFile(err);
  std::vector<std::string> const lines = vxtest::linesOf(out);
  EXPECT_FALSE(lines.empty()) << why;
  if (lines.empty()) return out;
  EXPECT_EQ(lines.front(), src + ": 2 track(s), 1 media file(s), frames 0 to 25 at 25 Hz, video duration 25") << why;
  EXPECT_TRUE(vxtest::contains(out, "copied 25 of 25 frames\n")) << why;
  EXPECT_TRUE(vxtest::contains(out, "copied to " + copy + "\n")) << why;
  // The copy's picture size in its track line is the one ffprobe reads.
  std::string size = run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 '" +
                         copy + "' 2>&1");
  while (!size.empty() && (size.back() == '\n' || size.back() == 'x')) size.pop_back();
  EXPECT_EQ(size, "160x120");
  EXPECT_TRUE(vxtest::contains(out, "track 0: mpeg video, " + size + " at 25.00 Hz\n")) << why;
  EXPECT_EQ(lines.back(), "exit=0") << why;
  EXPECT_EQ(probeSummary(copy), probeSummary(src)) << why;
  return out;
}

TEST(RemoteServer, ExampleHostCopiesThroughTheServer) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  Vxmediad server;
  ASSERT_NE(server.port(), 0u);
  vxtest::TempDir dir;
  std::string const rc = dir.file("rc", "debug mediaApiRpcPort " + std::to_string(server.port()) + "\n");
  exampleHostCopies(server, rc);
  EXPECT_EQ(server.stop(), 0);
}
#endif

// The real port mapper: the server registers the program with rpcbind and a
// client that knows no port finds it there. Run alone by CTest (label
// portmap); with CI=true a machine without rpcbind fails it.
TEST(RemotePortmap, DISABLED_ClientFindsTheServerThroughThePortMapper) {
  if (vxtest::run("pgrep -x rpcbind").empty()) {
    char const* ci = getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "rpcbind is not running";
    GTEST_SKIP() << "rpcbind is not running";
  }
  Vxmediad server({}, true);
  ASSERT_NE(server.port(), 0u);
  DebugValue port(mediaApiRpcPort, 0);
  EXPECT_EQ(VxMovie::pingRemoteHost("127.0.0.1"), 0);
  VxSwVersion const remote = VxMovie::getRemoteSwVersion("127.0.0.1");
  VxSwVersion const mine = VxMovie::getThisSwVersion();
  EXPECT_EQ(std::memcmp(&remote, &mine, sizeof mine), 0);
  EXPECT_TRUE(vxtest::contains(run("rpcinfo -p 127.0.0.1 2>&1"), "12753")) << run("rpcinfo -p 127.0.0.1 2>&1");
#ifdef VX_MOVIECOPY
  // The server page's commands as shown: the example host finds the server
  // through the port mapper.
  if (vxtest::haveFfmpeg()) exampleHostCopies(server, "");
#endif
  EXPECT_EQ(server.stop(), 0);
  EXPECT_FALSE(vxtest::contains(run("rpcinfo -p 127.0.0.1 2>&1"), "12753"));
}

}  // namespace
