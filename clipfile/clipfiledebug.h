// The clip files' debug bits (clipFileDebug) and the small hooks around
// them.
#pragma once

#include "foundation/debugger.h"

struct MediaMap;

// 25 named bits; bit 7 ("suffix") traces the suffix map.
extern DebuggerOn clipFileDebug;

namespace clipFileBits {
enum : unsigned {
  suffix = 7,
};
}  // namespace clipFileBits

// Whether the "suffix" bit of clipFileDebug is on.
bool isClipFileDebugSuffixOn();
// Takes a host's media-map callback; the clip files have no host to hand
// it to, so it is dropped.
void registerMMCB(void (*callback)(MediaMap*));
