// The macroblock coder, as bit-exact vectors: address increments and
// escapes, range checks, DC differentials and predictor resets, coded block
// patterns, first and further coefficients, escapes, motion types, vectors
// and residuals (signed codes), dual prime, concealment vectors, and the
// failure messages; its lookups built by several threads at once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "codecs/mpeg2/mpegmacroblock.h"
#include "mpeg_testutil.h"
#include "vxtest.h"

namespace mpegmacroblock_test_detail {

using mpegtest::squeeze;
using F = MbMotionFlags;

// A 720x576 picture whose first slice header has been written; the case
// then writes macroblocks after it.
struct Scene {
  // Defaults make a B picture in 4:2:0 with f_code 1, where a vector needs no residual bits. A
  // case names only the fields it changes, in this order, because the scenes are built by
  // aggregate initialisation.
  MpegPixCoding type = mpegPixCodingB;
  uint16_t flags = 0x2E60 | 1u << 8;   // the preset, with frame_pred_frame_dct
  MpegChromaFormat chroma = mpegChroma420;
  unsigned char fCode = 1;
  unsigned fillerBytes = 0;   // bytes written before the slice
};

// The text in bits still ends with the zero bits that fill the last byte, so a comparison has to
// allow for up to seven of them.
struct Result {
  bool ok;
  std::string bits;   // after the slice header
  std::string log;
};

// Builds a fresh context and encoder for one scene, writes the slice header, then lets body write
// macroblocks through the same two objects. Several encode calls in one body therefore share the
// previous address and the DC predictors, which the skip and address cases depend on.
Result runScene(Scene const& s, std::function<bool(MpegCodecCtx&, BitChunkEncoder&)> const& body,
                bool captureLog = true) {
  MpegCodecCtx ctx;
  ctx.seq.horizontalSize = 720;
  ctx.seq.verticalSize = 576;
  ctx.seqExt.chromaFormat = s.chroma;
  ctx.pict.type = s.type;
  ctx.pictExt.flags.setWord(s.flags);
  // Both directions and both axes get the same f_code, so a case can use any vector component
  // without further setup.
  for (unsigned t = 0; t < 2; ++t)
    for (unsigned v = 0; v < 2; ++v)
      ctx.pictExt.setFCode(static_cast<MpegParseTypes::VectorTime>(t), static_cast<MpegParseTypes::VectorSpace>(v),
                           s.fCode);
  // Needs the picture size set above: 720 / 16 by 576 / 16 is 45 by 36, the 1620 that the range
  // messages name as the end.
  ctx.setMbPerPicture();
  ctx.slice.verticalPosition = 1;
  // The macroblock helpers also use scale 1. A macroblock whose scale equals the slice's writes no
  // quantiser code, so only a case that changes it sees one.
  ctx.slice.qScale = 1;
  BitChunkEncoder e;
  // Filler moves the slice away from offset 0, so that a position printed in a failure message can
  // be told from zero.
  for (unsigned i = 0; i < s.fillerBytes; ++i) e.encode(8, 0xAA);
  MpegSlice().encode(e, ctx);
  Result r;
  // The concurrent test passes false, so its threads run body without each setting up a log
  // capture.
  if (captureLog) {
    vxtest::LogCapture log;
    r.ok = body(ctx, e);
    r.log = log.bare();
  } else {
    r.ok = body(ctx, e);
  }
  // The slice header takes 38 bits: 32 of start code, 5 of quantiser scale and 1 closing bit.
  // Cutting them and the filler leaves the macroblock bits alone.
  r.bits = mpegtest::bitsOf(mpegtest::take(e)).substr(s.fillerBytes * 8 + 38);
  return r;
}

// A repeat-style macroblock: forward or backward, no pattern.
MpegMacroblock motionOnly(uint32_t address, uint32_t type = MpegParseTypes::mbMotionFwd) {
  MpegMacroblock mb;
  mb.address = address;
  // Must stay equal to the slice's scale, or the macroblock type changes to one with a quantiser
  // and the expected bits no longer hold.
  mb.quantiserScale = 1;
  mb.setTypeFlags(type);
  mb.motionFlags = F(F::predFrame, F::fmtFrame, 1, 0);
  return mb;
}

// An intra macroblock with DC values only.
MpegMacroblock intraDc(uint32_t address, std::vector<int> dcs) {
  MpegMacroblock mb;
  mb.address = address;
  mb.quantiserScale = 1;
  mb.setTypeFlags(MpegParseTypes::mbIntra);
  // One value per block, in coding order. The count is the caller's: blocks past the end of dcs
  // keep their default DC.
  for (size_t i = 0; i < dcs.size(); ++i) mb.blocks[i].dc = dcs[i];
  return mb;
}

// Four luma values, then two chroma. With 10-bit DC the predictors reset to 512, so the first luma
// differential is 64 - 512 = -448 and the other five are 0.
std::vector<int> const kBlack420 = {64, 64, 64, 64, 512, 512};
MpegDctEntry const kMinusOne[] = {{0, -1}};

}  // namespace mpegmacroblock_test_detail

