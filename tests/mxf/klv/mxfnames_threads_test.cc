// Names of unknown descriptive-metadata set keys asked for on many threads
// at once: each (label, key) gets one text, and the same pointer on every
// thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mxf/klv/mxftypes.h"

namespace mxfnames_threads_test_detail {
using M = MxfTypes;
constexpr unsigned kThreads = 8;
constexpr unsigned kKeys = 64;
}  // namespace mxfnames_threads_test_detail

TEST(MxfNamesThreadsTest, UnknownSetKeysGetOneStableTextEach) {
  using namespace mxfnames_threads_test_detail;
  // Keys no other test uses in this process: octet 1 is 0xE0 plus a
  // per-process salt, octet 2 the key's index.
  static std::atomic<unsigned> run{0};
  unsigned salt = (static_cast<unsigned>(getpid()) + run.fetch_add(1) * 7) & 0x0F;
  auto keyOf = [&](unsigned i) { return 0x01E00000u | salt << 16 | i << 8 | 0x00; };
  M::KnownLabel const labels[] = {M::smpteDmsSet, M::vxDmsSet, M::Preface};

  std::vector<std::vector<char const*>> seen(kThreads, std::vector<char const*>(kKeys * 3));
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false};
  std::atomic<unsigned> found{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      for (unsigned n = 0; n < kKeys * 3; ++n) {
        unsigned i = (n + t * 5) % (kKeys * 3);   // each thread in its own order
        seen[t][i] = M::getDmsName(labels[i % 3], keyOf(i / 3));
        M::KnownLabel l = M::keyUnknown;
        unsigned k = 0;
        if (M::findDmsByName(t & 1 ? "NameValue" : "Name-value", l, k)) ++found;
      }
    });
  while (ready.load() < kThreads) std::this_thread::yield();
  go = true;
  for (auto& th : threads) th.join();

  EXPECT_EQ(found.load(), kThreads * kKeys * 3);
  for (unsigned i = 0; i < kKeys * 3; ++i) {
    char const* first = seen[0][i];
    ASSERT_NE(first, nullptr);
    for (unsigned t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][i], first) << i;
    EXPECT_EQ(M::getDmsName(labels[i % 3], keyOf(i / 3)), first);
    std::string want = M::getName(labels[i % 3]);
    EXPECT_EQ(std::string(first).substr(0, want.size()), want);
  }
}
