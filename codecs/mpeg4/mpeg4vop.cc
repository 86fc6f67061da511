// The MPEG-4 video object plane header and the black-frame encoder: the
// texture of an intra VOP whose macroblocks are all flat black, written with
// no AC coefficients; only the very first luminance block (and chrominance
// block) carries a DC differential against the predictor at the picture's
// top-left corner.
#include "codecs/mpeg4/mpeg4names.h"
#include "codecs/mpeg4/mpeg4parse.h"
#include "foundation/formatstr.h"

namespace mpeg4vop_detail {

// Invalidates the output and returns false, so that the failure passes up through the nested
// encodeBlack() calls, which stop at the first false.
bool refuse(BitChunkEncoder& e) {
  Mpeg4Parse::invalidateEncoder(e);
  return false;
}

// Integer division rounded to the nearest, halves away from zero.
int roundedQuotient(int a, int b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

// The DC predictor at the top-left corner: 2^(bits_per_pixel + 2) for 8 bits.
int const kDcPredictor = 1024;

}  // namespace mpeg4vop_detail

namespace Mpeg4Parse {

// ---- The VOP header ---------------------------------------------------------------

void VideoObjectPlane::ModuloTimeBase::decode(BitChunkParser& p) {
  // A unary count: the bits 1110 give 3. The loop relies on a zero being delivered once the data
  // has run out, or it would not end on a cut header.
  unsigned n = 0;
  while (p.decodeBit()) ++n;   // the end of the data reads as 0
  value = n;
}

// Writes value ones and a closing zero, so 2 becomes 110 and 0 becomes a single zero bit.
void VideoObjectPlane::ModuloTimeBase::encode(BitChunkEncoder& e) const {
  for (unsigned i = 0; i < value; ++i) e.encodeBit(true);
  e.encodeBit(false);
}

// Starts at the coding type, so the start code that encode() writes must already have been
// consumed. Reading stops after vop_coded; the fields behind it are not touched. The layer must
// have been decoded before, as it gives the width of the time increment.
void VideoObjectPlane::decode(BitChunkParser& p, VideoObjectLayer const& layer) {
  vop_coding_type.decode(p);
  modulo_time_base.decode(p);
  marker_bit1.decode(p);
  vop_time_increment.decode(p, layer.vop_time_increment_resolution.nCountedBits());
  marker_bit2.decode(p);
  vop_coded.decode(p);
  // A header that ran into the end of the data (cut, or a zero marker bit)
  // is not there.
  if (pastEnd(p)) {
    // Resetting this one field is how a failed header is marked. The others keep whatever was read
    // into them.
    vop_time_increment.reset();
    return;
  }
  if (traceHeaders()) traceHeader(toString());
}

// Writes the whole header, start code included, with the layer deciding which fields are present.
// The layer must therefore be the one a reader will use, or the fields will be read at the wrong
// places.
bool VideoObjectPlane::encode(BitChunkEncoder& e, VideoObjectLayer const& layer) const {
  // No shape coding: rectangular layers only.
  if (layer.video_object_layer_shape.get() != shapeRectangular) return mpeg4vop_detail::refuse(e);
  unsigned incrementBits = layer.vop_time_increment_resolution.nCountedBits();
  Mp4VopCodingType type = vop_coding_type.get();
  encode_start_code(e, vop_start_code);
  vop_coding_type.encode(e);
  modulo_time_base.encode(e);
  marker_bit1.encode(e);
  vop_time_increment.encode(e, incrementBits);
  marker_bit2.encode(e);
  vop_coded.encode(e);
  // A VOP that is not coded ends here, with no quantiser and no texture.
  if (!vop_coded.get()) return true;
  if (layer.newpred_enable.get()) {
    // The ids are three bits wider than the time increment, up to 15: an increment of 5 bits gives
    // 8, one of 13 bits gives 15.
    unsigned idBits = incrementBits + 3 < 15 ? incrementBits + 3 : 15;
    vop_id.encode(e, idBits);
    vop_id_for_prediction_indication.encode(e);
    if (vop_id_for_prediction_indication.get()) vop_id_for_prediction.encode(e, idBits);
    marker_bit3.encode(e);
  }
  if (type == vopP || (type == vopS && layer.sprite_enable.get() == spriteGmc)) vop_rounding_type.encode(e);
  if (layer.reduced_resolution_vop_enable.get() && (type == vopI || type == vopP)) vop_reduced_resolution.encode(e);
  if (!layer.complexity_estimation_disable.get()) return mpeg4vop_detail::refuse(e);
  intra_dc_vlc_thr.encode(e);
  if (layer.interlaced.get()) {
    top_field_first.encode(e);
    alternate_vertical_scan_flag.encode(e);
  }
  // The quantiser takes 5 bits unless the layer states its own precision.
  vop_quant.encode(e, layer.not_8_bit.get() ? layer.quant_precision.get() : 5u);
  if (type != vopI) vop_fcode_forward.encode(e);
  if (type == vopB) vop_fcode_backward.encode(e);
  if (layer.scalability.get()) return mpeg4vop_detail::refuse(e);
  return true;
}

AutoPtr<char> VideoObjectPlane::toString() const {
  return FormatStr("vop %s,tb=%u,ti=%u,coded=%s", Names::get(vop_coding_type.get()), modulo_time_base.get(),
                   static_cast<unsigned>(vop_time_increment.get()), Names::get(vop_coded.get()));
}

// ---- Variable-length codes ----------------------------------------------------

// Macroblock types 3 (intra) and 4 (intra with dquant) by cbpc, then stuffing.
Cbpc const Cbpc_vlc[9] = {
    Cbpc::pack(0x1, 1, 0, 3), Cbpc::pack(0x1, 3, 1, 3), Cbpc::pack(0x2, 3, 2, 3), Cbpc::pack(0x3, 3, 3, 3),
    Cbpc::pack(0x1, 4, 0, 4), Cbpc::pack(0x1, 6, 1, 4), Cbpc::pack(0x2, 6, 2, 4), Cbpc::pack(0x3, 6, 3, 4),
    Cbpc::pack(0x1, 9, 0, 5),
};

// Entry i carries the pattern i as its last argument, so the table can be indexed by pattern. The
// order must be kept.
Cbpy const Cbpy_vlc[16] = {
    Cbpy::pack(0x3, 4, 0),  Cbpy::pack(0x5, 5, 1),  Cbpy::pack(0x4, 5, 2),  Cbpy::pack(0x9, 4, 3),
    Cbpy::pack(0x3, 5, 4),  Cbpy::pack(0x7, 4, 5),  Cbpy::pack(0x2, 6, 6),  Cbpy::pack(0xB, 4, 7),
    Cbpy::pack(0x2, 5, 8),  Cbpy::pack(0x3, 6, 9),  Cbpy::pack(0x5, 4, 10), Cbpy::pack(0xA, 4, 11),
    Cbpy::pack(0x4, 4, 12), Cbpy::pack(0x8, 4, 13), Cbpy::pack(0x6, 4, 14), Cbpy::pack(0x3, 2, 15),
};

// Indexed by the bit length of the differential, 0 to 12. block::encodeBlack() tests for lengths
// above 12 before it looks here.
Dct_dc_size const Dct_dc_size_luminance_vlc[13] = {
    Dct_dc_size::pack(0x3, 3, 0),  Dct_dc_size::pack(0x3, 2, 1),  Dct_dc_size::pack(0x2, 2, 2),
    Dct_dc_size::pack(0x2, 3, 3),  Dct_dc_size::pack(0x1, 3, 4),  Dct_dc_size::pack(0x1, 4, 5),
    Dct_dc_size::pack(0x1, 5, 6),  Dct_dc_size::pack(0x1, 6, 7),  Dct_dc_size::pack(0x1, 7, 8),
    Dct_dc_size::pack(0x1, 8, 9),  Dct_dc_size::pack(0x1, 9, 10), Dct_dc_size::pack(0x1, 10, 11),
    Dct_dc_size::pack(0x1, 11, 12),
};

// The same index as the luminance table, but other codes, so the two cannot be swapped.
Dct_dc_size const Dct_dc_size_chrominance_vlc[13] = {
    Dct_dc_size::pack(0x3, 2, 0),  Dct_dc_size::pack(0x2, 2, 1),  Dct_dc_size::pack(0x1, 2, 2),
    Dct_dc_size::pack(0x1, 3, 3),  Dct_dc_size::pack(0x1, 4, 4),  Dct_dc_size::pack(0x1, 5, 5),
    Dct_dc_size::pack(0x1, 6, 6),  Dct_dc_size::pack(0x1, 7, 7),  Dct_dc_size::pack(0x1, 8, 8),
    Dct_dc_size::pack(0x1, 9, 9),  Dct_dc_size::pack(0x1, 10, 10), Dct_dc_size::pack(0x1, 11, 11),
    Dct_dc_size::pack(0x1, 12, 12),
};

// The DC level is eight times the flat sample value, so 16 gives 128 and 128 gives 1024. Columns
// are block numbers: four luminance, then two chrominance. The chrominance level equals
// kDcPredictor, so its differential is zero.
short const blackDc[2][6] = {
    {128, 128, 128, 128, 1024, 1024},   // Y = 16, Cb = Cr = 128
    {0, 0, 0, 0, 1024, 1024},           // Y = 0
};

// The divisor for DC levels, rising in steps with the quantiser: 10 gives 18 for luminance and 11
// for chrominance, 25 gives 34 and 19. Zero gives 1, which keeps the division in roundedQuotient()
// defined.
unsigned dc_scaler(unsigned q, bool luminance) {
  if (q == 0) return 1;
  if (q <= 4) return 8;
  if (luminance) return q <= 8 ? 2 * q : q <= 24 ? q + 8 : 2 * q - 16;
  return q <= 24 ? (q + 13) / 2 : q - 6;
}

// ---- Black texture ------------------------------------------------------------

macroblock::macroblock(unsigned x, unsigned y) : m_x(x), m_y(y), m_mcbpc(Cbpc_vlc[8]), m_cbpy(Cbpy_vlc[15]) {}

// Writes the size code of the DC differential and then its bits. A true return does not mean that
// something was written: types other than 3 and 4, and blocks whose DC does not use this code, are
// skipped silently.
bool block::encodeBlack(BitChunkEncoder& e, VisualObject const& vo, VideoObjectPlane const& vop,
                        macroblock const& mb) const {
  VideoObjectLayer const& layer = vo.video_object_layer;
  unsigned type = mb.derived_mb_type();
  if (layer.data_partitioned.get() || (type != 3 && type != 4)) return true;
  if (layer.short_video_header.get()) {
    e.encode(8, 0);
    return true;
  }
  if (!mb.use_intra_dc_vlc(vop)) return true;
  bool luminance = m_number < 4;
  int d = 0;
  // Other blocks are predicted from neighbours with the same black level, so their differential
  // stays zero and just the size code is sent.
  if (mb.x() == 0 && mb.y() == 0 && (m_number == 0 || m_number == 4)) {
    int s = static_cast<int>(dc_scaler(vop.vop_quant.get(), luminance));
    // Level and predictor are quantised separately and then subtracted. With a quantiser of 10 the
    // scaler is 18, 128 becomes 7, 1024 becomes 57, and d is -50.
    d = mpeg4vop_detail::roundedQuotient(m_level, s) - mpeg4vop_detail::roundedQuotient(mpeg4vop_detail::kDcPredictor, s);
  }
  unsigned size = minBitLen(d < 0 ? -d : d);
  if (size > 12) return mpeg4vop_detail::refuse(e);
  (luminance ? Dct_dc_size_luminance_vlc : Dct_dc_size_chrominance_vlc)[size].encode(e);
  // Negative values are sent as d - 1 cut to size bits, which clears the top bit and so marks the
  // sign. For -50 the size is 6 and the bits are 13, or 001101.
  if (size > 0) e.encode(size, d > 0 ? static_cast<unsigned>(d) : static_cast<unsigned>(d - 1) & ((1u << size) - 1u));
  // A marker follows long differentials. A scaler of 1 gets there: 128 - 1024 is -896, which takes
  // 10 bits.
  if (size > 8) e.encode(1, 1);
  return true;
}

bool interlaced_information::encodeBlack(BitChunkEncoder& e, VisualObject const&, VideoObjectPlane const& vop,
                                         macroblock const& mb) {
  unsigned type = mb.derived_mb_type();
  // dct_type is present just for intra macroblocks or those with coded blocks.
  if (type == 3 || type == 4 || mb.cbp(vop)) e.encode(1, 1);   // dct_type: field DCT
  if (vop.vop_coding_type.get() != vopI) return mpeg4vop_detail::refuse(e);
  return true;
}

// Writes one macroblock in stream order: type and chrominance pattern, ac_pred_flag, luminance
// pattern, interlace bit, then the blocks. Both patterns are zero, which tells the reader that no
// AC coefficients follow.
bool macroblock_encodeBlack(macroblock& mb, BitChunkEncoder& e, VisualObject const& vo, VideoObjectPlane const& vop) {
  VideoObjectLayer const& layer = vo.video_object_layer;
  // Black pictures are intra only.
  if (vop.vop_coding_type.get() != vopI) return mpeg4vop_detail::refuse(e);
  // The constructor fills in the stuffing entry, so the intra entry has to be set before the type
  // is derived below.
  mb.m_mcbpc = Cbpc_vlc[0];   // intra, cbpc 00
  mb.m_mcbpc.encode(e);
  unsigned type = mb.derived_mb_type();
  if (!layer.short_video_header.get() && (type == 3 || type == 4)) e.encode(1, 0);   // ac_pred_flag
  if (type != 5) {
    mb.m_cbpy = Cbpy_vlc[0];   // intra, cbpy 0000
    mb.m_cbpy.encode(e);
  }
  if (type == 1 || type == 4) return mpeg4vop_detail::refuse(e);   // dquant
  if (type == 2 && !(vop.ref_select_code.get() == 3 && layer.scalability.get()) &&
      layer.sprite_enable.get() != spriteStatic)
    return mpeg4vop_detail::refuse(e);   // four motion vectors
  if (layer.interlaced.get() && !interlaced_information::encodeBlack(e, vo, vop, mb)) return false;
  VisualObject::VideoSignalType const& signal = vo.video_signal_type;
  // The full-range row needs both a signal type in the stream and a range of 1. Without a signal
  // type black is Y = 16.
  unsigned row = signal.video_signal_type.get() && signal.video_range.get() == 1 ? 1 : 0;
  // Capped at six, the number of columns in blackDc.
  unsigned count = mb.block_count.get() < 6 ? mb.block_count.get() : 6;
  for (unsigned i = 0; i < count; ++i)
    if (!block(i, blackDc[row][i]).encodeBlack(e, vo, vop, mb)) return false;
  return true;
}

// Goes through the macroblocks row by row from the top left, the order in which a reader expects
// them, and stops at the first failure.
bool combined_motion_shape_texture::encodeBlack(BitChunkEncoder& e, VisualObject const& vo,
                                                VideoObjectPlane const& vop) {
  VideoObjectLayer const& layer = vo.video_object_layer;
  unsigned width = layer.widthInMacroblocks(), height = layer.heightInMacroblocks();
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      // The position matters to the texture: block::encodeBlack() sends the nonzero differential
      // at 0,0.
      macroblock mb(x, y);
      if (!macroblock_encodeBlack(mb, e, vo, vop)) return false;
    }
  }
  return true;
}

bool motion_shape_texture::encodeBlack(BitChunkEncoder& e, VisualObject const& vo, VideoObjectPlane const& vop) {
  // Refused here because block::encodeBlack() would skip every block of such a layer and still
  // report success.
  if (vo.video_object_layer.data_partitioned.get()) return mpeg4vop_detail::refuse(e);
  return combined_motion_shape_texture::encodeBlack(e, vo, vop);
}

}  // namespace Mpeg4Parse
