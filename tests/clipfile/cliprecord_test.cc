// Recording into clips: the prerecord queue's start (padding, renumbering,
// writing), real recordings read back by ffprobe and ffmpeg, and the
// recorder's failures.
#include <gtest/gtest.h>

#include <thread>

#include "clipfile/clipfiledebug.h"
#include "clipfile/cliputilframes.h"
#include "cliprecord_testutil.h"
#include "foundation/messages.h"
#include "mediamoviedesc.h"

using namespace cliprec;

namespace {

class ClipRecordTest : public ::testing::Test {
protected:
  // Idle movies leave the cache of open objects with the test.
  void TearDown() override {
    clipFileDebug.setValue(0);
    MediaObj::flushAll(nullptr);
  }
};

std::string pcmFrame(unsigned channels, unsigned bytesPerSample, char fill) {
  return std::string(1920u * channels * bytesPerSample, fill);
}

ClipUtilFrameId blackIdOf(CClipFile& clip, VxPlrTrackType type, unsigned n) {
  MediaTrackDesc* t = movieTrack(clip, type, n);
  MediaClipDesc const* c = t && t->getNumClips() ? t->getClip(0) : nullptr;
  return c ? ClipUtilFrames::getUtilFrameId(*c, 0, clipUtilFrameBlack, false, false, nullptr) : kNoClipUtilFrame;
}

// Writes the frame where the clip placed it when the answer says so.
unsigned feed(CClipFile& clip, ClipRecordReq const& req, std::string const& bytes) {
  ClipSampleInMovie sim;
  vendrix_OBUF* buf = bufOf(bytes);
  unsigned flags = clip.recordSamples(req, sim, false, buf);
  if (flags & RecAdded) MediaObj::saWrite(sim, buf).discard();
  return flags;
}

}  // namespace

