// What a timeline clip answers for its provider: the questions forwarded to
// the provider clip under the clip's first sample, the audio of each video
// frame on the clip's own numbering, the offset trace a debug bit turns on,
// and the answers of a clip whose provider is gone.
#include <string>
#include <vector>

#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "tl_fakeprovider.h"
#include "tl_testutil.h"
#include "timeline/tlclip.h"
#include "timeline/tlmediaobj.h"

using Timeline::TlMediaObj;

namespace {

std::string const kCoDv = "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=r=48000 -t 0.4 "
                          "-pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -f dv";

MediaTrackDesc* coTrackOf(MediaObj* obj, MediaDataType type) {
  for (unsigned i = 0; obj && i < obj->getNumTracks(); ++i)
    if (obj->getTrack(i)->getType() == type) return obj->getTrack(i);
  return nullptr;
}

// A timeline showing the movie's tracks, the first placed at tlTime.
AutoRefPtr<TlMediaObj> coTimeline(AutoRefPtr<MediaObj> const& movie, double tlTime) {
  AutoRefPtr<TlMediaObj> tl(new TlMediaObj(Timeline::VirtualMode), preReferenced);
  FixedPoint<16u> const at(tlTime);
  for (unsigned i = 0; i < movie->getNumTracks(); ++i) {
    MediaTrackDesc* pt = movie->getTrack(i);
    OpResult r = tl->addTrack(*pt, encodeMte(pt->getType(), 0), nullptr, nullptr, i == 0 ? &at : nullptr, nullptr);
    EXPECT_TRUE(r.success()) << vxtest::textOf(r);
  }
  return tl;
}

TEST(TlClipOps, ForwardedQuestionsGetTheProvidersAnswers) {
  std::string const path = tltest::makeSource("co.dv", kCoDv);
  ASSERT_FALSE(path.empty());
  AutoRefPtr<MediaObj> movie = tltest::openProvider(path);
  ASSERT_NE(movie.get(), nullptr);
  AutoRefPtr<TlMediaObj> tl = coTimeline(movie, 0.0);
  for (MediaDataType type : {dataTypeVideo, dataTypeAudio}) {
    SCOPED_TRACE(type);
    MediaClipDesc const* pc = coTrackOf(movie.get(), type)->getClip(0u);
    MediaTrackDesc const* t = coTrackOf(tl.get(), type);
    ASSERT_TRUE(pc && t && t->getNumClips() == 1);
    auto const* c = static_cast<Timeline::TlClipDesc const*>(t->getClip(0u));
    EXPECT_EQ(c->isSlave(), pc->isSlave());
    EXPECT_EQ(c->getSlaveClip(), const_cast<MediaClipDesc*>(pc)->getSlaveClip());
    EXPECT_EQ(c->getRollout(), pc->getRollout());
    EXPECT_EQ(c->getTargetRollout(), pc->getTargetRollout());
    unsigned in = 7, out = 7, pin = 7, pout = 7;
    EXPECT_EQ(c->getInOut(in, out), pc->getInOut(pin, pout));
    EXPECT_EQ(in, pin);
    EXPECT_EQ(out, pout);
    MediaSampleInMovie got, want;
    OpResult r1, r2;
    MediaPlayReq const q(2, 1, MediaAgent(), false);
    EXPECT_EQ(c->getFrameInfo(q, got, r1), pc->getFrameInfo(q, want, r2));
    EXPECT_EQ(r1.getCode(), r2.getCode());
    r1.discard();
    r2.discard();
    EXPECT_EQ(got.sample, want.sample);
    EXPECT_EQ(got.sampleCount, want.sampleCount);
  }
}

TEST(TlClipOps, AudioOfAVideoFrameOnTheClipsNumbering) {
  std::string const path = tltest::makeSource("co.dv", kCoDv);
  ASSERT_FALSE(path.empty());
  AutoRefPtr<MediaObj> movie = tltest::openProvider(path);
  ASSERT_NE(movie.get(), nullptr);
  ASSERT_EQ(movie->getVideoRate(), videoRate25);
  // The sound alone, placed 2 s into the timeline: its clip starts at
  // sample 96000 of the track, and frame n's audio still starts n frames
  // of 1920 samples into the clip.
  MediaTrackDesc* pa = coTrackOf(movie.get(), dataTypeAudio);
  ASSERT_NE(pa, nullptr);
  AutoRefPtr<TlMediaObj> tl(new TlMediaObj(Timeline::VirtualMode), preReferenced);
  FixedPoint<16u> const at(2.0);
  ASSERT_TRUE(tl->addTrack(*pa, encodeMte(dataTypeAudio, 0), nullptr, nullptr, &at, nullptr).success());
  auto* clip = tl->getNativeTrack(0u)->getNativeClip(0);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->getTimelineRange().start, 96000);

