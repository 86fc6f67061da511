// A client handle of the remote media API's program, owned by the test:
// destroyed with this object, and the status of its last call.
#pragma once

#include <rpc/rpc.h>

namespace vxtest {

class RpcClientHandle {
public:
  RpcClientHandle() = default;
  ~RpcClientHandle() { reset(); }
  RpcClientHandle(RpcClientHandle const&) = delete;
  RpcClientHandle& operator=(RpcClientHandle const&) = delete;

  CLIENT* get() const { return clnt_; }
  // The status of the last call.
  clnt_stat status() const {
    rpc_err e;
    clnt_geterr(clnt_, &e);
    return e.re_status;
  }

protected:
  // Takes the client made by a derived class's constructor.
  void take(CLIENT* clnt) { clnt_ = clnt; }
  // Destroys the client before a derived class lets go of what it uses.
  void reset() {
    if (clnt_) clnt_destroy(clnt_);
    clnt_ = nullptr;
  }

private:
  CLIENT* clnt_ = nullptr;
};

}  // namespace vxtest
