// MPEG-2 header records: decoding hand-made headers (bit rate and buffer
// size with their extensions, frame rates, escapes, markers, extensions
// that follow, extra bits, slices of tall pictures), encode/decode round
// trips through a codec context, user data that holds start codes, the
// context's helpers, the text forms and traces, and hostile bytes for
// every decoder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "codecs/mpeg2/mpegheaders.h"
#include "mpeg_testutil.h"
#include "vxtest.h"

namespace mpegheaders_test_detail {

using mpegtest::bytes;
using mpegtest::Segmented;
using mpegtest::take;

// The fields of a hand-made sequence header (after its start code), its
// extension and what follows them.
struct SeqFields {
  // These defaults describe a valid 720x576, 25 fps stream, and a case changes just the fields it
  // is about. The largest 18-bit brv, 0x3FFFF = 262143, gives 262143 * 400 = 104857200 bit/s, and
  // vbv 112 gives 112 * 16 = 1792.
  unsigned h = 720, v = 576, aspect = 2, rate = 3, brv = 0x3FFFF, marker = 1, vbv = 112;
  unsigned constrained = 0, loadIntra = 0, loadNonIntra = 0;
  bool withExt = true;
  // pl packs an escape bit, three profile bits and four level bits: 0x48 is 0, 100, 1000, main
  // profile at main level. With the top bit set, as in 0x85, the byte is an escape code that names
  // profile and level together.
  unsigned extId = 1, pl = 0x48, progressive = 0, chroma = 1, hExt = 0, vExt = 0, bre = 0, extMarker = 1;
  unsigned vbvExt = 0, lowDelay = 0, n = 0, d = 0;
  // A GOP start code and one payload byte, 0x5A, so that a test can check exactly where the
  // decoder left the parser.
  std::string after = bytes({0x00, 0x00, 0x01, 0xB8, 0x5A});
};

// Writes the fields in stream order, beginning after the sequence start code because the decoders
// are called once that code has been read. Values are not checked, so a case can write a zero
// marker bit or a wrong extension id on purpose.
std::string seqBytes(SeqFields const& f) {
  BitChunkEncoder e;
  e.encode(12, f.h);
  e.encode(12, f.v);
  e.encode(4, f.aspect);
  e.encode(4, f.rate);
  e.encode(18, f.brv);
  e.encode(1, f.marker);
  e.encode(10, f.vbv);
  e.encode(1, f.constrained);
  e.encode(1, f.loadIntra);
  // The 64 entries follow their flag bit directly, and the flag in the loop condition leaves them
  // out when it is 0. They run from 100 to 163, while the non-intra matrix runs from 30 to 93, so
  // a mix-up of the two matrices would show.
  for (unsigned i = 0; f.loadIntra && i < 64; ++i) e.encode(8, 100 + i);
  e.encode(1, f.loadNonIntra);
  for (unsigned i = 0; f.loadNonIntra && i < 64; ++i) e.encode(8, 30 + i);
  if (f.withExt) {
    // Start codes sit on byte boundaries. The fixed fields add up to 12+12+4+4+18+1+10+1+1+1 = 64
    // bits and a matrix adds 64 whole bytes, so this matters once a field of another width is
    // added.
    e.alignByte();
    e.encode(32, 0x1B5);
    e.encode(4, f.extId);
    e.encode(8, f.pl);
    e.encode(1, f.progressive);
    e.encode(2, f.chroma);
    e.encode(2, f.hExt);
    e.encode(2, f.vExt);
    e.encode(12, f.bre);
    e.encode(1, f.extMarker);
    e.encode(8, f.vbvExt);
    e.encode(1, f.lowDelay);
    e.encode(2, f.n);
    e.encode(5, f.d);
  }
  // The extension body is 4+8+1+2+2+2+12+1+8+1+2+5 = 48 bits, so the bytes in after begin on a
  // byte boundary, as a start code must.
  return take(e) + f.after;
}

// The bytes after the first start code of data.
std::string afterStartCode(std::string const& data) {
  // The explicit length 3 is needed because the prefix begins with zero bytes; built from the bare
  // literal, the string would be empty.
  size_t at = data.find(std::string("\0\0\1", 3));
  // Skips the three prefix bytes and the code byte. A prefix that ends the data without its code
  // byte would make substr throw, so data must hold at least one complete start code if it holds a
  // prefix.
  return at == std::string::npos ? "" : data.substr(at + 4);
}

}  // namespace mpegheaders_test_detail

