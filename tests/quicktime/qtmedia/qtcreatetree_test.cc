// The tree of a new movie: the marker, "moov" with the movie header and
// one "trak" per track in track order, and the atoms each kind of track
// gets in the order players expect; the first header update builds it and
// writes it to the file, later ones update it; tracks added once a tree
// exists get a complete "trak"; no tracks and no morphing are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mediaproperty.h"
#include "qtatoms/qtatoms_testutil.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtdesc/qtdataref.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "userdata/userdatavalue.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "qtmediaobj_testutil.h"
#include "vxtest.h"

namespace qtcreatetree_test_detail {

using qtmediaobjtest::childrenOf;

struct TrackSpec {
  MediaDataType type;
  MediaEncodingType encoding;
  MediaContainment containment;
  unsigned width, height;
  MediaVideoRate rate;
  unsigned bits, channels;   // audio
};

// A writer over a new file holding one track as described, with one clip of
// 25 samples and one edit; the tree is not built.
struct NewMovie : qtmediaobjtest::NewFileMovie {
  explicit NewMovie(std::vector<TrackSpec> const& specs) : NewFileMovie("new.mov") {
    obj->beginMorph();
    for (TrackSpec const& s : specs) {
      OpResult made;
      QtMediaTrackDesc* track = qtmediaobjtest::newTrack(*obj, s.type, s.rate, s.width, s.height, made);
      if (!track) continue;
      track->createEmptyClips(1);
      QtMediaClipDesc* clip = track->getQtClip(0);
      clip->setEncoding(s.encoding);
      clip->setContainer(s.containment);
      clip->setBitrate(50000000);
      bool const audio = s.type == dataTypeAudio;
      clip->setSampleRate(audio ? 48000 : 25);
      clip->setTicksPerSample(1);
      clip->setSequenceCoding(s.encoding == encodingMpeg ? sequenceLongGop : sequenceIntra);
      if (audio) {
        clip->setMaxBitsPerSample(s.bits);
        clip->setChannels(s.channels);
      }
      clip->setLength(25);
      clip->setNumEdits(1);
      clip->getEdit(0)->set(0, 25, false);
    }
    obj->endMorph();
  }
};

}  // namespace qtcreatetree_test_detail

