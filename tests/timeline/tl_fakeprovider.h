// A provider movie with one video track of one clip, whose samples' coding
// types and anchors a test sets: for the cases no encoder makes on demand.
#pragma once

#include <vector>

#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "mediatypes.h"
#include "mediaproperty.h"
#include "timeline/tluserdata.h"
#include "userdata/userdataset.h"

namespace tltest {

// Stands in for a provider movie held wholly in memory, so that a test decides what each sample
// lookup answers. The movie contains its descriptor and track by value, the track contains the
// clip and the clip its edit; the movie's constructor then sets the raw pointers back up from clip
// to track to movie. A test fills the samples with setSamples before lookups run, and
// getMediaOffset answers from those vectors while logging each sample asked for.
class FakeProviderDesc : public MediaMovieDesc {
public:
  FakeProviderDesc() : MediaMovieDesc(fileTypeUnknown, 600, false, encodingMpeg, videoRate25, 0) {}
  MediaObj* getObj() const override { return nullptr; }
  OpResult setSelectIn(unsigned long long) override { return OpResult(); }
  OpResult setSelectOut(unsigned long long) override { return OpResult(); }
};

class FakeProviderTrack;

// Long-GOP MPEG-2 video at 25 Hz; sample i has coding[i] and anchor[i].
class FakeProviderClip : public MediaClipDesc {
public:
  FakeProviderClip() : MediaClipDesc(containmentEmbedded) {
    setEncoding(encodingMpeg);
    setSampleRate(25);
    setTicksPerSample(1);
    setSequenceCoding(sequenceLongGop);
  }
  // Both vectors must have the same length: the clip length, the edit and the lookup's bound come
  // from c alone, and the anchor is read at the same index. Twelve samples give an edit from 0 to
  // 12.
  void setSamples(std::vector<SampleCodingType> const& c, std::vector<long long> const& a) {
    coding = c;
    anchor = a;
    setLength(c.size());
    edit.set(0, c.size(), false);
  }

  OpResult setParam(MediaClipParam const& p) override { return MediaClipDesc::setParam(p); }
  void setNumEdits(unsigned) override {}
  unsigned getNumEdits() const override { return 1; }
  // The index is ignored; a change made through the returned pointer stays in the clip's single
  // edit.
  MediaEditDesc* getEdit(unsigned) override { return &edit; }
  MediaEditDesc const* getEdit(unsigned) const override { return &edit; }
  unsigned indexOf() const override { return 0; }
  MediaTrackDesc* getTrack() override;
  MediaTrackDesc const* getTrack() const override;
  MediaOffsetLookup* getLookup() override { return nullptr; }
  MediaOffsetLookup const* getLookup() const override { return nullptr; }
  // Each sample 1000 bytes at 1000 n, with its coding type and anchor.
  bool getMediaOffset(MediaPlayReq const& q, MediaSampleInMovie& where, OpResult&) const override {
    // Logged before the range check, so refused samples show up in asked too.
    asked.push_back(q.sample);
    // The sign is tested first, because a negative sample cast to size_t would become a huge
    // index. A refusal leaves where and the result untouched.
    if (q.sample < 0 || static_cast<size_t>(q.sample) >= coding.size()) return false;
    // Sample 3 is placed at byte 3000 with size 1000. Its anchor goes into dataSample, which is
    // unsigned here, so an anchor of -1 would arrive as the largest value.
    size_t const i = static_cast<size_t>(q.sample);
    where.set(1, static_cast<unsigned long long>(q.sample), 1000ull * i, SampleInfo(coding[i], 0, 1000), 0, false);
    where.dataSample = static_cast<unsigned long long>(anchor[i]);
    return true;
  }

  // Not owned; null until a FakeProvider is constructed around the clip.
  FakeProviderTrack* track = nullptr;
  std::vector<SampleCodingType> coding;
  std::vector<long long> anchor;
  // Mutable because the lookup is const. setSamples does not clear it, so it accumulates over the
  // clip's life.
  mutable std::vector<long long> asked;
  MediaEditDesc edit;
};

class FakeProviderTrack : public MediaTrackDesc {
public:
  FakeProviderTrack() {
    MediaClipParam p;
    p.dataType = dataTypeVideo;
    p.videoRate = videoRate25;
    p.width = 720;
    p.height = 576;
    setParam(p).discard();
  }
  using MediaTrackDesc::createClip;
  using MediaTrackDesc::setParam;
  MediaClipDesc* createClip(MediaClipParam const&, OpResult&) override { return nullptr; }
  MediaObj* getObj() override { return obj; }
  MediaObj const* getObj() const override { return obj; }
  OpResult setParam(MediaTrackDesc const& o) override { return MediaTrackDesc::setParam(o); }
  OpResult setParam(MediaClipParam const& p) override { return MediaTrackDesc::setParam(p); }
  unsigned getNumClips() const override { return 1; }
  MediaClipDesc* getClip(unsigned i) override { return i == 0 ? &clip : nullptr; }
  MediaClipDesc const* getClip(unsigned i) const override { return i == 0 ? &clip : nullptr; }
  unsigned indexOf() const override { return 0; }
  FixedPoint<16u> getMaxLength() const override { return MediaTrackDesc::getMaxLength(); }
  // Null until a test sets hasUserData, even if userData has been filled.
  UserDataSet const* getUserData() const override { return hasUserData ? &userData : nullptr; }
  MediaPropertyList const* getProperties() const override { return &properties; }

  MediaObj* obj = nullptr;
  FakeProviderClip clip;
  bool hasUserData = false;
  UserDataSet userData{UserDataEnum::simpleStreamType};
  SimplePropertyList properties;
};

// Defined down here because converting to the base pointer needs the complete track class.
inline MediaTrackDesc* FakeProviderClip::getTrack() { return track; }
inline MediaTrackDesc const* FakeProviderClip::getTrack() const { return track; }

// Made with one reference, for the caller.
class FakeProvider : public MediaObj {
public:
  FakeProvider() : MediaObj(0, noCacheRef) {
    // These pointers lead into this same object, so it must stay at its address while they are
    // used.
    track.obj = this;
    track.clip.track = &track;
  }
  using MediaObj::createTrack;
  using MediaObj::getTrack;
  MediaMovieDesc& getDesc() override { return desc; }
  MediaMovieDesc const& getDesc() const override { return desc; }
  unsigned getNumTracks() const override { return 1; }
  MediaTrackDesc const* getTrack(unsigned i) const override { return i == 0 ? &track : nullptr; }
  MediaTrackDesc* getTrack(unsigned i) override { return i == 0 ? &track : nullptr; }
  MediaTrackDesc* createTrack(MediaClipParam const&, OpResult&) override { return nullptr; }
  bool mediaInHeader() const override { return false; }
  void getAllowedFileTypes(MediaDataType, std::vector<MediaFileType>&) const override {}

  FakeProviderDesc desc;
  FakeProviderTrack track;
};

}  // namespace tltest
