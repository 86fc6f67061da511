// The sample description of a clip being written: the data format,
// compressor name, quality, sizes and extensions other QuickTime readers
// expect for each essence, derived from the clip's parameters and its
// track's picture, rate, aspect ratio and properties.
#include <cstring>
#include <string>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaclipparam.h"
#include "media/mediacoreerror.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomtypes.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtdesc/qtdescpaths.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "userdata/userdatavalue.h"

namespace qtsampledescparams_detail {

// 72 dpi in 16.16 fixed point, the form the description's resolution fields take.
constexpr uint32_t resolution72 = 72u << 16;

// The caller passes its own function name and line, since __LINE__ taken here would name this
// helper for each failure.
OpResult warning(unsigned code, char const* function, unsigned line) {
  return OpResult(OpResult::WarningType, code, qtOpSubsystem, OpCodeLocation("qtmediafile", function, line));
}

// The essences a movie's sample descriptions are written for.
MediaEncodingType const videoEncodings[] = {encodingDv,   encodingRec601, encodingMpeg, encodingData,  encodingHdcam,
                                            encodingDnxhd, encodingVbi,   encodingAvc,  encodingProres};
// addDesc() turns away what these two lists lack, and unsupportedEncoding() prints them as what a
// movie takes. An encoding added here therefore also needs its branch in updateVideoDesc() or
// updateAudioDesc(), which refuse what they do not know.
MediaEncodingType const audioEncodings[] = {encodingDv, encodingPcm, encodingAac};
// The PCM sample sizes a sound description is written for (the
// description's switch below decides; this names them).
char const kPcmBits[] = "16, 24 or 32";

// Code 17 naming the movie, the track's data type, its index, the clip's
// essence (coding, then sample size, channels and rate of sound, or the
// picture's size) and what a movie takes of that data type.
OpResult unsupportedEncoding(QtMediaClipDesc const& clip, char const* function, unsigned line) {
  QtMediaTrackDesc const& track = clip.getNativeTrack();
  bool const sound = track.getType() == dataTypeAudio;
  FormatStr essence;
  if (sound) {
    // A sound clip's rate may be kept in ticks of its clock.
    unsigned const ticks = clip.getTicksPerSample() ? clip.getTicksPerSample() : 1;
    essence.format("%s of %u bits, %u channel(s) at %u Hz", MediaNames::get(clip.getEncoding()),
                   clip.getMaxBitsPerSample(), clip.getChannels(), clip.getSampleRate() / ticks);
  } else {
    essence.format("%s of %ux%u", MediaNames::get(clip.getEncoding()), track.getWidth(), track.getHeight());
  }
  // The list of accepted essences is built from the same tables addDesc() checks, so the message
  // follows them when they change. PCM alone gets its sample sizes added, because it can be
  // refused for its size while its encoding is listed.
  std::string taken;
  auto list = [&taken](auto const& encodings) {
    for (MediaEncodingType e : encodings) {
      if (!taken.empty()) taken += ", ";
      taken += MediaNames::get(e);
      if (e == encodingPcm) taken += std::string(" of ") + kPcmBits + " bits";
    }
  };
  if (sound) list(audioEncodings);
  else list(videoEncodings);
  FormatStr text("%s unsupported %s encoding in track %d: %s; a QuickTime movie takes %s %s", clip.getNativeObj().messagePath(),
                 MediaNames::get(track.getType()), static_cast<int>(track.indexOf()), essence.get(),
                 sound ? "sound as" : "pictures as", taken.c_str());
  return OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, qtOpSubsystem,
                  OpCodeLocation("qtmediafile", function, line), text.get());
}

// Table rows that stand for a single rate name it twice, so one test serves both kinds of row.
bool rateIn(MediaVideoRate rate, MediaVideoRate a, MediaVideoRate b) { return rate == a || rate == b; }

// ---- DV ----

// The DVCPRO HD rasters: a 1920 or 1280 wide track at one of two rates.
struct DvHdRow {
  unsigned width;
  MediaVideoRate rateA, rateB;
  QtAtomIdType format;
  char const* name;
  // The width the description gets in place of the track's: a 1920 track is written as 1280 at
  // 29.97 Hz and as 1440 at 25 Hz, a 1280 track as 960. The height stays the track's.
  unsigned widthWritten;
  bool progressive;
};
DvHdRow const dvHdRows[] = {
    {1920, videoRate30, videoRate2997, qtFourCC("dvh6"), "DVCPRO HD 1080i60", 1280, false},
    {1920, videoRate25, videoRate25, qtFourCC("dvh5"), "DVCPRO HD 1080i50", 1440, false},
    {1280, videoRate60, videoRate5994, qtFourCC("dvhp"), "DVCPRO HD 720p60", 960, true},
    {1280, videoRate50, videoRate50, qtFourCC("dvhq"), "DVCPRO HD 720p50", 960, true},
};

struct FormatName {
  QtAtomIdType format;
  char const* name;
};

// Standard-definition DV by rate, bit rate and chroma.
FormatName dvSdFormat(MediaVideoRate rate, unsigned bitrate, MediaChromaSample chroma) {
  // The limit is inclusive: exactly 50,000,000 bits a second is DVCPRO50.
  bool const dv50 = bitrate >= 50000000;
  // 29.97 Hz alone selects the NTSC tags; any other rate takes the PAL ones below. Chroma matters
  // just for PAL under 50 Mb/s: 25 Hz at 25 Mb/s is "dvpp" with 4:1:1 and "dvcp" otherwise.
  if (rate == videoRate2997) {
    if (dv50) return {qtFourCC("dv5n"), "DVCPRO50 - NTSC"};
    return {qtFourCC("dvc "), "DV/DVCPRO - NTSC"};
  }
  if (dv50) return {qtFourCC("dv5p"), "DVCPRO50 - PAL"};
  if (chroma == chroma411) return {qtFourCC("dvpp"), "DVCPRO - PAL"};
  return {qtFourCC("dvcp"), "DV - PAL"};
}