// Each kind of track: the atoms of its "trak", "minf" and "stbl" in order,
// and the sample sizes its "stsz" starts with.
TEST(QtCreateTree, AtomsOfEachKindOfTrack) {
  using namespace qtcreatetree_test_detail;
  struct Row {
    char const* what;
    TrackSpec spec;
    char const* trak;
    char const* minf;
    char const* stbl;
    unsigned fixedSize;   // of "stsz"; 0: variable
  } const rows[] = {
      {"MPEG-2 long GOP", {dataTypeVideo, encodingMpeg, containmentEmbedded, 1920, 1080, videoRate25, 0, 0},
       "tkhd tapt edts mdia udta", "vmhd hdlr dinf stbl hmhd", "stsd stts stsc stsz stss ctts cslg stps sdtp co64", 0},
      {"MPEG-2 long GOP described as plain MPEG",
       {dataTypeVideo, encodingMpeg, containmentEmbedded, 720, 576, videoRate25, 0, 0}, "tkhd tapt edts mdia udta",
       "vmhd hdlr dinf stbl hmhd", "stsd stts stsc stsz stss ctts co64", 0},
      {"IMX 720x512 at 29.97, embedded",
       {dataTypeVideo, encodingMpeg, containmentEmbedded, 720, 512, videoRate2997, 0, 0}, "tkhd tapt edts mdia udta",
       "vmhd hdlr dinf stbl", "stsd stts stsc stsz co64", 0},
      {"IMX 720x608 at 25, by reference", {dataTypeVideo, encodingMpeg, containmentByRef, 720, 608, videoRate25, 0, 0},
       "tkhd tapt edts mdia udta", "vmhd hdlr dinf stbl hmhd", "stsd stts stsc stsz stss ctts cslg stps sdtp co64", 0},
      {"DV", {dataTypeVideo, encodingDv, containmentEmbedded, 720, 576, videoRate25, 0, 0}, "tkhd tapt edts mdia udta",
       "vmhd hdlr dinf stbl", "stsd stts stsc stsz co64", 0},
      {"data", {dataTypeVideo, encodingData, containmentEmbedded, 720, 576, videoRate25, 0, 0}, "tkhd tapt edts mdia udta",
       "vmhd hdlr dinf stbl hmhd", "stsd stts stsc stsz co64", 0},
      {"24-bit stereo PCM", {dataTypeAudio, encodingPcm, containmentEmbedded, 0, 0, videoRate25, 24, 2},
       "tkhd edts mdia udta", "smhd hdlr dinf stbl", "stsd stts stsc stsz co64", 6},
      {"AAC", {dataTypeAudio, encodingAac, containmentEmbedded, 0, 0, videoRate25, 16, 2}, "tkhd edts mdia udta",
       "smhd hdlr dinf stbl", "stsd stts stsc stsz co64", 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    NewMovie m({r.spec});
    ASSERT_EQ(1u, m.obj->getNumTracks());
    OpResult result = m.update();
    EXPECT_TRUE(result.success()) << vxtest::textOf(result);
    result.discard();
    ASSERT_NE(nullptr, m.root());
    BaseQtAtom const* trak = m.root()->findAtom("moov.trak");
    EXPECT_EQ(r.trak, childrenOf(trak));
    EXPECT_EQ("mdhd hdlr minf", childrenOf(m.root()->findAtom("moov.trak.mdia")));
    EXPECT_EQ(r.minf, childrenOf(m.root()->findAtom("moov.trak.mdia.minf")));
    EXPECT_EQ(r.stbl, childrenOf(m.root()->findAtom("moov.trak.mdia.minf.stbl")));
    // The reordering atoms are the sample table's too.
    QtSampleTable const& table = dynamic_cast<QtMediaTrackDesc*>(m.obj->getTrack(0))->getStbl();
    bool const reorder = std::string(r.stbl).find("cslg") != std::string::npos;
    EXPECT_TRUE(table.valid());
    EXPECT_EQ(reorder, table.getCslg() != nullptr);
    EXPECT_EQ(reorder, table.getSdtp() != nullptr);
    EXPECT_EQ("elst", childrenOf(m.root()->findAtom("moov.trak.edts")));
    EXPECT_EQ("dref", childrenOf(m.root()->findAtom("moov.trak.mdia.minf.dinf")));
    auto const* stsz = dynamic_cast<QtAtomSampleSize const*>(m.root()->findAtom("moov.trak.mdia.minf.stbl.stsz"));
    ASSERT_NE(nullptr, stsz);
    EXPECT_EQ(r.fixedSize, stsz->getFixedSampleSize());
  }
}

namespace qtcreatetree_test_detail {

// The top-level atoms of a file as "<fourcc>@<offset>:<size>".
std::vector<std::string> topLevel(std::string const& bytes) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos + 8 <= bytes.size();) {
    unsigned long long size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[pos + i]);
    out.push_back(bytes.substr(pos + 4, 4) + "@" + std::to_string(pos) + ":" + std::to_string(size));
    if (size < 8) break;
    pos += size;
  }
  return out;
}

TrackSpec const hdv{dataTypeVideo, encodingMpeg, containmentEmbedded, 1440, 1080, videoRate25, 0, 0};
TrackSpec const pcm{dataTypeAudio, encodingPcm, containmentEmbedded, 0, 0, videoRate25, 24, 2};

}  // namespace qtcreatetree_test_detail

