// Test doubles of the media object framework's clips, tracks, lookups and
// movies, with every value settable.
#pragma once

#include <vector>

#include "media/mediaobjimpl.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "media/mediaoffsetlookup.h"
#include "mediatrackdesc.h"
#include "mediatypes.h"
#include "media/mediaregistrar.h"
#include "mediarecords.h"

namespace mediatest {

// Gives tests concrete clips, tracks, movies and lookups that answer with fixed or settable
// values, so code that takes the framework's base classes can run without a media file. Tests link
// them by hand through plain pointers: a clip to its track and lookup, a track to its object, a
// lookup to its clip. Nothing here frees what those pointers name. The lookups come in two kinds,
// one that keeps the summary it is given and one meant to be derived from.
class FakeMovieDesc : public MediaMovieDesc {
public:
  FakeMovieDesc(MediaFileType f, unsigned timeScale)
      : MediaMovieDesc(f, timeScale, false, encodingUnknown, videoRateUnknown, 0) {}
  MediaObj* getObj() const override { return nullptr; }
  OpResult setSelectIn(unsigned long long) override { return OpResult(); }
  OpResult setSelectOut(unsigned long long) override { return OpResult(); }
};

class FakeObj : public MediaObj {
public:
  explicit FakeObj(MediaFileType f) : MediaObj(0, noCacheRef), desc(f, 600) {}
  using MediaObj::createTrack;
  using MediaObj::getTrack;
  MediaMovieDesc& getDesc() override { return desc; }
  MediaMovieDesc const& getDesc() const override { return desc; }
  unsigned getNumTracks() const override { return 0; }
  MediaTrackDesc const* getTrack(unsigned) const override { return nullptr; }
  MediaTrackDesc* getTrack(unsigned) override { return nullptr; }
  // Returns null without touching the result, so a caller that looks only at the OpResult sees no
  // failure.
  MediaTrackDesc* createTrack(MediaClipParam const&, OpResult&) override { return nullptr; }
  bool mediaInHeader() const override { return false; }
  void getAllowedFileTypes(MediaDataType, std::vector<MediaFileType>&) const override {}
  FakeMovieDesc desc;
};

// A track without clips: 1920x1080 video at 25 Hz unless set up otherwise.
class FakeTrack : public MediaTrackDesc {
public:
  FakeTrack() { setup(dataTypeVideo, videoRate25); }
  using MediaTrackDesc::createClip;
  using MediaTrackDesc::setParam;

  // Each call starts from a fresh MediaClipParam, so arguments left out go back to their defaults
  // rather than keep earlier values: after a call with 720 and 576, a call with only type and rate
  // asks for 1920x1080 again.
  void setup(MediaDataType type, MediaVideoRate rate, unsigned width = 1920, unsigned height = 1080,
             MediaAspectRatio aspect = aspectUnknown) {
    MediaClipParam p;
    p.dataType = type;
    p.videoRate = rate;
    p.width = width;
    p.height = height;
    p.aspect.set(aspect);
    setParam(p).discard();
  }
  // The decoded length.
  void setLength(unsigned long long n) { updateDecodedLength(n); }

  MediaClipDesc* createClip(MediaClipParam const&, OpResult&) override { return nullptr; }
  MediaObj* getObj() override { return obj; }
  MediaObj const* getObj() const override { return obj; }
  OpResult setParam(MediaTrackDesc const& o) override { return MediaTrackDesc::setParam(o); }
  OpResult setParam(MediaClipParam const& p) override { return MediaTrackDesc::setParam(p); }
  unsigned getNumClips() const override { return 0; }
  MediaClipDesc* getClip(unsigned) override { return nullptr; }
  MediaClipDesc const* getClip(unsigned) const override { return nullptr; }
  unsigned indexOf() const override { return 0; }
  // The class name in the call is needed: without it the method would call itself without end.
  FixedPoint<16u> getMaxLength() const override { return MediaTrackDesc::getMaxLength(); }

  // Not owned, and null until a test sets it; the object must outlive its use through the track.
  MediaObj* obj = nullptr;
};

class FakeLookup : public MediaOffsetLookup {
public:
  FakeLookup() : MediaOffsetLookup(MediaOffsetSummary()) {}
  MediaClipDesc* getClip() override { return nullptr; }
  MediaClipDesc const* getClip() const override { return nullptr; }
  unsigned long long getBaseOffset() const override { return baseOffset; }
  unsigned getFixedSize() const override { return sampleSize; }
  bool getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, OpResult&) const override { return false; }
  // Replaces the whole inherited summary, which the two getters above read. After an update with
  // MediaOffsetSummary(16, 96, 0, 0, false), getFixedSize gives 16 and getBaseOffset 96.
  OpResult update(MediaOffsetSummary const& s) override {
    MediaOffsetSummary::operator=(s);
    return OpResult();
  }
};