// ---- AVC-Intra ----

// Index: 1080 lines (4), 25/50 Hz (2), progressive (1).
struct AvciRow {
  FormatName class50, class100;
};
// The position of a row is its meaning, since describeAvcIntra() computes the index. The 720-line
// tags do not depend on the scan, so those rows stand in equal pairs to keep the index complete;
// removing a duplicate would shift the rows after it.
AvciRow const avciRows[] = {
    {{qtFourCC("ai5p"), "AVC-Intra 50M 720p24/30/60"}, {qtFourCC("ai1p"), "AVC-Intra 100M 720p24/30/60"}},
    {{qtFourCC("ai5p"), "AVC-Intra 50M 720p24/30/60"}, {qtFourCC("ai1p"), "AVC-Intra 100M 720p24/30/60"}},
    {{qtFourCC("ai5q"), "AVC-Intra 50M 720p25/50"}, {qtFourCC("ai1q"), "AVC-Intra 100M 720p25/50"}},
    {{qtFourCC("ai5q"), "AVC-Intra 50M 720p25/50"}, {qtFourCC("ai1q"), "AVC-Intra 100M 720p25/50"}},
    {{qtFourCC("ai56"), "AVC-Intra 50M 1080i60"}, {qtFourCC("ai16"), "AVC-Intra 100M 1080i60"}},
    {{qtFourCC("ai53"), "AVC-Intra 50M 1080p24/30"}, {qtFourCC("ai13"), "AVC-Intra 100M 1080p24/30"}},
    {{qtFourCC("ai55"), "AVC-Intra 50M 1080i50"}, {qtFourCC("ai15"), "AVC-Intra 100M 1080i50"}},
    {{qtFourCC("ai52"), "AVC-Intra 50M 1080p25"}, {qtFourCC("ai12"), "AVC-Intra 100M 1080p25"}},
};

// ---- MPEG-2 ----

struct RateFormat {
  MediaVideoRate rate;
  QtAtomIdType format;
};

// Long-GOP MPEG-2 of the HD camera formats by bit rate, raster and scan;
// the first row of matching bit rate, raster and scan ends the search. The
// 1080-line rasters have a field row and a frame row, each with its own
// tags; the 720-line ones are frames whatever the clip says.
enum class MpegScan { any, fields, frames };
struct MpegRow {
  unsigned minRate, maxRate;
  unsigned width, height;
  MpegScan scan;
  // Unused places are zero-filled by the initializer, and the search skips a format of 0.
  RateFormat formats[4];
  bool progressive;
};
// Both rate bounds are inclusive, and ranges for the same raster and scan do not overlap. They do
// leave gaps: 1920x1080 at 42 Mb/s matches no row and keeps the general MPEG format.
MpegRow const mpegRows[] = {
    {0, 19999999, 1440, 1080, MpegScan::any, {{videoRate2997, qtFourCC("xdv2")}, {videoRate25, qtFourCC("xdv3")}}, false},
    {20000000, 29999999, 1440, 1080, MpegScan::any, {{videoRate2997, qtFourCC("hdv2")}, {videoRate25, qtFourCC("hdv3")}}, false},
    {30000000, 39999999, 1440, 1080, MpegScan::any, {{videoRate2997, qtFourCC("xdv2")}, {videoRate25, qtFourCC("xdv3")}}, false},
    {20000000, 39999999, 1920, 1080, MpegScan::frames,
     {{videoRate23976, qtFourCC("xdvd")}, {videoRate25, qtFourCC("xdve")}, {videoRate2997, qtFourCC("xdvf")}}, true},
    {20000000, 39999999, 1920, 1080, MpegScan::fields, {{videoRate2997, qtFourCC("xdvb")}, {videoRate25, qtFourCC("xdvc")}}, false},
    {30000000, 39999999, 1280, 720, MpegScan::any, {{videoRate5994, qtFourCC("xdv9")}, {videoRate50, qtFourCC("xdva")}}, true},
    {45000000, 54999999, 1280, 720, MpegScan::any, {{videoRate5994, qtFourCC("xd59")}, {videoRate50, qtFourCC("xd5a")}}, true},
    {45000000, 54999999, 1920, 1080, MpegScan::frames,
     {{videoRate23976, qtFourCC("xd5d")}, {videoRate25, qtFourCC("xd5e")}, {videoRate2997, qtFourCC("xd5f")}}, true},
    {45000000, 54999999, 1920, 1080, MpegScan::fields, {{videoRate2997, qtFourCC("xd5b")}, {videoRate25, qtFourCC("xd5c")}}, false},
    {15000000, 29999999, 1280, 720, MpegScan::any,
     {{videoRate5994, qtFourCC("hdv9")}, {videoRate50, qtFourCC("hdva")}, {videoRate2997, qtFourCC("hdv1")}, {videoRate25, qtFourCC("hdv5")}}, true},
};

// I-frame MPEG-2 of the D-10 (IMX) shapes, 720 wide.
struct ImxRow {
  unsigned minRate, maxRate;
  unsigned height;
  MediaVideoRate rate;
  QtAtomIdType format;
  // The lines the description states, fewer than the track's: 512 becomes 486 and 608 becomes 576.
  // Matching goes by the track's height, so the two must not be swapped.
  unsigned heightWritten;
  char const* name;
};
ImxRow const imxRows[] = {
    {25000000, 34999999, 512, videoRate2997, qtFourCC("mx3n"), 486, "MPEG IMX 525/60 (30 Mb/s)"},
    {25000000, 34999999, 608, videoRate25, qtFourCC("mx3p"), 576, "MPEG IMX 625/50 (30 Mb/s)"},
    {35000000, 44999999, 512, videoRate2997, qtFourCC("mx4n"), 486, "MPEG IMX 525/60 (40 Mb/s)"},
    {35000000, 44999999, 608, videoRate25, qtFourCC("mx4p"), 576, "MPEG IMX 625/50 (40 Mb/s)"},
    {45000000, 54999999, 512, videoRate2997, qtFourCC("mx5n"), 486, "MPEG IMX 525/60 (50 Mb/s)"},
    {45000000, 54999999, 608, videoRate25, qtFourCC("mx5p"), 576, "MPEG IMX 625/50 (50 Mb/s)"},
};

