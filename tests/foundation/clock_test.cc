/*
 * Checks a clock that counts in microseconds, its stopwatch, and its conversions to seconds,
 * calendars and time zone offsets. Fixed tables cover the edge dates, and random times are
 * compared with gmtime_r. Calendar months count from 0 and fractions stop at milliseconds, so a
 * round trip through a calendar drops the last three digits. The zone tests change TZ for the
 * whole process, so nothing else may depend on local time while they run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/jtime.h"

namespace {

// Sets TZ for the life of the object and restores the previous value.
class ScopedTz {
public:
  explicit ScopedTz(char const* tz) {
    char const* old = getenv("TZ");
    had_ = old != nullptr;
    // Copied before setenv runs, because changing the variable can invalidate the pointer that
    // getenv returned.
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    // The C library keeps its own copy of the zone rules; this makes it read TZ again.
    tzset();
  }
  ~ScopedTz() {
    // A variable that was unset is removed again rather than set to an empty string, since the two
    // can select different zones.
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  bool had_;
  std::string old_;
};

// Without its zone file the C library would fall back to UTC without an error and the expected
// offsets would not match, so callers skip the test instead.
bool haveZone(char const* zone) {
  struct stat st;
  return stat((std::string("/usr/share/zoneinfo/") + zone).c_str(), &st) == 0;
}

struct CalCase {
  long long seconds;
  int year, month, day, hour, minute, second;
};

// Does not look at e.seconds, which is why the local time table can leave it 0.
void expectCal(Clock::Calendar const& c, CalCase const& e, unsigned ms) {
  EXPECT_EQ(c.year, e.year);
  EXPECT_EQ(c.month, e.month);
  EXPECT_EQ(c.day, e.day);
  EXPECT_EQ(c.hour, e.hour);
  EXPECT_EQ(c.minute, e.minute);
  EXPECT_EQ(c.second, e.second);
  EXPECT_EQ(c.milliseconds, ms);
}

}  // namespace

TEST(Clock, RelativeTimeNeverDecreasesAcrossThreads) {
  std::atomic<int> backwards{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      long long last = Clock::nowRelative();
      for (int i = 0; i < 1000000; ++i) {
        long long now = Clock::nowRelative();
        // Each thread compares only its own successive readings.
        if (now < last) backwards++;
        last = now;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(backwards.load(), 0);
  // Both must count from the same origin. They are read moments apart, so only whole seconds are
  // compared.
  EXPECT_EQ(Clock::nowRelative() / 1000000, VexmarPosix::JTime::getCurrentMonotonic() / 1000000);
}

TEST(Clock, StopwatchUnits) {
  Clock watch(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The milliseconds are read first: the comparison with the later microsecond reading holds only
  // in this order.
  long long ms = watch.check(Clock::Milliseconds);
  long long us = watch.check(1);
  double s = watch.check();
  EXPECT_GE(ms, 20);
  EXPECT_GE(us, 20000);
  EXPECT_LE(ms, us / 1000);
  EXPECT_LT(us - ms * 1000, 1000000);  // same clock, read moments apart
  EXPECT_GE(s, 0.02);
  EXPECT_EQ(watch.check(7) / 1000, watch.check(0) / 1000);  // any other metric is milliseconds

  // A stopwatch that was not started measures from zero, so its reading can be no larger than a
  // relative time taken afterwards.
  Clock unstarted(false);
  long long sinceZero = unstarted.check(1);
  EXPECT_LE(sinceZero, Clock::nowRelative());
  EXPECT_GT(sinceZero, 0);
}

TEST(Clock, WallTimesAgreeWithTheSystem) {
  long long now = Clock::now();
  time_t t = time(nullptr);
  // The two clocks are read one after the other and may fall on either side of a second, hence the
  // tolerance of 1.
  EXPECT_LE(std::llabs(now / 1000000 - static_cast<long long>(t)), 1);
  long sys = getSystemTime();
  EXPECT_LE(std::llabs(sys - now / 1000), 1000);
}

TEST(Clock, TickConversions) {
  // Conversion truncates towards zero, so -999999 gives 0, while -1000000 gives -1, which wraps to
  // 0xffffffff in the unsigned result.
  struct Case {
    long long ticks;
    uint32_t seconds;
  } const cases[] = {
      {0, 0}, {-1, 0}, {999999, 0}, {1000000, 1}, {2999999, 2}, {-999999, 0},
      {-1000000, 0xffffffffu}, {4294967295LL * 1000000, 4294967295u},
  };
  for (Case const& c : cases) EXPECT_EQ(Clock::ticksToSeconds(c.ticks), c.seconds) << c.ticks;
  EXPECT_EQ(Clock::secondsToTicks(3), 3000000);
  // The product exceeds 32 bits, so the multiplication has to be done in 64.
  EXPECT_EQ(Clock::secondsToTicks(4294967295u), 4294967295LL * 1000000);
}

// Reference calendars computed once with python3 datetime (month from 0).
TEST(Clock, GmtCalendarsOfKnownTimes) {
  // Year 2000 has a 29 February because it divides by 400, while in 2100 the 28th is followed
  // directly by 1 March. The pair around 2147483647 crosses the limit of a signed 32-bit second
  // count.
  CalCase const cases[] = {
      {0, 1970, 0, 1, 0, 0, 0},
      {951782400, 2000, 1, 29, 0, 0, 0},
      {951868799, 2000, 1, 29, 23, 59, 59},
      {1234567890, 2009, 1, 13, 23, 31, 30},
      {1709164800, 2024, 1, 29, 0, 0, 0},
      {2147483647, 2038, 0, 19, 3, 14, 7},
      {2147483648, 2038, 0, 19, 3, 14, 8},
      {4102444800, 2100, 0, 1, 0, 0, 0},
      {4107542399, 2100, 1, 28, 23, 59, 59},
      {4107542400, 2100, 2, 1, 0, 0, 0},
  };
  for (CalCase const& c : cases) {
    SCOPED_TRACE(c.seconds);
    // The 123456 extra microseconds appear as 123 ms in the calendar and come back as 123000.
    long long t = c.seconds * 1000000 + 123456;
    Clock::Calendar cal = Clock::getGmtCal(t);
    expectCal(cal, c, 123);
    EXPECT_EQ(Clock::getGmtTime(cal), c.seconds * 1000000 + 123000);
  }
}

TEST(Clock, GmtCalendarsRoundTripAndMatchTheCLibrary) {
  // A fixed seed repeats the same times on every run, so a failure can be reproduced.
  std::mt19937_64 rng(20240229);
  std::uniform_int_distribution<long long> dist(0, 4133980799LL * 1000000 + 999999);  // to 2100-12-31
  for (int i = 0; i < 100000; ++i) {
    long long t = dist(rng);
    Clock::Calendar cal = Clock::getGmtCal(t);
    time_t s = static_cast<time_t>(t / 1000000);
    tm ref;
    gmtime_r(&s, &ref);
    CalCase e{s, ref.tm_year + 1900, ref.tm_mon, ref.tm_mday, ref.tm_hour, ref.tm_min, ref.tm_sec};
    unsigned ms = static_cast<unsigned>(t / 1000 % 1000);
    if (cal.year != e.year || cal.month != e.month || cal.day != e.day || cal.hour != e.hour ||
        cal.minute != e.minute || cal.second != e.second || cal.milliseconds != ms) {
      expectCal(cal, e, ms);
      FAIL() << "at " << t;
    }
    ASSERT_EQ(Clock::getGmtTime(cal), t / 1000 * 1000) << t;
  }
}

TEST(Clock, GmtTimeCarriesOverOutOfRangeFields) {
  Clock::Calendar c;
  c.year = 2023;
  c.month = 12;  // January of the next year
  c.day = 1;
  EXPECT_EQ(Clock::getGmtTime(c), 1704067200LL * 1000000);
  c.month = 1;
  // February 2023 has 28 days, so day 30 runs two days into March.
  c.day = 30;  // 2023-02-30 is 2023-03-02
  EXPECT_EQ(Clock::getGmtTime(c), 1677715200LL * 1000000);
  Clock::Calendar empty;
  EXPECT_EQ(empty.year, 0);
  EXPECT_EQ(empty.milliseconds, 0);
}

// Offsets west of UTC, daylight saving included, from python3 zoneinfo
// (-utcoffset). Lord Howe Island shifts by half an hour.
TEST(Clock, TimeZoneOffsetsAndLocalCalendars) {
  // Local time is UTC minus the offset: 12:00 UTC less 9000 seconds, or two and a half hours, is
  // 9:30 in St. John's.
  struct Case {
    char const* zone;
    long long seconds;
    int offset;
    CalCase local;
  } const cases[] = {
      {"Europe/Berlin", 1719835200, -7200, {0, 2024, 6, 1, 14, 0, 0}},
      {"Europe/Berlin", 1704110400, -3600, {0, 2024, 0, 1, 13, 0, 0}},
      {"Australia/Lord_Howe", 1704110400, -39600, {0, 2024, 0, 1, 23, 0, 0}},
      {"Australia/Lord_Howe", 1719835200, -37800, {0, 2024, 6, 1, 22, 30, 0}},
      {"America/St_Johns", 1719835200, 9000, {0, 2024, 6, 1, 9, 30, 0}},
      {"UTC", 1719835200, 0, {0, 2024, 6, 1, 12, 0, 0}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.seconds));
    if (!haveZone(c.zone)) GTEST_SKIP() << "no time zone data for " << c.zone;
    ScopedTz tz(c.zone);
    // The added 5000 microseconds must show up as 5 ms in the local calendar.
    long long t = c.seconds * 1000000 + 5000;
    EXPECT_EQ(Clock::tzOffset(t), c.offset);
    expectCal(Clock::getLocalCal(t), c.local, 5);
  }
  {
    ScopedTz tz("Europe/Berlin");
    // Where the daylight shift is one hour the offset is the standard one
    // less 3600 in summer.
    EXPECT_EQ(Clock::tzOffset(1719835200LL * 1000000), timezone - 3600);
    EXPECT_EQ(Clock::tzOffset(1704110400LL * 1000000), timezone);
    // Without an argument the current time decides, so either the winter or the summer value is
    // right.
    int nowOffset = Clock::tzOffset();
    EXPECT_TRUE(nowOffset == -3600 || nowOffset == -7200) << nowOffset;
  }
}
