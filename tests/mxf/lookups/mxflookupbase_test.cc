// The essence lookup base without a node tree: the preferred edit rate and
// aspect ratio a new file labels, the wrap type a new clip works out, the
// media file's size and the bounds check with its "allow missing samples"
// bit, timecode between the media layer and the file's 12M form, the
// virtual slots' base behaviour, the debug variables, and the destructor's
// essence statistics.
#include <gtest/gtest.h>

#include "media/mediaobjimpl.h"
#include "mxflookupbase_testutil.h"
#include "vxtest.h"

namespace mxflookupbase_test {

using mxflookupbase::audioParam;
using mxflookupbase::BareLookup;
using mxflookupbase::LookupMovie;
using mxflookupbase::videoParam;
using R = MxfTypes::Rational;

// A known video rate is looked up as a fixed fraction, and a clip without one gets its sample rate
// over its ticks per sample. Both parts of the fraction are compared on their own, so an unreduced
// result counts: 96000 over 2 must come back as such and not as 48000 over 1.
TEST(MxfLookupBase, PreferredRateByVideoRateElseSampleRateOverTicks) {
  struct Case {
    char const* what;
    MediaClipParam param;
    long long num, den;
  } const cases[] = {
      {"25 Hz", videoParam(videoRate25), 25, 1},
      {"29.97 Hz", videoParam(videoRate2997), 30000, 1001},
      {"23.976 Hz is labelled 24/1", videoParam(videoRate23976), 24, 1},
      {"24 Hz", videoParam(videoRate24), 24, 1},
      {"30 Hz", videoParam(videoRate30), 30, 1},
      {"50 Hz", videoParam(videoRate50), 50, 1},
      {"59.94 Hz", videoParam(videoRate5994), 60000, 1001},
      {"60 Hz", videoParam(videoRate60), 60, 1},
      {"video of unknown rate", [] {
         // With the video rate unknown the lookup has to fall back on the two fields set below, so
         // 30000 and 1001 can only come from them.
         MediaClipParam p = videoParam(videoRateUnknown);
         p.sampleRate = 30000;
         p.ticksPerSample = 1001;
         return p;
       }(), 30000, 1001},
      {"48 kHz audio", audioParam(48000, 1), 48000, 1},
      // An audio clip of a 25 Hz movie keeps its own rate.
      {"audio in ticks", [] {
         MediaClipParam p = audioParam(96000, 2);
         p.videoRate = videoRate25;
         return p;
       }(), 96000, 2},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    LookupMovie m(c.param);
    // The clip's own rate, as the reading clip sets it from its descriptor.
    m.clip->setSampleRate(c.param.sampleRate);
    // Both values must be on the clip before the rate is asked for, because the fallback divides
    // one by the other.
    m.clip->setTicksPerSample(c.param.ticksPerSample);
    R rate = m.lookup().getPreferredRate();
    EXPECT_EQ(rate.getNumerator64(), c.num);
    EXPECT_EQ(rate.getDenominator64(), c.den);
  }
}

// A stored 4:3 or 16:9 wins over the picture size, as the first two rows show by pairing each with
// a size of another shape. The guess for full-size pictures is not plain reduction: 720x576 would
// reduce to 5:4, yet 4:3 is expected. The proxy size is reduced by its common divisor 32, so
// 352x288 gives 11:9, and 1280x720 divided by 80 gives 16:9.
TEST(MxfLookupBase, AspectRatioFromTheTrackElseItsPictureSize) {
  struct Case {
    char const* what;
    MediaAspectRatio stored;
    unsigned width, height;
    long long num, den;
  } const cases[] = {
      {"stored 4:3", aspect4x3, 1920, 1080, 4, 3},
      {"stored 16:9", aspect16x9, 720, 576, 16, 9},
      {"guessed high definition", aspectUnknown, 1920, 1080, 16, 9},
      {"guessed standard definition", aspectUnknown, 720, 576, 4, 3},
      {"a proxy's picture size, reduced", aspectUnknown, 352, 288, 11, 9},
      {"stored other: the picture size, reduced", aspectOther, 1280, 720, 16, 9},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    LookupMovie m(videoParam(videoRate25, c.width, c.height));
    // An unknown ratio is left unset on the track, which makes the lookup work from width and
    // height.
    if (c.stored != aspectUnknown) m.track->setAspectRatio(c.stored);
    R ar = m.lookup().getAspectRatio();
    EXPECT_EQ(ar.getNumerator64(), c.num);
    EXPECT_EQ(ar.getDenominator64(), c.den);
  }
}

// The wrap type is settled at the first call and kept, so each situation needs a movie of its own,
// and its element or container must be in place before getWrapType is called.
TEST(MxfLookupBase, WrapTypeOfANewClipFromItsContainmentAndElement) {
  // Without a complete tree: the containment and the registered element
  // decide, once.
  LookupMovie m(videoParam(videoRate25));
  BareLookup& lookup = m.lookup();
  EXPECT_EQ(lookup.getWrapType(), MxfTypes::clipWrap);   // no element yet

  // The first lookup has already settled on clip wrap, so the frame-wrapped case starts from a
  // fresh movie.
  LookupMovie framed(videoParam(videoRate25));
  BareLookup& second = framed.lookup();
  // Two elements of one item type: both are frame wrapped.
  MxfElemIdInfo* a = framed.clip->registerId(MxfTypes::gcPictureItem, MxfTypes::EssenceElemType(2),
                                             MxfTypes::EssenceElemType(1));
  // The same item type is registered a second time to bring its element count to two; the returned
  // info is not needed, since the lookup is given the first one.
  framed.clip->registerId(MxfTypes::gcPictureItem, MxfTypes::EssenceElemType(2), MxfTypes::EssenceElemType(1));
  ASSERT_NE(a, nullptr);
  second.setElemIdInfo(a);
  EXPECT_EQ(second.getWrapType(), MxfTypes::frameWrap);

  LookupMovie ref(videoParam(videoRate25));
  ref.clip->setContainer(containmentByRef);
  BareLookup& external = ref.lookup();
  EXPECT_EQ(external.getWrapType(), MxfTypes::externalWrap);
  // Worked out once and kept.
  ref.clip->setContainer(containmentEmbedded);
  EXPECT_EQ(external.getWrapType(), MxfTypes::externalWrap);

  // A complete tree without an indexer for the clip: unknown.
  LookupMovie tree(videoParam(videoRate25));
  // The root has no file and no content but is flagged complete, so the lookup turns to the tree
  // for its answer, finds no indexer there and does not fall back on the containment.
  tree.obj->setRoot(AutoPtr<MxfRootNode>(new MxfRootNode(AutoRefPtr<BasicFileIO>(), nullptr, false)), true);
  EXPECT_EQ(tree.lookup().getWrapType(), MxfTypes::unknownWrap);
}

// The size is measured by the bounds check and remembered; asking with false returns the
// remembered value without touching the file. The cases share one lookup, so the first of them
// does the measuring.
TEST(MxfLookupBase, MediaFileSizeAndBoundsWithAllowMissingSamples) {
  LookupMovie m(videoParam(videoRate25), "", 1000);
  BareLookup& lookup = m.lookup();
  EXPECT_EQ(lookup.getMediaFileSize(false), 0u);   // not measured yet
  struct Case {
    char const* what;
    unsigned long long offset;
    bool allowMissing;
    bool out;
  } const cases[] = {
      {"inside", 10, false, false},
      {"at the end", 1000, false, false},
      {"beyond the end", 1001, false, true},
      {"beyond the end, missing samples allowed", 5000, true, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // The bit is set or cleared explicitly in each case while the other bits of mxfDebug are kept,
    // so the outcome does not depend on how the variable was set before the test.
    vxtest::DebugValue bits(mxfDebug, c.allowMissing ? mxfDebug.get() | 1u << mxfDbgAllowMissingSamples
                                                     : mxfDebug.get() & ~(1u << mxfDbgAllowMissingSamples));
    // An offset equal to the size is still in bounds, as it is where the data ends: with 1000
    // bytes, 1000 passes and 1001 does not.
    EXPECT_EQ(lookup.offsetOutOfBounds(c.offset), c.out);
  }
  EXPECT_EQ(lookup.getMediaFileSize(false), 1000u);
  // The file grows: a refreshed size follows it.
  vxtest::writeFile(m.dir / "plain.bin", std::string(3000, 'y'));
  // 2500 lies beyond the remembered 1000, so the check has to measure the file again before it may
  // call the offset out of bounds; the new size of 3000 then replaces the old one.
  EXPECT_FALSE(lookup.offsetOutOfBounds(2500));
  EXPECT_EQ(lookup.getMediaFileSize(false), 3000u);
}

// Each case goes from the media form to the 12M form and back through both getMediaTc overloads.
// Time, flags and user bits survive the trip, but a fractional rate does not: 29.97 Hz comes back
// as 30.
TEST(MxfLookupBase, TimecodeToAndFromTheFilesForm) {
  // Invalid stays invalid both ways.
  EXPECT_FALSE(MxfMediaLookup::getMxfTimecode(MediaTimecode()).isValid());
  EXPECT_FALSE(MxfMediaLookup::getMediaTc(MxfTypes::S12MTimecode(), 25u).isValid());
  EXPECT_FALSE(MxfMediaLookup::getMediaTc(MxfTypes::S12MTimecode(), FixedPoint<16u>(25)).isValid());

  struct Case {
    char const* what;
    unsigned h, m, s, f;
    bool drop, colour;
    double hz;
    bool bg0, bg1, bg2;
    // For example, bg0 and bg2 set without bg1 give 4 + 1 = 5, and all three give 7.
    unsigned flags;    // bg2 x 4 + bg1 x 2 + bg0
    unsigned fps;      // the whole rate
    bool field;        // the field bit back at fps
  } const cases[] = {
      {"bg0 and bg2 at 25 Hz", 10, 20, 30, 12, false, true, 25, true, false, true, 5, 25, false},
      {"bg1 at 29.97 Hz drop frame", 1, 2, 3, 4, true, false, 29.97, false, true, false, 2, 30, false},
      {"the second field at 50 Hz", 23, 59, 59, 49, false, false, 50, true, true, true, 7, 50, true},
      {"no flags at 24 Hz", 0, 0, 0, 23, false, false, 24, false, false, false, 0, 24, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MediaTimecode tc(c.h, c.m, c.s, c.f, c.drop, c.colour, FixedPoint<16u>(c.hz), 0x12345678u);
    ASSERT_TRUE(tc.setFlagFields(c.bg0, c.bg1, c.bg2, false));
    MxfTypes::S12MTimecode mxf = MxfMediaLookup::getMxfTimecode(tc);
    ASSERT_TRUE(mxf.isValid());
    // The rate is passed because 12M puts the binary group flags at different bit positions in 25
    // Hz and 30 Hz timecode.
    EXPECT_EQ(mxf.getBGFlags(c.fps), c.flags);
    EXPECT_EQ(mxf.getUserbits(), 0x12345678u);
    EXPECT_EQ(mxf.isDropFrame(), c.drop);
    EXPECT_EQ(mxf.isColorFrame(), c.colour);

    // One overload takes the whole rate and the other the exact one; both must give the same
    // timecode.
    for (MediaTimecode back : {MxfMediaLookup::getMediaTc(mxf, c.fps),
                               MxfMediaLookup::getMediaTc(mxf, FixedPoint<16u>(c.hz))}) {
      ASSERT_TRUE(back.isValid());
      EXPECT_EQ(back.hour(), c.h);
      EXPECT_EQ(back.minute(), c.m);
      EXPECT_EQ(back.second(), c.s);
      EXPECT_EQ(back.frame(), c.f);
      EXPECT_EQ(back.isDropFrame(), c.drop);
      EXPECT_EQ(back.isColorFrame(), c.colour);
      EXPECT_EQ(back.roundedHz(), c.fps);
      // Even the overload that was handed 29.97 reports the whole rate, so a caller that needs the
      // exact one must keep it separately.
      EXPECT_EQ(back.hz(), FixedPoint<16u>(c.fps));
      EXPECT_EQ(back.bg0(), c.bg0);
      EXPECT_EQ(back.bg1(), c.bg1);
      EXPECT_EQ(back.bg2(), c.bg2);
      // At 50 Hz two frame numbers share one 12M frame, so frame 49 is the second of pair 24 and
      // comes back with the mark set.
      EXPECT_EQ(back.fieldMark(), c.field);
      EXPECT_EQ(back.userbits(), 0x12345678u);
    }
  }
}

TEST(MxfLookupBase, SlotsOfTheBase) {
  LookupMovie m(videoParam(videoRate25));
  BareLookup& lookup = m.lookup();
  MediaPlayReq req(3, 1, MediaAgent(), false);
  MediaSampleDesc sample;
  OpResult result;
  // Sample reads search with readKl, frame information without.
  EXPECT_TRUE(lookup.getMediaOffset(req, sample, result));
  EXPECT_TRUE(lookup.lastReadKl);
  EXPECT_TRUE(lookup.getFrameInfo(req, sample, result));
  EXPECT_FALSE(lookup.lastReadKl);
  // Both requests went through the same search slot, once each.
  EXPECT_EQ(lookup.searches, 2u);

  MediaOffsetSummary summary;
  summary.sampleSize = 250000;
  summary.baseOffset = 12345;
  EXPECT_TRUE(lookup.update(summary));
  EXPECT_EQ(lookup.getFixedSize(), 250000u);
  EXPECT_EQ(lookup.getBaseOffset(), 12345u);
  EXPECT_EQ(lookup.getSummary().sampleSize, 250000u);
  EXPECT_EQ(lookup.getClip(), m.clip);
  EXPECT_EQ(lookup.getMxfClip(), m.clip);

  EXPECT_FALSE(lookup.isPrewrapped());
  EXPECT_FALSE(lookup.isVbe());
  EXPECT_EQ(lookup.getAvciBufHandler(), nullptr);
  EXPECT_TRUE(lookup.updateKlv(*m.clip));
  EXPECT_TRUE(lookup.updateParam());
  // Without a source package the UMID is empty; with one, its UMID.
  EXPECT_EQ(lookup.getSrcPkgUmid().getStringValue(), nullptr);
  EXPECT_EQ(MxfMediaLookup::getPkgUmid(nullptr).getStringValue(), nullptr);
  mxflookupbase::HandTree tree;
  // The package needs a UMID of its own before it is attached, since the lookup's answer is
  // compared with it below.
  tree.src->setPackageUmid(GenericUmid(GenericUmidLabel::getUmidPrefix(GenericUmidLabel::SinglePicture), 16));
  ASSERT_NE(tree.src->getPackageUmid(), nullptr);
  m.track->setSrcPkg(tree.src);
  EXPECT_EQ(lookup.getSrcPkgUmid(), tree.src->getPackageUmid()->getId());
  ASSERT_NE(lookup.getSrcPkgUmid().getStringValue(), nullptr);
  // The tree is declared after the movie and so destroyed before it; detaching the package keeps
  // the track from referring to it at that point.
  m.track->setSrcPkg(nullptr);

  // No indexer: no duration, and no bit rate to declare.
  EXPECT_EQ(lookup.getIndexDuration(), ~0ull);
  m.clip->setBitrate(777);
  EXPECT_TRUE(lookup.setDecodeBitrate());
  // Having nothing to declare counts as success and leaves the clip's earlier bit rate in place.
  EXPECT_EQ(m.clip->getBitrate(), 777u);

  lookup.setSequenceCoding(sequenceLongGop);
  // The qualified call bypasses any override in the clip's class and reads what the base
  // description itself holds.
  EXPECT_EQ(m.clip->MediaClipDesc::getSequenceCoding(), sequenceLongGop);
  EXPECT_EQ(lookup.getSequenceCoding(), sequenceLongGop);

  // The duration notices reach the clip's decoded length.
  EXPECT_TRUE(lookup.sendDuration(42));
  EXPECT_EQ(m.clip->getDecodedLength(), 42u);
  EXPECT_EQ(m.clip->getLength(), 42u);
}

// sendDuration hands back the override's own result, here false, and the override replaces the
// base behaviour: the 9 reaches the lookup while the clip's decoded length stays 0.
TEST(MxfLookupBase, DurationNoticesReachAKindsOverride) {
  LookupMovie m(videoParam(videoRate25));
  auto& lookup = m.lookup<mxflookupbase::CountingDurationLookup>();
  EXPECT_FALSE(lookup.sendDuration(9));
  EXPECT_EQ(lookup.lastDuration, 9u);
  EXPECT_EQ(m.clip->getDecodedLength(), 0u);
}

TEST(MxfLookupBase, DebugVariables) {
  DebuggerOn* pad = DebuggerOn::find("mxfPadAvciAudio");
  ASSERT_NE(pad, nullptr);
  // Finding by name must give the global object itself, so that a value set through the registry
  // is the one the code tests.
  EXPECT_EQ(pad, &mxfPadAvciAudio);
  EXPECT_FALSE(pad->isNumeric());
  EXPECT_EQ(pad->getBitCount(), 0u);
  DebuggerOn* proxy = DebuggerOn::find("mogXdcamProxy");
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy, &mogXdcamProxy);
  EXPECT_TRUE(proxy->isNumeric());
  // Any bit of the set counts.
  vxtest::DebugValue any(mxfPadAvciAudio, 1u << 17);
  // The variable is a plain switch without named bits, so a value with just bit 17 set turns it on
  // as well.
  EXPECT_TRUE(mxfPadAvciAudio.on());
}

TEST(MxfLookupBase, DestructorReportsTheEssenceStatisticsOfAWriter) {
  // The statistics bit is added to whatever is already set, and it stays on for both cases, so
  // writer or reader is the one difference between them.
  vxtest::DebugValue stats(mediaObjDbg, mediaObjDbg.get() | 1u << mediaObjBits::essenceStats);
  struct Case {
    char const* what;
    bool writer;
  } const cases[] = {{"writer", true}, {"reader", false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::LogCapture log;
    ASSERT_TRUE(log.ok());
    {
      // The inner block ends the lookup's life while the log is still capturing, since the line is
      // written by the destructor. The tree comes before the movie so that it outlives the reading
      // lookup made from its descriptor.
      mxflookupbase::HandTree tree;
      LookupMovie m(videoParam(videoRate25));
      // The path is part of the expected line, so it must be set before the lookup is destroyed.
      m.obj->setPath("/media/clip.mxf");
      if (c.writer)
        m.lookup();
      else
        m.readingLookup(*tree.desc);
    }
    EXPECT_EQ(log.has("/media/clip.mxf essnce: trk 0: "), c.writer) << log.text();
  }
}

}  // namespace mxflookupbase_test
