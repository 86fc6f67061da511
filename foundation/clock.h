// Wall and monotonic time, stopwatches and calendars.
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
};
