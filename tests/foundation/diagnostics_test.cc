/*
 * Drives the request statistics, the ring-shaped memory log and the object life probe, and checks
 * their results. Request times are passed in as plain microsecond numbers, so latencies and rates
 * come out exact. What the code prints is caught by LogCapture and compared as text. The log is
 * tested first by one thread for order and content, then by several for whole entries. State that
 * outlives a test, such as a shared log instance or static counters, is reset or measured as a
 * difference, so a test can be repeated in one process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "foundation/diagnostics.h"
#include "msgtest_util.h"
#include "vxtest.h"

using vxtest::countOf;
using vxtest::LogCapture;

TEST(DiagnosticsReqestStats, TrackingAndReports) {
  LogCapture log;
  char name[] = "mread";
  ReqestStats stats(name);
  strcpy(name, "xxxxx");   // the record keeps its own copy
  EXPECT_STREQ(stats.getName(), "mread");
  EXPECT_EQ(stats.startRequest(0), 0);
  EXPECT_EQ(stats.startRequest(5), 0);
  EXPECT_EQ(stats.endRequest(5, 10), 0);

  // Until tracking is switched on, start and end return 0 whatever time they are given.
  stats.track(true, true);
  // The rate minimum comes first, then the latency minimum: 800 us passes 500 and is printed,
  // while 3 requests per second stay below 1000.
  stats.setReportMin(1000, 500);
  // With tracking on, a zero argument yields a positive time instead of 0.
  EXPECT_GT(stats.startRequest(0), 0);
  long long const base = 10000000;
  EXPECT_EQ(stats.startRequest(base), base);
  EXPECT_EQ(stats.endRequest(base, base + 100), base + 100);   // below the latency minimum
  EXPECT_EQ(stats.endRequest(base, base + 800), base + 800);   // a reported high-water mark
  EXPECT_EQ(stats.endRequest(base, base + 300), base + 300);
  EXPECT_EQ(stats.getLatencyHighWater(), 800);
  // The first second saw 3 requests, the next one 1: below the rate minimum.
  stats.endRequest(base + 1000000, base + 1000100);
  // This request closes the second that held only one, so the report shows rate=1/s. It is itself
  // already counted in requests=5.
  stats.endRequest(base + 2000000, base + 2000100);
  EXPECT_EQ(stats.getRateHighWater(), 3u);
  stats.report();
  std::string text = log.bare();
  EXPECT_EQ(countOf(text, "mread: new latency high-water mark 800 us\n"), 1u) << text;
  EXPECT_EQ(countOf(text, "high-water mark 100 us"), 0u) << text;
  EXPECT_EQ(countOf(text, "rate high-water"), 0u) << text;
  EXPECT_EQ(countOf(text, "mread: requests=5, rate=1/s (max 3/s), latency=100 us (max 800 us)\n"), 1u)
      << text;

  stats.setReportMin(0, 0);
  stats.track(false, false);
  EXPECT_EQ(stats.startRequest(0), 0);
  EXPECT_EQ(stats.endRequest(1, 2), 0);
}

namespace {
struct Entry {
  void const* object = nullptr;
  int n = 0;
  bool belongsTo(void const* o) const { return o == object; }
  AutoPtr<char> toString() const {
    // The buffer passes to the returned AutoPtr. The longest int text, "entry -2147483648", needs
    // 18 bytes with its terminator.
    char* t = new char[32];
    snprintf(t, 32, "entry %d", n);
    return t;
  }
};
}  // namespace

TEST(DiagnosticsMemoryLog, RingKeepsTheNewest) {
  // The second argument is a power of two: 10 gives 1024 slots.
  typedef MemoryLogOn<Entry, 10> Log;
  EXPECT_EQ(&Log::getRef(), &Log::getRef());
  // The ring is checked on a log of its own: the process's instance keeps
  // what earlier runs of this test added.
  std::unique_ptr<Log> own(new Log);
  Log& log = *own;
  EXPECT_EQ(log.getCount(), 0u);
  std::vector<Entry> out(2000);
  EXPECT_EQ(log.copyout(out.data(), 2000), 0u);
  EXPECT_EQ(log.copyout(nullptr, 10), 0u);
  int a = 0, b = 0;
  // 1030 entries overrun 1024 slots by six, so 0 to 5 are overwritten and 6 becomes the oldest.
  // Odd numbers belong to a, even ones to b.
  for (int i = 0; i < 1030; ++i) log.addEntry(Entry{i % 2 ? &a : &b, i});
  EXPECT_EQ(log.getCount(), 1030u);
  ASSERT_EQ(log.copyout(out.data(), 2000), 1024u);
  EXPECT_EQ(out[0].n, 6);
  EXPECT_EQ(out[1023].n, 1029);
  // A short buffer receives the newest entries, still oldest first: 1027, 1028, 1029.
  ASSERT_EQ(log.copyout(out.data(), 3), 3u);
  EXPECT_EQ(out[0].n, 1027);
  EXPECT_EQ(out[2].n, 1029);

  LogCapture capture;
  log.show(&a);
  std::vector<std::string> lines;
  std::string text = capture.bare();
  for (size_t p = 0, nl; (nl = text.find('\n', p)) != std::string::npos; p = nl + 1)
    lines.push_back(text.substr(p, nl - p));
  // One heading, then a line for each surviving odd entry: 7 to 1029 makes 512.
  ASSERT_EQ(lines.size(), 1u + 512) << text.substr(0, 400);
  char head[128];
  snprintf(head, sizeof head, "mem log @%p: array[1024]=", static_cast<void*>(&log));
  EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(", index=1030"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "5:entry 1029");   // newest first: slot 1029 & 1023
  EXPECT_EQ(lines[2], "3:entry 1027");
  EXPECT_EQ(lines[512], "7:entry 7");
}

namespace {
// An entry whose two halves must always agree: a torn copy shows.
struct PairEntry {
  // The defaults already agree, since ~0 is the complement of 0, so an unwritten entry is not
  // taken for a torn one.
  uint64_t n = 0;
  uint64_t check = ~0ull;
  bool belongsTo(void const*) const { return true; }
  AutoPtr<char> toString() const { return AutoPtr<char>(); }
};
}  // namespace

TEST(DiagnosticsMemoryLog, WrappedSlotsAreNeverTorn) {
  // A 16-entry ring wraps constantly, so writers meet on the same slots
  // while a reader copies them out.
  typedef MemoryLogOn<PairEntry, 4> Log;
  Log& log = Log::getRef();
  uint32_t before = log.getCount();
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    PairEntry out[Log::kSize];
    while (!stop.load()) {
      unsigned n = log.copyout(out, Log::kSize);
      for (unsigned i = 0; i < n; ++i)
        if (out[i].check != ~out[i].n) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (uint64_t t = 0; t < 4; ++t)
    writers.emplace_back([&log, t] {
      for (uint64_t i = 0; i < 5000; ++i) {
        // The writer's index fills the upper half, so no two entries are equal: t=3, i=5 gives
        // 12884901893.
        uint64_t n = t << 32 | i;
        log.addEntry(PairEntry{n, ~n});
      }
    });
  for (auto& w : writers) w.join();
  // The reader is stopped only after the writers have finished, so it keeps copying throughout
  // their work.
  stop = true;
  reader.join();
  EXPECT_EQ(log.getCount() - before, 20000u);
  EXPECT_EQ(torn.load(), 0);
}

namespace {
struct Probed : LifeProbeOn<Probed> {
  explicit Probed(unsigned serial) : LifeProbeOn<Probed>(serial) {}
  void notValid(LifeProbeOn<Probed> const& probe) const {
    ++failures;
    lastSerial = probe.getSerial();
  }
  // Static, so the results can be read without going through the destroyed object.
  static int failures;
  static unsigned lastSerial;
};
int Probed::failures = 0;
unsigned Probed::lastSerial = 0;
}  // namespace

TEST(DiagnosticsLifeProbe, ValidateAfterDestruction) {
  Probed::failures = 0;   // counted from here: the counters outlive the test
  Probed::lastSerial = 0;
  alignas(Probed) unsigned char storage[sizeof(Probed)];
  Probed* p = new (storage) Probed(17);
  EXPECT_EQ(p->getSerial(), 17u);
  EXPECT_TRUE(p->validate());
  EXPECT_EQ(Probed::failures, 0);
  p->~Probed();
  EXPECT_EQ(Probed::failures, 0);   // a live object dies quietly
  EXPECT_FALSE(p->validate());
  EXPECT_EQ(Probed::failures, 1);
  EXPECT_EQ(Probed::lastSerial, 17u);
}
