// DV clips pair up, video as master and audio as slave, and the slave's
// samples go into the chunks of the master.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "qtatoms/qtatoms_testutil.h"
#include "qtmediaobj_testutil.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtsampleallocators.h"
#include "vxtest.h"

namespace qtdvpair_test_detail {

using qtmediaobjtest::dispose;

// No record stands behind the pointer, so it may be compared but must not be dereferenced. Equal
// numbers give equal pointers, which is how two clips are made to share one media file.
MediaIdRec* fakeId(uintptr_t n) { return reinterpret_cast<MediaIdRec*>(n); }

// The id goes through fakeId: tracks given 1 and 1 have their media in one file, tracks given 1
// and 2 in different files.
struct TrackSpec {
  MediaDataType type;
  unsigned clips;
  MediaEncodingType encoding;
  uintptr_t id;
};

// A memory writer with the tracks given, every clip of a track alike.
QuicktimeMediaObj* movie(std::vector<TrackSpec> const& tracks) {
  OpResult r;
  auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, r));
  // The tracks have to exist before getNativeTrack can index them, just as createEmptyClips has to
  // run before getQtClip below.
  obj->setNumTracks(static_cast<unsigned>(tracks.size()));
  for (unsigned t = 0; t < tracks.size(); ++t) {
    QtMediaTrackDesc* track = obj->getNativeTrack(t);
    track->setDataType(tracks[t].type);
    track->createEmptyClips(tracks[t].clips);
    for (unsigned c = 0; c < tracks[t].clips; ++c) {
      track->getQtClip(c)->setEncoding(tracks[t].encoding);
      track->getQtClip(c)->setMediaId(fakeId(tracks[t].id));
    }
  }
  // The caller owns the movie and ends it with dispose.
  return obj;
}

}  // namespace qtdvpair_test_detail

TEST(QtDvPair, VideoAndAudioOfOneFilePair) {
  using namespace qtdvpair_test_detail;
  struct Row {
    char const* what;
    std::vector<TrackSpec> tracks;
    // It also picks the clip of a later slave track: in the last row clip 1 is asked of track 2,
    // because track 1 has only clip 0.
    unsigned clip;           // the clip index asked of tracks 0 and 1
    bool audioAsksFirst;
    // Only the sign is used, since the master is expected on track 0 in each pairing row.
    int masterTrack;         // -1: no pair
    int slaveTrack;
  } const rows[] = {
      {"DV video and DV audio of one file", {{dataTypeVideo, 1, encodingDv, 1}, {dataTypeAudio, 1, encodingDv, 1}},
       0, false, 0, 1},
      {"the audio resolves first", {{dataTypeVideo, 1, encodingDv, 1}, {dataTypeAudio, 1, encodingDv, 1}}, 0, true,
       0, 1},
      {"other files", {{dataTypeVideo, 1, encodingDv, 1}, {dataTypeAudio, 1, encodingDv, 2}}, 0, false, -1, -1},
      {"PCM audio", {{dataTypeVideo, 1, encodingDv, 1}, {dataTypeAudio, 1, encodingPcm, 1}}, 0, false, -1, -1},
      {"two video tracks", {{dataTypeVideo, 1, encodingDv, 1}, {dataTypeVideo, 1, encodingDv, 1}}, 0, false, -1, -1},
      {"a track of no type between them",
       {{dataTypeVideo, 1, encodingDv, 1}, {static_cast<MediaDataType>(0), 1, encodingDv, 1},
        {dataTypeAudio, 1, encodingDv, 1}},
       0, false, 0, 2},
      {"the second clips pair, past a track with one clip",
       {{dataTypeVideo, 2, encodingDv, 1}, {dataTypeAudio, 1, encodingDv, 1}, {dataTypeAudio, 2, encodingDv, 1}},
       1, false, 0, 2},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    QuicktimeMediaObj* obj = movie(r.tracks);
    QtMediaClipDesc* video = obj->getNativeTrack(0)->getQtClip(r.clip);
    // Without a pair slaveTrack is -1, so track 1 stands in as the partner that must stay
    // unpaired, even where it holds video.
    unsigned const audioTrack = r.slaveTrack >= 0 ? static_cast<unsigned>(r.slaveTrack) : 1;
    QtMediaClipDesc* audio = obj->getNativeTrack(audioTrack)->getQtClip(r.clip);
    ASSERT_TRUE(video && audio);
    // This makes the slave's side the first one queried; in the other rows the video's
    // getSlaveClip below comes first. The result must not depend on that order.
    if (r.audioAsksFirst) {
      EXPECT_EQ(r.masterTrack >= 0, audio->isSlave());
    }
    bool const paired = r.masterTrack >= 0;
    // Both clips are asked for both roles, so a link set in one direction only, or a clip that is
    // master and slave at once, fails here.
    EXPECT_EQ(paired ? audio : nullptr, video->getSlaveClip());
    EXPECT_EQ(nullptr, video->getMasterClip());
    EXPECT_FALSE(video->isSlave());
    EXPECT_EQ(paired ? video : nullptr, audio->getMasterClip());
    EXPECT_EQ(nullptr, audio->getSlaveClip());
    EXPECT_EQ(paired, audio->isSlave());
    EXPECT_EQ(paired ? QtMediaClipDesc::pairMaster : QtMediaClipDesc::pairNone, video->getPairState());
    dispose(obj);
  }
}

