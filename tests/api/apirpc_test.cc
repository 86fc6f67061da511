// The client stubs and the dispatcher over the loopback interface, against
// the scripted test server: every procedure with its arguments and result,
// refused numbers, undecodable requests, and the failures a client meets
// (time-out, dropped connection, a reply it cannot decode).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "api/vxmediaclntcreate.h"
#include "api/vxmediasvc.h"
#include "api/vxmovieerror.h"
#include "rpcclient.h"
#include "tests/api/apiserver_testutil.h"
#include "vxtest.h"
#include "xdrfill.h"

using namespace vxtest;
using apitest::RpcServer;

namespace {

template <class F> xdrproc_t xdrRoutine(F* fn) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(fn));
}

// Every client stub, by procedure number, in one calling form.
typedef void* (*AnyStub)(void*, CLIENT*);
struct StubRow {
  unsigned number;
  AnyStub stub;
};
StubRow const kStubs[] = {
#define VX_RPC_PROC(no, name, arg, res) {no, reinterpret_cast<AnyStub>(reinterpret_cast<void (*)()>(&name##_1))},
#include "api/vxmediaprocs.inc"
#undef VX_RPC_PROC
};

// A client of the server on the loopback interface.
class RpcClient : public RpcClientHandle {
public:
  explicit RpcClient(unsigned port, unsigned timeoutMs = 0)
      : port_(mediaApiRpcPort, port), timeout_(mediaApiRpcTimeoutMs, timeoutMs) {
    take(vxMediaClntCreate("127.0.0.1"));
  }

private:
  DebugValue port_;
  DebugValue timeout_;
};

// A request of raw words, for arguments no record routine would write.
struct RawWords {
  std::vector<uint32_t> words;
};
bool_t putRawWords(XDR* x, RawWords* r) {
  for (uint32_t& w : r->words)
    if (!xdr_u_int(x, &w)) return FALSE;
  return TRUE;
}

timeval const kWait = {25, 0};

TEST(ApiRpc, EveryProcedureReachesItsFunctionWithTheArgumentsSent) {
  RpcServer server({});
  ASSERT_NE(server.port(), 0u);
  RpcClient client(server.port());
  ASSERT_NE(client.get(), nullptr);
  EXPECT_EQ(clnt_call(client.get(), 0, xdrRoutine(&xdr_void), nullptr, xdrRoutine(&xdr_void), nullptr, kWait),
            RPC_SUCCESS);
  unsigned called = 0;
  for (StubRow const& row : kStubs) {
    VxMediaProcInfo const* info = vxMediaProcInfo(row.number);
    ASSERT_NE(info, nullptr) << row.number;
    alignas(std::max_align_t) unsigned char args[4096] = {};
    ASSERT_LE(info->argSize, sizeof args);
    ASSERT_TRUE(xdrfill::fill(info->argRoutine, args, row.number * 7 + 1)) << info->name;
    std::string const sent = xdrfill::hex(xdrfill::encode(info->argRoutine, args));
    void* result = row.stub(info->argSize > 1 ? args : nullptr, client.get());
    ASSERT_NE(result, nullptr) << info->name << " " << clnt_sperrno(client.status());
    ++called;
    std::vector<std::string> const calls = server.calls();
    ASSERT_EQ(calls.size(), called) << info->name;
    EXPECT_EQ(calls.back(), std::to_string(row.number) + " " + sent) << info->name;

    // The answer: the server's made-up record, or its counted text.
    if (info->resultRoutine == xdrRoutine(&xdr_name_str)) {
      EXPECT_EQ(std::string(*static_cast<char**>(result)), "reply " + std::to_string(called)) << info->name;
    } else if (info->resultRoutine != xdrRoutine(&xdr_void)) {
      alignas(std::max_align_t) unsigned char want[4096] = {};
      ASSERT_TRUE(xdrfill::fill(info->resultRoutine, want, row.number));
      EXPECT_EQ(xdrfill::hex(xdrfill::encode(info->resultRoutine, result)),
                xdrfill::hex(xdrfill::encode(info->resultRoutine, want)))
          << info->name;
      xdr_free(info->resultRoutine, reinterpret_cast<char*>(want));
    }
    xdr_free(info->resultRoutine, static_cast<char*>(result));
    xdr_free(info->argRoutine, reinterpret_cast<char*>(args));
  }
  EXPECT_EQ(called, 111u);
}

