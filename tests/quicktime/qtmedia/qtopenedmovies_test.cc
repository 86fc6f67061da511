// Movies made by ffmpeg, opened through the framework's reader as a client
// opens them, checked end to end against ffprobe: the clips' encoding,
// chroma and scan, frame N and the frames past a clip's end, sequence
// coding, sample sizes, the minimum sample count of PCM clips, the movie
// timecode and the movie's identity.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framenclient.h"
#include "foundation/genericid.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatimecode.h"
#include "qtatoms/qtatoms_testutil.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "vxtest.h"

namespace qtopenedmovies_test_detail {

struct Released {
  void operator()(MediaObj* obj) const {
    if (!obj) return;
    obj->setCacheId(OsPathId(0));
    obj->release();
  }
};
using Opened = std::unique_ptr<MediaObj, Released>;

Opened openRead(std::string const& path) {
  OpResult r;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  EXPECT_TRUE(r.success()) << vxtest::textOf(r);
  r.discard();
  return Opened(obj);
}

// One stream as ffprobe sees it.
struct Stream {
  std::string type, codec, pixFmt, fieldOrder, frameRate;
  unsigned sampleRate = 0, bits = 0;
};

std::vector<Stream> probeStreams(std::string const& path) {
  std::istringstream in(vxtest::run(
      "ffprobe -v error -show_entries stream=codec_type,codec_name,pix_fmt,field_order,r_frame_rate,sample_rate,"
      "bits_per_sample -of default=nw=1 '" + path + "'"));
  std::vector<Stream> out;
  for (std::string line; std::getline(in, line);) {
    size_t const eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string const k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "codec_name") out.emplace_back();
    if (out.empty()) continue;
    Stream& s = out.back();
    if (k == "codec_name") s.codec = v;
    if (k == "codec_type") s.type = v;
    if (k == "pix_fmt") s.pixFmt = v;
    if (k == "field_order") s.fieldOrder = v;
    if (k == "r_frame_rate") s.frameRate = v;
    if (k == "sample_rate") s.sampleRate = static_cast<unsigned>(atoi(v.c_str()));
    if (k == "bits_per_sample") s.bits = static_cast<unsigned>(atoi(v.c_str()));
  }
  return out;
}

struct Packet {
  unsigned size = 0;
  bool key = false;
};

// A stream's packets in decode order, those decoded before the edit
// begins (ffprobe marks them discarded) left out.
std::vector<Packet> probePackets(std::string const& path, unsigned stream) {
  std::istringstream in(vxtest::run("ffprobe -v error -select_streams " + std::to_string(stream) +
                                    " -show_entries packet=dts,size,flags -of csv=p=0 '" + path + "'"));
  std::vector<Packet> out;
  for (std::string line; std::getline(in, line);) {
    Packet p;
    long long dts = 0;
    char flags[8] = {};
    if (sscanf(line.c_str(), "%lld,%u,%7s", &dts, &p.size, flags) != 3) continue;
    p.key = flags[0] == 'K';
    if (flags[1] != 'D') out.push_back(p);
  }
  return out;
}

MediaEncodingType encodingOf(std::string const& codec) {
  static std::map<std::string, MediaEncodingType> const m = {
      {"mpeg2video", encodingMpeg}, {"mpeg4", encodingMpeg4}, {"h264", encodingAvc},     {"dvvideo", encodingDv},
      {"prores", encodingProres},   {"dnxhd", encodingDnxhd}, {"pcm_s16le", encodingPcm}, {"pcm_s24le", encodingPcm},
      {"pcm_s16be", encodingPcm},   {"pcm_s24be", encodingPcm}, {"aac", encodingAac}};
  auto const it = m.find(codec);
  return it == m.end() ? encodingUnknown : it->second;
}

MediaChromaSample chromaOf(std::string const& pixFmt) {
  static std::map<std::string, MediaChromaSample> const m = {
      {"yuv420p", chroma420}, {"yuv422p", chroma422}, {"yuv411p", chroma411}, {"yuv422p10le", chroma422}};
  auto const it = m.find(pixFmt);
  return it == m.end() ? chromaNone : it->second;
}

MediaVideoScanType scanOf(std::string const& fieldOrder) {
  if (fieldOrder == "progressive") return scanProgressive;
  if (fieldOrder == "tt" || fieldOrder == "bb" || fieldOrder == "tb" || fieldOrder == "bt") return scanInterlaced;
  return scanUnknown;
}

