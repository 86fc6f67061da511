// What the essence lookups use of their clip (mxfclipdesc.h), with nothing
// of the media object above them: the encoding a descriptor implies,
// whether an essence locator may become a media file, the clip's indexer,
// edits and edit rate, the navigation from the clip to the package
// structure, its precharge in edit units, the element ids it registers
// with its movie, the chroma of a new descriptor, and the pairing state of
// DV clips, with the construction and destruction of this part of the
// clip. The rest of the clip, its lengths and framework operations are
// the media object's (MxfMediaClip, mxf/media/); the DV partner itself is
// found there (findPair), among the movie's tracks.
//
// An essence locator comes from the file, which may be hostile: it becomes
// a media file of the object (read, and later renamed or removed with the
// movie) only when it resolves inside the movie's folder tree or a root
// the host allows (admitEssencePath).
#include "mxf/lookups/mxfclipdesc.h"

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "fileio/pathparser.h"
#include "media/mediafilelist.h"
#include "mediatypes.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/lookups/mxflookupfactory.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/tree/smpte377partpack.h"

namespace mxfclipdesc_detail {

using M = MxfTypes;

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

// The subsampling of each chroma form and the siting it usually has.
struct ChromaKlvRow {
  MediaChromaSample chroma;
  unsigned h, v, siting;
};

ChromaKlvRow const kChromaKlv[] = {
    {chroma420, 2, 2, 3},  // quincunx
    {chroma411, 4, 1, 0},  // co-sited
    {chroma422, 2, 1, 4},  // rec601
    {chroma444, 1, 1, 4},  // rec601
};

constexpr unsigned kSitingUnknown = 255;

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

// ---- the track set of a new file ----

MxfSmdNode* MxfTrackSet::getDescParent() const {
  if (!descriptor) return package;
  // A track that shares its package's essence may be handed the picture's
  // own descriptor; a new descriptor belongs beside it, in the multiple
  // descriptor that holds both.
  if (!dynamic_cast<MxfMultiDescNode*>(descriptor))
    if (auto* multi = dynamic_cast<MxfMultiDescNode*>(descriptor->getSmdParent())) return multi;
  return descriptor;
}

// ---- construction ----

MxfClipDesc::MxfClipDesc(MxfLookupTrack& track, MediaContainment containment)
    : NativeClipDesc<MxfLookupMovie, MxfLookupTrack, MxfMediaLookup>(track, containment) {}

MxfClipDesc::~MxfClipDesc() {
  if (pair_ && pair_->pair_ == this) {
    pair_->pair_ = nullptr;
    pair_->pairing_ = 1;
  }
}

// ---- essence locators ----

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

MxfIndexer* MxfClipDesc::getIndex() const {
  MxfMediaLookup const* lookup = getNativeLookup();
  // A clip built without a lookup keeps the indexer it was given.
  return lookup ? lookup->getIndex() : indexer_;
}

void MxfClipDesc::setIndex(MxfIndexer* indexer) {
  indexer_ = indexer;
  if (MxfMediaLookup* lookup = getNativeLookup()) lookup->setIndex(indexer);
}

MxfTypes::Rational MxfClipDesc::getEditRate() const {
  MxfLookupTrack const& track = getOwnerTrack();
  if (track.getMatPkgTrk()) return track.getEditRate();
  // A clip built for a lookup, without a package track: its own rate.
  return MxfTypes::Rational(getSampleRate(), getTicksPerSample() ? getTicksPerSample() : 1);
}

unsigned MxfClipDesc::getNumEdits() const { return edits_.size(); }

MediaEditDesc* MxfClipDesc::getEdit(unsigned index) { return index < edits_.size() ? &edits_[index] : nullptr; }

MediaEditDesc const* MxfClipDesc::getEdit(unsigned index) const {
  return index < edits_.size() ? &edits_[index] : nullptr;
}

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

MxfSourceClipNode* MxfClipDesc::getMatPkgClip() const {
  if (!matPkgClip_) matPkgClip_ = getMatPkgClip(const_cast<MxfLookupTrack&>(getOwnerTrack()).getSrcPkgTrk());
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
  MxfTimeTrackNode* matTrack = const_cast<MxfLookupTrack&>(getOwnerTrack()).getMatPkgTrk();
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

bool MxfClipDesc::canHaveSlave() const {
  return getOwnerTrack().getType() == dataTypeVideo && MediaClipDesc::getEncoding() == encodingDv;
}

bool MxfClipDesc::canBeSlave() const {
  return getOwnerTrack().getType() == dataTypeAudio && MediaClipDesc::getEncoding() == encodingDv;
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

// ---- precharge ----

unsigned long long MxfClipDesc::getMxfZeroPoint(MxfTimeTrackNode*& track) const {
  track = nullptr;
  MxfSourceClipNode* candidates[2] = {getMatPkgClip(), getSrcPkgClip()};
  // Another writer's material package may say anything: only its file
  // package counts.
  unsigned first = getOwnerMovie().isVexmarMovie() ? 0 : 1;
  for (unsigned i = first; i < 2; ++i) {
    MxfSourceClipNode* c = candidates[i];
    MxfTimeTrackNode* t = c ? c->getTrackOf() : nullptr;
    if (!t) continue;
    track = t;
    long long zp = t->getSourceClip(0) == c ? t->getOrigin() : c->getStartPos();
    if (zp != 0) return static_cast<unsigned long long>(zp);
  }
  return 0;
}

unsigned long long MxfClipDesc::calcMxfPrecharge() const {
  MxfTimeTrackNode* trk = nullptr;
  unsigned long long zp = getMxfZeroPoint(trk);
  if (zp != 0 && trk && getOwnerTrack().shiftsOrigin()) {
    // Older files count the origin one video frame further.
    MxfTypes::Rational perFrame = trk->getEditRate() / trk->getVideoRate();
    unsigned long long shift = perFrame.getFixed16().round().uint64Value();
    zp = zp < shift ? 0 : zp - shift;
  }
  cachedPrecharge_ = zp;
  return zp;
}

unsigned long long MxfClipDesc::getMxfPrecharge() const {
  if (cachedPrecharge_ == ~0ull) return calcMxfPrecharge();
  return cachedPrecharge_;
}

// ---- the lookup and the element ids ----

void MxfClipDesc::setLookup(MxfMediaLookup* lookup) { lookup_ = AutoReleasePtr<MxfMediaLookup>(lookup); }

MxfElemIdInfo* MxfClipDesc::registerId(MxfTypes::GcItemType item, MxfTypes::EssenceElemType type) {
  return registerId(item, type, type);
}

MxfElemIdInfo* MxfClipDesc::registerId(MxfTypes::GcItemType item, MxfTypes::EssenceElemType clipWrap,
                                       MxfTypes::EssenceElemType frameWrap) {
  MxfElemIdInfo* info = getOwnerMovie().registerId(item, clipWrap, frameWrap);
  if (info) elemId_ = info->getId();
  return info;
}

void MxfClipDesc::forceFrameWrap() { getOwnerMovie().forceFrameWrap(); }

bool MxfClipDesc::hasMxfStyle(MxfFormatStyle style) const { return getOwnerMovie().hasMxfStyle(style); }

MxfElemIdInfo* MxfClipDesc::registerIdVerbatim(MxfTypes::ElemId const& id) {
  return getOwnerMovie().registerIdVerbatim(id);
}

// ---- a new descriptor and an external file ----

void MxfClipDesc::setChromaKlv(MxfYcDescNode& desc, MxfTypes::ChromaSiting siting) const {
  using namespace mxfclipdesc_detail;
  unsigned const asked = static_cast<unsigned>(siting);
  for (ChromaKlvRow const& r : kChromaKlv)
    if (r.chroma == getChroma()) {
      desc.setChromaSubH(r.h);
      desc.setChromaSubV(r.v);
      if (asked == kSitingUnknown) desc.setChromaSite(static_cast<unsigned char>(r.siting));
      break;
    }
  if (asked != kSitingUnknown) desc.setChromaSite(static_cast<unsigned char>(asked));
}

void MxfClipDesc::setHasExternalMxf() {
  hasExternalMxf_ = true;
  getOwnerTrack().setHasExternalMxf();
}
