// MPEG-2 video header records (ISO/IEC 13818-2 clause 6.2): sequence header
// with sequence extension, group of pictures, picture header, picture
// coding extension, slice header and user data, and the codec context that
// carries state from one header to the next.
//
// Each record decodes itself from a BitChunkParser standing just after its
// start code (the picture coding extension: after the start code and the
// 4-bit identifier) and, when given a context, copies what it read into it.
// Each encodes itself from the context, start code included: encode first
// copies the context's section into the record and then writes the record,
// so what is written is always the context's state.
//
// Only the elements the library uses are kept; no other extension is
// decoded. Running out of input is no error here: the parser delivers zero
// bits past the end.
#pragma once

#include <cstdint>

#include "codecs/mpeg2/mpegnames.h"
#include "codecs/mpeg2/mpegstartcode.h"
#include "foundation/autoptr.h"
#include "foundation/debugger.h"
#include "foundation/fixedpoint.h"
#include "streams/bitcoder.h"
#include "streams/bitparse.h"

class MpegCodecCtx;

// The zig-zag scan of ISO/IEC 13818-2 (scan[0], MPEG-1's order): the raster
// index of each coded position of an 8x8 block or quantiser matrix.
extern uint8_t const mpegZigZagScan[64];

// Element traces of the decoders, through BitCache::show.
extern DebuggerOn mpegSeqBits;
extern DebuggerOn mpegGopBits;
extern DebuggerOn mpegPictBits;
extern DebuggerOn mpegSliceBits;

class MpegSeqHeader : public MpegParseTypes {
public:
  struct Data {
    uint32_t horizontalSize = 0;   // value, extension at bits 12-13
    uint32_t verticalSize = 0;     // value, extension at bits 12-13
    MpegAspectRatio aspectRatio = mpegAspectInvalid;
    MpegFrameRate frameRate = mpegFrameRateForbidden;
    // Decoded: bit/s. Read by encode: units of 400 bit/s (the coded value).
    uint64_t bitRate = 0;
    uint32_t vbvBufferSize = 0;    // units of 1024 bits
    bool constrained = false;
    bool loadIntraMatrix = false;
    bool loadNonIntraMatrix = false;
  };
  struct ExtData {
    MpegProfileId profile = mpegProfileMain;
    MpegLevelId level = mpegLevelLow;
    bool progressiveSequence = false;
    MpegChromaFormat chromaFormat = mpegChroma420;
    bool lowDelay = false;
    // (frame_rate_extension_n + 1) / (frame_rate_extension_d + 1)
    FixedPoint<16u> frameRateFactor = FixedPoint<16u>(1);
  };

  // Reads the header and, when an extension start code follows, the
  // sequence extension; a second extension start code after it (a display
  // or other extension) is left consumed, any other start code is given
  // back. The quantiser matrices are read only into a context. False when
  // a marker bit is 0 or the extension is not a sequence extension.
  bool decode(BitChunkParser& parser, MpegCodecCtx* ctx);
  bool encode(BitChunkEncoder& encoder, MpegCodecCtx& ctx);
  AutoPtr<char> toString() const;
  // Frames per second: the frame_rate_code's rate times the extension's
  // factor; 1 for a code without a rate.
  FixedPoint<16u> realFrameRate() const;

  Data data;
  ExtData ext;
};

class MpegGopHeader : public MpegParseTypes {
public:
  struct Time {
    uint8_t dropFrame = 0;
    uint8_t hours = 0;
    uint8_t minutes = 0;
    uint8_t seconds = 0;
    uint8_t pictures = 0;
    // "%02d:%02d:%02d.%02df", then ",drop" when set.
    AutoPtr<char> toString() const;
  };
  struct Data {
    Time time;
    bool closedGop = false;
    bool brokenLink = false;
  };

  bool decode(BitChunkParser& parser, MpegCodecCtx* ctx);
  bool encode(BitChunkEncoder& encoder, MpegCodecCtx& ctx);
  AutoPtr<char> toString() const;

  Data data;
};

