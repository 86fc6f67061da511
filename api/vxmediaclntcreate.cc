#include "api/vxmediaclntcreate.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "api/vxmovieerror.h"
#include "foundation/messages.h"

namespace {

constexpr unsigned long kProgram = 0x31D1;
constexpr unsigned long kVersion = 1;

CLIENT* connectToPort(char const* host, unsigned port) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
    errorMsg("vxMediaClntCreate: cannot resolve host %s\n", host);
    return nullptr;
  }
  sockaddr_in addr;
  std::memcpy(&addr, found->ai_addr, sizeof addr);
  freeaddrinfo(found);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  int sock = RPC_ANYSOCK;
  return clnttcp_create(&addr, kProgram, kVersion, &sock, 0, 0);
}

}  // namespace

CLIENT* vxMediaClntCreate(char const* host) {
  if (!host || !*host) return nullptr;
  unsigned const port = mediaApiRpcPort.get();
  CLIENT* clnt = port && port < 65536 ? connectToPort(host, port) : clnt_create(host, kProgram, kVersion, "tcp");
  if (!clnt) {
    // The runtime's text may or may not end its line.
    char const* why = clnt_spcreateerror(host);
    size_t const n = std::strlen(why);
    errorMsg("vxMediaClntCreate: %s%s", why, n && why[n - 1] == '\n' ? "" : "\n");
    return nullptr;
  }
  if (unsigned const ms = mediaApiRpcTimeoutMs.get()) {
    timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    clnt_control(clnt, CLSET_TIMEOUT, reinterpret_cast<char*>(&tv));
  }
  return clnt;
}
