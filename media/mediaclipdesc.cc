// Clip descriptions: parameters and their process-wide id, time
// conversions, placing play requests through the lookup, black and repeat
// frames, PCM validation, compatibility and the one-line description.
// Recording onto the clip is in mediarecord.cc.
#include "mediaclipdesc.h"

#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"
#include "media/mediaoffsetlookup.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"

namespace {

OpResult clipWarning(char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::internalError, mediaCoreOpSubsystem,
                  OpCodeLocation("mediautil", function, line), text);
}

typedef FixedPoint<16u> Fixed;

// Set while a scratch clip makes black or repeat frames on this thread: a
// scratch clip whose own class has no fill of its own would come back to
// the base fill and open another scratch object, without end.
thread_local bool tFillingThroughScratch = false;

}  // namespace

namespace {

// Starts at 1: a kept placement of generation 0 is none.
std::atomic<uint32_t> gLayoutGeneration{1};

}  // namespace

void MediaClipDesc::noteLayoutChange() {
  uint32_t next = gLayoutGeneration.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (next == 0) gLayoutGeneration.compare_exchange_strong(next, 1, std::memory_order_acq_rel);
}

MediaClipDesc::MediaClipDesc(MediaContainment containment) : container_(containment) { noteLayoutChange(); }

MediaClipDesc::MediaClipDesc(MediaClipDesc const& src)
    : container_(src.container_),
      encoding_(src.encoding_),
      sequenceCoding_(src.sequenceCoding_.load(std::memory_order_relaxed)),
      chroma_(src.chroma_),
      vscan_(src.vscan_),
      sampleRate_(src.sampleRate_),
      ticksPerSample_(src.ticksPerSample_),
      maxBitsPerSample_(src.maxBitsPerSample_),
      bitsPerUnit_(src.bitsPerUnit_),
      channels_(src.channels_),
      endian_(src.endian_),
      bitrate_(src.bitrate_),
      stripe_(src.stripe_),
      minSamples_(src.getMinSamples()),
      rollout_(src.rollout_),
      targetRollout_(src.targetRollout_),
      length_(src.getLength()) {
  noteLayoutChange();
}

MediaClipDesc::~MediaClipDesc() { noteLayoutChange(); }

// ---- Parameters ----

unsigned MediaClipDesc::getParamId() const {
  if (paramId_ != 0) return paramId_;
  // Without a lookup the clip has no offset summary, so no parameter set.
  if (!getLookup()) return 0;
  paramId_ = MediaClipParam(*this).getParamId();
  return paramId_;
}

unsigned long long MediaClipDesc::getLength() const { return getLengthField(); }
void MediaClipDesc::setLength(unsigned long long length) { setLengthField(length); }
bool MediaClipDesc::getExtraParam(unsigned*, unsigned) const { return false; }

OpResult MediaClipDesc::setParam(MediaClipParam const& param) {
  if (getType() != param.dataType) return clipWarning("setParam", __LINE__, "data types differ");
  MediaVideoRate rate = getVideoRate();
  if (param.videoRate != videoRateUnknown && rate != videoRateUnknown && param.videoRate != rate)
    return clipWarning("setParam", __LINE__, "video rates differ");
  MediaOffsetLookup* lookup = getLookup();
  if (!lookup) return clipWarning("setParam", __LINE__, "no offset lookup");
  encoding_ = param.encoding;
  sequenceCoding_.store(param.sequenceCoding, std::memory_order_relaxed);
  chroma_ = param.chroma;
  vscan_ = param.vscan;
  sampleRate_ = param.sampleRate;
  ticksPerSample_ = param.ticksPerSample;
  maxBitsPerSample_ = param.maxBitsPerSample;
  bitsPerUnit_ = param.bitsPerUnit;
  channels_ = param.channels;
  endian_ = param.endian;
  bitrate_ = param.bitrate;
  lookup->update(param.offsetSummary).discard();
  inheritVideoRate(param.videoRate);
  return OpResult();
}

