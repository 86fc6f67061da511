// The prerecord queue's rules: MPEG charging and stream measurement, PCM
// tracks and their compressed-audio scan, the queue limits, the table of
// tracks, the start on several threads, closing, and the messages of the
// recorder's failures.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <thread>

#include "audio/adtsheader.h"
#include "audio/audioparse.h"
#include "clipfile/clipfiledebug.h"
#include "clipfile/cliprecordseam.h"
#include "clipfile/cliputilframes.h"
#include "cliprecord_testutil.h"
#include "mediamoviedesc.h"

using namespace cliprec;

namespace {

class ClipPrerecordTest : public ::testing::Test {
protected:
  // Idle movies leave the cache of open objects with the test.
  void TearDown() override {
    clipFileDebug.setValue(0);
    MediaObj::flushAll(nullptr);
  }
};

unsigned pqFeed(CClipFile& clip, ClipRecordReq const& req, std::string const& bytes) {
  ClipSampleInMovie sim;
  vendrix_OBUF* buf = bufOf(bytes);
  unsigned flags = clip.recordSamples(req, sim, false, buf);
  if (flags & RecAdded) MediaObj::saWrite(sim, buf).discard();
  return flags;
}

SampleCodingType pqCoding(char c) { return c == 'I' ? codingI : c == 'P' ? codingP : c == 'B' ? codingB : codingUnknown; }

// A track whose busy guard the test holds, standing for a caller inside.
class PqHeldTrack : public ClipPrerecord::Track {
public:
  using Track::Track;
  void hold() { enter(); }
  void unhold() { leave(); }
};

// The data bytes of a WAV file.
std::string pqWavData(std::string const& wav) {
  size_t at = wav.find("data");
  return at == std::string::npos || at + 8 > wav.size() ? std::string() : wav.substr(at + 8);
}

}  // namespace

// The MPEG track keeps one whole GOP and the start of the next; it is
// charged once the queue holds two I frames (or at the second frame of
// intra-only material) and measures the GOP it last completed.
TEST_F(ClipPrerecordTest, MpegTrackChargesOnWholeGops) {
  struct Case {
    char const* types;
    long long chargedAt;     // the frame number (index); -1 not charged
    unsigned queued;         // after the last frame
    unsigned gop, subGop;
    long long bPict, pPict;  // of the movie track after the start (1: as made)
  } const cases[] = {
      {"IPBBPBBIP", 8, 2, 7, 2, 1, 2},
      {"III", 1, 2, 1, 1, 1, 1},
      {"II", 1, 2, 1, 1, 1, 1},
      {"BPIBB", -1, 3, 0, 0, 1, 1},
      {"IBBPBBPBBPBBI", -1, 13, 12, 3, 2, 3},
      {"I", -1, 1, 0, 0, 1, 1},
  };
  vxtest::TempDir dir;
  CClipFile host(false);
  ASSERT_TRUE(makeClip(host, dir / "gop.mov", ziRozidFileMov, {mpegDesc(1, 1)}));
  MediaTrackDesc* movie = movieTrack(host, vxPlrTrackVideo, 0);
  ASSERT_NE(movie, nullptr);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.types);
    ClipPrerecord::MpegTrack track(ClipPrerecord::Track::Id(vxPlrTrackVideo, 0), vxStrTypeMpeg);
    std::string const t = c.types;
    for (size_t i = 0; i < t.size(); ++i) {
      unsigned flags = track.charge(host.impl(), request(vxPlrTrackVideo, 0, static_cast<long long>(i), pqCoding(t[i]), 100),
                                    false, bufOf(std::string(100, 'x')));
      bool const charged = c.chargedAt >= 0 && static_cast<long long>(i) >= c.chargedAt;
      EXPECT_EQ(flags, charged ? unsigned(RecCharged) : 0u) << i;
    }
    EXPECT_EQ(track.chargedAt(), c.chargedAt >= 0 ? c.chargedAt : ClipPrerecord::Track::kNotCharged);
    EXPECT_EQ(track.que().size(), c.queued);
    EXPECT_EQ(track.getGopLength(), c.gop);
    EXPECT_EQ(track.getSubGopLength(), c.subGop);
    // The queue always starts with an I frame.
    if (track.que().size()) {
      EXPECT_EQ(track.que().oldestSample()->sampleInfo().getEncoding(), codingI);
    }
    // The start describes the GOP it measured; before any GOP completed
    // (or with one anchor a GOP) it leaves the counts as they were.
    movie->setProperty(MediaProperty(MediaPropertyEnum::propBPictCount, 1u)).discard();
    movie->setProperty(MediaProperty(MediaPropertyEnum::propPPictCount, 1u)).discard();
    EXPECT_TRUE(track.onBeginRecord(host.impl(), *movie));
    EXPECT_EQ(trackProperty(host, vxPlrTrackVideo, 0, MediaPropertyEnum::propBPictCount), c.bPict);
    EXPECT_EQ(trackProperty(host, vxPlrTrackVideo, 0, MediaPropertyEnum::propPPictCount), c.pPict);
  }
}

