// The named debug variables (knobs) of the buffered I/O layer and the bit
// numbers of its two bit sets. They register with the file object's source
// when the library loads, in this order: bufferIoFilter, bufferIoDebug,
// bufferIoPerf, bufferIoLookAhead, bufferIoCacheMult, bufferIoResvAbsorb,
// bufferIoMaxStall, bufferIoMinThrashSz, bufferIoMaxCharacteriz,
// bufferIoFragAccnt, bufferIoMinAsync.
#pragma once

#include "foundation/debugger.h"

extern DebuggerOn bufferIoFilter;         // 0: dumps cover every file object
extern DebuggerOn bufferIoDebug;          // 31 trace and check switches (BioDebugBit)
extern DebuggerOn bufferIoPerf;           // 25 measurement and test switches (BioPerfBit)
extern DebuggerOn bufferIoLookAhead;      // raw Fraction, default 1 (0/1)
extern DebuggerOn bufferIoCacheMult;      // minimum and default cache blocks, 6
extern DebuggerOn bufferIoResvAbsorb;     // extra blocks a reservation may add, 0
extern DebuggerOn bufferIoMaxStall;       // microseconds; 0 means 20 s
extern DebuggerOn bufferIoMinThrashSz;    // 6291456
extern DebuggerOn bufferIoMaxCharacteriz; // 64
extern DebuggerOn bufferIoFragAccnt;      // 0
extern DebuggerOn bufferIoMinAsync;       // 1000, registered only

// Bits of bufferIoDebug.
enum BioDebugBit : unsigned {
  bioDbgFlush = 0,
  bioDbgObuf = 1,
  bioDbgError = 2,
  bioDbgOpen = 3,
  bioDbgClose = 4,
  bioDbgOsRead = 5,
  bioDbgRead = 6,
  bioDbgOsWrite = 7,
  bioDbgWrite = 8,
  bioDbgCache1 = 9,
  bioDbgCache2 = 10,
  bioDbgOpHistory = 11,
  bioDbgBackground = 12,
  bioDbgState = 13,
  bioDbgRequestSegments = 14,
  bioDbgChunkOp = 15,
  bioDbgObufAddr = 16,
  bioDbgObufOp = 17,
  bioDbgList0 = 18,
  bioDbgList1 = 19,
  bioDbgList2 = 20,
  bioDbgList3 = 21,
  bioDbgRefCount = 22,
  bioDbgRelatch = 23,
  bioDbgCheckOverlap = 24,
  bioDbgStackTrace = 25,
  bioDbgLogging = 26,
  bioDbgValidate = 27,
  bioDbgRegistry = 28,
  bioDbgFlatten = 29,
  bioDbgOpTimes = 30,
};

// Bits of bufferIoPerf.
enum BioPerfBit : unsigned {
  bioPerfFastMemcpy = 0,
  bioPerfValidatePos = 1,
  bioPerfFlush = 2,
  bioPerfRead = 3,
  bioPerfWrite = 4,
  bioPerfOsRead = 5,
  bioPerfOsWrite = 6,
  bioPerfDelivery = 7,
  bioPerfLsReadRate = 8,
  bioPerfSsReadRate = 9,
  bioPerfNsReadRate = 10,
  bioPerfLsWriteRate = 11,
  bioPerfSsWriteRate = 12,
  bioPerfNsWriteRate = 13,
  bioPerfFailReadSync = 14,
  bioPerfFailReadAsync = 15,
  bioPerfFailWriteSync = 16,
  bioPerfFailWriteAsync = 17,
  bioPerfJoinAsObuf = 18,
  bioPerfNostripeObuf = 19,
  bioPerfTagObufs = 20,
  bioPerfRmw = 21,
  bioPerfRmwDump = 22,
  bioPerfWaitSyncFlush = 23,
  bioPerfNoWaitSyncFlush = 24,
};