class MpegPictHeader : public MpegParseTypes {
public:
  struct Data {
    uint32_t temporalReference = 0;
    MpegPixCoding type = mpegPixNone;
    uint32_t vbvDelay = 0;
    uint8_t fullPelForward = 0;
    uint8_t forwardCode = 0;
    uint8_t fullPelBackward = 0;
    uint8_t backwardCode = 0;
    // Bits of the extra-information section: 1 + 9 per extra byte.
    uint32_t extraBits = 0;
  };

  bool decode(BitChunkParser& parser, MpegCodecCtx* ctx);
  // A vbv_delay of 0 is written as 0xFFFF; P and B pictures get
  // full_pel 0 and f_code 7 per direction. Sets the context's
  // macroblocks per picture.
  bool encode(BitChunkEncoder& encoder, MpegCodecCtx& ctx);
  AutoPtr<char> toString() const;

  Data data;
};

class MpegPictExt : public MpegParseTypes {
public:
  // The 14 flag bits of the picture coding extension as coded, bit 13
  // first: intra_dc_precision (2), picture_structure (2), top_field_first,
  // frame_pred_frame_dct, concealment_motion_vectors, q_scale_type,
  // intra_vlc_format, alternate_scan, repeat_first_field, chroma_420_type,
  // progressive_frame, composite_display_flag.
  class Flags {
  public:
    unsigned intraDcPrecision() const { return 8 + ((m_word >> 12) & 3); }   // bits
    FieldOrder structure() const { return static_cast<FieldOrder>((m_word >> 10) & 3); }
    bool topFieldFirst() const { return bit(9); }
    bool predDct() const { return bit(8); }
    bool concealVec() const { return bit(7); }
    bool qScaleNonLinear() const { return bit(6); }
    bool intraVlcFormat() const { return bit(5); }
    bool altScan() const { return bit(4); }
    bool repeatFirstField() const { return bit(3); }
    bool progressiveFrame() const { return bit(1); }
    bool composite() const { return bit(0); }

    // The frame encoder's preset: 10-bit DC, frame picture, top field
    // first, non-linear quantiser, intra VLC table one, progressive_frame
    // as last set by setProgressiveFlag (0x2E60 or 0x2E62).
    void setHighQual() { m_word = static_cast<uint16_t>(0x2E60 | (m_progressive ? 2 : 0)); }
    void setProgressiveFlag(bool on) {
      m_progressive = on;
      m_word = static_cast<uint16_t>(on ? m_word | 2 : m_word & ~2u);
    }
    bool progressiveChoice() const { return m_progressive; }
    uint16_t word() const { return m_word; }
    void setWord(uint16_t w) { m_word = static_cast<uint16_t>(w & 0x3FFF); }
    AutoPtr<char> toString() const;

  private:
    bool bit(unsigned n) const { return (m_word >> n) & 1; }
    uint16_t m_word = 0;
    bool m_progressive = false;
  };

  // The 20 composite-display bits as coded.
  class CFlags {
  public:
    unsigned vAxis() const { return (m_word >> 19) & 1; }
    unsigned fieldSeq() const { return (m_word >> 16) & 7; }
    unsigned subCarrier() const { return (m_word >> 15) & 1; }
    unsigned burstAmpl() const { return (m_word >> 8) & 0x7F; }
    unsigned subCarrierPhase() const { return m_word & 0xFF; }
    uint32_t word() const { return m_word; }
    void setWord(uint32_t w) { m_word = w & 0xFFFFF; }
    AutoPtr<char> toString() const;

  private:
    uint32_t m_word = 0;
  };

  struct Data {
    Flags flags;
    CFlags cflags;
    uint8_t fCode[2][2] = {{0, 0}, {0, 0}};   // [VectorTime][VectorSpace]

    unsigned char getFCode(VectorTime t, VectorSpace s) const { return fCode[t & 1][s & 1]; }
    void setFCode(VectorTime t, VectorSpace s, unsigned char code) { fCode[t & 1][s & 1] = code; }
  };

  bool decode(BitChunkParser& parser, MpegCodecCtx* ctx);
  // The f_codes are written only for a B picture (0xFFFF otherwise).
  bool encode(BitChunkEncoder& encoder, MpegCodecCtx& ctx);

  Data data;
};

