// The variable-length code tables of the MPEG-2 macroblock layer
// (ISO/IEC 13818-2 Annex B), one packed VarLenCode row per code, rows in the
// order in which the standard lists them, with a row count beside each
// table; the run/level packing of DCT table values; the macroblock motion
// flags and the lookup of their 2-bit motion-type code.
//
// Only the macroblock coder reads the tables (it builds value-to-code
// lookups over them); nothing decodes macroblocks through them. The codes
// carry no sign bit: the coder appends the sign of each DCT coefficient.
#pragma once

#include <cstdint>

#include "codecs/mpeg2/mpegnames.h"
#include "foundation/autoptr.h"
#include "codecs/mpeg2/varlenencode.h"

// A table row from the code as the standard prints it ("0000 0011 000";
// blanks are ignored, the first digit is sent first) and its value, which
// may be negative (stored as two's complement of the value field's width).
template <unsigned N> consteval VarLenCode<N> vlcRow(char const* bits, int value) {
  unsigned code = 0, length = 0;
  for (char const* c = bits; *c; ++c) {
    if (*c == ' ') continue;
    if (*c != '0' && *c != '1') throw "code digits are 0 and 1";
    code = code << 1 | static_cast<unsigned>(*c - '0');
    ++length;
  }
  if (length == 0 || length > N) throw "code longer than the table's width";
  unsigned field = 27 - N;
  unsigned stored = static_cast<unsigned>(value) & ((1u << field) - 1);
  if (value < 0 ? value < -(1 << (field - 1)) : stored != static_cast<unsigned>(value))
    throw "value outside the value field";
  return VarLenCode<N>::make(code, length, stored);
}

// One DCT coefficient: the run of zeros before it and its level.
struct MpegDctEntry {
  uint16_t run = 0;
  int16_t level = 0;

  MpegDctEntry() {}
  MpegDctEntry(unsigned run, int level) : run(static_cast<uint16_t>(run)), level(static_cast<int16_t>(level)) {}

  // The DCT table value of a run/level pair: run << 6 | level.
  static constexpr unsigned encode(unsigned run, unsigned level) { return run << 6 | level; }
  // The pair of a table value, the level negated when negative is set.
  static MpegDctEntry decode(unsigned value, bool negative) {
    int level = static_cast<int>(value & 63);
    return MpegDctEntry(value >> 6, negative ? -level : level);
  }
};

// The tables and their row counts.
extern VarLenCode<11u> const mbAddrCode[];          // B-1, increment 1..33, then macroblock_escape (33)
extern VarLenCode<2u> const mbIntraType[];          // B-2, MbTypeFlags
extern VarLenCode<6u> const mbPTypes[];             // B-3, MbTypeFlags
extern VarLenCode<6u> const mbBTypes[];             // B-4, MbTypeFlags
extern VarLenCode<9u> const mbCodedBlockPatCode[];  // B-9, coded_block_pattern_420 0..63
extern VarLenCode<11u> const mbMotionCode[];        // B-10, motion_code -16..+16 ascending
extern VarLenCode<2u> const mbDmVectorCode[];       // B-11, dmvector -1, 0, +1
extern VarLenCode<9u> const mbDcSizeLumaCode[];     // B-12, dct_dc_size_luminance 0..11
extern VarLenCode<10u> const mbDcSizeChromaCode[];  // B-13, dct_dc_size_chrominance 0..11
extern VarLenCode<16u> const* const mbDctCoeffZeroCode;  // B-14, row 0 end of block, row 16 escape
extern VarLenCode<16u> const* const mbDctCoeffOneCode;   // B-15, the same pairs in the same order
extern VarLenCode<16u> const escapeDct[];           // the DCT escape code 0000 01
extern VarLenCode<16u> const tableZero1stCoeff[];   // B-14's first-coefficient code 1 (run 0, level 1)

extern unsigned const mbAddrCodeNumEntries;
extern unsigned const mbIntraTypeNumEntries;
extern unsigned const mbPTypesNumEntries;
extern unsigned const mbBTypesNumEntries;
extern unsigned const mbCodedBlockPatCodeNumEntries;
extern unsigned const mbMotionCodeNumEntries;
extern unsigned const mbDmVectorCodeNumEntries;
extern unsigned const mbDcSizeLumaCodeNumEntries;
extern unsigned const mbDcSizeChromaCodeNumEntries;
extern unsigned const mbDctCoeffZeroCodeNumEntries;
extern unsigned const mbDctCoeffOneCodeNumEntries;
extern unsigned const escapeDctNumEntries;
extern unsigned const tableZero1stCoeffNumEntries;

// The row counts the coder passes to its lookups.
struct MbTableSize {
  uint32_t addrInc;
  uint32_t iTypes;
  uint32_t pTypes;
  uint32_t bTypes;
  uint32_t codedBlockPattern;
  uint32_t dcSizeLuma;
  uint32_t dcSizeChroma;
  uint32_t dctCoeffZero;
  uint32_t dctCoeffOne;
  uint32_t motionCode;
  uint32_t dmVector;

  MbTableSize();
};
extern MbTableSize const mbTableSize;

// A macroblock's motion prediction: prediction type, vector format, vector
// count and dual-prime flag in one 16-bit word (bits 11-15 unused and not
// compared).
class MbMotionFlags {
public:
  enum Reserved { reserved = 0 };
  enum PredType : uint16_t { predReserved = 0, predField = 1, predFrame = 2, predDualPrime = 3, pred16x8 = 4 };
  enum Format : uint16_t { fmtNone = 0, fmtField = 1, fmtFrame = 2 };

  constexpr MbMotionFlags() : m_word(0) {}
  constexpr explicit MbMotionFlags(Reserved) : m_word(0) {}
  constexpr MbMotionFlags(PredType pred, Format fmt, int nvec, int dmv) : m_word(0) {
    set(pred, fmt, static_cast<unsigned>(nvec), static_cast<unsigned>(dmv));
  }
  constexpr void set(PredType pred, Format fmt, unsigned nvec, unsigned dmv) {
    m_word = static_cast<uint16_t>((pred & 0xF) | (fmt & 3) << 4 | (nvec & 7) << 6 | (dmv & 3) << 9);
  }

  PredType pred() const { return static_cast<PredType>(m_word & 0xF); }
  Format fmt() const { return static_cast<Format>((m_word >> 4) & 3); }
  unsigned nvec() const { return (m_word >> 6) & 7; }
  unsigned dmv() const { return (m_word >> 9) & 3; }
  uint16_t word() const { return m_word; }
  void setWord(uint16_t w) { m_word = w; }

  bool operator==(MbMotionFlags const& o) const { return (m_word & 0x7FF) == (o.m_word & 0x7FF); }
  bool operator!=(MbMotionFlags const& o) const { return !(*this == o); }

  // "pred=frame,nvec=1,fmt=frame,dmv=0" and the like.
  AutoPtr<char> toString() const;

private:
  uint16_t m_word;
};

// The 2-bit frame_motion_type (frame pictures) and field_motion_type
// (field pictures) codes of the motion flags.
class MotionTypeLookup {
public:
  // The code under which flags stand in the row of type; with none it logs
  // "MotionTypeLookup: can't find code for type%d/%s\n" and gives 0.
  static unsigned get(MpegParseTypes::MotionType type, MbMotionFlags flags);

  static MbMotionFlags const m_fmLookup[2][4];
};
