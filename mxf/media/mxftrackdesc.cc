// The track of an MXF movie: built on read from one track of the material
// package (its picture size settled by a vote on whether the stored height
// is a field or a frame), the navigation from the material track to the
// file package, its descriptor and timecode track, the edit rate and
// lengths it reports, master and slave tracks, the check that ends
// assembly, and closing.
#include <cstdlib>

#include "codecs/mpeg2/mpegheaders.h"
#include "codecs/mpeg2/mpegstartcode.h"
#include "foundation/messages.h"
#include "foundation/simplesgl.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/sets/smpte377subdesc.h"
#include "streams/bitparse.h"
#include "userdata/userdataset.h"

// ---- VideoResolution ----

// In ascending width order; lookup relies on it.
VideoResolution const VideoResolution::resolutions[13] = {
    {352, 240, 0x14},  {352, 288, 0x14},   {720, 480, 0x19},   {720, 486, 0x29},   {720, 512, 0x29},
    {720, 576, 0x49},  {720, 608, 0x49},   {1280, 720, 0x12},  {1280, 1080, 0x0A}, {1440, 1080, 0x0A},
    {1440, 1088, 0x0A}, {1920, 1080, 0x1A}, {1920, 1088, 0x0A},
};

// Only an exact width and height match counts. A 704x480 picture passes the two 352 rows, meets
// 720 and ends with null, without reading the rest of the table.
VideoResolution const* VideoResolution::lookup(unsigned width, unsigned height) {
  for (VideoResolution const& r : resolutions) {
    if (r.width < width) continue;
    if (r.width > width) return nullptr;
    if (r.height == height) return &r;
  }
  return nullptr;
}

// Goes by height alone, so a picture of unlisted width can still be recognised by its line count.
bool VideoResolution::is525i625i(unsigned height) {
  for (VideoResolution const& r : resolutions)
    if (r.height == height && (r.flags & (lines525 | lines625))) return true;
  return false;
}

namespace mxftrackdesc_detail {

using M = MxfTypes;

OpResult warning(char const* where, unsigned line) {
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::internalError, mxfOpSubsystem,
                  OpCodeLocation("mxftrackdesc", where, line));
}

// What a material track's data definition makes of it.
enum class TrackKind { unusable, picture, sound, data, compound };

struct DataDefRow {
  M::KnownLabel label;
  TrackKind kind;
};

DataDefRow const kDataDefs[] = {
    {M::pictEssenceTrack, TrackKind::picture}, {M::audioEssenceTrack, TrackKind::sound},
    {M::kl1213, TrackKind::sound},             {M::kl1214, TrackKind::sound},
    {M::kl1215, TrackKind::sound},             {M::kl1216, TrackKind::sound},
    {M::dataEssenceTrack, TrackKind::data},    {M::compoundEssenceTrack, TrackKind::compound},
};

// A label outside the table gives unusable, on which the track constructor returns with the track
// still invalid.
TrackKind kindOf(M::KnownLabel def) {
  for (DataDefRow const& r : kDataDefs)
    if (r.label == def) return r.kind;
  return TrackKind::unusable;
}

// The six D-10 picture codings and the height each presents.
struct D10Row {
  M::KnownLabel coding;
  unsigned height;
};

D10Row const kD10Codings[] = {
    {M::kl1054, 608}, {M::kl1055, 512}, {M::kl1056, 608}, {M::kl1057, 512}, {M::kl1058, 608}, {M::kl1059, 512},
};

// The height a D-10 coding presents; 0 for any other coding.
unsigned d10Height(M::KnownLabel coding) {
  for (D10Row const& r : kD10Codings)
    if (r.coding == coding) return r.height;
  return 0;
}

// AVC-Intra Class 50 codings store fewer pixels a line than they present.
struct AvciRow {
  M::KnownLabel coding;
  unsigned width;
};

AvciRow const kAvci50Widths[] = {
    {M::kl1137, 1920}, {M::kl1138, 1920}, {M::kl1139, 1920}, {M::kl1140, 1920}, {M::kl1141, 1280}, {M::kl1142, 1280},
};

