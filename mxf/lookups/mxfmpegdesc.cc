// The header metadata of a new MPEG-2 picture track: the track's data
// definition and number, the essence element registered with the stream's
// indexer, and the picture descriptor with its container label, for the
// three kinds of MPEG-2 file written here:
//
// - D-10 ("evtr" style): a CP picture element padded to a constant slot,
//   with the system item made in front of it, described by a CDCI
//   descriptor inside a multiple descriptor;
// - RDD 9 ("rdd9" styles): long-GOP MPEG-2 with fixed descriptor values;
// - plain MPEG-2 in a generic container (every other style).
#include "foundation/fixedpoint.h"
#include "foundation/messages.h"
#include "mxf/gc/mxfd10prefix.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/klv/mxflabels.h"
#include "mxf/lookups/mxfmpeglookup.h"
#include "mxf/lookups/mxfclipdesc.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/sets/smpte377struct.h"

namespace mxfmpegdesc_detail {

using M = MxfTypes;

constexpr char kCreateKlv[] = "MxfMpegVideoLookup::createKlv";

// Bytes in front of a D-10 picture's value: the 512-byte system item and
// the picture's key and 4-byte length.
constexpr unsigned kD10PrefixSize = MxfD10VideoPrefix::kPrefixSize;

constexpr unsigned kSignal525625 = 1, kSignalHd1125 = 4, kSignalHd750 = 5;
constexpr unsigned kFullFrame = 0, kSeparateFields = 1;
constexpr unsigned kProgressive = 1, kInterlaced = 2;

// The raster of a D-10 picture: 525 lines at 29.97 Hz, 625 lines at every
// other rate.
struct D10Raster {
  unsigned storedHeight, displayHeight, displayYOff, line1, line2;
  M::KnownLabel gamma;
};
D10Raster const kD10Raster525{256, 243, 13, 7, 270, M::kl1044};
D10Raster const kD10Raster625{304, 288, 16, 7, 320, M::palGamma};

// The D-10 container rate code and picture coding by bit rate (the first
// row whose ceiling holds it) and line count.
struct D10Coding {
  unsigned maxBitrate;
  MxfD10Map::Rate rate525, rate625;
  M::KnownLabel coding525, coding625;
};
D10Coding const kD10Codings[] = {
    {30000000u, MxfD10Map::rate30_525, MxfD10Map::rate30_625, M::kl1059, M::kl1058},
    {40000000u, MxfD10Map::rate40_525, MxfD10Map::rate40_625, M::kl1057, M::kl1056},
    {~0u, MxfD10Map::rate50_525, MxfD10Map::rate50_625, M::kl1055, M::kl1054},
};

D10Coding const& d10CodingOf(unsigned bitrate) {
  for (D10Coding const& c : kD10Codings)
    if (bitrate <= c.maxBitrate) return c;
  return kD10Codings[2];
}

// The raster of an MPEG descriptor by the clip's rate, scan and the
// track's height: the 50 and 59.94 Hz rates are progressive high
// definition; at every other rate the picture is interlaced, with fields of
// half the height, unless the clip says its pictures are progressive: then
// they are whole frames, as the essence is.
struct MpegRaster {
  unsigned signalStd, frameLayout, line1, line2;
  M::KnownLabel gamma;  // keyUnknown: none
  bool fields;          // the display height is that of a field
};

MpegRaster mpegRasterOf(MediaVideoRate rate, unsigned height, MediaVideoScanType scan) {
  if (rate == videoRate50 || rate == videoRate5994) return {kSignalHd750, kFullFrame, 26, 0, M::kl1044, false};
  MpegRaster r = height <= 525   ? MpegRaster{kSignal525625, kSeparateFields, 23, 286, M::keyUnknown, true}
                 : height <= 625 ? MpegRaster{kSignal525625, kSeparateFields, 23, 336, M::keyUnknown, true}
                                 : MpegRaster{kSignalHd1125, kSeparateFields, 21, 584, M::kl1044, true};
  if (scan == scanProgressive) {
    r.frameLayout = kFullFrame;
    r.line2 = 0;
    r.fields = false;
  }
  return r;
}

// The GOP values of RDD 9 by the clip's rate.
struct Rdd9Rate {
  MediaVideoRate rate;
  unsigned maxGop, content;
};
Rdd9Rate const kRdd9Rates[] = {
    {videoRate25, 12, kInterlaced},
    {videoRate2997, 15, kInterlaced},
    {videoRate50, 12, kProgressive},
    {videoRate5994, 12, kProgressive},
};

Rdd9Rate const* rdd9RateOf(MediaVideoRate rate) {
  for (Rdd9Rate const& r : kRdd9Rates)
    if (r.rate == rate) return &r;
  return nullptr;
}

OpResult warning(int code, unsigned line) {
  return mxfLookupNote(OpResult::WarningType, code, kCreateKlv, line);
}

// The slot of a D-10 picture: one edit unit's share of the bit rate, in
// bytes, behind the system item and the picture's key and length.
unsigned d10PadSize(unsigned bitrate, M::Rational const& editRate) {
  FixedPoint<16u> const bytes = FixedPoint<16u>(bitrate) / editRate.getFixed16() / 8u;
  return bytes.round().uintValue() + kD10PrefixSize;
}

// The values every D-10 picture descriptor carries.
void setD10Common(MxfYcDescNode& d) {
  d.setSignalStd(M::SignalStd(kSignal525625));
  d.setFrameLayout(kSeparateFields);
  d.setStoredWidth(720);
  d.setStoredF2Offset(0);
  d.setSampledWidth(720);
  d.setSampledXOff(0);
  d.setSampledYOff(0);
  d.setDpyWidth(720);
  d.setDpyXOff(0);
  d.setDpyF2Offset(0);
  d.setImageAlignOff(0);
  d.setImageStartOff(0);
  d.setImageEndOff(0);
  d.setFirstField(1);
  d.setDepth(8);
  d.setChromaSubH(2);
  d.setChromaSubV(1);
  d.setChromaSite(4);
  d.setYcSwap(false);
  d.setPaddingBits(0);
  d.setBlackLevel(16);
  d.setWhiteLevel(235);
  d.setColorRange(225);
}

// The fixed values of an RDD 9 descriptor.
void setRdd9Fixed(MxfMpegDescNode& d) {
  d.setSampledXOff(0);
  d.setSampledYOff(0);
  d.setDpyXOff(0);
  d.setDpyYOff(0);
  d.setGamma(M::kl1044);
  d.setImageAlignOff(0);
  d.setFirstField(1);
  d.setImageStartOff(0);
  d.setImageEndOff(0);
  d.setStoredF2Offset(0);
  d.setDpyF2Offset(0);
  d.setConstantB(false);
}

}  // namespace mxfmpegdesc_detail

