// Lazily created process-wide singletons.
#pragma once

#include <atomic>

#include "foundation/thread.h"

// Base of a class with one lazily created instance. T is built with its
// default constructor by the first caller of newSingleton; callers arriving
// while it is being built sleep 1, 3, 7, 15, ... ms (at most 255 ms a time)
// until it exists. Once the slot is set, it is returned at once. A slot that
// its owner clears again (the release-memory phase frees singletons) makes
// the next call build a new instance.
template <class T> class SingletonHelper {
public:
  static T* newSingleton(T*& slot) {
    T* p = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
    if (p) return p;
    unsigned sleepMs = 1;
    for (;;) {
      bool idle = false;
      if (s_building.compare_exchange_strong(idle, true)) {
        // The previous builder may have finished between the load and here.
        p = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
        if (!p) {
          try {
            p = new T;
          } catch (...) {
            s_building.store(false);
            throw;
          }
          __atomic_store_n(&slot, p, __ATOMIC_RELEASE);
        }
        s_building.store(false);
        return p;
      }
      waitMsec(sleepMs);
      p = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
      if (p) return p;
      if (sleepMs < 255) sleepMs = sleepMs * 2 + 1;
    }
  }

protected:
  SingletonHelper() {}

private:
  static inline std::atomic<bool> s_building{false};
};
