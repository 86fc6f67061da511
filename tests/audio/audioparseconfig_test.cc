// Audio program configurations: sequences, programs, channels and the name
// tables.
#include <gtest/gtest.h>

#include <string>

#include "audio/audioparseconfig.h"
#include "audioparse_testutil.h"
#include "vxtest.h"

using namespace AudioParse;
using vxtest::DebugValue;

namespace {

// The returned string is built while s still owns the text, so it outlives the AutoPtr. A null
// result becomes "", because a std::string must not be constructed from a null pointer.
std::string channels(AudioProgram const& p) {
  AutoPtr<char> s = p.getChannelSequenceAsString();
  return s.get() ? s.get() : "";
}

}  // namespace

TEST(AudioProgramConfig, SequencesGiveTheirPrograms) {
  // The channel total of a row covers all its programs, as in "5.1+1+1" with 6 + 1 + 1 = 8, while
  // firstChannels describes program 0 alone. The last three rows keep number 0, which has the name
  // "none", apart from 40 and -1, which have no name and give "?".
  struct Case {
    int sequence;
    char const* name;
    unsigned programs;
    unsigned channels;
    std::vector<std::string> formats;   // the programs' format names
    std::string firstChannels;          // channel list of program 0
  } const cases[] = {
      {1, "5.1+2", 2, 8, {"5.1", "2"}, "L,C,Ls,R,LFE,Rs"},
      {2, "5.1+1+1", 3, 8, {"5.1", "1", "1"}, "L,C,Ls,R,LFE,Rs"},
      {11, "1+1+1+1+1+1+1+1", 8, 8, {"1", "1", "1", "1", "1", "1", "1", "1"}, "C"},
      {12, "5.1", 1, 6, {"5.1"}, "L,C,Ls,R,LFE,Rs"},
      {23, "7.1", 1, 8, {"7.1"}, "L,C,Ls,Bsl,R,LFE,Rs,Bsr"},
      {24, "7.1 Screen", 1, 8, {"7.1 Screen"}, "L,C,Ls,Lc,R,LFE,Rs,Rc"},
      {25, "1+1", 1, 2, {"1+1"}, "Mono1,Mono2"},
      {29, "2/1", 1, 3, {"2/1"}, "L,R,S"},
      {31, "3/2", 1, 5, {"3/2"}, "L,C,Ls,R,Rs"},
      {0, "none", 0, 0, {}, ""},
      {40, "?", 0, 0, {}, ""},
      {-1, "?", 0, 0, {}, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.sequence);
    AudioProgramConfig cfg(static_cast<AudioProgramSequence>(c.sequence));
    EXPECT_EQ(cfg.getProgramCount(), c.programs);
    EXPECT_EQ(cfg.getChannelCount(), c.channels);
    EXPECT_STREQ(cfg.getSequenceName(), c.name);
    // The loop below indexes c.formats by program number, so a row whose list does not match its
    // count has to end the test here.
    ASSERT_EQ(c.formats.size(), c.programs);
    for (unsigned i = 0; i < c.programs; ++i) EXPECT_EQ(cfg.getAudioProgram(i).getAudioFormatAsString(), c.formats[i]);
    // In the rows without programs index 0 is already out of range, and the empty program gives an
    // empty list.
    EXPECT_EQ(channels(cfg.getAudioProgram(0)), c.firstChannels);
    // Beyond the programs: the empty program.
    AudioProgram beyond = cfg.getAudioProgram(c.programs);
    EXPECT_EQ(beyond.getAudioFormat(), FormatNone);
    EXPECT_EQ(beyond.getChannelCount(), 0u);
  }
}

TEST(AudioProgramConfig, EveryNamedSequenceCountsItsOwnName) {
  // The channel count of each sequence equals the count its name gives.
  EnumMap<AudioProgramSequence> const& map = getAudioProgramSequenceMap();
  ASSERT_EQ(map.count(), 32);
  // Sequence 0 ("none") is left out because it has no programs and would fail the last check.
  for (int i = 1; i < 32; ++i) {
    AudioProgramConfig cfg(static_cast<AudioProgramSequence>(i));
    // One count comes from the configuration, the other is parsed from the text of the name; for
    // "5.1+2" both are 8. A sequence whose name and formats disagree shows up here.
    EXPECT_EQ(cfg.getChannelCount(), getChannelCount(cfg.getSequenceName())) << cfg.getSequenceName();
    EXPECT_GE(cfg.getProgramCount(), 1u);
  }
}

TEST(AudioProgramConfig, FormatSequenceEndsAtTheFirstEmptyFormat) {
  AudioProgramConfig cfg;
  EXPECT_EQ(cfg.getSequence(), SeqNone);
  // The FormatNone at index 2 ends the list, so the Format2 behind it does not count: 2 + 6 = 8
  // channels in two programs.
  AudioParse::AudioFormat const f[kMaxPrograms] = {Format2, Format5_1, FormatNone, Format2};
  cfg.setFormatSequence(f);
  EXPECT_EQ(cfg.getProgramCount(), 2u);
  EXPECT_EQ(cfg.getChannelCount(), 8u);
}

