// The media copier's remote mode: the one path by which its requests reach
// the server (a process-wide lock, reconnection with a new client id, a
// bounded number of retries, the timed-out latch), making a copier remote,
// ending it on the server, and the remote copy with its once-a-second poll.
#include <cstring>
#include <mutex>

#include "api/vxmedia.h"
#include "api/vxmediaclntcreate.h"
#include "api/vxmediawire.h"
#include "api/vxmovieerror.h"
#include "api/zirozidcopierimpl.h"
#include "api/zirozidqueryimpl.h"
#include "foundation/thread.h"

namespace {

// Every exchange of every copier with a server runs under it; made on
// first use and kept to the end of the process.
std::mutex& copierRpcMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

}  // namespace

ZiRozidCopierImpl::~ZiRozidCopierImpl() {
  if (!client) return;
  // The server keeps its copier and client record until told; the
  // requests go straight to the stubs, without the lock or retries.
  if (copierHandle) {
    destroy_data d = {clientId, copierHandle};
    (void)vxmediacopierdestroy_1(&d, client);
  }
  if (clientId) {
    clientDestroy_data d = {clientId};
    (void)vxmediaclientdestroy_1(&d, client);
  }
  clnt_destroy(client);
  client = nullptr;
}

bool ZiRozidCopierImpl::rpcCall(std::function<void*(CLIENT*)> const& call, void* reply, size_t size, int retries) {
  void* const self = static_cast<void*>(owner);
  if (timedOut) {
    DebugLog("[%p]RPC call failed due to previous timeout.\n", self);
    return false;
  }
  bool failed = false;
  bool answered = false;
  for (;;) {
    // The connection is looked at and let go under the lock: a cancel from
    // another thread may call while the copy's poll drops a failed one.
    std::unique_lock<std::mutex> lock(copierRpcMutex());
    bool const connected = client != nullptr;
    if (!connected) lock.unlock();
    if (connected) {
      if (void* r = call(client)) {
        if (reply) std::memcpy(reply, r, size);
        lock.unlock();
        if (failed) DebugLog("[%p]retry sucessful.\n", self);
        answered = true;
        break;
      }
      // A failed call leaves the connection in an unknown state (the
      // server may have closed it, and a write to it would end the
      // process): a new one, with a new client id, before the next try.
      clnt_destroy(client);
      client = nullptr;
      lock.unlock();
      // A server that takes the connection but never answers the call
      // would keep this loop going: every failed call costs one retry.
      if (retries <= 0) break;
      if (!failed) DebugLog("[%p]RPC call failed, retrying... ", self);
      failed = true;
      --retries;
    }
    if (CLIENT* c = vxMediaClntCreate(remoteHost.c_str())) {
      std::lock_guard<std::mutex> hold(copierRpcMutex());
      uint* id = client ? nullptr : vxmediaclientinit_1(nullptr, c);
      if (id) {
        clientId = *id;
        client = c;
      } else {
        clnt_destroy(c);
      }
    }
    if (!client) {
      if (retries <= 0 || cancelRequested) break;
      waitMsec(mediaApiRpcReconnectWait.get());
      --retries;
    }
  }
  if (!answered) {
    DebugLog("[%p]timed out.\n", self);
    timedOut = true;
  }
  return answered;
}

bool ZiRozidCopierImpl::setRemoteHost(char const* host) {
  if (configured || isRemote() || !host || !*host) return false;
  remoteHost = host;
  uint handle = 0;
  if (!send(&vxmediacopiercreate_1, create_data{clientId}, &handle, sizeof handle)) {
    remoteHost.clear();
    return false;
  }
  copierHandle = handle;
  timedOut = false;
  cancelRequested = false;
  return true;
}

VxCopyProgress ZiRozidCopierImpl::remoteProgress() const {
  uint64_t const p = polledProgress.load();
  return VxCopyProgress{static_cast<uint32_t>(p >> 32), static_cast<uint32_t>(p)};
}

bool ZiRozidCopierImpl::remoteCopy() {
  void* const self = static_cast<void*>(owner);
  if (!ask(&vxmediacopy_1, copy_data{clientId, copierHandle})) return false;
  for (;;) {
    waitMsec(1000);
    copyDone_out done;
    std::memset(&done, 0, sizeof done);
    if (!send(&vxmediacopydone_1, copyDone_data{clientId, copierHandle}, &done, sizeof done, kPollRetries)) {
      DebugLog("[%p]Copy result: false (rpc error)\n", self);
      return false;
    }
    getProgress_out prog;
    if (send(&vxmediagetprogress_1, getProgress_data{clientId, copierHandle}, &prog, sizeof prog)) {
      VxCopyProgress p;
      vxWireGet(prog.progress, p);
      polledProgress = static_cast<uint64_t>(p.totalFrames) << 32 | p.framesDone;
    }
    if (done.done) {
      DebugLog("[%p]Copy result: %s\n", self, done.result ? "true" : "false");
      return done.result != 0;
    }
  }
}
