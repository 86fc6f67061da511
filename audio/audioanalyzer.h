// The glitch analyzer: watches a stream of PCM buffers for discontinuities
// in a repeating test signal.
//
// It learns a period of 64 to 127 frames in channel 0 of a buffer of at
// least 512 frames, then compares every channel-0 sample with the sample
// the period predicts. A buffer with more glitches than allowed loses the
// pattern; the analyzer then tries to find it again within 48 frames either
// way (a dropped or repeated sample), else it learns afresh. Findings go to
// the debug log.
#pragma once

#include <cstdint>

#include "audio/audiobuffers.h"

// Glitch statistics of one buffer. A run starts with a deviation beyond the
// threshold, goes on through every following nonzero deviation, and ends
// only at an exact match.
struct AudioGlitchTrace {
  explicit AudioGlitchTrace(int threshold) : threshold(threshold) {}
  void record(int diff);
  // Closes an open run and sets longestRunStart.
  void finalize();

  int firstGlitch = -1;
  unsigned maxMagnitude = 0;
  unsigned minMagnitude = 0xFFFFFFFFu;
  unsigned glitchCount = 0;
  unsigned runLength = 0;
  unsigned longestRun = 0;
  unsigned longestRunEnd = 0;
  unsigned longestRunStart = 0;
  unsigned index = 0;
  int threshold;
};

class AudioAnalyzerImpl;

class AudioAnalyzer {
public:
  // How values are printed in pattern dumps and buffer windows.
  enum Display : uint32_t {
    DisplayDecimal = 1,   // the default
    DisplayHex = 2,       // any value but 1
  };

  // name labels the messages and must outlive the analyzer. verbosity 0:
  // glitch summaries only; 1: also pattern, loss and resynchronisation;
  // 2 or more: also pattern dumps and buffer windows.
  AudioAnalyzer(char const* name, AudioStreamDesc const& desc, unsigned verbosity);
  virtual ~AudioAnalyzer();
  AudioAnalyzer(AudioAnalyzer const&) = delete;
  AudioAnalyzer& operator=(AudioAnalyzer const&) = delete;

  // The tolerance of the period search and of a glitch (0: exact).
  void setErrorMagnitude(unsigned magnitude);
  // Glitches a buffer may hold before the pattern counts as lost.
  void setErrorCount(unsigned count);
  void setDisplay(Display display);
  // Analyses the next buffer of the stream: 0 nothing to report, 1 a period
  // was learned, 2 the pattern was lost. buf is only read.
  int scan(PcmAudioBuf& buf);

  // Lists the channel-0 samples of buf on a 16-bit scale; with elide the
  // middle of a long buffer is left out.
  static void showBuffer(char const* name, bool elide, PcmAudioBuf& buf);

private:
  AudioAnalyzerImpl* impl;
};

// For calling by hand from a debugger: lists buf with elision. True.
bool showBuffer(char const* name, PcmAudioBuf* buf);

class AudioAnalyzerImpl {
public:
  AudioAnalyzerImpl(char const* name, AudioStreamDesc const& desc, unsigned verbosity);

  int scan(PcmAudioBuf& buf);
  // The first offset in -48 .. 48 (0 skipped) at which frames start to the
  // end of buf match the period; 0 when none does.
  int resync(PcmAudioBuf& buf, unsigned start);
  void showPattern();
  // A window of buf around frame at (verbosity 2 or more).
  void showBuffer(char const* label, PcmAudioBuf& buf, unsigned at);
  // Eight pattern values from start, on the display scale.
  void load8pattern(int* values, unsigned start) const;
  // Up to eight channel-0 samples of buf from frame start, on the display
  // scale; returns how many the buffer holds.
  static unsigned load8(int* values, PcmAudioBuf& buf, unsigned start);
  // The heading suffix of a depth: ">>8" for 24 bits, ">>16" for 32.
  static char const* showShift(unsigned bits);

  static constexpr unsigned patternCapture = 512;

  char const* name;
  AudioStreamDesc stream;
  int pattern[patternCapture] = {};
  unsigned patternLength = 0;
  unsigned patternPos = 0;
  unsigned sampleCount = 0;
  unsigned verbosity;
  int errorCount = -1;
  unsigned locked = 0;
  int errorMagnitude;
  AudioAnalyzer::Display display = AudioAnalyzer::DisplayDecimal;
};
