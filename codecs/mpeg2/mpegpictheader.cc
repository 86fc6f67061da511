// Picture header, picture coding extension, slice header and user data.
#include <cstdio>

#include "codecs/mpeg2/mpegheaders.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace mpegpictheader_detail {

// Pictures taller than this carry slice_vertical_position_extension.
constexpr uint32_t kTallPicture = 2800;

// The previous macroblock address at the start of a slice: the one before
// the first macroblock of its row.
int32_t addressBeforeRow(unsigned verticalPosition, unsigned mbWidth) {
  // Row positions count from 1: position 1 gives -1, and position 3 in a picture 45 macroblocks
  // wide gives 89, the last address of the second row. The arithmetic is done in long long because
  // unsigned operands would wrap instead of going negative.
  return static_cast<int32_t>((static_cast<long long>(verticalPosition) - 1) * mbWidth - 1);
}

}  // namespace mpegpictheader_detail

// ---- Picture header -----------------------------------------------------------

bool MpegPictHeader::decode(BitChunkParser& parser, MpegCodecCtx* ctx) {
  bool const trace = mpegPictBits.on();
  BitCache c(parser, 30);
  unsigned v = c.decode(10);
  data.temporalReference = v;
  if (trace) c.show(v, 10, "pict temporal ref=%d", v);
  v = c.decode(3);
  data.type = static_cast<MpegPixCoding>(v);
  if (trace) c.show(v, 3, "pict type=%s", MpegNames::get(data.type));
  v = c.decode(16);
  data.vbvDelay = v;
  if (trace) c.show(v, 16, "pict vbv delay=%d", v);
  if (data.type == mpegPixCodingP || data.type == mpegPixCodingB) {
    // P needs 4 more bits and B needs 8, and the extra bit follows, so 9 are enough for both.
    c.refill(9);
    v = c.decode(4);
    data.fullPelForward = static_cast<uint8_t>(v >> 3);
    data.forwardCode = static_cast<uint8_t>(v & 7);
    if (trace) c.show(v, 4, "pict fwd vec/code=%d/%d", data.fullPelForward, data.forwardCode);
    if (data.type == mpegPixCodingB) {
      v = c.decode(4);
      data.fullPelBackward = static_cast<uint8_t>(v >> 3);
      data.backwardCode = static_cast<uint8_t>(v & 7);
      if (trace) c.show(v, 4, "pict bak vec/code=%d/%d", data.fullPelBackward, data.backwardCode);
    }
  }
  unsigned more = c.decodeBit();
  // The cache may hold bits beyond those consumed. They have to go back before the loop reads from
  // the parser directly, or the loop would start too far along.
  parser.pushBackCacheBits(c.getCacheSize());
  // Counts the first extra bit, then 9 for each information byte with its following flag: two
  // bytes give 19.
  data.extraBits = 1;
  // Each extra_information_picture byte comes with the next extra bit;
  // past the end of the input the parser delivers 0, which ends the loop.
  while (more) {
    // The upper eight bits are the information byte, which is dropped; the lowest bit tells
    // whether another one follows.
    unsigned nine = parser.decode(9);
    data.extraBits += 9;
    more = nine & 1;
  }
  if (trace) c.show(0, 0, "pict %d extra bits", data.extraBits);
  // The context is optional; without it the result stays in this object only. With it, the whole
  // record is published for the headers and slices that follow.
  if (ctx) ctx->pict = data;
  return true;
}

