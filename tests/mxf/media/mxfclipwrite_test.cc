// The clip of a new MXF file: the factory's rules for 436M data (the RDD 9
// sample size, external 436M only in the AS-02 styles), the two writer
// constructors, parameter changes and what the lookup is told of them, the
// edit count, capacity advice, the chroma items of a CDCI descriptor, and
// the calls that reach the external MXF file of the essence.
#include <gtest/gtest.h>

#include <string>

#include "foundation/autorefptr.h"
#include "media/mediacoreerror.h"
#include "mxf/media/mxf436mclip.h"
#include "mxf/lookups/mxfexternallookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfcreate_testutil.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfclipwrite_test {

using M = MxfTypes;
using namespace mxfcreatetest;

// ---- the factory and the writer constructors ----

TEST(MxfClipWrite, FactoryOf436mData) {
  // A refused row must match type, code and the whole message. The size rule judges the sample
  // size plus 40: 480 + 40 = 520 leaves 8 over 512 and is refused, with 520, not 480, in the text.
  struct Case {
    char const* what;
    MxfFormatStyle style;
    // Containment is tested apart from size: the refused lowLatencyRdd9 row uses 472, which the
    // size rule would let through, so only the reference can be the cause. The AS-02 rows use 480
    // and are made, so the size rule does not reach external data there.
    MediaContainment containment;
    unsigned sampleSize;
    bool made;
    int type, code;
    char const* text;
  } const cases[] = {
      // 472 + 40 = 512: the size rule holds, and the embedded 436M clip is
      // made.
      {"rdd9 at 472 bytes", mxfStyleRdd9, containmentEmbedded, 472, true, OpResult::OkType, 0, ""},
      {"rdd9 at 480 bytes", mxfStyleRdd9, containmentEmbedded, 480, false, OpResult::ErrorType,
       MediaCoreOpSubsystem::operationUnsupported,
       "/out/new.mxf: 436M track must have a sample size that is a multiple of 512 bytes (size = 520)"},
      {"rdd9Legacy at 480 bytes", mxfStyleRdd9Legacy, containmentEmbedded, 480, false, OpResult::ErrorType,
       MediaCoreOpSubsystem::operationUnsupported,
       "/out/new.mxf: 436M track must have a sample size that is a multiple of 512 bytes (size = 520)"},
      {"generic at 480 bytes: no size rule", mxfStyleGeneric, containmentEmbedded, 480, true, OpResult::OkType, 0,
       ""},
      {"by reference in generic", mxfStyleGeneric, containmentByRef, 480, false, OpResult::ErrorType,
       MediaCoreOpSubsystem::operationUnsupported, "/out/new.mxf: reference to external s436mVbi track unsupported"},
      {"by reference in lowLatencyRdd9", mxfStyleLowLatencyRdd9, containmentByRef, 472, false, OpResult::ErrorType,
       MediaCoreOpSubsystem::operationUnsupported, "/out/new.mxf: reference to external s436mVbi track unsupported"},
      {"by reference in as02_2011", mxfStyleAs02_2011, containmentByRef, 480, true, OpResult::OkType, 0, ""},
      {"by reference in as02", mxfStyleAs02, containmentByRef, 480, true, OpResult::OkType, 0, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Source source(dataParam(), "/media/vbi.mxf", c.sampleSize, 10ull * c.sampleSize);
    Movie m(c.style, true, "/out/new.mxf");
    MxfTrackDesc* t = m.track(dataParam());
    OpResult r;
    MxfMediaClip* clip = MxfMediaClip::createMxfClipDesc(0, *t, *source.clip, c.containment, r);
    // A plain expectation, so a wrong row does not end the loop; the branches below test clip
    // themselves because a refusal answers null.
    EXPECT_EQ(c.made, clip != nullptr);
    EXPECT_EQ(c.type, r.getType());
    EXPECT_EQ(c.code, r.getCode());
    EXPECT_EQ(c.text, textOf(r));
    r.discard();
    // Refused rows enter neither branch. A clip that was made is not added to the track here, so
    // the test deletes it itself.
    if (clip && c.containment == containmentEmbedded) {
      // The 436M clip with its own lookup, which registered its element.
      EXPECT_TRUE(clip->isValid());
      EXPECT_NE(nullptr, dynamic_cast<Mxf436mClipDesc*>(clip));
      EXPECT_NE(nullptr, dynamic_cast<Mxf436mLookup*>(clip->getMxfLookup()));
      EXPECT_EQ(encodingS436mVbi, clip->getEncoding());
      delete clip;
    } else if (clip) {
      // The plain source-clip constructor: in an AS-02 file its lookup
      // writes the essence into the source's file.
      EXPECT_TRUE(clip->isValid());
      EXPECT_NE(nullptr, dynamic_cast<MxfExternalLookup*>(clip->getMxfLookup()));
      EXPECT_TRUE(clip->hasExternalMxf());
      delete clip;
    }
  }
}

// Both constructors put the clip on the stack, inside a scope that ends before the movie and track
// it was built on are destroyed.
TEST(MxfClipWrite, WriterConstructors) {
  Movie m(mxfStyleGeneric, true, "/out/new.mxf");
  MxfTrackDesc* t = m.track(soundParam());
  // From a style, data type and encoding.
  {
    OpResult r;
    MxfMediaClip clip(3, *t, mxfStyleGeneric, dataTypeAudio, encodingPcm, containmentEmbedded, r);
    EXPECT_TRUE(r.success());
    EXPECT_TRUE(clip.isValid());
    EXPECT_EQ(encodingPcm, clip.getEncoding());
    EXPECT_EQ(containmentEmbedded, clip.getContainer());
    // The index is the constructor's first argument, taken as given: 3 holds although no clips
    // were added to the track before it.
    EXPECT_EQ(3u, clip.indexOf());
    EXPECT_EQ(0u, clip.getNumEdits());
    EXPECT_NE(nullptr, clip.getMxfLookup());
    // A clip made from a style and encoding starts with neither a descriptor nor a source package
    // clip, so code that uses these getters on a new clip has to expect null.
    EXPECT_EQ(nullptr, clip.getMxfDesc());
    EXPECT_EQ(nullptr, clip.getSrcPkgClip());
  }
  // From another movie's clip: a source with media is referred to.
  struct Case {
    MediaContainment containment;
    unsigned long long end;
    // True needs both conditions: the second row takes away the media (end 0) and the third the
    // reference, and either change alone turns the flag off.
    bool referenceCopy;
  } const cases[] = {{containmentByRef, 9600, true},
                     {containmentByRef, 0, false},
                     {containmentEmbedded, 9600, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.containment) + " end " + std::to_string(c.end));
    Source source(soundParam(), "/media/source.mxf", 2, c.end);
    OpResult r;
    MxfMediaClip clip(0, *t, *source.clip, c.containment, r);
    EXPECT_TRUE(r.success());
    EXPECT_TRUE(clip.isValid());
    EXPECT_EQ(c.containment, clip.getContainer());
    // The source's edits are not taken over: the count is 0 even in the rows whose source ends at
    // 9600.
    EXPECT_EQ(0u, clip.getNumEdits());
    ASSERT_NE(nullptr, clip.getMxfLookup());
    EXPECT_EQ(c.referenceCopy, clip.getMxfLookup()->isReferenceCopy());
  }
}

