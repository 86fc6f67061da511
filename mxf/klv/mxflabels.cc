// The label builders: each starts from its dictionary label, sets the octets
// its parameters decide, then takes the version octet the dictionary
// registers for the finished label. The parameter-to-octet mappings that are
// more than a formula live in the tables below, tried in order.
#include "mxf/klv/mxflabels.h"

#include <cstdint>

namespace mxflabels_detail {

// What a DV or DNxHD parameter set gives when no row matches.
constexpr unsigned kDvNoRow = 0x3F;
constexpr unsigned kDnxHDNoRow = 0x00;
// A standard of 0 in the DV mapping table matches any standard.
constexpr uint32_t kAnyStandard = 0;

// Octet 14 of the DV mapping label: the mapping kind by bit rate, standard
// and frame rate.
struct DvMapRow {
  uint32_t bitrate;
  uint32_t standard;
  uint32_t framerate;
  unsigned char octet;
};
constexpr DvMapRow kDvMapRows[] = {
    {MxfDvEsParam::br25, MxfDvEsParam::iec61834, MxfDvEsParam::fr525i, 0x01},
    {MxfDvEsParam::br25, MxfDvEsParam::iec61834, MxfDvEsParam::fr625i, 0x02},
    {MxfDvEsParam::br25, MxfDvEsParam::smpte314, MxfDvEsParam::fr525i, 0x40},
    {MxfDvEsParam::br25, MxfDvEsParam::smpte314, MxfDvEsParam::fr625i, 0x41},
    {MxfDvEsParam::br50, kAnyStandard, MxfDvEsParam::fr525i, 0x50},
    {MxfDvEsParam::br50, kAnyStandard, MxfDvEsParam::fr625i, 0x51},
    {MxfDvEsParam::br100, kAnyStandard, MxfDvEsParam::fr1080i5994, 0x60},
    {MxfDvEsParam::br100, kAnyStandard, MxfDvEsParam::fr1080i50, 0x61},
    {MxfDvEsParam::br100, kAnyStandard, MxfDvEsParam::fr720p5994, 0x62},
    {MxfDvEsParam::br100, kAnyStandard, MxfDvEsParam::fr720p50, 0x63},
};

// Octet 14 of the DV coding label: the variant by bit rate and frame rate
// (octet 13 names the standard).
struct DvCodingRow {
  uint32_t bitrate;
  uint32_t framerate;
  unsigned char octet;
};
constexpr DvCodingRow kDvCodingRows[] = {
    {MxfDvEsParam::br25, MxfDvEsParam::fr525i, 0x01},       {MxfDvEsParam::br25, MxfDvEsParam::fr625i, 0x02},
    {MxfDvEsParam::br50, MxfDvEsParam::fr525i, 0x03},       {MxfDvEsParam::br50, MxfDvEsParam::fr625i, 0x04},
    {MxfDvEsParam::br100, MxfDvEsParam::fr1080i5994, 0x05}, {MxfDvEsParam::br100, MxfDvEsParam::fr1080i50, 0x06},
    {MxfDvEsParam::br100, MxfDvEsParam::fr720p5994, 0x07},  {MxfDvEsParam::br100, MxfDvEsParam::fr720p50, 0x08},
};

// Octet 13 of the DNxHD coding label: the compression id by scan, picture
// size, bit depth and coded frame size. The first matching row wins.
struct DnxHDRow {
  uint32_t fieldType;
  uint32_t resolution;
  uint32_t bitDepth;
  uint32_t frameSize;
  unsigned char octet;
};
using D = MxfDnxHDEsCoding;
constexpr DnxHDRow kDnxHDRows[] = {
    {D::progressive, D::res1920x1080, D::depth10, 917504, 0x01},
    {D::progressive, D::res1920x1080, D::depth8, 606208, 0x03},
    {D::progressive, D::res1920x1080, D::depth8, 917504, 0x04},
    {D::interlaced, D::res1920x1080, D::depth10, 917504, 0x07},
    {D::interlaced, D::res1920x1080, D::depth8, 606208, 0x08},
    {D::interlaced, D::res1920x1080, D::depth8, 917504, 0x09},
    {D::progressive, D::res1280x720, D::depth10, 458752, 0x10},
    {D::progressive, D::res1280x720, D::depth8, 458752, 0x11},
    {D::progressive, D::res1280x720, D::depth8, 303104, 0x12},
    {D::progressive, D::res1920x1080, D::depth8, 188416, 0x13},
};

// Octet 15 of the JPEG 2000 coding label by profile; any other profile
// (plain ISO/IEC 15444-1 among them) gives 0x00.
struct J2kProfileRow {
  uint32_t profile;
  unsigned char octet;
};
constexpr J2kProfileRow kJ2kProfileRows[] = {
    {MxfJpeg2000EsCoding::cinemaEarly, 0x01},
    {MxfJpeg2000EsCoding::cinema2k, 0x03},
    {MxfJpeg2000EsCoding::cinema4k, 0x04},
    {MxfJpeg2000EsCoding::cinemaUndefined, 0x7F},
};

// The octet of the first row that matches; fallback when none does.
template <class Row, size_t N, class Match>
unsigned firstMatch(Row const (&rows)[N], Match match, unsigned fallback) {
  for (Row const& r : rows)
    if (match(r)) return r.octet;
  return fallback;
}

// The stream octet of the MPEG mappings: 0x60 with the stream number in the
// low nibble; with zeroIsOne a stream of 0 counts as stream 1.
unsigned streamOctet(unsigned char stream, bool zeroIsOne) {
  unsigned const s = stream == 0 && zeroIsOne ? 1u : stream;
  return 0x60 | (s & 0x0F);
}

}  // namespace mxflabels_detail

