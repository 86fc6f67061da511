// The write matrix: for each essence the QuickTime writer records, a movie
// made by ffmpeg is copied as a host copies one (createTrack and createClip
// from the source's tracks and clips, getMediaOffset and vsRead from the
// source, addSamples and vsWrite into the copy), embedded and by reference,
// and held to ffmpeg: the same streams, format and stream durations within
// one frame, decoding without a word, and the decoded pictures and sound
// of the source. By reference, no file the writer did not make changes.
// Raw intra H.264 streams of x264 (start codes) are copied the same way
// and held to ffmpeg's decode of the stream, ffprobe and mediainfo.
// Rows that take long (large pictures) run only where the long tests are
// asked for (VX_QT_LONG_ROWS, the "long" label when VX_LONG_TESTS is on).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "codecs/codecrw_testutil.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"
#include "qtatoms/qtatoms_testutil.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtsampletable.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qttables/qteditlist.h"
#include "vxtest.h"

namespace qtwritematrix_test {

struct Row {
  char const* name;
  std::string args;                  // ffmpeg's inputs and options for the source
  bool longRow = false;              // only with VX_QT_LONG_ROWS
  char const* knownFault = nullptr;  // why the row does not pass yet
  char const* embeddedFault = nullptr;   // why its embedded copy does not
  char const* byRefFault = nullptr;      // why its copy by reference does not
  bool sameTag = false;                  // the copy's video codec tag and field order are the source's
};

// 10 frames at 25 Hz unless the row says otherwise.
std::string const pictures = "-f lavfi -i testsrc=s=320x240:r=25:d=0.4 ";
std::string const sound = "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=0.4 ";
// MPEG-2 4:2:2 at a constant 50 Mb/s from the first frame.
std::string const xdcam50 = "-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17825792 "
                            "-rc_init_occupancy 17825792 ";

Row const rows[] = {
    {"prores", pictures + "-c:v prores_ks -profile:v 2 -timecode 10:00:00:00"},
    // Drop-frame timecode at 29.97 Hz.
    {"prores_2997_df", "-f lavfi -i testsrc=s=320x240:r=30000/1001:d=0.34 -c:v prores_ks -profile:v 0 "
                       "-timecode '01:00:00;00'"},
    {"dnxhd", "-f lavfi -i testsrc=s=1280x720:r=25:d=0.4 -c:v dnxhd -b:v 60M -pix_fmt yuv422p", true},
    {"dv25_pcm", "-f lavfi -i testsrc=s=720x576:r=25:d=0.4 " + sound + "-c:v dvvideo -pix_fmt yuv420p "
                                                                    "-c:a pcm_s16le -ac 2"},
    {"dv50", "-f lavfi -i testsrc=s=720x576:r=25:d=0.4 -c:v dvvideo -pix_fmt yuv422p"},
    {"v210_pcm24", pictures + sound + "-c:v v210 -c:a pcm_s24le -ac 2"},
    {"h264_no_b_pcm16", pictures + sound + "-c:v libx264 -bf 0 -g 12 -pix_fmt yuv420p -c:a pcm_s16le"},
    {"h264_long_gop", pictures + "-c:v libx264 -bf 2 -g 10 -pix_fmt yuv420p"},
    // Frequent keys (3 of 10) are still long GOP: only a track whose every
    // frame is a key is intra.
    {"h264_key_every_4", pictures + "-c:v libx264 -bf 1 -g 4 -pix_fmt yuv420p"},
    // Intra H.264 stored with NAL lengths ("avc1"), 5 frames: High 4:2:2
    // Intra, progressive and interlaced with 4 slices.
    {"h264_intra422_1080p", "-f lavfi -i testsrc=s=1920x1080:r=25:d=0.2 -c:v libx264 -pix_fmt yuv422p "
                            "-x264-params keyint=1",
     true},
    {"h264_intra422_1080i_slices", "-f lavfi -i testsrc=s=1920x1080:r=25:d=0.2 -c:v libx264 -pix_fmt yuv422p "
                                   "-x264-params keyint=1:slices=4 -flags +ildct+ilme",
     true},
    {"aac", pictures + sound + "-c:v prores_ks -profile:v 0 -c:a aac -ac 2"},
    {"imx50", "-f lavfi -i testsrc=s=720x608:r=25:d=0.4 -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M "
              "-maxrate 50M -bufsize 2000000 -g 1 -intra_vlc 1"},
    // 1080p and 1080i XDCAM HD 4:2:2 at a constant 50 Mb/s: the frame and
    // the field tags.
    {"xdcam_hd422", "-f lavfi -i testsrc=s=1920x1080:r=25:d=0.4 " + xdcam50 + "-g 12 -bf 2", true, nullptr, nullptr,
     nullptr, true},
    {"xdcam_hd422_1080i", "-f lavfi -i testsrc=s=1920x1080:r=25:d=0.4 " + xdcam50 + "-g 12 -bf 2 -flags +ildct+ilme -top 1",
     true, nullptr, nullptr, nullptr, true},
    // DVCPRO HD 720p50: 960 x 720 coded.
    {"dvcpro_hd", "-f lavfi -i testsrc=s=960x720:r=50:d=0.2 -c:v dvvideo -pix_fmt yuv422p"},
    // AVC-Intra, 5 frames: class 50 and 100 with start codes ("ai52",
    // "ai12"), class 200 as ffmpeg stores it ("avc1").
    {"avc_intra50", "-f lavfi -i testsrc=s=1440x1080:r=25:d=0.2 -c:v libx264 -avcintra-class 50 "
                    "-pix_fmt yuv420p10le",
     true},
    {"avc_intra100", "-f lavfi -i testsrc=s=1920x1080:r=25:d=0.2 -c:v libx264 -avcintra-class 100 "
                     "-pix_fmt yuv422p10le",
     true},
    {"avc_intra200", "-f lavfi -i testsrc=s=1920x1080:r=30000/1001:d=0.2 -c:v libx264 -avcintra-class 200 "
                     "-pix_fmt yuv422p10le",
     true},
};

using codecrw::why;

// Copies every track of the movie at from into a new movie at to, each
// clip made from the source's with the containment; the tracks take turns,
// a frame's worth of each at a time. "" when all went in, else what failed.
std::string copyAll(std::string const& from, std::string const& to, MediaContainment containment) {
  codecrw::Opened in(from);
  if (!in.get()) return "openReader: " + in.why();
  OpResult r;
  MediaObj* out = MediaObj::openWriter(to.c_str(), true, r, containment, fileTypeMov, nullptr, BasicIOTypes::noStripe);
  if (!out) return "openWriter: " + why(r);
  std::string failure;
  struct Copying {
    MediaClipDesc const* from;
    MediaTrackDesc* track;
    unsigned perStep;
    unsigned long long next = 0;
  };
  std::vector<Copying> tracks;
  for (unsigned t = 0; t < in->getNumTracks() && failure.empty(); ++t) {
    MediaTrackDesc const* source = in->getTrack(t);
    if (!source->getNumClips() || (source->getType() != dataTypeVideo && source->getType() != dataTypeAudio)) continue;
    MediaTrackDesc* track = out->createTrack(*source, r);
    MediaClipDesc* clip = track ? track->createClip(*source->getClip(0), containment, r) : nullptr;
    if (!clip) {
      failure = "createTrack/createClip of track " + std::to_string(t) + ": " + why(r);
      break;
    }
    // A slave clip's samples lie inside its master's (DV sound in the DV
    // frames): they arrive with the master's, as the copier has them.
    if (clip->isSlave()) continue;
    MediaClipDesc const& c = *source->getClip(0);
    // A video frame's worth of sound samples (a coded sound frame is one).
    unsigned per = 1;
    if (source->getType() == dataTypeAudio && c.getEncoding() == encodingPcm && c.getSampleRate())
      per = c.getSampleRate() / 25;
    tracks.push_back(Copying{&c, track, per});
  }
  // The source's start timecode goes with the copy, as a host copies it.
  MediaTimecode const tc = in->getTimecode();
  if (failure.empty() && tc.isValid()) {
    r = out->setTimecode(tc);
    if (!r) failure = "setTimecode: " + why(r);
  }
  out->endMorph();
  for (bool more = true; more && failure.empty();) {
    more = false;
    for (Copying& t : tracks) {
      // The samples before the first edit (the precharge) are the clip's
      // too: they come first. An AAC clip counts its priming in its length.
      MediaEditDesc const* edit = t.from->getNumEdits() ? t.from->getEdit(0) : nullptr;
      auto const* qt = dynamic_cast<QtMediaClipDesc const*>(t.from);
      unsigned long long const length = qt ? qt->sampleEnd() : (edit ? edit->getIn() : 0) + t.from->getLength();
      if (t.next >= length) continue;
      more = true;
      unsigned long long const left = length - t.next;
      codecrw::Placed p = codecrw::place(*t.from, t.next, left < t.perStep ? static_cast<unsigned>(left) : t.perStep);
      if (!p.ok) {
        failure = "getMediaOffset at " + std::to_string(t.next) + ": " + p.why;
        break;
      }
      std::string bytes = codecrw::readPlaced(*in, p.where, failure);
      if (!failure.empty()) break;
      SampleInfo info = p.where.info;
      info.setSize(static_cast<unsigned>(bytes.size()));
      MediaSampleInMovie where;
      unsigned const count = p.where.sampleCount ? p.where.sampleCount : 1;
      if (!t.track->addSamples(MediaRecordReq(t.next, count, info), where, r)) {
        failure = "addSamples at " + std::to_string(t.next) + ": " + why(r);
        break;
      }
      MediaIoBuf buffer(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
      r = out->vsWrite(where, buffer);
      if (!r) {
        failure = "vsWrite at " + std::to_string(t.next) + ": " + why(r);
        break;
      }
      t.next += count;
    }
  }
  r = out->setRecording(false);
  if (failure.empty() && !r) failure = "setRecording: " + why(r);
  r.discard();
  out->release(MediaAgent(), true);
  return failure;
}

// ffmpeg's view of a movie, following data references (a movie's option:
// a raw stream is read without it).
std::string ff(std::string const& args, bool drefs = true) {
  return vxtest::run(std::string("ffmpeg -v error ") + (drefs ? "-enable_drefs 1 " : "") + args + " 2>&1");
}
std::string probe(std::string const& path, std::string const& entries) {
  return vxtest::run("ffprobe -v error -enable_drefs 1 -show_entries " + entries + " -of csv=p=0 '" + path + "' 2>&1");
}

// The hash column of each decoded frame of the first stream of the kind,
// every frame as decoded (durations are held to the source apart).
std::vector<std::string> frameHashes(std::string const& path, char const* kind, bool drefs = true) {
  std::vector<std::string> out;
  std::string const listing =
      ff("-i '" + path + "' -map 0:" + kind + ":0 -fps_mode passthrough -f framemd5 -", drefs);
  for (std::string const& line : vxtest::linesOf(listing)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line.substr(line.rfind(',') + 1));
  }
  return out;
}

// What one ffprobe run says of a movie: each stream's fields as key=value
// (its tags under "TAG:"), the format's, every packet's size, and the
// words printed besides. A tool start costs more than the probe of a
// small movie, so everything the matrix asks of a file is asked at once.
struct Probed {
  std::vector<std::map<std::string, std::string>> streams;
  std::map<std::string, std::string> format;
  std::vector<unsigned long long> packetSizes;
  std::string words;

