// PCM buffers, stream descriptions, the buffer pool and the buffer array.
#pragma once

#include "audio/audiobufferlist.h"
#include "audio/audiostreamdesc.h"
#include "audio/pcmaudiobuf.h"
