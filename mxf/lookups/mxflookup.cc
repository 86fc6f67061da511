// The essence lookup base: its fields and their set-up, the framework's and
// its own virtual slots with the behaviour every kind starts from, and the
// small shared operations (preferred edit rate, aspect ratio, wrap type,
// media file size and bounds, partition release, declared bit rate, index
// duration, package UMID).
#include "bufferio/fsfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"

// Any bit pads AVC-Intra audio when written; the bits have no names.
DebuggerOn mxfPadAvciAudio("mxfPadAvciAudio", 0);
// Non-zero: MPEG-4 visual descriptors take their proxy form.
DebuggerOn mogXdcamProxy("mogXdcamProxy", 1, DebuggerTypes::Init());

OpResult mxfLookupNote(OpResult::Type type, int code, char const* function, unsigned line, char const* text) {
  return OpResult(type, code, mxfOpSubsystem, OpCodeLocation("mxflookup", function, line), text);
}

// ---- construction ----

MxfMediaLookup::MxfMediaLookup(MxfClipDesc& clip, MxfFileDescNode const&, MxfTypes::KnownLabel label)
    : MediaOffsetLookup(MediaOffsetSummary()), clip_(&clip), containerLabel_(label),
      offsetAnchor_(*this, &MxfMediaLookup::offsetCb), durationAnchor_(*this, &MxfMediaLookup::durationUpdateCb),
      readAnchor_(*this, &MxfMediaLookup::readCb), essenceTracker_(clip.getOwnerTrack().indexOf(), false),
      wrReqAlloc_("MxfWrReq.alloc", 0), wrReqFree_("MxfWrReq.free", 0) {}

MxfMediaLookup::MxfMediaLookup(MxfClipDesc& clip)
    : MediaOffsetLookup(MediaOffsetSummary()), clip_(&clip), containerLabel_(MxfTypes::KnownLabel(0)),
      offsetAnchor_(*this, &MxfMediaLookup::offsetCb), durationAnchor_(*this, &MxfMediaLookup::durationUpdateCb),
      readAnchor_(*this, &MxfMediaLookup::readCb), essenceTracker_(clip.getOwnerTrack().indexOf(), true),
      wrReqAlloc_("MxfWrReq.alloc", 0), wrReqFree_("MxfWrReq.free", 0) {}

// The clip may be part way through its own destruction (its base releases
// the lookup): the movie is reached through the framework's track.
MxfMediaLookup::~MxfMediaLookup() {
  if (mediaObjDbg.on(mediaObjBits::essenceStats) && essenceTracker_.isRecording())
    debugMsg("%s essnce: %s\n", clip_->getTrack()->getObj()->getPath(nullptr), essenceTracker_.toString().get());
  drainWriteReqs();
}

// ---- the framework's slots ----

MediaClipDesc* MxfMediaLookup::getClip() { return clip_; }

MediaClipDesc const* MxfMediaLookup::getClip() const { return clip_; }

unsigned long long MxfMediaLookup::getBaseOffset() const { return baseOffset; }

unsigned MxfMediaLookup::getFixedSize() const { return sampleSize; }

namespace {

// A sample that no kept answer places: the kind places it, or says why not.
// Out of line, so that giving a kept answer saves no registers for it.
__attribute__((noinline)) bool placeByKind(MxfMediaLookup const& lookup, MediaPlayReq const& request,
                                           MediaSampleDesc& sample, OpResult& result) {
  return lookup.getMediaOffset(request, sample, true, result) || lookup.refused(request, "getMediaOffset", result);
}

}  // namespace

uint64_t MxfMediaLookup::placeStamp(MxfIndexer const& ix, SequenceCodingType coding) const {
  return static_cast<uint64_t>(ix.getAnswerEpoch()) << 8 | (static_cast<uint64_t>(coding) & 0xFFu);
}

// In line in both placements from kept answers.
__attribute__((always_inline)) inline bool MxfMediaLookup::placeFromKept(MediaPlayReq const& request,
                                                                          MediaSampleDesc& sample) const {
  MxfIndexer const* ix = indexer_;
  return ix && ok_ && request.count == 1 && !request.adjustedOffsets && request.sample >= 0 &&
         placeMemo_.place(static_cast<unsigned long long>(request.sample), placeStamp(*ix, getSequenceCoding()),
                          sample);
}

