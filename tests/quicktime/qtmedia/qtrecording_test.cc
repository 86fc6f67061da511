// Recording new movies end to end: essence frames made by ffmpeg go through
// a file writer's tracks (addSamples, then the sample write at the place
// given) and the movie the writer leaves is checked with ffprobe, ffmpeg
// and mediainfo: codec tags, sizes, frame counts, field order, the coded
// packets byte for byte against the source's, and a clean decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "media/mediacoreerror.h"
#include "qtrecording_testutil.h"

namespace qtrecording_test_detail {

using namespace qtrecordingtest;

// The AVC frames of a movie as a capture gives them: every NAL behind a
// 4-byte start code, the first frame led by the parameter sets of the
// movie's "avcC".
std::vector<Frame> annexB(std::string const& path, std::vector<Frame> frames) {
  std::string const all = vxtest::readFile(path);
  size_t const at = all.find("avcC");
  if (at == std::string::npos || at + 10 > all.size()) return {};
  std::string sets;
  size_t p = at + 9;
  auto const u16 = [&](size_t i) { return (static_cast<unsigned char>(all[i]) << 8) | static_cast<unsigned char>(all[i + 1]); };
  for (int kind = 0; kind < 2; ++kind) {
    unsigned const n = static_cast<unsigned char>(all[p]) & (kind ? 0xFF : 0x1F);
    ++p;
    for (unsigned i = 0; i < n && p + 2 <= all.size(); ++i) {
      size_t const len = u16(p);
      sets += std::string("\0\0\0\1", 4) + all.substr(p + 2, len);
      p += 2 + len;
    }
  }
  for (Frame& f : frames) {
    for (size_t i = 0; i + 4 <= f.bytes.size();) {
      size_t const len = (static_cast<unsigned char>(f.bytes[i]) << 24) | (static_cast<unsigned char>(f.bytes[i + 1]) << 16) |
                         (static_cast<unsigned char>(f.bytes[i + 2]) << 8) | static_cast<unsigned char>(f.bytes[i + 3]);
      f.bytes.replace(i, 4, std::string("\0\0\0\1", 4));
      i += 4 + len;
    }
  }
  if (!frames.empty()) frames[0].bytes = sets + frames[0].bytes;
  return frames;
}

}  // namespace qtrecording_test_detail

