// The null media object: a movie in memory without files of its own, whose
// tracks stand for tracks of other movies (the real tracks) and whose clips
// stand for clips of those tracks (the real clips), shifted by in and out
// points. It answers the real objects' parameters, lengths and timecode as
// its own and passes every read and write on to them. The copier gathers
// the tracks of a copy assembled from several movies in one.
//
// Each null clip keeps a persistent reference on a reader of its real
// object's file, so a source that is still being recorded (and re-read) is
// followed: the null lengths grow with the reader's.
//
// Threads: like any movie, it is built on one thread (between beginMorph
// and endMorph) and then read; placing samples may run on several threads.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "foundation/bridge.h"
#include "media/mediacoreerror.h"
#include "media/mediapersist.h"
#include "media/nativedesc.h"
#include "mediatimecode.h"
#include "userdata/userdataset.h"

class NullMediaObj;
class NullMediaTrackDesc;
class NullMediaClipDesc;

// The failures of the null media object are reported under this branch of
// "MediaCore".
extern MediaCoreOpSubsystem nullOpSubsystem;

// The lookup of a null clip: it answers through the real clip's lookup,
// shifted by the clip's in point.
class NullNullMediaLookup : public MediaOffsetLookup {
public:
  static NullNullMediaLookup* create(NullMediaClipDesc& clip, MediaOffsetLookup* real);
  ~NullNullMediaLookup() override;

  MediaClipDesc* getClip() override;
  MediaClipDesc const* getClip() const override;
  unsigned long long getBaseOffset() const override;
  unsigned getFixedSize() const override;
  SampleAndCount getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const override;
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  OpResult update(MediaOffsetSummary const& summary) override;
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;

  void trim(unsigned in, unsigned out) {
    in_ = in;
    out_ = out;
  }
  void setRealLookup(MediaOffsetLookup* real) { realLookup_.store(real, std::memory_order_release); }
  unsigned getIn() const { return in_; }
  unsigned getOut() const { return out_; }

private:
  NullNullMediaLookup(NullMediaClipDesc& clip, MediaOffsetLookup* real);

  NullMediaClipDesc& clip_;
  unsigned in_ = 0;
  unsigned out_ = 0xFFFFFFFFu;
  std::atomic<MediaOffsetLookup*> realLookup_;
};

class NullMediaClipDesc : public NativeClipDesc<NullMediaObj, NullMediaTrackDesc, NullNullMediaLookup> {
public:
  NullMediaClipDesc(NullMediaTrackDesc& track, MediaClipDesc& real, unsigned index);
  ~NullMediaClipDesc() override;
  NullMediaClipDesc(NullMediaClipDesc const&) = delete;
  NullMediaClipDesc& operator=(NullMediaClipDesc const&) = delete;

  OpResult setParam(MediaClipParam const& param) override { return MediaClipDesc::setParam(param); }
  void setNumEdits(unsigned count) override;
  unsigned getNumEdits() const override;
  MediaEditDesc* getEdit(unsigned index) override;
  MediaEditDesc const* getEdit(unsigned index) const override;
  unsigned indexOf() const override { return index_; }
  MediaClipDesc* getRealClip() override { return realClip_; }
  MediaClipDesc const* getRealClip() const override { return realClip_; }
  bool setRealClip(MediaClipDesc& clip) override;
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> second, bool flag) const override;
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const override;
  void adviseCapacity(unsigned long long ticks) override {
    if (realClip_) realClip_->adviseCapacity(ticks);
  }
  IndexCounts getIndexCounts() const override { return realClip_ ? realClip_->getIndexCounts() : IndexCounts(); }
  void adviseIndexCounts(IndexCounts const& counts) override {
    if (realClip_) realClip_->adviseIndexCounts(counts);
  }
  SequenceCodingType getSequenceCoding() const override;
  bool isSlave() const override;
  MediaClipDesc* getSlaveClip() override;
  MediaClipDesc const* getSlaveClip() const override;
  void setDefaultVideoRate(MediaVideoRate rate) override;
  // Uses the samples in to out of the real clip (out 0xFFFFFFFF: to its
  // end); false when in lies after out.
  bool trim(unsigned in, unsigned out) override;
  bool getInOut(unsigned& in, unsigned& out) const override;

  MediaClipDesc* getClipOneLevelDown() const { return realClip_; }
  unsigned getInFrame() const { return inFrame_; }
  unsigned getTimecodeOffset() const { return inPoint_; }
  unsigned getPersistIndex() const { return persistIndex_.load(std::memory_order_acquire); }
  MediaObj::Persist& getPersistProxy() const { return persistProxy_; }

  static bool initVideo(MediaClipParam&, MediaEncodingType, MediaVideoRate) { return false; }
  static bool initAudio(MediaClipParam&, MediaEncodingType, MediaVideoRate, unsigned, unsigned, unsigned) {
    return false;
  }

private:
  bool changeCb(MediaObj::Persist const& persist);
  void takeRealParams(MediaClipDesc const& real);

  MediaClipDesc* realClip_;
  mutable NullMediaClipDesc* slaveClip_ = nullptr;
  mutable bool slaveLooked_ = false;
  unsigned inPoint_ = 0;
  unsigned outPoint_ = 0xFFFFFFFFu;
  unsigned inFrame_ = 0;
  unsigned index_;
  mutable MediaObj::Persist persistProxy_;
  BridgeAnchor<NullMediaClipDesc, MediaObj::Persist const&, bool> changeAnchor_;
  std::atomic<unsigned> persistIndex_{0};
};