// ---- DNxHD ----

struct DnxhdSize {
  unsigned fields;
  unsigned frameBytes;
  unsigned cid;
};
// The frame size alone does not name a compression id: 606208 bytes is 1237 with one field a frame
// and 1242 with two, and 917504 is likewise 1238 or 1243.
DnxhdSize const dnxhdSizes[] = {
    {1, 188416, 1253}, {1, 303104, 1252}, {1, 458752, 1251}, {1, 606208, 1237},
    {1, 917504, 1238}, {2, 606208, 1242}, {2, 917504, 1243},
};

// The "ARES" format field of a compression id.
struct DnxhdFormat {
  unsigned cid;
  unsigned format;
};
// This list also holds ids that dnxhdSizes cannot produce, such as 1235 and 1250: they can still
// arrive through the track's compression id property.
DnxhdFormat const dnxhdFormats[] = {
    {1235, 5}, {1237, 5}, {1238, 5}, {1253, 5}, {1241, 4}, {1242, 4},
    {1243, 4}, {1250, 6}, {1251, 6}, {1252, 6},
};

// ---- ProRes ----

// Mb/s of the 422, LT and Proxy classes per raster and rate.
struct ProresRow {
  unsigned width, height;
  MediaVideoRate rate;
  unsigned hq, std, lt, proxy;
};
ProresRow const proresRows[] = {
    {720, 486, videoRate23976, 50, 34, 23, 10},   {720, 486, videoRate25, 52, 35, 24, 10},
    {720, 486, videoRate2997, 63, 42, 29, 12},    {720, 576, videoRate23976, 59, 39, 27, 12},
    {720, 576, videoRate25, 61, 41, 28, 12},      {720, 576, videoRate2997, 73, 49, 34, 15},
    {960, 720, videoRate23976, 75, 50, 35, 15},   {960, 720, videoRate25, 79, 52, 36, 16},
    {960, 720, videoRate2997, 94, 63, 44, 19},    {1280, 720, videoRate23976, 88, 59, 41, 18},
    {1280, 720, videoRate25, 92, 61, 42, 19},     {1280, 720, videoRate2997, 110, 73, 51, 23},
    {1440, 1080, videoRate23976, 151, 101, 70, 31}, {1440, 1080, videoRate25, 157, 105, 73, 32},
    {1440, 1080, videoRate2997, 189, 126, 87, 38}, {1920, 1080, videoRate23976, 176, 117, 82, 36},
    {1920, 1080, videoRate25, 184, 122, 85, 38},  {1920, 1080, videoRate2997, 220, 147, 102, 45},
    {2048, 1152, videoRate23976, 201, 134, 93, 41}, {2048, 1152, videoRate25, 210, 140, 97, 43},
    {2048, 1152, videoRate2997, 251, 168, 116, 52},
};

// Class 1..6, as a source's description numbers them; class 0 keeps the
// description's format.
FormatName const proresClasses[] = {
    {0, nullptr},
    {qtFourCC("apch"), "Apple Prores 422 HQ"},
    {qtFourCC("apcn"), "Apple Prores 422"},
    {qtFourCC("apcs"), "Apple Prores 422 LT"},
    {qtFourCC("apco"), "Apple Prores 422 Proxy"},
    {qtFourCC("ap4h"), "Apple Prores 4444"},
    {qtFourCC("ap4x"), "Apple Prores 4444 XQ"},
};
// The class of pictures whose raster and rate the table has no row for,
// and of 4:4:4 pictures: the bits a pixel of a frame gets, against the
// 1920x1080 29.97 Hz rates (Proxy 45, LT 102, 422 147 Mb/s; 4444 330 and
// 4444 XQ 500 Mb/s, told apart halfway), so that every raster gets a class.
unsigned proresClassByDensity(unsigned width, unsigned height, FixedPoint<16u> frameRate, unsigned bitrate,
                              bool fourFourFour) {
  // The first factor is made a double so that the whole product is computed in floating point. For
  // 1920x1080 at 29.97 Hz it is about 62.1 million pixels a second, the same as the reference, and
  // the limits below then equal the nominal rates.
  double const pixelsPerSecond = static_cast<double>(width) * height * frameRate.doubleValue();
  double const reference = 1920.0 * 1080.0 * 30000.0 / 1001.0;
  // Without a picture size or a rate there is no density to divide by; the plain 422 or 4444 class
  // is taken.
  if (pixelsPerSecond <= 0) return fourFourFour ? 5 : 2;
  double const perPixel = bitrate / pixelsPerSecond;
  // A megabit is 2^20 bits here, as in proresClass(), so both ways draw the same borders at the
  // reference raster. There 120,000,000 bits a second lies between LT's 106,954,752 and 422's
  // 154,140,672 and gives class 2.
  auto limit = [&](unsigned mbps) { return static_cast<double>(mbps) * 1048576.0 / reference; };
  if (fourFourFour) return perPixel < limit(415) ? 5 : 6;
  if (perPixel < limit(45)) return 4;
  if (perPixel < limit(102)) return 3;
  if (perPixel < limit(147)) return 2;
  return 1;
}

// A class's nominal rate is the exclusive upper end of that class, so a stream that just reaches
// it moves to the next higher one. For 1920x1080 at 25 Hz, 120,000,000 bits a second is above LT
// (85 << 20 = 89,128,960) and below 422 (122 << 20 = 127,926,272): class 2. At 127,926,272 it
// would be class 1.
unsigned proresClass(unsigned width, unsigned height, MediaVideoRate rate, unsigned bitrate) {
  for (ProresRow const& r : proresRows) {
    if (r.width != width || r.height != height || r.rate != rate) continue;
    unsigned long long const b = bitrate;
    if (b < (static_cast<unsigned long long>(r.proxy) << 20)) return 4;
    if (b < (static_cast<unsigned long long>(r.lt) << 20)) return 3;
    if (b < (static_cast<unsigned long long>(r.std) << 20)) return 2;
    return 1;
  }
  // No row for this raster and rate: 0 sends describeProres() on to the density estimate.
  return 0;
}

