// The AAC audio file: the scan buffer, the description learnt from the
// frame headers, damaged and cut streams, writers, and an ffmpeg stream.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>

#include "aac_testutil.h"
#include "audio/aacaudiofileio.h"
#include "audio_test_util.h"
#include "bufferio/fsfileio.h"
#include "vxtest.h"

using aactest::adtsFrame;
using aactest::adtsStream;

namespace {

// Opens path as an AAC audio file; the description it gave, and whether
// it opened.
struct Opened {
  bool ok = false;
  AudioStreamDesc desc;
  unsigned long long samples = 0;
  std::string log;
};

Opened openAac(std::string const& path, AudioFileType type = AudioFileAac) {
  Opened o;
  o.desc.format = AudioFormatPcm;
  o.log = vxtest::captured([&] {
    AudioFileIO* io = AudioFileIO::openReader(path.c_str(), o.desc, type);
    o.ok = io != nullptr;
    if (io) {
      EXPECT_EQ(io->getType(), AudioFileAac);
      EXPECT_TRUE(static_cast<AacAudioFileIO*>(io)->valid());
      EXPECT_EQ(io->getDesc().bitRate, o.desc.bitRate);
      o.samples = io->getNumSamples();
      io->release();
    }
  });
  return o;
}

}  // namespace

TEST(AacBuffer, GrowthAndMoves) {
  AacBuffer b;
  EXPECT_EQ(b.getCapacity(), 0u);
  EXPECT_EQ(b.nUnoccupied(), 0u);
  ASSERT_TRUE(b.allowFor(7));
  EXPECT_EQ(b.getCapacity(), 8192u);
  std::memcpy(b.ptrEnd(), "abcdefgh", 8);
  EXPECT_EQ(b.append(8), 8u);
  EXPECT_EQ(b.ptrEnd() - b.ptrData(), 8);
  // Room that exists is made by moving, not growing.
  ASSERT_TRUE(b.allowFor(8184));
  EXPECT_EQ(b.getCapacity(), 8192u);
  ASSERT_TRUE(b.allowFor(8185));
  EXPECT_EQ(b.getCapacity(), 16384u) << "need 8193 gets the next step";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.ptrData()), 8), "abcdefgh");
  EXPECT_EQ(b.append(100000), 16384u) << "appending stops at the storage's end";
  b.reset();
  EXPECT_EQ(b.getLength(), 0u);
  EXPECT_EQ(b.getTotal(), 0u);
  EXPECT_EQ(b.getCapacity(), 16384u);

  AacBuffer exact;
  ASSERT_TRUE(exact.allowFor(8192));
  EXPECT_EQ(exact.getCapacity(), 16384u) << "a need of exactly 8192 bytes";
  EXPECT_FALSE(exact.allowFor(0xFFFFFFFFu)) << "refused, not wrapped";
  EXPECT_EQ(exact.getCapacity(), 16384u);

  AacBuffer text;
  EXPECT_EQ(text.encode("aac"), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text.ptrData()), 4), std::string("\x03" "aac"));
  EXPECT_EQ(text.encode(std::string(300, 'x').c_str()), 4u + 256u) << "at most 255 characters";
  EXPECT_EQ(text.ptrData()[4], 255);
}

