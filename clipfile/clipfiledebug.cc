// The clip files' debug bits.
#include "clipfile/clipfiledebug.h"

DebuggerOn clipFileDebug("clipFileDebug", 25, "init", "create", "prerecord", "record", "play", "summary", "misc",
                         "suffix", "utilId", "utilFrame", "noFsUserData", "open/close", "enable cost log",
                         "disable cost log", "dump costs (active)", "log costs per frame", "reset cost margins",
                         "calibrate cost margins", "set calibrated costs", "list instances", "tc shift",
                         "validation", "error", "finalClipDuration", "quiet cost");

bool isClipFileDebugSuffixOn() { return clipFileDebug.on(clipFileBits::suffix); }

void registerMMCB(void (*)(MediaMap*)) {}
