// Sequence header with its extension, GOP header, and the codec context.
#include <cstdio>

#include "codecs/mpeg2/mpegheaders.h"
#include "foundation/bitset.h"
#include "foundation/formatstr.h"

// Converts MPEG-2 sequence and GOP headers between bits and structs, and keeps the codec context
// they share. The sequence decoder fills its own data and ext and copies them into the context,
// while both encoders start by loading from the context. Sizes, bit rate and buffer size are
// split: the base header holds the low bits and the extension the high bits, so decoding stores
// the context once after each part. The context also owns the quantiser matrices, set to defaults
// on construction and overwritten by a sequence header that carries its own, and the DC predictors
// used by encodeDcDiff.
DebuggerOn mpegSeqBits("mpegSeqBits", 0);
DebuggerOn mpegGopBits("mpegGopBits", 0);
DebuggerOn mpegPictBits("mpegPictBits", 0);
DebuggerOn mpegSliceBits("mpegSliceBits", 0);

namespace mpegseqheader_detail {

// The standard's default intra matrix in raster order (the non-intra
// default is 16 throughout).
constexpr uint8_t kDefaultIntra[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,  //
};

}  // namespace mpegseqheader_detail

// Maps a scan position to its raster index (row * 8 + column): position 2 gives 8, the first
// coefficient of the second row.
uint8_t const mpegZigZagScan[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,  //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,  //
};

// ---- Sequence header ------------------------------------------------------

