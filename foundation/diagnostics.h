// Diagnostic records: request statistics, in-memory ring logs and life
// probes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "foundation/autoptr.h"
#include "foundation/messages.h"

// Statistics of requests under a name: the request rate (per second) and
// the latency (microseconds), each with its high-water mark. A new
// high-water mark at or above the report minimum is logged at once.
class ReqestStats {
public:
  // The name is copied; the caller keeps its text.
  explicit ReqestStats(char const* name);
  ~ReqestStats();
  ReqestStats(ReqestStats const&) = delete;
  ReqestStats& operator=(ReqestStats const&) = delete;

  void track(bool latency, bool rate);
  void setReportMin(unsigned minRate, long long minLatency);

  // The start time (now, or the monotonic clock when now is 0); 0 while
  // nothing is tracked.
  long long startRequest(long long now = 0);
  // Ends a request started at start and returns the end time; 0 while
  // nothing is tracked.
  long long endRequest(long long start, long long now = 0);
  // Logs rate and latency with their high-water marks.
  void report();

  char const* getName() const { return name_.get(); }
  unsigned getRateHighWater() const;
  long long getLatencyHighWater() const;

private:
  void closeWindowLocked(long long now);

  AutoPtr<char> name_;
  mutable std::mutex lock_;
  bool trackLatency_ = false;
  bool trackRate_ = false;
  unsigned minRate_ = 0;
  long long minLatency_ = 0;
  long long windowStart_ = 0;   // the current one-second window
  unsigned windowCount_ = 0;
  unsigned rate_ = 0;           // requests in the last whole second
  unsigned rateHigh_ = 0;
  long long latency_ = 0;       // the last request's
  long long latencyHigh_ = 0;
  unsigned long long requests_ = 0;
};

// A process-wide ring of 2^N entries and the count of entries ever written.
// Entry k (from 0) goes to slot k & (2^N - 1). show() needs
// Entry::belongsTo(void const*) const and Entry::toString() const returning
// AutoPtr<char>; copyout() needs assignment only.
template <class Entry, unsigned N>
class MemoryLogOn {
public:
  static constexpr uint32_t kSize = 1u << N;

  // The instance, created zeroed on first use and never destroyed, so
  // entries may be added at any time, static destruction included.
  static MemoryLogOn& getRef() {
    static MemoryLogOn* log = new MemoryLogOn();
    return *log;
  }

  // Writers take distinct entries with one atomic increment, but once the
  // ring has wrapped two writers (or a writer and a reader) can meet on one
  // slot, so every slot is copied in or out under its own small lock.
  void addEntry(Entry const& entry) {
    uint32_t k = count_.fetch_add(1);
    if (k + 1 >= kSize) full_.store(true, std::memory_order_relaxed);
    uint32_t slot = k & (kSize - 1);
    lockSlot(slot);
    entries_[slot] = entry;
    unlockSlot(slot);
  }

  // Up to max of the newest entries, oldest first; their number.
  unsigned copyout(Entry* to, unsigned max) const {
    if (!to) return 0;
    uint32_t count = count_.load();
    uint32_t held = full_.load(std::memory_order_relaxed) ? kSize : count;
    uint32_t n = max < held ? max : held;
    for (uint32_t i = 0; i < n; ++i) to[i] = entryAt((count - n + i) & (kSize - 1));
    return n;
  }

  // The log's heading, then the entries of object from the newest back.
  void show(void const* object) const {
    uint32_t count = count_.load();
    infoMsg("mem log @%p: array[%d]=%p, index=%d\n", static_cast<void const*>(this),
            static_cast<int>(kSize), static_cast<void const*>(entries_), static_cast<int>(count));
    uint32_t held = full_.load(std::memory_order_relaxed) ? kSize : count;
    for (uint32_t i = 0; i < held; ++i) {
      uint32_t slot = (count - 1 - i) & (kSize - 1);
      Entry entry = entryAt(slot);
      if (!entry.belongsTo(object)) continue;
      AutoPtr<char> text = entry.toString();
      infoMsg("%d:%s\n", static_cast<int>(slot), text.get());
    }
  }

  uint32_t getCount() const { return count_.load(); }

  MemoryLogOn() : entries_() {}

private:
  void lockSlot(uint32_t slot) const {
    while (busy_[slot].test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlockSlot(uint32_t slot) const { busy_[slot].clear(std::memory_order_release); }
  Entry entryAt(uint32_t slot) const {
    lockSlot(slot);
    Entry entry = entries_[slot];
    unlockSlot(slot);
    return entry;
  }

  Entry entries_[kSize];
  mutable std::atomic_flag busy_[kSize];   // clear from the start
  std::atomic<uint32_t> count_{0};
  std::atomic<bool> full_{false};
};

// A life probe: a serial and a marker word that holds a fixed value while
// the object lives. The owning class T derives from LifeProbeOn<T> and
// offers notValid(LifeProbeOn<T> const&), which is called when the marker is
// wrong (the object is used after its destruction).
template <class T>
class LifeProbeOn {
public:
  static constexpr uint32_t kAlive = 0x4C1FE0B5u;

  explicit LifeProbeOn(unsigned serial) : serial_(serial), marker_(kAlive) {}
  ~LifeProbeOn() {
    validate();
    marker_ = 0;
  }
  LifeProbeOn(LifeProbeOn const& other) : serial_(other.serial_), marker_(kAlive) {}
  LifeProbeOn& operator=(LifeProbeOn const&) { return *this; }

  unsigned getSerial() const { return serial_; }

  // True while alive; otherwise the owner's notValid has been called.
  bool validate() const {
    if (marker_ == kAlive) return true;
    T* owner = const_cast<T*>(static_cast<T const*>(this));
    owner->notValid(*this);
    return false;
  }

private:
  // Volatile: both stay readable after the destructor, which is when a
  // wrong marker is reported with the serial.
  uint32_t volatile serial_;
  uint32_t volatile marker_;
};
