// A movie's tracks: the checks of new tracks and where their media files
// land, the counts a long-GOP track keeps, the assembly of ffmpeg-made
// movies on the timeline and its save, filters with their arguments and
// ranges, and the remote and C forms against the scripted server.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/movieedit.h"
#include "api/movieimpl.h"
#include "api/vxmovieerror.h"
#include "apimovierec_testutil.h"
#include "apiserver_testutil.h"
#include "media/mediapersist.h"
#include "mediaclipdesc.h"
#include "mediatrackdesc.h"
#include "tests/timeline/tl_fakeprovider.h"
#include "timeline/tlfilter.h"
#include "timeline/tlmediaobj.h"
#include "timeline/tltrack.h"
#include "userdata/userdataenum.h"
#include "userdata/userdatakey.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"
#include "vxmovie.h"
#include "vxtest.h"

using namespace vxtest;
using apitest::RpcServer;
using apitest::movieProbe;
using apitest::movieSource;
using apitest::wireWord;

namespace {

// Returns the text the movie's implementation holds for its last call. The tests compare it whole,
// so it has to read "OK" after a success and not keep an earlier failure's text.
std::string trText(VxMovie& m) { return m.getImpl()->getLastErrorText(); }

// ffmpeg arguments for one second of DV pictures at 25 Hz, which makes 25 frames. The frame counts
// in the assembly test rest on this length.
char const kTrVideo[] = "-f lavfi -i testsrc=size=720x576:rate=25 -t 1 -c:v dvvideo -pix_fmt yuv420p -threads 1";
// The same pictures with a 48 kHz tone beside them. The two -map options fix the order: video
// becomes track 0 and sound track 1, the numbers the tests use for the source.
char const kTrVideoAudio[] =
    "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -map 0 -map 1 -c:v dvvideo "
    "-pix_fmt yuv420p -c:a pcm_s16le -threads 1";

ZiRozidFileType const kTrAnyType = static_cast<ZiRozidFileType>(0);

// An MPEG-2 video track in which only the GOP length and the distance between anchor pictures
// vary. With 1 and 1 it is a record createTrack accepts, so other cases spoil a single field of it
// to get a single failure.
VxTrackInfo trMpegVideo(uint32_t gop, uint32_t subGop) { return apitest::movieMpegTrack(8000000, 3, gop, subGop); }

// A complete 48 kHz stereo PCM record. The sample rate is given in hundredths of a hertz, 48000 *
// 100 = 4800000, and the bit rate follows from 48000 samples * 16 bits * 2 channels = 1536000. The
// byte order decides in the media file test between a WAV and an AIFF file.
VxTrackInfo trPcm(bool bigEndian) {
  VxTrackInfo t = apitest::movieTrack(5, 1536000, 4800000, 16);
  t.channels = 2;
  t.sampleStride = 2;
  t.audioFormat = static_cast<VxAudioFormat>(1);
  t.bigEndian = bigEndian ? 1 : 0;
  return t;
}

// Gives createTrack records with one or more bad fields and expects the error to name a particular
// field. Where two fields are bad, the one named shows which check runs first, so reordering the
// checks changes the expected texts.
TEST(ApiMovieTracks, NewTracksAreCheckedInOrder) {
  struct Case {
    char const* what;
    VxTrackInfo info;
    VxMovieErr want;
    char const* text;
  };
  // Bit rate and sample rate are both zero here. The expected error names the sample rate, which
  // shows that the zero bit rate was let through for this type.
  VxTrackInfo dvAudioNoRate = apitest::movieTrack(7, 0, 0, 16);
  VxTrackInfo proRes = trMpegVideo(1, 1);
  proRes.type = static_cast<ZiRozidType>(17);
  VxTrackInfo aLaw = trPcm(false);
  aLaw.type = static_cast<ZiRozidType>(19);
  // Wrong in two ways, a type that is refused and no bits per unit. The expected text names
  // bitsPerUnit, so that check has to come before the one that refuses the type.
  VxTrackInfo aLawNoBits = aLaw;
  aLawNoBits.bitsPerUnit = 0;
  VxTrackInfo odd = trMpegVideo(1, 1);
  // In hundredths of a hertz, 2501 is 25.01 Hz, just beside the 2500 of 25 Hz video.
  odd.sampleRate = 2501;
  VxTrackInfo pcmNoBits = trPcm(false);
  pcmNoBits.bitsPerUnit = 0;
  Case const cases[] = {
      // DV audio alone may leave the bit rate out: its next check speaks.
      {"dv audio without bit rate", dvAudioNoRate, vxMovieErrInvalidArgument, "Invalid argument: trackInfo.sampleRate"},
      {"pcm without bit rate", apitest::movieTrack(5, 0, 4800000, 16), vxMovieErrInvalidArgument,
       "Invalid argument: trackInfo.bitrate"},
      {"pcm without rate", apitest::movieTrack(5, 1536000, 0, 16), vxMovieErrInvalidArgument,
       "Invalid argument: trackInfo.sampleRate"},
      {"pcm without bits", pcmNoBits, vxMovieErrInvalidArgument, "Invalid argument: trackInfo.bitsPerUnit"},
      {"a-law without bits", aLawNoBits, vxMovieErrInvalidArgument, "Invalid argument: trackInfo.bitsPerUnit"},
      {"a-law", aLaw, vxMovieErrInvalidArgument, "Invalid argument: trackInfo.type"},
      {"prores", proRes, vxMovieErrInvalidArgument, "Invalid argument: trackInfo.type"},
      {"25.01 Hz video", odd, vxMovieErrInvalidArgument, "Invalid argument: trackInfo.sampleRate"},
      {"unknown type", apitest::movieTrack(0, 1, 1, 1), vxMovieErrInvalidArgument, "Invalid argument: trackInfo.type"},
      {"25 Hz mpeg video", trMpegVideo(1, 1), vxMovieErrOk, "OK"},
  };
  TempDir dir;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    VxMovie movie;
    // The case's index, taken from its address in the table, gives each movie its own file name:
    // new0.mov, new1.mov and so on. This works only while the loop variable is a reference into
    // the array.
    std::string const path = dir / (std::string("new") + std::to_string(&c - cases) + ".mov");
    ASSERT_EQ(movie.open(path.c_str(), vxAccessCreate, vxWrapEmbedded, kTrAnyType, nullptr), vxMovieErrOk)
        << trText(movie);
    // The table is const, so the call gets a local copy of the record and the table stays as
    // written.
    VxTrackInfo info = c.info;
    EXPECT_EQ(movie.createTrack(info), c.want) << trText(movie);
    EXPECT_EQ(trText(movie), c.text);
    // A refused track leaves the movie as it was; a made one records.
    EXPECT_EQ(movie.getImpl()->changeState, c.want == vxMovieErrOk ? 3u : 0u);
    // Declared after the movie, so the hold is released before the movie is destroyed at the end
    // of each round.
    MediaObj::ScopeHold obj(movie.getImpl()->mediaObj());
    ASSERT_TRUE(obj.valid());
    EXPECT_EQ(obj->getNumTracks(), c.want == vxMovieErrOk ? 1u : 0u);
  }
  // A movie that is only read takes no new tracks.
  std::string const src = movieSource(dir, "read.mov", kTrVideo);
  VxMovie reader;
  ASSERT_EQ(reader.open(src.c_str(), vxAccessReadOnly, vxWrapPreserve, kTrAnyType, nullptr), vxMovieErrOk);
  VxTrackInfo video = trMpegVideo(1, 1);
  EXPECT_EQ(reader.createTrack(video), vxMovieErrBadState);
}

