// What a clip tells of itself: timing, points and lengths, tracks and
// media, timecode and paths on clips made by ffmpeg (compared with
// ffprobe), first frames on a new clip, bundle names, KLV transport, AFD
// refusals, and the clip's answers as a media agent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "clipfile/clipfile.h"
#include "clipfile/clipfiledebug.h"
#include "clipfile/clipfileimpl.h"
#include "bufferio/fsfileio.h"
#include "clipmovies.h"
#include "mediaclipdesc.h"
#include "mediamoviedesc.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace {

using cliptest::clipMovies;
using cliptest::probeClip;

// The debug mask is global, so it is cleared after each test; trace bits left on would add lines
// to the log another test captures.
class ClipPropertiesTest : public ::testing::Test {
protected:
  void TearDown() override { clipFileDebug.setValue(0); }
};

// Writes a timecode the way ffprobe prints it, with a semicolon before the frames for drop-frame.
// Hours 1 and frames 2 in drop-frame give "01:00:00;02": 11 characters and the terminator, which
// fit the 16 bytes.
std::string timecodeText(VxTcData const& tc) {
  char text[16];
  snprintf(text, sizeof(text), "%02u:%02u:%02u%c%02u", tc.Hours(), tc.Minutes(), tc.Seconds(),
           tc.IsDropFrame() ? ';' : ':', tc.Frames());
  return text;
}

TEST_F(ClipPropertiesTest, FfmpegClipsAgreeWithFfprobe) {
  ASSERT_TRUE(clipMovies().ok);
  struct Movie {
    std::string path;
    MediaFileType type;
  } const movies[] = {{clipMovies().mxf, fileTypeMxf}, {clipMovies().mov, fileTypeMov}};
  // Both wrappers go through the same checks, so only the expected file type differs between the
  // passes.
  for (Movie const& m : movies) {
    SCOPED_TRACE(m.path);
    cliptest::ProbedClip probe = probeClip(m.path);
    ASSERT_GT(probe.frames, 0);
    CClipFile clip(false);
    // The type is passed as unknown, so load has to find it from the file; the next check compares
    // what it found.
    ASSERT_TRUE(clip.load(m.path.c_str(), true, fileTypeUnknown));
    EXPECT_EQ(clip.getFileType(), m.type);
    EXPECT_EQ(clip.getFrameRate(), vxFrmRate2997);

    // The 99s show that a getter really wrote its result. maxFrames starts at 0 because it is
    // checked with "at least", which a leftover 99 could satisfy for a short clip.
    unsigned first = 99, in = 99, out = 99, length = 99, maxFrames = 0, n = 99;
    EXPECT_TRUE(clip.getFirstFrame(&first));
    EXPECT_EQ(first, 0u);
    EXPECT_TRUE(clip.getDefaultIn(&in));
    EXPECT_EQ(in, first);   // select-in 0 gives the first frame
    EXPECT_TRUE(clip.getLength(&length));
    EXPECT_EQ(length, static_cast<unsigned>(probe.frames));
    EXPECT_TRUE(clip.getDefaultOut(&out));
    EXPECT_EQ(out, length);   // select-out 0 gives the length
    EXPECT_TRUE(clip.getMaxFrames(&maxFrames));
    // The maximum may come out one frame below the length, so 59 is accepted for a clip of 60.
    EXPECT_GE(maxFrames + 1, length);
    EXPECT_TRUE(clip.getNumVideoTracks(&n));
    EXPECT_EQ(n, static_cast<unsigned>(probe.videoStreams));
    EXPECT_TRUE(clip.getNumAudioTracks(&n));
    // A lower bound only: the clip may count more sound tracks than ffprobe counts streams.
    EXPECT_GE(n, static_cast<unsigned>(probe.audioStreams));

    VxTcData tc;
    EXPECT_TRUE(clip.getTimecode(tc));
    EXPECT_EQ(timecodeText(tc), probe.timecode);

    // The player's media number and the media type by number are inverse:
    // every track's media is the movie file, whose first clip is video.
    unsigned videoMedia = 99;
    // Video must come first, because the audio pass compares its media number with the one kept
    // from the video pass.
    for (VxPlrTrackType type : {vxPlrTrackVideo, vxPlrTrackAudio}) {
      unsigned media = 99;
      ASSERT_TRUE(clip.getMediaNum(type, 0, &media)) << type;
      ZiRozidType byTrack = ziRozidTypeNone, byNumber = ziRozidTypeNone;
      bool intra = true;
      EXPECT_TRUE(clip.getMediaType(type, 0, &byTrack, &intra));
      // Asked by number, the shared media answers MPEG in both passes; asked by track, the sound
      // track answers audio.
      EXPECT_TRUE(clip.getMediaType(media, &byNumber));
      EXPECT_EQ(byNumber, ziRozidTypeMpeg);
      if (type == vxPlrTrackVideo) {
        videoMedia = media;
        EXPECT_EQ(byTrack, ziRozidTypeMpeg);
        EXPECT_FALSE(intra);   // long-GOP
      } else {
        EXPECT_EQ(media, videoMedia);
        EXPECT_EQ(byTrack, ziRozidTypeAudio);
      }
      fsPathBuf mediaPath;
      unsigned clips = 0;
      EXPECT_TRUE(clip.getMediaPath(type, 0, 0, mediaPath, clips));
      EXPECT_GE(clips, 1u);
      EXPECT_EQ(std::string(mediaPath), m.path);
    }
    unsigned index = 99;
    EXPECT_TRUE(clip.getTrackNum(vxPlrTrackVideo, 0, &index));
    EXPECT_EQ(clip.getTrack(vxPlrTrackVideo, 0)->indexOf(), index);
    // The clip has a single video track, so number 1 is the first one out of range.
    EXPECT_FALSE(clip.getTrackNum(vxPlrTrackVideo, 1, &index));
    EXPECT_TRUE(clip.isMediaPresent());

    char name[256];
    EXPECT_TRUE(clip.getClipName(name));
    EXPECT_STREQ(name, "clip");
    // Six bytes hold five characters and the terminator. A path that is too long is cut, and the
    // call still succeeds.
    char shortPath[6];
    EXPECT_TRUE(clip.getClipPath(shortPath, sizeof(shortPath)));
    EXPECT_EQ(std::string(shortPath), m.path.substr(0, 5));
  }
}