// The stream fields the track reads from a sequence header are those
// ffprobe reports for the same stream.
TEST_F(ClipPrerecordTest, MpegTrackReadsTheSequenceHeader) {
  Source const& src = mpegSource();
  ASSERT_TRUE(src.ok);
  std::string const probed = vxtest::run("ffprobe -v error -select_streams v -show_entries "
                                         "stream=width,height,profile,level,pix_fmt,r_frame_rate,display_aspect_ratio "
                                         "-of default=nw=1 " + src.path);
  auto field = [&](std::string const& key) {
    size_t at = probed.find(key + "=");
    return at == std::string::npos ? std::string() : probed.substr(at + key.size() + 1, probed.find('\n', at) - at - key.size() - 1);
  };
  CClipFile host(false);
  ClipPrerecord::MpegTrack track(ClipPrerecord::Track::Id(vxPlrTrackVideo, 0), vxStrTypeMpeg);
  for (unsigned i = 0; i < 13; ++i) {
    Picture const& p = src.pictures[i];
    track.charge(host.impl(), request(vxPlrTrackVideo, 0, i, p.type, static_cast<unsigned>(p.bytes.size())), false,
                 bufOf(p.bytes));
  }
  EXPECT_EQ(std::to_string(track.getWidth()), field("width"));
  EXPECT_EQ(std::to_string(track.getHeight()), field("height"));
  EXPECT_EQ(std::to_string(track.getLevelAndProfile() >> 16), field("level"));
  std::map<std::string, unsigned> const profiles = {{"4:2:2", 0}, {"High", 1}, {"Main", 4}, {"Simple", 5}};
  ASSERT_TRUE(profiles.count(field("profile")));
  EXPECT_EQ(track.getLevelAndProfile() & 0xFFFF, profiles.at(field("profile")));
  EXPECT_EQ(track.getVsr(), field("pix_fmt") == "yuv420p" ? vxVsr420 : vxVsr422);
  EXPECT_STREQ(MediaSummaryName::get(track.getFrameRate()),
               MediaSummaryName::get(field("r_frame_rate") == "25/1" ? vxFrmRate25 : vxFrmRate2997));
  std::string const dar = field("display_aspect_ratio");
  EXPECT_EQ(track.getAspect(), dar == "4:3" ? vxAspectRatio4x3 : dar == "16:9" ? vxAspectRatio16x9 : vxAspectRatioNone);
  EXPECT_NE(track.getBitrate(), 0u);
  EXPECT_NE(track.getCalcBitrate(), 0u);
  // The first GOP of the stream: 10 frames, 4 anchors.
  EXPECT_EQ(track.getGopLength(), 10u);
}

// The measured rate may exceed the header's by 1000000 without a word;
// one more, or less than 90 % of it, is told, at most six times a track; a
// header that states no rate is not compared.
TEST_F(ClipPrerecordTest, MpegBitRateCheck) {
  struct Case {
    unsigned header, measured;
    char const* message;
  } const cases[] = {
      {8000000, 9000000, nullptr},
      {8000000, 9000001, "video0 mpeg calculated bitrate > sequence header bitrate (calc:9000001 sh:8000000)\n"},
      {8000000, 7200000, nullptr},
      {8000000, 7000000, "video0 mpeg calculated bitrate < sequence header bitrate (calc:7000000 sh:8000000)\n"},
      {0, 9000001, nullptr},
      // ffmpeg's variable-rate MPEG-2 states no rate (all 18 bits set).
      {0x3FFFF * 400, 458209, nullptr},
  };
  for (Case const& c : cases) {
    ClipPrerecord::MpegTrack track(ClipPrerecord::Track::Id(vxPlrTrackVideo, 0), vxStrTypeMpeg);
    track.setBitrates(c.header, c.measured);
    vxtest::LogCapture log;
    for (int i = 0; i < 8; ++i) track.checkBitrate();
    std::string const text = log.bare();
    if (c.message)
      EXPECT_EQ(vxtest::countOf(text, c.message), 6u) << c.measured;
    else
      EXPECT_EQ(text, "") << c.measured;
  }
}

