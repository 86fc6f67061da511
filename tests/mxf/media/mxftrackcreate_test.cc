// Tracks of a new MXF file: who may create them (a writable movie being
// morphed), the encodings the D-10 and RDD 9 styles accept from another
// movie's track, the track count, the clips a track makes (from parameters,
// from another movie's clip, embedded 436M data) with the containment
// rules, the AFD and NAL-prefix properties, the aspect ratio written into
// the picture descriptor, and the changes passed on to the track of an
// external MXF file.
#include <gtest/gtest.h>

#include <string>

#include "foundation/autorefptr.h"
#include "media/mediacoreerror.h"
#include "mxf/lookups/mxfexternallookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfcreate_testutil.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxftrackcreate_test {

using M = MxfTypes;
using namespace mxfcreatetest;

// A header in memory with a file package described by a picture descriptor
// of the display size given, and a material package track playing it.
struct PictureHeader {
  // A stored size of 0 is derived: from the display size if one is given, else 720 x 576. So
  // (1440, 1080) writes 1440 x 1080 as both display and stored size, while (0, 0, 1920, 1080)
  // stores 1920 x 1080 and leaves the display items out, which lets a test reach the fallback to
  // the stored size.
  PictureHeader(unsigned dpyW, unsigned dpyH, unsigned storedW = 0, unsigned storedH = 0)
      : root(new MxfRootNode(mxfnodetest::memFile("", "pict.mxf"), nullptr, false)) {
    auto* part = new MxfHeaderPartNode(*root);
    new MxfPrimerPackNode(part);
    auto* preface = new MxfPrefaceNode(part);
    preface->createSmd();
    MxfSourcePkgNode* src = preface->createSourcePkg();
    M::UmidPair const umid(root->getIdRegistry(), M::UmidPicture);
    // The file package needs its UMID before the loop, since the material clip copies it from
    // there to point at the package.
    src->setPackageUmid(&umid);
    desc = new MxfYcDescNode(src);
    desc->setStoredWidth(storedW ? storedW : (dpyW ? dpyW : 720));
    desc->setStoredHeight(storedH ? storedH : (dpyH ? dpyH : 576));
    if (dpyW) desc->setDpyWidth(dpyW);
    if (dpyH) desc->setDpyHeight(static_cast<int>(dpyH));
    // Pass 0 builds the file package's track and pass 1 the material package's. Both get track ID
    // 1 and one clip of 25 units at 25 a second, that is one second.
    for (int side = 0; side < 2; ++side) {
      MxfGenericPkgNode* pkg = side == 0 ? static_cast<MxfGenericPkgNode*>(src) : preface->getMaterialPkg();
      MxfTimeTrackNode* t = pkg->createTrack(1);
      t->setEditRate(M::Rational(25, 1));
      MxfSequenceNode* seq = t->createSequence();
      seq->setDataDef(M::pictEssenceTrack);
      MxfSourceClipNode* clip = seq->createClip();
      clip->setDataDef(M::pictEssenceTrack);
      clip->setDuration(25);
      if (side == 0) {
        // A zero package UMID with track 0 ends the chain of references: the file package is the
        // origin of the essence and points at nothing further.
        clip->setPackageUmidZero();
        clip->setTrackId(0);
      } else {
        // The material clip names track 1 of the file package, so that a description starting at
        // the material track can reach the picture descriptor.
        clip->setPackageUmid(src->getPackageUmid());
        clip->setTrackId(1);
        mat = t;
      }
    }
  }

  // The root holds the tree, while desc and mat are plain pointers into it. The tests declare the
  // header before the movie whose track uses it, so that the tree is destroyed after that movie.
  AutoPtr<MxfRootNode> root;
  MxfYcDescNode* desc = nullptr;
  MxfTimeTrackNode* mat = nullptr;
};

// A video track of the movie that knows its material-package track.
MxfTrackDesc* pictureTrack(Movie& m, PictureHeader& h) {
  OpResult made;
  MxfTrackDesc* t = m.obj->addTrack(new MxfTrackDesc(0, *m.obj, h.mat, made));
  made.discard();
  return t;
}

// Numerator and denominator are compared one by one, not as a quotient. 1440/1080 would not pass
// for 4/3, so the tests also prove that the fraction written is reduced.
bool isRatio(M::Rational const& r, long long num, long long den) {
  return r.getNumerator64() == num && r.getDenominator64() == den;
}

// ---- who may create tracks ----

