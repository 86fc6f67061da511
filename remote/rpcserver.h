// The server's transport loop: it accepts connections on a listening
// socket, drops a peer the filter does not allow before reading a byte from
// it, answers connections past remoteMediaApiMaxConnections with a system
// error, serves every other connection on a thread of its own, and once a
// second expires the handles left idle past their time-out and gives the
// memory that ended connections and handles held back to the system.
#pragma once

#include <signal.h>

#include <memory>
#include <thread>
#include <vector>

#include "remote/peerfilter.h"
#include "remote/rpcconnection.h"

class RpcServer {
public:
  // Serves program and version through dispatch on listenFd, a socket that
  // listens already (the caller keeps it).
  RpcServer(int listenFd, unsigned long program, unsigned long version, RpcDispatch dispatch, PeerFilter const& peers);
  // Ends every connection and waits for its thread (a procedure that runs
  // ends first).
  ~RpcServer();
  RpcServer(RpcServer const&) = delete;
  RpcServer& operator=(RpcServer const&) = delete;

  // Serves until stop is set; the stop signals reach the process only
  // while it waits, with waitMask. False when the wait itself failed.
  bool run(volatile sig_atomic_t const& stop, sigset_t const& waitMask);

  // Connections served now (not those being refused).
  size_t connections() const { return serving_.size(); }

private:
  struct Live {
    std::shared_ptr<RpcConnection> connection;
    std::thread thread;
  };
  void acceptOne();
  // Joins the threads of ended connections; answers how many there were.
  size_t reap(std::vector<Live>& list);
  void housekeeping();

  int listenFd_;
  unsigned long program_;
  unsigned long version_;
  RpcDispatch dispatch_;
  PeerFilter const& peers_;
  std::vector<Live> serving_;
  std::vector<Live> refusing_;
  size_t ended_ = 0;
};
