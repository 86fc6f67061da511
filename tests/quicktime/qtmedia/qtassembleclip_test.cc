// Clips assembled from the sample descriptions of movies ffmpeg made, with
// the facts ffprobe reports as the reference, and of hand-made tracks for
// the formats and values ffmpeg cannot make.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "qtmedia/qtassembly_testutil.h"
#include "quicktime/qtatoms/qtatombuffer.h"
#include "quicktime/qtatoms/qtatomtypes.h"
#include "quicktime/qtdesc/qtdataref.h"
#include "quicktime/qttables/qtsamplesize.h"

namespace qtassembleclip_test_detail {

using namespace qtassemblytest;

// What ffprobe says of a stream.
struct Probe {
  std::string type, codec, tag, pixFmt, fieldOrder;
  unsigned width = 0, height = 0;
};

// What ffprobe says of every stream of the file, in the file's order: one
// run for all of them, since starting ffprobe costs more than its reading.
std::vector<Probe> probeStreams(std::string const& path) {
  std::string out = vxtest::run("ffprobe -v error -show_entries "
                                "stream=codec_type,codec_name,codec_tag_string,pix_fmt,field_order,width,height"
                                " -of default '" + path + "'");
  std::vector<Probe> streams;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line == "[STREAM]") streams.emplace_back();
    size_t eq = line.find('=');
    if (eq == std::string::npos || streams.empty()) continue;
    Probe& p = streams.back();
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "codec_type") p.type = v;
    if (k == "codec_name") p.codec = v;
    if (k == "codec_tag_string") p.tag = v;
    if (k == "pix_fmt") p.pixFmt = v;
    if (k == "field_order") p.fieldOrder = v;
    if (k == "width") p.width = static_cast<unsigned>(atoi(v.c_str()));
    if (k == "height") p.height = static_cast<unsigned>(atoi(v.c_str()));
  }
  return streams;
}

// The first stream of the type ("video", "audio"); an empty one when there
// is none.
Probe firstOf(std::vector<Probe> const& streams, char const* type) {
  for (Probe const& p : streams)
    if (p.type == type) return p;
  return {};
}

MediaEncodingType encodingOf(std::string const& codec) {
  static std::map<std::string, MediaEncodingType> const m = {
      {"mpeg2video", encodingMpeg}, {"h264", encodingAvc},   {"dvvideo", encodingDv},   {"prores", encodingProres},
      {"dnxhd", encodingDnxhd},     {"v210", encodingRec601}, {"aac", encodingAac},     {"pcm_s16be", encodingPcm},
      {"pcm_s16le", encodingPcm},   {"pcm_s24le", encodingPcm}, {"pcm_s32le", encodingPcm}, {"mpeg4", encodingMpeg4}};
  auto it = m.find(codec);
  return it == m.end() ? encodingUnknown : it->second;
}

