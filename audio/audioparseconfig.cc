// Channel, format, program-sequence and compressed-audio-type tables, and
// the program values built on them.
#include "audio/audioparseconfig.h"

#include <bit>
#include <cstring>

#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace AudioParse {

// Holds the fixed name tables for channels, formats, sequences and compressed types, and computes
// program and channel counts from them. A sequence value selects a row of formats, each format is
// a set of channel bits, and counts come from those bits instead of being stored in the tables.
// The lookup maps are built on first use and shared by all callers. The names given to the debug
// variable here follow the bit numbers of CompressedAudioDebugBit, so the two must change
// together.
DebuggerOn compressedAudioDebug("compressedAudioDebug", 6, "error", "list0", "list1", "show channel config",
                                "recreate properties", "scan all");

namespace {

// Names in table order; the channel order of a program is the bit order,
// which differs.
EnumPair<ChannelType> const kChannelNames[] = {
    {"L", ChannelL},     {"R", ChannelR},         {"C", ChannelC},         {"LFE", ChannelLFE},
    {"Ls", ChannelLs},   {"Rs", ChannelRs},       {"Bsl", ChannelBsl},     {"Bsr", ChannelBsr},
    {"Lc", ChannelLc},   {"Rc", ChannelRc},       {"S", ChannelS},         {"Mono1", ChannelMono1},
    {"Mono2", ChannelMono2},
};

// "1+1" is here one program of two mono channels. The sequence of the same name holds this single
// format, while "1+1+1+1" is four programs of Format1.
EnumPair<AudioFormat> const kFormatNames[] = {
    {"1", Format1},         {"2", Format2},     {"1+1", Format1p1}, {"3", Format3},
    {"2/1", Format2_1},     {"4", Format4},     {"2/2", Format2_2}, {"3/2", Format3_2},
    {"5.1", Format5_1},     {"7.1", Format7_1}, {"7.1 Screen", Format7_1Screen},
};

// CompressedUndecided has no row on purpose: looking it up gives "?", and no name maps to it.
EnumPair<CompressedAudioType> const kTypeNames[] = {
    {"AC-3", CompressedAC3},
    {"Dolby-E", CompressedDolbyE},
    {"none", CompressedNone},
};

// One row per sequence, in value order: its name and its programs.
struct SequenceRow {
  char const* name;
  // Entries a row leaves out are zero, which is FormatNone and ends the list for
  // setFormatSequence.
  AudioFormat programs[kMaxPrograms];
};

AudioFormat const F1 = Format1, F2 = Format2, F4 = Format4;

// The row index is the AudioProgramSequence value, so rows can't be reordered or inserted without
// changing the enum. Rows 1 to 24 are also bound to the stream, as DolbyEParser casts its key plus
// 1 straight to a sequence.
SequenceRow const kSequences[kSequenceCount] = {
    {"none", {}},
    {"5.1+2", {Format5_1, F2}},
    {"5.1+1+1", {Format5_1, F1, F1}},
    {"4+4", {F4, F4}},
    {"4+2+2", {F4, F2, F2}},
    {"4+2+1+1", {F4, F2, F1, F1}},
    {"4+1+1+1+1", {F4, F1, F1, F1, F1}},
    {"2+2+2+2", {F2, F2, F2, F2}},
    {"2+2+2+1+1", {F2, F2, F2, F1, F1}},
    {"2+2+1+1+1+1", {F2, F2, F1, F1, F1, F1}},
    {"2+1+1+1+1+1+1", {F2, F1, F1, F1, F1, F1, F1}},
    {"1+1+1+1+1+1+1+1", {F1, F1, F1, F1, F1, F1, F1, F1}},
    {"5.1", {Format5_1}},
    {"4+2", {F4, F2}},
    {"4+1+1", {F4, F1, F1}},
    {"2+2+2", {F2, F2, F2}},
    {"2+2+1+1", {F2, F2, F1, F1}},
    {"2+1+1+1+1", {F2, F1, F1, F1, F1}},
    {"1+1+1+1+1+1", {F1, F1, F1, F1, F1, F1}},
    {"4", {F4}},
    {"2+2", {F2, F2}},
    {"2+1+1", {F2, F1, F1}},
    {"1+1+1+1", {F1, F1, F1, F1}},
    {"7.1", {Format7_1}},
    {"7.1 Screen", {Format7_1Screen}},
    {"1+1", {Format1p1}},
    {"1", {F1}},
    {"2", {F2}},
    {"3", {Format3}},
    {"2/1", {Format2_1}},
    {"2/2", {Format2_2}},
    {"3/2", {Format3_2}},
};

// Guards the index into kSequences, because a sequence may be any integer cast to the enum: 31
// passes, 32 and -1 don't.
bool validSequence(AudioProgramSequence s) { return s >= 0 && static_cast<unsigned>(s) < kSequenceCount; }

}  // namespace

EnumMap<AudioProgramSequence> const& getAudioProgramSequenceMap() {
  // The lambda runs once, under the thread-safe initialization of a local static. The table is
  // static as well, so the pointer stays good after the lambda returns. Building it from
  // kSequences keeps each name in one place.
  static EnumPair<AudioProgramSequence> const* const pairs = [] {
    static EnumPair<AudioProgramSequence> table[kSequenceCount];
    for (unsigned i = 0; i < kSequenceCount; ++i)
      table[i] = {kSequences[i].name, static_cast<AudioProgramSequence>(i)};
    return table;
  }();
  static EnumMap<AudioProgramSequence> const map(pairs, kSequenceCount);
  return map;
}

EnumMap<AudioFormat> const& getAudioFormatMap() {
  static EnumMap<AudioFormat> const map(kFormatNames, sizeof kFormatNames / sizeof kFormatNames[0]);
  return map;
}

