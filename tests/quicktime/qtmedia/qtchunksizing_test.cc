// The frames per chunk of a new track by encoding, bit rate and movie rate;
// the composition-offset seed kept in a track's user data, the older key
// read when the newer is absent, and the seeds of a known faulty writer
// ignored on request.
#include <gtest/gtest.h>

#include <string>

#include "mediaproperty.h"
#include "qtassembly_testutil.h"
#include "quicktime/qtatoms/qtatomtypes.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtuserdataset.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediaglobals.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "userdata/userdatavalue.h"
#include "vxtest.h"

namespace qtchunksizing_test_detail {

// A memory writer with a video track at a rate (none: unknown) and, when
// audio, an audio track after it; the clip asked about is the last
// track's.
struct ChunkMovie {
  ChunkMovie(MediaVideoRate rate, bool audio) {
    OpResult r;
    obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, r));
    // Track properties live in user data, which only a writable movie keeps.
    obj->getDesc().setWritable(true);
    addTrack(dataTypeVideo, rate);
    if (audio) addTrack(dataTypeAudio, rate);
  }
  ~ChunkMovie() {
    obj->setCacheId(OsPathId(0));
    obj->release();
  }
  ChunkMovie(ChunkMovie const&) = delete;
  ChunkMovie& operator=(ChunkMovie const&) = delete;

  void addTrack(MediaDataType type, MediaVideoRate rate) {
    auto* t = new QtMediaTrackDesc(obj->getNumTracks(), *obj);
    obj->adoptTrack(t);
    MediaClipParam p;
    p.dataType = type;
    p.videoRate = rate;
    p.width = 1920;
    p.height = 1080;
    t->setParam(p).discard();
    t->createEmptyClips(1);
    track = t;
    clip = t->getQtClip(0);
  }

  QuicktimeMediaObj* obj = nullptr;
  QtMediaTrackDesc* track = nullptr;
  QtMediaClipDesc* clip = nullptr;
};

QtAtomCompTime::SparseSeed seedOf(unsigned first) {
  QtAtomCompTime::SparseSeed seed;
  seed.setSize(2);
  seed.count = 2;
  seed.interval = QtAtomCompTime::SparseSeed::defaultInterval;
  seed.entries[0] = QtAtomCompTime::Sparse(0, 3, first, -1);
  seed.entries[1] = QtAtomCompTime::Sparse(1, 3, first + 256, 2);
  return seed;
}

}  // namespace qtchunksizing_test_detail

