// The macroblock coder and its code lookups.
#include "codecs/mpeg2/mpegmacroblock.h"

#include "foundation/messages.h"

namespace mpegmacroblock_detail {

// Every lookup the coder uses, over the Annex B tables and their counts.
struct Lookups {
  VarLenEncode<11, tableUnordered> mbAddrTable{mbAddrCode, mbTableSize.addrInc};
  VarLenEncode<2, tableUnordered> mbITypeTable{mbIntraType, mbTableSize.iTypes};
  VarLenEncode<6, tableUnordered> mbPTypeTable{mbPTypes, mbTableSize.pTypes};
  VarLenEncode<6, tableUnordered> mbBTypeTable{mbBTypes, mbTableSize.bTypes};
  VarLenEncode<9, tableUnordered> mbCodedBlockTable{mbCodedBlockPatCode, mbTableSize.codedBlockPattern};
  VarLenEncode<9, tableUnordered> mbDcSizeLumaTable{mbDcSizeLumaCode, mbTableSize.dcSizeLuma};
  VarLenEncode<10, tableUnordered> mbDcSizeChromaTable{mbDcSizeChromaCode, mbTableSize.dcSizeChroma};
  // Motion codes and dmvectors are signed values.
  VarLenEncode<11, tableSortedByValue, true> mbMotionTable{mbMotionCode, mbTableSize.motionCode};
  VarLenEncode<2, tableUnordered, true> mbDmVectorTable{mbDmVectorCode, mbTableSize.dmVector};
  MbDctCoeffEncodeTbl mbDctCoeffZeroTable{mbDctCoeffZeroCode, mbTableSize.dctCoeffZero};
  MbDctCoeffEncodeTbl mbDctCoeffOneTable{mbDctCoeffOneCode, mbTableSize.dctCoeffOne};
};

// Built by the first caller; a thread that arrives meanwhile waits for it
// (the language's guard for local statics). Destroyed at exit.
Lookups const& lookups() {
  static Lookups const tables;
  return tables;
}

template <unsigned N> void put(BitChunkEncoder& e, VarLenCode<N> code) { e.encode(code.length(), code.code()); }

// macroblock_escape: 0000 0001 000, adding 33 to the increment.
constexpr unsigned kEscapeCode = 8;
// The value 8 has only four significant bits; the length of 11 supplies the seven leading zeros.
constexpr unsigned kEscapeLength = 11;
constexpr long long kEscapeStep = 33;

}  // namespace mpegmacroblock_detail

// ---- Signed coefficient codes ---------------------------------------------------------

MbDctSignedCoeffCode::MbDctSignedCoeffCode(VarLenCode<16u> const& row) {
  // The row's value packs run and level together; they are unpacked here because lookup compares
  // them one by one.
  MpegDctEntry entry = MpegDctEntry::decode(row.value(), false);
  // The length grows by one for the sign bit, and the shift leaves that bit 0. A row with code 3
  // in 2 bits becomes code 6 in 3 bits, and negate turns it into 7.
  m_word = (row.length() + 1) << 24 | (row.code() << 1);
  m_run = entry.run;
  m_level = entry.level;
}

MbDctSignedCoeffCode::MbDctSignedCoeffCode(unsigned run, int level) {
  // 1 << 18 is the six-bit prefix standing above 6 run bits and 12 level bits. Run 5 with level -3
  // gives 0x040000 | 0x5000 | 0xFFD = 0x045FFD, written in 24 bits.
  m_word = 24u << 24 | 1u << 18 | (run & 63) << 12 | (static_cast<unsigned>(level) & 0xFFF);
  m_run = static_cast<uint16_t>(run);
  m_level = static_cast<int16_t>(level);
}

// Applies to a table row's positive form, whose lowest bit is the 0 sign bit. The escape form
// holds its sign inside the 12-bit level, so setting the lowest bit would not negate it.
MbDctSignedCoeffCode MbDctSignedCoeffCode::negate() const {
  MbDctSignedCoeffCode out(*this);
  out.m_level = static_cast<int16_t>(-m_level);
  out.m_word |= 1;
  return out;
}

MbDctCoeffEncodeTbl::MbDctCoeffEncodeTbl(VarLenCode<16u> const* rows, unsigned n)
    : m_codes(new MbDctSignedCoeffCode[2 * n]), m_count(2 * n) {
  for (unsigned i = 0; i < n; ++i) {
    m_codes[2 * i] = MbDctSignedCoeffCode(rows[i]);
    m_codes[2 * i + 1] = m_codes[2 * i].negate();
  }
}

MbDctCoeffEncodeTbl::~MbDctCoeffEncodeTbl() { delete[] m_codes; }

