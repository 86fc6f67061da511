// Reading a timeline as a host does (getMediaOffset, then vsRead): every
// sample equals the provider's own sample at the mapped place, the clips
// follow the providers shown on a track, and a place that names no clip is
// refused.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/bridge.h"
#include "mediaagent.h"
#include "obuftest.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "tl_fakeprovider.h"
#include "tl_readsink.h"
#include "tl_testutil.h"
#include "timeline/tlclip.h"
#include "timeline/tlmediaobj.h"

using Timeline::TlMediaObj;
using Timeline::TlTrackDesc;

namespace {

// Generates small media files, opens each as a provider and lays its tracks on a virtual timeline,
// then checks that both give the same bytes for the same requests. readClip does the reading on
// both sides, so a mismatch points at the timeline's mapping rather than at the media.
// timelineOver builds a timeline by hand under its lock, while the wrap tests let TlMediaObj::wrap
// build one. The remaining tests cover clip ranges, refused places, asynchronous completion and
// the life of a single clip.
struct RdSource {
  char const* name;
  char const* args;
  MediaDataType type;
  unsigned count;   // samples asked per request
};

// 0.3 s at 48000 Hz is 14400 samples. In requests of 1000, if each is served in full, that is
// fourteen whole ones and a last one of 400, so the short tail is read too.
RdSource const kRdWav = {"rd.wav", "-f lavfi -i sine=r=48000:d=0.3 -ac 2 -c:a pcm_s16le", dataTypeAudio, 1000};
// Differs from kRdWav in both pitch and length (0.2 s, 9600 samples), so bytes or a range taken
// from the wrong provider show up.
RdSource const kRdWav2 = {"rd2.wav", "-f lavfi -i sine=r=48000:f=880:d=0.2 -ac 2 -c:a pcm_s16le", dataTypeAudio,
                          1000};
RdSource const kRdDv = {"rd.dv", "-f lavfi -i testsrc=size=720x576:rate=25 -t 0.4 -pix_fmt yuv420p -c:v dvvideo -f dv",
                        dataTypeVideo, 1};
// Two B-frames between reference frames make the stored order differ from the display order, so a
// frame's place cannot be found by counting alone. 0.6 s at 25 frames per second is 15 frames,
// more than two groups of 6.
RdSource const kRdM2v = {"rd.m2v",
                         "-f lavfi -i testsrc=size=352x288:rate=25 -t 0.6 -c:v mpeg2video -g 6 -bf 2 -f mpeg2video",
                         dataTypeVideo, 1};

// Gives the first track of the type. A null obj ends the loop before it is dereferenced and yields
// nullptr, the same answer as for a movie without such a track.
MediaTrackDesc* rdTrackOf(MediaObj* obj, MediaDataType type) {
  for (unsigned i = 0; obj && i < obj->getNumTracks(); ++i)
    if (obj->getTrack(i)->getType() == type) return obj->getTrack(i);
  return nullptr;
}

// Every sample of a clip read as a host reads it, in requests of count
// samples; the bytes of each request in order. Fails the test on a refusal.
std::vector<std::string> readClip(MediaObj const& movie, MediaClipDesc const& clip, unsigned count) {
  std::vector<std::string> out;
  unsigned long long const len = clip.getLength();
  for (unsigned long long n = 0; n < len;) {
    // Trims the last request to what is left: with 14400 samples and count 1000, n = 14000 asks
    // for 400. The comparison is made in 64 bits, so the cast only sees a value below count.
    unsigned const c = len - n < count ? static_cast<unsigned>(len - n) : count;
    MediaSampleInMovie where;
    OpResult r;
    if (!clip.getMediaOffset(MediaPlayReq(static_cast<long long>(n), c, MediaAgent(), false), where, r)) {
      ADD_FAILURE() << "getMediaOffset(" << n << "): " << vxtest::textOf(r);
      break;
    }
    // An accepted place with no samples would leave n where it is and the loop would never end.
    if (where.sampleCount == 0) {
      ADD_FAILURE() << "no samples at " << n;
      break;
    }
    MediaIoBuf buf;
    r = movie.vsRead(where, buf);
    if (!r) {
      ADD_FAILURE() << "vsRead(" << n << "): " << vxtest::textOf(r);
      break;
    }
    // The size is passed explicitly because media bytes may contain zeros. The copy is needed
    // since buf lives for one round only.
    out.emplace_back(reinterpret_cast<char const*>(buf.getMem()), buf.size());
    // Advances by what the mapping granted, which may be less than c. A timeline that splits
    // requests differently from its provider therefore returns a vector of another size.
    n += where.sampleCount;
  }
  return out;
}

// A timeline with one track showing the providers one after another.
AutoRefPtr<TlMediaObj> timelineOver(std::vector<MediaTrackDesc*> const& tracks, MediaDataType type) {
  AutoRefPtr<TlMediaObj> tl(new TlMediaObj(Timeline::VirtualMode), preReferenced);
  // Held across the Lokd calls and assignClips below. Being declared after tl, it is released
  // before tl could be destroyed.
  VexmarPosix::ScopeLock<Timeline::TlMediaObjMembers::Lock> hold(tl->getLok());
  // As adding the first movie does: the timeline takes its description.
  if (!tracks.empty() && tracks[0]) tl->getMembers()->copy(tracks[0]->getObj()->getDesc());
  TlTrackDesc* track = tl->appendTrackLokd(type);
  for (MediaTrackDesc* t : tracks) {
    // The order of the vector becomes the order on the timeline, since each provider is added
    // behind the ones before it.
    OpResult r = track->addTrackLokd(*t, nullptr, nullptr, nullptr, nullptr);
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(r.success()) << vxtest::textOf(r);
  }
  // Clips are made from the access segments, so this comes after the providers are added. On a
  // track with no segments it fails with TlInternalError.
  OpResult r = track->assignClips();
  EXPECT_TRUE(r.success()) << vxtest::textOf(r);
  return tl;
}

TEST(TlRead, EverySampleEqualsTheProvidersOwn) {
  for (RdSource const* s : {&kRdWav, &kRdDv, &kRdM2v}) {
    SCOPED_TRACE(s->name);
    std::string const path = tltest::makeSource(s->name, s->args);
    ASSERT_FALSE(path.empty());
    AutoRefPtr<MediaObj> provider = tltest::openProvider(path);
    ASSERT_NE(provider.get(), nullptr);
    MediaTrackDesc* pt = rdTrackOf(provider.get(), s->type);
    ASSERT_NE(pt, nullptr);
    ASSERT_EQ(pt->getNumClips(), 1u);

    AutoRefPtr<TlMediaObj> tl = timelineOver({pt}, s->type);
    MediaTrackDesc const* track = tl->getTrack(0u);
    ASSERT_EQ(track->getNumClips(), 1u);
    MediaClipDesc const* clip = track->getClip(0u);
    MediaClipDesc const* pclip = pt->getClip(0u);
    EXPECT_EQ(clip->getLength(), pclip->getLength());
    EXPECT_EQ(clip->getEncoding(), pclip->getEncoding());
    EXPECT_EQ(clip->getSampleRate(), pclip->getSampleRate());
    // The id is the one the timeline gives its first medium, so it is compared with the timeline's
    // list and not with the provider's clip.
    EXPECT_EQ(clip->getMediaId(), tl->getMediaId(0));

    std::vector<std::string> const want = readClip(*provider, *pclip, s->count);
    std::vector<std::string> const got = readClip(*tl, *clip, s->count);
    // Without this, two reads that both failed at once would compare as equal empty lists.
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "request " << i;
  }
}

// With sources of 14400 and 9600 samples, the first clip covers 0 to 14400 and the second starts
// at 14400 with length 9600, leaving no gap or overlap.
TEST(TlRead, OneClipPerProviderAndTheSecondProviderServesItsOwn) {
  std::string const p1 = tltest::makeSource(kRdWav.name, kRdWav.args);
  std::string const p2 = tltest::makeSource(kRdWav2.name, kRdWav2.args);
  ASSERT_FALSE(p1.empty() || p2.empty());
  AutoRefPtr<MediaObj> a = tltest::openProvider(p1);
  AutoRefPtr<MediaObj> b = tltest::openProvider(p2);
  ASSERT_TRUE(a.get() && b.get());
  MediaTrackDesc* ta = rdTrackOf(a.get(), dataTypeAudio);
  MediaTrackDesc* tb = rdTrackOf(b.get(), dataTypeAudio);
  ASSERT_TRUE(ta && tb);

  AutoRefPtr<TlMediaObj> tl = timelineOver({ta, tb}, dataTypeAudio);
  TlTrackDesc* track = tl->getNativeTrack(0u);
  ASSERT_EQ(track->getNumClips(), 2u);
  Timeline::TlClipDesc* c0 = track->getNativeClip(0);
  Timeline::TlClipDesc* c1 = track->getNativeClip(1);
  unsigned long long const n0 = ta->getClip(0u)->getLength();
  unsigned long long const n1 = tb->getClip(0u)->getLength();
  EXPECT_EQ(c0->getTimelineRange().start, 0);
  EXPECT_EQ(c0->getTimelineRange().length, n0);
  EXPECT_EQ(c1->getTimelineRange().start, static_cast<long long>(n0));
  EXPECT_EQ(c1->getTimelineRange().length, n1);
  EXPECT_EQ(c0->getMediaId(), tl->getMediaId(0));
  EXPECT_EQ(c1->getMediaId(), tl->getMediaId(1));
  EXPECT_EQ(c1->indexOf(), 1u);
  EXPECT_EQ(c1->getNumEdits(), 1u);
  // An edit index past the end gives the clip's one edit, not null.
  EXPECT_EQ(c1->getEdit(7), c1->getEdit(0));

  // A second run reuses the same clips with the same ranges.
  {
    VexmarPosix::ScopeLock<Timeline::TlMediaObjMembers::Lock> hold(tl->getLok());
    ASSERT_TRUE(track->assignClips().success());
  }
  ASSERT_EQ(track->getNumClips(), 2u);
  // Compares addresses, not contents: pointers to clips taken before a second assignClips must
  // still be the track's clips.
  EXPECT_EQ(track->getNativeClip(0), c0);
  EXPECT_EQ(track->getNativeClip(1), c1);
  EXPECT_EQ(c1->getTimelineRange().start, static_cast<long long>(n0));
  EXPECT_EQ(tl->getMediaCount(), 2u);

  EXPECT_EQ(readClip(*tl, *c0, 1000), readClip(*a, *ta->getClip(0u), 1000));
  // Sample numbers are relative to the clip, so reading c1 starts at 0 although it sits at n0 on
  // the timeline.
  EXPECT_EQ(readClip(*tl, *c1, 1000), readClip(*b, *tb->getClip(0u), 1000));
}

TEST(TlRead, PlacesThatNameNoSampleAreRefused) {
  std::string const path = tltest::makeSource(kRdWav.name, kRdWav.args);
  ASSERT_FALSE(path.empty());
  AutoRefPtr<MediaObj> provider = tltest::openProvider(path);
  ASSERT_NE(provider.get(), nullptr);
  AutoRefPtr<TlMediaObj> tl = timelineOver({rdTrackOf(provider.get(), dataTypeAudio)}, dataTypeAudio);
  MediaClipDesc const* clip = tl->getTrack(0u)->getClip(0u);

  struct Case {
    char const* what;
    unsigned track;
    unsigned clip;
  };
  // These places are filled in by hand and go straight to vsRead, bypassing the checks of
  // getMediaOffset. The timeline has one track with one clip, so index 1 is the first invalid
  // value for either.
  Case const cases[] = {{"track past the end", 1, 0}, {"clip past the end", 0, 1}, {"unset place", 0xFFFF, 0xFFFF}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::LogCapture log;
    MediaSampleInMovie where;
    where.track = static_cast<uint16_t>(c.track);
    where.clip = static_cast<uint16_t>(c.clip);
    where.sampleCount = 1;
    MediaIoBuf buf;
    OpResult r = tl->vsRead(where, buf);
    EXPECT_EQ(r.getCode(), Timeline::TlInternalError);
    // The code names an internal error, yet the result is typed as a warning. Callers that look at
    // the type depend on this pairing.
    EXPECT_EQ(r.getType(), OpResult::WarningType);
    r.discard();
    EXPECT_EQ(buf.size(), 0u);
    EXPECT_NE(log.bare().find("TL internal error"), std::string::npos);
  }

  // A sample past the clip's end is not placed, and says why.
  MediaSampleInMovie where;
  OpResult r;
  EXPECT_FALSE(clip->getMediaOffset(MediaPlayReq(static_cast<long long>(clip->getLength()) + 50000, 1, MediaAgent(),
                                                 false),
                                    where, r));
  EXPECT_FALSE(r.success());
  r.discard();
}

RdSource const kRdDvAudio = {"rdav.dv",
                             "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=r=48000 -t 0.4 "
                             "-pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -f dv",
                             dataTypeVideo, 1};

TEST(TlRead, WrapShowsEveryTrackOfTheMovie) {
  std::string const path = tltest::makeSource(kRdDvAudio.name, kRdDvAudio.args);
  ASSERT_FALSE(path.empty());
  AutoRefPtr<MediaObj> provider = tltest::openProvider(path);
  ASSERT_NE(provider.get(), nullptr);
  // With a single track the loop below would not show that wrap goes beyond the first one.
  ASSERT_GE(provider->getNumTracks(), 2u);

  AutoRefPtr<MediaObj> wrapped = TlMediaObj::wrap(provider);
  ASSERT_NE(wrapped.get(), nullptr);
  auto* tl = static_cast<TlMediaObj*>(wrapped.get());
  EXPECT_EQ(tl->getMode(), Timeline::VirtualMode);
  ASSERT_EQ(tl->getNumTracks(), provider->getNumTracks());
  EXPECT_EQ(tl->getDesc().timeScale, provider->getDesc().timeScale);
  EXPECT_EQ(tl->getDesc().standard, provider->getDesc().standard);
  EXPECT_EQ(tl->getFrameLength(), provider->getFrameLength());
  for (unsigned i = 0; i < provider->getNumTracks(); ++i) {
    SCOPED_TRACE(i);
    MediaTrackDesc const* pt = provider->getTrack(i);
    MediaTrackDesc const* t = tl->getTrack(i);
    EXPECT_EQ(t->getTrackEnum(), pt->getTrackEnum());
    EXPECT_EQ(t->getLength(), pt->getLength());
    ASSERT_EQ(t->getNumClips(), 1u);
    unsigned const count = pt->getType() == dataTypeAudio ? 1000 : 1;
    EXPECT_EQ(readClip(*tl, *t->getClip(0u), count), readClip(*provider, *pt->getClip(0u), count));
  }
  // The movie the timeline shows stays with it.
  EXPECT_EQ(tl->getMediaCount(), 1u);
  EXPECT_STREQ(tl->getPath(tl->getMediaId(0)), provider->getPath(nullptr));
}

TEST(TlRead, WrapOfNothingOrOfAnEmptyTrackIsEmpty) {
  EXPECT_EQ(TlMediaObj::wrap(AutoRefPtr<MediaObj>()).get(), nullptr);
  // A provider track without samples cannot be shown.
  AutoRefPtr<MediaObj> empty(new tltest::FakeProvider, preReferenced);
  vxtest::LogCapture log;
  EXPECT_EQ(TlMediaObj::wrap(empty).get(), nullptr);
  // The null result does not tell which step refused, so the log is checked for it.
  EXPECT_NE(log.bare().find("addSegmentLokd returned false"), std::string::npos) << log.bare();
}

using RdSink = tltest::ReadSink;

TEST(TlRead, AsynchronousReadsCompleteOnceWithTheProvidersBytes) {
  obuftest::ensurePools();
  std::string const path = tltest::makeSource(kRdWav.name, kRdWav.args);
  ASSERT_FALSE(path.empty());
  AutoRefPtr<MediaObj> provider = tltest::openProvider(path);
  ASSERT_NE(provider.get(), nullptr);
  MediaTrackDesc* pt = rdTrackOf(provider.get(), dataTypeAudio);
  AutoRefPtr<TlMediaObj> tl = timelineOver({pt}, dataTypeAudio);
  MediaClipDesc const* clip = tl->getTrack(0u)->getClip(0u);

  // More reads than one block of records holds.
  unsigned const kReads = 20;
  RdSink sink;
  std::vector<std::string> want;
  // The address of each element identifies its read. The vector has its full size from the start,
  // so the addresses stay valid while reads are pending.
  std::vector<int> tags(kReads);
  for (unsigned i = 0; i < kReads; ++i) {
    MediaSampleInMovie where;
    OpResult r;
    // The last read starts at 19 * 500 = 9500 and ends at 10000, well inside the 14400 samples.
    long long const n = static_cast<long long>(i) * 500;
    ASSERT_TRUE(clip->getMediaOffset(MediaPlayReq(n, 500, MediaAgent(), false), where, r)) << vxtest::textOf(r);
    // The provider needs a place of its own: the one in where names a track and clip of the
    // timeline.
    MediaSampleInMovie pwhere;
    ASSERT_TRUE(pt->getClip(0u)->getMediaOffset(MediaPlayReq(n, 500, MediaAgent(), false), pwhere, r));
    MediaIoBuf buf;
    ASSERT_TRUE(provider->vsRead(pwhere, buf).success());
    want.emplace_back(reinterpret_cast<char const*>(buf.getMem()), buf.size());
    r = tl->vaRead(MediaReadReq(sink.anchor, 0, &tags[i], false, false, where));
    ASSERT_TRUE(r.success()) << vxtest::textOf(r);
  }
  ASSERT_TRUE(sink.waitFor(kReads));
  std::lock_guard<std::mutex> hold(sink.mu);
  // An exact count, so a read that has completed twice by now fails here.
  ASSERT_EQ(sink.notices.size(), static_cast<size_t>(kReads));
  for (RdSink::Notice const& n : sink.notices) {
    // Notices may arrive in another order than the reads were issued, so the index comes from the
    // tag's distance to the start of tags. A tag before the start wraps to a huge value and fails
    // the check below.
    size_t const i = static_cast<size_t>(static_cast<int const*>(n.tag) - tags.data());
    ASSERT_LT(i, static_cast<size_t>(kReads));
    EXPECT_TRUE(n.hasBuffer);
    EXPECT_EQ(n.error, 0);
    EXPECT_EQ(n.bytes, want[i]) << "read " << i;
  }
  // Every record is back in the pool.
  VexmarPosix::ScopeLock<Timeline::TlMediaObjMembers::Lock> lock(tl->getLok());
  Timeline::MrrPool& pool = tl->getMembers()->getPool();
  EXPECT_EQ(pool.numActive(), 0u);
  // Twenty pending reads would fill more than one block of 16, but records freed by early
  // completions can be reused, so just one block is certain.
  EXPECT_GE(pool.numBlocks(), 1u);
  EXPECT_EQ(pool.numFree(), 16u * pool.numBlocks());
}

TEST(TlRead, ClipConfiguredExtendedAndEmptied) {
  std::string const path = tltest::makeSource(kRdWav.name, kRdWav.args);
  ASSERT_FALSE(path.empty());
  AutoRefPtr<MediaObj> provider = tltest::openProvider(path);
  ASSERT_NE(provider.get(), nullptr);
  MediaTrackDesc* pt = rdTrackOf(provider.get(), dataTypeAudio);
  AutoRefPtr<TlMediaObj> tl = timelineOver({pt}, dataTypeAudio);
  TlTrackDesc* track = tl->getNativeTrack(0u);
  Timeline::TlClipDesc* clip = track->getNativeClip(0);
  ASSERT_NE(clip, nullptr);
  unsigned long long const n = pt->getClip(0u)->getLength();
  EXPECT_EQ(clip->getTimelineRange().start, 0);
  EXPECT_EQ(clip->getTimelineRange().length, n);
  EXPECT_EQ(clip->getEdit(0)->getIn(), 0u);
  EXPECT_EQ(clip->getEdit(0)->getOut(), n);
  EXPECT_EQ(clip->getLength(), n);
  EXPECT_EQ(track->getLength(), pt->getLength());

  // Extending grows the range and the length, not the edit.
  clip->extendRange(20);
  // For 14400 samples the range and length become 14420, while the edit still ends at 14400, where
  // the provider's media ends.
  EXPECT_EQ(clip->getTimelineRange().length, n + 20);
  EXPECT_EQ(clip->getLength(), n + 20);
  EXPECT_EQ(clip->getEdit(0)->getOut(), n);

  // Emptied, then set up again from its access segment.
  clip->reset();
  EXPECT_EQ(clip->getMediaId(), nullptr);
  EXPECT_EQ(clip->getSampleRate(), 0u);
  EXPECT_EQ(clip->getTicksPerSample(), 0u);
  EXPECT_EQ(clip->getLength(), 0u);
  // The access segment belongs to the track and outlives the clip's reset, so it can restore the
  // clip. The length returns to n, without the 20 samples added before.
  ASSERT_TRUE(clip->configureWith(*track->getAccess(0)).success());
  EXPECT_EQ(clip->getSampleRate(), pt->getClip(0u)->getSampleRate());
  EXPECT_EQ(clip->getMediaId(), tl->getMediaId(0));
  EXPECT_EQ(clip->getLength(), n);

  // What a read-only clip refuses.
  vxtest::LogCapture log;
  clip->setNumEdits(2);
  // setNumEdits is called here without a result to check, so the refusal shows in the log and in
  // the unchanged count.
  EXPECT_NE(log.bare().find("setNumEdits"), std::string::npos) << log.bare();
  EXPECT_EQ(clip->getNumEdits(), 1u);
  OpResult r = clip->setParam(MediaClipParam());
  EXPECT_EQ(r.getCode(), Timeline::TlNotImplemented);
  r.discard();

  // A track without access segments has no clips to make.
  VexmarPosix::ScopeLock<Timeline::TlMediaObjMembers::Lock> hold(tl->getLok());
  // Appending a track adds no access segment, so assignClips has nothing to work from, and the
  // failure must leave the track without clips.
  TlTrackDesc* bare = tl->appendTrackLokd(dataTypeAudio);
  r = bare->assignClips();
  EXPECT_EQ(r.getCode(), Timeline::TlInternalError);
  r.discard();
  EXPECT_EQ(bare->getNumClips(), 0u);
}

}  // namespace