TEST(MxfClipWrite, ParameterFillersOfTheWriterDescription) {
  MediaClipParam p;
  // 436M data has its own filler; other encodings have none.
  EXPECT_TRUE(MxfMediaClip::initVideo(p, encodingS436mVbi, videoRate25));
  EXPECT_EQ(600u, p.sampleRate);
  EXPECT_TRUE(MxfMediaClip::initVideo(p, encodingS436mAnc, videoRate2997));
  // p is reused and still holds 600 from the call before, so 2997 can only come from this one.
  EXPECT_EQ(2997u, p.sampleRate);
  // False is the whole answer for an encoding without a filler, so a caller must check it before
  // relying on p.
  EXPECT_FALSE(MxfMediaClip::initVideo(p, encodingMpeg, videoRate25));
  EXPECT_FALSE(MxfMediaClip::initAudio(p, encodingPcm, videoRate25, 48000, 24, 2));
}

// ---- parameters ----

TEST(MxfClipWrite, ParametersReachTheLookupOnlyWhenSomethingChanges) {
  Movie m(mxfStyleGeneric, true, "/out/new.mxf");
  MxfTrackDesc* t = m.track(soundParam());
  CountingLookup* lookup = nullptr;
  MxfMediaClip* clip = m.clip(*t, soundParam(), &lookup);
  // Building the clip may already have reached the lookup, so the counts are taken here and the
  // checks below look only at what is added.
  unsigned const klv = lookup->klvUpdates, sets = lookup->paramSets;

  struct Case {
    char const* what;
    bool extraProperty;
    unsigned bitrate;  // 0: the clip's
    bool reaches;
  } const cases[] = {
      {"the clip's own parameters", false, 0, false},
      {"one extra property", true, 0, true},
      {"another bit rate", false, 1000, true},
  };
  // The rows run on one clip and build on each other: the expected additions are 0 after the first
  // row, 1 after the second and 2 after the third.
  unsigned reached = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from the clip's present parameters makes each row differ only in what it changes
    // itself.
    MediaClipParam p(*clip);
    if (c.extraProperty) {
      ASSERT_TRUE(p.setParam(MediaProperty(MediaPropertyEnum::propBPictCount, 2u)));
    }
    if (c.bitrate) p.bitrate = c.bitrate;
    EXPECT_TRUE(clip->setParam(p));
    if (c.reaches) ++reached;
    EXPECT_EQ(klv + reached, lookup->klvUpdates);
    EXPECT_EQ(sets + reached, lookup->paramSets);
    // Checked only when the lookup was reached, since otherwise the count would be left from an
    // earlier call. The third row expects 0: the second row's extra property does not come back
    // with parameters copied from the clip.
    if (c.reaches) {
      EXPECT_EQ(c.extraProperty ? 1u : 0u, lookup->lastParamCount);
    }
  }
  EXPECT_EQ(1000u, clip->getBitrate());
  // The lookup's preferred rate: a sound clip keeps its own.
  EXPECT_EQ(48000u, clip->getSampleRate());
  EXPECT_EQ(1u, clip->getTicksPerSample());
}

