// The edges of transport streams made by ffmpeg, read through the movie as
// a host reads them: padding before the first PES (a scan that ends
// without a stream's start refuses the file with that reason, never a
// movie of length 0), and streams in codings that are not read (named in
// the result, "not supported: <kind>", the log quiet).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mpegts/tsmediafile.h"
#include "bufferio/fsfileio.h"
#include "ts_fixtures.h"
#include "tsmovie_testutil.h"

namespace tsedges_test {

// A movie from the opener that also reads whole tracks.
class Opened : public tstest::OpenedMovie {
public:
  using OpenedMovie::OpenedMovie;

  // Reads every sample of a track as a host does (getMediaOffset, then
  // vsRead) in blocks of the given size; the samples read, or the note of
  // the first failure.
  unsigned long long readAll(unsigned track, unsigned block, std::string* why) const {
    MediaClipDesc const& clip = *get()->getTrack(track)->getClip(0);
    unsigned long long n = 0;
    while (n < clip.getLength()) {
      MediaSampleInMovie s;
      OpResult r;
      if (!clip.getMediaOffset(MediaPlayReq(static_cast<long long>(n), block, MediaAgent(), false), s, r)) {
        *why = vxtest::textOf(r);
        r.discard();
        break;
      }
      r.discard();
      MediaIoBuf buf;
      OpResult read = get()->vsRead(s, buf);
      if (!read.success()) {
        *why = vxtest::textOf(read);
        read.discard();
        break;
      }
      n += s.sampleCount;
    }
    return n;
  }

};

// ffprobe's packet count of one stream.
unsigned long long packetCount(std::string const& path, char const* stream) {
  return std::strtoull(vxtest::run(std::string("ffprobe -v error -count_packets -select_streams ") + stream +
                                   " -show_entries stream=nb_read_packets -of csv=p=0 '" + path + "'")
                           .c_str(),
                       nullptr, 10);
}

// The file with count null packets (PID 0x1FFF) put before its first
// packet that starts a PES (its tables stay in front).
std::string padBeforeFirstPes(std::string const& ts, unsigned count) {
  std::string null(188, '\xFF');
  null[0] = 0x47;
  null[1] = 0x1F;
  null[3] = 0x10;
  size_t at = 0;
  for (; at + 188 <= ts.size(); at += 188) {
    unsigned char const* p = reinterpret_cast<unsigned char const*>(ts.data()) + at;
    unsigned const pid = (p[1] & 0x1F) << 8 | p[2];
    unsigned const payload = (p[3] & 0x20) ? 5u + p[4] : 4u;
    bool const pes = (p[1] & 0x40) && payload + 3 <= 188 && p[payload] == 0 && p[payload + 1] == 0 &&
                     p[payload + 2] == 1;
    if (pid != 0 && pes) break;
  }
  std::string out = ts.substr(0, at);
  for (unsigned i = 0; i < count; ++i) out += null;
  return out + ts.substr(at);
}

TEST(TsEdges, PaddingBeforeTheFirstPesIsRefusedOrReadWhole) {
  // Two seconds of MPEG-2 video and MP2 behind some 100 KiB of null
  // packets: with the opening scan lowered to 64 KiB (as 36 MB of them
  // stand to its usual 32 MiB) the file is refused with that reason; with
  // a scan that passes them, every picture and sound frame ffprobe counts
  // is there and is read.
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const made = codectest::fixture(
      "edges_two_seconds.ts",
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
      "-c:v mpeg2video -g 12 -b:v 500k -c:a mp2 -b:a 192k -f mpegts");
  if (made.empty()) GTEST_SKIP() << "ffmpeg could not make the file";
  vxtest::TempDir dir;
  std::string const ts = dir / "padded.ts";
  vxtest::writeFile(ts, padBeforeFirstPes(vxtest::readFile(made), 550));
  unsigned long long const pictures = packetCount(ts, "v:0");
  unsigned long long const frames = packetCount(ts, "a:0");
  ASSERT_EQ(pictures, 50u);
  ASSERT_GT(frames, 80u);
  {
    vxtest::DebugValue scan(tsOpenScanKiB, 64);
    Opened m(ts);
    EXPECT_EQ(m.get(), nullptr) << "never a movie of length 0";
    EXPECT_FALSE(m.success());
    EXPECT_EQ(m.code(), MediaCoreOpSubsystem::unsupportedMediaType);
    EXPECT_NE(m.note().find("no start of the video stream on pid 256 in the first 64 KiB (tsOpenScanKiB)"),
              std::string::npos)
        << m.note();
  }
  vxtest::DebugValue scan(tsOpenScanKiB, 512);
  Opened m(ts);
  ASSERT_NE(m.get(), nullptr) << m.note();
  ASSERT_EQ(m->getNumTracks(), 2u);
  EXPECT_EQ(m.length(0), pictures);
  EXPECT_EQ(m.length(1), frames * 1152);
  std::string why;
  EXPECT_EQ(m.readAll(0, 1, &why), pictures) << why;
  EXPECT_EQ(m.readAll(1, 100000, &why), frames * 1152) << why;
}

// ffmpeg's pictures of one stream (its packets as "-c copy" writes them).
std::vector<std::string> packetsOf(std::string const& path) {
  std::string const csv =
      vxtest::run("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 '" + path + "'");
  std::string const data = vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:v:0 -c copy -f data -");
  std::vector<std::string> out;
  size_t at = 0;
  for (std::string const& line : vxtest::linesOf(csv)) {
    size_t const n = std::strtoull(line.c_str(), nullptr, 10);
    if (n == 0 || at + n > data.size()) break;
    out.push_back(data.substr(at, n));
    at += n;
  }
  return out;
}

TEST(TsEdges, AStreamOfOnePictureHoldsItsPicture) {
  // A stream of one picture has no step between two PES starts to give
  // its picture's period: the coded stream's own rate gives it, and the
  // picture is read like any other; the length is never 0 while the
  // stream holds a picture.
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  struct Case {
    char const* name;
    std::string make;
  };
  Case const cases[] = {
      {"mpeg2 25 Hz", "-f lavfi -i testsrc=size=160x120:rate=25 -frames:v 1 -c:v mpeg2video"},
      {"mpeg2 59.94 Hz", "-f lavfi -i testsrc=size=160x120:rate=60000/1001 -frames:v 1 -c:v mpeg2video"},
      {"h264 25 Hz", "-f lavfi -i testsrc=size=160x120:rate=25 -frames:v 1 -c:v libx264 -threads 1"},
      {"h264 29.97 Hz with sound",
       "-f lavfi -i testsrc=size=160x120:rate=30000/1001 -f lavfi -i sine=sample_rate=48000 -frames:v 1 -t 0.03 "
       "-c:v libx264 -threads 1 -c:a mp2"},
  };
  vxtest::TempDir dir;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const ts = dir / "one.ts";
    std::string const made = vxtest::run("ffmpeg -v error -y " + c.make + " -f mpegts '" + ts + "' 2>&1");
    ASSERT_TRUE(vxtest::fileExists(ts)) << made;
    std::vector<std::string> const packets = packetsOf(ts);
    ASSERT_EQ(1u, packets.size());
    Opened m(ts);
    ASSERT_NE(m.get(), nullptr) << m.note();
    EXPECT_TRUE(m.success()) << m.note();
    ASSERT_EQ(1u, m.length(0));
    MediaSampleInMovie s;
    OpResult r;
    ASSERT_TRUE(m.clip(0).getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), s, r)) << vxtest::textOf(r);
    MediaIoBuf buf;
    OpResult read = m->vsRead(s, buf);
    ASSERT_TRUE(read.success()) << vxtest::textOf(read);
    std::string const got(reinterpret_cast<char const*>(buf.getMem()), buf.size());
    // AVC may carry its parameter sets ahead of the picture.
    EXPECT_TRUE(got.size() >= packets[0].size() && got.compare(got.size() - packets[0].size(), std::string::npos,
                                                                packets[0]) == 0)
        << got.size() << " bytes for " << packets[0].size();
    EXPECT_FALSE(m.clip(0).getMediaOffset(MediaPlayReq(1, 1, MediaAgent(), false), s, r));
    r.discard();
    EXPECT_EQ(1u, m.length(0));
  }
}