  // A field of every stream, "(none)" where a stream has none.
  std::vector<std::string> field(std::string const& key) const {
    std::vector<std::string> out;
    for (auto const& s : streams) {
      auto const it = s.find(key);
      out.push_back(it == s.end() ? "(none)" : it->second);
    }
    return out;
  }
  // The format's duration in seconds.
  double seconds() const {
    auto const it = format.find("duration");
    return it == format.end() ? 0 : atof(it->second.c_str());
  }
};
Probed probed(std::string const& path, std::string const& entries, std::string const& options = "-enable_drefs 1") {
  Probed p;
  // The sections open at the line; the fields of those inside a stream,
  // a packet or the format (a packet's side data) are not asked for.
  std::vector<std::string> open;
  std::map<std::string, std::string> packet;
  for (std::string const& line : vxtest::linesOf(vxtest::run("ffprobe -v error " + options + " -show_entries " +
                                                             entries + " -of default '" + path + "' 2>&1"))) {
    size_t const eq = line.find('=');
    if (line.size() > 3 && line[0] == '[' && line[1] == '/' && !open.empty() && line == "[/" + open.back() + "]") {
      if (open.size() == 1 && open.back() == "PACKET")
        p.packetSizes.push_back(strtoull(packet["size"].c_str(), nullptr, 10));
      open.pop_back();
    } else if (line.size() > 2 && line[0] == '[' && line.back() == ']' && eq == std::string::npos) {
      open.push_back(line.substr(1, line.size() - 2));
      if (open.size() == 1 && open.back() == "STREAM") p.streams.emplace_back();
      if (open.size() == 1 && open.back() == "PACKET") packet.clear();
    } else if (open.size() == 1 && eq != std::string::npos) {
      std::map<std::string, std::string>* section = open[0] == "STREAM"   ? &p.streams.back()
                                                    : open[0] == "FORMAT" ? &p.format
                                                    : open[0] == "PACKET" ? &packet
                                                                          : nullptr;
      if (section) (*section)[line.substr(0, eq)] = line.substr(eq + 1);
    } else if (open.size() < 2) {
      p.words += line + "\n";
    }
  }
  return p;
}

// What the matrix compares of a source and its copy, from one probe each.
std::string const shapeEntries =
    "stream=codec_name,codec_type,start_time,duration,codec_tag_string,field_order:stream_tags=timecode:"
    "format=duration";

// The copy decoded once for all the matrix holds of its decode: the hash of
// each picture of its first video stream (as frameHashes lists them), the
// md5 of its sound when asked for (as "-map 0:a -f md5" prints it), and the
// words of a decode of its streams (as "-f null" prints them).
struct Decoded {
  std::vector<std::string> pictures;
  std::string sound;
  std::string words;
};
Decoded decodedOnce(std::string const& path, bool withSound, std::string const& dir) {
  std::string const pictureList = dir + "/decoded.framemd5", soundSum = dir + "/decoded.md5";
  Decoded d;
  d.words = ff("-i '" + path + "' -map 0:v:0 -fps_mode passthrough -f framemd5 '" + pictureList + "' " +
               (withSound ? "-map 0:a -f md5 '" + soundSum + "' " : std::string()) + "-f null -");
  for (std::string const& line : vxtest::linesOf(vxtest::readFile(pictureList))) {
    if (line.empty() || line[0] == '#') continue;
    d.pictures.push_back(line.substr(line.rfind(',') + 1));
  }
  if (withSound) d.sound = vxtest::readFile(soundSum);
  return d;
}

// The files of a folder with their bytes' hash.
std::map<std::string, std::string> hashesIn(std::string const& dir) {
  std::map<std::string, std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string const name = e->d_name;
      if (name == "." || name == "..") continue;
      out[name] = vxtest::run("md5sum < '" + dir + "/" + name + "'");
    }
    closedir(d);
  }
  return out;
}

