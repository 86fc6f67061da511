// The Annex B code tables: every table prefix-free with the code-space sums
// the standard's tables have, every row equal to a transcription of ISO/IEC
// 13818-2 Annex B made here independently (organised by value, and for the
// DCT tables by run and level, rather than in the library's row order), the
// rows the library's lookups rely on, the row counts, and the motion-type
// lookup.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "codecs/mpeg2/mbtables.h"
#include "mpeg_testutil.h"
#include "vxtest.h"

namespace mbtables_test_detail {

// Spells a row's code as text, most significant bit first, over exactly length() bits. Leading
// zeros are therefore kept: code 3 with length 3 becomes "011", not "11". The tests can then
// compare codes with the transcription and look for prefixes by plain string operations.
template <unsigned N> std::string codeOf(VarLenCode<N> const& row) {
  std::string s;
  // The cast to int comes before the subtraction because b has to reach -1 to end the loop.
  for (int b = static_cast<int>(row.length()) - 1; b >= 0; --b) s += (row.code() >> b & 1) ? '1' : '0';
  return s;
}

// Gives tables whose rows are VarLenCode<N> with different N one common type, so a single loop can
// check them all. Entry i of codes and entry i of values come from the same row.
struct TableView {
  char const* name;
  std::vector<std::string> codes;
  std::vector<int> values;   // signed where the table is signed
  unsigned long long kraftNumerator;   // expected sum of 2^-length, over 2^16
};

// N is deduced from the row pointer, but a pointer carries no row count, so n must be the table's
// own NumEntries constant. kraft is the expected sum, stored as given and not computed from the
// rows.
template <unsigned N> TableView view(char const* name, VarLenCode<N> const* rows, unsigned n, bool isSigned,
                                     unsigned long long kraft) {
  TableView v{name, {}, {}, kraft};
  for (unsigned i = 0; i < n; ++i) {
    v.codes.push_back(codeOf(rows[i]));
    v.values.push_back(isSigned ? rows[i].signedValue() : static_cast<int>(rows[i].value()));
  }
  return v;
}

// Transcription by value: B-1 (increments 1..33), B-9 (patterns 0..63),
// B-12 and B-13 (sizes 0..11), B-10 (magnitudes 0..16, sign bit added).
std::vector<std::string> const kAddrInc = {
    "",             "1",            "011",          "010",          "0011",         "0010",
    "00011",        "00010",        "0000111",      "0000110",      "00001011",     "00001010",
    "00001001",     "00001000",     "00000111",     "00000110",     "0000010111",   "0000010110",
    "0000010101",   "0000010100",   "0000010011",   "0000010010",   "00000100011",  "00000100010",
    "00000100001",  "00000100000",  "00000011111",  "00000011110",  "00000011101",  "00000011100",
    "00000011011",  "00000011010",  "00000011001",  "00000011000",
};
// The index is the pattern value itself, so entry 60 is "111", the shortest code here. The test
// looks entries up with at(), so a row whose value is above 63 throws instead of reading past the
// end.
std::vector<std::string> const kCbp = {
    "000000001", "01011",    "01001",    "001101",   "1101",     "0010111",  "0010011",  "00011111",
    "1100",      "0010110",  "0010010",  "00011110", "10011",    "00011011", "00010111", "00010011",
    "1011",      "0010101",  "0010001",  "00011101", "10001",    "00011001", "00010101", "00010001",
    "001111",    "00001111", "00001101", "000000011", "01111",   "00001011", "00000111", "000000111",
    "1010",      "0010100",  "0010000",  "00011100", "001110",   "00001110", "00001100", "000000010",
    "10000",     "00011000", "00010100", "00010000", "01110",    "00001010", "00000110", "000000110",
    "10010",     "00011010", "00010110", "00010010", "01101",    "00001001", "00000101", "000000101",
    "01100",     "00001000", "00000100", "000000100", "111",     "01010",    "01000",    "001100",
};
std::vector<std::string> const kDcLuma = {"100",     "00",       "01",        "101",       "110",       "1110",
                                          "11110",   "111110",   "1111110",   "11111110",  "111111110", "111111111"};
std::vector<std::string> const kDcChroma = {"00",       "01",        "10",         "110",
                                            "1110",     "11110",     "111110",     "1111110",
                                            "11111110", "111111110", "1111111110", "1111111111"};
// The index is the magnitude and the strings leave out the sign bit. The test appends "1" for
// negative and "0" for positive values; magnitude 0 has no sign bit.
std::vector<std::string> const kMotionMagnitude = {
    "1",          "01",         "001",        "0001",        "000011",      "0000101",
    "0000100",    "0000011",    "000001011",  "000001010",   "000001001",   "0000010001",
    "0000010000", "0000001111", "0000001110", "0000001101",  "0000001100",
};

// B-14 by run, level 1 upwards (level 1 of run 0 is the "next" code 11).
std::vector<std::vector<std::string>> const kTableZero = {
    {"11", "0100", "00101", "0000110", "00100110", "00100001", "0000001010", "000000011101", "000000011000",
     "000000010011", "000000010000", "0000000011010", "0000000011001", "0000000011000", "0000000010111",
     "00000000011111", "00000000011110", "00000000011101", "00000000011100", "00000000011011", "00000000011010",
     "00000000011001", "00000000011000", "00000000010111", "00000000010110", "00000000010101", "00000000010100",
     "00000000010011", "00000000010010", "00000000010001", "00000000010000", "000000000011000", "000000000010111",
     "000000000010110", "000000000010101", "000000000010100", "000000000010011", "000000000010010",
     "000000000010001", "000000000010000"},
    {"011", "000110", "00100101", "0000001100", "000000011011", "0000000010110", "0000000010101",
     "000000000011111", "000000000011110", "000000000011101", "000000000011100", "000000000011011",
     "000000000011010", "000000000011001", "0000000000010011", "0000000000010010", "0000000000010001",
     "0000000000010000"},
    {"0101", "0000100", "0000001011", "000000010100", "0000000010100"},
    {"00111", "00100100", "000000011100", "0000000010011"},
    {"00110", "0000001111", "000000010010"},
    {"000111", "0000001001", "0000000010010"},
    {"000101", "000000011110", "0000000000010100"},
    {"000100", "000000010101"},
    {"0000111", "000000010001"},
    {"0000101", "0000000010001"},
    {"00100111", "0000000010000"},
    {"00100011", "0000000000011010"},
    {"00100010", "0000000000011001"},
    {"00100000", "0000000000011000"},
    {"0000001110", "0000000000010111"},
    {"0000001101", "0000000000010110"},
    {"0000001000", "0000000000010101"},
    {"000000011111"}, {"000000011010"}, {"000000011001"}, {"000000010111"}, {"000000010110"},
    {"0000000011111"}, {"0000000011110"}, {"0000000011101"}, {"0000000011100"}, {"0000000011011"},
    {"0000000000011111"}, {"0000000000011110"}, {"0000000000011101"}, {"0000000000011100"}, {"0000000000011011"},
};

// B-15: where it differs from B-14 (run, level, code).
struct Override {
  unsigned run, level;
  char const* code;
};
// Holds replacements, not a whole table: a pair that is not listed keeps its B-14 code, as run 5
// level 3 keeps "0000000010010". Each pair listed is also present in kTableZero, so applying the
// list changes codes but not the number of pairs.
std::vector<Override> const kTableOneChanges = {
    {0, 1, "10"},        {0, 2, "110"},       {0, 3, "0111"},      {0, 4, "11100"},      {0, 5, "11101"},
    {0, 6, "000101"},    {0, 7, "000100"},    {0, 8, "1111011"},   {0, 9, "1111100"},    {0, 10, "00100011"},
    {0, 11, "00100010"}, {0, 12, "11111010"}, {0, 13, "11111011"}, {0, 14, "11111110"},  {0, 15, "11111111"},
    {1, 1, "010"},       {1, 2, "00110"},     {1, 3, "1111001"},   {1, 4, "00100111"},   {1, 5, "00100000"},
    {2, 1, "00101"},     {2, 2, "0000111"},   {2, 3, "11111100"},  {2, 4, "0000001100"},
    {3, 1, "00111"},     {3, 2, "00100110"},  {4, 1, "000110"},    {4, 2, "11111101"},
    {5, 1, "000111"},    {5, 2, "000000100"}, {6, 1, "0000110"},   {7, 1, "0000100"},    {8, 1, "0000101"},
    {9, 1, "1111000"},   {10, 1, "1111010"},  {11, 1, "00100001"}, {12, 1, "00100101"},  {13, 1, "00100100"},
    {14, 1, "000000101"}, {15, 1, "000000111"}, {16, 1, "0000001101"},
};

// Builds the expected (run, level) to code map for either DCT table. Levels start at 1 while the
// inner vectors start at 0, hence the level - 1. Both results hold 111 pairs, which is the 113
// rows less end of block and escape.
std::map<std::pair<unsigned, unsigned>, std::string> dctTranscription(bool tableOne) {
  std::map<std::pair<unsigned, unsigned>, std::string> m;
  for (unsigned run = 0; run < kTableZero.size(); ++run)
    for (unsigned level = 1; level <= kTableZero[run].size(); ++level) m[{run, level}] = kTableZero[run][level - 1];
  // Has to follow the B-14 fill, since these assignments overwrite codes already in the map.
  if (tableOne)
    for (auto const& o : kTableOneChanges) m[{o.run, o.level}] = o.code;
  return m;
}

}  // namespace mbtables_test_detail

