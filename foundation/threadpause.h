// The sleep of a thread body that has nothing to do.
//
// A body that sleeps in short slices to notice its stop request wakes
// hundreds of times a second while idle. A ThreadPause lets it sleep until
// there is work (wake), its stop is requested (the owner calls wake after
// the request), or, when given one, a time has passed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "foundation/thread.h"

class ThreadPause {
public:
  static constexpr long long kForever = -1;

  ThreadPause() = default;
  ThreadPause(ThreadPause const&) = delete;
  ThreadPause& operator=(ThreadPause const&) = delete;

  // For the body of thread: sleeps until wake() is called, thread's stop
  // is requested or, with a time, ms milliseconds have passed (kForever:
  // no time limit). A wake() that came while the body was not sleeping ends
  // the next pause at once. False when the stop is requested.
  bool pause(BaseThread const& thread, long long ms);
  // Ends the current or next pause.
  void wake();
  // Asks thread to stop, ends its pause and, with wait, waits for it.
  void stop(BaseThread& thread, bool wait);
  // Whether the body sleeps without a time limit.
  bool idle() const { return idle_.load(); }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;   // under mutex_
  std::atomic<bool> idle_{false};
};