// 0 means the coding is not listed, and the constructor then keeps the width it has.
unsigned avci50Width(M::KnownLabel coding) {
  for (AvciRow const& r : kAvci50Widths)
    if (r.coding == coding) return r.width;
  return 0;
}

// The plain aspect ratio of the descriptor's item, by its exact fields.
struct AspectRow {
  long long num, den;
  MediaAspectRatio ratio;
};

AspectRow const kAspects[] = {{16, 9, aspect16x9}, {4, 3, aspect4x3}, {0, 1, aspectUnknown}};

// Numerator and denominator are compared as they stand, without cross-multiplying, so an equal
// ratio held in other terms comes out as aspectOther.
MediaAspectRatio aspectOf(M::Rational const& r) {
  for (AspectRow const& a : kAspects)
    if (r.getNumerator64() == a.num && r.getDenominator64() == a.den) return a.ratio;
  return aspectOther;
}

// The vote of the height adjustment: 2 when the stored height H of a W-wide
// picture is the height of one field, else 1.
unsigned heightFactor(MxfFileDescNode const* desc, unsigned w, unsigned h) {
  auto const* pict = dynamic_cast<MxfPictDescNode const*>(desc);
  if (!pict) return 1;
  // Two separate tallies: the first pair settles whether the picture is interlaced, the second
  // whether h is a frame's or a field's height. Evidence that is absent or neutral adds to
  // neither.
  unsigned interlaced = 0, progressive = 0, frameHeight = 0, fieldHeight = 0;
  bool const mpeg4 = pict->getEsContainer() == M::mpegEsMapV1 && M::isMpeg4PictCoding(pict->getPictCoding());
  // Without the tag check, whatever getFrameLayout() answers for an absent item would be counted,
  // and any value but 1 or 2 counts as progressive.
  if (pict->hasTag(0x320Cu)) {
    unsigned const layout = pict->getFrameLayout();
    if (layout == 1 || layout == 2) ++interlaced;
    else ++progressive;
  }
  // Content 0 casts no vote.
  if (auto const* mpeg = dynamic_cast<MxfMpegDescNode const*>(pict)) {
    unsigned const content = mpeg->getContent();
    if (content == 2 || content == 3) ++interlaced;
    else if (content != 0) ++progressive;
  }
  // The height as given is tried first and the doubled one only when that fails, so the table
  // casts at most one height vote. 1920x540 has no row, but 1920x1080 has, which speaks for a
  // field height. The row found then votes on the scan too.
  VideoResolution const* row = VideoResolution::lookup(w, h);
  if (row) ++frameHeight;
  else if ((row = VideoResolution::lookup(w, 2 * h))) ++fieldHeight;
  if (row) {
    unsigned const scan = row->flags & VideoResolution::eitherScan;
    if (scan == VideoResolution::interlacedOnly) ++interlaced;
    else if (scan == VideoResolution::progressiveOnly) ++progressive;
  }
  unsigned const signal = pict->getSignalStd();
  // Signal standard 1 counts as interlaced and also votes on the height by line count; 2 and 5
  // count as progressive, and other values are neutral.
  if (signal == 1) {
    ++interlaced;
    if (VideoResolution::is525i625i(h)) ++frameHeight;
    else if (VideoResolution::is525i625i(2 * h)) ++fieldHeight;
  } else if (signal == 2 || signal == 5) {
    ++progressive;
  }
  M::VideoLineMap const* map = pict->getVideoLineMap();
  if (map && !map->isDistinguishedValue()) {
    long long const a = map->get1stActiveField1();
    long long b = map->get1stActiveField2();
    // A 625-line map written with the 525-line second field.
    if (signal == 1 && 2ull * h >= 526 && 2ull * h <= 625 && a == 21 && b == 284) b = 334;
    // Two different, non-zero first lines mean two separate fields; equal lines or a zero count as
    // progressive.
    if (a != b && a != 0 && b != 0) {
      ++interlaced;
      if (!mpeg4 && static_cast<long long>(h) > std::llabs(a - b)) ++frameHeight;
    } else {
      ++progressive;
    }
  }
  // Interlaced needs a strict majority, so a tie leaves the height alone. Once it wins, equal
  // height votes, including none at all, give 2; only a majority for the frame height gives 1.
  if (interlaced > progressive) return fieldHeight < frameHeight ? 1 : 2;
  return 1;
}

