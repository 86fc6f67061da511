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

// The lookup history of a read cache; here its class-wide report serial,
// bumped when the lookup debug variable asks for a report.
class LookupHistory {
public:
  static AtomicCounter s_statSerial;
};

extern MsgClamp qtReadCacheClamp;