// A video and an audio track: the first update builds the tree and writes
// the marker and one "moov"; the headers follow the model (an HDV picture
// shown 1920 wide, one edit list entry of the clip's length in movie
// units, the movie's duration the longest track's); the next update keeps
// the tree.
TEST(QtCreateTree, FirstUpdateBuildsAndWrites) {
  using namespace qtcreatetree_test_detail;
  NewMovie m({hdv, pcm});
  ASSERT_EQ(2u, m.obj->getNumTracks());
  QtMediaTrackDesc* video = dynamic_cast<QtMediaTrackDesc*>(m.obj->getTrack(0));
  ASSERT_NE(nullptr, video);
  video->getQtClip(0)->setBitrate(25000000);
  // Both clips' media lie in the movie file itself.
  for (unsigned t = 0; t < 2; ++t)
    dynamic_cast<QtMediaTrackDesc*>(m.obj->getTrack(t))->getQtClip(0)->setMediaId(m.obj->getMediaId(0));
  m.obj->beginMorph();
  ASSERT_TRUE(video->setProperty(MediaProperty(MediaPropertyEnum::propBPictCount, 2u)).success());
  ASSERT_TRUE(video->setProperty(MediaProperty(MediaPropertyEnum::propPPictCount, 4u)).success());
  m.obj->endMorph();
  OpResult result = m.update();
  ASSERT_TRUE(result.success()) << vxtest::textOf(result);
  QtAtomRoot const* root = m.root();
  ASSERT_NE(nullptr, root);
  EXPECT_FALSE(m.obj->isModified());
  EXPECT_EQ("mvhd trak trak udta", childrenOf(root->findAtom("moov")));

  QtAtomTrakHdr const* tkhd0 = QtAtomIO::findTrackHeader(*root->findAtom("moov.trak", 0));
  QtAtomTrakHdr const* tkhd1 = QtAtomIO::findTrackHeader(*root->findAtom("moov.trak", 1));
  ASSERT_NE(nullptr, tkhd0);
  ASSERT_NE(nullptr, tkhd1);
  EXPECT_EQ(1920u, tkhd0->getWidth());
  EXPECT_EQ(1080u, tkhd0->getHeight());
  EXPECT_EQ(0u, tkhd0->getVolume());
  EXPECT_EQ(256u, tkhd1->getVolume());
  EXPECT_EQ(1u, tkhd0->getTrackId());
  EXPECT_EQ(2u, tkhd1->getTrackId());
  // 25 frames at 25 Hz in a movie of 600 units per second.
  EXPECT_EQ(600u, tkhd0->getDuration());
  auto const* elst = dynamic_cast<QtAtomEditList const*>(root->findAtom("moov.trak.edts.elst"));
  ASSERT_NE(nullptr, elst);
  ASSERT_EQ(1u, elst->size());
  EXPECT_EQ(0u, elst->at(0).mediaTime);
  EXPECT_EQ(600u, elst->at(0).duration);
  EXPECT_EQ(0x10000u, elst->at(0).rate);
  for (unsigned t = 0; t < 2; ++t) {
    BaseQtAtom const* dref = root->findAtom("moov.trak", t)->findAtom("mdia.minf.dinf.dref");
    EXPECT_EQ("alis", childrenOf(dref));
    auto const* alias = dref ? dynamic_cast<QtAtomDataAlias const*>(dref->getChild()) : nullptr;
    ASSERT_NE(nullptr, alias);
    EXPECT_TRUE(alias->isSelfReference());
  }
  QtAtomMvhd const* mvhd = QtAtomIO::findMovieHeader(*root);
  ASSERT_NE(nullptr, mvhd);
  EXPECT_EQ(600u, mvhd->getDuration());
  auto const* version =
      dynamic_cast<UserDataString const*>(m.obj->getUserDataMovie()->getValue(UserDataEnum::mediaLayerVersionKeyKind));
  ASSERT_NE(nullptr, version);
  EXPECT_STREQ("7.3.0.0", version->getValue());

  result = m.update();
  EXPECT_TRUE(result.success()) << vxtest::textOf(result);
  EXPECT_EQ(root, m.root());

  m.close();
  std::string const bytes = vxtest::readFile(m.path);
  std::vector<std::string> const top = topLevel(bytes);
  ASSERT_GE(top.size(), 2u);
  EXPECT_EQ("skip@0:48", top[0]);
  EXPECT_NE(std::string::npos, bytes.substr(0, 48).find("Vexmar Video Networks - version 2 movie"));
  unsigned moovs = 0;
  for (std::string const& a : top) moovs += a.compare(0, 4, "moov") == 0;
  EXPECT_EQ(1u, moovs) << ::testing::PrintToString(top);

  // Another reader of the tree: one video track of 25 frames a second
  // lasting a second, and one audio track.
  if (system("command -v mediainfo >/dev/null 2>&1") == 0) {
    EXPECT_EQ("QuickTime|1|1\n",
              vxtest::run("mediainfo --Inform='General;%Format%|%VideoCount%|%AudioCount%' " + m.path));
    EXPECT_EQ("25.000|1000|1\n", vxtest::run("mediainfo --Inform='Video;%FrameRate%|%Duration%|%ID%' " + m.path));
  }
}