// The clip a source clip of the material track makes, by the descriptor's
// class; null when no class applies.
MxfMediaClip* newClip(unsigned index, MxfSourceClipNode& sc, MxfTrackDesc& track, MxfFileDescNode& desc,
                     OpResult& result) {
  // The descriptor's class decides here, not the track's data definition, so a data track with a
  // picture descriptor gets a picture clip. The caller owns the clip returned.
  if (auto* pict = dynamic_cast<MxfPictDescNode*>(&desc)) return new MxfMediaClip(index, sc, track, *pict, result);
  if (auto* sound = dynamic_cast<MxfSoundDescNode*>(&desc)) return new MxfMediaClip(index, sc, track, *sound, result);
  if (auto* data = dynamic_cast<MxfDataDescNode*>(&desc))
    return MxfMediaClip::createMxfClipDesc(index, sc, track, *data, result);
  return nullptr;
}

}  // namespace mxftrackdesc_detail

// ---- construction ----

MxfTrackDesc::MxfTrackDesc(MxfMediaObj& obj, MediaClipParam const& param) : MxfLookupTrack(obj, param) {}

// Works in three steps: the data definition and descriptor settle the media type, the picture
// items settle the size, and each source clip then yields a media clip. An early return after
// valid_ is cleared leaves the track invalid.
MxfTrackDesc::MxfTrackDesc(unsigned index, MxfMediaObj& obj, MxfTimeTrackNode* materialTrack, OpResult& result)
    : MxfLookupTrack(obj), matPkgTrk_(materialTrack), index_(index) {
  namespace d = mxftrackdesc_detail;
  // Returns before valid_ is cleared, so a writer track keeps the value it was initialised with.
  if (!materialTrack) return;  // a writer track
  valid_ = false;
  MxfFileDescNode* desc = materialTrack->getTrackDesc();
  unsigned const n = materialTrack->getClipCount();
  if (!desc || n == 0) return;

  MediaDataType type = dataTypeUnknown;
  unsigned width = 0, height = 0;
  AspectRatio aspect;
  bool picturePath = false;
  d::TrackKind const kind = d::kindOf(materialTrack->getDataDef());
  switch (kind) {
    case d::TrackKind::unusable: return;
    case d::TrackKind::picture: picturePath = true; break;
    case d::TrackKind::sound:
      // A sound track whose descriptor is not a sound descriptor is refused, and the track stays
      // invalid.
      if (!dynamic_cast<MxfSoundDescNode*>(desc)) return;
      type = dataTypeAudio;
      break;
    case d::TrackKind::data: {
      auto* data = dynamic_cast<MxfDataDescNode*>(desc);
      MxfTypes::KnownLabel const container = data ? data->getEsContainer() : MxfTypes::keyUnknown;
      // VBI and ANC data count as video without any picture size. Any other data track must prove
      // to have a picture descriptor below, or its type stays unknown.
      if (data && (container == MxfTypes::vbiDataMap || container == MxfTypes::ancPacketMap)) type = dataTypeVideo;
      else picturePath = true;
      break;
    }
    case d::TrackKind::compound: type = dataTypeVideo; break;
  }

  auto* pict = picturePath ? dynamic_cast<MxfPictDescNode*>(desc) : nullptr;
  if (pict) {
    width = pict->getDpyWidth();
    height = pict->getDpyHeight();
    // The size comes from the first complete pair: displayed, then sampled less the display
    // offsets, then stored. One zero dimension rejects the whole pair, so width and height are not
    // mixed from different sources.
    if (width == 0 || height == 0) {
      width = pict->getSampledWidth();
      height = pict->getSampledHeight();
      if (width != 0 && height != 0) {
        // An offset as large as the sampled size (a damaged item) is not
        // taken: the size would wrap around.
        if (pict->getDpyXOff() < width) width -= pict->getDpyXOff();
        // For example, 608 sampled lines with an offset of 32 give 576.
        if (pict->getDpyYOff() < height) height -= pict->getDpyYOff();
      } else {
        width = pict->getStoredWidth();
        height = pict->getStoredHeight();
        // With no usable size the picture branch below is skipped, the type stays unknown and no
        // clips are made.
        if (width == 0 || height == 0) pict = nullptr;
      }
    }
  }
  if (pict) {
    // The factor is voted on the size chosen above, but is applied to the stored height below as
    // well, so that both are in frame lines.
    unsigned const f = d::heightFactor(pict, width, height);
    height *= f;
    MxfTypes::KnownLabel const coding = pict->getPictCoding();
    if (width == 720 && pict->getStoredWidth() == 720) {
      unsigned long long const s = 1ull * pict->getStoredHeight() * f;
      // For 720-wide storage, a stored frame height of 512 or 608 overrides the displayed one: 256
      // stored lines with factor 2 give 512. Only otherwise does the D-10 coding supply the
      // height.
      if (s == 512 || s == 608) height = static_cast<unsigned>(s);
      else if (unsigned const h = d::d10Height(coding)) height = h;
    }
    // Comes after the 720 test, which must see the width taken from the descriptor.
    if (unsigned const w = d::avci50Width(coding)) width = w;
    type = dataTypeVideo;
    aspect.set(d::aspectOf(pict->getAspectRatio()));
  }
  // Must precede the clips, whose constructors are handed this track. It also runs for an unknown
  // type, which ends the construction just after.
  takeParams(type, width, height, aspect, getOwnVideoRate(), nullptr, "MxfTrackDesc").discard();

  // A compound track has no clip class for its descriptor.
  if (type == dataTypeUnknown || kind == d::TrackKind::compound) return;
  for (unsigned i = 0; i < n; ++i) {
    MxfSourceClipNode* sc = materialTrack->getSourceClip(i);
    if (!sc) continue;  // a filler or another component: no clip, no index
    // The index comes from the clips taken so far and not from i, so source clip, filler, source
    // clip give clips 0 and 1. A rejected clip leaves its index to the next one.
    MxfMediaClip* clip = d::newClip(getNumClips(), *sc, *this, *desc, result);
    if (clip && clip->isValid()) {
      // The clip must be in the list before the update, which sums all but the last entry; so its
      // predecessor is now included.
      clips_.push_back(clip);
      updDurationInactiveClips();
    } else {
      delete clip;
    }
  }
  // One valid clip is enough to make the track valid.
  valid_ = !clips_.empty();
}

