// The vocabulary in which compressed audio carried in PCM (Dolby E, AC-3) is
// described: loudspeaker channels as bits, audio formats as sets of
// channels, the named program sequences ("5.1+2", ...), the compressed-audio
// types and their name tables.
//
// The names are stored as track properties and compared by other formats, so
// they are fixed texts. Every name lookup of a value outside its table gives
// "?".
//
// AudioParse::AudioFormat (a set of channel bits) is unrelated to the global
// AudioFormat of the stream descriptions (the PCM coding); it lives in this
// namespace only.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/debugger.h"
#include "foundation/enummap.h"

namespace AudioParse {

// One bit per loudspeaker channel. Within a program the channels come in
// the order of their bits, lowest first.
enum ChannelType : int32_t {
  ChannelNone = 0,
  ChannelL = 1,
  ChannelC = 2,
  ChannelLs = 4,
  ChannelBsl = 8,
  ChannelLc = 16,
  ChannelR = 32,
  ChannelLFE = 64,
  ChannelRs = 128,
  ChannelRc = 256,
  ChannelBsr = 512,
  ChannelS = 1024,
  ChannelMono1 = 2048,
  ChannelMono2 = 4096,
};
static const unsigned kChannelTypeCount = 13;

// A set of channel bits; the named sets follow.
enum AudioFormat : int32_t {
  FormatNone = 0,
  Format1 = 2,            // C
  Format2 = 33,           // L R
  Format1p1 = 6144,       // Mono1 Mono2
  Format3 = 35,           // L R C
  Format2_1 = 1057,       // L R S
  Format4 = 1059,         // L R C S
  Format2_2 = 165,        // L R Ls Rs
  Format3_2 = 167,        // L R C Ls Rs
  Format5_1 = 231,        // L R C LFE Ls Rs
  Format7_1 = 751,        // 5.1 with Bsl Bsr
  Format7_1Screen = 503,  // 5.1 with Lc Rc
};

// The named lists of programs. 1 to 24 are the Dolby E program
// configurations 0 to 23; 12 and 25 to 31 serve AC-3.
enum AudioProgramSequence : int32_t {
  SeqNone = 0,
  Seq5_1p2 = 1,
  Seq5_1p1p1 = 2,
  Seq4p4 = 3,
  Seq4p2p2 = 4,
  Seq4p2p1p1 = 5,
  Seq4p1p1p1p1 = 6,
  Seq2p2p2p2 = 7,
  Seq2p2p2p1p1 = 8,
  Seq2p2p1p1p1p1 = 9,
  Seq2p1p1p1p1p1p1 = 10,
  Seq1x8 = 11,
  Seq5_1 = 12,
  Seq4p2 = 13,
  Seq4p1p1 = 14,
  Seq2p2p2 = 15,
  Seq2p2p1p1 = 16,
  Seq2p1p1p1p1 = 17,
  Seq1x6 = 18,
  Seq4 = 19,
  Seq2p2 = 20,
  Seq2p1p1 = 21,
  Seq1x4 = 22,
  Seq7_1 = 23,
  Seq7_1Screen = 24,
  Seq1p1 = 25,
  Seq1 = 26,
  Seq2 = 27,
  Seq3 = 28,
  Seq2_1 = 29,
  Seq2_2 = 30,
  Seq3_2 = 31,
};
static const unsigned kSequenceCount = 32;

// What a PCM track carries. Undecided (3) has no name: detection has not
// had enough data to answer.
enum CompressedAudioType : int32_t {
  CompressedNone = 0,
  CompressedDolbyE = 1,
  CompressedAC3 = 2,
  CompressedUndecided = 3,
};

static const unsigned kMaxPrograms = 8;

// Diagnostics of compressed-audio detection: bit 0 "error" (keep errors and
// print diagnostics), 1 "list0" and 2 "list1" (trace levels 1 and 2), 3 "show
// channel config" (print each result), 4 "recreate properties" (the copier
// detects again), 5 "scan all".
extern DebuggerOn compressedAudioDebug;
enum CompressedAudioDebugBit : unsigned {
  DbgError = 0,
  DbgList0 = 1,
  DbgList1 = 2,
  DbgShowChannelConfig = 3,
  DbgRecreateProperties = 4,
  DbgScanAll = 5,
};

// One program: a format and the number of its channels.
class AudioProgram {
public:
  AudioProgram() = default;
  explicit AudioProgram(AudioFormat f) { setAudioFormat(f); }

  void setAudioFormat(AudioFormat f);
  AudioFormat getAudioFormat() const { return format; }
  unsigned getChannelCount() const { return channelCount; }
  bool hasChannel(ChannelType c) const { return c != ChannelNone && (static_cast<int32_t>(format) & static_cast<int32_t>(c)) == c; }
  // The i-th present channel in bit order; ChannelNone (with an error
  // message under compressedAudioDebug "error") beyond the channel count.
  ChannelType getChannelType(unsigned i) const;
  char const* getAudioFormatAsString() const;
  // The channel names in bit order joined by "," ("L,C,Ls,R,LFE,Rs").
  AutoPtr<char> getChannelSequenceAsString() const;

private:
  AudioFormat format = FormatNone;
  uint32_t channelCount = 0;
};

// The programs of one sequence, with their counts.
class AudioProgramConfig {
public:
  AudioProgramConfig();
  // The programs of s; no programs for 0 or a value outside the table.
  explicit AudioProgramConfig(AudioProgramSequence s);

  // Stores eight formats; the programs are the leading non-zero ones.
  void setFormatSequence(AudioFormat const (&formats)[kMaxPrograms]);

  unsigned getProgramCount() const { return programCount; }
  unsigned getChannelCount() const { return channelCount; }
  AudioProgramSequence getSequence() const { return sequence; }
  // The i-th program; the empty program (with an error message under
  // compressedAudioDebug "error") at or beyond the program count.
  AudioProgram getAudioProgram(unsigned i) const;
  char const* getSequenceName() const;

private:
  uint32_t programCount;
  uint32_t channelCount;
  AudioFormat formats[kMaxPrograms];
  AudioProgramSequence sequence;
};

// The name tables, built on first use.
EnumMap<AudioProgramSequence> const& getAudioProgramSequenceMap();
EnumMap<AudioFormat> const& getAudioFormatMap();
EnumMap<CompressedAudioType> const& getAudioTypeMap();
EnumMap<ChannelType> const& getChannelTypeMap();

char const* getCompressedAudioProgramSequenceString(AudioProgramSequence s);
char const* getCompressedAudioTypeString(CompressedAudioType t);
char const* getChannelTypeAsString(ChannelType c);

// The type of that exact name (case counts); CompressedUndecided otherwise.
CompressedAudioType getCompressedAudioType(char const* name);

// The channel count of a configuration name: the tokens between "+", "/",
// "." and " " that are "1" to "8" add their number, "Screen" adds nothing;
// any other token, an empty one between two separators included, makes the
// count 0. A trailing separator adds no token.
unsigned getChannelCount(char const* description);

}  // namespace AudioParse
