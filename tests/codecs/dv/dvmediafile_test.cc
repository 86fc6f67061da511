// The DV media object: ffmpeg's files against ffprobe, a file without
// audio, short files, the parameters DV carries, writers, dvcPro and the
// stored black frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audiofileio.h"
#include "audio/pcmaudiobuf.h"
#include "bufferio/fsfileio.h"
#include "codecrw_testutil.h"
#include "codecs/dv/dvmediafile.h"
#include "codecs_testutil.h"
#include "dv_test_util.h"
#include "mediaagent.h"
#include "vxtest.h"

namespace dvmediafile_test {

using dvtest::Bytes;
using dvtest::FrameSpec;

class Movie : public codectest::OpenedMovie<DvMediaObj> {
public:
  using OpenedMovie::OpenedMovie;
  DvMediaTrackDesc& video() const { return *obj_->getVideoTrack(); }
  DvMediaTrackDesc& audio() const { return *obj_->getAudioTrack(); }
};

MediaObj* openDv(std::string const& path, OpResult& r) { return DvMediaObj::openReader(codectest::openReadOnly(path), r); }

// What ffprobe says of a stream: "key=value" fields of its compact lines.
std::string probeField(std::string const& text, std::string const& line, std::string const& key) {
  size_t at = text.find(line);
  if (at == std::string::npos) return "";
  size_t k = text.find(key + "=", at);
  size_t end = text.find_first_of("|\n", k);
  return k == std::string::npos ? "" : text.substr(k + key.size() + 1, end - k - key.size() - 1);
}

std::string noteText(OpResult const& r) { return r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : ""; }

MediaClipParam videoParam(unsigned bitrate, MediaVideoRate rate) {
  MediaClipParam p;
  p.bitrate = bitrate;
  DvMediaClipDesc::initVideo(p, encodingDv, rate);
  return p;
}

TEST(DvMediaObj, FfmpegFilesMatchFfprobe) {
  if (!dvtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // Every DV format ffmpeg makes, opened by path through the framework:
  // the movie's description, the video frames against ffprobe's packets
  // (offset, size, key frame, count, rate, picture), and where ffmpeg's DV
  // muxer takes audio, the audio clip against ffmpeg's own decoding: the
  // channels (two per stereo stream ffmpeg finds), the samples each frame
  // carries (ffprobe's audio packets: the 1600/1602 pattern at 29.97 Hz),
  // the clip's length, where each frame's samples are placed, and every
  // sample of every channel taken out of the placed frame. Eight frames
  // cross the 29.97 Hz pattern of five.
  struct Case {
    char const* name;
    MediaVideoRate rate;
    unsigned timeScale;
    unsigned frameBytes;
    unsigned height;
    MediaChromaSample chroma;
    char const* pixFmt;
    unsigned tracks;
    unsigned channels;
    double samplesPerFrame;
    unsigned minSamples;
    bool dvcPro;
  } const cases[] = {
      {"pal25", videoRate25, 600, 144000, 576, chroma420, "yuv420p", 2, 2, 1920.0, 1920, false},
      {"ntsc25", videoRate2997, 2997, 120000, 480, chroma411, "yuv411p", 2, 2, 1601.6, 1600, true},
      {"pal50", videoRate25, 600, 288000, 576, chroma422, "yuv422p", 2, 4, 1920.0, 1920, true},
      {"ntsc50", videoRate2997, 2997, 240000, 480, chroma422, "yuv422p", 2, 4, 1601.6, 1600, true},
      {"pal100", videoRate25, 600, 576000, 1080, chroma422, "yuv422p", 2, 8, 1920.0, 1920, true},
      {"ntsc100", videoRate2997, 2997, 480000, 1080, chroma422, "yuv422p", 2, 8, 1601.6, 1600, true},
      {"p50", videoRate50, 5000, 288000, 720, chroma422, "yuv422p", 1, 0, 0, 0, true},
      {"p60", videoRate5994, 5994, 240000, 720, chroma422, "yuv422p", 1, 0, 0, 0, true},
  };
  unsigned const frames = 8;
  std::vector<char const*> names;
  for (Case const& c : cases) names.push_back(c.name);
  std::vector<std::string> const paths = dvtest::fixtures(names, frames);   // one run of ffmpeg
  // ffmpeg's decoding of every audio stream of every file, in one run.
  vxtest::TempDir dir;
  std::string inputs, outputs;
  std::vector<std::vector<std::string>> decoded(std::size(cases));
  std::vector<std::vector<std::map<std::string, std::string>>> audioStreams(std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    ASSERT_FALSE(paths[k].empty()) << cases[k].name;
    inputs += " -i " + paths[k];
    audioStreams[k] = codecrw::probeStreams(paths[k], "a", "codec_type,sample_rate,channels");
    for (size_t a = 0; a < audioStreams[k].size(); ++a)
      outputs += " -map " + std::to_string(k) + ":a:" + std::to_string(a) + " -f s16le " +
                 dir / (std::to_string(k) + "-" + std::to_string(a) + ".raw");
  }
  // (ffmpeg notes the time code of the 720p files, which carry none.)
  if (!outputs.empty()) dvtest::run("ffmpeg -v error -y" + inputs + outputs + " 2>/dev/null");
  for (size_t k = 0; k < std::size(cases); ++k)
    for (size_t a = 0; a < audioStreams[k].size(); ++a)
      decoded[k].push_back(vxtest::readFile(dir / (std::to_string(k) + "-" + std::to_string(a) + ".raw")));

  for (size_t k = 0; k < std::size(cases); ++k) {
    Case const& c = cases[k];
    SCOPED_TRACE(c.name);
    std::string const& path = paths[k];
    codecrw::Opened opened(path);
    ASSERT_TRUE(opened.get()) << opened.why();
    ASSERT_EQ(opened->getDesc().fileType, fileTypeDv);
    DvMediaObj& obj = static_cast<DvMediaObj&>(*opened);
    EXPECT_EQ(obj.getDesc().encoding, encodingDv);
    EXPECT_FALSE(obj.getDesc().writable);
    EXPECT_EQ(obj.getDesc().standard, c.rate);
    EXPECT_EQ(obj.getDesc().timeScale, c.timeScale);
    EXPECT_EQ(obj.getFrameBytes(), c.frameBytes);
    EXPECT_EQ(obj.getNumTracks(), c.tracks);
    EXPECT_EQ(obj.getTrack(0u), obj.getVideoTrack());
    EXPECT_EQ(obj.getTrack(7u), obj.getAudioTrack());
    DvMediaTrackDesc& video = *obj.getVideoTrack();
    DvMediaClipDesc& v = video.getDvClip();
    EXPECT_EQ(v.getEncoding(), encodingDv);
    EXPECT_EQ(v.getChroma(), c.chroma);
    EXPECT_EQ(video.getHeight(), c.height);
    EXPECT_EQ(v.getLookup()->getFixedSize(), c.frameBytes);
    EXPECT_EQ(v.getSlaveClip(), &obj.getAudioTrack()->getDvClip());
    bool dvcPro = false;
    EXPECT_TRUE(getDvcPro(video, dvcPro));
    EXPECT_EQ(dvcPro, c.dvcPro);

    // The video frames as ffprobe demultiplexes them.
    auto videoStream = codecrw::probeStreams(path, "v:0", "height,pix_fmt,r_frame_rate");
    ASSERT_EQ(videoStream.size(), 1u);
    EXPECT_EQ(videoStream[0]["height"], std::to_string(c.height == 1080 ? 1080 : c.height));
    EXPECT_EQ(videoStream[0]["pix_fmt"], c.pixFmt);
    EXPECT_EQ(videoStream[0]["r_frame_rate"], c.rate == videoRate25     ? "25/1"
                                              : c.rate == videoRate50   ? "50/1"
                                              : c.rate == videoRate5994 ? "60000/1001"
                                                                        : "30000/1001");
    std::vector<codecrw::Packet> packets = codecrw::probePackets(path, "v:0");
    ASSERT_EQ(packets.size(), frames);
    EXPECT_EQ(v.getLength(), packets.size());
    for (size_t n = 0; n < packets.size(); ++n) {
      codecrw::Placed p = codecrw::place(v, n);
      ASSERT_TRUE(p.ok) << n << p.why;
      EXPECT_EQ(p.where.chunks[0].offset, packets[n].pos) << n;
      EXPECT_EQ(p.where.chunks[0].size, packets[n].size) << n;
      EXPECT_EQ(p.where.info.getEncoding() == codingI, packets[n].key) << n;
    }
    // Several frames at once, and fewer near the end.
    codecrw::Placed three = codecrw::place(v, 1, 3);
    ASSERT_TRUE(three.ok);
    EXPECT_EQ(three.where.sampleCount, 3u);
    EXPECT_EQ(three.where.chunks[0].offset, packets[1].pos);
    EXPECT_EQ(three.where.chunks[0].size, 3 * c.frameBytes);
    codecrw::Placed tail = codecrw::place(v, frames - 2, 5);
    ASSERT_TRUE(tail.ok);
    EXPECT_EQ(tail.where.sampleCount, 2u);
    EXPECT_EQ(tail.where.chunks[0].size, 2 * c.frameBytes);
    codecrw::Placed past = codecrw::place(v, frames);
    EXPECT_FALSE(past.ok);
    EXPECT_TRUE(vxtest::contains(past.why, "sample " + std::to_string(frames) + ": past the end of the media"))
        << past.why;

    EXPECT_EQ(audioStreams[k].size() * 2, c.channels) << "ffmpeg's stereo streams";
    if (c.tracks < 2) continue;
    DvMediaClipDesc& a = obj.getAudioTrack()->getDvClip();
    EXPECT_TRUE(a.isSlave());
    EXPECT_EQ(a.getSampleRate(), 48000u);
    EXPECT_EQ(std::to_string(a.getSampleRate()), audioStreams[k][0]["sample_rate"]);
    EXPECT_EQ(a.getChannels(), c.channels);
    EXPECT_EQ(obj.getAudioDesc().channels, c.channels);
    EXPECT_NEAR(a.getSamplesPerFrame().doubleValue(), c.samplesPerFrame, 0.005);
    EXPECT_EQ(a.getMinSamples(), c.minSamples);
    // The samples each frame carries, as ffprobe's audio packets say.
    std::vector<codecrw::Packet> audio = codecrw::probePackets(path, "a:0");
    ASSERT_EQ(audio.size(), frames);
    std::vector<unsigned long long> starts = {0};
    for (codecrw::Packet const& p : audio) starts.push_back(starts.back() + p.size / 4);
    EXPECT_EQ(a.getLength(), starts.back()) << "the samples of the frames";
    for (std::string const& d : decoded[k]) EXPECT_EQ(d.size(), starts.back() * 4);
    AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(48000, 16, c.channels, 2000, AudioLsbFirst));
    DvParse parser(std625, bitrateNone);
    for (unsigned f = 0; f < frames; ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      unsigned long long first = starts[f];
      unsigned count = static_cast<unsigned>(starts[f + 1] - first);
      SampleAndCount sc = a.getSampleAndCount(f);
      EXPECT_EQ(sc.sample, first);
      EXPECT_EQ(sc.count, count);
      codecrw::Placed whole = codecrw::place(a, first, count);
      ASSERT_TRUE(whole.ok) << whole.why;
      EXPECT_EQ(whole.where.chunks[0].offset, packets[f].pos);
      EXPECT_EQ(whole.where.chunks[0].size, c.frameBytes);
      EXPECT_EQ(whole.where.sampleCount, count);
      EXPECT_EQ(whole.where.dataSample, first);
      codecrw::Placed lastOne = codecrw::place(a, first + count - 1, 1);
      ASSERT_TRUE(lastOne.ok);
      EXPECT_EQ(lastOne.where.chunks[0].offset, packets[f].pos) << "the last sample of the frame";
      EXPECT_EQ(lastOne.where.dataSample, first);
      // Every sample of every channel out of the placed frame, into a
      // buffer whose old bytes must not show.
      std::string failure;
      std::string bytes = codecrw::readPlaced(obj, whole.where, failure);
      ASSERT_EQ(failure, "");
      Bytes frame(bytes.begin(), bytes.end());
      dvtest::Chain chain(frame);
      buf->setAll(0x5A5A5A5A);
      ASSERT_TRUE(parser.extractAudio(*chain, *buf));
      ASSERT_EQ(buf->getNumSamples(), count);
      for (unsigned pair = 0; pair < c.channels / 2; ++pair) {
        std::string got;
        for (unsigned i = 0; i < count; ++i)
          got.append(reinterpret_cast<char const*>(buf->getBuffer()) + 2 * (i * c.channels + 2 * pair), 4);
        EXPECT_TRUE(got == decoded[k][pair].substr(first * 4, count * 4)) << "channels of pair " << pair;
      }
    }
    // Samples across two frames; fewer near the end; none past it.
    codecrw::Placed across = codecrw::place(a, starts[2] - 10, 100);
    ASSERT_TRUE(across.ok);
    EXPECT_EQ(across.where.chunks[0].offset, packets[1].pos);
    EXPECT_EQ(across.where.chunks[0].size, 2 * c.frameBytes);
    EXPECT_EQ(across.where.sampleCount, 100u);
    EXPECT_EQ(across.where.dataSample, starts[1]);
    codecrw::Placed end = codecrw::place(a, starts.back() - 10, 100);
    ASSERT_TRUE(end.ok);
    EXPECT_EQ(end.where.sampleCount, 10u);
    codecrw::Placed beyond = codecrw::place(a, starts.back(), 1);
    EXPECT_FALSE(beyond.ok);
    // In the sound's own units: the sample asked for, and the samples there are.
    std::string const total = std::to_string(starts.back());
    EXPECT_TRUE(vxtest::contains(beyond.why, "sample " + total + ": past the end of the media (" + total + " samples)"))
        << beyond.why;
    codecrw::Placed farBeyond = codecrw::place(a, starts.back() * 3, 1);
    EXPECT_FALSE(farBeyond.ok);
    EXPECT_TRUE(vxtest::contains(farBeyond.why, "sample " + std::to_string(starts.back() * 3) +
                                                    ": past the end of the media (" + total + " samples)"))
        << farBeyond.why;

    // The audio file layer reads the same samples.
    AudioStreamDesc desc;
    AutoReleasePtr<AudioFileIO> reader(AudioFileIO::openReader(path.c_str(), desc, AudioFileUnknown));
    ASSERT_TRUE(reader.get());
    EXPECT_EQ(desc.channels, c.channels);
    EXPECT_EQ(reader->getNumSamples(), starts.back());
    std::string all;
    AutoReleasePtr<PcmAudioBuf> each(PcmAudioBuf::create(desc));
    while (reader->read(*each)) all.append(reinterpret_cast<char const*>(each->getBuffer()), each->getNumSampleBytes());
    ASSERT_EQ(all.size(), starts.back() * 2 * c.channels);
    for (unsigned pair = 0; pair < c.channels / 2; ++pair) {
      std::string got;
      for (unsigned long long i = 0; i < starts.back(); ++i) got.append(all, 2 * (i * c.channels + 2 * pair), 4);
      EXPECT_TRUE(got == decoded[k][pair]) << "channels of pair " << pair;
    }
  }
}

TEST(DvMediaObj, SharedByReaders) {
  if (!dvtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // A video server shares one open movie between its players: eight
  // threads open one path and read random video frames at once, then
  // random audio samples, each placed in the frame ffprobe says carries it.
  unsigned const frames = 8;
  std::string path = dvtest::fixture("ntsc50", frames);
  ASSERT_FALSE(path.empty());
  std::vector<codecrw::Packet> video = codecrw::probePackets(path, "v:0");
  std::vector<codecrw::Packet> audio = codecrw::probePackets(path, "a:0");
  ASSERT_EQ(video.size(), frames);
  ASSERT_EQ(audio.size(), frames);
  std::vector<unsigned long long> starts = {0};
  for (codecrw::Packet const& p : audio) starts.push_back(starts.back() + p.size / 4);
  EXPECT_EQ(codecrw::sharedReads(path, 0, frames, 8, 30,
                                 [&](unsigned long long n, MediaSampleDesc const& where) -> std::string {
                                   if (where.chunks[0].offset == video[n].pos && where.chunks[0].size == video[n].size)
                                     return "";
                                   return "placed at " + std::to_string(where.chunks[0].offset);
                                 }),
            "");
  EXPECT_EQ(codecrw::sharedReads(path, 1, starts.back(), 8, 30,
                                 [&](unsigned long long n, MediaSampleDesc const& where) -> std::string {
                                   size_t f = 0;
                                   while (starts[f + 1] <= n) ++f;
                                   if (where.chunks[0].offset == video[f].pos && where.dataSample == starts[f])
                                     return "";
                                   return "placed at " + std::to_string(where.chunks[0].offset) + ", not in frame " +
                                          std::to_string(f);
                                 }),
            "");
}

TEST(DvMediaObj, BuiltFiles) {
  vxtest::TempDir dir;
  struct Case {
    char const* what;
    FrameSpec spec;
    unsigned keep;          // bytes of the file kept (0: two frames)
    unsigned tracks;
    bool opens;
  };
  FrameSpec noAudio;
  noAudio.aaux = false;
  FrameSpec ntsc;
  ntsc.standard = std525;
  Case const cases[] = {
      {"625 DV25", FrameSpec(), 0, 2, true},
      {"525 DV25", ntsc, 0, 2, true},
      {"no AAUX source pack", noAudio, 0, 1, true},
      // Shorter than the probe: only the bytes the file holds are parsed.
      {"4000 bytes", FrameSpec(), 4000, 1, true},
      {"200 bytes", FrameSpec(), 200, 0, false},
  };
  vxtest::LogCapture log;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = dvtest::buildFrame(c.spec);
    Bytes two = f;
    two.insert(two.end(), f.begin(), f.end());
    if (c.keep) two.resize(c.keep);
    std::string path = dir.file("built.dv", std::string(two.begin(), two.end()));
    OpResult r;
    Movie m(openDv(path, r));
    EXPECT_EQ(m.get() != nullptr, c.opens);
    if (!m.get()) {
      EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::mediaParserError);
      EXPECT_STREQ(OpSubsystemDecl::getDisplayName(r.getSubsystem()), "DV");
      continue;
    }
    EXPECT_EQ(m->getNumTracks(), c.tracks);
    EXPECT_EQ(m->getTrack(1u), &m.audio());
    EXPECT_EQ(m->getTrack(7u), &m.audio());
    EXPECT_EQ(m.video().getDvClip().getLength(), c.keep ? 0u : 2u);
    EXPECT_EQ(m.video().getAspectRatio(), aspect4x3);
  }
  EXPECT_FALSE(log.has("Dv parse error")) << log.bare();
}

