// The AAC media object: length estimate and lazy frame index, requests at
// and past the end, damaged and cut streams, tracks and clips of writers,
// recording, silent frames, and ffmpeg streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "aac_testutil.h"
#include "audio/aacmediafile.h"
#include "audio_test_util.h"
#include "audioparse_testutil.h"
#include "bufferio/fsfileio.h"
#include "codecs/codecrw_testutil.h"
#include "codecs/codecs_testutil.h"
#include "mediaagent.h"
#include "vxtest.h"

using aactest::adtsFrame;
using aactest::adtsStream;

namespace {

// A movie handed out by an opener: it holds the opener's reference and the
// one meant for the cache of open objects, and lets both go.
class Movie {
public:
  explicit Movie(MediaObj* obj) : obj_(static_cast<AacMediaObj*>(obj)) {}
  ~Movie() {
    if (obj_) {
      obj_->release();
      obj_->release();
    }
  }
  Movie(Movie const&) = delete;
  Movie& operator=(Movie const&) = delete;
  AacMediaObj* operator->() const { return obj_; }
  AacMediaObj* get() const { return obj_; }
  AacMediaTrackDesc& track() const { return *obj_->getAacTrack(); }
  AacMediaClipDesc& clip() const { return track().getAacClip(); }
  AacMediaLookup& lookup() const { return *track().getAacLookup(); }

private:
  AacMediaObj* obj_;
};

AutoRefPtr<BasicFileIO> readFile(std::string const& path) {
  AutoRefPtr<BasicFileIO> f(new FsFileIO("test", path.c_str(), BasicIOTypes::ro));
  f->open();
  return f;
}

MediaObj* openAac(std::string const& path, OpResult& r) { return AacMediaObj::openReader(readFile(path), r); }

// A request for count frames from first.
struct Answer {
  bool ok;
  MediaSampleDesc sd;
  OpResult result;
};
Answer ask(Movie const& m, long long first, unsigned count) {
  Answer a;
  a.ok = m.lookup().getMediaOffset(MediaPlayReq(first, count, MediaAgent(), false), a.sd, a.result);
  return a;
}

unsigned long long frames(Movie const& m) { return m.clip().getLength(); }

MediaRecordReq recordOf(unsigned size, unsigned long long sample = 0) {
  return MediaRecordReq(sample, 1, SampleInfo(codingI, 14, size));
}

}  // namespace

TEST(AacMediaObj, EstimateThenIndex) {
  vxtest::TempDir dir;
  std::string path = dir.file("in.aac", adtsStream(200, 170));
  OpResult r;
  Movie m(openAac(path, r));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_TRUE(r);
  EXPECT_EQ(m->getNumTracks(), 1u);
  EXPECT_EQ(m->getDesc().fileType, fileTypeAac);
  EXPECT_EQ(m->getDesc().timeScale, 48000u);
  EXPECT_FALSE(m->getDesc().writable);
  EXPECT_EQ(m.clip().getBitrate(), 64000u);
  EXPECT_EQ(m.clip().getTicksPerSample(), 1024u);
  EXPECT_EQ(m.clip().getEncoding(), encodingAac);
  // The stream ends within the headers counted at open: its length is the
  // count from the start, though no frame is indexed yet.
  EXPECT_EQ(frames(m), 200u);
  EXPECT_EQ(m.track().getLength(), 200u * 1024);
  EXPECT_EQ(m->getDesc().length, 200u * 1024);
  EXPECT_TRUE(m.lookup().lengthKnown());
  EXPECT_EQ(m.lookup().getNumEntries(), 0u);

  Answer a = ask(m, 10, 1);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.sd.chunks[0].offset, 1700u);
  EXPECT_EQ(a.sd.chunks[0].size, 170u);
  EXPECT_EQ(m.lookup().getNumEntries(), 11u);
  EXPECT_EQ(frames(m), 200u);
  EXPECT_EQ(m.track().getLength(), 200u * 1024);
  EXPECT_EQ(m.lookup().getBaseOffset(), 0u);
  EXPECT_EQ(m.lookup().getFixedSize(), 0u);
}