  struct Case {
    unsigned long long frame;
    unsigned long long sample;
    unsigned count;
  };
  Case const cases[] = {{0, 0, 1920}, {2, 3840, 1920}, {7, 13440, 1920}};
  for (Case const& k : cases) {
    SCOPED_TRACE(k.frame);
    SampleAndCount const sc = clip->getSampleAndCount(k.frame);
    EXPECT_EQ(sc.sample, k.sample);
    EXPECT_EQ(sc.count, k.count);
  }

  // On video a frame is its own sample.
  AutoRefPtr<TlMediaObj> v = coTimeline(movie, 0.0);
  MediaClipDesc const* vc = coTrackOf(v.get(), dataTypeVideo)->getClip(0u);
  SampleAndCount const sc = vc->getSampleAndCount(3);
  EXPECT_EQ(sc.sample, 3u);
  EXPECT_EQ(sc.count, 1u);
  EXPECT_EQ(sc.cadence, 1u);
}

TEST(TlClipOps, OffsetTraceOnlyWithItsBit) {
  std::string const path = tltest::makeSource("co.dv", kCoDv);
  ASSERT_FALSE(path.empty());
  AutoRefPtr<MediaObj> movie = tltest::openProvider(path);
  ASSERT_NE(movie.get(), nullptr);
  AutoRefPtr<TlMediaObj> tl = coTimeline(movie, 0.0);
  MediaClipDesc const* clip = coTrackOf(tl.get(), dataTypeVideo)->getClip(0u);
  std::string const seg = std::string(tl->getTlName()) + ".trkseg";

  struct Case {
    bool bit;
    long long sample;
    char const* shows;  // null: nothing logged
  };
  Case const cases[] = {
      {false, 5, nullptr},
      {true, 5, ".getOff(trk0,clp0,1s@5)==>{I5,144000b@720000}"},
      {true, 50, nullptr},  // past the end: the lookup finds no access segment
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.sample);
    vxtest::LogCapture log;
    unsigned const bits = k.bit ? tlObjDebug.get() | 1u << Timeline::TlDbgMediaOffset : tlObjDebug.get();
    vxtest::DebugValue on(tlObjDebug, bits);
    MediaSampleInMovie where;
    OpResult r;
    bool const found = clip->getMediaOffset(MediaPlayReq(k.sample, 1, MediaAgent(), false), where, r);
    r.discard();
    std::string const text = log.bare();
    if (!k.shows) {
      EXPECT_EQ(text.find(".getOff("), std::string::npos) << text;
      continue;
    }
    EXPECT_TRUE(found);
    EXPECT_NE(text.find(seg), std::string::npos) << text;
    EXPECT_NE(text.find(k.shows), std::string::npos) << text;
  }
}

TEST(TlClipOps, AClipWithoutItsProviderAnswersNothing) {
  tltest::TestOwner owner;
  Timeline::TlTrackDesc track(owner, 0, dataTypeAudio);
  Timeline::TlClipDesc clip(track, 0, containmentEmbedded);
  vxtest::LogCapture log;
  EXPECT_FALSE(clip.isSlave());
  EXPECT_EQ(clip.getSlaveClip(), nullptr);
  EXPECT_EQ(clip.getRollout(), 0u);
  unsigned in = 0, out = 0;
  EXPECT_FALSE(clip.getInOut(in, out));
  MediaSampleInMovie where;
  OpResult r;
  EXPECT_FALSE(clip.getFrameInfo(MediaPlayReq(0, 1, MediaAgent(), false), where, r));
  EXPECT_TRUE(r.success());
  std::string const text = log.bare();
  for (char const* f : {"isSlave", "getSlaveClip", "getRollout", "getInOut", "getFrameInfo"})
    EXPECT_NE(text.find(f), std::string::npos) << f << " in " << text;
  EXPECT_NE(text.find("TL internal error"), std::string::npos);
}