TEST(DvMediaObj, ParametersDvCarries) {
  struct Video {
    unsigned sampleRate, ticks;
    MediaVideoRate rate;
    bool ok;
  } const videos[] = {
      {2997, 100, videoRate2997, true},  {30000, 1001, videoRate2997, true}, {3000, 100, videoRate2997, false},
      {60000, 1001, videoRate5994, true}, {600, 24, videoRate25, true},       {2400, 100, videoRate25, false},
      {5000, 100, videoRate50, true},    {600, 24, videoRate24, false},       {600, 0, videoRate25, false},
  };
  for (Video const& v : videos) {
    MediaClipParam p;
    p.dataType = dataTypeVideo;
    p.encoding = encodingDv;
    p.videoRate = v.rate;
    p.sampleRate = v.sampleRate;
    p.ticksPerSample = v.ticks;
    EXPECT_EQ(DvMediaClipDesc::checkParam(p), v.ok) << v.sampleRate << "/" << v.ticks;
  }
  struct Audio {
    unsigned rate, bits, channels;
    bool ok;
  } const audios[] = {{32000, 16, 8, true}, {32000, 16, 9, false}, {48000, 24, 2, false},
                      {44100, 16, 2, true}, {96000, 16, 2, false}};
  for (Audio const& a : audios) {
    MediaClipParam p;
    EXPECT_EQ(DvMediaClipDesc::initAudio(p, encodingPcm, videoRate25, a.rate, a.bits, a.channels), a.ok) << a.rate;
    EXPECT_EQ(p.encoding, encodingDv);
  }
  MediaClipParam d;
  EXPECT_TRUE(DvMediaClipDesc::initAudio(d, encodingPcm, videoRate25, 0, 0, 0));
  EXPECT_EQ(d.sampleRate, 48000u);
  EXPECT_EQ(d.channels, 2u);
  EXPECT_EQ(d.maxBitsPerSample, 16u);

  struct Init {
    unsigned bitrateIn;
    MediaVideoRate rate;
    unsigned width, height, bits, bitrate;
    MediaChromaSample chroma;
    MediaVideoScanType scan;
  } const inits[] = {
      {25000000, videoRate2997, 720, 480, 960000, 28771200, chroma420, scanInterlaced},
      {100000000, videoRate50, 1280, 720, 2304000, 115200000, chroma422, scanProgressive},
      {50000000, videoRate25, 720, 576, 2304000, 57600000, chroma422, scanInterlaced},
      {100000000, videoRate5994, 1280, 720, 1920000, 115084800, chroma422, scanProgressive},
  };
  for (Init const& i : inits) {
    MediaClipParam p = videoParam(i.bitrateIn, i.rate);
    EXPECT_EQ(p.width, i.width);
    EXPECT_EQ(p.height, i.height);
    EXPECT_EQ(p.maxBitsPerSample, i.bits);
    EXPECT_EQ(p.bitrate, i.bitrate);
    EXPECT_EQ(p.chroma, i.chroma);
    EXPECT_EQ(p.vscan, i.scan);
    EXPECT_EQ(p.offsetSummary.sampleSize, i.bits / 8);
  }
}