TEST(ApiRpc, RefusedAndUndecodableRequestsLeaveTheServerServing) {
  RpcServer server({"--proc-off", "109"});
  ASSERT_NE(server.port(), 0u);
  RpcClient client(server.port());
  ASSERT_NE(client.get(), nullptr);
  struct Case {
    char const* what;
    unsigned proc;
    std::vector<uint32_t> words;
    clnt_stat want;
  } const cases[] = {
      {"procedure 29", 29, {1, 2}, RPC_PROCUNAVAIL},
      {"procedure 99", 99, {1, 2}, RPC_PROCUNAVAIL},
      {"procedure 183", 183, {1, 2}, RPC_PROCUNAVAIL},
      {"procedure without server function", 109, {1, 2}, RPC_PROCUNAVAIL},
      {"timecode cut short", 140, {1, 2, 10, 20}, RPC_CANTDECODEARGS},
      {"name of 2^31 bytes", 155, {1, 2, 0x80000000u}, RPC_CANTDECODEARGS},
      {"name longer than its bytes", 155, {1, 2, 12, 0x41414141u}, RPC_CANTDECODEARGS},
      {"property value over 16 MiB", 154, {1, 2, 1, 0x6E000000u, 16777217u}, RPC_CANTDECODEARGS},
  };
  for (Case const& c : cases) {
    RawWords raw{c.words};
    EXPECT_EQ(clnt_call(client.get(), c.proc, xdrRoutine(&putRawWords), reinterpret_cast<char*>(&raw),
                        xdrRoutine(&xdr_void), nullptr, kWait),
              c.want)
        << c.what;
    uint* pong = vxmoviepingremotehost_1(nullptr, client.get());
    ASSERT_NE(pong, nullptr) << c.what;
  }
  // Only the pings reached a server function.
  for (std::string const& line : server.calls()) EXPECT_EQ(line.rfind("103 ", 0), 0u) << line;
  EXPECT_EQ(server.calls().size(), sizeof cases / sizeof cases[0]);
}

TEST(ApiRpc, EachReplyCarriesAFreshString) {
  RpcServer server({});
  RpcClient client(server.port());
  ASSERT_NE(client.get(), nullptr);
  handle_data h = {1, 5};
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    name_str* text = vxmoviegetlasterrorstring_1(&h, client.get());
    ASSERT_NE(text, nullptr);
    seen.push_back(*text);
    xdr_free(xdrRoutine(&xdr_name_str), reinterpret_cast<char*>(text));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"reply 1", "reply 2", "reply 3"}));
}

TEST(ApiRpc, FailedCallsAnswerNullAndClearTheStubsResult) {
  struct Case {
    char const* what;
    std::vector<std::string> options;
    unsigned timeoutMs;
    clnt_stat want;
  } const cases[] = {
      // The server never answers the call: the client gives up after the
      // time-out it was made with, however long the server takes to run.
      {"time-out", {"--no-reply", "119", "--fault-after", "1"}, 200, RPC_TIMEDOUT},
      {"dropped connection", {"--drop", "119", "--fault-after", "1"}, 0, RPC_CANTRECV},
      {"reply without result", {"--bad-reply", "119", "--fault-after", "1"}, 0, RPC_CANTDECODERES},
  };
  for (Case const& c : cases) {
    RpcServer server(c.options);
    ASSERT_NE(server.port(), 0u) << c.what;
    // The calls that are answered go through a client of their own with
    // the stubs' time-out: a busy machine may take longer than the short
    // one to answer them.
    RpcClient answered(server.port());
    ASSERT_NE(answered.get(), nullptr) << c.what;
    RpcClient client(server.port(), c.timeoutMs);
    ASSERT_NE(client.get(), nullptr) << c.what;
    // The stub's static result holds an answer first.
    getSaveProgress_out* progress = nullptr;
    vxSaveHandle_data save = {1, 2, 3};
    progress = vxmoviegetsaveprogress_1(&save, answered.get());
    ASSERT_NE(progress, nullptr) << c.what;
    handle_data h = {1, 5};
    uint* code = vxmovieflush_1(&h, answered.get());
    ASSERT_NE(code, nullptr) << c.what;
    uint* const slot = code;
    EXPECT_EQ(*slot, 119u % 9u) << c.what;
    // The failing call: no result, and the static cleared.
    EXPECT_EQ(vxmovieflush_1(&h, client.get()), nullptr) << c.what;
    EXPECT_EQ(client.status(), c.want) << c.what;
    EXPECT_EQ(*slot, 0u) << c.what;
    // The server goes on serving new connections.
    RpcClient again(server.port());
    ASSERT_NE(again.get(), nullptr) << c.what;
    EXPECT_NE(vxmoviepingremotehost_1(nullptr, again.get()), nullptr) << c.what;
  }
}

}  // namespace
