// Shared helpers of the buffered I/O tests: descriptor pools, a scripted
// back end over an in-memory file, consistency-report counts and byte access.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bufferio/bufferedio.h"
#include "bufferio/bufferedioregistry.h"
#include "bufferio/bufferioknobs.h"
#include "foundation/messages.h"

namespace biotest {

// Pool 0: the generic pool, 32 KiB blocks. Pool 1: 64 KiB blocks. Pool 2:
// 32 KiB blocks (a second source to latch to). Configured once.
constexpr unsigned kPool1Block = 65536;
void setupPools();

// Free bytes of a pool now.
unsigned poolFree(unsigned pool);

// The bytes a descriptor describes.
inline std::vector<uint8_t> bytesOf(vendrix_OBUF* ob) {
  std::vector<uint8_t> out;
  BufferTypes::SegVec segs;
  unsigned n = BufferTypes::getMemSeg(ob, segs);
  for (unsigned i = 0; i < n; ++i) out.insert(out.end(), segs[i].base, segs[i].base + segs[i].size);
  return out;
}

// The bytes a chunk holds (zeros for a chunk without memory).
std::vector<uint8_t> bytesOf(BufferTypes::Chunk const& c);

// Writes bytes into the memory of a descriptor, from its start.
void fill(vendrix_OBUF* ob, std::vector<uint8_t> const& bytes);

// Waits until every operation record of the simple back end is back on the
// watch thread's free list. Files give their finished records back lazily
// (in a pass of the watch thread, which this wakes, or at their next I/O),
// so records of an earlier test's files may still be lent when the next
// test starts. False when they are not all back within the time limit.
bool simpleRecordsAllFree();

// A descriptor from pool 0 (not through a file object) holding the bytes.
vendrix_OBUF* obufWith(std::vector<uint8_t> const& bytes);

// Bytes that differ from position to position.
std::vector<uint8_t> pattern(size_t n, unsigned seed);

// Counts consistency reports made while it lives.
class BkptCounter {
public:
  BkptCounter() : start_(BufferTypes::bioBkptCount()) {}
  unsigned long long count() const { return BufferTypes::bioBkptCount() - start_; }

private:
  unsigned long long start_;
};

// A scripted back end over an in-memory file. It opens any path, reads and
// writes nothing (the read and write paths are tested elsewhere), reports
// the size it is given and counts the calls the engine makes.
class TestBio : public BufferedIO {
public:
  TestBio();
  ~TestBio() override;

  bool osOpen(char const* path) override;
  bool osOpen(OsPathId id) override;
  void osClose() override { ++closeCalls; }
  bool osRead(IntChunk&) override { return false; }
  bool osWrite(IntChunk&) override { return false; }
  uint64_t osGetSize() const override { return osSize; }
  void osProcessAsync() override {}
  bool osTruncate(uint64_t) override { return false; }
  void osFlushFsCache() override {}
  PendingFlush* osFlush(bool) override { return nullptr; }
  PendingFlush* osFlush(BasicIOTypes::FlushReq const&) override { return nullptr; }
  void osLatchSourceId(vendrix_obSourceId_t source) override { latched.push_back(source); }
  void osReset() override { ++resetCalls; }
  AutoPtr<char> osGetPath() const override;
  bool osGetInfo(BasicIOTypes::Info& info) const override;
  char const* getType() const override { return "test"; }

  // Test access to the engine's state.
  void setMode(Mode m) { mode = m; }
  void setFileSize(uint64_t n) { fileSize = n; }
  uint64_t getFileSizeNow() const { return fileSize; }
  Occupancy& occ() { return occupancy; }
  long long getMaxStall() const { return maxStall; }
  bool getWriteL2R() const { return writeL2R; }
  void setCacheBlocks(unsigned n) {
    cacheBlocks = n;
    resetCacheSize();
  }
  void setRefCount(int n) { refCount.setCount(n); }
  // Drops every listed chunk and its occupancy.
  void drain();
  // Opens read-write with the given back-end size.
  bool openRw(uint64_t size, char const* path = "/media/clip.mxf");

  uint64_t osSize = 0;
  bool failOpen = false;
  int openCalls = 0;
  int closeCalls = 0;
  int resetCalls = 0;
  std::string path;
  std::vector<vendrix_obSourceId_t> latched;
  bool* deleted = nullptr;   // set when the object is destroyed
};

}  // namespace biotest
