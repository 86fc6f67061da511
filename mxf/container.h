// Generic-container pieces that the value layer names: the content-package
// system metadata pack's rate, and the index-entry predictor interface.
#pragma once

#include <cstdint>

#include "mxf/mxftypes.h"

class MxfGcNode;

// The content-package system metadata pack element; the rate octet is its
// second value octet (twice the rate code, plus 1 for the 1/1.001 rates).
class MxfCpSysMetadataPack : public MxfTypes {
public:
  explicit MxfCpSysMetadataPack(unsigned rateOctet = 0) : rate_(static_cast<uint8_t>(rateOctet)) {}
  unsigned getRate() const { return rate_; }
  void setRate(unsigned rateOctet) { rate_ = static_cast<uint8_t>(rateOctet); }
  char const* getRateName() const { return MxfTypes::getRateName(rate_); }

private:
  uint8_t rate_;
};

// Predicts an index entry's key-frame distance, temporal offset and flags
// for the edit unit at a position.
class MxfTypes::Temporal {
public:
  struct Offset {
    unsigned long long keyFrameDistance = 0;
    long long temporalOffset = 0;   // 256 when it cannot be known
    unsigned flags = 0;
  };
  virtual ~Temporal() {}
  virtual Offset predict(unsigned long long position, unsigned flags, bool displayGiven, int displayOffset) = 0;
};