void MediaClipDesc::close() const {
  if (MediaOffsetLookup const* lookup = getLookup()) lookup->close();
}

MediaClipDesc* MediaClipDesc::getRealClip() { return this; }
MediaClipDesc const* MediaClipDesc::getRealClip() const { return this; }
bool MediaClipDesc::setRealClip(MediaClipDesc&) { return false; }

// ---- Derived queries ----

MediaDataType MediaClipDesc::getType() const {
  MediaTrackDesc const* t = getTrack();
  return t ? t->getType() : dataTypeUnknown;
}

MediaVideoRate MediaClipDesc::getVideoRate() const {
  MediaTrackDesc const* t = getTrack();
  return t ? t->getVideoRate() : videoRateUnknown;
}

MediaObj* MediaClipDesc::getObj() {
  MediaTrackDesc* t = getTrack();
  return t ? t->getObj() : nullptr;
}

MediaObj const* MediaClipDesc::getObj() const {
  MediaTrackDesc const* t = getTrack();
  return t ? t->getObj() : nullptr;
}

MediaFileType MediaClipDesc::getFileType() const { return MediaClipParam::getFileType(encoding_, endian_); }

Fixed MediaClipDesc::getMediaRate() const {
  return ticksPerSample_ ? Fixed(sampleRate_) / Fixed(ticksPerSample_) : Fixed();
}

Fixed MediaClipDesc::getMediaLength() const {
  Fixed rate = getMediaRate();
  return rate > Fixed() ? Fixed(getLength()) / rate : Fixed();
}

long long MediaClipDesc::getSampleAt(Fixed seconds) const {
  if (!ticksPerSample_) return 0;
  return (Fixed(sampleRate_) * seconds / Fixed(ticksPerSample_)).round().int64Value();
}

bool MediaClipDesc::varyingAudioSamplesPerFrame() const {
  if (getType() != dataTypeAudio) return false;
  MediaVideoRate r = getVideoRate();
  return r == videoRate2997 || r == videoRate23976 || r == videoRate5994;
}

unsigned long long MediaClipDesc::getTicks() const { return getLength() * ticksPerSample_; }

Fixed MediaClipDesc::convertTo(Fixed ticks, unsigned scale) const {
  if (sampleRate_ == scale) return ticks;
  if (sampleRate_ == 0) return Fixed();   // no clock: nothing to convert
  if (!ticks.checkProductOverflow(scale)) return ticks * Fixed(scale) / Fixed(sampleRate_);
  return ticks / Fixed(sampleRate_) * Fixed(scale);
}

Fixed MediaClipDesc::convertTo(unsigned scale) const { return convertTo(Fixed(getTicks()), scale); }

Fixed MediaClipDesc::convertFrom(Fixed time, unsigned scale) const {
  if (sampleRate_ == scale) return time;
  if (scale == 0) return Fixed();
  if (!time.checkProductOverflow(sampleRate_)) return time * Fixed(sampleRate_) / Fixed(scale);
  return time / Fixed(scale) * Fixed(sampleRate_);
}

Fixed MediaClipDesc::convertFrom(Fixed time, Fixed rate) const {
  if (!(rate != Fixed())) return Fixed();
  return time * Fixed(sampleRate_) / rate;
}

SampleAndCount MediaClipDesc::getSampleAndCount(unsigned long long frame) const {
  MediaOffsetLookup const* lookup = getLookup();
  return lookup ? lookup->getSampleAndCount(*this, frame) : SampleAndCount();
}

SampleAndCount MediaClipDesc::getMaxSampleAndCount() const {
  MediaOffsetLookup const* lookup = getLookup();
  return lookup ? lookup->getMaxSampleAndCount(*this) : SampleAndCount();
}