// Checks the tables' structure without the transcription. The code-space sum catches a code of the
// wrong length even when the table is still prefix-free, and the prefix check catches clashes that
// leave the sum unchanged.
TEST(MbTables, PrefixFreeWithTheStandardsCodeSpace) {
  using namespace mbtables_test_detail;
  // Each expected sum multiplies before it divides, so the integer arithmetic stays exact; the
  // fraction on its own would truncate to 0. For B-2 the codes "1" and "01" add 32768 and 16384,
  // which is 49152, or 65536 * 3 / 4. A fraction below 1 means that some bit patterns are left
  // unassigned.
  std::vector<TableView> const tables = {
      view("B-1", mbAddrCode, mbAddrCodeNumEntries, false, 65536ull * 2025 / 2048),
      view("B-2", mbIntraType, mbIntraTypeNumEntries, false, 65536ull * 3 / 4),
      view("B-3", mbPTypes, mbPTypesNumEntries, false, 65536ull * 63 / 64),
      view("B-4", mbBTypes, mbBTypesNumEntries, false, 65536ull * 63 / 64),
      view("B-9", mbCodedBlockPatCode, mbCodedBlockPatCodeNumEntries, false, 65536ull * 511 / 512),
      view("B-10", mbMotionCode, mbMotionCodeNumEntries, true, 65536ull * 253 / 256),
      view("B-11", mbDmVectorCode, mbDmVectorCodeNumEntries, true, 65536ull),
      view("B-12", mbDcSizeLumaCode, mbDcSizeLumaCodeNumEntries, false, 65536ull),
      view("B-13", mbDcSizeChromaCode, mbDcSizeChromaCodeNumEntries, false, 65536ull),
      view("B-14", mbDctCoeffZeroCode, mbDctCoeffZeroCodeNumEntries, false, 65536ull * 4095 / 4096),
      view("B-15", mbDctCoeffOneCode, mbDctCoeffOneCodeNumEntries, false, 65536ull * 4087 / 4096),
  };
  for (auto const& t : tables) {
    unsigned long long kraft = 0;
    for (size_t i = 0; i < t.codes.size(); ++i) {
      // A code of length L covers 2^(16-L) of the 65536 possible 16-bit patterns, so a 1-bit code
      // adds 32768. Lengths must not exceed 16: the subtraction is unsigned and would wrap.
      kraft += 1ull << (16 - t.codes[i].size());
      for (size_t j = 0; j < t.codes.size(); ++j)
        if (i != j) {
          // rfind with position 0 can match only at the start, so a result of 0 means that code j
          // begins with code i. Both orders of each pair are visited, and two equal codes fail as
          // well, since each is a prefix of the other. A row is not compared with itself because
          // it would always match.
          EXPECT_NE(t.codes[j].rfind(t.codes[i], 0), 0u) << t.name << " rows " << i << ", " << j;
        }
    }
    EXPECT_EQ(kraft, t.kraftNumerator) << t.name;
  }
  MbTableSize const sizes;
  // Comparing whole vectors shows every count in one failure message. The two lists must keep the
  // same order.
  EXPECT_EQ((std::vector<unsigned>{sizes.addrInc, sizes.iTypes, sizes.pTypes, sizes.bTypes, sizes.codedBlockPattern,
                                   sizes.dcSizeLuma, sizes.dcSizeChroma, sizes.dctCoeffZero, sizes.dctCoeffOne,
                                   sizes.motionCode, sizes.dmVector}),
            (std::vector<unsigned>{34, 2, 7, 11, 64, 12, 12, 113, 113, 33, 3}));
  EXPECT_EQ(mbTableSize.dctCoeffOne, 113u);
}