TEST(MpegSeqHeader, DecodesHandMadeHeaders) {
  using namespace mpegheaders_test_detail;
  struct Case {
    char const* name;
    SeqFields f;
    bool ok;
    uint64_t bitRate;
    uint32_t vbv;
    long long rateRaw;
    unsigned width, height;
    MpegProfileId profile;
    MpegLevelId level;
  };
  // Builds a case from the default fields plus one change, so the table shows just what differs.
  auto with = [](auto change) {
    SeqFields f;
    change(f);
    return f;
  };
  // Frame rates are expected as raw 16.16 fixed point: 29.97 is 30000/1001 * 65536 rounded down,
  // 1964115. The extensions supply high bits: bre 1 adds 2^18 * 400 = 104857600 bit/s, vbvExt 1
  // adds 2^10 * 16 = 16384, and hExt 1 turns width 0x100 into 0x1100. With n = 1 and d = 0 the
  // rate is 60 * (1+1) / (0+1) = 120. The rate codes 0 and 9 give 1.0.
  Case const cases[] = {
      {"bit rate value", with([](SeqFields&) {}), true, 104857200, 1792, 25 << 16, 720, 576, mpegProfileMain,
       mpegLevelMain},
      {"bit rate extension", with([](SeqFields& f) { f.bre = 1; }), true, 104857200ull + 104857600ull, 1792,
       25 << 16, 720, 576, mpegProfileMain, mpegLevelMain},
      {"buffer extension", with([](SeqFields& f) { f.vbvExt = 1; }), true, 104857200, 1792 + 16384, 25 << 16, 720,
       576, mpegProfileMain, mpegLevelMain},
      {"29.97", with([](SeqFields& f) { f.rate = 4; }), true, 104857200, 1792, 1964115, 720, 576, mpegProfileMain,
       mpegLevelMain},
      {"23.976", with([](SeqFields& f) { f.rate = 1; }), true, 104857200, 1792, 1571291, 720, 576, mpegProfileMain,
       mpegLevelMain},
      {"rate code 0", with([](SeqFields& f) { f.rate = 0; }), true, 104857200, 1792, 1 << 16, 720, 576,
       mpegProfileMain, mpegLevelMain},
      {"rate code 9", with([](SeqFields& f) { f.rate = 9; }), true, 104857200, 1792, 1 << 16, 720, 576,
       mpegProfileMain, mpegLevelMain},
      {"120 from 60 n=1 d=0", with([](SeqFields& f) { f.rate = 8, f.n = 1; }), true, 104857200, 1792, 120 << 16,
       720, 576, mpegProfileMain, mpegLevelMain},
      {"4:2:2 escape", with([](SeqFields& f) { f.pl = 0x85, f.chroma = 2; }), true, 104857200, 1792, 25 << 16, 720,
       576, mpegProfile422, mpegLevelMain},
      {"size extensions", with([](SeqFields& f) { f.hExt = 1, f.vExt = 2, f.h = 0x100, f.v = 0x010; }), true,
       104857200, 1792, 25 << 16, 0x1100, 0x2010, mpegProfileMain, mpegLevelMain},
      {"marker 0", with([](SeqFields& f) { f.marker = 0; }), false, 104857200, 1792, 25 << 16, 720, 576,
       mpegProfileMain, mpegLevelMain},
      {"extension marker 0", with([](SeqFields& f) { f.extMarker = 0; }), false, 104857200, 1792, 25 << 16, 720,
       576, mpegProfileMain, mpegLevelMain},
      {"not a sequence extension", with([](SeqFields& f) { f.extId = 2; }), false, 104857200, 1792, 25 << 16, 720,
       576, mpegProfileMain, mpegLevelMain},
      {"matrices", with([](SeqFields& f) { f.loadIntra = 1, f.loadNonIntra = 1; }), true, 104857200, 1792,
       25 << 16, 720, 576, mpegProfileMain, mpegLevelMain},
  };
  for (auto const& c : cases) {
    // The context is optional, and the record's own fields must come out the same with or without
    // it.
    for (bool withCtx : {true, false}) {
      std::string where = std::string(c.name) + (withCtx ? " ctx" : " no ctx");
      // Segments of 7 bytes are shorter than the 8-byte fixed part of the header, so the decoder
      // has to read across a segment boundary.
      Segmented s(seqBytes(c.f), 7);
      MpegCodecCtx ctx;
      MpegSeqHeader h;
      // A false result does not mean that decoding stopped: in the three failing cases the fields,
      // the parser position and the context are still expected to be complete, and the checks
      // below run for them too.
      EXPECT_EQ(h.decode(s.parser(), withCtx ? &ctx : nullptr), c.ok) << where;
      EXPECT_EQ(h.data.bitRate, c.bitRate) << where;
      EXPECT_EQ(h.data.vbvBufferSize, c.vbv) << where;
      EXPECT_EQ(h.realFrameRate().rawValue(), c.rateRaw) << where;
      EXPECT_EQ(h.data.horizontalSize, c.width) << where;
      EXPECT_EQ(h.data.verticalSize, c.height) << where;
      EXPECT_EQ(h.ext.profile, c.profile) << where;
      EXPECT_EQ(h.ext.level, c.level) << where;
      // The GOP start code that follows is left for the caller.
      EXPECT_EQ(nextMpegStartCode(s.parser()), 0x1B8u) << where;
      EXPECT_EQ(s.parser().decode(8), 0x5Au) << where;
      if (withCtx) {
        EXPECT_EQ(ctx.seq.bitRate, c.bitRate) << where;
        EXPECT_EQ(ctx.seq.horizontalSize, c.width) << where;
        // Macroblocks are counted with both sides rounded up to a multiple of 16: 720x576 gives 45
        // * 36 = 1620, and height 0x2010 = 8208 gives exactly 513 rows.
        EXPECT_EQ(ctx.mbPerPicture, ((c.width + 15) / 16) * ((c.height + 15) / 16)) << where;
        EXPECT_EQ(ctx.seqExt.profile, c.profile) << where;
        EXPECT_EQ(ctx.seq.loadNonIntraMatrix, c.f.loadNonIntra != 0) << where;
        if (c.f.loadIntra) {
          // The last intra entry written by seqBytes is 100 + 63 = 163, which shows that the whole
          // matrix was read.
          EXPECT_EQ(ctx.quantMatrix[0][0][63], 163) << where;
        }
        if (c.f.loadNonIntra) {
          EXPECT_EQ(ctx.quantMatrix[1][0][0], 30) << where;
        }
      }
    }
  }

  // Without an extension: the defaults stay, the context keeps its own
  // extension data, and the next start code is left for the caller.
  SeqFields bare;
  bare.withExt = false;
  Segmented s(seqBytes(bare));
  MpegCodecCtx ctx;
  // Set to a value other than the 4:2:0 default, so that a decoder copying its default extension
  // into the context would be noticed.
  ctx.seqExt.chromaFormat = mpegChroma422;
  MpegSeqHeader h;
  EXPECT_TRUE(h.decode(s.parser(), &ctx));
  EXPECT_EQ(h.ext.profile, mpegProfileMain);
  EXPECT_EQ(h.ext.level, mpegLevelLow);
  EXPECT_EQ(h.ext.chromaFormat, mpegChroma420);
  EXPECT_EQ(h.ext.frameRateFactor.rawValue(), 1 << 16);
  EXPECT_EQ(ctx.seqExt.chromaFormat, mpegChroma422);
  EXPECT_EQ(nextMpegStartCode(s.parser()), 0x1B8u);

  // A display extension after the sequence extension: the parser stands
  // just after its start code.
  SeqFields display;
  // 0xB5 starts an extension, and the high four bits of 0x23 are its id, 2, which is not the
  // sequence extension's id 1. The decoder has to read the start code to look for a further
  // extension, but leaves the id to the caller.
  display.after = bytes({0x00, 0x00, 0x01, 0xB5, 0x23, 0x05, 0x00, 0x00, 0x01, 0xB8});
  Segmented d(seqBytes(display), 5);
  EXPECT_TRUE(MpegSeqHeader().decode(d.parser(), nullptr));
  // A caller that searched for the next start code here would skip the display extension and land
  // on the GOP header.
  EXPECT_EQ(d.parser().decode(8), 0x23u);
}

