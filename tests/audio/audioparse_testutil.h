// Helpers of the compressed-audio and AAC tests: PCM bytes made from sample
// words, debug variables set for one test, and the media tools.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/audioparse.h"
#include "audio_test_util.h"
#include "foundation/debugger.h"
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

// Sets a debug variable for the life of the object (and the trace level
// back to 0 afterwards, since the library only raises it).
class DebugSetting {
public:
  DebugSetting(DebuggerOn& var, unsigned value) : var_(var), old_(var.get()) { var_.setValue(value); }
  ~DebugSetting() {
    var_.setValue(old_);
    AudioParse::debugLevel = 0;
  }
  DebugSetting(DebugSetting const&) = delete;
  DebugSetting& operator=(DebugSetting const&) = delete;

private:
  DebuggerOn& var_;
  unsigned old_;
};


// Whether the media tools (ffmpeg, ffprobe) can be run here.
inline bool haveMediaTools() {
  static bool const have = system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") == 0;
  return have;
}

using audiotest::runTool;

}  // namespace audioparsetest
