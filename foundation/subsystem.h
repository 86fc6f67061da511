// Ordered start-up and four-phase shutdown of the library's components.
//
// A component that owns threads or caches keeps a Subsystem::Signals record:
// a name, its object, up to five member callbacks and one priority. Building
// the record registers it with the process-wide registry and destroying it
// removes it. The registry's shutdown runs four phases, each over the
// records from the highest priority down (records of equal priority in the
// order they registered):
//   1. signal shutdown;
//   2. settle: the check-finished callbacks, every 100 ms, until three
//      passes in a row find everything finished, at most 31 passes; the
//      31st asks the callbacks to report what is unfinished (errMsg). The
//      first pass that finds everything finished ends the settle at once
//      when no thread of the library is running and every record with a
//      check-finished callback has marked its answer exact (see
//      markCheckExact): then nothing is in flight that could undo it (a
//      thread waiting for work in a WaitingForWork scope is not running).
//      After such a pass that met a running thread, the settle takes one
//      more look as soon as none runs, before the next pass is due;
//   3. stop threads;
//   4. release memory.
// initSubsystems() after a completed shutdown runs the init callbacks again,
// highest priority first (components run their own init when they are
// built). The first registration also installs the shutdown to run at
// process exit, unless an explicit shutdown has run by then.
//
// Callbacks run without the registry's lock held, so they may register and
// unregister records, their own included. A record destroyed on another
// thread waits until a callback of it that is running has returned.
//
// With the environment variable VXSSRLOG set (not "0"), every registration
// and callback is traced on standard error.
#pragma once

#include <atomic>
#include <string>

#include "foundation/messages.h"

namespace Subsystem {

enum Phase { InitPhase, SignalShutdownPhase, CheckFinishedPhase, StopThreadsPhase, ReleaseMemoryPhase };

class BaseSignals {
public:
  BaseSignals(char const* name, unsigned priority);
  // Removes the record from the registry. A subclass whose callbacks use
  // its own members unregisters in its own destructor, as Signals does.
  virtual ~BaseSignals();
  BaseSignals(BaseSignals const&) = delete;
  BaseSignals& operator=(BaseSignals const&) = delete;

  char const* getName() const { return name_.c_str(); }
  unsigned getPriority() const { return priority_; }

  // Marks the check-finished answer as exact: it looks only at state that
  // the library's own threads or the host change, so once it finds the
  // component finished while no thread of the library runs, nothing can
  // still be under way that would make it unfinished again.
  void markCheckExact() { exactCheck_.store(true, std::memory_order_relaxed); }
  bool checkIsExact() const { return exactCheck_.load(std::memory_order_relaxed); }

  // Whether the record has a callback for the phase, and calling it.
  // report is the check-finished flag and is ignored by the other phases.
  virtual bool hasCb(Phase phase) const = 0;
  virtual bool callCb(Phase phase, bool report) = 0;

private:
  std::string name_;
  unsigned priority_;
  std::atomic<bool> exactCheck_{false};
};

class Registry {
public:
  // Enters a record; a record already registered stays as it is.
  static void registerSignalHandlers(BaseSignals& signals);
  // Removes a record; nothing for one that is not registered.
  static void unregisterSignalHandlers(BaseSignals& signals);
  // Called by the library before it starts a thread of its own: makes the
  // exit-time shutdown stop the threads before static objects are destroyed
  // (for a host that never calls the shutdown itself).
  // It also counts the thread as running until threadEnded(), which the
  // library calls when the thread's body has returned (or it failed to
  // start).
  static void threadStarting();
  static void threadEnded();
  // A thread of the library waiting for work to come (a job queue, a timed
  // pause) is not running while it waits, and its waking counts as a start:
  // a settle pass can then find no thread running while the library's
  // workers sit idle. On a thread the library did not start (the host's)
  // both do nothing. Use WaitingForWork around such a wait; never around a
  // wait inside a piece of work, which is still running.
  static void threadWaits();
  static void threadWakes();
  // The library's own thread body calls this first (foundation/thread.cc).
  static void threadBegins();

  // After a completed shutdown, runs every init callback; true when all
  // answered true (and at once when no shutdown needs undoing).
  static bool initSubsystems();
  // The four phases; true when everything settled and every callback
  // answered true.
  static bool shutdownSubsystems();

  // A message about an unfinished component, logged as an error.
  static void errMsg(char const* format, ...) VX_PRINTF(1, 2);
};

// A library thread's wait for its next piece of work, as one scope.
class WaitingForWork {
public:
  WaitingForWork() { Registry::threadWaits(); }
  ~WaitingForWork() { Registry::threadWakes(); }
  WaitingForWork(WaitingForWork const&) = delete;
  WaitingForWork& operator=(WaitingForWork const&) = delete;
};

template <class T> class Signals : public BaseSignals {
public:
  typedef bool (T::*Callback)();
  typedef bool (T::*CheckCallback)(bool report);

  // Any callback may be null. Registers the record.
  Signals(char const* name, T& object, Callback init, Callback signalShutdown,
          CheckCallback checkFinished, Callback stopThreads, Callback releaseMemory, unsigned priority)
      : BaseSignals(name, priority), object_(object), init_(init), signalShutdown_(signalShutdown),
        checkFinished_(checkFinished), stopThreads_(stopThreads), releaseMemory_(releaseMemory) {
    Registry::registerSignalHandlers(*this);
  }
  ~Signals() override { Registry::unregisterSignalHandlers(*this); }

  bool hasCb(Phase phase) const override {
    return phase == CheckFinishedPhase ? checkFinished_ != nullptr : callback(phase) != nullptr;
  }
  bool callCb(Phase phase, bool report) override {
    if (phase == CheckFinishedPhase) return checkFinished_ ? (object_.*checkFinished_)(report) : true;
    Callback cb = callback(phase);
    return cb ? (object_.*cb)() : true;
  }

private:
  Callback callback(Phase phase) const {
    switch (phase) {
      case InitPhase: return init_;
      case SignalShutdownPhase: return signalShutdown_;
      case StopThreadsPhase: return stopThreads_;
      case ReleaseMemoryPhase: return releaseMemory_;
      default: return nullptr;
    }
  }

  T& object_;
  Callback init_;
  Callback signalShutdown_;
  CheckCallback checkFinished_;
  Callback stopThreads_;
  Callback releaseMemory_;
};

}  // namespace Subsystem
