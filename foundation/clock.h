// Wall and monotonic time, stopwatches and calendars.
//
// Times are signed 64-bit microseconds ("ticks"): wall times count from
// 1970-01-01 UTC, relative times from an arbitrary point of the monotonic
// clock.
#pragma once

#include <cstdint>

class Clock {
public:
  // A broken-down time. The month counts from 0 (January is 0), the day of
  // the month from 1; the year has four digits.
  struct Calendar {
    uint16_t milliseconds = 0;
    uint8_t second = 0;
    uint8_t minute = 0;
    uint8_t hour = 0;
    uint8_t day = 0;
    uint8_t month = 0;
    uint16_t year = 0;
  };

  // Unit of check(): Microseconds, or whole milliseconds for any other value.
  typedef int Metric;
  static constexpr Metric Milliseconds = 0;
  static constexpr Metric Microseconds = 1;

  // A stopwatch started now when start is true, else at relative time 0.
  explicit Clock(bool start) : start_(start ? nowRelative() : 0) {}

  long long check(Metric metric) const {
    long long elapsed = nowRelative() - start_;
    return metric == Microseconds ? elapsed : elapsed / 1000;
  }
  // Elapsed seconds.
  double check() const { return static_cast<double>(nowRelative() - start_) / 1e6; }

  // Monotonic microseconds, never smaller than a value returned before.
  static long long nowRelative();
  // Wall microseconds since 1970-01-01 UTC.
  static long long now();

  static long long secondsToTicks(unsigned seconds) { return seconds * 1000000LL; }
  // Whole seconds, truncated toward zero.
  static uint32_t ticksToSeconds(long long ticks) { return static_cast<uint32_t>(ticks / 1000000); }

  // Seconds west of UTC of the local time zone now, daylight saving time
  // included; the second form at the wall time t.
  static int tzOffset();
  static int tzOffset(long long t);

  // The calendar of the wall time t in UTC, or in the local time zone.
  static Calendar getGmtCal(long long t);
  static Calendar getLocalCal(long long t);
  // The wall time of a UTC calendar: the inverse of getGmtCal. Fields out of
  // their range carry over into the next larger field.
  static long long getGmtTime(Calendar const& cal);

private:
  long long start_;
};

// Wall milliseconds since 1970: seconds * 1000 + microseconds / 1000.
long getSystemTime();