TEST(MpegMacroblock, BitExactVectors) {
  using namespace mpegmacroblock_test_detail;
  struct Case {
    char const* name;
    Scene scene;
    std::function<bool(MpegCodecCtx&, BitChunkEncoder&)> body;
    bool ok;
    std::string bits;   // blanks ignored; the rest of the output is padding
    std::string log;
  };
  // The escape code adds 33 to the increment. Increment 67 is thus two escapes and the code for 1,
  // and 34 is one escape and the code for 1.
  std::string const esc = "00000001000";
  Case const cases[] = {
      {"increment 1, forward, no motion type with frame_pred_frame_dct", Scene{},
       [](MpegCodecCtx& c, BitChunkEncoder& e) { return motionOnly(0).encode(e, c); }, true, "1 0010 1 1", ""},
      {"increment 33", Scene{},
       [](MpegCodecCtx& c, BitChunkEncoder& e) { return motionOnly(32).encode(e, c); }, true,
       "0000 0011 000 0010 1 1", ""},
      {"increment 34", Scene{},
       [](MpegCodecCtx& c, BitChunkEncoder& e) { return motionOnly(33).encode(e, c); }, true,
       esc + "1 0010 1 1", ""},
      {"increment 67", Scene{},
       [](MpegCodecCtx& c, BitChunkEncoder& e) { return motionOnly(66).encode(e, c); }, true,
       esc + esc + "1 0010 1 1", ""},
      {"increment 119 and backward", Scene{},
       [](MpegCodecCtx& c, BitChunkEncoder& e) {
         // Address 118 after a start of -1 is increment 119 = 3 * 33 + 20, so three escapes come
         // before the ten-bit code for 20. Backward prediction then has the type code 010.
         return motionOnly(118, MpegParseTypes::mbMotionBak).encode(e, c);
       },
       true, esc + esc + esc + "0000 0100 11 010 1 1", ""},
      {"address not after the previous", Scene{},
       [](MpegCodecCtx& c, BitChunkEncoder& e) { return motionOnly(0).encode(e, c) && motionOnly(0).encode(e, c); },
       false, "1 0010 1 1", "macroblock 0 out of range: previous mb=0<0<end mb=1620\n"},
      {"address at the end of the picture", Scene{},
       [](MpegCodecCtx& c, BitChunkEncoder& e) { return motionOnly(1620).encode(e, c); }, false, "",
       "macroblock 1620 out of range: previous mb=-1<1620<end mb=1620\n"},
      {"frame motion type and dual prime with dmvector -1", Scene{mpegPixCodingB, 0x2E60, mpegChroma420, 1},
       [](MpegCodecCtx& c, BitChunkEncoder& e) {
         // The scene leaves out bit 8, so the two-bit motion type (11) is written. Each motion
         // code is followed by its own dmvector: 1 then 11 for -1 horizontally, 1 then 10 for +1
         // vertically.
         MpegMacroblock mb = motionOnly(0);
         mb.motionFlags = F(F::predDualPrime, F::fmtField, 1, 1);
         mb.dmVector[0] = -1;
         mb.dmVector[1] = 1;
         return mb.encode(e, c);
       },
       true, "1 0010 11 1 11 1 10", ""},
      {"negative motion codes, residuals", Scene{mpegPixCodingB, 0x2E60 | 1u << 8, mpegChroma420, 2},
       [](MpegCodecCtx& c, BitChunkEncoder& e) {
         MpegMacroblock mb = motionOnly(0);
         // With f_code 2 a nonzero motion code is followed by one residual bit. Code -16 is 0000
         // 0011 00 with sign 1 at its end, then residual 1; the vertical code 1 is 010, then
         // residual 0.
         mb.motionCode[0][0][0] = -16;
         mb.motionResidual[0][0][0] = 1;
         mb.motionCode[0][0][1] = 1;
         mb.motionResidual[0][0][1] = 0;
         return mb.encode(e, c);
       },
       true, "1 0010 0000 0011 001 1 010 0", ""},
      {"DC -448 at 10 bits, then a repeated DC", Scene{mpegPixCodingI, 0x2E60},
       [](MpegCodecCtx& c, BitChunkEncoder& e) { return intraDc(0, kBlack420).encode(e, c); }, true,
       "1 1 0 1111 1110 000111111 0110 100 0110 100 0110 100 0110 00 0110 00 0110", ""},
      {"intra after intra keeps the predictors, after a skip they reset", Scene{mpegPixCodingI, 0x2E60},
       [](MpegCodecCtx& c, BitChunkEncoder& e) {
         // The second macroblock follows directly, so its differentials are 0. The third jumps
         // from address 1 to 3 (increment 2, code 011), which resets the predictors: luma is -448
         // again, and chroma 513 and 511 give +1 and -1 against 512.
         return intraDc(0, kBlack420).encode(e, c) && intraDc(1, kBlack420).encode(e, c) &&
                intraDc(3, {64, 64, 64, 64, 513, 511}).encode(e, c);
       },
       true,
       "1 1 0 1111 1110 000111111 0110 100 0110 100 0110 100 0110 00 0110 00 0110"
       "1 1 0 100 0110 100 0110 100 0110 100 0110 00 0110 00 0110"
       "011 1 0 1111 1110 000111111 0110 100 0110 100 0110 100 0110 01 1 0110 01 0 0110",
       ""},
      {"intra with table zero, quantiser change and concealment vectors",
       Scene{mpegPixCodingI, static_cast<uint16_t>((0x2E60 & ~(1u << 5)) | 1u << 7)},
       [](MpegCodecCtx& c, BitChunkEncoder& e) {
         MpegMacroblock mb = intraDc(0, kBlack420);
         // Scale 9 differs from the slice's 1, so the type becomes 01 and 01001 follows the DCT
         // type bit. The concealment vector comes next as two zero motion codes and a marker bit.
         // With bit 5 cleared, blocks end with 10 instead of 0110.
         mb.quantiserScale = 9;
         mb.motionFlags = F(F::predFrame, F::fmtFrame, 1, 0);
         return mb.encode(e, c);
       },
       true, "1 01 0 01001 1 1 1 1111 1110 000111111 10 100 10 100 10 100 10 00 10 00 10", ""},
      {"blocks 0 and 5, first coefficient run 0 level -1", Scene{mpegPixCodingP},
       [](MpegCodecCtx& c, BitChunkEncoder& e) {
         MpegMacroblock mb = motionOnly(0);
         mb.setTypeFlags(MpegParseTypes::mbMotionFwd);
         // Block 0 is the lowest bit here but the highest of the six in the coded pattern. Blocks
         // 0 and 5 therefore make 32 + 1 = 33, whose code is 0010 100.
         mb.codedBlockPattern = 1u | 1u << 5;
         mb.blocks[0].coeffCount = 1;
         mb.blocks[0].coeffs = kMinusOne;
         mb.blocks[5].coeffCount = 1;
         mb.blocks[5].coeffs = kMinusOne;
         return mb.encode(e, c);
       },
       true, "1 1 1 1 0010 100 11 10 11 10", ""},
      {"first +2, escapes for run 40 level -5 and 5, table rows", Scene{mpegPixCodingP},
       [](MpegCodecCtx& c, BitChunkEncoder& e) {
         // The first coefficient and later ones differ: run 0 level 1 is 1 plus sign at the start
         // of a block but 11 plus sign afterwards. Run 40 has no row for level 5, so it takes an
         // escape, with -5 as the 12-bit value 4096 - 5 = 0xFFB.
         static MpegDctEntry const coeffs[] = {{0, 2}, {40, -5}, {40, 5}, {0, 1}, {17, -1}};
         MpegMacroblock mb = motionOnly(0);
         mb.codedBlockPattern = 1;
         mb.blocks[0].coeffCount = 5;
         mb.blocks[0].coeffs = coeffs;
         return mb.encode(e, c);
       },
       true,
       "1 1 1 1 1010 0100 0 000001 101000 111111111011 000001 101000 000000000101 11 0 0000 0001 1111 1 10", ""},
      {"4:2:2 pattern of blocks 6 and 7", Scene{mpegPixCodingP, 0x2E60 | 1u << 8, mpegChroma422},
       [](MpegCodecCtx& c, BitChunkEncoder& e) {
         MpegMacroblock mb = motionOnly(0);
         // Neither block belongs to the first six, so the main pattern is 0 (0000 0000 1). 4:2:2
         // then adds two bits for blocks 6 and 7, here 11.
         mb.codedBlockPattern = 1u << 6 | 1u << 7;
         mb.blocks[6].coeffCount = 1;
         mb.blocks[6].coeffs = kMinusOne;
         mb.blocks[7].coeffCount = 1;
         mb.blocks[7].coeffs = kMinusOne;
         return mb.encode(e, c);
       },
       true, "1 1 1 1 0000 0000 1 11 11 10 11 10", ""},
      {"pattern bits beyond the chroma format's blocks are not coded", Scene{mpegPixCodingP},
       [](MpegCodecCtx& c, BitChunkEncoder& e) {
         MpegMacroblock mb = motionOnly(0);
         // 4:2:0 has six blocks, so only bit 0 counts and the pattern is 32, code 1010. Blocks 9
         // and 31 have no coefficients set here, and the call must still succeed.
         mb.codedBlockPattern = 1u | 1u << 9 | 1u << 31;
         mb.blocks[0].coeffCount = 1;
         mb.blocks[0].coeffs = kMinusOne;
         return mb.encode(e, c);
       },
       true, "1 1 1 1 1010 11 10", ""},
      {"missing coefficients", Scene{mpegPixCodingP, 0x2E60 | 1u << 8, mpegChroma420, 1, 100},
       [](MpegCodecCtx& c, BitChunkEncoder& e) {
         MpegMacroblock mb = motionOnly(0);
         // The block is marked as coded but given no coefficients. The failure comes after the
         // pattern is out: 800 filler bits, 38 of header and 8 of macroblock are 846 bits, or
         // 105.75 bytes, which the message gives as 106.
         mb.codedBlockPattern = 1;
         return mb.encode(e, c);
       },
       false, "1 1 1 1 1010", "106: mb0:b0: missing coefficients for coded block\n"},
      {"quantiser scale 0", Scene{},
       [](MpegCodecCtx& c, BitChunkEncoder& e) {
         MpegMacroblock mb = motionOnly(0);
         // The address increment is already written when the scale is refused, so the expected
         // output holds that single bit.
         mb.quantiserScale = 0;
         return mb.encode(e, c);
       },
       false, "1", "MpegMacroblock: q scale=0\n"},
  };
  for (auto const& c : cases) {
    Result r = runScene(c.scene, c.body);
    std::string want = squeeze(c.bits);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.bits.substr(0, want.size()), want) << c.name;
    std::string rest = r.bits.size() > want.size() ? r.bits.substr(want.size()) : "";
    // Together with the search for a 1 below, this makes the prefix comparison exact: what follows
    // the expected bits may only be zeros filling the last byte.
    EXPECT_LT(rest.size(), 8u) << c.name;
    EXPECT_EQ(rest.find('1'), std::string::npos) << c.name << ": more bits than expected: " << rest;
    EXPECT_EQ(r.log, c.log) << c.name;
  }
}