// 720p sound is placed by pairs of frames: a pair lasts one frame of the
// DV standard and carries its locked sample counts (the first frame the
// first two channels, the second the others). A request is placed in the
// pairs that hold it; a frame without its pair holds no sound; a refusal
// names the sound sample and the sound's length in samples.
TEST(DvMediaObj, Sound720pPlacedByPairsOfFrames) {
  vxtest::TempDir dir;
  FrameSpec spec;
  spec.standard = std525;
  spec.channels = 4;
  spec.appId = 1;
  spec.vauxStype = 24;   // 720p
  Bytes built = dvtest::buildFrame(spec);
  std::string bytes;
  for (unsigned i = 0; i < 5; ++i) bytes.append(built.begin(), built.end());
  std::string path = dir.file("p720.dv", bytes);
  OpResult r;
  Movie m(openDv(path, r));
  ASSERT_TRUE(m.get()) << noteText(r);
  r.discard();
  ASSERT_TRUE(m->getStreamGeom()->is720p());
  ASSERT_NE(m->getAudioTrack(), nullptr);
  DvMediaClipDesc& a = m.audio().getDvClip();
  ASSERT_EQ(a.framesPerUnit(), 2u);
  DvVideoStandard standard;
  unsigned rate = 0;
  ASSERT_TRUE(a.lockedAudio(standard, rate));
  EXPECT_EQ(standard, std525);
  EXPECT_NEAR(a.getSamplesPerFrame().doubleValue(), 800.8, 0.005);
  unsigned const frameBytes = m->getFrameBytes();
  ASSERT_GT(frameBytes, 0u);
  unsigned const frames = static_cast<unsigned>(bytes.size() / frameBytes);
  ASSERT_EQ(m.video().getDvClip().getLength(), frames);
  ASSERT_GE(frames, 4u);
  auto before = [&](unsigned long long pair) { return DvAauxSourcePack::getLockedSamplesBefore(std525, rate, pair); };
  unsigned const pairs = frames / 2;
  unsigned long long const length = before(pairs);
  ASSERT_EQ(a.getLength(), length);
  for (unsigned p = 0; p < pairs; ++p) {
    for (unsigned long long n : {before(p), before(p + 1) - 1}) {
      SCOPED_TRACE("sample " + std::to_string(n));
      codecrw::Placed placed = codecrw::place(a, n);
      ASSERT_TRUE(placed.ok) << placed.why;
      EXPECT_EQ(placed.where.chunks[0].offset, 2ull * p * frameBytes);
      EXPECT_EQ(placed.where.chunks[0].size, 2 * frameBytes);
      EXPECT_EQ(placed.where.sampleCount, 1u);
      EXPECT_EQ(placed.where.dataSample, before(p));
    }
  }
  // A run across both pairs is one read of the four frames.
  unsigned long long const from = before(1) - 7;
  codecrw::Placed run = codecrw::place(a, from, 100);
  ASSERT_TRUE(run.ok) << run.why;
  EXPECT_EQ(run.where.chunks[0].offset, 0u);
  EXPECT_EQ(run.where.chunks[0].size, 4u * frameBytes);
  EXPECT_EQ(run.where.sampleCount, 100u);
  EXPECT_EQ(run.where.dataSample, 0u);
  // Near the end, what is left; past it, a refusal in sound samples.
  codecrw::Placed tail = codecrw::place(a, length - 3, 100);
  ASSERT_TRUE(tail.ok) << tail.why;
  EXPECT_EQ(tail.where.sampleCount, 3u);
  for (unsigned long long n : {length, length * 3}) {
    codecrw::Placed past = codecrw::place(a, n);
    EXPECT_FALSE(past.ok);
    EXPECT_TRUE(vxtest::contains(past.why, "sample " + std::to_string(n) + ": past the end of the media (" +
                                               std::to_string(length) + " samples)"))
        << past.why;
  }
  // One frame more, without its pair: a picture more, no sound more.
  std::string const odd = dir.file("p720odd.dv", bytes + bytes.substr(0, frameBytes));
  Movie more(openDv(odd, r));
  ASSERT_TRUE(more.get()) << noteText(r);
  r.discard();
  EXPECT_EQ(more.video().getDvClip().getLength(), frames + 1);
  EXPECT_EQ(more.audio().getDvClip().getLength(), length);
  EXPECT_FALSE(codecrw::place(more.audio().getDvClip(), length).ok);
}