bool MpegSeqHeader::decode(BitChunkParser& parser, MpegCodecCtx* ctx) {
  // A bad marker bit or extension id clears this flag but does not stop the parse, so the fields
  // and the context are filled in even when the result is false.
  bool ok = true;
  bool const trace = mpegSeqBits.on();
  // The first four fields use up these 32 bits exactly (12 + 12 + 4 + 4), which is why a refill
  // must come before the bit rate.
  BitCache c(parser, 32);
  unsigned v = c.decode(12);
  data.horizontalSize = v;
  if (trace) c.show(v, 12, "seq h sz=%d", v);
  v = c.decode(12);
  data.verticalSize = v;
  if (trace) c.show(v, 12, "seq v sz=%d", v);
  v = c.decode(4);
  data.aspectRatio = static_cast<MpegAspectRatio>(v);
  if (trace) c.show(v, 4, "seq aspect=%s", MpegNames::get(data.aspectRatio));
  v = c.decode(4);
  data.frameRate = static_cast<MpegFrameRate>(v);
  if (trace) c.show(v, 4, "seq rate=%s", MpegNames::get(data.frameRate));

  // The fields up to the intra matrix flag need 18 + 1 + 10 + 1 + 1 = 31 bits.
  c.refill(31);
  v = c.decode(18);
  // The field counts units of 400 bit/s: 10000 gives 4,000,000. The largest 18-bit value gives
  // 104,857,200, so the product still fits 32 bits.
  data.bitRate = static_cast<uint32_t>(v * 400u);
  if (trace) c.show(v, 18, "seq %dbps", static_cast<int>(data.bitRate));
  v = c.decodeBit();
  if (!v) ok = false;
  if (trace) c.show(v, 1, "seq marker");
  v = c.decode(10);
  data.vbvBufferSize = v * 16;
  if (trace) c.show(v, 10, "seq buf sz=%dKbits", data.vbvBufferSize);
  v = c.decodeBit();
  data.constrained = v;
  if (trace) c.show(v, 1, "seq constrained");
  v = c.decodeBit();
  data.loadIntraMatrix = v;
  if (trace) c.show(v, 1, "seq intra q matrix");

  // The cache is spent: the matrices come from the parser itself.
  parser.pushBackCacheBits(c.getCacheSize());
  // Without a context there is nowhere to put the matrices: they are left unread, the start code
  // search below runs over them, and data.loadNonIntraMatrix keeps its earlier value.
  if (ctx) {
    if (data.loadIntraMatrix)
      for (auto& q : ctx->quantMatrix[intraBlock][luminance]) q = static_cast<uint8_t>(parser.decode(8));
    data.loadNonIntraMatrix = parser.decodeBit();
    if (data.loadNonIntraMatrix)
      for (auto& q : ctx->quantMatrix[nonIntraBlock][luminance]) q = static_cast<uint8_t>(parser.decode(8));
    // Stored now because a header without an extension returns early below. setMbPerPicture comes
    // after the copy because it belongs to the sizes just stored.
    ctx->seq = data;
    ctx->setMbPerPicture();
  }

  unsigned code = nextMpegStartCode(parser);
  if (code != mpegScExtension) {
    // Some other start code is given back whole for the next reader. A code of 0 means the input
    // ended, so there is nothing to return.
    if (code) parser.pushBackBytes(4);
    return ok;
  }
  if (trace) c.show(code, 32, "seq ext start");

  // The extension fields up to the marker bit take 4 + 8 + 1 + 2 + 2 + 2 + 12 + 1 = 32 bits; the
  // last 16 come with the refill.
  c.fill(32);
  v = c.decode(4);
  if (v != 1) ok = false;
  if (trace) c.show(v, 4, "seq ext");
  v = c.decode(8);
  decodeProfileAndLevel(static_cast<unsigned char>(v), ext.profile, ext.level);
  if (trace) c.show(v, 8, "seq prof/level=%s/%s", MpegNames::get(ext.profile), MpegNames::get(ext.level));
  v = c.decodeBit();
  ext.progressiveSequence = v;
  if (trace) c.show(v, 1, "seq progressive");
  v = c.decode(2);
  ext.chromaFormat = static_cast<MpegChromaFormat>(v);
  if (trace) c.show(v, 2, "seq ext chroma=%s", MpegNames::get(ext.chromaFormat));
  v = c.decode(2);
  // These two bits sit above the 12 of the base header: an extension of 1 with a base of 3584
  // gives 4096 + 3584 = 7680.
  data.horizontalSize |= v << 12;
  if (trace) c.show(v, 2, "seq h sz ext=%d", v);
  v = c.decode(2);
  data.verticalSize |= v << 12;
  if (trace) c.show(v, 2, "seq v sz ext=%d", v);
  v = c.decode(12);
  // One unit here is 2^18 * 400 = 104,857,600 bit/s. The cast comes before the multiplication
  // because the product of a large value would not fit 32 bits.
  data.bitRate += (static_cast<uint64_t>(v) << 18) * 400;
  if (trace) c.show(v, 12, "seq bitrate ext=%lld", static_cast<long long>(data.bitRate));
  v = c.decodeBit();
  if (!v) ok = false;
  if (trace) c.show(v, 1, "seq marker");

  c.refill(16);
  v = c.decode(8);
  // The eight bits continue the ten of the base header, so one unit is 1024 * 16 Kbits.
  data.vbvBufferSize += v * 16384;
  if (trace) c.show(v, 8, "seq buf sz ext=%dKbits", data.vbvBufferSize);
  v = c.decodeBit();
  ext.lowDelay = v;
  if (trace) c.show(v, 1, "seq low delay");
  unsigned n = c.decode(2);
  if (trace) c.show(n, 2, "seq fr num");
  unsigned d = c.decode(5);
  // Both fields are stored less one, so the divisor is never 0: n = 0 and d = 0 give a factor of
  // 1, n = 1 and d = 0 a factor of 2.
  ext.frameRateFactor = FixedPoint<16u>(n + 1) / (d + 1);
  if (trace) c.show(d, 5, "seq fr denom==>%f", static_cast<double>(ext.frameRateFactor.floatValue()));
  parser.pushBackCacheBits(c.getCacheSize());

  if (ctx) {
    // The extension widened the sizes, bit rate and buffer size as well.
    ctx->seq = data;
    ctx->seqExt = ext;
    ctx->setMbPerPicture();
  }

  // A display or other extension after this one is passed over by leaving
  // its start code consumed.
  code = nextMpegStartCode(parser);
  if (code && code != mpegScExtension) parser.pushBackBytes(4);
  return ok;
}

