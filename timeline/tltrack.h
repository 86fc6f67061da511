// One track of a timeline: a row of access segments on the track's own
// timeline (samples from 0, each ticksPerSample / sampleRate seconds long).
// Placing a content segment splits the access segments at its edges, so
// that every child of an access segment covers the access segment whole.
//
// This is the track's row: placement, the queries over it, its text and its
// check. The track reaches its timeline through TlTrackOwner.
#pragma once

#include <vector>

#include "foundation/autoptr.h"
#include "foundation/fixedpoint.h"
#include "foundation/opresult.h"
#include "mediatrackdesc.h"
#include "mediatypes.h"
#include "timeline/tlfilter.h"
#include "timeline/tlmappedread.h"
#include "timeline/tlsegment.h"
#include "timeline/tltracksegment.h"
#include "timeline/tluserdata.h"
#include "timeline/tlvalues.h"

namespace Timeline {

// What a track needs of the timeline that owns it.
class TlTrackOwner {
public:
  virtual ~TlTrackOwner() = default;
  // "TL%d".
  virtual char const* getTlName() const = 0;
  virtual MediaVideoRate getVideoRate() const = 0;
  // Frames per second of getVideoRate(); 0 when unknown.
  virtual double getRealVideoRate() const = 0;
  // A segment is dying: forget every reference to it.
  virtual void removeReferences(TlSegment const& seg) = 0;
  // Where the timeline's material starts, in seconds.
  virtual double calcFirstZeroPoint() = 0;
  virtual unsigned getNumTracks() const = 0;
  // Registers the id map of a segment just placed; the timeline media id
  // that stands for it.
  virtual unsigned allocIdMapLokd(IdMap const& map) = 0;
  // The timeline as a movie; null for an owner that is none.
  virtual MediaObj* getMediaObj() { return nullptr; }
  // A record of the timeline's read pool and the hook its provider reads
  // complete to; null for an owner without reads. Both take the lock.
  virtual MappedReadReq* allocReadReq() { return nullptr; }
  virtual void recycleMrr(MappedReadReq&) {}
  virtual ReadHook const* getReadCb() const { return nullptr; }
  // The record a completion's tag names (null, logged and the buffer
  // freed, for none), and a record no one will answer any more: it leaves
  // the active reads with an error line. The lock is held.
  virtual MappedReadReq* convertToMrrLokd(BasicIOTypes::ReadNotify const& notice);
  virtual void leakMrrLokd(MappedReadReq& mrr);
  // The timeline's lock and mode, which the track's user-data views follow.
  virtual TlLock& getLok() const { return ownLock; }
  virtual Mode getMode() const { return VirtualMode; }

private:
  // The lock of an owner that is no timeline.
  mutable TlLock ownLock;
};

class TlTrackUserData;
class TlTrackProperties;

class TlClipDesc;

class TlTrackDesc : public MediaTrackDesc {
public:
  TlTrackDesc(TlTrackOwner& movie, unsigned trackIndex, MediaDataType type);
  ~TlTrackDesc() override;
  TlTrackDesc(TlTrackDesc const&) = delete;
  TlTrackDesc& operator=(TlTrackDesc const&) = delete;

  // ---- MediaTrackDesc ----
  // The merged view of the providers' track user data, refilled first;
  // null unless it holds anything or create is true.
  UserDataSet const* getUserData() const override;
  UserDataSet* getUserData(bool create) override;
  // The properties kept in that view.
  MediaPropertyList const* getProperties() const override;
  MediaPropertyList* getPropertiesForUpd() override;
  // Tracks get their clips from their segments only: refused.
  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  MediaClipDesc* createClip(MediaClipDesc const& source, MediaContainment containment, OpResult& result) override;
  MediaObj* getObj() override { return movie.getMediaObj(); }
  MediaObj const* getObj() const override { return movie.getMediaObj(); }
  OpResult setParam(MediaTrackDesc const& other) override;
  OpResult setParam(MediaClipParam const& param) override;
  unsigned getNumClips() const override { return static_cast<unsigned>(clips.size()); }
  // The caller keeps i below getNumClips().
  MediaClipDesc* getClip(unsigned i) override;
  MediaClipDesc const* getClip(unsigned i) const override;
  // The clip at i; null after a failed check past the end.
  TlClipDesc* getNativeClip(unsigned i) const;
  // Rebuilds the clips from the row: one clip per run of access segments
  // that stand for the same media id, reusing the clips there are.
  OpResult assignClips();
  // A sample of the clip as a sample of the track.
  long long mediaTimelineToAccessTimeline(TlClipDesc const& clip, long long s) const;
  FixedPoint<16u> getMaxLength() const override;

