// The movie object's handles and its remote path against the scripted test
// server on the loopback interface: failures of the connection and of
// calls, the latches that follow them, retries, and variable-size results.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/movieimpl.h"
#include "api/vxmedia.h"
#include "api/vxmovieerror.h"
#include "tests/api/apiserver_testutil.h"
#include "vxmovie.h"
#include "vxtest.h"

using namespace vxtest;
using apitest::RpcServer;

namespace {

// Calls of one procedure that reached the server.
size_t callsOfProc(RpcServer const& server, unsigned proc) {
  size_t n = 0;
  std::string const prefix = std::to_string(proc) + " ";
  for (std::string const& line : server.calls())
    if (line.rfind(prefix, 0) == 0) ++n;
  return n;
}

std::string lastText(VxMovie& m) { return m.getImpl()->getLastErrorText(); }

TEST(ApiMovie, BadHandlesAnswerWithoutBeingRead) {
  vxMovieDestroy(nullptr);
  int foreign[64] = {};
  VxMovieHandle destroyed = vxMovieCreate(nullptr);
  ASSERT_NE(destroyed, nullptr);
  vxMovieDestroy(destroyed);
  VxMovieInfo info;
  VxMovieStatus status;
  unsigned total = 1, done = 1;
  // Under AddressSanitizer a read behind the destroyed movie would fail.
  for (void* h : {static_cast<void*>(nullptr), static_cast<void*>(foreign), destroyed}) {
    EXPECT_EQ(vxMovieOpen(h, "x.mxf", vxAccessReadOnly, vxWrapPreserve, static_cast<ZiRozidFileType>(0), nullptr),
              vxMovieErrInvalidHandle);
    EXPECT_EQ(vxMovieClose(h), vxMovieErrInvalidHandle);
    EXPECT_EQ(vxMovieGetMovieInfo(h, &info), vxMovieErrInvalidHandle);
    EXPECT_EQ(vxMovieGetMovieStatus(h, &status), vxMovieErrInvalidHandle);
    EXPECT_EQ(vxMovieGetSaveProgress(h, 1, &total, &done), vxMovieErrInvalidHandle);
    EXPECT_EQ(vxMovieGetLastErrorCode(h), vxMovieErrInvalidHandle);
    EXPECT_FALSE(vxMovieIsOpen(h));
    EXPECT_FALSE(vxMovieIsGrowing(h));
    EXPECT_EQ(vxMovieGetDuration(h, 1), 0u);
    EXPECT_EQ(vxMovieGetDirtyMode(h), static_cast<VxDirtyMode>(3));
    EXPECT_EQ(vxMovieSave(h), 0u);
    EXPECT_EQ(vxMovieSaveCopy(h, "y.mxf", false, vxWrapEmbedded, nullptr), 0u);
    EXPECT_STREQ(vxMovieGetLastErrorString(h), "invalid movie handle");
    vxMovieDestroy(h);
  }
  // A live movie: null out-parameters and save handle 0 are refused before
  // the method runs.
  VxMovieHandle m = vxMovieCreate("");
  EXPECT_EQ(vxMovieGetMovieInfo(m, nullptr), vxMovieErrInvalidArgument);
  EXPECT_STREQ(vxMovieGetLastErrorString(m), "Invalid argument: info");
  EXPECT_EQ(vxMovieGetMovieStatus(m, nullptr), vxMovieErrInvalidArgument);
  EXPECT_EQ(vxMovieGetSaveProgress(m, 0, &total, &done), vxMovieErrInvalidHandle);
  EXPECT_EQ(vxMovieInitializeRemoteHost(m), vxMovieErrBadState);
  vxMovieDestroy(m);
}

TEST(ApiMovie, AnUnreachableHostLatchesTheFatalError) {
  DebugValue port(mediaApiRpcPort, apitest::deadPort());
  // The ping retries its connection ten times.
  DebugValue reconnect(mediaApiRpcReconnectWait, 5);
  VxMovie movie("127.0.0.1");
  EXPECT_EQ(movie.getImpl()->getLastErrorCode(), vxMovieErrRpcFatal);
  std::string const text = lastText(movie);
  EXPECT_EQ(text.rfind("RPC fatal error: ", 0), 0u) << text;
  EXPECT_TRUE(contains(text, ", unable to make RPC call")) << text;
  // The reason is the runtime's, with the system's cause of a refused
  // connection.
  EXPECT_TRUE(contains(text, "RPC: ")) << text;
  EXPECT_TRUE(contains(text, "Connection refused")) << text;
  // Every later call answers at once.
  EXPECT_FALSE(movie.isOpen());
  EXPECT_EQ(lastText(movie), "RPC fatal error: RPC call failed due to previous fatal error.");
  EXPECT_EQ(movie.getLastErrorCode(), vxMovieErrRpcFatal);
  EXPECT_EQ(VxMovie::pingRemoteHost("127.0.0.1"), vxMovieErrRpcFatal);
  EXPECT_EQ(VxMovie::getRemoteSwVersion("127.0.0.1").getScalar(), 0xFFFFFFFFu);
}

TEST(ApiMovie, RemoteCallFailuresByKind) {
  DebugValue wait(mediaApiRpcRetryWait, 0);
  struct Case {
    char const* what;
    std::vector<std::string> options;
    unsigned retries;
    unsigned timeoutMs;
    VxMovieErr want;
    char const* text;        // what the last error text holds
    bool latched;            // later calls fail at once
    size_t isOpenCalls;      // requests of procedure 111 that arrived
    bool codeFromServer;     // getLastErrorCode asks the server
  } const cases[] = {
      {"two drops, then an answer", {"--drop", "111", "--fault-first", "2", "--answer", "111=1"}, 2, 0,
       vxMovieErrOk, "OK: true", false, 3, true},
      {"drop without retries", {"--drop", "111"}, 0, 0, vxMovieErrRpcTimedOut, "RPC timed out: RPC timed out",
       true, 1, false},
      // The server never answers the call, so it times out however long
      // the time-out; a long one lets a busy machine answer the calls that
      // make the movie.
      {"time-out", {"--no-reply", "111"}, 0, 3000, vxMovieErrRpcTimedOut, "RPC timed out", true, 1, false},
      {"reply it cannot decode", {"--bad-reply", "111", "--fault-first", "1"}, 0, 0, vxMovieErrRpcInternal,
       ", not retrying", false, 1, false},
  };
  for (Case const& c : cases) {
    RpcServer server(c.options);
    ASSERT_NE(server.port(), 0u) << c.what;
    DebugValue port(mediaApiRpcPort, server.port());
    DebugValue retries(mediaApiRpcRetries, c.retries);
    DebugValue timeout(mediaApiRpcTimeoutMs, c.timeoutMs);
    DebugValue calls(mediaApiDbg, 1);
    LogCapture log;
    VxMovie movie("127.0.0.1");
    ASSERT_EQ(movie.getImpl()->getLastErrorCode(), vxMovieErrOk) << c.what;
    movie.isOpen();
    EXPECT_EQ(movie.getImpl()->getLastErrorCode(), c.want) << c.what;
    EXPECT_TRUE(contains(lastText(movie), c.text)) << c.what << ": " << lastText(movie);
    EXPECT_EQ(callsOfProc(server, 111), c.isOpenCalls) << c.what;
    if (c.want == vxMovieErrOk) {
      std::string const text = log.text();
      EXPECT_EQ(countOf(text, "retrying..."), c.retries) << c.what << text;
      EXPECT_TRUE(contains(text, "RPC call retried successfully")) << c.what << text;
    }
    // The code asked again: an RPC failure is known here; anything else
    // is the server's.
    size_t const before = server.calls().size();
    VxMovieErr const again = movie.getLastErrorCode();
    EXPECT_EQ(server.calls().size(), before + (c.codeFromServer ? 1 : 0)) << c.what;
    if (!c.codeFromServer) {
      EXPECT_EQ(again, c.want) << c.what;
    }
    // After a latch nothing more is sent; otherwise calls go on.
    movie.isWritable();
    EXPECT_EQ(callsOfProc(server, 114), c.latched ? 0u : 1u) << c.what;
  }
}

TEST(ApiMovie, ServerCodesReachTheCallerAndCode16Latches) {
  RpcServer server({"--answer", "173=41", "--answer", "109=16", "--answer", "113=2", "--answer", "120=0",
                    "--answer", "121=7", "--answer", "122=6"});
  ASSERT_NE(server.port(), 0u);
  DebugValue port(mediaApiRpcPort, server.port());
  VxMovie movie("127.0.0.1", 2);
  EXPECT_EQ(movie.getImpl()->getRemoteHandle(), 41u);
  EXPECT_EQ(lastText(movie), "OK: Created remote movie object (id=41)");
  EXPECT_EQ(movie.getDirtyMode(), vxDirtyNeedsSave);
  EXPECT_EQ(lastText(movie), "OK: needs save");
  // Saves: the server's handle, 0 being a failure; progress with its text.
  EXPECT_EQ(movie.save(), 0u);
  EXPECT_EQ(lastText(movie), "Unknown error: saveHandle=0");
  EXPECT_EQ(movie.saveCopy("b.mxf", true, vxWrapEmbedded, nullptr), 7u);
  EXPECT_EQ(lastText(movie), "OK: saveHandle=7");
  unsigned total = 9, done = 9;
  EXPECT_EQ(movie.getSaveProgress(7, &total, &done), vxMovieErrInProgress);
  EXPECT_EQ(lastText(movie), "In progress: 0 of 0");
  EXPECT_EQ(total + done, 0u);
  EXPECT_EQ(movie.open("a.mxf", vxAccessReadOnly, vxWrapPreserve, static_cast<ZiRozidFileType>(3), nullptr),
            vxMovieErrInvalidHandle);
  // The request carried the handle the server gave, and the file name.
  std::vector<std::string> const calls = server.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().rfind("109 ", 0), 0u);
  EXPECT_TRUE(contains(calls.back(), "00000029" "00000005" "612e6d7866")) << calls.back();
  size_t const before = calls.size();
  EXPECT_EQ(movie.close(), vxMovieErrInvalidHandle);
  EXPECT_EQ(lastText(movie), "Invalid movie handle: RPC call failed due to previous invalid handle.");
  EXPECT_EQ(server.calls().size(), before);
  // A remote movie offers no real-time copy.
  EXPECT_EQ(movie.saveCopyRt("b.mxf", false, vxWrapEmbedded, nullptr), 0u);
  EXPECT_EQ(movie.getImpl()->getLastErrorCode(), vxMovieErrNotSupported);
}

