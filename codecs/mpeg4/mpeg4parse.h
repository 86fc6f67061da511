// The header syntax of MPEG-4 visual elementary streams (ISO/IEC 14496-2) as
// typed records: every field is a small syntax element that knows its width
// and default, reads itself from a BitChunkParser and writes itself into a
// BitChunkEncoder. The records decode the headers a caller found with
// nextStartCode, print one-line texts for tracing (mpeg4HdrFields) and
// encode themselves for the black frames the library writes. Picture data
// is never decoded.
//
// Calling order for a stream: scan with nextStartCode; on 0xB0 decode a
// VisualObjectSequence (which goes on through its user data, the visual
// object, the video object start code and the video object layer); on 0xB3
// a GroupOfVop; on 0xB6 a VideoObjectPlane against the current layer; on
// 0xB1 reset the sequence.
//
// There are no result codes: a header the decoder refuses invalidates the
// parser (all remaining input is dropped), so the next scan finds the end;
// an encoder refusal ends the encoder's output where it stands, and the
// encode functions answer false from then on.
//
// Records are plain values used by one thread at a time.
#pragma once

#include <cstdint>
#include <type_traits>

#include "foundation/autoptr.h"
#include "foundation/fixedpoint.h"
#include "mediatypes.h"
#include "streams/bitcoder.h"
#include "streams/bitparse.h"
#include "codecs/common/valueops.h"

namespace Mpeg4Parse {

// ---- Header values: the codes of the syntax elements of ISO/IEC 14496-2.
// Enumerated fields default to an absent value, so isDefault() means "not
// decoded".

enum Mp4StartCode : uint32_t {
  video_object_start_code = 0x100,         // to 0x11F: the object id in the low 5 bits
  video_object_start_code_last = 0x11F,
  video_object_layer_start_code = 0x120,   // to 0x12F: the layer id in the low 4 bits
  video_object_layer_start_code_last = 0x12F,
  visual_object_sequence_start_code = 0x1B0,
  visual_object_sequence_end_code = 0x1B1,
  user_data_start_code = 0x1B2,
  group_of_vop_start_code = 0x1B3,
  visual_object_start_code = 0x1B5,
  vop_start_code = 0x1B6,
  mp4StartCodeAbsent = 0xFFFFFFFF,
};

// The byte after the 00 00 01 prefix.
enum Mp4StartCodeVal : uint32_t {
  scvVideoObject = 0x00,        // to 0x1F
  scvVideoObjectLast = 0x1F,
  scvVideoObjectLayer = 0x20,   // to 0x2F
  scvVisualObjectSequence = 0xB0,
  scvVisualObjectSequenceEnd = 0xB1,
  scvUserData = 0xB2,
  scvGroupOfVop = 0xB3,
  scvVisualObject = 0xB5,
  scvVop = 0xB6,
  scvNone = 0xFFFFFFFF,         // no start code before the end of the input
};
typedef Mp4StartCodeVal Mpeg4StartCodeVal;

enum Mp4ProfileId : uint32_t { mp4ProfileAbsent = 0xFFFFFFFF };
enum Mpeg4VisualObjectType : int32_t { visualObjectTypeAbsent = -1, visualObjectVideo = 1, visualObjectStillTexture = 2 };
enum Mpeg4VideoFormat : int32_t { videoFormatAbsent = -1 };
enum Mpeg4ColourPrimaries : int32_t { colourPrimariesAbsent = -1 };
enum Mpeg4TransferCharacteristics : int32_t { transferCharacteristicsAbsent = -1 };
enum Mpeg4MatrixCoefficients : int32_t { matrixCoefficientsAbsent = -1 };
enum Mpeg4VideoObjectType : int32_t { videoObjectTypeAbsent = -1, videoObjectSimple = 1 };
enum Mpeg4AspectRatioInfo : int32_t { aspectRatioAbsent = -1, aspectRatioSquare = 1, aspectRatioExtendedPar = 15 };
enum Mpeg4ChromaFormat : int32_t { chromaFormatAbsent = -1, chromaFormat420 = 1 };
enum Mpeg4VideoObjectLayerShape : int32_t {
  shapeAbsent = -1,
  shapeRectangular = 0,
  shapeBinary = 1,
  shapeBinaryOnly = 2,
  shapeGreyscale = 3,
};
enum Mpeg4SpriteEnable : int32_t { spriteNotUsed = 0, spriteStatic = 1, spriteGmc = 2 };
enum Mp4VopCodingType : int32_t { vopCodingAbsent = -1, vopI = 0, vopP = 1, vopB = 2, vopS = 3 };
enum Mpeg4_intra_dc_vlc_thr : int32_t { intraDcVlcThrAbsent = -1, intraDcVlcThrAlways = 0 };

// ---- Syntax elements

// The base of every element: its width in bits.
template <unsigned N> struct SyntaxElem {
  static constexpr unsigned nBits() { return N; }
};

// An ordinary field of N bits holding a T with default D. The value is the
// first field (FirstFieldValue), which also gives the conversion to T.
template <unsigned N, class T, T D = T()>
class DataElem : public FirstFieldValue<T>, public SyntaxElem<N> {
public:
  DataElem() { this->value = D; }
  DataElem(T v) { this->value = v; }
  DataElem(DataElem const&) = default;
  DataElem& operator=(DataElem const&) = default;
  DataElem& operator=(T v) {
    this->value = v;
    return *this;
  }