// 24-bit stereo PCM at 48 kHz, at least 1920 samples a read; the track,
// lookup and extra parameters are settable.
class FakeClip : public MediaClipDesc {
public:
  FakeClip() : MediaClipDesc(containmentEmbedded) {
    setEncoding(encodingPcm);
    setSampleRate(48000);
    setTicksPerSample(1);
    setMaxBitsPerSample(24);
    setBitsPerUnit(32);
    setChannels(2);
    setEndian(endianLittle);
    // Agrees with the values above: 48000 samples times 2 channels times 32 bits a unit, not the
    // 24 bits used. Change them together.
    setBitrate(3072000);
    setMinSamples(1920);
  }

  OpResult setParam(MediaClipParam const& p) override { return MediaClipDesc::setParam(p); }
  // Ignored, so that the count stays 0 and matches getEdit, which has nothing to return.
  void setNumEdits(unsigned) override {}
  unsigned getNumEdits() const override { return 0; }
  MediaEditDesc* getEdit(unsigned) override { return nullptr; }
  MediaEditDesc const* getEdit(unsigned) const override { return nullptr; }
  unsigned indexOf() const override { return 0; }
  MediaTrackDesc* getTrack() override { return track; }
  MediaOffsetLookup* getLookup() override { return lookup; }
  MediaTrackDesc const* getTrack() const override { return track; }
  MediaOffsetLookup const* getLookup() const override { return lookup; }
  // Fills exactly two values or none. With n of 4, out[2] and out[3] stay as they were; with n of
  // 1, or hasExtra unset, nothing is written and the answer is false.
  bool getExtraParam(unsigned* out, unsigned n) const override {
    if (!hasExtra || n < 2) return false;
    out[0] = extra[0];
    out[1] = extra[1];
    return true;
  }

  MediaTrackDesc* track = nullptr;
  MediaOffsetLookup* lookup = nullptr;
  // Tells a clip without extra parameters from one whose parameters are both 0, so setting extra
  // alone has no effect.
  bool hasExtra = false;
  unsigned extra[2] = {0, 0};
};

// A lookup for tests: it belongs to a clip (or to none), starts at offset 0,
// has the given fixed sample size, finds no sample and takes any summary.
// Tests derive from it and answer what they look at.
class ClipLookup : public MediaOffsetLookup {
public:
  explicit ClipLookup(MediaClipDesc* clip = nullptr, unsigned fixedSize = 0)
      : MediaOffsetLookup(MediaOffsetSummary()), clip_(clip), fixedSize_(fixedSize) {}
  MediaClipDesc* getClip() override { return clip_; }
  MediaClipDesc const* getClip() const override { return clip_; }
  unsigned long long getBaseOffset() const override { return 0; }
  unsigned getFixedSize() const override { return fixedSize_; }
  bool getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, OpResult&) const override { return false; }
  // Drops the summary, unlike FakeLookup: the base offset and fixed size stay as constructed
  // whatever is passed in.
  OpResult update(MediaOffsetSummary const&) override { return OpResult(); }

protected:
  MediaClipDesc* clip_;
  unsigned fixedSize_;
};

// The lookup of a clip that also serves frame N: sample n is 100 bytes at
// 100 n.
class FrameNLookup : public ClipLookup {
public:
  explicit FrameNLookup(MediaClipDesc& clip) : ClipLookup(&clip, 100) {}
  // Frame N requests are tried first. When that gives false, the result tells why: a failed result
  // is a refusal and ends here, while a good one means an ordinary request, placed below. With a
  // clip length of 10, sample 9 goes to offset 900 and sample 10 is not found. The size is 100
  // whatever count was asked for.
  bool getMediaOffset(MediaPlayReq const& q, MediaSampleDesc& d, OpResult& r) const override {
    if (getMediaOffsetFrameN(*clip_, q, d, r)) return true;
    if (!r || q.sample < 0 || static_cast<unsigned long long>(q.sample) >= clip_->getLength()) return false;
    d.set(1, static_cast<unsigned long long>(q.sample), static_cast<unsigned long long>(q.sample) * 100, 100u, 0,
          false);
    return true;
  }
};

}  // namespace mediatest