class MpegSlice : public MpegParseTypes {
public:
  struct Data {
    uint8_t qScale = 0;          // quantiser_scale_code
    uint8_t intraSliceFlag = 0;
    uint8_t intraSlice = 0;
    // The macroblock row plus one: slice_vertical_position, and for
    // pictures of more than 2800 lines (slice_vertical_position_extension
    // << 7) + slice_vertical_position.
    uint16_t verticalPosition = 0;
  };

  // With a context the vertical position comes from the context's last
  // start code; the DC predictors and the previous macroblock address are
  // reset for the slice.
  bool decode(BitChunkParser& parser, MpegCodecCtx* ctx);
  // Refuses a quantiser scale code of 0 ("MpegSlice: q scale=0\n") after
  // the start code is written.
  bool encode(BitChunkEncoder& encoder, MpegCodecCtx& ctx);

  Data data;
};

class MpegUserData : public MpegParseTypes {
public:
  MpegUserData() {}
  ~MpegUserData();
  MpegUserData(MpegUserData const&) = delete;
  MpegUserData& operator=(MpegUserData const&) = delete;

  // Points the record at the caller's bytes (not owned). They may begin
  // with their own user data start code 00 00 01 B2.
  void setBuf(unsigned char* buf, unsigned length);
  unsigned char const* getBuf() const { return m_buf; }
  unsigned getLength() const { return m_length; }

  // Not decoded here: false.
  bool decode(BitChunkParser& parser, MpegCodecCtx* ctx);
  // Writes a user data start code and the bytes; nothing for an empty
  // record. Bytes that hold a start code (a prefix 00 00 01 with a byte
  // after it, or at their very end, where the next header's first byte
  // would complete it) would corrupt the picture: they are reported and
  // nothing is written (false).
  bool encode(BitChunkEncoder& encoder, MpegCodecCtx& ctx) const;

private:
  unsigned char* m_buf = nullptr;
  uint32_t m_length = 0;
  bool m_owned = false;
};

// The state one header passes to the next and that the macroblock coder
// works from. Plain, copyable data owned by whoever creates it.
class MpegCodecCtx : public MpegParseTypes {
public:
  // Everything empty, the quantiser matrices at the standard's defaults.
  MpegCodecCtx();

  MpegStartDetail startDetail{0xFFFFFF};   // the last start code seen
  MpegSeqHeader::Data seq;
  MpegSeqHeader::ExtData seqExt;
  MpegGopHeader::Data gop;
  MpegPictHeader::Data pict;
  MpegPictExt::Data pictExt;
  MpegSlice::Data slice;
  int32_t stwCodeTableIndex = 0;   // spatial_temporal_weight_code_table_index, 0 none
  int32_t prevMbAddress = 0;       // address of the last macroblock written
  uint32_t mbPerPicture = 0;
  int32_t dcPredictor[3] = {0, 0, 0};   // luminance, Cb, Cr
  // In coded (zig-zag) order, [BlockType][ColorType].
  uint8_t quantMatrix[2][2][64];

  unsigned char* getQuantMatrix(BlockType block, ColorType color) { return quantMatrix[block & 1][color & 1]; }
  // Macroblocks per row, from the horizontal size.
  unsigned mbWidth() const { return (seq.horizontalSize + 15) / 16; }
  // ((horizontal size + 15) / 16) x ((vertical size + 15) / 16).
  void setMbPerPicture() { mbPerPicture = mbWidth() * ((seq.verticalSize + 15) / 16); }

  // 2^(intra_dc_precision - 1): 128, 256, 512 or 1024.
  unsigned getColorReset() const { return 1u << (pictExt.flags.intraDcPrecision() - 1); }
  void resetDcPredictors();
  // Blocks per macroblock: 6 (4:2:0), 8 (4:2:2), 12 (4:4:4).
  unsigned getIntraBlocks() const;
  // One bit per block of the chroma format: 0x3F, 0xFF, 0xFFF.
  unsigned getIntraCbpMask() const { return (1u << getIntraBlocks()) - 1; }
  // The DC predictor of a block: 0 luminance (blocks 0-3), 1 Cb (even), 2
  // Cr (odd).
  unsigned getColorChannel(unsigned block) const { return block < 4 ? 0 : (block & 1) ? 2 : 1; }
  // The dct_dc_size and dct_dc_differential of dc against its channel's
  // predictor, which becomes dc.
  CodedDc encodeDcDiff(unsigned block, int dc);
};
