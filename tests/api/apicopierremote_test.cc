// The media copier made remote, against the scripted test server on the
// loopback interface: each call's request with the server's copier handle
// and the reply it brings back, refusals, the timed-out latch, and remote
// copies polled until they end, fail or lose their server.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/vxmedia.h"
#include "api/vxmediawire.h"
#include "api/vxmovieerror.h"
#include "api/zirozidcopierimpl.h"
#include "tests/api/apiserver_testutil.h"
#include "vxtest.h"
#include "xdrfill.h"
#include "zirozidcopier.h"

using namespace vxtest;
using apitest::RpcServer;

namespace {

// The wire form of 32-bit words and of a text, in hex as the server logs.
std::string remoteWords(std::vector<uint32_t> const& words) {
  std::string out;
  char w[9];
  for (uint32_t v : words) {
    std::snprintf(w, sizeof w, "%08x", v);
    out += w;
  }
  return out;
}

std::string remoteText(std::string const& s) {
  std::string out = remoteWords({static_cast<uint32_t>(s.size())});
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  for (size_t i = s.size(); i % 4; ++i) out += "00";
  return out;
}

// The requests of one procedure that reached the server, as logged.
std::vector<std::string> requestsOf(RpcServer const& server, unsigned proc) {
  std::vector<std::string> found;
  std::string const prefix = std::to_string(proc) + " ";
  for (std::string const& line : server.calls())
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  return found;
}

// The "[address]" that starts a copier's log lines.
std::string tagOf(ZiRozidCopier const& c) {
  char t[32];
  std::snprintf(t, sizeof t, "[%p]", static_cast<void const*>(&c));
  return t;
}

// The record the server makes up for a procedure from its seed.
template <class Rec> Rec filledReply(bool_t (*routine)(XDR*, Rec*), unsigned seed) {
  Rec r;
  std::memset(&r, 0, sizeof r);
  xdrfill::fill(reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(routine)), &r, seed);
  return r;
}

constexpr uint32_t kRemoteHandle = 41;
constexpr uint32_t kRemoteClient = 1;   // what the server gives every client

