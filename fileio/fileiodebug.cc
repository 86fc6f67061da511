// The debug variables of the file layer, registered when the library loads.
#include "fileio/fileiodebug.h"

// Defines the switches and numbers that steer the file layer's debug output. The names of
// fileioDebug stand in the order of FileioDebugBit, so "remove", the second name, belongs to bit
// 1; a new name needs its enum entry at the same position.
DebuggerOn fileioDebug("fileioDebug", 17, "file-per-client open", "remove", "info", "misc", "path pair",
                       "path watch", "path change", "path check", "path zombie", "status (active)",
                       "list file (active)", "list paths (active)", "async activity", "async stats",
                       "fd stat on", "osPathPair", "summary");
DebuggerOn fileioLatencyMin("fileioLatencyMin", 500000, DebuggerTypes::Init());
DebuggerOn fileWatchDelay("fileWatchDelay", 2000, DebuggerTypes::Init());
DebuggerOn memPoolDbg("memPoolDbg", 5, "ctor", "dtor", "alloc", "free", "lists");
DebuggerOn memPoolDbgTarget("memPoolDbgTarget", 0, DebuggerTypes::Init());