  void set(T v) { this->value = v; }
  T get() const { return this->value; }
  void reset() { this->value = D; }
  bool isDefault() const { return this->value == D; }
  static T getDefault() { return D; }

  // N bits; a bool takes any non-zero value as true.
  void decode(BitChunkParser& p) { this->value = fromBits(p.decode(N)); }
  void encode(BitChunkEncoder& e) const { e.encode(N, toBits(this->value)); }
  // Gives the N bits just read back to the parser and stores the default.
  void pushBack(BitChunkParser& p) {
    p.pushBackCacheBits(N);
    this->value = D;
  }

  static T fromBits(unsigned v) {
    if constexpr (std::is_same_v<T, bool>)
      return v != 0;
    else
      return static_cast<T>(v);
  }
  static unsigned toBits(T v) { return static_cast<unsigned>(v); }
};

// The number of significant bits of a non-negative value (0 for 0).
unsigned minBitLen(unsigned short v);
unsigned minBitLen(int v);

// vop_time_increment_resolution: the value and the width of the time
// increments it governs, the bits for every value from 0 to value - 1, at
// least 1 (30000 gives 15, 25 gives 5, 1 and 0 give 1).
template <unsigned N, class T, T D>
class CountedDataElem : public DataElem<N, T, D> {
  typedef DataElem<N, T, D> Base;

public:
  CountedDataElem() { recount(); }
  CountedDataElem(T v) : Base(v) { recount(); }
  CountedDataElem(CountedDataElem const&) = default;
  CountedDataElem& operator=(CountedDataElem const&) = default;
  CountedDataElem& operator=(T v) {
    set(v);
    return *this;
  }
  void set(T v) {
    Base::set(v);
    recount();
  }
  void reset() {
    Base::reset();
    recount();
  }
  void decode(BitChunkParser& p) {
    Base::decode(p);
    recount();
  }
  unsigned nCountedBits() const { return m_countedBits; }

private:
  void recount() {
    unsigned v = static_cast<unsigned>(this->value);
    m_countedBits = v <= 1 ? 1 : minBitLen(static_cast<int>(v - 1));
  }
  unsigned m_countedBits = 1;
};

// A field whose width, Min to Max bits, other fields decide: decode clamps
// the width it is given, encode writes exactly the bits it is given.
template <unsigned Min, unsigned Max, class T, T D>
class VarlenDataElem : public DataElem<Max, T, D> {
  typedef DataElem<Max, T, D> Base;

public:
  VarlenDataElem() = default;
  VarlenDataElem(T v) : Base(v) {}
  using Base::operator=;
  void decode(BitChunkParser& p, unsigned n) {
    n = n < Min ? Min : n > Max ? Max : n;
    this->value = Base::fromBits(p.decode(n));
  }
  void encode(BitChunkEncoder& e, unsigned n) const { e.encode(n, Base::toBits(this->value)); }
  void decode(BitChunkParser&) = delete;
  void encode(BitChunkEncoder&) const = delete;
};

// A bit that must be 1. Decoding a 0 from real data prints "error: invalid
// marker_bit @ %llu.%u\n" (offset and cached bits) once and invalidates the
// parser; a bit read past the end of the data is the end, not an error.
// Encoding always writes 1.
class MarkerBit : public DataElem<1, bool, true> {
public:
  MarkerBit() : DataElem<1, bool, true>(true) {}
  void decode(BitChunkParser& p);
  void encode(BitChunkEncoder& e) const { e.encode(1, 1); }
};

// ---- Alignment and the start-code scan

// The value byte of the next start code (0 to 255), the parser standing
// after it; scvNone when the input ends, with nothing left unread. Works on
// the parser's segments in place, finds prefixes split across segments and
// allocates nothing.
Mp4StartCodeVal nextStartCode(BitChunkParser& p);
// Reads the zero bit and drops the rest of the current byte.
void next_start_code(BitChunkParser& p);
// The standard's stuffing: a 0 bit, then 1 bits to the byte boundary.
void next_start_code_en(BitChunkEncoder& e);
// 1 bits to the byte boundary (none when aligned), then the 32-bit code.
void encode_start_code(BitChunkEncoder& e, Mp4StartCode code);
// Drops all remaining input: every later read finds the end of the data.
void invalidateParser(BitChunkParser& p);
// Ends the output where it stands.
void invalidateEncoder(BitChunkEncoder& e);
// Whether the parser has read beyond the end of its data.
bool pastEnd(BitChunkParser const& p);

// Whether mpeg4HdrFields asks for the header trace, and the trace line.
bool traceHeaders();
void traceHeader(AutoPtr<char> const& text);

// ---- Records

// Skips user data blocks: the start code that follows them is left unread.
struct UserData {
  DataElem<32, unsigned, 0u> last_start_code;

