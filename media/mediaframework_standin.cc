// STAND-IN: the base bodies that the opening and cache layer and the sample
// I/O layer of the framework finish. Until they land, the operations that
// need them answer "functionality not implemented" (code 3) and take
// ownership as the finished ones will; the rest already behave as their
// base classes must. Each definition here moves to its own layer.
#include <algorithm>

#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "mediacoreerror.h"
#include "mediaobj.h"
#include "mediarecords.h"

namespace {

OpResult notYet(char const* function, unsigned line) {
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::notImplemented, mediaCoreOpSubsystem,
                  OpCodeLocation("mediautil", function, line));
}

}  // namespace

// ---- Renaming ----

OpResult MediaObj::rename(char const*, bool, NameHook*) { return notYet("rename", __LINE__); }
OpResult MediaObj::renameMediaId(MediaIdRec*, char const*) { return notYet("renameMediaId", __LINE__); }
OpResult MediaObj::reviewMediaName(DefaultMediaNamer&, NameReq&, std::string&) { return OpResult(); }