TEST(AacMediaObj, Requests) {
  vxtest::TempDir dir;
  std::string path = dir.file("in.aac", adtsStream(200, 170));
  OpResult r;
  Movie m(openAac(path, r));
  ASSERT_NE(m.get(), nullptr);

  Answer two = ask(m, 0, 2);
  ASSERT_TRUE(two.ok);
  EXPECT_TRUE(two.result);
  EXPECT_EQ(two.sd.sample, 0u);
  EXPECT_EQ(two.sd.numChunks, 1u);
  EXPECT_EQ(two.sd.sampleCount, 2u);
  EXPECT_EQ(two.sd.chunks[0].size, 340u);
  EXPECT_EQ(two.sd.sampleSizes[0], 170u);
  EXPECT_EQ(two.sd.sampleSizes[1], 170u);

  // More frames than a description holds sizes for: the first two are
  // placed, and the count says so, wherever the request starts.
  for (unsigned asked : {3u, 48u, 1000000u}) {
    for (long long from : {0LL, 57LL}) {
      Answer more = ask(m, from, asked);
      ASSERT_TRUE(more.ok) << asked;
      EXPECT_TRUE(more.result) << asked;
      EXPECT_EQ(more.sd.sample, static_cast<unsigned long long>(from));
      EXPECT_EQ(more.sd.sampleCount, 2u) << asked;
      EXPECT_EQ(more.sd.chunks[0].offset, static_cast<unsigned long long>(from) * 170);
      EXPECT_EQ(more.sd.chunks[0].size, 340u);
      EXPECT_EQ(more.sd.sampleSizes[1], 170u);
    }
  }
  EXPECT_LT(m.lookup().getNumEntries(), 60u) << "no frames indexed beyond those placed";

  for (long long bad : {-1LL, -1000LL}) EXPECT_FALSE(ask(m, bad, 1).ok);
  Answer none = ask(m, 0, 0);
  EXPECT_FALSE(none.ok);
  EXPECT_TRUE(none.result);

  // Past the end: false with an OK result, and the length becomes exact.
  Answer past = ask(m, 200, 1);
  EXPECT_FALSE(past.ok);
  EXPECT_TRUE(past.result);
  EXPECT_EQ(frames(m), 200u);
  EXPECT_TRUE(m.lookup().endFound());
  EXPECT_EQ(m.lookup().getNumEntries(), 200u) << "no closing entry of 0 bytes";
  EXPECT_EQ(m.lookup().getEndOffset(), 34000u);
  EXPECT_FALSE(ask(m, 5000, 1).ok);
  // Once the end is known, a request reaching past it gets the frames there
  // are, without reading.
  Answer over = ask(m, 199, 2);
  ASSERT_TRUE(over.ok);
  EXPECT_EQ(over.sd.sampleCount, 1u);
  EXPECT_TRUE(ask(m, 199, 1).ok);

  // A request that meets the end from inside the index gets the frames
  // there are, and the length becomes exact.
  Movie fresh(openAac(path, r));
  ASSERT_NE(fresh.get(), nullptr);
  Answer last = ask(fresh, 199, 2);
  ASSERT_TRUE(last.ok);
  EXPECT_EQ(last.sd.sampleCount, 1u);
  EXPECT_EQ(last.sd.chunks[0].offset, 199u * 170);
  EXPECT_EQ(frames(fresh), 200u);
  EXPECT_TRUE(fresh.lookup().endFound());
}

TEST(AacMediaObj, EndsOfTheFrames) {
  struct Case {
    char const* what;
    std::string data;
    unsigned long long frames;   // where the frames end
  } const cases[] = {
      {"trailing bytes", adtsStream(130, 170) + std::string(500, 'x'), 130},
      {"length 0 after 125 frames", adtsStream(125, 170) + adtsFrame(0) + adtsStream(20, 170), 125},
      {"length 3 after 121 frames", adtsStream(121, 256) + adtsFrame(3) + adtsStream(5, 256), 121},
      {"a last frame cut short", adtsStream(140, 170) + adtsFrame(170).substr(0, 100), 140},
      {"a header cut short", adtsStream(140, 170) + adtsFrame(170).substr(0, 4), 140},
      {"varied sizes", adtsStream(60, 170) + adtsStream(60, 341) + adtsStream(30, 7), 150},
  };
  vxtest::TempDir dir;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.file("in.aac", c.data);
    OpResult r;
    std::string log;
    MediaObj* obj = nullptr;
    log = vxtest::captured([&] { obj = openAac(path, r); });
    Movie m(obj);
    ASSERT_NE(m.get(), nullptr) << log;
    EXPECT_FALSE(ask(m, 100000, 1).ok);
    EXPECT_EQ(frames(m), c.frames);
    EXPECT_EQ(m.lookup().getNumEntries(), c.frames);
    Answer lastFrame = ask(m, static_cast<long long>(c.frames) - 1, 1);
    ASSERT_TRUE(lastFrame.ok);
    EXPECT_LE(lastFrame.sd.chunks[0].offset + lastFrame.sd.chunks[0].size, c.data.size());
    EXPECT_FALSE(ask(m, static_cast<long long>(c.frames), 1).ok);
  }
}

