// The simple stream's codec of the expiry time, and its registration.
#pragma once

#include "userdata/scodec.h"

// An expiry time: the byte 7, the year (2 bytes), then month, day, hour,
// minute and second, one byte each.
class SCodecExpiry : public SCodecSerial {
public:
  static UserDataSerial* create();
  // Only a ComplexUdv<ExpiryTime>.
  bool serialize(UserDataValue const* value, unsigned char* p, unsigned size) const override;
  UserDataValue* deserialize(unsigned char const* p, unsigned size) const override;
  unsigned getSerialSize(UserDataValue const*) const override { return recordSize; }

  static constexpr unsigned recordSize = 8;

private:
  SCodecExpiry() = default;
};

// Registers SCodecExpiry for the value kind "expiry" in the simple stream.
void registerVexmarCodecs(UserDataEnum::SimpleUdsType);