void PrintTo(Row const& row, std::ostream* out) { *out << row.name; }

class QtWriteMatrix : public ::testing::TestWithParam<std::tuple<Row, MediaContainment>> {};

TEST_P(QtWriteMatrix, CopyPresentsWhatTheSourcePresents) {
  Row const& row = std::get<0>(GetParam());
  MediaContainment const containment = std::get<1>(GetParam());
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  if (row.longRow && !getenv("VX_QT_LONG_ROWS")) GTEST_SKIP() << "a long row (VX_QT_LONG_ROWS)";
  if (row.knownFault && !getenv("VX_QT_KNOWN_FAULTS")) GTEST_SKIP() << row.knownFault;
  if (containment == containmentEmbedded && row.embeddedFault && !getenv("VX_QT_KNOWN_FAULTS"))
    GTEST_SKIP() << row.embeddedFault;
  if (containment == containmentByRef && row.byRefFault && !getenv("VX_QT_KNOWN_FAULTS"))
    GTEST_SKIP() << row.byRefFault;
  std::string const made = qttest::Fixtures::get().make(std::string(row.name) + ".mov", row.args + " -f mov");
  ASSERT_FALSE(made.empty());
  vxtest::TempDir dir;
  // The source sits beside the copy: a reference copy must leave it and
  // every other file it did not make as they were.
  std::string const source = dir / "source.mov", copy = dir / "copy.mov";
  vxtest::writeFile(source, vxtest::readFile(made));
  std::map<std::string, std::string> const before = hashesIn(dir.path());
  ASSERT_EQ("", copyAll(source, copy, containment));
  std::map<std::string, std::string> after = hashesIn(dir.path());
  for (auto const& [name, hash] : before) EXPECT_EQ(hash, after[name]) << name << " changed";

  // The copy's packets are asked for with its streams: their sizes are
  // its essence, held to its media data below.
  Probed const from = probed(source, shapeEntries), to = probed(copy, shapeEntries + ":packet=size");
  EXPECT_EQ(from.words, to.words);
  EXPECT_EQ(from.field("codec_name"), to.field("codec_name"));
  if (row.sameTag) {
    EXPECT_EQ(from.field("codec_tag_string"), to.field("codec_tag_string"));
    EXPECT_EQ(from.field("field_order"), to.field("field_order"));
  }
  // The timecode ffprobe reads, drop-frame included.
  EXPECT_EQ(from.field("TAG:timecode"), to.field("TAG:timecode"));
  ASSERT_EQ(from.streams.size(), to.streams.size());
  double const frame = 1.0 / 25 + 0.001;
  for (size_t i = 0; i < from.streams.size(); ++i) {
    EXPECT_NEAR(atof(from.field("start_time")[i].c_str()), atof(to.field("start_time")[i].c_str()), frame)
        << "stream " << i;
    EXPECT_NEAR(atof(from.field("duration")[i].c_str()), atof(to.field("duration")[i].c_str()), frame)
        << "stream " << i;
  }
  EXPECT_NEAR(from.seconds(), to.seconds(), frame);
  std::vector<std::string> const kinds = from.field("codec_type");
  bool const sound = std::find(kinds.begin(), kinds.end(), "audio") != kinds.end();
  Decoded const decoded = decodedOnce(copy, sound, dir.path());
  EXPECT_EQ("", decoded.words);
  EXPECT_EQ(frameHashes(source, "v"), decoded.pictures);
  if (sound) {
    EXPECT_EQ(ff("-i '" + source + "' -map 0:a -f md5 -"), decoded.sound);
  }
  {
    // A track with composition offsets starts its edit at its first
    // sample's composition time: a player then shows every picture.
    auto root = qttest::readTree(qttest::diskFile(copy));
    ASSERT_TRUE(root);
    for (unsigned n = 0;; ++n) {
      BaseQtAtom const* trak = QtAtomIO::findTrackAtom(*root, n);
      auto const* mdia = trak ? dynamic_cast<QtAtomHeader const*>(QtAtomIO::findMedia(*trak)) : nullptr;
      if (!mdia) break;
      QtSampleTable table(mdia);
      QtAtomCompTime const* ctts = table.valid() ? table.getCtts() : nullptr;
      if (!ctts || !ctts->getNumEntries() || !table.getElst() || !table.getElst()->size()) continue;
      int32_t const first = static_cast<int32_t>(ctts->getRun(0, nullptr).offset);
      EXPECT_EQ(static_cast<uint32_t>(first > 0 ? first : 0), table.getElst()->at(0).mediaTime) << "track " << n;
    }
  }
  if (containment == containmentEmbedded) {
    // Space: the media data holds the essence and what the allocation
    // leaves between chunks; the gaps are reported with the row.
    unsigned long long essence = 0, media = 0;
    for (unsigned long long size : to.packetSizes) essence += size;
    auto root = qttest::readTree(qttest::diskFile(copy));
    for (BaseQtAtom const* a = root ? root->getChild() : nullptr; a; a = a->getSibling())
      if (a->getId() == qtFourCC("mdat")) media += a->getSize() - a->getFixedSize();
    ASSERT_GE(media, essence);
    RecordProperty("mdat_gap_bytes", std::to_string(media - essence));
    RecordProperty("essence_bytes", std::to_string(essence));
    std::printf("%s: essence %llu bytes, media data %llu bytes, gaps %.2f%%\n", row.name, essence, media,
                100.0 * static_cast<double>(media - essence) / static_cast<double>(essence));
  }
  if (system("command -v mediainfo >/dev/null 2>&1") == 0) {
    std::string const info = vxtest::run("mediainfo '" + copy + "' 2>&1; echo rc=$?");
    EXPECT_TRUE(vxtest::contains(info, "rc=0")) << info;
  }
}