TEST(MpegMacroblock, SignedCoefficientCodes) {
  using namespace mpegmacroblock_test_detail;
  // The length counts the sign, which is the lowest bit of the code: twelve bits from the table
  // and one for the sign make 13.
  MbDctSignedCoeffCode row(mbDctCoeffZeroCode[44]);   // run 17, level 1
  EXPECT_EQ(row.run(), 17u);
  EXPECT_EQ(row.level(), 1);
  EXPECT_EQ(row.length(), 13u);
  EXPECT_EQ(row.code(), 0x1Fu << 1);
  MbDctSignedCoeffCode neg = row.negate();
  EXPECT_EQ(neg.level(), -1);
  EXPECT_EQ(neg.code(), (0x1Fu << 1) | 1);
  // A pair built from run and level takes the escape form: 6 bits of escape, 6 of run and 12 of
  // level, 24 in all.
  MbDctSignedCoeffCode esc(40, -5);
  EXPECT_EQ(esc.length(), 24u);
  EXPECT_EQ(esc.code(), 0x68FFBu);   // 000001 101000 111111111011

  MbDctCoeffEncodeTbl table(mbDctCoeffOneCode, mbTableSize.dctCoeffOne);
  MpegDctEntry e(0, -1);
  EXPECT_EQ(table.lookup(e).code(), 0x5u);   // 10 and sign 1
  // No table row has this run and level, so the lookup has to fall back to the 24-bit escape.
  MpegDctEntry far(63, 2047);
  EXPECT_EQ(table.lookup(far).length(), 24u);
}