// Replaces this object's data and ext with the context's before writing. The extension is written
// unconditionally, since the high bits of the sizes have no other place.
bool MpegSeqHeader::encode(BitChunkEncoder& e, MpegCodecCtx& ctx) {
  data = ctx.seq;
  e.alignByte();
  e.encode(32, 0x100 | (mpegScSequence & 0xFF));
  e.encode(12, data.horizontalSize & 0xFFF);
  e.encode(12, data.verticalSize & 0xFFF);
  e.encode(4, data.aspectRatio);
  e.encode(4, data.frameRate);
  e.encode(18, static_cast<unsigned>(data.bitRate & 0x3FFFF));
  e.encode(1, 1);
  // The low ten bits of the size in 16 Kbit units; the extension takes the rest. For 20000 Kbits
  // this writes 1250 & 0x3FF = 226 and later 20000 >> 14 = 1, which decode turns back into 226 *
  // 16 + 16384 = 20000.
  e.encode(10, (data.vbvBufferSize >> 4) & 0x3FF);
  e.encodeBit(data.constrained);
  e.encodeBit(data.loadIntraMatrix);
  if (data.loadIntraMatrix)
    for (uint8_t q : ctx.quantMatrix[intraBlock][luminance]) e.encode(8, q);
  e.encodeBit(data.loadNonIntraMatrix);
  if (data.loadNonIntraMatrix)
    for (uint8_t q : ctx.quantMatrix[nonIntraBlock][luminance]) e.encode(8, q);

  e.alignByte();
  e.encode(32, 0x100 | (mpegScExtension & 0xFF));
  e.encode(4, 1);
  ext = ctx.seqExt;
  e.encode(8, encodeProfileAndLevel(ext.profile, ext.level));
  e.encodeBit(ext.progressiveSequence);
  e.encode(2, ext.chromaFormat);
  e.encode(2, data.horizontalSize >> 12);
  e.encode(2, data.verticalSize >> 12);
  e.encode(12, static_cast<unsigned>(data.bitRate >> 18));
  e.encode(1, 1);
  e.encode(8, data.vbvBufferSize >> 14);
  e.encodeBit(ext.lowDelay);
  e.encode(2, 0);   // frame_rate_extension_n: the factor is not written
  e.encode(5, 0);   // frame_rate_extension_d
  return true;
}

// Multiplies the rate of the header's code by the extension's factor, so code 30 with a factor of
// 2 gives 60. A code without a case counts as 1.
FixedPoint<16u> MpegSeqHeader::realFrameRate() const {
  FixedPoint<16u> base;
  switch (data.frameRate) {
    case mpegFrameRate23976: base = FixedPoint<16u>(23.976); break;
    case mpegFrameRate24: base = 24; break;
    case mpegFrameRate25: base = 25; break;
    case mpegFrameRate2997: base = FixedPoint<16u>(30000) / 1001; break;
    case mpegFrameRate30: base = 30; break;
    case mpegFrameRate50: base = 50; break;
    case mpegFrameRate5994: base = FixedPoint<16u>(59.94); break;
    case mpegFrameRate60: base = 60; break;
    default: base = 1; break;
  }
  return base * ext.frameRateFactor;
}

AutoPtr<char> MpegSeqHeader::toString() const {
  char* buf = new char[256];
  // snprintf cuts a longer text to 255 characters and still terminates it.
  std::snprintf(buf, 256, "seq %s/%s,%dx%d,asp=%s,%sfps,%dbps,vbv=%dKbits", MpegNames::get(ext.level),
                MpegNames::get(ext.profile), static_cast<int>(data.horizontalSize),
                static_cast<int>(data.verticalSize), MpegNames::get(data.aspectRatio),
                MpegNames::get(data.frameRate), static_cast<int>(static_cast<uint32_t>(data.bitRate)),
                static_cast<int>(data.vbvBufferSize));
  return AutoPtr<char>(buf);
}

// ---- GOP header ---------------------------------------------------------------

bool MpegGopHeader::decode(BitChunkParser& parser, MpegCodecCtx*) {
  // The context parameter is unnamed because the result stays in data; ctx.gop, from which encode
  // reads, is not touched here.
  bool const trace = mpegGopBits.on();
  BitCache c(parser, 27);
  unsigned v = c.decode(25);
  // From the top the 25 bits are drop flag 1, hours 5, minutes 6, marker 1, seconds 6, pictures 6.
  // Bit 12 is the marker and is skipped by the shifts: 01:02:03.04 arrives as 524288 + 16384 +
  // 4096 + 192 + 4 = 544964.
  data.time.dropFrame = static_cast<uint8_t>((v >> 24) & 1);
  data.time.hours = static_cast<uint8_t>((v >> 19) & 0x1F);
  data.time.minutes = static_cast<uint8_t>((v >> 13) & 0x3F);
  data.time.seconds = static_cast<uint8_t>((v >> 6) & 0x3F);
  data.time.pictures = static_cast<uint8_t>(v & 0x3F);
  if (trace) c.show(v, 25, "gop time %s", data.time.toString().get());
  v = c.decodeBit();
  data.closedGop = v;
  if (trace) c.show(v, 1, "gop closed");
  v = c.decodeBit();
  data.brokenLink = v;
  if (trace) c.show(v, 1, "gop broken link");
  return true;
}