TEST(AacMediaObj, RefusedFiles) {
  vxtest::TempDir dir;
  OpResult r;
  EXPECT_EQ(openAac(dir.file("x.aac", std::string(100, 'x')), r), nullptr);
  EXPECT_EQ(r.getCode(), 2);
  EXPECT_EQ(r.getType(), OpResult::WarningType);
  r.discard();
  EXPECT_EQ(openAac(dir / "missing.aac", r), nullptr);
  EXPECT_EQ(r.getCode(), 2);
  r.discard();
  EXPECT_EQ(AacMediaObj::openReader(AutoRefPtr<BasicFileIO>(), r), nullptr);
  r.discard();

  // A stream whose description cannot make a clip (no channels) leaves no track.
  std::string path = dir.file("ok.aac", adtsStream(10, 170));
  AudioStreamDesc noChannels(48000, 16, 0, 0, AudioLsbFirst);
  std::string log = vxtest::captured([&] {
    AacMediaObj* obj = new AacMediaObj(readFile(path), noChannels);
    EXPECT_EQ(obj->getNumTracks(), 0u);
    obj->release();
    obj->release();
  });
  EXPECT_TRUE(vxtest::contains(log, "can't set up aac media object for " + path + "\n")) << log;

  // An object over an empty file: the first request warns with code 2.
  std::string empty = dir.file("empty.aac", "");
  AudioStreamDesc stereo(48000, 16, 2, 0, AudioLsbFirst);
  Movie m(new AacMediaObj(readFile(empty), stereo));
  ASSERT_EQ(m->getNumTracks(), 1u);
  EXPECT_EQ(frames(m), 0u);
  Answer a = ask(m, 0, 1);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.result.getType(), OpResult::WarningType);
  EXPECT_EQ(a.result.getCode(), 2);
  a.result.discard();
}

TEST(AacMediaObj, HostileStreamsStayBounded) {
  vxtest::TempDir dir;
  std::mt19937 rng(5);
  for (unsigned round = 0; round < 40; ++round) {
    std::string data = adtsStream(121, 7 + rng() % 200);
    for (unsigned i = rng() % 60; i > 0; --i) {
      switch (rng() % 4) {
        case 0: data += adtsFrame(rng() % 8192); break;
        case 1: data += adtsFrame(170).substr(0, rng() % 170); break;
        case 2: data += std::string(rng() % 40, static_cast<char>(rng())); break;
        default: data += adtsFrame(7 + rng() % 300); break;
      }
    }
    std::string path = dir.file("h.aac", data);
    OpResult r;
    Movie m(openAac(path, r));
    ASSERT_NE(m.get(), nullptr);
    for (unsigned q = 0; q < 6; ++q) {
      Answer a = ask(m, rng() % 400, 1 + rng() % 2);
      for (unsigned c = 0; a.ok && c < a.sd.numChunks; ++c) {
        EXPECT_LE(a.sd.chunks[c].offset + a.sd.chunks[c].size, data.size());
      }
      a.result.discard();
    }
    EXPECT_LE(m.lookup().getNumEntries(), data.size() / 7);
  }
}

