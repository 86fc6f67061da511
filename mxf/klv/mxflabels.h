// Builders of the essence container and picture coding labels whose last
// octets depend on parameters. Each starts from a dictionary label, sets the
// parameter octets, then takes the version octet (7) that the dictionary
// registers for the finished label; a finished label the dictionary does not
// hold stays as built, with a debug message.
#pragma once

#include <cstdint>

#include "mxf/klv/mxftypes.h"
#include "mxf/klv/mxfulpair.h"

class MxfMpegMap : public MxfTypes::ULPair {
public:
  // The wrapping octet of the MPEG mappings.
  enum Constraint : uint32_t { frameWrapped = 1, clipWrapped = 2 };
  explicit MxfMpegMap(MxfTypes::KnownLabel label);
};

// Octet 14 = 0x60 | (stream & 0x0F), a stream of 0 counting as 1; octet 15
// the wrapping.
class MxfMpegEsMap : public MxfMpegMap {
public:
  MxfMpegEsMap(Constraint c, unsigned char stream);
};

// As MxfMpegEsMap, but a stream of 0 stays 0.
class MxfMpegEsMapV1 : public MxfMpegMap {
public:
  MxfMpegEsMapV1(Constraint c, unsigned char stream);
};

class MxfAvcBsMap : public MxfMpegMap {
public:
  MxfAvcBsMap(Constraint c, unsigned char stream);
};

class MxfAvcNalMap : public MxfMpegMap {
public:
  MxfAvcNalMap(Constraint c, unsigned char stream);
};

class MxfD10Map : public MxfTypes::ULPair {
public:
  // Rate and line-count code: 50, 40 and 30 Mb/s, 625 then 525 lines.
  enum Rate : uint32_t { rate50_625 = 1, rate50_525 = 2, rate40_625 = 3, rate40_525 = 4, rate30_625 = 5, rate30_525 = 6 };
  enum MediaType : uint32_t { definedTemplate = 1 };
  MxfD10Map(Rate r, MediaType m);
  // A copy of pair; the generic D-10 mapping label when pair is null.
  explicit MxfD10Map(MxfTypes::ULPair const* pair);
  // The rate and line-count code (octet 14).
  unsigned getRate() const { return octet(14); }
};

class MxfAvcBsCoding : public MxfTypes::ULPair {
public:
  enum Profile : uint32_t { class50 = 0x21, class100 = 0x31 };
  enum Variant : uint32_t {
    v1080i5994 = 0x01,
    v1080i50 = 0x02,
    v1080p2997 = 0x03,
    v1080p25 = 0x04,
    v720p5994 = 0x08,
    v720p50 = 0x09
  };
  MxfAvcBsCoding(Profile p, Variant v);
};

class MxfAlawEsMap : public MxfTypes::ULPair {
public:
  explicit MxfAlawEsMap(bool clipWrapped);
};

class MxfBwfEsMap : public MxfTypes::ULPair {
public:
  MxfBwfEsMap(bool clipWrapped, bool aes3);
};

// Scopes the DV parameter enumerations.
class MxfDvEsParam {
public:
  enum Framerate : uint32_t { fr525i = 1, fr625i = 2, fr720p5994 = 3, fr720p50 = 4, fr1080i5994 = 5, fr1080i50 = 6 };
  enum Bitrate : uint32_t { br25 = 1, br50 = 2, br100 = 3 };
  enum Standard : uint32_t { iec61834 = 1, smpte314 = 2 };
};

class MxfDvEsMap : public MxfTypes::ULPair, public MxfDvEsParam {
public:
  MxfDvEsMap(Framerate f, Bitrate b, Standard s, bool clipWrapped);
  MxfTypes::ULPair const& ul() const { return *this; }
};

class MxfDvEsCoding : public MxfTypes::ULPair, public MxfDvEsParam {
public:
  MxfDvEsCoding(Framerate f, Bitrate b, Standard s);
  MxfTypes::ULPair const& ul() const { return *this; }
};

class MxfJpeg2000EsMap : public MxfTypes::ULPair {
public:
  enum Wrapping : uint32_t { frameWrapped = 1, clipWrapped = 2 };
  explicit MxfJpeg2000EsMap(Wrapping w);
};

class MxfJpeg2000EsCoding : public MxfTypes::ULPair {
public:
  enum Profile : uint32_t { none = 0, cinemaEarly = 1, cinema2k = 2, cinema4k = 3, cinemaUndefined = 4 };
  // The flag is not used.
  MxfJpeg2000EsCoding(Profile p, bool flag);
};

class MxfDnxHDEsMap : public MxfTypes::ULPair {
public:
  explicit MxfDnxHDEsMap(bool clipWrapped);
  MxfTypes::ULPair const& ul() const { return *this; }
};

class MxfDnxHDEsCoding : public MxfTypes::ULPair {
public:
  enum fieldType : uint32_t { interlaced = 1, progressive = 2 };
  enum resolution : uint32_t { otherRes = 0, res1920x1080 = 1, res1280x720 = 2 };
  enum bitDepth : uint32_t { depth8 = 1, depth10 = 2 };
  MxfDnxHDEsCoding(fieldType f, resolution r, bitDepth d, unsigned frameSize);
  MxfTypes::ULPair const& ul() const { return *this; }
};