AutoPtr<char> MediaClipDesc::toString() const {
  FormatStr text(1024);
  MediaDataType type = getType();
  text.format("%s,%s", MediaNames::get(type), MediaNames::get(encoding_));
  if (type == dataTypeAudio) {
    if (ticksPerSample_ == 1)
      text.format(",%dchan,%dkhz,%s", static_cast<int>(channels_), static_cast<int>(sampleRate_ / 1000),
                  MediaNames::get(endian_));
    else
      text.format(",%dchan,%d/%dhz,%s", static_cast<int>(channels_), static_cast<int>(sampleRate_),
                  static_cast<int>(ticksPerSample_), MediaNames::get(endian_));
  } else if (type == dataTypeVideo) {
    MediaTrackDesc const* t = getTrack();
    text.format(",%dx%d,%d/%dhz,%s,%s,%s", static_cast<int>(t ? t->getWidth() : 0),
                static_cast<int>(t ? t->getHeight() : 0), static_cast<int>(sampleRate_),
                static_cast<int>(ticksPerSample_), MediaNames::get(getVideoRate()), MediaNames::get(chroma_),
                MediaNames::get(vscan_));
    if (isMpeg(encoding_)) text.format(",%s", MediaNames::get(getSequenceCoding()));
  }
  text.format(",%ubpu,%ubps,len=%llu", bitsPerUnit_, bitrate_, getLengthField());
  return text.releaseString();
}

// ---- Placing play requests ----

namespace {

__attribute__((noinline, cold)) OpResult refusedPlace(char const* function, long long sample, MediaObj const& obj,
                                                      unsigned track, unsigned long long clipEnd) {
  // A URL path is shown with its password masked.
  AutoPtr<char> shown = PathParser::masked(obj.getPath(nullptr));
  char const* path = shown.get();
  // "Past the end" only where it is true: a sample inside the clip that its
  // lookup would not place failed for another reason.
  if (sample >= 0 && static_cast<unsigned long long>(sample) >= clipEnd) {
    // With the samples there are: a lookup that met the end of its data
    // made the length the count before it refused.
    FormatStr text("%s: track %u sample %lld: past the end of the media (%llu samples)", path ? path : "", track,
                   sample, clipEnd);
    return clipWarning(function, __LINE__, text.get());
  }
  FormatStr text("%s: track %u sample %lld: %s", path ? path : "", track, sample,
                 sample < 0 ? "no such sample" : "not placed by the clip's lookup");
  return clipWarning(function, __LINE__, text.get());
}

}  // namespace

// The kept placement when it was made under the current layout generation
// for this track; false when the caller has to resolve it again.
__attribute__((always_inline)) inline bool MediaClipDesc::placeCached(MediaTrackDesc const* track, MediaObj const*& obj, unsigned& trackIndex,
                                unsigned& clipIndex, unsigned long long& pathId, bool& multi) const {
  uint64_t before = placement_.stamp.load(std::memory_order_acquire);
  if (before & 1) return false;
  MediaTrackDesc const* keptTrack = placement_.track.load(std::memory_order_relaxed);
  obj = placement_.obj.load(std::memory_order_relaxed);
  pathId = placement_.pathId.load(std::memory_order_relaxed);
  uint32_t indexes = placement_.indexes.load(std::memory_order_relaxed);
  multi = placement_.multi.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (placement_.stamp.load(std::memory_order_relaxed) != before) return false;
  if ((before >> 32) != gLayoutGeneration.load(std::memory_order_acquire) || keptTrack != track || !obj) return false;
  trackIndex = indexes & 0xFFFFu;
  clipIndex = indexes >> 16;
  return true;
}

