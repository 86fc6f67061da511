// Track descriptions: parameters, lengths, the clip at a time, containment,
// common media id, capacity advice, aspect ratio. Recording onto the track
// is in mediarecord.cc.
#include "mediatrackdesc.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"
#include "media/mediaoffsetlookup.h"

namespace {

// The line is a parameter so that __LINE__, expanded at the call, names the place that failed and
// not this helper.
OpResult trackNote(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mediaCoreOpSubsystem, OpCodeLocation("mediautil", function, line), text);
}

FixedPoint<16u> fixedTicks(unsigned long long ticks) { return FixedPoint<16u>(ticks); }

}  // namespace

// A track made or gone changes the indexes clips keep for placing samples.
MediaTrackDesc::MediaTrackDesc()
    : dataType_(dataTypeUnknown), videoRate_(videoRateUnknown), width_(0), height_(0) {
  MediaClipDesc::noteLayoutChange();
}

MediaTrackDesc::MediaTrackDesc(MediaClipParam const& param)
    : dataType_(param.dataType), videoRate_(param.videoRate), width_(param.width), height_(param.height) {
  MediaClipDesc::noteLayoutChange();
}

MediaTrackDesc::~MediaTrackDesc() { MediaClipDesc::noteLayoutChange(); }

// Closes the clips in index order. Here and in the other loops a null clip is passed over.
void MediaTrackDesc::close() const {
  for (unsigned i = 0; i < getNumClips(); ++i)
    if (MediaClipDesc const* c = getClip(i)) c->close();
}

MediaClipDesc* MediaTrackDesc::createClip(MediaClipDesc const& source, MediaContainment containment,
                                          OpResult& result) {
  // Only embedded clips can be made this way. The containment is tested before the source is
  // looked at, and both refusals set result and return null; this one is an error, the missing
  // lookup a warning.
  if (containment != containmentEmbedded) {
    FormatStr text("\"%s\" containment requested, \"%s\" required", MediaNames::get(containment),
                   MediaNames::get(containmentEmbedded));
    result = trackNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "createClip", __LINE__, text.get());
    return nullptr;
  }
  // A clip without a lookup has no parameter set to copy.
  if (!source.getLookup()) {
    result = trackNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "createClip", __LINE__,
                  "source clip has no offset lookup");
    return nullptr;
  }
  return createClip(MediaClipParam(source), result);
}

// Copies nothing: every call leaves a warning in result and returns null, so a caller must be
// ready for that.
MediaClipDesc* MediaTrackDesc::copyClip(MediaClipDesc const&, OpResult& result) {
  result = trackNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "copyClip", __LINE__);
  return nullptr;
}

// One slave clip is enough to make the whole track a slave; a track without clips is not one.
bool MediaTrackDesc::isSlave() const {
  for (unsigned i = 0; i < getNumClips(); ++i)
    if (MediaClipDesc const* c = getClip(i); c && c->isSlave()) return true;
  return false;
}

MediaTrackDesc* MediaTrackDesc::getSlaveTrack() {
  // The first clip that has a slave clip decides; later clips are not compared with it.
  for (unsigned i = 0; i < getNumClips(); ++i)
    if (MediaClipDesc* c = getClip(i))
      if (MediaClipDesc* slave = c->getSlaveClip()) return slave->getTrack();
  return nullptr;
}

MediaEncodingType MediaTrackDesc::getEncoding() const {
  // The first clip speaks for the track, here as in getMediaRate, getParam and getMaxLength.
  MediaClipDesc const* c = getNumClips() ? getClip(0) : nullptr;
  return c ? c->getEncoding() : encodingUnknown;
}

FixedPoint<16u> MediaTrackDesc::getMediaRate() const {
  MediaClipDesc const* c = getNumClips() ? getClip(0) : nullptr;
  // An empty track reports 1, not 0, so dividing by the result stays defined. A clip's own rate is
  // passed on unchecked, which is why samplesToFrames tests it before dividing.
  return c ? c->getMediaRate() : FixedPoint<16u>(1);
}