struct Coding {
  char const* name;
  std::string make;   // ffmpeg's inputs and codecs
  char const* kind;   // what the result names
  unsigned tracks;    // 0: the file is refused
};

void PrintTo(Coding const& c, std::ostream* out) { *out << c.name; }

std::string const kPictures = "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 ";
std::string const kMpeg2 = "-c:v mpeg2video -b:v 500k ";
std::string tone(unsigned rate) {
  return "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=1 ";
}

class TsCodings : public ::testing::TestWithParam<Coding> {};

TEST_P(TsCodings, StreamsNotReadAreNamedInTheResultNotPrinted) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  Coding const& c = GetParam();
  vxtest::TempDir dir;
  std::string const ts = dir / "coding.ts";
  std::string const made = vxtest::run("ffmpeg -v error -y " + c.make + " -f mpegts '" + ts + "' 2>&1");
  ASSERT_TRUE(vxtest::fileExists(ts)) << "ffmpeg could not make " << c.name << ": " << made;
  vxtest::LogCapture log;
  Opened m(ts);
  EXPECT_NE(m.note().find(std::string("not supported: ") + c.kind), std::string::npos) << m.note();
  if (c.tracks == 0) {
    EXPECT_EQ(m.get(), nullptr);
    EXPECT_FALSE(m.success());
    EXPECT_EQ(m.code(), MediaCoreOpSubsystem::unsupportedMediaType);
    return;
  }
  ASSERT_NE(m.get(), nullptr) << m.note();
  EXPECT_TRUE(m.success()) << "a note, not a failure";
  ASSERT_EQ(m->getNumTracks(), c.tracks);
  std::string why;
  EXPECT_EQ(m.readAll(0, 1, &why), m.length(0)) << why;
  EXPECT_EQ(log.bare(), "") << "a file that opens is read quietly";
}