// A clip whose tracks refer to the media of another movie: its media are
// not in its header, so the player's numbers are one below the movie's.
TEST_F(ClipPropertiesTest, MediaNumbersOfAReferenceClip) {
  ASSERT_TRUE(clipMovies().ok);
  // The source is a copy: the test deletes media files, never the shared clip.
  vxtest::TempDir dir;
  std::string const sourcePath = dir / "source.mov";
  ASSERT_TRUE(FsFileIO::copy(clipMovies().mov.c_str(), sourcePath.c_str()));
  CClipFile source(false);
  ASSERT_TRUE(source.load(sourcePath.c_str(), true, fileTypeUnknown));
  std::string path = dir / "ref.mxf";
  CClipFile clip(false);
  ASSERT_TRUE(clip.create(path.c_str(), false, vxFrmRate2997, nullptr, ziRozidFileMxf));
  MediaObj::ScopeHold movie = clip.getObj();
  // Each track of the new movie is made from the source's track of the same type. containmentByRef
  // makes it point at the source's media, which is what keeps the media out of the header.
  for (VxPlrTrackType type : {vxPlrTrackVideo, vxPlrTrackAudio}) {
    OpResult result;
    EXPECT_NE(movie->createClip(*source.getTrack(type, 0), containmentByRef, result), nullptr) << vxtest::textOf(result);
  }
  movie->endMorph();
  ASSERT_FALSE(movie->mediaInHeader());
  unsigned media[2] = {99, 99};
  ZiRozidType byNumber = ziRozidTypeNone;
  ASSERT_TRUE(clip.getMediaNum(vxPlrTrackVideo, 0, &media[0]));
  ASSERT_TRUE(clip.getMediaNum(vxPlrTrackAudio, 0, &media[1]));
  // With the media outside the header the player's number is the movie's index less one: index 1
  // is player number 0.
  EXPECT_EQ(media[0] + 1, movie->getMediaIndex(clip.getTrack(vxPlrTrackVideo, 0)->getClip(0)->getMediaId()));
  EXPECT_TRUE(clip.getMediaType(media[0], &byNumber));
  EXPECT_EQ(byNumber, ziRozidTypeMpeg);
  EXPECT_TRUE(clip.getMediaType(media[1], &byNumber));
  // The expected type depends on whether sound shares the picture's media number. If it does, the
  // answer is MPEG, as for the video; with a number of its own it is audio.
  EXPECT_EQ(byNumber, media[1] == media[0] ? ziRozidTypeMpeg : ziRozidTypeAudio);
  // The tracks refer to the source movie itself.
  fsPathBuf mediaPath;
  unsigned clips = 0;
  EXPECT_TRUE(clip.getMediaPath(vxPlrTrackVideo, 0, 0, mediaPath, clips));
  EXPECT_NE(std::string(mediaPath), path);
  EXPECT_EQ(std::string(mediaPath), sourcePath);
  EXPECT_TRUE(vxtest::fileExists(mediaPath));
  EXPECT_TRUE(clip.isMediaPresent());
  // The closed clip is still asked about its media below. A clip with nothing loaded answers true
  // there, so the false expected after the unlink needs a clip that still knows its media.
  EXPECT_TRUE(clip.close(true));
  // Without its source the clip's media are missing.
  ASSERT_EQ(unlink(mediaPath), 0);
  EXPECT_FALSE(clip.isMediaPresent());
}

