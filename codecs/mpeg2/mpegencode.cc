// The black and repeat frame encoder.
#include "codecs/mpeg2/mpegencode.h"

// Builds single MPEG-2 pictures from nothing but stored parameters: an intra picture of flat
// blocks, or a B picture that copies a reference. The setters fill the codec context, and each
// encode call then resets the chunk encoder through start, adjusts the context, writes the headers
// in bitstream order and goes through the macroblock rows with one slice per row. Context, records
// and chunk encoder are shared by both calls, so what one call changes in the context is still
// there for the next. A step that fails ends the call with null, and the chunks written so far
// stay in the encoder until the next start.
DebuggerOn noSkippedMacroblocks("noSkippedMacroblocks", 0);

namespace mpegencode_detail {
constexpr unsigned kBlackChunkSize = 4096;
constexpr unsigned kRepeatChunkSize = 1024;
constexpr unsigned kHdLines = 720;
// The f_codes of an intra picture (unused) and of a zero-motion repeat.
constexpr unsigned char kIntraFCode = 15;
constexpr unsigned char kRepeatFCode = 1;
}  // namespace mpegencode_detail

MpegEncode::MpegEncode() : m_impl(new MpegEncodeImpl) {}

MpegEncode::~MpegEncode() { delete m_impl; }

void MpegEncode::setSize(unsigned width, unsigned height) {
  m_impl->ctx.seq.horizontalSize = width;
  m_impl->ctx.seq.verticalSize = height;
}
void MpegEncode::setRate(MpegFrameRate rate) { m_impl->ctx.seq.frameRate = rate; }
void MpegEncode::setAspect(MpegAspectRatio aspect) { m_impl->ctx.seq.aspectRatio = aspect; }
// In 64 bits, so that rates near 2^32 bit/s do not wrap to 0.
void MpegEncode::setBitrate(unsigned bitsPerSecond) {
  // Adding half a unit before the division rounds to nearest: 1000 bit/s gives 1200 / 400 = 3
  // units, not 2.
  m_impl->ctx.seq.bitRate = (static_cast<uint64_t>(bitsPerSecond) + 200) / 400;
}
void MpegEncode::setBufSize(unsigned bytes) { m_impl->ctx.seq.vbvBufferSize = bytes >> 7; }
// Both flags change together because MPEG-2 allows nothing but progressive frames in a progressive
// sequence.
void MpegEncode::setProgressive(bool progressive) {
  m_impl->ctx.seqExt.progressiveSequence = progressive;
  m_impl->ctx.pictExt.flags.setProgressiveFlag(progressive);
}
void MpegEncode::setChroma(MpegChromaFormat chroma) { m_impl->ctx.seqExt.chromaFormat = chroma; }
void MpegEncode::setLevelProfile(MpegLevelId level, MpegProfileId profile) {
  m_impl->ctx.seqExt.level = level;
  m_impl->ctx.seqExt.profile = profile;
}
void MpegEncode::setVbvDelay(unsigned vbvDelay) { m_impl->ctx.pict.vbvDelay = vbvDelay; }
void MpegEncode::setGopLength(unsigned length) { m_impl->gopLength = length; }
void MpegEncode::setSubGopLength(unsigned length) { m_impl->subGopLength = length; }

void MpegEncode::start(unsigned chunkSize) {
  // Needs getList to give up the chunks it returns: the list of the last successful call already
  // belongs to the caller and must not be deleted here.
  delete m_impl->encoder.getList();
  m_impl->encoder.setChunkSize(chunkSize);
  m_impl->ctx.pictExt.flags.setHighQual();
}

// Missing user data counts as success, so the call can stand in the same condition chain as the
// headers.
bool MpegEncode::writeUserData(MpegUserData const* userData) {
  return !userData || userData->encode(m_impl->encoder, m_impl->ctx);
}

