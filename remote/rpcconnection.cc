// One client connection of the server: its records, its requests and its
// replies.
#include "remote/rpcconnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "foundation/messages.h"
#include "remote/remotelocks.h"

namespace {

// A record grows by at most this much ahead of the bytes that arrived.
constexpr size_t kRecordPiece = 64 * 1024;
// Buffers larger than this are given back between requests, so an idle
// connection holds little.
constexpr size_t kKeptBuffer = 64 * 1024;
// The top bit of a record mark flags the last fragment and the other 31 bits give its length:
// 0x80000010 is a final fragment of 16 bytes.
constexpr uint32_t kLastFragment = 0x80000000u;
// The call's credentials, its verifier, and room for the credentials as a
// procedure might read them, as the runtime lays them out.
constexpr size_t kCredArea = 3 * MAX_AUTH_BYTES;

// Monotonic time, so setting the system clock neither shortens nor stretches a deadline.
long long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits up to the deadline (none: deadline < 0) for the socket; false when
// the wait ran out or failed.
bool waitFor(int fd, short events, long long deadline) {
  // The time left is worked out again on each round, so a signal that interrupts poll does not
  // lengthen the wait.
  for (;;) {
    int timeout = -1;
    if (deadline >= 0) {
      long long const left = deadline - nowMs();
      if (left <= 0) return false;
      timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    pollfd p{fd, events, 0};
    int const r = poll(&p, 1, timeout);
    // A hang-up or socket error counts as ready too; the read or send that follows reports it.
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

// The connection reads its own records and owns its socket, so the runtime gets nothing to do
// through these operations.
bool_t xpRecvNone(SVCXPRT*, struct rpc_msg*) { return FALSE; }
enum xprt_stat xpStatIdle(SVCXPRT*) { return XPRT_IDLE; }
void xpDestroyNone(SVCXPRT*) {}
bool_t xpControlNone(SVCXPRT*, u_int const, void*) { return FALSE; }

}  // namespace

RpcConnection::RpcConnection(int fd, sockaddr_storage const& peer, socklen_t peerLength, RpcConnectionLimits limits)
    : fd_(fd), peer_(peer), limits_(limits) {
  // The text stays empty for a peer that is neither IPv4 nor IPv6.
  peerText_[0] = '\0';
  if (peer.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in const&>(peer_).sin_addr, peerText_, sizeof peerText_);
  else if (peer.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 const&>(peer_).sin6_addr, peerText_, sizeof peerText_);

  // The transport the dispatcher and the runtime's reply functions see:
  // arguments come from the record in memory, replies go to memory.
  static struct __rpc_svcxprt::xp_ops const ops = {&xpRecvNone, &xpStatIdle, &xpGetArgs, &xpReply, &xpFreeArgs, &xpDestroyNone};
  static struct __rpc_svcxprt::xp_ops2 const ops2 = {&xpControlNone};
  std::memset(&xprt_, 0, sizeof xprt_);
  xprt_.xp_fd = fd_;
  xprt_.xp_ops = &ops;
  xprt_.xp_ops2 = &ops2;
  // The static callbacks xpGetArgs and xpReply find their connection through this pointer.
  xprt_.xp_p1 = this;
  xprt_.xp_verf = _null_auth;
  // xp_raddr takes as much of the address as fits, while xp_rtaddr points at the whole of peer_.
  // Both pointers into this object stay good because a connection cannot be copied.
  xprt_.xp_addrlen = static_cast<int>(std::min<size_t>(peerLength, sizeof xprt_.xp_raddr));
  std::memcpy(&xprt_.xp_raddr, &peer_, static_cast<size_t>(xprt_.xp_addrlen));
  xprt_.xp_rtaddr.buf = &peer_;
  xprt_.xp_rtaddr.len = peerLength;
  xprt_.xp_rtaddr.maxlen = sizeof peer_;
  std::memset(&in_, 0, sizeof in_);
}

// The descriptor is closed here and not at the end of serve, so a late stop() still acts on this
// socket and not on another that got the same number.
RpcConnection::~RpcConnection() { close(fd_); }

// Shutting down wakes a thread waiting in poll: its read then meets the end of the stream or its
// send fails. The descriptor itself stays open for that thread.
void RpcConnection::stop() { shutdown(fd_, SHUT_RDWR); }

// The caller passes the same started and deadline for every piece of one record, so a single limit
// covers its marks and data. Before the first byte the wait has no limit, as an idle client is
// normal. Closed means the stream ended between records; an end inside one is Failed.
RpcConnection::Got RpcConnection::readExact(char* to, size_t n, bool& started, long long& deadline) {
  for (size_t got = 0; got < n;) {
    if (!waitFor(fd_, POLLIN, started ? deadline : -1)) {
      if (started)
        warningMsg("rpc connection from %s: a record took longer than %u s; connection closed\n", peerText_,
                   limits_.recordSeconds);
      return Got::Failed;
    }
    ssize_t const k = read(fd_, to + got, n - got);
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (k <= 0) return started || k < 0 ? Got::Failed : Got::Closed;
    if (!started) {
      started = true;
      // With recordSeconds at 30, a first byte at 5000 ms sets the deadline to 35000 ms, and later
      // bytes do not move it.
      deadline = nowMs() + 1000LL * limits_.recordSeconds;
    }
    got += static_cast<size_t>(k);
  }
  return Got::Record;
}

// Joins the fragments of one record in record_, without their marks. Closed can only come from the
// wait for the first mark, since started is true from then on.
RpcConnection::Got RpcConnection::readRecord() {
  record_.clear();
  bool started = false;
  long long deadline = -1;
  for (bool last = false; !last;) {
    uint32_t mark = 0;
    Got const g = readExact(reinterpret_cast<char*>(&mark), sizeof mark, started, deadline);
    if (g != Got::Record) return g;
    mark = ntohl(mark);
    last = (mark & kLastFragment) != 0;
    size_t const length = mark & ~kLastFragment;
    // The subtraction cannot wrap, because this test keeps record_ within the limit. With a limit
    // of 100 and 60 bytes held, a fragment of 40 passes and one of 41 ends the connection.
    if (length > limits_.maxRecordBytes - record_.size()) {
      warningMsg("rpc connection from %s: a record longer than %zu bytes; connection closed\n", peerText_,
                 limits_.maxRecordBytes);
      return Got::Failed;
    }
    // The buffer grows with the bytes that come, not with what the mark
    // claims.
    for (size_t left = length; left > 0;) {
      // A fragment of 200000 bytes is read as three pieces of 65536 and one of 3392.
      size_t const piece = std::min(left, kRecordPiece);
      size_t const at = record_.size();
      record_.resize(at + piece);
      if (readExact(record_.data() + at, piece, started, deadline) != Got::Record) return Got::Failed;
      left -= piece;
    }
  }
  return Got::Record;
}

// Leaves in_ just behind the call header, where xpGetArgs goes on to decode the arguments. in_
// points into record_, which must not change until the call is done.
bool RpcConnection::beginCall(struct rpc_msg& msg, char* credArea) {
  xdrmem_create(&in_, record_.data(), static_cast<u_int>(record_.size()), XDR_DECODE);
  std::memset(&msg, 0, sizeof msg);
  msg.rm_call.cb_cred.oa_base = credArea;
  msg.rm_call.cb_verf.oa_base = credArea + MAX_AUTH_BYTES;
  if (!xdr_callmsg(&in_, &msg) || msg.rm_direction != CALL || msg.rm_call.cb_rpcvers != RPC_MSG_VERSION) {
    warningMsg("rpc connection from %s: a record that is no call; connection closed\n", peerText_);
    return false;
  }
  // Kept for xpReply, so that the client can match the reply to its call.
  xid_ = msg.rm_xid;
  return true;
}

// The deadline starts afresh on each round, so a long reply may take longer in total as long as
// the peer keeps taking some of it. An empty reply_ counts as written, and the connection goes on.
bool RpcConnection::writeReply() {
  for (size_t sent = 0; sent < reply_.size();) {
    if (!waitFor(fd_, POLLOUT, nowMs() + 1000LL * limits_.recordSeconds)) {
      warningMsg("rpc connection from %s: a reply was not taken within %u s; connection closed\n", peerText_,
                 limits_.recordSeconds);
      return false;
    }
    // MSG_DONTWAIT keeps a large reply from blocking past the deadline on a full socket buffer;
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that could end the
    // process.
    ssize_t const k = send(fd_, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (k <= 0) return false;
    sent += static_cast<size_t>(k);
  }
  return true;
}

void RpcConnection::dropBuffers() {
  // A memory stream holds nothing of its own.
  std::memset(&in_, 0, sizeof in_);
  // clear() keeps the capacity, so a large buffer is swapped with an empty one to free its memory.
  if (record_.capacity() > kKeptBuffer) std::vector<char>().swap(record_);
  if (reply_.capacity() > kKeptBuffer) std::vector<char>().swap(reply_);
  record_.clear();
  reply_.clear();
}

// Each round reads a record, decodes its header, lets the dispatcher or an svcerr function fill
// reply_ through xpReply, and sends that. A call turned down for its credentials, program or
// version still gets its answer, and the connection stays open.
void RpcConnection::serve(unsigned long program, unsigned long version, RpcDispatch dispatch,
                          VexmarPosix::JMutex& serviceLock) {
  char credArea[kCredArea];
  while (readRecord() == Got::Record) {
    struct rpc_msg msg;
    if (!beginCall(msg, credArea)) break;
    struct svc_req req;
    std::memset(&req, 0, sizeof req);
    req.rq_prog = msg.rm_call.cb_prog;
    req.rq_vers = msg.rm_call.cb_vers;
    req.rq_proc = msg.rm_call.cb_proc;
    req.rq_cred = msg.rm_call.cb_cred;
    req.rq_clntcred = credArea + 2 * MAX_AUTH_BYTES;
    req.rq_xprt = &xprt_;
    // The procedures never read credentials; the flavours the runtime
    // takes without a check of its own are taken.
    int const flavor = msg.rm_call.cb_cred.oa_flavor;
    if (flavor != AUTH_NONE && flavor != AUTH_SYS) {
      svcerr_auth(&xprt_, AUTH_REJECTEDCRED);
    } else if (req.rq_prog != program) {
      svcerr_noprog(&xprt_);
    } else if (req.rq_vers != version) {
      svcerr_progvers(&xprt_, version, version);
    } else {
      // The lock's scope ends before writeReply, so it covers decoding the arguments and building
      // the reply but no network wait.
      RemoteLock lock(serviceLock, kRankService);
      dispatch(&req, &xprt_);
    }
    if (!writeReply()) break;
    dropBuffers();
  }
  dropBuffers();
  // Set last, because RpcServer::reap joins the thread as soon as it sees this.
  finished = true;
}

void RpcConnection::refuse() {
  char credArea[kCredArea];
  struct rpc_msg msg;
  if (readRecord() == Got::Record && beginCall(msg, credArea)) {
    svcerr_systemerr(&xprt_);
    writeReply();
  }
  dropBuffers();
  finished = true;
}

bool_t RpcConnection::xpGetArgs(SVCXPRT* xprt, xdrproc_t proc, void* args) {
  RpcConnection* const c = static_cast<RpcConnection*>(xprt->xp_p1);
  return (*proc)(&c->in_, args);
}

// Frees what decoding allocated behind args, not the args structure itself.
bool_t RpcConnection::xpFreeArgs(SVCXPRT*, xdrproc_t proc, void* args) {
  xdr_free(proc, static_cast<char*>(args));
  return TRUE;
}

// Appends one complete record, mark and message, to reply_; nothing is sent here.
bool_t RpcConnection::xpReply(SVCXPRT* xprt, struct rpc_msg* msg) {
  RpcConnection* const c = static_cast<RpcConnection*>(xprt->xp_p1);
  msg->rm_xid = c->xid_;
  u_long const size = xdr_sizeof(reinterpret_cast<xdrproc_t>(&xdr_replymsg), msg);
  // A size of 0 means the message cannot be encoded. The upper bound, 0x7FFFFFFC, is the largest
  // multiple of 4 that fits the 31 length bits of the mark.
  if (size == 0 || size > (~kLastFragment & ~3u)) return FALSE;
  size_t const at = c->reply_.size();
  c->reply_.resize(at + 4 + size);
  XDR out;
  xdrmem_create(&out, c->reply_.data() + at + 4, static_cast<u_int>(size), XDR_ENCODE);
  bool const ok = xdr_replymsg(&out, msg);
  u_int const used = xdr_getpos(&out);
  xdr_destroy(&out);
  // Cutting back to the old size keeps a half-encoded reply from being sent.
  if (!ok) {
    c->reply_.resize(at);
    return FALSE;
  }
  // The mark carries the encoded length, known only now: 28 bytes give 0x8000001C.
  uint32_t const mark = htonl(kLastFragment | used);
  std::memcpy(c->reply_.data() + at, &mark, sizeof mark);
  c->reply_.resize(at + 4 + used);
  return TRUE;
}
