// Collects the completions of asynchronous timeline reads, as a host's
// completion hook would; waits are bounded, so a lost completion fails the
// test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "fileio/basicio.h"
#include "foundation/bridge.h"
#include "obuftest.h"

namespace tltest {

class ReadSink {
public:
  struct Notice {
    std::string bytes;
    bool hasBuffer;
    int error;
    void const* tag;
  };
  ReadSink() : anchor(*this, &ReadSink::done) {}
  bool done(BasicIOTypes::ReadNotify const& n) {
    std::lock_guard<std::mutex> hold(mu);
    notices.push_back({obuftest::bytesOf(n.obuf), n.obuf != nullptr, n.error, n.tag});
    if (n.obuf) obufFree(n.obuf);
    cv.notify_all();
    return true;
  }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> hold(mu);
    return cv.wait_for(hold, std::chrono::seconds(60), [&] { return notices.size() >= count; });
  }
  BridgeAnchor<ReadSink, BasicIOTypes::ReadNotify const&, bool> anchor;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Notice> notices;
};

}  // namespace tltest
