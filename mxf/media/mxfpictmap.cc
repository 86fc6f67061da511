// The picture reader clip: a picture descriptor (with its CDCI, MPEG and
// AVC forms and sub-descriptors) becomes the clip's encoding, bit sizes,
// bit rate, chroma sampling and scan. The encoding is a decision list: the
// picture coding label decides first, then the essence container label; a
// picture the list does not serve leaves the clip invalid without a note,
// and the track passes over it.
#include "foundation/messages.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/klv/mxfulpair.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/sets/smpte377subdesc.h"

namespace mxfpictmap_detail {

using M = MxfTypes;

// What decides the encoding, in the order the rules are tried.
enum class PictRule { avc, d10Coding, mpeg4, d10Map, dv, dnxhd, mpegEs, jpeg2000, avcBs, avcNal, none };

// The D-10 codings and the bit rate each one fixes.
struct D10Coding {
  M::KnownLabel coding;
  unsigned rate;
};
constexpr D10Coding kD10Codings[] = {
    {M::kl1054, 50000000}, {M::kl1055, 50000000}, {M::kl1056, 40000000},
    {M::kl1057, 40000000}, {M::kl1058, 30000000}, {M::kl1059, 30000000},
};

// The D-10 container label's rate code (its octet 14) to the bit rate.
constexpr unsigned kD10MapRates[] = {0, 50000000, 50000000, 40000000, 40000000, 30000000, 30000000};
constexpr unsigned kD10MapRateOctet = 14;

// The 4:2:2 profile codings: an MPEG elementary stream without chroma items
// is assumed 4:2:2 for these and 4:2:0 for every other coding.
constexpr M::KnownLabel k422Codings[] = {M::kl1052, M::kl1053, M::kl1060, M::kl1061, M::kl1062,
                                         M::kl1067, M::kl1068, M::kl1069, M::kl1070};

unsigned d10CodingRate(M::KnownLabel coding) {
  for (D10Coding const& d : kD10Codings)
    if (d.coding == coding) return d.rate;
  return 0;
}

bool isAvcCoding(M::KnownLabel coding) { return coding >= M::AvcProxy && coding <= M::kl1142; }
bool isD10Coding(M::KnownLabel coding) { return d10CodingRate(coding) != 0; }
bool is422Coding(M::KnownLabel coding) {
  for (M::KnownLabel l : k422Codings)
    if (l == coding) return true;
  return false;
}

// The rules on the picture coding label, tried first and in this order
// (the AVC codings before the MPEG-4 ones, which include them).
struct CodingRule {
  bool (*matches)(M::KnownLabel);
  PictRule rule;
};
constexpr CodingRule kCodingRules[] = {
    {isAvcCoding, PictRule::avc},
    {isD10Coding, PictRule::d10Coding},
    {M::isMpeg4PictCoding, PictRule::mpeg4},
};

// The rules on the essence container label, when no coding rule matched.
struct ContainerRule {
  M::KnownLabel container;
  PictRule rule;
};
constexpr ContainerRule kContainerRules[] = {
    {M::d10Map, PictRule::d10Map},     {M::dvMap, PictRule::dv},          {M::DnxHDMap, PictRule::dnxhd},
    {M::mpegEsMap, PictRule::mpegEs},  {M::mpegEsMapV1, PictRule::mpegEs}, {M::jpeg2000Map, PictRule::jpeg2000},
    {M::avcBsMap, PictRule::avcBs},    {M::avcNalMap, PictRule::avcNal},
};

PictRule decide(M::KnownLabel coding, M::KnownLabel container) {
  for (CodingRule const& r : kCodingRules)
    if (r.matches(coding)) return r.rule;
  for (ContainerRule const& r : kContainerRules)
    if (r.container == container) return r.rule;
  return PictRule::none;
}

// The scan a frame layout gives; a layout past the table leaves the scan.
constexpr MediaVideoScanType kScanOfLayout[] = {scanProgressive, scanInterlaced, scanUnknown,
                                                scanUnknown,     scanInterlaced, scanUnknown};
constexpr unsigned kFrameLayoutTag = 0x320Cu;

// bits x numerator / denominator in 64 bits, truncated; 0 for a zero
// denominator (a rate the descriptor left at 0).
unsigned long long scale(unsigned long long bits, unsigned numerator, unsigned denominator) {
  return denominator ? bits * numerator / denominator : 0;
}

unsigned d10MapRate(MxfFileDescNode const& desc) {
  M::ULPair const* label = desc.getEsContainerUL();
  unsigned code = label ? label->octet(kD10MapRateOctet) : 0;
  return code < sizeof kD10MapRates / sizeof kD10MapRates[0] ? kD10MapRates[code] : 0;
}

// The bit rate of the descriptor's first AVC sub-descriptor; 0 without one.
unsigned avcSubDescRate(MxfPictDescNode const& desc) {
  MxfSmdNode const* sub = desc.getSubDesc(M::AvcSubDescriptor, 0);
  return sub ? sub->getUint32(M::avcBitRate) : 0;
}

// The picture coding label as the messages name it.
char const* codingName(MxfPictDescNode const& desc, M::NameType type) {
  M::ULPair const* coding = desc.getPictCodingUL();
  return coding ? coding->getName(type) : "not defined";
}

char const* objPath(MxfClipDesc const& clip) {
  char const* path = clip.getNativeObj().getPath(nullptr);
  return path ? path : "";
}

}  // namespace mxfpictmap_detail

