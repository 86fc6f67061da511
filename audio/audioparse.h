// Detection of compressed audio (Dolby E, AC-3) carried in PCM sample words
// as SMPTE 337M data bursts.
//
// A Feeder assembles sample words from up to 128 caller buffers read in
// place; the sniffer searches the words for the burst preamble (Pa, Pb),
// skips Pc and Pd, and offers the first payload word to the Dolby E and the
// AC-3 parser. Detection is bounded: a sniffer is full after sample size x
// 4012 bytes, and each call reads each byte at most once.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/audioparseconfig.h"
#include "foundation/autoptr.h"
#include "foundation/opresult.h"
#include "mediatypes.h"
#include "streams/obuf.h"

class MediaIoBuf;

namespace AudioParse {

// The "AudioParser" error subsystem.
class AudioParserOpSubsystem {
public:
  enum Code {
    internalError = 1,
    unknownError = 2,
    invalidBitDepth = 3,
    bufferOverflow = 4,
    invalidParserState = 5,
    invalidProgramConfig = 6,
    parseBytesNotClean = 7,
  };
  AudioParserOpSubsystem();
  AudioParserOpSubsystem(AudioParserOpSubsystem const&) = delete;
  AudioParserOpSubsystem& operator=(AudioParserOpSubsystem const&) = delete;
  operator OpSubsystem() const { return decl_.getId(); }
  // The code's text; the generic unknown-code name for others.
  static char const* getErrorName(int code);

private:
  OpSubsystemDecl decl_;
};
extern AudioParserOpSubsystem audioParserOpSubsystem;

// Numeric debug variables, 0 by default.
extern DebuggerOn disableAudioParseOnRecord;  // not 0: recorder and copier skip detection
extern DebuggerOn dolbyEOverride;             // not 0: the Dolby E key becomes value - 1
extern DebuggerOn ac3Override;                // not 0: acmod (value - 1) & 7, lfeon on for bit 3
extern DebuggerOn recordSimSyncwordLoc;       // not 0: sniffers made now simulate detection

// Trace level: raised by each sniffer's construction from compressedAudioDebug
// ("list1" 2, "list0" 1), never lowered by the library. Sniffers on several
// threads may raise it at once.
extern std::atomic<int> debugLevel;
// A debug-level message while debugLevel is above 0.
void debug0(char const* format, ...) VX_PRINTF(1, 2);

class Feeder {
public:
  static const unsigned kMaxSegments = 128;

  Feeder(unsigned sampleBytes, MediaEndian order);
  Feeder(Feeder const&) = delete;
  Feeder& operator=(Feeder const&) = delete;

  // Appends the buffer's bytes as one segment; false when all segments are
  // used or the buffer has no memory. A buffer of 0 bytes adds nothing.
  bool addBuf(MediaIoBuf const& buf);
  // Appends the descriptor's host segments; false for a null descriptor,
  // one that yields no segment, or more segments than are free.
  bool addBuf(vendrix_OBUF* buf);

  unsigned getOffset() const;
  unsigned getBufferSize() const { return totalBytes; }
  unsigned getBytesLeft() const { return bytesLeft; }

  // The next byte, or 0 when none is left.
  unsigned char nextByte();
  // The byte n places ahead without moving; 0 when there is none.
  unsigned char peekDataByte(unsigned n) const;

  void setWordSize(unsigned char bits);
  void resetWordSize();
  // 16, 20, 24, or 0 when invalid.
  unsigned getWordSize() const;

  void emptyBuffer();
  // One sample word in the current mode; errors are recorded in result and
  // the word is still returned.
  unsigned nextWord(OpResult& result);
  // One trace line of the bytes ahead, at offsets that are multiples of 24.
  void dumpRawBytes();

private:
  enum WordCode : int32_t { Word16 = 0, Word20 = 1, Word24 = 2, WordInvalid = 3 };
  struct Segment {
    unsigned char const* data;
    uint64_t size;
  };
  bool addSegment(unsigned char const* data, uint64_t size);
  void recount();

