// Stand-in for the file layer's path buffer. Replace with the real
// declaration when it lands.
#pragma once

#include "valueops.h"

struct fsPathBuf : CharBufferView {
  explicit fsPathBuf(char* b = nullptr) { buf = b; }
};