TEST(MxfTrackCreate, OnlyAWritableMovieBeingMorphedGetsTracks) {
  // Each case breaks one of the two conditions and keeps the other, so neither can stand in for
  // the other. A reader is refused even inside a morph, and the two refusals differ in their code.
  struct Case {
    char const* what;
    bool writable, morphing;
    int code;
  } const cases[] = {
      {"a reader", false, true, MediaCoreOpSubsystem::fileNotWritable},
      {"a writer outside a morph", true, false, MediaCoreOpSubsystem::internalError},
  };
  Source source(videoParam());
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Movie m(mxfStyleGeneric, c.writable, "/out/new.mxf");
    if (c.morphing) m.morph();
    // This track is added past createTrack(), so the movie starts with one. The count of 1 after
    // each refusal shows that nothing was added or removed.
    m.track(videoParam());
    // Form 0 asks with parameters and form 1 with another movie's track; both overloads have to
    // refuse alike.
    for (int form = 0; form < 2; ++form) {
      OpResult r;
      MediaTrackDesc* t = form == 0 ? m.obj->createTrack(videoParam(), r) : m.obj->createTrack(*source.track, r);
      EXPECT_EQ(nullptr, t);
      EXPECT_EQ(OpResult::WarningType, r.getType());
      EXPECT_EQ(c.code, r.getCode());
      // The refusal is a warning that carries its code alone, without a text, unlike the error for
      // an encoding that a style does not allow.
      EXPECT_EQ("", textOf(r));
      r.discard();
      EXPECT_EQ(1u, m.obj->getNumTracks());
    }
  }
}

// The first refusal outside a morph says so; the process says it once.
TEST(MxfTrackCreate, MorphingNotSetIsLoggedOncePerProcess) {
  // The message is counted over the life of the process. A refusal in an earlier test would
  // already have used it up, so the body needs a process of its own.
  if (vxtest::ranInFreshProcess()) return;
  vxtest::LogCapture log;
  ASSERT_TRUE(log.ok());
  Movie m(mxfStyleGeneric, true, "/out/new.mxf");
  for (int i = 0; i < 3; ++i) {
    OpResult r;
    EXPECT_EQ(nullptr, m.obj->createTrack(videoParam(), r));
    r.discard();
  }
  // Changing the track count outside a morph is refused as well. The count of one message below
  // covers this call and the three before it, so both methods share the same once-only message.
  m.obj->setNumTracks(2);
  EXPECT_EQ(0u, m.obj->getNumTracks());
  EXPECT_EQ(1u, log.count("morphing not set."));
  // The message names the method that was refused first, here createTrack().
  EXPECT_TRUE(log.has("createTrack: morphing not set."));
}

// The encoding that is judged comes from the source track's clip. The strict styles turn down what
// they do not list, and a source without a clip is turned down too, named "?encoding" in the text.
// The generic style takes both a DV track and one of unknown encoding.
TEST(MxfTrackCreate, StrictStylesTakeOnlyTheirEncodings) {
  struct Case {
    MxfFormatStyle style;
    MediaEncodingType encoding;  // of the source's clip; unknown: no clip
    bool taken;
    // The whole text expected: the path of the new movie, not of the source, then the encoding and
    // the style by name. It stays empty where the track is taken.
    char const* text;
  } const cases[] = {
      {mxfStyleEvtr, encodingDv, false, "/out/new.mxf: dv track not allowed in evtr style clip"},
      {mxfStyleRdd9, encodingAvc, false, "/out/new.mxf: avc track not allowed in rdd9 style clip"},
      {mxfStyleLowLatencyRdd9, encodingDnxhd, false, "/out/new.mxf: dnxhd track not allowed in lowLatencyRdd9 style clip"},
      {mxfStyleRdd9, encodingUnknown, false, "/out/new.mxf: ?encoding track not allowed in rdd9 style clip"},
      {mxfStyleEvtr, encodingPcm, true, ""},
      {mxfStyleRdd9, encodingMpeg, true, ""},
      {mxfStyleRdd9, encodingS436mAnc, true, ""},
      {mxfStyleGeneric, encodingDv, true, ""},
      {mxfStyleGeneric, encodingUnknown, true, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(MediaNames::get(c.encoding)) + " in style " + std::to_string(c.style));
    Movie from(mxfStyleGeneric, false, "/media/from.mxf");
    // PCM needs sound parameters; the other encodings, 436M data included, go in with video
    // parameters, and the data type of the new track is compared with these.
    MediaClipParam p = c.encoding == encodingPcm ? soundParam() : videoParam(c.encoding);
    MxfTrackDesc* source = from.track(p);
    // For the unknown encoding no clip is added at all, so this is the case of a source that has
    // nothing to judge by.
    if (c.encoding != encodingUnknown) source->addClip(new MxfMediaClip(*source, p))->setEncoding(c.encoding);
    Movie m(c.style, true, "/out/new.mxf");
    m.morph();
    OpResult r;
    MediaTrackDesc* t = m.obj->createTrack(*source, r);
    if (c.taken) {
      ASSERT_NE(nullptr, t);
      EXPECT_TRUE(r.success());
      EXPECT_EQ(1u, m.obj->getNumTracks());
      EXPECT_EQ(p.dataType, t->getType());
      EXPECT_EQ(p.width, t->getWidth());
      EXPECT_TRUE(m.obj->isModified());
    } else {
      EXPECT_EQ(nullptr, t);
      // An encoding that is not allowed gives an error, where a missing morph or a movie that is
      // not writable gives just a warning.
      EXPECT_EQ(OpResult::ErrorType, r.getType());
      EXPECT_EQ(MediaCoreOpSubsystem::operationUnsupported, r.getCode());
      EXPECT_EQ(c.text, textOf(r));
      EXPECT_EQ(0u, m.obj->getNumTracks());
    }
    r.discard();
  }
}