bool MpegPictHeader::encode(BitChunkEncoder& e, MpegCodecCtx& ctx) {
  // The context is the source when encoding; the copy keeps this object in step with what is
  // written, so toString describes it.
  data = ctx.pict;
  e.alignByte();
  e.encode(32, 0x100 | (mpegScPicture & 0xFF));
  e.encode(10, data.temporalReference);
  e.encode(3, data.type);
  // A delay of 0 is taken as not set and written as 0xFFFF, the value MPEG-2 uses for variable bit
  // rate streams.
  e.encode(16, data.vbvDelay ? data.vbvDelay : 0xFFFF);
  // full_pel_*_vector 0 and f_code 7, as the standard requires of MPEG-2.
  if (data.type == mpegPixCodingP || data.type == mpegPixCodingB) e.encode(4, 7);
  if (data.type == mpegPixCodingB) e.encode(4, 7);
  e.encodeBit(false);   // extra_bit_picture
  ctx.setMbPerPicture();
  return true;
}

AutoPtr<char> MpegPictHeader::toString() const {
  char* buf = new char[256];
  int n = std::snprintf(buf, 256, "pict %s%d,vbv=%d", MpegNames::get(data.type),
                        static_cast<int>(data.temporalReference), static_cast<int>(data.vbvDelay));
  // snprintf returns the length the full text would need, not what fitted, so n must be checked
  // before it serves as an offset; otherwise 256 - n could go negative and turn into a huge size.
  if ((data.type == mpegPixCodingP || data.type == mpegPixCodingB) && n >= 0 && n < 256)
    n += std::snprintf(buf + n, 256 - n, ",fv/code=%d/%d", data.fullPelForward, data.forwardCode);
  if (data.type == mpegPixCodingB && n >= 0 && n < 256)
    std::snprintf(buf + n, 256 - n, ",bv/code=%d/%d", data.fullPelBackward, data.backwardCode);
  return AutoPtr<char>(buf);
}

// ---- Picture coding extension -----------------------------------------------------

bool MpegPictExt::decode(BitChunkParser& parser, MpegCodecCtx* ctx) {
  bool const trace = mpegPictBits.on();
  // Exactly the fixed part: 16 bits of f_code and 14 of flags.
  BitCache c(parser, 30);
  unsigned v = c.decode(16);
  // Four nibbles, forward before backward and horizontal before vertical: 0x34FF gives forward 3
  // and 4, backward 15 and 15.
  data.fCode[forward][horizontal] = static_cast<uint8_t>(v >> 12);
  data.fCode[forward][vertical] = static_cast<uint8_t>((v >> 8) & 0xF);
  data.fCode[backward][horizontal] = static_cast<uint8_t>((v >> 4) & 0xF);
  data.fCode[backward][vertical] = static_cast<uint8_t>(v & 0xF);
  if (trace)
    c.show(v, 16, "pict ext f_code[][]=%d,%d,%d,%d", data.fCode[0][0], data.fCode[0][1], data.fCode[1][0],
           data.fCode[1][1]);
  v = c.decode(14);
  data.flags.setWord(static_cast<uint16_t>(v));
  if (trace) c.show(v, 14, "pict ext %s", data.flags.toString().get());
  parser.pushBackCacheBits(c.getCacheSize());
  // The composite fields are present only when the flag word just stored says so. They are read
  // from the parser itself, which is why the cached bits were handed back first.
  if (data.flags.composite()) {
    v = parser.decode(20);
    data.cflags.setWord(v);
    if (trace) c.show(v, 20, "pict ext flags=%s", data.cflags.toString().get());
  }
  if (ctx) ctx->pictExt = data;
  return true;
}

bool MpegPictExt::encode(BitChunkEncoder& e, MpegCodecCtx& ctx) {
  e.alignByte();
  e.encode(32, 0x100 | (mpegScExtension & 0xFF));
  e.encode(4, 8);   // picture coding extension
  data = ctx.pictExt;
  unsigned fcodes = 0xFFFF;
  if (ctx.pict.type == mpegPixCodingB)
    fcodes = (data.fCode[0][0] & 0xFu) << 12 | (data.fCode[0][1] & 0xFu) << 8 | (data.fCode[1][0] & 0xFu) << 4 |
             (data.fCode[1][1] & 0xFu);
  e.encode(16, fcodes);
  e.encode(14, data.flags.word());
  // Must test the same flag as decode, since the reader relies on it to know whether these 20 bits
  // follow.
  if (data.flags.composite()) e.encode(20, data.cflags.word());
  return true;
}