  unsigned indexOf() const override { return trackIndex; }
  // A track moves when an earlier one is removed.
  void setIndex(unsigned i) { trackIndex = i; }
  MediaDataType getDataType() const { return dataType; }
  char const* getTimelineName() const { return movie.getTlName(); }
  TlTrackOwner& getOwner() const { return movie; }

  // The rates of the first segment placed; before that a failed check and 1.
  unsigned getTicksPerSample() const;
  unsigned getSampleRate() const;
  double getSecondsPerSample() const;
  double getSamplesPerSecond() const;
  // The next segment serial; the first is 1.
  unsigned allocSegmentSerial() { return ++segmentSerial; }

  // Shows a provider track on this track (the times are seconds, each may
  // be null; see TlTrackSegment) and registers its id map. Refuses a
  // provider of another encoding, long-GOP video with a precharge, and a
  // provider whose video rate differs from the timeline's. lead is what
  // the caller gathered of the provider track before the timeline's lock
  // (finding it may read the provider's file).
  OpResult addTrackLokd(MediaTrackDesc& providerTrack, FixedPoint<16u> const* provTime,
                        FixedPoint<16u> const* provDuration, FixedPoint<16u> const* tlTime,
                        FixedPoint<16u> const* tlDuration, ProviderLead const& lead = ProviderLead());
  MediaEncodingType getEncoding() const override { return encoding; }
  // Places the filter factory makes from param over the span start..
  // start + duration (seconds; null start: the track's origin, null
  // duration: to the end of the row), then lets it take its inputs. A
  // filter refused after placement leaves the row again and gives its
  // inputs back in their order.
  OpResult addFilterLokd(FilterFactory factory, FilterParam const& param, FixedPoint<16u> const* start,
                         FixedPoint<16u> const* duration);
  // The placing part of addFilterLokd for a filter whose range is set.
  OpResult placeFilterLokd(AutoRefPtr<TlSegment> filter);
  // Places a content segment whose range is set.
  OpResult addSegmentLokd(AutoRefPtr<TlSegment> seg);
  // The latest access segment that covers r, or null.
  TlSegment* getAccessCovering(Range const& r, RolloutUsage usage) const;
  // Appends the access segments lying wholly inside r; true when out holds
  // any.
  bool getAccessWithin(Range const& r, TlSegmentVec& out) const;
  Range getTimelineRange() const;
  IdMap getIdMapAtTimeline(long long t, RolloutUsage usage) const;
  // The provider clip at t through the access segment covering it; null,
  // after a failed check, when none covers t.
  MediaClipDesc* getProviderClipAtTimeline(AutoRefPtr<MediaObj>& obj, long long t, RolloutUsage usage) const;
  unsigned getNumAccess() const { return accessSegs.size(); }
  TlSegment* getAccess(unsigned i) const { return i < accessSegs.size() ? accessSegs[i].get() : nullptr; }
  // The timeline sample of an audio track at seconds, snapped to nearby
  // access edges at the rates whose frames hold fractional samples.
  long long findAudioAlignment(double seconds);
  double calcFirstZeroPoint();
  double calcNextZeroPoint();
  // Cuts the row to r; access segments left empty leave the row.
  OpResult subClip(Range const& r, double& precharge);
  void getAllObjLokd(MediaObjVec& out);
  // The provider tracks, in segment order.
  void getAllTargetTracksLokd(TargetTrackVec& out);

  // "TL0.track[2]".
  AutoPtr<char> getTlName() const;
  // "start:length" and the unit ('f' video, 's' otherwise); audio adds its
  // frames; " within ..." when within differs from r.
  AutoPtr<char> toString(Range const& r, Range const* within) const;
  // Logs each access boundary that does not meet the previous end.
  void validateAccess() const;
  // Logs the row, each access segment with its children below it.
  void listAccess(char const* prefix) const;

  void removeReferences(TlSegment const& seg) { movie.removeReferences(seg); }

private:
  AutoPtr<char> accessListText() const;
  AutoPtr<char> framesText(Range const& r) const;

  TlSegmentVec accessSegs;
  std::vector<AutoPtr<TlClipDesc>> clips;
  AutoPtr<TlTrackUserData> userData;
  AutoPtr<TlTrackProperties> properties;
  unsigned trackIndex;
  unsigned ticksPerSample = 0xFFFFFFFFu;
  unsigned sampleRate = 1;
  unsigned segmentSerial = 0;
  TlTrackOwner& movie;
  MediaDataType dataType;
  // Of the first provider track.
  MediaEncodingType encoding = encodingUnknown;
};

}  // namespace Timeline