TEST(AacMediaObj, WritersTracksAndClips) {
  vxtest::TempDir dir;
  OpResult r;
  Movie w(AacMediaObj::openFileWriter((dir / "out.aac").c_str(), r, containmentEmbedded, fileTypeAac, true,
                                      BasicIOTypes::lgStripe, nullptr));
  ASSERT_NE(w.get(), nullptr);
  EXPECT_TRUE(r);
  EXPECT_TRUE(w->getDesc().writable);
  EXPECT_EQ(w->getDesc().timeScale, 48000u);
  EXPECT_EQ(w->getNumTracks(), 0u);
  EXPECT_EQ(w.track().getNumClips(), 0u);
  EXPECT_TRUE(w->mediaInHeader());
  EXPECT_TRUE(w->mediaIoAllowed());
  EXPECT_EQ(w->getType(), fileTypeAac);

  MediaClipParam video;
  video.dataType = dataTypeVideo;
  // Refused with what an ADTS file holds, after its path.
  auto endsWith = [](std::string const& text, std::string const& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  EXPECT_EQ(w->createTrack(video, r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::operationUnsupported);
  EXPECT_TRUE(endsWith(r.getNote()->getMessage(), ": an aac file holds sound only: a track of video is not written into it"))
      << r.getNote()->getMessage();
  r.discard();

  MediaClipParam p;
  ASSERT_TRUE(AacMediaClipDesc::initAudio(p, encodingAac, videoRateUnknown, 48000, 16, 2));
  MediaTrackDesc* t = w->createTrack(p, r);
  ASSERT_EQ(t, &w.track());
  EXPECT_TRUE(r);
  EXPECT_EQ(w->getNumTracks(), 1u);
  EXPECT_EQ(w.track().getNumClips(), 1u);
  EXPECT_EQ(w->createTrack(p, r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::operationUnsupported);
  EXPECT_TRUE(endsWith(r.getNote()->getMessage(), ": an aac file holds one sound track: a second one is not written into it"))
      << r.getNote()->getMessage();
  r.discard();

  p.bitrate = 96000;
  MediaClipDesc* c = w.track().createClip(p, r);
  ASSERT_EQ(c, &w.clip());
  EXPECT_TRUE(r);
  EXPECT_EQ(w.clip().getMinSamples(), 48000u);
  EXPECT_EQ(w.clip().getTicksPerSample(), 1024u);
  EXPECT_EQ(w.track().createClip(p, r), nullptr);
  EXPECT_EQ(r.getCode(), 2);
  r.discard();

  std::vector<MediaFileType> types;
  w->getAllowedFileTypes(dataTypeVideo, types);
  EXPECT_TRUE(types.empty());
  w->getAllowedFileTypes(dataTypeAudio, types);
  EXPECT_EQ(types, std::vector<MediaFileType>{fileTypeAac});

  // A reader refuses new clips: its movie is not writable.
  std::string path = dir.file("in.aac", adtsStream(5, 170));
  Movie m(openAac(path, r));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(m->createTrack(p, r), nullptr);
  r.discard();
  // Its clip was never created, so the first createClip gets to the
  // writability test; a second one finds it created.
  EXPECT_EQ(m.track().createClip(p, r), nullptr);
  EXPECT_EQ(r.getCode(), 5);
  r.discard();
  EXPECT_EQ(m.track().createClip(p, r), nullptr);
  EXPECT_EQ(r.getCode(), 2);
  r.discard();

  // Parameters the clip refuses.
  MediaClipParam pcm = p;
  pcm.encoding = encodingPcm;
  EXPECT_EQ(w.clip().setParam(pcm).getCode(), 1);
  EXPECT_FALSE(w.lookup().update(MediaOffsetSummary()));
  EXPECT_STREQ(AacMediaObj::openFileWriter(nullptr, r, containmentEmbedded, fileTypeAac, true,
                                           BasicIOTypes::lgStripe, nullptr) == nullptr ? "null" : "obj", "null");
  r.discard();
}

TEST(AacMediaObj, ClipParameters) {
  struct Case {
    unsigned rate, bits, channels;
    MediaEncodingType encoding;
    bool ok;
    unsigned wantRate, wantBits, wantChannels, wantBitrate;
  } const cases[] = {
      {0, 0, 0, encodingAac, true, 48000, 16, 2, 0},
      {44100, 16, 2, encodingAac, true, 44100, 16, 2, 4 * 44100 * 8},
      {48000, 24, 6, encodingAac, true, 48000, 24, 6, 18 * 48000 * 8},
      {48000, 16, 2, encodingPcm, false, 48000, 16, 2, 4 * 48000 * 8},
      {48000, 40, 2, encodingAac, false, 48000, 40, 2, 10 * 48000 * 8},
  };
  for (Case const& c : cases) {
    MediaClipParam p;
    EXPECT_EQ(AacMediaClipDesc::initAudio(p, c.encoding, videoRate25, c.rate, c.bits, c.channels), c.ok);
    EXPECT_EQ(p.sampleRate, c.wantRate);
    EXPECT_EQ(p.maxBitsPerSample, c.wantBits);
    EXPECT_EQ(p.bitsPerUnit, c.wantBits);
    EXPECT_EQ(p.channels, c.wantChannels);
    EXPECT_EQ(p.bitrate, c.wantBitrate);
    EXPECT_EQ(p.ticksPerSample, 1024u);
    EXPECT_EQ(p.dataType, dataTypeAudio);
    EXPECT_EQ(p.videoRate, videoRate25);
    EXPECT_EQ(p.endian, endianBig);
  }
  MediaClipParam v;
  EXPECT_FALSE(AacMediaClipDesc::initVideo(v, encodingMpeg, videoRate25));
  // Through the writer description entered for the file type.
  MediaClipParam q;
  EXPECT_TRUE(q.initAudio(fileTypeAac, encodingAac, videoRateUnknown, 48000, 16, 2));
  EXPECT_EQ(q.ticksPerSample, 1024u);
}

TEST(AacMediaObj, RecordingBackToBack) {
  OpResult r;
  Movie w(AacMediaObj::openMemWriter(fileTypeAac, r));
  ASSERT_NE(w.get(), nullptr);
  MediaClipParam p;
  AacMediaClipDesc::initAudio(p, encodingAac, videoRateUnknown, 48000, 16, 2);
  ASSERT_NE(w->createTrack(p, r), nullptr);
  ASSERT_NE(w.track().createClip(p, r), nullptr);

  struct {
    unsigned size;
    unsigned long long offset;
  } const frames[] = {{170, 0}, {256, 170}, {341, 426}};
  unsigned long long index = 0;
  for (auto const& f : frames) {
    MediaSampleDesc sd;
    EXPECT_TRUE(w.lookup().addSamples(recordOf(f.size, index), sd, r));
    EXPECT_TRUE(r);
    EXPECT_EQ(sd.sample, index);
    EXPECT_EQ(sd.numChunks, 1u);
    EXPECT_EQ(sd.chunks[0].offset, f.offset);
    EXPECT_EQ(sd.chunks[0].size, f.size);
    EXPECT_EQ(sd.info.getSize(), f.size);
    ++index;
    EXPECT_EQ(w.clip().getLength(), index);
    EXPECT_EQ(w.track().getLength(), index * 1024);
  }
  EXPECT_EQ(w.lookup().getEndOffset(), 767u);
  MediaSampleDesc sd;
  EXPECT_TRUE(w.lookup().addSamples(MediaRecordReq(9, 0, SampleInfo()), sd, r)) << "no samples: nothing changes";
  EXPECT_EQ(w.lookup().getNumEntries(), 3u);
  // The recorded frames are found; beyond them nothing is scanned.
  Answer a = ask(w, 1, 2);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.sd.chunks[0].offset, 170u);
  EXPECT_EQ(a.sd.chunks[0].size, 597u);
  Answer past = ask(w, 3, 1);
  EXPECT_FALSE(past.ok);
  EXPECT_TRUE(past.result);
}

TEST(AacMediaObj, SilentFrames) {
  struct Case {
    unsigned bitrate;
    bool ok;
    unsigned size;
    std::string head;
  } const cases[] = {
      {64000, true, 170, "\xFF\xF1\x4C\x80\x15\x5F\xFC\x21\x40\xFE\x32\x06\x41\xBE\x30"},
      {96000, true, 256, "\xFF\xF1\x4C\x80\x20\x1F\xFC\x21\x40\xFE\x32\x06\x41\xBF\x88"},
      {128000, true, 341, "\xFF\xF1\x4C\x80\x2A\xBF\xFC\x21\x40\xFE\x32\x06\x41\xBF\xFC"},
      {32000, false, 0, ""},
      {0, false, 0, ""},
  };
  vxtest::TempDir dir;
  std::vector<std::pair<unsigned, std::string>> silentFrames;   // bit rate, frame
  for (Case const& c : cases) {
    SCOPED_TRACE(c.bitrate);
    OpResult r;
    Movie w(AacMediaObj::openMemWriter(fileTypeAac, r));
    MediaClipParam p;
    AacMediaClipDesc::initAudio(p, encodingAac, videoRateUnknown, 48000, 16, 2);
    p.bitrate = c.bitrate;
    ASSERT_NE(w->createTrack(p, r), nullptr);
    ASSERT_NE(w.track().createClip(p, r), nullptr);
    MediaSampleBuf buf(w.clip());
    unsigned before = buf.size();
    ASSERT_EQ(w.clip().fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(1024), false), c.ok);
    if (!c.ok) {
      EXPECT_EQ(buf.size(), before) << "the buffer is left alone";
      continue;
    }
    ASSERT_EQ(buf.size(), c.size);
    std::string frame(reinterpret_cast<char const*>(buf.getMem()), buf.size());
    EXPECT_EQ(frame.substr(0, 15), c.head);
    AdtsHeader h;
    ASSERT_TRUE(h.decode(buf.getMem()));
    EXPECT_EQ(h.frameLength, c.size);
    EXPECT_EQ(h.bufferFullness, 0x7FF);
    EXPECT_EQ(h.getSampleRate(), 48000u);
    EXPECT_EQ(h.channelConfig, 2);
    std::string tail = c.size == 341 ? std::string(268, '\0') + "\x03\x79\x48" + std::string(54, '\0') + "\x07"
                                     : std::string(c.size - 17, '\0') + "\x03\x07";
    EXPECT_EQ(frame.substr(15), tail);
    silentFrames.emplace_back(c.bitrate, frame);
  }
  // ffmpeg decodes each to 1024 stereo samples of silence.
  if (!audioparsetest::haveMediaTools()) GTEST_SKIP() << "ffmpeg is not installed: the frames were not decoded";
  for (auto const& [bitrate, frame] : silentFrames) {
    SCOPED_TRACE(bitrate);
    std::string path = dir.file("black" + std::to_string(bitrate) + ".aac", frame);
    std::string pcm = audioparsetest::runTool("ffmpeg -v error -f aac -i " + path + " -f s16le -");
    EXPECT_EQ(pcm, std::string(4096, '\0'));
  }
}

// Fixtures made by ffmpeg 5.1; their .ffprobe files hold what
//   ffprobe -v error -count_packets -show_entries stream=sample_rate,channels,nb_read_packets -of default=nw=1
// printed.
TEST(AacMediaObj, FfmpegStreamsLengthEqualsPacketCount) {
  for (char const* name : {"aac_48k_stereo", "aac_44k_mono"}) {
    SCOPED_TRACE(name);
    aactest::Probe probe = aactest::readProbe(audiotest::dataPath(std::string(name) + ".ffprobe"));
    ASSERT_GT(probe.packets, 0u);
    OpResult r;
    Movie m(openAac(audiotest::dataPath(std::string(name) + ".aac"), r));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(m->getDesc().timeScale, probe.sampleRate);
    EXPECT_EQ(m.clip().getChannels(), probe.channels);
    EXPECT_FALSE(ask(m, 100000, 1).ok);
    EXPECT_EQ(frames(m), probe.packets);
    EXPECT_EQ(m.track().getLength(), probe.packets * 1024ull);
    // Every frame starts with a header, back to back to the file's end.
    unsigned long long end = 0;
    for (unsigned i = 0; i < probe.packets; ++i) {
      AacMediaLookup::PerSample const& e = m.lookup().getEntry(i);
      EXPECT_EQ(e.offset, end);
      end += e.size;
    }
    EXPECT_EQ(end, vxtest::readFile(audiotest::dataPath(std::string(name) + ".aac")).size());
  }
}

TEST(AacMediaObj, ThroughTheFrameworkRegistrars) {
  vxtest::TempDir dir;
  std::string path = dir.file("in.aac", adtsStream(30, 256));
  OpResult r;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(obj, nullptr) << (r.getNote() ? r.getNote()->getMessage() : "");
  EXPECT_EQ(obj->getDesc().fileType, fileTypeAac);
  ASSERT_EQ(obj->getNumTracks(), 1u);
  EXPECT_EQ(obj->getTrack(0u)->getClip(0)->getBitrate(), 96000u);
  obj->release();

  // The memory writer makes the silent frame after a clip's end.
  MediaObj* writer = MediaObj::openObj(fileTypeAac, r);
  ASSERT_NE(writer, nullptr);
  MediaClipParam p;
  ASSERT_TRUE(p.initAudio(fileTypeAac, encodingAac, videoRateUnknown, 48000, 16, 2));
  p.bitrate = 128000;
  MediaTrackDesc* track = writer->createTrack(p, r);
  ASSERT_NE(track, nullptr);
  MediaClipDesc* clip = track->createClip(p, r);
  ASSERT_NE(clip, nullptr);
  AutoPtr<MediaSampleBuf> black = MediaOffsetLookup::FrameNData::makeFrame(*clip);
  ASSERT_NE(black.get(), nullptr);
  EXPECT_EQ(black->size(), 341u);
  writer->release();
}

TEST(AacMediaObj, SampleBytesReadAndRecordedThroughTheFramework) {
  vxtest::TempDir dir;
  std::string data = adtsStream(40, 170) + adtsStream(10, 341);
  std::string path = dir.file("in.aac", data);
  OpResult r;
  Movie m(openAac(path, r));
  ASSERT_NE(m.get(), nullptr);
  for (long long n : {0LL, 5LL, 39LL, 40LL, 49LL}) {
    MediaSampleInMovie where;
    ASSERT_TRUE(m.clip().getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), where, r)) << n;
    MediaIoBuf buf;
    ASSERT_TRUE(m->vsRead(where, buf)) << n;
    unsigned long long offset = n < 40 ? n * 170 : 40 * 170 + (n - 40) * 341;
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(buf.getMem()), buf.size()),
              data.substr(offset, n < 40 ? 170 : 341))
        << n;
  }

  // Three frames recorded through the track land back to back; closing the
  // writer completes the writes.
  std::string out = dir / "out.aac";
  std::string written;
  {
    Movie w(AacMediaObj::openFileWriter(out.c_str(), r, containmentEmbedded, fileTypeAac, true,
                                        BasicIOTypes::lgStripe, nullptr));
    ASSERT_NE(w.get(), nullptr);
    MediaClipParam p;
    AacMediaClipDesc::initAudio(p, encodingAac, videoRateUnknown, 48000, 16, 2);
    ASSERT_NE(w->createTrack(p, r), nullptr);
    ASSERT_NE(w.track().createClip(p, r), nullptr);
    for (unsigned size : {170u, 256u, 341u}) {
      std::string frame = adtsFrame(size, 48000, 2, static_cast<unsigned char>(size));
      MediaSampleInMovie where;
      ASSERT_TRUE(w.track().addSamples(recordOf(size, w.clip().getLength()), where, r));
      EXPECT_EQ(where.chunks[0].offset, written.size());
      MediaIoBuf buf(reinterpret_cast<unsigned char*>(frame.data()), size);
      ASSERT_TRUE(w->vsWrite(where, buf));
      written += frame;
    }
  }
  // Read back through the file layer (whose cache may still hold writes
  // behind), then as a movie.
  AutoRefPtr<BasicFileIO> back = readFile(out);
  std::string bytes(written.size() + 10, '\0');
  ASSERT_EQ(back->read(0ull, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(written.size()));
  bytes.resize(written.size());
  EXPECT_EQ(bytes, written);
  back->close();
  Movie reread(openAac(out, r));
  ASSERT_NE(reread.get(), nullptr);
  EXPECT_FALSE(ask(reread, 3, 1).ok);
  EXPECT_EQ(frames(reread), 3u);
  EXPECT_EQ(reread.lookup().getEntry(2).offset, 426u);
}