// Only one thread stores at a time; another that finds it storing leaves
// the placement as it is (it resolves again next time). The generation is
// the one read before the parts were: a change while they were read
// leaves the kept placement stale at once.
void MediaClipDesc::keepPlacement(uint32_t generation, MediaTrackDesc const* track, MediaObj const* obj,
                                  unsigned trackIndex, unsigned clipIndex, unsigned long long pathId,
                                  bool multi) const {
  uint64_t now = placement_.stamp.load(std::memory_order_relaxed);
  // An even count: adding 1 leaves the generation half alone.
  if ((now & 1) || !placement_.stamp.compare_exchange_strong(now, now + 1, std::memory_order_acquire))
    return;
  std::atomic_thread_fence(std::memory_order_release);
  placement_.track.store(track, std::memory_order_relaxed);
  placement_.obj.store(obj, std::memory_order_relaxed);
  placement_.pathId.store(pathId, std::memory_order_relaxed);
  placement_.indexes.store((clipIndex & 0xFFFFu) << 16 | (trackIndex & 0xFFFFu), std::memory_order_relaxed);
  placement_.multi.store(multi, std::memory_order_relaxed);
  placement_.stamp.store(uint64_t{generation} << 32 | static_cast<uint32_t>(now + 2), std::memory_order_release);
}

// The movie part of where from the kept placement, for the placements
// that the clip's lookup runs from there on (a fixed-size one in line, one
// from kept answers); false, where untouched, when it has to be resolved
// again or the track has a sync adjustment. Only a clip that told its own
// parts gets here, and their track never changes (getTrack is final
// there), so a placement it keeps is always its own track's; the kept
// object is not read either (a placement is kept only with one). The
// movie part is written as soon as the kept placement is known good, so
// that its values need no registers while the lookup's placement runs: a
// request that placement does not place goes on to the general path,
// which writes the movie part again before it asks the lookup (a clip
// that has left its movie meanwhile is refused with the movie part it had
// a moment before).
__attribute__((always_inline)) inline bool MediaClipDesc::placeMovie(MediaPlayReq const& request,
                                                                     MediaSampleInMovie& where) const {
  uint64_t before = placement_.stamp.load(std::memory_order_acquire);
  unsigned long long pathId = placement_.pathId.load(std::memory_order_relaxed);
  uint32_t indexes = placement_.indexes.load(std::memory_order_relaxed);
  bool multi = placement_.multi.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (__builtin_expect((before & 1) || placement_.stamp.load(std::memory_order_relaxed) != before ||
                           (before >> 32) != gLayoutGeneration.load(std::memory_order_acquire),
                       0))
    return false;
  // A lookup of the clip's own is told after the track (tellOwnParts), so
  // with it the track is there. Read only now, so that no register holds
  // it while the kept placement is read.
  MediaTrackDesc const* track = ownTrack_.load(std::memory_order_relaxed);
  if (__builtin_expect(track->getSyncAdjustment() != 0, 0)) return false;
  where.set(request.agent, mediaId_, indexes & 0xFFFFu, indexes >> 16, OsPathId(pathId), multi);
  return true;
}

// The common placement through a fixed-size lookup, its computation in
// line; false sends the request on to the general path. The sample
// numbers need no fix-up: the lookup places the sample asked for.
__attribute__((always_inline)) inline bool MediaClipDesc::placeFixed(MediaOffsetLookup const* fixed,
                                                                     MediaPlayReq const& request,
                                                                     MediaSampleInMovie& where,
                                                                     OpResult& result) const {
  if (!placeMovie(request, where)) return false;
  // A run of samples asks the clip's own encoding: the lookup was told as
  // a fixed-size one only when it places for this clip (nativedesc.h).
  return __builtin_expect(static_cast<FixedMediaLookup const*>(fixed)->placeCommon(
                              request, where, result, [this] { return encoding_ != encodingDv; }),
                          1);
}