MediaContainment MediaTrackDesc::getContainment() const {
  unsigned n = getNumClips();
  MediaClipDesc const* first = n ? getClip(0) : nullptr;
  if (!first) return static_cast<MediaContainment>(0);
  // The cached answer counts only while the first clip has a length and the cache is not 0;
  // otherwise the clips are scanned again.
  if (first->getLength() != 0 && containmentCache_ != 0) return containmentCache_;
  unsigned v = first->getContainer();
  for (unsigned i = 1; i < n; ++i) {
    MediaClipDesc const* c = getClip(i);
    unsigned k = c ? static_cast<unsigned>(c->getContainer()) : 0u;
    if (k == v) continue;
    // A 0 so far is replaced by the next clip's value, and a 0 met later changes nothing. Thus 0,
    // embedded, embedded gives embedded, while embedded followed by by-reference gives mixed. Once
    // mixed, the value stays mixed.
    if (v == 0) v = k;
    else if (k == containmentByRef || k == containmentEmbedded) v = containmentMixed;
  }
  containmentCache_ = static_cast<MediaContainment>(v);
  return containmentCache_;
}

MediaIdRec* MediaTrackDesc::commonId() const {
  MediaIdRec* common = nullptr;
  for (unsigned i = 0; i < getNumClips(); ++i) {
    MediaClipDesc const* c = getClip(i);
    MediaIdRec* id = c ? c->getMediaId() : nullptr;
    // Clips without an id are passed over only until the first id is found. After that a clip with
    // another id, or with none, ends the search with null.
    if (!common) common = id;
    else if (id != common) return nullptr;
  }
  return common;
}

// ---- Parameters ----

MediaClipParam MediaTrackDesc::getParam() const {
  MediaClipDesc const* c = getNumClips() ? getClip(0) : nullptr;
  MediaOffsetLookup const* lookup = c ? c->getLookup() : nullptr;
  // Without a first clip or its lookup the caller gets default parameters, not an error.
  if (!lookup) return MediaClipParam();
  MediaClipParam param(*this, c->getEncoding(), lookup->getSummary(), c->getSampleRate(), c->getTicksPerSample(),
                       c->getMaxBitsPerSample(), c->getBitsPerUnit(), c->getChannels(), c->getEndian(), width_,
                       height_, aspect_);
  // The constructor call above does not take these four, so they are filled in afterwards. Picture
  // size and aspect came from the track, the coding details come from the first clip.
  param.sequenceCoding = c->getSequenceCoding();
  param.chroma = c->getChroma();
  param.vscan = c->getVscan();
  param.bitrate = c->getBitrate();
  if (MediaPropertyList const* props = getProperties())
    for (unsigned i = props->getPropertyCount(); i-- > 0;)
      if (MediaProperty const* p = props->get(i)) param.setParam(*p).discard();
  return param;
}

// Shared body of both setParam overloads. The function argument only puts the caller's name into
// the warning.
OpResult MediaTrackDesc::takeParams(MediaDataType type, unsigned width, unsigned height, AspectRatio const& aspect,
                                    MediaVideoRate rate, MediaPropertyList const* properties, char const* function) {
  // Parameters may change only while the track is empty. The test comes before the first
  // assignment, so a refused call leaves the track as it was.
  if (getLength() != 0)
    return trackNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, function, __LINE__,
                     "track already has samples");
  dataType_ = type;
  width_ = width;
  height_ = height;
  aspect_ = aspect;
  videoRate_ = rate;
  // The track's own rate was set just above, so what this call adds is passing the rate on to the
  // media object.
  inheritVideoRate(rate);
  if (properties)
    for (unsigned i = properties->getPropertyCount(); i-- > 0;) {
      MediaProperty const* p = properties->get(i);
      // These two properties are not carried over from the source. The others are set one by one,
      // and a property that cannot be set does not fail the call.
      if (!p || p->getName() == MediaPropertyEnum::propNBlack || p->getName() == MediaPropertyEnum::propNPrecharge)
        continue;
      setProperty(*p).discard();
    }
  return OpResult();
}

OpResult MediaTrackDesc::setParam(MediaClipParam const& param) {
  return takeParams(param.dataType, param.width, param.height, param.aspect, param.videoRate, &param.getParams(),
                    "setParam");
}

