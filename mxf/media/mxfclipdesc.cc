// The clip of an MXF track as read from a file: the steps every reader
// constructor shares (lookup, containment, media file, decode rate), the
// data-descriptor constructor, the encoding a descriptor implies, the
// navigation between the clip and the package structure, DV pairing, and
// the small services the lookups and the track use.
//
// An essence locator comes from the file, which may be hostile: it becomes
// a media file of the object (read, and later renamed or removed with the
// movie) only when it resolves inside the movie's folder tree or a root
// the host allows (admitEssencePath).
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/messages.h"
#include "media/mediafilelist.h"
#include "mediatypes.h"
#include "mxf/lookups/mxf436mclip.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/lookups/mxflookupfactory.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/values/smpte377partpack.h"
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

// ---- the encoding a descriptor implies ----

struct CodingRange {
  M::KnownLabel first, last;  // dictionary ids, both included
  MediaEncodingType encoding;
};

// Picture codings that decide alone, in the order they are tried; the
// MPEG-4 codings (isMpeg4PictCoding) come after them.
CodingRange const kPictCodings[] = {
    {M::kl1158, M::kl1163, encodingJpeg2000},  // "JPEG 2000 - all variants" .. "(Undefined Digital Cinema Profile)"
    {M::AvcProxy, M::kl1142, encodingAvc},     // "AvcProxy" .. "AVC-Intra Class 50 720p/50"
    {M::kl1054, M::kl1059, encodingMpeg},      // "D-10,50mb,625/50" .. "D-10,30mb,525/60"
};

struct ContainerRow {
  M::KnownLabel container;
  MediaEncodingType encoding;
};

// Containers that name a picture encoding.
ContainerRow const kPictContainers[] = {
    {M::d10Map, encodingMpeg},     {M::mpegEsMap, encodingMpeg},         {M::mpegEsMapV1, encodingMpeg},
    {M::dvMap, encodingDv},        {M::DnxHDMap, encodingDnxhd},         {M::jpeg2000Map, encodingJpeg2000},
    {M::avcBsMap, encodingAvc},    {M::avcNalMap, encodingAvc},
};

// Containers that name an encoding for any descriptor ("d10Map" is sound
// here: its picture was decided above). The newer registry version of the
// broadcast WAVE container reads like the older one.
ContainerRow const kContainers[] = {
    {M::d10Map, encodingAes3},        {M::dvMap, encodingDv},
    {M::DnxHDMap, encodingDnxhd},     {M::aesBwfMap, encodingPcm},
    {M::kl1193, encodingPcm},         {M::aiffContainer, encodingPcm},
    {M::alawMap, encodingALaw},       {M::jpeg2000Map, encodingJpeg2000},
    {M::vbiDataMap, encodingS436mVbi}, {M::ancPacketMap, encodingS436mAnc},
};

template <size_t N>
bool byContainer(ContainerRow const (&rows)[N], M::KnownLabel container, MediaEncodingType& encoding) {
  for (ContainerRow const& r : rows)
    if (r.container == container) {
      encoding = r.encoding;
      return true;
    }
  return false;
}

// ---- chroma ----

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

// ---- essence locators ----

// The folder of a path ("." for a bare name, "/" for a name at the top).
std::string folderOf(std::string const& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The canonical place of a path that does not exist: its folder resolved,
// its own name kept (a real name, not "." or "..").
bool missingEntry(std::string const& path, std::string& out) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  char buf[PATH_MAX];
  if (!realpath(folderOf(path).c_str(), buf)) return false;
  out = buf;
  if (out != "/") out += '/';
  out += name;
  return true;
}

}  // namespace mxfclipdesc_detail

// ---- construction ----

MxfClipDesc::MxfClipDesc(MxfTrackDesc& track, MediaClipParam const& param)
    : NativeClipDesc<MxfLookupMovie, MxfLookupTrack, MxfMediaLookup>(track, containmentEmbedded),
      index_(track.getNumClips()) {
  // A clip built for a lookup has one edit, as a recorded clip has.
  edits_.resize(1);
  MediaClipDesc::setParam(param);
}

