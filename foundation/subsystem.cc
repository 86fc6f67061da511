#include "foundation/subsystem.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/jtime.h"
#include "foundation/thread.h"

namespace Subsystem {

namespace {

constexpr int kSettlePasses = 31;
constexpr int kSettleGoodInARow = 3;
constexpr long long kSettleIntervalUs = 100000;

// The library's threads: how many run now, and how many have ever started.
// Plain atomics, usable from any thread at any time, exit included.
std::atomic<int> s_threadsRunning{0};
std::atomic<unsigned long> s_threadsStarted{0};
// Whether this thread is one of the library's, counted in s_threadsRunning.
thread_local bool t_counted = false;

char const* const kPhaseNames[] = {"init", "signalShutdown", "checkFinished", "stopThreads",
                                   "releaseMemory"};

// The registry's state. Made on first use and never destroyed, so that the
// exit-time shutdown and records destroyed late at exit find it intact.
class RegistryState {
public:
  RegistryState() {
    char const* v = std::getenv("VXSSRLOG");
    trace_ = v && *v && std::strcmp(v, "0") != 0;
  }

  void add(BaseSignals& rec) {
    bool added = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (std::find(records_.begin(), records_.end(), &rec) == records_.end()) {
        // After every record of the same or a higher priority.
        auto at = std::find_if(records_.begin(), records_.end(), [&](BaseSignals* r) {
          return r->getPriority() < rec.getPriority();
        });
        records_.insert(at, &rec);
        added = true;
      }
    }
    if (added) trace("register \"%s\" priority %u\n", rec.getName(), rec.getPriority());
    std::call_once(exitInstalled_, [] { std::atexit(&RegistryState::atExit); });
  }

  // The exit-time shutdown registered at the first registration runs after
  // the destructors of every static object made later (C++ runs exit
  // handlers and static destructors in the reverse order of their
  // registration and construction), and so after objects the library's
  // threads still use. Registering it again when the first thread starts,
  // at run time, makes it run before the static objects of the library and
  // of the host made before then are destroyed; the second run finds the
  // shutdown done.
  void armForThreads() {
    std::call_once(threadExitInstalled_, [] { std::atexit(&RegistryState::atExit); });
  }

  void remove(BaseSignals& rec) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = std::find(records_.begin(), records_.end(), &rec);
    if (it == records_.end()) return;
    records_.erase(it);
    std::thread::id self = std::this_thread::get_id();
    idle_.wait(lock, [&] {
      for (auto const& c : calling_)
        if (c.first == &rec && c.second != self) return false;
      return true;
    });
    lock.unlock();
    trace("unregister \"%s\"\n", rec.getName());
  }

  bool init() {
    std::lock_guard<std::recursive_mutex> run(run_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!shutDown_) return true;
    }
    bool ok = runPhase(InitPhase, false, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    shutDown_ = false;
    return ok;
  }

  // report: whether what never settled is listed on stderr. A host that
  // asks for the shutdown hears what it left open; one that simply exits
  // (objects it never gave back included) exits quietly, unless the
  // registry's trace is on.
  bool shutdown(bool report = true) {
    std::lock_guard<std::recursive_mutex> run(run_);
    trace("shutdown begins\n");
    bool ok = runPhase(SignalShutdownPhase, false, nullptr);
    ok &= settle(report || trace_);
    ok &= runPhase(StopThreadsPhase, false, nullptr);
    ok &= runPhase(ReleaseMemoryPhase, false, nullptr);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutDown_ = true;
    }
    trace("shutdown ends: %s\n", ok ? "complete" : "incomplete");
    return ok;
  }

  VX_PRINTF(2, 3) void trace(char const* format, ...) {
    if (!trace_) return;
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    fprintf(stderr, "VXSSRLOG: %s", line);
  }

