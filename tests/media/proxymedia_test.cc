// The proxy lookup: a clip answered through the lookup of a clip in another
// media object. Trimming shifts and cuts sample requests and refuses
// recording; the target object, track, clip and lookup are held while the
// proxy lives and found again, by their positions, when the target object
// is replaced by a newer reading.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media/proxymedia.h"
#include "media_doubles.h"
#include "media/mediacoreerror.h"
#include "media/mediapersist.h"

namespace proxymedia_test {

// The lookup of a target clip: sample n lies at tag x 1000000 + n; it
// records what it is asked.
class TargetLookup : public mediatest::ClipLookup {
public:
  TargetLookup(MediaClipDesc* clip, unsigned tag) : ClipLookup(clip, 10), tag(tag) {
    MediaOffsetSummary::set(10, 100 * tag, 5);
  }
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override {
    asked.push_back(request.sample);
    result = OpResult();
    sample.reset();
    sample.sample = static_cast<unsigned long long>(request.sample);
    sample.numChunks = 1;
    sample.chunks[0].offset = tag * 1000000ull + static_cast<unsigned long long>(request.sample);
    return true;
  }
  unsigned long long getBaseOffset() const override { return baseOffset; }
  SampleAndCount getSampleAndCount(MediaClipDesc const&, unsigned long long frame) const override {
    return SampleAndCount(frame * 10, 10, 1);
  }
  OpResult adviseLookAhead(MediaPlayReq const& request, bool, vendrix_obAllocationId_t) override {
    advised.push_back(request.sample);
    return OpResult();
  }
  OpResult update(MediaOffsetSummary const& s) override {
    if (refuseUpdate) return OpResult(OpResult::WarningType, 2, mediaCoreOpSubsystem);
    MediaOffsetSummary::set(s);
    return OpResult();
  }
  unsigned tag;
  bool refuseUpdate = false;
  mutable std::vector<long long> asked, advised;
};

class TargetMovie;

class TargetClip : public mediatest::FakeClip {
public:
  TargetClip(MediaTrackDesc& t, unsigned i, unsigned tag) : index(i), own(new TargetLookup(this, tag)) {
    track = &t;
    lookup = own.get();
  }
  unsigned indexOf() const override { return index; }
  TargetLookup* getTargetLookup() const { return own.get(); }
  unsigned index;
  AutoReleasePtr<TargetLookup> own;
};

// A track whose clips each answer with the movie's tag; it records the
// samples added to it.
class TargetTrack : public mediatest::FakeTrack {
public:
  TargetTrack(MediaObj& movie, unsigned i, unsigned clips, unsigned tag) : index(i) {
    obj = &movie;
    for (unsigned c = 0; c < clips; ++c) this->clips.emplace_back(new TargetClip(*this, c, tag));
  }
  unsigned getNumClips() const override { return static_cast<unsigned>(clips.size()); }
  MediaClipDesc* getClip(unsigned i) override { return i < clips.size() ? clips[i].get() : nullptr; }
  MediaClipDesc const* getClip(unsigned i) const override { return i < clips.size() ? clips[i].get() : nullptr; }
  unsigned indexOf() const override { return index; }
  bool addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result) override {
    result = OpResult();
    recorded.push_back(request.sample);
    where.reset();
    where.numChunks = 1;
    where.chunks[0].offset = 777;
    return true;
  }
  unsigned index;
  std::vector<std::unique_ptr<TargetClip>> clips;
  std::vector<unsigned long long> recorded;
};

// A movie of n tracks with two clips each; the caller holds its one
// reference.
class TargetMovie : public mediatest::FakeObj {
public:
  TargetMovie(unsigned tracks, unsigned tag) : FakeObj(fileTypeMxf) {
    for (unsigned t = 0; t < tracks; ++t) this->tracks.emplace_back(new TargetTrack(*this, t, 2, tag));
  }
  unsigned getNumTracks() const override { return static_cast<unsigned>(tracks.size()); }
  MediaTrackDesc const* getTrack(unsigned i) const override { return i < tracks.size() ? tracks[i].get() : nullptr; }
  MediaTrackDesc* getTrack(unsigned i) override { return i < tracks.size() ? tracks[i].get() : nullptr; }
  using MediaObj::getTrack;
  TargetTrack& track(unsigned i) { return *tracks[i]; }
  TargetClip& clip(unsigned t, unsigned c) { return *tracks[t]->clips[c]; }
  std::vector<std::unique_ptr<TargetTrack>> tracks;
};

