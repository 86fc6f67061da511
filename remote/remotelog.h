// The server's logs: the debug variables of the remote media API server,
// the handle texts, the call log and the tables that name the public
// enumerations in it.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/debugger.h"
#include "foundation/messages.h"

// Bits "api calls" (the call log), "convert filenames" (the file-name
// conversions) and "validate" (handle texts that do not change from run to
// run).
extern DebuggerOn remoteMediaApiDbg;
enum RemoteMediaApiDbgBit : unsigned {
  kRemoteDbgApiCalls = 0,
  kRemoteDbgConvertFilenames = 1,
  kRemoteDbgValidate = 2,
};
// The most copy threads the server starts (default 5).
extern DebuggerOn remoteMediaApiNumThreads;
// Idle seconds after which a handle may be expired (default 600).
extern DebuggerOn remoteMediaApiHandleTimeout;
// The most client connections served at once (default 64); one more is
// answered with a system error and closed.
extern DebuggerOn remoteMediaApiMaxConnections;
// Seconds within which a request must arrive whole from its first byte, and
// each piece of a reply must be taken (default 10); a connection that takes
// longer is closed.
extern DebuggerOn remoteMediaApiRecordTimeout;

// The handle's text for the log: "<handle>/0x<object>", or under "validate"
// "handle=<n>" with the handle's number in order of creation; numberIt gives
// a handle not numbered yet the next number (otherwise "handle=unknown").
AutoPtr<char> handleToString(uint32_t handle, void const* object, bool numberIt);
// Drops the handle's number (the handle is gone).
void forgetHandleNumber(uint32_t handle);

// One info message with the formatted text, when "api calls" is on.
void debugLog(char const* format, ...) VX_PRINTF(1, 2);

// Log names of the public enumerations, by value; "?" outside a table.
struct RemoteLogTable {
  char const* const* names;
  unsigned count;
  char const* operator[](uint64_t value) const { return value < count ? names[value] : "?"; }
};
extern RemoteLogTable const StrFileTypes;
extern RemoteLogTable const strRates;
extern RemoteLogTable const strAccessModes;
extern RemoteLogTable const strWrapModes;
extern RemoteLogTable const strPropertyTypes;
extern RemoteLogTable const strSampleCodingTypes;
extern RemoteLogTable const strZiRozidTypes;
extern RemoteLogTable const strVxAudioFormatNames;
extern RemoteLogTable const strVxFrameStructs;
extern RemoteLogTable const strVxSequenceCodingTypes;
extern RemoteLogTable const strVxVideoSampleRatios;
extern RemoteLogTable const strVxVideoAspectRatios;

// "true" or "false".
inline char const* boolText(bool b) { return b ? "true" : "false"; }
