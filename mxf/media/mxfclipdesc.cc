// The clip of an MXF track as read from a file: the steps every reader
// constructor shares (lookup, containment, media file, decode rate), the
// data-descriptor constructor, the chroma a descriptor states, the DV
// partner among the movie's tracks, and the services the track uses (the
// clip is MxfMediaClip, mxfmediaclip.h). What the essence lookups use of
// the clip is on their floor (MxfClipDesc, mxf/lookups/mxfclipdesc.cc).
//
// An essence locator comes from the file, which may be hostile: it becomes
// a media file of the object only when admitEssencePath admits it.
#include <string>

#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/messages.h"
#include "media/mediafilelist.h"
#include "mediatypes.h"
#include "mxf/media/mxf436mclip.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/lookups/mxflookupfactory.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/sets/smpte377subdesc.h"
#include "mxf/klv/smptetypes.h"

namespace mxfclipdesc_detail {

using M = MxfTypes;

unsigned const kKlvErrors = 4;

bool klvErrors() { return klvDebug.on(kKlvErrors); }

char const* shown(char const* text) { return text ? text : "(nil)"; }

char const* objPath(MxfMediaObj const& obj) { return shown(obj.getPath(nullptr)); }

struct ChromaRow {
  unsigned h, v;
  MediaChromaSample chroma;
};

ChromaRow const kChroma[] = {
    {1, 1, chroma444}, {2, 1, chroma422}, {2, 2, chroma420}, {4, 1, chroma411}};

// ---- decode rates ----

struct RateRow {
  unsigned long long hundredths;  // rate x 100, truncated
  MediaVideoRate rate;
};

RateRow const kVideoRates[] = {
    {2397, videoRate23976}, {2400, videoRate24}, {2500, videoRate25},   {2997, videoRate2997},
    {3000, videoRate30},    {5000, videoRate50}, {5994, videoRate5994}, {6000, videoRate60},
};

}  // namespace mxfclipdesc_detail

// ---- construction ----

MxfMediaClip::MxfMediaClip(MxfTrackDesc& track, MediaClipParam const& param)
    : MxfClipDesc(track, containmentEmbedded),
      index_(track.getNumClips()) {
  // A clip built for a lookup has one edit, as a recorded clip has.
  edits_.resize(1);
  MediaClipDesc::setParam(param);
}

MxfMediaClip::MxfMediaClip(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track, MxfDataDescNode& desc,
                         OpResult& result)
    : MxfClipDesc(track, containmentEmbedded), index_(index) {
  initReader(desc, clip);
  initLookup().discard();
  initMediaId();
  long long length = getMxfClipLength();
  setLengthField(length > 0 ? static_cast<unsigned long long>(length) : 0);
  setChannels(1);
  setEndian(endianBig);
  setMinSamples(1);
  MxfTypes::KnownLabel const container = desc.getEsContainer();
  if (container == MxfTypes::ancPacketMap || container == MxfTypes::vbiDataMap) {
    setEncoding(container == MxfTypes::ancPacketMap ? encodingS436mAnc : encodingS436mVbi);
    if (MxfMediaLookup const* lookup = getNativeLookup()) setMaxBitsPerSample(lookup->getSummary().sampleSize * 8u);
  } else {
    // Only the 436M containers carry data that a clip can present.
    result = OpResult(OpResult::WarningType, MediaCoreOpSubsystem::internalError, mxfOpSubsystem,
                      OpCodeLocation("mxfclipdesc", "MxfClipDesc::MxfClipDesc", __LINE__));
    return;
  }
  setBitsPerUnit(getMaxBitsPerSample());
  setBitrate(static_cast<unsigned>(static_cast<unsigned long long>(getMaxBitsPerSample()) * getSampleRate() /
                                   getTicksPerSample()));
  edits_.resize(1);  // a reader clip has its edit whether or not the movie is morphing
  length = getMxfClipLength();
  edits_[0].set(0, length > 0 ? static_cast<unsigned long long>(length) : 0, false);
  result = OpResult();
  valid_ = true;
}

