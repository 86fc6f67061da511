/*
 * Builds small movies in memory for tests, with no file behind them. A movie owns its tracks and a
 * track owns its clips, and both are reached by index, with null past the end. addTrack takes the
 * usual path: it fills one clip parameter, creates the track from it, then adds a clip from the
 * same parameter and gives it its sample count. Objects can answer with a test's own property list
 * in place of the inherited one when ownProperties is set.
 */
#include "testformat.h"

namespace tfmt {

MediaClipParam clipParam(MediaDataType type, MediaEncodingType encoding, unsigned sampleRate, unsigned ticks,
                         unsigned sampleSize, MediaVideoRate rate) {
  // Fields not named here keep their defaults. The sample size is stored only as the first value
  // of the offset summary, from which the clip later builds its lookup.
  MediaClipParam p;
  p.dataType = type;
  p.encoding = encoding;
  p.sampleRate = sampleRate;
  p.ticksPerSample = ticks;
  p.videoRate = rate;
  p.offsetSummary.set(sampleSize, 0, 0, 0);
  return p;
}

// ---- Movie ----

TestObj::TestObj(CacheRefValue ref, MediaFileType type, unsigned timeScale, bool writable)
    : MediaObj(0, ref), desc_(*this, type, timeScale, writable, encodingUnknown, videoRateUnknown, 0) {}

TestObj::~TestObj() = default;

MediaTrackDesc const* TestObj::getTrack(unsigned index) const {
  return index < tracks_.size() ? tracks_[index].get() : nullptr;
}

MediaTrackDesc* TestObj::getTrack(unsigned index) { return index < tracks_.size() ? tracks_[index].get() : nullptr; }

MediaTrackDesc* TestObj::createTrack(MediaClipParam const& param, OpResult& result) {
  result = OpResult();
  // Held by pointer, so references handed out by addTrack stay valid when the vector grows.
  tracks_.push_back(std::make_unique<TestTrack>(*this, param));
  return tracks_.back().get();
}

MediaPropertyList const& TestObj::getProperties() const {
  return ownProperties ? properties : MediaObj::getProperties();
}

UserDataSet* TestObj::getUserDataMovie(bool create) {
  // The set is made once, on the first call with create true, and later calls return the same one.
  // Without create the answer is null until then.
  if (!userData_.get() && create) userData_ = new UserDataSet(UserDataEnum::simpleStreamType);
  return userData_.get();
}

TestTrack& TestObj::addTrack(MediaDataType type, MediaEncodingType encoding, unsigned sampleRate, unsigned ticks,
                             unsigned long long samples, unsigned sampleSize) {
  MediaClipParam p = clipParam(type, encoding, sampleRate, ticks, sampleSize);
  OpResult r;
  // The downcast holds because createTrack makes nothing but TestTrack objects.
  TestTrack* track = static_cast<TestTrack*>(createTrack(p, r));
  track->addClip(p, samples);
  return *track;
}

// Leaves the track without clips, for cases where getClip must answer null even for index 0.
TestTrack& TestObj::addEmptyTrack(MediaDataType type, MediaVideoRate rate) {
  MediaClipParam p;
  p.dataType = type;
  p.videoRate = rate;
  OpResult r;
  return *static_cast<TestTrack*>(createTrack(p, r));
}

// ---- Track ----

TestTrack::TestTrack(TestObj& obj, MediaClipParam const& param) : NativeTrackDesc<TestObj>(obj, param) {}
TestTrack::~TestTrack() = default;

MediaClipDesc* TestTrack::createClip(MediaClipParam const& param, OpResult& result) {
  result = OpResult();
  clips_.push_back(std::make_unique<TestClip>(*this, param));
  return clips_.back().get();
}

MediaClipDesc* TestTrack::getClip(unsigned index) { return index < clips_.size() ? clips_[index].get() : nullptr; }

MediaClipDesc const* TestTrack::getClip(unsigned index) const {
  return index < clips_.size() ? clips_[index].get() : nullptr;
}

unsigned TestTrack::indexOf() const {
  TestObj const& obj = getNativeObj();
  for (unsigned i = 0; i < obj.getNumTracks(); ++i)
    if (obj.getTrack(i) == this) return i;
  // Also the answer while the track is still being constructed, since it joins the movie's list
  // only afterwards.
  return 0xFFFFFFFFu;
}

MediaPropertyList const* TestTrack::getProperties() const {
  return ownProperties ? &properties : MediaTrackDesc::getProperties();
}

TestClip& TestTrack::addClip(MediaClipParam const& param, unsigned long long samples) {
  OpResult r;
  TestClip* c = static_cast<TestClip*>(createClip(param, r));
  c->setSamples(samples);
  return *c;
}

// ---- Clip ----

TestClip::TestClip(TestTrack& track, MediaClipParam const& param, MediaContainment containment)
    : NativeClipDesc<TestObj, TestTrack, MediaOffsetLookup>(track, containment), edits_(1) {
  // Set up before setParam runs, so the lookup is already in place when the parameter is applied.
  lookup_ = new TestLookup(*this, param.offsetSummary);
  setParam(param).discard();
}

TestClip::~TestClip() = default;

unsigned TestClip::indexOf() const {
  TestTrack const& track = getNativeTrack();
  for (unsigned i = 0; i < track.getNumClips(); ++i)
    if (track.getClip(i) == this) return i;
  return 0xFFFFFFFFu;
}

void TestClip::setSamples(unsigned long long n) {
  setLength(n);
  // The constructor makes one edit, so clip and edit lengths agree. If there are more, only the
  // last one changes.
  if (!edits_.empty()) edits_.back().setLength(n);
}

}  // namespace tfmt