MxfTrackDesc::~MxfTrackDesc() {
  // The user data goes first, since it was made with a reference to this track. The clips are
  // owned by the track and deleted here.
  userData_ = AutoPtr<MxfTrackUserData>();
  for (MxfMediaClip* c : clips_) delete c;
  clips_.clear();
}

// ---- identity and bookkeeping ----

MxfFormatStyle MxfTrackDesc::getMxfStyle() const { return getNativeObj().getMxfStyle(); }

bool MxfTrackDesc::markModified(bool modified) {
  // Passing false does not clear the movie's flag; it is merely returned.
  if (modified) getNativeObj().markModified();
  return modified;
}

void MxfTrackDesc::setHasExternalMxf() {
  hasExternalMxf_ = true;
  getNativeObj().setHasExternalMxf();
}

// An index_ of ~0u means that none was given, and the media object then looks the track up.
unsigned MxfTrackDesc::indexOf() const { return index_ != ~0u ? index_ : getNativeObj().indexOf(this); }

unsigned MxfTrackDesc::indexOf(MxfClipDesc const* clip) const {
  for (size_t i = 0; i < clips_.size(); ++i)
    if (clips_[i] == clip) return static_cast<unsigned>(i);
  return ~0u;
}

MediaClipDesc* MxfTrackDesc::getClip(unsigned index) { return getMxfClip(index); }

MediaClipDesc const* MxfTrackDesc::getClip(unsigned index) const { return getMxfClip(index); }

MxfMediaClip* MxfTrackDesc::addClip(MxfMediaClip* clip) {
  // The track takes ownership, as its destructor deletes the clips. Neither valid_ nor
  // durationInactiveClips_ is updated here; a null clip is not added.
  if (clip) clips_.push_back(clip);
  return clip;
}

bool MxfTrackDesc::userDataIsDirty() const { return userData_.get() && userData_->isDirty(); }