// A sample placed before is placed again from the kept answer, without the
// indexer's lock or the file, while nothing it depends on has changed.
bool MxfMediaLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const {
  if (!result.getNote() && placeFromKept(request, sample)) return true;
  return placeByKind(*this, request, sample, result);
}

// The clip has written the movie part and checked the result: a kept
// answer is all that is left to give, and the general path (which asks
// getMediaOffset above) takes every other request.
bool MxfMediaLookup::placeKept(MediaOffsetLookup const& lookup, MediaPlayReq const& request, MediaSampleInMovie& where,
                               OpResult& result) {
  MxfMediaLookup const& self = static_cast<MxfMediaLookup const&>(lookup);
  if (__builtin_expect(self.placeFromKept(request, where), 1)) return true;
  return placeUnkept(*self.clip_, request, where, result);
}

bool MxfMediaLookup::mayKeepPlace(MediaPlayReq const& request, MxfIndexer const& ix) const {
  return request.count == 1 && !request.adjustedOffsets && request.sample >= 0 && !ix.isEncoding() &&
         !essenceTracker_.isRecording() && &ix == indexer_;
}

void MxfMediaLookup::keepPlace(MediaPlayReq const& request, MxfIndexer const& ix, uint64_t stamp,
                               MediaSampleDesc const& sample, bool tcWritten) const {
  MxfPlaceMemo::Answer a;
  a.offset = sample.chunks[0].offset;
  a.dataSample = sample.dataSample;
  a.info = sample.info;
  a.timecode = sample.timecode;
  a.tcAvail = sample.tcAvail;
  a.tcWritten = tcWritten;
  long long const duration = ix.getDuration();
  placeMemo_.keep(static_cast<unsigned long long>(request.sample), stamp, a,
                  duration > 0 ? static_cast<unsigned long long>(duration) : 0);
}