// The bit strings hold temporal reference 5, the three type bits, vbv_delay 100, the motion fields
// that P and B pictures carry, and then the extra information.
TEST(MpegPictHeader, DecodesTypesVectorsAndExtraBits) {
  using namespace mpegheaders_test_detail;
  struct Case {
    char const* name;
    std::string bits;   // after the start code
    MpegPixCoding type;
    // fwd and bak join the full-pel bit and the three f_code bits: 1011 is 1 << 3 | 3 = 0xB.
    // extraBits counts the closing 0 bit plus 9 bits for an extra byte with its leading 1, so two
    // extra bytes give 2 * 9 + 1 = 19.
    unsigned fwd, bak, extraBits;
  } const cases[] = {
      {"I", "0000000101 001 0000000001100100 0", mpegPixCodingI, 0, 0, 1},
      {"one extra byte", "0000000101 001 0000000001100100 1 10101010 0", mpegPixCodingI, 0, 0, 10},
      {"two extra bytes", "0000000101 001 0000000001100100 1 10101010 1 11111111 0", mpegPixCodingI, 0, 0, 19},
      {"P", "0000000101 010 0000000001100100 1011 0", mpegPixCodingP, 0xB, 0, 1},
      {"B", "0000000101 011 0000000001100100 0111 1110 1 00000000 0", mpegPixCodingB, 0x7, 0xE, 10},
  };
  for (auto const& c : cases) {
    // The spaces must be gone before the loop, which would write a space as a 0 bit.
    std::string bits = mpegtest::squeeze(c.bits);
    BitChunkEncoder e;
    for (char b : bits) e.encodeBit(b == '1');
    e.alignByte();
    e.encode(32, 0x1B5);
    Segmented s(take(e), 3);
    MpegCodecCtx ctx;
    MpegPictHeader h;
    EXPECT_TRUE(h.decode(s.parser(), &ctx)) << c.name;
    EXPECT_EQ(h.data.temporalReference, 5u) << c.name;
    EXPECT_EQ(h.data.type, c.type) << c.name;
    EXPECT_EQ(h.data.vbvDelay, 100u) << c.name;
    // The shift binds tighter than the or, so this is (full pel << 3) | code, the form used in the
    // table.
    EXPECT_EQ(h.data.fullPelForward << 3 | h.data.forwardCode, c.fwd) << c.name;
    EXPECT_EQ(h.data.fullPelBackward << 3 | h.data.backwardCode, c.bak) << c.name;
    EXPECT_EQ(h.data.extraBits, c.extraBits) << c.name;
    EXPECT_EQ(ctx.pict.extraBits, c.extraBits) << c.name;
    EXPECT_EQ(nextMpegStartCode(s.parser()), 0x1B5u) << c.name;
  }
}