// Several threads making the first call together all see complete lookups
// (run in a fresh process, where nobody has built them yet).
TEST(MpegMacroblock, LookupsBuiltOnceUnderConcurrentFirstUse) {
  using namespace mpegmacroblock_test_detail;
  // Where this returns true the check has already run in a process of its own, and this one has
  // nothing left to do.
  if (vxtest::ranInFreshProcess()) return;
  // Sized before the threads start, because each keeps a reference to its own element; growing the
  // vector later would leave those references dangling.
  std::vector<std::string> outputs(8);
  std::vector<std::thread> threads;
  for (auto& out : outputs)
    threads.emplace_back([&out] {
      Result r = runScene(
          Scene{mpegPixCodingI, 0x2E60},
          [](MpegCodecCtx& c, BitChunkEncoder& e) {
            return intraDc(0, kBlack420).encode(e, c) && intraDc(5, kBlack420).encode(e, c);
          },
          false);
      out = r.bits;
    });
  // The strings are read only after every thread has been joined, so the comparison needs no lock.
  for (auto& t : threads) t.join();
  for (auto const& out : outputs) EXPECT_EQ(out, outputs[0]);
  // Eight equal but empty outputs would pass the loop above. This pins the start: increment 1,
  // type 1, DCT type 0, then the first five ones of the size code for -448.
  EXPECT_EQ(outputs[0].substr(0, 8), "11011111");
}