// A linear scan over both signs of each row; a pair the table does not list costs the full scan
// before it falls back to the escape form.
MbDctSignedCoeffCode MbDctCoeffEncodeTbl::lookup(MpegDctEntry const& entry) const {
  for (unsigned i = 0; i < m_count; ++i)
    if (m_codes[i].level() == entry.level && m_codes[i].run() == entry.run) return m_codes[i];
  return MbDctSignedCoeffCode(entry.run, entry.level);
}

// ---- Macroblock ---------------------------------------------------------------------

bool MpegMacroblock::encode(BitChunkEncoder& e, MpegCodecCtx& ctx) {
  using namespace mpegmacroblock_detail;
  Lookups const& look = lookups();

  long long const previous = ctx.prevMbAddress;
  // The signed 64-bit comparison lets a negative previous address stand before macroblock 0. The
  // test comes before the first write, so this failure leaves encoder and context as they were.
  if (!(previous < static_cast<long long>(address) && address < ctx.mbPerPicture)) {
    infoMsg("macroblock %d out of range: previous mb=%d<%d<end mb=%d\n", static_cast<int>(address),
            static_cast<int>(previous), static_cast<int>(address), static_cast<int>(ctx.mbPerPicture));
    return false;
  }

  // The DC predictors restart after skipped macroblocks and after any
  // non-intra macroblock.
  if (!(static_cast<long long>(address) == previous + 1 && isIntra())) ctx.resetDcPredictors();

  long long prev = previous;
  // Leaves an increment of 1 to 33 for the table. From 9 to 80, two escapes move prev to 42 and
  // then 75, and the table codes 5; a distance of exactly 33 needs no escape.
  while (prev + kEscapeStep < static_cast<long long>(address)) {
    e.encode(kEscapeLength, kEscapeCode);
    prev += kEscapeStep;
  }
  put(e, look.mbAddrTable.lookup(static_cast<unsigned>(address - prev)));
  // Recorded before the later checks, so a failure further down leaves the context already moved
  // on to this macroblock.
  ctx.prevMbAddress = static_cast<int32_t>(address);

  // An intra macroblock codes the blocks of the context's mask, whatever pattern the caller filled
  // in.
  if (isIntra()) codedBlockPattern = ctx.getIntraCbpMask();
  // The scale is sent only when it differs from the slice's last one, which then takes the new
  // value for the next macroblock to compare with.
  bool const quant = quantiserScale != ctx.slice.qScale;
  setQuant(quant);
  if (quant) ctx.slice.qScale = quantiserScale;
  // Intra macroblocks send no pattern. Both flags must be settled before the type lookup below,
  // which uses the whole flag word as its key.
  setPattern(!isIntra() && codedBlockPattern != 0);
  if (quantiserScale == 0) {
    infoMsg("MpegMacroblock: q scale=0\n");
    return false;
  }

  switch (ctx.pict.type) {
    case mpegPixCodingB: put(e, look.mbBTypeTable.lookup(typeFlags)); break;
    case mpegPixCodingP: put(e, look.mbPTypeTable.lookup(typeFlags)); break;
    case mpegPixCodingI: put(e, look.mbITypeTable.lookup(typeFlags)); break;
    default: break;
  }
  if (hasSTWeight() && ctx.stwCodeTableIndex != 0) e.encode(2, stwCode);

  MpegPictExt::Flags const& flags = ctx.pictExt.flags;
  bool const isFrame = flags.structure() == framePicture;
  // A field picture sends the motion type with any motion; a frame picture sends it only when
  // predDct has not already fixed the choice.
  if (hasMotionFwd() || hasMotionBak()) {
    if (!isFrame)
      e.encode(2, MotionTypeLookup::get(fieldMotion, motionFlags));
    else if (!flags.predDct())
      e.encode(2, MotionTypeLookup::get(frameMotion, motionFlags));
  }
  // The DCT type is sent only where there is a choice to make: a frame picture without predDct, in
  // a macroblock that codes blocks.
  if (isFrame && !flags.predDct() && (isIntra() || hasPattern())) e.encode(1, dctType);
  if (hasQuant()) e.encode(5, quantiserScale);
  // An intra macroblock with concealment vectors sends them in the forward position, and the
  // marker bit below must follow them.
  if (hasMotionFwd() || (isIntra() && flags.concealVec())) encodeMotionVectors(e, ctx, forward);
  if (hasMotionBak()) encodeMotionVectors(e, ctx, backward);
  if (isIntra() && flags.concealVec()) e.encodeBit(true);

  unsigned const nBlocks = ctx.getIntraBlocks();
  if (hasPattern()) {
    // The stream wants block 0 in the highest bit, the reverse of codedBlockPattern. Blocks 0 and
    // 2 coded (value 5) give 1 << 5 | 1 << 3 = 40.
    unsigned cbp420 = 0;
    for (unsigned i = 0; i < 6; ++i)
      if (codedBlockPattern >> i & 1) cbp420 |= 1u << (5 - i);
    put(e, look.mbCodedBlockTable.lookup(cbp420));
    // Blocks from 6 up follow as plain bits, lowest block first. With 8 blocks and only block 6
    // coded, extra is 2 in 2 bits; with 6 blocks nothing is written.
    unsigned extra = 0;
    for (unsigned i = 6; i < nBlocks; ++i)
      if (codedBlockPattern >> i & 1) extra |= 1u << (nBlocks - 1 - i);
    if (nBlocks > 6) e.encode(nBlocks - 6, extra);
  }

  bool const tableOne = isIntra() && flags.intraVlcFormat();
  MbDctCoeffEncodeTbl const& coeffTable = tableOne ? look.mbDctCoeffOneTable : look.mbDctCoeffZeroTable;
  // Taken from the raw table's first row, because the end-of-block code has no sign bit and
  // coeffTable's codes do.
  VarLenCode<16u> const endOfBlock = tableOne ? mbDctCoeffOneCode[0] : mbDctCoeffZeroCode[0];

  for (unsigned i = 0; i < nBlocks; ++i) {
    if (!(codedBlockPattern >> i & 1)) continue;
    MpegBlock& block = blocks[i];
    // An intra block may have no coefficients, since its DC is sent anyway. A non-intra block
    // marked as coded needs at least one, which also makes reading coeffs[0] below valid.
    if ((!block.coeffs && block.coeffCount) || (!isIntra() && block.coeffCount == 0)) {
      infoMsg("%lld: mb%d:b%d: missing coefficients for coded block\n", static_cast<long long>(e.getFileOffset(0)),
              static_cast<int>(address), static_cast<int>(i));
      return false;
    }
    unsigned next = 0;
    if (isIntra()) {
      block.codedDc = ctx.encodeDcDiff(i, block.dc);
      if (i < 4)
        put(e, look.mbDcSizeLumaTable.lookup(block.codedDc.size));
      else
        put(e, look.mbDcSizeChromaTable.lookup(block.codedDc.size));
      // Size 0 means the DC equals its prediction, so the size code stands alone.
      if (block.codedDc.size) e.encode(block.codedDc.size, block.codedDc.bits);
    } else {
      // The short code can begin with the bits of end-of-block, 10, because a coded non-intra
      // block is never empty. Later coefficients must use the table's longer code for run 0, level
      // 1.
      MpegDctEntry const& first = block.coeffs[0];
      if (!tableOne && first.run == 0 && (first.level == 1 || first.level == -1))
        e.encode(2, first.level < 0 ? 3 : 2);   // "1s", the first-coefficient code
      else
        coeffTable.lookup(first).write(e);
      next = 1;
    }
    for (unsigned k = next; k < block.coeffCount; ++k) coeffTable.lookup(block.coeffs[k]).write(e);
    put(e, endOfBlock);
  }
  return true;
}