AutoPtr<char> MpegPictExt::Flags::toString() const {
  FormatStr s(128);
  s += MpegNames::get(structure());
  // 8 bits is the default precision and is left out of the text.
  if (intraDcPrecision() != 8) s.format("%dbit dct,", intraDcPrecision());
  if (topFieldFirst()) s += ",top1st";
  if (predDct()) s += ",predDct";
  if (concealVec()) s += ",concealVec";
  if (predDct()) s += ",framePred";
  if (qScaleNonLinear()) s += ",nonLinearQ";
  s.format(",intraVlc=%d", intraVlcFormat() ? 1 : 0);
  if (altScan()) s += ",altZigZag";
  if (repeatFirstField()) s += ",repeat1st";
  s += progressiveFrame() ? ",progressive" : ",interlaced";
  return s.releaseString();
}

AutoPtr<char> MpegPictExt::CFlags::toString() const {
  FormatStr s(",vAxis=%d,seq=%d,subc=%d,burst=%d,scphase=%d", vAxis(), fieldSeq(), subCarrier(), burstAmpl(),
              subCarrierPhase());
  return s.releaseString();
}

// ---- Slice header ------------------------------------------------------------------

bool MpegSlice::decode(BitChunkParser& parser, MpegCodecCtx* ctx) {
  bool const trace = mpegSliceBits.on();
  BitCache c(parser, 25);
  unsigned position = 0;
  // The row comes from the start code, not from the header bits, so startDetail and the sequence
  // header must already be in the context. Without a context the position stays 0 and no extension
  // is read.
  if (ctx) {
    // DC prediction restarts with every slice; encode does the same, and both sides must agree or
    // the decoded DC values drift.
    ctx->resetDcPredictors();
    position = ctx->startDetail.code() & 0xFF;
    // One start code byte reaches row 175 (0xAF), which is 2800 lines of 16-line macroblocks;
    // taller pictures need the three extra bits. Last byte 2 with extension 1 gives row 2 + 128 =
    // 130.
    if (ctx->seq.verticalSize > mpegpictheader_detail::kTallPicture) {
      unsigned ext = c.decode(3);
      if (trace) c.show(ext, 3, "slice vert pos extension");
      position += ext << 7;
    }
    ctx->prevMbAddress = mpegpictheader_detail::addressBeforeRow(position, ctx->mbWidth());
  }
  data.verticalPosition = static_cast<uint16_t>(position);
  unsigned v = c.decode(5);
  data.qScale = static_cast<uint8_t>(v);
  if (trace) c.show(v, 5, "slice q scale=%d", v);
  v = c.decodeBit();
  data.intraSliceFlag = static_cast<uint8_t>(v);
  // A 0 here is already the closing extra bit of the header, so the short form has nothing further
  // to read.
  if (v) {
    if (trace) c.show(v, 1, "slice intra flag");
    c.refill(18);
    v = c.decodeBit();
    data.intraSlice = static_cast<uint8_t>(v);
    if (trace) c.show(v, 1, "slice intra");
    v = c.decode(7);
    if (trace) c.show(v, 7, "slice reserved");
    // Past the end of the input the extra bit reads 0.
    while ((v = c.decodeBit()) != 0) {
      if (trace) c.show(v, 1, "slice extra bit");
      // Nine bits: the information byte and the extra bit that the loop condition reads next.
      c.refill(9);
      v = c.decode(8);
      if (trace) c.show(v, 8, "slice extra info");
    }
  } else {
    data.intraSlice = 0;
  }
  if (trace) c.show(0, 1, "slice extra bit");
  // Leaves the parser on the first bit after the header, where the macroblocks begin.
  parser.pushBackCacheBits(c.getCacheSize());
  if (ctx) ctx->slice = data;
  return true;
}