TEST_F(ClipPropertiesTest, TimingAndPointsWithoutVideo) {
  ASSERT_TRUE(clipMovies().ok);
  // Two seconds of audio: the longest track times 29.97.
  CClipFile tone(false);
  ASSERT_TRUE(tone.load(clipMovies().wav.c_str(), true, fileTypeUnknown));
  unsigned n = 99, maxFrames = 0;
  EXPECT_TRUE(tone.getNumVideoTracks(&n));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(tone.getMaxFrames(&maxFrames));
  double const expected = tone.getObj()->getMaxLength().doubleValue() * 29.97;
  // Two seconds times 29.97 is 59.94, so 59 and 60 both pass. The one frame covers rounding to a
  // whole number, and the relative part covers the small gap between 29.97 and the exact rate
  // 30000/1001.
  EXPECT_NEAR(maxFrames, expected, 1.0 + expected * 1e-5);
  EXPECT_FALSE(tone.getMediaType(5, nullptr));   // no such media

  // A new, empty clip whose first frame is 100 is 100 frames long.
  vxtest::TempDir dir;
  std::string path = dir / "first.mov";
  CClipFile clip(false);
  ASSERT_TRUE(clip.create(path.c_str(), true, vxFrmRate25, nullptr, ziRozidFileMov));
  clip.getObj()->endMorph();   // as adding media would
  unsigned first = 0, length = 0;
  EXPECT_TRUE(clip.setFirstFrame(100));
  EXPECT_TRUE(clip.getFirstFrame(&first));
  EXPECT_EQ(first, 100u);
  EXPECT_TRUE(clip.getLength(&length));
  EXPECT_EQ(length, 100u);
  EXPECT_TRUE(clip.close(true));

  // Without a clip every query gives its failure value.
  CClipFile empty(false);
  // Starts at 7, not 0, so that the zero expected after a failed query must have been written by
  // that query.
  unsigned out = 7;
  // These getters share one signature, so a member pointer lets a single loop check that each
  // returns false and writes 0.
  struct Query {
    char const* name;
    bool (CClipFile::*get)(unsigned*) const;
  } const queries[] = {{"in", &CClipFile::getDefaultIn},    {"out", &CClipFile::getDefaultOut},
                       {"length", &CClipFile::getLength},   {"max", &CClipFile::getMaxFrames},
                       {"video", &CClipFile::getNumVideoTracks}, {"audio", &CClipFile::getNumAudioTracks}};
  for (Query const& q : queries) {
    // Set again on each pass, since the query before has left a 0 here.
    out = 7;
    EXPECT_FALSE((empty.*q.get)(&out)) << q.name;
    EXPECT_EQ(out, 0u) << q.name;
  }
  // Unlike the getters in the table, this one succeeds without a clip and reports frame 0.
  EXPECT_TRUE(empty.getFirstFrame(&out));
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(empty.getFrameRate(), vxFrmRateInvalid);
  // With no clip there is no media that could be missing, so the answer is true.
  EXPECT_TRUE(empty.isMediaPresent());
  EXPECT_EQ(empty.getVideoAfd(0), 255);
  EXPECT_EQ(empty.getUmid(), nullptr);
  VxTcData tc;
  EXPECT_FALSE(empty.getTimecode(tc));
  EXPECT_TRUE(tc.IsInvalid());
  // The error text is cut to the caller's buffer like a path.
  char small[4];
  // Filled with a visible character, so the comparison below also shows that the cut text was
  // terminated.
  memset(small, 'x', sizeof(small));
  EXPECT_FALSE(empty.getClipPath(small, sizeof(small)));
  // Four bytes leave room for three characters of the text and the terminator.
  EXPECT_STREQ(small, "**E");
  char name[256];
  EXPECT_FALSE(empty.getClipName(name));
  EXPECT_STREQ(name, "**ERROR**");
}