// Frames recorded through the framework's track count once: the lookup
// appends each frame and sets the clip, track and movie lengths, and the
// framework adds no growth of its own on top. The file read back holds the
// same frames, each readable.
TEST(AacMediaObj, RecordedFramesCountOnce) {
  constexpr unsigned kFrames = 6;
  vxtest::TempDir dir;
  std::string out = dir / "rec.aac";
  std::vector<std::string> recorded;
  OpResult r;
  {
    Movie w(AacMediaObj::openFileWriter(out.c_str(), r, containmentEmbedded, fileTypeAac, true,
                                        BasicIOTypes::lgStripe, nullptr));
    ASSERT_NE(w.get(), nullptr);
    MediaClipParam p;
    AacMediaClipDesc::initAudio(p, encodingAac, videoRateUnknown, 48000, 16, 2);
    ASSERT_NE(w->createTrack(p, r), nullptr);
    ASSERT_NE(w.track().createClip(p, r), nullptr);
    for (unsigned n = 0; n < kFrames; ++n) {
      unsigned size = 170 + 10 * n;
      recorded.push_back(adtsFrame(size, 48000, 2, static_cast<unsigned char>(n)));
      MediaSampleInMovie where;
      ASSERT_TRUE(w.track().addSamples(recordOf(size, n), where, r)) << n;
      MediaIoBuf buf(reinterpret_cast<unsigned char*>(recorded.back().data()), size);
      ASSERT_TRUE(w->vsWrite(where, buf)) << n;
      EXPECT_EQ(w.clip().getLength(), n + 1) << n;
      EXPECT_EQ(w.track().getLength(), (n + 1) * 1024ull) << n;
      EXPECT_EQ(w->getDesc().length, (n + 1) * 1024ull) << n;
    }
  }
  Movie back(openAac(out, r));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_FALSE(ask(back, kFrames, 1).ok);   // finds the end: the length is exact
  EXPECT_EQ(frames(back), kFrames);
  EXPECT_EQ(back.track().getLength(), kFrames * 1024ull);
  for (unsigned n = 0; n < kFrames; ++n) {
    MediaSampleInMovie where;
    ASSERT_TRUE(back.clip().getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), where, r)) << n;
    MediaIoBuf buf;
    ASSERT_TRUE(back->vsRead(where, buf)) << n;
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(buf.getMem()), buf.size()), recorded[n]) << n;
  }
}

