// What a copy into QuickTime costs beyond its media, and what its samples
// hold. A movie of tiny pictures has a header that is a large part of the
// file: its copy's tables are sized for what the source's index lists (key
// frames, runs of composition offsets, chunks), not for a key frame and an
// offset every sample, so the copy is ffmpeg's copy of the same source
// within 1 % and 64 KiB. And an AVC copy's samples are the source's byte
// for byte: parameter sets the source keeps in its description stay there,
// those it holds in-band stay in-band; into MXF, which needs them in-band,
// every key frame carries them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "copier_testutil.h"
#include "vxtest.h"

namespace copiersize_test_detail {

// Each packet of the first picture stream as "size hash" (or its size
// alone), in decode order, taken as stored (no decode). Start codes and
// NAL lengths of the same size hash apart: packets of a stream and of a
// movie compare by size.
std::vector<std::string> storedPackets(std::string const& path, bool withHash = true) {
  std::istringstream lines(vxtest::run("ffmpeg -nostdin -v error -i '" + path +
                                       "' -map 0:v:0 -c copy -f framemd5 - 2>&1"));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // stream, dts, pts, duration, size, hash, then any side data
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ',');) {
      size_t const first = f.find_first_not_of(' ');
      fields.push_back(first == std::string::npos ? "" : f.substr(first));
    }
    if (fields.size() >= 6) out.push_back(withHash ? fields[4] + " " + fields[5] : fields[4]);
  }
  return out;
}

