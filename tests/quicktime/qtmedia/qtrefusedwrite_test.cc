// A recorded sample whose bytes are refused is taken back: the movie holds
// exactly the samples whose bytes were written, the next sample goes where
// the refused one was placed, and a refused frame written again is
// recorded once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qtatoms/qtatoms_testutil.h"
#include "qtmedia/qtrecording_testutil.h"
#include "vxtest.h"

using namespace qtrecordingtest;

namespace qtrefusedwrite_test {

// The packets ffprobe reads from the stream of the movie at path.
unsigned long long probedPackets(std::string const& path, char const* stream) {
  return std::stoull("0" + vxtest::run("ffprobe -v error -count_packets -select_streams " + std::string(stream) +
                                       " -show_entries stream=nb_read_packets -of csv=p=0 '" + path + "'"));
}

// The samples the library's track holds in the movie at path; all ones
// when it does not open.
unsigned long long librarySamples(std::string const& path, unsigned track = 0) {
  OpResult r;
  MediaObj* obj = QuicktimeMediaObj::openReader(qttest::diskFile(path), r);
  r.discard();
  if (!obj) return ~0ull;
  unsigned long long n = 0;
  if (obj->getNumTracks() > track && obj->getTrack(track)->getNumClips())
    n = obj->getTrack(track)->getClip(0)->getLength();
  qtmediaobjtest::dispose(static_cast<QuicktimeMediaObj*>(obj));
  return n;
}

// The frames a track holds once its refusals are played out: the retried
// ones and every frame never refused.
std::vector<Frame> kept(TrackSpec const& spec) {
  std::vector<Frame> out;
  size_t r = 0;
  for (size_t i = 0; i < spec.frames.size(); ++i) {
    bool left = false;
    if (r < spec.refusals.size() && spec.refusals[r].frame == i) left = !spec.refusals[r++].retried;
    if (!left) out.push_back(spec.frames[i]);
  }
  return out;
}

}  // namespace qtrefusedwrite_test

// Pictures whose writes are refused (too many bytes handed to vaWrite, too
// few to vsWrite), then left out or written again: ffprobe lists exactly
// the pictures written, each with its bytes, ffmpeg decodes the movie
// without a word (the source's pictures where all were written), and the
// library finds as many as ffprobe.
TEST(QtRefusedWrite, APictureWhoseBytesAreRefusedIsTakenBack) {
  using namespace qtrefusedwrite_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string const prores = dir.path() + "/prores.mov";
  vxtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 8 -c:v prores_ks -profile:v 2 "
              "-f mov '" + prores + "' </dev/null");
  std::string const gop = dir.path() + "/gop.mov";
  vxtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 30 -c:v mpeg2video -g 12 "
              "-bf 2 -b:v 2M -f mov '" + gop + "' </dev/null");
  std::vector<Frame> const proresFrames = packetsOf(prores, "v");
  ASSERT_EQ(8u, proresFrames.size());
  std::vector<Frame> gopFrames = packetsOf(gop, "v");
  ASSERT_EQ(30u, gopFrames.size());
  for (Frame& f : gopFrames) {
    f.coding = mpegPictureCoding(f.bytes);
    ASSERT_NE(codingUnknown, f.coding);
  }
  ASSERT_EQ(codingB, gopFrames[2].coding);
  ASSERT_EQ(codingP, gopFrames[4].coding);
  auto const mpeg2 = [](QtMediaClipDesc& c) { c.setChroma(chroma420); };
  auto const progressive = [](QtMediaClipDesc& c) { c.setVscan(scanProgressive); };
  struct Row {
    char const* what;
    bool longGop;
    std::vector<Refusal> refusals;
  } const rows[] = {
      {"intra: two pictures left out (the last among them), one written again", false,
       {{2, false, false}, {4, true, true}, {7, false, false}}},
      {"intra: the first picture left out", false, {{0, true, false}}},
      {"long GOP: an I, a B and a P picture written again", true,
       {{0, false, true}, {2, true, true}, {4, false, true}, {13, true, true}}},
      {"long GOP: the last picture left out", true, {{29, false, false}}},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    std::string const out = dir.path() + "/" + std::to_string(&r - rows) + ".mov";
    TrackSpec v = r.longGop ? TrackSpec{dataTypeVideo, encodingMpeg, 320, 240, 2000000, sequenceLongGop, 25, 0, 0,
                                        gopFrames, 1, mpeg2}
                            : TrackSpec{dataTypeVideo, encodingProres, 720, 576, 41943040, sequenceIntra, 25, 0, 0,
                                        proresFrames, 1, progressive};
    v.refusals = r.refusals;
    ASSERT_EQ("", record(out, {v}));
    std::vector<Frame> const written = kept(v);
    EXPECT_EQ("nb_frames=" + std::to_string(written.size()) + "\n",
              probe(out, "-select_streams v:0 -show_entries stream=nb_frames"));
    // ffmpeg lists the movie's own packets first.
    std::vector<Frame> const back = packetsOf(out, "v");
    ASSERT_GE(back.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) EXPECT_TRUE(written[i].bytes == back[i].bytes) << "packet " << i;
    Decoded const recorded = decodedOnce(out, "v", 30);
    EXPECT_EQ("", recorded.words);
    EXPECT_EQ(written.size(), librarySamples(out));
    EXPECT_EQ(written.size(), probedPackets(out, "v:0"));
    if (written.size() == v.frames.size()) {
      EXPECT_EQ(decodedHashes(gop, "v", 30), recorded.hashes);
    }
  }
}