// A segment over a fake provider's clip with a lead-in of 5 samples, whose
// provider answers every offset with sample 1010 anchored at 1008; it
// notes the track sample it was asked for.
class CoLeadInSeg : public tltest::TestSeg {
public:
  CoLeadInSeg(Timeline::TlTrackDesc& track, Timeline::Range const& r, tltest::FakeProvider& provider)
      : TestSeg(track, r, 1, 25, &provider), clip(provider.track.clip) {
    mediaId = reinterpret_cast<MediaIdRec*>(&clip);
  }
  MediaClipDesc* getProviderClipAtTimeline(AutoRefPtr<MediaObj>& obj, long long, Timeline::RolloutUsage) override {
    obj = getProviderObj();
    return &clip;
  }
  bool getClipIn(unsigned long long& out) const override {
    out = 5;
    return true;
  }
  bool getMediaOffset(unsigned, Timeline::TlClipDesc const& c, MediaPlayReq const& req, MediaSampleDesc& desc,
                      bool& handled, OpResult& result) override {
    result = OpResult();
    asked = getTimelineTrack().mediaTimelineToAccessTimeline(c, req.sample);
    desc.set(req.count, 1010, 0, 1000, 0, false);
    desc.dataSample = 1008;
    handled = true;
    return true;
  }
  tltest::FakeProviderClip& clip;
  long long asked = -1;
};

// A clip over an access segment [100, 150) whose content has a lead-in of
// 5: its edit hides the lead-in, extending it grows the range and the
// length but not the edit, and its lookup asks the track for its sample
// plus 100 and gives the provider's answer back in its own numbers.
TEST(TlClipOps, ClipOverALeadInAndItsLookupsNumbers) {
  AutoRefPtr<tltest::FakeProvider> provider(new tltest::FakeProvider, preReferenced);
  provider->track.clip.setSamples(std::vector<SampleCodingType>(50, codingI), std::vector<long long>(50, 0));
  AutoRefPtr<TlMediaObj> tl(new TlMediaObj(Timeline::VirtualMode), preReferenced);
  VexmarPosix::ScopeLock<Timeline::TlMediaObjMembers::Lock> hold(tl->getLok());
  Timeline::TlTrackDesc* track = tl->appendTrackLokd(dataTypeVideo);
  AutoRefPtr<CoLeadInSeg> seg(new CoLeadInSeg(*track, Timeline::Range(100, 50), *provider));
  ASSERT_TRUE(track->addSegmentLokd(AutoRefPtr<Timeline::TlSegment>(seg.get())).success());
  ASSERT_TRUE(track->assignClips().success());
  ASSERT_EQ(track->getNumClips(), 1u);
  Timeline::TlClipDesc* clip = track->getNativeClip(0);
  EXPECT_EQ(clip->getTimelineRange(), Timeline::Range(100, 50));
  EXPECT_EQ(clip->getEdit(0)->getIn(), 5u);
  EXPECT_EQ(clip->getEdit(0)->getOut(), 50u);
  EXPECT_EQ(clip->getLength(), 45u);

  MediaSampleDesc desc;
  OpResult r;
  ASSERT_TRUE(clip->getLookup()->getMediaOffset(MediaPlayReq(10, 1, MediaAgent(), false), desc, r));
  EXPECT_TRUE(r.success());
  EXPECT_EQ(seg->asked, 110);
  EXPECT_EQ(desc.sample, 10u);
  EXPECT_EQ(desc.dataSample, 8u);

  clip->extendRange(20);
  EXPECT_EQ(clip->getTimelineRange().length, 70u);
  EXPECT_EQ(clip->getLength(), 65u);
  EXPECT_EQ(clip->getEdit(0)->getIn(), 5u);
  EXPECT_EQ(clip->getEdit(0)->getOut(), 50u);
}

}  // namespace
