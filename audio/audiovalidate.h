// The built-in audio self-test of the PCM machinery: test numbering, the
// parameter records and their tables, the shared utilities (test values from
// text, comparing, dumping) and the test families. A host starts it through
// PcmAudioBuf::validate(flags, major, minor); every test writes one
// numbered line to the debug log, completed by "ok\n" or "failed\n".
#pragma once

#include <cstdint>
#include <initializer_list>

#include "audio/audiobuffers.h"

// The number of the current test and the filter of the tests to run.
struct AudioTestId {
  AudioTestId(unsigned major, unsigned minor);
  // Whether the current test passes the filters (0 lets every number pass).
  bool selected() const;
  // Moves to the next major number, minor 1.
  AudioTestId operator++(int);

  uint16_t majorFilter;
  uint16_t minorFilter;
  uint16_t major = 1;
  uint16_t minor = 1;
};

// Test values are texts of hexadecimal words separated by blanks; a word of
// more than eight digits keeps its last eight.
class AudioTestUtil {
public:
  static bool isSampleData(char const* c);
  static unsigned getNumSamples(char const* text);
};

// One conversion: each value fills every channel of one frame.
class ResampleTestParam : public AudioTestUtil {
public:
  ResampleTestParam(unsigned inRate, unsigned inBits, unsigned inChannels, char const* inData,
                    AudioEndianness inEndian, unsigned outRate, unsigned outBits, unsigned outChannels,
                    char const* outData, AudioEndianness outEndian);

  AudioStreamDesc in;     // frames: the values of inData
  char const* inData;
  AudioStreamDesc out;    // frames: out rate / 25
  char const* outData;
};

// One channel-count conversion: a text per source and per expected channel.
class ResampleChanTestParam : public AudioTestUtil {
public:
  // inChannels source texts, then outChannels expected texts (at most 8 each).
  ResampleChanTestParam(unsigned inChannels, unsigned outChannels, std::initializer_list<char const*> texts);

  unsigned inChannels;
  unsigned outChannels;
  char const* inData[8] = {};
  char const* outData[8] = {};
};

// A conversion run piece by piece into output buffers of a frame cadence.
class ResampleCadenceParam : public AudioTestUtil {
public:
  AudioStreamDesc in;
  AudioStreamDesc out;
  unsigned frameSizes[8] = {};
  unsigned numFrameSizes = 0;

protected:
  ResampleCadenceParam(AudioStreamDesc const& in, AudioStreamDesc const& out, std::initializer_list<unsigned> cadence);
};

// In pieces of inFrames; both byte orders the processor's.
class ResampleMultiTestParam : public ResampleCadenceParam {
public:
  ResampleMultiTestParam(unsigned inRate, unsigned inBits, unsigned inChannels, unsigned inFrames, unsigned outRate,
                         unsigned outBits, unsigned outChannels, std::initializer_list<unsigned> cadence);
};

class ResamplePerformanceParam : public ResampleCadenceParam {
public:
  ResamplePerformanceParam(unsigned inRate, unsigned inBits, unsigned inChannels, AudioEndianness inEndian,
                           unsigned outRate, unsigned outBits, unsigned outChannels, AudioEndianness outEndian,
                           std::initializer_list<unsigned> cadence);
};

// The wide buffer of the channel-copy tests: one value text per channel.
class AudioMuxTestParam : public AudioTestUtil {
public:
  AudioMuxTestParam(unsigned channels, std::initializer_list<char const*> texts);

  unsigned channels;
  char const* channelData[8] = {};
};

// Sources appended block by block.
class AudioCopyTestParam : public AudioTestUtil {
public:
  struct CopyDesc {
    unsigned numBlocks = 0;
    unsigned blockLength[8] = {};
    unsigned bufferLength() const;
  };
  // numSources, then for each source its block count and block lengths
  // (at most 8 sources of at most 8 blocks).
  explicit AudioCopyTestParam(std::initializer_list<unsigned> layout);
  unsigned bufferLength() const;

  unsigned numSources = 0;
  CopyDesc sources[8];
};

// The tables, built at start-up.
extern ResampleTestParam const resampleTestParams[38];
extern ResampleChanTestParam const resampleChanTestParams[2];
extern ResampleMultiTestParam const resampleMultiTestParams[7];
extern ResamplePerformanceParam const resamplePerformanceParam[4];
extern AudioMuxTestParam const audioMuxTestParams[2];
extern AudioCopyTestParam const audioCopyTestParams[1];

class AudioValidate : public AudioTypes {
public:
  // One hexadecimal digit; anything else is read as an upper-case letter.
  static unsigned nibble(char const* c);
  // One value per frame, the same in every channel; the frame count becomes
  // the number of values. A depth other than 8, 16, 24 or 32 bits ends the
  // process (the tables hold none).
  static void copySamples(PcmAudioBuf& buf, char const* text);
  // Channel i from texts[i].
  static void copySamples(PcmAudioBuf& buf, char const* const* texts);
  // The same data bytes (the formats are not compared).
  static bool compare(PcmAudioBuf& a, PcmAudioBuf& b);
  // Hexadecimal dump, at most dumpFrames frames.
  static void showBuffer(char const* name, PcmAudioBuf& buf);
  static void showFailure(PcmAudioBuf& src, PcmAudioBuf& dst, PcmAudioBuf& ref);
  static void showFailure(AudioBufferArray& sources, PcmAudioBuf& dst, PcmAudioBuf& ref);

  static constexpr unsigned dumpFrames = 64;
};

// The conversion tests. Each returns true for a pass and for a test that is
// not selected.
class ResampleValidate : public AudioValidate {
public:
  static bool validate(AudioTestId id, ResampleTestParam const& row);
  static bool validate(AudioTestId id, ResampleChanTestParam const& row, unsigned rate, unsigned bits,
                       AudioEndianness endian);
  static bool validate(AudioTestId id, ResampleMultiTestParam row, bool verbose);
  static bool validate(AudioTestId id, ResamplePerformanceParam row);
  static bool validateGenerate(AudioTestId id, AudioStreamDesc& in, AudioStreamDesc& out);
  // "%d.%03dms for %d frames ==> %d.%03dms/frame\n" for 100 calls.
  static void showTiming(long long microseconds);
};

// The channel-copy tests.
class AudioMuxValidate : public AudioValidate {
public:
  static bool validateMux(AudioTestId id, AudioMuxTestParam const& row, unsigned rate, unsigned bits,
                          unsigned channels, AudioEndianness endian);
  static bool validateDemux(AudioTestId id, AudioMuxTestParam const& row, unsigned rate, unsigned bits,
                            unsigned channels, AudioEndianness endian);
  static bool validateCopy(AudioTestId id, AudioCopyTestParam const& row, unsigned rate, unsigned bits,
                           unsigned channels, AudioEndianness endian);
  // Writes the 16-bit pattern of source s into buf from frame 0, or behind
  // the earlier sources when whole is true.
  static void initBuffer(PcmAudioBuf& buf, unsigned s, AudioCopyTestParam const& row, bool whole);
  // Converts each source's pattern into its array element.
  static bool assembleSources(AudioBufferArray& sources, AudioCopyTestParam const& row);
};