TEST(ApiCopierRemote, EachCallSendsItsArgumentsAndReturnsTheServersReply) {
  RpcServer server({"--answer", "3=41", "--answer", "5=1", "--answer", "6=1", "--answer", "7=1", "--answer", "8=1",
                    "--answer", "9=1", "--answer", "11=0", "--answer", "12=1", "--answer", "15=1", "--answer",
                    "21=1", "--seed", "18=19"});
  ASSERT_NE(server.port(), 0u);
  DebugValue port(mediaApiRpcPort, server.port());
  auto* copier = new ZiRozidCopier;
  ZiRozidCopier& c = *copier;
  ASSERT_TRUE(c.setRemoteHost("127.0.0.1"));
  EXPECT_TRUE(c.getImpl()->isRemote());
  EXPECT_EQ(c.getImpl()->copierHandle, kRemoteHandle);
  EXPECT_EQ(requestsOf(server, 3), std::vector<std::string>{remoteWords({kRemoteClient})});
  // Made remote, it cannot be made remote again.
  EXPECT_FALSE(c.setRemoteHost("127.0.0.1"));
  EXPECT_EQ(requestsOf(server, 3).size(), 1u);

  struct Case {
    char const* what;
    std::function<std::string()> call;   // the result as text
    unsigned proc;
    std::string args;                    // after the client id and handle
    std::string want;
  };
  std::string const path = "/clips/a.mxf";
  Case const cases[] = {
      {"setDestination", [&] { return std::to_string(c.setDestination("/clips/b.mov", true)); }, 9,
       remoteText("/clips/b.mov") + remoteWords({1}), "1"},
      {"addSourceTrack", [&] { return std::to_string(c.addSourceTrack(path.c_str(), 2)); }, 5,
       remoteText(path) + remoteWords({2}), "1"},
      {"addSourceTracks", [&] { return std::to_string(c.addSourceTracks(L"/clips/a.mxf")); }, 6, remoteText(path),
       "1"},
      {"appendTrack", [&] { return std::to_string(c.appendTrack(1, 2, path.c_str(), 3, 4)); }, 7,
       remoteWords({1, 2}) + remoteText(path) + remoteWords({3, 4}), "1"},
      {"appendTracks", [&] { return std::to_string(c.appendTracks(1, path.c_str(), 3, 4)); }, 8,
       remoteWords({1}) + remoteText(path) + remoteWords({3, 4}), "1"},
      {"setRange, the server's false", [&] { return std::to_string(c.setRange(5, 15)); }, 11, remoteWords({5, 15}),
       "0"},
      {"setTrackRange", [&] { return std::to_string(c.setTrackRange(1, 5, 15)); }, 12, remoteWords({1, 5, 15}), "1"},
      {"setCopyType, not converted here",
       [&] {
         c.setCopyType(7);
         return std::string();
       },
       10, remoteWords({7}), ""},
      {"setClipProperties without text",
       [&] {
         c.setClipProperties(nullptr);
         return std::string();
       },
       27, remoteText(""), ""},
      {"setTrimmedAudio",
       [&] {
         c.setTrimmedAudio(true);
         return std::string();
       },
       13, remoteWords({1}), ""},
      {"setMaxRecordAge", [&] { return std::to_string(c.setMaxRecordAge(30)); }, 21, remoteWords({30}), "1"},
      {"setDefaultFrameRate",
       [&] {
         c.setDefaultFrameRate(static_cast<VxFrameRate>(8));
         return std::string();
       },
       14, remoteWords({8}), ""},
      {"setOutputSuffix, wide", [&] { return std::to_string(c.setOutputSuffix(static_cast<ZiRozidFileType>(15), L"wv")); },
       15, remoteWords({15}) + remoteText("wv"), "1"},
      {"getOutputSuffix",
       [&] {
         char const* s = c.getOutputSuffix(static_cast<ZiRozidFileType>(15));
         return std::string(s ? s : "(null)").substr(0, 6);
       },
       16, remoteWords({15}), "reply "},
      {"release",
       [&] {
         c.release();
         return std::string();
       },
       24, "", ""},
      {"cancel",
       [&] {
         c.cancel();
         return std::string();
       },
       25, "", ""},
  };
  for (Case const& k : cases) {
    EXPECT_EQ(k.call(), k.want) << k.what;
    std::vector<std::string> const sent = requestsOf(server, k.proc);
    ASSERT_EQ(sent.size(), 1u) << k.what;
    EXPECT_EQ(sent[0], remoteWords({kRemoteClient, kRemoteHandle}) + k.args) << k.what;
  }

  // The narrow output suffix is always this copier's own.
  size_t const before = server.calls().size();
  EXPECT_TRUE(c.setOutputSuffix(static_cast<ZiRozidFileType>(15), "wave"));
  EXPECT_EQ(std::wstring(c.getOutputSuffixW(static_cast<ZiRozidFileType>(15))), L"wave");
  EXPECT_EQ(server.calls().size(), before);

  // Descriptions of the destination: the server's records.
  getDstInfo_out const info = filledReply(&xdr_getDstInfo_out, 19);
  ASSERT_TRUE(info.ok);
  ZiRozidInfo want, got;
  std::memset(&got, 0, sizeof got);
  vxWireGet(info.info, want);
  ASSERT_TRUE(c.getDstInfo(got));
  EXPECT_EQ(std::memcmp(&got, &want, offsetof(ZiRozidInfo, clipProperties)), 0);
  ASSERT_NE(got.clipProperties, nullptr);
  EXPECT_STREQ(got.clipProperties, info.name);
  xdr_free(reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(&xdr_getDstInfo_out)),
           reinterpret_cast<char*>(const_cast<getDstInfo_out*>(&info)));
  getDstTrackInfo_out const track = filledReply(&xdr_getDstTrackInfo_out, 19);
  ZiRozidSummary s, ws;
  vxWireGet(track.summary, ws);
  EXPECT_EQ(c.getDstTrackInfo(0, s), track.ok != 0);
  EXPECT_EQ(std::memcmp(&s, &ws, sizeof s), 0);
  getDstTrackInfo1_out const track1 = filledReply(&xdr_getDstTrackInfo1_out, 20);
  ZiRozidSummary1 s1;
  s1.height = 99;
  ASSERT_TRUE(c.getDstTrackInfo1(1, s1));
  EXPECT_EQ(s1.height, 0);   // the wire does not carry it
  ZiRozidSummary1 ws1;
  vxWireGet(track1.summary, ws1);
  EXPECT_EQ(s1.width, ws1.width);
  EXPECT_EQ(requestsOf(server, 19), std::vector<std::string>{remoteWords({kRemoteClient, kRemoteHandle, 0})});
  EXPECT_EQ(requestsOf(server, 20), std::vector<std::string>{remoteWords({kRemoteClient, kRemoteHandle, 1})});

  EXPECT_TRUE(c.initializeRemoteHost());
  EXPECT_EQ(requestsOf(server, 28), std::vector<std::string>{""});

  // The end of the copier ends its copier and its client on the server.
  delete copier;
  std::vector<std::string> const calls = server.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "4 " + remoteWords({kRemoteClient, kRemoteHandle}));
  EXPECT_EQ(calls.back(), "2 " + remoteWords({kRemoteClient}));
}

