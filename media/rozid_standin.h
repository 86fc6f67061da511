// The public API's track summary, which the clip parameters read, with the
// media model's essence kinds it names.
#pragma once

#include "media/streamchunk.h"
#include "media/playertypes.h"
#include "vxmovietypes.h"