uint32_t be32(std::string const& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return (uint32_t(static_cast<unsigned char>(b[at])) << 24) | (uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
         (uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) | uint32_t(static_cast<unsigned char>(b[at + 3]));
}

// The top-level atoms of a file (32-bit sizes) as "type size" lines.
std::string topLevel(std::string const& b) {
  std::string text;
  for (size_t at = 0; at + 8 <= b.size();) {
    size_t const size = be32(b, at);
    if (size < 8 || at + size > b.size()) break;
    text += b.substr(at + 4, 4) + " " + std::to_string(size) + "\n";
    at += size;
  }
  return text;
}

struct SizeRow {
  char const* name;
  char const* args;
};

// Tiny pictures with AAC sound, 8 s to 5 minutes, and with PCM, 1.37 s to
// a minute; GOP 1, 12, 15, 30 and 250 (x264's default with B-frames among
// them); 23.976, 25, 29.97, 50 and 59.94 Hz.
SizeRow const kSizeRows[] = {
    {"tiny_g1.mp4",
     "-f lavfi -i testsrc2=size=176x144:rate=25:duration=12 -f lavfi -i sine=frequency=300:sample_rate=48000:duration=12 "
     "-c:v libx264 -preset ultrafast -g 1 -pix_fmt yuv420p -c:a aac -b:a 64k"},
    {"tiny_g12.mp4",
     "-f lavfi -i testsrc2=size=176x144:rate=25:duration=12 -f lavfi -i sine=frequency=300:sample_rate=44100:duration=12 "
     "-c:v libx264 -preset ultrafast -g 12 -pix_fmt yuv420p -c:a aac -b:a 64k"},
    {"tiny_g250_bf.mp4",
     "-f lavfi -i testsrc2=size=176x144:rate=25:duration=12 -f lavfi -i sine=frequency=300:sample_rate=48000:duration=12 "
     "-c:v libx264 -preset veryfast -bf 3 -g 250 -pix_fmt yuv420p -c:a aac -b:a 64k"},
    // Two sound tracks of 1.6 frames a picture: their chunks hold one
    // frame or two, whatever the source's held.
    {"tiny_2aac_2997.mp4",
     "-f lavfi -i testsrc2=size=176x144:rate=30000/1001:duration=8 -f lavfi -i "
     "sine=frequency=300:sample_rate=48000:duration=8 -f lavfi -i sine=frequency=500:sample_rate=48000:duration=8 "
     "-map 0:v -map 1:a -map 2:a -c:v libx264 -preset ultrafast -g 15 -bf 0 -pix_fmt yuv420p -c:a aac -b:a 64k"},
    {"tiny_5994_g12.mp4",
     "-f lavfi -i testsrc2=size=176x144:rate=60000/1001:duration=30 -f lavfi -i "
     "sine=frequency=300:sample_rate=44100:duration=30 -c:v libx264 -preset ultrafast -g 12 -pix_fmt yuv420p -c:a aac "
     "-b:a 64k"},
    // PCM beside pictures: ffmpeg's source holds 1024 samples a chunk and
    // one to three pictures between, the copy cuts both tracks at every
    // picture (800 or 801 samples at 59.94 Hz and 48 kHz, 3202 or 3204 at
    // 29.97 Hz and 96 kHz); each of these once moved its header behind
    // most of its media and left the rest of the media run unused.
    {"tiny_pcm48_5994.mov",
     "-f lavfi -i testsrc=size=128x72:rate=60000/1001:duration=1.37 -f lavfi -i sine=sample_rate=48000:duration=1.37 "
     "-c:v libx264 -bf 3 -g 30 -pix_fmt yuv420p -c:a pcm_s16le"},
    {"tiny_pcm32_50.mov",
     "-f lavfi -i testsrc=size=128x72:rate=50:duration=1.37 -f lavfi -i sine=sample_rate=32000:duration=1.37 "
     "-c:v libx264 -bf 3 -g 30 -pix_fmt yuv420p -c:a pcm_s16le"},
    {"tiny_pcm441_5994.mov",
     "-f lavfi -i testsrc=size=128x72:rate=60000/1001:duration=3 -f lavfi -i sine=sample_rate=44100:duration=3 "
     "-c:v libx264 -bf 3 -g 30 -pix_fmt yuv420p -c:a pcm_s16le"},
    {"tiny_pcm96_2997.mov",
     "-f lavfi -i testsrc=size=128x72:rate=30000/1001:duration=3 -f lavfi -i sine=sample_rate=96000:duration=3 "
     "-c:v libx264 -bf 3 -g 30 -pix_fmt yuv420p -c:a pcm_s16le"},
    // Long movies of tiny pictures, whose header is a good part of the
    // file: 10 s to 5 minutes (the stand-in for an hour, whose copy holds
    // the same share of header) at GOP 250, AAC and PCM. A copy once kept
    // a backup slot of its header's size between header and media, about
    // 4.7 % of these files.
    {"tiny96_10s_23976.mp4",
     "-f lavfi -i testsrc2=size=96x64:rate=24000/1001:duration=10 -f lavfi -i "
     "sine=frequency=300:sample_rate=48000:duration=10 -c:v libx264 -preset ultrafast -g 250 -pix_fmt yuv420p "
     "-c:a aac -b:a 64k"},
    {"tiny96_60s_25.mp4",
     "-f lavfi -i testsrc2=size=96x64:rate=25:duration=60 -f lavfi -i sine=frequency=300:sample_rate=48000:duration=60 "
     "-c:v libx264 -preset ultrafast -g 250 -pix_fmt yuv420p -c:a aac -b:a 64k"},
    {"tiny96_60s_2997.mp4",
     "-f lavfi -i testsrc2=size=96x64:rate=30000/1001:duration=60 -f lavfi -i "
     "sine=frequency=300:sample_rate=44100:duration=60 -c:v libx264 -preset veryfast -g 250 -pix_fmt yuv420p "
     "-c:a aac -b:a 64k"},
    {"tiny96_60s_5994_pcm.mov",
     "-f lavfi -i testsrc2=size=96x64:rate=60000/1001:duration=60 -f lavfi -i "
     "sine=frequency=300:sample_rate=48000:duration=60 -c:v libx264 -preset ultrafast -g 250 -pix_fmt yuv420p "
     "-c:a pcm_s16le"},
    {"tiny96_300s_50.mp4",
     "-f lavfi -i testsrc2=size=96x64:rate=50:duration=300 -f lavfi -i "
     "sine=frequency=300:sample_rate=48000:duration=300 -c:v libx264 -preset ultrafast -g 250 -pix_fmt yuv420p "
     "-c:a aac -b:a 64k"},
};

// The first sound stream decoded, as one hash: PCM is stored in chunks of
// any length, so its packets do not compare, its samples do.
std::string soundHash(std::string const& path) {
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -c:a pcm_s16le -f md5 - 2>&1");
}

}  // namespace copiersize_test_detail

// Each copy is ffmpeg's copy of its source into a movie within 1 % and
// 64 KiB, its header stayed in front of the media (no place a moved header
// left lies between media data), and its pictures are the source's packets.
TEST(CopierSize, TinyPictureCopiesAreTheSizeOfFfmpegsCopy) {
  using namespace copiersize_test_detail;
  vxtest::TempDir out;
  for (SizeRow const& row : kSizeRows) {
    SCOPED_TRACE(row.name);
    std::string const src = copiertest::makeSource(row.name, row.args);
    ASSERT_FALSE(src.empty());
    std::string const theirs = out / (std::string(row.name) + ".ffmpeg.mov");
    vxtest::run("ffmpeg -nostdin -v error -y -i '" + src + "' -map 0 -c copy '" + theirs + "' 2>&1");
    size_t const reference = vxtest::fileSize(theirs);
    ASSERT_GT(reference, 0u);
    std::string const ours = out / (std::string(row.name) + ".mov");
    ASSERT_EQ("", copiertest::copyWhole(src, ours));
    std::string const bytes = vxtest::readFile(ours);
    std::string const layout = topLevel(bytes);
    EXPECT_LE(bytes.size(), reference + reference / 100 + 65536) << "ffmpeg's copy " << reference << "\n" << layout;
    size_t const header = layout.find("moov ");
    ASSERT_NE(std::string::npos, header) << layout;
    unsigned runs = 0;
    for (size_t at = layout.find("mdat ", header); at != std::string::npos; at = layout.find("mdat ", at + 1)) ++runs;
    EXPECT_EQ(1u, runs) << "one media run behind the header\n" << layout;
    EXPECT_EQ(std::string::npos, layout.find("moov ", header + 1)) << layout;
    std::vector<std::string> const want = storedPackets(src);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(want, storedPackets(ours));
    if (std::string(row.args).find("pcm_") != std::string::npos)
      EXPECT_EQ(soundHash(src), soundHash(ours));
    else
      EXPECT_EQ(copiertest::packetCount(src, "a"), copiertest::packetCount(ours, "a"));
    auto soundTracks = [](std::string const& path) {
      std::string const listed =
          vxtest::run("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 '" + path + "'");
      return std::count(listed.begin(), listed.end(), '\n');
    };
    EXPECT_EQ(soundTracks(src), soundTracks(ours));
  }
}