class NullMediaTrackDesc : public NativeTrackDesc<NullMediaObj> {
public:
  // Holds a reference on the real track's object for its life.
  class ProxyTrack {
  public:
    explicit ProxyTrack(MediaTrackDesc const& real);
    ~ProxyTrack();
    ProxyTrack(ProxyTrack const&) = delete;
    ProxyTrack& operator=(ProxyTrack const&) = delete;
    MediaTrackDesc* getRealTrack() const { return real_; }

  private:
    MediaTrackDesc* real_;
  };

  NullMediaTrackDesc(NullMediaObj& obj, MediaTrackDesc const& real, unsigned index);
  ~NullMediaTrackDesc() override;
  using MediaTrackDesc::createClip;
  using MediaTrackDesc::getUserData;

  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  unsigned getNumClips() const override { return static_cast<unsigned>(clips_.size()); }
  MediaClipDesc* getClip(unsigned index) override;
  MediaClipDesc const* getClip(unsigned index) const override;
  unsigned indexOf() const override { return index_; }
  MediaClipDesc* copyClip(MediaClipDesc const& real, OpResult& result) override;
  UserDataSet const* getUserData() const override { return &userData_; }
  UserDataSet* getUserData(bool) override { return &userData_; }
  MediaPropertyList const* getProperties() const override;
  void inheritVideoRate(MediaVideoRate rate) override;
  FixedPoint<16u> getMaxLength() const override;
  unsigned long long getFrameLength() const override;
  // Nothing is recorded into a null track.
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result);
  using NativeTrackDesc<NullMediaObj>::addSamples;

  NullMediaClipDesc* getNullClip(unsigned index) const {
    return index < clips_.size() ? clips_[index].get() : nullptr;
  }
  MediaObj* getProxyObj() const;
  MediaTrackDesc* getRealTrack() const { return proxy_.getRealTrack(); }
  MediaTimecode getTimecode() const;
  NullMediaClipDesc* findSlave(MediaClipDesc const* real) const;
  MediaIdRec* proxyToRealId(MediaIdRec* id) const;
  // The real object's close of the media file behind id (all of the
  // agent's files for a null id).
  OpResult closeProxy(MediaIdRec* id, MediaAgent agent) const;
  // Takes over the length of the reader's track behind the last clip;
  // true when it did.
  bool updateLength(bool force);
  // The sample as the real object knows it, and that object; false (and
  // a logged consistency check) when the sample's clip is not one of
  // this track's.
  bool proxyToReal(MediaSampleInMovie const& sample, MediaSampleInMovie& mapped, MediaObj const*& obj) const;

private:
  ProxyTrack proxy_;
  std::vector<std::unique_ptr<NullMediaClipDesc>> clips_;
  unsigned index_;
  unsigned lastLength_ = 0;
  UserDataSet userData_;
};

class NullMediaObj : public MediaObj {
public:
  NullMediaObj();
  ~NullMediaObj() override;
  using MediaObj::createTrack;
  using MediaObj::getPathId;
  using MediaObj::getTrack;

  // The registered openers: only the memory writer makes one.
  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

  OsPathId getPathId() const override { return pathId_; }
  bool acceptSideBandFiles(char const* path, std::list<std::string> const& files) const override;
  void getSideBandFiles(std::string& path, std::list<std::string>& files) override;
  bool canHaveSideBandFiles() const override;
  MediaMovieDesc& getDesc() override { return desc_; }
  MediaMovieDesc const& getDesc() const override { return desc_; }
  unsigned getNumTracks() const override { return static_cast<unsigned>(tracks_.size()); }
  MediaTrackDesc const* getTrack(unsigned index) const override;
  MediaTrackDesc* getTrack(unsigned index) override;
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  MediaTrackDesc* createTrack(MediaTrackDesc const& real, OpResult& result) override;
  bool mediaInHeader() const override { return true; }
  bool isStream() const override { return false; }
  OpResult close(MediaIdRec* id, MediaAgent agent) const override;
  OpResult reread() const override;
  OpResult vaRead(MediaReadReq const& request) const override;
  OpResult vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const override;
  OpResult vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) override;
  OpResult vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) override;
  MediaTrackDesc* copyClips(MediaTrackDesc const& real, OpResult& result) override;
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  bool isRecording() const override;
  MediaTimecode getTimecode() const override;
  unsigned long long getFrameLength() const override;
  UserDataSet const* getUserDataMovie() const override { return &userData_; }
  UserDataSet* getUserDataMovie(bool) override { return &userData_; }
  char const* getStyle() const override;
  char const* const* getStyles(unsigned& count) const override;
  virtual MediaFileType getType() const { return fileTypeNull; }

  void setPathId(OsPathId id) { pathId_ = id; }
  NullMediaClipDesc* findSlave(MediaClipDesc const* real) const;
  // Each track follows its reader; true when any length changed.
  bool updateLength(bool force) const;
  MediaMovieDesc& getNullDesc() { return desc_; }
  NullMediaTrackDesc* getNullTrack(unsigned index) const {
    return index < tracks_.size() ? tracks_[index].get() : nullptr;
  }

private:
  // The one object that every track proxies, for side-band files; null
  // when there is none or they differ.
  MediaObj* sideBandObject() const;

  PrivMovieDesc<NullMediaObj> desc_;
  std::vector<std::unique_ptr<NullMediaTrackDesc>> tracks_;
  mutable UserDataSet userData_;
  OsPathId pathId_;
  unsigned maxBitrate_ = 0;
};

// Keeps this format in a static link (copier/formatlinks.cc calls every
// format's).
void forceLinkNullMediaObj();
