// The clip files' debug bits.
#include "clipfile/clipfiledebug.h"

#include "clipfile/clipsupport.h"

// Builds the clip files' debug variables, then makes the support object that depends on them.
// Variables in one source file are initialized from top to bottom, so the support object's line
// must stay below clipFileDebug. The position of a name in clipFileDebug's list is its bit number
// in clipFileBits: "suffix" is the eighth name and so bit 7. A name inserted in the middle would
// shift every later bit.
DebuggerOn clipFileDebug("clipFileDebug", 25, "init", "create", "prerecord", "record", "play", "summary", "misc",
                         "suffix", "utilId", "utilFrame", "noFsUserData", "open/close", "enable cost log",
                         "disable cost log", "dump costs (active)", "log costs per frame", "reset cost margins",
                         "calibrate cost margins", "set calibrated costs", "list instances", "tc shift",
                         "validation", "error", "finalClipDuration", "quiet cost");
DebuggerOn blockCreditRate("blockCreditRate", 200, DebuggerTypes::Init());
DebuggerOn initBlockCreditUs("initBlockCreditUs", 3000000, DebuggerTypes::Init());
DebuggerOn limitBlockCreditUs("limitBlockCreditUs", 3000000, DebuggerTypes::Init());
DebuggerOn elapsedCreditUsRate("elapsedCreditUsRate", 11000, DebuggerTypes::Init());
DebuggerOn initElapsedCreditUs("initElapsedCreditUs", 500000, DebuggerTypes::Init());
DebuggerOn limitElapsedCreditUs("limitElapsedCreditUs", 500000, DebuggerTypes::Init());
DebuggerOn costCalFactor("costCalFactor", 200, DebuggerTypes::Init());
DebuggerOn costSampleFreq("costSampleFreq", 0, DebuggerTypes::Init());

bool isClipFileDebugSuffixOn() { return clipFileDebug.on(clipFileBits::suffix); }

void registerMMCB(void (*)(MediaMap*)) {}

// Entry 0 doubles as the fallback, so a value of 4 or more gives "tt?" instead of reading past the
// table.
char const* name(VxPlrTrackType type) {
  static char const* const kNames[] = {"tt?", "video", "audio", "vbi"};
  return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : kNames[0];
}

namespace {
// The support object hooks clipFileDebug, so it is made here, once the
// variable exists, before any clip handle can be.
bool const clipFileSupportStarted = (MediaObjClipFileSupport::getRef(), true);
}  // namespace
