// Annex B code tables of the macroblock header: address increment,
// macroblock types, coded block pattern and DC sizes; the row counts.
#include "codecs/mpeg2/mbtables.h"

#include <iterator>

namespace mbtables_detail {
using T = MpegParseTypes;
constexpr int kIntra = T::mbIntra;
// Set where a coded block pattern is sent. In the P table it also stands without kFwd, under code
// 01: coefficients are coded but no motion vector is, and the prediction uses a zero vector.
constexpr int kPattern = T::mbPattern;
// Found in the B table alone. Together with kFwd it asks for a prediction from both directions, as
// in codes 10 and 11.
constexpr int kBak = T::mbMotionBak;
// B rows without kIntra have this flag, kBak or both, so a lookup for a B macroblock with kPattern
// alone finds no row.
constexpr int kFwd = T::mbMotionFwd;
// Each row with this flag also has kIntra or kPattern, so a quantiser change goes with coded
// coefficients. A coder that wants a new quantiser on a motion-only macroblock, kQuant | kFwd, has
// no code for it.
constexpr int kQuant = T::mbQuant;
}  // namespace mbtables_detail

// B-1. The last row is macroblock_escape, which adds 33; increment 33's own
// code stands before it, so a first-match lookup of 33 finds the increment.
VarLenCode<11u> const mbAddrCode[] = {
    vlcRow<11>("1", 1),              vlcRow<11>("011", 2),            vlcRow<11>("010", 3),
    vlcRow<11>("0011", 4),           vlcRow<11>("0010", 5),           vlcRow<11>("0001 1", 6),
    vlcRow<11>("0001 0", 7),         vlcRow<11>("0000 111", 8),       vlcRow<11>("0000 110", 9),
    vlcRow<11>("0000 1011", 10),     vlcRow<11>("0000 1010", 11),     vlcRow<11>("0000 1001", 12),
    vlcRow<11>("0000 1000", 13),     vlcRow<11>("0000 0111", 14),     vlcRow<11>("0000 0110", 15),
    vlcRow<11>("0000 0101 11", 16),  vlcRow<11>("0000 0101 10", 17),  vlcRow<11>("0000 0101 01", 18),
    vlcRow<11>("0000 0101 00", 19),  vlcRow<11>("0000 0100 11", 20),  vlcRow<11>("0000 0100 10", 21),
    vlcRow<11>("0000 0100 011", 22), vlcRow<11>("0000 0100 010", 23), vlcRow<11>("0000 0100 001", 24),
    vlcRow<11>("0000 0100 000", 25), vlcRow<11>("0000 0011 111", 26), vlcRow<11>("0000 0011 110", 27),
    vlcRow<11>("0000 0011 101", 28), vlcRow<11>("0000 0011 100", 29), vlcRow<11>("0000 0011 011", 30),
    vlcRow<11>("0000 0011 010", 31), vlcRow<11>("0000 0011 001", 32), vlcRow<11>("0000 0011 000", 33),
    vlcRow<11>("0000 0001 000", 33),
};

// B-2: macroblock_type in I pictures.
VarLenCode<2u> const mbIntraType[] = {
    vlcRow<2>("1", mbtables_detail::kIntra),
    vlcRow<2>("01", mbtables_detail::kQuant | mbtables_detail::kIntra),
};

// B-3: macroblock_type in P pictures.
VarLenCode<6u> const mbPTypes[] = {
    vlcRow<6>("1", mbtables_detail::kFwd | mbtables_detail::kPattern),
    vlcRow<6>("01", mbtables_detail::kPattern),
    vlcRow<6>("001", mbtables_detail::kFwd),
    vlcRow<6>("0001 1", mbtables_detail::kIntra),
    vlcRow<6>("0001 0", mbtables_detail::kQuant | mbtables_detail::kFwd | mbtables_detail::kPattern),
    vlcRow<6>("0000 1", mbtables_detail::kQuant | mbtables_detail::kPattern),
    vlcRow<6>("0000 01", mbtables_detail::kQuant | mbtables_detail::kIntra),
};

