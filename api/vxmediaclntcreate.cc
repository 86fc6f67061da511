/*
 * Connects TCP clients to the remote media API and turns the RPC runtime's error records into
 * text. A usable port setting leads straight to the host's address, otherwise the host's port
 * mapper is asked; both ways end in the same failure log and time-out setting. The text functions
 * read error state that the runtime keeps, so they belong directly after the call that failed.
 */
#include "api/vxmediaclntcreate.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "api/vxmovieerror.h"
#include "foundation/messages.h"

namespace {

// The system's text for an error number, into a string of its own.
std::string systemText(int number) {
  char buf[256];
  // The GNU strerror_r may answer a fixed text and leave buf unused, so its return value is what
  // gets copied.
  return strerror_r(number, buf, sizeof buf);
}

// The runtime's text for status, with its reason's detail.
std::string statusText(clnt_stat status, rpc_err const& detail) {
  std::string text = clnt_sperrno(status);
  if (status == RPC_PMAPFAILURE)
    text += std::string(" - ") + clnt_sperrno(detail.re_status);
  else if ((status == RPC_SYSTEMERROR || status == RPC_CANTSEND || status == RPC_CANTRECV) && detail.re_errno)
    text += " - " + systemText(detail.re_errno);
  return text;
}

constexpr unsigned long kProgram = 0x31D1;
constexpr unsigned long kVersion = 1;

CLIENT* connectToPort(char const* host, unsigned port) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  // With only IPv4 asked for, the first address found has the layout of sockaddr_in copied below.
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
  // 0 and anything from 65536 up go to the port mapper; 65536 cut to 16 bits would be port 0.
  CLIENT* clnt = port && port < 65536 ? connectToPort(host, port) : clnt_create(host, kProgram, kVersion, "tcp");
  if (!clnt) {
    errorMsg("vxMediaClntCreate: %s: %s\n", host, rpcCreateErrorText().c_str());
    return nullptr;
  }
  if (unsigned const ms = mediaApiRpcTimeoutMs.get()) {
    timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    // 2500 ms become 2 s and 500000 us.
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    clnt_control(clnt, CLSET_TIMEOUT, reinterpret_cast<char*>(&tv));
  }
  return clnt;
}

std::string rpcCreateErrorText() {
  return statusText(rpc_createerr.cf_stat, rpc_createerr.cf_error);
}

std::string rpcCallErrorText(CLIENT* c) {
  rpc_err err{};
  if (c) clnt_geterr(c, &err);
  return statusText(err.re_status, err);
}