// Checks how a GOP is split into two counts and put back together. With an anchor distance s and a
// GOP length g, the B count is s - 1 and the P count g / s - 1. For 12 and 3 that gives 2 and 3,
// and (2 + 1) * (3 + 1) gives 12 again.
TEST(ApiMovieTracks, LongGopTracksKeepTheirPictureCounts) {
  struct Case {
    uint32_t gop, subGop;
    bool stored;   // the counts are checked
    unsigned b, p;
  };
  // Without the distance between anchor pictures nothing is divided: the
  // counts stay the zeros the essence keeps itself.
  Case const cases[] = {{12, 3, true, 2, 3}, {15, 1, true, 0, 14}, {12, 0, true, 0, 0}, {1, 1, false, 0, 0}};
  TempDir dir;
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.gop) + "/" + std::to_string(c.subGop));
    VxMovie movie;
    std::string const path = dir / ("gop" + std::to_string(&c - cases) + ".mov");
    ASSERT_EQ(movie.open(path.c_str(), vxAccessCreate, vxWrapEmbedded, kTrAnyType, nullptr), vxMovieErrOk);
    VxTrackInfo info = trMpegVideo(c.gop, c.subGop);
    ASSERT_EQ(movie.createTrack(info), vxMovieErrOk) << trText(movie);
    // Only the GOP length decides this flag. The 12/0 case is therefore long-GOP too, although its
    // two counts stay zero.
    EXPECT_EQ(movie.getImpl()->longGop, c.gop >= 2);
    // The track record gives the GOP back from the two counts.
    VxTrackInfo back;
    // Clearing the record first means that a field getTrackInfo does not fill reads as zero, not
    // as leftover stack contents.
    std::memset(static_cast<void*>(&back), 0, sizeof back);
    ASSERT_EQ(movie.getTrackInfo(0, back), vxMovieErrOk) << trText(movie);
    EXPECT_EQ(back.subGopLength, c.b + 1);
    // For 15/1 this is 1 * 15 = 15. For 12/0 both counts are zero, so the track reports a GOP of 1
    // and not the 12 it was created with.
    EXPECT_EQ(back.gopLength, (c.b + 1) * (c.p + 1));
    {
      // The first frame of a long-GOP recording asks for a frame of rollout.
      ASSERT_EQ(movie.beginRecord(), vxMovieErrOk) << trText(movie);
      VxFrameInfo f;
      // The clearing has to come before timecode.Init() below, since it would wipe out whatever
      // Init sets.
      std::memset(static_cast<void*>(&f), 0, sizeof f);
      f.codingType = static_cast<VxSampleCodingType>(1);
      f.size = 16;
      f.nSamples = 1;
      f.timecode.Init();
      // The bytes 00 00 01 B3 are the MPEG sequence header start code; the other twelve are zero.
      // The array's 16 bytes match the size given in the frame record.
      char picture[16] = {0, 0, 1, static_cast<char>(0xB3)};
      EXPECT_EQ(movie.writeFrame(0, f, picture), vxMovieErrOk) << trText(movie);
      // This hold ends with the inner block, before the hold below is taken for the user data.
      MediaObj::ScopeHold obj(movie.getImpl()->mediaObj());
      MediaClipDesc const* first = static_cast<MediaObj const*>(obj.get())->getTrack(0u)->getClip(0);
      ASSERT_NE(first, nullptr);
      // The rollout is a property of the clip that the first written frame creates, so it can be
      // read only after writeFrame. An intra-only track, with a GOP of 1, asks for none.
      EXPECT_EQ(first->getTargetRollout(), c.gop >= 2 ? 1u : 0u);
    }
    MediaObj::ScopeHold obj(movie.getImpl()->mediaObj());
    // The two counts are kept as user data of track 0. A missing set is turned into null values
    // below, so it shows up as a failed assertion and not as a crash.
    UserDataSet const* set = static_cast<MediaObj const*>(obj.get())->getUserDataTrack(0);
    UserDataValue const* b = set ? set->getValue(UserDataEnum::bPictCountKeyKind) : nullptr;
    UserDataValue const* p = set ? set->getValue(UserDataEnum::pPictCountKeyKind) : nullptr;
    // For the intra-only case the test makes no claim about the stored values, present or not. Its
    // GOP is still checked above through getTrackInfo.
    if (c.stored) {
      ASSERT_NE(b, nullptr);
      ASSERT_NE(p, nullptr);
      unsigned bv = 0, pv = 0;
      // The value is raw bytes holding an unsigned in the machine's own order. Copying it out
      // makes no demand on the alignment of the stored data.
      std::memcpy(&bv, b->getData(), sizeof bv);
      std::memcpy(&pv, p->getData(), sizeof pv);
      EXPECT_EQ(bv, c.b);
      EXPECT_EQ(pv, c.p);
    }
  }
}