TEST(MxfClipWrite, ParametersOfAVideoClipTakeThePreferredRate) {
  Movie m;
  MediaClipParam p = videoParam();
  // 25000 / 1000 is the same 25 frames a second as 25 / 1, so the clip ends with another form of
  // the rate and an unchanged speed.
  p.sampleRate = 25000;
  p.ticksPerSample = 1000;
  MxfTrackDesc* t = m.track(p);
  m.clip(*t, p);
  MxfMediaClip* clip = t->getMxfClip(0);
  EXPECT_EQ(25u, clip->getSampleRate());
  EXPECT_EQ(1u, clip->getTicksPerSample());
}

TEST(MxfClipWrite, ParameterFailuresPassThrough) {
  Movie m;
  MxfTrackDesc* t = m.track(soundParam());
  // No lookup: the base refuses.
  MxfMediaClip* bare = t->addClip(new MxfMediaClip(*t, soundParam()));
  // The channel count has to differ, or the refusal could not be told from a call that changes
  // nothing.
  MediaClipParam other = soundParam();
  other.channels = 2;
  OpResult r = bare->setParam(other);
  EXPECT_EQ(OpResult::WarningType, r.getType());
  r.discard();
  // updateParam has no parameters to compare and still fails without a lookup, as a warning with
  // the internalError code.
  r = bare->updateParam();
  EXPECT_EQ(OpResult::WarningType, r.getType());
  EXPECT_EQ(MediaCoreOpSubsystem::internalError, r.getCode());
  r.discard();
  // Another data type: the base refuses and the lookup hears nothing.
  CountingLookup* lookup = nullptr;
  MxfMediaClip* clip = m.clip(*t, soundParam(), &lookup);
  unsigned const klv = lookup->klvUpdates;
  r = clip->setParam(videoParam());
  EXPECT_EQ(OpResult::WarningType, r.getType());
  r.discard();
  // A refusal by the base has to come before any word to the lookup; otherwise the header items
  // would be rewritten for parameters the clip never took.
  EXPECT_EQ(klv, lookup->klvUpdates);
}

// Two movies stand for a bundle: the essence file owns the target clip, and the version file has
// one clip with its own lookup and one that passes its update on to the target. The essence movie
// is declared first, so it outlives the clip that refers to it.
TEST(MxfClipWrite, UpdateParamReachesTheExternalTarget) {
  Movie essence(mxfStyleAs02Essence, true, "/out/bundle/media/v0.mxf");
  MxfTrackDesc* target = essence.track(videoParam());
  CountingLookup* targetLookup = nullptr;
  essence.clip(*target, videoParam(), &targetLookup);

  Movie m(mxfStyleAs02_2011, true, "/out/bundle/take1.mxf");
  MxfTrackDesc* t = m.track(videoParam());
  CountingLookup* own = nullptr;
  MxfMediaClip* plain = m.clip(*t, videoParam(), &own);
  EXPECT_TRUE(plain->updateParam());
  EXPECT_EQ(1u, own->paramUpdates);

  // The clip is made without a lookup first, because the external lookup's constructor needs the
  // clip it serves as well as the target.
  MxfMediaClip* wrapper = t->addClip(new MxfMediaClip(*t, videoParam()));
  wrapper->setLookup(new MxfExternalLookup(*wrapper, *target->getMxfClip(0)));
  // Read after the lookup is attached, so that calls made while attaching it are not counted as
  // part of the update.
  unsigned const klv = targetLookup->klvUpdates, params = targetLookup->paramUpdates;
  EXPECT_TRUE(wrapper->updateParam());
  // The external lookup's own update rewrites the target's header items;
  // then the target's lookup updates its parameters.
  EXPECT_EQ(klv + 1, targetLookup->klvUpdates);
  EXPECT_EQ(params + 1, targetLookup->paramUpdates);
}