// Each essence recorded into a new movie: what ffprobe says of it, its
// packets against the source's, its decoded frames against the source's
// and a clean decode.
TEST(QtRecording, EssenceRecordsIntoANewMovie) {
  using namespace qtrecording_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  struct Row {
    char const* what;
    char const* ffmpegArgs;   // the source's video, six frames
    char const* format;       // of the frames recorded: "mov" as ffmpeg stores them, or "h264" in Annex B
    MediaEncodingType encoding;
    unsigned width, height, bitrate;
    SequenceCodingType sequence;
    char const* tag;
    void (*setup)(QtMediaClipDesc&);
    unsigned klvFrame;   // the size of each stored frame when KLV-wrapped
  } const rows[] = {
      {"XDCAM HD422 1080i50",
       "-f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 6 -c:v mpeg2video -pix_fmt yuv422p -b:v 50M "
       "-minrate 50M -maxrate 50M -bufsize 17825792 -g 3 -bf 0 -flags +ildct+ilme -top 1 -vtag xd5c",
       "mov", encodingMpeg, 1920, 1080, 50000000, sequenceLongGop, "xd5c", [](QtMediaClipDesc& c) {
         c.setVscan(scanInterlaced);
         c.setChroma(chroma422);
       }, 0},
      {"AVC long GOP from Annex B",
       "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 6 -c:v libx264 -pix_fmt yuv420p -g 3 -bf 0", "h264",
       encodingAvc, 320, 240, 2000000, sequenceLongGop, "avc1", nullptr, 0},
      {"IMX 50", "-f lavfi -i testsrc=size=720x608:rate=25 -frames:v 6 -c:v mpeg2video -pix_fmt yuv422p -g 1 "
       "-b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 -flags +ildct+ilme -top 1 -vtag mx5p",
       "mov", encodingMpeg, 720, 608, 50000000, sequenceIntra, "mx5p", [](QtMediaClipDesc& c) {
         c.setVscan(scanInterlaced);
         c.setChroma(chroma422);
       }, 250368},
      {"HDV 1080i50",
       "-f lavfi -i testsrc=size=1440x1080:rate=25 -frames:v 6 -c:v mpeg2video -pix_fmt yuv420p -b:v 25M "
       "-minrate 25M -maxrate 25M -bufsize 9437184 -g 3 -bf 0 -flags +ildct+ilme -top 1 -vtag hdv3",
       "mov", encodingMpeg, 1440, 1080, 25000000, sequenceLongGop, "hdv3", [](QtMediaClipDesc& c) {
         c.setVscan(scanInterlaced);
         c.setChroma(chroma420);
       }, 0},
      {"DVCPRO HD 1080i50", "-f lavfi -i testsrc=size=1440x1080:rate=25 -frames:v 6 -c:v dvvideo -pix_fmt yuv422p "
       "-flags +ildct -top 1", "mov", encodingDv, 1920, 1080, 100000000, sequenceIntra, "dvh5",
       [](QtMediaClipDesc& c) {
         c.setVscan(scanInterlaced);
         c.setChroma(chroma422);
       }, 0},
      {"DV25", "-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 6 -c:v dvvideo -pix_fmt yuv420p", "mov",
       encodingDv, 720, 576, 25000000, sequenceIntra, "dvcp", [](QtMediaClipDesc& c) { c.setChroma(chroma420); }, 0},
      {"ProRes HQ", "-f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 6 -c:v prores_ks -profile:v 3", "mov",
       encodingProres, 1920, 1080, 200000000, sequenceIntra, "apch",
       [](QtMediaClipDesc& c) { c.setVscan(scanProgressive); }, 0},
      {"DNxHD 1080p", "-f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 6 -c:v dnxhd -b:v 185M -pix_fmt yuv422p",
       "mov", encodingDnxhd, 1920, 1080, 185000000, sequenceIntra, "AVdn", [](QtMediaClipDesc& c) {
         c.setVscan(scanProgressive);
         c.setMaxBitsPerSample(917504 * 8);
       }, 0},
      {"v210", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 6 -c:v v210", "mov", encodingRec601, 320, 240,
       0, sequenceIntra, "v210", [](QtMediaClipDesc& c) {
         c.setBitsPerUnit(10);
         c.setChroma(chroma422);
       }, 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    std::string const source = dir.path() + "/src" + std::to_string(&r - rows) + ".mov";
    vxtest::run(std::string("ffmpeg -v error -y ") + r.ffmpegArgs + " -f mov '" + source + "' </dev/null");
    std::vector<Frame> video = packetsOf(source, "v");
    ASSERT_EQ(6u, video.size());
    std::string const out = dir.path() + "/" + std::to_string(&r - rows) + ".mov";
    if (std::string(r.format) == "h264") video = annexB(source, video);
    TrackSpec v{dataTypeVideo, r.encoding, r.width, r.height, r.bitrate, r.sequence, 25, 0, 0, video, 1, r.setup};
    // Long GOP needs no in point: its composition offsets are shifted to
    // show the first picture at media time 0.
    ASSERT_EQ("", record(out, {v}));
    // DVCPRO HD stores 1920 pixels of a line in 1440.
    unsigned const stored = r.encoding == encodingDv && r.width == 1920 ? 1440 : r.width;
    EXPECT_EQ(std::string("codec_tag_string=") + r.tag + "\nwidth=" + std::to_string(stored) +
                  "\nheight=" + std::to_string(r.height) + "\nnb_frames=6\n",
              probe(out, "-select_streams v:0 -show_entries stream=codec_tag_string,width,height,nb_frames"));
    if (system("command -v mediainfo >/dev/null 2>&1") == 0) {
      EXPECT_EQ(std::string(r.tag) + "\n", vxtest::run("mediainfo --Inform='Video;%CodecID%' '" + out + "'"));
    }
    if (std::string(r.format) == "mov") {
      // ffmpeg takes the spare slots of the edit list for edits and lists
      // packets again after the movie's own: the first are the movie's.
      std::vector<Frame> back = packetsOf(out, "v");
      ASSERT_GE(back.size(), video.size());
      for (size_t i = 0; i < video.size(); ++i) {
        std::string stored = back[i].bytes;
        if (r.klvFrame) {
          // IMX frames are stored as D-10 frames: the essence behind its
          // key-length header, then a filler.
          EXPECT_EQ(r.klvFrame, stored.size()) << "frame " << i;
          stored = stored.substr(std::min<size_t>(stored.size(), 20), video[i].bytes.size());
        }
        EXPECT_EQ(video[i].bytes.size(), stored.size()) << "frame " << i;
        EXPECT_TRUE(video[i].bytes == stored) << "frame " << i;
        EXPECT_EQ(video[i].key, back[i].key) << "frame " << i;
      }
    }
    std::vector<std::string> const decoded = decodedHashes(source, "v", 6);
    EXPECT_EQ(6u, decoded.size());
    Decoded const recorded = decodedOnce(out, "v", 6);
    EXPECT_EQ(decoded, recorded.hashes);
    EXPECT_EQ("", recorded.words);
  }
}

// Sound recorded beside a picture: PCM comes back sample for sample, AAC
// frame for frame without its ADTS headers, and both decode cleanly.
TEST(QtRecording, SoundRecordsBesideAPicture) {
  using namespace qtrecording_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  TrackSpec const picture = smallVideo(dir.path());
  ASSERT_EQ(6u, picture.frames.size());
  struct Row {
    char const* what;
    MediaEncodingType encoding;
    unsigned bits, channels;
    char const* rawFormat;   // of the PCM source; null: AAC
    char const* tag;
  } const rows[] = {
      {"24-bit stereo PCM", encodingPcm, 24, 2, "s24be", "in24"},
      {"16-bit stereo PCM", encodingPcm, 16, 2, "s16be", "twos"},
      {"AAC stereo", encodingAac, 16, 2, nullptr, "mp4a"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    std::string const n = std::to_string(&r - rows);
    std::string const source = dir.path() + "/sound" + n + (r.rawFormat ? ".raw" : ".aac");
    std::string const codec = r.rawFormat ? std::string("-f ") + r.rawFormat : std::string("-c:a aac -b:a 192k -f adts");
    vxtest::run("ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -ac " +
                std::to_string(r.channels) + " -t 0.24 " + codec + " '" + source + "' </dev/null");
    TrackSpec a{dataTypeAudio, r.encoding, 0, 0, 192000, sequenceIntra, 48000, r.bits, r.channels, {}};
    if (r.rawFormat) {
      a.frames = cut(vxtest::readFile(source), 1920 * r.channels * r.bits / 8);
      a.samplesPerFrame = 1920;
      a.setup = r.bits == 24 ? [](QtMediaClipDesc& c) {
        c.setEndian(endianBig);
        c.setBitsPerUnit(24);
      } : [](QtMediaClipDesc& c) {
        c.setEndian(endianBig);
        c.setBitsPerUnit(16);
      };
      ASSERT_EQ(6u, a.frames.size());
    } else {
      a.frames = adtsFrames(source);
      a.setup = [](QtMediaClipDesc& c) { c.setTicksPerSample(1024); };
      ASSERT_GE(a.frames.size(), 10u);
    }
    std::string const out = dir.path() + "/" + n + ".mov";
    ASSERT_EQ("", record(out, {picture, a}));
    EXPECT_EQ(std::string("codec_tag_string=") + r.tag + "\nsample_rate=48000\nchannels=" +
                  std::to_string(r.channels) + "\n",
              probe(out, "-select_streams a:0 -show_entries stream=codec_tag_string,sample_rate,channels"));
    if (r.rawFormat) {
      std::string const back = vxtest::run("ffmpeg -v error -i '" + out + "' -map 0:a -f " + r.rawFormat + " -");
      EXPECT_TRUE(back == vxtest::readFile(source)) << back.size() << " bytes";
    } else {
      // The stored frames are the source's without their 7-byte headers;
      // the sound ends with the picture's last frame (0.24 s: 12 frames).
      std::vector<Frame> back = packetsOf(out, "a");
      ASSERT_EQ(12u, back.size());
      for (size_t i = 0; i < back.size(); ++i)
        EXPECT_TRUE(a.frames[i].bytes.substr(7) == back[i].bytes) << "frame " << i;
    }
    EXPECT_EQ("", vxtest::run("ffmpeg -v error -i '" + out + "' -f null - 2>&1"));
  }
}

// Long-GOP MPEG-2 with B pictures recorded from a picture inside the
// stream, the pictures before frame zero kept as the edit's precharge (as
// a recorder starts on a queue): ffmpeg shows the source's pictures from
// frame zero on, every one of them, and nothing before.
TEST(QtRecording, ALongGopRecordingShowsEveryPictureFromFrameZero) {
  using namespace qtrecording_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string const source = dir.path() + "/gop.mov";
  vxtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 40 -c:v mpeg2video -g 12 "
              "-bf 2 -b:v 2M -f mov '" + source + "' </dev/null");
  std::vector<Frame> pictures = packetsOf(source, "v");
  ASSERT_EQ(40u, pictures.size());
  for (Frame& f : pictures) {
    f.coding = mpegPictureCoding(f.bytes);
    ASSERT_NE(codingUnknown, f.coding);
  }
  std::vector<std::string> const shown = decodedHashes(source, "v", 40);
  ASSERT_EQ(40u, shown.size());
  struct Row {
    char const* what;
    unsigned first;       // the source picture (in coded order) recorded first
    unsigned precharge;   // coded pictures before frame zero
    unsigned fromFrame;   // the source frame shown at frame zero
  } const rows[] = {
      // The first recorded I picture is followed by two B pictures shown
      // before it (an open GOP): they cannot be decoded and are not shown.
      {"an open GOP, 15 pictures of precharge", 10, 15, 25},
      // Frame zero a B picture of the second GOP, its references recorded.
      {"the first GOP whole, 10 pictures of precharge", 0, 10, 10},
      {"the first GOP, no precharge", 0, 0, 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    std::string const out = dir.path() + "/rec" + std::to_string(&r - rows) + ".mov";
    TrackSpec v{dataTypeVideo, encodingMpeg, 320, 240, 2000000, sequenceLongGop, 25, 0, 0,
                std::vector<Frame>(pictures.begin() + r.first, pictures.end())};
    v.setup = [](QtMediaClipDesc& c) { c.setChroma(chroma420); };
    v.precharge = r.precharge;
    ASSERT_EQ("", record(out, {v}));
    std::vector<std::string> const expected(shown.begin() + r.fromFrame, shown.end());
    Decoded const recorded = decodedOnce(out, "v", 40);
    EXPECT_EQ(expected, recorded.hashes);
    EXPECT_EQ("", recorded.words);
  }
}