TEST(ApiCopierRemote, AHostWithoutServerLeavesTheCopierLocalAndTimedOut) {
  DebugValue port(mediaApiRpcPort, apitest::deadPort());
  DebugValue reconnect(mediaApiRpcReconnectWait, 1);
  DebugValue calls(mediaApiDbg, 1);
  LogCapture log;
  ZiRozidCopier c;
  EXPECT_FALSE(c.setRemoteHost("127.0.0.1"));
  EXPECT_FALSE(c.getImpl()->isRemote());
  EXPECT_TRUE(log.has(tagOf(c) + "timed out.")) << log.text();
  // One connection attempt: no retries.
  EXPECT_EQ(log.count("vxMediaClntCreate:"), 1u) << log.text();
  EXPECT_FALSE(c.setRemoteHost("127.0.0.1"));
  EXPECT_TRUE(log.has(tagOf(c) + "RPC call failed due to previous timeout.\n")) << log.text();
  EXPECT_EQ(log.count("vxMediaClntCreate:"), 1u);
  // A refused copier still works locally.
  EXPECT_TRUE(c.setRange(1, 2));
}

TEST(ApiCopierRemote, ACopyIsPolledUntilTheServerEndsIt) {
  // Two polls: the first finds the copy running at 4 of 10 frames, the
  // second finds it done and successful at 10 of 10.
  RpcServer server({"--answer", "3=41", "--answer", "22=1", "--answer", "26=0,0", "--answer", "26@2=1,1",
                    "--answer", "23=10,4", "--answer", "23@2=10,10"});
  ASSERT_NE(server.port(), 0u);
  DebugValue port(mediaApiRpcPort, server.port());
  DebugValue calls(mediaApiDbg, 1);
  LogCapture log;
  ZiRozidCopier c;
  ASSERT_TRUE(c.setRemoteHost("127.0.0.1"));
  EXPECT_EQ(c.getProgress().totalFrames, 0u);
  std::atomic<bool> ok{false};
  std::thread run([&] { ok = c.copy(); });
  // Another thread sees a poll's numbers while the copy runs.
  VxCopyProgress seen{0, 0};
  for (int i = 0; i < 3000 && seen.totalFrames == 0; ++i) {
    seen = c.getProgress();
    if (seen.totalFrames == 0) usleep(10 * 1000);
  }
  run.join();
  EXPECT_EQ(seen.totalFrames, 10u);
  EXPECT_TRUE(seen.framesDone == 4u || seen.framesDone == 10u) << seen.framesDone;
  EXPECT_TRUE(ok);
  VxCopyProgress const last = c.getProgress();
  EXPECT_EQ(last.totalFrames, 10u);
  EXPECT_EQ(last.framesDone, 10u);
  EXPECT_EQ(requestsOf(server, 22), std::vector<std::string>{remoteWords({kRemoteClient, kRemoteHandle})});
  EXPECT_EQ(requestsOf(server, 26).size(), 2u);
  EXPECT_EQ(requestsOf(server, 23).size(), 2u);
  EXPECT_TRUE(log.has(tagOf(c) + "Copy result: true\n")) << log.text();
}