TEST(AacMediaObj, SharedByReaders) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // A video server shares one open movie between its players: eight
  // threads open one ADTS stream by path and read random frames at once,
  // while the index still grows; each frame is where ffprobe finds it, and
  // its bytes are the file's.
  std::string path = codectest::fixture(
      "shared.aac", "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=6 -c:a aac -b:a 64k -f adts");
  ASSERT_FALSE(path.empty());
  std::vector<codecrw::Packet> packets = codecrw::probePackets(path, "a:0");
  ASSERT_GT(packets.size(), 250u);
  EXPECT_EQ(codecrw::sharedReads(path, 0, packets.size(), 8, 60,
                                 [&](unsigned long long n, MediaSampleDesc const& where) -> std::string {
                                   if (where.chunks[0].offset == packets[n].pos && where.chunks[0].size == packets[n].size)
                                     return "";
                                   return "placed at " + std::to_string(where.chunks[0].offset);
                                 }),
            "");
  // Read to the end, one movie has the exact length, and asks for many
  // frames at once get what a description holds.
  codecrw::Opened m(path);
  ASSERT_NE(m.get(), nullptr) << m.why();
  MediaClipDesc const& clip = *m.clip(0);
  for (unsigned long long n = 0; n < packets.size(); n += 2) {
    codecrw::Placed p = codecrw::place(clip, n, 48);
    ASSERT_TRUE(p.ok) << n << p.why;
    ASSERT_EQ(p.where.sampleCount, std::min<unsigned long long>(2, packets.size() - n)) << n;
    EXPECT_EQ(p.where.chunks[0].offset, packets[n].pos) << n;
  }
  EXPECT_FALSE(codecrw::place(clip, packets.size()).ok);
  EXPECT_EQ(clip.getLength(), packets.size());
}

