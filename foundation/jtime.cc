#include "foundation/jtime.h"

#include <time.h>

#include <atomic>

namespace VexmarPosix {

namespace {
// The largest value handed out so far. CLOCK_MONOTONIC does not step back on
// one CPU, but two threads may read it in one order and publish the results
// in the other; the high-water mark makes every reader see one rising line.
std::atomic<long long> s_highWater{0};
}  // namespace

long long JTime::getCurrentMonotonic() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  long long now = static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
  long long seen = s_highWater.load(std::memory_order_relaxed);
  while (now > seen) {
    if (s_highWater.compare_exchange_weak(seen, now, std::memory_order_relaxed)) return now;
  }
  return seen;
}

}  // namespace VexmarPosix