OpResult MxfMpegVideoLookup::createKlv(MxfClipDesc& clip, MxfTrackSet& set) {
  using namespace mxfmpegdesc_detail;
  OpResult res = createMxfTrack(clip, set);
  if (!res) return res;
  MxfTimeTrackNode* track = set.track;
  if (!track) return warning(MediaCoreOpSubsystem::internalError, __LINE__);
  if (set.clips.size()) set.clips[0]->setDataDef(M::pictEssenceTrack);
  if (set.sequence) set.sequence->setDataDef(M::pictEssenceTrack);

  bool const evtr = hasMxfStyle(mxfStyleEvtr);
  bool const rdd9 = hasMxfStyle(mxfStyleRdd9);
  MxfLookupMovie& obj = clip.getOwnerMovie();
  M::Rational const editRate = track->getEditRate();
  MxfIndexer* indexer = getIndex();

  // The element is registered once, by the lookup's own clip.
  if (&clip == clip_) {
    if (!indexer || !elemIdInfo_) return warning(MediaCoreOpSubsystem::internalError, __LINE__);
    elemId_ = elemIdInfo_->getId();
    M::ElemInfoInit init(elemId_, offsetAnchor_);
    init.bitrate = clip.getBitrate();
    if (evtr) {
      init.affinity = M::alwaysCbe;
      init.pad = init.padded = init.carriesTc = true;
      init.size = clip.getMaxBitsPerSample() / 8;
      init.padSize = d10PadSize(clip.getBitrate(), editRate);
      init.label = M::cpVideoEsElem;
    } else {
      if (hasMxfStyle(mxfStyleAs02)) indexer->setWrapType(M::frameWrap);
      init.affinity = getImxCodingType() != M::keyUnknown ? M::cbeIfPadded : M::alwaysVbe;
      init.indexed = true;
      if (rdd9) {
        init.pad = init.padSizeFixed = true;
        init.padSize = init.size = 0;
      } else {
        init.size = clip.getMaxBitsPerSample() / 8;
      }
      init.label = M::picEsElem;
    }
    if (!indexer->addElem(init, false)) return warning(MediaCoreOpSubsystem::unknownError, __LINE__);
  }
  track->setTrackNum(static_cast<unsigned>(elemId_.getTrackNumber()));

  MediaVideoRate const rate = clip.getVideoRate();
  if (evtr) {
    M::ElemInfoXtra* info = indexer ? indexer->getElemInfo(elemId_) : nullptr;
    if (!info) return warning(MediaCoreOpSubsystem::internalError, __LINE__);
    bool const lines525 = rate == videoRate2997;
    D10Raster const& raster = lines525 ? kD10Raster525 : kD10Raster625;
    D10Coding const& coding = d10CodingOf(clip.getBitrate());
    MxfD10Map const label(lines525 ? coding.rate525 : coding.rate625, MxfD10Map::definedTemplate);

    MxfD10VideoPrefix* prefix = new MxfD10VideoPrefix(elemId_);
    info->node = prefix;
    prefix->setRate(obj.getMxfVideoRate());
    prefix->setLabel(label);
    prefix->setAudioVideo();

    MxfMultiDescNode* multi = dynamic_cast<MxfMultiDescNode*>(set.descriptor);
    if (!multi) return warning(MediaCoreOpSubsystem::internalError, __LINE__);
    multi->setEsContainer(label);
    if (MxfFileDescNode* first = multi->getDescriptor(0)) first->setEsContainer(label);

    MxfYcDescNode* desc = new MxfYcDescNode(set.getDescParent());
    desc->setLinkedTrackId(track->getTrackId());
    desc->setSampleRate(editRate);
    desc->setEsContainer(label);
    setD10Common(*desc);
    desc->setStoredHeight(raster.storedHeight);
    desc->setSampledHeight(raster.storedHeight);
    desc->setDpyHeight(static_cast<int>(raster.displayHeight));
    desc->setDpyYOff(static_cast<int>(raster.displayYOff));
    desc->setVideoLineMap(raster.line1, raster.line2);
    desc->setGamma(raster.gamma);
    desc->setAspectRatio(getAspectRatio());
    desc->setPictEsCoding(lines525 ? coding.coding525 : coding.coding625);
    clip.setMxfDesc(desc);
    return OpResult();
  }

  MxfMpegMap::Constraint const wrapping =
      elemIdInfo_ && elemIdInfo_->isClipWrap() ? MxfMpegMap::clipWrapped : MxfMpegMap::frameWrapped;
  if (hasMxfStyle(mxfStyleRdd9Legacy)) {
    M::ElemInfoXtra* info = indexer ? indexer->getElemInfo(elemId_) : nullptr;
    if (!info) return warning(MediaCoreOpSubsystem::internalError, __LINE__);
    MxfRdd9VideoPrefix* prefix = new MxfRdd9VideoPrefix(elemId_);
    info->node = prefix;
    prefix->setRate(obj.getMxfVideoRate());
    prefix->setLabel(M::ULPair(M::genericMap));
    prefix->setAudioVideo();
  }

  MxfMpegDescNode* desc = new MxfMpegDescNode(set.getDescParent());
  set.setDescriptor(desc);
  desc->setLinkedTrackId(track->getTrackId());
  desc->setSampleRate(editRate);
  desc->setBitRate(clip.getBitrate());
  if (rdd9) desc->setEsContainer(MxfMpegEsMapV1(wrapping, 0));
  else desc->setEsContainer(MxfMpegEsMap(wrapping, 1));

  MediaTrackDesc const& trackDesc = clip.getOwnerTrack();
  unsigned const width = trackDesc.getWidth(), height = trackDesc.getHeight();
  MpegRaster const raster = mpegRasterOf(rate, height, clip.getVscan());
  unsigned const displayHeight = raster.fields ? height / 2 : height;
  desc->setSignalStd(M::SignalStd(raster.signalStd));
  desc->setFrameLayout(static_cast<unsigned char>(raster.frameLayout));
  desc->setVideoLineMap(raster.line1, raster.line2);
  if (raster.gamma != M::keyUnknown) desc->setGamma(raster.gamma);
  desc->setDpyHeight(static_cast<int>(displayHeight));
  desc->setAspectRatio(getAspectRatio());
  desc->setDpyWidth(width);

  if (rdd9) {
    unsigned const stored = width == 1440 || width == 1920 ? 544 : displayHeight;
    desc->setStoredHeight(stored);
    desc->setSampledHeight(stored);
    desc->setSampledWidth(width);
  } else {
    desc->setStoredHeight(displayHeight);
  }
  desc->setStoredWidth(width);

  resetCodingType(desc);
  clip.setChromaKlv(*desc, M::ChromaSiting(255));
  desc->setDepth(8);
  desc->setYcSwap(false);
  desc->setPaddingBits(0);
  desc->setBlackLevel(16);
  desc->setWhiteLevel(235);
  desc->setColorRange(225);

  if (rdd9) {
    setRdd9Fixed(*desc);
    if (Rdd9Rate const* r = rdd9RateOf(rate)) {
      desc->setMaxGop(static_cast<unsigned short>(r->maxGop));
      desc->setContent(M::MpegContentType(clip.getVscan() == scanProgressive ? kProgressive : r->content));
    } else {
      warningMsg("MxfMpegVideoLookup::createKlv: unexpected RDD-9 frame rate %d\n", static_cast<int>(rate));
    }
    bool const narrow = width <= 1440;
    desc->setProfileAndLevel(narrow ? 0x44 : 0x82);
    desc->setChromaSite(narrow ? 255 : 4);
    desc->setSingleSequence(false);
    desc->setLowDelay(false);
    desc->setClosedGop(false);
    desc->setConstantGop(false);
  }
  clip.setMxfDesc(desc);
  return OpResult();
}

OpResult MxfMpegVideoLookup::updateKlv(MxfClipDesc& clip) const {
  using namespace mxfmpegdesc_detail;
  if (MxfMpegDescNode* desc = dynamic_cast<MxfMpegDescNode*>(clip.getMxfDesc())) {
    desc->setBitRate(clip.getBitrate());
    MediaTrackDesc const& track = clip.getOwnerTrack();
    unsigned height = track.getHeight();
    unsigned const width = track.getWidth();
    MpegRaster const raster = mpegRasterOf(clip.getVideoRate(), height, clip.getVscan());
    desc->setSignalStd(M::SignalStd(raster.signalStd));
    desc->setFrameLayout(static_cast<unsigned char>(raster.frameLayout));
    if (raster.fields) height /= 2;
    desc->setDpyHeight(static_cast<int>(height));
    desc->setDpyWidth(width);
    if (!hasMxfStyle(mxfStyleRdd9)) {
      desc->setStoredHeight(height);
      desc->setStoredWidth(width);
    }
    resetCodingType(desc);
    clip.setChromaKlv(*desc, M::ChromaSiting(255));
  }
  // Both descriptors follow the parameters: the own clip's too.
  if (&clip != clip_ && clip_) return updateKlv(*clip_);
  return OpResult();
}