// The common placement, kept parts and no sync adjustment with an empty
// result, in as few steps as the lookup allows: every other case, and a
// lookup's refusal, leave this path for functions of their own, so that a
// host's call pays for no more than it uses. Out of line: the placement
// through a fixed-size lookup goes before it, in a function that saves no
// registers for it.
__attribute__((noinline)) bool MediaClipDesc::resolve(OffsetQuery query, MediaPlayReq const& request,
                                                                  MediaSampleInMovie& where, OpResult& result) const {
  // A clip that told its own track and lookup is not asked for them.
  MediaTrackDesc const* track = ownTrack_.load(std::memory_order_acquire);
  MediaOffsetLookup const* lookup;
  if (__builtin_expect(track != nullptr, 1)) {
    lookup = ownLookup_.load(std::memory_order_acquire);
  } else {
    lookup = getLookup();
    track = getTrack();
  }
  MediaObj const* obj = nullptr;
  unsigned trackIndex = 0, clipIndex = 0;
  unsigned long long pathId = 0;
  bool multi = false;
  if (__builtin_expect(result.getNote() != nullptr || !lookup ||
                           !placeCached(track, obj, trackIndex, clipIndex, pathId, multi) ||
                           track->getSyncAdjustment() != 0,
                       0))
    return resolveFully(query, request, where, result);
  where.set(request.agent, mediaId_, trackIndex, clipIndex, OsPathId(pathId), multi);
  bool found = query == offsetQuery ? lookup->getMediaOffset(request, where, result)
                                    : lookup->getFrameInfo(request, where, result);
  if (__builtin_expect(!found, 0)) return refuse(query, request.sample, *obj, trackIndex, result);
  where.dataSample = static_cast<unsigned long long>(request.sample) - (where.sample - where.dataSample);
  where.sample = static_cast<unsigned long long>(request.sample);
  return true;
}

// A lookup's refusal: the host still gets a reason with it, so that a
// false answer is never taken for a successful one.
__attribute__((noinline, cold)) bool MediaClipDesc::refuse(OffsetQuery query, long long sample, MediaObj const& obj,
                                                           unsigned trackIndex, OpResult& result) const {
  if (result.success())
    result = refusedPlace(query == offsetQuery ? "getMediaOffset" : "getFrameInfo", sample, obj, trackIndex,
                          (getNumEdits() && getEdit(0) ? getEdit(0)->getIn() : 0) + getLength());
  return false;
}

__attribute__((noinline)) bool MediaClipDesc::resolveFully(OffsetQuery query, MediaPlayReq const& request,
                                                           MediaSampleInMovie& where, OpResult& result) const {
  // A host places every frame here before reading it, so each call saved
  // counts: most callers pass an empty result, and the track's object, its
  // index, the clip's index and the movie's path are resolved once and
  // kept while no clip, track or movie path changes. The track's sync
  // adjustment and the clip's media id are read each time (they are set
  // without such a change). The players of a shared movie place samples
  // here on many threads at once; each lookup keeps what it grows under a
  // lock of its own, and the kept placement is read and stored without one.
  if (__builtin_expect(result.getNote() != nullptr, 0)) result = OpResult();
  MediaOffsetLookup const* lookup = getLookup();
  MediaTrackDesc const* track = getTrack();
  MediaObj const* obj = nullptr;
  unsigned trackIndex = 0, clipIndex = 0;
  unsigned long long pathId = 0;
  bool multi = false;
  if (!placeCached(track, obj, trackIndex, clipIndex, pathId, multi)) {
    // Read before the parts: a change that lands while they are read (a
    // movie renamed on another thread) then makes the next placement
    // resolve them again, instead of keeping them as the new layout's.
    uint32_t const generation = gLayoutGeneration.load(std::memory_order_acquire);
    obj = track ? track->getObj() : nullptr;
    if (lookup && obj) {
      trackIndex = track->indexOf();
      clipIndex = indexOf();
      pathId = obj->getPathId().getId();
      multi = track->getNumClips() > 1;
      keepPlacement(generation, track, obj, trackIndex, clipIndex, pathId, multi);
    }
  }
  if (!lookup || !obj) {
    result = clipWarning(query == offsetQuery ? "getMediaOffset" : "getFrameInfo", __LINE__,
                         !lookup ? "no offset lookup" : "clip not in a movie");
    return false;
  }
  where.set(request.agent, mediaId_, trackIndex, clipIndex, OsPathId(pathId), multi);
  // The lookup sees the sync-adjusted sample; the caller gets its own numbers.
  long long shift = track->getSyncAdjustment();
  bool found;
  if (shift == 0) {
    found = query == offsetQuery ? lookup->getMediaOffset(request, where, result)
                                 : lookup->getFrameInfo(request, where, result);
  } else {
    MediaPlayReq adjusted = request;
    adjusted.sample = static_cast<long long>(static_cast<unsigned long long>(request.sample) +
                                             static_cast<unsigned long long>(shift));
    found = query == offsetQuery ? lookup->getMediaOffset(adjusted, where, result)
                                 : lookup->getFrameInfo(adjusted, where, result);
  }
  // A lookup that meets the end of its data may answer false without
  // saying why.
  if (!found) return refuse(query, request.sample, *obj, trackIndex, result);
  where.dataSample = static_cast<unsigned long long>(request.sample) - (where.sample - where.dataSample);
  where.sample = static_cast<unsigned long long>(request.sample);
  return true;
}

