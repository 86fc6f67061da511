// vxmediad and its client hosts: one host's init drops only that host's
// movies and copiers, another host's stay; and a first run without a port
// mapper says how to get one or how to do without.
#include <cstring>
#include <string>

#include "remoteserver_testutil.h"
#include "vxmovie.h"

namespace {

using remotetest::RawClient;
using remotetest::Vxmediad;

unsigned hostMovie(CLIENT* c) {
  vxMovieCreate_data a = {0};
  uint* r = vxmoviecreate_1(&a, c);
  return r ? *r : 0;
}

// The answer of isOpen for the handle: "open", "closed", or "unknown" for a
// handle the server no longer has (its last error is then 16).
std::string movieState(CLIENT* c, unsigned h) {
  handle_data a = {0, h};
  bool_t* open = vxmovieisopen_1(&a, c);
  if (!open) return "no answer";
  if (*open) return "open";
  uint* code = vxmoviegetlasterrorcode_1(&a, c);
  return code && *code == vxMovieErrInvalidHandle ? "unknown" : "closed";
}

bool hostInit(CLIENT* c, bool copierSide) {
  bool_t* r = copierSide ? vxmediahostinit_1(nullptr, c) : vxmoviehostinit_1(nullptr, c);
  return r && *r;
}

TEST(RemoteHosts, OneHostsInitLeavesTheMoviesOfAnother) {
  Vxmediad server;
  ASSERT_NE(server.port(), 0u);
  RawClient first(server.port(), "127.0.0.1");
  RawClient second(server.port(), "127.0.0.2");
  ASSERT_NE(first.get(), nullptr);
  ASSERT_NE(second.get(), nullptr) << "no client from 127.0.0.2";

  unsigned const mine = hostMovie(first.get());
  ASSERT_NE(mine, 0u);
  vxMovieOpen_data open;
  std::memset(&open, 0, sizeof open);
  open.handle = mine;
  std::string const path = server.path("first.mov");
  open.fileName = const_cast<char*>(path.c_str());
  open.accessMode = vxAccessCreate;
  open.wrapMode = vxWrapEmbedded;
  open.style.isNull = TRUE;
  uint* opened = vxmovieopen_1(&open, first.get());
  ASSERT_NE(opened, nullptr);
  ASSERT_EQ(*opened, 0u);
  unsigned const theirs = hostMovie(second.get());
  ASSERT_NE(theirs, 0u);

  // The second host restarts, on either side of the protocol: its own
  // movie goes, the first host's stays open.
  for (bool const copierSide : {false, true}) {
    SCOPED_TRACE(copierSide ? "copier hostInit" : "movie hostInit");
    EXPECT_TRUE(hostInit(second.get(), copierSide));
    EXPECT_EQ(movieState(first.get(), mine), "open");
    EXPECT_EQ(movieState(second.get(), theirs), "unknown");
  }
  // The first host restarts: its stale movie goes.
  EXPECT_TRUE(hostInit(first.get(), false));
  EXPECT_EQ(movieState(first.get(), mine), "unknown");
  EXPECT_EQ(server.stop(), 0);
}

// Without a port mapper: fresh network and mount namespaces, with the
// loopback up and an empty /run (the port mapper's local socket lives
// there), have none to reach.
TEST(RemoteHosts, FirstRunWithoutAPortMapperNamesRpcbindAndNoPortmap) {
  vxtest::TempDir root;
  std::string const probe = vxtest::run("unshare -rnm sh -c 'mount -t tmpfs tmpfs /run' 2>&1 && echo unshared");
  if (!vxtest::contains(probe, "unshared")) GTEST_SKIP() << "no namespaces for this user: " << probe;
  std::string ip = vxtest::run("command -v ip || ls /sbin/ip /usr/sbin/ip 2>/dev/null | head -1");
  ip = ip.substr(0, ip.find('\n'));
  if (ip.empty()) GTEST_SKIP() << "no ip command";
  std::string const command = "timeout 120 unshare -rnm sh -c 'mount -t tmpfs tmpfs /run && " + ip +
                              " link set lo up && exec " + std::string(VX_VXMEDIAD) + " --port 0 --mount-root " +
                              root.path() + "' 2>&1; echo status=$?";
  std::string const out = vxtest::run(command);
  EXPECT_FALSE(vxtest::contains(out, "status=0")) << out;
  EXPECT_FALSE(vxtest::contains(out, "status=124")) << out;
  EXPECT_TRUE(vxtest::contains(out, "cannot register program 0x31d1 version 1 with the port mapper")) << out;
  EXPECT_TRUE(vxtest::contains(out, "rpcbind -w")) << out;
  EXPECT_TRUE(vxtest::contains(out, "--no-portmap")) << out;
  EXPECT_FALSE(vxtest::contains(out, "PORT ")) << out;
}

}  // namespace