  void decode(BitChunkParser& p);
  bool encode(BitChunkEncoder&) const { return true; }   // user data is never written
  void reset() { last_start_code.reset(); }
};

struct VideoObjectLayer {
  struct BitRate {
    unsigned value = 0;   // bits per second
    void decode(BitChunkParser& p);
    void encode(BitChunkEncoder& e) const;
  };
  struct VbvBufferSize {
    unsigned value = 0;   // units of 16384 bits
    void decode(BitChunkParser& p);
    void encode(BitChunkEncoder& e) const;
  };
  struct VbvOccupancy {
    unsigned value = 0;   // units of 64 bits
    void decode(BitChunkParser& p);
    void encode(BitChunkEncoder& e) const;
  };

  // From the 32-bit start code on; version is the visual object's verid.
  void decode(BitChunkParser& p, unsigned char version);
  // Answers false once the encoder was invalidated.
  bool encode(BitChunkEncoder& e) const;
  void reset() { *this = VideoObjectLayer(); }
  bool isPresent() const { return !video_object_layer_shape.isDefault(); }
  // The last decode reached the end of the header inside the data and
  // accepted its syntax.
  bool isAccepted() const { return m_accepted; }
  // What the last decode refused the layer for ("data partitioning"), or
  // null when it refused nothing of the syntax.
  char const* refusedFor() const { return m_refusedFor; }
  AutoPtr<char> toString() const;

  unsigned short assumedFixedVopTimeIncrement() const;
  FixedPoint<16u> realFrameRate() const;
  MediaVideoRate videoRate() const;
  unsigned widthInMacroblocks() const { return (video_object_layer_width.get() + 15u) / 16u; }
  unsigned heightInMacroblocks() const { return (video_object_layer_height.get() + 15u) / 16u; }
  void video_object_layer_id(unsigned char id) {
    video_object_layer_start_code = static_cast<Mp4StartCode>(Mpeg4Parse::video_object_layer_start_code + (id & 15u));
  }