TEST(AudioProgramConfig, OutOfRangeRequestsAreLoggedOnlyWithTheErrorBit) {
  AudioProgramConfig cfg(Seq5_1);
  // The same two requests are made before and after the error bit is set. Seq5_1 has one program
  // with channels 0 to 5, so program 2 and channel 6 are both out of range.
  std::string quiet = vxtest::captured([&] {
    EXPECT_EQ(cfg.getAudioProgram(2).getChannelCount(), 0u);
    EXPECT_EQ(cfg.getAudioProgram(0).getChannelType(6), ChannelNone);
  });
  EXPECT_EQ(quiet, "");
  // DbgError is a bit number, so it has to be shifted to form the mask.
  DebugValue on(compressedAudioDebug, 1u << DbgError);
  std::string loud = vxtest::captured([&] {
    cfg.getAudioProgram(2);
    cfg.getAudioProgram(0).getChannelType(6);
  });
  EXPECT_TRUE(vxtest::contains(loud, "Requested audio program (2) exceeds program count (1).\n")) << loud;
  EXPECT_TRUE(vxtest::contains(loud, "Requested channel (6) exceeds channel count (6).\n")) << loud;
}

TEST(AudioProgram, ChannelsInBitOrder) {
  AudioProgram p(Format5_1);
  EXPECT_EQ(p.getChannelCount(), 6u);
  ChannelType const order[] = {ChannelL, ChannelC, ChannelLs, ChannelR, ChannelLFE, ChannelRs};
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(p.getChannelType(i), order[i]);
  EXPECT_TRUE(p.hasChannel(ChannelLFE));
  EXPECT_FALSE(p.hasChannel(ChannelS));
  EXPECT_FALSE(p.hasChannel(ChannelNone));
  // A new format replaces the old channel set: Ls, Rs and LFE are gone from the list.
  p.setAudioFormat(Format4);
  EXPECT_EQ(channels(p), "L,C,R,S");
}

TEST(AudioParseNames, TablesAndForcedLookups) {
  EXPECT_EQ(getChannelTypeMap().count(), 13);
  EXPECT_EQ(getAudioFormatMap().count(), 11);
  EXPECT_EQ(getAudioTypeMap().count(), 3);
  EXPECT_STREQ(getAudioTypeMap().pair(0)->name, "AC-3");
  EXPECT_STREQ(getChannelTypeMap().pair(1)->name, "R");
  EXPECT_STREQ(getChannelTypeAsString(ChannelLFE), "LFE");
  EXPECT_STREQ(getChannelTypeAsString(static_cast<ChannelType>(3)), "?");
  EXPECT_STREQ(getCompressedAudioTypeString(CompressedDolbyE), "Dolby-E");
  EXPECT_STREQ(getCompressedAudioTypeString(CompressedUndecided), "?");
  EXPECT_STREQ(getCompressedAudioProgramSequenceString(Seq7_1Screen), "7.1 Screen");
  EXPECT_STREQ(AudioProgram(static_cast<AudioParse::AudioFormat>(7)).getAudioFormatAsString(), "?");

  struct {
    char const* name;
    CompressedAudioType type;
  } const types[] = {
      {"AC-3", CompressedAC3}, {"ac-3", CompressedUndecided}, {"Dolby-E", CompressedDolbyE},
      {"none", CompressedNone}, {"", CompressedUndecided},   {nullptr, CompressedUndecided},
  };
  // Names match by exact case, so "ac-3" stays undecided. "none" is a known name with its own
  // type, unlike empty or null text.
  for (auto const& t : types) EXPECT_EQ(getCompressedAudioType(t.name), t.type) << (t.name ? t.name : "null");
}

TEST(AudioParseNames, ChannelCountOfDescriptions) {
  // The parts joined by plus signs are added up, as in "4+1+1" with 4 + 1 + 1 = 6. A trailing plus
  // is tolerated ("5.1+" gives 6), but a leading one, an unknown part or "screen" in lower case
  // makes the whole count 0.
  struct {
    char const* text;
    unsigned count;
  } const cases[] = {
      {"5.1+1+1", 8}, {"5.1+2", 8}, {"7.1 Screen", 8}, {"3/2", 5},  {"4+1+1", 6}, {"5.1+", 6},
      {"5..1", 0},    {"9", 0},     {"", 0},           {"none", 0}, {"+5", 0},    {"0", 0},
      {"1+1+1+1+1+1+1+1", 8}, {"Screen", 0 + 0}, {"5.1 screen", 0}, {nullptr, 0},
  };
  for (auto const& c : cases) EXPECT_EQ(getChannelCount(c.text), c.count) << (c.text ? c.text : "null");
}
