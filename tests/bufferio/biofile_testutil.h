// Helpers of the read, write, flush, registry and log tests: files reached
// through the scripted back end, a catcher of asynchronous read notices,
// and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/rwbuffer.h"
#include "bufferio/testbackend.h"
#include "bufferio_testutil.h"
#include "vxtest.h"

namespace biotest {

typedef AutoReleasePtr<BufferedIO> BioRef;

// A local file of n pattern bytes in a fresh folder, reached through the
// scripted back end ("testfs://").
struct TestFile {
  explicit TestFile(size_t n, unsigned seed = 1, std::string const& name = "f.bin")
      : local(dir / name), url(testbackend::url(local)), bytes(pattern(n, seed)) {
    testbackend::reset();
    vxtest::writeFile(local, std::string(bytes.begin(), bytes.end()));
  }
  BioRef open(BasicIOTypes::Mode mode, BasicIOTypes::SizeAdvice advice = BasicIOTypes::noStripe) const {
    return BioRef(BufferedIORegistry::instance().open(url.c_str(), mode, advice, BasicIOTypes::prNone));
  }
  std::vector<uint8_t> onDisk() const {
    std::string s = vxtest::readFile(local);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  std::vector<uint8_t> slice(size_t offset, size_t n) const {
    return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + n);
  }

  vxtest::TempDir dir;
  std::string local;
  std::string url;
  std::vector<uint8_t> bytes;
};

// Keeps the back end's worker from taking jobs for a scope.
struct HoldWorker {
  HoldWorker() { testbackend::hold(true); }
  ~HoldWorker() { release(); }
  void release() {
    testbackend::hold(false);
    testbackend::waitIdle();
  }
};

// Collects the notices of asynchronous reads.
class ReadCatcher {
public:
  struct Notice {
    std::vector<uint8_t> bytes;
    bool data;
    int error;
    void const* tag;
    std::thread::id thread;
  };

  ReadCatcher() : anchor(*this, &ReadCatcher::onRead) {}

  BasicIOTypes::ReadReq request(uint64_t offset, uint32_t size, bool fragmentary = false, bool l2r = false,
                                void const* tag = nullptr) {
    return BasicIOTypes::ReadReq{&anchor, offset, size, 0, tag, fragmentary, l2r};
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(mutex);
    return notices.size();
  }
  Notice at(size_t i) {
    std::lock_guard<std::mutex> guard(mutex);
    return notices.at(i);
  }
  bool waitCount(size_t n, int ms = 5000) {
    return vxtest::eventually([&] { return count() >= n; }, ms);
  }

private:
  bool onRead(BasicIOTypes::ReadNotify const& n) {
    Notice notice{{}, n.obuf != nullptr, n.error, n.tag, std::this_thread::get_id()};
    if (n.obuf) {
      notice.bytes = bytesOf(n.obuf);
      obufFree(n.obuf);
    }
    std::lock_guard<std::mutex> guard(mutex);
    notices.push_back(notice);
    return true;
  }

  std::mutex mutex;
  std::vector<Notice> notices;
  BridgeAnchor<ReadCatcher, BasicIOTypes::ReadNotify const&, bool> anchor;
};

// The chunks of a file object as ranges with their state bits.
struct ChunkView {
  uint64_t offset;
  uint64_t size;
  uint32_t state;
};
inline std::vector<ChunkView> chunksOf(BufferedIO& bio) {
  BufferedIO::Guard guard(bio.getLock());
  std::vector<ChunkView> out;
  for (IntBufferTypes::IntChunk* c = bio.getFirstChunk(); c; c = c->getNextAddr())
    out.push_back({c->getOffset(), c->getSize(), c->getState()});
  return out;
}

// The occupancy of a file object, read under its lock.
inline BufferTypes::Occupancy occupancyOf(BufferedIO& bio) {
  BufferedIO::Guard guard(bio.getLock());
  return bio.getOccupancy();
}

}  // namespace biotest