// ffmpeg's 720p files (59.94 and 50 Hz) carry no sound; with sound written
// into their frames (the first frame of each pair), ffprobe reads the sound
// for as long as the pictures, one packet a pair. The sound clip lasts as
// long, and each pair's samples, as ffprobe's packet of the pair counts
// them, are placed in that pair.
TEST(DvMediaObj, Sound720pLastsAsLongAsThePictures) {
  if (!dvtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  unsigned const frames = 10;
  std::vector<char const*> const names = {"p60", "p50"};
  std::vector<std::string> const paths = dvtest::fixtures(names, frames);
  for (size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(names[k]);
    vxtest::TempDir dir;
    std::string const path = dir.file("sound.dv", vxtest::readFile(paths[k]));
    {
      AudioStreamDesc desc(48000, 16, 2, 0, AudioLsbFirst);
      // (The writer says that the frames have no sound yet.)
      AudioFileIO* writer = nullptr;
      vxtest::captured([&] { writer = AudioFileIO::openFileWriter(path.c_str(), desc, AudioFileDv); });
      AutoReleasePtr<AudioFileIO> w(writer);
      ASSERT_TRUE(w.get());
      AutoReleasePtr<PcmAudioBuf> ramp(PcmAudioBuf::create(48000, 16, 2, 2000, AudioLsbFirst));
      int16_t* p = reinterpret_cast<int16_t*>(ramp->getBuffer());
      for (unsigned i = 0; i < 4000; ++i) p[i] = static_cast<int16_t>(i);
      vxtest::captured([&] {
        for (unsigned i = 0; i < 2 * frames; ++i) w->write(*ramp, false);
      });
    }
    std::vector<codecrw::Packet> const video = codecrw::probePackets(path, "v:0");
    std::vector<codecrw::Packet> const sound = codecrw::probePackets(path, "a:0");
    auto audioStream = codecrw::probeStreams(path, "a:0", "duration");
    auto videoStream = codecrw::probeStreams(path, "v:0", "duration");
    ASSERT_EQ(video.size(), frames);
    ASSERT_EQ(sound.size(), frames / 2);
    ASSERT_EQ(audioStream.size(), 1u);
    ASSERT_EQ(videoStream.size(), 1u);
    EXPECT_EQ(audioStream[0]["duration"], videoStream[0]["duration"]);
    OpResult r;
    Movie m(openDv(path, r));
    ASSERT_TRUE(m.get()) << noteText(r);
    r.discard();
    ASSERT_NE(m->getAudioTrack(), nullptr);
    DvMediaClipDesc& a = m.audio().getDvClip();
    EXPECT_EQ(m.video().getDvClip().getLength(), frames);
    // The pairs' samples, from the packets of their first frames.
    std::vector<unsigned long long> starts = {0};
    for (unsigned f = 0; f < frames; f += 2) {
      EXPECT_EQ(sound[f / 2].pos, video[f].pos);
      starts.push_back(starts.back() + sound[f / 2].size / 4);
    }
    EXPECT_EQ(a.getLength(), starts.back());
    double const seconds = std::strtod(audioStream[0]["duration"].c_str(), nullptr);
    EXPECT_NEAR(static_cast<double>(a.getLength()) / a.getSampleRate(), seconds, 0.5 / a.getSampleRate() + 1e-6);
    for (unsigned p = 0; p + 1 < starts.size(); ++p) {
      SCOPED_TRACE("pair " + std::to_string(p));
      codecrw::Placed placed = codecrw::place(a, starts[p], static_cast<unsigned>(starts[p + 1] - starts[p]));
      ASSERT_TRUE(placed.ok) << placed.why;
      EXPECT_EQ(placed.where.chunks[0].offset, video[2 * p].pos);
      EXPECT_EQ(placed.where.chunks[0].size, 2 * video[2 * p].size);
      EXPECT_EQ(placed.where.sampleCount, starts[p + 1] - starts[p]);
      EXPECT_EQ(placed.where.dataSample, starts[p]);
    }
    codecrw::Placed past = codecrw::place(a, starts.back());
    EXPECT_FALSE(past.ok);
  }
}

// The audio-file layer counts and carries 720p sound by pairs of frames as
// the media object does: a writer stores each pair's locked count of samples
// into the pair's first frame, a reader gives one pair a read, and the
// length is the whole pairs' samples (800.8 a frame at 59.94 Hz, 960 at
// 50 Hz); a frame without its pair holds none. ffprobe counts as many
// samples, in one packet a pair, and at 59.94 Hz ffmpeg decodes the same.
TEST(DvAudioFile720p, SoundGoesByPairsOfFrames) {
  if (!dvtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  unsigned const frames = 10;
  struct Case {
    char const* name;
    unsigned long long length;   // samples of the 5 pairs
    // ffmpeg steps 45 samples between a block's slots at 720p50 too, where
    // twelve DIF sequences a channel need 54: there only the counts are
    // compared (Dv720pSound compares the samples both steps place alike).
    bool sameShuffle;
  } const cases[] = {{"p60", 8008, true}, {"p50", 9600, false}};
  std::vector<std::string> const paths = dvtest::fixtures({"p60", "p50"}, frames);
  for (size_t k = 0; k < 2; ++k) {
    Case const& c = cases[k];
    SCOPED_TRACE(c.name);
    vxtest::TempDir dir;
    std::string const bytes = vxtest::readFile(paths[k]);
    std::string const path = dir.file("sound.dv", bytes);
    // A ramp, channel 2 the negative of channel 1, in uneven writes.
    std::vector<int16_t> ramp;
    for (unsigned i = 0; i < 12000; ++i) {
      ramp.push_back(static_cast<int16_t>(i));
      ramp.push_back(static_cast<int16_t>(-static_cast<int>(i)));
    }
    {
      AudioStreamDesc desc(48000, 16, 2, 0, AudioLsbFirst);
      AudioFileIO* writer = nullptr;
      vxtest::captured([&] { writer = AudioFileIO::openFileWriter(path.c_str(), desc, AudioFileDv); });
      AutoReleasePtr<AudioFileIO> w(writer);
      ASSERT_TRUE(w.get());
      unsigned const step = 1234;
      bool more = true;
      for (unsigned at = 0; more && at < ramp.size() / 2; at += step) {
        unsigned const n = std::min<unsigned>(step, static_cast<unsigned>(ramp.size() / 2) - at);
        AutoReleasePtr<PcmAudioBuf> part(PcmAudioBuf::create(48000, 16, 2, n, AudioLsbFirst));
        memcpy(part->getBuffer(), ramp.data() + 2 * at, 4u * n);
        // The write that finds no pair left answers false.
        more = w->write(*part, false);
      }
      EXPECT_FALSE(more) << "more samples than the pairs hold";
    }
    std::vector<codecrw::Packet> const video = codecrw::probePackets(path, "v:0");
    std::vector<codecrw::Packet> const sound = codecrw::probePackets(path, "a:0");
    ASSERT_EQ(video.size(), frames);
    ASSERT_EQ(sound.size(), frames / 2);
    unsigned long long probed = 0;
    for (unsigned p = 0; p < sound.size(); ++p) {
      EXPECT_EQ(sound[p].pos, video[2 * p].pos) << "pair " << p;
      probed += sound[p].size / 4;
    }
    EXPECT_EQ(probed, c.length);
    std::string const decoded = vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:a:0 -f s16le - 2>/dev/null");
    ASSERT_EQ(decoded.size(), 4 * c.length);
    std::string const written(reinterpret_cast<char const*>(ramp.data()), decoded.size());
    if (c.sameShuffle) {
      EXPECT_TRUE(decoded == written) << "ffmpeg decodes the ramp";
    }

    // Read back unit by unit; with one frame more (no pair), the same.
    for (std::string const& file : {path, dir.file("odd.dv", vxtest::readFile(path) + bytes.substr(0, video[0].size))}) {
      SCOPED_TRACE(file);
      AudioStreamDesc rd;
      AutoReleasePtr<AudioFileIO> r(AudioFileIO::openReader(file.c_str(), rd, AudioFileUnknown));
      ASSERT_TRUE(r.get());
      EXPECT_EQ(r->getNumSamples(), c.length);
      AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(rd));
      std::string got;
      unsigned reads = 0;
      while (r->read(*buf)) {
        ++reads;
        EXPECT_EQ(buf->getNumSamples(), sound[std::min<size_t>(reads, sound.size()) - 1].size / 4) << "read " << reads;
        got.append(reinterpret_cast<char const*>(buf->getBuffer()), buf->getNumSampleBytes());
      }
      EXPECT_EQ(reads, frames / 2);
      EXPECT_TRUE(got == written) << "the reader's samples are the ramp";
    }
  }
}

TEST(DvMediaObj, Writers) {
  OpResult r;
  Movie m(DvMediaObj::openMemWriter(fileTypeDv, r));
  ASSERT_TRUE(m.get());
  EXPECT_TRUE(r);
  EXPECT_TRUE(m->getDesc().writable);
  EXPECT_EQ(m->getNumTracks(), 0u);
  EXPECT_FALSE(m->getStreamGeom()->isValid());

  MediaClipParam video = videoParam(50000000, videoRate2997);
  MediaTrackDesc* vt = m->createTrack(video, r);
  ASSERT_EQ(vt, &m.video());
  EXPECT_TRUE(r);
  EXPECT_EQ(m->createTrack(video, r), nullptr) << "one video track";
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::internalError);
  EXPECT_TRUE(vxtest::contains(noteText(r), "unable to create track"));
  r.discard();
  MediaClipDesc* clip = vt->createClip(video, r);
  ASSERT_EQ(clip, &m.video().getDvClip());
  EXPECT_TRUE(r);
  // A second clip is refused with what a DV file holds.
  EXPECT_EQ(vt->createClip(video, r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::operationUnsupported);
  EXPECT_TRUE(vxtest::contains(noteText(r), "a DV file holds one clip of frames")) << noteText(r);
  r.discard();
  // The geometry follows the clip: DV50 525, DVCPRO, 240000-byte frames.
  DvStreamGeom const& g = *m->getStreamGeom();
  EXPECT_EQ(g.getVideoStd(), std525);
  EXPECT_EQ(g.getBitrate(), bitrate50);
  EXPECT_EQ(g.getAppId(), DvDifHeaderSection::appDvcPro);
  EXPECT_EQ(m->getFrameBytes(), 240000u);
  EXPECT_EQ(clip->getLookup()->getFixedSize(), 240000u);

  MediaClipParam audio;
  ASSERT_TRUE(DvMediaClipDesc::initAudio(audio, encodingDv, videoRate2997, 48000, 16, 2));
  MediaTrackDesc* at = m->createTrack(audio, r);
  ASSERT_EQ(at, &m.audio());
  MediaClipDesc* ac = at->createClip(audio, r);
  ASSERT_TRUE(ac);
  EXPECT_EQ(ac->getMinSamples(), 1600u);
  EXPECT_EQ(m->getNumTracks(), 2u);

  // Black: one frame for a span of a frame or more, none for less.
  MediaSampleBuf buf(*clip);
  EXPECT_FALSE(clip->fillBlack(buf, 0, FixedPoint<16u>(99), false));
  EXPECT_TRUE(clip->fillBlack(buf, 0, FixedPoint<16u>(300), false));
  EXPECT_EQ(buf.size(), 240000u);
  vxtest::LogCapture log;
  MediaSampleBuf abuf(*ac);
  EXPECT_FALSE(ac->fillBlack(abuf, 0, FixedPoint<16u>(1000), false));
  EXPECT_TRUE(log.has("attempt to fill black in dv audio??\n"));

  // dvcPro on any track; other properties are refused.
  EXPECT_TRUE(setDvcPro(*at, true));
  bool on = false;
  EXPECT_TRUE(getDvcPro(*at, on));
  EXPECT_TRUE(on);
  EXPECT_EQ(at->getProperties()->getPropertyCount(), 1u);
  EXPECT_TRUE(setDvcPro(*at, false));
  EXPECT_EQ(at->getProperties()->getPropertyCount(), 0u);
  OpResult refused = at->setProperty(MediaProperty(MediaPropertyEnum::propPPictCount, 3u));
  EXPECT_EQ(refused.getCode(), MediaCoreOpSubsystem::unknownError);
  refused.discard();
}

TEST(DvMediaObj, FileWriters) {
  vxtest::TempDir dir;
  OpResult r;
  Movie none(DvMediaObj::openFileWriter((dir / "no/such/dir.dv").c_str(), r, containmentEmbedded, fileTypeDv, true,
                                        BasicIOTypes::lgStripe, nullptr));
  EXPECT_FALSE(none.get());
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::fileNotWritable);
  r.discard();
  Movie fresh(DvMediaObj::openFileWriter((dir / "new.dv").c_str(), r, containmentEmbedded, fileTypeDv, true,
                                         BasicIOTypes::lgStripe, nullptr));
  ASSERT_TRUE(fresh.get());
  EXPECT_TRUE(fresh->getDesc().writable);

  Bytes f = dvtest::buildFrame(FrameSpec());
  std::string existing = dir.file("old.dv", std::string(f.begin(), f.end()));
  Movie old(DvMediaObj::openFileWriter(existing.c_str(), r, containmentEmbedded, fileTypeDv, false,
                                       BasicIOTypes::lgStripe, nullptr));
  ASSERT_TRUE(old.get());
  EXPECT_EQ(old->getFrameBytes(), 144000u);
  OpResult c;
  EXPECT_EQ(old.video().createClip(videoParam(25000000, videoRate25), c), nullptr) << "the file is not empty";
  EXPECT_EQ(c.getCode(), MediaCoreOpSubsystem::operationUnsupported);
  c.discard();
  std::string shortFile = dir.file("short.dv", std::string(f.begin(), f.begin() + 1000));
  Movie cut(DvMediaObj::openFileWriter(shortFile.c_str(), r, containmentEmbedded, fileTypeDv, false,
                                       BasicIOTypes::lgStripe, nullptr));
  EXPECT_FALSE(cut.get());
  EXPECT_TRUE(vxtest::contains(noteText(r), "partial read from"));
  r.discard();
}

