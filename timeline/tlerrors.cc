/*
 * Builds the timeline's results and writes its log reports; the forms that return something report
 * first, then hand back the caller's value or a warning, so one call both logs and answers.
 */
#include "timeline/tlerrors.h"

#include "foundation/messages.h"

// The names follow the order of TlDebugBit, "list" at bit 0 to "validate" at bit 7, so a new bit
// needs a name here and a higher count.
DebuggerOn tlObjDebug("tlObjDebug", 8, "list", "media offset", "read", "addtrack", "userdata",
                      "errors", "buffer", "validate");
MediaCoreOpSubsystem tlOpSubsystem("Timeline");

namespace Timeline {

namespace {
char const kTlSource[] = "tlmediaobj";
}

OpResult tlResult(OpResult::Type type, int code, char const* function, char const* text) {
  return OpResult(type, code, tlOpSubsystem.getSubsystemId(),
                  OpCodeLocation(kTlSource, function, 0), text);
}

void tlNoteUserError() {
  if (!tlObjDebug.on(TlDbgErrors)) return;
  debugMsg("TL user error\n");
  debugBkpt();
}

bool tlReturnUserError(bool value) {
  tlNoteUserError();
  return value;
}

OpResult tlReturnUserError(OpResult const& value) {
  tlNoteUserError();
  return value;
}

void internalErrorMethod(char const* text) {
  debugMsg("TL internal error: %s\n", text ? text : "fix me");
  debugBkpt();
}

OpResult internalErrorResult(char const* function, char const* text) {
  internalErrorMethod(text);
  return tlWarning(TlInternalError, function);
}

void tlUnimplemented() {
  debugMsg("TL internal error: %s\n", "unimplemented");
  debugBkpt();
}

}  // namespace Timeline