// Records five frames of silence into a movie with separate media files, then looks for the file
// on disk and asks ffprobe what it holds. Without a given name the file is called after the movie
// and a number, so m0.mxf yields m0_1.wav; the byte order chooses the container.
TEST(ApiMovieTracks, MediaFilesOfNewTracksAreNamedBesideTheMovie) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    char const* what;
    bool bigEndian;
    char const* filename;   // null: the movie's own name
    char const* expect;     // the media file, relative to the folder
    char const* format;     // ffprobe's format name
    char const* codec;
  };
  Case const cases[] = {
      {"little-endian pcm", false, nullptr, "media.dir/m0_1.wav", "wav", "pcm_s16le"},
      {"big-endian pcm", true, nullptr, "media.dir/m1_1.aiff", "aiff", "pcm_s16be"},
      // Only the last element of a given name counts.
      {"a name with folders", false, "elsewhere/deeper/take.wav", "media.dir/take.wav", "wav", "pcm_s16le"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a folder of its own, so a file found in media.dir cannot come from an earlier
    // case.
    TempDir dir;
    std::string const path = dir / ("m" + std::to_string(&c - cases) + ".mxf");
    {
      // The inner block makes sure the movie is closed and gone before ffprobe reads the media
      // file.
      VxMovie movie;
      ASSERT_EQ(movie.open(path.c_str(), vxAccessCreate, vxWrapDiscrete, kTrAnyType, nullptr), vxMovieErrOk)
          << trText(movie);
      VxTrackInfo info = trPcm(c.bigEndian);
      // The form without a name is called by itself for a null filename, so null is never passed
      // as a name.
      ASSERT_EQ(c.filename ? movie.createTrack(info, c.filename) : movie.createTrack(info), vxMovieErrOk)
          << trText(movie);
      ASSERT_EQ(movie.beginRecord(), vxMovieErrOk) << trText(movie);
      // One frame's worth of sound at 25 Hz: 48000 / 25 = 1920 samples, times 2 channels, times 2
      // bytes, is 7680 bytes. Size and sample count below have to agree with this.
      std::vector<char> frame(7680, 0);
      VxFrameInfo f;
      std::memset(static_cast<void*>(&f), 0, sizeof f);
      f.size = 7680;
      f.nSamples = 1920;
      f.timecode.Init();
      for (int i = 0; i < 5; ++i) ASSERT_EQ(movie.writeFrame(0, f, frame.data()), vxMovieErrOk) << trText(movie);
      EXPECT_EQ(movie.close(), vxMovieErrOk) << trText(movie);
    }
    std::string const media = dir / c.expect;
    ASSERT_TRUE(fileExists(media)) << run("ls -R '" + dir.path() + "'");
    // The folders in the given name must not be created either, which would show that the path had
    // been followed.
    EXPECT_FALSE(fileExists(dir / "elsewhere"));
    EXPECT_EQ(movieProbe(media, "-show_entries format=format_name"), c.format);
    // ffprobe prints the fields in its own order and not in the order asked for, so the sample
    // rate comes before the channel count in the expected text.
    EXPECT_EQ(movieProbe(media, "-show_entries stream=codec_name,channels,sample_rate"),
              std::string(c.codec) + ",48000,2");
    // Five frames of 1920 samples make 9600, counted in the WAV's or AIFF's time base of one tick
    // per sample.
    EXPECT_EQ(movieProbe(media, "-count_packets -show_entries stream=duration_ts"), "9600");
  }
}