// A row's name and its containment.
template <class R>
std::string rowName(::testing::TestParamInfo<std::tuple<R, MediaContainment>> const& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == containmentEmbedded ? "_embedded" : "_byref");
}

// Each row, embedded and by reference.
template <class R, size_t N>
auto eachContainment(R const (&table)[N]) {
  return ::testing::Combine(::testing::ValuesIn(table), ::testing::Values(containmentEmbedded, containmentByRef));
}

INSTANTIATE_TEST_SUITE_P(Rows, QtWriteMatrix, eachContainment(rows), rowName<Row>);

// DV25 and DV50 whose sound lies inside the frames, as ffmpeg's raw DV
// holds it: the copy has the pictures and a sound track read from the same
// frames, and presents what the source presents (DV50's four channels are
// one track in a movie, two stereo streams in raw DV: the first pair is
// compared).
TEST(QtWriteMatrixDvSound, SoundInsideTheFramesIsCopied) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (char const* pixels : {"yuv420p", "yuv422p"}) {
    std::string const name = std::string("dvsound_") + pixels + ".dv";
    std::string const made = qttest::Fixtures::get().make(
        name, "-f lavfi -i testsrc=s=720x576:r=25:d=0.4 -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=0.4 "
              "-c:v dvvideo -pix_fmt " + std::string(pixels) + " -c:a pcm_s16le -ac 2 -f dv");
    ASSERT_FALSE(made.empty());
    for (MediaContainment containment : {containmentEmbedded, containmentByRef}) {
      SCOPED_TRACE(std::string(pixels) + (containment == containmentEmbedded ? " embedded" : " by reference"));
      vxtest::TempDir dir;
      std::string const source = dir / "source.dv", copy = dir / "copy.mov";
      vxtest::writeFile(source, vxtest::readFile(made));
      std::map<std::string, std::string> const before = hashesIn(dir.path());
      ASSERT_EQ("", copyAll(source, copy, containment));
      std::map<std::string, std::string> after = hashesIn(dir.path());
      for (auto const& [file, hash] : before) EXPECT_EQ(hash, after[file]) << file << " changed";
      std::string const types = probe(copy, "stream=codec_type");
      EXPECT_TRUE(vxtest::contains(types, "video") && vxtest::contains(types, "audio")) << types;
      EXPECT_EQ(frameHashes(source, "v", false), frameHashes(copy, "v"));
      EXPECT_EQ(ff("-i '" + source + "' -map 0:a:0 -f md5 -", false), ff("-i '" + copy + "' -map 0:a:0 -f md5 -"));
      for (std::string const& line : vxtest::linesOf(probe(copy, "stream=duration"))) {
        if (!line.empty()) {
          EXPECT_NEAR(atof(line.c_str()), 0.4, 1.0 / 25 + 0.001) << line;
        }
      }
      EXPECT_EQ("", ff("-i '" + copy + "' -f null -"));
      if (system("command -v mediainfo >/dev/null 2>&1") == 0) {
        std::string const info = vxtest::run("mediainfo '" + copy + "' 2>&1; echo rc=$?");
        EXPECT_TRUE(vxtest::contains(info, "rc=0")) << info;
      }
    }
  }
}

