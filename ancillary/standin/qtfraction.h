// Stand-in for the QuickTime atom layer's fraction. Replace with the real
// declaration when that layer lands.
#pragma once

#include "valueops.h"

struct QtFraction : FractionValue {
  QtFraction(uint32_t n = 0, uint32_t d = 1) { num = n; den = d; }
};
