// The implementation of the media copier: the copy engine with a file
// namer and a suffix map of its own, and, once made remote, the connection
// to the server that runs the copier's calls.
#pragma once

#include <rpc/rpc.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "api/zirozidsuffixmap.h"
#include "copier/mediacopier.h"
#include "media/medianamer.h"
#include "zirozidcopier.h"

class ZiRozidCopierImpl : public MediaCopier {
public:
  ZiRozidCopierImpl(ZiRozidCopier* owner, MediaAPIVersion version);
  ~ZiRozidCopierImpl() override;

  // The engine's copy type of a public one; unknown values act as 0.
  static MediaCopier::CopyType convert(ZiRozidCopyType type);
  // The video rate a public frame rate selects; 0 for rates it has none
  // for.
  static MediaVideoRate convert(VxFrameRate rate);
  // "libvxmedia 7,3,0,0 MM-DD-YYYY HH:MM:SS", made once per process.
  static char const* swVersion;

  // ---- Remote mode

  bool isRemote() const { return !remoteHost.empty(); }
  // Makes the copier remote: refused once it is configured locally or
  // already remote; false, and the copier stays local, when the server
  // does not create a copier.
  bool setRemoteHost(char const* host);
  // One exchange with the server: call runs a client stub on the
  // connection and answers its reply, or null. A failed call or connection
  // is retried on a new connection at most `retries` times (each failure
  // counts, also when the new connection itself works), with the reconnect
  // wait between failed connections. On a reply, `size` bytes of it go to
  // `reply` when that is not null. Without a reply the copier is timed out
  // for good and every later call fails at once.
  bool rpcCall(std::function<void*(CLIENT*)> const& call, void* reply, size_t size, int retries);
  // One request through rpcCall, sent with the client id of the connection
  // it travels on.
  template <class Req, class Res>
  bool send(Res* (*stub)(Req*, CLIENT*), Req req, void* reply = nullptr, size_t size = 0, int retries = 0) {
    return rpcCall(
        [this, &req, stub](CLIENT* c) -> void* {
          req.clientId = clientId;
          return stub(&req, c);
        },
        reply, size, retries);
  }
  // A request whose reply is one bool: false also when the call fails.
  template <class Req> bool ask(bool_t* (*stub)(Req*, CLIENT*), Req req) {
    bool_t r = FALSE;
    return send(stub, req, &r, sizeof r) && r;
  }
  // A remote copy: started on the server, then polled once a second for
  // its end and its progress.
  bool remoteCopy();
  VxCopyProgress remoteProgress() const;

  // Retries of the copy-done poll.
  static constexpr int kPollRetries = 10;

  ZiRozidCopier* owner;
  MediaAPIVersion version;
  ZiRozidSuffixMap suffixMap;
  DefaultMediaNamer namer;
  // Set once a local destination or source is configured.
  bool configured = false;

  // The last progress a poll of a remote copy read: total frames in the
  // high half, frames done in the low half, so a reader on another thread
  // sees one poll's pair.
  std::atomic<uint64_t> polledProgress{0};
  CLIENT* client = nullptr;
  std::string remoteHost;
  uint32_t clientId = 0;
  uint32_t copierHandle = 0;
  std::atomic<bool> timedOut{false};
  std::atomic<bool> cancelRequested{false};
  // Texts of the last replies that carry one, valid until the next call
  // of the same procedure.
  std::string remoteSuffix;
  std::string remoteClipProperties;
};