TEST(MpegSlice, DecodesPositionsIntraSlicesAndTallPictures) {
  using namespace mpegheaders_test_detail;
  struct Case {
    char const* name;
    // The height decides the syntax. Slice codes reach 0xAF = 175 rows, or 2800 lines, so a taller
    // picture puts three more position bits in front of the quantiser scale. For the 4320-line
    // case these are 010, which gives row (2 << 7) + 5 = 261 of 270.
    unsigned height;
    unsigned code;       // the slice start code's last byte
    std::string bits;    // after the start code
    // In the bits, the 5-bit quantiser scale is followed by the intra slice flag; when that is 1,
    // the intra slice bit and seven reserved bits come next. Extra bytes with a leading 1 bit may
    // then follow, up to a closing 0.
    unsigned position, qScale, intraFlag, intra;
  } const cases[] = {
      {"plain", 576, 3, "00110 0", 3, 6, 0, 0},
      {"intra slice", 576, 1, "11111 1 1 0000000 0", 1, 31, 1, 1},
      {"extra information", 576, 2, "00001 1 0 0000000 1 11110000 1 00001111 0", 2, 1, 1, 0},
      {"tall picture", 4320, 5, "010 00110 0", (2 << 7) + 5, 6, 0, 0},
  };
  for (auto const& c : cases) {
    BitChunkEncoder e;
    for (char b : mpegtest::squeeze(c.bits)) e.encodeBit(b == '1');
    e.alignByte();
    e.encode(32, 0x1B2);
    Segmented s(take(e), 2);
    MpegCodecCtx ctx;
    ctx.seq.horizontalSize = 1920;
    ctx.seq.verticalSize = c.height;
    // The row's low bits are in the start code, which the bits leave out, so the decoder takes
    // them from the context. It has to be set before every slice decode.
    ctx.startDetail = MpegStartDetail(0x100 | c.code);
    // Selects 10-bit DC precision, so the predictors must be reset to 128 << 2 = 512, a value that
    // a fresh start at 8 bits would not give.
    ctx.pictExt.flags.setHighQual();
    MpegSlice slice;
    EXPECT_TRUE(slice.decode(s.parser(), &ctx)) << c.name;
    EXPECT_EQ(slice.data.verticalPosition, c.position) << c.name;
    EXPECT_EQ(slice.data.qScale, c.qScale) << c.name;
    EXPECT_EQ(slice.data.intraSliceFlag, c.intraFlag) << c.name;
    EXPECT_EQ(slice.data.intraSlice, c.intra) << c.name;
    // The address is that of the macroblock before the slice's first one. With 1920 / 16 = 120 per
    // row, row 3 gives 2 * 120 - 1 = 239. Row 1 gives -1, which the unsigned expression reaches by
    // wrapping, hence the cast.
    EXPECT_EQ(ctx.prevMbAddress, static_cast<int>((c.position - 1) * 120 - 1)) << c.name;
    EXPECT_EQ(ctx.dcPredictor[0], 512) << c.name;
    EXPECT_EQ(nextMpegStartCode(s.parser()), 0x1B2u) << c.name;
  }
}