void MxfTrackDesc::userDataSetDirty(bool dirty) {
  if (userData_.get()) userData_->setDirty(dirty);
}


void MxfTrackDesc::updDurationInactiveClips() {
  unsigned long long sum = 0;
  // The last clip is the active one and is left out: with three clips the loop adds clips 1 and 0.
  // With one clip or none the body does not run and the sum is 0.
  for (size_t i = clips_.size(); i-- > 1;) sum += clips_[i - 1]->calcMxfDuration();
  durationInactiveClips_ = sum;
}

// ---- packages, descriptor and timecode ----

MxfTimeTrackNode* MxfTrackDesc::getMatPkgTrk() {
  if (matPkgTrk_) return matPkgTrk_;
  // The first clip that still has a material package clip leads to the track, which is then kept
  // for later calls.
  for (MxfMediaClip* c : clips_)
    if (MxfSourceClipNode* sc = c->getMatPkgClip()) return matPkgTrk_ = sc->getTrackOf();
  return nullptr;
}

MxfTimeTrackNode const* MxfTrackDesc::getMatPkgTrk() const { return nonConst()->getMatPkgTrk(); }

MxfTimeTrackNode* MxfTrackDesc::getSrcPkgTrk() {
  if (srcPkgTrk_) return srcPkgTrk_;
  for (MxfMediaClip* c : clips_)
    if (MxfSourceClipNode* sc = c->getSrcPkgClip()) return srcPkgTrk_ = sc->getTrackOf();
  return nullptr;
}

MxfSourcePkgNode* MxfTrackDesc::getSrcPkg() const {
  // Tests the member and does not call getMatPkgTrk(), so without a cached material track the
  // answer is whatever srcPkg_ holds.
  if (srcPkg_ || !matPkgTrk_) return srcPkg_;
  MxfContentStoreNode* store = matPkgTrk_->getContentStore();
  if (!store) return nullptr;
  for (MxfMediaClip* c : clips_)
    if (MxfSourceClipNode* sc = c->getMatPkgClip()) {
      MxfTypes::UmidPair const* umid = sc->getPackageUmid();
      // The first clip with a material package clip settles the answer. A failed search stores
      // null and is therefore repeated on the next call.
      return nonConst()->srcPkg_ = umid ? store->getSourcePkg(umid) : nullptr;
    }
  return nullptr;
}

MxfTimeTrackNode* MxfTrackDesc::getSourcePkgTcTrack() {
  MxfSourcePkgNode* pkg = getSrcPkg();
  // The null test sits in the loop condition, so a missing source package simply gives no timecode
  // track.
  for (unsigned i = 0; pkg && i < pkg->getTrackCount(); ++i)
    if (MxfTimeTrackNode* t = pkg->getTrackByIndex(i); t && t->isTimecodeTrack()) return t;
  return nullptr;
}

MxfFileDescNode* MxfTrackDesc::getMxfDesc() { return clips_.empty() ? nullptr : clips_[0]->getMxfDesc(); }

GenericUmid MxfTrackDesc::getSrcPkgUmid() const { return clips_.empty() ? GenericUmid() : clips_[0]->getSrcPkgUmid(); }

// ---- master and slave ----

bool MxfTrackDesc::isMasterTrack() const {
  // The cast also turns away a slave clip that is not an MXF clip; a null one gives false.
  return !clips_.empty() && dynamic_cast<MxfClipDesc const*>(clips_[0]->getSlaveClip()) != nullptr;
}

MxfTrackDesc* MxfTrackDesc::getMasterTrack() {
  MxfMediaClip* master = clips_.empty() ? nullptr : MxfMediaClip::of(clips_[0]->getMasterClip());
  return master ? &master->getNativeTrack() : nullptr;
}

MxfTrackDesc const* MxfTrackDesc::getMasterTrack() const { return nonConst()->getMasterTrack(); }

MxfFileDescNode* MxfTrackDesc::getMasterMultiDesc() {
  MxfTrackDesc* master = getMasterTrack();
  MxfFileDescNode* desc = master ? master->getMxfDesc() : nullptr;
  // The parent counts only if it is itself a file descriptor; otherwise the answer is null.
  return desc ? dynamic_cast<MxfFileDescNode*>(desc->getSmdParent()) : nullptr;
}