// One MPEG video track V and two sound tracks A and B with 15, 20 and 6
// frames queued when the recording begins at frame 1000: V sets the
// precharge; A loses its oldest five; B gets nine black frames in front.
// With startOneEarly every frame lands one earlier and the rollout is 0.
TEST_F(ClipRecordTest, TheQueuesOfThreeTracksStartAtFrameZero) {
  Source const& src = mpegSource();
  ASSERT_TRUE(src.ok);
  for (bool early : {false, true}) {
    SCOPED_TRACE(early ? "one early" : "on time");
    vxtest::TempDir dir;
    CClipFile clip(false);
    ASSERT_TRUE(makeClip(clip, dir / "rec.mov", ziRozidFileMov, {mpegDesc(2, 3), pcmDesc(1, 24), pcmDesc(1, 24)}));
    ClipPrerecord::Tracks& tracks = clip.impl().prerecord();
    ASSERT_NE(dynamic_cast<ClipPrerecord::MpegTrack*>(tracks.findTrack(vxPlrTrackVideo, 0)), nullptr);
    ASSERT_NE(dynamic_cast<ClipPrerecord::PcmAudioTrack*>(tracks.findTrack(vxPlrTrackAudio, 1)), nullptr);
    std::string const sound = pcmFrame(1, 3, 1);
    // A first: with no video queued anywhere, a sound track keeps all.
    for (long long f = 980; f < 1000; ++f) feed(clip, request(vxPlrTrackAudio, 0, f, codingI, 5760), sound);
    for (unsigned i = 0; i < 25; ++i) {
      Picture const& p = src.pictures[i];
      feed(clip, request(vxPlrTrackVideo, 0, 975 + i, p.type, static_cast<unsigned>(p.bytes.size())), p.bytes);
    }
    for (long long f = 994; f < 1000; ++f) feed(clip, request(vxPlrTrackAudio, 1, f, codingI, 5760), sound);
    EXPECT_EQ(tracks.findTrack(vxPlrTrackVideo, 0)->que().size(), 15u);
    EXPECT_EQ(tracks.findTrack(vxPlrTrackAudio, 0)->que().size(), 20u);
    EXPECT_EQ(tracks.findTrack(vxPlrTrackAudio, 1)->que().size(), 6u);

    VxTimecode tc;
    ClipUtilFrameId const black = blackIdOf(clip, vxPlrTrackAudio, 1);
    ASSERT_NE(black, kNoClipUtilFrame);
    vendrix_OBUF* blackBuf = ClipUtilFrames::getUtilFrame(black);
    ASSERT_NE(blackBuf, nullptr);
    unsigned const blackSize = static_cast<unsigned>(obufSize(blackBuf));
    obufFree(blackBuf);
    EXPECT_TRUE(clip.beginRecord(vxPlrTrackVideo, 0, blackIdOf(clip, vxPlrTrackVideo, 0), 1000, tc, early));
    EXPECT_TRUE(clip.beginRecord(vxPlrTrackAudio, 0, black, 1000, tc, early));
    // A track begins once.
    EXPECT_FALSE(clip.beginRecord(vxPlrTrackAudio, 0, black, 1000, tc, early));
    EXPECT_TRUE(clip.beginRecord(vxPlrTrackAudio, 1, black, 1000, tc, early));

    vxtest::LogCapture log;
    clipFileDebug.setValue(1u << clipFileBits::record);
    Picture const& next = src.pictures[25];
    EXPECT_EQ(feed(clip, request(vxPlrTrackVideo, 0, 1000, next.type, static_cast<unsigned>(next.bytes.size())),
                   next.bytes),
              unsigned(RecBegan | RecCharged));
    EXPECT_EQ(feed(clip, request(vxPlrTrackAudio, 0, 1000, codingI, 5760), sound), unsigned(RecBegan | RecCharged));
    EXPECT_EQ(feed(clip, request(vxPlrTrackAudio, 1, 1000, codingI, 5760), sound), unsigned(RecBegan | RecCharged));
    Picture const& later = src.pictures[26];
    EXPECT_EQ(feed(clip, request(vxPlrTrackVideo, 0, 1001, later.type, static_cast<unsigned>(later.bytes.size())),
                   later.bytes),
              unsigned(RecAdded | RecCharged));
    clipFileDebug.setValue(0);

    long long const shift = early ? 1 : 0;
    auto placed = placements(log.text());
    std::vector<long long> expected = range(985 - shift, 1000 - shift);
    EXPECT_EQ(framesOf(placed["video0"]), [&] {
      std::vector<long long> v = expected;
      v.push_back(1001 - shift);
      return v;
    }());
    EXPECT_EQ(framesOf(placed["audio0"]), expected);
    EXPECT_EQ(framesOf(placed["audio1"]), expected);
    ASSERT_EQ(placed["video0"].size(), 17u);
    for (unsigned i = 0; i < 15; ++i) EXPECT_EQ(placed["video0"][i].size, src.pictures[10 + i].bytes.size()) << i;
    ASSERT_EQ(placed["audio1"].size(), 16u);
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(placed["audio1"][i].size, i < 9 ? blackSize : 5760u) << i;

    EXPECT_EQ(trackProperty(clip, vxPlrTrackVideo, 0, MediaPropertyEnum::propNPrecharge), 15);
    EXPECT_EQ(trackProperty(clip, vxPlrTrackAudio, 0, MediaPropertyEnum::propNPrecharge), 15);
    EXPECT_EQ(trackProperty(clip, vxPlrTrackAudio, 1, MediaPropertyEnum::propNPrecharge), 6);
    EXPECT_EQ(trackProperty(clip, vxPlrTrackAudio, 1, MediaPropertyEnum::propNBlack), 9);
    EXPECT_EQ(trackProperty(clip, vxPlrTrackVideo, 0, MediaPropertyEnum::propNBlack), 0);
    MediaTrackDesc* v = movieTrack(clip, vxPlrTrackVideo, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getClip(0)->getTargetRollout(), early ? 0u : 1u);
    // The movie's precharge: one less than the frames before frame zero
    // unless the recording starts one early.
    EXPECT_EQ(ClipPrerecord::trackPrecharge(*v), early ? 15u : 14u);
    unsigned first = 0;
    EXPECT_TRUE(clip.getFirstFrame(&first));
    EXPECT_EQ(first, 1000u);
    EXPECT_TRUE(clip.close(true));
  }
}