// Tracks are appended: the sound track made first stays at index 0 and the picture track made
// second gets index 1. Both calls share one result, which has to show success after each of them.
TEST(MxfTrackCreate, TrackFromParametersIsTheNewLastTrack) {
  Movie m(mxfStyleGeneric, true, "/out/new.mxf");
  m.morph();
  OpResult r;
  MediaTrackDesc* first = m.obj->createTrack(soundParam(), r);
  ASSERT_TRUE(r.success());
  MediaTrackDesc* second = m.obj->createTrack(videoParam(encodingMpeg, 1920, 1080), r);
  ASSERT_TRUE(r.success());
  ASSERT_EQ(2u, m.obj->getNumTracks());
  EXPECT_EQ(first, m.obj->getTrack(0u));
  EXPECT_EQ(second, m.obj->getTrack(1u));
  EXPECT_EQ(dataTypeAudio, first->getType());
  EXPECT_EQ(1u, second->indexOf());
  EXPECT_EQ(1920u, second->getWidth());
  // Parameters describe the track only. It has no clip until createClip() is called on it.
  EXPECT_EQ(0u, second->getNumClips());
}

// ---- the track count ----

// A track that counts its deletion.
struct NotedTrack : MxfTrackDesc {
  // The counter is a reference to an integer of the test, so a deletion can still be seen when the
  // track is gone.
  NotedTrack(MxfMediaObj& obj, int& deleted) : MxfTrackDesc(obj, videoParam()), gone(deleted) {}
  ~NotedTrack() override { ++gone; }
  int& gone;
};

TEST(MxfTrackCreate, TrackCountCutsFromTheEndAndGrowsWithEmptyWriterTracks) {
  Movie m(mxfStyleGeneric, true, "/out/new.mxf");
  int deleted[4] = {0, 0, 0, 0};
  // Four tracks, each with a counter of its own, so that the test can tell which ones a cut
  // deletes and that it deletes them once.
  for (int& d : deleted) m.obj->addTrack(new NotedTrack(*m.obj, d));
  MxfTrackDesc* kept0 = m.obj->getNativeTrack(0);
  MxfTrackDesc* kept1 = m.obj->getNativeTrack(1);

  // Outside a morph nothing happens.
  m.obj->setNumTracks(2);
  EXPECT_EQ(4u, m.obj->getNumTracks());

  m.morph();
  m.obj->setNumTracks(2);
  ASSERT_EQ(2u, m.obj->getNumTracks());
  // Cutting from four to two deletes the tracks at 2 and 3 and spares those at 0 and 1, so tracks
  // are removed from the end.
  EXPECT_EQ(0, deleted[0]);
  EXPECT_EQ(0, deleted[1]);
  EXPECT_EQ(1, deleted[2]);
  EXPECT_EQ(1, deleted[3]);
  EXPECT_TRUE(m.obj->isModified());

  // Growing back to four does not bring the old tracks back. The first two stay the same objects
  // and two new ones follow them.
  m.obj->setNumTracks(4);
  ASSERT_EQ(4u, m.obj->getNumTracks());
  EXPECT_EQ(kept0, m.obj->getNativeTrack(0));
  EXPECT_EQ(kept1, m.obj->getNativeTrack(1));
  for (unsigned i = 2; i < 4; ++i) {
    MxfTrackDesc* t = m.obj->getNativeTrack(i);
    // A failed cast shows that the track is a newly made one and not a NotedTrack that survived
    // the cut.
    EXPECT_EQ(nullptr, dynamic_cast<NotedTrack*>(t));
    EXPECT_TRUE(t->isValid());
    EXPECT_EQ(0u, t->getNumClips());
    EXPECT_EQ(i, t->indexOf());
    // The new tracks have no material-package track behind them yet, though they already count as
    // valid.
    EXPECT_EQ(nullptr, t->getMatPkgTrk());
  }
}