TEST(ClipPropertyNames, BundleNamesToDefaultMovies) {
  // The size is what the function is told, and may be less than the real 64 bytes. With 12,
  // "/clips/news/" loses its slash and then just fits, 11 characters and the terminator, but the
  // movie name no longer does; the call fails and the slash stays off. "b.MXF" shows that the
  // extension matches in either case and that the movie gets a lowercase one.
  struct Case {
    char const* name;
    unsigned size;
    bool ok;
    char const* result;
  } const cases[] = {
      {"/clips/news.mxf/", 64, true, "/clips/news.mxf/news.mxf"},
      {"/clips/news", 64, true, "/clips/news/news.mxf"},
      {"a/b.MXF", 64, true, "a/b.MXF/b.mxf"},
      {"news.mxf", 64, false, "news.mxf"},
      {"/clips/news/", 12, false, "/clips/news"},
      {"/", 64, false, "/"},
      {"", 64, false, ""},
  };
  for (Case const& c : cases) {
    // The function edits the name in place, so each case works on a writable copy.
    char name[64];
    snprintf(name, sizeof(name), "%s", c.name);
    EXPECT_EQ(CClipFile::mapBundleNameToDefaultName(name, c.size), c.ok) << c.name;
    EXPECT_STREQ(name, c.result) << c.name;
  }
  EXPECT_FALSE(CClipFile::mapBundleNameToDefaultName(nullptr, 10));

  // 512 and 608 lines, 32 more than 480 and 576, give the same scan as those; 486 matches no entry
  // and gives 0.
  struct Lines {
    unsigned lines;
    VxVideoScan scan;
  } const scans[] = {{1080, static_cast<VxVideoScan>(1)}, {720, static_cast<VxVideoScan>(2)},
                     {480, static_cast<VxVideoScan>(3)},  {512, static_cast<VxVideoScan>(3)},
                     {576, static_cast<VxVideoScan>(4)},  {608, static_cast<VxVideoScan>(4)},
                     {486, static_cast<VxVideoScan>(0)}};
  for (Lines const& l : scans) EXPECT_EQ(CClipFile::getVideoScan(l.lines), l.scan) << l.lines;
  // Rates 1 to 8 must map to a video rate and back to themselves. 0 and 9 lie just outside that
  // range and must give unknown, which has no way back.
  for (unsigned r = 0; r < 10; ++r) {
    MediaVideoRate v = CClipFile::getVideoRate(static_cast<VxFrameRate>(r));
    EXPECT_EQ(v == videoRateUnknown, r == 0 || r > 8) << r;
    if (v) {
      EXPECT_EQ(CClipFile::getFrameRate(v), static_cast<VxFrameRate>(r));
    }
  }
  EXPECT_EQ(CClipFile::getReferenceFieldRate(0), 3u);
}

// A track that is only an index and an encoding.
class KlvTrack : public MediaTrackDesc {
public:
  KlvTrack(unsigned index, MediaEncodingType encoding) : index_(index), encoding_(encoding) {}
  // From here on the answers are inert; only indexOf and getEncoding tell one of these tracks from
  // another.
  MediaClipDesc* createClip(MediaClipParam const&, OpResult&) override { return nullptr; }
  MediaObj* getObj() override { return nullptr; }
  MediaObj const* getObj() const override { return nullptr; }
  OpResult setParam(MediaTrackDesc const&) override { return OpResult(); }
  OpResult setParam(MediaClipParam const&) override { return OpResult(); }
  unsigned getNumClips() const override { return 0; }
  MediaClipDesc* getClip(unsigned) override { return nullptr; }
  MediaClipDesc const* getClip(unsigned) const override { return nullptr; }
  unsigned indexOf() const override { return index_; }
  FixedPoint<16u> getMaxLength() const override { return FixedPoint<16u>(0); }
  MediaEncodingType getEncoding() const override { return encoding_; }

private:
  unsigned index_;
  MediaEncodingType encoding_;
};

