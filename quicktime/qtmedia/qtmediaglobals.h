// The tuning variables of the QuickTime media object.
#pragma once

#include "foundation/debugger.h"
#include "foundation/msgclamp.h"

extern DebuggerOn qtMinResizeSeconds;
extern DebuggerOn qtVideoChunkSize;
extern DebuggerOn qtAudioChunkSize;
extern DebuggerOn qtLongGopChunkPad;
extern DebuggerOn qt7Enable;
extern MsgClamp qtReadCacheClamp;
