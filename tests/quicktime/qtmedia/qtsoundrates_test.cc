// Sound of every rate ffmpeg writes, read back: PCM above 65,535 Hz (a
// version 2 "lpcm" description) of 16, 24 and 32 bits gives ffmpeg's own
// bytes sample by sample, floating-point PCM is named and not read as
// integers, and AAC from 32 to 96 kHz in .mov (version 1, or version 2
// with no frames per packet above 65,535 Hz) and .mp4 (version 0) has
// frames of 1,024 samples, each placed where ffprobe finds its packet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "userdata/unreadessence.h"
#include "qtread_testutil.h"

using namespace qtreadtest;

namespace qtsoundrates_test_detail {

struct PcmRow {
  unsigned rate;
  char const* codec;
  unsigned bits;         // 0: not read as PCM
  bool little;
  unsigned channels;
};

// What ffmpeg stores of a movie's first sound stream, packet after packet.
std::string ffmpegSound(std::string const& path) {
  return vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:a:0 -c copy -f data - 2>/dev/null");
}

std::string pcmMovie(PcmRow const& r) {
  std::string const name = std::string("rate-") + std::to_string(r.rate) + "-" + r.codec + "-" +
                           std::to_string(r.channels) + ".mov";
  return qttest::Fixtures::get().make(name, "-f lavfi -i anoisesrc=r=" + std::to_string(r.rate) +
                                                ":d=0.12 -ac " + std::to_string(r.channels) + " -c:a " + r.codec);
}

// Every sample of track 0's clip, placement after placement, as the host
// reads them.
std::string readAll(ReadMovie& m, unsigned long long samples, unsigned perRequest) {
  std::string all;
  unsigned long long at = 0;
  while (at < samples) {
    MediaSampleInMovie where;
    if (!m.place(0, at, perRequest, where) || where.sampleCount == 0) break;
    all += m.vs(where);
    at += where.sampleCount;
  }
  return all;
}

}  // namespace qtsoundrates_test_detail

using namespace qtsoundrates_test_detail;

TEST(QtSoundRates, PcmAbove65535HzReadsFfmpegsSamples) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  obuftest::ensurePools();
  PcmRow const rows[] = {
      {88200, "pcm_s16le", 16, true, 2},  {88200, "pcm_s24le", 24, true, 2}, {88200, "pcm_s32le", 32, true, 1},
      {96000, "pcm_s16le", 16, true, 2},  {96000, "pcm_s24le", 24, true, 2}, {96000, "pcm_s32le", 32, true, 2},
      {96000, "pcm_s16be", 16, false, 1}, {96000, "pcm_s24be", 24, false, 6},
      {192000, "pcm_s16le", 16, true, 1}, {192000, "pcm_s24le", 24, true, 2}, {192000, "pcm_s32le", 32, true, 8},
      // 16.16 holds these rates: the version 1 layouts, for comparison.
      {48000, "pcm_s24le", 24, true, 2},  {44100, "pcm_s32le", 32, true, 2},
  };
  for (PcmRow const& r : rows) {
    SCOPED_TRACE(std::string(r.codec) + " " + std::to_string(r.rate) + " Hz, " + std::to_string(r.channels) + " ch");
    std::string const movie = pcmMovie(r);
    ASSERT_FALSE(movie.empty());
    std::string const want = ffmpegSound(movie);
    ASSERT_FALSE(want.empty());
    ReadMovie m(movie);
    QtMediaClipDesc* clip = m.tree->clip(0);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->getEncoding(), encodingPcm);
    EXPECT_EQ(clip->getBitsPerUnit(), r.bits);
    EXPECT_EQ(clip->getChannels(), r.channels);
    EXPECT_EQ(clip->getEndian(), r.little ? endianLittle : endianBig);
    EXPECT_EQ(clip->getSampleRate(), r.rate);
    EXPECT_EQ(clip->getTicksPerSample(), 1u);
    unsigned long long const frameBytes = r.bits / 8 * r.channels;
    EXPECT_EQ(clip->getLength() * frameBytes, want.size());
    // Requests of one sample, of a few and of many place the same bytes.
    for (unsigned perRequest : {1u, 1001u, 100000u}) {
      if (perRequest == 1 && r.rate != 96000) continue;
      SCOPED_TRACE(perRequest);
      std::string const got = readAll(m, clip->getLength(), perRequest);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want) << "the samples differ from ffmpeg's";
    }
  }
}