// ---- clips ----

TEST(MxfTrackCreate, ClipsFromParametersAndEmbedded436mData) {
  struct Case {
    char const* what;
    MediaFileType fileType;
    MediaEncodingType encoding;
    MediaContainment intended;
    int type, code;
    char const* text;
    // The movie's containment after the refusal. It can change although no clip is made: undecided
    // 436M data settles it as embedded before the parameters are refused, while another file type
    // leaves it undecided.
    MediaContainment intendedAfter;
  } const cases[] = {
      // Only 436M data is embedded from bare parameters.
      {"mxf pcm", fileTypeMxf, encodingPcm, containmentEmbedded, OpResult::WarningType,
       MediaCoreOpSubsystem::internalError, "", containmentEmbedded},
      {"mxf 436M in a byRef movie", fileTypeMxf, encodingS436mVbi, containmentByRef, OpResult::ErrorType,
       MediaCoreOpSubsystem::operationUnsupported, "Unable to create OP-1b with internal essence", containmentByRef},
      // The containment is settled first; an ANC clip whose samples cannot
      // hold more than a line count is then refused by its parameters.
      {"mxf 436M, containment undecided", fileTypeMxf, encodingS436mAnc, MediaContainment(0), OpResult::ErrorType,
       MediaCoreOpSubsystem::internalError, "", containmentEmbedded},
      {"another file type by reference", fileTypeWav, encodingPcm, containmentByRef, OpResult::WarningType,
       MediaCoreOpSubsystem::internalError, "expected embedded containment", containmentByRef},
      {"another file type, containment undecided", fileTypeDv, encodingDv, MediaContainment(0),
       OpResult::WarningType, MediaCoreOpSubsystem::internalError, "expected embedded containment",
       MediaContainment(0)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Movie m(mxfStyleGeneric, true, "/out/new.mxf");
    m.morph();
    m.obj->setIntendedContainment(c.intended);
    // The helper sets a file type of its own, so the one under test is put in afterwards. It
    // decides the path taken: MXF parameters are judged by encoding and containment, other file
    // types must find embedded containment.
    MediaClipParam p = c.encoding == encodingPcm ? soundParam() : dataParam(c.encoding);
    p.fileType = c.fileType;
    MxfTrackDesc* t = m.track(p);
    OpResult r;
    EXPECT_EQ(nullptr, t->createClip(p, r));
    EXPECT_EQ(c.type, r.getType());
    EXPECT_EQ(c.code, r.getCode());
    EXPECT_EQ(c.text, textOf(r));
    r.discard();
    // A refused clip must not stay behind on the track, whichever step refused it.
    EXPECT_EQ(0u, t->getNumClips());
    EXPECT_EQ(c.intendedAfter, m.obj->getIntendedContainment());
  }
}

TEST(MxfTrackCreate, ClipFromParametersWithoutAWriterOfTheirFormat) {
  Movie m(mxfStyleGeneric, true, "/out/new.mxf");
  m.morph();
  // The containment is set to embedded first; otherwise the request would end at "expected
  // embedded containment" and not reach the search for a writer.
  m.obj->setIntendedContainment(containmentEmbedded);
  MediaClipParam p = videoParam(encodingMpeg);
  // Program streams have neither reader nor writer.
  p.fileType = fileTypeMps;
  MxfTrackDesc* t = m.track(p);
  // Capturing starts after the track is made, so the log holds what createClip() itself writes.
  vxtest::LogCapture log;
  OpResult r;
  EXPECT_EQ(nullptr, t->createClip(p, r));
  EXPECT_TRUE(r.failure());
  r.discard();
  // The clip's description is taken from a template media of the parameters' own format. When that
  // cannot be made, the log names the encoding and the track stays without a clip.
  EXPECT_TRUE(log.has("createClip: failed to create template mpeg media\n")) << log.text();
  EXPECT_EQ(0u, t->getNumClips());
}

// A writer of the parameters' own format, held in memory, describes the
// clip; the new clip embeds that essence.
TEST(MxfTrackCreate, ClipFromParametersThroughAWriterOfTheirFormat) {
  vxtest::TempDir dir;
  std::string const out = dir.file("new.mxf", "");
  Movie m(mxfStyleGeneric, true, out);
  m.morph();
  m.obj->setIntendedContainment(containmentEmbedded);
  MediaClipParam p = soundParam();
  p.fileType = fileTypeWav;
  // WAV files hold little-endian PCM, so the parameters have to agree with the format whose writer
  // describes the clip.
  p.endian = endianLittle;
  MxfTrackDesc* t = m.track(p);
  OpResult r;
  MediaClipDesc* clip = t->createClip(p, r);
  ASSERT_NE(nullptr, clip) << (r.getNote() ? vxtest::str(r.getNote()->toString()) : "");
  EXPECT_TRUE(r.success());
  ASSERT_EQ(1u, t->getNumClips());
  EXPECT_EQ(containmentEmbedded, clip->getContainer());
  EXPECT_EQ(encodingPcm, clip->getEncoding());
  EXPECT_EQ(48000u, clip->getSampleRate());
  EXPECT_EQ(1u, clip->getNumEdits());
  // The media ID leads to the path of the new movie itself, which is what embedding means here: no
  // second file is named.
  EXPECT_EQ(out, m.obj->getPath(clip->getMediaId()));
}

TEST(MxfTrackCreate, ClipFromAnotherMoviesClip) {
  // The containment asked for and the one made are kept apart because the style can overrule the
  // request: low latency asked by reference still embeds. A reference copy is expected only where
  // the clip really stays by reference and its source already has media, here up to offset 96000.
  struct Case {
    char const* what;
    MxfFormatStyle style;
    MediaContainment asked, made;
    unsigned long long sourceEnd;  // 0: the source has no media yet
    bool referenceCopy;
    char const* mediaPath;
  } const cases[] = {
      {"embedded", mxfStyleGeneric, containmentEmbedded, containmentEmbedded, 0, false, "new.mxf"},
      {"by reference to media", mxfStyleGeneric, containmentByRef, containmentByRef, 96000, true, "source.mxf"},
      {"by reference, no media yet", mxfStyleGeneric, containmentByRef, containmentByRef, 0, false, "source.mxf"},
      // A low-latency file carries its essence in itself.
      {"low latency by reference", mxfStyleLowLatency, containmentByRef, containmentEmbedded, 96000, false,
       "new.mxf"},
  };
  // The first media file of a movie names itself only once it exists.
  vxtest::TempDir dir;
  std::string const out = dir.file("new.mxf", ""), from = dir.file("source.mxf", "");
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Source source(soundParam(), from, 2, c.sourceEnd);
    Movie m(c.style, true, out);
    m.morph();
    // The track has the same sound parameters as the source clip, since a differing data type
    // would have the clip refused.
    MxfTrackDesc* t = m.track(soundParam());
    OpResult r;
    MediaClipDesc* clip = t->createClip(*source.clip, c.asked, r);
    ASSERT_NE(nullptr, clip) << (r.getNote() ? vxtest::str(r.getNote()->toString()) : "");
    EXPECT_TRUE(r.success());
    ASSERT_EQ(1u, t->getNumClips());
    MxfClipDesc* made = t->getMxfClip(0);
    EXPECT_EQ(clip, made);
    EXPECT_EQ(0u, made->indexOf());
    EXPECT_EQ(c.made, made->getContainer());
    EXPECT_EQ(1u, made->getNumEdits());
    EXPECT_EQ(encodingPcm, made->getEncoding());
    EXPECT_EQ(48000u, made->getSampleRate());
    // An embedded clip names the new movie as its media file, a clip by reference names the
    // source's file.
    EXPECT_EQ(dir / c.mediaPath, m.obj->getPath(made->getMediaId()));
    ASSERT_NE(nullptr, made->getMxfLookup());
    EXPECT_EQ(c.referenceCopy, made->getMxfLookup()->isReferenceCopy());
    // The end of the source's media reaches the new clip's lookup in each case, also for low
    // latency, where the clip is embedded although 96000 was reached in the source.
    EXPECT_EQ(c.sourceEnd, made->getMxfLookup()->getSummary().endOffset);
    EXPECT_TRUE(m.obj->isModified());
  }
}

