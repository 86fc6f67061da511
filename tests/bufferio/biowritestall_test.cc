// Writes through the file layer while the storage is slow, stalled or
// broken: the file layer's write seam holds, delays or fails the write
// calls of the back ends' workers. Large-stripe writes that outrun the
// write-behind fill the buffer pool (16 MiB in these tests); a write that
// then finds no free buffer waits for write-behind to free one, and fails
// with a clear error only when write-behind makes no progress for the
// stall limit or has failed for good.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/bufferiobackends.h"
#include "bufferio/bufferioknobs.h"
#include "bufferio/fsfileio.h"
#include "bufferio_testutil.h"
#include "fileio/writeseam.h"
#include "vxtest.h"

namespace biowritestall_detail {

constexpr unsigned kRequest = 1u << 20;
// The pool counts as exhausted below this: a 1 MiB write does not fit.
constexpr unsigned kStarved = 2u << 20;

// What the seam does to the workers' write calls.
std::atomic<int> g_failWith{0};          // every call fails with this error
std::atomic<bool> g_gateClosed{false};   // calls wait while it is closed
std::atomic<unsigned> g_holdEvery{0};    // every n-th call waits for a starved pool
std::atomic<unsigned> g_delayUs{0};      // every call takes this long first (a slow disk)
std::atomic<unsigned> g_calls{0};
std::atomic<unsigned> g_holds{0};
std::atomic<unsigned> g_starvedHolds{0};   // holds that saw the pool starved

int seam(int, size_t, unsigned long long) {
  unsigned n = ++g_calls;
  while (g_gateClosed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (unsigned us = g_delayUs.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
  unsigned every = g_holdEvery.load();
  if (every && n % every == 0) {
    ++g_holds;
    // The writer keeps writing into the cache meanwhile, as it would ahead
    // of a disk that takes its time: the pool runs out.
    if (vxtest::eventually([] { return biotest::poolFree(0) < kStarved; }, 5000)) ++g_starvedHolds;
  }
  return g_failWith.load();
}

// Installs the seam for a test and removes it again.
class SeamScope {
public:
  SeamScope() {
    g_failWith = 0;
    g_gateClosed = false;
    g_holdEvery = 0;
    g_delayUs = 0;
    g_calls = g_holds = g_starvedHolds = 0;
    WriteSeam::install(&seam);
  }
  ~SeamScope() {
    g_gateClosed = false;
    WriteSeam::install(nullptr);
  }
};

std::vector<unsigned char> requestBytes(unsigned seed) {
  std::vector<uint8_t> p = biotest::pattern(kRequest, seed);
  return std::vector<unsigned char>(p.begin(), p.end());
}

}  // namespace biowritestall_detail

using namespace biowritestall_detail;

// Every write lands although write-behind falls far behind again and
// again: each time the pool runs out, the writer waits for write-behind to
// free buffers. A gibibyte to the null file system (it keeps only the
// size) and a smaller local file whose bytes are compared.
TEST(WriteStall, LargeStripeWritesOutrunningWriteBehindAllLand) {
  _nullInit();
  _posixInit();
  vxtest::TempDir dir;
  struct Case {
    std::string path;
    unsigned long long bytes;
    unsigned holdEvery;   // write calls between holds (of 480 KiB blocks)
    bool compare;
  } const cases[] = {
      {"nullfs:///writestall-1g.mxf", 1ull << 30, 200, false},
      {dir / "writestall.mxf", 48ull << 20, 40, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.path);
    SeamScope seamScope;
    g_holdEvery = c.holdEvery;
    vxtest::LogCapture log;
    std::vector<unsigned char> data = requestBytes(7);
    bool allWritten = true;
    {
      FsFileIO f("stall", c.path.c_str(), BasicIOTypes::cr);
      f.advise(BasicIOTypes::lgStripe);
      ASSERT_TRUE(f.open());
      for (unsigned long long at = 0; at < c.bytes && allWritten; at += kRequest) {
        data[0] = static_cast<unsigned char>(at >> 20);   // each request its own bytes
        allWritten = f.write(data.data(), static_cast<int>(kRequest)) == static_cast<int>(kRequest);
      }
      EXPECT_TRUE(allWritten) << log.text();
      EXPECT_EQ(f.getCacheBlockSize(), 491520u);   // large stripe
      EXPECT_EQ(f.flush(true), 0);
      EXPECT_EQ(f.size(), static_cast<long long>(c.bytes));
      f.close();
    }
    EXPECT_GE(g_starvedHolds.load(), 1u) << "holds " << g_holds.load();
    EXPECT_FALSE(log.has("failed")) << log.text();
    if (c.compare) {
      int fd = ::open(c.path.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      std::vector<unsigned char> back(kRequest);
      bool same = true;
      for (unsigned long long at = 0; at < c.bytes && same; at += kRequest) {
        data[0] = static_cast<unsigned char>(at >> 20);
        same = ::pread(fd, back.data(), kRequest, static_cast<off_t>(at)) == static_cast<ssize_t>(kRequest) &&
               back == data;
      }
      ::close(fd);
      EXPECT_TRUE(same);
    }
  }
}

// Storage that stops taking writes: once the pool is full, a write waits
// for the stall limit without any write completing, then fails with the
// reason; the bytes written before it land once the storage takes writes
// again.
TEST(WriteStall, StalledWriteBehindEndsTheWriteWithAnErrorAtTheStallLimit) {
  _nullInit();
  vxtest::DebugValue stall(bufferIoMaxStall, 300000);
  SeamScope seamScope;
  g_gateClosed = true;
  vxtest::LogCapture log;
  std::vector<unsigned char> data = requestBytes(8);
  FsFileIO f("stall", "nullfs:///writestall-gate.mxf", BasicIOTypes::cr);
  f.advise(BasicIOTypes::lgStripe);
  ASSERT_TRUE(f.open());
  unsigned long long written = 0;
  auto t0 = std::chrono::steady_clock::now();
  while (written < (64ull << 20) && f.write(data.data(), static_cast<int>(kRequest)) == static_cast<int>(kRequest))
    written += kRequest;
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(written, 16ull << 20);   // the pool holds 16 MiB
  EXPECT_GE(waited, 0.3);
  EXPECT_LT(waited, 10.0);
  EXPECT_TRUE(log.has("no buffer for the bytes after")) << log.text();
  EXPECT_TRUE(log.has(": write-behind made no progress\n")) << log.text();
  g_gateClosed = false;
  EXPECT_EQ(f.flush(true), 0);
  EXPECT_EQ(f.size(), static_cast<long long>(written));
  f.close();
}

// Storage that fails every write for good: the first write-behind fails
// and the file's descriptor goes; the writes after it are cached until the
// pool is full, and the write that then finds no buffer fails at once with
// the error (nothing in flight could free one). The flush reports it, and
// the close gives up after the stall limit, saying the data is lost.
TEST(WriteStall, BrokenStorageEndsInAnErrorAtTheWriteAndTheClose) {
  _nullInit();
  vxtest::DebugValue stall(bufferIoMaxStall, 300000);
  SeamScope seamScope;
  g_failWith = EIO;
  vxtest::LogCapture log;
  std::vector<unsigned char> data = requestBytes(9);
  auto t0 = std::chrono::steady_clock::now();
  {
    FsFileIO f("stall", "nullfs:///writestall-broken.mxf", BasicIOTypes::cr);
    f.advise(BasicIOTypes::lgStripe);
    ASSERT_TRUE(f.open());
    unsigned long long written = 0;
    while (written < (64ull << 20) && f.write(data.data(), static_cast<int>(kRequest)) == static_cast<int>(kRequest))
      written += kRequest;
    EXPECT_LT(written, 16ull << 20);
    EXPECT_TRUE(log.has("no buffer for the bytes after")) << log.text();
    EXPECT_TRUE(log.has(": Input/output error\n")) << log.text();
    EXPECT_FALSE(log.has("write-behind made no progress")) << log.text();
    EXPECT_EQ(f.flush(true), EIO);
    f.close();
  }
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(took, 10.0);
  // The loss is named whether or not the close also gave up waiting.
  EXPECT_TRUE(log.has("): written data lost: Input/output error\n") ||
              log.has("): written data lost: Input/output error; close abandoned"))
      << log.text();
}

namespace biowritestall_detail {

constexpr unsigned kFrame = 262856;   // a picture and its sound, as a movie copy writes them

// Holds pool 0's buffers but `left` bytes, and gives them back at the end.
class PoolHog {
public:
  explicit PoolHog(unsigned left) {
    unsigned have = biotest::poolFree(0);
    if (have > left) held_ = obufAllocate(0, static_cast<int>(have - left));
  }
  ~PoolHog() {
    if (held_) obufFree(held_);
  }
  bool holding() const { return held_ != nullptr; }

private:
  vendrix_OBUF* held_ = nullptr;
};

}  // namespace biowritestall_detail

// A writer of frames that are no multiple of the pool's buffers, into a
// pool that holds only a few of them while another user of the pool takes
// and gives back buffers all the time (a reader of the source, in a copy),
// with a small cache set on the file and a disk that takes its time: each
// write waits until its memory is there, none fails, and every frame lands.
TEST(WriteStall, FramesWrittenUnderMemoryPressureAllLand) {
  _posixInit();
  vxtest::TempDir dir;
  std::string path = dir / "pressure.mov";
  SeamScope seamScope;
  g_delayUs = 1000;
  vxtest::LogCapture log;
  PoolHog hog(1280u << 10);
  ASSERT_TRUE(hog.holding());
  std::atomic<bool> stop{false};
  std::thread churn([&stop] {
    std::mt19937 rng(11);
    while (!stop.load()) {
      vendrix_OBUF* ob = obufAllocate(0, static_cast<int>(32768 + rng() % (512u << 10)));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (ob) obufFree(ob);
      std::this_thread::yield();
    }
  });
  constexpr unsigned kFrames = 120;
  std::vector<uint8_t> base = biotest::pattern(kFrame, 21);
  auto frame = [&base](unsigned i) {
    std::vector<uint8_t> f = base;
    memcpy(f.data(), &i, sizeof i);   // each frame its own bytes
    return f;
  };
  unsigned written = 0;
  {
    FsFileIO f("pressure", path.c_str(), BasicIOTypes::cr);
    f.advise(BasicIOTypes::lgStripe);
    f.setCacheBlockCount(2);
    ASSERT_TRUE(f.open());
    for (unsigned i = 0; i < kFrames; ++i) {
      std::vector<uint8_t> bytes = frame(i);
      if (f.write(bytes.data(), static_cast<int>(kFrame)) != static_cast<int>(kFrame)) break;
      ++written;
    }
    EXPECT_EQ(f.flush(true), 0);
    f.close();
  }
  stop = true;
  churn.join();
  EXPECT_EQ(written, kFrames) << log.text();
  EXPECT_FALSE(log.has("failed")) << log.text();
  EXPECT_FALSE(log.has("no buffer")) << log.text();
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> back(kFrame);
  unsigned same = 0;
  for (unsigned i = 0; i < kFrames; ++i)
    if (::pread(fd, back.data(), kFrame, static_cast<off_t>(i) * kFrame) == static_cast<ssize_t>(kFrame) &&
        back == frame(i))
      ++same;
  ::close(fd);
  EXPECT_EQ(same, kFrames);
}