// Intra H.264 from x264 as a raw Annex B stream: a 4-byte start code before
// the parameter sets and 3-byte ones before the SEI and every slice. A
// sample keeps the size it was placed with when its units get their 4-byte
// lengths from the room of the parameter sets the "avcC" holds and of the
// delimiters (what is left over becomes filler); where that room is too
// small (tens of slices, a slice per macroblock, parameter sets too large
// to be left out) the picture is placed again at the size it takes.
struct AnnexBRow {
  char const* name;
  std::string args;       // ffmpeg's inputs and options for the raw stream
  char const* profile;    // the stream's profile, as ffprobe names it
};

std::string const intraPictures = "-f lavfi -i testsrc=s=320x240:r=25:d=0.2 -c:v libx264 ";

AnnexBRow const annexBRows[] = {
    {"x264_intra422_10bit", intraPictures + "-pix_fmt yuv422p10le -x264-params keyint=1", "High 4:2:2 Intra"},
    {"x264_intra420_8bit", intraPictures + "-pix_fmt yuv420p -x264-params keyint=1", "High"},
    // Delimiters, and four slices behind 3-byte start codes, interlaced.
    {"x264_intra422_slices_aud", intraPictures + "-pix_fmt yuv422p -x264-params keyint=1:slices=4:aud=1 "
                                                 "-flags +ildct+ilme",
     "High 4:2:2 Intra"},
    // 32 and 64 slices a picture: more bytes than the parameter sets free.
    {"x264_intra_slices32", intraPictures + "-pix_fmt yuv420p -x264-params keyint=1:slices=32", "High"},
    {"x264_intra_slices64", "-f lavfi -i testsrc=s=640x480:r=25:d=0.12 -c:v libx264 -pix_fmt yuv420p "
                            "-x264-params keyint=1:slices=64",
     "High"},
    // 128 slices a picture: 128 more bytes than the parameter sets free.
    {"x264_intra_slice_per_mb", "-f lavfi -i testsrc=s=256x128:r=25:d=0.12 -c:v libx264 -pix_fmt yuv420p "
                                "-x264-params keyint=1:slice-max-mbs=1:threads=1",
     "High"},
    // Custom scaling lists make a PPS of 176 bytes.
    {"x264_intra_scaling_lists",
     intraPictures + "-pix_fmt yuv420p -x264-params keyint=1:slices=4:cqm4=16,17,18,19,20,21,22,23,24,25,26,27,28,"
                     "29,30,31:cqm8=16,23,30,37,44,51,18,25,32,39,46,53,20,27,34,41,48,55,22,29,36,43,50,17,24,31,38,"
                     "45,52,19,26,33,40,47,54,21,28,35,42,49,16,23,30,37,44,51,18,25,32,39,46,53,20,27,34,41,48,55,22,"
                     "29,36,43,50,17",
     "High"},
};