MediaPlayReq req(long long sample) { return MediaPlayReq(sample, 1, MediaAgent(), false); }

}  // namespace proxymedia_test

TEST(ProxyMediaLookupTest, TrimmingShiftsCutsAndRefusesRecording) {
  using namespace proxymedia_test;
  struct Case {
    char const* name;
    bool trim;
    unsigned in, out;
    long long sample;
    bool answered;
    long long asked;   // the target's sample
  } const cases[] = {
      {"untrimmed", false, 0, 0, 5, true, 5},
      {"first of the range", true, 100, 200, 0, true, 100},
      {"last of the range", true, 100, 200, 99, true, 199},
      {"at the out point", true, 100, 200, 100, false, 0},
      {"whole range, unshifted", true, 0, 0xFFFFFFFFu, 4294967294ll, true, 4294967294ll},
      {"whole range, at its end", true, 0, 0xFFFFFFFFu, 4294967295ll, false, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    AutoReleasePtr<TargetMovie> target(new TargetMovie(1, 1));
    mediatest::FakeClip own;
    ProxyMediaLookup proxy(own, target->clip(0, 1));
    if (c.trim) {
      EXPECT_TRUE(proxy.trim(c.in, c.out));
    }
    EXPECT_EQ(c.trim, proxy.is(ProxyMediaLookup::inPointSet));
    EXPECT_EQ(c.trim, proxy.is(ProxyMediaLookup::outPointSet));
    unsigned in = 1, out = 1;
    EXPECT_TRUE(proxy.getInOut(in, out));
    EXPECT_EQ(c.in, in);
    EXPECT_EQ(c.out, out);
    TargetLookup& lookup = *target->clip(0, 1).getTargetLookup();
    MediaSampleDesc sample;
    OpResult r;
    EXPECT_EQ(c.answered, proxy.getMediaOffset(req(c.sample), sample, r));
    EXPECT_TRUE(r);
    if (c.answered) {
      ASSERT_EQ(1u, lookup.asked.size());
      EXPECT_EQ(c.asked, lookup.asked[0]);
      EXPECT_EQ(1000000ull + static_cast<unsigned long long>(c.asked), sample.chunks[0].offset);
    } else {
      EXPECT_TRUE(lookup.asked.empty());
    }
    // The audio of a frame and look-ahead are not shifted.
    EXPECT_EQ(70u, proxy.getSampleAndCount(own, 7).sample);
    EXPECT_TRUE(proxy.adviseLookAhead(req(3), false, 0));
    EXPECT_EQ(std::vector<long long>{3}, lookup.advised);
    // Only an untrimmed proxy records, into the target track.
    MediaRecordReq record(12, 1, SampleInfo());
    MediaSampleDesc where;
    // A trimmed proxy's refusal says why.
    EXPECT_EQ(!c.trim, proxy.addSamples(record, where, r));
    EXPECT_EQ(!c.trim, r.success());
    if (c.trim) {
      EXPECT_EQ(MediaCoreOpSubsystem::operationUnsupported, r.getCode());
      r.discard();
    }
    EXPECT_EQ(c.trim ? 0u : 1u, target->track(0).recorded.size());
    if (!c.trim) {
      EXPECT_EQ(777u, where.chunks[0].offset);
    }
  }
}

TEST(ProxyMediaLookupTest, FollowsTheTargetIntoANewerReading) {
  using namespace proxymedia_test;
  AutoReleasePtr<TargetMovie> first(new TargetMovie(2, 1));
  AutoReleasePtr<TargetMovie> second(new TargetMovie(3, 2));
  AutoReleasePtr<TargetMovie> third(new TargetMovie(1, 3));
  mediatest::FakeClip own;
  int const refs = first->getReferenceCount();
  {
    ProxyMediaLookup proxy(own, first->clip(1, 1));
    EXPECT_EQ(&own, proxy.getClip());
    // The summary is the target lookup's.
    EXPECT_EQ(10u, proxy.sampleSize);
    EXPECT_EQ(100u, proxy.baseOffset);
    EXPECT_EQ(10u, proxy.getFixedSize());
    EXPECT_EQ(&first->track(1), proxy.getTargetTrack());
    EXPECT_EQ(&first->clip(1, 1), proxy.getTargetClip());
    EXPECT_EQ(first->clip(1, 1).getTargetLookup(), proxy.getTargetLookup());
    EXPECT_EQ(first.get(), proxy.getTargetObj().get());
    EXPECT_EQ(refs + 1, first->getReferenceCount());
    EXPECT_EQ(2, first->clip(1, 1).getTargetLookup()->getRefCount());

    // A newer reading with more tracks: the same positions in it.
    first->replaceWith(second.get());
    EXPECT_EQ(refs, first->getReferenceCount());
    EXPECT_EQ(refs + 1, second->getReferenceCount());
    EXPECT_EQ(&second->track(1), proxy.getTargetTrack());
    EXPECT_EQ(&second->clip(1, 1), proxy.getTargetClip());
    EXPECT_EQ(second->clip(1, 1).getTargetLookup(), proxy.getTargetLookup());
    EXPECT_EQ(1, first->clip(1, 1).getTargetLookup()->getRefCount());
    MediaSampleDesc sample;
    OpResult r;
    EXPECT_TRUE(proxy.getMediaOffset(req(4), sample, r));
    EXPECT_EQ(2000004u, sample.chunks[0].offset);
    EXPECT_EQ(200u, proxy.getBaseOffset());

    // A summary update goes to the target first; the proxy keeps it only
    // when the target takes it.
    MediaOffsetSummary s(20, 4000, 9, 0, false);
    second->clip(1, 1).getTargetLookup()->refuseUpdate = true;
    OpResult refused = proxy.update(s);
    EXPECT_EQ(2, refused.getCode());
    refused.discard();
    EXPECT_EQ(10u, proxy.sampleSize);
    second->clip(1, 1).getTargetLookup()->refuseUpdate = false;
    EXPECT_TRUE(proxy.update(s));
    EXPECT_EQ(20u, proxy.sampleSize);
    EXPECT_EQ(4000u, proxy.getBaseOffset());

    // A reading without that track leaves nothing to point at: requests
    // fail with an error, recording is refused.
    second->replaceWith(third.get());
    EXPECT_EQ(nullptr, proxy.getTargetTrack());
    EXPECT_EQ(nullptr, proxy.getTargetClip());
    EXPECT_EQ(nullptr, proxy.getTargetLookup());
    EXPECT_EQ(third.get(), proxy.getTargetObj().get());
    EXPECT_EQ(1, second->clip(1, 1).getTargetLookup()->getRefCount());
    EXPECT_FALSE(proxy.getMediaOffset(req(4), sample, r));
    EXPECT_EQ(OpResult::ErrorType, r.getType());
    r.discard();
    MediaRecordReq record(0, 1, SampleInfo());
    EXPECT_FALSE(proxy.addSamples(record, sample, r));
    EXPECT_FALSE(r);
    r.discard();
    EXPECT_EQ(0u, proxy.getBaseOffset());
    EXPECT_EQ(0u, proxy.getSampleAndCount(own, 3).count);
    OpResult advised = proxy.adviseLookAhead(req(0), false, 0);
    EXPECT_FALSE(advised);
    advised.discard();
    OpResult counted = proxy.updateNumSamples(3);
    EXPECT_FALSE(counted);
    counted.discard();
    EXPECT_EQ(refs + 1, third->getReferenceCount());
  }
  // The proxy gives its reference back when it goes.
  EXPECT_EQ(refs, third->getReferenceCount());
}
