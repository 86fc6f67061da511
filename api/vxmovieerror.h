// The error subsystem of the public movie API ("VxMovie"), the mapping of
// internal result notes to public error codes, and the debug variables of
// the public API and its remote calls.
#pragma once

#include "foundation/debugger.h"
#include "foundation/opresult.h"
#include "vxmovietypes.h"

class VxMovieOpSubsystem {
public:
  VxMovieOpSubsystem();
  VxMovieOpSubsystem(VxMovieOpSubsystem const&) = delete;
  VxMovieOpSubsystem& operator=(VxMovieOpSubsystem const&) = delete;

  // The registered id; usable before the load-time instance is built.
  static OpSubsystem getId();
  // The text of a code; "" for a code without one (never null).
  static char const* getErrorName(int code);

private:
  OpSubsystemDecl decl_;
};

extern VxMovieOpSubsystem vxMovieOpSubsystem;

// The public code of a result: 0 for success, else mapErrorCodeN of its note.
VxMovieErr mapErrorCode(OpResult const& result);
// The public code of a note by its subsystem and code; 1 for a null note
// and for every subsystem without a table.
VxMovieErr mapErrorCodeN(OpResult::Note const* note);

// Bits: 0 "api calls", 1 "errors", 2 "validate".
extern DebuggerOn mediaApiDbg;
enum : unsigned { mediaApiDbgCalls = 0, mediaApiDbgErrors = 1, mediaApiDbgValidate = 2 };
// Retries of a failed remote call, and the wait between them in seconds.
extern DebuggerOn mediaApiRpcRetries;
extern DebuggerOn mediaApiRpcRetryWait;
// A fixed server port for remote calls (0: ask the port mapper), and the
// time-out of one call in milliseconds (0: the stubs' 25 seconds).
extern DebuggerOn mediaApiRpcPort;
extern DebuggerOn mediaApiRpcTimeoutMs;
// Milliseconds a client sleeps before it makes a new connection after one
// could not be made (10000).
extern DebuggerOn mediaApiRpcReconnectWait;