namespace {

// What a host sees reading a clip as players do: frame n, from the first
// one asked for, is placed and read while n is below the length, which is
// asked again after every frame.
struct HostRun {
  unsigned long long read = 0;       // the frame after the last one read
  unsigned long long opening = 0;    // the length before any read
  bool decreased = false;            // the length ever fell
  std::string failure;               // the first failure, and why
};
HostRun hostReads(MediaObj const& movie, MediaClipDesc const& clip,
                  std::function<std::string(unsigned long long, std::string const&)> const& check,
                  unsigned long long from = 0) {
  HostRun run;
  run.read = from;
  unsigned long long length = run.opening = clip.getLength();
  while (run.read < length) {
    codecrw::Placed p = codecrw::place(clip, run.read);
    if (!p.ok) {
      run.failure = "frame " + std::to_string(run.read) + " not placed: " + p.why;
      break;
    }
    std::string failure;
    std::string bytes = codecrw::readPlaced(movie, p.where, failure);
    if (failure.empty()) failure = check(run.read, bytes);
    if (!failure.empty()) {
      run.failure = "frame " + std::to_string(run.read) + ": " + failure;
      break;
    }
    ++run.read;
    unsigned long long now = clip.getLength();
    if (now < length) run.decreased = true;
    if (now < run.read) {
      run.failure = "length " + std::to_string(now) + " below the " + std::to_string(run.read) + " frames read";
      break;
    }
    length = now;
  }
  return run;
}

}  // namespace

