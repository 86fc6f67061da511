// The remote media API server for one test: vxmediad started on a free
// loopback port without the port mapper, its mount root a fresh folder and
// its log a file of the test's own, stopped with SIGTERM by its process id.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/vxmedia.h"
#include "portprocess.h"
#include "rpcclient.h"
#include "vxtest.h"

namespace remotetest {

class Vxmediad {
public:
  // Extra options follow the fixed ones; portmap true leaves out
  // "--no-portmap".
  explicit Vxmediad(std::vector<std::string> options = {}, bool portmap = false)
      : log_("vxmediadlog"), process_(args(root_.path(), log_.path(), options, portmap)) {}

  // Sends SIGTERM and answers the exit status (-1: no normal exit).
  int stop() { return process_.stop(); }

  unsigned port() const { return process_.port(); }
  pid_t pid() const { return process_.pid(); }
  // A line of the server's /proc status ("VmPeak", "VmHWM"...) in kB, or -1.
  long statusKb(char const* name) const {
    std::string const status = vxtest::readFile("/proc/" + std::to_string(pid()) + "/status");
    for (std::string const& line : vxtest::linesOf(status))
      if (line.rfind(std::string(name) + ":", 0) == 0) return std::atol(line.c_str() + std::strlen(name) + 1);
    return -1;
  }
  std::string const& root() const { return root_.path(); }
  // A path under the mount root (nothing is made).
  std::string path(std::string const& rel) const { return root_ / rel; }
  // The server's log, without the line prefixes.
  std::string log() const {
    std::string all = log_.read(), out;
    for (std::string const& line : vxtest::linesOf(all)) out += (line.size() > 24 ? line.substr(24) : line) + "\n";
    return out;
  }

private:
  static std::vector<std::string> args(std::string const& root, std::string const& log,
                                       std::vector<std::string> const& options, bool portmap) {
    std::vector<std::string> a = {VX_VXMEDIAD, "--port", "0", "--mount-root", root, "--log", log};
    if (!portmap) a.push_back("--no-portmap");
    a.insert(a.end(), options.begin(), options.end());
    return a;
  }

  vxtest::TempDir root_;
  vxtest::TempFile log_;
  vxtest::PortProcess process_;
};

// A fresh folder under a server's mount root, for the files its remote
// movies name; it goes with the root.
class ServedFolder {
public:
  explicit ServedFolder(Vxmediad const& server) {
    std::string pattern = server.root() + "/dirXXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    char* made = mkdtemp(buf.data());
    path_ = made ? made : "";
  }
  std::string const& path() const { return path_; }
  std::string operator/(std::string const& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// A raw client of the server's program on a loopback port, from the given
// source address ("" for any).
class RawClient : public vxtest::RpcClientHandle {
public:
  RawClient(unsigned port, char const* from = "") {
    sock_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    if (*from && (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
                  bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0))
      return;
    sockaddr_in server;
    std::memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(sock_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) return;
    take(clnttcp_create(&server, 0x31D1, 1, &sock_, 0, 0));
  }
  ~RawClient() {
    reset();
    if (sock_ >= 0) close(sock_);
  }

private:
  int sock_ = -1;
};

}  // namespace remotetest
