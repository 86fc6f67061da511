// 720p DV sound (DVCPRO HD at 59.94 and 50 Hz, 48 kHz) against ffmpeg in
// both directions, with four channels: ffmpeg's files read by the audio
// files and by a host (getMediaOffset, vsRead and the frame parser's
// extraction) as ffmpeg decodes them, and the sound the library writes
// decoded by ffmpeg as it was written. A pair of 720p frames carries one
// frame of the DV standard's sound, its first frame channels 1-2 in the
// first DIF channel and channels 3-4 in the second (ffmpeg's first and
// second stereo stream).
//
// ffmpeg's own 720p50 sound does not come back whole from ffmpeg: it steps
// 45 samples between the slots of a block, as at 59.94 Hz, where twelve
// DIF sequences a channel need 54 (1920 samples over 6 x 9 blocks of 36
// slots); with 45 a block's last slot holds sample 1628 at most, so ffmpeg
// keeps 1629 of a frame's 1920 samples and writes some of them twice.
// Where ffmpeg does not give back the sound of its own file, the samples
// compared are those both steps place alike: the first 45 of each frame,
// the first slots of the blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audiofileio.h"
#include "audio/pcmaudiobuf.h"
#include "codecrw_testutil.h"
#include "codecs/dv/dvmediafile.h"
#include "codecs/dv/dvparse.h"
#include "dv_test_util.h"
#include "foundation/autorefptr.h"
#include "streams/datachunk.h"
#include "vxtest.h"

