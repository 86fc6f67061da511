// The clip files' debug bits (clipFileDebug) and the small hooks around
// them.
#pragma once

#include "foundation/debugger.h"
#include "media/playertypes.h"

struct MediaMap;

// 25 named bits; bit 7 ("suffix") traces the suffix map.
extern DebuggerOn clipFileDebug;

// The knobs of playout cost control (their margins follow each change).
extern DebuggerOn blockCreditRate;        // hundredths of a clip's blocks per frame
extern DebuggerOn initBlockCreditUs;      // microseconds of the clip's bitrate
extern DebuggerOn limitBlockCreditUs;
extern DebuggerOn elapsedCreditUsRate;    // microseconds per frame
extern DebuggerOn initElapsedCreditUs;
extern DebuggerOn limitElapsedCreditUs;
extern DebuggerOn costCalFactor;          // registered only; nothing reads it
extern DebuggerOn costSampleFreq;         // seconds between sampler reports; 0 off

namespace clipFileBits {
enum : unsigned {
  init = 0,
  create = 1,
  prerecord = 2,
  record = 3,
  play = 4,
  misc = 6,
  suffix = 7,
  utilId = 8,
  utilFrame = 9,
  openClose = 11,
  enableCostLog = 12,
  disableCostLog = 13,
  dumpCosts = 14,
  logCostsPerFrame = 15,
  resetCostMargins = 16,
  calibrateCostMargins = 17,
  setCalibratedCosts = 18,
  listInstances = 19,
  tcShift = 20,
  validation = 21,
  error = 22,
  finalClipDuration = 23,
  quietCost = 24,
};
}  // namespace clipFileBits

// The track-type name for log lines: "tt?", "video", "audio", "vbi".
char const* name(VxPlrTrackType type);

// Whether the "suffix" bit of clipFileDebug is on.
bool isClipFileDebugSuffixOn();
// Takes a host's media-map callback; the clip files have no host to hand
// it to, so it is dropped.
void registerMMCB(void (*callback)(MediaMap*));
