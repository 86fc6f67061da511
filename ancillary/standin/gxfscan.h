// Stand-in for the GXF stream layer's scan result. Replace with the real
// declaration when that layer lands.
#pragma once

#include "valueops.h"

namespace GxfTypes {

struct ScanResult : OpResultCarrier {};

}  // namespace GxfTypes
