// A clip added to a track of a movie, before or after its tree is built:
// the sample table describes it once, and an essence QuickTime cannot
// describe refuses the clip with the description's note (the movie, the
// operation and the cause) rather than a track without a description; the
// track is then left out of the movie, takes no samples, and the movie is
// built and closed without a word in the log.
#include <gtest/gtest.h>

#include <string>

#include "media/media_doubles.h"
#include "mediaclipparam.h"
#include "media/mediacoreerror.h"
#include "mediarecords.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "vxtest.h"

TEST(QtCreateClip, UnsupportedEssenceRefusesTheClip) {
  struct Row {
    char const* what;
    MediaDataType type;
    MediaEncodingType encoding;
    unsigned bits, channels;
    bool treeFirst;      // the tree is built before the clip is made
    bool made;
    char const* cause;   // in the note's text
  } const rows[] = {
      {"DV video", dataTypeVideo, encodingDv, 0, 0, true, true, nullptr},
      {"24-bit PCM", dataTypeAudio, encodingPcm, 24, 2, true, true, nullptr},
      {"24-bit PCM, no tree yet", dataTypeAudio, encodingPcm, 24, 2, false, true, nullptr},
      {"PCM on a video track", dataTypeVideo, encodingPcm, 24, 0, true, false, "unsupported video encoding in track 0"},
      {"20-bit PCM", dataTypeAudio, encodingPcm, 20, 2, true, false, "unsupported audio encoding in track 0"},
      // One byte a sample, which a fixed sample size could hold.
      {"4-bit stereo PCM", dataTypeAudio, encodingPcm, 4, 2, true, false, "unsupported audio encoding in track 0"},
      {"4-bit stereo PCM, no tree yet", dataTypeAudio, encodingPcm, 4, 2, false, false,
       "unsupported audio encoding in track 0"},
      {"PCM on a video track, no tree yet", dataTypeVideo, encodingPcm, 24, 0, false, false,
       "unsupported video encoding in track 0"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::TempDir dir;
    vxtest::LogCapture log;
    ASSERT_TRUE(log.ok());
    std::string const path = dir.path() + "/clip.mov";
    OpResult opened;
    auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openFileWriter(
        path.c_str(), opened, containmentEmbedded, fileTypeMov, true, BasicIOTypes::noStripe, nullptr));
    ASSERT_NE(nullptr, obj);
    MediaClipParam p;
    p.dataType = r.type;
    p.videoRate = videoRate25;
    p.width = r.type == dataTypeVideo ? 720 : 0;
    p.height = r.type == dataTypeVideo ? 576 : 0;
    mediatest::FakeObj srcObj(fileTypeMov);
    mediatest::FakeTrack srcTrack;
    srcTrack.setup(r.type, videoRate25, p.width, p.height);
    srcTrack.obj = &srcObj;
    mediatest::FakeLookup srcLookup;
    mediatest::FakeClip src;
    src.track = &srcTrack;
    src.lookup = &srcLookup;
    src.setEncoding(r.encoding);
    if (r.type == dataTypeVideo) {
      src.setSampleRate(25);
      src.setBitrate(25000000);
    }
    src.setMaxBitsPerSample(r.bits);
    src.setChannels(r.channels);
    if (r.type == dataTypeAudio) src.setSampleRate(48000);

    obj->beginMorph();
    OpResult made;
    auto* track = dynamic_cast<QtMediaTrackDesc*>(obj->createTrack(p, made));
    ASSERT_NE(nullptr, track);
    if (r.treeFirst) {
      // The tree is built when the morph ends.
      obj->endMorph();
      OpResult built = obj->updateHeader(nullptr);
      ASSERT_TRUE(built.success()) << vxtest::textOf(built);
      obj->beginMorph();
    }
    ASSERT_EQ(r.treeFirst, track->getTrak() != nullptr);
    OpResult result;
    MediaClipDesc* clip = track->createClip(src, containmentEmbedded, result);
    ASSERT_EQ(r.treeFirst, track->getStbl().valid());
    obj->endMorph();
    if (r.made) {
      EXPECT_NE(nullptr, clip);
      EXPECT_TRUE(result.success()) << vxtest::textOf(result);
      OpResult updated = obj->updateHeader(nullptr);
      EXPECT_TRUE(updated.success()) << vxtest::textOf(updated);
      ASSERT_TRUE(track->getStbl().valid());
      EXPECT_EQ(1u, track->getStbl().getStsd()->getCount());
    } else {
      EXPECT_EQ(nullptr, clip);
      EXPECT_EQ(OpResult::ErrorType, result.getType());
      EXPECT_EQ(MediaCoreOpSubsystem::operationUnsupported, static_cast<unsigned>(result.getCode()));
      EXPECT_EQ("QT", vxtest::subsystemOf(result));
      std::string const text = vxtest::textOf(result);
      EXPECT_TRUE(vxtest::contains(text, path)) << text;
      EXPECT_TRUE(vxtest::contains(text, r.cause)) << text;
      // Never a second description.
      if (r.treeFirst) {
        EXPECT_EQ(0u, track->getStbl().getStsd()->getCount());
      }
      result.discard();
      // The track, with no description, is left out of the movie, and a
      // record into it is turned away with the reason.
      OpResult updated = obj->updateHeader(nullptr);
      EXPECT_TRUE(updated.success()) << vxtest::textOf(updated);
      EXPECT_EQ(nullptr, track->getTrak());
      EXPECT_EQ(nullptr, obj->getRootLocked()->findAtom("moov.trak"));
      MediaSampleInMovie where;
      OpResult added;
      EXPECT_FALSE(track->addSamples(MediaRecordReq(0, 1, SampleInfo(codingI, 0, 100)), where, added));
      std::string const refusal = vxtest::textOf(added);
      EXPECT_TRUE(vxtest::contains(refusal, path + ": track 0 has no sample description to record into")) << refusal;
      EXPECT_TRUE(vxtest::contains(refusal, r.cause)) << refusal;
      added.discard();
      OpResult gap = track->addEmptyEdit(10);
      EXPECT_TRUE(vxtest::contains(vxtest::textOf(gap), "Qt::addEmptyEdit: " + path + ": track 0 has no sample"))
          << vxtest::textOf(gap);
      gap.discard();
    }
    obj->setCacheId(OsPathId(0));
    obj->release();
    obj->release();
    // Every refusal went to its caller; closing adds nothing.
    EXPECT_EQ("", log.bare());
  }
}
