// Track segments over ffmpeg-made movies: where a segment lands on the
// timeline, how timeline samples map to provider samples and bytes, the
// rollout of a growing provider, and sub-clipping of intra and long-GOP
// video.
#include <cmath>

#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "timeline/tltracksegment.h"
#include "timeline/tluserdata.h"
#include "timeline/tlviews.h"
#include "tl_fakeprovider.h"
#include "tl_testutil.h"

using Timeline::IdMap;
using Timeline::NoRollout;
using Timeline::Range;
using Timeline::TlSegment;
using Timeline::TlTrackDesc;
using Timeline::TlTrackSegment;
using Timeline::UseRollout;

namespace {

// 2.4 s at 25 frames a second give the 60 samples the tests below count on, and DV codes each
// frame on its own. The tests refuse an empty path before they go on.
std::string dvSource() {
  return tltest::makeSource("seg.dv", "-f lavfi -i testsrc=size=720x576:rate=25 -t 2.4 -pix_fmt yuv420p -c:v dvvideo -f dv");
}
std::string wavSource() {
  return tltest::makeSource("seg.wav", "-f lavfi -i sine=r=48000:d=1 -ac 2 -c:a pcm_s16le");
}
// 50 frames in groups of 12 with up to two B frames between anchors, so a frame can need others
// decoded before it.
std::string m2vSource() {
  return tltest::makeSource("seg.m2v",
                            "-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v mpeg2video -g 12 -bf 2 -f mpeg2video");
}

// A timeline track of the given type with a provider movie open.
struct SegFixture {
  SegFixture(std::string const& path, MediaDataType type, MediaVideoRate rate, double fps)
      : owner("TL0", rate, fps), track(owner, 0, type), movie(tltest::openProvider(path)) {}

  // Dereferences movie, so a test has to check first that the movie opened.
  MediaTrackDesc& providerTrack() { return *movie->getTrack(0u); }
  // Times are in seconds and a null pointer means that value is not given, which the constructor
  // tells apart from zero. The FixedPoint locals die when make returns, so the segment must have
  // taken what it needs from them by then.
  AutoRefPtr<TlTrackSegment> make(double const* provTime, double const* provDuration, double const* tlTime,
                                  double const* tlDuration) {
    FixedPoint<16u> pt, pd, tt, td;
    if (provTime) pt = FixedPoint<16u>(*provTime);
    if (provDuration) pd = FixedPoint<16u>(*provDuration);
    if (tlTime) tt = FixedPoint<16u>(*tlTime);
    if (tlDuration) td = FixedPoint<16u>(*tlDuration);
    return AutoRefPtr<TlTrackSegment>(new TlTrackSegment(track, providerTrack(), provTime ? &pt : nullptr,
                                                         provDuration ? &pd : nullptr, tlTime ? &tt : nullptr,
                                                         tlDuration ? &td : nullptr));
  }

