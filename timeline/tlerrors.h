// What every part of the timeline reports through: its debug bits, its
// error codes (the media core's, under the branch "Timeline") and its three
// log reports. The reports change no result; each ends at debugBkpt() so a
// debugger can stop where the timeline met the problem.
#pragma once

#include "foundation/debugger.h"
#include "foundation/opresult.h"
#include "media/mediacoreerror.h"

namespace Timeline {

// The bits of tlObjDebug.
enum TlDebugBit : unsigned {
  TlDbgList = 0,         // listing of a track's row and clips after each edit
  TlDbgMediaOffset = 1,  // offset lookups of track segments
  TlDbgRead = 2,         // reads of track segments and filters
  TlDbgAddTrack = 3,     // adding and removing tracks, zero points
  TlDbgUserData = 4,     // user-data changes
  TlDbgErrors = 5,       // user errors, coverage and row checks
  TlDbgBuffer = 6,       // backlog of filter inputs
  TlDbgValidate = 7,     // checksums of filter output
};

// The codes the timeline returns (the media core's numbers and names).
enum TlErrorCode : int {
  TlInternalError = MediaCoreOpSubsystem::internalError,          // 1
  TlUnknownError = MediaCoreOpSubsystem::unknownError,            // 2
  TlNotImplemented = MediaCoreOpSubsystem::notImplemented,        // 3
  TlOutOfRange = MediaCoreOpSubsystem::outOfRange,                // 11
  TlUnsupported = MediaCoreOpSubsystem::operationUnsupported,     // 17
};

// A timeline result: the code's name when text is null. The source file
// named is the timeline's own.
OpResult tlResult(OpResult::Type type, int code, char const* function, char const* text = nullptr);
inline OpResult tlWarning(int code, char const* function) {
  return tlResult(OpResult::WarningType, code, function);
}
// A valid request the timeline does not carry out, with its cause: an
// error, code 17 ("operation unsupported").
inline OpResult tlUnsupported(char const* function, char const* cause) {
  return tlResult(OpResult::ErrorType, TlUnsupported, function, cause);
}

// The user-error report: a request the caller could have avoided. Silent
// unless the bit "errors" is on, then "TL user error\n".
void tlNoteUserError();
// The report, then value.
bool tlReturnUserError(bool value);
OpResult tlReturnUserError(OpResult const& value);

// The internal-error report: "TL internal error: %s\n" with text ("fix me"
// when null), always logged.
void internalErrorMethod(char const* text = nullptr);
// The report, then value.
template <class T>
T internalErrorReturn(T value, char const* text = nullptr) {
  internalErrorMethod(text);
  return value;
}
// The report and a warning, code 1, of function.
OpResult internalErrorResult(char const* function, char const* text = nullptr);

// The report for operations a timeline does not provide.
void tlUnimplemented();

}  // namespace Timeline

extern DebuggerOn tlObjDebug;
extern MediaCoreOpSubsystem tlOpSubsystem;

// A failed consistency check of a timeline function at this line.
#define TL_CHECK(ok, function) logIfFalse((ok), (function), "tlmediaobj", __LINE__)
