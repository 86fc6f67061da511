// The abstract track of a movie: its own parameters (data type, video rate,
// picture size, aspect ratio, sync adjustment), its decoded length in the
// movie's time units, and everything that spans its clips: the clip at a
// time, precharge and rollout, recording onto the last clip, capacity
// advice, master and slave tracks.
//
// The clips belong to the format's track class; the base reaches them only
// through getNumClips, getClip and indexOf. Every format's track derives
// from NativeTrackDesc<Obj> (nativedesc.h).
//
// No lock: the caches are written from const queries, and callers that
// reach one track from several threads serialise those calls themselves,
// except that readers may poll the length while one writer records.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/fixedpoint.h"
#include "foundation/opresult.h"
#include "mediaproperty.h"
#include "mediatypes.h"

class MediaClipDesc;
class MediaClipParam;
class MediaIdRec;
class MediaObj;
class MediaRecordReq;
class MediaSampleDesc;
class MediaSampleInMovie;
class UserDataSet;

class MediaTrackDesc {
public:
  // Selects the overload of getAspectRatio that guesses from the height.
  struct GuessUnknownAspect {};

  MediaTrackDesc();
  // Takes the data type, video rate, width and height.
  explicit MediaTrackDesc(MediaClipParam const& param);

  // ---- The virtual interface, in slot order (44 slots) ----
  virtual ~MediaTrackDesc();
  virtual void close() const;
  virtual MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) = 0;
  // Only "embedded" (2): a clip with the source's parameters.
  virtual MediaClipDesc* createClip(MediaClipDesc const& source, MediaContainment containment,
                                    OpResult& result);
  virtual MediaObj* getObj() = 0;
  virtual MediaObj const* getObj() const = 0;
  virtual OpResult setParam(MediaTrackDesc const& other) = 0;
  virtual OpResult setParam(MediaClipParam const& param) = 0;
  virtual unsigned getNumClips() const = 0;
  virtual MediaClipDesc* getClip(unsigned index) = 0;
  virtual MediaClipDesc const* getClip(unsigned index) const = 0;
  virtual unsigned indexOf() const = 0;
  virtual MediaClipDesc* copyClip(MediaClipDesc const& source, OpResult& result);
  virtual MediaContainment getContainment() const;
  virtual UserDataSet const* getUserData() const;
  virtual UserDataSet* getUserData(bool create);
  virtual MediaPropertyList const* getProperties() const;
  virtual MediaPropertyList* getPropertiesForUpd();
  virtual OpResult setProperty(MediaProperty const& property);
  virtual OpResult setPrecharge(unsigned frames);
  virtual OpResult setTargetRollout(unsigned frames);
  virtual OpResult beginRollout();
  virtual bool addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result);
  virtual OpResult addEmptyEdit(unsigned long long endSample);
  virtual MediaEncodingType getEncoding() const;
  virtual FixedPoint<16u> getMediaRate() const;
  virtual void inheritVideoRate(MediaVideoRate rate);
  virtual void setDefaultVideoRate(MediaVideoRate rate);
  virtual MediaIdRec* commonId() const;
  virtual MediaClipDesc const* clipAt(FixedPoint<16u> time, FixedPoint<16u>& clipStart) const;
  virtual MediaClipDesc* clipAt(FixedPoint<16u> time, FixedPoint<16u>& clipStart);
  virtual bool isSlave() const;
  virtual MediaTrackDesc* getSlaveTrack();
  virtual FixedPoint<16u> getMaxLength() const = 0;
  virtual void adviseCapacity(unsigned long long capacity);
  virtual unsigned long long getFrameLength() const;
  virtual FixedPoint<16u> getDuration() const;
  virtual MediaAspectRatio getAspectRatio() const;
  virtual MediaAspectRatio getAspectRatio(GuessUnknownAspect) const;
  virtual bool setAspectRatio(MediaAspectRatio ratio);
  virtual bool setAspectRatio(MediaAspectRatio ratio, AspectRatio::ViaAFD);
  virtual bool addSlaveSamples(MediaClipDesc const& master, MediaRecordReq const& request,
                               MediaSampleDesc const& masterSample, OpResult& result);
  virtual bool updateDecodedLength(unsigned long long length);

  // ---- Parameters ----
  MediaClipParam getParam() const;
  MediaDataType getType() const { return dataType_; }
  // The track's own rate, else the movie's video standard.
  MediaVideoRate getVideoRate() const;
  MediaVideoRate getOwnVideoRate() const { return videoRate_; }
  unsigned getWidth() const { return width_; }
  unsigned getHeight() const { return height_; }
  AspectRatio const& getAspect() const { return aspect_; }
  int getSyncAdjustment() const { return syncAdjustment_; }
  void setSyncAdjustment(int frames) { syncAdjustment_ = frames; }
  MediaTrackEnum getTrackEnum() const;
  // The decoded length, in units of the movie's time scale.
  unsigned long long getLength() const { return decodedLength_.load(std::memory_order_acquire); }

  // ---- Properties ----
  MediaProperty const* getProperty(MediaPropertyEnum::Name name) const;
  MediaPropertyList::VbiMaskProp get(MediaPropertyEnum::VbiMask) const;
  MediaPropertyList::PPictCountProp get(MediaPropertyEnum::PPictCount) const;
  MediaPropertyList::BPictCountProp get(MediaPropertyEnum::BPictCount) const;
  MediaPropertyList::LevelAndProfileProp get(MediaPropertyEnum::LevelAndProfile) const;
  MediaPropertyList::DvcProProp get(MediaPropertyEnum::DvcPro) const;
  MediaPropertyList::DecodeDelayProp get(MediaPropertyEnum::DecodeDelay) const;

  // ---- Recording ----
  // The precharge of the first clip in frames (cached while it has a length).
  unsigned getPrecharge() const;

  // ---- Picture ----
  static bool isProxy(unsigned height) { return height < 480; }
  bool isProxy() const { return isProxy(height_); }
  static bool isHighDef(unsigned height) { return height >= 720; }
  bool isHighDef() const { return isHighDef(height_); }

  // ---- Conversions shared with the clips ----
  // frames x media rate / exact frame rate of the clip's video rate,
  // rounded; 0 when the clip has no usable rate.
  static FixedPoint<16u> framesToSamples(MediaClipDesc const& clip, unsigned long long frames);
  static FixedPoint<16u> samplesToFrames(MediaClipDesc const& clip, unsigned long long samples);

