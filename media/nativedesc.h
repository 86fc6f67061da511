// The templates from which a format binds its typed classes to the abstract
// movie model: a track bound to its media object, a clip bound to its track
// and owning its lookup, and a fixed-size lookup bound to its clip. (The
// movie description bound to its object, PrivMovieDesc, is in mediaobj.h.)
//
// Back-references are plain references taken at construction: ownership
// runs the other way (object owns tracks, track owns clips, clip owns its
// lookup), so the referred-to object outlives the description.
#pragma once

#include <type_traits>

#include "foundation/autorefptr.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "mediaobj.h"
#include "media/mediaoffsetlookup.h"
#include "mediatrackdesc.h"

template <class Obj>
class NativeTrackDesc : public MediaTrackDesc {
public:
  explicit NativeTrackDesc(Obj& obj) : obj_(obj) {}
  NativeTrackDesc(Obj& obj, MediaClipParam const& param) : MediaTrackDesc(param), obj_(obj) {}
  ~NativeTrackDesc() override {}

  MediaObj* getObj() override { return &obj_; }
  MediaObj const* getObj() const override { return &obj_; }
  // Takes what other's getParam() reports, through the base's own setParam.
  OpResult setParam(MediaTrackDesc const& other) override {
    MediaClipParam param = other.getParam();
    return MediaTrackDesc::setParam(param);
  }
  OpResult setParam(MediaClipParam const& param) override { return MediaTrackDesc::setParam(param); }
  FixedPoint<16u> getMaxLength() const override { return MediaTrackDesc::getMaxLength(); }

  Obj& getNativeObj() const { return obj_; }

private:
  Obj& obj_;
};

template <class Obj, class Track, class Lookup>
class NativeClipDesc : public MediaClipDesc {
  // The placement from kept answers of a lookup class that has one: its
  // static placeKept (a MediaClipDesc::KeptPlace), for a lookup that says
  // it keeps answers (keepsPlaces()); null for every other lookup.
  template <class L, class = void>
  struct KeptPlaceOf {
    static KeptPlace of(L const&) { return nullptr; }
  };
  template <class L>
  struct KeptPlaceOf<L, std::void_t<decltype(&L::placeKept)>> {
    static KeptPlace of(L const& q) { return q.keepsPlaces() ? &L::placeKept : nullptr; }
  };

public:
  NativeClipDesc(Track& track, MediaContainment containment)
      : MediaClipDesc(containment), track_(track), lookup_(*this) {
    tellOwnParts(&track_, nullptr);
  }
  // The holder releases the lookup's reference.
  ~NativeClipDesc() override {}

  // Final: placing a sample reads the track and the lookup the holder
  // told the base instead of asking these.
  MediaTrackDesc* getTrack() final { return &track_; }
  MediaOffsetLookup* getLookup() final { return lookup_.get(); }
  MediaTrackDesc const* getTrack() const final { return &track_; }
  MediaOffsetLookup const* getLookup() const final { return lookup_.get(); }

  Track& getNativeTrack() { return track_; }
  Track const& getNativeTrack() const { return track_; }
  Obj& getNativeObj() { return track_.getNativeObj(); }
  Obj const& getNativeObj() const { return track_.getNativeObj(); }
  Lookup* getNativeLookup() { return lookup_.get(); }
  Lookup const* getNativeLookup() const { return lookup_.get(); }

private:
  Track& track_;

protected:
  // Holds the clip's lookup as AutoReleasePtr does, and tells the clip each
  // lookup it is given before the one held before goes.
  class LookupHolder {
  public:
    explicit LookupHolder(NativeClipDesc& clip) : clip_(clip) {}
    LookupHolder(LookupHolder const&) = delete;
    LookupHolder& operator=(Lookup* q) {
      // Placed in line only when the lookup places for this clip: the
      // placement then asks the clip's own encoding.
      MediaClipDesc const* own = &clip_;
      bool const mine = q && q->getClip() == own;
      clip_.tellOwnParts(&clip_.track_, q, PlacesAsFixedSize<Lookup>::value && mine,
                         mine ? KeptPlaceOf<Lookup>::of(*q) : nullptr);
      held_ = q;
      return *this;
    }
    LookupHolder& operator=(AutoReleasePtr<Lookup> const& src) { return *this = src.forget(); }
    Lookup* get() const { return held_.get(); }
    Lookup* operator->() const { return held_.get(); }
    Lookup& operator*() const { return *held_; }

  private:
    NativeClipDesc& clip_;
    AutoReleasePtr<Lookup> held_;
  };

  // Set by the format's clip with a lookup it has just made: the holder
  // adopts the new lookup's reference and releases the one held before.
  LookupHolder lookup_;
};

template <class Clip>
class PrivFixedMediaLookup : public FixedMediaLookup {
public:
  PrivFixedMediaLookup(Clip& clip, MediaOffsetSummary const& summary) : FixedMediaLookup(summary), clip_(clip) {}
  ~PrivFixedMediaLookup() override {}

  MediaClipDesc* getClip() override { return &clip_; }
  MediaClipDesc const* getClip() const override { return &clip_; }

private:
  Clip& clip_;
};