void MxfTrackDesc::setTcSlave(MxfTimeTrackNode& tcTrack) {
  // Only a source track already cached is told of tcTrack; it is not searched for here.
  if (srcPkgTrk_) srcPkgTrk_->setTcSlave(tcTrack);
  MxfTimeTrackNode* mat = getMatPkgTrk();
  MxfGenericPkgNode* pkg = mat ? mat->getPkg() : nullptr;
  // The material track is paired with the timecode tracks of its own package, not with tcTrack,
  // and only if that package is a material package.
  if (!pkg || pkg->getId() != MxfTypes::MaterialPackage) return;
  for (unsigned i = 0; i < pkg->getTrackCount(); ++i)
    if (MxfTimeTrackNode* t = pkg->getTrackByIndex(i); t && t->isTimecodeTrack()) mat->setTcSlave(*t);
}

// ---- rates and lengths ----

MxfTypes::Rational MxfTrackDesc::getEditRate() const {
  // 1/1 stands for a rate not yet known. The cached rate is also read anew while the first clip
  // has no length, so a rate set in the tree meanwhile is picked up.
  bool const known = !(editRate_.getNumerator64() == 1 && editRate_.getDenominator64() == 1);
  if (known && !clips_.empty() && clips_[0]->getLength() != 0) return editRate_;
  MxfTimeTrackNode const* mat = getMatPkgTrk();
  editRate_ = mat ? mat->getEditRate() : MxfTypes::Rational(1, 1);
  return editRate_;
}

FixedPoint<16u> MxfTrackDesc::getTrackLength() const {
  FixedPoint<16u> sum;
  for (MxfMediaClip const* c : clips_) sum += c->getMediaLength();
  return sum;
}

unsigned long long MxfTrackDesc::getFrameLength() const { return getNativeObj().getFrameLength(); }

// The span of a 64-bit count of samples lies beyond the fixed-point range.
FixedPoint<16u> MxfTrackDesc::getMaxLength() const { return FixedPoint<16u>(FixedPoint<16u>::MaxValue); }

unsigned MxfTrackDesc::calcHeightAdjustment() const {
  MxfTimeTrackNode* mat = nonConst()->getMatPkgTrk();
  // The vote here uses the size the track now reports, to which the constructor has already
  // applied its factor. Without a picture descriptor the answer is 1.
  return mxftrackdesc_detail::heightFactor(mat ? mat->getTrackDesc() : nullptr, getWidth(), getHeight());
}

bool MxfTrackDesc::needOriginShift() const {
  MxfTimeTrackNode const* mat = getMatPkgTrk();
  MxfRootNode const* root = mat ? mat->getRoot() : nullptr;
  if (!root) return true;
  MxfIdentNode const* ident = root->getIdent(0);
  if (!ident || !ident->isVexmar()) return false;
  MxfTypes::ProductVersion const* version = ident->getProductVer();
  if (!version) return true;
  return version->getSwVersion() < SwVersion(5, 3, 0, 0);
}

// ---- index tables ----

MxfIndexer* MxfTrackDesc::getIndex() const {
  // The first clip that has an index answers for the whole track.
  for (MxfMediaClip const* c : clips_)
    if (MxfIndexer* ix = c->getIndex()) return ix;
  return nullptr;
}

void MxfTrackDesc::setIndex(MxfIndexer* indexer) {
  for (MxfMediaClip* c : clips_) c->setIndex(indexer);
}

bool MxfTrackDesc::initExternalIndex(MxfIndexTableNode&) {
  MxfTimeTrackNode* mat = getMatPkgTrk();
  if (!mat || clips_.empty()) return false;
  // The first clip supplies both the index and the base offset; lacking either, nothing is
  // initialised and the answer is false.
  MxfIndexer* ix = clips_[0]->getIndex();
  MxfMediaLookup* lookup = clips_[0]->getMxfLookup();
  if (!ix || !lookup) return false;
  return ix->initExternalIndex(mat, lookup->getBaseOffset());
}

bool MxfTrackDesc::isVbe() const {
  for (MxfMediaClip const* c : clips_)
    if (c->isVbe()) return true;
  return false;
}