TEST(QtDvPair, TheSlaveTakesTheMastersChunksOldestFirst) {
  using namespace qtdvpair_test_detail;
  QuicktimeMediaObj* obj = movie({{dataTypeVideo, 1, encodingDv, 1}, {dataTypeAudio, 1, encodingDv, 1}});
  // The allocators take an atom tree, and a lone "ftyp" is enough of one for this test.
  std::unique_ptr<QtAtomRoot> root = qttest::readBytes(qttest::atom("ftyp", "qt  " + qttest::be(0, 4) + "qt  "));
  QtMediaClipDesc* video = obj->getNativeTrack(0)->getQtClip(0);
  QtMediaClipDesc* audio = obj->getNativeTrack(1)->getQtClip(0);
  auto* videoLookup = dynamic_cast<QtMediaLookup*>(video->getLookup());
  auto* audioLookup = dynamic_cast<QtMediaLookup*>(audio->getLookup());
  ASSERT_TRUE(videoLookup && audioLookup);

  // A slave asked before its master allocated anything has no chunk.
  auto* slave = new QtSlaveSampleAllocator(QtChunkSize(5, 5 * 1602, 0));
  // The master below is given only the video's lookup, so it can reach this slave only through the
  // clip pair and the audio lookup's cache. The test keeps using the raw pointer and never deletes
  // it.
  audioLookup->getCache().getWrite().setAllocator(slave);
  EXPECT_EQ(0u, slave->allocChunk(QtSampleLocation(0, 4, 0, 1602), root.get(), false).size);

  // Ten frames per chunk asked; one video chunk holds the frames of one
  // audio chunk instead.
  QtMasterSampleAllocator master(*videoLookup, QtChunkSize(10, 10, 144000));
  QtChunkAllocator::Chunk const first = master.allocChunk(QtSampleLocation(0, 144000, 0, 1), root.get(), false);
  // The location starts at sample 5, the first one past a chunk holding samples 0 to 4.
  QtChunkAllocator::Chunk const second = master.allocChunk(QtSampleLocation(0, 144000, 5, 1), root.get(), false);
  EXPECT_EQ(slave, master.getSlave());
  EXPECT_EQ(5u, master.getSize().samplesPerChunk);
  EXPECT_EQ(5u, master.getSize().framesPerChunk);
  // Five frames of 144000 bytes make 720000 bytes, not the 1440000 that ten would take.
  EXPECT_EQ(5u * 144000u, first.size);
  EXPECT_EQ(first.offset + first.size, second.offset);
  // The slave's request is the same each time, so the chunk it gets depends on what was already
  // taken, not on the location. It gets the master's whole chunk of 720000 bytes, though 1602
  // samples of 4 bytes need only 6408.
  for (QtChunkAllocator::Chunk const& expected : {first, second}) {
    QtChunkAllocator::Chunk const got = slave->allocChunk(QtSampleLocation(0, 4, 0, 1602), root.get(), false);
    EXPECT_EQ(expected.offset, got.offset);
    EXPECT_EQ(expected.size, got.size);
  }
  // Each chunk is handed over once: after two allocations and two takes the slave is back to size
  // 0.
  EXPECT_EQ(0u, slave->allocChunk(QtSampleLocation(0, 4, 0, 1602), root.get(), false).size);
  dispose(obj);
}
