// STAND-IN for the MXF layer's types that the size-and-offset request
// carries: the essence element id (referenced, never copied; the real one)
// and the indexer's size-and-offset result. The MxfTypes scope itself is
// the real one; the definition below is replaced when the indexing layer
// lands.
#pragma once

#include <cstdint>

#include "mxf/mxfelemid.h"
#include "mxf/mxftypes.h"

struct SizeAndOff {
  SizeAndOff(unsigned long long a1, unsigned a2, unsigned a3, unsigned a4, unsigned long long a5,
             unsigned a6)
      : a1(a1), a2(a2), a3(a3), a4(a4), a5(a5), a6(a6) {}
  SizeAndOff(SizeAndOff const&) = default;

  unsigned long long a1;
  unsigned a2;
  unsigned a3;
  unsigned a4;
  unsigned long long a5;
  unsigned a6;
};
