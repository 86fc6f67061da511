// Annex B DCT coefficient tables: table zero (B-14) and table one (B-15),
// the escape code and B-14's code for a first coefficient of run 0, level 1.
// Values are run/level pairs packed by MpegDctEntry::encode; end of block
// (row 0) and escape (row 16) have value 0.
#include "codecs/mpeg2/mbtables.h"

#include <cstddef>
#include <iterator>

namespace escapedct_detail {
consteval VarLenCode<16u> rl(char const* bits, unsigned run, unsigned level) {
  return vlcRow<16>(bits, static_cast<int>(MpegDctEntry::encode(run, level)));
}

// B-14 and B-15 list the same run/level pairs in the same order and differ
// only in some of the codes, so one row holds a pair with both its codes.
// The marks (end of block, escape) are run 0, level 0: value 0.
constexpr char const* kAsB14 = nullptr;  // B-15 sends B-14's code
struct DctPairCodes {
  char const* b14;
  char const* b15;   // kAsB14 where the tables agree
  unsigned run;
  unsigned level;
};

// The first-coefficient code "1" of B-14 is not a row: see tableZero1stCoeff.
constexpr DctPairCodes kDctRows[] = {
    {"10", "0110", 0, 0},  // end of block
    {"11", "10", 0, 1},
    {"011", "010", 1, 1},
    {"0100", "110", 0, 2},
    {"0101", "0010 1", 2, 1},
    {"0010 1", "0111", 0, 3},
    {"0011 1", kAsB14, 3, 1},
    {"0011 0", "0001 10", 4, 1},
    {"0001 10", "0011 0", 1, 2},
    {"0001 11", kAsB14, 5, 1},
    {"0001 01", "0000 110", 6, 1},
    {"0001 00", "0000 100", 7, 1},
    {"0000 110", "1110 0", 0, 4},
    {"0000 100", "0000 111", 2, 2},
    {"0000 111", "0000 101", 8, 1},
    {"0000 101", "1111 000", 9, 1},
    {"0000 01", kAsB14, 0, 0},  // escape
    {"0010 0110", "1110 1", 0, 5},
    {"0010 0001", "0001 01", 0, 6},
    {"0010 0101", "1111 001", 1, 3},
    {"0010 0100", "0010 0110", 3, 2},
    {"0010 0111", "1111 010", 10, 1},
    {"0010 0011", "0010 0001", 11, 1},
    {"0010 0010", "0010 0101", 12, 1},
    {"0010 0000", "0010 0100", 13, 1},
    {"0000 0010 10", "0001 00", 0, 7},
    {"0000 0011 00", "0010 0111", 1, 4},
    {"0000 0010 11", "1111 1100", 2, 3},
    {"0000 0011 11", "1111 1101", 4, 2},
    {"0000 0010 01", "0000 0010 0", 5, 2},
    {"0000 0011 10", "0000 0010 1", 14, 1},
    {"0000 0011 01", "0000 0011 1", 15, 1},
    {"0000 0010 00", "0000 0011 01", 16, 1},
    {"0000 0001 1101", "1111 011", 0, 8},
    {"0000 0001 1000", "1111 100", 0, 9},
    {"0000 0001 0011", "0010 0011", 0, 10},
    {"0000 0001 0000", "0010 0010", 0, 11},
    {"0000 0001 1011", "0010 0000", 1, 5},
    {"0000 0001 0100", "0000 0011 00", 2, 4},
    {"0000 0001 1100", kAsB14, 3, 3},
    {"0000 0001 0010", kAsB14, 4, 3},
    {"0000 0001 1110", kAsB14, 6, 2},
    {"0000 0001 0101", kAsB14, 7, 2},
    {"0000 0001 0001", kAsB14, 8, 2},
    {"0000 0001 1111", kAsB14, 17, 1},
    {"0000 0001 1010", kAsB14, 18, 1},
    {"0000 0001 1001", kAsB14, 19, 1},
    {"0000 0001 0111", kAsB14, 20, 1},
    {"0000 0001 0110", kAsB14, 21, 1},
    {"0000 0000 1101 0", "1111 1010", 0, 12},
    {"0000 0000 1100 1", "1111 1011", 0, 13},
    {"0000 0000 1100 0", "1111 1110", 0, 14},
    {"0000 0000 1011 1", "1111 1111", 0, 15},
    {"0000 0000 1011 0", kAsB14, 1, 6},
    {"0000 0000 1010 1", kAsB14, 1, 7},
    {"0000 0000 1010 0", kAsB14, 2, 5},
    {"0000 0000 1001 1", kAsB14, 3, 4},
    {"0000 0000 1001 0", kAsB14, 5, 3},
    {"0000 0000 1000 1", kAsB14, 9, 2},
    {"0000 0000 1000 0", kAsB14, 10, 2},
    {"0000 0000 1111 1", kAsB14, 22, 1},
    {"0000 0000 1111 0", kAsB14, 23, 1},
    {"0000 0000 1110 1", kAsB14, 24, 1},
    {"0000 0000 1110 0", kAsB14, 25, 1},
    {"0000 0000 1101 1", kAsB14, 26, 1},
    {"0000 0000 0111 11", kAsB14, 0, 16},
    {"0000 0000 0111 10", kAsB14, 0, 17},
    {"0000 0000 0111 01", kAsB14, 0, 18},
    {"0000 0000 0111 00", kAsB14, 0, 19},
    {"0000 0000 0110 11", kAsB14, 0, 20},
    {"0000 0000 0110 10", kAsB14, 0, 21},
    {"0000 0000 0110 01", kAsB14, 0, 22},
    {"0000 0000 0110 00", kAsB14, 0, 23},
    {"0000 0000 0101 11", kAsB14, 0, 24},
    {"0000 0000 0101 10", kAsB14, 0, 25},
    {"0000 0000 0101 01", kAsB14, 0, 26},
    {"0000 0000 0101 00", kAsB14, 0, 27},
    {"0000 0000 0100 11", kAsB14, 0, 28},
    {"0000 0000 0100 10", kAsB14, 0, 29},
    {"0000 0000 0100 01", kAsB14, 0, 30},
    {"0000 0000 0100 00", kAsB14, 0, 31},
    {"0000 0000 0011 000", kAsB14, 0, 32},
    {"0000 0000 0010 111", kAsB14, 0, 33},
    {"0000 0000 0010 110", kAsB14, 0, 34},
    {"0000 0000 0010 101", kAsB14, 0, 35},
    {"0000 0000 0010 100", kAsB14, 0, 36},
    {"0000 0000 0010 011", kAsB14, 0, 37},
    {"0000 0000 0010 010", kAsB14, 0, 38},
    {"0000 0000 0010 001", kAsB14, 0, 39},
    {"0000 0000 0010 000", kAsB14, 0, 40},
    {"0000 0000 0011 111", kAsB14, 1, 8},
    {"0000 0000 0011 110", kAsB14, 1, 9},
    {"0000 0000 0011 101", kAsB14, 1, 10},
    {"0000 0000 0011 100", kAsB14, 1, 11},
    {"0000 0000 0011 011", kAsB14, 1, 12},
    {"0000 0000 0011 010", kAsB14, 1, 13},
    {"0000 0000 0011 001", kAsB14, 1, 14},
    {"0000 0000 0001 0011", kAsB14, 1, 15},
    {"0000 0000 0001 0010", kAsB14, 1, 16},
    {"0000 0000 0001 0001", kAsB14, 1, 17},
    {"0000 0000 0001 0000", kAsB14, 1, 18},
    {"0000 0000 0001 0100", kAsB14, 6, 3},
    {"0000 0000 0001 1010", kAsB14, 11, 2},
    {"0000 0000 0001 1001", kAsB14, 12, 2},
    {"0000 0000 0001 1000", kAsB14, 13, 2},
    {"0000 0000 0001 0111", kAsB14, 14, 2},
    {"0000 0000 0001 0110", kAsB14, 15, 2},
    {"0000 0000 0001 0101", kAsB14, 16, 2},
    {"0000 0000 0001 1111", kAsB14, 27, 1},
    {"0000 0000 0001 1110", kAsB14, 28, 1},
    {"0000 0000 0001 1101", kAsB14, 29, 1},
    {"0000 0000 0001 1100", kAsB14, 30, 1},
    {"0000 0000 0001 1011", kAsB14, 31, 1},
};
constexpr std::size_t kDctRowCount = std::size(kDctRows);
static_assert(kDctRowCount == 113);

struct DctCodeTable {
  VarLenCode<16u> rows[kDctRowCount];
};

consteval DctCodeTable dctCodes(bool tableOne) {
  DctCodeTable t{};
  for (std::size_t i = 0; i < kDctRowCount; ++i) {
    DctPairCodes const& p = kDctRows[i];
    t.rows[i] = rl(tableOne && p.b15 ? p.b15 : p.b14, p.run, p.level);
  }
  return t;
}

constexpr DctCodeTable kTableZero = dctCodes(false);
constexpr DctCodeTable kTableOne = dctCodes(true);
}  // namespace escapedct_detail

VarLenCode<16u> const escapeDct[] = {escapedct_detail::rl("0000 01", 0, 0)};
VarLenCode<16u> const tableZero1stCoeff[] = {escapedct_detail::rl("1", 0, 1)};

// B-14 (also used for intra blocks when intra_vlc_format is 0) and B-15
// (intra blocks when intra_vlc_format is 1).
constinit VarLenCode<16u> const* const mbDctCoeffZeroCode = escapedct_detail::kTableZero.rows;
constinit VarLenCode<16u> const* const mbDctCoeffOneCode = escapedct_detail::kTableOne.rows;

constinit unsigned const mbDctCoeffZeroCodeNumEntries = escapedct_detail::kDctRowCount;
constinit unsigned const mbDctCoeffOneCodeNumEntries = escapedct_detail::kDctRowCount;
constinit unsigned const escapeDctNumEntries = std::size(escapeDct);
constinit unsigned const tableZero1stCoeffNumEntries = std::size(tableZero1stCoeff);