// ---- Chroma in user data ----

struct ChromaValue {
  MediaChromaSample chroma;
  unsigned short value;
};
ChromaValue const chromaValues[] = {{chroma411, 411}, {chroma420, 420}, {chroma422, 422}, {chroma444, 444}};

// A missing property reads as 0, which the callers take as a class or compression id nobody
// stated.
unsigned propertyValue(QtMediaTrackDesc const& track, MediaPropertyEnum::Name name) {
  MediaProperty const* p = track.getProperty(name);
  return p ? p->uintValue() : 0;
}

void setFormat(QtVideoSampleDesc const& d, FormatName const& f) {
  d.setFormat(f.format);
  d.setCompressorName(f.name);
}

// 16.16 holds rates up to 65,535 Hz, and the version 1 formats hold PCM of
// 16 and 24 bits: sound beyond either is described in the version 2
// layout ("lpcm" for PCM), with the rate as a double, as other writers
// store it. DV sound has no such description.
bool needsVersion2(MediaEncodingType encoding, unsigned sampleRate, unsigned bits) {
  // PCM at 96000 Hz needs version 2 because 96000 exceeds 65535, and 32-bit PCM needs it at any
  // rate; 24-bit PCM at 48000 Hz does not. updateAudioDesc() relies on this test before it shifts
  // the rate left by 16, which would overflow 32 bits for a higher rate.
  if (encoding != encodingPcm && encoding != encodingAac) return false;
  return sampleRate > 0xFFFFu || (encoding == encodingPcm && bits == 32);
}

}  // namespace qtsampledescparams_detail

// The description is updated before the base class takes the parameters: when it is refused, the
// method returns with MediaClipDesc::setParam() not called and the track not marked modified. The
// object's sample rate has been passed on by then.
OpResult QtMediaClipDesc::setParam(MediaClipParam const& param) {
  using namespace qtsampledescparams_detail;
  QuicktimeMediaObj& obj = getNativeObj();
  obj.setSampleRate(param);
  QtMediaTrackDesc& track = getNativeTrack();
  BaseQtAtom const* trak = track.getTrak();
  // The track's first clip alone rewrites the description. Any later clip, or a track without its
  // atoms, goes straight to the base class.
  BaseQtAtom const* mdia = trak && m_index == 0 ? QtAtomIO::findMedia(*trak) : nullptr;
  if (mdia) {
    QtAtomSampleDesc const* stsd = QtDescPaths::findSampleDesc(*mdia);
    if (QtAtomHintMediaHdr const* hmhd = QtAtomIO::findHintMedia(*mdia)) hmhd->setBitrate(param.bitrate);
    if (track.getType() != dataTypeVideo) {
      QtAudioSampleDesc const* audio = stsd ? stsd->getAudioDesc(1) : nullptr;
      if (!audio) return warning(MediaCoreOpSubsystem::internalError, "setParam", __LINE__);
      OpResult result = updateAudioDesc(*stsd, *audio);
      if (!result) return result;
    } else {
      QtVideoSampleDesc const* video = stsd ? stsd->getVideoDesc(1) : nullptr;
      // A track with its media atom must have description 1 by now; its absence is reported as an
      // internal error, not as unsupported media.
      if (!video) return warning(MediaCoreOpSubsystem::internalError, "setParam", __LINE__);
      OpResult result = updateVideoDesc(*stsd, *video);
      if (!result) return result;
      udpateUserDataChromaSample(param.chroma);
      // A description that became a reordering format needs the tables
      // players place reordered pictures with.
      QtSampleTable const& table = track.getStbl();
      // The format is read back after updateVideoDesc() has chosen it. MPEG at 25 Mb/s, 1440x1080
      // and 29.97 Hz has become "hdv2" and qualifies, as does a kept "m2v1". wanted() asks for a
      // composition table and none of the three atoms, so a repeated setParam() does not add them
      // twice. The shift is the length of one sample.
      if (getEncoding() == encodingMpeg && video->getFormat() != qtFourCC("mpeg") &&
          QtMediaTrackDesc::ReorderAtoms::wanted(table))
        QtMediaTrackDesc::ReorderAtoms::create(mdia->findAtom("minf.stbl"), getTicksPerSample(), table.getCtts())
            .registerWith(table);
    }
  }
  OpResult result = MediaClipDesc::setParam(param);
  if (result) track.markModified(true);
  return result;
}

namespace qtsampledescparams_detail {

// Adds the entry first and lets the clip's update method fill it, so creating and changing a
// description share one set of rules. The encoding is checked against the lists before that, so an
// unlisted one leaves the table untouched.
OpResult addDesc(QtMediaClipDesc& clip, QtAtomSampleDesc const& stsd, char const* path) {
  MediaDataType const type = clip.getNativeTrack().getType();
  MediaEncodingType const encoding = clip.getEncoding();
  auto listed = [encoding](auto const& list) {
    for (MediaEncodingType e : list)
      if (e == encoding) return true;
    return false;
  };
  if (type == dataTypeVideo) {
    if (!listed(videoEncodings)) return unsupportedEncoding(clip, "addQtDesc", __LINE__);
    QtVideoSampleDesc const* d = stsd.addVideoDesc(path);
    if (!d) return warning(MediaCoreOpSubsystem::internalError, "addQtDesc", __LINE__);
    OpResult result = clip.updateVideoDesc(stsd, *d);
    // A description the clip cannot fill would be a wrong entry for every
    // reader of the movie: it goes again.
    if (!result) stsd.removeDesc(d);
    return result;
  }
  if (type == dataTypeAudio) {
    if (!listed(audioEncodings)) return unsupportedEncoding(clip, "addQtDesc", __LINE__);
    QtAudioSampleDesc const* a = stsd.addAudioDesc(path);
    if (!a) return warning(MediaCoreOpSubsystem::internalError, "addQtDesc", __LINE__);
    OpResult result = clip.updateAudioDesc(stsd, *a);
    if (!result) stsd.removeDesc(a);
    return result;
  }
  // A track that is neither video nor sound gets no entry here, and that counts as success.
  return OpResult();
}

}  // namespace qtsampledescparams_detail