MediaChromaSample chromaOf(std::string const& pixFmt) {
  if (pixFmt.rfind("yuv420p", 0) == 0) return chroma420;
  if (pixFmt.rfind("yuv422p", 0) == 0) return chroma422;
  if (pixFmt.rfind("yuv411p", 0) == 0) return chroma411;
  if (pixFmt.rfind("yuv444p", 0) == 0) return chroma444;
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
      {"in32.mov", "-f lavfi -i sine=r=48000 -t 0.2 -c:a pcm_s32le", nullptr, nullptr, "a", encodingPcm,
       chromaNone, scanUnknown, 0, 0, false, false, ""},
      // Floating-point sound has no encoding of its own: its samples are
      // read as they are, and valid media the library does not decode
      // leaves the log empty.
      {"fl32.mov", "-f lavfi -i sine=r=48000 -t 0.2 -c:a pcm_f32le", nullptr, nullptr, "a", encodingUnknown,
       chromaNone, scanUnknown, 0, 0, false, false, ""},
      // Motion JPEG: valid pictures the library does not decode, assembled
      // without a word.
      {"mjpeg.mov", "-f lavfi -i testsrc=s=320x240:r=25 -t 0.2 -c:v mjpeg", nullptr, nullptr, "v", encodingUnknown,
       chromaNone, scanProgressive, 0, 0, false, false, ""},
      // ffmpeg's own FourCC for MPEG-2 video; the scan from its "fiel".
      {"m2v1.mov", "-f lavfi -i testsrc=s=320x240:r=25 -t 0.2 -c:v mpeg2video", nullptr, nullptr, "v",
       encodingMpeg, chroma420, scanProgressive, 0, 0, true, false, ""},
      // The FourCCs of a family of streams take the sampling from the
      // stream: MPEG-2 4:2:2 under m2v1 (also of the IMX raster, long
      // GOP: no IMX), AVC 4:4:4 below the proxy height and 4:2:2 10-bit
      // intra at 720 lines under avc1.
      {"m2v1-422.mov", "-f lavfi -i testsrc=s=128x72:r=25 -t 0.2 -c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2",
       nullptr, nullptr, "v", encodingMpeg, chroma422, scanProgressive, 0, 0, true, false, ""},
      {"m2v1-608.mov", "-f lavfi -i testsrc=s=720x608:r=25 -t 0.12 -c:v mpeg2video -pix_fmt yuv422p -g 12 -b:v 4M",
       nullptr, nullptr, "v", encodingMpeg, chroma422, scanProgressive, 720, 608, true, false, ""},
      {"avc444.mp4", "-f lavfi -i testsrc=s=128x72:r=25 -t 0.2 -c:v libx264 -pix_fmt yuv444p", nullptr, nullptr,
       "v", encodingAvc, chroma444, scanProgressive, 0, 0, true, false, ""},
      {"avc422i.mp4", "-f lavfi -i testsrc=s=1280x720:r=25 -frames:v 1 -c:v libx264 -preset ultrafast -g 1 "
                      "-pix_fmt yuv422p10le",
       nullptr, nullptr, "v", encodingAvc, chroma422, scanProgressive, 0, 0, true, false, ""},
      // MPEG-4 visual, long GOP.
      {"mp4v.mov", "-f lavfi -i testsrc=s=320x240:r=25 -t 0.4 -c:v mpeg4 -bf 2", nullptr, nullptr, "v",
       encodingMpeg4, chroma420, scanProgressive, 0, 0, true, false, ""},
      // ISO: handlers of component type 0, a version 0 sound description
      // without samples per packet (AAC frames hold 1,024) and the channel
      // count in the stream's configuration.
      {"isoaac.mp4", "-f lavfi -i testsrc=s=320x240:r=25 -f lavfi -i sine=r=48000 -t 0.4 -c:v libx264 "
                     "-pix_fmt yuv420p -c:a aac -ac 1",
       nullptr, nullptr, "va", encodingAvc, chroma420, scanProgressive, 0, 0, true, false, ""},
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
    std::vector<Probe> const probed = probeStreams(path);
    for (unsigned t = 0; t < tree->obj().getNumTracks(); ++t) {
      bool const video = row.streams[t] == 'v';
      SCOPED_TRACE(video ? "video" : "sound");
      QtMediaClipDesc* clip = tree->clip(t);
      ASSERT_TRUE(clip);
      Probe p = firstOf(probed, video ? "video" : "audio");
      EXPECT_EQ(video ? dataTypeVideo : dataTypeAudio, tree->track(t)->getType());
      EXPECT_EQ(containmentEmbedded, clip->getContainer());
      // The movie file, entered first.
      EXPECT_EQ(tree->obj().getMediaId(0), clip->getMediaId());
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

// Valid media the library does not decode (Motion JPEG pictures,
// floating-point sound) opens through the framework's reader as a client
// opens it, with an empty log: a clip of unknown encoding over the
// stream's samples.
TEST(QtAssembleClip, MediaNotDecodedOpensQuietly) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Row {
    char const* name;
    std::string args;
    MediaDataType type;
    char const* stream;   // ffprobe's stream selector
  } const rows[] = {
      {"mjpeg.mov", "-f lavfi -i testsrc=s=320x240:r=25 -t 0.2 -c:v mjpeg", dataTypeVideo, "v:0"},
      {"fl32.mov", "-f lavfi -i sine=r=48000 -t 0.2 -c:a pcm_f32le", dataTypeAudio, "a:0"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = qttest::Fixtures::get().make(row.name, row.args);
    ASSERT_FALSE(path.empty());
    std::string const packets = vxtest::run("ffprobe -v error -select_streams " + std::string(row.stream) +
                                            " -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
                                            path + "'");
    vxtest::LogCapture log;
    OpResult r;
    MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
    ASSERT_TRUE(obj) << vxtest::textOf(r);
    r.discard();
    ASSERT_EQ(1u, obj->getNumTracks());
    MediaTrackDesc const* track = obj->getTrack(0);
    EXPECT_EQ(row.type, track->getType());
    ASSERT_EQ(1u, track->getNumClips());
    EXPECT_EQ(encodingUnknown, track->getClip(0)->getEncoding());
    if (row.type == dataTypeVideo) {
      EXPECT_EQ(strtoull(packets.c_str(), nullptr, 10), track->getClip(0)->getLength());
    }
    obj->setCacheId(OsPathId(0));
    obj->release();
    EXPECT_EQ("", log.text());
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

TEST(QtAssembleClip, LongGopRateAgainstTheFormatsTarget) {
  using namespace qtassembleclip_test_detail;
  // 25 samples a second: an estimate of b bits a second is b / 200 bytes a
  // sample. "xdv3" aims at 35 Mb/s.
  struct Row {
    unsigned bytesPerSample;
    bool bitrateBit;
    unsigned bitRate;
    char const* log;
  };
  Row const rows[] = {
      {193000, false, 35000000, "mem.mov: target bitrate = 35000000, estimated bitrate = 38600000, using target bitrate\n"},
      {192000, false, 35000000, ""},
      {192000, true, 35000000, "mem.mov: target bitrate = 35000000, estimated bitrate = 38400000, using target bitrate\n"},
      {150000, false, 30000000, ""},
      {150000, true, 30000000, "mem.mov: target bitrate = 35000000, estimated bitrate = 30000000, using estimated bitrate\n"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(std::to_string(row.bytesPerSample) + (row.bitrateBit ? " bit" : ""));
    vxtest::DebugValue bit(quicktimeDbg, row.bitrateBit ? quicktimeDbg.get() | 1u << qtDbgBitrate
                                                        : quicktimeDbg.get() & ~(1u << qtDbgBitrate));
    Trak t;
    t.descs = videoDesc("xdv3", 1440, 1080);
    t.width = 1920;
    t.height = 1080;
    t.fixedSize = 0;
    t.sizes.assign(20, row.bytesPerSample);
    t.sizes[3] = row.bytesPerSample + 1000;   // the largest
    t.sizes[4] = row.bytesPerSample - 1000;
    t.edits = {{20 * 24, 0}};
    vxtest::LogCapture log;
    auto tree = TreeObj::ofBytes(movieBytes({t}));
    ASSERT_TRUE(tree->assemble());
    QtMediaClipDesc* clip = tree->clip(0);
    EXPECT_EQ(encodingMpeg, clip->getEncoding());
    EXPECT_EQ(chroma420, clip->getChroma());
    EXPECT_EQ(row.bitRate, clip->getBitrate());
    EXPECT_EQ(row.bitRate / 25, clip->getBitsPerUnit());
    EXPECT_EQ((row.bytesPerSample + 1000) * 160 / 100, clip->getMaxBitsPerSample());
    // HDV and XDCAM HD store 1440 pixels that the 1920 track stretches.
    EXPECT_EQ(1440u, tree->track(0)->getWidth());
    EXPECT_EQ(row.log, log.bare());
  }
}

// A hint media header's average rate is the clip's bit rate, ahead of any
// estimate or target; without one ProRes estimates from its first sizes.
TEST(QtAssembleClip, HintHeaderRate) {
  using namespace qtassembleclip_test_detail;
  auto hmhd = [](unsigned avg) {
    return fullAtom("hmhd", be(0, 2) + be(0, 2) + be(avg + 1000000, 4) + be(avg, 4) + be(0, 4));
  };
  struct Row {
    char const* format;
    unsigned hint;   // 0: no hint header
    unsigned bitRate, bitsPerUnit, maxBits;
  };
  // 25 samples a second of 193,000 bytes each.
  Row const rows[] = {
      {"apcn", 45000000, 45000000, 1800000, 2520000},
      {"xdv3", 30000000, 30000000, 1200000, 1680000},
      {"apcn", 0, 38600000, 1544000, 0},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(std::string(row.format) + " " + std::to_string(row.hint));
    Trak t;
    t.descs = videoDesc(row.format, 1920, 1080);
    t.width = 1920;
    t.height = 1080;
    t.fixedSize = 0;
    t.sizes.assign(20, 193000);
    t.edits = {{20 * 24, 0}};
    if (row.hint) t.minfExtra = hmhd(row.hint);
    vxtest::LogCapture log;
    auto tree = TreeObj::ofBytes(movieBytes({t}));
    ASSERT_TRUE(tree->assemble());
    QtMediaClipDesc* clip = tree->clip(0);
    EXPECT_EQ(row.bitRate, clip->getBitrate());
    EXPECT_EQ(row.bitsPerUnit, clip->getBitsPerUnit());
    EXPECT_EQ(row.maxBits, clip->getMaxBitsPerSample());
    EXPECT_EQ("", log.text());
  }
}

TEST(QtAssembleClip, SoundDescriptions) {
  using namespace qtassembleclip_test_detail;
  struct Row {
    char const* name;
    std::string desc;
    std::vector<unsigned> sizes;   // empty: fixed size 2
    bool ok;
    MediaEncodingType encoding;
    unsigned ticks;
    unsigned bitRate;
    char const* log;
    bool traced = false;   // quicktimeDbg "atom errors" on
  };
  // AAC of 1024 samples a packet at 48 kHz whose first 128 sizes sum to
  // 48,000 bytes: 2.9297 bits a tick; × 49,024 / 32,000 is 4.488, so 4 ×
  // 32,000.
  Row const rows[] = {
      {"aac", soundDesc("mp4a", 1, 16, 48000, 1024, 0), std::vector<unsigned>(200, 375), true, encodingAac, 1024,
       128000, ""},
      // A description without samples per packet leaves them to the
      // time-to-sample table; one of one-tick samples says nothing.
      {"aac without samples per packet", soundDesc("mp4a", 1, 16, 48000, 0, 0), std::vector<unsigned>(20, 375), true,
       encodingAac, 1024, 128000, ""},
      {"aac without samples per packet of one-tick samples", soundDesc("mp4a", 1, 16, 48000, 0, 0), {}, false,
       encodingAac, 1, 0, "mem.mov: invalid audio descriptor, samples per packet is zero\n"},
      {"aac of version 0 of one-tick samples",
       descEntry("mp4a", be(0, 2) + be(0, 2) + "Vexm" + be(2, 2) + be(16, 2) + be(0, 2) + be(0, 2) +
                             be(48000ull << 16, 4)),
       {}, true, encodingAac, 1024, 0, ""},
      {"dv audio", soundDesc("dvca", 2, 16, 48000), {}, true, encodingDv, 1, 0, ""},
      {"twos", soundDesc("twos", 2, 16, 48000), {}, true, encodingPcm, 1, 48000 * 32, ""},
      // Valid sound the library does not decode: quiet unless the atom
      // errors are traced.
      {"unknown", soundDesc("ulaw", 1, 8, 48000), {}, true, encodingUnknown, 1, 0, ""},
      {"unknown, traced", soundDesc("ulaw", 1, 8, 48000), {}, true, encodingUnknown, 1, 0,
       "mem.mov: qt loading unknown audio media: ulaw\n", true},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Trak t;
    t.handler = "soun";
    t.mediaScale = 48000;
    t.ticks = 1;
    t.descs = row.desc;
    if (row.sizes.empty()) {
      t.fixedSize = 2;
      t.samples = 9600;
      t.runs = {{1, 9600, 1}};
    } else {
      t.fixedSize = 0;
      t.sizes = row.sizes;
      t.samples = static_cast<unsigned>(row.sizes.size());
      t.ticks = 1024;
      t.runs = {{1, t.samples, 1}};
    }
    t.edits = {{1200, 0}};
    vxtest::LogCapture log;
    unsigned const bit = 1u << qtDbgAtomErrors;
    vxtest::DebugValue traced(quicktimeDbg, row.traced ? quicktimeDbg.get() | bit : quicktimeDbg.get() & ~bit);
    auto tree = TreeObj::ofBytes(movieBytes({t}));
    EXPECT_EQ(row.ok, tree->assemble());
    QtMediaClipDesc* clip = tree->clip(0);
    ASSERT_TRUE(clip);
    EXPECT_EQ(row.encoding, clip->getEncoding());
    EXPECT_EQ(row.ticks, clip->getTicksPerSample());
    EXPECT_EQ(row.bitRate, clip->getBitrate());
    EXPECT_EQ(row.log, log.bare());
  }
}

TEST(QtAssembleClip, DvVariableSizesBecomeFixed) {
  using namespace qtassembleclip_test_detail;
  struct Row {
    char const* format;
    unsigned mediaScale, ticks;   // 25 Hz or 29.97 Hz
    unsigned size;                // the fixed size of the format
    MediaChromaSample chroma;
  };
  Row const rows[] = {
      {"dvcp", 2500, 100, 144000, chroma420},
      {"dvpp", 2500, 100, 144000, chroma411},
      {"dvc ", 30000, 1001, 120000, chroma411},
      {"dvh6", 30000, 1001, 480000, chroma422},
      // 57.6 Mb/s at 25 Hz is below the 4:2:2 rate.
      {"dv5p", 2500, 100, 288000, chroma420},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.format);
    Trak t;
    t.descs = videoDesc(row.format, 720, 576);
    t.mediaScale = row.mediaScale;
    t.ticks = row.ticks;
    t.fixedSize = 0;
    t.sizes.assign(20, row.size - 7);
    t.edits = {{480, 0}};
    vxtest::LogCapture log;
    auto tree = TreeObj::ofBytes(movieBytes({t}));
    ASSERT_TRUE(tree->assemble());
    QtMediaClipDesc* clip = tree->clip(0);
    EXPECT_EQ(encodingDv, clip->getEncoding());
    EXPECT_EQ(row.chroma, clip->getChroma());
    auto const* stsz = dynamic_cast<QtAtomSampleSize const*>(tree->root()->findAtom("moov.trak.mdia.minf.stbl.stsz"));
    ASSERT_TRUE(stsz);
    EXPECT_TRUE(stsz->isFixed());
    EXPECT_EQ(row.size, stsz->getFixedSampleSize());
    EXPECT_EQ(20u, stsz->getNumEntries());
    EXPECT_TRUE(stsz->isDirty());
    EXPECT_EQ(static_cast<unsigned>(8ull * row.size * row.mediaScale / row.ticks), clip->getBitrate());
    EXPECT_EQ("Warning: converting variable DV frame sizes to fixed (" + std::to_string(row.size) + "), in mem.mov\n",
              log.bare());
  }
}

TEST(QtAssembleClip, PictureSizeRules) {
  using namespace qtassembleclip_test_detail;
  struct Row {
    char const* format;
    unsigned width, height;
    bool forceImx;
    unsigned trackHeight;
    MediaChromaSample chroma;
    MediaVideoScanType scan;
    bool klv;
    bool longGop = false;   // a key frame every 12 samples, read as a reader reads
  };
  Row const rows[] = {
      {"mpeg", 720, 576, false, 576, chroma420, scanInterlaced, false},
      {"mpeg", 720, 576, true, 608, chroma420, scanInterlaced, false},
      {"mpeg", 720, 480, true, 512, chroma420, scanInterlaced, false},
      // Only intra-coded frames are taken for IMX.
      {"mpeg", 720, 576, true, 576, chroma420, scanInterlaced, false, true},
      {"mx5n", 720, 480, false, 512, chroma422, scanInterlaced, true},
      {"mx3p", 720, 576, false, 608, chroma422, scanInterlaced, true},
      {"mx5p", 720, 608, false, 608, chroma422, scanInterlaced, true},
      // Large AVC has no chroma of its format; small AVC is 4:2:0
      // progressive.
      {"avc1", 1280, 720, false, 720, chromaNone, scanProgressive, false},
      {"avc1", 320, 240, false, 240, chroma420, scanProgressive, false},
      {"ai55", 1440, 1080, false, 1080, chroma420, scanInterlaced, false},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(std::string(row.format) + " " + std::to_string(row.height) + (row.forceImx ? " force" : "") +
                 (row.longGop ? " long GOP" : ""));
    vxtest::DebugValue bit(quicktimeDbg, row.forceImx ? quicktimeDbg.get() | 1u << qtDbgForceImx
                                                      : quicktimeDbg.get() & ~(1u << qtDbgForceImx));
    Trak t;
    t.descs = videoDesc(row.format, row.width, row.height);
    t.width = row.width;
    t.height = row.height;
    t.edits = {{480, 0}};
    if (row.longGop) t.stblExtra = fullAtom("stss", be(2, 4) + be(1, 4) + be(13, 4));
    auto tree = TreeObj::ofBytes(movieBytes({t}), "mem.mov", !row.longGop);
    ASSERT_TRUE(tree->assemble());
    QtMediaClipDesc* clip = tree->clip(0);
    EXPECT_EQ(row.longGop ? sequenceLongGop : sequenceIntra, clip->getSequenceCoding());
    EXPECT_EQ(row.trackHeight, tree->track(0)->getHeight());
    EXPECT_EQ(row.chroma, clip->getChroma());
    EXPECT_EQ(row.scan, clip->getVscan());
    EXPECT_EQ(row.klv, clip->getKlvPacked());
  }
}

TEST(QtAssembleClip, MediaFileFromTheDataReference) {
  using namespace qtassembleclip_test_detail;
  struct Row {
    char const* name;
    std::string dinf;
    bool ok;
    MediaContainment containment;
    char const* media;   // the clip's media file
  };
  std::string const relative = aliasRecord(1, 1, "essence.dv", {{2, "NONAME:clips:essence.dv"}, {-1, ""}});
  Row const rows[] = {
      {"no reference", "", true, containmentEmbedded, "/media/clips/movie.mov"},
      {"self reference", dinfWithAlias(relative, 1), true, containmentEmbedded, "/media/clips/movie.mov"},
      {"alias", dinfWithAlias(relative, 0), true, containmentByRef, "/media/clips/essence.dv"},
      {"alias leaving its folder", dinfWithAlias(aliasRecord(1, 2, "passwd", {{2, "NONAME:..:passwd"}}), 0), false,
       containmentEmbedded, nullptr},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Trak t;
    t.descs = videoDesc("dvcp", 720, 576);
    t.fixedSize = 144000;
    t.minfExtra = row.dinf;
    t.edits = {{480, 0}};
    vxtest::LogCapture log;
    auto tree = TreeObj::ofBytes(movieBytes({t}), "/media/clips/movie.mov");
    unsigned const mediaBefore = tree->obj().getDesc().numMedia;
    EXPECT_EQ(row.ok, tree->assemble());
    QtMediaClipDesc* clip = tree->clip(0);
    ASSERT_TRUE(clip);
    if (!row.ok) {
      EXPECT_TRUE(log.has("/media/clips/movie.mov: track 0 refers to media without a usable path")) << log.text();
      // The path is refused before it could become a media file.
      EXPECT_EQ(mediaBefore, tree->obj().getDesc().numMedia);
      EXPECT_EQ(nullptr, clip->getMediaId());
      continue;
    }
    EXPECT_EQ(row.containment, clip->getContainer());
    // Embedded media lie in the movie file (the ffmpeg movies show its id).
    if (row.containment == containmentByRef) {
      EXPECT_STREQ(row.media, tree->obj().getPath(clip->getMediaId()));
    }
  }
}