TEST(DvMediaObj, StoredBlackFrames) {
  struct Case {
    unsigned bitrate;
    MediaVideoRate rate;
    unsigned frameBytes;
    unsigned appId;
    char const* pixFmt;
  } const cases[] = {
      {25000000, videoRate25, 144000, 0, "yuv420p"},  {25000000, videoRate2997, 120000, 0, "yuv411p"},
      {50000000, videoRate25, 288000, 1, "yuv422p"},  {50000000, videoRate2997, 240000, 1, "yuv422p"},
      {100000000, videoRate25, 576000, 1, "yuv422p"}, {100000000, videoRate2997, 480000, 1, "yuv422p"},
      {100000000, videoRate50, 288000, 1, "yuv422p"}, {100000000, videoRate5994, 240000, 1, "yuv422p"},
  };
  vxtest::TempDir dir;
  // Every frame is decoded by one ffmpeg run at the end.
  std::string inputs, outputs;
  unsigned index = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.bitrate) + " at rate " + std::to_string(c.rate));
    OpResult r;
    Movie m(DvMediaObj::openMemWriter(fileTypeDv, r));
    MediaClipParam p = videoParam(c.bitrate, c.rate);
    MediaTrackDesc* t = m->createTrack(p, r);
    ASSERT_TRUE(t);
    MediaClipDesc* clip = t->createClip(p, r);
    ASSERT_TRUE(clip);
    ASSERT_EQ(m->getFrameBytes(), c.frameBytes);
    MediaSampleBuf buf(*clip);
    ASSERT_TRUE(clip->fillBlack(buf, 0, FixedPoint<16u>(clip->getTicksPerSample()), false));
    ASSERT_EQ(buf.size(), c.frameBytes);
    unsigned char const* frame = buf.getMem();
    unsigned sequences = c.frameBytes / 12000;
    for (unsigned s = 0; s < sequences; ++s)
      for (unsigned i = 1; i < 5; ++i) ASSERT_EQ(frame[s * 12000 + 3 + i] & 7, c.appId) << "sequence " << s;
    // The frame is used again by later calls.
    ASSERT_TRUE(clip->fillBlack(buf, 0, FixedPoint<16u>(clip->getTicksPerSample() * 3), false));
    std::string n = std::to_string(index);
    vxtest::writeFile(dir / ("black" + n + ".dif"), std::string(reinterpret_cast<char const*>(frame), c.frameBytes));
    inputs += " -f dv -i " + dir / ("black" + n + ".dif");
    outputs += " -map " + n + ":v -f rawvideo -pix_fmt gray " + dir / ("luma" + n + ".raw");
    ++index;
  }
  if (!dvtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed: the frames were not decoded";
  dvtest::run("ffmpeg -v error -y" + inputs + outputs + " 2>/dev/null");
  for (unsigned i = 0; i < index; ++i) {
    std::string luma = vxtest::readFile(dir / ("luma" + std::to_string(i) + ".raw"));
    ASSERT_FALSE(luma.empty()) << "frame " << i;
    EXPECT_EQ(luma.find_first_not_of('\0'), std::string::npos) << "frame " << i << ": gray 0 is luma 16, black";
  }
}

}  // namespace dvmediafile_test

