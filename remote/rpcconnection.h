// One client connection of the server, served on a thread of its own.
//
// Each request arrives as one record; the record is gathered whole, with a
// time limit from its first byte, before anything of it is decoded, so a
// peer that sends half a record holds up nobody but itself. The request is
// then decoded from memory and run by the program's dispatcher while the
// connection holds the service lock (one procedure at a time, as the
// procedures expect); the reply is built in memory under that lock and
// written after it is let go, so a peer that does not read its replies
// holds up nobody either.
#pragma once

#include <rpc/rpc.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "foundation/locks.h"

// The program's dispatcher, as the runtime would call it.
using RpcDispatch = void (*)(struct svc_req*, SVCXPRT*);

struct RpcConnectionLimits {
  // A record must arrive whole within this many seconds of its first byte,
  // and each piece of a reply must leave within it.
  unsigned recordSeconds;
  // The longest record taken; a longer one closes the connection.
  size_t maxRecordBytes;
};

class RpcConnection {
public:
  // Takes over the connected socket and the peer's address.
  RpcConnection(int fd, sockaddr_storage const& peer, socklen_t peerLength, RpcConnectionLimits limits);
  ~RpcConnection();
  RpcConnection(RpcConnection const&) = delete;
  RpcConnection& operator=(RpcConnection const&) = delete;

  // Serves requests for program and version until the peer closes, a
  // record comes late, is too long or is no call, or stop() is called.
  void serve(unsigned long program, unsigned long version, RpcDispatch dispatch, VexmarPosix::JMutex& serviceLock);
  // Answers the first call with a system error (the server takes no more
  // connections) and ends.
  void refuse();
  // Ends serve or refuse from another thread at their next wait.
  void stop();

  // The peer's address as text, for the log.
  char const* peerText() const { return peerText_; }
  // Set when serve or refuse has returned.
  std::atomic<bool> finished{false};

private:
  enum class Got { Record, Closed, Failed };
  Got readRecord();
  Got readExact(char* to, size_t n, bool& started, long long& deadline);
  // Decodes the call header of the record; false when it is no call.
  bool beginCall(struct rpc_msg& msg, char* credArea);
  bool writeReply();
  void dropBuffers();

  static bool_t xpGetArgs(SVCXPRT* xprt, xdrproc_t proc, void* args);
  static bool_t xpReply(SVCXPRT* xprt, struct rpc_msg* msg);
  static bool_t xpFreeArgs(SVCXPRT* xprt, xdrproc_t proc, void* args);

  int fd_;
  sockaddr_storage peer_;
  RpcConnectionLimits limits_;
  char peerText_[64];
  SVCXPRT xprt_;
  std::vector<char> record_;
  std::vector<char> reply_;
  XDR in_;
  uint32_t xid_ = 0;
};