OpResult MediaTrackDesc::setParam(MediaTrackDesc const& other) {
  // A track of unknown type accepts any source, but one with a known type also refuses a source of
  // unknown type. This overload alone compares types; setParam from a MediaClipParam simply takes
  // over the new one.
  if (other.dataType_ != dataType_ && dataType_ != dataTypeUnknown)
    return trackNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "setParam", __LINE__,
                "data types differ");
  return takeParams(other.dataType_, other.width_, other.height_, other.aspect_, other.videoRate_,
                    other.getProperties(), "setParam");
}

MediaVideoRate MediaTrackDesc::getVideoRate() const {
  // The track's own rate wins; the object's standard is only the fallback.
  if (videoRate_ != videoRateUnknown) return videoRate_;
  MediaObj const* obj = getObj();
  return obj ? obj->getDesc().standard : videoRateUnknown;
}

// A known track rate is kept, yet the object is told the new rate in either case.
void MediaTrackDesc::inheritVideoRate(MediaVideoRate rate) {
  if (videoRate_ == videoRateUnknown) videoRate_ = rate;
  if (MediaObj* obj = getObj()) obj->inheritVideoRate(rate);
}

void MediaTrackDesc::setDefaultVideoRate(MediaVideoRate rate) {
  // A track with a different known rate shields its clips from the default. The track's own rate
  // is not changed here, only those of the clips.
  if (videoRate_ != videoRateUnknown && videoRate_ != rate) return;
  for (unsigned i = 0; i < getNumClips(); ++i)
    if (MediaClipDesc* c = getClip(i)) c->setDefaultVideoRate(rate);
}

MediaTrackEnum MediaTrackDesc::getTrackEnum() const {
  MediaObj const* obj = getObj();
  // The object maps the track's index to the enum; a track without an object gets 0.
  return obj ? obj->getTrackEnum(static_cast<unsigned short>(indexOf())) : static_cast<MediaTrackEnum>(0);
}

// ---- Properties and user data ----

UserDataSet const* MediaTrackDesc::getUserData() const { return nullptr; }
UserDataSet* MediaTrackDesc::getUserData(bool) { return nullptr; }
// Gives the shared empty list rather than null, so lookups on a track without properties need no
// special case.
MediaPropertyList const* MediaTrackDesc::getProperties() const { return &EmptyMediaProperties::getRef(); }

MediaPropertyList* MediaTrackDesc::getPropertiesForUpd() {
  return const_cast<MediaPropertyList*>(getProperties());
}

OpResult MediaTrackDesc::setProperty(MediaProperty const& property) {
  MediaPropertyList* list = getPropertiesForUpd();
  // A null list means that the track has nowhere to store properties, and the caller gets a
  // warning instead.
  if (!list) return trackNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "setProperty", __LINE__);
  return list->set(property);
}

MediaProperty const* MediaTrackDesc::getProperty(MediaPropertyEnum::Name name) const {
  MediaPropertyList const* list = getProperties();
  return list ? list->get(name) : nullptr;
}

namespace {
// Gives the typed getters below a list in every case, with the empty one standing in for null. It
// returns a reference, so nothing is copied.
MediaPropertyList const& listOf(MediaTrackDesc const& t) {
  MediaPropertyList const* list = t.getProperties();
  return list ? *list : EmptyMediaProperties::getRef();
}
}  // namespace

// The tag's type picks the matching overload in the list and with it the type of the result; the
// getters that follow work alike.
MediaPropertyList::VbiMaskProp MediaTrackDesc::get(MediaPropertyEnum::VbiMask tag) const { return listOf(*this).get(tag); }
MediaPropertyList::PPictCountProp MediaTrackDesc::get(MediaPropertyEnum::PPictCount tag) const {
  return listOf(*this).get(tag);
}
MediaPropertyList::BPictCountProp MediaTrackDesc::get(MediaPropertyEnum::BPictCount tag) const {
  return listOf(*this).get(tag);
}
MediaPropertyList::LevelAndProfileProp MediaTrackDesc::get(MediaPropertyEnum::LevelAndProfile tag) const {
  return listOf(*this).get(tag);
}
MediaPropertyList::DvcProProp MediaTrackDesc::get(MediaPropertyEnum::DvcPro tag) const { return listOf(*this).get(tag); }
MediaPropertyList::DecodeDelayProp MediaTrackDesc::get(MediaPropertyEnum::DecodeDelay tag) const {
  return listOf(*this).get(tag);
}