namespace {

// 24-bit samples in the other byte order.
std::string swapped24(std::string bytes) {
  for (size_t i = 0; i + 2 < bytes.size(); i += 3) std::swap(bytes[i], bytes[i + 2]);
  return bytes;
}

// The md5 column of ffmpeg's framemd5 lines.
std::vector<std::string> frameHashes(std::string const& path) {
  std::vector<std::string> out;
  for (std::string const& line : vxtest::linesOf(vxtest::run("ffmpeg -nostdin -v error -i " + path +
                                                             " -map 0:v -vsync passthrough -f framemd5 - 2>/dev/null"))) {
    if (line.empty() || line[0] == '#') continue;
    size_t comma = line.rfind(',');
    if (comma != std::string::npos) out.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
  }
  return out;
}

// The first edit of the first track that has one in a movie file: its
// media time (-1 when there is none), read by walking the atoms down to it.
long long firstEditMediaTime(std::string const& b, size_t at = 0, size_t end = std::string::npos) {
  if (end > b.size()) end = b.size();
  auto be32 = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[i])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[i + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[i + 2])) << 8 | static_cast<unsigned char>(b[i + 3]);
  };
  while (at + 8 <= end) {
    size_t const size = be32(at);
    if (size < 8 || size > end - at) break;
    std::string const type = b.substr(at + 4, 4);
    if (type == "moov" || type == "trak" || type == "edts") {
      long long const found = firstEditMediaTime(b, at + 8, at + size);
      if (found >= 0) return found;
    }
    // Version 0: flags, count, then the first entry's duration and media time.
    if (type == "elst" && size >= 8 + 8 + 12 && b[at + 8] == 0 && be32(at + 12) != 0)
      return static_cast<int32_t>(be32(at + 20));
    at += size;
  }
  return -1;
}

// The frames ffmpeg decodes from a movie's first video track with its edit
// list left aside: each frame's presentation time (in the stream's frame
// ticks) with the md5 of its picture.
std::vector<std::pair<long long, std::string>> framesIgnoringEdits(std::string const& path) {
  std::vector<std::pair<long long, std::string>> out;
  for (std::string const& line : vxtest::linesOf(vxtest::run("ffmpeg -nostdin -v error -ignore_editlist 1 -i " + path +
                                                             " -map 0:v -vsync passthrough -f framemd5 - 2>/dev/null"))) {
    if (line.empty() || line[0] == '#') continue;
    size_t const first = line.find(','), comma = line.rfind(',');
    if (first == std::string::npos || comma == first) continue;
    out.emplace_back(atoll(line.c_str() + first + 1), line.substr(line.find_first_not_of(' ', comma + 1)));
  }
  return out;
}

}  // namespace

