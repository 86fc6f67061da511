/*
 * Reads the system's wall and monotonic clocks and converts wall-clock microseconds to calendars
 * and back. UTC conversion is done here by day arithmetic through civilFromDays and daysFromCivil,
 * while local time and the zone offset rely on localtime_r. Splitting a time into fields uses
 * floorDiv, so times before 1970 still give a time of day within its normal range.
 */
#include "foundation/clock.h"

#include <sys/time.h>
#include <time.h>

#include "foundation/jtime.h"

namespace {

// Rounds toward minus infinity where plain division rounds toward zero: floorDiv(-1, 1000) is 0 -
// 1 = -1.
long long floorDiv(long long a, long long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12), and the
// reverse; exact for every date the 64-bit tick range reaches.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  // The year is taken to begin in March, which puts the leap day last; January and February
  // therefore belong to the year before.
  y -= m <= 2;
  long long era = floorDiv(y, 400);
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 gives era 4, yoe 369 and doy 306, hence doe 135080 and 584388 + 135080 - 719468 =
  // 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  long long era = floorDiv(z, 146097);
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days passed so far, so that dividing by 365 gives a year of
  // the era from 0 to 399.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
}

Clock::Calendar fromTm(tm const& t, unsigned ms) {
  Clock::Calendar c;
  c.milliseconds = static_cast<uint16_t>(ms);
  c.second = static_cast<uint8_t>(t.tm_sec);
  c.minute = static_cast<uint8_t>(t.tm_min);
  c.hour = static_cast<uint8_t>(t.tm_hour);
  c.day = static_cast<uint8_t>(t.tm_mday);
  c.month = static_cast<uint8_t>(t.tm_mon);
  c.year = static_cast<uint16_t>(t.tm_year + 1900);
  return c;
}

}  // namespace

long long Clock::nowRelative() { return VexmarPosix::JTime::getCurrentMonotonic(); }

long long Clock::now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}

int Clock::tzOffset() { return tzOffset(now()); }

// -tm_gmtoff is the full offset in force, whatever the size of the daylight
// shift (half an hour on Lord Howe Island), not the standard offset less a
// fixed hour.
int Clock::tzOffset(long long t) {
  time_t s = static_cast<time_t>(floorDiv(t, 1000000));
  tm local;
  if (!localtime_r(&s, &local)) return 0;
  return static_cast<int>(-local.tm_gmtoff);
}

Clock::Calendar Clock::getGmtCal(long long t) {
  // For t = -1 both ms and secs are -1, days is -1 and daySecs is 86399, giving 23:59:59.999 on 31
  // December 1969.
  long long ms = floorDiv(t, 1000);
  long long secs = floorDiv(ms, 1000);
  long long days = floorDiv(secs, 86400);
  long long daySecs = secs - days * 86400;
  long long y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  Calendar c;
  c.milliseconds = static_cast<uint16_t>(ms - secs * 1000);
  c.second = static_cast<uint8_t>(daySecs % 60);
  c.minute = static_cast<uint8_t>(daySecs / 60 % 60);
  c.hour = static_cast<uint8_t>(daySecs / 3600);
  c.day = static_cast<uint8_t>(d);
  c.month = static_cast<uint8_t>(m - 1);
  c.year = static_cast<uint16_t>(y);
  return c;
}

Clock::Calendar Clock::getLocalCal(long long t) {
  long long ms = floorDiv(t, 1000);
  time_t s = static_cast<time_t>(floorDiv(ms, 1000));
  tm local;
  // A failed conversion yields an all-zero calendar, whose day 0 no real date has.
  if (!localtime_r(&s, &local)) return Calendar();
  return fromTm(local, static_cast<unsigned>(ms - static_cast<long long>(s) * 1000));
}

long long Clock::getGmtTime(Calendar const& c) {
  // Months count from 0, so month 12 of 2023 becomes January 2024.
  long long y = c.year + c.month / 12;
  unsigned m = c.month % 12 + 1;
  // Day 0 and days past the month's end count from the month's first day.
  long long days = daysFromCivil(y, m, 1) + static_cast<long long>(c.day) - 1;
  long long secs = days * 86400 + c.hour * 3600LL + c.minute * 60LL + c.second;
  return (secs * 1000 + c.milliseconds) * 1000;
}

long getSystemTime() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<long>(tv.tv_sec) * 1000 + static_cast<long>(tv.tv_usec) / 1000;
}