TEST(ClipKlvTransport, OneTrackOfEachKind) {
  CClipFile clip(false);
  KlvTrack anc1(3, encodingS436mAnc), anc2(5, encodingS436mAnc), vbi(4, encodingS436mVbi), video(0, encodingMpeg);
  // The steps run in order on one clip and build on each other: the refusal of anc2 depends on
  // anc1 having been chosen before it.
  struct Step {
    KlvTrack const* track;
    bool on;
    bool result;
  } const steps[] = {
      {&anc1, true, true},    // the first ANC track is chosen
      {&anc2, true, false},   // a second one cannot be
      {&anc2, false, true},   // unchoosing it succeeds and keeps the first
      {&vbi, true, true},     {&video, true, false}, {&video, false, true},
  };
  for (Step const& s : steps) EXPECT_EQ(clip.setKlvTransport(*s.track, s.on), s.result) << s.track->indexOf();
  EXPECT_TRUE(clip.getKlvTransport(anc1));
  EXPECT_FALSE(clip.getKlvTransport(anc2));
  EXPECT_TRUE(clip.getKlvTransport(vbi));
  EXPECT_FALSE(clip.getKlvTransport(video));
  // Letting go of the chosen ANC track frees its place, so the second one, refused earlier, can
  // now be taken.
  EXPECT_TRUE(clip.setKlvTransport(anc1, false));
  EXPECT_TRUE(clip.setKlvTransport(anc2, true));
  EXPECT_FALSE(clip.setKlvTransport(vxPlrTrackVbi, 0, true));   // no clip, no track
}

TEST_F(ClipPropertiesTest, RefusedAfdIsReported) {
  ASSERT_TRUE(clipMovies().ok);
  CClipFile clip(false);
  ASSERT_TRUE(clip.load(clipMovies().mxf.c_str(), true, fileTypeUnknown));
  // Capturing starts after the load, so the count below covers only the two AFD calls.
  vxtest::LogCapture log;
  EXPECT_FALSE(clip.setVideoAfd(0, 0x9));
  EXPECT_TRUE(log.has("Cannot set SMPTE 2016 Aspect ratio description: 0x9\n"));
  EXPECT_FALSE(clip.setVideoAfd(1, 0x9));   // no such track: nothing said
  // One line in total: the refused value was reported and the missing track was not.
  EXPECT_EQ(log.count("Cannot set"), 1u);
}

TEST(ClipAgent, PropertiesAndReports) {
  // The id that comes back may differ from the one asked: 0x60000009 is answered under 0x70000001
  // with all bits set. For 0x10000005 the value follows the constructor's flag.
  struct Case {
    bool adjusted;
    uint32_t id;
    uint32_t answeredId;
    unsigned value;
  } const asked[] = {
      {true, 0x10000005, 0x10000005, 1}, {false, 0x10000005, 0x10000005, 0},
      {false, 0x10000004, 0x10000004, 0}, {false, 0x10000002, 0x10000002, 0},
      {false, 0x60000009, 0x70000001, 0xffffffffu},
  };
  for (Case const& c : asked) {
    CClipFile clip(c.adjusted);
    GenericProperty<MediaAgentPropId> p = clip.impl().getProperty(static_cast<MediaAgentPropId>(c.id));
    EXPECT_EQ(static_cast<uint32_t>(p.propId()), c.answeredId) << std::hex << c.id;
    EXPECT_EQ(p.uintValue(), c.value) << std::hex << c.id;
    EXPECT_EQ(MediaAgent(&clip.impl()).needsAdjustedOffsets(), c.adjusted);
  }
  // answerProperty has three results, 0, 1 and 2, while setProperty is true only for 1; so
  // 0x10000002, answered with 2, counts as not set.
  struct Report {
    uint32_t id;
    unsigned value;
    unsigned answer;
  } const reports[] = {
      {6, 0, 1}, {0x10000002, 0, 2}, {0x70000003, 3, 1}, {0x70000003, 300, 1}, {0x10000004, 0, 0},
  };
  CClipFile clip(false);
  for (Report const& r : reports) {
    MediaAgentPropId const id = static_cast<MediaAgentPropId>(r.id);
    // The id fixes the type of its value, so the property is built to match: unsigned ids carry
    // the table's value, bool ids carry false, and others carry the id alone.
    unsigned const type = GenericProperty<MediaAgentPropId>::typeOf(id);
    GenericProperty<MediaAgentPropId> p = type == BaseProperty::typeUnsigned ? GenericProperty<MediaAgentPropId>(id, r.value)
                                          : type == BaseProperty::typeBool   ? GenericProperty<MediaAgentPropId>(id, false)
                                                                               : GenericProperty<MediaAgentPropId>(id);
    // Stops here if construction changed the id, because the answers below would then belong to
    // another property.
    ASSERT_EQ(p.propId(), id);
    EXPECT_EQ(clip.impl().answerProperty(p), r.answer) << std::hex << r.id;
    EXPECT_EQ(clip.impl().setProperty(p), r.answer == 1) << std::hex << r.id;
  }
}

}  // namespace
