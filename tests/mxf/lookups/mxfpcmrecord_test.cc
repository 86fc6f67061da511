// PCM recorded end to end: a stereo file whose track, element and wave
// descriptor the PCM lookup built, read back by ffprobe and decoded by
// ffmpeg to the source's samples; and a reader asking a recording clip for
// its samples while frames are added, on two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "bufferio/fsfileio.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxfpcmlookup.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfdvlookup_testutil.h"
#include "mxfrecord_testutil.h"
#include "vxtest.h"

namespace mxfpcmrecord_test {

using M = MxfTypes;

// The writing lookup with its wrapping and frame count open to the tests.
class RecLookup : public MxfPcmAudioLookup {
public:
  using MxfPcmAudioLookup::MxfPcmAudioLookup;
  using MxfPcmAudioLookup::nextEu;
  void setWrap(M::EsWrapType t) { wrapType_ = t; }
};

// A movie of a picture track (not recorded) and a stereo 16-bit 48 kHz
// sound track whose clip has the writing PCM lookup.
struct RecMovie {
  explicit RecMovie(MediaVideoRate rate) : obj(new MxfMediaObj(AutoRefPtr<BasicFileIO>(), mxfStyleGeneric, true)) {
    obj->setDefaultVideoRate(rate);
    MediaClipParam v;
    v.encoding = encodingMpeg;
    v.dataType = dataTypeVideo;
    v.fileType = fileTypeMxf;
    v.videoRate = rate;
    v.width = 320;
    v.height = 240;
    obj->addTrack(new MxfTrackDesc(*obj, v));
    MediaClipParam const a = mxfdvlookuptest::pcmParam(rate);
    track = obj->addTrack(new MxfTrackDesc(*obj, a));
    clip = track->addClip(new MxfMediaClip(*track, a));
    lookup = new RecLookup(*clip);
    clip->setLookup(lookup);
    EXPECT_TRUE(clip->setParam(a));
    EXPECT_TRUE(lookup->init());
    // Beside a picture track the sound is frame wrapped.
    clip->forceFrameWrap();
  }
  ~RecMovie() {
    while (obj->release() > 0) {
    }
  }
  RecMovie(RecMovie const&) = delete;
  RecMovie& operator=(RecMovie const&) = delete;

  MxfMediaObj* obj;
  MxfTrackDesc* track = nullptr;
  MxfClipDesc* clip = nullptr;
  RecLookup* lookup = nullptr;
};

std::string noteOf(OpResult const& r) { return r.getNote() ? vxtest::str(r.getNote()->toString()) : "success"; }

}  // namespace mxfpcmrecord_test

// One second of stereo 16-bit audio at 25 Hz recorded with the lookup's
// header: ffprobe reads 48000 Hz, 2 channels, 16 bits, and ffmpeg decodes
// the source's samples.
TEST(MxfPcmRecordTest, StereoRecordedWithCreateKlvHeader) {
  using namespace mxfpcmrecord_test;
  std::string const raw = mxfrecordtest::ffmpegRaw(
      "pcmrec.s16", "-f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 1 -c:a pcm_s16le -f s16le");
  ASSERT_FALSE(raw.empty());
  mxfrecordtest::Essence const audio = mxfrecordtest::cutEqual(raw, 25);
  ASSERT_EQ(25u, audio.size());
  ASSERT_EQ(7680u, audio.units[0].size());

  vxtest::TempDir dir;
  std::string const path = dir / "pcm.mxf";
  RecMovie movie(videoRate25);
  long long const n = static_cast<long long>(audio.size());
  auto buildHeader = [&](mxfrecordtest::Recorder& r) {
    r.header->setOp(M::op1a, static_cast<M::OpFlags>(0x09));
    movie.lookup->setIndex(r.ix);
    MxfTrackSet set;
    set.partition = r.header;
    set.package = r.src;
    OpResult const res = movie.lookup->createKlv(*movie.clip, set);
    ASSERT_TRUE(res) << noteOf(res);
    ASSERT_TRUE(mxfrecordtest::playFromMaterial(r, set, M::audioEssenceTrack, n, movie.lookup->getElemId()));
    // The element takes a frame of samples.
    M::ElemInfoXtra* info = r.ix->getElemInfo(movie.lookup->getElemId());
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(7680u, info->size());
  };
  {
    mxfrecordtest::Recorder r(path, {{M::ElemId(), M::auEsElem, M::alwaysCbe, &audio}}, 0, 512, true, buildHeader);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(r.start());
    for (unsigned eu = 0; eu < audio.size(); ++eu) ASSERT_TRUE(r.add(eu)) << "eu " << eu;
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(0u, r.writers[0]->faults);
    EXPECT_EQ(audio.size(), r.writers[0]->offsets.size());
  }
  std::string const probed = vxtest::run(
      "ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels,bits_per_sample "
      "-of default=nw=1 '" + path + "'");
  EXPECT_TRUE(vxtest::contains(probed, "codec_name=pcm_s16le\nsample_rate=48000\nchannels=2\nbits_per_sample=16\n"))
      << probed;
  std::string const decoded = vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le -c:a pcm_s16le -");
  EXPECT_EQ(vxtest::readFile(raw), decoded);
}

// A reader asks a recording clip for its first frame's samples while the
// frames are added: the first frame's count is observed under the
// indexer's lock, which the reader holds while it looks. The window in
// which the two meet is short: the scene is played a number of times.
TEST(MxfPcmRecordTest, ReaderDuringRecording) {
  using namespace mxfpcmrecord_test;
  vxtest::TempDir dir;
  for (unsigned round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    AutoRefPtr<BasicFileIO> fp(new FsFileIO("pcmrace", (dir / "r.mxf").c_str(), BasicIOTypes::cr));
    AutoPtr<MxfRootNode> root(new MxfRootNode(fp, nullptr, true));
    MxfIndexer* ix = root->addLockedEncodeIndexer(true);
    ix->setWrapType(M::frameWrap);
    if (ix->getLok().isLockedTask()) ix->getLok().unlock();
    RecMovie movie(videoRate2997);
    movie.lookup->setIndex(ix);
    movie.lookup->setWrap(M::frameWrap);

    std::atomic<bool> done{false};
    std::atomic<unsigned> reads{0};
    std::thread reader([&] {
      while (!done.load()) {
        movie.lookup->getSampleAndCount(*movie.clip, 0);
        MediaSampleDesc s;
        OpResult res;
        movie.lookup->getMediaOffset(MediaPlayReq(0, 1600, MediaAgent(), false), s, true, res);
        reads.fetch_add(1);
      }
    });
    // The reader has started looking before the first frame arrives.
    while (reads.load() == 0) std::this_thread::yield();
    // The reservation fails (no container is set up): its note is not what
    // this test looks at.
    vxtest::captureStdout();
    {
      MediaRecordReq rec(0, 1600, SampleInfo());
      MediaSampleDesc s;
      OpResult res;
      movie.lookup->addSamples(rec, s, res);
    }
    vxtest::capturedStdout();
    unsigned const seen = reads.load();
    while (reads.load() < seen + 2) std::this_thread::yield();
    done.store(true);
    reader.join();
    EXPECT_EQ(1u, movie.lookup->getNextEu());
    EXPECT_EQ(1600u, movie.lookup->getSampleAndCount(*movie.clip, 0).count);
  }
}
