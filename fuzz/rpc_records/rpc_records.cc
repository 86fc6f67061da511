// What a peer sends the server on one connection: record marks, fragments
// and call headers, read by the server's connection from a socket. Every
// call of the program's procedures has its arguments decoded from the
// record as the server would and is answered without running anything;
// whatever the bytes, the connection ends when they do, and its replies are
// well-formed records.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/vxmediasvc.h"
#include "fuzzmedia.h"
#include "remote/rpcconnection.h"

namespace {

void dispatch(struct svc_req* req, SVCXPRT* transp) {
  VxMediaProcInfo const* info = vxMediaProcInfo(static_cast<unsigned>(req->rq_proc));
  if (!info) {
    svcerr_noproc(transp);
    return;
  }
  alignas(std::max_align_t) static unsigned char args[vxMediaLargestRecord(false)];
  std::memset(args, 0, sizeof args);
  if (svc_getargs(transp, info->argRoutine, reinterpret_cast<caddr_t>(args)))
    svc_sendreply(transp, reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(&xdr_void)), nullptr);
  else
    svcerr_decode(transp);
  svc_freeargs(transp, info->argRoutine, reinterpret_cast<caddr_t>(args));
}

// The replies must be whole records, each one fragment.
void checkReplies(int fd) {
  std::vector<unsigned char> all;
  unsigned char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) all.insert(all.end(), buf, buf + n);
  for (size_t at = 0; at < all.size();) {
    if (all.size() - at < 4) abort();
    uint32_t mark;
    std::memcpy(&mark, all.data() + at, 4);
    mark = ntohl(mark);
    if (!(mark & 0x80000000u) || (mark & 0x7fffffffu) > all.size() - at - 4) abort();
    at += 4 + (mark & 0x7fffffffu);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size > (1u << 16)) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  // The whole input waits in the socket, then the peer stops sending.
  int const room = 1 << 20;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  if (size && write(fds[0], data, size) != static_cast<ssize_t>(size)) abort();
  shutdown(fds[0], SHUT_WR);
  sockaddr_storage peer;
  std::memset(&peer, 0, sizeof peer);
  peer.ss_family = AF_INET;
  static VexmarPosix::JMutex lock;
  {
    RpcConnection connection(fds[1], peer, sizeof(sockaddr_in), RpcConnectionLimits{1, 1u << 20});
    connection.serve(0x31D1, 1, &dispatch, lock);
  }
  checkReplies(fds[0]);
  close(fds[0]);
  return 0;
}