// A movie that cannot name its media files.
class NamelessObj : public MxfMediaObj {
public:
  NamelessObj() : MxfMediaObj(AutoRefPtr<BasicFileIO>(), mxfStyleGeneric, false) {}
  // Without a path a clip by reference has nothing to point at, so createClip() must fail after it
  // has begun the clip.
  char const* getPath(MediaIdRec*) const override { return nullptr; }
};

TEST(MxfTrackCreate, AClipThatFailsALaterStepIsNotKept) {
  // The source's data type differs from the track's: its parameters are
  // refused.
  {
    Source source(videoParam());
    Movie m(mxfStyleGeneric, true, "/out/new.mxf");
    m.morph();
    // A sound track is offered a video clip. The containment is valid, so it is the data type that
    // has the clip refused.
    MxfTrackDesc* t = m.track(soundParam());
    OpResult r;
    EXPECT_EQ(nullptr, t->createClip(*source.clip, containmentEmbedded, r));
    EXPECT_EQ(OpResult::WarningType, r.getType());
    r.discard();
    EXPECT_EQ(0u, t->getNumClips());
  }
  // The source's media file has no path to refer to.
  NamelessObj* nameless = new NamelessObj;
  MxfTrackDesc* st = nameless->addTrack(new MxfTrackDesc(*nameless, soundParam()));
  MxfClipDesc* sc = st->addClip(new MxfMediaClip(*st, soundParam()));
  // The source clip gets a lookup and accepted parameters, so that the missing path is what
  // remains to fail.
  sc->setLookup(new CountingLookup(*sc));
  ASSERT_TRUE(sc->setParam(soundParam()));
  {
    Movie m(mxfStyleGeneric, true, "/out/new.mxf");
    m.morph();
    MxfTrackDesc* t = m.track(soundParam());
    OpResult r;
    EXPECT_EQ(nullptr, t->createClip(*sc, containmentByRef, r));
    EXPECT_EQ(OpResult::WarningType, r.getType());
    EXPECT_EQ(MediaCoreOpSubsystem::internalError, r.getCode());
    r.discard();
    EXPECT_EQ(0u, t->getNumClips());
  }
  // The source is released after the block above, once the movie that was offered its clip is
  // gone. release() returns the references left, and the loop runs until there are none.
  while (nameless->release() > 0) {
  }
}