bool MxfMediaLookup::getFrameInfo(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const {
  return getMediaOffset(request, sample, false, result) || refused(request, "getFrameInfo", result);
}

bool MxfMediaLookup::unreadableElement(OpResult& result, unsigned line) {
  result = mxfLookupNote(OpResult::WarningType, MediaCoreOpSubsystem::readError, "getMediaOffset", line,
                         "no valid key and length of the element at its indexed place");
  return false;
}

// A sample the kind could not place: the answer names the file, the track,
// the sample and why, whatever the kind said or left unsaid.
bool MxfMediaLookup::refused(MediaPlayReq const& request, char const* function, OpResult& result) const {
  MxfLookupMovie const& obj = clip_->getOwnerMovie();
  char const* path = obj.getPath(nullptr);
  unsigned long long const length = clip_->getLength();
  FormatStr where("%s: track %u sample %lld: ", path ? path : "", clip_->getOwnerTrack().indexOf(),
                  static_cast<long long>(request.sample));
  if (result.getNote()) {
    if (!result.getNote()->getText()) {
      where.cat(result.getNote()->getMessage());
      result = OpResult(static_cast<OpResult::Type>(result.getType()), result.getCode(), result.getSubsystem(),
                        result.getNote()->getLocation(), where.get());
    } else {
      result.prefixNote(where.get());
    }
    return false;
  }
  int code = MediaCoreOpSubsystem::outOfRange;
  if (request.sample < 0) {
    where.cat("negative sample");
  } else if (static_cast<unsigned long long>(request.sample) >= length) {
    where.format("past the end of the clip (%llu samples)", length);
  } else {
    code = MediaCoreOpSubsystem::readError;
    where.cat("the essence of the sample cannot be located");
  }
  result = mxfLookupNote(OpResult::WarningType, code, function, __LINE__, where.get());
  return false;
}

OpResult mxfRecordRefusal(MxfClipDesc const* clip, int code, char const* function, unsigned line, char const* why) {
  char const* path = clip ? clip->getOwnerMovie().getPath(nullptr) : nullptr;
  FormatStr text("%s track %d (%s): samples are not recorded: %s", path && *path ? path : "the MXF file",
                 clip ? static_cast<int>(clip->getOwnerTrack().indexOf()) : -1,
                 clip ? MediaNames::get(clip->getEncoding()) : "?", why);
  return mxfLookupNote(OpResult::ErrorType, code, function, line, text.get());
}

bool MxfMediaLookup::addSamples(MediaRecordReq const&, MediaSampleDesc&, OpResult& result) {
  // The lookups of the essence kinds an MXF writer records override this.
  result = mxfRecordRefusal(clip_, MediaCoreOpSubsystem::operationUnsupported, "MxfMediaLookup::addSamples", __LINE__,
                            "essence of this kind is read from MXF files, not written into them");
  return false;
}

OpResult MxfMediaLookup::update(MediaOffsetSummary const& summary) {
  MediaOffsetSummary::set(summary);
  return OpResult();
}

MediaOffsetSummary MxfMediaLookup::getSummary() const { return *this; }

// ---- the lookup's own slots ----

bool MxfMediaLookup::durationUpdateCb(MxfTypes::DurationUpdateEvent const& event) {
  return clip_->updateDecodedLength(event.getDuration());
}

bool MxfMediaLookup::isPrewrapped() const { return false; }

namespace mxflookup_detail {

// The edit rate a video clip prefers by its video rate; 23.976 Hz material
// is labelled 24/1.
struct PreferredRateRow {
  MediaVideoRate rate;
  long long num, den;
};
constexpr PreferredRateRow kPreferredRates[] = {
    {videoRate25, 25, 1}, {videoRate2997, 30000, 1001}, {videoRate23976, 24, 1},    {videoRate24, 24, 1},
    {videoRate30, 30, 1}, {videoRate50, 50, 1},         {videoRate5994, 60000, 1001}, {videoRate60, 60, 1},
};

}  // namespace mxflookup_detail

MxfTypes::Rational MxfMediaLookup::getPreferredRate() const {
  MediaVideoRate rate = clip_->getType() == dataTypeVideo ? clip_->getVideoRate() : videoRateUnknown;
  for (mxflookup_detail::PreferredRateRow const& r : mxflookup_detail::kPreferredRates)
    if (r.rate == rate) return MxfTypes::Rational(r.num, r.den);
  return MxfTypes::Rational(clip_->getSampleRate(), clip_->getTicksPerSample());
}

GenericUmid MxfMediaLookup::getSrcPkgUmid() const { return getPkgUmid(clip_->getOwnerTrack().getSrcPkg()); }

AvciBufHandler* MxfMediaLookup::getAvciBufHandler() { return nullptr; }

bool MxfMediaLookup::takeLeadingBytes(MediaSampleInMovie const&, std::vector<unsigned char>&) { return false; }

void MxfMediaLookup::takeStreamHeaders(std::vector<unsigned char>) {}

OpResult MxfMediaLookup::setDecodeBitrate() {
  MxfIndexer* indexer = getIndex();
  MxfTypes::ElemInfoXtra* elem = indexer ? indexer->getElemInfo(elemId_) : nullptr;
  if (elem) clip_->setBitrate(elem->bitrate);
  return OpResult();
}

OpResult MxfMediaLookup::updateKlv(MxfClipDesc&) const { return OpResult(); }

bool MxfMediaLookup::isVbe() const { return false; }

void MxfMediaLookup::releaseKlv() {
  placeMemo_.clear();
  indexer_ = nullptr;
  containerEntry_ = nullptr;
}

OpResult MxfMediaLookup::updateParam() const { return OpResult(); }

void MxfMediaLookup::setRecordingExternalMxf(bool) const {}

void MxfMediaLookup::flushExternalMxf(bool) {}

void MxfMediaLookup::closeExternalMxf(MediaAgent) const {}

unsigned long long MxfMediaLookup::getIndexDuration() const {
  MxfIndexer* indexer = getIndex();
  return indexer ? static_cast<unsigned long long>(indexer->getDuration()) : ~0ull;
}

unsigned long long MxfMediaLookup::unitShortfall(unsigned long long) const { return 0; }

void MxfMediaLookup::close(MediaAgent) const {}

void MxfMediaLookup::setSequenceCoding(SequenceCodingType coding) { clip_->setSequenceCoding(coding); }

// ---- shared operations ----

bool MxfMediaLookup::hasMxfStyle(MxfFormatStyle style) const { return clip_->hasMxfStyle(style); }

MxfTypes::EsWrapType MxfMediaLookup::getWrapType() const {
  if (wrapType_ == MxfTypes::uninitializedWrap) wrapType_ = getWrapTypeSlow();
  return wrapType_;
}

MxfTypes::EsWrapType MxfMediaLookup::getWrapTypeSlow() const {
  if (clip_->getOwnerMovie().hasKlv(true)) {
    MxfIndexer* indexer = getIndex();
    return indexer ? indexer->getWrapType() : MxfTypes::unknownWrap;
  }
  if (clip_->getContainer() != containmentByRef)
    return !elemIdInfo_ || elemIdInfo_->isClipWrap() ? MxfTypes::clipWrap : MxfTypes::frameWrap;
  return MxfTypes::externalWrap;
}

bool MxfMediaLookup::essenceAvailable(MediaPlayReq const& request) const {
  return essenceTracker_.isAvailable(request);
}

unsigned long long MxfMediaLookup::getMediaFileSize(bool refresh) const {
  if (refresh) mediaFileSize_ = clip_->getOwnerMovie().getMediaSize(clip_->getMediaId());
  return mediaFileSize_;
}

bool MxfMediaLookup::offsetOutOfBounds(unsigned long long offset) const {
  if (offset <= mediaFileSize_) return false;
  if (mxfDebug.on(mxfDbgAllowMissingSamples)) return false;
  return getMediaFileSize(true) < offset;
}

void MxfMediaLookup::unloadPartitionTask() const {
  // On read the stream's tree is the movie's, and it is asked after every
  // sample placed: with no partition marked for unloading there is
  // nothing to do, and the movie's lock is not taken to learn so.
  MxfIndexer const* ix = getIndex();
  if (ix && !ix->isEncoding() && !ix->getRoot().hasUnloadWaiting()) return;
  MxfLookupMovie const& obj = clip_->getOwnerMovie();
  VexmarPosix::ScopeLock<MxfLookupMovie::Lock> hold(obj.getLok());
  OpResult result;
  MxfRootNode* root = obj.getRootLocked(result);
  result.discard();
  if (root) root->unloadPartitionTask();
}

MxfTypes::Rational MxfMediaLookup::getAspectRatio() const {
  MxfLookupTrack const& track = clip_->getOwnerTrack();
  switch (track.getAspectRatio(MediaTrackDesc::GuessUnknownAspect())) {
  case aspect4x3: return MxfTypes::Rational(4, 3);
  case aspect16x9: return MxfTypes::Rational(16, 9);
  default: return MxfTypes::Rational(track.getWidth(), track.getHeight()).reduce();
  }
}

GenericUmid MxfMediaLookup::getPkgUmid(MxfGenericPkgNode const* pkg) {
  GenericUmid umid(GenericUmid::Empty);
  MxfTypes::UmidPair const* id = pkg ? pkg->getPackageUmid() : nullptr;
  if (id) umid = id->getId();
  return umid;
}

bool MxfMediaLookup::bindReadElement(MxfIndexer& ix, MxfTypes::CbeAffinity affinity, MxfTypes::KnownLabel type) {
  if (!ix.setElemProperties(affinity, elemId_, type, durationAnchor_)) {
    ok_ = false;
    return false;
  }
  if (ix.getWrapType() != MxfTypes::externalWrap) {
    MxfTypes::ElemInfoXtra* elem = ix.getElemInfo(elemId_);
    if (!elem) {
      ok_ = false;
      return false;
    }
    elem->padded = true;
  }
  return true;
}

void MxfMediaLookup::setReadSummary(MxfIndexer& ix) {
  char const* path = clip_->getOwnerMovie().getPath(clip_->getMediaId());
  long long const fileSize = path ? FsFileIO::size(path) : 0;
  long long const duration = ix.getDuration();
  MediaOffsetSummary::set(0, ix.getFileOffset(0, MediaAgent()),
                          duration > 0 ? static_cast<unsigned long long>(duration) : 0,
                          fileSize > 0 ? static_cast<unsigned long long>(fileSize) : 0);
}