// Every record, encoded from a context, decodes back to the context's
// values; the encoders' fixed forms (vbv_delay 0, f_codes of non-B
// pictures, quantiser scale 0) show in the bits.
TEST(MpegHeaders, EncodeDecodeRoundTrips) {
  using namespace mpegheaders_test_detail;
  MpegCodecCtx ctx;
  // Both sizes need more than 12 bits, so they survive only if the extension carries their high
  // bits. They make 6016 / 16 = 376 by 4320 / 16 = 270 macroblocks.
  ctx.seq.horizontalSize = 0x1780;
  ctx.seq.verticalSize = 0x10E0;
  ctx.seq.aspectRatio = mpegAspect16_9;
  ctx.seq.frameRate = mpegFrameRate5994;
  // The encoder takes units of 400 bit/s while the decoder returns bit/s, so this field does not
  // come back unchanged: 911432 goes in and 364572800 comes out. The 3 << 18 part travels in the
  // extension.
  ctx.seq.bitRate = 125000 + (3u << 18);   // units of 400 bit/s
  // 18176 / 16 = 1136 = 1024 + 112, one more than ten bits can hold by 113, so the buffer size
  // extension is used too.
  ctx.seq.vbvBufferSize = 1792 + 16384;
  ctx.seq.constrained = false;
  ctx.seq.loadIntraMatrix = true;
  ctx.seq.loadNonIntraMatrix = true;
  for (unsigned i = 0; i < 64; ++i) {
    ctx.quantMatrix[0][0][i] = static_cast<uint8_t>(8 + i);
    ctx.quantMatrix[1][0][i] = static_cast<uint8_t>(16 + 2 * i);
  }
  ctx.seqExt.profile = mpegProfile422;
  ctx.seqExt.level = mpegLevelHigh;
  ctx.seqExt.progressiveSequence = true;
  ctx.seqExt.chromaFormat = mpegChroma422;
  ctx.seqExt.lowDelay = true;
  // The first value is the drop-frame flag, followed by hours, minutes, seconds and pictures.
  ctx.gop.time = {1, 23, 59, 58, 29};
  ctx.gop.closedGop = false;
  ctx.gop.brokenLink = true;
  ctx.pict.temporalReference = 1023;
  ctx.pict.type = mpegPixCodingB;
  ctx.pict.vbvDelay = 0;
  // Sets all 14 flag bits. Bit 0 is the composite flag, and it has to be set for the 20 bits of
  // cflags to be part of the extension.
  ctx.pictExt.flags.setWord(0x3FFF);
  ctx.pictExt.cflags.setWord(0xABCDE);
  // Four different codes, so that swapped directions or axes would show.
  ctx.pictExt.setFCode(MpegParseTypes::forward, MpegParseTypes::horizontal, 1);
  ctx.pictExt.setFCode(MpegParseTypes::forward, MpegParseTypes::vertical, 2);
  ctx.pictExt.setFCode(MpegParseTypes::backward, MpegParseTypes::horizontal, 3);
  ctx.pictExt.setFCode(MpegParseTypes::backward, MpegParseTypes::vertical, 4);
  // Row 200 does not fit the seven bits of a tall picture's slice code: 199 splits into 1 << 7 and
  // 71, so the start code is 71 + 1 = 72 and the extension bits hold 1.
  ctx.slice.verticalPosition = 200;
  ctx.slice.qScale = 17;
  ctx.slice.intraSliceFlag = 1;
  ctx.slice.intraSlice = 1;

  BitChunkEncoder e;
  ASSERT_TRUE(MpegSeqHeader().encode(e, ctx));
  ASSERT_TRUE(MpegGopHeader().encode(e, ctx));
  ASSERT_TRUE(MpegPictHeader().encode(e, ctx));
  ASSERT_TRUE(MpegPictExt().encode(e, ctx));
  ASSERT_TRUE(MpegSlice().encode(e, ctx));
  // Encoding updates the context as decoding does, so these two values come from the encoders; the
  // test did not set them.
  EXPECT_EQ(ctx.mbPerPicture, 376u * 270u);
  EXPECT_EQ(ctx.prevMbAddress, 199 * 376 - 1);
  std::string out = take(e);

  Segmented s(out, 11);
  BitChunkParser& p = s.parser();
  // One context serves all the decoders in stream order. The slice needs the sizes that the
  // sequence header stored here, both to expect the extra position bits and to work out the
  // macroblock address.
  MpegCodecCtx back;
  ASSERT_EQ(nextMpegStartCode(p), 0x1B3u);
  MpegSeqHeader seq;
  EXPECT_TRUE(seq.decode(p, &back));
  EXPECT_EQ(back.seq.horizontalSize, ctx.seq.horizontalSize);
  EXPECT_EQ(back.seq.verticalSize, ctx.seq.verticalSize);
  EXPECT_EQ(back.seq.aspectRatio, ctx.seq.aspectRatio);
  EXPECT_EQ(back.seq.frameRate, ctx.seq.frameRate);
  EXPECT_EQ(back.seq.bitRate, ctx.seq.bitRate * 400);
  EXPECT_EQ(back.seq.vbvBufferSize, ctx.seq.vbvBufferSize);
  EXPECT_EQ(0, memcmp(back.quantMatrix[0][0], ctx.quantMatrix[0][0], 64));
  EXPECT_EQ(0, memcmp(back.quantMatrix[1][0], ctx.quantMatrix[1][0], 64));
  EXPECT_EQ(back.seqExt.profile, ctx.seqExt.profile);
  EXPECT_EQ(back.seqExt.level, ctx.seqExt.level);
  EXPECT_EQ(back.seqExt.progressiveSequence, true);
  EXPECT_EQ(back.seqExt.chromaFormat, mpegChroma422);
  EXPECT_EQ(back.seqExt.lowDelay, true);
  EXPECT_EQ(back.seqExt.frameRateFactor.rawValue(), 1 << 16);

  ASSERT_EQ(nextMpegStartCode(p), 0x1B8u);
  MpegGopHeader gop;
  EXPECT_TRUE(gop.decode(p, &back));
  EXPECT_EQ(vxtest::str(gop.toString()), "gop: 23:59:58.29f,drop,open,broken link");

  ASSERT_EQ(nextMpegStartCode(p), 0x100u);
  EXPECT_TRUE(MpegPictHeader().decode(p, &back));
  EXPECT_EQ(back.pict.temporalReference, 1023u);
  EXPECT_EQ(back.pict.type, mpegPixCodingB);
  EXPECT_EQ(back.pict.vbvDelay, 0xFFFFu);   // 0 is written as 0xFFFF
  EXPECT_EQ(back.pict.forwardCode, 7u);
  EXPECT_EQ(back.pict.backwardCode, 7u);

  ASSERT_EQ(nextMpegStartCode(p), 0x1B5u);
  // The caller reads the 4-bit extension id, here 8, before it calls MpegPictExt::decode. The
  // encoder, in contrast, writes the start code and the id itself.
  EXPECT_EQ(p.decode(4), 8u);
  EXPECT_TRUE(MpegPictExt().decode(p, &back));
  EXPECT_EQ(back.pictExt.flags.word(), 0x3FFF);
  EXPECT_EQ(back.pictExt.cflags.word(), 0xABCDEu);
  EXPECT_EQ(back.pictExt.getFCode(MpegParseTypes::forward, MpegParseTypes::vertical), 2);
  EXPECT_EQ(back.pictExt.getFCode(MpegParseTypes::backward, MpegParseTypes::vertical), 4);

  unsigned code = nextMpegStartCode(p);
  // (199 & 127) + 1 = 72, so the code is 0x148; the remaining 128 rows come from the extension
  // bits inside the slice.
  ASSERT_EQ(code, 0x100u + ((200 - 1) & 127) + 1);   // a tall picture's slice
  back.startDetail = MpegStartDetail(code);
  EXPECT_TRUE(MpegSlice().decode(p, &back));
  EXPECT_EQ(back.slice.verticalPosition, 200);
  EXPECT_EQ(back.slice.qScale, 17);
  EXPECT_EQ(back.slice.intraSliceFlag, 1);
  EXPECT_EQ(back.slice.intraSlice, 1);
  EXPECT_EQ(back.prevMbAddress, ctx.prevMbAddress);

  // The buffer size 1792 is written as vbv_buffer_size_value 112.
  MpegCodecCtx small;
  small.seq.vbvBufferSize = 1792;
  BitChunkEncoder se;
  MpegSeqHeader().encode(se, small);
  std::string seqBits = mpegtest::bitsOf(take(se));
  // The offset skips the 32-bit start code, both sizes, aspect, rate, the bit rate value and its
  // marker, 83 bits in all. 1792 / 16 = 112 is 0001110000 in ten bits.
  EXPECT_EQ(seqBits.substr(32 + 12 + 12 + 4 + 4 + 18 + 1, 10), "0001110000");

  // Only a B picture's extension carries the context's f_codes.
  for (MpegPixCoding type : {mpegPixCodingI, mpegPixCodingP, mpegPixCodingB}) {
    MpegCodecCtx c2 = ctx;
    c2.pict.type = type;
    BitChunkEncoder xe;
    MpegPictExt().encode(xe, c2);
    std::string bits = mpegtest::bitsOf(take(xe));
    // The 32-bit start code and 4-bit id come first, then four 4-bit f_codes: 1, 2, 3, 4 in the
    // order set above, or 15 four times for the other picture types.
    EXPECT_EQ(bits.substr(36, 16), type == mpegPixCodingB ? "0001001000110100" : "1111111111111111") << type;
  }

  // A slice with quantiser scale 0: refused after its start code.
  MpegCodecCtx c3;
  c3.slice.verticalPosition = 1;
  BitChunkEncoder qe;
  vxtest::LogCapture log;
  EXPECT_FALSE(MpegSlice().encode(qe, c3));
  EXPECT_EQ(log.bare(), "MpegSlice: q scale=0\n");
  // The start code is already in the output when the scale is refused, so a caller that gets false
  // cannot assume that nothing was written.
  EXPECT_EQ(take(qe), bytes({0x00, 0x00, 0x01, 0x01}));
}