// ---- properties ----

TEST(MxfTrackCreate, AfdGivesTheAspectRatioAndItsClearingShowsThePlainOne) {
  Movie m;
  MxfTrackDesc* t = m.track(videoParam());
  // The call returns false because nothing was written to a descriptor, yet the track keeps the
  // value, as the next check shows.
  EXPECT_FALSE(t->setAspectRatio(aspectOther));  // no picture descriptor to write
  EXPECT_EQ(aspectOther, t->getAspectRatio());
  struct Step {
    unsigned afd;
    MediaAspectRatio shown;
  } const steps[] = {{0x0C, aspect16x9}, {0x08, aspect4x3}, {0x0D, aspect16x9}, {255, aspectOther}};
  for (Step const& s : steps) {
    SCOPED_TRACE(s.afd);
    ASSERT_TRUE(t->setLocalProperty(MediaProperty(MediaPropertyEnum::propAfdValue, s.afd)));
    EXPECT_EQ(s.shown, t->getAspectRatio());
    ASSERT_NE(nullptr, t->getProperty(MediaPropertyEnum::propAfdValue));
    // The property reads back as it was given, also the 255 that clears it.
    EXPECT_EQ(s.afd, t->getProperty(MediaPropertyEnum::propAfdValue)->uintValue());
  }
  // A sound track keeps no aspect ratio from AFD.
  MxfTrackDesc* sound = m.track(soundParam());
  ASSERT_TRUE(sound->setLocalProperty(MediaProperty(MediaPropertyEnum::propAfdValue, 0x0Cu)));
  EXPECT_EQ(aspectUnknown, sound->getAspectRatio());
}

