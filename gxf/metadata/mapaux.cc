// What the map's track descriptions mean: video format and rates, the
// auxiliary information of DV, AVC-Intra, ancillary data and MPEG tracks,
// aspect ratio and bit rate.
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "foundation/fixedpoint.h"
#include "gxf/metadata/mappacket.h"

namespace GxfTypes {

namespace mapaux_detail {

using Fixed = FixedPoint<16u>;

// Turns the type, tags and auxiliary information of map tracks into frame and field rates, raster
// sizes, aspect ratio and bit rate, and writes a changed aspect ratio back. Constant tables hold
// what follows from a type or code alone; for the frame rate a tag comes before the table. The
// MPEG text is parsed by init and its numbers stay with the track, while the DV, AVC-Intra and
// ancillary forms are built from the aux tag when a method needs them. Bit rates rest on the rate
// and field methods. For a whole set of tracks one track speaks, with 29.97 frames as the
// fallback.
bool isOneOf(TrackMediaType t, std::initializer_list<unsigned> set) {
  for (unsigned v : set)
    if (t == v) return true;
  return false;
}

// The frame rate of a track without a rate tag.
struct DefaultRate {
  TrackMediaType type;
  FrameRate rate;
};
// Searched by getFrameRate once the tag is missing. A type without an entry, such as the sound
// types, ends as frameRateNA there, so a new video type needs its row here.
constexpr DefaultRate kDefaultRates[] = {
    {tmtMotionJpeg525, frameRate2997}, {tmtTimecode525, frameRate2997}, {tmtMpeg2_525, frameRate2997},
    {tmtDv25_525, frameRate2997},      {tmtDv50_525, frameRate2997},    {tmtMpeg1_525, frameRate2997},
    {tmtMotionJpeg625, frameRate25},   {tmtTimecode625, frameRate25},   {tmtMpeg2_625, frameRate25},
    {tmtDv25_625, frameRate25},        {tmtDv50_625, frameRate25},      {tmtMpeg1_625, frameRate25},
    {tmtMpeg2Hd, frameRate2997},       {tmtDv100, frameRate2997},       {tmtAvci, frameRate2997},
};

// Lines and width by the "lines" code.
struct Raster {
  int code;
  unsigned lines;
  unsigned width;
};
constexpr Raster kRasters[] = {
    {lines525, 480, 720}, {lines625, 576, 720}, {lines1920x1080, 1080, 1920}, {lines720, 720, 1280},
    {lines1440x1080, 1080, 1440},
};

// Fixed bit rates by media type.
struct FixedRate {
  TrackMediaType type;
  unsigned rate;
};
constexpr FixedRate kFixedRates[] = {
    {tmtAudioPcm24, 1152000}, {tmtCompressedAudio, 1152000}, {tmtAudioPcm16, 768000}, {tmtAc3_16bit, 768000},
    {tmtDv25_625, 28800000},  {tmtDv50_625, 57600000},
};

// AVC-Intra bytes per field by class and lines, at 59.94/29.97 and 50/25.
struct AvciRate {
  // cls is matched with getClassEncoding and lines with getNumLines; both must fit, or getBitrate
  // goes on to its report of a zero rate.
  unsigned cls;
  unsigned lines;
  unsigned ntsc;
  unsigned pal;
};
constexpr AvciRate kAvciRates[] = {
    {2, 1080, 3702784, 4472832}, {2, 720, 1847296, 2232320}, {1, 1080, 1785856, 2170880}, {1, 720, 888832, 1081344},
};

// n x (num / 1001) in the fixed arithmetic, the integer part.
unsigned ntscProduct(unsigned n, unsigned num) { return (Fixed(n) * (Fixed(num) / Fixed(1001))).uint32Value(); }

void reportBitrate(int code, char const* text) { gxfReport(code, GXF_WHERE, text); }

// A whole number of the MPEG auxiliary text, at most limit in size either
// way: the values multiply (lines and pixels by 16), so a text number is
// bounded before any arithmetic. Text after the digits is ignored, as it
// always was; no digits or a number out of bounds is refused with a reason.
bool auxNumber(char const* key, char const* value, long limit, int32_t& out) {
  // strtol sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
  // number. With limit 65535, "12x" gives 12, while "65536" and "x12" are refused and out keeps
  // what the caller had.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(value, &end, 10);
  if (end == value || errno == ERANGE || v > limit || v < -limit) {
    gxfReport(GxfOpSubsystem::badDecodeData, GXF_WHERE,
              FormatStr("MpegAuxInfo: \"%s %s\" is no number within +-%ld: value refused", key, value, limit).get());
    return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

// Lines and pixels are given in 16s; any number a picture could have.
constexpr long kMaxSixteens = 0xFFFF;
// The check is symmetric, so the lowest 32-bit value, -2147483648, is refused too.
constexpr long kMaxAuxInt = 0x7FFFFFFF;

}  // namespace mapaux_detail

using namespace mapaux_detail;

// ---- MpegAuxInfo -----------------------------------------------------------

void MapPacket::MpegAuxInfo::init(char const* text) {
  // Null or empty text leaves the object invalid, with its raw text and numbers untouched. Other
  // text is kept whole in raw_, since setAspectRatio edits it and the track's copy constructor
  // parses it again.
  valid_ = false;
  if (!text || !*text) return;
  raw_ = text;
  std::vector<std::string> lines;
  strSplit(lines, raw_, "\n");
  struct IntField {
    char const* key;
    int32_t MpegAuxInfo::*field;
  };
  static constexpr IntField kInts[] = {
      {"Ver", &MpegAuxInfo::ver_},   {"Ipg", &MpegAuxInfo::ipg_}, {"Ppi", &MpegAuxInfo::ppi_},
      {"Bpiop", &MpegAuxInfo::bpiop_}, {"Pix", &MpegAuxInfo::pix_}, {"Cf", &MpegAuxInfo::cf_},
      {"Cg", &MpegAuxInfo::cg_},     {"Sl", &MpegAuxInfo::sl_},   {"f1", &MpegAuxInfo::f1_},
      {"cbpg", &MpegAuxInfo::cbpg_}, {"ar", &MpegAuxInfo::ar_},
  };
  for (std::string const& line : lines) {
    std::vector<std::string> kv;
    strSplit(kv, line, " ");
    // A line must split into exactly a key and a value. The first one that does not ends the
    // parse; numbers read before it stay.
    if (kv.size() != 2) {
      gxfReport(GxfOpSubsystem::internalError, GXF_WHERE, "init");
      return;
    }
    char const* key = kv[0].c_str();
    char const* value = kv[1].c_str();
    bool known = true;
    if (striCmp(key, "Br") == 0) {
      // atof gives 0 for text that is no number and reports nothing; getBitrate cuts the value to
      // an unsigned later.
      br_ = atof(value);
    } else if (striCmp(key, "nl16") == 0) {
      int32_t n = 0;
      // 65535 * 16 is 1048560, well within 32 bits. "nl16 68" gives 1088 lines; a refused value
      // leaves lines_ as it was.
      if (auxNumber(key, value, kMaxSixteens, n)) lines_ = n * 16;
    } else if (striCmp(key, "np16") == 0 || striCmp(key, "bit") == 0) {
      // np16 and bit both write pixels_, so the later line wins if a text has both.
      int32_t n = 0;
      if (auxNumber(key, value, kMaxSixteens, n)) pixels_ = n * 16;
    } else if (striCmp(key, "Vi") == 0) {
      int32_t n = 0;
      valid_ = auxNumber(key, value, kMaxAuxInt, n) && n == 1;
    } else {
      known = false;
      for (IntField const& f : kInts)
        if (striCmp(key, f.key) == 0) {
          int32_t n = 0;
          if (auxNumber(key, value, kMaxAuxInt, n)) this->*f.field = n;
          known = true;
          break;
        }
    }
    if (!known && gxfDebug.on(debugErrors)) {
      FormatStr msg("MpegAuxInfo: \"%s=%s\" unknown", key, value);
      gxfReport(GxfOpSubsystem::badDecodeData, GXF_WHERE, msg.get());
    }
  }
  valid_ = true;
}

OpResult MapPacket::MpegAuxInfo::setAspectRatio(AspectRatio ar) {
  if (raw_.empty()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  // The line "ar <value>" (key compared ignoring case) gets the new value.
  size_t at = 0;
  // The key must be two characters long, and space < end keeps a space of a later line, or npos,
  // from counting. With the lines "Ver 1", "ar 0" and "Br 5", the second starts at 6, its space is
  // at 8 and its end at 10, so the one character at 9 is replaced. A longer value shrinks to one
  // digit.
  while (at < raw_.size()) {
    size_t end = raw_.find('\n', at);
    if (end == std::string::npos) end = raw_.size();
    size_t space = raw_.find(' ', at);
    if (space < end && space - at == 2 && strniCmp(raw_.c_str() + at, "ar", 2) == 0) {
      raw_.replace(space + 1, end - space - 1, ar == aspect16x9 ? "1" : "0");
      return OpResult();
    }
    at = end + 1;
  }
  return gxfError(GxfOpSubsystem::badEncodeData, GXF_WHERE, "aux info does not contain aspect ratio");
}

// ---- DvAuxInfo -------------------------------------------------------------

int MapPacket::DvAuxInfo::getAspectRatio() const {
  // The bit set means 16x9, which the track tests for as 1. Its place depends on the type: 1 for
  // DV50, 4 for DV25, and setAspectRatio must use the same numbers. DV100 is 16x9 by type and
  // reads no bit.
  if (type_ == tmtDv100) return aspect16x9;
  if (type_ == tmtDv50_525 || type_ == tmtDv50_625) return static_cast<int>(aux_.getBits(1, 1));
  if (type_ == tmtDv25_525 || type_ == tmtDv25_625) return static_cast<int>(aux_.getBits(4, 1));
  return aspect4x3;
}

void MapPacket::DvAuxInfo::setAspectRatio(AspectRatio ar) {
  unsigned bit;
  if (type_ == tmtDv50_525 || type_ == tmtDv50_625)
    bit = 1;
  else if (type_ == tmtDv25_525 || type_ == tmtDv25_625)
    bit = 4;
  else
    return;
  if (ar == aspect16x9)
    aux_.setBit(bit);
  else
    aux_.clearBit(bit);
}

bool MapPacket::DvAuxInfo::isDvcPro() const {
  // DV25 needs valid aux information to tell; DV50 and DV100 are decided by type alone.
  if (type_ == tmtDv25_525 || type_ == tmtDv25_625) return isValid() && aux_.getBits(0, 4) != 0;
  return type_ == tmtDv50_525 || type_ == tmtDv50_625 || type_ == tmtDv100;
}

// ---- Track: format and rates -----------------------------------------------

bool MapPacket::Track::isMpegTrack() const {
  return isOneOf(mediaType_, {tmtMpeg2_525, tmtMpeg2_625, tmtMpeg2Hd, tmtMpeg1_525, tmtMpeg1_625});
}

bool MapPacket::Track::isDvTrack() const {
  return isOneOf(mediaType_, {tmtDv25_525, tmtDv25_625, tmtDv50_525, tmtDv50_625, tmtDv100});
}

FrameRate MapPacket::Track::getFrameRate() const {
  int v = 0;
  if (tags_.getValue(trackTagFrameRate, v)) return static_cast<FrameRate>(v);
  for (DefaultRate const& d : kDefaultRates)
    if (d.type == mediaType_) return d.rate;
  return frameRateNA;
}

int MapPacket::Track::getNumFields() const {
  // getValue is counted on to leave v alone when the tag is missing, so a track that says nothing
  // has two fields.
  int v = 2;
  tags_.getValue(trackTagFields, v);
  return v;
}

unsigned MapPacket::Track::getNumLines() const {
  int v = 0;
  tags_.getValue(trackTagLines, v);
  for (Raster const& r : kRasters)
    if (r.code == v) return r.lines;
  return 0;
}

unsigned MapPacket::Track::getWidth() const {
  int v = 0;
  tags_.getValue(trackTagLines, v);
  for (Raster const& r : kRasters)
    if (r.code == v) return r.width;
  return 0;
}

// The namespace is needed: inside the class the plain name finds this member, which takes no
// argument, and not the free function.
double MapPacket::Track::getRealFrameRate() const { return GxfTypes::getRealFrameRate(getFrameRate()); }

double MapPacket::Track::getRealFieldRate() const { return getRealFrameRate() * getNumFields(); }

// ---- Track: aspect ratio ---------------------------------------------------

AspectRatio MapPacket::Track::getAspectRatio() const {
  if (isDvTrack()) {
    // Invalid aux information reads as 4x3 rather than unknown. MPEG-1 is in neither group of
    // types here and ends as gxfAspectUnknown.
    DvAuxInfo dv(mediaType_, getAuxInfo());
    return dv.isValid() && dv.getAspectRatio() == 1 ? gxfAspect16x9 : gxfAspect4x3;
  }
  if (isOneOf(mediaType_, {tmtMpeg2_525, tmtMpeg2_625, tmtMpeg2Hd}))
    return mpegAux_.isValid() && mpegAux_.getAspectRatio() == 1 ? gxfAspect16x9 : gxfAspect4x3;
  if (mediaType_ == tmtAvci) return gxfAspect16x9;
  return gxfAspectUnknown;
}

OpResult MapPacket::Track::setAspectRatio(AspectRatio ratio) {
  if (ratio != gxfAspect4x3 && ratio != gxfAspect16x9) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  if (isDvTrack()) {
    DvAuxInfo dv(mediaType_, getAuxInfo());
    if (!dv.isValid()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
    dv.setAspectRatio(ratio == gxfAspect16x9 ? DvAuxInfo::aspect16x9 : DvAuxInfo::aspect4x3);
    // dv works on a copy of the aux information, so the changed bits must go back into the tag. No
    // tag is made if the track has none.
    Tag<TrackDescTagType>* t = tags_.getTag(trackTagAux);
    if (!t) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
    t->setValue(dv.getAuxInfo());
    return OpResult();
  }
  if (isOneOf(mediaType_, {tmtMpeg2_525, tmtMpeg2_625, tmtMpeg2Hd})) {
    if (!mpegAux_.isValid()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
    return mpegAux_.setAspectRatio(ratio == gxfAspect16x9 ? MpegAuxInfo::aspect16x9 : MpegAuxInfo::aspect4x3);
  }
  // AVC-Intra is 16x9 by type: asking for that succeeds with nothing to write, and 4x3 is refused.
  if (mediaType_ == tmtAvci)
    return ratio == gxfAspect16x9 ? OpResult() : gxfError(GxfOpSubsystem::badEncodeData, GXF_WHERE);
  return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
}

// ---- Track: bit rate -------------------------------------------------------

unsigned MapPacket::Track::getBitrate() const {
  TrackMediaType t = mediaType_;
  // A track without media type (the timecode track some writers put beside
  // sound alone) carries nothing.
  if (t == TrackMediaType(0)) return 0;
  // At 29.97 frames and two fields this is 59.94 * 64, cut to 3836.
  if (getTrackType(t) == trackTimecode) return truncToUnsigned(getRealFieldRate() * 8 * 8);
  for (FixedRate const& f : kFixedRates)
    if (f.type == t) return f.rate;
  if (isOneOf(t, {tmtMpeg2_525, tmtMpeg2_625, tmtMpeg2Hd, tmtMpeg1_525, tmtMpeg1_625, tmtAvcHd})) {
    if (!mpegAux_.isValid()) {
      reportBitrate(GxfOpSubsystem::badDecodeData, "invalid MPEG AUX info");
      return 0;
    }
    // A negative rate in the text is no rate.
    return truncToUnsigned(mpegAux_.getBitRate());
  }
  if (t == tmtDv25_525) return ntscProduct(960000, 30000);
  if (t == tmtDv50_525) return ntscProduct(1920000, 30000);
  if (t == tmtAncillaryData) {
    AncillaryDataAuxInfo anc(getAuxInfo());
    if (!anc.isValid()) {
      reportBitrate(GxfOpSubsystem::badDecodeData, "invalid Ancillary Data AUX info");
      return 0;
    }
    return truncToUnsigned(anc.getFieldByteSize() * getRealFieldRate() * getNumFields());
  }
  if (t == tmtDv100) {
    FrameRate r = getFrameRate();
    // 3840000 * 60000 / 1001 is about 230.2 million, and half of that at 29.97. Another rate, a
    // missing one included, takes the fixed figure.
    if (r == frameRate5994) return ntscProduct(3840000, 60000);
    if (r == frameRate2997) return ntscProduct(3840000, 30000);
    return 115200000;
  }
  if (t == tmtAvci) {
    AvciAuxInfo avci(getAuxInfo());
    if (!avci.isValid()) {
      reportBitrate(GxfOpSubsystem::badDecodeData, "invalid AVCI AUX info");
      return 0;
    }
    FrameRate r = getFrameRate();
    // The range test leans on the numeric order of FrameRate. Rates outside it, and 30, give 0
    // without a report; of those left, 59.94 and 29.97 take the ntsc column and the others pal.
    if (r < frameRate5994 || r > frameRate25 || r == frameRate30) return 0;
    bool ntsc = r == frameRate5994 || r == frameRate2997;
    unsigned lines = getNumLines();
    for (AvciRate const& a : kAvciRates)
      if (a.cls == avci.getClassEncoding() && a.lines == lines) {
        Fixed f(getRealFieldRate() * getNumFields());
        return (Fixed(ntsc ? a.ntsc : a.pal) * f).uint32Value();
      }
  }
  FormatStr text("bitrate=0 for %s", toString().get());
  reportBitrate(GxfOpSubsystem::internalError, text.get());
  return 0;
}

// ---- Tracks: rates ---------------------------------------------------------

MapPacket::Track const* MapPacket::Tracks::getAnyTrackWithVideoRate() const {
  // The first video track speaks for the set even if its own rate is not available. Without video,
  // the last track with a usable rate is taken. Null means neither was found.
  for (unsigned i = 0; i < size(); ++i)
    if (getTrackType(tracks_[i]->getMediaType()) == trackVideo) return tracks_[i].get();
  Track const* last = nullptr;
  for (unsigned i = 0; i < size(); ++i) {
    FrameRate r = tracks_[i]->getFrameRate();
    if (r != frameRateNA && r != frameRateMissing) last = tracks_[i].get();
  }
  return last;
}

FrameRate MapPacket::Tracks::getFrameRate() const {
  Track const* t = getAnyTrackWithVideoRate();
  return t ? t->getFrameRate() : frameRate2997;
}

double MapPacket::Tracks::getRealFrameRate() const {
  Track const* t = getAnyTrackWithVideoRate();
  return t ? t->getRealFrameRate() : 30000.0 / 1001;
}

double MapPacket::Tracks::getRealFieldRate() const {
  Track const* t = getAnyTrackWithVideoRate();
  // Zero stands for no track as well as for a track whose rate comes out as 0; either gives 59.94
  // fields. getRealFrameRate falls back for a missing track alone.
  double r = t ? t->getRealFieldRate() : 0;
  return r != 0 ? r : 2 * 30000.0 / 1001;
}

}  // namespace GxfTypes