// Every encoding's rule, the debug overrides and a movie without a video
// rate, which lays chunks out at the default rate rather than dividing by 0.
TEST(QtChunkSizing, FramesPerChunk) {
  using namespace qtchunksizing_test_detail;
  struct Row {
    char const* what;
    MediaVideoRate rate;
    bool audio;
    MediaEncodingType encoding;
    unsigned bitrate;
    SequenceCodingType coding;
    unsigned b, p;         // track properties (0: not set)
    unsigned videoDbg, audioDbg;
    unsigned frames;
  } const rows[] = {
      {"AVC long GOP at 29.97", videoRate2997, false, encodingAvc, 50000000, sequenceLongGop, 0, 0, 0, 0, 60},
      {"AVC intra", videoRate2997, false, encodingAvc, 100000000, sequenceIntra, 0, 0, 0, 0, 8},
      {"MPEG-2, GOP of 15 at 25", videoRate25, false, encodingMpeg, 50000000, sequenceLongGop, 2, 4, 0, 0, 15},
      {"MPEG-2 with B but no P pictures: the byte budget", videoRate25, false, encodingMpeg, 50000000, sequenceLongGop, 2, 0,
       0, 0, 8},
      {"MPEG-2, GOP of 6 at 29.97", videoRate2997, false, encodingMpeg, 25000000, sequenceLongGop, 2, 1, 0, 0, 18},
      {"MPEG-2 at 50 Mb/s without GOP", videoRate25, false, encodingMpeg, 50000000, sequenceIntra, 0, 0, 0, 0, 8},
      {"DV at 25 Mb/s", videoRate25, false, encodingDv, 25000000, sequenceIntra, 0, 0, 0, 0, 8},
      {"DV at 50 Mb/s", videoRate25, false, encodingDv, 50000000, sequenceIntra, 0, 0, 0, 0, 4},
      {"DV at 75 Mb/s takes the larger budget", videoRate25, false, encodingDv, 75000000, sequenceIntra, 0, 0, 0, 0,
       11},
      {"DV at 100 Mb/s", videoRate25, false, encodingDv, 100000000, sequenceIntra, 0, 0, 0, 0, 8},
      {"ProRes: half the rate", videoRate25, false, encodingProres, 150000000, sequenceIntra, 0, 0, 0, 0, 12},
      {"video override", videoRate25, false, encodingDv, 25000000, sequenceIntra, 0, 0, 30, 7, 30},
      {"no video rate: the default rate", videoRateUnknown, false, encodingDnxhd, 0, sequenceIntra, 0, 0, 0, 0, 15},
      {"AAC at 25", videoRate25, true, encodingAac, 128000, sequenceIntra, 0, 0, 0, 0, 500},
      {"PCM at 25", videoRate25, true, encodingPcm, 0, sequenceIntra, 0, 0, 0, 0, 12},
      {"PCM at 29.97", videoRate2997, true, encodingPcm, 0, sequenceIntra, 0, 0, 0, 0, 15},
      {"audio override", videoRate25, true, encodingAac, 128000, sequenceIntra, 0, 0, 30, 7, 7},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::DebugValue video(qtVideoChunkSize, r.videoDbg);
    vxtest::DebugValue audio(qtAudioChunkSize, r.audioDbg);
    ChunkMovie m(r.rate, r.audio);
    m.clip->setEncoding(r.encoding);
    m.clip->setBitrate(r.bitrate);
    m.clip->setSequenceCoding(r.coding);
    // A clip without ticks has no rate, and so neither has the movie.
    if (r.rate == videoRateUnknown) m.clip->setTicksPerSample(0);
    if (r.b) {
      ASSERT_TRUE(m.track->setProperty(MediaProperty(MediaPropertyEnum::propBPictCount, r.b)).success());
    }
    if (r.p) {
      ASSERT_TRUE(m.track->setProperty(MediaProperty(MediaPropertyEnum::propPPictCount, r.p)).success());
    }
    EXPECT_EQ(r.frames, m.clip->getFramesPerChunk());
  }
}

namespace qtchunksizing_test_detail {

using qtassemblytest::fullAtom;
using qttest::be;

// A long-GOP track of 20 samples with a composition table.
std::string movieWithCtts() {
  qtassemblytest::Trak t;
  t.descs = qtassemblytest::videoDesc("avc1", 720, 576);
  t.stblExtra = fullAtom("ctts", be(2, 4) + be(10, 4) + be(100, 4) + be(10, 4) + be(0, 4));
  return qtassemblytest::movieBytes({t});
}

}  // namespace qtchunksizing_test_detail