// ---- Time ----

unsigned MediaTrackDesc::timeScale() const {
  // The result is 0 while the track has no object. getDuration and getFrameLength guard their
  // divisions against that.
  MediaObj const* obj = getObj();
  return obj ? obj->getDesc().timeScale : 0;
}

FixedPoint<16u> MediaTrackDesc::ticksToMovieTime(MediaClipDesc const& clip, unsigned long long ticks) const {
  return clip.convertTo(fixedTicks(ticks), timeScale());
}

// Multiplies before dividing, so that rounding happens once at the end. At a media rate of 48000
// and 25 frames a second, 2 frames give 2 * 48000 / 25 = 3840 samples.
FixedPoint<16u> MediaTrackDesc::framesToSamples(MediaClipDesc const& clip, unsigned long long frames) {
  // The exact rate of any video rate is at least 1, never 0.
  return (FixedPoint<16u>(frames) * clip.getMediaRate() / MediaObj::getRealVideoRate(clip.getVideoRate())).round();
}

FixedPoint<16u> MediaTrackDesc::samplesToFrames(MediaClipDesc const& clip, unsigned long long samples) {
  FixedPoint<16u> mediaRate = clip.getMediaRate();
  // A media rate of 0 or less yields 0 frames instead of a division by it. Otherwise this reverses
  // framesToSamples: 3840 * 25 / 48000 = 2.
  if (!(mediaRate > FixedPoint<16u>())) return FixedPoint<16u>();
  return (FixedPoint<16u>(samples) * MediaObj::getRealVideoRate(clip.getVideoRate()) / mediaRate).round();
}

// Walks the clips, adding up their spans in movie time, until one covers the time. On success
// clipStart is that clip's start on the track; when no clip fits it is 0 and the result is null.
MediaClipDesc const* MediaTrackDesc::clipAt(FixedPoint<16u> time, FixedPoint<16u>& clipStart) const {
  clipStart = FixedPoint<16u>();
  FixedPoint<16u> start;
  unsigned n = getNumClips();
  unsigned scale = timeScale();
  for (unsigned i = 0; i < n; ++i) {
    MediaClipDesc const* c = getClip(i);
    if (!c) continue;
    unsigned long long ticks = c->getTicks();
    // The first clip also covers the samples before its in point.
    if (i == 0 && c->getNumEdits() > 0)
      if (MediaEditDesc const* e = c->getEdit(0)) ticks += e->getIn() * c->getTicksPerSample();
    // The in point was counted in samples and turned into ticks above, so the sum can be converted
    // in one go.
    FixedPoint<16u> span = c->convertTo(fixedTicks(ticks), scale);
    FixedPoint<16u> half = c->convertTo(fixedTicks(c->getTicksPerSample()), scale) / 2;
    FixedPoint<16u> t = time + half;
    // The half sample added to the time lets one just short of a boundary count for the next clip.
    // With spans of 100 and a sample length of 2, time 99 becomes 100 and selects the second clip,
    // with clipStart 100. The last clip has no upper end, so later times fall to it as well.
    if (t >= start && (t < start + span || i == n - 1)) {
      clipStart = start;
      return c;
    }
    start += span;
  }
  return nullptr;
}

// Delegates to the const version so that both follow the same boundary rules. Casting const away
// is sound because this track is not const.
MediaClipDesc* MediaTrackDesc::clipAt(FixedPoint<16u> time, FixedPoint<16u>& clipStart) {
  return const_cast<MediaClipDesc*>(static_cast<MediaTrackDesc const*>(this)->clipAt(time, clipStart));
}

// ---- Lengths and capacity ----

FixedPoint<16u> MediaTrackDesc::getMaxLength() const {
  MediaClipDesc const* c = getNumClips() ? getClip(0) : nullptr;
  if (!c) return FixedPoint<16u>();
  // A sample rate of 0 (a damaged file) counts as one unit.
  unsigned rate = c->getSampleRate() ? c->getSampleRate() : 1;
  // Dividing by the sample rate keeps a length within this limit representable after it is
  // multiplied by that rate.
  return FixedPoint<16u>(FixedPoint<16u>::MaxValue) / rate;
}

