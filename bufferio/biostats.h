// Request statistics of the buffered I/O layer.
//
// A StatInfo holds the request statistics (rate and latency) of one kind of
// request; a StatSet holds one per selection (back-end reads and writes, user
// reads and writes, flushes, deliveries) and a table of pointers through
// which file objects record. A selection that is not started points at the
// set's idle info, which records nothing, so a request costs nothing while
// statistics are off. The registry keeps one set per size advice, plus a
// fourth that is never started for objects that are not open yet.
//
// Concurrency: the pointers of a table and the statistics of an info are
// published atomically; the statistics themselves take their own lock. An
// info's statistics, once made, live as long as the info.
#pragma once

#include <atomic>
#include <cstdint>

#include "bufferio/buffertypes.h"
#include "foundation/autoptr.h"
#include "foundation/diagnostics.h"

class StatInfo {
public:
  StatInfo() : stats(nullptr), stopTime(0) {}
  ~StatInfo();
  StatInfo(StatInfo const&) = delete;
  StatInfo& operator=(StatInfo const&) = delete;

  // Creates the statistics under name the first time (latency and rate
  // tracked, reports from minRate requests per second or minLatency us);
  // later starts keep the statistics made first and drop the name.
  StatInfo& start(AutoPtr<char> name, unsigned minRate, long long minLatency);
  // Notes the stop time; the statistics are kept.
  void stop();
  // The start stamp of a request, 0 without statistics.
  long long startReq();
  void endReq(long long start);
  void report();

  ReqestStats* getStats() const { return stats.load(std::memory_order_acquire); }
  char const* getName() const;
  long long getStopTime() const { return stopTime.load(std::memory_order_relaxed); }

private:
  std::atomic<ReqestStats*> stats;
  AutoPtr<char> name;
  std::atomic<long long> stopTime;
};

// Six pointers, one per selection, to the info that records it.
class BufferTypes::StatSetPtr {
public:
  static constexpr unsigned kSelections = 6;

  explicit StatSetPtr(StatInfo* info) {
    for (unsigned i = 0; i < kSelections; ++i) ptrs[i].store(info, std::memory_order_relaxed);
  }
  StatSetPtr(StatSetPtr const&) = delete;
  StatSetPtr& operator=(StatSetPtr const&) = delete;

  StatInfo* get(StatSelection sel) const {
    return sel < kSelections ? ptrs[sel].load(std::memory_order_acquire) : nullptr;
  }
  void set(StatSelection sel, StatInfo* info) {
    if (sel < kSelections) ptrs[sel].store(info, std::memory_order_release);
  }
  // Through the selection's pointer; selections beyond the table give 0.
  long long startReq(StatSelection sel) const {
    StatInfo* info = get(sel);
    return info ? info->startReq() : 0;
  }
  void endReq(StatSelection sel, long long start) const {
    if (StatInfo* info = get(sel)) info->endReq(start);
  }
  // The statistics that record the selection, or null while it is not started.
  ReqestStats* getStats(StatSelection sel) const {
    StatInfo* info = get(sel);
    return info ? info->getStats() : nullptr;
  }

private:
  std::atomic<StatInfo*> ptrs[kSelections];
};

class BufferTypes::StatSet {
public:
  StatSet() : table(&idle) {}
  StatSet(StatSet const&) = delete;
  StatSet& operator=(StatSet const&) = delete;

  // Names the selection "Bio:<selection>(<name>)" and points it at its info.
  void start(StatSelection sel, char const* name);
  // Points the selection back at the idle info, then stops its info.
  void stop(StatSelection sel);
  long long startReq(StatSelection sel) { return table.startReq(sel); }
  void endReq(StatSelection sel, long long start) { table.endReq(sel, start); }
  // Records the selection into the other set's info of that selection.
  void copyFrom(StatSet& other, StatSelection sel);
  void report();

  StatSetPtr* getPtr() { return &table; }
  StatInfo& getInfo(StatSelection sel) { return infos[sel < StatSetPtr::kSelections ? sel : 0]; }

private:
  StatInfo infos[StatSetPtr::kSelections];
  StatInfo idle;
  StatSetPtr table;
};
