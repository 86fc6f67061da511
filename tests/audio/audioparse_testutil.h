// Helpers of the compressed-audio and AAC tests: PCM bytes made from sample
// words, the trace level put back after a test, and the media tools.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/audioparse.h"
#include "audio_test_util.h"
#include "mediatypes.h"

namespace audioparsetest {

// The words as PCM samples of sampleBytes bytes in the given byte order.
inline std::vector<unsigned char> pcm(std::vector<unsigned> const& words, unsigned sampleBytes,
                                      MediaEndian order = endianBig) {
  std::vector<unsigned char> out;
  for (unsigned w : words) {
    for (unsigned i = 0; i < sampleBytes; ++i) {
      unsigned shift = order == endianBig ? 8 * (sampleBytes - 1 - i) : 8 * i;
      out.push_back(static_cast<unsigned char>(shift < 32 ? w >> shift : 0));
    }
  }
  return out;
}

// Sets the trace level to 0 at the start and at the end of a scope:
// sniffers made while compressedAudioDebug has a list bit raise it, and the
// library never lowers it. (The debug variables themselves are set through
// vxtest::DebugValue.)
struct TraceLevelReset {
  TraceLevelReset() { AudioParse::debugLevel = 0; }
  ~TraceLevelReset() { AudioParse::debugLevel = 0; }
  TraceLevelReset(TraceLevelReset const&) = delete;
  TraceLevelReset& operator=(TraceLevelReset const&) = delete;
};

// Whether the media tools (ffmpeg, ffprobe) are installed (found on the
// path: starting them costs a good part of a second each).
inline bool haveMediaTools() {
  static bool const have = system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
  return have;
}

using audiotest::runTool;

}  // namespace audioparsetest