// User data that would put a start code into the picture is refused whole;
// data that carries its own user data start code keeps only one.
TEST(MpegUserData, WritesCleanDataAndRefusesStartCodes) {
  using namespace mpegheaders_test_detail;
  // A leading user data start code counts towards the byte total in the message but not towards
  // the start codes found: 12 bytes with two more prefixes report 2. The three prefix bytes are
  // enough to refuse the data, even with no code byte after them, whereas trailing zeros alone are
  // accepted.
  struct Case {
    char const* name;
    std::string data;
    bool ok;
    std::string written;
    char const* log;
  } const cases[] = {
      {"empty", "", true, "", ""},
      {"only the start code", bytes({0x00, 0x00, 0x01, 0xB2}), true, bytes({0x00, 0x00, 0x01, 0xB2}), ""},
      {"plain", "GA94x", true, bytes({0x00, 0x00, 0x01, 0xB2}) + "GA94x", ""},
      {"own start code", bytes({0x00, 0x00, 0x01, 0xB2, 0x44, 0x00, 0x00}), true,
       bytes({0x00, 0x00, 0x01, 0xB2, 0x44, 0x00, 0x00}), ""},
      {"embedded start code", bytes({0x41, 0x00, 0x00, 0x01, 0x09, 0x42}), false, "",
       "MpegUserData::encode: detected 1 startcodes in 6 bytesof user data"},
      {"two, after its own", bytes({0x00, 0x00, 0x01, 0xB2, 0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x01, 0x00}), false,
       "", "MpegUserData::encode: detected 2 startcodes in 12 bytesof user data"},
      {"prefix at the end", bytes({0x41, 0x00, 0x00, 0x01}), false, "",
       "MpegUserData::encode: detected 1 startcodes in 4 bytesof user data"},
  };
  for (auto const& c : cases) {
    // setBuf takes a non-const pointer and the cases are const, so it gets a copy that lives until
    // the encoder has run.
    std::string copy = c.data;
    MpegUserData u;
    u.setBuf(reinterpret_cast<unsigned char*>(copy.data()), static_cast<unsigned>(copy.size()));
    MpegCodecCtx ctx;
    BitChunkEncoder e;
    vxtest::LogCapture log;
    EXPECT_EQ(u.encode(e, ctx), c.ok) << c.name;
    EXPECT_EQ(take(e), c.written) << c.name;
    EXPECT_EQ(log.bare(), c.log) << c.name;
  }
  Segmented s("abc");
  EXPECT_FALSE(MpegUserData().decode(s.parser(), nullptr));
}