  Segment segments[kMaxSegments];
  uint32_t segmentCount;
  uint32_t currentSegment;
  uint32_t position;
  uint8_t sampleBytes;
  WordCode wordCode;
  MediaEndian byteOrder;
  uint32_t zeroLines;
  uint32_t totalBytes;
  uint32_t bytesLeft;
};

class CompressedAudioParser {
public:
  CompressedAudioParser() = default;
  virtual ~CompressedAudioParser() = default;
  CompressedAudioParser(CompressedAudioParser const&) = delete;
  CompressedAudioParser& operator=(CompressedAudioParser const&) = delete;

  // Takes the first payload word; the parser is valid when it is its sync.
  virtual void init(unsigned word) = 0;
  virtual unsigned getChannelCount() { return getProgramConfig().getChannelCount(); }
  virtual unsigned getSampleRate() = 0;
  virtual AudioProgramConfig getProgramConfig() = 0;
  // Reads the payload header; complete on success.
  virtual void parse(Feeder* feeder, OpResult& result) = 0;
  virtual CompressedAudioType getAudioType() = 0;
  virtual char const* getAudioTypeAsString() { return getCompressedAudioTypeString(getAudioType()); }

  bool isComplete() const { return complete; }
  bool isValid() const { return valid; }

protected:
  bool complete = false;
  bool valid = false;
};

class AC3Parser : public CompressedAudioParser {
public:
  void init(unsigned word) override;
  unsigned getSampleRate() override { return sampleRate; }
  AudioProgramConfig getProgramConfig() override { return config; }
  void parse(Feeder* feeder, OpResult& result) override;
  CompressedAudioType getAudioType() override { return CompressedAC3; }

private:
  uint8_t acmod = 0;
  uint8_t lfeon = 0;
  AudioProgramConfig config;
  uint32_t sampleRate = 0;
};

class DolbyEParser : public CompressedAudioParser {
public:
  void init(unsigned word) override;
  unsigned getSampleRate() override { return 48000; }
  AudioProgramConfig getProgramConfig() override { return config; }
  void parse(Feeder* feeder, OpResult& result) override;
  CompressedAudioType getAudioType() override { return CompressedDolbyE; }

private:
  uint32_t progConfigKey = 63;
  bool keyPresent = false;
  AudioProgramConfig config;
};

class CompressedAudioSniffer {
public:
  CompressedAudioSniffer(unsigned char sampleBytes, MediaEndian order);
  CompressedAudioSniffer(CompressedAudioSniffer const&) = delete;
  CompressedAudioSniffer& operator=(CompressedAudioSniffer const&) = delete;

  // recordSimSyncwordLoc in simulation, else sample size x 4012.
  unsigned getMaxBytesNecessary() const;
  // True without adding once full; false when the feeder refuses.
  bool addBuf(MediaIoBuf const& buf);
  bool addBuf(vendrix_OBUF* buf);
  bool isFull() const { return full; }
  void emptyBuffer();

  // True when a burst was found and understood. Continues from where the
  // feeder stands; errors are discarded unless compressedAudioDebug "error".
  bool detectCompressedAudio(OpResult& result);

  unsigned getChannelCount() const { return channelCount; }
  unsigned getSampleRate() const { return sampleRate; }
  CompressedAudioType getCompressedAudioType() const { return type; }
  AudioProgramConfig const& getProgramConfig() const { return config; }
  char const* getCompressedAudioTypeAsString() const { return getCompressedAudioTypeString(type); }
  char const* getChannelConfigDescription() const { return config.getSequenceName(); }

private:
  void initDebugLevel();
  bool simulateDetection();
  void showResult() const;
  bool afterAdd(bool added);

  uint32_t channelCount = 0;
  CompressedAudioType type = CompressedUndecided;
  AudioProgramConfig config;
  AutoPtr<Feeder> feeder;
  uint8_t sampleBytes;
  uint32_t sampleRate = 0;
  bool full = false;
  bool simulate = false;
};

}  // namespace AudioParse