MxfMediaClip::MxfMediaClip(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track, MxfPictDescNode& desc,
                         OpResult& result)
    : MxfClipDesc(track, containmentEmbedded), index_(index) {
  initReader(desc, clip);
  mapPictDesc(desc, desc.getPictCoding(), result);
}

void MxfMediaClip::mapPictDesc(MxfPictDescNode& desc, MxfTypes::KnownLabel const coding, OpResult& result) {
  namespace d = mxfpictmap_detail;
  using R = d::PictRule;
  using M = MxfTypes;
  // Without a lookup there is no sample size to measure and nothing to read
  // the essence with: the picture is not served.
  MxfMediaLookup const* lookup = getNativeLookup();
  if (!lookup) return;
  initMediaId();
  initLookup().discard();
  // The length rules run before the encoding is known.
  long long length = getMxfClipLength();
  setLength(length > 0 ? static_cast<unsigned long long>(length) : 0);
  setChannels(1);
  setMinSamples(1);

  unsigned const rate = getSampleRate(), ticks = getTicksPerSample();
  unsigned const fixedBits = lookup->getFixedSize() * 8u;
  setMaxBitsPerSample(fixedBits);
  setBitsPerUnit(fixedBits);
  unsigned const measured = static_cast<unsigned>(d::scale(fixedBits, rate, ticks));
  setBitrate(measured);

  setChroma(getChromaFromKlv(dynamic_cast<MxfYcDescNode const*>(&desc)));
  if (desc.hasTag(d::kFrameLayoutTag)) {
    unsigned layout = static_cast<unsigned>(desc.getFrameLayout());
    if (layout < sizeof d::kScanOfLayout / sizeof d::kScanOfLayout[0]) setVscan(d::kScanOfLayout[layout]);
  }
  M::KnownLabel const container = desc.getEsContainer();
  if (container == M::d10Map) getNativeObj().setStyle(mxfStyleEvtr).discard();

  MxfMpegDescNode const* mpeg = dynamic_cast<MxfMpegDescNode const*>(&desc);
  unsigned const bitRateItem = desc.getUint32(M::bitRate);
  switch (d::decide(coding, container)) {
    case R::avc:
      setEncoding(encodingAvc);
      if (getBitrate() == 0) setBitrate(bitRateItem ? bitRateItem : d::avcSubDescRate(desc));
      break;
    case R::d10Coding: {
      unsigned const codingRate = d::d10CodingRate(coding);
      setEncoding(encodingMpeg);
      setBitrate(codingRate);
      if (measured != 0 && measured != codingRate)
        warningMsg("%s: encoded bitrate=%u inconsistent with picture coding=%s, using %u\n", d::objPath(*this),
                   measured, d::codingName(desc, M::plainName), codingRate);
      unsigned const bitsPerUnit = static_cast<unsigned>(d::scale(codingRate, ticks, rate));
      setBitsPerUnit(bitsPerUnit);
      // Room for the frames of a constant-rate stream that run above the
      // average; 32-bit arithmetic as the stored sizes were made with.
      setMaxBitsPerSample(bitsPerUnit * 140u / 100u);
      break;
    }
    case R::mpeg4: setEncoding(encodingMpeg4); break;
    case R::d10Map:
      setEncoding(encodingMpeg);
      setBitrate(d::d10MapRate(desc));
      errorMsg("%s: pict coding is %s, should be D10 constrained\n", d::objPath(*this),
               d::codingName(desc, M::debugName));
      break;
    case R::dv: setEncoding(encodingDv); break;
    case R::dnxhd: setEncoding(encodingDnxhd); break;
    case R::mpegEs:
      setEncoding(encodingMpeg);
      setBitrate(bitRateItem);
      if (getChroma() == chromaNone) {
        setChroma(d::is422Coding(coding) ? chroma422 : chroma420);
        errorMsg("%s: assuming %s based on picture coding=%s\n", d::objPath(*this), MediaNames::get(getChroma()),
                 d::codingName(desc, M::plainName));
      }
      break;
    case R::jpeg2000:
      setEncoding(encodingJpeg2000);
      setSequenceCoding(sequenceIntra);
      break;
    case R::avcBs:
      setEncoding(encodingAvc);
      if (bitRateItem) setBitrate(bitRateItem);
      break;
    case R::avcNal: {
      setEncoding(encodingAvc);
      unsigned const candidate = mpeg ? bitRateItem : d::avcSubDescRate(desc);
      if (candidate) setBitrate(candidate);
      break;
    }
    case R::none:
      // Only an MPEG descriptor is served in a container the list does not
      // name; any other picture leaves the clip invalid and the result as
      // the caller passed it.
      if (!mpeg) return;
      setEncoding(encodingMpeg);
      if (bitRateItem) setBitrate(bitRateItem);
      break;
  }

  edits_.resize(1);  // a reader clip has its edit whether or not the movie is morphing
  getEdit(0)->set(0, getLength(), false);
  result = OpResult();
  valid_ = true;
}