// ---- edits ----

TEST(MxfClipWrite, EditCountOnlyWhileMorphing) {
  Movie m;
  MxfTrackDesc* t = m.track(soundParam());
  MxfMediaClip* clip = m.clip(*t, soundParam());
  ASSERT_EQ(1u, clip->getNumEdits());
  // Outside a morph nothing changes.
  clip->setNumEdits(2);
  EXPECT_EQ(1u, clip->getNumEdits());

  m.morph();
  clip->setNumEdits(2);
  // Stops the test here if the second edit is missing, since it is dereferenced below.
  ASSERT_EQ(2u, clip->getNumEdits());
  clip->getEdit(0)->set(0, 100, false);
  clip->getEdit(1)->set(100, 250, false);
  clip->setLength(250);
  EXPECT_TRUE(m.obj->isModified());

  // Dropping the last edit takes its range off the length: 250 - (250 - 100) = 100.
  clip->setNumEdits(1);
  EXPECT_EQ(1u, clip->getNumEdits());
  EXPECT_EQ(100u, clip->getLength());

  // Growing keeps the length; new edits are empty ranges at 0.
  clip->setNumEdits(3);
  ASSERT_EQ(3u, clip->getNumEdits());
  EXPECT_EQ(100u, clip->getLength());
  EXPECT_EQ(0u, clip->getEdit(2)->getIn());
  EXPECT_EQ(0u, clip->getEdit(2)->getOut());
  // With three edits the valid indexes are 0 to 2; the one past them answers null.
  EXPECT_EQ(nullptr, clip->getEdit(3));

  clip->setNumEdits(0);
  EXPECT_EQ(0u, clip->getNumEdits());
  EXPECT_EQ(0u, clip->getLength());
}

// ---- capacity ----

TEST(MxfClipWrite, CapacityIsAdvisedInSecondsOfTheSampleRate) {
  Movie m;
  MxfTrackDesc* t = m.track(soundParam());
  CountingLookup* lookup = nullptr;
  MxfMediaClip* clip = m.clip(*t, soundParam(), &lookup);
  // 96000 samples at 48000 a second are 2 seconds; the later 24000 are 0.5. The later advice
  // replaces the earlier one, even when it is smaller.
  clip->adviseCapacity(96000);
  EXPECT_EQ(FixedPoint<16u>(2), lookup->getCapacity());
  clip->adviseCapacity(24000);
  EXPECT_EQ(FixedPoint<16u>(0.5), lookup->getCapacity());
  // A clip without a sample rate advises nothing.
  clip->setSampleRate(0);
  clip->adviseCapacity(24000);
  // The capacity drops from 0.5 to the default value, so the former advice does not linger, and
  // the zero rate is never used as a divisor.
  EXPECT_EQ(FixedPoint<16u>(), lookup->getCapacity());
  // Nor does a clip without a lookup fail.
  t->addClip(new MxfMediaClip(*t, soundParam()))->adviseCapacity(100);
}

// ---- chroma items ----