// A key frame's parameter sets are where the source kept them: sources
// that keep them only in their description (MP4, MOV) give copies whose
// samples are theirs byte for byte; sources that hold them in-band (a raw
// stream, a transport stream) keep them in-band. MXF copies carry them in
// every key frame and decode as their source.
TEST(CopierSize, AvcCopiesHoldTheSourcesSamples) {
  using namespace copiersize_test_detail;
  struct Row {
    char const* name;
    char const* args;
    bool movie;  // the source stores NAL lengths, as the copy does
  };
  Row const rows[] = {
      {"sets_avcc_g12.mp4",
       "-f lavfi -i testsrc2=size=176x144:rate=25:duration=2 -c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p", true},
      {"sets_avcc_g1.mov",
       "-f lavfi -i testsrc2=size=176x144:rate=30000/1001:duration=1 -c:v libx264 -g 1 -pix_fmt yuv420p", true},
      {"sets_avcc_default.mp4", "-f lavfi -i testsrc2=size=176x144:rate=50:duration=2 -c:v libx264 -pix_fmt yuv420p",
       true},
      {"sets_inband.h264",
       "-f lavfi -i testsrc2=size=176x144:rate=25:duration=2 -c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p", false},
      {"sets_inband.ts",
       "-f lavfi -i testsrc2=size=176x144:rate=25:duration=2 -c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p", false},
  };
  vxtest::TempDir out;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const src = copiertest::makeSource(row.name, row.args);
    ASSERT_FALSE(src.empty());
    std::vector<std::string> const want = storedPackets(src, row.movie);
    ASSERT_FALSE(want.empty());
    // A stream source is copied once: a second copy of a transport
    // stream in the same process is not what this test looks at.
    for (char const* suffix : {".mov", ".mp4"}) {
      if (!row.movie && std::string(suffix) == ".mp4") continue;
      std::string const dst = out / (std::string(row.name) + suffix);
      ASSERT_EQ("", copiertest::copyWhole(src, dst)) << suffix;
      EXPECT_EQ(want, storedPackets(dst, row.movie)) << suffix;
      EXPECT_EQ(copiertest::frameHashes(src, "v"), copiertest::frameHashes(dst, "v")) << suffix;
    }
    // Read and written a sample at a time on the copying thread, the same.
    if (!row.movie) continue;
    vxtest::DebugValue sync(mediaCopierDbg, 1u << copierBits::syncIo);
    std::string const dst = out / (std::string(row.name) + ".sync.mov");
    ASSERT_EQ("", copiertest::copyWhole(src, dst));
    EXPECT_EQ(want, storedPackets(dst, row.movie));
  }
  // Into MXF the sets go ahead of every key frame of a source that kept
  // them out of band; the other pictures are the source's.
  std::string const src = copiertest::makeSource(rows[0].name, rows[0].args);
  std::string const mxf = out / "sets_avcc_g12.mxf";
  ASSERT_EQ("", copiertest::copyWhole(src, mxf));
  std::vector<std::string> const mine = storedPackets(src, false), theirs = storedPackets(mxf, false);
  ASSERT_EQ(mine.size(), theirs.size());
  unsigned grown = 0;
  for (size_t i = 0; i < mine.size(); ++i) {
    long const a = std::stol(mine[i]), b = std::stol(theirs[i]);
    if (b > a) ++grown;
    else EXPECT_EQ(mine[i], theirs[i]) << "packet " << i;
  }
  EXPECT_EQ(5u, grown) << "the 5 key frames of 50 pictures at GOP 12";
  EXPECT_EQ(copiertest::frameHashes(src, "v"), copiertest::frameHashes(mxf, "v"));
}
