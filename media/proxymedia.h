// A lookup that answers for one clip by asking the lookup of another clip,
// the target, possibly in another media object.
//
// The target is held as a chain of four small holders, each extending the
// one before: the object (a persistent reference, which the cache of open
// objects moves to the newer reading when it re-reads the file), a track of
// it, a clip of that track and that clip's lookup. The track and clip are
// remembered by their positions as well, so that reset() finds them again
// in a replacement object.
//
// ProxyMediaLookup keeps such a chain and registers itself on the
// persistent reference: when the target object is replaced, it looks the
// track, clip and lookup up again in the new one. Every forwarding
// operation holds the target object for its duration. It can narrow the
// target to an in and an out point (trim); a trimmed proxy shifts sample
// requests by the in point, cuts them at the out point and records nothing.
//
// No lock of its own: a re-open of the target that happens during a call is
// taken up by the next call.
#pragma once

#include <cstdint>

#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/opresult.h"
#include "mediaclipparam.h"
#include "mediaobj.h"
#include "media/mediaoffsetlookup.h"
#include "media/mediapersist.h"

class MediaClipDesc;
class MediaTrackDesc;

class ProxyTargetObj {
public:
  // A reference of its own on the object.
  explicit ProxyTargetObj(MediaObj& target);
  ~ProxyTargetObj();
  ProxyTargetObj(ProxyTargetObj const&) = delete;
  ProxyTargetObj& operator=(ProxyTargetObj const&) = delete;

  // The hook the reference calls when the cache moves it to a newer object
  // (null: none). The hook's anchor must outlive the registration.
  void set(BridgeHook<MediaObj::Persist const&, bool> const* hook);
  // A hold on the object referred to now; empty when there is none.
  MediaObj::ScopeHold getObj() const;

protected:
  mutable MediaObj::Persist obj;
};

class ProxyTargetTrack : public ProxyTargetObj {
public:
  explicit ProxyTargetTrack(MediaTrackDesc& target);

  MediaTrackDesc* getTrack() const { return track; }
  unsigned getTrackIndex() const { return trackIndex; }
  // Finds the track again, by its position, in the object referred to now;
  // answers the hold taken on that object. Null when it has no track there.
  MediaObj::ScopeHold reset();

protected:
  void relink(MediaObj* current);

  uint32_t trackIndex;
  MediaTrackDesc* track;
};

class ProxyTargetClip : public ProxyTargetTrack {
public:
  explicit ProxyTargetClip(MediaClipDesc& target);

  MediaClipDesc* getClip() const { return clip; }
  unsigned getClipIndex() const { return clipIndex; }
  // As the track's reset, then the clip by its position in the track.
  MediaObj::ScopeHold reset();

protected:
  void relink(MediaObj* current);

  uint32_t clipIndex;
  MediaClipDesc* clip;
};

class ProxyTargetLookup : public ProxyTargetClip {
public:
  // Takes a counted reference on the clip's lookup.
  explicit ProxyTargetLookup(MediaClipDesc& target);

  MediaOffsetLookup* getLookup() const { return lookup.get(); }
  // As the clip's reset, then the clip's lookup.
  MediaObj::ScopeHold reset();

protected:
  void relink(MediaObj* current);

  AutoRefPtr<MediaOffsetLookup> lookup;
};

class ProxyMediaLookup : public MediaOffsetLookup {
public:
  enum FlagBits : uint32_t { inPointSet = 1, outPointSet = 2 };

  // The summary is the target lookup's; the change hook is registered on
  // the target's persistent reference.
  ProxyMediaLookup(MediaClipDesc& clip, MediaClipDesc& target);
  ~ProxyMediaLookup() override;

  MediaClipDesc* getClip() override { return &ownClip; }
  MediaClipDesc const* getClip() const override { return &ownClip; }
  unsigned long long getBaseOffset() const override;
  unsigned getFixedSize() const override;
  // Not shifted by the in point.
  SampleAndCount getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const override;
  SampleAndCount getMaxSampleAndCount(MediaClipDesc const& clip) const override;
  // Shifted by the in point; false with an OK result at the out point.
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  // Not shifted by the in point.
  OpResult adviseLookAhead(MediaPlayReq const& request, bool flag, vendrix_obAllocationId_t allocation) override;
  // The target track records; a trimmed proxy takes no samples.
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  OpResult addEmptyEdit(unsigned long long endSample) override;
  OpResult update(MediaOffsetSummary const& summary) override;
  OpResult updateNumSamples(unsigned long long count) override;
  // Sets both points; there is no way back to untrimmed.
  virtual bool trim(unsigned in, unsigned out);
  virtual bool getInOut(unsigned& in, unsigned& out) const;

  bool is(FlagBits bits) const { return (flags & bits) != 0; }
  MediaObj::ScopeHold getTargetObj() const { return target.getObj(); }
  MediaTrackDesc* getTargetTrack() const { return target.getTrack(); }
  MediaClipDesc* getTargetClip() const { return target.getClip(); }
  MediaOffsetLookup* getTargetLookup() const { return target.getLookup(); }
  // The target object was replaced: its track, clip and lookup are looked
  // up again.
  bool changeCb(MediaObj::Persist const& persist);

private:
  uint32_t flags = 0;
  uint32_t inPoint = 0;
  uint32_t outPoint = 0;
  ProxyTargetLookup target;
  MediaClipDesc& ownClip;
  BridgeAnchor<ProxyMediaLookup, MediaObj::Persist const&, bool> changeAnchor;
};
