// Debug variables of the file layer, registered when the library loads.
#pragma once

#include "foundation/debugger.h"

// Bits of fileioDebug.
enum FileioDebugBit {
  fioDbgFilePerClient = 0,
  fioDbgRemove = 1,
  fioDbgInfo = 2,
  fioDbgMisc = 3,
  fioDbgPathPair = 4,
  fioDbgPathWatch = 5,
  fioDbgPathChange = 6,
  fioDbgPathCheck = 7,
  fioDbgPathZombie = 8,
  fioDbgStatus = 9,
  fioDbgListFiles = 10,
  fioDbgListPaths = 11,
  fioDbgAsyncActivity = 12,
  fioDbgAsyncStats = 13,
  fioDbgFdStat = 14,
  fioDbgOsPathPair = 15,
  fioDbgSummary = 16
};

extern DebuggerOn fileioDebug;        // 17 named bits
extern DebuggerOn fileioLatencyMin;   // number, 500000
extern DebuggerOn fileWatchDelay;     // number, 2000 ms
extern DebuggerOn memPoolDbg;         // "ctor", "dtor", "alloc", "free", "lists"
extern DebuggerOn memPoolDbgTarget;   // number, 0