bool MpegMacroblock::encodeMotionVectors(BitChunkEncoder& e, MpegCodecCtx& ctx, VectorTime s) {
  // With two vectors, each has its field select bit directly before it.
  if (motionFlags.nvec() != 1) {
    e.encode(1, fieldSelect[0][s]);
    encodeMotionVector(e, ctx, 0, s);
    e.encode(1, fieldSelect[1][s]);
    encodeMotionVector(e, ctx, 1, s);
  } else {
    // A single vector needs a field select only for field prediction, and dual prime (dmv 1) sends
    // none.
    if (motionFlags.fmt() == MbMotionFlags::fmtField && motionFlags.dmv() != 1) e.encode(1, fieldSelect[0][s]);
    encodeMotionVector(e, ctx, 0, s);
  }
  return true;
}

bool MpegMacroblock::encodeMotionVector(BitChunkEncoder& e, MpegCodecCtx& ctx, unsigned r, VectorTime s) {
  using namespace mpegmacroblock_detail;
  Lookups const& look = lookups();
  // Keeps the index inside the two-entry arrays.
  r &= 1;
  for (unsigned t = 0; t < 2; ++t) {
    int code = motionCode[r][s][t];
    put(e, look.mbMotionTable.lookup(static_cast<unsigned>(code)));
    unsigned fCode = ctx.pictExt.getFCode(s, static_cast<VectorSpace>(t));
    // The residual takes fCode - 1 bits: fCode 3 gives 2 bits, so values 0 to 3. A zero motion
    // code has no residual, and the decoder expects none.
    if (fCode > 1 && code != 0) e.encode(fCode - 1, motionResidual[r][s][t]);
    // The dual prime correction belongs to each component, so it is written inside the loop, after
    // that component's code and residual.
    if (motionFlags.dmv() == 1) put(e, look.mbDmVectorTable.lookup(static_cast<unsigned>(static_cast<int>(dmVector[t]))));
  }
  return true;
}