namespace dv720psound_test {

// The sound of every file here: sample n of channels 1 to 4 is n, -n,
// n + 10000 and -(n + 10000).
int rampValue(unsigned long long n, unsigned channel) {
  int v = static_cast<int>(n) + (channel >= 2 ? 10000 : 0);
  return channel % 2 ? -v : v;
}

// The samples of an s16le stereo decoding, as (sample, channel) values.
struct Stereo {
  std::vector<int16_t> v;
  explicit Stereo(std::string const& bytes) : v(bytes.size() / 2) {
    if (!v.empty()) memcpy(v.data(), bytes.data(), v.size() * 2);
  }
  unsigned long long samples() const { return v.size() / 2; }
  int at(unsigned long long n, unsigned c) const { return v[2 * n + c]; }
};

unsigned const kFrames = 4;   // two pairs

struct Rate {
  char const* name;    // the video-only fixture of dv_test_util.h
  char const* video;   // lavfi video source of kFrames - 0.5 frames
  unsigned frameBytes;
};
Rate const kRates[] = {{"p60", "testsrc=size=960x720:rate=60000/1001:duration=0.0584", 240000},
                       {"p50", "testsrc=size=960x720:rate=50:duration=0.07", 288000}};

// ffmpeg's 720p files with sound, one per rate: two stereo streams of the
// ramp. ffmpeg's DV muxer takes a 720p frame's worth of sound for every
// frame (the first frame of a pair and the second alike), twice what the
// pictures' time holds, so the sound is handed to it ahead of the pictures.
// The pictures and both ramps (their times scaled down, so that the graph
// hands the sound out first) come from one filter graph, which ffmpeg reads
// as one input in the order of those times: as inputs of their own,
// each read on a thread of its own, the sound could reach the muxer too
// late on a busy machine, which then refused a frame. "" where ffmpeg made
// none.
std::vector<std::string> const& ffmpegFiles() {
  static vxtest::TempDir dir;
  static std::vector<std::string> const paths = [] {
    std::vector<std::string> out;
    for (size_t k = 0; k < 2; ++k) {
      out.push_back(dir / (std::string(kRates[k].name) + ".dv"));
      std::string const graph = std::string(kRates[k].video) +
                                "[out0];aevalsrc=exprs='n/32768|-n/32768':s=48000:d=1,asetpts=PTS/8[out1];"
                                "aevalsrc=exprs='(n+10000)/32768|-(n+10000)/32768':s=48000:d=1,asetpts=PTS/8[out2]";
      vxtest::run("ffmpeg -nostdin -v error -y -f lavfi -i \"" + graph + "\" -map 0:0 -map 0:1 -map 0:2 -frames:v " +
                  std::to_string(kFrames) +
                  " -c:v dvvideo -pix_fmt yuv422p -c:a pcm_s16le -ac 2 -f dv " + out.back() +
                  " </dev/null 2>&1");
      if (!vxtest::fileExists(out[k]) || vxtest::readFile(out[k]).size() != kFrames * kRates[k].frameBytes)
        out[k].clear();
    }
    return out;
  }();
  return paths;
}

// ffmpeg's decoding of stereo streams 0 and 1 of each file, in one run.
std::vector<std::vector<Stereo>> decode(vxtest::TempDir const& dir, std::vector<std::string> const& paths) {
  std::string inputs, outputs;
  for (size_t i = 0; i < paths.size(); ++i) {
    inputs += " -i " + paths[i];
    for (unsigned a = 0; a < 2; ++a)
      outputs += " -map " + std::to_string(i) + ":a:" + std::to_string(a) + " -f s16le " +
                 dir / (std::to_string(i) + "-" + std::to_string(a) + ".raw");
  }
  vxtest::run("ffmpeg -v error -y" + inputs + outputs + " 2>/dev/null");
  std::vector<std::vector<Stereo>> out(paths.size());
  for (size_t i = 0; i < paths.size(); ++i)
    for (unsigned a = 0; a < 2; ++a)
      out[i].emplace_back(vxtest::readFile(dir / (std::to_string(i) + "-" + std::to_string(a) + ".raw")));
  return out;
}

// Whether a decoding of streams 0 and 1 starts with count samples of the
// ramp.
bool isRamp(std::vector<Stereo> const& d, unsigned long long count) {
  for (unsigned s = 0; s < 2; ++s) {
    if (d[s].samples() < count) return false;
    for (unsigned long long n = 0; n < count; ++n)
      for (unsigned c = 0; c < 2; ++c)
        if (d[s].at(n, c) != rampValue(n, 2 * s + c)) return false;
  }
  return true;
}

// The first difference between channels 1-4 of buf (count samples
// compared) and ffmpeg's streams 0 and 1 from sample from; "" when none.
std::string differs(PcmAudioBuf const& buf, std::vector<Stereo> const& d, unsigned long long from,
                    unsigned long long count) {
  int16_t const* p = reinterpret_cast<int16_t const*>(buf.getBuffer());
  unsigned const channels = buf.getChannels();
  for (unsigned long long n = 0; n < count; ++n)
    for (unsigned c = 0; c < 4; ++c) {
      Stereo const& s = d[c / 2];
      if (from + n >= s.samples() || n >= buf.getNumSamples()) return "sample " + std::to_string(n) + " missing";
      if (p[n * channels + c] != s.at(from + n, c % 2))
        return "sample " + std::to_string(n) + " channel " + std::to_string(c + 1) + ": " +
               std::to_string(p[n * channels + c]) + ", ffmpeg " + std::to_string(s.at(from + n, c % 2));
    }
  return "";
}

// ffmpeg's files, read pair by pair by the audio files and as a host reads
// them, give the sound of each pair's first frame as ffmpeg decodes it:
// channels 1-2 from its first stereo stream, 3-4 from its second.
TEST(Dv720pSound, FfmpegFilesReadAsFfmpegDecodesThem) {
  if (!dvtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::vector<std::string> const& paths = ffmpegFiles();
  ASSERT_EQ(paths.size(), 2u);
  for (std::string const& p : paths) ASSERT_FALSE(p.empty()) << "ffmpeg made no 720p file with sound";
  vxtest::TempDir dir;
  std::vector<std::vector<Stereo>> const decoded = decode(dir, paths);
  for (size_t k = 0; k < 2; ++k) {
    Rate const& rate = kRates[k];
    SCOPED_TRACE(rate.name);
    // Every frame holds sound in ffmpeg's files: one packet a frame.
    std::vector<codecrw::Packet> const packets = codecrw::probePackets(paths[k], "a:0");
    ASSERT_EQ(packets.size(), kFrames);
    std::vector<unsigned long long> starts = {0};   // of each frame in ffmpeg's decoding
    for (codecrw::Packet const& p : packets) starts.push_back(starts.back() + p.size / 4);
    bool const whole = isRamp(decoded[k], starts.back());
    if (std::string(rate.name) == "p60") {
      EXPECT_TRUE(whole) << "ffmpeg gives back its own 59.94 Hz sound";
    }
    auto compared = [&](unsigned pair) { return whole ? starts[2 * pair + 1] - starts[2 * pair] : 45ull; };

    // The audio files: one read a pair, in the format the packs give.
    AudioStreamDesc desc;
    AutoReleasePtr<AudioFileIO> reader(AudioFileIO::openReader(paths[k].c_str(), desc, AudioFileUnknown));
    ASSERT_TRUE(reader.get());
    ASSERT_GE(desc.channels, 4u);
    EXPECT_EQ(reader->getNumSamples(), starts[1] + starts[3] - starts[2]);
    AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(desc));
    std::vector<std::string> read;   // each pair's samples, every channel
    for (unsigned pair = 0; pair < kFrames / 2; ++pair) {
      SCOPED_TRACE("pair " + std::to_string(pair));
      ASSERT_TRUE(reader->read(*buf));
      EXPECT_EQ(buf->getNumSamples(), starts[2 * pair + 1] - starts[2 * pair]);
      EXPECT_EQ(differs(*buf, decoded[k], starts[2 * pair], compared(pair)), "");
      read.emplace_back(reinterpret_cast<char const*>(buf->getBuffer()), buf->getNumSampleBytes());
    }
    EXPECT_FALSE(reader->read(*buf));

    // A host: the pair's bytes placed and read through the movie, its sound
    // taken out by the frame parser.
    codecrw::Opened movie(paths[k]);
    ASSERT_TRUE(movie.get()) << movie.why();
    MediaClipDesc const* clip = nullptr;
    for (unsigned t = 0; t < movie->getNumTracks(); ++t)
      if (movie.clip(t) && movie.clip(t)->getType() == dataTypeAudio) clip = movie.clip(t);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->getLength(), reader->getNumSamples());
    DvParse parser(*static_cast<DvMediaObj*>(movie.get())->getStreamGeom());
    unsigned long long first = 0;
    for (unsigned pair = 0; pair < kFrames / 2; ++pair) {
      SCOPED_TRACE("host, pair " + std::to_string(pair));
      unsigned const count = static_cast<unsigned>(starts[2 * pair + 1] - starts[2 * pair]);
      codecrw::Placed placed = codecrw::place(*clip, first, count);
      ASSERT_TRUE(placed.ok) << placed.why;
      EXPECT_EQ(placed.where.chunks[0].offset, 2ull * pair * rate.frameBytes);
      EXPECT_EQ(placed.where.chunks[0].size, 2 * rate.frameBytes);
      std::string failure;
      std::string bytes = codecrw::readPlaced(*movie, placed.where, failure);
      ASSERT_EQ(failure, "");
      ASSERT_EQ(bytes.size(), 2u * rate.frameBytes);
      DataChunk chunk(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<unsigned>(bytes.size()),
                      DataChunk::NotOwned);
      AutoReleasePtr<PcmAudioBuf> host(PcmAudioBuf::create(desc));
      ASSERT_TRUE(parser.extractAudio(chunk, *host));
      EXPECT_EQ(host->getNumSamples(), count);
      EXPECT_EQ(differs(*host, decoded[k], starts[2 * pair], compared(pair)), "");
      // Every channel as the audio files read it (5-8 from the second frame).
      std::string const taken(reinterpret_cast<char const*>(host->getBuffer()), host->getNumSampleBytes());
      EXPECT_TRUE(read[pair] == taken);
      first += count;
    }
  }
}