// The placements after the fixed-size one: through the lookup's kept
// answers, called last (without an answer kept it goes on to the general
// path itself), or the general path. Out of line, so that the fixed-size
// placement before it keeps its own short shape.
__attribute__((noinline)) bool MediaClipDesc::placeByLookup(MediaPlayReq const& request, MediaSampleInMovie& where,
                                                            OpResult& result) const {
  if (ownKept_.load(std::memory_order_relaxed) != nullptr && __builtin_expect(result.getNote() == nullptr, 1) &&
      placeMovie(request, where)) {
    // Read only now, so that no register holds them while the kept
    // placement is read.
    KeptPlace kept = ownKept_.load(std::memory_order_acquire);
    MediaOffsetLookup const* lookup = ownLookup_.load(std::memory_order_acquire);
    if (__builtin_expect(kept != nullptr && lookup != nullptr, 1)) return kept(*lookup, request, where, result);
  }
  return resolve(offsetQuery, request, where, result);
}

// Started on a cache line, as the fixed lookup's own placement: a host
// calls this before every read.
__attribute__((aligned(64))) bool MediaClipDesc::getMediaOffset(MediaPlayReq const& request, MediaSampleInMovie& where,
                                                                OpResult& result) const {
  MediaOffsetLookup const* fixed = ownFixed_.load(std::memory_order_acquire);
  if (fixed && placeFixed(fixed, request, where, result)) return true;
  return placeByLookup(request, where, result);
}

bool MediaOffsetLookup::placeUnkept(MediaClipDesc const& clip, MediaPlayReq const& request, MediaSampleInMovie& where,
                                    OpResult& result) {
  return clip.resolve(MediaClipDesc::offsetQuery, request, where, result);
}