  DataElem<1, bool, false> short_video_header;
  DataElem<32, Mp4StartCode, mp4StartCodeAbsent> video_object_layer_start_code;
  DataElem<1, bool, false> random_accessible_vol;
  DataElem<8, Mpeg4VideoObjectType, videoObjectTypeAbsent> video_object_type_indication;
  DataElem<1, bool, false> is_object_layer_identifier;
  DataElem<4, unsigned char, 0> video_object_layer_verid;
  DataElem<3, unsigned char, 0> video_object_layer_priority;
  DataElem<4, Mpeg4AspectRatioInfo, aspectRatioAbsent> aspect_ratio_info;
  DataElem<8, unsigned char, 0> par_width;
  DataElem<8, unsigned char, 0> par_height;
  DataElem<1, bool, false> vol_control_parameters;
  DataElem<2, Mpeg4ChromaFormat, chromaFormatAbsent> chroma_format;
  DataElem<1, bool, false> low_delay;
  DataElem<1, bool, false> vbv_parameters;
  BitRate bit_rate;
  VbvBufferSize vbv_buffer_size;
  VbvOccupancy vbv_occupancy;
  DataElem<2, Mpeg4VideoObjectLayerShape, shapeAbsent> video_object_layer_shape;
  DataElem<4, unsigned char, 0> video_object_layer_shape_extension;
  MarkerBit marker_bit1;
  CountedDataElem<16, unsigned short, 0> vop_time_increment_resolution;
  MarkerBit marker_bit2;
  DataElem<1, bool, false> fixed_vop_rate;
  VarlenDataElem<1, 16, unsigned short, 0> fixed_vop_time_increment;
  MarkerBit marker_bit3;
  DataElem<13, unsigned short, 0> video_object_layer_width;
  MarkerBit marker_bit4;
  DataElem<13, unsigned short, 0> video_object_layer_height;
  MarkerBit marker_bit5;
  DataElem<1, bool, false> interlaced;
  DataElem<1, bool, false> obmc_disable;
  VarlenDataElem<1, 2, Mpeg4SpriteEnable, spriteNotUsed> sprite_enable;
  DataElem<1, bool, false> not_8_bit;
  DataElem<4, unsigned char, 5> quant_precision;
  DataElem<4, unsigned char, 0> bits_per_pixel;
  DataElem<1, bool, false> quant_type;
  DataElem<1, bool, false> quarter_sample;
  DataElem<1, bool, true> complexity_estimation_disable;
  DataElem<1, bool, false> resync_marker_disable;
  DataElem<1, bool, false> data_partitioned;
  DataElem<1, bool, false> reversible_vlc;
  DataElem<1, bool, false> newpred_enable;
  DataElem<2, unsigned char, 0> requested_upstream_message_type;
  DataElem<1, bool, false> newpred_segment_type;
  DataElem<1, bool, false> reduced_resolution_vop_enable;
  DataElem<1, bool, false> scalability;

private:
  bool m_accepted = false;
  char const* m_refusedFor = nullptr;
};

struct VisualObject {
  struct VideoSignalType {
    void decode(BitChunkParser& p);
    void encode(BitChunkEncoder& e) const;
    void reset() { *this = VideoSignalType(); }
    bool isPresent() const { return video_signal_type.get(); }
    AutoPtr<char> toString() const;

    DataElem<1, bool, false> video_signal_type;
    DataElem<3, Mpeg4VideoFormat, videoFormatAbsent> video_format;
    DataElem<1, unsigned char, 0> video_range;
    DataElem<1, bool, false> colour_description;
    DataElem<8, Mpeg4ColourPrimaries, colourPrimariesAbsent> colour_primaries;
    DataElem<8, Mpeg4TransferCharacteristics, transferCharacteristicsAbsent> transfer_characteristics;
    DataElem<8, Mpeg4MatrixCoefficients, matrixCoefficientsAbsent> matrix_coefficients;
  };

  // From the 0x1B5 start code on.
  void decode(BitChunkParser& p);
  bool encode(BitChunkEncoder& e) const;
  void reset() { *this = VisualObject(); }
  AutoPtr<char> toString() const;
  bool isVideo() const { return visual_object_type.get() == visualObjectVideo; }
  bool hasSignalType() const {
    Mpeg4VisualObjectType t = visual_object_type.get();
    return t == visualObjectVideo || t == visualObjectStillTexture;
  }