OpResult QtMediaClipDesc::addQtDesc(QtAtomSampleDesc const& stsd, char const* path) {
  OpResult result = qtsampledescparams_detail::addDesc(*this, stsd, path);
  // The track keeps the reason: a record into it is turned away with it.
  if (!result) getNativeTrack().noteDescRefusal(result);
  return result;
}

namespace qtsampledescparams_detail {

void describeDv(QtMediaClipDesc const& clip, QtMediaTrackDesc const& track, QtVideoSampleDesc const& d) {
  d.setQuality(0, 512);
  MediaVideoRate const rate = track.getVideoRate();
  unsigned const width = track.getWidth();
  // These two widths are handled as HD throughout. At a rate no row lists, the picture size is set
  // but format and compressor name stay as they were; the standard-definition tags below are not
  // tried.
  if (width == 1920 || width == 1280) {
    for (DvHdRow const& r : dvHdRows) {
      if (r.width != width || !rateIn(rate, r.rateA, r.rateB)) continue;
      setFormat(d, {r.format, r.name});
      // The picture is given in the stored width, with the track's own height; the 720-line
      // formats are also marked as one field per frame.
      d.set(r.widthWritten, track.getHeight(), 24);
      if (r.progressive) d.setFieldInfo(1, fieldDetailNone);
      return;
    }
    d.set(width, track.getHeight(), 24);
    return;
  }
  setFormat(d, dvSdFormat(rate, clip.getBitrate(), clip.getChroma()));
  d.set(width, track.getHeight(), 24);
}

void describeAvcIntra(QtMediaClipDesc& clip, QtMediaTrackDesc& track, QtVideoSampleDesc const& d) {
  // 1088 is 1080 rounded up to whole 16-line macroblocks. The track itself is corrected, and
  // before the test below: at 1088 lines the picture would be taken for a 720-line one and get the
  // wrong width and tag.
  if (track.getHeight() == 1088) track.setSize(track.getWidth(), 1080);
  bool const h1080 = track.getHeight() == 1080;
  bool const r50 = rateIn(track.getVideoRate(), videoRate50, videoRate25);
  // Chroma tells the classes apart: 4:2:0 is class 50 with the narrower 1440 or 960 wide picture,
  // anything else class 100 with 1920 or 1280.
  bool const c50 = clip.getChroma() == chroma420;
  unsigned const width = h1080 ? (c50 ? 1440 : 1920) : (c50 ? 960 : 1280);
  d.set(width, track.getHeight(), 24);
  d.setQuality(0, 512);
  MediaVideoScanType const scan = clip.getVscan();
  if (scan == scanInterlaced) {
    d.setScanType(scanInterlaced);
    d.setFieldInfo(2, fieldDetailFirstLineEarly);
  } else if (scan == scanProgressive) {
    d.setScanType(scanProgressive);
    d.setFieldInfo(1, fieldDetailNone);
  } else {
    // An unknown scan is stated as such and gets no field information. The row index below then
    // counts it with the interlaced rows.
    d.setScanType(0);
  }
  if (QtMediaLookup* lookup = clip.getNativeLookup())
    if (AvciBufHandler* avci = lookup->getAvciBufHandler()) avci->setVscan(scan);
  // 1080 lines at 25 Hz progressive give 4 + 2 + 1 = 7, "ai52" or "ai12"; 720 lines at 59.94 Hz
  // progressive give 1. The index cannot exceed 7, the last of the eight rows.
  AvciRow const& row = avciRows[(h1080 ? 4 : 0) + (r50 ? 2 : 0) + (scan == scanProgressive ? 1 : 0)];
  setFormat(d, c50 ? row.class50 : row.class100);
  d.setColorInfo(qtFourCC("nclc"), colorPrimariesBt709, colorTransferBt709, colorMatrixBt709);
}

// Works from the general to the particular: a plain MPEG description first, then the HD camera
// formats by table, then IMX. A step that finds no match leaves what the earlier ones set.
void describeMpeg(QtMediaClipDesc& clip, QtMediaTrackDesc const& track, QtVideoSampleDesc const& d) {
  // A source that named its stream MPEG-2 ("m2v1", as other tools write
  // it) keeps that name: players take "mpeg" for MPEG-1 video and place
  // the pictures of an edit that starts past the first one wrongly.
  if (d.getFormat() == 0)
    d.setFormat(clip.getSourceFormat() == qtFourCC("m2v1") ? qtFourCC("m2v1") : qtFourCC("mpeg"));
  d.setCompressorName("MPEG");
  d.setQuality(1023, 1023);
  d.set(track.getWidth(), track.getHeight(), 24);
  QuicktimeMediaObj const& obj = clip.getNativeObj();
  // The camera and IMX tags are kept to movies of the newer kind; others stay with the general
  // description.
  if (!obj.isQt7()) return;
  unsigned const b = clip.getBitrate();
  MediaVideoRate const rate = track.getVideoRate();
  bool const frames = clip.getVscan() == scanProgressive;
  // Traced for 25 Mb/s, 1440x1080, 29.97 Hz: the first row ends at 19,999,999, the second fits in
  // rate and raster and takes any scan, and its first format is "hdv2". The size compared is the
  // one just written to the description, which is still the track's.
  for (MpegRow const& r : mpegRows) {
    if (b < r.minRate || b > r.maxRate || d.getWidth() != r.width || d.getHeight() != r.height) continue;
    // A clip counts as frames when it is marked progressive; an unknown scan goes with the field
    // rows.
    if ((r.scan == MpegScan::frames && !frames) || (r.scan == MpegScan::fields && frames)) continue;
    for (RateFormat const& f : r.formats) {
      if (!f.format || f.rate != rate) continue;
      d.setFormat(f.format);
      // The 1080-line field formats are upper field first.
      if (r.progressive) d.setFieldInfo(1, fieldDetailNone);
      else if (r.scan == MpegScan::fields) d.setFieldInfo(2, fieldDetailTopFirst);
    }
    // The search ends here even when the row lacks the track's rate. 1920x1080 progressive at 35
    // Mb/s and 50 Hz keeps its general format and gets no field information.
    return;
  }
  // IMX is intra-only, so a track that counts B or P pictures is ruled out before the rows are
  // compared.
  bool const intraOnly = track.get(MediaPropertyEnum::BPictCount()).value() == 0 &&
                         track.get(MediaPropertyEnum::PPictCount()).value() == 0;
  bool const oneFile = obj.getMediaCount() == 1 || quicktimeDbg.on(qtDbgIgnoreImxKlv);
  if (!intraOnly || !oneFile || track.getWidth() != 720) return;
  MediaVideoRate const movieRate = obj.getVideoRate();
  for (ImxRow const& r : imxRows) {
    // The rate compared is the movie's, unlike the HD rows, which go by the track's. 720x608 at 50
    // Mb/s and 25 Hz gives "mx5p".
    if (b < r.minRate || b > r.maxRate || track.getHeight() != r.height || movieRate != r.rate) continue;
    d.setFormat(r.format);
    d.setCompressorName(r.name);
    d.set(720, r.heightWritten, 24);
    d.setQuality(0, 512);
    // IMX frames sit in KLV packets; the clip has to know, so that readers step over the key and
    // length ahead of each picture.
    clip.setKlvPacked(true);
    return;
  }
}

// The picture of a DNxHD track: fields per frame and the compression id
// (0 with the result when no compression id fits the frame size).
struct DnxhdPicture {
  unsigned fields = 0;
  unsigned cid = 0;
};

DnxhdPicture dnxhdPicture(QtMediaClipDesc const& clip, QtMediaTrackDesc const& track, OpResult& result) {
  // The track's first clip speaks for the track, whose description this is. While the track has no
  // clip yet, the one being described stands in.
  QtMediaClipDesc const* first = track.getQtClip(0);
  if (!first) first = &clip;
  DnxhdPicture p;
  p.fields = first->getVscan() == scanProgressive ? 1 : 2;
  // The clip counts bits and the table bytes: 4,849,664 bits are 606208 bytes.
  unsigned const frameBytes = first->getMaxBitsPerSample() >> 3;
  p.cid = propertyValue(track, MediaPropertyEnum::propDnxhdCompressionId);
  // A compression id stated by the track's property wins, and the sizes are searched just when it
  // is 0. The first fit fills the id, which stops later rows from replacing it.
  for (DnxhdSize const& s : dnxhdSizes)
    if (!p.cid && s.fields == p.fields && s.frameBytes == frameBytes) p.cid = s.cid;
  if (!p.cid) {
    FormatStr text("%s unsupported DNxHD frame size in track %d: %d", clip.getNativeObj().messagePath(),
                   static_cast<int>(track.indexOf()), static_cast<int>(first->getMaxBitsPerSample()));
    result = OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, qtOpSubsystem,
                      OpCodeLocation("qtmediafile", "updateVideoDesc", __LINE__), text.get());
  }
  return p;
}