// B-4: macroblock_type in B pictures.
VarLenCode<6u> const mbBTypes[] = {
    vlcRow<6>("10", mbtables_detail::kFwd | mbtables_detail::kBak),
    vlcRow<6>("11", mbtables_detail::kFwd | mbtables_detail::kBak | mbtables_detail::kPattern),
    vlcRow<6>("010", mbtables_detail::kBak),
    vlcRow<6>("011", mbtables_detail::kBak | mbtables_detail::kPattern),
    vlcRow<6>("0010", mbtables_detail::kFwd),
    vlcRow<6>("0011", mbtables_detail::kFwd | mbtables_detail::kPattern),
    vlcRow<6>("0001 1", mbtables_detail::kIntra),
    vlcRow<6>("0001 0", mbtables_detail::kQuant | mbtables_detail::kFwd | mbtables_detail::kBak |
                            mbtables_detail::kPattern),
    vlcRow<6>("0000 11", mbtables_detail::kQuant | mbtables_detail::kFwd | mbtables_detail::kPattern),
    vlcRow<6>("0000 10", mbtables_detail::kQuant | mbtables_detail::kBak | mbtables_detail::kPattern),
    vlcRow<6>("0000 01", mbtables_detail::kQuant | mbtables_detail::kIntra),
};

// B-9: coded_block_pattern_420, block 0 the most significant bit.
VarLenCode<9u> const mbCodedBlockPatCode[] = {
    vlcRow<9>("111", 60),        vlcRow<9>("1101", 4),        vlcRow<9>("1100", 8),
    vlcRow<9>("1011", 16),       vlcRow<9>("1010", 32),       vlcRow<9>("1001 1", 12),
    vlcRow<9>("1001 0", 48),     vlcRow<9>("1000 1", 20),     vlcRow<9>("1000 0", 40),
    vlcRow<9>("0111 1", 28),     vlcRow<9>("0111 0", 44),     vlcRow<9>("0110 1", 52),
    vlcRow<9>("0110 0", 56),     vlcRow<9>("0101 1", 1),      vlcRow<9>("0101 0", 61),
    vlcRow<9>("0100 1", 2),      vlcRow<9>("0100 0", 62),     vlcRow<9>("0011 11", 24),
    vlcRow<9>("0011 10", 36),    vlcRow<9>("0011 01", 3),     vlcRow<9>("0011 00", 63),
    vlcRow<9>("0010 111", 5),    vlcRow<9>("0010 110", 9),    vlcRow<9>("0010 101", 17),
    vlcRow<9>("0010 100", 33),   vlcRow<9>("0010 011", 6),    vlcRow<9>("0010 010", 10),
    vlcRow<9>("0010 001", 18),   vlcRow<9>("0010 000", 34),   vlcRow<9>("0001 1111", 7),
    vlcRow<9>("0001 1110", 11),  vlcRow<9>("0001 1101", 19),  vlcRow<9>("0001 1100", 35),
    vlcRow<9>("0001 1011", 13),  vlcRow<9>("0001 1010", 49),  vlcRow<9>("0001 1001", 21),
    vlcRow<9>("0001 1000", 41),  vlcRow<9>("0001 0111", 14),  vlcRow<9>("0001 0110", 50),
    vlcRow<9>("0001 0101", 22),  vlcRow<9>("0001 0100", 42),  vlcRow<9>("0001 0011", 15),
    vlcRow<9>("0001 0010", 51),  vlcRow<9>("0001 0001", 23),  vlcRow<9>("0001 0000", 43),
    vlcRow<9>("0000 1111", 25),  vlcRow<9>("0000 1110", 37),  vlcRow<9>("0000 1101", 26),
    vlcRow<9>("0000 1100", 38),  vlcRow<9>("0000 1011", 29),  vlcRow<9>("0000 1010", 45),
    vlcRow<9>("0000 1001", 53),  vlcRow<9>("0000 1000", 57),  vlcRow<9>("0000 0111", 30),
    vlcRow<9>("0000 0110", 46),  vlcRow<9>("0000 0101", 54),  vlcRow<9>("0000 0100", 58),
    vlcRow<9>("0000 0011 1", 31), vlcRow<9>("0000 0011 0", 47), vlcRow<9>("0000 0010 1", 55),
    vlcRow<9>("0000 0010 0", 59), vlcRow<9>("0000 0001 1", 27), vlcRow<9>("0000 0001 0", 39),
    vlcRow<9>("0000 0000 1", 0),
};

