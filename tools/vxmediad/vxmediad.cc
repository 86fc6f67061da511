// vxmediad: the server of the remote media API. It serves ONC RPC program
// 0x31D1 version 1 over TCP, each connection on a thread of its own and one
// procedure at a time, registered with the port mapper unless told not to,
// and accepts only loopback peers and the networks it is told to allow.
// Every file a client names must lie under the mount root (links resolved).
//
//   vxmediad [--bind ADDR] [--port N] [--no-portmap] [--allow ADDR/MASK]...
//            [--max-connections N] [--resolve-hostnames on|off]
//            [--mount-root DIR] [--debug NAME=VALUE]... [--log FILE]
//            [--watch-config FILE.xml]
//
// --max-connections (default 64, the setting remoteMediaApiMaxConnections)
// caps the connections served at once: one more gets a system error as the
// answer to its first call. A request not whole within
// remoteMediaApiRecordTimeout seconds (default 10) of its first byte closes
// its connection.
// --port 0 (the default) takes a free port; the port taken is written as
// "PORT n" on standard output once the server answers. SIGTERM or SIGINT
// closes every remote movie and copier and ends the program with status 0.
// --watch-config also hosts the watch-folder service: the file's "watchSvc"
// command is run once the server answers, its reply written after the
// port, and the folders stop when the program ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libxml/parser.h>
#include <vector>

#include "api/vxmediasvc.h"
#include "foundation/messages.h"
#include "remote/convertfilename.h"
#include "remote/peerfilter.h"
#include "remote/remotehost.h"
#include "remote/rpcserver.h"
#include "remote/svcresult.h"
#include "watch/watchfolder.h"
#include "mediaobj.h"
#include "vxmovie.h"
#include "zirozidquery.h"