bool MediaClipDesc::getFrameInfo(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const {
  return resolve(frameInfoQuery, request, where, result);
}

OpResult MediaClipDesc::adviseLookAhead(MediaPlayReq const& request, bool flag, vendrix_obAllocationId_t allocation) {
  MediaOffsetLookup* lookup = getLookup();
  if (!lookup) return clipWarning("adviseLookAhead", __LINE__, "no offset lookup");
  return lookup->adviseLookAhead(request, flag, allocation);
}

bool MediaClipDesc::appendLookupChain(MediaOffsetLookup* next) {
  MediaOffsetLookup* lookup = getLookup();
  return lookup ? lookup->appendChainedLookup(next) : false;
}

// ---- Black and repeat frames ----

bool MediaClipDesc::fill(FillType type, MediaSampleBuf& buffer, Fixed first, Fixed second, bool flag) const {
  MediaFileType rawType = getFileType();
  if (rawType == fileTypeMxf) return false;
  // Already in its raw format, or reached again from a scratch clip: the
  // clip's class makes no such frames of its own.
  MediaObj const* own = getObj();
  if ((own && own->getDesc().fileType == rawType) || tFillingThroughScratch) return false;
  MediaTrackDesc const* ownTrack = getTrack();
  if (!ownTrack || !getLookup()) return false;
  OpResult result;
  AutoReleasePtr<MediaObj> scratch(MediaObj::openObj(rawType, result));
  if (!scratch.get()) return false;
  MediaTrackDesc* track = scratch->createTrack(*ownTrack, result);
  MediaClipDesc* clip = track ? track->createClip(*this, containmentEmbedded, result) : nullptr;
  if (!clip) return false;
  if (clip->getEncoding() == encodingVbi && !track->setProperty(MediaProperty(MediaPropertyEnum::propVbiMask, 0u)))
    return false;
  tFillingThroughScratch = true;
  bool filled = false;
  switch (type) {
    case fillBakRepeatType: filled = clip->fillBakRepeat(buffer); break;
    case fillFwdRepeatType: filled = clip->fillFwdRepeat(buffer); break;
    case fillBlackType: filled = clip->fillBlack(buffer, first, second, flag); break;
  }
  tFillingThroughScratch = false;
  return filled;
}

bool MediaClipDesc::fillBlack(MediaSampleBuf& buffer, Fixed first, Fixed second, bool flag) const {
  return fill(fillBlackType, buffer, first, second, flag);
}

bool MediaClipDesc::fillFwdRepeat(MediaSampleBuf& buffer) const {
  return fill(fillFwdRepeatType, buffer, Fixed(), Fixed(), false);
}

bool MediaClipDesc::fillBakRepeat(MediaSampleBuf& buffer) const {
  return fill(fillBakRepeatType, buffer, Fixed(), Fixed(), false);
}

// ---- Validation and compatibility ----

AutoPtr<char> MediaClipDesc::validate(vendrix_OBUF* buffer) const {
  if (!mediaValidate.on(mediaValidateBits::pcm)) return AutoPtr<char>();
  return validateClipPcm(*this, buffer);
}

AutoPtr<char> MediaClipDesc::validate(MediaIoBuf const& buffer) const {
  if (!mediaValidate.on(mediaValidateBits::pcm)) return AutoPtr<char>();
  return validateClipPcm(*this, buffer);
}

bool MediaClipDesc::canReceive(MediaClipDesc const& other) const {
  if (encoding_ != other.encoding_ || getSequenceCoding() != other.getSequenceCoding()) return false;
  if (getType() != other.getType() || getVideoRate() != other.getVideoRate()) return false;
  if (chroma_ != other.chroma_) return false;
  if (vscan_ != other.vscan_ && vscan_ != scanUnknown && other.vscan_ != scanUnknown) return false;
  return sampleRate_ == other.sampleRate_ && ticksPerSample_ == other.ticksPerSample_ &&
         maxBitsPerSample_ == other.maxBitsPerSample_ && bitsPerUnit_ == other.bitsPerUnit_ &&
         channels_ == other.channels_ && endian_ == other.endian_;
}

// ---- Defaults ----

void MediaClipDesc::adviseCapacity(unsigned long long) {}
MediaClipDesc::IndexCounts MediaClipDesc::getIndexCounts() const { return IndexCounts(); }
void MediaClipDesc::adviseIndexCounts(IndexCounts const&) {}
bool MediaClipDesc::isSlave() const { return false; }
MediaClipDesc const* MediaClipDesc::getSlaveClip() const { return nullptr; }

MediaClipDesc* MediaClipDesc::getSlaveClip() {
  return const_cast<MediaClipDesc*>(static_cast<MediaClipDesc const*>(this)->getSlaveClip());
}

void MediaClipDesc::inheritVideoRate(MediaVideoRate rate) {
  if (MediaTrackDesc* t = getTrack()) t->inheritVideoRate(rate);
}

void MediaClipDesc::setDefaultVideoRate(MediaVideoRate) {}
bool MediaClipDesc::trim(unsigned, unsigned) { return false; }
bool MediaClipDesc::getInOut(unsigned&, unsigned&) const { return false; }
