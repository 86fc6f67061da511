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
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "vxtest.h"

namespace qtcreatetree_test_detail {

// The FourCCs of an atom's children, space-separated.
std::string childrenOf(BaseQtAtom const* atom) {
  std::string s;
  for (BaseQtAtom const* c = atom ? atom->getChild() : nullptr; c; c = c->getSibling()) {
    if (!s.empty()) s += ' ';
    AutoPtr<char> name = c->idName();
    s += name.get() ? name.get() : "?";
  }
  return s;
}

struct TrackSpec {
  MediaDataType type;
  MediaEncodingType encoding;
  MediaContainment containment;
  unsigned width, height;
  MediaVideoRate rate;
  unsigned bits, channels;   // audio
};

// A writer over a new file holding one track of the spec with one clip of
// 25 samples and one edit; the tree is not built.
struct NewMovie {
  explicit NewMovie(std::vector<TrackSpec> const& specs) {
    OpResult r;
    path = dir.path() + "/new.mov";
    obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openFileWriter(
        path.c_str(), r, containmentEmbedded, fileTypeMov, true, BasicIOTypes::noStripe, nullptr));
    obj->beginMorph();
    for (TrackSpec const& s : specs) {
      MediaClipParam p;
      p.dataType = s.type;
      p.videoRate = s.rate;
      p.width = s.width;
      p.height = s.height;
      OpResult made;
      auto* track = dynamic_cast<QtMediaTrackDesc*>(obj->createTrack(p, made));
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
  ~NewMovie() {
    obj->setCacheId(OsPathId(0));
    obj->release();
    obj->release();
  }
  NewMovie(NewMovie const&) = delete;
  NewMovie& operator=(NewMovie const&) = delete;

  OpResult update() { return obj->updateHeader(nullptr); }
  QtAtomRoot const* root() const { return obj->getRootLocked(); }

  vxtest::TempDir dir;
  std::string path;
  QuicktimeMediaObj* obj = nullptr;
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
       "tkhd tapt edts mdia udta", "vmhd hdlr dinf stbl hmhd", "stsd stts stsc stsz stss ctts co64", 0},
      {"IMX 720x512 at 29.97, embedded",
       {dataTypeVideo, encodingMpeg, containmentEmbedded, 720, 512, videoRate2997, 0, 0}, "tkhd tapt edts mdia udta",
       "vmhd hdlr dinf stbl", "stsd stts stsc stsz co64", 0},
      {"IMX 720x608 at 25, by reference", {dataTypeVideo, encodingMpeg, containmentByRef, 720, 608, videoRate25, 0, 0},
       "tkhd tapt edts mdia udta", "vmhd hdlr dinf stbl hmhd", "stsd stts stsc stsz stss ctts co64", 0},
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
    EXPECT_EQ("elst", childrenOf(m.root()->findAtom("moov.trak.edts")));
    EXPECT_EQ("dref", childrenOf(m.root()->findAtom("moov.trak.mdia.minf.dinf")));
    auto const* stsz = dynamic_cast<QtAtomSampleSize const*>(m.root()->findAtom("moov.trak.mdia.minf.stbl.stsz"));
    ASSERT_NE(nullptr, stsz);
    EXPECT_EQ(r.fixedSize, stsz->getFixedSampleSize());
  }
}