// Sound whose writes are refused: PCM comes back as the chunks written,
// AAC as the frames written (without their headers), and both decode
// cleanly beside a picture recorded whole.
TEST(QtRefusedWrite, SoundWhoseBytesAreRefusedIsTakenBack) {
  using namespace qtrefusedwrite_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  TrackSpec const v = smallVideo(dir.path());
  ASSERT_EQ(6u, v.frames.size());
  std::string const pcm = dir.path() + "/sound.raw";
  vxtest::run("ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -ac 2 -t 0.24 -f s16be '" + pcm +
              "' </dev/null");
  std::string const aac = dir.path() + "/sound.aac";
  vxtest::run("ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -ac 2 -t 0.24 -c:a aac -b:a 192k "
              "-f adts '" + aac + "' </dev/null");
  struct Row {
    char const* what;
    bool isAac;
    std::vector<Refusal> refusals;
  } const rows[] = {
      {"PCM: a chunk left out, one written again", false, {{1, false, false}, {3, true, true}}},
      {"AAC: a frame left out, two written again", true, {{0, false, true}, {4, false, false}, {6, true, true}}},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    TrackSpec a{dataTypeAudio, r.isAac ? encodingAac : encodingPcm, 0, 0, 192000, sequenceIntra, 48000, 16, 2, {}};
    if (r.isAac) {
      a.frames = adtsFrames(aac);
      a.setup = [](QtMediaClipDesc& c) { c.setTicksPerSample(1024); };
      // Eleven frames, one left out: shorter than the picture, so the
      // sound's edit ends with its last frame.
      ASSERT_GE(a.frames.size(), 11u);
      a.frames.resize(11);
    } else {
      a.frames = cut(vxtest::readFile(pcm), 1920 * 4);
      a.samplesPerFrame = 1920;
      a.setup = [](QtMediaClipDesc& c) {
        c.setEndian(endianBig);
        c.setBitsPerUnit(16);
      };
      ASSERT_EQ(6u, a.frames.size());
    }
    a.refusals = r.refusals;
    std::string const out = dir.path() + "/" + std::to_string(&r - rows) + ".mov";
    ASSERT_EQ("", record(out, {v, a}));
    std::vector<Frame> const written = kept(a);
    if (r.isAac) {
      std::vector<Frame> const back = packetsOf(out, "a");
      ASSERT_GE(back.size(), written.size());
      for (size_t i = 0; i < written.size(); ++i)
        EXPECT_TRUE(written[i].bytes.substr(7) == back[i].bytes) << "frame " << i;
    } else {
      std::string expected;
      for (Frame const& f : written) expected += f.bytes;
      std::string const back = vxtest::run("ffmpeg -v error -i '" + out + "' -map 0:a -f s16be -");
      EXPECT_EQ(expected.size(), back.size());
      EXPECT_TRUE(back == expected);
    }
    EXPECT_EQ("", vxtest::run("ffmpeg -v error -i '" + out + "' -f null - 2>&1"));
    EXPECT_EQ(6u, librarySamples(out));
    // The sound's edit ends on a whole picture, as it does in a movie
    // recorded from the frames written alone: the two hold as many samples
    // and sound alike.
    TrackSpec alone = a;
    alone.frames = written;
    alone.refusals.clear();
    std::string const reference = dir.path() + "/alone" + std::to_string(&r - rows) + ".mov";
    ASSERT_EQ("", record(reference, {v, alone}));
    EXPECT_EQ(librarySamples(reference, 1), librarySamples(out, 1));
    EXPECT_EQ(probedPackets(reference, "a:0"), probedPackets(out, "a:0"));
    std::vector<std::string> const sound = vxtest::frameHashes(reference, "a");
    EXPECT_FALSE(sound.empty());
    EXPECT_EQ(sound, vxtest::frameHashes(out, "a"));
  }
}

