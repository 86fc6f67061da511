// Shared helpers of the buffered I/O tests.
#include "bufferio_testutil.h"

#include <cstring>
#include <mutex>

#include "bufferio/rwbuffersimple.h"
#include "vxtest.h"

namespace biotest {

namespace {

// Sets up what the buffered I/O tests share: descriptor pools made once per process, helpers that
// move bytes in and out of descriptors, and the TestBio back end. The pools are configured before
// the first test and again asked for by each TestBio and obufWith, where the repeat does nothing.
// Pools 1 and 2 lie in the static vectors here, which must not be resized once their addresses are
// handed over.
std::vector<unsigned char>& poolMemory(unsigned pool) {
  static std::vector<unsigned char> mem[3];
  return mem[pool];
}

// Registered during static initialization; googletest owns the object and runs SetUp before the
// first test.
class PoolEnvironment : public ::testing::Environment {
public:
  void SetUp() override { setupPools(); }
};

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new PoolEnvironment);

// Not atomic, so TestBio objects must not be built on two threads at once.
unsigned g_serial = 0;

}  // namespace

void setupPools() {
  static std::once_flag once;
  std::call_once(once, [] {
    obufSetGenericPoolSize(16u << 20);
    obufConfigGeneric();
    // Sized before data() is taken, since assign may move the memory. Each of the two pools gets
    // 64 blocks.
    poolMemory(1).assign(4u << 20, 0);
    obufSetPoolConfig(1, 4u << 20, kPool1Block, nullptr, poolMemory(1).data(), nullptr);
    poolMemory(2).assign(2u << 20, 0);
    obufSetPoolConfig(2, 2u << 20, 32768, nullptr, poolMemory(2).data(), nullptr);
  });
}

bool simpleRecordsAllFree() {
  SimpleWatchThread* watch = SimpleWatchThread::getRef();
  // Lent records come back only through a running watch thread: borrowing
  // a record starts it when it is not running.
  if (!watch->running() && watch->freeCount() != SimpleWatchThread::kRecords)
    watch->freeIoParam(watch->allocIoParam(nullptr));
  return vxtest::eventually(
      [&] {
        if (watch->freeCount() == SimpleWatchThread::kRecords) return true;
        watch->wakeUp();
        return false;
      },
      30000);
}

unsigned poolFree(unsigned pool) {
  unsigned freeBytes = 0;
  obufPoolStat(pool, nullptr, &freeBytes, nullptr, 0);
  return freeBytes;
}

std::vector<uint8_t> bytesOf(BufferTypes::Chunk const& c) {
  if (c.getType() == BufferTypes::memHeap) {
    BufferTypes::MemSegment m = c.getHeapSeg();
    return std::vector<uint8_t>(m.base, m.base + m.size);
  }
  if (c.getType() == BufferTypes::memObuf) return bytesOf(c.getObuf());
  return std::vector<uint8_t>(c.getSize(), 0);
}

// Copies run by run and stops at the shorter side: 5000 bytes into two runs of 3000 fill the first
// and 2000 of the second, leaving the rest untouched.
void fill(vendrix_OBUF* ob, std::vector<uint8_t> const& bytes) {
  BufferTypes::SegVec segs;
  unsigned n = BufferTypes::getMemSeg(ob, segs);
  size_t at = 0;
  for (unsigned i = 0; i < n && at < bytes.size(); ++i) {
    size_t k = std::min<size_t>(segs[i].size, bytes.size() - at);
    memcpy(segs[i].base, bytes.data() + at, k);
    at += k;
  }
}

// Returns null when the pool cannot supply the size; otherwise the caller must free the
// descriptor.
vendrix_OBUF* obufWith(std::vector<uint8_t> const& bytes) {
  setupPools();
  vendrix_OBUF* ob = obufAllocate(0, static_cast<int>(bytes.size()));
  if (ob) fill(ob, bytes);
  return ob;
}

std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    // The same seed repeats the same bytes. Seed 0 starts at x = 1, which becomes 1103527590; its
    // bits 16 to 23 are 198, stored as 199.
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>((x >> 16) | 1);   // never 0, so zeros stand out
  }
  return v;
}

// ---- TestBio ------------------------------------------------------------------------------

TestBio::TestBio() : BufferedIO(BufferedIORegistry::instance(), ++g_serial, cachePolicyDefault) { setupPools(); }

// Drains here, while the lists are still intact, so that the base destructor finds no chunks left.
TestBio::~TestBio() {
  drain();
  if (deleted) *deleted = true;
}

bool TestBio::osOpen(char const* p) {
  // Counted before the failure check, so refused opens count too.
  ++openCalls;
  if (failOpen) return false;
  path = p ? p : "";
  osFd = 3;
  pathId = 42;
  return true;
}

bool TestBio::osOpen(OsPathId id) {
  ++openCalls;
  if (failOpen) return false;
  path = "id";
  osFd = 3;
  pathId = id;
  return true;
}

AutoPtr<char> TestBio::osGetPath() const { return FormatStr("%s", path.c_str()); }

bool TestBio::osGetInfo(BasicIOTypes::Info& info) const {
  info.exists = true;
  info.size = static_cast<int64_t>(osSize);
  info.version = 7;
  return true;
}

void TestBio::drain() {
  // Ends only because freeChunk unlinks the head. The counters are adjusted first, while the
  // chunk's state still tells which ones it was counted in.
  while (IntChunk* c = addrList.getHeadClient()) {
    // The cast comes before the minus, as negating an unsigned size would wrap.
    if (c->isnt(hole)) adjustOcc(-static_cast<long long>(c->getSize()), c->is(dirty));
    if (c->is(pend)) {
      if (c->is(dirty))
        --occupancy.pendWrite;
      else
        --occupancy.pendRead;
    }
    c->clear(pend);
    freeChunk(*c);
  }
}

bool TestBio::openRw(uint64_t size, char const* p) {
  // Set first, because the engine takes the file size while opening.
  osSize = size;
  return open(p, BasicIOTypes::rw, BasicIOTypes::noStripe, BasicIOTypes::prNone);
}

}  // namespace biotest
