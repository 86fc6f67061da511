// Clips assembled from the sample descriptions of movies ffmpeg made, with
// the facts ffprobe reports as the reference, and of hand-made tracks for
// the formats and values ffmpeg cannot make.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "mediaobj.h"
#include "qtmedia/qtassembly_testutil.h"
#include "quicktime/qtatoms/qtatombuffer.h"
#include "quicktime/qtatoms/qtatomtypes.h"
#include "quicktime/qtdesc/qtdataref.h"
#include "quicktime/qttables/qtsamplesize.h"

namespace qtassembleclip_test_detail {

using namespace qtassemblytest;

// What ffprobe says of a stream.
struct Probe {
  std::string codec, tag, pixFmt, fieldOrder;
  unsigned width = 0, height = 0;
};

Probe probeStream(std::string const& path, char const* which) {
  std::string out = vxtest::run("ffprobe -v error -select_streams " + std::string(which) +
                                " -show_entries stream=codec_name,codec_tag_string,pix_fmt,field_order,width,height"
                                " -of default=nw=1 '" + path + "'");
  Probe p;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "codec_name") p.codec = v;
    if (k == "codec_tag_string") p.tag = v;
    if (k == "pix_fmt") p.pixFmt = v;
    if (k == "field_order") p.fieldOrder = v;
    if (k == "width") p.width = static_cast<unsigned>(atoi(v.c_str()));
    if (k == "height") p.height = static_cast<unsigned>(atoi(v.c_str()));
  }
  return p;
}

MediaEncodingType encodingOf(std::string const& codec) {
  static std::map<std::string, MediaEncodingType> const m = {
      {"mpeg2video", encodingMpeg}, {"h264", encodingAvc},   {"dvvideo", encodingDv},   {"prores", encodingProres},
      {"dnxhd", encodingDnxhd},     {"v210", encodingRec601}, {"aac", encodingAac},     {"pcm_s16be", encodingPcm},
      {"pcm_s16le", encodingPcm},   {"pcm_s24le", encodingPcm}};
  auto it = m.find(codec);
  return it == m.end() ? encodingUnknown : it->second;
}

MediaChromaSample chromaOf(std::string const& pixFmt) {
  if (pixFmt.rfind("yuv420p", 0) == 0) return chroma420;
  if (pixFmt.rfind("yuv422p", 0) == 0) return chroma422;
  if (pixFmt.rfind("yuv411p", 0) == 0) return chroma411;
  return chromaNone;
}

// Progressive or interlaced as ffprobe's field order says; unknown when it
// does not know.
MediaVideoScanType scanOf(std::string const& fieldOrder) {
  if (fieldOrder == "progressive") return scanProgressive;
  if (fieldOrder == "tt" || fieldOrder == "bb" || fieldOrder == "tb" || fieldOrder == "bt") return scanInterlaced;
  return scanUnknown;
}

// A copy of the movie whose first sample description of format from is
// of format to.
std::string patched(std::string const& path, char const* from, char const* to, vxtest::TempDir const& dir) {
  std::string bytes = vxtest::readFile(path);
  size_t stsd = bytes.find("stsd");
  size_t at = stsd == std::string::npos ? stsd : bytes.find(from, stsd);
  if (at == std::string::npos) return "";
  bytes.replace(at, 4, to);
  return dir.file(std::string(to) + ".mov", bytes);
}

char const* const xd5cArgs =
    "-f lavfi -i testsrc=s=1920x1080:r=25 -f lavfi -i sine=r=48000 -t 0.2 -c:v mpeg2video -b:v 50M "
    "-minrate 50M -maxrate 50M -bufsize 17M -pix_fmt yuv422p -g 12 -bf 2 -flags +ildct+ilme -top 1 "
    "-c:a pcm_s24le -timecode 10:00:00:00";
char const* const aiArgs = "-r 25 -i AI -c copy";

}  // namespace qtassembleclip_test_detail