bool MpegSlice::encode(BitChunkEncoder& e, MpegCodecCtx& ctx) {
  ctx.resetDcPredictors();
  data = ctx.slice;
  unsigned position = data.verticalPosition;
  bool const tall = ctx.seq.verticalSize > mpegpictheader_detail::kTallPicture;
  // Tall pictures: row - 1 = (extension << 7) + slice_vertical_position - 1.
  unsigned lastByte = tall && position ? ((position - 1) & 127) + 1 : position & 0xFF;
  e.alignByte();
  e.encode(32, 0x100 | lastByte);
  // Inverse of the sum in decode: row 130 is written as last byte 2 and extension 1, row 128 as
  // last byte 128 and extension 0. Position 0 is kept apart because position - 1 would wrap.
  if (tall) e.encode(3, position ? (position - 1) >> 7 : 0);
  ctx.prevMbAddress = mpegpictheader_detail::addressBeforeRow(position, ctx.mbWidth());
  // The standard forbids a quantiser scale code of 0, so the slice is refused.
  if (data.qScale == 0) {
    infoMsg("MpegSlice: q scale=0\n");
    return false;
  }
  e.encode(5, data.qScale);
  // When the flag is 0, this bit also serves as the final extra_bit_slice, so nothing else is
  // written.
  e.encodeBit(data.intraSliceFlag);
  if (data.intraSliceFlag) {
    e.encodeBit(data.intraSlice);
    e.encode(7, 0);       // reserved_bits
    e.encodeBit(false);   // extra_bit_slice
  }
  return true;
}

// ---- User data ------------------------------------------------------------------------

MpegUserData::~MpegUserData() {
  // Only an owned buffer is freed; one passed in through setBuf belongs to the caller.
  if (m_owned) delete[] m_buf;
}

// Borrows the buffer without copying it: the caller must keep it alive for as long as this object
// may encode it, and frees it afterwards. A buffer owned until now is released first.
void MpegUserData::setBuf(unsigned char* buf, unsigned length) {
  if (m_owned) delete[] m_buf;
  m_buf = buf;
  m_length = length;
  m_owned = false;
}

bool MpegUserData::decode(BitChunkParser&, MpegCodecCtx*) { return false; }

bool MpegUserData::encode(BitChunkEncoder& e, MpegCodecCtx&) const {
  // Having no user data counts as success, and not even a start code is written.
  if (m_length == 0 || !m_buf) return true;
  unsigned skip = 0;
  // The data may come with its own user data start code. It is skipped here because encode writes
  // one itself, and the scan below would otherwise reject it.
  if (m_length >= 4 && m_buf[0] == 0 && m_buf[1] == 0 && m_buf[2] == 1 && m_buf[3] == 0xB2) skip = 4;
  // All ones, so that the first bytes cannot form a prefix together with zeros that are not in the
  // data.
  uint32_t window = 0xFFFFFFFF;
  int found = 0;
  for (unsigned i = skip; i < m_length; ++i) {
    window = window << 8 | m_buf[i];
    // The window holds the last four bytes, so this matches 00 00 01 followed by any byte. Such a
    // sequence inside user data would be taken for the start of another header.
    if ((window >> 8) == 1) ++found;
  }
  // A prefix at the end is completed by the first byte of the next header.
  if ((window & 0xFFFFFF) == 1) ++found;
  if (found) {
    errorMsg("MpegUserData::encode: detected %d startcodes in %d bytesof user data", found,
             static_cast<int>(m_length));
    return false;
  }
  // Writing begins only after the whole buffer has been checked, so rejected data leaves the
  // output untouched.
  e.alignByte();
  e.encode(32, 0x100 | (mpegScUserData & 0xFF));
  for (unsigned i = skip; i < m_length; ++i) e.encode(8, m_buf[i]);
  return true;
}