TEST(MbTables, RowsEqualTheStandard) {
  using namespace mbtables_test_detail;
  // B-1: increments 1..33 in order, then macroblock_escape worth 33.
  ASSERT_EQ(mbAddrCodeNumEntries, 34u);
  // Row i holds increment i + 1, and kAddrInc is indexed by the increment: row 0 is "1" with value
  // 1, and row 32 is "00000011000" with value 33.
  for (unsigned i = 0; i < 33; ++i) {
    EXPECT_EQ(codeOf(mbAddrCode[i]), kAddrInc[i + 1]) << i;
    EXPECT_EQ(mbAddrCode[i].value(), i + 1);
  }
  EXPECT_EQ(codeOf(mbAddrCode[33]), "00000001000");
  // The escape has the same value as the increment 33 row before it, so the value alone cannot
  // tell them apart; the code or the row position must.
  EXPECT_EQ(mbAddrCode[33].value(), 33u);

  // B-2 to B-4 as (code, macroblock_type flags) in the standard's order;
  // flags: quant 32, forward 16, backward 8, pattern 4, intra 2.
  std::vector<std::pair<std::string, unsigned>> const iTypes = {{"1", 2}, {"01", 34}};
  // Each number is a sum of the flags above: 20 is forward 16 plus pattern 4, and 52 adds quant 32
  // to that.
  std::vector<std::pair<std::string, unsigned>> const pTypes = {{"1", 20},     {"01", 4},     {"001", 16},
                                                                {"00011", 2},  {"00010", 52}, {"00001", 36},
                                                                {"000001", 34}};
  std::vector<std::pair<std::string, unsigned>> const bTypes = {
      {"10", 24},    {"11", 28},     {"010", 8},     {"011", 12},    {"0010", 16},   {"0011", 20},
      {"00011", 2},  {"00010", 60},  {"000011", 52}, {"000010", 44}, {"000001", 34}};
  // The row pointer is auto so that the lambda accepts tables with any code width. A failed
  // ASSERT_EQ returns from the lambda alone: it keeps want[i] in range, and the remaining tables
  // are still compared.
  auto sameTypes = [](auto const* rows, unsigned n, std::vector<std::pair<std::string, unsigned>> const& want) {
    ASSERT_EQ(n, want.size());
    for (unsigned i = 0; i < n; ++i) {
      EXPECT_EQ(codeOf(rows[i]), want[i].first) << i;
      EXPECT_EQ(rows[i].value(), want[i].second) << i;
    }
  };
  sameTypes(mbIntraType, mbIntraTypeNumEntries, iTypes);
  sameTypes(mbPTypes, mbPTypesNumEntries, pTypes);
  sameTypes(mbBTypes, mbBTypesNumEntries, bTypes);

  // B-9, B-12, B-13: by value.
  for (unsigned i = 0; i < mbCodedBlockPatCodeNumEntries; ++i)
    EXPECT_EQ(codeOf(mbCodedBlockPatCode[i]), kCbp.at(mbCodedBlockPatCode[i].value())) << i;
  // Pins the row's position, which the by-value comparison above would not notice.
  EXPECT_EQ(mbCodedBlockPatCode[63].value(), 0u);   // the 4:2:0 pattern 0 row comes last
  // Here the position matters as well as the code: row i must be the row for size i.
  for (unsigned i = 0; i < 12; ++i) {
    EXPECT_EQ(mbDcSizeLumaCode[i].value(), i);
    EXPECT_EQ(codeOf(mbDcSizeLumaCode[i]), kDcLuma[i]) << i;
    EXPECT_EQ(mbDcSizeChromaCode[i].value(), i);
    EXPECT_EQ(codeOf(mbDcSizeChromaCode[i]), kDcChroma[i]) << i;
  }

  // B-10 ascending from -16, B-11 as -1, 0, +1.
  for (int i = 0; i < 33; ++i) {
    // Row 0 is -16, row 16 is 0 and row 32 is +16.
    int value = i - 16;
    int magnitude = value < 0 ? -value : value;
    // For -1 the magnitude code "01" gains a "1" and gives "011"; for +1 it gives "010"; 0 stays
    // "1".
    std::string want = kMotionMagnitude[magnitude] + (value == 0 ? "" : value < 0 ? "1" : "0");
    EXPECT_EQ(mbMotionCode[i].signedValue(), value);
    EXPECT_EQ(codeOf(mbMotionCode[i]), want) << value;
  }
  EXPECT_EQ(mbDmVectorCode[0].signedValue(), -1);
  EXPECT_EQ(codeOf(mbDmVectorCode[0]), "11");
  EXPECT_EQ(codeOf(mbDmVectorCode[1]), "0");
  EXPECT_EQ(mbDmVectorCode[2].signedValue(), 1);
  EXPECT_EQ(codeOf(mbDmVectorCode[2]), "10");

  // B-14 and B-15: end of block, escape, and every run/level pair once.
  for (bool one : {false, true}) {
    VarLenCode<16u> const* rows = one ? mbDctCoeffOneCode : mbDctCoeffZeroCode;
    auto want = dctTranscription(one);
    EXPECT_EQ(codeOf(rows[0]), one ? "0110" : "10");
    EXPECT_EQ(rows[0].value(), 0u);
    // Comparing word covers the row's whole packed content, not just its code.
    EXPECT_EQ(rows[16].word, escapeDct[0].word);
    for (unsigned i = 1; i < 113; ++i) {
      // The escape stands for no run/level pair, so the transcription has no entry for it.
      if (i == 16) continue;
      // Passing false yields the positive level, which is the one the transcription is keyed by.
      MpegDctEntry e = MpegDctEntry::decode(rows[i].value(), false);
      auto it = want.find({e.run, static_cast<unsigned>(e.level)});
      // Must be an ASSERT, because the iterator is dereferenced next.
      ASSERT_NE(it, want.end()) << one << " row " << i;
      EXPECT_EQ(codeOf(rows[i]), it->second) << one << " row " << i << " run " << e.run << " level " << e.level;
      // Erasing a matched pair makes a second row with the same run and level fail its lookup. The
      // map being empty after the loop then proves that no pair is missing.
      want.erase(it);
    }
    EXPECT_TRUE(want.empty()) << one;
  }
  EXPECT_EQ(codeOf(escapeDct[0]), "000001");
  // As the first coefficient, run 0 level 1 is the single bit "1"; later in a block B-14 uses "11"
  // for it, because "10" there means end of block.
  EXPECT_EQ(codeOf(tableZero1stCoeff[0]), "1");
  EXPECT_EQ(tableZero1stCoeff[0].value(), MpegDctEntry::encode(0, 1));

  // Row 44 is run 17, level 1: value 1089, read unsigned from 11 bits.
  EXPECT_EQ(mbDctCoeffZeroCode[44].value(), 1089u);
  // 1089 is above 1023, so a signed 11-bit reading would turn it into -959. Passing true negates
  // the level and leaves the run alone.
  MpegDctEntry e = MpegDctEntry::decode(mbDctCoeffZeroCode[44].value(), true);
  EXPECT_EQ(e.run, 17);
  EXPECT_EQ(e.level, -1);
  EXPECT_EQ(MpegDctEntry::decode(MpegDctEntry::encode(31, 1), false).run, 31);
}