protected:
  // Takes the parameters of a parameter set or another track.
  OpResult takeParams(MediaDataType type, unsigned width, unsigned height, AspectRatio const& aspect,
                      MediaVideoRate rate, MediaPropertyList const* properties, char const* function);
  // The ticks of a clip (length x ticks per sample) in movie time.
  FixedPoint<16u> ticksToMovieTime(MediaClipDesc const& clip, unsigned long long ticks) const;
  unsigned timeScale() const;
  // The decoded length after a clip grew from old to now ticks; tells the movie.
  void growDecodedLength(MediaClipDesc const& clip, unsigned long long oldTicks, unsigned long long nowTicks);
  // addSamples for a format whose lookup places the samples and sets the
  // clip, track and movie lengths itself: the locator of where, the
  // lookup's addSamples and the slave samples, without the growth of the
  // edit and the lengths that addSamples adds (which would count every
  // sample twice). False with an OK result when the movie may not be
  // written; the lookup's answer and result otherwise.
  bool addSamplesThroughLookup(MediaClipDesc& clip, MediaRecordReq const& request, MediaSampleInMovie& where,
                               OpResult& result);

private:
  MediaDataType dataType_;
  MediaVideoRate videoRate_;
  int syncAdjustment_ = 0;
  mutable unsigned prechargeCache_ = 0xFFFFFFFFu;
  mutable MediaContainment containmentCache_ = static_cast<MediaContainment>(0);
  // Read whole by readers that poll it while a recording on another thread
  // sets it; only the recording changes it.
  std::atomic<unsigned long long> decodedLength_{0};
  void setDecodedLength(unsigned long long length) { decodedLength_.store(length, std::memory_order_release); }
  unsigned width_;
  unsigned height_;
  AspectRatio aspect_;
};
