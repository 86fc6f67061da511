// The watch-folder service's debug variable and pacing knobs.
#include "watch/watchdebug.h"

DebuggerOn watchSvcDbg("watchSvcDbg", 9, "create", "destroy", "watch", "workers", "errors", "config", "rules",
                       "progress", "keepfailed");
DebuggerOn watchSvcOpenWaitMs("watchSvcOpenWaitMs", 5000, DebuggerTypes::Init());
DebuggerOn watchSvcPollMs("watchSvcPollMs", 1000, DebuggerTypes::Init());