TEST(MxfTrackCreate, NalUnitPrefixNoneIsStoredAsZeroAndAnotherIsRefused) {
  Movie m;
  MxfTrackDesc* t = m.track(videoParam(encodingAvc));
  // 0xFFFFFFFF means that there is no prefix. It is accepted but kept as 0, so a reader of the
  // property finds one value for "none".
  ASSERT_TRUE(t->setLocalProperty(MediaProperty(MediaPropertyEnum::propAvcNalUnitPrefix, 0xFFFFFFFFu)));
  ASSERT_NE(nullptr, t->getProperty(MediaPropertyEnum::propAvcNalUnitPrefix));
  EXPECT_EQ(0u, t->getProperty(MediaPropertyEnum::propAvcNalUnitPrefix)->uintValue());

  struct Case {
    unsigned prefix;
    bool taken;
  } const cases[] = {{0u, true}, {0xFFFFFFFFu, true}, {0x00000001u, false}, {0x12345678u, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.prefix);
    Movie from;
    MxfTrackDesc* source = from.track(videoParam(encodingAvc, 1920, 1080));
    ASSERT_TRUE(source->setProperty(MediaProperty(MediaPropertyEnum::propAvcNalUnitPrefix, c.prefix)));
    // Stored as given, so that the check sees it.
    source->getPropertiesForUpd()->set(MediaProperty(MediaPropertyEnum::propAvcNalUnitPrefix, c.prefix)).discard();
    Movie to;
    MxfTrackDesc* t2 = to.track(videoParam(encodingAvc));
    // Taking over another track's parameters checks its prefix first. Both forms of "none" pass; a
    // real prefix has the whole set refused.
    OpResult r = t2->setParam(*source);
    EXPECT_EQ(c.taken, r.success());
    // The width tells whether anything was taken: 1920 comes from the source, and 720 is what the
    // track had before, so a refusal leaves no part of the new parameters behind.
    EXPECT_EQ(c.taken ? 1920u : 720u, t2->getWidth());
    if (!c.taken) {
      EXPECT_EQ(OpResult::WarningType, r.getType());
      EXPECT_EQ(MediaCoreOpSubsystem::internalError, r.getCode());
    } else {
      ASSERT_NE(nullptr, t2->getProperty(MediaPropertyEnum::propAvcNalUnitPrefix));
      EXPECT_EQ(0u, t2->getProperty(MediaPropertyEnum::propAvcNalUnitPrefix)->uintValue());
    }
    r.discard();
  }
}

// ---- aspect ratio into the picture descriptor ----

TEST(MxfTrackCreate, AspectRatioIsWrittenIntoThePictureDescriptor) {
  // "Other" is worked out from the display size, or from the stored size without one, and reduced:
  // 1440 x 1080 divided by 360 gives 4/3, 720 x 576 divided by 144 gives 5/4, and 1920 x 1080
  // divided by 120 gives 16/9. The two named ratios are written as they are, whatever the size
  // says.
  struct Case {
    char const* what;
    unsigned dpyW, dpyH, storedW, storedH;
    MediaAspectRatio ratio;
    long long num, den;
  } const cases[] = {
      {"other over 1440 x 1080", 1440, 1080, 0, 0, aspectOther, 4, 3},
      {"other over 720 x 576", 720, 576, 0, 0, aspectOther, 5, 4},
      {"other over the stored size without a display size", 0, 0, 1920, 1080, aspectOther, 16, 9},
      {"4:3", 1920, 1080, 0, 0, aspect4x3, 4, 3},
      {"16:9", 720, 576, 0, 0, aspect16x9, 16, 9},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    PictureHeader h(c.dpyW, c.dpyH, c.storedW, c.storedH);
    Movie m;
    MxfTrackDesc* t = pictureTrack(m, h);
    ASSERT_EQ(dataTypeVideo, t->getType());
    EXPECT_TRUE(t->setAspectRatio(c.ratio));
    EXPECT_TRUE(isRatio(h.desc->getAspectRatio(), c.num, c.den)) << vxtest::str(h.desc->getAspectRatio().toString());
    EXPECT_TRUE(m.obj->isModified());
    // The same value again changes nothing.
    EXPECT_FALSE(t->setAspectRatio(c.ratio));
  }
}

TEST(MxfTrackCreate, AspectRatioThatCannotBeWritten) {
  // No size at all: "Other" is not written.
  {
    PictureHeader h(0, 0);
    // The header falls back to 720 x 576 when no size is given, so the stored size has to be set
    // to zero by hand.
    h.desc->setStoredWidth(0);
    h.desc->setStoredHeight(0);
    Movie m;
    OpResult made;
    MxfTrackDesc* t = m.obj->addTrack(new MxfTrackDesc(0, *m.obj, h.mat, made));
    made.discard();
    // A known ratio is put in after the track is built, so that an unwanted write by the calls
    // below would show.
    h.desc->setAspectRatio(M::Rational(4, 3));
    EXPECT_FALSE(t->setAspectRatioIntern(aspectOther));
    EXPECT_TRUE(isRatio(h.desc->getAspectRatio(), 4, 3));
    // "Unknown" leaves the item as it is.
    EXPECT_TRUE(t->setAspectRatioIntern(aspectUnknown));
    EXPECT_TRUE(isRatio(h.desc->getAspectRatio(), 4, 3));
  }
  // A sound track has none.
  Movie m;
  MxfTrackDesc* sound = m.track(soundParam());
  EXPECT_FALSE(sound->setAspectRatio(aspect16x9));
  EXPECT_FALSE(sound->setAspectRatio(aspect16x9, AspectRatio::ViaAFD()));
  EXPECT_EQ(aspectUnknown, sound->getAspectRatio());
  // Refused calls must not mark the movie as changed, or it would seem to need saving.
  EXPECT_FALSE(m.obj->isModified());
}