MxfMediaClip* MxfMediaClip::createMxfClipDesc(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track,
                                            MxfDataDescNode& desc, OpResult& result) {
  MxfTypes::KnownLabel const container = desc.getEsContainer();
  if (container == MxfTypes::vbiDataMap || container == MxfTypes::ancPacketMap)
    return createEmbeddedClip<Mxf436mClipDesc>(index, clip, track, desc, result);
  return new MxfMediaClip(index, clip, track, desc, result);
}

// The lookups' part forgets the DV partner (mxf/lookups/mxfclipdesc.cc).
MxfMediaClip::~MxfMediaClip() = default;

void MxfMediaClip::initReader(MxfFileDescNode& desc, MxfSourceClipNode& clip) {
  edits_.resize(0);
  pairing_ = 0;
  pair_ = nullptr;
  valid_ = false;
  hasExternalMxf_ = false;
  cachedPrecharge_ = ~0ull;
  cachedPrechargeSamples_ = ~0ull;
  desc_ = &desc;
  matPkgClip_ = &clip;
  srcPkgClip_ = nullptr;
  // A factory that finds no lookup leaves the clip without one; every
  // service below answers for that case.
  lookup_ = AutoReleasePtr<MxfMediaLookup>(MxfMediaLookup::createReader(*this, desc, clip));
  setContainer(recalcContainment());
  setDecodeSampleRate();
}

MediaContainment MxfMediaClip::recalcContainment() const {
  if (MxfIndexer const* ix = getIndex()) return ix->isExternalEssence() ? containmentByRef : containmentEmbedded;
  AutoPtr<char> located = desc_ ? desc_->getLocatorPath() : AutoPtr<char>();
  if (!located.get()) return containmentEmbedded;
  PathParser place(located.get());
  return MediaNames::getFileType(place.getSuffix()) == fileTypeMxf ? containmentByRef : containmentEmbedded;
}

void MxfMediaClip::initMediaId() {
  using namespace mxfclipdesc_detail;
  MxfMediaObj& obj = getNativeObj();
  if (getContainer() == containmentByRef) {
    AutoPtr<char> located = desc_ ? desc_->getLocatorPath() : AutoPtr<char>();
    if (!located.get()) {
      if (klvErrors())
        warningMsg("%s: no essence locator in %s\n", objPath(obj), desc_ ? shown(desc_->getAtomPath().get()) : "(nil)");
    } else {
      std::string admitted;
      bool const ok = admitEssencePath(obj, located.get(), admitted);
      // A place outside the movie's folders is never opened: it reads as
      // a missing file.
      if ((!ok || !FsFileIO::exists(admitted.c_str())) && klvErrors())
        warningMsg("%s: essence file %s doesn't exist\n", objPath(obj), ok ? admitted.c_str() : located.get());
      if (ok) {
        setMediaId(obj.allocMediaId(admitted.c_str()));
        return;
      }
    }
  }
  setMediaId(obj.getMediaId(0));
}

void MxfMediaClip::setDecodeSampleRate() {
  using namespace mxfclipdesc_detail;
  // A sound descriptor answers its audio sampling rate.
  MxfTypes::Rational const rate = desc_ ? desc_->getSampleRate() : MxfTypes::Rational(0, 0);
  unsigned const num = static_cast<unsigned>(rate.numerator());
  unsigned const den = static_cast<unsigned>(rate.denominator());
  setSampleRate(num ? num : 1);
  setTicksPerSample(den ? den : 1);
  if (getNativeTrack().getType() != dataTypeVideo) return;
  // 64-bit, so that no huge rate wraps onto a standard one.
  unsigned long long const r = static_cast<unsigned long long>(getSampleRate()) * 100 / getTicksPerSample();
  for (RateRow const& row : kVideoRates)
    if (row.hundredths == r) {
      inheritVideoRate(row.rate);
      return;
    }
  if (klvErrors())
    warningMsg("%s: unknown video rate (%.2f)\n", objPath(getNativeObj()),
               static_cast<double>(getSampleRate()) / getTicksPerSample());
}