// No tracks: a warning, code 1, and no tree. Outside morphing, no track is
// made. A track made once the tree exists gets a whole "trak" as the last
// child of "moov".
TEST(QtCreateTree, RefusalsAndLateTracks) {
  using namespace qtcreatetree_test_detail;
  {
    NewMovie m({});
    OpResult result = m.obj->createTree();
    EXPECT_FALSE(result.success());
    EXPECT_EQ(OpResult::WarningType, result.getType());
    EXPECT_EQ(1, result.getCode());
    result.discard();
    EXPECT_EQ(nullptr, m.root());

    MediaClipParam p;
    p.dataType = dataTypeAudio;
    OpResult made;
    vxtest::LogCapture log;
    EXPECT_EQ(nullptr, m.obj->createTrack(p, made));
    EXPECT_EQ(OpResult::WarningType, made.getType());
    EXPECT_EQ(1, made.getCode());
    made.discard();
    EXPECT_EQ(0u, m.obj->getNumTracks());
  }
  NewMovie m({hdv});
  OpResult result = m.update();
  ASSERT_TRUE(result.success()) << vxtest::textOf(result);
  m.obj->beginMorph();
  MediaClipParam p;
  p.dataType = dataTypeAudio;
  OpResult made;
  EXPECT_NE(nullptr, m.obj->createTrack(p, made));
  m.obj->endMorph();
  EXPECT_TRUE(made.success());
  EXPECT_TRUE(m.obj->isModified());
  EXPECT_EQ("mvhd trak udta trak", childrenOf(m.root()->findAtom("moov")));
  BaseQtAtom const* late = m.root()->findAtom("moov.trak", 1);
  EXPECT_EQ("tkhd edts mdia", childrenOf(late));
  EXPECT_EQ("smhd hdlr dinf stbl", childrenOf(late ? late->findAtom("mdia.minf") : nullptr));
  QtAtomTrakHdr const* tkhd = late ? QtAtomIO::findTrackHeader(*late) : nullptr;
  ASSERT_NE(nullptr, tkhd);
  EXPECT_EQ(2u, tkhd->getTrackId());
  result = m.update();
  EXPECT_TRUE(result.success()) << vxtest::textOf(result);
  EXPECT_FALSE(m.obj->isModified());
}

// A header write the file refuses: a warning, code 2, naming the movie,
// delivered at once; the movie is no longer writable and nothing asks to
// be written, so the next update is turned away without touching the file.
TEST(QtCreateTree, FailedHeaderWriteCancelsUpdates) {
  using namespace qtcreatetree_test_detail;
  qttest::FlushingMemFile* file = nullptr;
  AutoRefPtr<BasicFileIO> fp = qttest::memFile("", "refused.mov", &file);
  auto* obj = new QuicktimeMediaObj(fp, QuicktimeMediaObj::OpenAsWriter(), containmentEmbedded, true);
  obj->beginMorph();
  MediaClipParam p;
  p.dataType = dataTypeAudio;
  OpResult made;
  auto* track = dynamic_cast<QtMediaTrackDesc*>(obj->createTrack(p, made));
  obj->endMorph();
  ASSERT_NE(nullptr, track);
  file->failWritesFrom = 0;
  file->clearLogs();
  OpResult result;
  {
    vxtest::LogCapture log;
    result = obj->updateHeader(nullptr);
  }
  EXPECT_EQ(OpResult::WarningType, result.getType());
  EXPECT_EQ(2, result.getCode());
  EXPECT_TRUE(vxtest::contains(vxtest::textOf(result), "canceling further updates to refused.mov"))
      << vxtest::textOf(result);
  result.discard();
  EXPECT_FALSE(obj->isModified());
  EXPECT_FALSE(obj->getDesc().writable);

  file->clearLogs();
  obj->beginMorph();
  obj->createTrack(p, made);
  obj->endMorph();
  result = obj->updateHeader(nullptr);
  EXPECT_EQ(OpResult::WarningType, result.getType());
  EXPECT_EQ(5, result.getCode());
  result.discard();
  EXPECT_TRUE(file->writeLog().empty());
  obj->setCacheId(OsPathId(0));
  obj->release();
  obj->release();
}