// The lookup goes from motion properties to the code in the stream, and the parse type is part of
// the key: code 2 means frame prediction under frameMotion but 16x8 prediction under fieldMotion.
TEST(MbTables, MotionTypeLookup) {
  using namespace mbtables_test_detail;
  using F = MbMotionFlags;
  EXPECT_EQ(MotionTypeLookup::get(MpegParseTypes::frameMotion, F(F::predFrame, F::fmtFrame, 1, 0)), 2u);
  EXPECT_EQ(MotionTypeLookup::get(MpegParseTypes::frameMotion, F(F::predField, F::fmtField, 2, 0)), 1u);
  EXPECT_EQ(MotionTypeLookup::get(MpegParseTypes::fieldMotion, F(F::pred16x8, F::fmtField, 2, 0)), 2u);
  EXPECT_EQ(MotionTypeLookup::get(MpegParseTypes::fieldMotion, F(F::predDualPrime, F::fmtField, 1, 1)), 3u);
  // The capture has to exist before the failing lookup below, or its message would be missed.
  vxtest::LogCapture log;
  // Frame prediction has no code under fieldMotion, so the lookup logs the properties it was given
  // and returns 0.
  EXPECT_EQ(MotionTypeLookup::get(MpegParseTypes::fieldMotion, F(F::predFrame, F::fmtFrame, 1, 0)), 0u);
  EXPECT_EQ(log.bare(), "MotionTypeLookup: can't find code for type1/pred=frame,nvec=1,fmt=frame,dmv=0\n");

  // Bits 11-15 take no part.
  F a(F::predFrame, F::fmtFrame, 1, 0), b = a;
  // 0xF800 sets exactly bits 11 to 15. The cast is needed because the OR is done in int.
  b.setWord(static_cast<uint16_t>(b.word() | 0xF800));
  EXPECT_TRUE(a == b);
  // The constructor takes the format before the vector count, while the text prints the count
  // first. A format of fmtNone prints as "?".
  EXPECT_EQ(vxtest::str(F(F::pred16x8, F::fmtNone, 2, 3).toString()), "pred=16x8-MC,nvec=2,fmt=?,dmv=3");
  EXPECT_EQ(vxtest::str(F().toString()), "pred=?,nvec=0,fmt=?,dmv=0");
}
