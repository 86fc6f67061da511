// Threads, tasks and process services.
//
// Every thread the library starts has a name, a priority and a stack size.
// The priority is the scale of the original real-time system (-1 means the
// default, 110); it is recorded with the thread, which runs at the normal
// scheduling policy since real-time scheduling needs privileges. The stack
// size is a minimum: it is raised to at least 256 KiB (and the system's
// minimum), because thread bodies call printf-family code and outside
// libraries that overflow the small stacks their callers ask for. Names are
// kept whole; the system sees the first 15 characters.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/messages.h"

namespace VexmarPosix {
// The stack a thread actually gets for a requested size.
unsigned effectiveStackSize(unsigned requested);
// The priority recorded for a requested one: -1 becomes 110.
int effectivePriority(unsigned requested);
}  // namespace VexmarPosix

// A named thread object. A subclass supplies threadMain(), the thread's body;
// a loop in it polls stopRequested(). The object is deleted through its
// virtual destructor after the thread has ended.
class BaseThread {
public:
  BaseThread(char const* name, unsigned priority, unsigned stackSize);
  virtual ~BaseThread();
  BaseThread(BaseThread const&) = delete;
  BaseThread& operator=(BaseThread const&) = delete;

  // Creates the system thread and runs threadMain() on it; also after an
  // earlier run has ended. True at once while it runs. On failure it logs
  // "can't start <name> task" and returns false.
  bool start();
  // True from start() until the body has returned.
  bool running() const { return running_.load(); }
  bool stopRequested() const { return stopRequest_.load(std::memory_order_relaxed); }
  // Sets the stop request; with wait, returns only after the body has
  // returned (at once when called from the thread itself).
  void stop(bool wait);
  // Returns when the thread has ended (at once when it never started or is
  // the caller).
  void wait();

  char const* getName() const { return name_.c_str(); }
  // Priority as recorded: -1 reads 110, other values as given.
  int getPriority() const { return priority_; }
  // The stack size asked for, and the one the thread gets.
  unsigned getStackSize() const { return stackSize_; }
  unsigned getEffectiveStackSize() const { return VexmarPosix::effectiveStackSize(stackSize_); }

protected:
  virtual void threadMain() = 0;

private:
  static void* trampoline(void* self);
  void reapLocked(std::unique_lock<std::mutex>& lock);

  std::string name_;
  int priority_;
  unsigned stackSize_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequest_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  pthread_t thread_{};
  bool joinable_ = false;  // a system thread to reap; under mutex_
};

// A BaseThread whose body calls one member function of an object once.
// Construction starts nothing.
template <class T> class ThreadMethod : public BaseThread {
public:
  typedef void (T::*Method)();
  ThreadMethod(T& owner, Method method, char const* name, unsigned priority, unsigned stackSize)
      : BaseThread(name, priority, stackSize), owner_(owner), method_(method) {}
  ~ThreadMethod() override { stop(true); }

protected:
  void threadMain() override { (owner_.*method_)(); }

private:
  T& owner_;
  Method method_;
};

// Tasks: detached threads that run entry(argument).
typedef void (*TaskEntry)(void* argument);
typedef uint32_t TaskHandle;

// Starts a task (stack size 0 for the default) and returns its handle, or 0
// after an error message when it cannot be started.
TaskHandle taskCreate(TaskEntry entry, char const* name, unsigned priority, unsigned stackSize,
                      void* argument);
// The calling task's handle, the value taskCreate returned for it. Threads
// that the library did not start get a handle on their first call.
TaskHandle taskGetHandle();
// The calling thread's system id, for log lines ("tsk=0x%x").
uint32_t taskGetId();

// Sleeps the calling thread for ms milliseconds; returns 1.
int waitMsec(unsigned ms);

namespace System {
void msSleep(unsigned ms);
// Prints the message on standard error and ends the process with status 1.
[[noreturn]] void fatal(char const* format, ...) VX_PRINTF(1, 2);
}  // namespace System