TEST(MpegCodecCtx, BlocksMasksPredictorsAndDefaults) {
  using namespace mpegheaders_test_detail;
  struct {
    MpegChromaFormat chroma;
    // Four luminance blocks plus 2, 4 or 8 chrominance blocks, with one mask bit for each: 6
    // blocks give (1 << 6) - 1 = 0x3F.
    unsigned blocks, mask;
  } const formats[] = {{mpegChroma420, 6, 0x3F}, {mpegChroma422, 8, 0xFF}, {mpegChroma444, 12, 0xFFF}};
  for (auto const& f : formats) {
    MpegCodecCtx ctx;
    ctx.seqExt.chromaFormat = f.chroma;
    EXPECT_EQ(ctx.getIntraBlocks(), f.blocks);
    EXPECT_EQ(ctx.getIntraCbpMask(), f.mask);
  }
  MpegCodecCtx ctx;
  for (unsigned precision = 0; precision < 4; ++precision) {
    // The DC precision is in bits 12 and 13 of the flags word, and the reset value doubles with
    // each step: 128, 256, 512, 1024.
    ctx.pictExt.flags.setWord(static_cast<uint16_t>(precision << 12));
    EXPECT_EQ(ctx.getColorReset(), 128u << precision);
    ctx.resetDcPredictors();
    EXPECT_EQ(ctx.dcPredictor[2], static_cast<int>(128u << precision));
  }
  // Blocks 0 to 3 are luminance, channel 0. From block 4 on the two chrominance channels
  // alternate, even numbers being channel 1 and odd numbers channel 2.
  EXPECT_EQ(ctx.getColorChannel(3), 0u);
  EXPECT_EQ(ctx.getColorChannel(4), 1u);
  EXPECT_EQ(ctx.getColorChannel(7), 2u);
  EXPECT_EQ(ctx.getColorChannel(10), 1u);

  // DC differentials: size and bits, the predictor following.
  ctx.pictExt.flags.setHighQual();
  ctx.resetDcPredictors();
  // The difference is 64 - 512 = -448. Its magnitude needs 9 bits, and a negative value is coded
  // as itself plus 2^9 - 1: -448 + 511 = 63.
  MpegParseTypes::CodedDc dc = ctx.encodeDcDiff(0, 64);
  EXPECT_EQ(dc.size, 9);
  EXPECT_EQ(dc.bits, 63);
  // Block 1 shares the luminance predictor, which the call before moved to 64, so the difference
  // is 0 and no bits follow the size.
  dc = ctx.encodeDcDiff(1, 64);
  EXPECT_EQ(dc.size, 0);
  // Block 5 belongs to channel 2, still at its reset value of 512. The difference 5 takes 3 bits
  // and is coded as it is, and channel 1 stays untouched.
  dc = ctx.encodeDcDiff(5, 512 + 5);
  EXPECT_EQ(dc.size, 3);
  EXPECT_EQ(dc.bits, 5);
  EXPECT_EQ(ctx.dcPredictor[2], 517);
  EXPECT_EQ(ctx.dcPredictor[1], 512);

  // A new context holds the standard's default matrices (zig-zag order).
  MpegCodecCtx fresh;
  uint8_t const intraStart[] = {8, 16, 16, 19, 16, 19, 22, 22, 22, 22};
  EXPECT_EQ(0, memcmp(fresh.getQuantMatrix(MpegParseTypes::intraBlock, MpegParseTypes::luminance), intraStart, 10));
  EXPECT_EQ(fresh.quantMatrix[0][1][63], 83);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(fresh.quantMatrix[1][1][i], 16);
}

TEST(MpegHeaders, TextFormsAndTraces) {
  using namespace mpegheaders_test_detail;
  MpegSeqHeader seq;
  seq.data.horizontalSize = 720;
  seq.data.verticalSize = 576;
  seq.data.aspectRatio = mpegAspect4_3;
  seq.data.frameRate = mpegFrameRate25;
  seq.data.bitRate = 15000000;
  seq.data.vbvBufferSize = 1792;
  seq.ext.level = mpegLevelMain;
  EXPECT_EQ(vxtest::str(seq.toString()), "seq main/main,720x576,asp=4:3,25fps,15000000bps,vbv=1792Kbits");
  MpegPictHeader pict;
  pict.data.type = mpegPixCodingB;
  pict.data.temporalReference = 3;
  pict.data.vbvDelay = 100;
  pict.data.forwardCode = 7;
  pict.data.backwardCode = 6;
  pict.data.fullPelBackward = 1;
  EXPECT_EQ(vxtest::str(pict.toString()), "pict B3,vbv=100,fv/code=0/7,bv/code=1/6");
  MpegPictExt::Flags flags;
  flags.setHighQual();
  EXPECT_EQ(vxtest::str(flags.toString()), "frame10bit dct,,top1st,nonLinearQ,intraVlc=1,interlaced");
  // The word holds the fields in stream order from bit 13 down. 0x091A is 00 10 0 1 0 0 0 1 1 0 1
  // 0: precision 0, structure 2 for the bottom field, top-first off, then predDct, and so on.
  flags.setWord(0x091A);   // 8-bit DC, bottom field, predDct, altScan, repeat, progressive
  EXPECT_EQ(vxtest::str(flags.toString()), "bot1st,predDct,framePred,intraVlc=0,altZigZag,repeat1st,progressive");
  MpegPictExt::CFlags cflags;
  // 0xABCDE splits into 1, 010, 1, 0111100 and 11011110, which gives the 1, 2, 1, 60 and 222 in
  // the text.
  cflags.setWord(0xABCDE);
  EXPECT_EQ(vxtest::str(cflags.toString()), ",vAxis=1,seq=2,subc=1,burst=60,scphase=222");

  // With the trace variables on, each decoder shows its elements.
  MpegCodecCtx ctx;
  ctx.seq.horizontalSize = 720;
  ctx.seq.verticalSize = 576;
  ctx.slice.verticalPosition = 1;
  ctx.slice.qScale = 4;
  ctx.pict.type = mpegPixCodingI;
  BitChunkEncoder e;
  MpegSeqHeader().encode(e, ctx);
  MpegGopHeader().encode(e, ctx);
  MpegPictHeader().encode(e, ctx);
  MpegPictExt().encode(e, ctx);
  MpegSlice().encode(e, ctx);
  Segmented s(take(e));
  BitChunkParser& p = s.parser();
  vxtest::DebugValue a(mpegSeqBits, 1), b(mpegGopBits, 1), c(mpegPictBits, 1), d(mpegSliceBits, 1);
  // Opened after the encoders have run, so the text holds what was logged while decoding.
  vxtest::LogCapture log;
  MpegCodecCtx back;
  ASSERT_EQ(nextMpegStartCode(p), 0x1B3u);
  MpegSeqHeader().decode(p, &back);
  ASSERT_EQ(nextMpegStartCode(p), 0x1B8u);
  MpegGopHeader().decode(p, &back);
  ASSERT_EQ(nextMpegStartCode(p), 0x100u);
  MpegPictHeader().decode(p, &back);
  ASSERT_EQ(nextMpegStartCode(p), 0x1B5u);
  p.decode(4);
  MpegPictExt().decode(p, &back);
  back.startDetail = MpegStartDetail(nextMpegStartCode(p));
  MpegSlice().decode(p, &back);
  std::string text = log.bare();
  // Each piece is looked for separately, so the order of the lines is not tested. Several pieces
  // come from fields left at their defaults or from the encoders' fixed forms, such as vbv_delay 0
  // read back as 65535.
  for (char const* want : {"seq h sz=720", "seq v sz=576", "seq aspect=?aspect", "seq buf sz=0Kbits",
                           "seq prof/level=main/low", "seq ext chroma=4:2:0", "seq fr denom==>1.000000",
                           "gop time 00:00:00.00f", "gop closed", "pict temporal ref=0", "pict type=I",
                           "pict vbv delay=65535", "pict 1 extra bits", "pict ext f_code[][]=15,15,15,15",
                           "pict ext invalid,intraVlc=0,interlaced", "slice q scale=4"})
    EXPECT_TRUE(vxtest::contains(text, want)) << want << "\n" << text;
}