TEST(AacAudioFileIO, DescriptionsFromHeaders) {
  struct Case {
    char const* what;
    std::string data;
    unsigned rate;
    unsigned channels;
    unsigned bitRate;
  } const cases[] = {
      {"200 frames of 170 bytes", adtsStream(200, 170), 48000, 2, 64000},
      {"256-byte frames", adtsStream(200, 256), 48000, 2, 96000},
      {"341-byte frames", adtsStream(130, 341), 48000, 2, 128000},
      {"one frame", adtsStream(1, 400), 48000, 2, 150000},
      {"mixed sizes: the first 120 frames count", adtsStream(120, 170) + adtsStream(10, 1000), 48000, 2, 64000},
      {"44.1 kHz mono", adtsStream(5, 300, 44100, 1), 44100, 1, 104000},
      {"configuration 6", adtsStream(3, 500, 48000, 6), 48000, 6, 188000},
      {"configuration 7 means 8 channels", adtsStream(3, 500, 48000, 7), 48000, 8, 188000},
      {"trailing bytes after the frames", adtsStream(3, 170) + std::string(100, 'x'), 48000, 2, 0},
      {"length 0 in the second header ends the frames", adtsFrame(170) + adtsFrame(0) + adtsFrame(170), 48000, 2,
       64000},
      {"length 6 in the third header ends the frames",
       adtsFrame(170) + adtsFrame(170) + adtsFrame(6) + std::string(64, 0), 48000, 2, 64000},
  };
  vxtest::TempDir dir;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.file("in.aac", c.data);
    Opened o = openAac(path);
    if (c.bitRate == 0) {
      EXPECT_FALSE(o.ok) << "a damaged later header invalidates the reader";
      continue;
    }
    ASSERT_TRUE(o.ok) << o.log;
    EXPECT_EQ(o.log, "");
    EXPECT_EQ(o.desc.sampleRate, c.rate);
    EXPECT_EQ(o.desc.channels, c.channels);
    EXPECT_EQ(o.desc.bitRate, c.bitRate);
    EXPECT_EQ(o.desc.bitsPerSample, 16u);
    EXPECT_EQ(o.desc.endian, AudioLsbFirst);
    EXPECT_EQ(o.desc.numSamples, 0u);
    EXPECT_EQ(o.desc.format, AudioFormatPcm) << "the caller's format stays";
    EXPECT_EQ(o.samples, c.data.size() / (2 * c.channels));
  }
}

TEST(AacAudioFileIO, DamagedAndCutStreams) {
  vxtest::TempDir dir;
  std::string damaged = adtsStream(5, 170);
  damaged[2 * 170] = 0x00;   // the third header's syncword
  EXPECT_FALSE(openAac(dir.file("damaged.aac", damaged)).ok);

  // The last header cut 3 bytes in: logged, the reader stays valid.
  std::string cut = adtsStream(10, 170) + adtsFrame(170).substr(0, 3);
  Opened o = openAac(dir.file("cut.aac", cut));
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.log, "partial chunk at end of file.\n");
  EXPECT_EQ(o.desc.bitRate, 64000u);

  // A first header whose length cannot move the scan on: no frame at all.
  EXPECT_FALSE(openAac(dir.file("zero.aac", adtsFrame(0) + adtsStream(50, 170))).ok);
  // A reserved sampling-frequency index (13) gives no rate: refused, as a
  // description of rate 0 would be of no use.
  std::string reserved = adtsStream(4, 170);
  for (size_t at = 0; at < reserved.size(); at += 170)
    reserved[at + 2] = static_cast<char>((reserved[at + 2] & 0xC3) | 13 << 2);
  EXPECT_FALSE(openAac(dir.file("reserved.aac", reserved)).ok);
  EXPECT_FALSE(openAac(dir.file("reserved.bin", reserved), AudioFileUnknown).ok);
  // Fewer bytes than the probe: the typed open refuses.
  EXPECT_FALSE(openAac(dir.file("tiny.aac", adtsFrame(30))).ok);
  // Found by probing, without a type or a telling suffix.
  Opened probed = openAac(dir.file("stream.bin", adtsStream(4, 256)), AudioFileUnknown);
  EXPECT_TRUE(probed.ok);
  EXPECT_EQ(probed.desc.bitRate, 96000u);
}

TEST(AacAudioFileIO, ProbeRefusalLeavesTheFileAlone) {
  vxtest::TempDir dir;
  std::string path = dir.file("x.aac", adtsStream(3, 170));
  // Called through its own type: through the base the optimiser guesses
  // at other files' calls and warns about their members.
  auto* fs = new FsFileIO("test", path.c_str(), BasicIOTypes::ro);
  AutoRefPtr<BasicFileIO> file(fs);
  ASSERT_TRUE(fs->open());
  fs->seek(100, BasicIOTypes::atPoint);
  unsigned char probe[42] = {'R', 'I', 'F', 'F'};
  AudioStreamDesc d;
  d.sampleRate = 1234;
  EXPECT_EQ(AacAudioFileIO::openReader(file, probe, d), nullptr);
  EXPECT_EQ(fs->offset(), 100u);
  EXPECT_EQ(d.sampleRate, 1234u);
  EXPECT_EQ(AacAudioFileIO::openReader(file, nullptr, d), nullptr);
}