MxfMpegMap::MxfMpegMap(MxfTypes::KnownLabel label) : MxfTypes::ULPair(label) {}

MxfMpegEsMap::MxfMpegEsMap(Constraint c, unsigned char stream) : MxfMpegMap(MxfTypes::mpegEsMap) {
  setOctet(14, mxflabels_detail::streamOctet(stream, true));
  setOctet(15, c);
  updateVersionFromDictionary();
}

MxfMpegEsMapV1::MxfMpegEsMapV1(Constraint c, unsigned char stream) : MxfMpegMap(MxfTypes::mpegEsMapV1) {
  setOctet(14, mxflabels_detail::streamOctet(stream, false));
  setOctet(15, c);
  updateVersionFromDictionary();
}

MxfAvcBsMap::MxfAvcBsMap(Constraint c, unsigned char stream) : MxfMpegMap(MxfTypes::avcBsMap) {
  setOctet(14, mxflabels_detail::streamOctet(stream, true));
  setOctet(15, c);
  updateVersionFromDictionary();
}

MxfAvcNalMap::MxfAvcNalMap(Constraint c, unsigned char stream) : MxfMpegMap(MxfTypes::avcNalMap) {
  setOctet(14, mxflabels_detail::streamOctet(stream, true));
  setOctet(15, c);
  updateVersionFromDictionary();
}

MxfD10Map::MxfD10Map(Rate r, MediaType m) : MxfTypes::ULPair(MxfTypes::d10Map) {
  setOctet(14, r);
  setOctet(15, m);
  updateVersionFromDictionary();
}

MxfD10Map::MxfD10Map(MxfTypes::ULPair const* pair)
    : MxfTypes::ULPair(pair ? *pair : MxfTypes::ULPair(MxfTypes::d10Map)) {}

MxfAvcBsCoding::MxfAvcBsCoding(Profile p, Variant v) : MxfTypes::ULPair(MxfTypes::kl1131) {
  setOctet(14, p);
  setOctet(15, v);
  updateVersionFromDictionary();
}

MxfAlawEsMap::MxfAlawEsMap(bool clipWrapped) : MxfTypes::ULPair(MxfTypes::alawMap) {
  setOctet(14, clipWrapped ? 0x02 : 0x01);
  updateVersionFromDictionary();
}

MxfBwfEsMap::MxfBwfEsMap(bool clipWrapped, bool aes3) : MxfTypes::ULPair(MxfTypes::aesBwfMap) {
  // BWF frame, BWF clip, AES3 frame, AES3 clip.
  setOctet(14, (aes3 ? 0x03 : 0x01) + (clipWrapped ? 1 : 0));
  updateVersionFromDictionary();
}

MxfDvEsMap::MxfDvEsMap(Framerate f, Bitrate b, Standard s, bool clipWrapped) : MxfTypes::ULPair(MxfTypes::dvMap) {
  using namespace mxflabels_detail;
  setOctet(14, firstMatch(
                   kDvMapRows,
                   [&](DvMapRow const& r) {
                     return r.bitrate == b && r.framerate == f && (r.standard == kAnyStandard || r.standard == s);
                   },
                   kDvNoRow));
  setOctet(15, clipWrapped ? 0x02 : 0x01);
  updateVersionFromDictionary();
}

MxfDvEsCoding::MxfDvEsCoding(Framerate f, Bitrate b, Standard s) : MxfTypes::ULPair(MxfTypes::kl1143) {
  using namespace mxflabels_detail;
  setOctet(13, s);
  setOctet(14, firstMatch(
                   kDvCodingRows, [&](DvCodingRow const& r) { return r.bitrate == b && r.framerate == f; },
                   kDvNoRow));
  setOctet(15, 0x00);
  updateVersionFromDictionary();
}

MxfJpeg2000EsMap::MxfJpeg2000EsMap(Wrapping w) : MxfTypes::ULPair(MxfTypes::jpeg2000Map) {
  setOctet(14, w);
  updateVersionFromDictionary();
}

MxfJpeg2000EsCoding::MxfJpeg2000EsCoding(Profile p, bool) : MxfTypes::ULPair(MxfTypes::kl1158) {
  using namespace mxflabels_detail;
  setOctet(14, 0x01);
  setOctet(15, firstMatch(
                   kJ2kProfileRows, [&](J2kProfileRow const& r) { return r.profile == p; }, 0x00));
  updateVersionFromDictionary();
}

MxfDnxHDEsMap::MxfDnxHDEsMap(bool clipWrapped) : MxfTypes::ULPair(MxfTypes::DnxHDMap) {
  setOctet(14, clipWrapped ? 0x02 : 0x01);
  updateVersionFromDictionary();
}

MxfDnxHDEsCoding::MxfDnxHDEsCoding(fieldType f, resolution r, bitDepth d, unsigned frameSize)
    : MxfTypes::ULPair(MxfTypes::kl1156) {
  using namespace mxflabels_detail;
  setOctet(13, firstMatch(
                   kDnxHDRows,
                   [&](DnxHDRow const& row) {
                     return row.fieldType == f && row.resolution == r && row.bitDepth == d &&
                            row.frameSize == frameSize;
                   },
                   kDnxHDNoRow));
  updateVersionFromDictionary();
}