// What ffprobe says of the stream when it decodes it (the frames it counts
// as "nb_read_frames"), in one run.
Probed counted(std::string const& path, std::string const& entries, bool drefs) {
  return probed(path, entries, drefs ? "-enable_drefs 1 -count_frames" : "-count_frames");
}

void PrintTo(AnnexBRow const& row, std::ostream* out) { *out << row.name; }

class QtAnnexBCopy : public ::testing::TestWithParam<std::tuple<AnnexBRow, MediaContainment>> {};

TEST_P(QtAnnexBCopy, IntraStreamIsStoredWithNalLengths) {
  AnnexBRow const& row = std::get<0>(GetParam());
  MediaContainment const containment = std::get<1>(GetParam());
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const made = qttest::Fixtures::get().make(std::string(row.name) + ".h264", row.args + " -f h264");
  ASSERT_FALSE(made.empty());
  // The fixture is what the row says: the profile, and 3-byte start codes.
  // Its frames are counted in the same run.
  Probed const source = counted(made, "stream=profile,nb_read_frames", false);
  ASSERT_EQ(std::vector<std::string>{row.profile}, source.field("profile"));
  ASSERT_EQ("", source.words);
  std::string const bytes = vxtest::readFile(made);
  bool shortCode = false;
  for (size_t at = bytes.find(std::string("\0\0\1", 3)); at != std::string::npos && !shortCode;
       at = bytes.find(std::string("\0\0\1", 3), at + 1))
    shortCode = at > 0 && bytes[at - 1] != 0;
  ASSERT_TRUE(shortCode);
  vxtest::TempDir dir;
  std::string const copy = dir / "copy.mov";
  std::string failure;
  {
    vxtest::LogCapture log;
    failure = copyAll(made, copy, containment);
    EXPECT_EQ("", log.text());
  }
  ASSERT_EQ("", failure);
  Probed const stored = counted(copy, "stream=codec_name,profile,codec_tag_string,nb_read_frames:format=duration", true);
  ASSERT_EQ(1u, stored.streams.size());
  EXPECT_EQ("h264," + std::string(row.profile) + ",avc1",
            stored.field("codec_name")[0] + "," + stored.field("profile")[0] + "," +
                stored.field("codec_tag_string")[0]);
  std::string const frames = source.field("nb_read_frames")[0];
  EXPECT_EQ(source.words, stored.words);
  EXPECT_EQ(frames, stored.field("nb_read_frames")[0]);
  EXPECT_NEAR(atof(frames.c_str()) / 25, stored.seconds(), 1.0 / 25 + 0.001);
  Decoded const copied = decodedOnce(copy, false, dir.path());
  EXPECT_EQ("", copied.words);
  std::vector<std::string> const decoded = frameHashes(made, "v", false);
  EXPECT_EQ(static_cast<size_t>(atoi(frames.c_str())), decoded.size());
  EXPECT_EQ(decoded, copied.pictures);
  if (system("command -v mediainfo >/dev/null 2>&1") == 0) {
    std::string const info = vxtest::run("mediainfo --Inform='Video;%Format%' '" + copy + "' 2>&1; echo rc=$?");
    EXPECT_EQ("AVC\nrc=0\n", info);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, QtAnnexBCopy, eachContainment(annexBRows), rowName<AnnexBRow>);

}  // namespace qtwritematrix_test
