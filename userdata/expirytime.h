// The expiry time of the user-data layer: seven bytes, a 16-bit year
// followed by month, day, hour, minute and second. A new one is all zero.
#pragma once

#include <cstdint>

struct __attribute__((packed)) ExpiryTime {
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;

  ExpiryTime() = default;
};

static_assert(sizeof(ExpiryTime) == 7, "ExpiryTime is seven bytes");
