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

#include "portprocess.h"
#include "vxtest.h"

namespace apitest {

// The test server for one test: started with the options, stopped by its
// process id.
class RpcServer {
public:
  explicit RpcServer(std::vector<std::string> options) : log_("rpclog"), process_(args(log_.path(), options)) {}

  unsigned port() const { return process_.port(); }
  // The lines the server logged: "<proc> <argument hex>".
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream in(log_.path());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

private:
  static std::vector<std::string> args(std::string const& log, std::vector<std::string> const& options) {
    std::vector<std::string> a = {VX_RPC_TEST_SERVER, "--log", log};
    a.insert(a.end(), options.begin(), options.end());
    return a;
  }

  vxtest::TempFile log_;
  vxtest::PortProcess process_;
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