TEST(AacAudioFileIO, HostileStreamsEndBounded) {
  vxtest::TempDir dir;
  std::mt19937 rng(77);
  for (unsigned round = 0; round < 60; ++round) {
    std::string data = adtsFrame(7 + rng() % 300);
    unsigned n = rng() % 130;
    for (unsigned i = 0; i < n; ++i) {
      switch (rng() % 4) {
        case 0: data += adtsFrame(rng() % 8192); break;          // any length, 0 included
        case 1: data += adtsFrame(170).substr(0, rng() % 7); break;
        case 2: data += std::string(rng() % 50, static_cast<char>(rng())); break;
        default: data += adtsFrame(7 + rng() % 400); break;
      }
    }
    data.resize(std::min<size_t>(data.size(), 200000));
    if (data.size() < 42) data.append(42 - data.size(), 0);
    Opened o = openAac(dir.file("h.aac", data));
    if (o.ok) {
      EXPECT_EQ(o.desc.channels, 2u);
      EXPECT_EQ(o.desc.sampleRate, 48000u);
    }
  }
}

TEST(AacAudioFileIO, WritersAndEmptyOperations) {
  vxtest::TempDir dir;
  audiotest::expectExistingFileKept(dir, "old.aac", AudioFileAac);
  AudioStreamDesc d(48000, 16, 2, 0, AudioLsbFirst);

  std::string fresh = dir / "new.aac";
  AudioFileIO* w = AudioFileIO::openFileWriter(fresh.c_str(), d, AudioFileUnknown);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(d.endian, AudioMsbFirst) << "the caller's order becomes 0";
  EXPECT_EQ(w->getDesc().endian, AudioMsbFirst);
  EXPECT_EQ(w->getType(), AudioFileAac);
  PcmAudioBuf* buf = PcmAudioBuf::create(48000, 16, 2, 1920, AudioLsbFirst);
  EXPECT_FALSE(w->read(*buf));
  EXPECT_FALSE(w->write(*buf, true));
  EXPECT_FALSE(w->seek(10));
  AudioOffsetInfo info;
  EXPECT_FALSE(w->getMediaOffset(AudioOffsetReq(0, 10), info));
  EXPECT_TRUE(static_cast<AudioFileIO const*>(w)->addSamples(AudioOffsetReq(0, 10), info));
  EXPECT_TRUE(w->setDesc(1, 2, 3, 4));
  EXPECT_EQ(w->getDesc().sampleRate, 48000u);
  EXPECT_TRUE(w->writeHeader());
  EXPECT_EQ(w->getNumSamples(), 0u);
  w->release();
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0) << "writers never write audio";

  AudioFileIO* m = AudioFileIO::openMemWriter(d, AudioFileAac);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(static_cast<AudioFileIO const*>(m)->addSamples(AudioOffsetReq(0, 1), info)) << "no file";
  EXPECT_EQ(m->getNumSamples(), 0u);
  m->release();
  buf->release();
}

// Fixtures made by ffmpeg 5.1, with what ffprobe says of them:
//   ffmpeg -f lavfi -i sine=sample_rate=48000:duration=0.5 -ac 2 -c:a aac -b:a 128k -f adts aac_48k_stereo.aac
//   ffmpeg -f lavfi -i sine=sample_rate=44100:duration=0.3 -ac 1 -c:a aac -b:a 64k -f adts aac_44k_mono.aac
//   ffprobe -v error -count_packets -show_entries stream=sample_rate,channels,nb_read_packets -of default=nw=1
TEST(AacAudioFileIO, FfmpegStreamMatchesFfprobe) {
  for (char const* name : {"aac_48k_stereo", "aac_44k_mono"}) {
    SCOPED_TRACE(name);
    aactest::Probe probe = aactest::readProbe(audiotest::dataPath(std::string(name) + ".ffprobe"));
    ASSERT_GT(probe.sampleRate, 0u);
    Opened o = openAac(audiotest::dataPath(std::string(name) + ".aac"));
    ASSERT_TRUE(o.ok) << o.log;
    EXPECT_EQ(o.desc.sampleRate, probe.sampleRate);
    EXPECT_EQ(o.desc.channels, probe.channels);
    EXPECT_GT(o.desc.bitRate, 0u);
  }
}