// Two pictures listed before either is written, and the write of the first
// refused: it cannot be taken back without the second, so the refusal says
// that the movie lists a picture without its bytes, the error is logged
// with the movie and the picture, and the movie takes no more pictures.
TEST(QtRefusedWrite, AnEarlierPictureRefusedFailsTheMovieLoudly) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  TrackSpec const v = smallVideo(dir.path());
  std::vector<Frame> const& frames = v.frames;
  ASSERT_EQ(6u, frames.size());
  std::string const out = dir.path() + "/out.mov";
  OpResult r;
  auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openFileWriter(
      out.c_str(), r, containmentEmbedded, fileTypeMov, true, BasicIOTypes::noStripe, nullptr));
  ASSERT_NE(nullptr, obj) << vxtest::textOf(r);
  obj->beginMorph();
  QtMediaTrackDesc* track = addTrack(*obj, out, v, r);
  ASSERT_NE(nullptr, track) << vxtest::textOf(r);
  obj->endMorph();
  ASSERT_TRUE(obj->updateHeader(nullptr).success());
  MediaSampleInMovie where[3];
  std::string logged;
  {
    vxtest::LogCapture log;
    for (unsigned i = 0; i < 2; ++i) {
      OpResult added;
      ASSERT_TRUE(track->addSamples(MediaRecordReq(i, 1, SampleInfo(codingI, 0, static_cast<unsigned>(
                                                                             frames[i].bytes.size()))),
                                    where[i], added))
          << vxtest::textOf(added);
    }
    OpResult refused = obj->vaWrite(where[0], obuftest::obufOf(frames[0].bytes + '\0'));
    EXPECT_TRUE(refused.failure());
    EXPECT_TRUE(vxtest::contains(vxtest::textOf(refused), out + ": track 0 sample 0 stays listed without its bytes"))
        << vxtest::textOf(refused);
    refused.discard();
    OpResult later;
    EXPECT_FALSE(track->addSamples(MediaRecordReq(2, 1, SampleInfo(codingI, 0, static_cast<unsigned>(
                                                                          frames[2].bytes.size()))),
                                   where[2], later));
    EXPECT_TRUE(vxtest::contains(vxtest::textOf(later), "stays listed without its bytes")) << vxtest::textOf(later);
    later.discard();
    logged = log.text();
  }
  EXPECT_TRUE(vxtest::contains(logged, out + ": track 0 sample 0 stays listed without its bytes")) << logged;
  obj->setCacheId(OsPathId(0));
  obj->release();
  obj->release();
}
