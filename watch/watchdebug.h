// The watch-folder service's debug variable and the knobs that pace its
// waits, shared by the folders, their workers and the actions.
#pragma once

#include "foundation/debugger.h"

namespace WatchService {

// Bits of watchSvcDbg; a message logged "under" a bit is a debugMsg issued
// only while that bit is set.
enum WatchDebugBit : unsigned {
  dbgCreate = 0,       // creation and update of folders; missing action arguments
  dbgDestroy = 1,      // destruction of folders
  dbgWatch = 2,        // each change event, taken or ignored
  dbgWorkers = 3,      // worker tasks; progress and completion of actions
  dbgErrors = 4,       // failures of actions
  dbgConfig = 5,       // parsing of the configuration
  dbgRules = 6,        // condition results, start and result of each action
  dbgProgress = 7,     // save progress of the rewrap
  dbgKeepFailed = 8,   // the output of a failed rewrap stays
};

}  // namespace WatchService

extern DebuggerOn watchSvcDbg;
// Milliseconds between two attempts to open a source movie (5000).
extern DebuggerOn watchSvcOpenWaitMs;
// Milliseconds between two progress polls of a rewrap's save (1000).
extern DebuggerOn watchSvcPollMs;