// PCM tracks: the bytes and frames the compressed-audio scan needs, an
// AC-3 burst found in stereo PCM (properties 18, 19 and 20 of the movie
// track), plain PCM and mono never marked, and the scan switched off.
TEST_F(ClipPrerecordTest, PcmTrackScansForCompressedAudio) {
  ASSERT_TRUE(vxtest::haveFfmpeg());
  vxtest::TempDir dir;
  std::string const raw = dir / "burst.raw", burstWav = dir / "burst.wav", sineWav = dir / "sine.wav";
  ASSERT_EQ(system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=sample_rate=48000:duration=1 -ac 6 -c:a ac3 -f spdif " +
                    raw + " && ffmpeg -nostdin -v error -y -f s16le -ar 48000 -ac 2 -i " + raw + " -c:a pcm_s16le " +
                    burstWav + " && ffmpeg -nostdin -v error -y -f lavfi -i sine=sample_rate=48000:duration=1 -ac 2 "
                    "-c:a pcm_s16le " + sineWav).c_str()),
            0);
  std::string const burst = pqWavData(vxtest::readFile(burstWav)), sine = pqWavData(vxtest::readFile(sineWav));
  ASSERT_GT(burst.size(), 8u * 7680u);

  {
    // 24-bit stereo at 1920 samples a frame.
    CClipFile clip(false);
    ASSERT_TRUE(makeClip(clip, dir / "p24.mov", ziRozidFileMov, {pcmDesc(2, 24)}));
    auto* track = dynamic_cast<ClipPrerecord::PcmAudioTrack*>(clip.impl().prerecord().findTrack(vxPlrTrackAudio, 0));
    ASSERT_NE(track, nullptr);
    ASSERT_TRUE(track->initAudioParams(clip.impl()));
    EXPECT_EQ(track->getMaxBytesNecessary(), 12036u);
    EXPECT_EQ(track->getScanFrames(), 2u);
    clip.close(true);
  }

  struct Case {
    char const* name;
    unsigned channels;
    bool useBurst;
    bool disabled;
    bool marked;
  } const cases[] = {
      {"burst", 2, true, false, true},
      {"plain", 2, false, false, false},
      {"mono", 1, true, false, false},
      {"disabled", 2, true, true, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::DebugValue off(AudioParse::disableAudioParseOnRecord, c.disabled ? 1 : 0);
    CClipFile clip(false);
    ASSERT_TRUE(makeClip(clip, dir / (std::string(c.name) + ".mov"), ziRozidFileMov, {pcmDesc(c.channels, 16)}));
    // The recorder hands the clip words in the clip's own byte order.
    std::string data = c.useBurst ? burst : sine;
    MediaTrackDesc* audio = movieTrack(clip, vxPlrTrackAudio, 0);
    ASSERT_NE(audio, nullptr);
    if (audio->getClip(0)->getEndian() == endianBig)
      for (size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
    unsigned const frameBytes = 1920 * 2 * c.channels;
    for (unsigned f = 0; f < 6; ++f)
      pqFeed(clip, request(vxPlrTrackAudio, 0, f, codingI, frameBytes), data.substr(f * frameBytes, frameBytes));
    // Without video queued anywhere every frame is kept.
    EXPECT_EQ(clip.impl().prerecord().findTrack(vxPlrTrackAudio, 0)->que().size(), 6u);
    VxTimecode tc;
    EXPECT_TRUE(clip.beginRecord(vxPlrTrackAudio, 0, kNoClipUtilFrame, 10, tc, false));
    MediaTrackDesc* t = movieTrack(clip, vxPlrTrackAudio, 0);
    ASSERT_NE(t, nullptr);
    MediaProperty const* type = t->getProperty(MediaPropertyEnum::propCompressedAudioType);
    MediaProperty const* format = t->getProperty(MediaPropertyEnum::propCompressedAudioFormat);
    MediaProperty const* count = t->getProperty(MediaPropertyEnum::propCompressedAudioChannelCount);
    EXPECT_EQ(type != nullptr, c.marked);
    EXPECT_EQ(format != nullptr, c.marked);
    EXPECT_EQ(count != nullptr, c.marked);
    if (type && count && format) {
      EXPECT_TRUE(vxtest::contains(type->stringValue(), "AC")) << type->stringValue();
      EXPECT_EQ(count->uintValue(), 6u);
      EXPECT_STREQ(format->stringValue(), "5.1");   // ffmpeg's six channels
    }
    clip.close(true);
  }
}

// Making track 2 of a type that has only track 0 keeps every other track
// where it was; track 1 stays empty. Numbers that would take the table
// past its 8-bit indexes are refused.
TEST_F(ClipPrerecordTest, TableOfTracksGrowsInsideItsType) {
  ClipPrerecord::Tracks tracks;
  ClipPrerecord::Track* v0 = tracks.getTrack(vxPlrTrackVideo, 0, vxStrTypeMpeg);
  ClipPrerecord::Track* a0 = tracks.getTrack(vxPlrTrackAudio, 0, vxStrTypeAudio);
  ClipPrerecord::Track* a1 = tracks.getTrack(vxPlrTrackAudio, 1, vxStrTypeAudio);
  ClipPrerecord::Track* b0 = tracks.getTrack(vxPlrTrackVbi, 0, vxStrTypeVbi);
  ClipPrerecord::Track* v2 = tracks.getTrack(vxPlrTrackVideo, 2, vxStrTypeDv);
  ASSERT_TRUE(v0 && a0 && a1 && b0 && v2);
  EXPECT_EQ(tracks.findTrack(vxPlrTrackVideo, 0), v0);
  EXPECT_EQ(tracks.findTrack(vxPlrTrackVideo, 1), nullptr);
  EXPECT_EQ(tracks.findTrack(vxPlrTrackVideo, 2), v2);
  EXPECT_EQ(tracks.findTrack(vxPlrTrackAudio, 0), a0);
  EXPECT_EQ(tracks.findTrack(vxPlrTrackAudio, 1), a1);
  EXPECT_EQ(tracks.findTrack(vxPlrTrackVbi, 0), b0);
  EXPECT_EQ(tracks.findTrack(vxPlrTrackVbi, 1), nullptr);
  EXPECT_EQ(tracks.getTrack(vxPlrTrackAudio, 1, vxStrTypeAudio), a1);
  EXPECT_NE(dynamic_cast<ClipPrerecord::MpegTrack*>(v0), nullptr);
  EXPECT_NE(dynamic_cast<ClipPrerecord::PcmAudioTrack*>(a0), nullptr);
  EXPECT_EQ(dynamic_cast<ClipPrerecord::MpegTrack*>(v2), nullptr);
  EXPECT_EQ(tracks.numChargingTracks(0), 5u);
  EXPECT_EQ(tracks.getTrack(vxPlrTrackAudio, 4000000000u, vxStrTypeAudio), nullptr);
  EXPECT_EQ(tracks.getTrack(static_cast<VxPlrTrackType>(9), 0, vxStrTypeAudio), nullptr);
  EXPECT_EQ(tracks.numTracks(), 6u);
}

// Queue rules on a clip without MPEG video (recording precharge 0): a
// queueing track holds at most 128 frames; a second beginRecord fails;
// the frames queued before beginRecord are dropped at the start; a
// read-only movie refuses beginRecord although the track begins.
TEST_F(ClipPrerecordTest, QueueRulesWithoutPrecharge) {
  vxtest::TempDir dir;
  CClipFile clip(false);
  ASSERT_TRUE(makeClip(clip, dir / "q.mov", ziRozidFileMov, {pcmDesc(1, 16), pcmDesc(1, 16), pcmDesc(1, 16)}));
  ClipPrerecord::Tracks& tracks = clip.impl().prerecord();
  std::string const sound(3840, 2);
  VxTimecode tc;
  // Track 1 begins at once; tracks 0 and 2 still charge, so it queues:
  // 128 frames at most.
  EXPECT_TRUE(clip.beginRecord(vxPlrTrackAudio, 1, kNoClipUtilFrame, 10, tc, false));
  EXPECT_FALSE(clip.beginRecord(vxPlrTrackAudio, 1, kNoClipUtilFrame, 10, tc, false));
  ClipPrerecord::Track* a1 = tracks.findTrack(vxPlrTrackAudio, 1);
  for (long long f = 10; f < 10 + 128; ++f)
    EXPECT_EQ(pqFeed(clip, request(vxPlrTrackAudio, 1, f, codingI, 3840), sound), unsigned(RecCharged));
  EXPECT_EQ(a1->que().size(), 128u);
  EXPECT_EQ(a1->que().oldestSample()->frame(), 10);
  EXPECT_EQ(pqFeed(clip, request(vxPlrTrackAudio, 1, 138, codingI, 3840), sound), unsigned(RecCharged));
  EXPECT_EQ(a1->que().size(), 128u);
  EXPECT_EQ(a1->que().oldestSample()->frame(), 11);

  // Track 0 queues five frames before its beginRecord.
  for (long long f = 0; f < 5; ++f) pqFeed(clip, request(vxPlrTrackAudio, 0, f, codingI, 3840), sound);
  EXPECT_TRUE(clip.beginRecord(vxPlrTrackAudio, 0, kNoClipUtilFrame, 10, tc, false));
  EXPECT_EQ(tracks.findTrack(vxPlrTrackAudio, 0)->numPreFrames(), 5u);

  // A read-only movie: false, but the track has begun.
  {
    MediaObj::ScopeHold hold = clip.getObj();
    hold->getDesc().setWritable(false);
  }
  EXPECT_FALSE(clip.beginRecord(vxPlrTrackAudio, 2, kNoClipUtilFrame, 10, tc, false));
  EXPECT_EQ(tracks.findTrack(vxPlrTrackAudio, 2)->state(), ClipPrerecord::Track::queing);
  {
    MediaObj::ScopeHold hold = clip.getObj();
    hold->getDesc().setWritable(true);
  }

  vxtest::LogCapture log;
  clipFileDebug.setValue(1u << clipFileBits::record);
  EXPECT_EQ(pqFeed(clip, request(vxPlrTrackAudio, 0, 10, codingI, 3840), sound), unsigned(RecBegan | RecCharged));
  EXPECT_EQ(pqFeed(clip, request(vxPlrTrackAudio, 1, 139, codingI, 3840), sound), unsigned(RecBegan | RecCharged));
  clipFileDebug.setValue(0);
  // Precharge 0: the frames queued before beginRecord are dropped; the
  // later ones keep their numbers.
  auto placed = placements(log.text());
  EXPECT_EQ(framesOf(placed["audio0"]), std::vector<long long>{10});
  // Track 1 started with nothing queued before its beginRecord; its next
  // frame still found 128 queued and dropped the oldest.
  EXPECT_EQ(framesOf(placed["audio1"]), range(12, 139));
  EXPECT_EQ(trackProperty(clip, vxPlrTrackAudio, 0, MediaPropertyEnum::propNBlack), -1);
  EXPECT_TRUE(clip.close(true));
}

// Closing after every track began writes every queue once: a track whose
// start already ran when the first frame came is not started again, so
// its black frames and precharge are not added twice.
TEST_F(ClipPrerecordTest, ClosingWritesEachQueueOnce) {
  Source const& src = mpegSource();
  ASSERT_TRUE(src.ok);
  for (bool startedBefore : {false, true}) {
    SCOPED_TRACE(startedBefore ? "started by a frame" : "started at close");
    vxtest::TempDir dir;
    CClipFile clip(false);
    ASSERT_TRUE(makeClip(clip, dir / "c.mov", ziRozidFileMov, {mpegDesc(2, 3), pcmDesc(1, 16)}));
    for (unsigned i = 0; i < 25; ++i) {
      Picture const& p = src.pictures[i];
      pqFeed(clip, request(vxPlrTrackVideo, 0, 975 + i, p.type, static_cast<unsigned>(p.bytes.size())), p.bytes);
    }
    std::string const sound(3840, 3);
    for (long long f = 994; f < 1000; ++f) pqFeed(clip, request(vxPlrTrackAudio, 0, f, codingI, 3840), sound);
    VxTimecode tc;
    MediaTrackDesc* a = movieTrack(clip, vxPlrTrackAudio, 0);
    ClipUtilFrameId const black =
        ClipUtilFrames::getUtilFrameId(*a->getClip(0), 0, clipUtilFrameBlack, false, false, nullptr);
    EXPECT_TRUE(clip.beginRecord(vxPlrTrackVideo, 0, black, 1000, tc, false));
    EXPECT_TRUE(clip.beginRecord(vxPlrTrackAudio, 0, black, 1000, tc, false));
    vxtest::LogCapture log;
    clipFileDebug.setValue(1u << clipFileBits::record | 1u << clipFileBits::prerecord);
    if (startedBefore) {
      Picture const& p = src.pictures[25];
      EXPECT_EQ(pqFeed(clip, request(vxPlrTrackVideo, 0, 1000, p.type, static_cast<unsigned>(p.bytes.size())), p.bytes),
                unsigned(RecBegan | RecCharged));
    }
    EXPECT_TRUE(clip.close(true));
    clipFileDebug.setValue(0);
    std::string const text = log.text();
    auto placed = placements(text);
    std::vector<long long> video = range(985, 999);
    if (startedBefore) video.push_back(1000);
    EXPECT_EQ(framesOf(placed["video0"]), video);
    EXPECT_EQ(framesOf(placed["audio0"]), range(985, 999));
    EXPECT_EQ(vxtest::countOf(text, "tracks now recording"), 2u);
    EXPECT_EQ(vxtest::countOf(text, "audio0.onBeginRecord()-->pad=9,precharge=6"), 1u);
  }
}

// Three tracks fed from three threads through the start: every track is
// started and padded once, all share one frame zero, and each frame is
// placed at most once (a frame that comes while the start pads its track
// is refused as a second caller).
TEST_F(ClipPrerecordTest, ThreeThreadsShareOneStart) {
  Source const& src = mpegSource();
  ASSERT_TRUE(src.ok);
  vxtest::TempDir dir;
  CClipFile clip(false);
  ASSERT_TRUE(makeClip(clip, dir / "t.mov", ziRozidFileMov, {mpegDesc(2, 3), pcmDesc(1, 16), pcmDesc(1, 16)}));
  vxtest::LogCapture log;
  clipFileDebug.setValue(1u << clipFileBits::record | 1u << clipFileBits::prerecord);
  std::atomic<unsigned> refused{0};
  std::atomic<int> begun{0};
  auto run = [&](VxPlrTrackType type, unsigned num) {
    std::string const sound(3840, 4);
    VxTimecode tc;
    for (unsigned i = 0; i < 35; ++i) {
      long long const frame = 975 + i;
      if (frame == 1000) {
        clip.beginRecord(type, num, kNoClipUtilFrame, 1000, tc, false);
        ++begun;
        while (begun.load() < 3) std::this_thread::yield();
      }
      unsigned flags;
      if (type == vxPlrTrackVideo) {
        Picture const& p = src.pictures[i];
        flags = pqFeed(clip, request(type, num, frame, p.type, static_cast<unsigned>(p.bytes.size())), p.bytes);
      } else {
        flags = pqFeed(clip, request(type, num, frame, codingI, 3840), sound);
      }
      if (flags & RecFailed) ++refused;
    }
  };
  std::thread v(run, vxPlrTrackVideo, 0), a(run, vxPlrTrackAudio, 0), b(run, vxPlrTrackAudio, 1);
  v.join();
  a.join();
  b.join();
  EXPECT_TRUE(clip.close(true));
  clipFileDebug.setValue(0);
  std::string const text = log.text();
  EXPECT_EQ(vxtest::countOf(text, "tracks now recording"), 3u);
  EXPECT_EQ(vxtest::countOf(text, ".onBeginRecord()-->pad="), 3u);
  EXPECT_EQ(vxtest::countOf(text, "frame0 is"), 0u);
  unsigned first = 0;
  EXPECT_TRUE(clip.getFirstFrame(&first));
  EXPECT_EQ(first, 1000u);
  // Placements that succeeded (a failed one answers RecFailed and is
  // counted as refused).
  std::string placedLines;
  for (std::string const& line : vxtest::linesOf(text))
    if (vxtest::contains(line, "})-->{")) placedLines += line + "\n";
  unsigned placedCount = 0;
  for (auto const& [track, placed] : placements(placedLines)) {
    std::vector<long long> frames = framesOf(placed);
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_LT(frames[i - 1], frames[i]) << track;
    EXPECT_EQ(frames.front(), 985) << track;
    placedCount += static_cast<unsigned>(frames.size());
  }
  // 15 precharge frames and 10 recorded ones per track, each placed once
  // or refused (or, for a queued frame, told as failed).
  EXPECT_LE(placedCount, 75u);
  EXPECT_GE(placedCount + refused.load() + vxtest::countOf(text, "recordQuedSamples.addSamples fail"), 75u);
}

// A second caller inside a track is refused: its buffer goes back and the
// queue does not grow.
TEST_F(ClipPrerecordTest, BusyTrackRefusesASecondCaller) {
  CClipFile host(false);
  PqHeldTrack track(ClipPrerecord::Track::Id(vxPlrTrackAudio, 0), vxStrTypeData);
  ClipPrerecord::Tracks tracks;
  track.hold();
  ClipSampleInMovie sim;
  EXPECT_EQ(track.recordSamples(host.impl(), request(vxPlrTrackAudio, 0, 1, codingI, 10), sim, false,
                                bufOf(std::string(10, 1))),
            unsigned(RecFailed));
  EXPECT_FALSE(track.beginRecord(host.impl(), tracks, 0, 5, VxTimecode(), false));
  EXPECT_EQ(track.que().size(), 0u);
  EXPECT_EQ(track.state(), ClipPrerecord::Track::charging);
  track.unhold();
  track.recordSamples(host.impl(), request(vxPlrTrackAudio, 0, 1, codingI, 10), sim, false, bufOf(std::string(10, 1)));
  EXPECT_EQ(track.que().size(), 1u);
  // Dropped and dequeued nodes are kept for reuse.
  track.que().drop(1);
  EXPECT_EQ(track.que().spareCount(), 1u);
}

// The recorder's failures and their messages.
TEST_F(ClipPrerecordTest, FailuresAreToldAsTheRecorderExpects) {
  vxtest::TempDir dir;
  std::string const path = dir / "f.mov";
  CClipFile clip(false);
  ASSERT_TRUE(makeClip(clip, path, ziRozidFileMov, {mpegDesc(2, 3), pcmDesc(1, 16), pcmDesc(1, 16)}));
  int const serial = static_cast<int>(clip.impl().getSerial());
  ClipSampleInMovie sim;
  {
    vxtest::LogCapture log;
    EXPECT_FALSE(clip.addSamples(request(vxPlrTrackVideo, 0, 5, codingI, 0), sim, false, nullptr));
    EXPECT_TRUE(log.has("addSamples: " + path + ": size=0 @frame 5\n"));
  }
  {
    vxtest::LogCapture log;
    EXPECT_TRUE(clip.addSamples(request(vxPlrTrackVideo, 0, 5, codingUnknown, 100), sim, false, nullptr));
    EXPECT_TRUE(log.has(path + ": bad coding type, video0, frame 5; assuming I\n"));
  }
  {
    // A movie whose description says "mpg1" takes empty frames without a
    // word. No reader or writer here makes such a movie (an ffmpeg program
    // stream opens as an MPEG-2 elementary stream), so the description is
    // set by hand.
    MediaObj::ScopeHold hold = clip.getObj();
    MediaEncodingType const was = hold->getDesc().encoding;
    hold->getDesc().encoding = encodingMpg1;
    vxtest::LogCapture log;
    clip.addSamples(request(vxPlrTrackVideo, 0, 6, codingI, 0), sim, false, nullptr);
    hold->getDesc().encoding = was;
    EXPECT_FALSE(log.has("size=0")) << log.bare();
  }
  {
    // Before the movie's start once shifted: false, without a word.
    vxtest::LogCapture log;
    EXPECT_FALSE(clip.addSamples(request(vxPlrTrackVideo, 0, -100, codingI, 100), sim, false, nullptr));
    EXPECT_EQ(log.bare(), "");
  }
  {
    // Sound is appended where the clip ends, whatever its frame number.
    ClipSampleInMovie one, two;
    EXPECT_TRUE(clip.addSamples(request(vxPlrTrackAudio, 0, 500, codingI, 3840), one, false, nullptr));
    EXPECT_TRUE(clip.addSamples(request(vxPlrTrackAudio, 0, 3, codingI, 3840), two, false, nullptr));
    EXPECT_EQ(two.sample, one.sample + 1920);
  }
  {
    ClipRecordReq none(vxPlrTrackAudio, 1, 7, SampleInfo(codingUnknown, 0, 0));
    none.numFrames = 0;
    EXPECT_EQ(clip.addBlack(none, 0, false), 0u);
    CClipFile empty(false);
    vxtest::LogCapture log;
    EXPECT_EQ(empty.addBlack(ClipRecordReq(vxPlrTrackVideo, 0, 7, SampleInfo(codingUnknown, 0, 0)), 0, false),
              unsigned(RecFailed));
    EXPECT_TRUE(log.has("CCF" + std::to_string(empty.impl().getSerial()) +
                        ".addBlack failed @ 0 of 1: obj nil or read-only,video0,f=?7,sz=0,nil\n"));
    ClipRecordReq missing(vxPlrTrackVbi, 4, 7, SampleInfo(codingI, 0, 0));
    EXPECT_EQ(clip.addBlack(missing, 0, false), unsigned(RecFailed));
    EXPECT_TRUE(log.has("CCF" + std::to_string(serial) + ".addBlack failed @ 0 of 1: obj nil or read-only,vbi4,f=I7"));
  }
  {
    // Two tracks that begin at different frames: the second cannot move
    // frame zero, and the start fails.
    VxTimecode tc;
    std::string const sound(3840, 5);
    pqFeed(clip, request(vxPlrTrackAudio, 0, 90, codingI, 3840), sound);
    EXPECT_TRUE(clip.beginRecord(vxPlrTrackVideo, 0, kNoClipUtilFrame, 100, tc, false));
    EXPECT_TRUE(clip.beginRecord(vxPlrTrackAudio, 0, kNoClipUtilFrame, 100, tc, false));
    EXPECT_TRUE(clip.beginRecord(vxPlrTrackAudio, 1, kNoClipUtilFrame, 101, tc, false));
    vxtest::LogCapture log;
    EXPECT_EQ(pqFeed(clip, request(vxPlrTrackAudio, 0, 100, codingI, 3840), sound), unsigned(RecFailed));
    EXPECT_TRUE(log.has("CCF" + std::to_string(serial) + ".onBeginRecord: frame0 is 100, can't change to 101\n"));
    // A frame the movie cannot place is not handed back to be written:
    // the clip lets its buffer go and answers failed.
    pqFeed(clip, request(vxPlrTrackVideo, 0, -1000, codingI, 100), std::string(100, 1));
    EXPECT_EQ(pqFeed(clip, request(vxPlrTrackVideo, 0, -999, codingI, 100), std::string(100, 1)),
              unsigned(RecFailed | RecCharged));
    // Black runs of a recording track.
    unsigned const flags = clip.addBlack(ClipRecordReq(ClipRecordReq(vxPlrTrackAudio, 1, 101, SampleInfo()), 3), 0, false);
    EXPECT_TRUE(flags & RecAdded);
  }
  EXPECT_TRUE(clip.close(true));
}

// Adding media: a DV stream with sound makes two tracks; PCM without
// channels makes none; a separate media file's missing folder is made;
// after the set is complete the tracks read nBlack and nPrecharge 0.
TEST_F(ClipPrerecordTest, AddingMedia) {
  vxtest::TempDir dir;
  {
    CClipFile clip(false);
    ASSERT_TRUE(clip.create((dir / "dv.mov").c_str(), true, vxFrmRate25, nullptr, ziRozidFileMov));
    ClipMediaDesc dv(vxStrTypeDv, 0, 2);
    dv.embed = true;
    dv.audio.sampleRate = 48000;
    dv.audio.bits = 16;
    VxPlrTrackType vt, at;
    unsigned vn = 9, an = 9;
    EXPECT_TRUE(clip.addMedia(dv, vt, vn, at, an));
    EXPECT_EQ(vt, vxPlrTrackVideo);
    EXPECT_EQ(at, vxPlrTrackAudio);
    EXPECT_NE(vn, an);
    ClipMediaDesc silent = pcmDesc(0, 16);
    EXPECT_TRUE(clip.addMedia(silent, vt, vn, at, an));
    EXPECT_EQ(vt, vxPlrTrackInvalid);
    EXPECT_EQ(at, vxPlrTrackInvalid);
    // Sound of less than a byte per sample could never be placed: refused
    // before any writer sees it, so the movie closes without a word.
    vxtest::LogCapture log;
    EXPECT_FALSE(clip.addMedia(pcmDesc(1, 4), vt, vn, at, an));
    EXPECT_EQ(at, vxPlrTrackInvalid);
    clip.addMediaComplete();
    unsigned tracks = 0;
    EXPECT_TRUE(clip.getNumAudioTracks(&tracks));
    EXPECT_EQ(tracks, 1u);
    EXPECT_TRUE(clip.close(true));
    EXPECT_EQ(log.bare(), "addMedia: " + dir / "dv.mov" + ": 4-bit sound of 1 channel(s) has no whole byte per sample\n");
  }
  {
    CClipFile clip(false);
    std::string const movie = dir / "sub/ref.mov";
    ASSERT_TRUE(clip.create(movie.c_str(), false, vxFrmRate25, nullptr, ziRozidFileMov));
    ClipMediaDesc ref = mpegDesc(2, 3);
    ref.embed = false;
    EXPECT_TRUE(clip.addMedia(ref));
    clip.addMediaComplete();
    EXPECT_TRUE(vxtest::fileExists(dir / "sub/media.dir"));
    EXPECT_EQ(trackProperty(clip, vxPlrTrackVideo, 0, MediaPropertyEnum::propNBlack), 0);
    EXPECT_EQ(trackProperty(clip, vxPlrTrackVideo, 0, MediaPropertyEnum::propNPrecharge), 0);
    EXPECT_TRUE(clip.close(true));
  }
  {
    // Without a movie nothing is added.
    CClipFile none(false);
    EXPECT_FALSE(none.addMedia(pcmDesc(2, 16)));
  }
}

// AAC samples: the units of a sample are read from its ADTS headers, at
// most two; a sample announced with three units always tells the
// mismatch, one without a buffer is refused; an empty one is not told as
// empty.
TEST_F(ClipPrerecordTest, AacSamplesAreParsedForTheirUnits) {
  vxtest::TempDir dir;
  std::string const path = dir / "aac.mov";
  CClipFile clip(false);
  ClipMediaDesc aac(vxStrTypeAac, 0, 2);
  aac.embed = true;
  aac.audio.sampleRate = 48000;
  aac.audio.bits = 16;
  ASSERT_TRUE(clip.create(path.c_str(), true, vxFrmRate25, nullptr, ziRozidFileMov));
  ASSERT_TRUE(clip.addMedia(aac));
  clip.addMediaComplete();
  // Two ADTS frames of 20 bytes each.
  AdtsHeader header;
  header.setDataSize(13);
  unsigned char bytes[7];
  header.encode(bytes);
  std::string frame(reinterpret_cast<char*>(bytes), 7);
  frame += std::string(13, 0);
  std::string const two = frame + frame;
  struct Case {
    unsigned units;
    bool withBuffer;
    unsigned pieces;   // buffers the sample is made of
    char const* message;
  } const cases[] = {
      {2, true, 1, nullptr},
      {3, true, 1, "could not parse aac essence @frame 4, track 0, found 2 samples, 3 expected\n"},
      {2, false, 1, "no obuf for aac parse @frame 4\n"},
      {2, true, 21, "too many segments in obuf for aac parse @frame 4\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.units << " units, " << c.pieces << " pieces");
    ClipRecordReq req = request(vxPlrTrackAudio, 0, 4, codingI, static_cast<unsigned>(two.size()));
    req.numAudioUnits = c.units;
    // Bytes per sample: the size over the units, so the count is the units.
    req.sampleInfo.setSize(20 * c.units);
    std::string const data = c.units == 3 ? two + frame : two;
    vendrix_OBUF* buf = c.withBuffer ? bufOf(data) : nullptr;
    // Pieces put in front, each from a buffer of its own: one segment each.
    for (unsigned i = 1; i < c.pieces; ++i) ASSERT_EQ(obufInsert(buf, bufOf(std::string(2, 0)), 0), 1);
    if (c.pieces > 1) {
      ASSERT_GT(obufSegmentCount(buf), 20);
      req.sampleInfo.setSize(static_cast<unsigned>(obufSize(buf)));
    }
    ClipSampleInMovie sim;
    vxtest::LogCapture log;
    bool const ok = clip.addSamples(req, sim, false, buf);
    if (buf) obufFree(buf);
    // Three units with two known sizes are the movie's to refuse.
    if (c.units == 2 && c.pieces == 1) {
      EXPECT_EQ(ok, c.withBuffer);
    }
    if (c.pieces > 1) {
      EXPECT_FALSE(ok);
    }
    if (c.message) {
      EXPECT_TRUE(log.has("addSamples: " + path + ": " + c.message)) << log.bare();
    } else {
      EXPECT_FALSE(log.has("addSamples")) << log.bare();
    }
  }
  {
    vxtest::LogCapture log;
    ClipSampleInMovie sim;
    clip.addSamples(request(vxPlrTrackAudio, 0, 4, codingI, 0), sim, false, nullptr);
    EXPECT_FALSE(log.has("size=0")) << log.bare();
  }
  EXPECT_TRUE(clip.close(true));
}

namespace {

// The duplicate of the util frame that a black run's test refuses (from 1).
unsigned pqRefusedDup = 0;
bool pqRefuseDup(unsigned position) { return position == pqRefusedDup; }

// A movie track of the clip without clips: an audio track made on the
// movie after the set of media was complete.
MediaTrackDesc* pqClipLessTrack(CClipFile& clip) {
  MediaObj::ScopeHold hold = clip.getObj();
  if (!hold.valid()) return nullptr;
  hold->beginMorph();
  OpResult result;
  MediaClipParam param;
  param.dataType = dataTypeAudio;
  MediaTrackDesc* track = hold->createTrack(param, result);
  result.discard();
  hold->endMorph();
  return track && track->getNumClips() == 0 ? track : nullptr;
}

}  // namespace

// Failures of placing sound and of black runs, each on a clip of its own:
// sound whose samples are narrower than a byte has no bytes per sample; a
// movie track without clips, a buffer source without a pool and a
// refused duplicate of the black frame each fail the run with their
// reason (a duplicate refused in the middle of a run stops it there, the
// frames before it placed).
TEST_F(ClipPrerecordTest, SoundAndBlackRunFailures) {
  enum Kind { bpsZero, noClips, noPool, dupRefused };
  struct Case {
    char const* name;
    Kind kind;
    char const* message;  // after "CCF<serial>." for the black runs
  } const cases[] = {
      {"bps 0", bpsZero, "bps=0 @frame 3\n"},
      {"no clips", noClips, "addBlack failed @ 0 of 1: no clips on track,audio1,f=?7,sz=0,"},
      {"no pool", noPool, "addBlack failed @ 0 of 1: can't get obuf,audio0,f=?7,sz=0,"},
      {"dup refused", dupRefused, "addBlack failed @ 2 of 3: obuf dup failed,audio0,f=I12,sz=3840,"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::TempDir dir;
    std::string const path = dir / "s.mov";
    CClipFile clip(false);
    ASSERT_TRUE(makeClip(clip, path, ziRozidFileMov, {pcmDesc(1, 16)}));
    std::string const serial = "CCF" + std::to_string(clip.impl().getSerial()) + ".";
    ClipRecordReq const seven(ClipRecordReq(vxPlrTrackAudio, c.kind == noClips ? 1 : 0, 7, SampleInfo()), 1);
    vxtest::LogCapture log;
    switch (c.kind) {
      case bpsZero: {
        // Such sound is refused when it is added; a track that reads 4-bit
        // mono later (as a movie opened for recording may) is refused each
        // frame. The writer sees its own 16 bits again before closing.
        MediaClipDesc* sound = movieTrack(clip, vxPlrTrackAudio, 0)->getClip(0);
        sound->setBitsPerUnit(4);
        ClipSampleInMovie sim;
        EXPECT_FALSE(clip.addSamples(request(vxPlrTrackAudio, 0, 3, codingI, 960), sim, false, nullptr));
        sound->setBitsPerUnit(16);
        EXPECT_TRUE(log.has("addSamples: " + path + ": " + c.message)) << log.bare();
        break;
      }
      case noClips:
        ASSERT_NE(pqClipLessTrack(clip), nullptr);
        EXPECT_EQ(clip.addBlack(seven, 0, false), unsigned(RecFailed));
        EXPECT_TRUE(log.has(serial + c.message)) << log.bare();
        break;
      case noPool:
        // Buffer source 9 has no pool: no black frame can be held.
        EXPECT_EQ(clip.addBlack(seven, 9, false), unsigned(RecFailed));
        EXPECT_TRUE(log.has(serial + c.message)) << log.bare();
        break;
      case dupRefused: {
        VxTimecode tc;
        EXPECT_TRUE(clip.beginRecord(vxPlrTrackAudio, 0, kNoClipUtilFrame, 10, tc, false));
        EXPECT_EQ(pqFeed(clip, request(vxPlrTrackAudio, 0, 10, codingI, 3840), std::string(3840, 1)),
                  unsigned(RecBegan | RecCharged));
        pqRefusedDup = 2;
        ClipRecordSeam::install(&pqRefuseDup);
        clipFileDebug.setValue(1u << clipFileBits::record);
        ClipRecordReq const run(ClipRecordReq(vxPlrTrackAudio, 0, 11, SampleInfo()), 3);
        unsigned const flags = clip.addBlack(run, 0, false);
        clipFileDebug.setValue(0);
        ClipRecordSeam::install(static_cast<ClipRecordSeam::DupHook>(nullptr));
        EXPECT_EQ(flags, unsigned(RecFailed | RecAdded | RecCharged));
        EXPECT_TRUE(log.has(serial + c.message)) << log.bare();
        // Only the run's first frame was placed.
        EXPECT_EQ(framesOf(placements(log.text())["audio0"]), std::vector<long long>{11});
        break;
      }
    }
    EXPECT_TRUE(clip.close(true));
    MediaObj::flushAll(nullptr);
  }
}

namespace {

// The attempts at opening a media file that the test refuses, and whether
// the file's folder was there at each attempt.
unsigned pqRefusedOpens = 0;
std::vector<bool> pqFolderAtAttempt;
bool pqRefuseOpen(unsigned attempt, char const* name) {
  std::string const folder(name, std::string(name).rfind('/'));
  pqFolderAtAttempt.push_back(vxtest::fileExists(folder));
  return attempt < pqRefusedOpens;
}

// The names in a folder, "." and ".." left out; empty when it is missing.
std::vector<std::string> pqFilesIn(std::string const& folder) {
  std::vector<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

}  // namespace

// Media kept in a file of its own: when the first open fails, the media
// folder is made and the second attempt opens the file there; when every
// attempt fails, the failure is told and nothing is made; a failure after
// the media file was opened removes it again.
TEST_F(ClipPrerecordTest, MediaInFilesOfTheirOwn) {
  struct Case {
    char const* name;
    unsigned refused;         // opens refused, from the first
    VxVideoSampleRatio vsr;   // a ratio without a chroma sampling fails the clip
    bool ok;
    std::vector<bool> folderAt;
    unsigned files;
    char const* message;
  } const cases[] = {
      {"second attempt", 1, vxVsr420, true, {false, true}, 1, nullptr},
      {"all refused", 5, vxVsr420, false, {false, true, true, true, true}, 0, "addMedia: failed to create media file "},
      {"clip refused", 0, static_cast<VxVideoSampleRatio>(7), false, {false}, 0, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::TempDir dir;
    CClipFile clip(false);
    ASSERT_TRUE(clip.create((dir / "sub/ref.mov").c_str(), false, vxFrmRate25, nullptr, ziRozidFileMov));
    ClipMediaDesc ref = mpegDesc(2, 3);
    ref.embed = false;
    ref.video.vsr = c.vsr;
    pqRefusedOpens = c.refused;
    pqFolderAtAttempt.clear();
    ClipRecordSeam::install(&pqRefuseOpen);
    vxtest::LogCapture log;
    bool const ok = clip.addMedia(ref);
    ClipRecordSeam::install(static_cast<ClipRecordSeam::OpenHook>(nullptr));
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(pqFolderAtAttempt, c.folderAt);
    EXPECT_EQ(pqFilesIn(dir / "sub/media.dir").size(), c.files);
    if (c.message) {
      EXPECT_TRUE(log.has(c.message)) << log.bare();
    }
    clip.addMediaComplete();
    EXPECT_TRUE(clip.close(true));
  }
}