void describeDnxhd(QtMediaTrackDesc const& track, QtVideoSampleDesc const& d, DnxhdPicture const& p) {
  setFormat(d, {qtFourCC("AVdn"), "DNxHD"});
  d.setQuality(1023, 1023);
  d.set(track.getWidth(), track.getHeight(), 24);
  unsigned const version = qtFourCC("0001");
  d.setACLR(version, 1);
  d.setAPRG(version, 2);
  unsigned const fields = p.fields, cid = p.cid;
  // Stays 0 for a compression id the list does not hold, which can happen when the id came from
  // the property.
  unsigned format = 0;
  for (DnxhdFormat const& f : dnxhdFormats)
    if (f.cid == cid) format = f.format;
  // The height is that of one field: 1080 lines are stored as 540 with two fields. The division
  // holds because dnxhdPicture() sets fields to 1 or 2, so it must have run before this.
  d.setARES(version, cid, track.getWidth(), track.getHeight() / fields, fields, format);
}

void describeProres(QtMediaClipDesc const& clip, QtMediaTrackDesc const& track, QtVideoSampleDesc const& d) {
  d.setVendor(qtFourCC("appl"));
  d.setQuality(0, 1023);
  d.set(track.getWidth(), track.getHeight(), 24);
  QtMediaClipDesc const* first = track.getQtClip(0);
  if (!first) first = &clip;
  // The source's own class when it said one; else the class of the bit
  // rate, 4444 or 4444 XQ for 4:4:4 pictures.
  unsigned cls = propertyValue(track, MediaPropertyEnum::propProresCompressionId);
  // The property comes from outside this code and is used as an index: a value past the last class
  // counts as not stated.
  if (cls >= sizeof proresClasses / sizeof proresClasses[0]) cls = 0;
  bool const fourFourFour = first->getChroma() == chroma444;
  // The order is stated class, table, density. 4:4:4 pictures skip the table, whose rates are
  // those of the 4:2:2 classes and would label them as one of these.
  if (!cls && !fourFourFour) cls = proresClass(d.getWidth(), d.getHeight(), first->getVideoRate(), clip.getBitrate());
  if (!cls)
    cls = proresClassByDensity(d.getWidth(), d.getHeight(), first->getMediaRate(), clip.getBitrate(), fourFourFour);
  // The class is 1 to 6 by now, since the density estimate does not answer 0. The entry without a
  // name is therefore not written.
  setFormat(d, proresClasses[cls]);
  if (track.isHighDef())
    d.setColorInfo(qtFourCC("nclc"), colorPrimariesBt709, colorTransferBt709, colorMatrixBt709);
  if (clip.getVscan() == scanProgressive)
    d.setFieldInfo(1, fieldDetailNone);
  else
    d.setFieldInfo(2, fieldDetailFirstLineEarly);
}