unsigned long long MediaTrackDesc::getFrameLength() const {
  MediaObj const* obj = getObj();
  FixedPoint<16u> rate = obj ? obj->getRealVideoRate() : FixedPoint<16u>();
  // Movie units per frame: a time scale of 600 at 25 frames a second gives 24, so a length of 2400
  // is 100 frames. Without an object, a rate or a time scale the divisor becomes 1 and the length
  // itself is returned.
  FixedPoint<16u> unitsPerFrame = rate > FixedPoint<16u>() ? timeScale() / rate : FixedPoint<16u>();
  if (!(unitsPerFrame > FixedPoint<16u>())) unitsPerFrame = FixedPoint<16u>(1);
  return (getLength() / unitsPerFrame).round().uint64Value();
}

FixedPoint<16u> MediaTrackDesc::getDuration() const {
  unsigned scale = timeScale();
  // A missing time scale counts as 1, which avoids dividing by 0.
  return FixedPoint<16u>(getLength()) / (scale ? scale : 1u);
}

bool MediaTrackDesc::updateDecodedLength(unsigned long long length) {
  // Stored first, because the object is then handed the whole track and not the new length.
  setDecodedLength(length);
  if (MediaObj* obj = getObj()) obj->getDesc().setLength(*this);
  return true;
}

void MediaTrackDesc::growDecodedLength(MediaClipDesc const& clip, unsigned long long oldTicks,
                                       unsigned long long nowTicks) {
  // Swaps the clip's old share of the length for the new one without adding up all clips. Both
  // totals are converted in full, so the part taken off equals what the same ticks contributed
  // before; converting just the difference would let lost fractions pile up.
  setDecodedLength(getLength() - ticksToMovieTime(clip, oldTicks).uint64Value() +
                   ticksToMovieTime(clip, nowTicks).uint64Value());
  if (MediaObj* obj = getObj()) obj->notifyLength(*this);
}

void MediaTrackDesc::adviseCapacity(unsigned long long capacity) {
  unsigned n = getNumClips();
  if (n == 0) return;
  unsigned scale = timeScale();
  FixedPoint<16u> remaining(capacity);
  // Every clip but the last has a settled length, so only what they leave over is advised to the
  // last one: a capacity of 1000 after clips of 300 and 200 leaves 500.
  for (unsigned i = 0; i + 1 < n; ++i)
    if (MediaClipDesc const* c = getClip(i)) remaining -= c->convertTo(scale);
  MediaClipDesc* last = getClip(n - 1);
  if (!last) return;
  FixedPoint<16u> ticks = last->convertFrom(remaining, scale);
  // Negative when the earlier clips already exceed the capacity. It must be caught before the
  // unsigned conversion below, which has no room for a negative value.
  if (ticks < FixedPoint<16u>()) {
    errorMsg("MediaTrackDesc::adviseCapacity: %lld?\n", ticks.round().int64Value());
    return;
  }
  last->adviseCapacity(ticks.round().uint64Value());
}

// ---- Picture ----

MediaAspectRatio MediaTrackDesc::getAspectRatio() const { return aspect_.get(); }

MediaAspectRatio MediaTrackDesc::getAspectRatio(GuessUnknownAspect) const {
  // A known ratio is returned as it is; the guess uses the height alone. 576 lines give 4x3, 720
  // and more give 16x9, and anything under 480, including an unset height of 0, gives aspectOther.
  if (aspect_.get() != aspectUnknown) return getAspectRatio();
  if (height_ < 480) return aspectOther;
  if (height_ >= 720) return aspect16x9;
  return aspect4x3;
}

bool MediaTrackDesc::setAspectRatio(MediaAspectRatio ratio) { return aspect_.set(ratio); }
// The unnamed ViaAFD argument carries no data and only selects this overload, so a fresh one is
// passed on.
bool MediaTrackDesc::setAspectRatio(MediaAspectRatio ratio, AspectRatio::ViaAFD) {
  return aspect_.set(ratio, AspectRatio::ViaAFD());
}