private:
  // One pass over a snapshot of the records, highest priority first. A
  // record that left the registry meanwhile is skipped. called counts the
  // callbacks run, inexact those of records not marked exact.
  bool runPhase(Phase phase, bool report, unsigned* called, unsigned* inexact = nullptr) {
    std::vector<BaseSignals*> snapshot;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      snapshot = records_;
    }
    std::thread::id self = std::this_thread::get_id();
    bool ok = true;
    for (BaseSignals* rec : snapshot) {
      std::string name;
      unsigned priority;
      bool exact;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::find(records_.begin(), records_.end(), rec) == records_.end()) continue;
        if (!rec->hasCb(phase)) continue;
        calling_.emplace_back(rec, self);
        if (trace_) name = rec->getName();
        priority = rec->getPriority();
        exact = rec->checkIsExact();
      }
      // The record may be destroyed inside its own callback: use only the
      // copies above afterwards.
      bool result = rec->callCb(phase, report);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find(calling_.rbegin(), calling_.rend(), std::make_pair(rec, self));
        if (it != calling_.rend()) calling_.erase(std::next(it).base());
        idle_.notify_all();
      }
      if (called) ++*called;
      if (inexact && !exact) ++*inexact;
      trace("%s%s \"%s\" priority %u -> %s\n", kPhaseNames[phase],
            phase == CheckFinishedPhase ? (report ? "(report)" : "(quiet)") : "", name.c_str(), priority,
            result ? "true" : "false");
      ok &= result;
    }
    return ok;
  }

  // Settle passes every 100 ms until three in a row find everything
  // finished; the last of at most 31 asks for a report when one is wanted.
  // The passes after the first good one only give work still under way
  // time to show. None can be when no thread of the library ran during a
  // good pass (none running before it, none started or woken since) and
  // every answer in it was exact: that pass ends the settle. A good, exact
  // pass during which a thread ran most often met one of the library's
  // workers on its way back to its wait: once no thread runs, before the
  // next pass is due, one more look is taken, which ends the settle when it
  // finds nothing in flight, counts for no pass, and, when it finds
  // something unfinished, starts the run of good passes again.
  bool settle(bool report) {
    long long start = VexmarPosix::JTime::getCurrentMonotonic();
    int good = 0;
    for (int pass = 1; pass <= kSettlePasses; ++pass) {
      long long const due = start + pass * kSettleIntervalUs;
      unsigned inexact = 0;
      bool quiet = false;
      if (finishedPass(report && pass == kSettlePasses, inexact, quiet)) {
        if (quiet || ++good == kSettleGoodInARow) return true;
        if (inexact == 0 && pass < kSettlePasses && threadsIdleBefore(due)) {
          bool const finished = finishedPass(false, inexact, quiet);
          if (finished && quiet) return true;
          // Work that showed between two passes breaks their run.
          if (!finished) good = 0;
        }
      } else {
        good = 0;
      }
      if (pass == kSettlePasses) break;
      long long wait = due - VexmarPosix::JTime::getCurrentMonotonic();
      if (wait > 0) waitMsec(static_cast<unsigned>((wait + 999) / 1000));
    }
    trace("settle: unfinished after %d passes\n", kSettlePasses);
    return false;
  }

  // One check-finished pass: whether everything is finished; inexact
  // counts the answers not marked exact; quiet, whether the pass alone
  // ends the settle (nothing to wait for, or nothing in flight).
  bool finishedPass(bool report, unsigned& inexact, bool& quiet) {
    unsigned called = 0;
    inexact = 0;
    // Read in the reverse order of threadStarting's counts, so that a
    // thread starting meanwhile shows in one or the other.
    unsigned long startedBefore = s_threadsStarted.load();
    bool idleBefore = s_threadsRunning.load() == 0;
    if (!runPhase(CheckFinishedPhase, report, &called, &inexact)) return false;
    unsigned long const started = s_threadsStarted.load() - startedBefore;
    quiet = called == 0 || (inexact == 0 && idleBefore && started == 0);
    if (called != 0 && quiet) trace("settle: nothing in flight\n");
    if (!quiet)
      trace("settle: finished with %u inexact answers, %s, %lu threads started or woken\n", inexact,
            idleBefore ? "no thread running before it" : "threads running before it", started);
    return true;
  }

  // Whether no thread of the library runs at some moment before due
  // (monotonic microseconds), looked at every millisecond.
  static bool threadsIdleBefore(long long due) {
    while (s_threadsRunning.load() != 0) {
      if (VexmarPosix::JTime::getCurrentMonotonic() + 1000 >= due) return false;
      waitMsec(1);
    }
    return true;
  }

  static void atExit();

  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<BaseSignals*> records_;                            // highest priority first
  std::vector<std::pair<BaseSignals*, std::thread::id>> calling_;  // callbacks running now
  std::recursive_mutex run_;  // one init or shutdown at a time
  bool shutDown_ = false;     // a shutdown completed and no init has run since
  bool trace_ = false;
  std::once_flag exitInstalled_;
  std::once_flag threadExitInstalled_;
};

RegistryState& state() {
  static RegistryState* s = new RegistryState;
  return *s;
}

void RegistryState::atExit() {
  RegistryState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex_);
    if (s.shutDown_) {
      s.trace("exit: already shut down\n");
      return;
    }
  }
  s.trace("exit: shutting down\n");
  s.shutdown(false);
}

}  // namespace

BaseSignals::BaseSignals(char const* name, unsigned priority) : name_(name ? name : ""), priority_(priority) {}

BaseSignals::~BaseSignals() { Registry::unregisterSignalHandlers(*this); }

void Registry::registerSignalHandlers(BaseSignals& signals) { state().add(signals); }

void Registry::unregisterSignalHandlers(BaseSignals& signals) { state().remove(signals); }

void Registry::threadStarting() {
  s_threadsRunning.fetch_add(1);
  s_threadsStarted.fetch_add(1);
  state().armForThreads();
}

void Registry::threadEnded() { s_threadsRunning.fetch_sub(1); }

void Registry::threadBegins() { t_counted = true; }

void Registry::threadWaits() {
  if (t_counted) s_threadsRunning.fetch_sub(1);
}

// In threadStarting's order (running first, then the start), which the
// settle reads the other way round.
void Registry::threadWakes() {
  if (!t_counted) return;
  s_threadsRunning.fetch_add(1);
  s_threadsStarted.fetch_add(1);
}

bool Registry::initSubsystems() { return state().init(); }

bool Registry::shutdownSubsystems() { return state().shutdown(); }

void Registry::errMsg(char const* format, ...) {
  va_list args;
  va_start(args, format);
  messageVar(MsgError, format, args);
  va_end(args);
}

}  // namespace Subsystem