TEST(QtSoundRates, FloatingPointPcmIsNamedNotReadAsIntegers) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  obuftest::ensurePools();
  struct Row {
    PcmRow pcm;
    char const* named;
  } const rows[] = {
      {{96000, "pcm_f32le", 0, true, 2}, "32-bit floating-point PCM (lpcm) sound"},
      {{88200, "pcm_f64le", 0, true, 1}, "64-bit floating-point PCM (lpcm) sound"},
      {{192000, "pcm_f32be", 0, false, 2}, "32-bit floating-point PCM (lpcm) sound"},
      {{48000, "pcm_f32le", 0, true, 2}, "32-bit floating-point PCM (fl32) sound"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(std::string(r.pcm.codec) + " " + std::to_string(r.pcm.rate));
    std::string const movie = pcmMovie(r.pcm);
    ASSERT_FALSE(movie.empty());
    ReadMovie m(movie);
    QtMediaClipDesc* clip = m.tree->clip(0);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->getEncoding(), encodingUnknown);
    EXPECT_EQ(clip->getBitsPerUnit(), 0u);
    EXPECT_EQ(unreadEssenceOf(clip->getNativeTrack()), r.named);
    UserDataSet const* set = clip->getNativeTrack().getUserData();
    ASSERT_TRUE(set);
    EXPECT_FALSE(set->isDirty()) << "naming the essence is no change of the movie";
  }
}

TEST(QtSoundRates, AacFramesAreOf1024SamplesAtEveryRate) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  obuftest::ensurePools();
  struct Row {
    unsigned rate, channels;
  } const rows[] = {{32000, 1}, {44100, 2}, {48000, 6}, {64000, 8}, {88200, 1}, {96000, 2}, {96000, 6}};
  for (Row const& r : rows) {
    unsigned const rate = r.rate;
    for (char const* suffix : {"mov", "mp4"}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz ." + suffix + ", " + std::to_string(r.channels) + " ch");
      std::string const movie = qttest::Fixtures::get().make(
          "rate-aac" + std::to_string(rate) + "-" + std::to_string(r.channels) + "." + suffix,
          "-f lavfi -i testsrc=s=64x48:r=25 -f lavfi -i anoisesrc=r=" + std::to_string(rate) +
              " -t 0.6 -c:v libx264 -g 5 -c:a aac -ac " + std::to_string(r.channels));
      ASSERT_FALSE(movie.empty());
      std::vector<Packet> const packets = packetsOf(movie, "a");
      ASSERT_GT(packets.size(), 10u);
      ReadMovie m(movie);
      QtMediaClipDesc* clip = m.tree->clip(1);
      ASSERT_TRUE(clip);
      ASSERT_EQ(clip->getEncoding(), encodingAac);
      EXPECT_EQ(clip->getTicksPerSample(), 1024u);
      EXPECT_EQ(clip->getSampleRate(), rate);
      EXPECT_EQ(clip->getChannels(), r.channels);
      // Every frame the clip holds is one of ffprobe's packets, in order.
      ASSERT_LE(clip->getLength(), packets.size());
      EXPECT_GE(clip->getLength() + 1, packets.size()) << "frames the clip leaves out";
      for (unsigned i = 0; i < clip->getLength(); ++i) {
        SCOPED_TRACE(i);
        MediaSampleInMovie where;
        ASSERT_TRUE(m.place(1, i, 1, where));
        ASSERT_EQ(where.numChunks, 1u);
        EXPECT_EQ(where.chunks[0].offset, packets[i].pos);
        EXPECT_EQ(where.chunks[0].size, packets[i].size);
        if (i % 7 == 0) {
          std::string const got = m.vs(where);
          ASSERT_EQ(got.size(), packets[i].size + where.prefixSize);
          EXPECT_TRUE(got.substr(where.prefixSize) == fileRange(movie, packets[i].pos, packets[i].size));
        }
      }
    }
  }
}

// "mp4a" of MPEG-1 or MPEG-2 layer II/III sound (MP2 and MP3 in MP4) is
// not AAC: it is named, never placed behind ADTS headers.
TEST(QtSoundRates, Mp3InMp4IsNotReadAsAac) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  obuftest::ensurePools();
  for (char const* codec : {"libmp3lame", "mp2"}) {
    SCOPED_TRACE(codec);
    std::string const movie = qttest::Fixtures::get().make(
        std::string("rate-") + codec + ".mp4",
        std::string("-f lavfi -i testsrc=s=64x48:r=25 -f lavfi -i sine=r=44100 -t 0.3 -c:v libx264 -c:a ") + codec);
    ASSERT_FALSE(movie.empty());
    ReadMovie m(movie);
    QtMediaClipDesc* clip = m.tree->clip(1);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->getEncoding(), encodingUnknown);
    EXPECT_EQ(unreadEssenceOf(clip->getNativeTrack()), "MP2/MP3 (mp4a) sound");
  }
}