using FrameNClient = vxtest::FrameNClient;

// A copy of the movie whose first sample description of format from is
// of format to.
std::string patched(std::string const& path, char const* from, char const* to, vxtest::TempDir const& dir) {
  std::string bytes = vxtest::readFile(path);
  size_t const stsd = bytes.find("stsd");
  size_t const at = stsd == std::string::npos ? stsd : bytes.find(from, stsd);
  if (at == std::string::npos) return "";
  bytes.replace(at, 4, to);
  return dir.file(std::string(to) + "-" + std::to_string(bytes.size()) + ".mov", bytes);
}

std::string const pcmAudio = "-f lavfi -i sine=r=48000 -f lavfi -i sine=r=48000:f=880 ";

}  // namespace qtopenedmovies_test_detail

TEST(QtOpenedMovies, ClipsAndLookupsAgreeWithFfprobe) {
  using namespace qtopenedmovies_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  vxtest::TempDir dir;
  struct Row {
    char const* name;
    std::string args;
    char const* patchFrom;   // the movie's first format is patched
    char const* patchTo;
    unsigned material;       // the UMID prefix's material type
    bool klv;                // the video is KLV-packed
    bool frameNPlayable;     // the movie plays frame N (P and B pictures found)
    int tcHour;              // the movie timecode's hour; -1: none
    unsigned minSamples;     // of the PCM clips: the shortest frame of the video rate
  } const rows[] = {
      {"om-mpeg2.mov",
       "-f lavfi -i testsrc=s=352x288:r=25 " + pcmAudio +
           "-t 1 -map 0 -map 1 -map 2 -c:v mpeg2video -tag:v xd5b -pix_fmt yuv422p -g 12 -bf 2 -flags +ildct+ilme "
           "-top 1 -c:a:0 pcm_s16le -c:a:1 pcm_s24le -timecode 10:00:00:00",
       nullptr, nullptr, 0x0D, false, true, 10, 1920},
      // One GOP (25 frames, a key frame only at the start): its P and B
      // pictures are found all the same.
      {"om-avc.mov",
       "-f lavfi -i testsrc=s=320x240:r=25 -f lavfi -i testsrc2=s=320x240:r=25 -t 1 -map 0 -map 1 -c:v libx264 "
       "-pix_fmt yuv420p -g 25 -bf 2",
       nullptr, nullptr, 0x06, false, true, -1, 0},
      {"om-avc2997.mov",
       "-f lavfi -i testsrc=s=320x240:r=30000/1001 -f lavfi -i sine=r=48000 -t 0.5 -c:v libx264 -pix_fmt yuv420p "
       "-g 1 -c:a pcm_s24le",
       nullptr, nullptr, 0x0D, false, false, -1, 1600},
      {"om-dv.mov",
       "-f lavfi -i testsrc=s=720x576:r=25 " + pcmAudio +
           "-t 0.4 -map 0 -map 1 -map 2 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le",
       nullptr, nullptr, 0x0D, false, false, -1, 1920},
      {"om-prores.mov", "-f lavfi -i testsrc=s=320x240:r=25 -t 0.4 -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le",
       nullptr, nullptr, 0x05, false, false, -1, 0},
      // IMX: ffmpeg pads the frames to the format's size but does not wrap
      // them; the format says KLV-packed frames, so no size is fixed.
      {"om-mx5p.mov",
       "-f lavfi -i testsrc=s=720x608:r=25 -t 0.2 -c:v mpeg2video -g 1 -b:v 50M -minrate 50M -maxrate 50M "
       "-bufsize 2M -pix_fmt yuv422p -tag:v mx5p",
       nullptr, nullptr, 0x05, true, false, -1, 0},
      // The same picture track as VBI: the timecode track is there, but a
      // movie whose only video is VBI has no timecode.
      {"om-vbi.mov", "-f lavfi -i testsrc=s=720x32:r=25 -t 0.2 -c:v rawvideo -pix_fmt uyvy422 -timecode 10:00:00:00",
       "2vuy", "Vvbi", 0x05, false, false, -1, 0},
      {"om-vbi.mov", "-f lavfi -i testsrc=s=720x32:r=25 -t 0.2 -c:v rawvideo -pix_fmt uyvy422 -timecode 10:00:00:00",
       nullptr, nullptr, 0x05, false, false, 10, 0},
      {"om-pcm.mov", pcmAudio + "-t 0.5 -map 0 -map 1 -c:a:0 pcm_s16le -c:a:1 pcm_s24le", nullptr, nullptr, 0x09,
       false, false, -1, 1600},
  };
  FrameNClient client;
  for (Row const& row : rows) {
    std::string path = qttest::Fixtures::get().make(row.name, row.args);
    ASSERT_FALSE(path.empty()) << row.name;
    if (row.patchTo) path = patched(path, row.patchFrom, row.patchTo, dir);
    SCOPED_TRACE(std::string(row.name) + (row.patchTo ? std::string(" as ") + row.patchTo : ""));
    ASSERT_FALSE(path.empty());
    std::vector<Stream> const streams = probeStreams(path);
    vxtest::LogCapture log;
    Opened obj = openRead(path);
    ASSERT_TRUE(obj);
    auto* qt = dynamic_cast<QuicktimeMediaObj*>(obj.get());
    ASSERT_TRUE(qt);
    EXPECT_EQ(row.frameNPlayable, qt->isMpegFrameNPlayable());
    // ffprobe lists the timecode track too; the object does not.
    std::vector<unsigned> media;
    for (unsigned s = 0; s < streams.size(); ++s)
      if (streams[s].type == "video" || streams[s].type == "audio") media.push_back(s);
    ASSERT_EQ(media.size(), obj->getNumTracks());
    unsigned rateNum = 0, rateDen = 1;   // the first video track's frame rate
    for (unsigned t = 0; t < obj->getNumTracks(); ++t) {
      Stream const& s = streams[media[t]];
      SCOPED_TRACE("track " + std::to_string(t) + " " + s.codec);
      MediaTrackDesc const* track = obj->getTrack(t);
      ASSERT_EQ(1u, track->getNumClips());
      auto const* clip = dynamic_cast<QtMediaClipDesc const*>(track->getClip(0));
      ASSERT_TRUE(clip);
      auto const* lookup = dynamic_cast<QtMediaLookup const*>(clip->getLookup());
      ASSERT_TRUE(lookup);
      bool const video = s.type == "video";
      EXPECT_EQ(video ? dataTypeVideo : dataTypeAudio, track->getType());
      if (row.patchTo) {
        EXPECT_EQ(encodingVbi, clip->getEncoding());
        continue;
      }
      std::vector<Packet> const packets = probePackets(path, media[t]);
      ASSERT_FALSE(packets.empty());
      bool sameSizes = true;
      unsigned keys = 0;
      for (Packet const& p : packets) {
        keys += p.key;
        sameSizes = sameSizes && p.size == packets[0].size;
      }
      if (!video) {
        // PCM: sample size and rate as ffprobe gives them. The minimum
        // sample count is the shortest frame of the movie's video rate:
        // 48000 / 25 at 25 Hz; at 29.97 Hz (and for a movie without video,
        // which counts as 29.97 Hz) the short first frame of the cadence
        // 1600 + 4 x 1602, whose 8008 samples are those of five frames.
        ASSERT_EQ(encodingPcm, clip->getEncoding());
        EXPECT_EQ(s.sampleRate, clip->getSampleRate());
        EXPECT_EQ(s.bits, clip->getBitsPerUnit());
        EXPECT_EQ(s.bits / 8, lookup->getFixedSize());
        EXPECT_EQ(s.bits / 8, lookup->getBytesPerSample());
        EXPECT_EQ(row.minSamples, clip->getMinSamples());
        unsigned long long const fiveFrames = 5ull * s.sampleRate * (rateNum ? rateDen : 1001) / (rateNum ? rateNum : 30000);
        unsigned long long cadence = 0;
        for (unsigned f = 0; f < 5; ++f) cadence += clip->getSampleAndCount(f).count;
        EXPECT_EQ(fiveFrames, cadence);
        continue;
      }
      if (!rateNum) {
        ASSERT_EQ(2, sscanf(s.frameRate.c_str(), "%u/%u", &rateNum, &rateDen)) << s.frameRate;
      }
      if (s.codec != "rawvideo") {
        EXPECT_EQ(encodingOf(s.codec), clip->getEncoding());
        EXPECT_EQ(chromaOf(s.pixFmt), clip->getChroma()) << s.pixFmt;
        EXPECT_EQ(scanOf(s.fieldOrder), clip->getVscan()) << s.fieldOrder;
      }
      ASSERT_EQ(packets.size(), clip->getLength());
      // Intra only when every frame is a key.
      EXPECT_EQ(keys < packets.size() ? sequenceLongGop : sequenceIntra, clip->getSequenceCoding());
      // Sizes: the packets' one size where the movie fixes it; otherwise
      // (and for KLV-packed frames, whatever the table says) none, and
      // the bytes of a sample come from the bit rate.
      EXPECT_EQ(row.klv, clip->getKlvPacked());
      bool const fixed = sameSizes && !row.klv && !isMpeg(clip->getEncoding());
      EXPECT_EQ(fixed ? packets[0].size : 0u, lookup->getFixedSize());
      unsigned long long const byRate = static_cast<unsigned long long>(clip->getBitrate()) * rateDen / 8 / rateNum;
      EXPECT_EQ(fixed ? packets[0].size : byRate, lookup->getBytesPerSample());
      // Frame N repeats the last anchor frame of MPEG-2 and AVC clips;
      // other clips have none.
      MediaEditDesc const* edit = clip->getEdit(0);
      ASSERT_TRUE(edit);
      long long const frameN = static_cast<long long>(edit->getIn() + clip->getLength());
      MediaSampleDesc last;
      OpResult r;
      bool const served = lookup->getMediaOffset(MediaPlayReq(frameN, 1, MediaAgent(&client), false), last, r);
      EXPECT_EQ(isMpeg(clip->getEncoding()), served) << vxtest::textOf(r);
      EXPECT_TRUE(r.success()) << vxtest::textOf(r);
      r.discard();
      // (A movie whose media hold a sample past the edit, as ffmpeg's IMX
      // movie does, serves that sample itself.)
      if (served && last.dataSample != last.sample) {
        EXPECT_EQ(static_cast<unsigned long long>(frameN), last.sample);
        ASSERT_LT(last.dataSample, last.sample);
        EXPECT_GE(last.dataSample + 3, last.sample);
        MediaSampleDesc anchor;
        ASSERT_TRUE(lookup->getMediaOffset(
            MediaPlayReq(static_cast<long long>(last.dataSample), 1, MediaAgent(), false), anchor, r));
        EXPECT_NE(codingB, anchor.info.getEncoding());
        EXPECT_EQ(anchor.chunks[0].offset, last.chunks[0].offset);
        EXPECT_EQ(anchor.chunks[0].size, last.chunks[0].size);
      }
      // Frame information reaches past the end only while frame N plays,
      // and no further than the decode delay.
      unsigned const delay = track->get(MediaPropertyEnum::decodeDelay).value();
      MediaSampleInMovie where;
      EXPECT_EQ(row.frameNPlayable,
                clip->getFrameInfo(MediaPlayReq(frameN, 1, MediaAgent(&client), false), where, r));
      r.discard();
      EXPECT_FALSE(clip->getFrameInfo(
          MediaPlayReq(frameN + (delay ? delay : 1), 1, MediaAgent(&client), false), where, r));
      r.discard();
    }
    MediaTimecode const tc = obj->getTimecode();
    EXPECT_EQ(row.tcHour >= 0, tc.isValid());
    if (row.tcHour >= 0) {
      EXPECT_EQ(static_cast<unsigned>(row.tcHour), tc.hour());
    }
    // Identity: the prefix follows the tracks; the movie is not ours, and
    // being read-only it takes no UMID.
    unsigned char const* prefix = qt->getUmidPrefix();
    ASSERT_TRUE(prefix);
    EXPECT_EQ(row.material, prefix[10]);
    EXPECT_FALSE(qt->isVexmarMovie());
    EXPECT_TRUE(qt->getMediaLayerVersion().isNotValid());
    OpResult made = qt->generateUmid();
    EXPECT_EQ(MediaCoreOpSubsystem::fileNotWritable, made.getCode()) << vxtest::textOf(made);
    made.discard();
    EXPECT_EQ(nullptr, obj->getUmid());
    EXPECT_EQ("", log.text());
  }
}