// An ffmpeg-made MPEG-2 stream and stereo PCM recorded into QuickTime and
// MXF clips: the 15 frames before frame zero are the precharge, and the
// frames from frame zero on decode to the source's own pictures (and, in
// MXF, the sound to the source's samples).
TEST_F(ClipRecordTest, RecordedClipsDecodeAsTheirSource) {
  Source const& src = mpegSource();
  ASSERT_TRUE(src.ok);
  vxtest::TempDir dir;
  std::string const pcmPath = dir / "sound.raw";
  ASSERT_EQ(system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=sample_rate=48000:duration=2 -ac 2 -f s24le " +
                    pcmPath).c_str()),
            0);
  std::string const pcm = vxtest::readFile(pcmPath);
  unsigned const soundBytes = 1920 * 2 * 3;
  ASSERT_GE(pcm.size(), 40u * soundBytes);
  std::vector<std::string> const source = frameHashes(src.path);
  ASSERT_EQ(source.size(), 40u);

  struct Wrapper {
    ZiRozidFileType type;
    char const* name;
  } const wrappers[] = {{ziRozidFileMov, "rec.mov"}, {ziRozidFileMxf, "rec.mxf"}};
  for (Wrapper const& w : wrappers) {
    SCOPED_TRACE(w.name);
    std::string const path = dir / w.name;
    {
      CClipFile clip(false);
      ASSERT_TRUE(makeClip(clip, path, w.type, {mpegDesc(2, 3), pcmDesc(2, 24)}));
      // The recorder hands the clip samples in the clip's own byte order.
      MediaTrackDesc* sound = movieTrack(clip, vxPlrTrackAudio, 0);
      ASSERT_TRUE(sound && sound->getNumClips());
      std::string const fed = sound->getClip(0)->getEndian() == endianBig ? swapped24(pcm) : pcm;
      VxTimecode tc;
      for (unsigned i = 0; i < 40; ++i) {
        long long const frame = 75 + i;
        if (frame == 100) {
          EXPECT_TRUE(clip.beginRecord(vxPlrTrackVideo, 0, blackIdOf(clip, vxPlrTrackVideo, 0), 100, tc, false));
          EXPECT_TRUE(clip.beginRecord(vxPlrTrackAudio, 0, blackIdOf(clip, vxPlrTrackAudio, 0), 100, tc, false));
        }
        Picture const& p = src.pictures[i];
        unsigned vf = feed(clip, request(vxPlrTrackVideo, 0, frame, p.type, static_cast<unsigned>(p.bytes.size())),
                           p.bytes);
        unsigned af = feed(clip, request(vxPlrTrackAudio, 0, frame, codingI, soundBytes),
                           fed.substr(i * soundBytes, soundBytes));
        EXPECT_EQ(vf & RecFailed, 0u) << frame;
        EXPECT_EQ(af & RecFailed, 0u) << frame;
      }
      EXPECT_EQ(trackProperty(clip, vxPlrTrackVideo, 0, MediaPropertyEnum::propBPictCount), 2);
      EXPECT_EQ(trackProperty(clip, vxPlrTrackVideo, 0, MediaPropertyEnum::propPPictCount), 3);
      EXPECT_TRUE(clip.close(true));
    }
    // The picture stream decodes without a word; all 30 recorded samples
    // (15 of precharge) are there.
    EXPECT_EQ(vxtest::run("ffmpeg -nostdin -v error -i " + path + " -map 0:v -f null - 2>&1"), "");
    std::vector<std::string> const hashes = frameHashes(path);
    std::vector<std::string> const fromZero(source.end() - 15, source.end());
    if (w.type == ziRozidFileMxf) {
      // All but the two leading B pictures of the first (open) GOP decode;
      // the last 15 are the source's frames 25 to 39.
      ASSERT_EQ(hashes.size(), 28u);
      EXPECT_EQ(std::vector<std::string>(hashes.end() - 15, hashes.end()), fromZero);
      // The sound is PCM that ffmpeg decodes to the source's samples: the
      // 15 frames of precharge (source frames 10 to 24), then the 15 from
      // frame zero.
      EXPECT_EQ(
          vxtest::run("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " + path),
          "pcm_s24be\n");
      std::string const decoded =
          vxtest::run("ffmpeg -nostdin -v error -i " + path + " -map 0:a -f s24le - 2>/dev/null");
      ASSERT_EQ(decoded.size(), 30u * soundBytes);
      for (unsigned f = 0; f < 30; ++f)
        EXPECT_TRUE(decoded.compare(f * soundBytes, soundBytes, pcm, (10 + f) * soundBytes, soundBytes) == 0) << f;
    } else {
      EXPECT_EQ(atoi(vxtest::run("ffprobe -v error -select_streams v -show_entries stream=nb_frames -of csv=p=0 " +
                                 path).c_str()),
                30);
      // The recording began on time: the frame-zero sample (source picture
      // 25 in stream order, a P picture) is decoded while the picture before
      // it in presentation is shown, one frame of decode delay. The clip
      // therefore presents the source's frames 24 to 38 (24 is an I
      // picture), and the rollout sample completes the last. The edit starts
      // at the presentation time of frame 24; every frame from there for
      // the clip's 15 is the source's, decoded by ffmpeg from the whole
      // track. (ffmpeg 5.1, applying this edit itself, flags the wrong
      // packets for discarding, so its own edited output is not the judge.)
      std::string const timeBase =
          vxtest::run("ffprobe -v error -select_streams v -show_entries stream=time_base -of csv=p=0 " + path);
      long long const ticksPerFrame = atoll(timeBase.substr(timeBase.find('/') + 1).c_str()) / 25;
      long long const mediaTime = firstEditMediaTime(vxtest::readFile(path));
      ASSERT_GT(ticksPerFrame, 0) << timeBase;
      ASSERT_GE(mediaTime, 0);
      EXPECT_EQ(mediaTime % ticksPerFrame, 0);
      std::vector<std::pair<long long, std::string>> const decoded = framesIgnoringEdits(path);
      long long zeroAt = -1;
      for (auto const& [pts, hash] : decoded)
        if (hash == source[24]) zeroAt = pts;
      EXPECT_EQ(zeroAt, mediaTime / ticksPerFrame) << "the edit does not start at frame zero";
      std::vector<std::string> shown;
      for (auto const& [pts, hash] : decoded)
        if (pts >= mediaTime / ticksPerFrame && pts < mediaTime / ticksPerFrame + 15) shown.push_back(hash);
      EXPECT_EQ(shown, std::vector<std::string>(source.begin() + 24, source.begin() + 39));
    }
  }
}