TEST(QtAssembleClip, FfmpegMoviesAgreeWithFfprobe) {
  using namespace qtassembleclip_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  vxtest::TempDir dir;
  // The AVC-Intra stream is wrapped without re-encoding.
  std::string ai = dir / "ai.h264";
  vxtest::run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25 -t 0.12 -c:v libx264 -pix_fmt yuv422p10le "
              "-x264-params avcintra-class=100 -f h264 '" + ai + "' 2>&1");
  std::string aiMovieArgs = std::string(aiArgs).replace(std::string(aiArgs).find("AI"), 2, "'" + ai + "'");
  struct Row {
    char const* name;
    std::string args;
    char const* patchFrom;     // the movie is used with its format patched
    char const* patchTo;
    char const* streams;       // "v", "a" or "va": the tracks, in order
    // Expected of track 0 (video or sound), and what ffprobe cannot say.
    MediaEncodingType encoding;
    MediaChromaSample chroma;
    MediaVideoScanType scan;
    unsigned width, height;    // track picture (0: ffprobe's)
    bool probeChroma;          // the chroma must equal ffprobe's
    bool klv;
    char const* log;           // a message assembling logs ("": none)
  };
  Row const rows[] = {
      {"xd5c.mov", xd5cArgs, nullptr, nullptr, "va", encodingMpeg, chroma422, scanInterlaced, 0, 0, true, false, ""},
      {"avc.mov",
       "-f lavfi -i testsrc=s=320x240:r=25 -f lavfi -i sine=r=48000 -t 1 -c:v libx264 -pix_fmt yuv420p -bf 2 -g 25 "
       "-c:a aac -b:a 128k -ac 1",
       nullptr, nullptr, "va", encodingAvc, chroma420, scanProgressive, 0, 0, true, false, ""},
      {"dv.mov", "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=r=48000 -t 0.2 -c:v dvvideo -pix_fmt yuv420p "
                 "-c:a pcm_s16le",
       nullptr, nullptr, "va", encodingDv, chroma420, scanProgressive, 0, 0, true, false, ""},
      {"prores.mov", "-f lavfi -i testsrc=s=320x240:r=25 -t 0.2 -c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le",
       nullptr, nullptr, "v", encodingProres, chroma422, scanProgressive, 0, 0, true, false, ""},
      {"dnxhd.mov", "-f lavfi -i testsrc=s=1920x1080:r=25 -t 0.12 -c:v dnxhd -b:v 120M -pix_fmt yuv422p", nullptr,
       nullptr, "v", encodingDnxhd, chroma422, scanProgressive, 0, 0, true, false, ""},
      {"v210.mov", "-f lavfi -i testsrc=s=720x486:r=30000/1001 -t 0.1 -c:v v210", nullptr, nullptr, "v",
       encodingRec601, chroma422, scanProgressive, 0, 0, true, false, ""},
      {"hdv2.mov", "-f lavfi -i testsrc=s=1440x1080:r=30000/1001 -t 0.3 -c:v mpeg2video -b:v 25M -pix_fmt yuv420p "
                   "-g 15 -bf 2 -flags +ildct+ilme -top 1 -tag:v hdv2",
       nullptr, nullptr, "v", encodingMpeg, chroma420, scanInterlaced, 1440, 1080, true, false, ""},
      // IMX without KLV: ffmpeg stores the frames as they are, but the
      // format says KLV-wrapped frames of 608 lines.
      {"mx5p.mov", "-f lavfi -i testsrc=s=720x608:r=25 -t 0.2 -c:v mpeg2video -g 1 -b:v 50M -minrate 50M "
                   "-maxrate 50M -bufsize 2M -pix_fmt yuv422p -tag:v mx5p",
       nullptr, nullptr, "v", encodingMpeg, chroma422, scanProgressive, 720, 608, true, true, ""},
      {"ai12.mov", aiMovieArgs, nullptr, nullptr, "v", encodingAvc, chroma422, scanProgressive, 1920, 1080, true,
       false, ""},
      // The 4:2:0 class 50 FourCC over the same stream: width and chroma
      // follow the format.
      {"ai12.mov", aiMovieArgs, "ai12", "ai5p", "v", encodingAvc, chroma420, scanProgressive, 960, 1080, false, false,
       ""},
      {"twos.mov", "-f lavfi -i sine=r=48000 -t 0.2 -c:a pcm_s16be", nullptr, nullptr, "a", encodingPcm, chromaNone,
       scanUnknown, 0, 0, false, false, ""},
      {"in32.mov", "-f lavfi -i sine=r=48000 -t 0.2 -c:a pcm_s32le", nullptr, nullptr, "a", encodingUnknown,
       chromaNone, scanUnknown, 0, 0, false, false, "Warning: qt loading unknown audio media: in32\n"},
      {"m2v1.mov", "-f lavfi -i testsrc=s=320x240:r=25 -t 0.2 -c:v mpeg2video", nullptr, nullptr, "v",
       encodingUnknown, chromaNone, scanProgressive, 0, 0, false, false, "has unknown video media: m2v1\n"},
  };
  for (Row const& row : rows) {
    std::string path = qttest::Fixtures::get().make(row.name, row.args);
    ASSERT_FALSE(path.empty()) << row.name;
    if (row.patchTo) path = patched(path, row.patchFrom, row.patchTo, dir);
    SCOPED_TRACE(row.patchTo ? row.patchTo : row.name);
    ASSERT_FALSE(path.empty());
    vxtest::LogCapture log;
    auto tree = TreeObj::ofFile(path);
    ASSERT_TRUE(tree->root());
    ASSERT_TRUE(tree->assemble());
    ASSERT_EQ(strlen(row.streams), tree->obj().getNumTracks());
    for (unsigned t = 0; t < tree->obj().getNumTracks(); ++t) {
      bool const video = row.streams[t] == 'v';
      SCOPED_TRACE(video ? "video" : "sound");
      QtMediaClipDesc* clip = tree->clip(t);
      ASSERT_TRUE(clip);
      Probe p = probeStream(path, video ? "v:0" : "a:0");
      EXPECT_EQ(video ? dataTypeVideo : dataTypeAudio, tree->track(t)->getType());
      EXPECT_EQ(containmentEmbedded, clip->getContainer());
      EXPECT_TRUE(clip->getMediaId() != nullptr);
      if (t == 0) {
        EXPECT_EQ(row.encoding, clip->getEncoding());
      }
      if (row.encoding != encodingUnknown || t) {
        EXPECT_EQ(encodingOf(p.codec), clip->getEncoding()) << p.codec;
      }
      if (!video) {
        EXPECT_EQ(chromaNone, clip->getChroma());
        continue;
      }
      EXPECT_EQ(row.chroma, clip->getChroma());
      if (row.probeChroma) {
        EXPECT_EQ(chromaOf(p.pixFmt), clip->getChroma()) << p.pixFmt;
      }
      EXPECT_EQ(row.scan, clip->getVscan());
      if (scanOf(p.fieldOrder) != scanUnknown) {
        EXPECT_EQ(scanOf(p.fieldOrder), clip->getVscan()) << p.fieldOrder;
      }
      EXPECT_EQ(row.width ? row.width : p.width, tree->track(t)->getWidth());
      EXPECT_EQ(row.height ? row.height : p.height, tree->track(t)->getHeight());
      EXPECT_EQ(row.klv, clip->getKlvPacked());
      // Nothing tells the bit rate of media of an unknown format.
      EXPECT_EQ(row.encoding != encodingUnknown, clip->getBitrate() != 0u);
    }
    if (*row.log) {
      EXPECT_TRUE(log.has(row.log)) << log.text();
    } else {
      EXPECT_EQ("", log.text());
    }
  }
}