// The headers follow the model: an IMX picture of 608 lines in a one-file
// movie shows as 576 and its clip anchors itself; a later edit of a clip
// lengthens its entry; an AAC track ends on a video frame boundary.
TEST(QtCreateTree, HeadersFollowTheModel) {
  using namespace qtcreatetree_test_detail;
  TrackSpec const imx{dataTypeVideo, encodingMpeg, containmentEmbedded, 720, 608, videoRate25, 0, 0};
  TrackSpec const aac{dataTypeAudio, encodingAac, containmentEmbedded, 0, 0, videoRate25, 16, 2};
  NewMovie m({imx, aac});
  ASSERT_EQ(2u, m.obj->getNumTracks());
  auto* video = dynamic_cast<QtMediaTrackDesc*>(m.obj->getTrack(0));
  auto* audio = dynamic_cast<QtMediaTrackDesc*>(m.obj->getTrack(1));
  ASSERT_NE(nullptr, video);
  ASSERT_NE(nullptr, audio);
  m.obj->beginMorph();
  // Two edits of 10 and 15 frames: one entry of 25 frames.
  video->getQtClip(0)->setNumEdits(2);
  video->getQtClip(0)->getEdit(0)->set(0, 10, false);
  video->getQtClip(0)->getEdit(1)->set(10, 25, false);
  // 50 AAC frames of 1024 samples at 48 kHz: 640 movie units, cut to 624,
  // a multiple of the 24 units of a video frame.
  QtMediaClipDesc* a = audio->getQtClip(0);
  a->setTicksPerSample(1024);
  a->setLength(50);
  a->getEdit(0)->set(0, 50, false);
  m.obj->endMorph();

  OpResult result = m.update();
  ASSERT_TRUE(result.success()) << vxtest::textOf(result);
  QtAtomRoot const* root = m.root();
  QtAtomTrakHdr const* tkhd0 = QtAtomIO::findTrackHeader(*root->findAtom("moov.trak", 0));
  QtAtomTrakHdr const* tkhd1 = QtAtomIO::findTrackHeader(*root->findAtom("moov.trak", 1));
  ASSERT_NE(nullptr, tkhd0);
  ASSERT_NE(nullptr, tkhd1);
  EXPECT_EQ(720u, tkhd0->getWidth());
  EXPECT_EQ(576u, tkhd0->getHeight());
  EXPECT_TRUE(video->getQtClip(0)->isSelfAnchored());
  auto const* elst0 = dynamic_cast<QtAtomEditList const*>(root->findAtom("moov.trak", 0)->findAtom("edts.elst"));
  ASSERT_NE(nullptr, elst0);
  ASSERT_GE(elst0->size(), 1u);
  // The list was sized for both edits; the second edit's length joins the
  // entry that holds the clip's media.
  EXPECT_EQ(600u, elst0->at(elst0->size() - 1).duration);
  unsigned long long total = 0;
  for (unsigned i = 0; i < elst0->size(); ++i) total += elst0->at(i).duration;
  EXPECT_EQ(600u, total);
  EXPECT_EQ(600u, tkhd0->getDuration());
  EXPECT_EQ(624u, tkhd1->getDuration());
  EXPECT_EQ(0u, tkhd1->getDuration() % 24);
  QtAtomMvhd const* mvhd = QtAtomIO::findMovieHeader(*root);
  ASSERT_NE(nullptr, mvhd);
  EXPECT_EQ(624u, mvhd->getDuration());
}