TEST(ApiMovie, HostOperations) {
  DebugValue wait(mediaApiRpcRetryWait, 0);
  {
    // Ten retries whatever the knob says: eleven attempts.
    RpcServer server({"--drop", "103"});
    DebugValue port(mediaApiRpcPort, server.port());
    EXPECT_EQ(VxMovie::pingRemoteHost("127.0.0.1"), vxMovieErrRpcTimedOut);
    EXPECT_EQ(callsOfProc(server, 103), 11u);
  }
  RpcServer server({"--answer", "103=0", "--answer", "104=117637120", "--answer", "106=0", "--answer", "105=3"});
  DebugValue port(mediaApiRpcPort, server.port());
  EXPECT_EQ(VxMovie::pingRemoteHost("127.0.0.1"), vxMovieErrOk);
  EXPECT_EQ(VxMovie::pingRemoteHost(""), vxMovieErrInvalidArgument);
  EXPECT_EQ(vxMovieGetRemoteSwVersionAsScalar("127.0.0.1"), 0x07030000u);
  unsigned char v[4] = {};
  EXPECT_EQ(vxMovieGetRemoteSwVersion("", &v[0], &v[1], &v[2], &v[3]), 0);
  EXPECT_EQ(v[0], 255);
  EXPECT_EQ(vxMovieGetRemoteSwVersion("127.0.0.1", &v[0], nullptr, &v[2], &v[3]), vxMovieErrInvalidArgument);
  EXPECT_EQ(VxMovie::setRemoteDebug("127.0.0.1", "mediaApiDbg", 1u), vxMovieErrOk);
  EXPECT_EQ(VxMovie::setRemoteDebug("127.0.0.1", "mediaApiDbg", "errors"), vxMovieErrInvalidArgument);
  EXPECT_EQ(VxMovie::setRemoteDebug(nullptr, "mediaApiDbg", 1u), vxMovieErrInvalidArgument);
  EXPECT_EQ(VxMovie::setRemoteDebug("", "mediaApiDbg", 1u), vxMovieErrInternal);
  EXPECT_EQ(VxMovie::setRemoteDebug("127.0.0.1", "v", nullptr), vxMovieErrInvalidArgument);
  EXPECT_EQ(VxMovie::getThisSwVersion().getScalar(), 0x07030000u);
  // Each temporary ended its client on the server.
  EXPECT_EQ(callsOfProc(server, 100), callsOfProc(server, 101));
}