EnumMap<CompressedAudioType> const& getAudioTypeMap() {
  static EnumMap<CompressedAudioType> const map(kTypeNames, sizeof kTypeNames / sizeof kTypeNames[0]);
  return map;
}

EnumMap<ChannelType> const& getChannelTypeMap() {
  static EnumMap<ChannelType> const map(kChannelNames, sizeof kChannelNames / sizeof kChannelNames[0]);
  return map;
}

char const* getCompressedAudioProgramSequenceString(AudioProgramSequence s) {
  return getAudioProgramSequenceMap().mapValueForced(s);
}

char const* getCompressedAudioTypeString(CompressedAudioType t) { return getAudioTypeMap().mapValueForced(t); }

char const* getChannelTypeAsString(ChannelType c) { return getChannelTypeMap().mapValueForced(c); }

// An unknown name and the name "none" give different answers: CompressedUndecided for the first,
// CompressedNone for the second.
CompressedAudioType getCompressedAudioType(char const* name) {
  CompressedAudioType t = CompressedUndecided;
  return getAudioTypeMap().mapString(name, t) ? t : CompressedUndecided;
}

// Works on the text alone, without the tables. "5.1+2" gives 5 + 1 + 2 = 8, "7.1 Screen" gives 7 +
// 1 + 0 = 8, and "none" gives 0, as do null and the empty text.
unsigned getChannelCount(char const* description) {
  if (!description) return 0;
  unsigned total = 0;
  char const* p = description;
  while (*p) {
    // The length of the token up to the next separator or the end. It is 0 when two separators
    // meet or the text starts with one, and then neither test below matches.
    size_t n = std::strcspn(p, "+/. ");
    if (n == 1 && p[0] >= '1' && p[0] <= '8')
      total += static_cast<unsigned>(p[0] - '0');
    else if (!(n == 6 && std::strncmp(p, "Screen", 6) == 0))
      return 0;   // an unknown token, or an empty one between two separators
    p += n;
    if (*p) ++p;  // the separator; a trailing one leaves no token behind it
  }
  return total;
}

// ---------------------------------------------------------------------------

void AudioProgram::setAudioFormat(AudioFormat f) {
  format = f;
  // Counts the set bits among the 13 channel bits: Format5_1 is 231, binary 11100111, so 6.
  // Computing it here keeps the count in step with format, which getChannelType relies on.
  channelCount = static_cast<uint32_t>(std::popcount(static_cast<uint32_t>(f) & ((1u << kChannelTypeCount) - 1)));
}

// Walks the bits upward and returns the one at which i channels have been passed. For Format5_1
// the order is L, C, Ls, R, LFE, Rs, so i = 3 gives ChannelR.
ChannelType AudioProgram::getChannelType(unsigned i) const {
  if (i >= channelCount) {
    if (compressedAudioDebug.on(DbgError))
      errorMsg("Requested channel (%d) exceeds channel count (%d).\n", static_cast<int>(i),
               static_cast<int>(channelCount));
    return ChannelNone;
  }
  unsigned seen = 0;
  for (unsigned bit = 0; bit < kChannelTypeCount; ++bit) {
    if (!(format & (1 << bit))) continue;
    if (seen++ == i) return static_cast<ChannelType>(1 << bit);
  }
  // Not reached while channelCount matches format, since i is then below the number of set bits.
  return ChannelNone;
}

char const* AudioProgram::getAudioFormatAsString() const { return getAudioFormatMap().mapValueForced(format); }

AutoPtr<char> AudioProgram::getChannelSequenceAsString() const {
  FormatStr text;
  for (unsigned i = 0; i < channelCount; ++i) {
    if (i) text.cat(",");
    text.cat(getChannelTypeAsString(getChannelType(i)));
  }
  // Hands the built string over to the returned AutoPtr, so the caller owns it.
  return text.releaseString();
}

AudioProgramConfig::AudioProgramConfig() : programCount(0), channelCount(0), formats{}, sequence(SeqNone) {}

// s is kept even when it is outside the table; the configuration then has no programs and its name
// reads "?".
AudioProgramConfig::AudioProgramConfig(AudioProgramSequence s)
    : programCount(0), channelCount(0), formats{}, sequence(s) {
  if (s != SeqNone && validSequence(s)) setFormatSequence(kSequences[s].programs);
}

// Recounts from zero, so it may be called again on a filled object. It leaves sequence alone, so
// getSequenceName still gives the name of the value set at construction.
void AudioProgramConfig::setFormatSequence(AudioFormat const (&f)[kMaxPrograms]) {
  programCount = 0;
  channelCount = 0;
  bool ended = false;
  for (unsigned i = 0; i < kMaxPrograms; ++i) {
    formats[i] = f[i];
    // The first FormatNone closes the list; later entries are stored but not counted. Row 14, {F4,
    // F1, F1}, gives 3 programs and 4 + 1 + 1 = 6 channels.
    if (ended || f[i] == FormatNone) {
      ended = true;
      continue;
    }
    ++programCount;
    channelCount += AudioProgram(f[i]).getChannelCount();
  }
}

AudioProgram AudioProgramConfig::getAudioProgram(unsigned i) const {
  if (i >= programCount) {
    if (compressedAudioDebug.on(DbgError))
      errorMsg("Requested audio program (%d) exceeds program count (%d).\n", static_cast<int>(i),
               static_cast<int>(programCount));
    return AudioProgram();
  }
  // Only the format is stored per program; the channel count is worked out again by the
  // AudioProgram constructor.
  return AudioProgram(formats[i]);
}

char const* AudioProgramConfig::getSequenceName() const { return getCompressedAudioProgramSequenceString(sequence); }

}  // namespace AudioParse