// ---- services ----

OpResult MxfMediaClip::initLookup() {
  MxfMediaLookup* lookup = getNativeLookup();
  return lookup ? lookup->init() : OpResult();
}

unsigned long long MxfMediaClip::getIndexDuration() const {
  MxfMediaLookup const* lookup = getMxfLookup(targetIfExternal);
  return lookup ? lookup->getIndexDuration() : 0;
}

bool MxfMediaClip::isVbe() const {
  MxfMediaLookup const* lookup = getNativeLookup();
  return lookup && lookup->isVbe();
}

SequenceCodingType MxfMediaClip::getSequenceCoding() const {
  MxfMediaLookup const* lookup = getMxfLookup(targetIfExternal);
  return lookup ? lookup->getSequenceCoding() : MediaClipDesc::getSequenceCoding();
}

GenericUmid MxfMediaClip::getSrcPkgUmid() const {
  MxfMediaLookup const* lookup = getNativeLookup();
  return lookup ? lookup->getSrcPkgUmid() : GenericUmid();
}

MxfFormatStyle MxfMediaClip::getMxfStyle() const { return getNativeObj().getMxfStyle(); }

unsigned MxfMediaClip::indexOf() const {
  unsigned const at = getNativeTrack().indexOf(this);
  return at != ~0u ? at : index_;
}

void MxfMediaClip::close(MediaAgent agent) {
  MxfMediaLookup* lookup = getNativeLookup();
  if (!lookup) return;
  lookup->close(agent);
  if (hasExternalMxf_) lookup->closeExternalMxf(agent);
}

// ---- chroma ----

MediaChromaSample MxfMediaClip::getChromaFromKlv(MxfYcDescNode const* yc) {
  using namespace mxfclipdesc_detail;
  if (!yc) return chromaNone;
  bool const mpeg4 = getEncoding(*yc) == encodingMpeg4;
  unsigned const missing = mpeg4 ? 2 : 1;
  unsigned const h = yc->hasChromaSubH() ? yc->chromaSubH() : missing;
  unsigned const v = yc->hasChromaSubV() ? yc->chromaSubV() : missing;
  if (mpeg4 && klvErrors() && (h != 2 || v != 2))
    errorMsg("%s: CDCI chromaSub{h,v}={%d,%d}, implying non-standard chroma subsampling for MPEG-4\n",
             shown(yc->getMoviePath()), static_cast<int>(h), static_cast<int>(v));
  for (ChromaRow const& r : kChroma)
    if (r.h == h && r.v == v) return r.chroma;
  if (klvErrors())
    errorMsg("%s: CDCI chromaSub{h,v}={%d,%d}, implying unknown chroma subsampling\n", shown(yc->getMoviePath()),
             static_cast<int>(h), static_cast<int>(v));
  return chromaNone;
}

// ---- DV pairing ----

MxfClipDesc* MxfMediaClip::findPair() const {
  if (MediaClipDesc::getEncoding() != encodingDv) return nullptr;
  MxfMediaObj const& obj = getNativeObj();
  MxfTrackDesc const* own = &getNativeTrack();
  MediaDataType const type = own->getType();
  unsigned const at = indexOf();
  for (unsigned t = 0; t < obj.getNumTracks(); ++t) {
    MxfTrackDesc* track = obj.getNativeTrack(t);
    if (!track || track == own) continue;
    MxfClipDesc* other = track->getMxfClip(at);
    if (!other || track->getType() == dataTypeUnknown || track->getType() == type) continue;
    if (other->MediaClipDesc::getEncoding() == encodingDv && other->getMediaId() == getMediaId()) return other;
  }
  return nullptr;
}