// Opening: the seed stored under the current key, else under the older
// one, reaches the track's composition table; a seed of the faulty writer
// is dropped with a warning when the debug switch asks, and only then.
TEST(QtChunkSizing, StoredSeedReachesTheCompositionTable) {
  using namespace qtchunksizing_test_detail;
  struct Row {
    char const* what;
    bool current, older;      // seeds stored under each key
    bool ignoreBit;
    char const* swVersion;    // of the movie; null: none
    bool creationKey;         // the movie has "zqt_creation"
    int seedFrom;             // 0: no seed; 1: the current key's; 2: the older key's
    bool warned;
  } const rows[] = {
      {"current key", true, true, false, "ZiRozid.dll 6.1.2", false, 1, false},
      {"older key only", false, true, false, nullptr, false, 2, false},
      {"neither", false, false, false, nullptr, false, 0, false},
      {"faulty writer, switch on: the older key", true, true, true, "ZiRozid.dll 6.1.2", false, 2, true},
      {"faulty writer, switch on, no older key", true, false, true, "ZiRozid.dll 6.1.2", false, 0, true},
      {"faulty writer, switch off", true, true, false, "ZiRozid.dll 6.1.2", false, 1, false},
      {"switch on, other writer", true, true, true, "ZiRozid.dll 6.2.0", false, 1, false},
      {"switch on, no version", true, true, true, nullptr, false, 1, false},
      {"switch on, movie with creation key", true, true, true, "ZiRozid.dll 6.1.2", true, 1, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::DebugValue bit(quicktimeDbg, r.ignoreBit ? quicktimeDbg.get() | 1u << qtDbgIgnoreSeedV2
                                                     : quicktimeDbg.get() & ~(1u << qtDbgIgnoreSeedV2));
    auto tree = qtassemblytest::TreeObj::ofBytes(movieWithCtts());
    ASSERT_TRUE(tree->assemble());
    QtMediaTrackDesc* track = tree->track(0);
    ASSERT_NE(nullptr, track);
    QtAtomCompTime const* ctts = track->getStbl().valid() ? track->getStbl().getCtts() : nullptr;
    ASSERT_NE(nullptr, ctts);
    UserDataSet* set = track->getUserData(true);
    ASSERT_NE(nullptr, set);
    OpResult res;
    if (r.current) set->replace(AutoPtr<UserDataValue>(new SparseSeedUdv(seedOf(5))), res);
    if (r.older)
      set->replace(AutoPtr<UserDataValue>(new SparseSeedUdv(new StringKey(SparseSeedUdv::oldName), seedOf(7))), res);
    UserDataSet* movie = tree->obj().getUserDataMovie(true);
    if (r.swVersion)
      movie->replace(AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::swVersionKeyKind, r.swVersion)), res);
    if (r.creationKey) movie->replace(AutoPtr<UserDataValue>(new UserDataString("zqt_creation", "x")), res);
    res.discard();

    QtMediaClipDesc* clip = tree->clip(0);
    vxtest::LogCapture log;
    clip->updateCttsSparseSeed();
    EXPECT_EQ(r.warned, log.has("mem.mov: ignoring potentially faulty cttsSparseSeed_v2 data")) << log.text();
    if (r.seedFrom == 0) {
      EXPECT_TRUE(ctts->sparse().empty() || !ctts->sparse()[0].isValid());
    } else {
      QtAtomCompTime::SparseSeed const want = seedOf(r.seedFrom == 1 ? 5 : 7);
      ASSERT_GE(ctts->sparse().size(), 1u + (QtAtomCompTime::SparseSeed::defaultInterval >> 8));
      EXPECT_EQ(want.entries[0], ctts->sparse()[0]);
      EXPECT_EQ(want.entries[1], ctts->sparse()[QtAtomCompTime::SparseSeed::defaultInterval >> 8]);
    }
  }
}

// Storing and refreshing: a stored seed is replaced by the table's current
// one only when they differ; a track that never stored one stores none.
TEST(QtChunkSizing, StoredSeedFollowsTheTable) {
  using namespace qtchunksizing_test_detail;
  auto tree = qtassemblytest::TreeObj::ofBytes(movieWithCtts());
  ASSERT_TRUE(tree->assemble());
  QtMediaClipDesc* clip = tree->clip(0);
  ASSERT_NE(nullptr, clip);
  QtAtomCompTime const* ctts = tree->track(0)->getStbl().valid() ? tree->track(0)->getStbl().getCtts() : nullptr;
  ASSERT_NE(nullptr, ctts);

  clip->updateUdvSparseSeed();
  EXPECT_EQ(nullptr, clip->getSparseSeed());

  clip->setUdvSparseSeed(seedOf(5));
  ASSERT_NE(nullptr, clip->getSparseSeed());
  EXPECT_TRUE(*clip->getSparseSeed() == seedOf(5));
  UserDataSet const* set = static_cast<MediaTrackDesc const*>(tree->track(0))->getUserData();
  ASSERT_NE(nullptr, set);
  EXPECT_NE(nullptr, dynamic_cast<SparseSeedUdv const*>(set->getValue(SparseSeedUdv::name)));

  ctts->setSeed(seedOf(9));
  clip->updateUdvSparseSeed();
  ASSERT_NE(nullptr, clip->getSparseSeed());
  QtAtomCompTime::SparseSeed const& now = *clip->getSparseSeed();
  EXPECT_TRUE(now == ctts->getSeed(0));
  EXPECT_EQ(seedOf(9).entries[0], now.entries[0]);
}