TEST(ApiMovie, VariableSizeResultsIntoTheCallersBuffer) {
  struct Case {
    int size;
    VxMovieErr want;
    int sizeAfter;
  } const cases[] = {{10, vxMovieErrBufferTooSmall, 11}, {11, vxMovieErrOk, 11}, {64, vxMovieErrOk, 11}};
  for (Case const& c : cases) {
    stringAndErrCode_out reply;
    std::memset(&reply, 0, sizeof reply);
    reply.stringAndErrCode_out_u.str = strdup("0123456789");
    char buf[64] = {};
    int size = c.size;
    EXPECT_EQ(MovieImpl::copyRpcToExternalBuf(reply, buf, &size), c.want) << c.size;
    EXPECT_EQ(size, c.sizeAfter) << c.size;
    if (c.want == vxMovieErrOk) {
      EXPECT_STREQ(buf, "0123456789");
    }
  }
  opaqueAndErrCode_out data;
  std::memset(&data, 0, sizeof data);
  data.opaqueAndErrCode_out_u.data.data_len = 3;
  data.opaqueAndErrCode_out_u.data.data_val = static_cast<char*>(malloc(3));
  std::memcpy(data.opaqueAndErrCode_out_u.data.data_val, "abc", 3);
  int size = 3;
  EXPECT_EQ(MovieImpl::copyRpcToExternalBuf(data, nullptr, &size), vxMovieErrInvalidArgument);
  MovieImpl impl;
  opaqueAndErrCode_out empty;
  std::memset(&empty, 0, sizeof empty);
  EXPECT_FALSE(impl.copyRpcToInternalBuf(empty));
}

}  // namespace