// B-12: dct_dc_size_luminance.
VarLenCode<9u> const mbDcSizeLumaCode[] = {
    vlcRow<9>("100", 0),     vlcRow<9>("00", 1),         vlcRow<9>("01", 2),
    vlcRow<9>("101", 3),     vlcRow<9>("110", 4),        vlcRow<9>("1110", 5),
    vlcRow<9>("1111 0", 6),  vlcRow<9>("1111 10", 7),    vlcRow<9>("1111 110", 8),
    vlcRow<9>("1111 1110", 9), vlcRow<9>("1111 1111 0", 10), vlcRow<9>("1111 1111 1", 11),
};

// B-13: dct_dc_size_chrominance.
VarLenCode<10u> const mbDcSizeChromaCode[] = {
    vlcRow<10>("00", 0),        vlcRow<10>("01", 1),           vlcRow<10>("10", 2),
    vlcRow<10>("110", 3),       vlcRow<10>("1110", 4),         vlcRow<10>("1111 0", 5),
    vlcRow<10>("1111 10", 6),   vlcRow<10>("1111 110", 7),     vlcRow<10>("1111 1110", 8),
    vlcRow<10>("1111 1111 0", 9), vlcRow<10>("1111 1111 10", 10), vlcRow<10>("1111 1111 11", 11),
};

// The counts are taken here because the header declares the tables without a size, so std::size
// does not work on them elsewhere. constinit makes the build fail if a count ever needs code at
// load time. This one is 34: 33 increments and the escape row.
constinit unsigned const mbAddrCodeNumEntries = std::size(mbAddrCode);
constinit unsigned const mbIntraTypeNumEntries = std::size(mbIntraType);
constinit unsigned const mbPTypesNumEntries = std::size(mbPTypes);
constinit unsigned const mbBTypesNumEntries = std::size(mbBTypes);
// 64 rows give each 6-bit pattern a code, 0 included. The rows follow code length and not value,
// so a pattern cannot serve as a row index: row 0 holds 60, binary 111100, the four luminance
// blocks without chrominance.
constinit unsigned const mbCodedBlockPatCodeNumEntries = std::size(mbCodedBlockPatCode);
// In both DC size tables the row index equals the size, 0 to 11. They differ in code width, since
// the longest luminance code has 9 bits and the longest chrominance code 10.
constinit unsigned const mbDcSizeLumaCodeNumEntries = std::size(mbDcSizeLumaCode);
constinit unsigned const mbDcSizeChromaCodeNumEntries = std::size(mbDcSizeChromaCode);

// Catches a row that was dropped or added by mistake. It compares counts only: a wrong code or
// value in a row passes as long as vlcRow accepts it, so an edited row still has to be checked
// against the standard.
static_assert(std::size(mbAddrCode) == 34 && std::size(mbIntraType) == 2 && std::size(mbPTypes) == 7 &&
              std::size(mbBTypes) == 11 && std::size(mbCodedBlockPatCode) == 64 &&
              std::size(mbDcSizeLumaCode) == 12 && std::size(mbDcSizeChromaCode) == 12);

// The counts above are constants, fixed before any code runs; this record
// copies them when the library is loaded.
MbTableSize::MbTableSize()
    : addrInc(mbAddrCodeNumEntries),
      iTypes(mbIntraTypeNumEntries),
      pTypes(mbPTypesNumEntries),
      bTypes(mbBTypesNumEntries),
      codedBlockPattern(mbCodedBlockPatCodeNumEntries),
      dcSizeLuma(mbDcSizeLumaCodeNumEntries),
      dcSizeChroma(mbDcSizeChromaCodeNumEntries),
      dctCoeffZero(mbDctCoeffZeroCodeNumEntries),
      dctCoeffOne(mbDctCoeffOneCodeNumEntries),
      motionCode(mbMotionCodeNumEntries),
      dmVector(mbDmVectorCodeNumEntries) {}

// The constructor is not constexpr, so code that runs during the static initialisation of another
// source file may still see zeros in this record. Such code should read the NumEntries constants
// defined above, which hold their values from the start. The DCT counts come from another source
// file, but they are constinit there, so the order in which the files are initialised does not
// matter for copying them.
MbTableSize const mbTableSize;