// ---- end of assembly and closing ----

bool MxfTrackDesc::assemblyDone() {
  if (!matPkgTrk_) return false;
  // The first clip that fails ends the loop, so the clips after it are not asked.
  for (MxfMediaClip* c : clips_)
    if (!c->assemblyDone()) return false;
  auto* pict = dynamic_cast<MxfPictDescNode*>(matPkgTrk_->getTrackDesc());
  // The rest applies to D-10 pictures only. It merely checks the height against frame 0, so
  // trouble in it gives a warning and the assembly still succeeds.
  if (!pict || !mxftrackdesc_detail::d10Height(pict->getPictCoding())) return true;
  char const* path = getNativeObj().getPath(nullptr);
  MxfMediaClip* clip0 = getMxfClip(0);
  MediaPlayReq const request(0, 1, MediaAgent(), false);
  MediaSampleInMovie place(MediaAgent(), clip0 ? clip0->getMediaId() : nullptr, indexOf(),
                           clip0 ? clip0->indexOf() : 0, OsPathId(0));
  OpResult local;
  // Fills in place, which the read below depends on; the order cannot be changed.
  if (!clip0 || !clip0->getMediaOffset(request, place, local)) {
    local.discard();
    warningMsg("assemblyDone(%s): could not obtain video frame 0 information\n", path);
    return true;
  }
  local.discard();
  MediaIoBuf frame;
  OpResult read = getNativeObj().vsRead(place, frame);
  if (!read) {
    read.discard();
    warningMsg("assemblyDone(%s): could not read video frame 0\n", path);
    return true;
  }
  checkD10Height(frame);
  return true;
}

void MxfTrackDesc::checkD10Height(MediaIoBuf const& frame) {
  char const* path = getNativeObj().getPath(nullptr);
  // A frame without memory becomes an empty segment, so it ends in the warning about a missing
  // sequence header.
  initSgl_t seg(const_cast<unsigned char*>(frame.getMem()), frame.getMem() ? frame.size() : 0);
  BitChunkParser parser(1, &seg);
  // Each call passes at least one byte, so the search ends with the frame.
  unsigned code = 0;
  // A code of 0 means that no further start code was found. When the loop stops at the sequence
  // code, the parser stands where the header decoder takes over.
  do code = nextMpegStartCode(parser);
  while (code != 0 && code != mpegScSequence);
  if (code == 0) {
    warningMsg("assemblyDone(%s): video frame 0 does not contain a sequence header\n", path);
    return;
  }
  MpegSeqHeader header;
  if (!header.decode(parser, nullptr)) {
    warningMsg("assemblyDone(%s): could not decode sequence header in frame 0\n", path);
    return;
  }
  unsigned const found = header.data.verticalSize;
  if (found == getHeight()) return;
  warningMsg("assemblyDone(%s): %d pixel height expected in D10 material, but found %d in mpeg sequence header\n", path,
             static_cast<int>(getHeight()), static_cast<int>(found));
  // The stream's height wins over the descriptor's: if 512 was expected and 480 found, 480 is
  // passed on, with the other parameters as they were.
  takeParams(getType(), getWidth(), found, getAspect(), getOwnVideoRate(), nullptr, "assemblyDone").discard();
}

void MxfTrackDesc::close(MediaIdRec* mediaId, MediaAgent agent) const {
  // The movie's lock is held over the whole loop. A null mediaId closes all clips, another one
  // only the clips with that media id.
  VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(getNativeObj().getLok());
  for (MxfMediaClip* c : clips_)
    if (!mediaId || c->getMediaId() == mediaId) c->close(agent);
}

// Drops the pointers into the metadata tree, in the track and its clips alike. Both are needed:
// with the clips' pointers left, getMatPkgTrk() would fill the cache again from them.
void MxfTrackDesc::clearTreeRefs() {
  srcPkg_ = nullptr;
  matPkgTrk_ = nullptr;
  srcPkgTrk_ = nullptr;
  for (MxfMediaClip* c : clips_) {
    c->setMatPkgClip(nullptr);
    c->setSrcPkgClip(nullptr);
    c->setMxfDesc(nullptr);
  }
}