TEST(MxfClipWrite, ChromaItemsOfACdciDescriptor) {
  struct Case {
    MediaChromaSample chroma;
    // 255 leaves the choice to the chroma: 3 for 4:2:0, 0 for 4:1:1, 4 for 4:2:2 and 4:4:4.
    // Another value wins over it, as 4:2:2 asked with 0 writes 0, and is written even without a
    // chroma, as in the last row.
    unsigned siting;  // asked
    int h, v, site;   // -1: not written
  } const cases[] = {
      {chroma420, 255, 2, 2, 3}, {chroma411, 255, 4, 1, 0}, {chroma422, 255, 2, 1, 4}, {chroma444, 255, 1, 1, 4},
      {chroma422, 0, 2, 1, 0},   {chroma420, 1, 2, 2, 1},   {chromaNone, 255, -1, -1, -1},
      {chromaNone, 2, -1, -1, 2},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(MediaNames::get(c.chroma)) + " siting " + std::to_string(c.siting));
    // A header tree built by hand for each row, so that no item written for one row can be found
    // in the next. The nodes below are attached to their parents and not deleted here.
    AutoPtr<MxfRootNode> root(new MxfRootNode(mxfnodetest::memFile("", "cdci.mxf"), nullptr, false));
    auto* part = new MxfHeaderPartNode(*root);
    new MxfPrimerPackNode(part);
    auto* preface = new MxfPrefaceNode(part);
    preface->createSmd();
    auto* yc = new MxfYcDescNode(preface->createSourcePkg());
    // This movie only supplies a clip with a chroma; the descriptor belongs to the separate tree
    // above, and setChromaKlv writes to whichever one it is given.
    Movie m;
    MxfTrackDesc* t = m.track(videoParam());
    MxfMediaClip* clip = m.clip(*t, videoParam());
    clip->setChroma(c.chroma);
    clip->setChromaKlv(*yc, static_cast<M::ChromaSiting>(c.siting));
    EXPECT_EQ(c.h >= 0, yc->hasChromaSubH());
    EXPECT_EQ(c.v >= 0, yc->hasChromaSubV());
    MxfSetValue const* site = yc->getValue(0x3303u);
    EXPECT_EQ(c.site >= 0, site != nullptr);
    if (c.h >= 0) {
      EXPECT_EQ(static_cast<unsigned>(c.h), yc->chromaSubH());
    }
    if (c.v >= 0) {
      EXPECT_EQ(static_cast<unsigned>(c.v), yc->chromaSubV());
    }
    // The test of site keeps a missing item a failed expectation above instead of a null
    // dereference here.
    if (c.site >= 0 && site) {
      EXPECT_EQ(static_cast<unsigned long long>(c.site), site->getUint64());
    }
  }
}

// ---- the external MXF file ----

TEST(MxfClipWrite, ExternalFileCalls) {
  Movie m;
  MxfTrackDesc* t = m.track(videoParam());
  CountingLookup* lookup = nullptr;
  MxfMediaClip* clip = m.clip(*t, videoParam(), &lookup);

  // Without an external file only the close reaches the lookup.
  clip->setRecordingExternalMxf(true);
  clip->flushExternalMxf(true);
  clip->closeExternalMxf(MediaAgent());
  EXPECT_EQ(0u, lookup->recordings);
  EXPECT_EQ(0u, lookup->flushes);
  EXPECT_EQ(1u, lookup->closes);
  EXPECT_FALSE(t->getHasExternalMxf());

  // Set on the clip, the mark shows on its track and movie too, and it opens the way for the
  // recording and flush calls that were held back before.
  clip->setHasExternalMxf();
  EXPECT_TRUE(clip->hasExternalMxf());
  EXPECT_TRUE(t->getHasExternalMxf());
  EXPECT_TRUE(m.obj->getHasExternalMxf());
  clip->setRecordingExternalMxf(false);
  clip->flushExternalMxf(false);
  clip->closeExternalMxf(MediaAgent());
  // One each, since the calls made before the mark did not count; the closes stand at two because
  // the close passed through both times.
  EXPECT_EQ(1u, lookup->recordings);
  EXPECT_EQ(1u, lookup->flushes);
  EXPECT_EQ(2u, lookup->closes);

  // A clip without a lookup has nothing to tell.
  MxfMediaClip* bare = t->addClip(new MxfMediaClip(*t, videoParam()));
  bare->setHasExternalMxf();
  // The mark was set first so that these calls get past the check for an external file and meet
  // the missing lookup. Nothing is expected of them but to return.
  bare->setRecordingExternalMxf(true);
  bare->flushExternalMxf(true);
  bare->closeExternalMxf(MediaAgent());
}

TEST(MxfClipWrite, MarkModifiedOnlyWhenAsked) {
  Movie m;
  MxfTrackDesc* t = m.track(videoParam());
  MxfMediaClip* clip = t->addClip(new MxfMediaClip(*t, videoParam()));
  // The unasked call comes first because the movie's modified state is not reset between the two;
  // the result repeats the argument in both.
  EXPECT_FALSE(clip->markModified(false));
  EXPECT_FALSE(m.obj->isModified());
  EXPECT_TRUE(clip->markModified(true));
  EXPECT_TRUE(m.obj->isModified());
}

}  // namespace mxfclipwrite_test