TEST(QtAssembleClip, SoundRatesOfFfmpegMovies) {
  using namespace qtassembleclip_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Row {
    char const* name;
    char const* args;
    unsigned track;
    unsigned bits, channels;
    MediaEndian endian;
    unsigned ticks;
    unsigned bitRate;
  };
  Row const rows[] = {
      {"xd5c.mov", xd5cArgs, 1, 24, 1, endianLittle, 1, 48000 * 24},
      {"twos.mov", "-f lavfi -i sine=r=48000 -t 0.2 -c:a pcm_s16be", 0, 16, 1, endianBig, 1, 48000 * 16},
      {"sowt.mov", "-f lavfi -i sine=r=44100 -t 0.2 -ac 2 -c:a pcm_s16le", 0, 16, 2, endianLittle, 1, 44100 * 32},
      // AAC: 1024 samples a packet; 128 kb/s rounds to a multiple of 32000.
      {"avc.mov",
       "-f lavfi -i testsrc=s=320x240:r=25 -f lavfi -i sine=r=48000 -t 1 -c:v libx264 -pix_fmt yuv420p -bf 2 -g 25 "
       "-c:a aac -b:a 128k -ac 1",
       1, 16, 1, endianBig, 1024, 128000},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = qttest::Fixtures::get().make(row.name, row.args);
    ASSERT_FALSE(path.empty());
    auto tree = TreeObj::ofFile(path);
    ASSERT_TRUE(tree->assemble());
    QtMediaClipDesc* clip = tree->clip(row.track);
    ASSERT_TRUE(clip);
    EXPECT_EQ(dataTypeAudio, tree->track(row.track)->getType());
    EXPECT_EQ(row.bits, clip->getBitsPerUnit());
    EXPECT_EQ(row.channels, clip->getChannels());
    EXPECT_EQ(row.endian, clip->getEndian());
    EXPECT_EQ(row.ticks, clip->getTicksPerSample());
    EXPECT_EQ(row.bitRate, clip->getBitrate());
  }
}
