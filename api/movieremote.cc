// The one path every remote request of a movie takes: the process-wide
// lock, the failure latches, retries with a new connection, and the texts
// of the RPC runtime shortened for the last error.
#include <cstring>
#include <mutex>
#include <string>

#include "api/movieimpl.h"
#include "api/vxmedia.h"
#include "api/vxmediaclntcreate.h"
#include "api/vxmovieerror.h"
#include "foundation/thread.h"

namespace {

// Every remote movie call of the process runs under it; made on first use.
std::mutex& rpcMutex() {
  // The mutex is never destroyed, so a remote call made while static objects are torn down at exit
  // still finds a live lock.
  static std::mutex* m = new std::mutex;
  return *m;
}

// xdr_free wants one common routine type, while each XDR routine takes its own record type. The
// cast changes the type only, so fn must match the record later passed with it.
template <class F> xdrproc_t xdrRoutineOf(F* fn) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace

void MovieImpl::setRpcText(char const* format, char const* text) {
  // The runtime's texts may hold '%': they are arguments, never formats.
  lastErrorText_.reformat(format, text);
}

// The text is copied first, because setLastError may rewrite the buffer it came from.
VxMovieErr MovieImpl::storeRpcFailure(VxMovieErr code, char const* function, unsigned line) {
  std::string const message = lastErrorText_.get();
  return setLastError(code, function, __FILE__, line, "%s", message.c_str());
}

// A null reply from call means failure. The texts stay in lastErrorText_ for storeRpcFailure to
// turn into the movie's last error. A negative retries takes the configured count.
VxMovieErr MovieImpl::rpcCall(std::function<void*(CLIENT*)> const& call, void* result, size_t resultSize,
                              int retries, bool logRetries) {
  std::unique_lock<std::mutex> lock(rpcMutex());
  // A latched failure answers at once, without touching the network. createRemoteObject clears
  // timedOut_ but neither of the other two.
  if (fatal_) {
    lastErrorText_.reformat("RPC call failed due to previous fatal error.");
    return vxMovieErrRpcFatal;
  }
  if (timedOut_) {
    lastErrorText_.reformat("RPC call failed due to previous timeout.");
    return vxMovieErrRpcTimedOut;
  }
  if (invalidHandle_) {
    lastErrorText_.reformat("RPC call failed due to previous invalid handle.");
    return vxMovieErrInvalidHandle;
  }
  if (retries < 0) retries = static_cast<int>(mediaApiRpcRetries.get());
  unsigned const waitSeconds = retries != 0 ? mediaApiRpcRetryWait.get() : 0;
  bool const validate = mediaApiDbg.on(mediaApiDbgValidate);
  bool retried = false;
  for (;;) {
    bool attempt = true;
    if (!clnt_) {
      clnt_ = vxMediaClntCreate(host_.c_str());
      if (!clnt_) {
        // With no retries left, a failed connection latches fatal_ rather than timedOut_.
        if (retries <= 0) {
          std::string const why = rpcCreateErrorText();
          fatal_ = true;
          setRpcText("%s, unable to make RPC call", why.c_str());
          return vxMovieErrRpcFatal;
        }
        // The lock is dropped while waiting so that other movies' calls can run.
        lock.unlock();
        waitMsec(validate ? 1u : mediaApiRpcReconnectWait.get());
        lock.lock();
        attempt = false;
      } else {
        // Each new connection needs a client id of its own. Without one the connection is dropped
        // and the round counts as failed.
        unsigned* id = vxmovieclientinit_1(nullptr, clnt_);
        if (!id) {
          clnt_destroy(clnt_);
          clnt_ = nullptr;
          attempt = false;
        } else {
          clientId_ = *id;
        }
      }
    }
    if (attempt) {
      if (void* reply = call(clnt_)) {
        if (retried && logRetries) logFunc("rpcCall", "RPC call retried successfully");
        // The copy is made under the lock, because stubs made by rpcgen return a pointer to static
        // storage that the next call overwrites.
        if (result) std::memcpy(result, reply, resultSize);
        return vxMovieErrOk;
      }
      // The error is read here because it lives in the client handle, which the transport cases
      // destroy.
      std::string const why = rpcCallErrorText(clnt_);
      rpc_err err;
      clnt_geterr(clnt_, &err);
      switch (err.re_status) {
        // The same data would fail to encode or decode again, so there is no retry. No latch is
        // set and the connection stays for later calls.
        case RPC_CANTENCODEARGS:
        case RPC_CANTDECODERES:
        case RPC_CANTDECODEARGS:
          setRpcText("%s, not retrying", why.c_str());
          return vxMovieErrRpcInternal;
        case RPC_CANTSEND:
        case RPC_CANTRECV:
        case RPC_TIMEDOUT:
          retried = true;
          if (logRetries) logMsg("%s, %sretrying...", why.c_str(), retries <= 0 ? "not " : "");
          // Clearing clnt_ makes the next round connect again and fetch a new client id.
          clnt_destroy(clnt_);
          clnt_ = nullptr;
          clientId_ = 0;
          if (retries > 0 && waitSeconds > 0) {
            lock.unlock();
            waitMsec(waitSeconds * 1000u);
            lock.lock();
          }
          break;
        default:
          // Any other status, such as RPC_PROGUNAVAIL, ends remote calls for this movie through
          // the latch.
          fatal_ = true;
          setRpcText("%s, not retrying", why.c_str());
          return vxMovieErrRpcFatal;
      }
    }
    // With retries 2 the loop runs at 2, 1 and 0, so at most three rounds are made before the
    // timeout is latched.
    if (retries >= 1) {
      --retries;
      continue;
    }
    timedOut_ = true;
    lastErrorText_.reformat("%s", VxMovieOpSubsystem::getErrorName(vxMovieErrRpcTimedOut));
    return vxMovieErrRpcTimedOut;
  }
}

VxMovieErr MovieImpl::createRemoteObject() {
  if (!remote_) return vxMovieErrOk;
  // Opening again gets a fresh chance after an earlier timeout.
  timedOut_ = false;
  vxMovieCreateEx_data args = {clientId_, static_cast<int>(version_)};
  // The client id is known only once the connection exists: the request is
  // filled again on each attempt.
  unsigned handle = 0;
  VxMovieErr const code = rpcCall(
      [this, &args](CLIENT* c) -> void* {
        args.clientId = clientId_;
        return vxmoviecreateex_1(&args, c);
      },
      &handle, sizeof handle, -1, true);
  if (code) {
    // An empty host makes a later initializeRemoteHost answer vxMovieErrBadState.
    host_.clear();
    return code;
  }
  remoteHandle_ = handle;
  return vxMovieErrOk;
}

VxMovieErr MovieImpl::initializeRemoteHost() {
  if (!remote_ || host_.empty()) return setLastError(vxMovieErrBadState);
  bool_t reply = FALSE;
  VxMovieErr code = rpcCall(&vxmoviehostinit_1, static_cast<void*>(nullptr), &reply);
  if (code) return storeRpcFailure(code, __func__, __LINE__);
  code = reply ? vxMovieErrOk : vxMovieErrUnknown;
  return setLastError(code);
}

// On entry *size is the capacity, on return the length needed: 100 bytes offered 40 give
// vxMovieErrBufferTooSmall and *size 100. A server error counts as no data. The reply is freed on
// every path, so its pointers are dead afterwards.
VxMovieErr MovieImpl::copyRpcToExternalBuf(opaqueAndErrCode_out& reply, char* buffer, int* size) {
  VxMovieErr code = vxMovieErrInvalidArgument;
  if (size && buffer) {
    unsigned const len = reply.errCode == 0 ? reply.opaqueAndErrCode_out_u.data.data_len : 0;
    // The sign is tested before the cast, since -1 would turn into a huge capacity.
    if (*size >= 0 && static_cast<unsigned>(*size) >= len) {
      if (len) std::memcpy(buffer, reply.opaqueAndErrCode_out_u.data.data_val, len);
      *size = static_cast<int>(len);
      code = vxMovieErrOk;
    } else {
      *size = static_cast<int>(len);
      code = vxMovieErrBufferTooSmall;
    }
  }
  xdr_free(xdrRoutineOf(&xdr_opaqueAndErrCode_out), reinterpret_cast<char*>(&reply));
  return code;
}

VxMovieErr MovieImpl::copyRpcToExternalBuf(stringAndErrCode_out& reply, char* buffer, int* size) {
  VxMovieErr code = vxMovieErrInvalidArgument;
  if (size && buffer) {
    char const* text = reply.errCode == 0 ? reply.stringAndErrCode_out_u.str : nullptr;
    // The terminating NUL counts, so "abc" needs 4 bytes; a null string needs none.
    unsigned const len = text ? static_cast<unsigned>(std::strlen(text)) + 1 : 0;
    if (*size >= 0 && static_cast<unsigned>(*size) >= len) {
      if (len) std::memcpy(buffer, text, len);
      *size = static_cast<int>(len);
      code = vxMovieErrOk;
    } else {
      *size = static_cast<int>(len);
      code = vxMovieErrBufferTooSmall;
    }
  }
  xdr_free(xdrRoutineOf(&xdr_stringAndErrCode_out), reinterpret_cast<char*>(&reply));
  return code;
}

// False also means empty data, and then internalBuf_ keeps its former content. Catching bad_alloc
// lets the reply still be freed.
bool MovieImpl::copyRpcToInternalBuf(opaqueAndErrCode_out& reply) {
  bool ok = false;
  if (reply.errCode == 0 && reply.opaqueAndErrCode_out_u.data.data_len) {
    unsigned const len = reply.opaqueAndErrCode_out_u.data.data_len;
    try {
      internalBuf_.assign(reply.opaqueAndErrCode_out_u.data.data_val, reply.opaqueAndErrCode_out_u.data.data_val + len);
      ok = true;
    } catch (std::bad_alloc const&) {
      ok = false;
    }
  }
  xdr_free(xdrRoutineOf(&xdr_opaqueAndErrCode_out), reinterpret_cast<char*>(&reply));
  return ok;
}

// The NUL is stored too, so an empty string succeeds with one byte, unlike empty opaque data.
bool MovieImpl::copyRpcToInternalBuf(stringAndErrCode_out& reply) {
  bool ok = false;
  if (reply.errCode == 0 && reply.stringAndErrCode_out_u.str) {
    char const* text = reply.stringAndErrCode_out_u.str;
    try {
      internalBuf_.assign(text, text + std::strlen(text) + 1);
      ok = true;
    } catch (std::bad_alloc const&) {
      ok = false;
    }
  }
  xdr_free(xdrRoutineOf(&xdr_stringAndErrCode_out), reinterpret_cast<char*>(&reply));
  return ok;
}
