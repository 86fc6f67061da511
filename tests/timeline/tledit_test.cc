// Editing a timeline over ffmpeg-made movies: provider tracks joined and cut
// at frame and sample boundaries read back as the providers' own samples;
// the tracks an edit lands on, the refusals and their texts; cutting the
// whole movie, with and without a zero point; filters placed by name; and
// flushes that reach the providers only when the timeline stands for them.
#include <string>
#include <vector>

#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"
#include "obuftest.h"
#include "tl_fakeprovider.h"
#include "tl_testutil.h"
#include "timeline/tlclip.h"
#include "timeline/tlfilter.h"
#include "timeline/tlmediaobj.h"

using Timeline::TlMediaObj;
using Timeline::TlTrackDesc;
typedef FixedPoint<16u> Secs;

namespace {

// What tltest::makeSource needs to make one movie: the file's name and the ffmpeg options that
// fill it.
struct EdSource {
  char const* name;
  char const* args;
};

// 10 DV frames with sound, and 5 other ones; two tones of 0.3 and 0.2 s.
EdSource const kEdDvA = {"edA.dv",
                         "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=r=48000 -t 0.4 "
                         "-pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -f dv"};
// 0.2 s at 25 Hz gives 5 frames. Picture and tone both differ from edA.dv, so a clip read from the
// wrong movie fails a byte comparison.
EdSource const kEdDvB = {"edB.dv",
                         "-f lavfi -i smptebars=size=720x576:rate=25 -f lavfi -i sine=r=48000:f=880 -t 0.2 "
                         "-pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -f dv"};
// 0.3 s at 48000 Hz is 14400 samples, and the 0.2 s of edB.wav is 9600; the tests expect exactly
// these clip lengths.
EdSource const kEdWavA = {"edA.wav", "-f lavfi -i sine=r=48000:d=0.3 -ac 2 -c:a pcm_s16le"};
EdSource const kEdWavB = {"edB.wav", "-f lavfi -i sine=r=48000:f=660:d=0.2 -ac 2 -c:a pcm_s16le"};

// Gives a null reference when the source could not be made, so callers check get() before they use
// the movie.
AutoRefPtr<MediaObj> edOpen(EdSource const& s) {
  std::string const path = tltest::makeSource(s.name, s.args);
  if (path.empty()) return AutoRefPtr<MediaObj>();
  return tltest::openProvider(path);
}

// The first track of the type in the movie's own order, or nullptr when there is none or obj is
// null. The result is a plain pointer, so the callers keep their reference to the movie for as
// long as they use the track.
MediaTrackDesc* edTrackOf(MediaObj* obj, MediaDataType type) {
  for (unsigned i = 0; obj && i < obj->getNumTracks(); ++i)
    if (obj->getTrack(i)->getType() == type) return obj->getTrack(i);
  return nullptr;
}

AutoRefPtr<TlMediaObj> edTimeline(Timeline::Mode mode = Timeline::VirtualMode) {
  return AutoRefPtr<TlMediaObj>(new TlMediaObj(mode), preReferenced);
}

// The bytes of n samples of a clip from sample `from`, read as a host reads
// (getMediaOffset, then vsRead) in requests of up to count samples.
std::string edReadClip(MediaObj const& movie, MediaClipDesc const& clip, unsigned long long from, unsigned long long n,
                       unsigned count) {
  // After a failed request the samples read so far are returned with the test failure already
  // recorded, so a caller that compares the result needs no error path of its own.
  std::string out;
  for (unsigned long long done = 0; done < n;) {
    // The last request is cut to what is left: 9600 samples in requests of 1000 are nine full ones
    // and one of 600.
    unsigned const c = n - done < count ? static_cast<unsigned>(n - done) : count;
    MediaSampleInMovie where;
    OpResult r;
    // A request placed with no samples counts as a failure too, because done would then not
    // advance and the loop would never end.
    if (!clip.getMediaOffset(MediaPlayReq(static_cast<long long>(from + done), c, MediaAgent(), false), where, r) ||
        where.sampleCount == 0) {
      ADD_FAILURE() << "getMediaOffset(" << from + done << "): " << vxtest::textOf(r);
      break;
    }
    MediaIoBuf buf;
    r = movie.vsRead(where, buf);
    if (!r) {
      ADD_FAILURE() << "vsRead(" << from + done << "): " << vxtest::textOf(r);
      break;
    }
    out.append(reinterpret_cast<char const*>(buf.getMem()), buf.size());
    // Advances by the samples that were placed, not by those asked for, so a shorter answer is
    // carried on from where it stopped.
    done += where.sampleCount;
  }
  return out;
}

// Every sample a timeline track shows, clip after clip, each from its
// edit's in point (samples before it are lead-in).
std::string edReadTrack(MediaObj const& movie, MediaTrackDesc const& track, unsigned count) {
  std::string out;
  for (unsigned i = 0; i < track.getNumClips(); ++i) {
    MediaClipDesc const& c = *track.getClip(i);
    // Clip positions count the lead-in, so reading begins at the in point and not at 0. A clip
    // with in point 9600 and length 3000 is read over positions 9600 to 12599.
    out += edReadClip(movie, c, c.getEdit(0)->getIn(), c.getLength(), count);
  }
  return out;
}

// One piece of a track: a provider and how much of it to show (seconds;
// negative: all), and the provider samples that makes.
struct EdPiece {
  int source;  // index into the case's sources
  double provDuration;
  // The expected result in provider samples: first and count choose the bytes read straight from
  // the provider, and count must also be the length of the timeline clip.
  unsigned long long first;
  unsigned long long count;
};

// The wanted bytes are read from the providers' own clips and the actual ones through the
// timeline's clips, with the same request size, so the two sides differ just in the edit under
// test.
TEST(TlEdit, JoinedAndCutProvidersReadBackAsTheirOwnSamples) {
  struct Case {
    char const* what;
    MediaDataType type;
    EdSource const* sources[2];
    std::vector<EdPiece> pieces;
    unsigned count;  // samples per request
  };
  // Durations of sound are binary fractions of a second: times are 16.16
  // fixed point, and 0.04 s is not one.
  Case const cases[] = {
      {"two movies joined", dataTypeVideo, {&kEdDvA, &kEdDvB}, {{0, -1, 0, 10}, {1, -1, 0, 5}}, 1},
      {"heads of 5, 3 and 2 frames", dataTypeVideo, {&kEdDvA, &kEdDvB},
       {{0, 0.2, 0, 5}, {1, 0.12, 0, 3}, {0, 0.08, 0, 2}}, 1},
      {"two tones joined", dataTypeAudio, {&kEdWavA, &kEdWavB}, {{0, -1, 0, 14400}, {1, -1, 0, 9600}}, 1000},
      {"heads of the tones", dataTypeAudio, {&kEdWavA, &kEdWavB}, {{1, 0.0625, 0, 3000}, {0, 0.125, 0, 6000}}, 1000},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    AutoRefPtr<MediaObj> movies[2] = {edOpen(*c.sources[0]), edOpen(*c.sources[1])};
    ASSERT_TRUE(movies[0].get() && movies[1].get());
    AutoRefPtr<TlMediaObj> tl = edTimeline();
    // All pieces of a case go to ordinal 0 of one type. The first makes the track and the later
    // ones are appended to it, which is why one track with a clip per piece is expected.
    MediaTrackEnum const target = encodeMte(c.type, 0);
    std::string want;
    for (EdPiece const& p : c.pieces) {
      MediaTrackDesc* pt = edTrackOf(movies[p.source].get(), c.type);
      ASSERT_NE(pt, nullptr);
      // A duration becomes samples at the track's rate: 0.12 s at 25 Hz shows 3 frames, and 0.0625
      // s at 48000 Hz shows 3000 samples. For a negative value d is still built, but a null
      // pointer is passed in its place and the whole provider track is shown.
      Secs const d(p.provDuration);
      OpResult r = tl->addTrack(*pt, target, nullptr, p.provDuration < 0 ? nullptr : &d, nullptr, nullptr);
      ASSERT_TRUE(r.success()) << vxtest::textOf(r);
      want += edReadClip(*movies[p.source], *pt->getClip(0u), p.first, p.count, c.count);
    }
    ASSERT_EQ(tl->getNumTracks(), 1u);
    MediaTrackDesc const* track = tl->getTrack(0u);
    ASSERT_EQ(track->getNumClips(), c.pieces.size());
    unsigned long long total = 0;
    for (unsigned i = 0; i < track->getNumClips(); ++i) {
      EXPECT_EQ(track->getClip(i)->getLength(), c.pieces[i].count) << "clip " << i;
      total += track->getClip(i)->getLength();
    }
    // Media are counted per provider, not per clip: the case with three pieces uses the first
    // movie twice and still has two media.
    EXPECT_EQ(tl->getMediaCount(), 2u);
    EXPECT_EQ(tl->getDesc().getLength(), track->getLength());
    // Two empty strings would compare equal, so without this check reads that failed on both sides
    // would count as a match.
    ASSERT_FALSE(want.empty());
    // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print both of them on a
    // mismatch, and they hold raw frames and sound.
    EXPECT_TRUE(edReadTrack(*tl, *track, c.count) == want) << "the samples differ from the providers'";
  }
}

// One timeline runs through the whole test, so the order of the blocks matters: the refusals and
// hostile times must leave it empty for the steps to start from no tracks, and the removals rely
// on the four tracks the steps leave.
TEST(TlEdit, TracksAnEditLandsOnAndTheRefusals) {
  AutoRefPtr<MediaObj> av = edOpen(kEdDvA);
  ASSERT_NE(av.get(), nullptr);
  MediaTrackDesc* video = edTrackOf(av.get(), dataTypeVideo);
  MediaTrackDesc* audio = edTrackOf(av.get(), dataTypeAudio);
  ASSERT_TRUE(video && audio);
  MediaTrackEnum const v0 = encodeMte(dataTypeVideo, 0), a0 = encodeMte(dataTypeAudio, 0),
                       a1 = encodeMte(dataTypeAudio, 1), a2 = encodeMte(dataTypeAudio, 2);

  AutoRefPtr<TlMediaObj> tl = edTimeline();
  // The error texts begin with the timeline's own name, so it is asked for here and not written
  // into the expected strings.
  std::string const name = tl->getTlName();
  // Refusals on an empty timeline change nothing.
  struct Refusal {
    char const* what;
    MediaTrackDesc* track;
    MediaTrackEnum target;
    OpResult::Type type;
    int code;
    std::string text;  // in the result's text; empty: a failed check logged
  };
  Refusal const refusals[] = {
      {"audio into video0", audio, v0, OpResult::ErrorType, Timeline::TlInternalError,
       name + ".addTrack: attempt to put audio in a video0 track"},
      {"video into audio0", video, a0, OpResult::ErrorType, Timeline::TlInternalError,
       name + ".addTrack: attempt to put video in a audio0 track"},
      {"audio2 without audio1", audio, a2, OpResult::WarningType, Timeline::TlInternalError, ""},
  };
  for (Refusal const& f : refusals) {
    SCOPED_TRACE(f.what);
    // A new capture for each row, so a line logged for one refusal cannot satisfy the check of the
    // next.
    vxtest::LogCapture log;
    // The version goes up with a successful edit, so an unchanged one shows that a refused edit
    // did not count as a change.
    unsigned long long const version = tl->getVersion();
    OpResult r = tl->addTrack(*f.track, f.target, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(r.getType(), f.type);
    EXPECT_EQ(r.getCode(), f.code);
    if (!f.text.empty()) {
      EXPECT_NE(vxtest::textOf(r).find(f.text), std::string::npos) << vxtest::textOf(r);
    } else {
      EXPECT_NE(log.bare().find("addTrack"), std::string::npos) << log.bare();
    }
    r.discard();
    EXPECT_EQ(tl->getNumTracks(), 0u);
    EXPECT_EQ(tl->getVersion(), version);
  }

  // Hostile times: nothing of the provider is shown, and no track stays.
  struct Hostile {
    char const* what;
    // Because exactly -1 means not given, the row for a negative provider duration uses -2.0,
    // which does reach addTrack as a duration. The third row leaves that duration out and gives
    // -0.5 as the length on the timeline.
    double provTime, provDuration, tlDuration;  // durations of -1: not given
  };
  Hostile const hostile[] = {
      {"nothing to show", 0, 0, -1},
      {"less than nothing to show", 0, -2.0, -1},
      {"a negative length on the timeline", 0, -1, -0.5},
  };
  for (Hostile const& h : hostile) {
    SCOPED_TRACE(h.what);
    vxtest::LogCapture log;
    Secs const t(h.provTime), d(h.provDuration), l(h.tlDuration);
    OpResult r = tl->addTrack(*video, v0, &t, h.provDuration == -1 ? nullptr : &d, nullptr,
                              h.tlDuration == -1 ? nullptr : &l);
    EXPECT_FALSE(r.success());
    r.discard();
    EXPECT_EQ(tl->getNumTracks(), 0u);
  }

  // video0 and audio0 are made; audio1 while audio0 is there; 0 always
  // new; audio0 again grows audio0.
  struct Step {
    MediaTrackDesc* track;
    MediaTrackEnum target;
    unsigned tracksAfter;
    // The index of the track that receives the sound or picture. For a step that makes a track
    // this is the next free index, one below tracksAfter; for the last step it is the existing
    // audio0 at index 1.
    unsigned landsOn;
  };
  Step const steps[] = {
      {video, v0, 1, 0}, {audio, a0, 2, 1}, {audio, a1, 3, 2}, {audio, static_cast<MediaTrackEnum>(0), 4, 3},
      {audio, a0, 4, 1},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE(s.landsOn);
    unsigned long long const version = tl->getVersion();
    // A track that does not exist yet counts as length 0, so one check serves new and grown tracks
    // alike: the first audio0 step goes from 0 to one provider length, the last from one length to
    // two.
    unsigned long long const before = s.landsOn < tl->getNumTracks() ? tl->getTrack(s.landsOn)->getLength() : 0;
    OpResult r = tl->addTrack(*s.track, s.target, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(r.success()) << vxtest::textOf(r);
    EXPECT_EQ(tl->getNumTracks(), s.tracksAfter);
    EXPECT_EQ(tl->getTrack(s.landsOn)->getLength(), before + s.track->getLength());
    EXPECT_GT(tl->getVersion(), version);
  }
  // The target 0 step landed at index 3. Indexes 1 and 2 already held audio0 and audio1, so the
  // new track became audio2.
  EXPECT_EQ(tl->getTrackEnum(3), encodeMte(dataTypeAudio, 2));
  // The description came from the first provider.
  EXPECT_EQ(tl->getDesc().timeScale, av->getDesc().timeScale);
  // The timeline takes its standard from the provider's video rate, though this provider carries
  // sound as well.
  EXPECT_EQ(tl->getDesc().standard, av->getVideoRate());

  // Removing audio0 moves the later tracks down; a missing track is named.
  unsigned long long const version = tl->getVersion();
  OpResult r = tl->removeTrack(a0);
  ASSERT_TRUE(r.success()) << vxtest::textOf(r);
  EXPECT_GT(tl->getVersion(), version);
  ASSERT_EQ(tl->getNumTracks(), 3u);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(tl->getTrack(i)->indexOf(), i);
  // The sound tracks are numbered again after the removal: the former audio2, now at index 2,
  // answers as audio1. The former audio1 sits at index 1 with the provider's sound once, which the
  // comparison at the end of the test relies on.
  EXPECT_EQ(tl->getTrackEnum(2), encodeMte(dataTypeAudio, 1));
  r = tl->removeTrack(encodeMte(dataTypeVideo, 3));
  EXPECT_EQ(r.getType(), OpResult::ErrorType);
  EXPECT_EQ(r.getCode(), Timeline::TlInternalError);
  EXPECT_NE(vxtest::textOf(r).find(name + ".removeTrack(video3): track does not exist"), std::string::npos)
      << vxtest::textOf(r);
  r.discard();
  // audio3 while there is no audio2.
  {
    vxtest::LogCapture log;
    // The two sound tracks left are audio0 and audio1, so the next free ordinal is 2 and asking
    // for 3 would leave a gap.
    r = tl->addTrack(*audio, encodeMte(dataTypeAudio, 3), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(r.getType(), OpResult::WarningType);
    EXPECT_EQ(r.getCode(), Timeline::TlInternalError);
    r.discard();
    EXPECT_EQ(tl->getNumTracks(), 3u);
  }
  // What is left still reads as the provider.
  EXPECT_TRUE(edReadTrack(*tl, *tl->getTrack(1u), 1000) ==
              edReadClip(*av, *audio->getClip(0u), 0, audio->getClip(0u)->getLength(), 1000));
}

TEST(TlEdit, RemovingAProvidersOnlyTrackRenumbersTheMediaIds) {
  AutoRefPtr<MediaObj> a = edOpen(kEdWavA);
  AutoRefPtr<MediaObj> b = edOpen(kEdWavB);
  ASSERT_TRUE(a.get() && b.get());
  MediaTrackDesc* ta = edTrackOf(a.get(), dataTypeAudio);
  MediaTrackDesc* tb = edTrackOf(b.get(), dataTypeAudio);
  AutoRefPtr<TlMediaObj> tl = edTimeline();
  ASSERT_TRUE(tl->addTrack(*ta, encodeMte(dataTypeAudio, 0), nullptr, nullptr, nullptr, nullptr).success());
  ASSERT_TRUE(tl->addTrack(*tb, encodeMte(dataTypeAudio, 1), nullptr, nullptr, nullptr, nullptr).success());
  ASSERT_EQ(tl->getMediaCount(), 2u);
  // The path identifies the provider behind a media id, here b as the second medium. The same
  // comparison after the removal finds b as the first.
  EXPECT_STREQ(tl->getPath(tl->getMediaId(1)), b->getPath(nullptr));
  EXPECT_EQ(tl->getDesc().numMedia, 2u);

  // This was the one track that used a, so a drops out of the media list and b moves from index 1
  // to 0.
  ASSERT_TRUE(tl->removeTrack(encodeMte(dataTypeAudio, 0)).success());
  ASSERT_EQ(tl->getMediaCount(), 1u);
  EXPECT_EQ(tl->getDesc().numMedia, 1u);
  EXPECT_STREQ(tl->getPath(tl->getMediaId(0)), b->getPath(nullptr));
  MediaTrackDesc const* left = tl->getTrack(0u);
  ASSERT_EQ(left->getNumClips(), 1u);
  // The clip that stays has to name b by its id after the removal; the byte comparison below shows
  // that reads through the clip still reach b.
  EXPECT_EQ(left->getClip(0u)->getMediaId(), tl->getMediaId(0));
  // The tone of a was the longer one, 14400 samples against 9600, so the movie's length has to
  // shrink to that of the track that is left.
  EXPECT_EQ(tl->getDesc().getLength(), left->getLength());
  EXPECT_TRUE(edReadTrack(*tl, *left, 1000) == edReadClip(*b, *tb->getClip(0u), 0, 9600, 1000));
}

TEST(TlEdit, EditLogLinesOnlyWithTheirBit) {
  AutoRefPtr<MediaObj> av = edOpen(kEdDvA);
  ASSERT_NE(av.get(), nullptr);
  MediaTrackDesc* video = edTrackOf(av.get(), dataTypeVideo);
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    vxtest::LogCapture log;
    // The off pass keeps the mask as it finds it and the on pass adds one bit, so the test needs
    // TlDbgAddTrack to be clear beforehand.
    unsigned const bits = on ? tlObjDebug.get() | 1u << Timeline::TlDbgAddTrack : tlObjDebug.get();
    vxtest::DebugValue set(tlObjDebug, bits);
    AutoRefPtr<TlMediaObj> tl = edTimeline();
    // Placing the video at 1 s moves the movie's zero point from 0 to 1, which is what the second
    // expected line reports; at time 0 there would be no change to log.
    Secs const at(1.0);
    ASSERT_TRUE(tl->addTrack(*video, encodeMte(dataTypeVideo, 0), nullptr, nullptr, &at, nullptr).success());
    std::string const text = log.bare();
    std::string const name = tl->getTlName();
    for (std::string const& line : {name + ".track[0].addTrack(prov={" + av->getPath(nullptr) + ",video0,0@0},targ={video0,0@1",
                                    std::string("movie 0pt changes 0.00==>1.00\n")})
      EXPECT_EQ(text.find(line) != std::string::npos, on) << line << " in " << text;
  }
}

// The movie holds two sounds of different pitch, 440 Hz by ffmpeg's default and 880 Hz, so swapped
// sound tracks would fail the byte comparison.
TEST(TlEdit, WrapShowsVideoAndTwoSoundsInTheirOrder) {
  EdSource const three = {"ed3.mov",
                          "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=r=48000 -f lavfi "
                          "-i sine=r=48000:f=880 -t 0.2 -map 0:v -map 1:a -map 2:a -pix_fmt yuv420p -c:v dvvideo "
                          "-c:a pcm_s16le"};
  AutoRefPtr<MediaObj> movie = edOpen(three);
  ASSERT_NE(movie.get(), nullptr);
  ASSERT_EQ(movie->getNumTracks(), 3u);
  AutoRefPtr<MediaObj> wrapped = TlMediaObj::wrap(movie);
  ASSERT_NE(wrapped.get(), nullptr);
  ASSERT_EQ(wrapped->getNumTracks(), 3u);
  MediaTrackEnum const want[] = {encodeMte(dataTypeVideo, 0), encodeMte(dataTypeAudio, 0),
                                 encodeMte(dataTypeAudio, 1)};
  for (unsigned i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(wrapped->getTrackEnum(static_cast<unsigned short>(i)), want[i]);
    // The provider's track is looked up by type and ordinal but the wrapped one by index, so the
    // match also proves the order of the wrapped tracks.
    MediaTrackDesc const* pt = movie->getTrack(want[i]);
    ASSERT_NE(pt, nullptr);
    // Sound is read 1000 samples at a time, video one frame at a time.
    unsigned const count = decodeMteType(want[i]) == dataTypeAudio ? 1000 : 1;
    EXPECT_TRUE(edReadTrack(*wrapped, *wrapped->getTrack(i), count) ==
                edReadClip(*movie, *pt->getClip(0u), 0, pt->getClip(0u)->getLength(), count));
  }
  EXPECT_EQ(wrapped->getDesc().fileType, movie->getDesc().fileType);
  EXPECT_EQ(wrapped->getDesc().timeScale, movie->getDesc().timeScale);
  EXPECT_EQ(wrapped->getDesc().encoding, movie->getDesc().encoding);
  EXPECT_EQ(wrapped->getDesc().standard, movie->getDesc().standard);
  // wrap returns a plain MediaObj reference; the cast reaches the timeline behind it. The wrapped
  // tracks start at the beginning, so the zero point is 0.
  EXPECT_DOUBLE_EQ(static_cast<TlMediaObj*>(wrapped.get())->calcFirstZeroPoint(), 0.0);
}

TEST(TlEdit, AddTracksPlacesEveryProviderTrack) {
  AutoRefPtr<MediaObj> a = edOpen(kEdDvA);
  AutoRefPtr<MediaObj> b = edOpen(kEdDvB);
  ASSERT_TRUE(a.get() && b.get());
  // The number of tracks is taken from the file and not assumed. Both movies must agree on it,
  // because the expected counts below are 2 * n for new tracks and n for same tracks.
  unsigned const n = a->getNumTracks();
  ASSERT_EQ(b->getNumTracks(), n);

  // New tracks: b's land after a's of each type.
  AutoRefPtr<TlMediaObj> tl = edTimeline();
  ASSERT_TRUE(tl->addTracks(a, TlMediaObj::NewTracks, nullptr).success());
  ASSERT_TRUE(tl->addTracks(b, TlMediaObj::NewTracks, nullptr).success());
  ASSERT_EQ(tl->getNumTracks(), 2 * n);
  for (unsigned i = 0; i < n; ++i) {
    MediaTrackEnum const e = a->getTrackEnum(static_cast<unsigned short>(i));
    EXPECT_EQ(tl->getTrackEnum(static_cast<unsigned short>(i)), e);
    // The partner of a's track is the next ordinal of its type: for video0 that is video1, which
    // can come just from b, as each source has one video stream. The range check below stops the
    // test before a missing partner is used as an index.
    unsigned const j = tl->getTrackIndex(encodeMte(decodeMteType(e), decodeMteOrdinal(e) + 1));
    ASSERT_LT(j, 2 * n) << "no second track of the type";
    EXPECT_EQ(tl->getTrack(j)->getNumClips(), 1u);
  }
  EXPECT_EQ(tl->getMediaCount(), 2u);

  // Same tracks: b follows a on each track.
  AutoRefPtr<TlMediaObj> same = edTimeline();
  ASSERT_TRUE(same->addTracks(a, TlMediaObj::SameTracks, nullptr).success());
  ASSERT_TRUE(same->addTracks(b, TlMediaObj::SameTracks, nullptr).success());
  ASSERT_EQ(same->getNumTracks(), n);
  MediaTrackDesc* av = edTrackOf(a.get(), dataTypeVideo);
  MediaTrackDesc* bv = edTrackOf(b.get(), dataTypeVideo);
  MediaTrackDesc const* v = same->getTrack(encodeMte(dataTypeVideo, 0));
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->getNumClips(), 2u);
  // Ten frames of a followed by five of b. The order of the concatenation matters, since it shows
  // that b was appended and not put in front.
  EXPECT_TRUE(edReadTrack(*same, *v, 1) == edReadClip(*a, *av->getClip(0u), 0, 10, 1) +
                                              edReadClip(*b, *bv->getClip(0u), 0, 5, 1));
  EXPECT_EQ(same->getDesc().getLength(), v->getLength());

  // A provider without a readable track adds nothing after its failure.
  AutoRefPtr<MediaObj> empty(new tltest::FakeProvider, preReferenced);
  vxtest::LogCapture log;
  OpResult r = same->addTracks(empty, TlMediaObj::NewTracks, nullptr);
  EXPECT_FALSE(r.success());
  r.discard();
  EXPECT_EQ(same->getNumTracks(), n);
  // A null provider is refused through the result, like one that has nothing to add.
  r = same->addTracks(AutoRefPtr<MediaObj>(), TlMediaObj::NewTracks, nullptr);
  EXPECT_FALSE(r.success());
  r.discard();
}

// Video and sound come from different movies of different lengths, 0.4 s and 0.3 s, so a cut has
// to be converted for each track at its own rate and against its own end.
TEST(TlEdit, SubClipCutsEveryTrackAndMovesTheMovieTimes) {
  AutoRefPtr<MediaObj> av = edOpen(kEdDvA);
  AutoRefPtr<MediaObj> wav = edOpen(kEdWavA);
  ASSERT_TRUE(av.get() && wav.get());
  MediaTrackDesc* video = edTrackOf(av.get(), dataTypeVideo);
  MediaTrackDesc* audio = edTrackOf(wav.get(), dataTypeAudio);
  ASSERT_TRUE(video && audio);

  // tlTime places the video alone; the sound is added without a time. The checks are EXPECT and
  // not ASSERT because ASSERT returns without a value and cannot be used in a lambda that returns
  // the timeline, so callers check the number of tracks themselves.
  auto build = [&](Secs const* tlTime) {
    AutoRefPtr<TlMediaObj> tl = edTimeline();
    EXPECT_TRUE(tl->addTrack(*video, encodeMte(dataTypeVideo, 0), nullptr, nullptr, tlTime, nullptr).success());
    EXPECT_TRUE(tl->addTrack(*audio, encodeMte(dataTypeAudio, 0), nullptr, nullptr, nullptr, nullptr).success());
    return tl;
  };

  // The refusals keep their texts and change nothing.
  struct Refusal {
    double start, duration;  // negative start: not given
    char const* text;
  };
  // The video ends at 0.4 s and the tone at 0.3 s: a start of 0.5 lies past both, and 0.2 + 0.4 =
  // 0.6 ends past both.
  Refusal const refusals[] = {
      {0.5, -1, "sub-clip start point greater than track end point"},
      {0.1, -0.04, "sub-clip duration cannot be negative"},
      {0.2, 0.4, "sub-clip end point greater than track duration"},
      {-0.04, 0.1, "sub-clip start point less than track start point"},
  };
  AutoRefPtr<TlMediaObj> tl = build(nullptr);
  ASSERT_EQ(tl->getNumTracks(), 2u);
  for (Refusal const& f : refusals) {
    SCOPED_TRACE(f.text);
    unsigned long long const version = tl->getVersion();
    // The start is passed for each row, so -0.04 reaches subClip as a real negative start. The
    // duration is left out for exactly -1, so -0.04 there is a real negative duration.
    Secs const s(f.start), d(f.duration);
    OpResult r = tl->subClip(&s, f.duration == -1 ? nullptr : &d);
    EXPECT_EQ(r.getType(), OpResult::ErrorType);
    EXPECT_EQ(r.getCode(), Timeline::TlOutOfRange);
    EXPECT_NE(vxtest::textOf(r).find(f.text), std::string::npos) << vxtest::textOf(r);
    r.discard();
    // All rows share one timeline, so a refusal has to come before any track is cut; a half-made
    // cut would show here or spoil the rows after it.
    EXPECT_EQ(tl->getVersion(), version);
    EXPECT_EQ(tl->getTrack(0u)->getLength(), video->getLength());
  }

  // Keeping everything changes no sample.
  ASSERT_TRUE(tl->subClip(nullptr, nullptr).success());
  EXPECT_EQ(tl->getNativeTrack(0u)->getTimelineRange(), Timeline::Range(0, 10));
  EXPECT_TRUE(edReadTrack(*tl, *tl->getTrack(0u), 1) == edReadClip(*av, *video->getClip(0u), 0, 10, 1));

  // [0.2 s, 0.2625 s): frames 5 and 6, samples 9600 to 12599; the samples
  // before the cut stay as lead-in the clip's edit hides. The selected
  // points and the timecode move with the cut.
  unsigned const scale = tl->getDesc().timeScale;
  ASSERT_GT(scale, 0u);
  // Selected points are in units of the movie's time scale, and adding 0.5 rounds to the nearest
  // unit. The in point at 0.25 s lies inside the coming cut, the out point at 0.4 s behind its
  // end, so the two are adjusted differently.
  ASSERT_TRUE(tl->getDesc().setSelectIn(static_cast<unsigned long long>(scale * 0.25 + 0.5)).success());
  ASSERT_TRUE(tl->getDesc().setSelectOut(static_cast<unsigned long long>(scale * 0.4 + 0.5)).success());
  MediaTimecode tc;
  ASSERT_TRUE(tc.set(10, 0, 0, 0, Secs(25), false));
  ASSERT_TRUE(tl->setTimecode(tc).success());
  unsigned long long const version = tl->getVersion();
  // 0.0625 s is 1.56 frames at 25 Hz, for which the video keeps 2 whole frames; at 48000 Hz it is
  // exactly 3000 samples.
  Secs const s(0.2), d(0.0625);
  OpResult r = tl->subClip(&s, &d);
  ASSERT_TRUE(r.success()) << vxtest::textOf(r);
  EXPECT_GT(tl->getVersion(), version);
  struct Kept {
    unsigned track;
    unsigned long long in, length;
  };
  for (Kept const& k : {Kept{0, 5, 2}, Kept{1, 9600, 3000}}) {
    SCOPED_TRACE(k.track);
    MediaTrackDesc const* t = tl->getTrack(k.track);
    ASSERT_EQ(t->getNumClips(), 1u);
    EXPECT_EQ(t->getClip(0u)->getEdit(0)->getIn(), k.in);
    EXPECT_EQ(t->getClip(0u)->getLength(), k.length);
  }
  EXPECT_TRUE(edReadTrack(*tl, *tl->getTrack(0u), 1) == edReadClip(*av, *video->getClip(0u), 5, 2, 1));
  EXPECT_TRUE(edReadTrack(*tl, *tl->getTrack(1u), 1000) == edReadClip(*wav, *audio->getClip(0u), 9600, 3000, 1000));
  // Past the cut end nothing is placed, though the provider holds more.
  for (unsigned long long past : {7ull, 8ull}) {
    MediaSampleInMovie where;
    OpResult pr;
    EXPECT_FALSE(tl->getTrack(0u)->getClip(0u)->getMediaOffset(MediaPlayReq(static_cast<long long>(past), 1,
                                                                            MediaAgent(), false),
                                                               where, pr))
        << past;
    pr.discard();
  }
  auto const& desc = static_cast<Timeline::TlMovieDesc const&>(tl->getDesc());
  // The in point moves back by the cut's start, from 0.25 s to about 0.05 s. The start is taken
  // from s.doubleValue() because 0.2 s is not exact in fixed point, and each term is rounded by
  // itself before the subtraction.
  EXPECT_EQ(desc.selectIn, static_cast<unsigned long long>(scale * 0.25 + 0.5) -
                               static_cast<unsigned long long>(scale * s.doubleValue() + 0.5));
  // The old out point lay behind the cut, so it now sits at the end of the new movie, one cut
  // duration from its start.
  EXPECT_EQ(desc.selectOut, static_cast<unsigned long long>(scale * d.doubleValue() + 0.5));
  // Five frames were cut from the head, 0.2 s at 25 Hz, so the movie's timecode starts five frames
  // later.
  EXPECT_EQ(tl->getTimecode().getCounter(), (tc + 5).getCounter());

  // A video track placed at 1 s: its clips are there at once, and a cut
  // measured from that zero point is taken.
  Secs const at(1.0);
  AutoRefPtr<TlMediaObj> late = build(&at);
  ASSERT_EQ(late->getNumTracks(), 2u);
  EXPECT_DOUBLE_EQ(late->calcFirstZeroPoint(), 1.0);
  ASSERT_EQ(late->getTrack(0u)->getNumClips(), 1u);
  EXPECT_TRUE(edReadTrack(*late, *late->getTrack(0u), 1) == edReadClip(*av, *video->getClip(0u), 0, 10, 1));
  // Measured from the zero point, 0.12 s is frame 3 and 0.2 s is 5 frames. Measured from time 0
  // the cut would lie wholly before the video at 1 s.
  Secs const s2(0.12), d2(0.2);
  r = late->subClip(&s2, &d2);
  ASSERT_TRUE(r.success()) << vxtest::textOf(r);
  MediaClipDesc const* kept = late->getTrack(0u)->getClip(0u);
  EXPECT_EQ(kept->getEdit(0)->getIn(), 3u);
  EXPECT_EQ(kept->getLength(), 5u);
  EXPECT_TRUE(edReadTrack(*late, *late->getTrack(0u), 1) == edReadClip(*av, *video->getClip(0u), 3, 5, 1));
}

// A filter that takes the segment below it as its input; a test sets
// whether it accepts its plan.
bool gEdFilterInit = true;
// Both switches are shared by all EdPassFilter objects, so a test that clears one has to set it
// back before another filter is placed.
bool gEdFilterFinalize = true;

class EdPassFilter : public Timeline::TlBaseFilter {
public:
  // The segment is named "edpass", while the factory is registered as "tledit-pass"; the first
  // shows in the row, the second is what addFilter is asked for.
  EdPassFilter(TlTrackDesc& track, Timeline::Range const& r) : TlBaseFilter(track, r, "edpass") {}
  // With the switch off nothing is absorbed, so this refusal happens while the segment below is
  // still in its place.
  bool init() override { return gEdFilterInit && absorbSegmentsBelowThis(1); }
  // A refusal here comes with the segment below already absorbed by init, so removing the filter
  // also has to put that segment back; the test compares the row's text to see this.
  bool finalize() override { return gEdFilterFinalize; }
  unsigned getNumFilteredTracks() const override { return 1; }
  // Passes its input on unchanged.
  bool notifyVsReadDone(Timeline::IORecord&, MediaIoBuf&) override { return true; }
  bool runSyncFilterLokd(Timeline::IorSet&) override { return true; }
  // The one input is set[0], and its buffer goes unchanged to the callback of the original
  // request, together with the filter's own track.
  bool runAsyncFilterLokd(Timeline::IorSet& set) override {
    return set.callOrigCb(getTimelineTrack(), set[0].takeObuf());
  }
};

// The presence of a "refuse" parameter makes the factory return nullptr; its value is not looked
// at. The result argument stays unfilled, so the caller has to supply the error itself.
Timeline::TlBaseFilter* edMakeFilter(Timeline::FilterParam const& p, TlTrackDesc& track, Timeline::Range const& r,
                                     OpResult&) {
  for (auto const& kv : p.getParam())
    if (kv.first == "refuse") return nullptr;
  return new EdPassFilter(track, r);
}

// Runs during static initialisation, before main starts the tests, so the name is known by the
// time a test asks for it. The returned number is kept for the test to check that registering
// worked.
int const gEdFilterRegistered = Timeline::tlFilterRegistry.registerElem("tledit-pass", edMakeFilter, 0);

TEST(TlEdit, FiltersArePlacedByTheirRegisteredName) {
  ASSERT_GT(gEdFilterRegistered, 0);
  // The sound of a 25 Hz movie: audio spans snap to its frames' edges.
  AutoRefPtr<MediaObj> av = edOpen(kEdDvA);
  ASSERT_NE(av.get(), nullptr);
  MediaTrackDesc* audio = edTrackOf(av.get(), dataTypeAudio);
  ASSERT_NE(audio, nullptr);
  MediaTrackEnum const a0 = encodeMte(dataTypeAudio, 0);

  struct Case {
    char const* what;
    char const* name;
    // The track the filter is asked for. The timeline of each case holds audio0 alone, so audio4
    // names a track that is not there.
    MediaTrackEnum which;
    bool init, finalize, refuse;
    double start, duration;  // negative duration: not given
    OpResult::Type type;     // of the failure; ignored on success
    int code;                // 0: success
    bool placed;             // the filter sits on the row afterwards
    char const* log = "";    // a line the request logs
  };
  Case const cases[] = {
      {"unknown name", "no-such-filter", a0, true, true, false, 0, -1, OpResult::WarningType,
       Timeline::TlInternalError, false},
      // Registered names match exactly.
      {"name in other case", "XFade", a0, true, true, false, 0, -1, OpResult::WarningType, Timeline::TlInternalError,
       false},
      // A cross-fade needs two inputs; over one it is refused and leaves.
      {"cross-fade of one input", "xfade", a0, true, true, false, 0, -1, OpResult::WarningType,
       Timeline::TlUnknownError, false, ": Error: found 1 segments to fade, expected 2"},
      {"no such track", "tledit-pass", encodeMte(dataTypeAudio, 4), true, true, false, 0, -1, OpResult::WarningType,
       Timeline::TlInternalError, false},
      {"factory refuses", "tledit-pass", a0, true, true, true, 0, -1, OpResult::WarningType, Timeline::TlUnknownError,
       false},
      {"empty span", "tledit-pass", a0, true, true, false, 0.1, 0, OpResult::WarningType, Timeline::TlInternalError,
       false},
      // A filter refused after placement leaves the row again.
      {"init refuses", "tledit-pass", a0, false, true, false, 0, -1, OpResult::WarningType, Timeline::TlUnknownError,
       false},
      {"finalize refuses", "tledit-pass", a0, true, false, false, 0, -1, OpResult::WarningType,
       Timeline::TlUnknownError, false},
      {"the whole track", "tledit-pass", a0, true, true, false, 0, -1, OpResult::WarningType, 0, true},
      {"0.12 s from 0.08 s", "tledit-pass", a0, true, true, false, 0.08, 0.12, OpResult::WarningType, 0, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts on a new timeline, so a filter left on the row by one case cannot alter the
    // next.
    AutoRefPtr<TlMediaObj> tl = edTimeline();
    ASSERT_TRUE(tl->addTrack(*audio, a0, nullptr, nullptr, nullptr, nullptr).success());
    // The row as text before the request. Comparing it afterwards shows both that an accepted
    // filter was placed and that a refused one left nothing behind.
    std::string const before = tltest::rowText(*tl->getNativeTrack(0u));
    unsigned long long const version = tl->getVersion();
    gEdFilterInit = c.init;
    gEdFilterFinalize = c.finalize;
    Timeline::FilterParam const p(c.name, c.refuse ? Timeline::FilterParam::Params{{"refuse", "1"}}
                                                   : Timeline::FilterParam::Params{{"gain", "0"}});
    Secs const s(c.start), d(c.duration);
    vxtest::LogCapture log;
    // The start is passed even when it is 0. Without a duration the filter runs from the start to
    // the end of the track.
    OpResult r = tl->addFilter(p, c.which, &s, c.duration < 0 ? nullptr : &d);
    // Set back before any check, because a failing ASSERT leaves the test at once and would
    // otherwise leave the switches off for the filters placed later.
    gEdFilterInit = gEdFilterFinalize = true;
    if (c.code == 0) {
      ASSERT_TRUE(r.success()) << vxtest::textOf(r);
      EXPECT_GT(tl->getVersion(), version);
    } else {
      EXPECT_EQ(r.getType(), c.type);
      EXPECT_EQ(r.getCode(), c.code);
      r.discard();
    }
    std::string const after = tltest::rowText(*tl->getNativeTrack(0u));
    EXPECT_EQ(after != before, c.placed) << before << " -> " << after;
    if (*c.log) {
      EXPECT_TRUE(vxtest::contains(log.bare(), c.log)) << log.bare();
    }
  }

  // Over frames 2 to 4 (0.12 s from 0.08 s) the row splits at the
  // filter's edges, and the filter holds the provider's segment as its
  // input.
  AutoRefPtr<TlMediaObj> tl = edTimeline();
  ASSERT_TRUE(tl->addTrack(*audio, a0, nullptr, nullptr, nullptr, nullptr).success());
  Secs const s(0.08), d(0.12);
  ASSERT_TRUE(tl->addFilter(Timeline::FilterParam("tledit-pass", {}), a0, &s, &d).success());
  TlTrackDesc* track = tl->getNativeTrack(0u);
  // The row now has three stretches: before, under and after the filter.
  ASSERT_EQ(track->getNumAccess(), 3u);
  // A range is a start and a length. One frame at 25 Hz is 1920 samples, so the start is 2 * 1920
  // = 3840 and the length 3 * 1920 = 5760; snapping to frame edges removes the small error of 0.08
  // and 0.12 in fixed point.
  EXPECT_EQ(track->getAccess(1)->getTimelineRange(), Timeline::Range(3840, 5760));
  Timeline::TlSegment* top = track->getAccess(1)->getChild(0);
  EXPECT_STREQ(top->getName(), "edpass");
  EXPECT_EQ(top->getNumChildren(), 1u);
  // The provider's segment has moved under the filter, so the filter is the one child left
  // directly in this stretch.
  EXPECT_EQ(track->getAccess(1)->getNumChildren(), 1u);
}

// A provider that counts the flushes it is handed.
class EdFlushProvider : public tltest::FakeProvider {
public:
  // Counts calls for a track and for the whole movie alike, so the test can ask for exactly one
  // per flush.
  void flush(MediaTrackDesc const*, bool) override { ++flushes; }
  int flushes = 0;
};

TEST(TlEdit, FlushReachesTheProvidersOnlyOutsideVirtualMode) {
  struct Case {
    Timeline::Mode mode;
    bool ofTheTrack;
    int flushes;
  };
  Case const cases[] = {
      {Timeline::VirtualMode, false, 0},
      {Timeline::PassThroughMode, false, 1},
      {Timeline::PassThroughMode, true, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mode);
    AutoRefPtr<EdFlushProvider> p(new EdFlushProvider, preReferenced);
    AutoRefPtr<TlMediaObj> tl = edTimeline(c.mode);
    {
      // The calls ending in Lokd are made with the timeline's lock held. The inner block ends
      // before flush, which is called without it.
      VexmarPosix::ScopeLock<Timeline::TlMediaObjMembers::Lock> hold(tl->getLok());
      TlTrackDesc* track = tl->appendTrackLokd(dataTypeAudio);
      // The segment is built by hand because the fake provider has no readable track for addTrack
      // to place. It ties the provider to the timeline's track, which gives flush somebody to
      // reach.
      AutoRefPtr<Timeline::TlSegment> seg(new tltest::TestSeg(*track, Timeline::Range(0, 10), 1, 48000, p.get()));
      ASSERT_TRUE(track->addSegmentLokd(seg).success());
    }
    // A null track asks for the whole movie to be flushed, otherwise the one track is named; in
    // pass-through mode both reach the provider once.
    tl->flush(c.ofTheTrack ? tl->getTrack(0u) : nullptr, true);
    EXPECT_EQ(p->flushes, c.flushes);
  }
}

}  // namespace