  DataElem<32, Mp4StartCode, mp4StartCodeAbsent> visual_object_start_code;
  DataElem<1, bool, false> is_visual_object_identifier;
  DataElem<4, unsigned char, 0> visual_object_verid;
  DataElem<3, unsigned char, 0> visual_object_priority;
  DataElem<4, Mpeg4VisualObjectType, visualObjectTypeAbsent> visual_object_type;
  VideoSignalType video_signal_type;
  UserData user_data;
  VideoObjectLayer video_object_layer;
};

struct VisualObjectSequence {
  // Just after the 0x1B0 start code.
  void decode(BitChunkParser& p);
  bool encode(BitChunkEncoder& e) const;
  void reset() {
    visual_object.reset();
    profile_and_level_indication.reset();
    user_data.reset();
  }
  bool isPresent() const { return !profile_and_level_indication.isDefault(); }
  AutoPtr<char> toString() const;
  VideoObjectLayer& videoObjectLayer() { return visual_object.video_object_layer; }
  VideoObjectLayer const& videoObjectLayer() const { return visual_object.video_object_layer; }

  DataElem<8, Mp4ProfileId, mp4ProfileAbsent> profile_and_level_indication;
  UserData user_data;
  VisualObject visual_object;
};

struct GroupOfVop {
  struct Timecode {
    void decode(BitChunkParser& p);
    void encode(BitChunkEncoder& e) const;
    AutoPtr<char> toString() const;
    unsigned getSeconds() const {
      return (time_code_hours.get() * 60u + time_code_minutes.get()) * 60u + time_code_seconds.get();
    }

    DataElem<5, unsigned char, 0> time_code_hours;
    DataElem<6, unsigned char, 0> time_code_minutes;
    MarkerBit marker_bit;
    DataElem<6, unsigned char, 0> time_code_seconds;
  };

  // Just after the 0x1B3 start code; no alignment follows.
  void decode(BitChunkParser& p);
  bool encode(BitChunkEncoder& e) const;
  AutoPtr<char> toString() const;

  Timecode time_code;
  DataElem<1, bool, false> closed_gov;
  DataElem<1, bool, false> broken_link;
};

struct VideoObjectPlane {
  // The number of 1 bits of modulo_time_base: count + 1 bits as coded.
  class ModuloTimeBase : public DataElem<0, unsigned, 0u> {
  public:
    void decode(BitChunkParser& p);
    void encode(BitChunkEncoder& e) const;
  };

  // The leading fields, up to vop_coded; the parser stands just after the
  // 0x1B6 start code.
  void decode(BitChunkParser& p, VideoObjectLayer const& layer);
  // The start code and the header of a rectangular layer.
  bool encode(BitChunkEncoder& e, VideoObjectLayer const& layer) const;
  bool isPresent() const { return !vop_time_increment.isDefault(); }
  AutoPtr<char> toString() const;