// The rows that only name the format and set sizes and quality.
struct PlainVideo {
  MediaEncodingType encoding;
  QtAtomIdType format;
  char const* name;
  unsigned depth;
  bool sized;  // the track's picture and 72 dpi, else 0 x 0 at 0 dpi
};
// An encoding listed here needs no case of its own in updateVideoDesc(); its default case writes
// the row.
PlainVideo const plainVideo[] = {
    {encodingData, qtFourCC("Vdat"), "DATA", 8, false},
    {encodingHdcam, qtFourCC("hdcm"), "HDCAM", 24, true},
    {encodingVbi, qtFourCC("Vvbi"), "Vexmar VBI", 8, true},
};

struct Rec601Depth {
  unsigned bitsPerUnit;
  QtAtomIdType format;
  char const* name;
};
Rec601Depth const rec601Depths[] = {
    {8, qtFourCC("2vuy"), "Component y'CbCr 8-bit 4:2:2"},
    {10, qtFourCC("v210"), "Component y'CbCr 10-bit 4:2:2"},
};

}  // namespace qtsampledescparams_detail

OpResult QtMediaClipDesc::updateVideoDesc(QtAtomSampleDesc const&, QtVideoSampleDesc const& d) {
  using namespace qtsampledescparams_detail;
  QtMediaTrackDesc& track = getNativeTrack();
  // What the description cannot take is refused before any of it
  // changes, so that a refusal leaves the entry as it was.
  PlainVideo const* plain = nullptr;
  // Stays null for an encoding with a describing function or a case of its own.
  for (PlainVideo const& p : plainVideo)
    if (p.encoding == getEncoding()) plain = &p;
  static MediaEncodingType const described[] = {encodingDv, encodingAvc, encodingRec601, encodingMpeg,
                                                encodingDnxhd, encodingProres};
  bool known = plain != nullptr;
  for (MediaEncodingType e : described) known = known || e == getEncoding();
  if (!known) return unsupportedEncoding(*this, "updateVideoDesc", __LINE__);
  // The DNxHD lookup is the one that can fail on the clip's values, so it runs here and its answer
  // is kept for describeDnxhd().
  DnxhdPicture dnxhd;
  if (getEncoding() == encodingDnxhd) {
    OpResult result;
    dnxhd = dnxhdPicture(*this, track, result);
    if (!result) return result;
  }
  // General values come first because the cases below replace some: ProRes puts in its own vendor,
  // and plain data sets the resolution to 0. Moved after the switch, they would undo that.
  d.setVendor(qtFourCC("Vexm"));
  d.setResolution(resolution72, resolution72);
  d.setDataSize(0);
  d.setFrameCount(1);
  // In the QuickTime format, -1 stands for the default colour table, with no table stored in the
  // description.
  d.setColorTableId(-1);
  switch (getEncoding()) {
    case encodingDv:
      describeDv(*this, track, d);
      break;
    case encodingAvc:
      if (isAvcIntraEssence()) {
        describeAvcIntra(*this, track, d);
        break;
      }
      setFormat(d, {qtFourCC("avc1"), "H.264"});
      d.setQuality(0, 512);
      d.set(track.getWidth(), track.getHeight(), 24);
      // The clip itself is set to progressive along with the description, so that both say the
      // same to later readers of either.
      setVscan(scanProgressive);
      d.setScanType(scanProgressive);
      d.setColorInfo(qtFourCC("nclc"), colorPrimariesBt709, colorTransferBt709, colorMatrixBt709);
      d.setAvcDecoderInfo();
      break;
    case encodingRec601: {
      d.setQuality(1023, 1023);
      d.set(track.getWidth(), track.getHeight(), 24);
      Rec601Depth const* depth = nullptr;
      for (Rec601Depth const& r : rec601Depths)
        if (r.bitsPerUnit == getBitsPerUnit()) depth = &r;
      if (depth) {
        setFormat(d, {depth->format, depth->name});
      } else {
        // An unlisted depth is logged, not refused: the entry gets a general name and keeps the
        // format it had.
        d.setCompressorName("Component Video,depth 24");
        errorMsg("unknown 4:2:2 bit depth: %d\n", static_cast<int>(getBitsPerUnit()));
      }
      break;
    }
    case encodingMpeg:
      describeMpeg(*this, track, d);
      break;
    case encodingDnxhd:
      describeDnxhd(track, d, dnxhd);
      break;
    case encodingProres:
      describeProres(*this, track, d);
      break;
    // The row pointer is set here because the check above lets through just the rows of plainVideo
    // and the encodings with a case. An encoding added to the described list without a case would
    // arrive with a null pointer.
    default: {
      setFormat(d, {plain->format, plain->name});
      d.setQuality(1023, 1023);
      if (plain->sized) {
        d.set(track.getWidth(), track.getHeight(), plain->depth);
      } else {
        d.set(0, 0, plain->depth);
        d.setResolution(0, 0);
      }
      break;
    }
  }
  // Comes last, as it reads the width and height the cases have written, which for DVCPRO HD,
  // AVC-Intra and IMX can differ from the track's.
  updateAspectRatio(d);
  return OpResult();
}