// ---- changes passed on to an external file's track ----

TEST(MxfTrackCreate, ChangesReachTheExternalFilesTrack) {
  // The essence movie outlives the wrapper, whose lookup holds it.
  Movie essence(mxfStyleAs02Essence, true, "/out/bundle/media/take1_v0.mxf");
  MxfTrackDesc* target = essence.track(videoParam(encodingMpeg, 1920, 1080));
  CountingLookup* targetLookup = nullptr;
  // The helper hands back the counting lookup of the target's clip, which is read at the end to
  // see how often the target was told to update.
  essence.clip(*target, videoParam(encodingMpeg, 1920, 1080), &targetLookup);

  PictureHeader h(1920, 1080);
  Movie wrapper(mxfStyleAs02_2011, true, "/out/bundle/take1.mxf");
  MxfTrackDesc* t = pictureTrack(wrapper, h);
  // The track may come out of its construction without a clip, but the external lookup needs one
  // to hang on.
  if (t->getNumClips() == 0) t->addClip(new MxfMediaClip(*t, videoParam(encodingMpeg, 1920, 1080)));

  MxfClipDesc* clip = t->getMxfClip(0);
  // The lookup ties the wrapper's clip to the target's clip. It is given to the clip before init()
  // runs, and the clip and the track then both report an external file.
  auto* external = new MxfExternalLookup(*clip, *target->getMxfClip(0));
  clip->setLookup(external);
  ASSERT_TRUE(external->init());
  EXPECT_TRUE(clip->hasExternalMxf());
  EXPECT_TRUE(t->getHasExternalMxf());

  // Properties.
  ASSERT_TRUE(t->setProperty(MediaProperty(MediaPropertyEnum::propBPictCount, 2u)));
  ASSERT_NE(nullptr, target->getProperty(MediaPropertyEnum::propBPictCount));
  EXPECT_EQ(2u, target->getProperty(MediaPropertyEnum::propBPictCount)->uintValue());
  // An AFD value reaches both tracks' aspect ratios.
  ASSERT_TRUE(t->setProperty(MediaProperty(MediaPropertyEnum::propAfdValue, 0x08u)));
  EXPECT_EQ(aspect4x3, t->getAspectRatio());
  EXPECT_EQ(aspect4x3, target->getAspectRatio());
  // The AFD value also reaches the wrapper's own picture descriptor, as 4/3.
  EXPECT_TRUE(isRatio(h.desc->getAspectRatio(), 4, 3));

  // The plain aspect ratio, once the AFD value is cleared on both.
  ASSERT_TRUE(t->setProperty(MediaProperty(MediaPropertyEnum::propAfdValue, 255u)));
  // The target had no plain ratio of its own, so clearing the AFD value leaves it unknown.
  EXPECT_EQ(aspectUnknown, target->getAspectRatio());
  EXPECT_TRUE(t->setAspectRatio(aspect16x9));
  EXPECT_EQ(aspect16x9, target->getAspectRatio());
  EXPECT_TRUE(isRatio(h.desc->getAspectRatio(), 16, 9));

  // Parameters from another track. The external track takes them too and
  // has its clip update its lookup; our external clip rewrites the
  // target's header items and updates the target's parameters once more.
  Movie from;
  MxfTrackDesc* source = from.track(videoParam(encodingMpeg, 1280, 720));
  // The counters are noted first because the steps above may already have raised them; just the
  // increase caused by setParam() is checked.
  unsigned const klvBefore = targetLookup->klvUpdates, paramBefore = targetLookup->paramUpdates;
  ASSERT_TRUE(t->setParam(*source));
  EXPECT_EQ(1280u, t->getWidth());
  EXPECT_EQ(1280u, target->getWidth());
  EXPECT_EQ(720u, target->getHeight());
  EXPECT_EQ(klvBefore + 1, targetLookup->klvUpdates);
  EXPECT_EQ(paramBefore + 2, targetLookup->paramUpdates);
}

}  // namespace mxftrackcreate_test