INSTANTIATE_TEST_SUITE_P(
    Codings, TsCodings,
    ::testing::Values(
        Coding{"mp3_only", tone(44100) + "-c:a libmp3lame -b:a 128k", "MPEG-1 Layer III audio (MP3)", 0},
        Coding{"aac_only", tone(48000) + "-c:a aac -b:a 96k", "AAC audio (ADTS)", 0},
        Coding{"mp3_beside_video", kPictures + tone(44100) + kMpeg2 + "-c:a libmp3lame -b:a 128k",
               "MPEG-1 Layer III audio (MP3)", 1},
        Coding{"mp2_22khz_beside_video", kPictures + tone(22050) + kMpeg2 + "-c:a mp2 -b:a 64k",
               "MPEG-2 Layer II audio (16, 22.05 or 24 kHz)", 1},
        Coding{"ac3_44khz_beside_video", kPictures + tone(44100) + kMpeg2 + "-c:a ac3 -b:a 192k",
               "AC-3 audio at 44.1 kHz", 1},
        // 192-byte packets mark MPEG audio as private data (0x06): its
        // first PES tells what it is.
        Coding{"mp3_beside_video_in_192_byte_packets",
               kPictures + tone(44100) + kMpeg2 + "-c:a libmp3lame -b:a 128k -mpegts_m2ts_mode 1",
               "MPEG-1 Layer III audio (MP3)", 1}),
    [](::testing::TestParamInfo<Coding> const& info) { return std::string(info.param.name); });

}  // namespace tsedges_test
