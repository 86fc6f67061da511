#include "foundation/threadpause.h"

#include <chrono>

#include "foundation/subsystem.h"

bool ThreadPause::pause(BaseThread const& thread, long long ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [&] { return woken_ || thread.stopRequested(); };
  Subsystem::WaitingForWork waiting;
  if (ms < 0) {
    idle_.store(true);
    cv_.wait(lock, ready);
    idle_.store(false);
  } else {
    cv_.wait_for(lock, std::chrono::milliseconds(ms), ready);
  }
  woken_ = false;
  return !thread.stopRequested();
}

void ThreadPause::wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  woken_ = true;
  cv_.notify_all();
}

void ThreadPause::stop(BaseThread& thread, bool wait) {
  // The request first: a body that tests it under the lock either sees it
  // or is asleep when the notice below comes.
  thread.stop(false);
  wake();
  if (wait) thread.wait();
}