// Builds a movie out of two others by a run of edits, saves it as a copy and checks the copy with
// ffprobe. The movies are opened read-only: edits change the timeline alone, and the result goes
// to a new file.
TEST(ApiMovieTracks, TracksOfOtherMoviesAreAssembledOnTheTimeline) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  std::string const target = movieSource(dir, "one.mov", kTrVideo);
  std::string const both = movieSource(dir, "two.mov", kTrVideoAudio);
  VxMovie movie, source;
  ASSERT_EQ(movie.open(target.c_str(), vxAccessReadOnly, vxWrapPreserve, kTrAnyType, nullptr), vxMovieErrOk);
  ASSERT_EQ(source.open(both.c_str(), vxAccessReadOnly, vxWrapPreserve, kTrAnyType, nullptr), vxMovieErrOk);
  // Gives 0 while the movie has no timeline. The first step is refused and still expects 1, so the
  // timeline exists by then, with the movie's own video on it.
  auto tracks = [&] { return movie.getImpl()->getTimeline() ? movie.getImpl()->getTimeline()->getNumTracks() : 0u; };
  struct Step {
    char const* what;
    std::function<VxMovieErr()> call;
    VxMovieErr want;
    char const* text;
    unsigned tracksAfter;
  };
  // The steps share one movie and depend on their order. Refused ones must leave the single track
  // alone; then the source's two tracks make 3, its video is placed on track 0 from frame 25,
  // where the first 25 frames end, which adds no track, and removing track 1, the copy of the
  // source's video, leaves 2.
  Step const steps[] = {
      {"no track -1", [&] { return movie.removeTrack(-1); }, vxMovieErrInvalidArgument, "Invalid argument: trackNum", 1},
      {"two tracks from track 0 of one", [&] { return movie.addMovie(source, 0, -1); }, vxMovieErrInvalidArgument,
       "Invalid argument: destination track 1 does not exist", 1},
      {"no source track 2", [&] { return movie.addTrack(source, 2, -1, -1); }, vxMovieErrInvalidArgument,
       "Invalid argument: srcTrackNum", 1},
      {"no destination track 4", [&] { return movie.addTrack(source, 0, 4, -1); }, vxMovieErrInvalidArgument,
       "Invalid argument: destination track 4 does not exist", 1},
      {"the whole source on new tracks", [&] { return movie.addMovie(source, -1, -1); }, vxMovieErrOk, "OK", 3},
      {"its video after track 0's", [&] { return movie.addTrack(source, 0, 0, 25); }, vxMovieErrOk, "OK", 3},
      {"no new track once edited", [&] {
         // The same record is accepted for a movie being created, so the refusal comes from the
         // movie's state and not from the record.
         VxTrackInfo info = trMpegVideo(1, 1);
         return movie.createTrack(info);
       },
       vxMovieErrBadState, "Bad state: movie is not being created", 3},
      {"drop the second video", [&] { return movie.removeTrack(1); }, vxMovieErrOk, "OK", 2},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.call(), s.want) << trText(movie);
    EXPECT_EQ(trText(movie), s.text);
    EXPECT_EQ(tracks(), s.tracksAfter);
  }
  EXPECT_EQ(movie.getDirtyMode(), vxDirtyNeedsSave);
  std::string const joined = dir / "joined.mov";
  // Saving runs on after this call returns. A handle of 0 means that it did not start; any other
  // value is what getSaveProgress is asked with.
  unsigned const h = movie.saveCopy(joined.c_str(), false, vxWrapEmbedded, nullptr);
  ASSERT_NE(h, 0u) << trText(movie);
  VxMovieErr code = vxMovieErrInProgress;
  // Each poll stores the result in code, so once the wait ends code holds the final outcome and
  // not just the fact that the save is over.
  ASSERT_TRUE(eventually([&] { return (code = movie.getSaveProgress(h, nullptr, nullptr)) != vxMovieErrInProgress; },
                         60000));
  EXPECT_EQ(code, vxMovieErrOk) << trText(movie);
  EXPECT_EQ(movie.close(), vxMovieErrOk);
  // Track 0 holds two seconds of video now; the sound of the source follows.
  EXPECT_EQ(movieProbe(joined, "-show_entries stream=codec_type"), "video\naudio");
  // The 25 frames of one.mov and the 25 added behind them, with one packet to a DV frame.
  EXPECT_EQ(movieProbe(joined, "-count_packets -select_streams v:0 -show_entries stream=nb_read_packets"), "50");
}

// ---- Filters ----

struct TrFilterSeen {
  // The index of the track on the timeline, as the track itself reports it when the filter is
  // made.
  unsigned track;
  Timeline::FilterParam::Params params;
  // The range in the track's own units. For sound these are samples, so frame numbers given to
  // addFilter arrive here already converted.
  long long start, count;
};
// Shared by the probe's factory, which appends, and the tests, which read it. It outlives a single
// test, so a test must clear it before the call it wants to watch.
std::vector<TrFilterSeen> gTrFilters;

// A filter that takes its place on the timeline and does no work. Its hooks report success, so
// adding it can fail only in the code around it: finding the track, the range, the arguments and
// the registry entry.
class TrProbeFilter : public Timeline::TlBaseFilter {
public:
  TrProbeFilter(Timeline::TlTrackDesc& track, Timeline::Range const& r) : TlBaseFilter(track, r, "trprobe") {}
  // Takes over what lies below on one track, the same number getNumFilteredTracks reports. The two
  // should change together.
  bool init() override { return absorbSegmentsBelowThis(1); }
  bool finalize() override { return true; }
  unsigned getNumFilteredTracks() const override { return 1; }
  // The probe only records where it was placed; nothing reads through it.
  bool notifyVsReadDone(Timeline::IORecord&, MediaIoBuf&) override { return true; }
  bool runSyncFilterLokd(Timeline::IorSet&) override { return true; }
  bool runAsyncFilterLokd(Timeline::IorSet&) override { return true; }
};

// The factory the registry calls once for each track that gets the filter. It notes track,
// arguments and range before building the filter, which is how the tests see what addFilter and
// addFilters made of their arguments. The new filter is handed to the caller; nothing here deletes
// it.
Timeline::TlBaseFilter* trMakeProbe(Timeline::FilterParam const& p, Timeline::TlTrackDesc& track,
                                    Timeline::Range const& r, OpResult&) {
  gTrFilters.push_back({track.indexOf(), p.getParam(), r.start, static_cast<long long>(r.length)});
  return new TrProbeFilter(track, r);
}

// Registration happens while the program's globals are set up, before a test runs. The tests that
// use "tr-probe" first assert that the result is positive, so a failed registration is not
// mistaken for a fault in addFilter.
int const gTrProbeRegistered = Timeline::tlFilterRegistry.registerElem("tr-probe", trMakeProbe, 0);