  tltest::TestOwner owner;
  TlTrackDesc track;
  AutoRefPtr<MediaObj> movie;
};

// The md5 of the bytes, as md5sum prints it.
std::string md5Of(unsigned char const* p, size_t n) {
  vxtest::TempFile f("tlbytes");
  vxtest::writeFile(f.path(), std::string(reinterpret_cast<char const*>(p), n));
  std::string const out = vxtest::run("md5sum '" + f.path() + "'");
  // md5sum prints the digest first, as 32 hex digits, then the file name.
  return out.substr(0, 32);
}

TEST(TlTrackSegment, PlacementOnAVideoTrack) {
  std::string const path = dvSource();
  ASSERT_FALSE(path.empty());
  SegFixture f(path, dataTypeVideo, videoRate25, 25.0);
  ASSERT_TRUE(f.movie.get());
  MediaClipDesc* clip = f.providerTrack().getClip(0);
  ASSERT_NE(clip, nullptr);
  unsigned long long const len = clip->getLength();
  ASSERT_EQ(len, 60u);
  ASSERT_EQ(clip->getSampleAt(FixedPoint<16u>(1)), 25);

  double const two = 2.0, one = 1.0, minus3 = -3.0;
  struct Case {
    char const* what;
    double const* provDuration;
    double const* tlTime;
    double const* tlDuration;
    unsigned tracks;   // tracks the timeline already has
    long long start;
    unsigned long long length;
    unsigned long long provExtent;
  };
  // Starts are seconds times 25: 2 s is 50, and the owner's zero point of 1 s is 25. With no other
  // track that zero point is passed over and the segment starts at 0. A provider duration shortens
  // both the extent and the timeline length; a timeline duration shortens only the latter, so the
  // extent stays 60. A negative provider duration leaves both at 0.
  Case const cases[] = {
      {"at 2 s", nullptr, &two, nullptr, 1, 50, 60, 60},
      {"first track, no time", nullptr, nullptr, nullptr, 0, 0, 60, 60},
      {"after the zero point", nullptr, nullptr, nullptr, 1, 25, 60, 60},
      {"one second of the provider", &one, &two, nullptr, 1, 50, 25, 25},
      {"one second of timeline", nullptr, &two, &one, 1, 50, 25, 60},
      {"negative provider duration", &minus3, &two, nullptr, 1, 50, 0, 0},
  };
  vxtest::LogCapture log;
  for (Case const& c : cases) {
    f.owner.numTracks = c.tracks;
    f.owner.zeroPoint = 1.0;
    // The segments of this loop are not put on the track, so it stays empty and each case starts
    // from the same state.
    AutoRefPtr<TlTrackSegment> s = f.make(nullptr, c.provDuration, c.tlTime, c.tlDuration);
    EXPECT_EQ(s->getTimelineRange(), Range(c.start, c.length)) << c.what << " " << vxtest::str(s->toString());
    EXPECT_EQ(s->getProvExtent(), c.provExtent) << c.what;
    EXPECT_EQ(s->getClipS0(), 0) << c.what;
    EXPECT_EQ(s->getClipIn(), 0u) << c.what;
    EXPECT_EQ(s->getTicksPerSample(), clip->getTicksPerSample()) << c.what;
    EXPECT_EQ(s->getSampleRate(), clip->getSampleRate()) << c.what;
  }
  // Only the negative duration is an internal error.
  EXPECT_EQ(log.count("TL internal error: ?\n"), 1u) << log.text();

  AutoRefPtr<TlTrackSegment> s = f.make(nullptr, nullptr, &two, nullptr);
  EXPECT_EQ(s->timelineToProviderSample(60), 10);
  EXPECT_EQ(s->providerSampleToTimeline(10), 60);
  EXPECT_DOUBLE_EQ(s->getZeroPoint(), 2.0);
  std::string const serial = std::to_string(s->getSerial());
  EXPECT_EQ(vxtest::str(s->toString()), "trkseg" + serial + "={50:60f}");

  // On the track: the segment serves its own media id and clip.
  ASSERT_TRUE(f.track.addSegmentLokd(AutoRefPtr<TlSegment>(s.get())));
  IdMap m = s->getIdMap();
  ASSERT_TRUE(m.isValid());
  EXPECT_EQ(m.mediaId, f.movie->getMediaId(0));
  EXPECT_EQ(m.entries[0].segment, s.get());
  // Without a time the next segment starts where the track ends.
  AutoRefPtr<TlTrackSegment> next = f.make(nullptr, nullptr, nullptr, nullptr);
  // The end of s, 50 + 60 = 110, and not the owner's zero point, which is still at 1 s.
  EXPECT_EQ(next->getTimelineRange(), Range(110, 60));
  Timeline::MediaObjVec objs;
  f.track.getAllObjLokd(objs);
  ASSERT_EQ(objs.size(), 1u);
  EXPECT_EQ(objs[0].get(), f.movie.get());
  EXPECT_EQ(s->getProviderObj().get(), f.movie.get());
  AutoRefPtr<MediaObj> held;
  EXPECT_EQ(s->getProviderClipAtTimeline(held, 49, NoRollout), nullptr);
  EXPECT_EQ(s->getProviderClipAtTimeline(held, 50, NoRollout), clip);
  EXPECT_EQ(s->getProviderClipAtTimeline(held, 110, NoRollout), nullptr);
  EXPECT_EQ(held.get(), f.movie.get());
  {
    vxtest::LogCapture list;
    s->list(1, s->getTimelineRange());
    EXPECT_TRUE(list.has("  trkseg" + serial + "={50:60f} " + path + ",video,trk0,clp0\n")) << list.text();
  }
}

TEST(TlTrackSegment, InPointIsLeadIn) {
  std::string const path = tltest::makeSource("inpoint.dv", "-f lavfi -i testsrc=size=720x576:rate=25 -t 2.4 "
                                                            "-pix_fmt yuv420p -c:v dvvideo -f dv");
  ASSERT_FALSE(path.empty());
  SegFixture f(path, dataTypeVideo, videoRate25, 25.0);
  ASSERT_TRUE(f.movie.get());
  MediaClipDesc* clip = f.providerTrack().getClip(0);
  ASSERT_TRUE(clip && clip->getNumEdits() > 0);
  unsigned long long const len = clip->getLength();
  MediaEditDesc& edit = *clip->getEdit(0);
  MediaEditDesc const saved = edit;
  // The in point is moved to 5 just while the segment is made, then put back. What the checks see
  // must therefore have been copied at construction.
  edit.set(5, edit.getOut(), false);
  double const two = 2.0;
  f.owner.numTracks = 1;
  AutoRefPtr<TlTrackSegment> s = f.make(nullptr, nullptr, &two, nullptr);
  edit = saved;
  EXPECT_EQ(s->getClipIn(), 5u);
  // The five samples before the in point are kept as lead-in: 60 + 5 = 65 for the extent, and the
  // start goes back from 50 to 45. The end is 45 + 65 = 110, the same as without the lead-in.
  EXPECT_EQ(s->getProvExtent(), len + 5);
  EXPECT_EQ(s->getTimelineRange(), Range(45, len + 5));
  // The visible part starts at the zero point.
  EXPECT_DOUBLE_EQ(s->getZeroPoint(), 2.0);
  EXPECT_EQ(s->timelineToProviderSample(50), 5);
}

TEST(TlTrackSegment, ReadsMapToTheProviderBytes) {
  std::string const path = dvSource();
  ASSERT_FALSE(path.empty());
  SegFixture f(path, dataTypeVideo, videoRate25, 25.0);
  ASSERT_TRUE(f.movie.get());
  std::vector<std::string> hashes;
  for (std::string const& line : vxtest::linesOf(vxtest::run(
           "ffprobe -v error -select_streams v:0 -show_packets -show_data_hash md5 -show_entries packet=data_hash "
           "-of csv=p=0 '" + path + "'")))
    if (line.rfind("MD5:", 0) == 0) hashes.push_back(line.substr(4));
  // One packet for each frame, so the index of a hash is the provider's sample number.
  ASSERT_EQ(hashes.size(), 60u);

  double const two = 2.0;
  f.owner.numTracks = 1;
  AutoRefPtr<TlTrackSegment> s = f.make(nullptr, nullptr, &two, nullptr);
  for (long long t : {50LL, 51LL, 74LL, 109LL}) {
    AutoRefPtr<MediaObj> obj;
    MediaClipDesc* clip = s->getProviderClipAtTimeline(obj, t, NoRollout);
    ASSERT_NE(clip, nullptr) << t;
    long long const p = s->timelineToProviderSample(t);
    MediaSampleInMovie where;
    OpResult r;
    // getMediaOffset turns the sample number into the place in the movie that vsRead takes, so it
    // has to come first.
    ASSERT_TRUE(clip->getMediaOffset(MediaPlayReq(p, 1, MediaAgent(), false), where, r)) << t;
    MediaIoBuf buf;
    bool handled = false;
    ASSERT_TRUE(s->vsRead(where, buf, handled)) << t;
    EXPECT_TRUE(handled);
    EXPECT_EQ(md5Of(buf.getMem(), buf.size()), hashes[static_cast<size_t>(p)]) << "timeline sample " << t;
  }
}

TEST(TlTrackSegment, RolloutOfAGrowingAudioProvider) {
  std::string const path = wavSource();
  ASSERT_FALSE(path.empty());
  SegFixture f(path, dataTypeAudio, videoRate30, 30.0);
  ASSERT_TRUE(f.movie.get());
  double const two = 2.0;
  f.owner.numTracks = 1;
  AutoRefPtr<TlTrackSegment> s = f.make(nullptr, nullptr, &two, nullptr);
  ASSERT_EQ(s->getSampleRate(), 48000u);
  EXPECT_EQ(s->getTimelineRange(), Range(96000, 48000));
  long long const end = s->getTimelineRange().end();
  struct Case {
    long long start;
    unsigned long long length;
    Timeline::RolloutUsage usage;
    bool contains;
  };
  // A frame at 30 a second is 1600 samples. With rollout the last range that fits starts at end +
  // 1601 and ends at end + 1602, so the segment counts as reaching 1602 samples past its end, a
  // frame and two more. Rollout extends the end only: 90000, before the start, is refused with it
  // too.
  Case const cases[] = {
      {96000, 48000, NoRollout, true},  {96000, 48001, NoRollout, false}, {end, 1, UseRollout, true},
      {end + 1600, 1, UseRollout, true}, {end + 1601, 1, UseRollout, true}, {end + 1602, 1, UseRollout, false},
      {end + 1600, 1, NoRollout, false}, {end, 1, NoRollout, false},       {90000, 1, UseRollout, false},
  };
  for (Case const& c : cases)
    EXPECT_EQ(s->contains(Range(c.start, c.length), c.usage), c.contains) << c.start << " " << c.usage;
  // Five samples from the end on touch only the rollout; started one sample earlier they meet the
  // segment itself.
  EXPECT_FALSE(s->intersects(Range(end, 5), NoRollout));
  EXPECT_TRUE(s->intersects(Range(end, 5), UseRollout));
  EXPECT_TRUE(s->intersects(Range(end - 1, 5), NoRollout));
  ASSERT_TRUE(f.track.addSegmentLokd(AutoRefPtr<TlSegment>(s.get())));
  EXPECT_EQ(vxtest::str(s->toString()), "trkseg" + std::to_string(s->getSerial()) + "={96000:48000s(60:30f)}");
}

// A sound segment given a timeline length and no place starts at the
// track's end and ends that length after it, as if placed there.
TEST(TlTrackSegment, SoundLengthWithoutAPlaceRunsFromTheTracksEnd) {
  std::string const path = wavSource();
  ASSERT_FALSE(path.empty());
  SegFixture f(path, dataTypeAudio, videoRate25, 25.0);
  ASSERT_TRUE(f.movie.get());
  f.owner.numTracks = 1;
  double const two = 2.0, half = 0.5;
  AutoRefPtr<TlTrackSegment> first = f.make(nullptr, nullptr, &two, nullptr);
  ASSERT_TRUE(f.track.addSegmentLokd(AutoRefPtr<TlSegment>(first.get())));
  ASSERT_EQ(first->getTimelineRange(), Range(96000, 48000));
  // The start is the end of first, 96000 + 48000 = 144000, and half a second is 24000 samples. The
  // provider extent keeps its full 48000, as only the timeline length was given.
  AutoRefPtr<TlTrackSegment> s = f.make(nullptr, nullptr, nullptr, &half);
  EXPECT_EQ(s->getTimelineRange(), Range(144000, 24000));
  EXPECT_EQ(s->getProvExtent(), 48000u);
}

TEST(TlTrackSegment, AudioAlignsOnTheProviderCadence) {
  std::string const path = wavSource();
  ASSERT_FALSE(path.empty());
  SegFixture f(path, dataTypeAudio, videoRate2997, 30000.0 / 1001);
  ASSERT_TRUE(f.movie.get());
  f.owner.numTracks = 1;
  double const zero = 0.0;
  AutoRefPtr<TlTrackSegment> s = f.make(nullptr, nullptr, &zero, nullptr);
  ASSERT_TRUE(f.track.addSegmentLokd(AutoRefPtr<TlSegment>(s.get())));
  MediaClipDesc* clip = f.providerTrack().getClip(0);
  // Half a second in: the first sample of frame 15 of the provider's
  // cadence.
  long long const expect = static_cast<long long>(clip->getSampleAndCount(15).sample);
  // Half a second is sample 24000, or frame 14.985 at 1601.6 samples each. The nearest frame, 15,
  // starts at 15 * 1601.6 = 24024; the tolerance of one leaves room for rounding in the cadence.
  EXPECT_NEAR(static_cast<double>(expect), 24024.0, 1.0);
  EXPECT_EQ(f.track.findAudioAlignment(0.5), expect);
  EXPECT_EQ(s->findAudioAlignment(0.5), expect);
  // Edges of the row win within two samples at this rate.
  EXPECT_EQ(f.track.findAudioAlignment(2.0 / 48000), 0);
}

TEST(TlTrackSegment, SubClipOfIntraVideo) {
  std::string const path = dvSource();
  ASSERT_FALSE(path.empty());
  struct Case {
    char const* what;
    Range cut;
    Range after;
    long long clipS0;
    unsigned long long clipIn;
    unsigned long long provExtent;
  };
  // In intra video a left cut moves no start: the range still begins at 0 and clipIn says how many
  // samples to skip before the visible part. For 10:20 the end comes to 30, so 0:30 remains with
  // 10 of lead-in. A cut that misses the segment empties its range but leaves clipS0, clipIn and
  // the extent as they were, and still succeeds.
  Case const cases[] = {
      {"left cut becomes lead-in", Range(40, 100), Range(0, 60), 0, 40, 60},
      {"right cut", Range(-10, 40), Range(0, 30), 0, 0, 30},
      {"both", Range(10, 20), Range(0, 30), 0, 10, 30},
      {"outside", Range(60, 10), Range(0, 0), 0, 0, 60},
  };
  for (Case const& c : cases) {
    SegFixture f(path, dataTypeVideo, videoRate25, 25.0);
    ASSERT_TRUE(f.movie.get());
    AutoRefPtr<TlTrackSegment> s = f.make(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(s->getTimelineRange(), Range(0, 60));
    // Not raised even by the 40 samples of lead-in, unlike in the long-GOP video below.
    double precharge = 0.5;
    EXPECT_TRUE(s->subClip(c.cut, precharge)) << c.what;
    EXPECT_EQ(s->getTimelineRange(), c.after) << c.what;
    EXPECT_EQ(s->getClipS0(), c.clipS0) << c.what;
    EXPECT_EQ(s->getClipIn(), c.clipIn) << c.what;
    EXPECT_EQ(s->getProvExtent(), c.provExtent) << c.what;
    EXPECT_EQ(precharge, 0.5) << c.what;
  }
}

TEST(TlTrackSegment, SubClipOfLongGopStartsWhereDecodingCan) {
  std::string const path = m2vSource();
  ASSERT_FALSE(path.empty());
  // A second movie on the same file, used just to ask the coding of samples, so the segments being
  // cut are on fixtures of their own.
  SegFixture probe(path, dataTypeVideo, videoRate25, 25.0);
  ASSERT_TRUE(probe.movie.get());
  MediaClipDesc* clip = probe.providerTrack().getClip(0);
  ASSERT_NE(clip, nullptr);
  ASSERT_EQ(clip->getSequenceCoding(), sequenceLongGop);
  unsigned long long const len = clip->getLength();
  ASSERT_EQ(len, 50u);
  auto codingOf = [&](long long q) {
    MediaSampleInMovie where;
    OpResult r;
    // A sample that cannot be located counts as codingUnknown, which the checks below refuse as a
    // start.
    if (!clip->getMediaOffset(MediaPlayReq(q, 1, MediaAgent(), false), where, r)) return codingUnknown;
    return where.info.getEncoding();
  };
  // A cut at every sample of the second group and two of the first: the
  // visible start stays at the cut, the segment starts on a sample that is
  // not B, and the lead-in is the precharge.
  for (long long cut : {1LL, 3LL, 11LL, 12LL, 13LL, 15LL, 24LL}) {
    SegFixture f(path, dataTypeVideo, videoRate25, 25.0);
    AutoRefPtr<TlTrackSegment> s = f.make(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(f.track.addSegmentLokd(AutoRefPtr<TlSegment>(s.get())));
    double precharge = 0;
    // The cut runs far past sample 50, so only its left side acts and the end stays at 50.
    ASSERT_TRUE(s->subClip(Range(cut, 1000), precharge)) << cut;
    // clipS0 is the provider sample the segment starts on and clipIn the number of samples from
    // there to the visible start. The two sums below state this for the provider and for the
    // timeline, which agree here because the segment began at 0.
    long long const s0 = s->getClipS0();
    unsigned long long const in = s->getClipIn();
    EXPECT_EQ(s0 + static_cast<long long>(in), cut) << cut;
    EXPECT_EQ(s->getTimelineRange().start + static_cast<long long>(in), cut) << cut;
    EXPECT_EQ(s->getTimelineRange().end(), 50) << cut;
    EXPECT_NE(codingOf(s0), codingB) << cut << " starts at " << s0;
    EXPECT_NE(codingOf(s0), codingUnknown) << cut;
    EXPECT_DOUBLE_EQ(precharge, static_cast<double>(in) / 25.0) << cut;
    // A cut on an I sample of a later group still steps into the group
    // before: its B samples may need the earlier anchor.
    if (codingOf(cut) == codingI) {
      EXPECT_GT(in, 0u) << cut;
    }
  }
}

}  // namespace

namespace {

using tltest::FakeProvider;

TEST(TlTrackSegment, LongGopCutsFollowTheAnchors) {
  SampleCodingType const I = codingI, P = codingP, B = codingB;
  struct Case {
    char const* what;
    std::vector<SampleCodingType> coding;
    std::vector<long long> anchor;
    long long cut;
    std::vector<long long> visits;
    unsigned long long clipIn;
  };
  // Sample 3 is a B sample anchored on the I sample 0; sample 12 is an I
  // sample, 11 a B sample anchored on 9, a P sample anchored on 0.
  std::vector<SampleCodingType> const gop = {I, B, B, B, P, B, B, P, B, P, B, B, I, B, B, P};
  std::vector<long long> anchors = {0, 0, 0, 0, 0, 4, 4, 4, 7, 0, 9, 9, 12, 12, 12, 12};
  Case const cases[] = {
      {"B sample anchored on I 0", gop, anchors, 3, {3, 0}, 3},
      {"I sample of a later group", gop, anchors, 12, {12, 11, 9, 0}, 12},
      {"first sample", gop, anchors, 0, {}, 0},
  };
  for (Case const& c : cases) {
    AutoRefPtr<MediaObj> movie(new FakeProvider, preReferenced);
    FakeProvider& fake = static_cast<FakeProvider&>(*movie);
    // The samples have to be set before the segment is made, because its length of 16 comes from
    // them.
    fake.track.clip.setSamples(c.coding, c.anchor);
    tltest::TestOwner owner;
    TlTrackDesc track(owner, 0, dataTypeVideo);
    AutoRefPtr<TlTrackSegment> s(new TlTrackSegment(track, fake.track, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(s->getTimelineRange(), Range(0, 16)) << c.what;
    ASSERT_TRUE(track.addSegmentLokd(AutoRefPtr<TlSegment>(s.get()))) << c.what;
    // Making and placing the segment may have asked the clip too; once cleared, the list holds
    // just what subClip visits, in order.
    fake.track.clip.asked.clear();
    double precharge = 0.04;
    ASSERT_TRUE(s->subClip(Range(c.cut, 100), precharge)) << c.what;
    EXPECT_EQ(fake.track.clip.asked, c.visits) << c.what;
    EXPECT_EQ(s->getClipIn(), c.clipIn) << c.what;
    EXPECT_EQ(s->getClipS0(), c.cut - static_cast<long long>(c.clipIn)) << c.what;
    EXPECT_EQ(s->getTimelineRange(), Range(0, 16)) << c.what;
    // Precharge comes back as the larger of the two: 3 samples need 3 / 25 = 0.12 s and 12 need
    // 0.48, but the cut at 0 leaves the 0.04 handed in.
    EXPECT_DOUBLE_EQ(precharge, std::max(0.04, static_cast<double>(c.clipIn) / 25.0)) << c.what;
  }
}

}  // namespace

namespace {

TEST(TlTrackSegment, ProviderTrackUserDataAndProperties) {
  AutoRefPtr<MediaObj> movie(new tltest::FakeProvider, preReferenced);
  tltest::FakeProvider& fake = static_cast<tltest::FakeProvider&>(*movie);
  fake.track.clip.setSamples({codingI, codingI}, {0, 1});
  fake.track.properties.set(MediaProperty(MediaPropertyEnum::propPPictCount, 3u));
  tltest::TestOwner owner;
  TlTrackDesc track(owner, 0, dataTypeVideo);
  AutoRefPtr<TlTrackSegment> s(new TlTrackSegment(track, fake.track, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(track.addSegmentLokd(AutoRefPtr<TlSegment>(s.get())));

  // Without a set the track offers its properties; with one, the set.
  struct Case {
    bool hasSet;
    bool offersSet;
  };
  // The flag is switched on one provider after the segment was placed, so each call has to look at
  // it anew.
  for (Case const c : {Case{false, false}, Case{true, true}}) {
    fake.track.hasUserData = c.hasSet;
    Timeline::UserDataVec v;
    Timeline::TlTrackUserData(track).getAllTargetUserData(v);
    ASSERT_EQ(v.size(), 1u) << c.hasSet;
    EXPECT_EQ(v[0].obj.get(), movie.get());
    // Just one of the two is filled: the set's address with no properties, or null with the one
    // property set above.
    EXPECT_EQ(v[0].uds, c.offersSet ? &fake.track.userData : nullptr);
    EXPECT_EQ(v[0].props.getPropertyCount(), c.offersSet ? 0u : 1u);
  }

  // A property the provider track does not have, put in to show that the call replaces the list
  // and does not add to it.
  SimplePropertyList props;
  props.set(MediaProperty(MediaPropertyEnum::propDecodeDelay, 1u));
  // Asked of the access segment, the call reaches the provider track through the child below it.
  EXPECT_TRUE(track.getAccess(0)->getTrackPropertiesLokd(props));
  ASSERT_NE(props.get(MediaPropertyEnum::propPPictCount), nullptr);
  EXPECT_EQ(props.get(MediaPropertyEnum::propPPictCount)->uintValue(), 3u);
  // The list becomes the provider track's.
  EXPECT_EQ(props.get(MediaPropertyEnum::propDecodeDelay), nullptr);
  EXPECT_EQ(props.getPropertyCount(), 1u);
}

}  // namespace