MxfClipDesc::MxfClipDesc(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track, MxfDataDescNode& desc,
                         OpResult& result)
    : NativeClipDesc<MxfLookupMovie, MxfLookupTrack, MxfMediaLookup>(track, containmentEmbedded), index_(index) {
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

MxfClipDesc* MxfClipDesc::createMxfClipDesc(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track,
                                            MxfDataDescNode& desc, OpResult& result) {
  MxfTypes::KnownLabel const container = desc.getEsContainer();
  if (container == MxfTypes::vbiDataMap || container == MxfTypes::ancPacketMap)
    return createEmbeddedClip<Mxf436mClipDesc>(index, clip, track, desc, result);
  return new MxfClipDesc(index, clip, track, desc, result);
}

MxfClipDesc::~MxfClipDesc() {
  // The other clip of a DV pair forgets this one.
  if (pair_ && pair_->pair_ == this) {
    pair_->pair_ = nullptr;
    pair_->pairing_ = 1;
  }
}

void MxfClipDesc::initReader(MxfFileDescNode& desc, MxfSourceClipNode& clip) {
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

MediaContainment MxfClipDesc::recalcContainment() const {
  if (MxfIndexer const* ix = getIndex()) return ix->isExternalEssence() ? containmentByRef : containmentEmbedded;
  AutoPtr<char> located = desc_ ? desc_->getLocatorPath() : AutoPtr<char>();
  if (!located.get()) return containmentEmbedded;
  PathParser place(located.get());
  return MediaNames::getFileType(place.getSuffix()) == fileTypeMxf ? containmentByRef : containmentEmbedded;
}

bool MxfClipDesc::admitEssencePath(MediaObj const& obj, char const* located, std::string& path) {
  using namespace mxfclipdesc_detail;
  path.clear();
  char const* movie = obj.getPath(nullptr);
  if (!located || !*located || !movie || !*movie) return false;
  // Plain paths only: a URL of any scheme is refused.
  if (PathParser(located).getProtocol()) return false;
  std::string const joined = located[0] == '/' ? std::string(located) : folderOf(movie) + "/" + located;
  // The entry itself, its folder resolved.
  if (!MediaFileList::isContained(movie, joined.c_str())) return false;
  char buf[PATH_MAX];
  if (realpath(joined.c_str(), buf)) {
    // What it names, links followed, must lie inside as well.
    if (!MediaFileList::isContained(movie, buf)) return false;
    path = buf;
    return true;
  }
  // Missing: a dangling link or a path that cannot be resolved is refused.
  struct stat st;
  if (errno != ENOENT || lstat(joined.c_str(), &st) == 0) return false;
  return missingEntry(joined, path);
}

void MxfClipDesc::initMediaId() {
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

void MxfClipDesc::setDecodeSampleRate() {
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

OpResult MxfClipDesc::initLookup() {
  MxfMediaLookup* lookup = getNativeLookup();
  return lookup ? lookup->init() : OpResult();
}

MxfIndexer* MxfClipDesc::getIndex() const {
  MxfMediaLookup const* lookup = getNativeLookup();
  // A clip built without a lookup keeps the indexer it was given.
  return lookup ? lookup->getIndex() : indexer_;
}

void MxfClipDesc::setIndex(MxfIndexer* indexer) {
  indexer_ = indexer;
  if (MxfMediaLookup* lookup = getNativeLookup()) lookup->setIndex(indexer);
}

unsigned long long MxfClipDesc::getIndexDuration() const {
  MxfMediaLookup const* lookup = getMxfLookup(targetIfExternal);
  return lookup ? lookup->getIndexDuration() : 0;
}

bool MxfClipDesc::isVbe() const {
  MxfMediaLookup const* lookup = getNativeLookup();
  return lookup && lookup->isVbe();
}

SequenceCodingType MxfClipDesc::getSequenceCoding() const {
  MxfMediaLookup const* lookup = getMxfLookup(targetIfExternal);
  return lookup ? lookup->getSequenceCoding() : MediaClipDesc::getSequenceCoding();
}

MxfTypes::Rational MxfClipDesc::getEditRate() const {
  MxfTrackDesc const& track = getNativeTrack();
  if (track.getMatPkgTrk()) return track.getEditRate();
  // A clip built for a lookup, without a package track: its own rate.
  return MxfTypes::Rational(getSampleRate(), getTicksPerSample() ? getTicksPerSample() : 1);
}

GenericUmid MxfClipDesc::getSrcPkgUmid() const {
  MxfMediaLookup const* lookup = getNativeLookup();
  return lookup ? lookup->getSrcPkgUmid() : GenericUmid();
}

MxfFormatStyle MxfClipDesc::getMxfStyle() const { return getNativeObj().getMxfStyle(); }

unsigned MxfClipDesc::indexOf() const {
  unsigned const at = getNativeTrack().indexOf(this);
  return at != ~0u ? at : index_;
}

void MxfClipDesc::close(MediaAgent agent) {
  MxfMediaLookup* lookup = getNativeLookup();
  if (!lookup) return;
  lookup->close(agent);
  if (hasExternalMxf_) lookup->closeExternalMxf(agent);
}

// ---- edits ----

unsigned MxfClipDesc::getNumEdits() const { return edits_.size(); }

MediaEditDesc* MxfClipDesc::getEdit(unsigned index) { return index < edits_.size() ? &edits_[index] : nullptr; }

MediaEditDesc const* MxfClipDesc::getEdit(unsigned index) const {
  return index < edits_.size() ? &edits_[index] : nullptr;
}

// ---- encoding and chroma ----

MediaEncodingType MxfClipDesc::getEncoding(MxfFileDescNode const& desc) {
  return getEncoding(MxfDescFacts::of(desc));
}

MediaEncodingType MxfClipDesc::getEncoding(MxfDescFacts const& facts) {
  using namespace mxfclipdesc_detail;
  MxfTypes::KnownLabel const container = facts.container;
  MediaEncodingType encoding = encodingUnknown;
  if (facts.descClass == MxfDescFacts::pictureDesc) {
    MxfTypes::KnownLabel const coding = facts.coding;
    for (CodingRange const& r : kPictCodings)
      if (coding >= r.first && coding <= r.last) return r.encoding;
    if (MxfTypes::isMpeg4PictCoding(coding)) return encodingMpeg4;
    if (byContainer(kPictContainers, container, encoding)) return encoding;
  }
  if (byContainer(kContainers, container, encoding)) {
    if (encoding == encodingAes3 && mxfDebug.on(mxfDbgAesIsPcm)) return encodingPcm;
    return encoding;
  }
  return encodingUnknown;
}

MediaChromaSample MxfClipDesc::getChromaFromKlv(MxfYcDescNode const* yc) {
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

// ---- package navigation ----

MxfSourceClipNode* MxfClipDesc::getMatPkgClip() const {
  if (!matPkgClip_) matPkgClip_ = getMatPkgClip(getNativeTrack().nonConst()->getSrcPkgTrk());
  return matPkgClip_;
}

MxfSourceClipNode* MxfClipDesc::getMatPkgClip(MxfTimeTrackNode* track) {
  if (!track) return nullptr;
  unsigned const trackId = track->getTrackId();
  MxfPartPackNode* part = track->getThisPartition();
  MxfContentStoreNode* store = part ? part->getContentStore() : nullptr;
  MxfMaterialPkgNode* material = store ? store->getMaterialPkg() : nullptr;
  if (!material) return nullptr;
  for (unsigned t = 0; t < material->getTrackCount(); ++t) {
    MxfTimeTrackNode* matTrack = material->getTrackByIndex(t);
    MxfSequenceNode* seq = matTrack ? matTrack->getSeq() : nullptr;
    if (!seq) continue;
    for (unsigned c = 0; c < seq->getClipCount(); ++c) {
      auto* source = dynamic_cast<MxfSourceClipNode*>(seq->getClip(c));
      if (source && source->getTrackId() == trackId) return source;
    }
  }
  return nullptr;
}

namespace mxfclipdesc_detail {

// The track of the source package that a material clip names, by the
// package's UMID and the clip's source track id; null at a missing link.
MxfTimeTrackNode* namedSourceTrack(MxfSourceClipNode& matClip, MxfContentStoreNode* store) {
  M::UmidPair const* umid = matClip.getPackageUmid();
  if (!store || !umid || !matClip.hasTrackId()) return nullptr;
  for (unsigned i = 0; i < store->getPackageCount(); ++i) {
    MxfGenericPkgNode* pkg = store->getPackage(i);
    if (!dynamic_cast<MxfSourcePkgNode*>(pkg)) continue;
    M::UmidPair const* own = pkg->getPackageUmid();
    if (own && *own == *umid) return pkg->getTrackById(matClip.getTrackId());
  }
  return nullptr;
}

}  // namespace mxfclipdesc_detail

MxfSourceClipNode* MxfClipDesc::getSrcPkgClip() const {
  if (srcPkgClip_ || !matPkgClip_) return srcPkgClip_;
  MxfTimeTrackNode* track = mxfclipdesc_detail::namedSourceTrack(*matPkgClip_, matPkgClip_->getContentStore());
  MxfSequenceNode* seq = track ? track->getSeq() : nullptr;
  if (!seq) return nullptr;
  for (unsigned c = 0; c < seq->getClipCount(); ++c)
    if (auto* source = dynamic_cast<MxfSourceClipNode*>(seq->getClip(c))) return source;
  return nullptr;
}

MxfTypes::ElemId MxfClipDesc::getMxfElemId() const {
  using namespace mxfclipdesc_detail;
  // An id set directly, or registered for writing.
  if (elemId_.getTrackNumber() != 0) return elemId_;
  MxfTimeTrackNode* matTrack = getNativeTrack().nonConst()->getMatPkgTrk();
  if (!matTrack || !matPkgClip_) return M::ElemId();
  MxfTimeTrackNode* srcTrack = namedSourceTrack(*matPkgClip_, matTrack->getContentStore());
  if (!srcTrack) return M::ElemId();
  M::ElemId id(static_cast<M::TrackNumber>(srcTrack->getUint32(0x4804u)));
  // Content-package elements numbered from 1 in the track are numbered
  // from 0 by some writers in the essence.
  bool const cp = id.getItemType() == M::cpPictureItem || id.getItemType() == M::cpSoundItem;
  if (cp && id.getEsElemIdx() == 1)
    if (MxfIndexer const* ix = getIndex(); ix && !ix->getElemInfo(id)) {
      M::ElemId zero = id;
      zero.setEsElemIdx(0);
      if (ix->getElemInfo(zero)) return zero;
    }
  return id;
}

// ---- DV pairing ----

bool MxfClipDesc::canHaveSlave() const {
  return getNativeTrack().getType() == dataTypeVideo && MediaClipDesc::getEncoding() == encodingDv;
}

bool MxfClipDesc::canBeSlave() const {
  return getNativeTrack().getType() == dataTypeAudio && MediaClipDesc::getEncoding() == encodingDv;
}

MxfClipDesc* MxfClipDesc::findPair() const {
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

void MxfClipDesc::resolvePair(bool slaveFirst) const {
  if (pairing_ != 0) return;
  MxfClipDesc* self = const_cast<MxfClipDesc*>(this);
  bool const asSlave = slaveFirst ? canBeSlave() : !canHaveSlave() && canBeSlave();
  bool const asMaster = !asSlave && canHaveSlave();
  MxfClipDesc* other = asSlave || asMaster ? findPair() : nullptr;
  // A clip paired already belongs to another pair.
  if (!other || other->pairing_ != 0) {
    pairing_ = 1;
    return;
  }
  pair_ = other;
  other->pair_ = self;
  pairing_ = asSlave ? 3 : 2;
  other->pairing_ = asSlave ? 2 : 3;
}

MediaClipDesc const* MxfClipDesc::getSlaveClip() const {
  resolvePair(false);
  return pairing_ == 2 ? pair_ : nullptr;
}

MxfClipDesc* MxfClipDesc::getMasterClip() const {
  resolvePair(true);
  return pairing_ == 3 ? pair_ : nullptr;
}

bool MxfClipDesc::isSlave() const {
  if (pairing_ == 0) getMasterClip();
  return pairing_ == 3;
}

void MxfClipDesc::setMasterClip(MxfClipDesc* master) {
  if (pair_ && pair_ != master && pair_->pair_ == this) {
    pair_->pair_ = nullptr;
    pair_->pairing_ = 1;
  }
  pair_ = master;
  pairing_ = master ? 3 : 1;
  if (master) {
    master->pair_ = this;
    master->pairing_ = 2;
  }
}
