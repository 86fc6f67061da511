// A server of the remote media API for one test: the library's dispatcher
// registered (without the port mapper) on a TCP port of the loopback
// interface, served by a thread of the test program until the object goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "api/vxmediasvc.h"
#include "remote/svcresult.h"

namespace msvtest {

class ServerHost {
public:
  ServerHost() {
    // The procedures are registered by a part of the library that a static
    // link keeps only when something names it.
    forceLinkRemoteMediaApi();
    int const sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(sock, 16) != 0 ||
        getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (sock >= 0) ::close(sock);
      return;
    }
    transp_ = svctcp_create(sock, 0, 0);
    if (!transp_ || !svc_register(transp_, 0x31D1, 1, &vxmediaprog_1, 0)) return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ServerHost() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    svc_unregister(0x31D1, 1);
    if (transp_) svc_destroy(transp_);
  }
  ServerHost(ServerHost const&) = delete;
  ServerHost& operator=(ServerHost const&) = delete;

  unsigned port() const { return port_; }

private:
  // The runtime's poll set is read and changed only here once serving
  // starts; connections that clients closed are let go before the end.
  void serve() {
    std::vector<pollfd> fds;
    for (;;) {
      fds.assign(svc_pollfd, svc_pollfd + svc_max_pollfd);
      int const n = poll(fds.data(), static_cast<nfds_t>(fds.size()), 50);
      if (n > 0)
        svc_getreq_poll(fds.data(), n);
      else if (stop_)
        break;
    }
  }

  SVCXPRT* transp_ = nullptr;
  unsigned port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace msvtest