  DataElem<2, Mp4VopCodingType, vopCodingAbsent> vop_coding_type;
  ModuloTimeBase modulo_time_base;
  MarkerBit marker_bit1;
  VarlenDataElem<1, 16, unsigned short, 0xFFFF> vop_time_increment;
  MarkerBit marker_bit2;
  DataElem<1, bool, false> vop_coded;
  VarlenDataElem<4, 15, unsigned short, 0> vop_id;
  DataElem<1, bool, false> vop_id_for_prediction_indication;
  VarlenDataElem<4, 15, unsigned short, 0> vop_id_for_prediction;
  MarkerBit marker_bit3;
  DataElem<1, bool, false> vop_rounding_type;
  DataElem<1, bool, false> vop_reduced_resolution;
  DataElem<3, Mpeg4_intra_dc_vlc_thr, intraDcVlcThrAbsent> intra_dc_vlc_thr;
  DataElem<1, bool, false> top_field_first;
  DataElem<1, bool, false> alternate_vertical_scan_flag;
  VarlenDataElem<3, 9, unsigned short, 0> vop_quant;
  DataElem<3, unsigned char, 0> vop_fcode_forward;
  DataElem<3, unsigned char, 0> vop_fcode_backward;
  DataElem<2, unsigned char, 0> ref_select_code;
};

// ---- The black-frame encoder: the texture of an intra VOP whose every
// macroblock is flat black. Every function answers false once the encoder
// was invalidated (an unsupported case).

// One packed variable-length code: bits 0-7 the code, 8-15 its length, 16-23
// the value it stands for, 28-31 the macroblock type of an mcbpc code.
template <unsigned Min, unsigned Max, class E, E D>
class VLC {
public:
  constexpr VLC(uint32_t packed = 0) : m_packed(packed) {}
  static constexpr uint32_t pack(unsigned code, unsigned len, unsigned value, unsigned mbType = 0) {
    return (code & 0xFFu) | (len & 0xFFu) << 8 | (value & 0xFFu) << 16 | (mbType & 0xFu) << 28;
  }
  unsigned code() const { return m_packed & 0xFFu; }
  unsigned len() const { return m_packed >> 8 & 0xFFu; }
  E value() const { return static_cast<E>(m_packed >> 16 & 0xFFu); }
  unsigned mask() const { return (1u << static_cast<unsigned>(value())) - 1u; }
  void encode(BitChunkEncoder& e) const { e.encode(len(), code()); }

protected:
  uint32_t m_packed;
};

// mcbpc of I-VOPs (Table B-6).
class Cbpc : public VLC<1, 9, unsigned, 0u> {
public:
  using VLC::VLC;
  unsigned mb_type() const { return m_packed >> 28; }
};
typedef VLC<1, 6, unsigned, 0u> Cbpy;
typedef VLC<2, 11, unsigned, 0u> Dct_dc_size;

extern Cbpc const Cbpc_vlc[9];                          // [4 x type + cbpc] of types 3 and 4, then stuffing
extern Cbpy const Cbpy_vlc[16];                         // intra, by cbpy
extern Dct_dc_size const Dct_dc_size_luminance_vlc[13];  // by size
extern Dct_dc_size const Dct_dc_size_chrominance_vlc[13];

// The DC levels of black (8 times the sample value): row 0 studio range,
// row 1 full range (a video signal type with video_range 1).
extern short const blackDc[2][6];

struct macroblock {
  macroblock(unsigned x, unsigned y);

  unsigned x() const { return m_x; }
  unsigned y() const { return m_y; }
  Cbpc const& mcbpc() const { return m_mcbpc; }
  Cbpy const& cbpy() const { return m_cbpy; }
  unsigned derived_mb_type() const { return m_mcbpc.mb_type(); }
  bool transparent_mb() const { return false; }
  bool use_intra_dc_vlc(VideoObjectPlane const& vop) const { return vop.intra_dc_vlc_thr.get() == intraDcVlcThrAlways; }
  bool cbp(VideoObjectPlane const& vop) const { return vop.vop_coding_type.get() == vopI || !not_coded.get(); }

  unsigned m_x;
  unsigned m_y;
  Cbpc m_mcbpc;
  Cbpy m_cbpy;
  DataElem<32, unsigned, 6u> block_count;
  DataElem<1, bool, false> not_coded;
};

struct block {
  block(unsigned number, short level) : m_number(number), m_level(level) {}
  bool encodeBlack(BitChunkEncoder& e, VisualObject const& vo, VideoObjectPlane const& vop,
                   macroblock const& mb) const;

  unsigned m_number;   // 0 to 3 luminance, 4 Cb, 5 Cr
  short m_level;       // the unquantised DC value
};

bool macroblock_encodeBlack(macroblock& mb, BitChunkEncoder& e, VisualObject const& vo, VideoObjectPlane const& vop);

struct interlaced_information {
  static bool encodeBlack(BitChunkEncoder& e, VisualObject const& vo, VideoObjectPlane const& vop,
                          macroblock const& mb);
};
struct combined_motion_shape_texture {
  static bool encodeBlack(BitChunkEncoder& e, VisualObject const& vo, VideoObjectPlane const& vop);
};
struct motion_shape_texture {
  static bool encodeBlack(BitChunkEncoder& e, VisualObject const& vo, VideoObjectPlane const& vop);
};

// The DC scaler of a quantiser (Table 7-1; q = 0 gives 1).
unsigned dc_scaler(unsigned q, bool luminance);

}  // namespace Mpeg4Parse
