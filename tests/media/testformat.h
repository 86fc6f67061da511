// The framework tests' own small format: a movie of tracks, a track of
// clips, a clip of edits, bound through the native templates, with samples
// of one fixed size by default. Values that a real format reads from its
// file are settable, so tests can build any movie, hostile ones included.
#pragma once

#include <memory>
#include <vector>

#include "media/mediaobjimpl.h"
#include "framenclient.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "media/nativedesc.h"
#include "userdata/userdataset.h"

namespace tfmt {

class TestObj;
class TestTrack;
class TestClip;

// The fixed-size lookup of a test clip.
typedef PrivFixedMediaLookup<TestClip> TestLookup;

// A movie description with select points: it records the select-in.
class TestMovieDesc : public PrivMovieDesc<TestObj> {
public:
  using PrivMovieDesc<TestObj>::PrivMovieDesc;
  OpResult setSelectIn(unsigned long long in) override {
    selectIn = static_cast<long long>(in);
    return OpResult();
  }
  long long selectIn = -1;
};

class TestObj : public MediaObj {
public:
  explicit TestObj(CacheRefValue ref = noCacheRef, MediaFileType type = fileTypeDv, unsigned timeScale = 1000,
                   bool writable = false);
  ~TestObj() override;
  using MediaObj::createTrack;
  using MediaObj::getTrack;

  TestMovieDesc& getDesc() override { return desc_; }
  MediaMovieDesc const& getDesc() const override { return desc_; }
  unsigned getNumTracks() const override { return static_cast<unsigned>(tracks_.size()); }
  MediaTrackDesc const* getTrack(unsigned index) const override;
  MediaTrackDesc* getTrack(unsigned index) override;
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  bool mediaInHeader() const override { return true; }
  void getAllowedFileTypes(MediaDataType, std::vector<MediaFileType>& types) const override { types.clear(); }

  MediaPropertyList const& getProperties() const override;
  UserDataSet const* getUserDataMovie() const override { return userData_.get(); }
  UserDataSet* getUserDataMovie(bool create) override;
  bool isVexmarMovie() const override { return vexmar; }
  SwVersion getMediaLayerVersion() const override { return layerVersion; }
  std::list<MediaObj*> getExternalRefMediaObj() const override { return refs; }
  void setClipProperties(bool) override { ++clipPropertyWrites; }

  // A track of the kind with one clip of n samples (one edit, in point 0),
  // clip clock sampleRate / ticks.
  TestTrack& addTrack(MediaDataType type, MediaEncodingType encoding, unsigned sampleRate = 1000,
                      unsigned ticks = 40, unsigned long long samples = 25, unsigned sampleSize = 100);
  TestTrack& addEmptyTrack(MediaDataType type, MediaVideoRate rate = videoRateUnknown);

  MediaParams properties;
  bool ownProperties = false;   // false: the base's empty list
  bool vexmar = false;
  SwVersion layerVersion;
  std::list<MediaObj*> refs;
  int clipPropertyWrites = 0;

private:
  TestMovieDesc desc_;
  std::vector<std::unique_ptr<TestTrack>> tracks_;
  AutoPtr<UserDataSet> userData_;
};

class TestTrack : public NativeTrackDesc<TestObj> {
public:
  TestTrack(TestObj& obj, MediaClipParam const& param);
  ~TestTrack() override;
  using MediaTrackDesc::createClip;
  using MediaTrackDesc::setParam;
  using MediaTrackDesc::getProperties;

  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  unsigned getNumClips() const override { return static_cast<unsigned>(clips_.size()); }
  MediaClipDesc* getClip(unsigned index) override;
  MediaClipDesc const* getClip(unsigned index) const override;
  unsigned indexOf() const override;
  MediaPropertyList const* getProperties() const override;

  // A clip like the first one (or from param) with n samples.
  TestClip& addClip(MediaClipParam const& param, unsigned long long samples);
  TestClip& clip(unsigned index) { return *clips_[index]; }

  MediaParams properties;
  bool ownProperties = false;

private:
  std::vector<std::unique_ptr<TestClip>> clips_;
};

class TestClip : public NativeClipDesc<TestObj, TestTrack, MediaOffsetLookup> {
public:
  TestClip(TestTrack& track, MediaClipParam const& param, MediaContainment containment = containmentEmbedded);
  ~TestClip() override;

  OpResult setParam(MediaClipParam const& param) override { return MediaClipDesc::setParam(param); }
  void setNumEdits(unsigned count) override { edits_.resize(count); }
  unsigned getNumEdits() const override { return static_cast<unsigned>(edits_.size()); }
  MediaEditDesc* getEdit(unsigned index) override { return index < edits_.size() ? &edits_[index] : nullptr; }
  MediaEditDesc const* getEdit(unsigned index) const override {
    return index < edits_.size() ? &edits_[index] : nullptr;
  }
  unsigned indexOf() const override;
  bool isSlave() const override { return slave; }
  MediaClipDesc const* getSlaveClip() const override { return slaveClip; }
  using MediaClipDesc::getSlaveClip;
  void adviseCapacity(unsigned long long ticks) override { advisedCapacity = static_cast<long long>(ticks); }
  void setDefaultVideoRate(MediaVideoRate) override { ++defaultRateCalls; }

  // Replaces the lookup (the clip adopts the reference that comes with it).
  void setLookup(MediaOffsetLookup* lookup) { lookup_ = lookup; }
  // Length and the last edit's out point: n samples from in point 0.
  void setSamples(unsigned long long n);

  bool slave = false;
  MediaClipDesc* slaveClip = nullptr;
  long long advisedCapacity = -1;
  int defaultRateCalls = 0;

private:
  std::vector<MediaEditDesc> edits_;
};

// Parameters of a clip: data type, encoding, clock, fixed sample size.
MediaClipParam clipParam(MediaDataType type, MediaEncodingType encoding, unsigned sampleRate, unsigned ticks,
                         unsigned sampleSize = 100, MediaVideoRate rate = videoRateUnknown);

// A client token; the agent made from it has no properties.
struct Agent {
  explicit Agent(void const* token) : token(token) {}
  MediaAgent get() const { return MediaAgent(token); }
  NullMediaAgent token;
};

using FrameNClient = vxtest::FrameNClient;

}  // namespace tfmt
