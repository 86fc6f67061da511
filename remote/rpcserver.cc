// The server's transport loop.
#include "remote/rpcserver.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "api/vxmedia.h"
#include "foundation/messages.h"
#include "remote/remotelocks.h"
#include "remote/remotelog.h"
#include "remote/remotetask.h"

namespace {

// The lock every procedure and the expiry of idle handles run under.
VexmarPosix::JMutex serviceLock;

// Connections being refused at once; more are closed at once.
constexpr size_t kMaxRefusing = 8;
// The longest request the protocol has: frame data travels as one word per
// byte, behind the call header and the other arguments.
constexpr size_t kMaxRecordBytes = 4 * static_cast<size_t>(VX_FRAME_DATA_MAX) + 64 * 1024;

long long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Read for each accepted connection, so a changed setting applies to new connections only. A
// setting of 0 becomes 1 second, since a zero limit would fail every record that needs a second
// read.
RpcConnectionLimits limits() {
  unsigned const seconds = remoteMediaApiRecordTimeout.get();
  return RpcConnectionLimits{seconds ? seconds : 1, kMaxRecordBytes};
}

}  // namespace

RpcServer::RpcServer(int listenFd, unsigned long program, unsigned long version, RpcDispatch dispatch,
                     PeerFilter const& peers)
    : listenFd_(listenFd), program_(program), version_(version), dispatch_(dispatch), peers_(peers) {
  // A peer that goes between the wait and the accept must not block the
  // loop.
  int const flags = fcntl(listenFd_, F_GETFL, 0);
  if (flags >= 0) fcntl(listenFd_, F_SETFL, flags | O_NONBLOCK);
}

// All connections of a list are told to stop before the first join, so their threads wind down
// side by side. The joins must finish before the members go, because the serving threads use this
// object.
RpcServer::~RpcServer() {
  for (std::vector<Live>* list : {&serving_, &refusing_}) {
    for (Live& l : *list) l.connection->stop();
    for (Live& l : *list)
      if (l.thread.joinable()) l.thread.join();
    list->clear();
  }
}

// Only finished connections are joined, so the loop does not wait on a client that is still being
// served.
size_t RpcServer::reap(std::vector<Live>& list) {
  size_t n = 0;
  for (auto it = list.begin(); it != list.end();) {
    if (!it->connection->finished) {
      ++it;
      continue;
    }
    if (it->thread.joinable()) it->thread.join();
    it = list.erase(it);
    ++n;
  }
  return n;
}

void RpcServer::acceptOne() {
  sockaddr_storage peer;
  socklen_t length = sizeof peer;
  // On Linux the new socket does not inherit O_NONBLOCK from the listener. SOCK_CLOEXEC keeps it
  // out of programs the process may start.
  int const fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (fd < 0) {
    // These errors mean that no connection is waiting, a signal came, or the peer has already
    // gone; the loop simply polls again.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      warningMsg("rpc: cannot accept a connection: %s\n", std::strerror(errno));
      // Out of descriptors: let connections end before the next try.
      usleep(100 * 1000);
    }
    return;
  }
  // The connection owns the descriptor from here on, so each early return below closes the socket
  // through its destructor.
  auto connection = std::make_shared<RpcConnection>(fd, peer, length, limits());
  if (!peers_.allows(reinterpret_cast<sockaddr const*>(&peer), length)) {
    warningMsg("rpc connection from %s dropped: the peer is not allowed\n", connection->peerText());
    return;
  }
  // Reaping first keeps connections that have already ended from counting against the cap.
  ended_ += reap(serving_) + reap(refusing_);
  unsigned const cap = remoteMediaApiMaxConnections.get();
  // With a cap of 2 and two connections being served, the third is refused; a cap of 0 refuses
  // everyone.
  bool const refuse = serving_.size() >= cap;
  if (refuse) {
    warningMsg("rpc connection from %s refused: %zu connections are served, the most allowed "
               "(remoteMediaApiMaxConnections)\n",
               connection->peerText(), serving_.size());
    if (refusing_.size() >= kMaxRefusing) return;
  }
  std::vector<Live>& list = refuse ? refusing_ : serving_;
  try {
    std::thread thread;
    if (refuse)
      thread = std::thread([connection] { connection->refuse(); });
    else
      thread = std::thread([this, connection] { connection->serve(program_, version_, dispatch_, serviceLock); });
    // The thread's lambda and the list entry share the connection, so it lives until both have let
    // go.
    list.push_back(Live{connection, std::move(thread)});
  } catch (std::system_error const& e) {
    // Nothing was listed when the thread could not start, so the connection goes at the end of
    // this call and its socket closes.
    warningMsg("rpc connection from %s closed: no thread for it (%s)\n", connection->peerText(), e.what());
  }
}

void RpcServer::housekeeping() {
  ended_ += reap(serving_) + reap(refusing_);
  size_t expired = 0;
  {
    // Procedures use movie and copier handles after the task table's lock is let go, so expiry
    // must not destroy those objects while a procedure runs.
    RemoteLock lock(serviceLock, kRankService);
    expired = RemoteTask::expireIdleHandles();
  }
  // Freed buffers, threads and objects would otherwise stay with the
  // process.
  if (ended_ || expired) malloc_trim(0);
  ended_ = 0;
}

// ppoll puts waitMask in place only for the wait, as one atomic step. A signal the caller keeps
// blocked elsewhere but open in waitMask therefore cannot slip in between the test of stop and the
// wait; it ends the wait with EINTR, and stop is tested again.
bool RpcServer::run(volatile sig_atomic_t const& stop, sigset_t const& waitMask) {
  long long nextHousekeeping = nowMs() + 1000;
  while (!stop) {
    long long const left = std::max(0LL, nextHousekeeping - nowMs());
    // 250 ms left gives 0 s and 250000000 ns; an overdue round gives 0, so ppoll returns at once.
    timespec timeout{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
    pollfd p{listenFd_, POLLIN, 0};
    int const n = ppoll(&p, 1, &timeout, &waitMask);
    if (n < 0 && errno != EINTR) {
      std::perror("vxmediad: poll");
      return false;
    }
    if (n > 0 && (p.revents & POLLIN)) acceptOne();
    // Tested after every wake-up and not only on a timeout, so a steady stream of new connections
    // cannot put housekeeping off.
    if (nowMs() >= nextHousekeeping) {
      housekeeping();
      // Counted from the end of the work, so a slow round is not followed by a burst of catch-up
      // rounds.
      nextHousekeeping = nowMs() + 1000;
    }
  }
  return true;
}