bool QtMediaClipDesc::updateAspectRatio(QtVideoSampleDesc const& d) {
  using namespace qtsampledescparams_detail;
  static MediaEncodingType const shaped[] = {encodingHdcam, encodingDnxhd, encodingMpeg, encodingRec601,
                                             encodingAvc,   encodingDv,    encodingProres};
  MediaEncodingType const encoding = getEncoding();
  bool listed = false;
  for (MediaEncodingType e : shaped) listed = listed || e == encoding;
  // Raw data and VBI have no picture shape to describe, and skipping them counts as success.
  if (!listed) return true;
  // When the track's aspect is neither 4:3 nor 16:9, the picture's own proportions serve as the
  // display aspect, which amounts to square pixels.
  unsigned aspectW = d.getWidth(), aspectH = d.getHeight();
  switch (getNativeTrack().getAspectRatio(MediaTrackDesc::GuessUnknownAspect())) {
    case aspect4x3: aspectW = 4, aspectH = 3; break;
    case aspect16x9: aspectW = 16, aspectH = 9; break;
    default: break;
  }
  QtAspectRatioCalculator calc;
  // For 1440x1080 shown at 16:9, a pixel must be 4/3 as wide as it is high to fill the display
  // shape.
  calc.calculate(d.getWidth(), d.getHeight(), aspectW, aspectH, true);
  d.setPixelAspectRatio(calc.pixelAspect.num, calc.pixelAspect.den);
  if (encoding != encodingProres)
    d.setCleanApertureDimensions(calc.cleanWidth.num, calc.cleanWidth.den, calc.cleanHeight, 1);
  return true;
}

// Works in two passes over the encoding. The first decides whether the sample size can be
// described at all; the second fills in the packet layout. The version 2 layout, when needed, goes
// on top at the end.
OpResult QtMediaClipDesc::updateAudioDesc(QtAtomSampleDesc const&, QtAudioSampleDesc const& a) {
  using namespace qtsampledescparams_detail;
  MediaEncodingType const encoding = getEncoding();
  bool const bigEndian = getEndian() == endianBig;
  unsigned const bits = getMaxBitsPerSample();
  bool const wide = needsVersion2(encoding, getSampleRate(), bits);
  bool accepted = false;
  switch (encoding) {
    case encodingDv:
      accepted = a.setBitsPerSample(bits, true, qtFourCC("dvca"));
      break;
    case encodingPcm:
      if (wide) {
        // The version 2 layout carries the sample size itself, so this branch checks the size and
        // names the format, and setVersion2() below writes the bits.
        accepted = bits == 16 || bits == 24 || bits == 32;
        if (accepted) a.setFormat(qtFourCC("lpcm"));
      } else {
        accepted = a.setBitsPerSample(bits, bigEndian, 0);
      }
      break;
    case encodingAac:
      accepted = a.setBitsPerSample(getMaxBitsPerSample(), bigEndian, qtFourCC("mp4a"));
      break;
    default:
      break;
  }
  // Also reached by encodings the switch has no case for, since the flag starts out false.
  if (!accepted) return unsupportedEncoding(*this, "updateAudioDesc", __LINE__);
  a.setVendor(qtFourCC("Vexm"));
  a.setChannels(getChannels());
  // Beyond 16.16 the version 2 layout below holds the rate.
  if (!wide) a.setSampleRateFrac(getSampleRate() << 16);
  switch (encoding) {
    case encodingDv:
      a.setSamplesPerPacket(getSampleAndCount(1).count);
      if (MediaClipDesc const* master = getMasterClip()) {
        // DV sound lies inside the video frames, so its layout follows the master clip: a frame of
        // 144000 bytes gives 144000 bytes per frame and 72000 per packet. Without a master these
        // three fields are left alone.
        unsigned const perFrame = master->getBitsPerUnit() / 8;
        a.setBytesPerFrame(perFrame);
        a.setBytesPerPacket(perFrame / 2);
        a.setBytesPerSample(2);
      }
      break;
    case encodingPcm: {
      unsigned const perPacket = getBitsPerUnit() / 8;
      unsigned const perFrame = perPacket * getChannels();
      a.setSamplesPerPacket(1);
      a.setBytesPerPacket(perPacket);
      a.setBytesPerFrame(perFrame);
      // A unit of fewer than 8 bits makes the packet size 0, and the test keeps that from becoming
      // a division by zero.
      a.setBytesPerSample(perPacket ? perFrame / perPacket : 0);
      break;
    }
    default:  // AAC
      // This is -2 in a 16-bit field, the QuickTime mark for compressed sound whose packets vary
      // in size. That is why the packet and frame sizes below are 0 and the sample table has to
      // give the real ones.
      a.setCompressionId(65534);
      a.setSamplesPerPacket(getTicksPerSample());
      a.setBytesPerPacket(0);
      a.setBytesPerFrame(0);
      a.setBytesPerSample(getBitsPerUnit() / 8);
      a.setMpeg4DecoderInfo(getBitrate(), getSampleRate(), getChannels());
      break;
  }
  // Done after the fields above, for PCM and AAC alone: needsVersion2() answers false for DV.
  if (wide) {
    using L = QtAudioSampleDesc;
    // "lpcm" says nothing about byte order or sample format, so the flags must. One packet is one
    // frame of all channels: 24 bits in 6 channels make 3 * 6 = 18 bytes. AAC passes 0 for bits,
    // flags and bytes and gives its samples per packet instead.
    if (encoding == encodingPcm)
      a.setVersion2(getSampleRate(), getChannels(), bits,
                    L::lpcmSignedInteger | L::lpcmPacked | (bigEndian ? L::lpcmBigEndian : 0u),
                    (bits >> 3) * getChannels(), 1);
    else
      a.setVersion2(getSampleRate(), getChannels(), 0, 0, 0, getTicksPerSample());
  }
  return OpResult();
}

void QtMediaClipDesc::udpateUserDataChromaSample(MediaChromaSample chroma) {
  using namespace qtsampledescparams_detail;
  // A chroma outside the table leaves the track's user data as it was.
  for (ChromaValue const& c : chromaValues) {
    if (c.chroma != chroma) continue;
    UserDataSet* user = getNativeTrack().getUserData(true);
    if (!user) return;
    OpResult result;
    user->replace(AutoPtr<UserDataValue>(new ElemUdv<unsigned short>("chromaSample", c.value)), result);
    // The chroma entry is extra information: failing to store it does not fail setParam(), which
    // gets no answer from here.
    result.discard();
    return;
  }
}
