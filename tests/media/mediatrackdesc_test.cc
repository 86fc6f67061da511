// Tracks: the clip at a time, containment, common media id, aspect ratio,
// capacity advice, parameters and lengths.
#include <gtest/gtest.h>

#include "vxtest.h"
#include "testformat.h"

namespace {

using tfmt::TestClip;
using tfmt::TestObj;
using tfmt::TestTrack;
typedef FixedPoint<16u> Fixed;

// Two clips of 25 samples, 1000 ticks a second and 40 ticks a sample, in a
// movie of 1000 units a second.
struct TwoClips {
  // addTrack already creates the first clip from the given length, so one addClip makes two: ticks
  // 0 to 1000 and 1000 to 2000.
  TwoClips() : track(obj.addTrack(dataTypeVideo, encodingDv, 1000, 40, 25)) {
    track.addClip(tfmt::clipParam(dataTypeVideo, encodingDv, 1000, 40), 25);
  }
  // The order of these members matters: the constructor takes track from obj, so obj has to be
  // declared, and thus built, first.
  TestObj obj;
  // The reference points into this object's own obj; a copied TwoClips would still refer to the
  // track of the source.
  TestTrack& track;
};

TEST(MediaTrackDesc, ClipAtATime) {
  TwoClips m;
  struct Case {
    double time;
    int clip;   // -1: none
    double start;
  } const cases[] = {
      {0, 0, 0},          {979.99, 0, 0},   {980, 1, 1000}, {50000, 1, 1000},
      {-20, 0, 0},        {-20.01, -1, 0},
  };
  for (Case const& c : cases) {
    // The odd initial value shows that start is written even when no clip is found; it then
    // becomes 0.
    Fixed start(123);
    // The cast selects the const overload; the calls further down go through the other one.
    MediaClipDesc const* found = static_cast<MediaTrackDesc const&>(m.track).clipAt(Fixed(c.time), start);
    EXPECT_EQ(found, c.clip < 0 ? nullptr : m.track.getClip(static_cast<unsigned>(c.clip))) << c.time;
    EXPECT_EQ(start, Fixed(c.start)) << c.time;
  }
  // A first clip whose edit starts at 10 also covers the 10 samples before.
  m.track.clip(0).getEdit(0)->setPrecharge(10);
  Fixed start;
  // The first clip now spans 35 samples, 1400 ticks, which moves the second clip's start to 1400
  // and the switch to 1400 - 20 = 1380.
  EXPECT_EQ(m.track.clipAt(Fixed(1379), start), m.track.getClip(0));
  EXPECT_EQ(m.track.clipAt(Fixed(1380), start), m.track.getClip(1));
  EXPECT_EQ(start, Fixed(1400));
}

TEST(MediaTrackDesc, TrackWithoutClips) {
  TestObj obj;
  TestTrack& t = obj.addEmptyTrack(dataTypeVideo);
  Fixed start(5);
  EXPECT_EQ(t.getEncoding(), encodingUnknown);
  // The fallback rate is 1, not 0.
  EXPECT_EQ(t.getMediaRate(), Fixed(1));
  EXPECT_EQ(t.getMaxLength(), Fixed());
  EXPECT_EQ(t.getPrecharge(), 0u);
  EXPECT_EQ(t.getContainment(), 0u);
  EXPECT_EQ(t.commonId(), nullptr);
  EXPECT_EQ(t.getParam().encoding, encodingUnknown);
  EXPECT_EQ(t.clipAt(Fixed(0), start), nullptr);
  EXPECT_EQ(start, Fixed());
  EXPECT_FALSE(t.isSlave());
  EXPECT_EQ(t.getSlaveTrack(), nullptr);
  // With no last clip to pass the advice to, the call has to return quietly.
  t.adviseCapacity(1000);
  OpResult r;
  // A refused copy is reported twice, by the null pointer and by code 1 in r.
  EXPECT_EQ(t.copyClip(*obj.addTrack(dataTypeVideo, encodingDv).getClip(0), r), nullptr);
  EXPECT_EQ(r.getCode(), 1);
}

TEST(MediaTrackDesc, ContainmentAndCommonIdOverClips) {
  MediaIdRec* A = MediaFileList::toId(0);
  MediaIdRec* B = MediaFileList::toId(1);
  struct Case {
    char const* what;
    std::vector<unsigned> containers;
    std::vector<MediaIdRec*> ids;
    unsigned containment;
    MediaIdRec* common;
  } const cases[] = {
      {"byRef, embedded", {1, 2}, {nullptr, A}, 3, A},
      {"none, byRef", {0, 1}, {A, nullptr}, 1, nullptr},
      {"byRef, mixed", {1, 3}, {A, B}, 1, nullptr},
      {"null, A, A", {2, 2, 2}, {nullptr, A, A}, 2, A},
  };
  for (Case const& c : cases) {
    TestObj obj;
    TestTrack& t = obj.addEmptyTrack(dataTypeAudio);
    for (size_t i = 0; i < c.containers.size(); ++i) {
      // The length of 0 keeps the containment from being cached, so the container can still be set
      // after the clip is added.
      TestClip& clip = t.addClip(tfmt::clipParam(dataTypeAudio, encodingPcm, 48000, 1), 0);
      clip.setContainer(static_cast<MediaContainment>(c.containers[i]));
      clip.setMediaId(c.ids[i]);
    }
    EXPECT_EQ(t.getContainment(), c.containment) << c.what;
    EXPECT_EQ(t.commonId(), c.common) << c.what;
  }
  // Cached once the first clip has a length.
  TestObj obj;
  TestTrack& t = obj.addTrack(dataTypeAudio, encodingPcm, 48000, 1, 10);
  t.clip(0).setContainer(containmentByRef);
  EXPECT_EQ(t.getContainment(), containmentByRef);
  // The change comes after the first query and no longer shows: containers must be final before
  // anyone asks a track with samples.
  t.clip(0).setContainer(containmentEmbedded);
  EXPECT_EQ(t.getContainment(), containmentByRef);
}

TEST(MediaTrackDesc, AspectRatioStoredAndGuessed) {
  struct Case {
    unsigned height;
    MediaAspectRatio guess;
  } const cases[] = {{479, aspectOther}, {480, aspect4x3}, {719, aspect4x3}, {720, aspect16x9}};
  for (Case const& c : cases) {
    TestObj obj;
    MediaClipParam p;
    p.dataType = dataTypeVideo;
    p.height = c.height;
    OpResult r;
    MediaTrackDesc* t = obj.createTrack(p, r);
    EXPECT_EQ(t->getAspectRatio(MediaTrackDesc::GuessUnknownAspect()), c.guess) << c.height;
    EXPECT_EQ(t->isProxy(), c.height < 480) << c.height;
    EXPECT_EQ(t->isHighDef(), c.height >= 720) << c.height;
    // The return value says whether anything changed: true for the first store, false for the same
    // ratio again, and true once more when only the source of the ratio differs.
    EXPECT_TRUE(t->setAspectRatio(aspect4x3));
    EXPECT_FALSE(t->setAspectRatio(aspect4x3));
    EXPECT_TRUE(t->setAspectRatio(aspect4x3, AspectRatio::ViaAFD()));
    // A stored ratio beats the guess, visible at height 720, where the guess alone would be 16x9.
    EXPECT_EQ(t->getAspectRatio(MediaTrackDesc::GuessUnknownAspect()), aspect4x3) << c.height;
  }
}

TEST(MediaTrackDesc, CapacityAdviceGoesToTheLastClip) {
  TwoClips m;
  m.track.adviseCapacity(3000);
  // The value -1 means the clip never received any advice.
  EXPECT_EQ(m.track.clip(0).advisedCapacity, -1);
  EXPECT_EQ(m.track.clip(1).advisedCapacity, 2000);   // 1000 units of the first clip used
  TwoClips over;
  vxtest::LogCapture log;
  // The first clip alone uses 1000 units, so 500 leaves -500; a negative rest is logged and not
  // passed on.
  over.track.adviseCapacity(500);
  EXPECT_EQ(over.track.clip(1).advisedCapacity, -1);
  EXPECT_TRUE(log.has("MediaTrackDesc::adviseCapacity: -500?\n")) << log.text();
}

TEST(MediaTrackDesc, ParametersAndProperties) {
  TestObj obj;
  TestTrack& t = obj.addEmptyTrack(dataTypeVideo);
  t.ownProperties = true;
  MediaClipParam p;
  p.dataType = dataTypeVideo;
  p.videoRate = videoRate50;
  p.width = 1280;
  p.height = 720;
  p.setParam(MediaProperty(MediaPropertyEnum::propNBlack, 4u)).discard();
  p.setParam(MediaProperty(MediaPropertyEnum::propVbiMask, 7u)).discard();
  p.setParam(MediaProperty(MediaPropertyEnum::propNPrecharge, 2u)).discard();
  p.setParam(MediaProperty(MediaPropertyEnum::propFirstFrame, 9u)).discard();
  // Parameters have to be set while the track is still without samples; the same call is refused
  // further down once it has some.
  EXPECT_TRUE(t.setParam(p));
  EXPECT_EQ(t.getWidth(), 1280u);
  EXPECT_EQ(t.getVideoRate(), videoRate50);
  EXPECT_EQ(obj.getDesc().standard, videoRate50);   // the movie takes the rate
  // Of the four properties put into p only two are kept on the track; the mask is one of them and
  // the black count is not.
  EXPECT_EQ(t.properties.getPropertyCount(), 2u);
  EXPECT_EQ(t.get(MediaPropertyEnum::vbiMask).value(), 7u);
  EXPECT_EQ(t.getProperty(MediaPropertyEnum::propNBlack), nullptr);

  TestTrack& audio = obj.addEmptyTrack(dataTypeAudio);
  // The base body refuses another data type; the native one takes what the
  // other track reports.
  EXPECT_EQ(t.MediaTrackDesc::setParam(static_cast<MediaTrackDesc const&>(audio)).getCode(), 1);
  EXPECT_EQ(t.getType(), dataTypeVideo);
  TestTrack& wide = obj.addEmptyTrack(dataTypeVideo);
  EXPECT_TRUE(wide.setParam(static_cast<MediaTrackDesc const&>(t)));
  EXPECT_EQ(wide.getWidth(), 0u);   // t has no clips: it reports the default set
  t.updateDecodedLength(40);
  EXPECT_EQ(t.setParam(p).getCode(), 1);         // it has samples
  // The mask is a video property, so an audio track turns it down.
  EXPECT_EQ(audio.setProperty(MediaProperty(MediaPropertyEnum::propVbiMask, 1u)).getCode(), 1);

  // A rate of its own keeps the default rate from its clips.
  TestTrack& rated = obj.addTrack(dataTypeVideo, encodingDv);
  rated.inheritVideoRate(videoRate25);
  rated.setDefaultVideoRate(videoRate5994);
  // The default reaches the clip only when it equals the track's own rate: 59.94 is held back and
  // the counter stays 0, then 25 passes and makes it 1.
  EXPECT_EQ(rated.clip(0).defaultRateCalls, 0);
  rated.setDefaultVideoRate(videoRate25);
  EXPECT_EQ(rated.clip(0).defaultRateCalls, 1);
}

TEST(MediaTrackDesc, LengthsInFramesAndSeconds) {
  struct Case {
    unsigned timeScale;
    MediaVideoRate rate;
    unsigned long long length;
    unsigned long long frames;
  } const cases[] = {
      {25000, videoRate25, 50000, 50},   // 1000 units a frame
      {30000, videoRate2997, 30030, 30}, // 1001 units a frame
      {0, videoRate25, 50, 50},          // no time scale: one unit a frame
  };
  for (Case const& c : cases) {
    TestObj obj(MediaObj::noCacheRef, fileTypeDv, c.timeScale);
    TestTrack& t = obj.addEmptyTrack(dataTypeVideo, c.rate);
    t.updateDecodedLength(c.length);
    EXPECT_EQ(t.getFrameLength(), c.frames) << c.timeScale;
    // Updating the track also raises the length of the movie, which started out empty.
    EXPECT_EQ(obj.getDesc().length, c.length) << c.timeScale;
  }
  TestObj obj(MediaObj::noCacheRef, fileTypeDv, 1000);
  TestTrack& t = obj.addTrack(dataTypeAudio, encodingPcm, 48000, 1, 10);
  t.updateDecodedLength(2500);
  // Length is counted in movie units, not samples: 2500 / 1000 gives 2.5 seconds whatever the
  // audio rate of 48000.
  EXPECT_EQ(t.getDuration(), Fixed(2.5));
  // The longest track is limited by the number type: its largest value counts samples, and
  // dividing by the rate turns that into seconds.
  EXPECT_EQ(t.getMaxLength(), Fixed(Fixed::MaxValue) / 48000u);
  EXPECT_EQ(t.getMediaRate(), Fixed(48000));
  EXPECT_EQ(t.getTrackEnum(), encodeMte(dataTypeAudio, 0));
}

}  // namespace
