// The tuning variables of the QuickTime media object.
#pragma once

#include "foundation/atomiccounter.h"
#include "foundation/debugger.h"
#include "foundation/msgclamp.h"

extern DebuggerOn qtMinResizeSeconds;
extern DebuggerOn qtVideoChunkSize;
extern DebuggerOn qtAudioChunkSize;
extern DebuggerOn qtLongGopChunkPad;
extern DebuggerOn qt7Enable;
// Milliseconds a final close waits between looks at its writers.
extern DebuggerOn qtCloseWaitMsec;
// How far a recording gets ahead of the header on disk before the header is
// written again without the host asking: frames of a video track, and
// seconds of any track (0: no bound of that kind).
extern DebuggerOn qtHeaderFrames;
extern DebuggerOn qtHeaderSeconds;

// The debug variable "qtLookupDbg" of the read cache's lookup history.
class QtLookupDbg : public DebuggerOn {
public:
  enum Bit : unsigned {
    enabled = 0,   // record the history
    history = 1,   // dump the ring
    status = 2,    // print the counters
    dtor = 3,      // report when a history is destroyed
  };
  QtLookupDbg();
};
extern QtLookupDbg qtLookupDbg;

// LookupHistory, whose report serial the variable bumps, is declared with
// the read cache (qtreadcache.h).

extern MsgClamp qtReadCacheClamp;
