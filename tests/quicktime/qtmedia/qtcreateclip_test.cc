// A clip added to a track of a movie that already has its tree: the new
// sample table describes it once, and an essence QuickTime cannot describe
// refuses the clip with the description's note (the movie, the operation
// and the cause) rather than a track without a description; the track is
// then left out of the movie and takes no samples.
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
    unsigned bits;
    bool made;
    char const* cause;   // in the note's text
  } const rows[] = {
      {"DV video", dataTypeVideo, encodingDv, 0, true, nullptr},
      {"24-bit PCM", dataTypeAudio, encodingPcm, 24, true, nullptr},
      {"PCM on a video track", dataTypeVideo, encodingPcm, 24, false, "unsupported video encoding in track 0"},
      {"20-bit PCM", dataTypeAudio, encodingPcm, 20, false, "unsupported audio encoding in track 0"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::TempDir dir;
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
    obj->beginMorph();
    OpResult made;
    auto* track = dynamic_cast<QtMediaTrackDesc*>(obj->createTrack(p, made));
    obj->endMorph();
    ASSERT_NE(nullptr, track);
    // The tree exists before the clip does.
    OpResult built = obj->updateHeader(nullptr);
    ASSERT_TRUE(built.success()) << vxtest::textOf(built);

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

    OpResult result;
    obj->beginMorph();
    MediaClipDesc* clip = track->createClip(src, containmentEmbedded, result);
    obj->endMorph();
    ASSERT_TRUE(track->getStbl().valid());
    QtAtomSampleDesc const* stsd = track->getStbl().getStsd();
    if (r.made) {
      EXPECT_NE(nullptr, clip);
      EXPECT_TRUE(result.success()) << vxtest::textOf(result);
      EXPECT_EQ(1u, stsd->getCount());
    } else {
      EXPECT_EQ(nullptr, clip);
      EXPECT_EQ(OpResult::ErrorType, result.getType());
      EXPECT_EQ(MediaCoreOpSubsystem::operationUnsupported, static_cast<unsigned>(result.getCode()));
      EXPECT_EQ("QT", vxtest::subsystemOf(result));
      std::string const text = vxtest::textOf(result);
      EXPECT_TRUE(vxtest::contains(text, path)) << text;
      EXPECT_TRUE(vxtest::contains(text, r.cause)) << text;
      // Never a second description.
      EXPECT_LE(stsd->getCount(), 1u);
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
  }
}