TEST(ApiCopierRemote, CopiesThatDoNotEndWell) {
  DebugValue reconnect(mediaApiRpcReconnectWait, 1);
  struct Case {
    char const* what;
    std::vector<std::string> options;
    char const* result;     // the copy's result line, or null for none
    size_t polls;           // copy-done requests that reached the server
    size_t reconnects;      // connections that could not be made, at most
    bool latched;           // later calls fail at once
  } const cases[] = {
      {"not started", {"--answer", "22=0"}, nullptr, 0, 0, false},
      {"ended with the server's false", {"--answer", "22=1", "--answer", "26=1,0"}, "Copy result: false\n", 1, 0,
       false},
      // A server that takes every new connection but drops every poll
      // stops being asked after the poll's ten retries.
      {"every poll dropped", {"--answer", "22=1", "--drop", "26"}, "Copy result: false (rpc error)\n", 11, 0, true},
      {"server gone during the copy", {"--answer", "22=1", "--answer", "26=0,0", "--exit-at", "26=2"},
       "Copy result: false (rpc error)\n", 2, 10, true},
  };
  for (Case const& k : cases) {
    RpcServer server(k.options);
    ASSERT_NE(server.port(), 0u) << k.what;
    DebugValue port(mediaApiRpcPort, server.port());
    DebugValue calls(mediaApiDbg, 1);
    LogCapture log;
    ZiRozidCopier c;
    ASSERT_TRUE(c.setRemoteHost("127.0.0.1")) << k.what;
    EXPECT_FALSE(c.copy()) << k.what;
    std::string const text = log.text();
    if (k.result) {
      EXPECT_TRUE(contains(text, tagOf(c) + k.result)) << k.what << text;
    } else {
      EXPECT_FALSE(contains(text, "Copy result")) << k.what << text;
    }
    EXPECT_EQ(requestsOf(server, 26).size(), k.polls) << k.what;
    // A server on its way out may still take a connection it will not
    // answer on: that attempt fails without the connection maker's line.
    size_t const refused = countOf(text, "vxMediaClntCreate:");
    EXPECT_LE(refused, k.reconnects) << k.what << text;
    EXPECT_EQ(refused > 0, k.reconnects > 0) << k.what << text;
    size_t const before = server.calls().size();
    c.setRange(1, 2);
    EXPECT_EQ(server.calls().size() > before, !k.latched) << k.what;
    EXPECT_EQ(log.has(tagOf(c) + "RPC call failed due to previous timeout."), k.latched) << k.what;
  }
}

#ifdef VX_MOVIECOPY
// The example host with --host: the movie's summary from the server, the
// copy made by a remote copier, and one line per track of the copy.
TEST(ApiCopierRemote, ExampleHostCopiesOnTheServerAndDescribesTheTracks) {
  // Movie info: code 0, then 25 frames from 0, 2 tracks, 1 media file, 25 Hz.
  RpcServer server({"--answer", "173=41", "--answer", "117=0", "--answer", "109=0", "--answer",
                    "125=0,0,0,0,25,25,0,25,2,1,0,2", "--answer", "124=25", "--answer", "3=7", "--answer", "6=1",
                    "--answer", "9=1", "--answer", "22=1", "--answer", "26=1,1", "--answer", "23=25,25",
                    "--answer", "110=0"});
  ASSERT_NE(server.port(), 0u);
  TempDir dir;
  std::string const rc = dir.file("rc", "debug mediaApiRpcPort " + std::to_string(server.port()) + "\n");
  std::string const out = run("ZIROZIDRC='" + rc + "' " + std::string(VX_MOVIECOPY) +
                              " --host 127.0.0.1 /srv/in.mxf /srv/out.mov 2>&1; echo exit=$?");
  std::vector<std::string> const lines = linesOf(out);
  ASSERT_EQ(lines.size(), 6u) << out;
  EXPECT_EQ(lines[0], "/srv/in.mxf: 2 track(s), 1 media file(s), frames 0 to 25 at 25 Hz, video duration 25");
  EXPECT_EQ(lines[1], "copied 25 of 25 frames");
  // The summaries the server made up for the copy's two tracks.
  for (unsigned t = 0; t < 2; ++t) EXPECT_EQ(lines[2 + t].rfind("track " + std::to_string(t) + ": ", 0), 0u) << lines[2 + t];
  EXPECT_EQ(lines[4], "copied to /srv/out.mov");
  EXPECT_EQ(lines[5], "exit=0");
  // The copier was given the source and the copy, with embedded essence.
  EXPECT_EQ(requestsOf(server, 6), std::vector<std::string>{remoteWords({kRemoteClient, 7}) + remoteText("/srv/in.mxf")});
  EXPECT_EQ(requestsOf(server, 9),
            std::vector<std::string>{remoteWords({kRemoteClient, 7}) + remoteText("/srv/out.mov") + remoteWords({0})});
  EXPECT_EQ(requestsOf(server, 10), std::vector<std::string>{remoteWords({kRemoteClient, 7, 1})});
  EXPECT_EQ(requestsOf(server, 20).size(), 2u);
}
#endif

}  // namespace
