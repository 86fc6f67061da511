// The scripted test server of the remote media API, started for one test
// on the loopback interface and stopped by its process id.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "vxtest.h"

namespace apitest {

// The test server for one test: started with the options, stopped by its
// process id.
class RpcServer {
public:
  explicit RpcServer(std::vector<std::string> options) : log_("rpclog") {
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> args = {VX_RPC_TEST_SERVER, "--log", log_.path()};
    args.insert(args.end(), options.begin(), options.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[64] = "";
    if (f && fgets(line, sizeof line, f)) std::sscanf(line, "PORT %u", &port_);
    if (f) fclose(f);
  }
  ~RpcServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  RpcServer(RpcServer const&) = delete;
  RpcServer& operator=(RpcServer const&) = delete;

  unsigned port() const { return port_; }
  // The lines the server logged: "<proc> <argument hex>".
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream in(log_.path());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

private:
  vxtest::TempFile log_;
  pid_t pid_ = -1;
  unsigned port_ = 0;
};

// A loopback port that nobody listens on.
inline unsigned deadPort() {
  int const s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  unsigned port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

}  // namespace apitest