DataChunk* MpegEncode::encodeBlack(MpegUserData const* userData) {
  start(mpegencode_detail::kBlackChunkSize);
  MpegCodecCtx& ctx = m_impl->ctx;
  MpegPicEncodeData& pic = m_impl->pic;
  BitChunkEncoder& e = m_impl->encoder;

  ctx.pict.type = mpegPixCodingI;
  // Overwrites the stored ratio for good: 576 lines give 4:3, 720 and 1080 give 16:9.
  ctx.seq.aspectRatio = ctx.seq.verticalSize >= mpegencode_detail::kHdLines ? mpegAspect16_9 : mpegAspect4_3;
  // A fresh GOP record per black picture, so nothing carries over from an earlier one; it is
  // closed because the picture needs no reference before it.
  ctx.gop = MpegGopHeader::Data();
  ctx.gop.closedGop = true;
  for (unsigned t = 0; t < 2; ++t)
    for (unsigned s = 0; s < 2; ++s)
      ctx.pictExt.setFCode(static_cast<VectorTime>(t), static_cast<VectorSpace>(s), mpegencode_detail::kIntraFCode);
  // The order is that of the bitstream, and the first failure keeps the later records from being
  // written.
  if (!pic.seq.encode(e, ctx) || !pic.gop.encode(e, ctx) || !pic.pict.encode(e, ctx) || !pic.pictExt.encode(e, ctx) ||
      !writeUserData(userData))
    return nullptr;

  ctx.slice.qScale = 1;
  MpegMacroblock& mb = pic.mb;
  mb.quantiserScale = 1;
  mb.setTypeFlags(mbIntra);
  // Black: luminance 16 and chrominance 128 at 8 bits, scaled to the DC
  // precision.
  unsigned const precision = ctx.pictExt.flags.intraDcPrecision();
  // No AC coefficients, just the DC value. The first four blocks are luminance: 16 at 8 bits, 64
  // at 10 bits. The precision must be at least 8, or the shift count would wrap.
  for (unsigned i = 0; i < ctx.getIntraBlocks(); ++i) {
    MpegBlock& block = mb.blocks[i];
    block.coeffCount = 0;
    block.coeffs = nullptr;
    block.dc = static_cast<int32_t>(i <= 3 ? 16u << (precision - 8) : ctx.getColorReset());
  }

  // Rounds up to whole macroblocks: 1080 lines make 1095 / 16 = 68 rows.
  unsigned const mbCols = (ctx.seq.horizontalSize + 15) / 16;
  unsigned const mbRows = (ctx.seq.verticalSize + 15) / 16;
  // Runs on across rows: at 120 columns the second row starts with address 120.
  uint32_t address = 0;
  // Rows count from 1, as slice start codes do. A width of 0 leaves a picture of headers alone.
  for (unsigned row = 1; row <= mbRows && mbCols; ++row) {
    ctx.slice.verticalPosition = static_cast<uint16_t>(row);
    if (!pic.slice.encode(e, ctx)) return nullptr;
    for (unsigned col = 0; col < mbCols; ++col) {
      mb.address = address++;
      if (!mb.encode(e, ctx)) return nullptr;
    }
  }
  return e.getList();
}

DataChunk* MpegEncode::encodeRepeat(MbTypeFlags flags, MpegUserData const* userData) {
  start(mpegencode_detail::kRepeatChunkSize);
  MpegCodecCtx& ctx = m_impl->ctx;
  MpegPicEncodeData& pic = m_impl->pic;
  BitChunkEncoder& e = m_impl->encoder;

  for (unsigned t = 0; t < 2; ++t)
    for (unsigned s = 0; s < 2; ++s)
      ctx.pictExt.setFCode(static_cast<VectorTime>(t), static_cast<VectorSpace>(s), mpegencode_detail::kRepeatFCode);
  ctx.pict.type = mpegPixCodingB;
  // Tests for equality, so 1080 lines keep what setProgressive stored. The change stays in the
  // context for later pictures.
  if (ctx.seq.verticalSize == mpegencode_detail::kHdLines) {
    ctx.seqExt.progressiveSequence = true;
    ctx.pictExt.flags.setProgressiveFlag(true);
  }
  if (!pic.pict.encode(e, ctx) || !pic.pictExt.encode(e, ctx) || !writeUserData(userData)) return nullptr;

  ctx.slice.qScale = 1;
  MpegMacroblock& mb = pic.mb;
  mb.quantiserScale = 1;
  mb.setTypeFlags(flags);
  mb.codedBlockPattern = 0;
  // One frame vector with zero codes: motion codes are differences from a predictor that MPEG-2
  // resets at the slice start, so the vector itself is zero. The empty block pattern adds no
  // residual.
  mb.motionFlags = MbMotionFlags(MbMotionFlags::predFrame, MbMotionFlags::fmtFrame, 1, 0);
  for (auto& r : mb.motionCode)
    for (auto& s : r)
      for (auto& t : s) t = 0;

  // Signed and 64 bits wide, so last can fall below first when there are no columns and the full
  // loop makes no pass.
  long long const mbCols = (ctx.seq.horizontalSize + 15) / 16;
  unsigned const mbRows = (ctx.seq.verticalSize + 15) / 16;
  for (unsigned row = 1; row <= mbRows; ++row) {
    ctx.slice.verticalPosition = static_cast<uint16_t>(row);
    if (!pic.slice.encode(e, ctx)) return nullptr;
    long long const first = (row - 1) * mbCols;
    // With 45 columns, row 2 covers addresses 45 to 89.
    long long const last = row * mbCols - 1;
    if (noSkippedMacroblocks.on()) {
      for (long long a = first; a <= last; ++a) {
        mb.address = static_cast<uint32_t>(a);
        if (!mb.encode(e, ctx)) return nullptr;
      }
    } else {
      // The first and last macroblock of a row are coded; a B picture
      // repeats the prediction over the skipped ones between them.
      mb.address = static_cast<uint32_t>(first);
      if (!mb.encode(e, ctx)) return nullptr;
      // The jump in the address, say from 45 to 89, is what marks the 43 macroblocks between as
      // skipped.
      mb.address = static_cast<uint32_t>(last);
      if (!mb.encode(e, ctx)) return nullptr;
    }
  }
  return e.getList();
}