// ADTS streams made by ffmpeg, read by a host loop that asks for the length
// again after each frame: every packet ffprobe counts is read, where
// ffprobe finds it, and the length never falls.
TEST(AacMediaObj, HostLoopReadsEveryFfmpegFrame) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Row {
    char const* name;
    char const* arguments;
    unsigned channels;
  } const rows[] = {
      {"host_1s_mono_44k.aac", "-t 1 -ac 1 -ar 44100 -c:a aac -b:a 64k -f adts", 1},
      {"host_2_5s_stereo.aac", "-t 2.5 -ac 2 -c:a aac -b:a 128k -f adts", 2},
      {"host_4s_mono_22k.aac", "-t 4 -ac 1 -ar 22050 -c:a aac -b:a 32k -f adts", 1},
      {"host_7s_stereo_32k.aac", "-t 7 -ac 2 -ar 32000 -c:a aac -b:a 96k -f adts", 2},
      {"host_13s_6ch.aac", "-t 13 -ac 6 -c:a aac -b:a 320k -f adts", 6},
      {"host_120s_mono.aac", "-t 120 -ac 1 -c:a aac -b:a 48k -f adts", 1},
  };
  std::vector<std::pair<std::string, std::string>> outputs;
  for (Row const& row : rows) outputs.emplace_back(row.name, row.arguments);
  std::vector<std::string> paths =
      codectest::fixtures("-f lavfi -i anoisesrc=d=120:c=pink:r=48000:a=0.1", outputs);
  ASSERT_EQ(paths.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    std::vector<codecrw::Packet> packets = codecrw::probePackets(paths[i], "a:0");
    ASSERT_GT(packets.size(), 10u);
    std::string data = vxtest::readFile(paths[i]);
    codecrw::Opened m(paths[i]);
    ASSERT_NE(m.get(), nullptr) << m.why();
    MediaClipDesc const* clip = m.clip(0);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->getChannels(), rows[i].channels);
    HostRun run = hostReads(*m, *clip, [&](unsigned long long n, std::string const& bytes) -> std::string {
      if (n >= packets.size()) return "not a packet of ffprobe's";
      if (bytes != data.substr(packets[n].pos, packets[n].size))
        return "not the bytes of the packet at " + std::to_string(packets[n].pos);
      return "";
    });
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.read, packets.size());
    EXPECT_EQ(run.opening, packets.size()) << "counted at open";
    EXPECT_FALSE(run.decreased);
    EXPECT_EQ(clip->getLength(), packets.size());
    EXPECT_FALSE(codecrw::place(*clip, packets.size()).ok);
    EXPECT_EQ(clip->getLength(), packets.size());
  }
}

// Streams longer than the headers counted at open show an estimate: never
// below the frames found, never taken as the count; the read of the last
// frame meets the end, and the length becomes the count before a host asks
// past it, whichever way the estimate was wrong.
TEST(AacMediaObj, LongStreamsEstimateUntilTheEnd) {
  constexpr unsigned kCounted = AacMediaLookup::kCountedFrames;
  struct Case {
    char const* what;
    unsigned firstSize;   // the size of the frames counted at open
    unsigned rest;        // frames after them
    unsigned restSize;
    bool estimateFalls;   // the estimate at open is above the count
  } const cases[] = {
      {"later frames smaller: the estimate grows", 14, 3000, 7, false},
      {"later frames larger: the estimate is cut to the count", 7, 1000, 14, true},
  };
  vxtest::TempDir dir;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string data = adtsStream(kCounted, c.firstSize) + adtsStream(c.rest, c.restSize);
    std::string path = dir.file(std::string(c.estimateFalls ? "falls" : "grows") + ".aac", data);
    unsigned long long count = kCounted + c.rest;
    codecrw::Opened m(path);
    ASSERT_NE(m.get(), nullptr) << m.why();
    AacMediaObj& obj = static_cast<AacMediaObj&>(*m);
    AacMediaLookup& lookup = *obj.getAacTrack()->getAacLookup();
    MediaClipDesc const& clip = *m.clip(0);
    EXPECT_FALSE(lookup.lengthKnown());
    unsigned long long estimate = kCounted + c.rest * c.restSize / c.firstSize;
    EXPECT_EQ(clip.getLength(), estimate);
    EXPECT_EQ(c.estimateFalls, estimate > count);
    // The host starts a little before the frames counted at open: the
    // frames before are indexed on the way, unread.
    unsigned long long const from = kCounted - 100;
    HostRun run = hostReads(
        *m, clip,
        [&](unsigned long long n, std::string const& bytes) -> std::string {
          unsigned long long at = n < kCounted ? n * c.firstSize
                                               : kCounted * c.firstSize + (n - kCounted) * c.restSize;
          return bytes == data.substr(at, n < kCounted ? c.firstSize : c.restSize) ? "" : "not the frame's bytes";
        },
        from);
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.read, count);
    EXPECT_EQ(run.decreased, c.estimateFalls);
    EXPECT_TRUE(lookup.lengthKnown());
    EXPECT_EQ(clip.getLength(), count);
    EXPECT_EQ(obj.getDesc().length, count * 1024);
  }
}
