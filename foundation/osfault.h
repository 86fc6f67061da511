// Simulated failures of the OS layer's system calls, for tests of the error
// paths that a healthy machine never takes (a mutex that cannot be
// initialised, a thread that cannot be created).
#pragma once

#include <atomic>

namespace VexmarPosix {

enum class OsFault { MutexInit, ThreadCreate, Count };

namespace detail {
inline std::atomic<int> s_osFault[static_cast<int>(OsFault::Count)][2];  // error, count
}

// The next count calls of the primitive fail with err (an errno value).
inline void injectOsFault(OsFault which, int err, int count = 1) {
  auto& slot = detail::s_osFault[static_cast<int>(which)];
  slot[0].store(err);
  slot[1].store(count);
}

// 0, or the error that the caller is to act as if the system had returned.
inline int takeOsFault(OsFault which) {
  auto& slot = detail::s_osFault[static_cast<int>(which)];
  if (slot[1].load(std::memory_order_relaxed) <= 0) return 0;
  if (slot[1].fetch_sub(1) <= 0) return 0;
  return slot[0].load();
}

}  // namespace VexmarPosix