// Random and truncated bytes under every decoder, in small separately
// allocated segments: nothing is read outside them and every call ends.
TEST(MpegHeaders, HostileBytesForEveryDecoder) {
  using namespace mpegheaders_test_detail;
  // A real header set to truncate.
  MpegCodecCtx ctx;
  ctx.seq.horizontalSize = 720;
  ctx.seq.verticalSize = 576;
  ctx.seq.loadIntraMatrix = true;
  ctx.pict.type = mpegPixCodingB;
  // With this bit set the extension is written with its composite fields, so the cuts below also
  // fall inside them.
  ctx.pictExt.flags.setWord(1);   // composite
  ctx.slice.verticalPosition = 1;
  ctx.slice.qScale = 2;
  ctx.slice.intraSliceFlag = 1;
  BitChunkEncoder e;
  MpegSeqHeader().encode(e, ctx);
  MpegGopHeader().encode(e, ctx);
  MpegPictHeader().encode(e, ctx);
  MpegPictExt().encode(e, ctx);
  MpegSlice().encode(e, ctx);
  std::string real = take(e);

  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(19);
  // Checked after each round, so it catches decoders that become very slow on some input.
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  vxtest::LogCapture quiet;
  // Every cut of the real headers, then 900 rounds of random bytes.
  int const rounds = static_cast<int>(real.size()) + 900;
  for (int round = 0; round < rounds; ++round) {
    std::string data;
    if (round < static_cast<int>(real.size())) {
      // Cuts have lengths from 0 upwards. The first start code's 4 bytes are dropped, so in the
      // last rounds substr stops at the end of the data and the whole header set is used.
      data = afterStartCode(real).substr(0, static_cast<size_t>(round));
    } else {
      size_t n = rng() % 120;
      data.resize(n);
      // About a quarter of the bytes are forced to 0xFF, since runs of 1 bits keep the loops over
      // extra information going.
      for (auto& b : data) b = static_cast<char>(rng() % 4 == 0 ? 0xFF : rng() & 0xFF);
      // Plants an extension start code in about half of the longer inputs, where random bytes
      // would rarely form one. The offset is at most n - 5, so the four bytes replace existing
      // ones and the length stays the same; n > 8 keeps n - 4 positive.
      if (n > 8 && rng() % 2) data.replace(rng() % (n - 4), 4, bytes({0x00, 0x00, 0x01, 0xB5}));
    }
    size_t seg = 1 + rng() % 9;
    for (int which = 0; which < 5; ++which) {
      for (bool withCtx : {true, false}) {
        // Decoding moves the parser and changes the context, so both are made anew for every call.
        Segmented s(data, seg);
        MpegCodecCtx c;
        // One height on either side of the 2800-line limit, so slices are decoded with and without
        // the extra position bits.
        c.seq.verticalSize = rng() % 2 ? 576 : 4000;
        // The low byte may be any value, including 0 and others that are not slice codes, so the
        // slice decoder also has to cope with a row that makes no sense.
        c.startDetail = MpegStartDetail(0x100 | (rng() & 0xFF));
        MpegCodecCtx* cp = withCtx ? &c : nullptr;
        switch (which) {
          case 0: MpegSeqHeader().decode(s.parser(), cp); break;
          case 1: MpegGopHeader().decode(s.parser(), cp); break;
          case 2: MpegPictHeader().decode(s.parser(), cp); break;
          case 3: MpegPictExt().decode(s.parser(), cp); break;
          case 4: MpegSlice().decode(s.parser(), cp); break;
        }
      }
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  }
}