bool MpegGopHeader::encode(BitChunkEncoder& e, MpegCodecCtx& ctx) {
  data = ctx.gop;
  e.alignByte();
  e.encode(32, 0x100 | (mpegScGop & 0xFF));
  e.encodeBit(data.time.dropFrame);
  e.encode(5, data.time.hours);
  e.encode(6, data.time.minutes);
  // The marker bit between minutes and seconds; decode's shifts count on its place.
  e.encode(1, 1);
  e.encode(6, data.time.seconds);
  e.encode(6, data.time.pictures);
  e.encodeBit(data.closedGop);
  e.encodeBit(data.brokenLink);
  return true;
}

AutoPtr<char> MpegGopHeader::Time::toString() const {
  FormatStr s("%02d:%02d:%02d.%02df", hours, minutes, seconds, pictures);
  if (dropFrame) s += ",drop";
  return s.releaseString();
}

AutoPtr<char> MpegGopHeader::toString() const {
  FormatStr s("gop: %s,%s", data.time.toString().get(), data.closedGop ? "closed" : "open");
  if (data.brokenLink) s += ",broken link";
  return s.releaseString();
}

// ---- Codec context ----------------------------------------------------------------

MpegCodecCtx::MpegCodecCtx() {
  for (unsigned i = 0; i < 64; ++i) {
    // The matrices are held in scan order, the order in which a sequence header's values are
    // stored and written, so the raster table is read through the scan: entry 3 takes raster index
    // 16, which is 19.
    uint8_t intra = mpegseqheader_detail::kDefaultIntra[mpegZigZagScan[i]];
    quantMatrix[intraBlock][luminance][i] = intra;
    quantMatrix[intraBlock][chrominance][i] = intra;
    quantMatrix[nonIntraBlock][luminance][i] = 16;
    quantMatrix[nonIntraBlock][chrominance][i] = 16;
  }
}

// Puts all predictors back to the value from getColorReset, so the next block of a channel is
// coded as a difference from that value.
void MpegCodecCtx::resetDcPredictors() {
  int reset = static_cast<int>(getColorReset());
  for (auto& p : dcPredictor) p = reset;
}

// Blocks in one macroblock: four of luminance plus two, four or eight of chrominance. A format
// without a case counts as 4:2:0.
unsigned MpegCodecCtx::getIntraBlocks() const {
  switch (seqExt.chromaFormat) {
    case mpegChroma422: return 8;
    case mpegChroma444: return 12;
    default: return 6;
  }
}

// Codes dc as its difference from the channel's predictor, then makes dc the new predictor, so
// blocks must be passed in coding order. An unchanged dc returns the default-constructed CodedDc.
MpegParseTypes::CodedDc MpegCodecCtx::encodeDcDiff(unsigned block, int dc) {
  CodedDc out;
  int& pred = dcPredictor[getColorChannel(block)];
  if (dc == pred) return out;
  int diff = dc - pred;
  pred = dc;
  unsigned magnitude = static_cast<unsigned>(diff < 0 ? -diff : diff);
  // The number of bits in the magnitude: for 5 the highest set bit is 2, so the size is 3.
  unsigned size = static_cast<unsigned>(Bitset::findLastSet(magnitude)) + 1;
  out.size = static_cast<uint16_t>(size);
  // A negative difference is stored as the complement of its magnitude within size bits: +5 gives
  // 101, -5 gives 7 - 5 = 010. The top bit thus tells the sign.
  out.bits = static_cast<uint16_t>(diff > 0 ? magnitude : (1u << size) - 1 - magnitude);
  return out;
}