// Four channels written pair by pair into ffmpeg's 720p pictures: ffmpeg
// finds one packet a pair, at its first frame, in each of two stereo
// streams, and decodes channels 1-2 and 3-4 as written; the audio files
// read them back as written.
TEST(Dv720pSound, WrittenSoundDecodedByFfmpeg) {
  if (!dvtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::vector<std::string> const& own = ffmpegFiles();
  ASSERT_EQ(own.size(), 2u);
  std::vector<std::string> const pictures = dvtest::fixtures({"p60", "p50"}, kFrames);
  vxtest::TempDir dir;
  std::vector<std::string> paths;
  std::vector<unsigned long long> lengths;
  for (size_t k = 0; k < 2; ++k) {
    Rate const& rate = kRates[k];
    SCOPED_TRACE(rate.name);
    ASSERT_FALSE(pictures[k].empty());
    paths.push_back(dir.file(std::string(rate.name) + ".dv", vxtest::readFile(pictures[k])));
    AudioStreamDesc desc(48000, 16, 4, 0, AudioLsbFirst);
    AudioFileIO* opened = nullptr;
    // (The writer says that the pictures have no sound yet.)
    vxtest::captured([&] { opened = AudioFileIO::openFileWriter(paths.back().c_str(), desc, AudioFileDv); });
    AutoReleasePtr<AudioFileIO> writer(opened);
    ASSERT_TRUE(writer.get());
    unsigned const samples = 6000;   // more than three pairs hold
    AutoReleasePtr<PcmAudioBuf> ramp(PcmAudioBuf::create(48000, 16, 4, samples, AudioLsbFirst));
    ramp->setNumSamples(samples, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
    int16_t* p = reinterpret_cast<int16_t*>(ramp->getBuffer());
    for (unsigned n = 0; n < samples; ++n)
      for (unsigned c = 0; c < 4; ++c) p[4 * n + c] = static_cast<int16_t>(rampValue(n, c));
    EXPECT_FALSE(writer->write(*ramp, false)) << "the samples past the last pair find no frame";
    lengths.push_back(writer->getNumSamples());
  }
  std::vector<std::string> decodedPaths = paths;
  for (std::string const& p : own) decodedPaths.push_back(p);
  for (std::string const& p : decodedPaths) ASSERT_FALSE(p.empty());
  std::vector<std::vector<Stereo>> const decoded = decode(dir, decodedPaths);
  for (size_t k = 0; k < 2; ++k) {
    Rate const& rate = kRates[k];
    SCOPED_TRACE(rate.name);
    std::vector<codecrw::Packet> const video = codecrw::probePackets(paths[k], "v:0");
    ASSERT_EQ(video.size(), kFrames);
    std::vector<unsigned long long> starts = {0};   // of each pair
    for (char const* stream : {"a:0", "a:1"}) {
      std::vector<codecrw::Packet> const sound = codecrw::probePackets(paths[k], stream);
      ASSERT_EQ(sound.size(), kFrames / 2) << stream;
      for (unsigned pair = 0; pair < kFrames / 2; ++pair) {
        EXPECT_EQ(sound[pair].pos, video[2 * pair].pos) << stream << " pair " << pair;
        if (stream[2] == '0') starts.push_back(starts.back() + sound[pair].size / 4);
      }
    }
    EXPECT_EQ(starts.back(), lengths[k]);
    // ffmpeg's own sound of this rate tells whether its steps are the
    // standard's here.
    std::vector<codecrw::Packet> const ownPackets = codecrw::probePackets(own[k], "a:0");
    unsigned long long ownSamples = 0;
    for (codecrw::Packet const& q : ownPackets) ownSamples += q.size / 4;
    bool const whole = ownSamples > 0 && isRamp(decoded[2 + k], ownSamples);
    if (std::string(rate.name) == "p60") {
      EXPECT_TRUE(whole) << "ffmpeg gives back its own 59.94 Hz sound";
    }
    if (whole) {
      EXPECT_TRUE(isRamp(decoded[k], starts.back())) << "ffmpeg decodes what was written";
      EXPECT_EQ(decoded[k][0].samples(), starts.back());
    } else {
      for (unsigned pair = 0; pair < kFrames / 2; ++pair) {
        for (unsigned s = 0; s < 2; ++s)
          for (unsigned long long n = 0; n < 45; ++n)
            for (unsigned c = 0; c < 2; ++c)
              ASSERT_EQ(decoded[k][s].at(starts[pair] + n, c), rampValue(starts[pair] + n, 2 * s + c))
                  << "pair " << pair << " sample " << n << " channel " << 2 * s + c + 1;
      }
    }

    // Read back: the ramp, a pair a read.
    AudioStreamDesc desc;
    AutoReleasePtr<AudioFileIO> reader(AudioFileIO::openReader(paths[k].c_str(), desc, AudioFileUnknown));
    ASSERT_TRUE(reader.get());
    ASSERT_EQ(desc.channels, 4u);
    AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(desc));
    unsigned long long at = 0;
    while (reader->read(*buf)) {
      int16_t const* q = reinterpret_cast<int16_t const*>(buf->getBuffer());
      for (unsigned n = 0; n < buf->getNumSamples(); ++n)
        for (unsigned c = 0; c < 4; ++c) ASSERT_EQ(q[4 * n + c], rampValue(at + n, c)) << "sample " << at + n;
      at += buf->getNumSamples();
    }
    EXPECT_EQ(at, starts.back());
  }
}

}  // namespace dv720psound_test