namespace {

constexpr unsigned long kProgram = 0x31D1;
constexpr unsigned long kVersion = 1;

PeerFilter peers;
volatile sig_atomic_t stopSignal = 0;

void onStopSignal(int sig) { stopSignal = sig; }

// The program's dispatcher; peers the filter does not allow were dropped
// when they connected.
void dispatch(struct svc_req* req, SVCXPRT* transp) { vxmediaprog_1(req, transp); }

int usage(char const* why) {
  std::fprintf(stderr, "vxmediad: %s\n", why);
  std::fprintf(stderr,
               "usage: vxmediad [--bind ADDR] [--port N] [--no-portmap] [--allow ADDR/MASK]...\n"
               "                [--max-connections N] [--resolve-hostnames on|off] [--mount-root DIR]\n"
               "                [--debug NAME=VALUE]... [--log FILE] [--watch-config FILE.xml]\n");
  return 2;
}

bool setDebug(std::string const& setting) {
  size_t const eq = setting.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  std::string const name = setting.substr(0, eq);
  std::string const value = setting.substr(eq + 1);
  char* end = nullptr;
  unsigned long const n = std::strtoul(value.c_str(), &end, 0);
  if (!value.empty() && end && *end == '\0') return VxMovie::setDebug(name.c_str(), static_cast<unsigned>(n));
  return VxMovie::setDebug(name.c_str(), value.c_str());
}

// Runs the watch-folder command of the file and writes the service's reply;
// false when the file is not an XML document.
bool runWatchConfig(char const* path) {
  // Read with entities left unexpanded, no DTD and no network; the service
  // refuses a document that uses entities.
  xmlDoc* doc = WatchService::WatchFolder::ReadXmlConfig(path);
  if (!doc) {
    std::fprintf(stderr, "vxmediad: %s is not an XML document of at most 1 MiB\n", path);
    return false;
  }
  char* reply = WatchService::WatchFolder::ParseXmlMsg(doc, false);
  xmlFreeDoc(doc);
  if (reply) std::fputs(reply, stdout);
  std::fflush(stdout);
  xmlFree(reply);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  forceLinkRemoteMediaApi();
  // Served movies may be of any format.
  forceMediaUtilLink();
  std::string bindAddress = "127.0.0.1";
  unsigned long port = 0;
  bool portmap = true;
  std::vector<std::string> debugSettings;
  char const* logFile = nullptr;
  char const* watchConfig = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string const opt = argv[i];
    if (opt == "--no-portmap") {
      portmap = false;
      continue;
    }
    if (i + 1 >= argc) return usage(("missing value of " + opt).c_str());
    char const* val = argv[++i];
    if (opt == "--bind") {
      bindAddress = val;
    } else if (opt == "--port") {
      char* end = nullptr;
      port = std::strtoul(val, &end, 10);
      if (!*val || *end || port > 65535) return usage("--port takes a number from 0 to 65535");
    } else if (opt == "--allow") {
      if (!peers.allow(val)) return usage("--allow takes ADDR/MASK (IPv4, MASK a prefix length or dotted mask)");
    } else if (opt == "--max-connections") {
      char* end = nullptr;
      unsigned long const n = std::strtoul(val, &end, 10);
      if (!*val || *end || n == 0 || n > 100000) return usage("--max-connections takes a number from 1 to 100000");
      debugSettings.push_back("remoteMediaApiMaxConnections=" + std::to_string(n));
    } else if (opt == "--resolve-hostnames") {
      if (std::strcmp(val, "on") != 0 && std::strcmp(val, "off") != 0)
        return usage("--resolve-hostnames takes on or off");
      setResolveHostnames(std::strcmp(val, "on") == 0);
    } else if (opt == "--mount-root") {
      if (!setMountRoot(val)) return usage("--mount-root takes an absolute folder");
    } else if (opt == "--debug") {
      debugSettings.push_back(val);
    } else if (opt == "--log") {
      logFile = val;
    } else if (opt == "--watch-config") {
      watchConfig = val;
    } else {
      return usage(("unknown option " + opt).c_str());
    }
  }
  if (logFile && !setDebugFile(logFile)) {
    std::fprintf(stderr, "vxmediad: cannot log to %s\n", logFile);
    return 1;
  }
  for (std::string const& s : debugSettings)
    if (!setDebug(s)) {
      std::fprintf(stderr, "vxmediad: no debug setting %s\n", s.c_str());
      return 2;
    }

  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, bindAddress.c_str(), &addr.sin_addr) != 1) return usage("--bind takes an IPv4 address");

  // Signals wait until the loop asks for them, so none is lost between a
  // request and the next wait; the copy threads started later inherit the
  // mask and never take them.
  sigset_t stopSignals, waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = &onStopSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (!ziRozidInit()) {
    std::fprintf(stderr, "vxmediad: the media library did not start\n");
    return 1;
  }

  int const sock = socket(AF_INET, SOCK_STREAM, 0);
  int const on = 1;
  socklen_t len = sizeof addr;
  if (sock < 0 || setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(sock, 64) != 0 ||
      getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "vxmediad: cannot listen on %s port %lu: %s\n", bindAddress.c_str(), port,
                 std::strerror(errno));
    return 1;
  }
  // The runtime listens only on a socket it made itself: this one listens
  // already.
  SVCXPRT* transp = svctcp_create(sock, 0, 0);
  if (!transp) {
    std::fprintf(stderr, "vxmediad: cannot create the TCP transport\n");
    return 1;
  }
  if (portmap) {
    svc_unreg(kProgram, kVersion);
    pmap_unset(kProgram, kVersion);
  }
  if (!svc_register(transp, kProgram, kVersion, &dispatch, portmap ? IPPROTO_TCP : 0)) {
    if (portmap)
      // The usual first-run failure: say what is missing and both ways on.
      std::fprintf(stderr,
                   "vxmediad: cannot register program 0x%lx version %lu with the port mapper: is rpcbind running?\n"
                   "vxmediad: start rpcbind (as root: rpcbind -w), or run vxmediad with --no-portmap --port N "
                   "(clients then set the debug variable mediaApiRpcPort to N)\n",
                   kProgram, kVersion);
    else
      std::fprintf(stderr, "vxmediad: cannot register program 0x%lx version %lu\n", kProgram, kVersion);
    return 1;
  }
  std::printf("PORT %u\n", static_cast<unsigned>(ntohs(addr.sin_port)));
  std::fflush(stdout);
  if (watchConfig && !runWatchConfig(watchConfig)) {
    svc_unregister(kProgram, kVersion);
    if (portmap) pmap_unset(kProgram, kVersion);
    ziRozidShutdown();
    return 1;
  }

  {
    // The runtime's transport above only registers the program; the
    // connections on its socket are served here. Signals are blocked except
    // while the loop waits, so one that comes while a request is served ends
    // the wait that follows it; the loop lets every connection end before
    // the objects are closed.
    RpcServer server(sock, kProgram, kVersion, &dispatch, peers);
    server.run(stopSignal, waitMask);
  }

  if (watchConfig) WatchService::WatchFolder::destroyAll();
  prepareForShutdown();
  svc_unregister(kProgram, kVersion);
  if (portmap) pmap_unset(kProgram, kVersion);
  ziRozidShutdown();
  return 0;
}