// Fixes the grammar of filter arguments: items are parted by commas and split at their first
// equals sign. A value may be empty and one comma may end the text, but an empty item in between,
// a lone comma or an item without an equals sign makes the whole text invalid.
TEST(ApiMovieTracks, FilterArgumentsAreNameValueItems) {
  struct Case {
    char const* text;
    bool ok;
    Timeline::FilterParam::Params pairs;
  };
  // With "n=" this item is 127 characters long, the longest the test expects to pass; the next
  // string has 128 and is refused. Both strings must outlive the table, which keeps only pointers
  // to their characters.
  std::string const longest = "n=" + std::string(125, 'v');
  std::string const tooLong = "n=" + std::string(126, 'v');
  Case const cases[] = {
      {"fadeIn=10,fadeOut=10", true, {{"fadeIn", "10"}, {"fadeOut", "10"}}},
      {nullptr, true, {}},
      {"", true, {}},
      {"a=1,", true, {{"a", "1"}}},
      {"a=", true, {{"a", ""}}},
      {"a=b=c", true, {{"a", "b=c"}}},
      {longest.c_str(), true, {{"n", std::string(125, 'v')}}},
      {tooLong.c_str(), false, {}},
      {"a=1,,b=2", false, {}},
      {"fadeIn", false, {}},
      {",", false, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    // Starting with a leftover pair shows that the list is replaced and not added to. On failure
    // it has to end up empty as well: "a=1,,b=2" must not leave the pair read before the error.
    std::vector<std::pair<std::string, std::string>> pairs = {{"stale", "x"}};
    EXPECT_EQ(parseStringArgs(c.text, pairs), c.ok);
    EXPECT_EQ(pairs, c.pairs);
  }
}

// Checks which tracks get a filter, over what range and with which arguments. The source has video
// on track 0, PCM on track 1 and AAC on track 2, so a sound filter is accepted on track 1 alone.
TEST(ApiMovieTracks, FiltersGoToTheTracksNamedWithTheirRange) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_GT(gTrProbeRegistered, 0);
  TempDir dir;
  // Video, PCM and AAC.
  std::string const src = movieSource(
      dir, "three.mov",
      "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 -map 0 -map 1 -map 1 "
      "-c:v dvvideo -pix_fmt yuv420p -c:a:0 pcm_s16le -c:a:1 aac -threads 1");
  struct Case {
    char const* what;
    bool all;            // addFilters by essence type, else addFilter
    // The meaning depends on the flag above: a track number for addFilter, an essence type for
    // addFilters, where 5 selects the PCM track and 4 the AAC track.
    int track;           // or the essence type
    int frame, frames;
    char const* name;
    char const* args;
    VxMovieErr want;
    char const* text;
    // The tracks on which the probe must have been made, in order. It stays empty for the
    // resampler, even on success, because only the probe's factory keeps a record.
    std::vector<unsigned> filtered;
    // Frames become samples at 48000 / 25 = 1920 a frame, so 25 frames from frame 25 give start
    // 48000 and count 48000, and 10 frames give 19200. Cases that make no probe never have these
    // values compared.
    long long start = 0, count = -1;   // in samples at 48 kHz; count -1: to the end
  };
  Case const cases[] = {
      {"one second at 25 Hz", false, 1, 25, 25, "tr-probe", "fadeIn=10,fadeOut=10", vxMovieErrOk, "OK", {1}, 48000,
       48000},
      {"no length", false, 1, 0, 0, "tr-probe", nullptr, vxMovieErrOk, "OK", {1}, 0, -1},
      {"pcm tracks", true, 5, 0, 10, "tr-probe", "", vxMovieErrOk, "OK", {1}, 0, 19200},
      // The timeline filters linear sound only: AAC is refused with its cause.
      {"aac tracks", true, 4, 0, 10, "tr-probe", "", vxMovieErrNotSupported,
       "Operation not supported: addFilter on track 2: audio filters take PCM or AES3 samples, not AAC frames", {}},
      {"the aac track alone", false, 2, 0, 10, "fade", "", vxMovieErrNotSupported,
       "Operation not supported: addFilter on track 2: audio filters take PCM or AES3 samples, not AAC frames", {}},
      {"no such essence", true, 18, 0, 10, "tr-probe", "", vxMovieErrOk, "OK", {}, 0, 0},
      {"no track", false, 4, 0, 10, "tr-probe", "", vxMovieErrInvalidArgument, "Invalid argument: destTrackNum", {}},
      {"no frame", false, 1, -1, 10, "tr-probe", "", vxMovieErrInvalidArgument, "Invalid argument: destFrameNum", {}},
      {"bad item", false, 1, 0, 10, "tr-probe", "a=1,,b=2", vxMovieErrInvalidArgument, "Invalid argument: arguments",
       {}},
      {"no name", false, 1, 0, 10, nullptr, "", vxMovieErrInvalidArgument, "Invalid argument: name", {}},
      {"unknown essence", true, 0, 0, 10, "tr-probe", "", vxMovieErrInvalidArgument,
       "Invalid argument: trackEssenceType", {}},
      {"the timeline's real resampler", false, 1, 0, 25, "resample", "endian=big", vxMovieErrOk, "OK", {}},
      // What it cannot convert is refused, and the host is told why.
      {"a sample size the resampler does not convert", false, 1, 0, 25, "resample", "nbits=24",
       vxMovieErrNotSupported,
       "Operation not supported: TlAudioResampler: nbits=24: the sample size is not converted (the input has 16-bit "
       "samples)",
       {}},
      {"a rate the resampler does not convert", false, 1, 0, 25, "resample", "rate=44100", vxMovieErrNotSupported,
       "Operation not supported: TlAudioResampler: rate=44100: the sample rate is not converted (the input has 48000 "
       "Hz)",
       {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // A new movie for each case keeps filters from piling up and lets the dirty mode start out
    // clean.
    VxMovie movie;
    ASSERT_EQ(movie.open(src.c_str(), vxAccessReadOnly, vxWrapPreserve, kTrAnyType, nullptr), vxMovieErrOk);
    gTrFilters.clear();
    VxMovieErr const got = c.all ? movie.addFilters(static_cast<ZiRozidType>(c.track), c.frame, c.frames, c.name, c.args)
                                 : movie.addFilter(c.track, c.frame, c.frames, c.name, c.args);
    EXPECT_EQ(got, c.want) << trText(movie);
    EXPECT_EQ(trText(movie), c.text);
    // The mode follows the result alone. The essence that matches no track still returns OK, so
    // that movie is expected to need a save as well, while a refusal must leave nothing to save.
    EXPECT_EQ(movie.getDirtyMode(), got == vxMovieErrOk ? vxDirtyNeedsSave : vxDirtyNone);
    std::vector<unsigned> tracks;
    for (TrFilterSeen const& s : gTrFilters) {
      tracks.push_back(s.track);
      EXPECT_EQ(s.start, c.start);
      if (c.count >= 0) {
        EXPECT_EQ(s.count, c.count);
      }
      if (c.args && std::string(c.args) == "fadeIn=10,fadeOut=10") {
        EXPECT_EQ(s.params, (Timeline::FilterParam::Params{{"fadeIn", "10"}, {"fadeOut", "10"}}));
      }
    }
    // This also catches a probe that was never made; with no records the loop above runs no checks
    // at all.
    EXPECT_EQ(tracks, c.filtered);
  }
}

// D-10 MXF: intra MPEG-2 at 30 Mbit/s with its sound as AES3 words.
char const kTrD10[] =
    "-f lavfi -i testsrc=s=720x608:r=25 -f lavfi -i sine=f=997:r=48000 -t 0.2 -c:v mpeg2video -g 1 "
    "-pix_fmt yuv422p -minrate 30M -maxrate 30M -b:v 30M -bufsize 1200000 -rc_init_occupancy 1200000 "
    "-intra_vlc 1 -non_linear_quant 1 -flags +ildct+low_delay -dc 10 -ps 1 -qmax 12 -top 1 -c:a pcm_s16le -ac 2 "
    "-ar 48000 -f mxf_d10";

// A movie of one track of MPEG audio, which no reader here gives: 0.2 s of
// 48 kHz stereo in a file named path, described only (nothing reads
// through it).
AutoRefPtr<tltest::FakeProvider> trMpegSound(std::string const& path) {
  AutoRefPtr<tltest::FakeProvider> sound(new tltest::FakeProvider, preReferenced);
  MediaClipParam param;
  param.dataType = dataTypeAudio;
  param.videoRate = videoRate25;
  sound->track.setParam(param).discard();
  // The encoding is not set here. The test that uses the clip checks that it reads as MPEG before
  // relying on it.
  tltest::FakeProviderClip& clip = sound->track.clip;
  clip.setSampleRate(48000);
  clip.setChannels(2);
  clip.setBitsPerUnit(16);
  // 0.2 s at 48000 Hz is 9600 samples. The edit range below covers the same span, and the decoded
  // length of 120 is the same time at 600 units a second; the three have to agree.
  clip.setLength(9600);
  clip.edit.set(0, 9600, false);
  clip.setMediaId(sound->allocMediaId(path.c_str()));
  // In the movie's units, 600 a second.
  sound->track.updateDecodedLength(120);
  return sound;
}

// Puts four kinds of tracks and an empty one on a single timeline, then adds a filter by essence
// type. It has to reach the three sound tracks, pass over the video, and not fail on the track
// that has no clip to tell its essence from.
TEST(ApiMovieTracks, FiltersByEssenceTakePcmAes3AndMpegSoundAndSkipEmptyTracks) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_GT(gTrProbeRegistered, 0);
  TempDir dir;
  std::string const d10 = movieSource(dir, "d10.mxf", kTrD10);
  std::string const wav = movieSource(dir, "tone.wav", "-f lavfi -i sine=sample_rate=48000 -t 0.2 -c:a pcm_s16le");
  VxMovie movie, tone;
  ASSERT_EQ(movie.open(d10.c_str(), vxAccessReadOnly, vxWrapPreserve, kTrAnyType, nullptr), vxMovieErrOk);
  ASSERT_EQ(tone.open(wav.c_str(), vxAccessReadOnly, vxWrapPreserve, kTrAnyType, nullptr), vxMovieErrOk);
  // Video and AES3 sound, then the WAV's PCM on a new track, MPEG audio on
  // another, and a last track that holds nothing.
  ASSERT_EQ(movie.addMovie(tone, -1, -1), vxMovieErrOk) << trText(movie);
  Timeline::TlMediaObj* timeline = movie.getImpl()->getTimeline();
  ASSERT_NE(timeline, nullptr);
  AutoRefPtr<tltest::FakeProvider> const mpegSound = trMpegSound(dir / "sound.mp2");
  OpResult placed = timeline->addTrack(mpegSound->track, static_cast<MediaTrackEnum>(0), nullptr, nullptr, nullptr,
                                       nullptr);
  ASSERT_TRUE(placed.success()) << textOf(placed);
  {
    // appendTrackLokd is called with the timeline's lock held. The block ends right after it, so
    // the lock is free again for the calls that follow.
    VexmarPosix::ScopeLock<Timeline::TlMediaObjMembers::Lock> hold(timeline->getLok());
    ASSERT_NE(timeline->appendTrackLokd(dataTypeAudio), nullptr);
  }
  struct Want {
    MediaDataType data;
    MediaEncodingType encoding;
    // The three sounds differ in encoding but share the number 5, which is why a single addFilters
    // call with 5 is expected to reach them all.
    uint32_t essence;   // as getTrackInfo and addFilters name it
  } const wants[] = {{dataTypeVideo, encodingMpeg, 1},
                     {dataTypeAudio, encodingAes3, 5},
                     {dataTypeAudio, encodingPcm, 5},
                     {dataTypeAudio, encodingMpeg, 5}};
  // Two tracks from the D-10 file, one from the WAV, the MPEG sound and the empty track.
  ASSERT_EQ(timeline->getNumTracks(), 5u);
  EXPECT_EQ(static_cast<MediaObj const*>(timeline)->getTrack(4u)->getNumClips(), 0u);
  // Stops before track 4, which has no clip and so no encoding to compare.
  for (unsigned i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    MediaTrackDesc const* track = static_cast<MediaObj const*>(timeline)->getTrack(i);
    ASSERT_NE(track, nullptr);
    ASSERT_GT(track->getNumClips(), 0u);
    EXPECT_EQ(track->getType(), wants[i].data);
    EXPECT_EQ(track->getClip(0u)->getEncoding(), wants[i].encoding);
    VxTrackInfo info;
    ASSERT_EQ(movie.getTrackInfo(static_cast<int>(i), info), vxMovieErrOk) << trText(movie);
    EXPECT_EQ(static_cast<uint32_t>(info.type), wants[i].essence);
  }
  gTrFilters.clear();
  ASSERT_EQ(movie.addFilters(static_cast<ZiRozidType>(5), 0, 5, "tr-probe", "fadeIn=10,fadeOut=10"), vxMovieErrOk)
      << trText(movie);
  std::vector<unsigned> filtered;
  for (TrFilterSeen const& seen : gTrFilters) {
    filtered.push_back(seen.track);
    // Five frames at 25 Hz: a fifth of a second of 48 kHz sound.
    EXPECT_EQ(seen.start, 0);
    // 5 frames * 1920 samples. It is also the whole length of each sound, since the sources last
    // 0.2 s.
    EXPECT_EQ(seen.count, 9600);
    EXPECT_EQ(seen.params, (Timeline::FilterParam::Params{{"fadeIn", "10"}, {"fadeOut", "10"}}));
  }
  // Comparing the whole list shows that video track 0 and empty track 4 were left out and that no
  // track was filtered twice.
  EXPECT_EQ(filtered, (std::vector<unsigned>{1, 2, 3}));
  EXPECT_EQ(movie.getDirtyMode(), vxDirtyNeedsSave);
  // The cross-fader itself takes AES3 sound: the D-10 sound again from
  // frame 3 on, faded into over frames 3 and 4.
  VxMovie again;
  ASSERT_EQ(again.open(d10.c_str(), vxAccessReadOnly, vxWrapPreserve, kTrAnyType, nullptr), vxMovieErrOk);
  // The D-10 sound is five frames long, 0 to 4. Placing it again on track 1 from frame 3 makes old
  // and new overlap in frames 3 and 4, exactly the two frames given to the cross-fader below.
  ASSERT_EQ(movie.addTrack(again, 1, 1, 3), vxMovieErrOk) << trText(movie);
  EXPECT_EQ(movie.addFilter(1, 3, 2, "xfade", nullptr), vxMovieErrOk) << trText(movie);
}

// ---- Remote and C forms ----

std::string trLastCall(RpcServer const& server, unsigned proc) {
  // Stays empty when the procedure was not called; the caller asserts on that before searching the
  // line.
  std::string found;
  // The space after the number matters: without it, 17 would also match a line for 178. Each match
  // replaces the one before, so the last call wins.
  std::string const prefix = std::to_string(proc) + " ";
  for (std::string const& line : server.calls())
    if (line.rfind(prefix, 0) == 0) found = line;
  return found;
}

// Runs the calls on movies that live on a scripted server and reads back what went over the wire.
// Each --answer pair gives a procedure number and the number it returns, which becomes the
// caller's result: the 3 for procedure 175 arrives as vxMovieErrInvalidArgument.
TEST(ApiMovieTracks, RemoteFormsSendTheirArguments) {
  RpcServer server({"--answer", "173=41", "--answer", "178=0", "--answer", "175=3", "--answer", "167=0",
                    "--answer", "168=0", "--answer", "171=0", "--answer", "169=0", "--answer", "170=0"});
  ASSERT_NE(server.port(), 0u);
  // The port has to be set before the remote movies are constructed, because they already have
  // their handles from the server when construction is done.
  DebugValue port(mediaApiRpcPort, server.port());
  // The server answers 41 to both remote movies, so 41 is also the source handle expected in the
  // addTrack and addMovie arguments. The third movie is local and serves for mixing the two kinds.
  VxMovie movie("127.0.0.1", 2), other("127.0.0.1", 2), local;
  ASSERT_EQ(movie.getImpl()->getRemoteHandle(), 41u);
  VxTrackInfo info = trMpegVideo(12, 3);
  std::strcpy(info.compressedFormat, "x");
  struct Case {
    char const* what;
    std::function<VxMovieErr()> call;
    VxMovieErr want;
    unsigned proc;          // 0: nothing sent
    std::string argsTail;   // the end of the argument bytes
  };
  // Numbers travel as words, with -1 as 0xFFFFFFFF. Strings follow their length as hex bytes. For
  // the filter's optional arguments a word comes first: 1 for null with nothing after it, 0 when a
  // string follows, as in the "a=1" case, whose three bytes are filled up to four with a zero.
  Case const cases[] = {
      {"new track", [&] { return movie.createTrack(info); }, vxMovieErrOk, 178,
       wireWord(12) + wireWord(3) + wireWord(720) + wireWord(576)},
      {"new referenced track", [&] { return movie.createTrack(info, "a.wav"); }, vxMovieErrInvalidArgument, 175,
       wireWord(1) + wireWord(0) + wireWord(5) + "612e776176"},
      {"assembly", [&] { return movie.addTrack(other, 1, -1, 25); }, vxMovieErrOk, 167,
       wireWord(41) + wireWord(1) + wireWord(0xFFFFFFFF) + wireWord(25)},
      {"whole movie", [&] { return movie.addMovie(other, -1, 0); }, vxMovieErrOk, 168,
       wireWord(41) + wireWord(0xFFFFFFFF) + wireWord(0)},
      {"drop", [&] { return movie.removeTrack(7); }, vxMovieErrOk, 171, wireWord(7)},
      {"filter", [&] { return movie.addFilter(1, 2, 3, "fade", nullptr); }, vxMovieErrOk, 169,
       wireWord(1) + wireWord(2) + wireWord(3) + wireWord(4) + "66616465" + wireWord(1)},
      {"filters", [&] { return movie.addFilters(static_cast<ZiRozidType>(5), 2, 3, "fade", "a=1"); }, vxMovieErrOk,
       170, "66616465" + wireWord(0) + wireWord(3) + "613d3100"},
      {"local source", [&] { return movie.addTrack(local, 0, 0, 0); }, vxMovieErrInvalidArgument, 0, ""},
      {"remote source of a local movie", [&] { return local.addMovie(other, -1, 0); }, vxMovieErrInvalidArgument, 0,
       ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    size_t const before = server.calls().size();
    EXPECT_EQ(c.call(), c.want);
    std::vector<std::string> const calls = server.calls();
    // A call must reach the server exactly once. Mixing a local and a remote movie has to be
    // refused before anything is sent, so there the count stays the same.
    ASSERT_EQ(calls.size(), before + (c.proc ? 1 : 0));
    if (!c.proc) continue;
    std::string const line = trLastCall(server, c.proc);
    ASSERT_FALSE(line.empty());
    EXPECT_NE(line.find(c.argsTail), std::string::npos) << line;
  }
  // Reads the error left by the last case, the only one that calls a method on the local movie. A
  // further case doing so would change this text.
  EXPECT_EQ(trText(local), "Invalid argument: sourceMovie is remote");
}

// Goes through the C functions with a wrong handle first and then, on a valid handle with no movie
// open, with wrong arguments. The order of the checks shows in the results: handle, then
// arguments, then the movie's state.
TEST(ApiMovieTracks, CFunctionsTestTheirHandlesAndRecords) {
  // Readable memory that is not a movie. The handle made from it is not null, so a test for null
  // alone would not refuse it.
  int foreign[16] = {};
  VxMovieHandle const bad = foreign;
  VxMovieHandle const good = vxMovieCreate(nullptr);
  VxTrackInfo info = trPcm(false);
  unsigned long long id = 0;
  // The other arguments in this group, the source movie included, are usable, so only the first
  // handle can cause the refusal. Just the code is compared, as there is no movie to ask for a
  // text.
  EXPECT_EQ(vxMovieCreateTrack(bad, &info), vxMovieErrInvalidHandle);
  EXPECT_EQ(vxMovieCreateReferencedTrack(bad, &info, "a"), vxMovieErrInvalidHandle);
  EXPECT_EQ(vxMovieAddReferencedMedia(bad, "a", &id), vxMovieErrInvalidHandle);
  EXPECT_EQ(vxMovieAddTrack(bad, good, 0, 0, 0), vxMovieErrInvalidHandle);
  EXPECT_EQ(vxMovieAddMovie(bad, good, 0, 0), vxMovieErrInvalidHandle);
  EXPECT_EQ(vxMovieRemoveTrack(bad, 0), vxMovieErrInvalidHandle);
  EXPECT_EQ(vxMovieAddFilter(bad, 0, 0, 0, "fade", nullptr), vxMovieErrInvalidHandle);
  EXPECT_EQ(vxMovieAddFilters(bad, static_cast<ZiRozidType>(5), 0, 0, "fade", nullptr), vxMovieErrInvalidHandle);
  struct Case {
    char const* what;
    std::function<VxMovieErr()> call;
    VxMovieErr want;
    char const* text;
  };
  // No movie is open in these cases, yet null arguments are reported as such, so they are tested
  // before the state. The last two cases have good arguments and get the state error. A bad source
  // handle leaves its text on the destination movie, which is the one asked below.
  Case const cases[] = {
      {"null track record", [&] { return vxMovieCreateTrack(good, nullptr); }, vxMovieErrInvalidArgument,
       "Invalid argument: trackInfo"},
      {"null referenced track record", [&] { return vxMovieCreateReferencedTrack(good, nullptr, "a"); },
       vxMovieErrInvalidArgument, "Invalid argument: trackInfo"},
      {"null id", [&] { return vxMovieAddReferencedMedia(good, "a", nullptr); }, vxMovieErrInvalidArgument,
       "Invalid argument: id"},
      {"null name", [&] { return vxMovieAddReferencedMedia(good, nullptr, &id); }, vxMovieErrInvalidArgument,
       "Invalid argument: filename"},
      {"bad source of addTrack", [&] { return vxMovieAddTrack(good, bad, 0, 0, 0); }, vxMovieErrInvalidHandle,
       "Invalid movie handle: sourceMovie"},
      {"bad source of addMovie", [&] { return vxMovieAddMovie(good, bad, 0, 0); }, vxMovieErrInvalidHandle,
       "Invalid movie handle: sourceMovie"},
      {"nothing open", [&] { return vxMovieRemoveTrack(good, 0); }, vxMovieErrBadState, "Bad state: no movie open"},
      {"no media to refer to", [&] { return vxMovieAddReferencedMedia(good, "a", &id); }, vxMovieErrBadState,
       "Bad state: no movie open"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.want);
    EXPECT_EQ(std::string(vxMovieGetLastErrorString(good)), c.text);
  }
  // The checks above use EXPECT, which does not leave the test on a failure, so the handle is
  // released either way.
  vxMovieDestroy(good);
}

}  // namespace
