// Movies read whole: the reader constructor's refusals, tracks and clips
// assembled from movies made by ffmpeg compared with ffprobe, the GOP
// structure found by looking, the links of timecode tracks and the
// corrections of old movies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/fsfileio.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "mediatimecode.h"
#include "qtassembly_testutil.h"
#include "qtread_testutil.h"
#include "qtatoms/qtatoms_testutil.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtmovieproto.h"
#include "userdata/userdatakey.h"
#include "userdata/userdatavalue.h"
#include "vxtest.h"

namespace qtassembletracks_test {

using namespace qtassemblytest;
using namespace qtreadtest;

struct ObjDeleter {
  void operator()(QuicktimeMediaObj* obj) const {
    if (!obj) return;
    obj->setCacheId(OsPathId(0));
    obj->release();
    obj->release();
  }
};
using ObjPtr = std::unique_ptr<QuicktimeMediaObj, ObjDeleter>;

// The reader constructor over the tree read from a file, as the opener
// calls it.
ObjPtr readerOf(AutoRefPtr<BasicFileIO> file) {
  QtAtomRoot* root = QtAtomIO(file).readTree();
  if (!root) return ObjPtr();
  return ObjPtr(new QuicktimeMediaObj(file, root, 0, QuicktimeMediaObj::OpenAsReader()));
}

// The opener, through the registered entry point.
ObjPtr openFile(std::string const& path) {
  OpResult r;
  MediaObj* obj = QuicktimeMediaObj::openReader(qttest::diskFile(path), r);
  EXPECT_TRUE(r.success() || obj == nullptr);
  r.discard();
  return ObjPtr(static_cast<QuicktimeMediaObj*>(obj));
}

std::string fixture(char const* name, char const* args) { return qttest::Fixtures::get().make(name, args); }

unsigned uintValue(UserDataSet const* set, UserDataEnum::KeyKind kind, bool* found) {
  auto const* v = set ? dynamic_cast<ElemUdv<unsigned> const*>(set->getValue(kind)) : nullptr;
  *found = v != nullptr;
  return v ? v->getDataRef() : 0;
}

// One stream's facts as ffprobe gives them.
struct StreamFacts {
  std::string codecType;
  unsigned width = 0, height = 0;
  unsigned long long frames = 0;
  std::string timeBase;
  unsigned rateNum = 0, rateDen = 0;   // the frame rate
  std::string encoder;                 // the compressor name ffmpeg stored
};

StreamFacts probeStream(std::string const& path, unsigned index) {
  StreamFacts f;
  std::string const out = vxtest::run("ffprobe -v error -select_streams " + std::to_string(index) +
                                      " -show_entries stream=codec_type,width,height,nb_frames,time_base,r_frame_rate:"
                                      "stream_tags=encoder -of default=nw=1 '" + path + "'");
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    size_t const eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string const k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "codec_type") f.codecType = v;
    else if (k == "width") f.width = static_cast<unsigned>(std::stoul(v));
    else if (k == "height") f.height = static_cast<unsigned>(std::stoul(v));
    else if (k == "nb_frames") f.frames = std::stoull(v);
    else if (k == "time_base") f.timeBase = v;
    else if (k == "r_frame_rate") sscanf(v.c_str(), "%u/%u", &f.rateNum, &f.rateDen);
    else if (k == "TAG:encoder") f.encoder = v;
  }
  return f;
}

// What the clip's lookup says of the clip's sample i, as "offset/size"
// chunks joined by " "; i counts from the edit's in-point, or from the
// clip's first sample when fromEdit is false.
std::string chunksOf(MediaClipDesc const& clip, unsigned long long i, unsigned count = 1, bool fromEdit = true) {
  MediaSampleDesc d;
  OpResult r;
  MediaEditDesc const* e = clip.getEdit(0);
  long long const sample = static_cast<long long>((e && fromEdit ? e->getIn() : 0) + i);
  bool const ok = clip.getLookup()->getMediaOffset(MediaPlayReq(sample, count, MediaAgent(), false), d, r);
  r.discard();
  if (!ok) return "none";
  std::string s = d.hasPrefix() ? "prefix " + std::to_string(d.prefixSize) + " " : "";
  for (unsigned c = 0; c < d.numChunks; ++c)
    s += (c ? " " : "") + std::to_string(static_cast<long long>(d.chunks[c].offset)) + "/" +
         std::to_string(d.chunks[c].size);
  return s;
}

// What ffprobe's packet should look like through the lookup.
std::string expectedChunks(Packet const& p, MediaEncodingType encoding, unsigned spsPps) {
  long long const pos = static_cast<long long>(p.pos);
  if (encoding == encodingAac) return "prefix 7 " + std::to_string(pos) + "/" + std::to_string(p.size);
  if (encoding == encodingAvc && p.key)
    return "prefix " + std::to_string(spsPps) + " " + std::to_string(pos) + "/" + std::to_string(p.size);
  return std::to_string(pos) + "/" + std::to_string(p.size);
}

// What every trimmed movie's picture clip shows: it starts at the cut's key
// frame, its edit's in point is the packets ffprobe discards (its
// precharge), its length counts every packet, and its first sample and its
// first shown one lie where ffprobe finds them. obj gets the movie and
// discarded the packets before the edit.
void expectTrimmedPictures(std::string const& cut, ObjPtr& obj, unsigned long long& discarded) {
  std::vector<Packet> const packets = packetsOf(cut, "v");
  discarded = 0;
  for (Packet const& p : packets) discarded += p.discarded;
  ASSERT_TRUE(!packets.empty() && packets[0].key);
  obj = openFile(cut);
  ASSERT_TRUE(obj);
  QtMediaTrackDesc& video = *obj->getNativeTrack(0);
  MediaClipDesc const& clip = *video.getClip(0);
  ASSERT_EQ(1u, clip.getNumEdits());
  EXPECT_EQ(discarded, clip.getEdit(0)->getIn());
  EXPECT_EQ(discarded, video.getPrecharge());
  EXPECT_EQ(packets.size(), clip.getLength());
  for (unsigned long long sample : {0ull, discarded}) {
    MediaSampleInMovie where;
    OpResult r;
    ASSERT_TRUE(clip.getMediaOffset(MediaPlayReq(static_cast<long long>(sample), 1, MediaAgent(), false), where, r))
        << sample;
    EXPECT_EQ(packets[sample].pos, where.chunks[0].offset) << sample;
    if (sample == 0) {
      EXPECT_EQ(codingI, where.info.getEncoding());
    }
  }
}

}  // namespace qtassembletracks_test


// A tree that makes no movie leaves the object unassembled, without its
// tree, and the message names the file.
TEST(QtAssembleTracks, TreesThatMakeNoMovie) {
  using namespace qtassembletracks_test;
  struct Row {
    char const* what;
    std::string bytes;
  } const rows[] = {
      {"no movie atom", atom("free", std::string(16, 'x')) + atom("mdat", std::string(32, 'y'))},
      {"only a text track", [] {
         Trak t;
         t.handler = "text";
         t.descs = descEntry("text", std::string(8, '\0'));
         return movieBytes({t});
       }()},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::LogCapture log;
    ObjPtr obj = readerOf(qttest::memFile(r.bytes, "refused.mov"));
    ASSERT_TRUE(obj);
    EXPECT_FALSE(obj->isAssembled());
    EXPECT_EQ(nullptr, obj->getRootLocked());
    EXPECT_FALSE(obj->isModified());
    EXPECT_EQ(1u, log.count("refused.mov: can't assemble movie from atoms\n")) << log.text();
  }
}

// A movie atom without tracks is an empty movie, as ffprobe takes it: it
// opens with no track and no length, quietly.
TEST(QtAssembleTracks, AMovieWithoutTracksOpensEmpty) {
  using namespace qtassembletracks_test;
  vxtest::LogCapture log;
  ObjPtr obj = readerOf(qttest::memFile(movieBytes({}), "empty.mov"));
  ASSERT_TRUE(obj);
  EXPECT_TRUE(obj->isAssembled());
  EXPECT_EQ(0u, obj->getNumTracks());
  EXPECT_EQ(0u, obj->getDesc().getLength());
  EXPECT_NE(nullptr, obj->getRootLocked());
  EXPECT_EQ("", log.text());
}

// Movies made by ffmpeg open through the registered reader: tracks, picture
// sizes, lengths and compressor names as ffprobe sees them, and every
// sample where ffprobe finds its packet.
TEST(QtAssembleTracks, FfmpegMoviesMatchFfprobe) {
  using namespace qtassembletracks_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  struct Row {
    char const* name;
    char const* args;
    std::vector<MediaEncodingType> encodings;
    std::vector<MediaDataType> types;
    unsigned pcmBytes;        // bytes of one PCM sample of the last track; 0: not PCM
  } const rows[] = {
      {"mpegpcm.mov",
       "-f lavfi -i testsrc=s=64x48:r=25 -f lavfi -i sine=r=48000 -t 1 -c:v mpeg2video -pix_fmt yuv422p -tag:v xd5c -g 12 -bf 2 -c:a pcm_s16le -ac 1",
       {encodingMpeg, encodingPcm}, {dataTypeVideo, dataTypeAudio}, 2},
      {"avcaac.mov",
       "-f lavfi -i testsrc=s=160x120:r=25 -f lavfi -i sine=r=48000 -t 1 -c:v libx264 -bf 2 -g 12 -c:a aac -b:a 64k -ac 1",
       {encodingAvc, encodingAac}, {dataTypeVideo, dataTypeAudio}, 0},
      {"prores.mov", "-f lavfi -i testsrc=s=128x96:r=25 -t 0.4 -c:v prores_ks -profile:v 2",
       {encodingProres}, {dataTypeVideo}, 0},
      // AVC with its parameter sets in "avcC", AAC behind a priming edit and
      // a timecode track, which is no track of the object (one second is
      // enough: two GOPs).
      {"h264.mov",
       "-f lavfi -i testsrc=size=1280x720:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v libx264 -bf 2 -g 12 "
       "-c:a aac -timecode 01:00:00:00",
       {encodingAvc, encodingAac}, {dataTypeVideo, dataTypeAudio}, 0},
      // DNxHD in "AVdn" with its "ARES" and "pasp" atoms (five frames of
      // 1080 lines are enough).
      {"dnx.mov", "-f lavfi -i testsrc=size=1920x1080:rate=25 -t 0.2 -c:v dnxhd -b:v 36M -pix_fmt yuv422p",
       {encodingDnxhd}, {dataTypeVideo}, 0},
      {"apch.mov", "-f lavfi -i testsrc=s=128x96:r=25 -t 0.4 -c:v prores_ks -profile:v 3",
       {encodingProres}, {dataTypeVideo}, 0},
      {"paldv.mov",
       "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.4 -target pal-dv -f mov "
       "-c:v dvvideo -c:a pcm_s16le",
       {encodingDv, encodingPcm}, {dataTypeVideo, dataTypeAudio}, 4},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = fixture(row.name, row.args);
    ASSERT_FALSE(path.empty());
    vxtest::LogCapture log;
    ObjPtr obj = openFile(path);
    ASSERT_TRUE(obj);
    ASSERT_TRUE(obj->isAssembled());
    EXPECT_FALSE(obj->isModified());
    ASSERT_EQ(row.encodings.size(), obj->getNumTracks());
    // ffprobe lists a timecode track as data; the object has no track for it.
    std::string const types =
        vxtest::run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + path + "'");
    EXPECT_EQ(obj->getNumTracks(), vxtest::countOf(types, "video") + vxtest::countOf(types, "audio")) << types;
    unsigned const spsPps = avcParameterBytes(vxtest::readFile(path));
    unsigned long long longest = 0;
    for (unsigned t = 0; t < obj->getNumTracks(); ++t) {
      SCOPED_TRACE(t);
      QtMediaTrackDesc* track = obj->getNativeTrack(t);
      StreamFacts const f = probeStream(path, t);
      ASSERT_EQ(1u, track->getNumClips());
      MediaClipDesc const& clip = *track->getClip(0);
      EXPECT_EQ(row.encodings[t], clip.getEncoding());
      // Intra clips are their own anchors.
      EXPECT_EQ(clip.getSequenceCoding() == sequenceIntra, track->getQtClip(0)->isSelfAnchored());
      EXPECT_EQ(row.types[t], track->getType());
      EXPECT_EQ(f.codecType, row.types[t] == dataTypeVideo ? "video" : "audio");
      EXPECT_EQ("1/" + std::to_string(clip.getSampleRate()), f.timeBase);
      // An AAC clip holds every packet, its priming first: a host reading
      // from sample 0 to the clip's length gets all of them.
      bool const aac = clip.getEncoding() == encodingAac;
      std::vector<Packet> const packets = aac ? packetsOf(path, std::to_string(t)) : shownPacketsOf(path, std::to_string(t));
      bool const pcm = clip.getEncoding() == encodingPcm;
      unsigned long long samples = 0;
      for (Packet const& p : packets) samples += pcm ? p.size / row.pcmBytes : 1;
      EXPECT_EQ(samples, clip.getLength());
      if (row.types[t] == dataTypeVideo) {
        EXPECT_EQ(f.width, track->getWidth());
        EXPECT_EQ(f.height, track->getHeight());
        // 25 frames a second in movie ticks.
        EXPECT_EQ(clip.getLength() * obj->getDesc().timeScale / 25, track->getLength());
        // The frame rate as the clip's media rate and ticks per frame.
        ASSERT_NE(0u, f.rateNum);
        EXPECT_EQ(static_cast<unsigned long long>(clip.getSampleRate()) * f.rateDen,
                  static_cast<unsigned long long>(clip.getTicksPerSample()) * f.rateNum);
        auto const* name =
            dynamic_cast<UserDataString const*>(track->getUserData()->getValue("moov.trak.compressorName"));
        ASSERT_NE(nullptr, name);
        EXPECT_EQ(f.encoder, name->getValue());
        EXPECT_TRUE(track->getUserData()->hasAttributes(StringKey("moov.trak.compressorName"),
                                                        UserDataEnum::softAttribute));
      }
      // AAC: the priming frames before the edit (the packets ffprobe does
      // not show) are the clip's precharge, placed where ffprobe finds them.
      if (aac) {
        std::vector<Packet> const all = packetsOf(path, std::to_string(t));
        std::vector<Packet> const shown = shownPacketsOf(path, std::to_string(t));
        ASSERT_GT(all.size(), shown.size());
        ASSERT_EQ(all.size() - shown.size(), clip.getEdit(0)->getIn());
        EXPECT_EQ(shown.size(), clip.getEdit(0)->getLength());
        for (size_t i = 0; i < all.size() - shown.size(); ++i) {
          MediaSampleDesc d;
          OpResult r;
          ASSERT_TRUE(clip.getLookup()->getMediaOffset(MediaPlayReq(static_cast<long long>(i), 1, MediaAgent(), false),
                                                       d, r))
              << vxtest::textOf(r);
          ASSERT_EQ(1u, d.numChunks);
          std::string const placed = (d.hasPrefix() ? "prefix " + std::to_string(d.prefixSize) + " " : "") +
                                     std::to_string(static_cast<long long>(d.chunks[0].offset)) + "/" +
                                     std::to_string(d.chunks[0].size);
          EXPECT_EQ(expectedChunks(all[i], encodingAac, 0), placed);
        }
      }
      // AAC: the track lasts what its edit presents, ffprobe's duration.
      if (aac) {
        double const seconds = std::stod(vxtest::run("ffprobe -v error -select_streams " + std::to_string(t) +
                                                     " -show_entries stream=duration -of csv=p=0 '" + path + "'"));
        double const ts = obj->getDesc().timeScale;
        EXPECT_NEAR(seconds * ts, static_cast<double>(track->getLength()), 0.5);
      }
      longest = std::max(longest, track->getLength());
      unsigned long long at = 0;
      for (size_t i = 0; i < packets.size(); ++i) {
        unsigned const count = pcm ? packets[i].size / row.pcmBytes : 1;
        ASSERT_EQ(expectedChunks(packets[i], clip.getEncoding(), spsPps), chunksOf(clip, at, count, !aac))
            << "packet " << i;
        at += count;
      }
    }
    // The timecode track, when there is one, is linked to the video: the
    // movie's timecode is its start.
    if (vxtest::countOf(types, "data")) {
      EXPECT_TRUE(obj->getTimecode().isValid());
      EXPECT_EQ(1u, obj->getTimecode().hour());
    }
    // The movie is no longer than its longest track.
    EXPECT_LE(obj->getDesc().getLength(), longest);
    EXPECT_GT(obj->getDesc().getLength(), 0u);
    EXPECT_EQ("", log.text());
  }
}

// AAC movies of ffmpeg at several lengths, sound rates and picture rates:
// the clip holds every packet ffprobe lists from sample 0, the priming
// first and the short last one too (each placed where ffprobe finds it),
// nothing past them, and the track lasts what its edit presents.
TEST(QtAssembleTracks, AacClipsHoldEveryPacket) {
  using namespace qtassembletracks_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  struct Row {
    char const* name;
    char const* args;
  } const rows[] = {
      // 432 packets, the last of 680 samples.
      {"aac441-10s.mp4", "-f lavfi -i testsrc=s=128x72:r=25 -f lavfi -i sine=r=44100 -t 10 -c:v libx264 -g 25 "
                         "-c:a aac -b:a 32k"},
      // 142 packets at 59.94 Hz.
      {"aac48-5994.mp4", "-f lavfi -i testsrc=s=128x72:r=60000/1001 -f lavfi -i sine=r=48000 -t 3 -c:v libx264 "
                         "-c:a aac -b:a 32k"},
      {"aac441-2398.mov", "-f lavfi -i testsrc=s=128x72:r=24000/1001 -f lavfi -i sine=r=44100 -t 2.3 -c:v libx264 "
                          "-bf 2 -c:a aac -b:a 32k"},
      {"aac48-2997-2ch.mov", "-f lavfi -i testsrc=s=128x72:r=30000/1001 -f lavfi -i sine=r=48000 -t 1.37 -c:v "
                             "libx264 -c:a aac -ac 2 -b:a 64k"},
      // Sound alone, and sound that ends inside the last picture.
      {"aac32.m4a", "-f lavfi -i sine=r=32000 -t 1.37 -c:a aac -b:a 32k"},
      {"aac48-short.mp4", "-f lavfi -i testsrc=s=128x72:r=25:d=1 -f lavfi -i sine=r=48000:d=0.97 -c:v libx264 "
                          "-c:a aac -b:a 32k"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = fixture(row.name, row.args);
    ASSERT_FALSE(path.empty());
    ObjPtr obj = openFile(path);
    ASSERT_TRUE(obj);
    bool seen = false;
    for (unsigned t = 0; t < obj->getNumTracks(); ++t) {
      QtMediaTrackDesc* track = obj->getNativeTrack(t);
      MediaClipDesc const& clip = *track->getClip(0);
      if (clip.getEncoding() != encodingAac) continue;
      seen = true;
      std::vector<Packet> const packets = packetsOf(path, std::to_string(t));
      ASSERT_EQ(packets.size(), clip.getLength());
      ASSERT_EQ(1u, clip.getNumEdits());
      EXPECT_EQ(packets.size(), clip.getEdit(0)->getOut());
      EXPECT_EQ(expectedChunks(packets.front(), encodingAac, 0), chunksOf(clip, 0, 1, false));
      EXPECT_EQ(expectedChunks(packets.back(), encodingAac, 0), chunksOf(clip, packets.size() - 1, 1, false));
      EXPECT_EQ("none", chunksOf(clip, packets.size(), 1, false));
      double const seconds = std::stod(vxtest::run("ffprobe -v error -select_streams " + std::to_string(t) +
                                                   " -show_entries stream=duration -of csv=p=0 '" + path + "'"));
      EXPECT_NEAR(seconds * obj->getDesc().timeScale, static_cast<double>(track->getLength()), 0.5);
    }
    EXPECT_TRUE(seen);
  }
}

// The GOP of MPEG movies is found by looking at the first frames: I B B P
// B B P B B I stores two B and two P pictures as soft values and leaves
// clean user data clean; a GOP of 40 (longer than 30 frames, which a scan
// of old did not reach) stores its first B run and its 13 P pictures, and
// a movie of one GOP what follows its I picture. Long-GOP tracks get a
// decode delay.
TEST(QtAssembleTracks, GopFoundByLooking) {
  using namespace qtassembletracks_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  struct Row {
    char const* name;
    char const* args;
    bool stored;
    unsigned b, p;
  } const rows[] = {
      {"gop9.mov",
       "-f lavfi -i testsrc=s=64x48:r=25 -t 1.6 -c:v mpeg2video -pix_fmt yuv422p -tag:v xd5c -g 9 -bf 2 -sc_threshold "
       "1000000000",
       true, 2, 2},
      {"gop40.mov",
       "-f lavfi -i testsrc=s=64x48:r=25 -t 2.4 -c:v mpeg2video -pix_fmt yuv422p -tag:v xd5c -g 40 -bf 2 "
       "-sc_threshold 1000000000",
       true, 2, 13},
      {"gop1only.mov",
       "-f lavfi -i testsrc=s=64x48:r=25 -t 1.2 -c:v mpeg2video -pix_fmt yuv422p -tag:v xd5c -g 300 -bf 2 "
       "-sc_threshold 1000000000",
       true, 2, 10},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = fixture(row.name, row.args);
    ASSERT_FALSE(path.empty());
    ObjPtr obj = openFile(path);
    ASSERT_TRUE(obj);
    QtMediaTrackDesc* track = obj->getNativeTrack(0);
    ASSERT_NE(nullptr, track);
    UserDataSet const* set = track->getUserData();
    ASSERT_NE(nullptr, set);
    bool bFound = false, pFound = false, delayFound = false;
    unsigned const b = uintValue(set, UserDataEnum::bPictCountKeyKind, &bFound);
    unsigned const p = uintValue(set, UserDataEnum::pPictCountKeyKind, &pFound);
    unsigned const delay = uintValue(set, UserDataEnum::decodeDelayKeyKind, &delayFound);
    EXPECT_EQ(row.stored, bFound);
    EXPECT_EQ(row.stored, pFound);
    EXPECT_EQ(row.b, b);
    EXPECT_EQ(row.p, p);
    if (row.stored) {
      EXPECT_TRUE(set->hasAttributes(KnownKey(UserDataEnum::bPictCountKeyKind), UserDataEnum::softAttribute));
      EXPECT_TRUE(set->hasAttributes(KnownKey(UserDataEnum::pPictCountKeyKind), UserDataEnum::softAttribute));
    }
    // Every one of these is long GOP: a decode delay of at least one frame.
    EXPECT_TRUE(delayFound);
    EXPECT_GE(delay, 1u);
    EXPECT_FALSE(set->isDirty());
    EXPECT_FALSE(obj->isModified());
  }
}

// The decode delay of H.264 comes from the order its pictures are shown in:
// x264 movies without B-frames, with B-frames and with a B-pyramid give
// what ffprobe reports as the stream's reorder delay, and all are long GOP.
TEST(QtAssembleTracks, AvcDecodeDelayFromThePictureOrder) {
  using namespace qtassembletracks_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  struct Row {
    char const* name;
    char const* args;
  } const rows[] = {
      {"x264nob.mov", "-f lavfi -i testsrc=s=64x48:r=25 -t 1 -c:v libx264 -bf 0 -g 12"},
      {"x264b1.mov", "-f lavfi -i testsrc=s=64x48:r=25 -t 1 -c:v libx264 -bf 1 -g 12"},
      {"x264pyramid.mov", "-f lavfi -i testsrc=s=64x48:r=25 -t 1 -c:v libx264 -bf 3 -b_strategy 0 -g 12"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = fixture(row.name, row.args);
    ASSERT_FALSE(path.empty());
    unsigned const want = static_cast<unsigned>(
        atoi(vxtest::run("ffprobe -v error -select_streams v:0 -show_entries stream=has_b_frames -of csv=p=0 '" +
                         path + "'").c_str()));
    ObjPtr obj = openFile(path);
    ASSERT_TRUE(obj);
    QtMediaTrackDesc* track = obj->getNativeTrack(0);
    ASSERT_NE(nullptr, track);
    EXPECT_EQ(want, track->get(MediaPropertyEnum::decodeDelay).value());
    ASSERT_NE(nullptr, track->getClip(0));
    EXPECT_EQ(sequenceLongGop, track->getClip(0)->getSequenceCoding());
  }
}

// A track is linked to the tracks its "tref" names that exist; without a
// "tref" a video track is linked to the first timecode track with clips,
// and other tracks to none.
TEST(QtAssembleTracks, TimecodeLinks) {
  using namespace qtassembletracks_test;
  auto trefOf = [](std::vector<unsigned> ids) {
    std::string body;
    for (unsigned id : ids) body += be(id, 4);
    return atom("tref", atom("tmcd", body));
  };
  Trak video;
  video.id = 1;
  video.descs = videoDesc("xd5c", 720, 576);
  Trak sound;
  sound.id = 2;
  sound.handler = "soun";
  sound.descs = soundDesc("twos", 1, 16, 48000);
  sound.mediaScale = 48000;
  sound.ticks = 1;
  sound.samples = 1920;
  sound.runs = {{1, 1920, 1}};
  sound.fixedSize = 2;
  Trak tc1 = timecodeTrak(3);
  Trak tc2 = tc1;
  tc2.id = 4;
  struct Row {
    char const* what;
    std::string videoTref;          // empty: none
    std::vector<unsigned> linked;   // track ids of the video track's links
  } const rows[] = {
      {"no tref: the first timecode track", "", {3}},
      {"a tref naming the second", trefOf({4}), {4}},
      {"a tref naming a missing track and the first", trefOf({9, 3}), {3}},
      {"a tref naming none", trefOf({}), {}},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Trak v = video;
    v.extra = r.videoTref;
    std::unique_ptr<QtAtomRoot> root = qttest::readBytes(movieBytes({v, sound, tc1, tc2}));
    ASSERT_TRUE(root);
    OpResult res;
    ObjPtr obj(static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, res)));
    QtMovieProto movie(obj->getDesc(), root.get());
    ASSERT_EQ(4u, movie.getTracks().size());
    std::vector<unsigned> ids;
    for (auto const& link : qtTrackLinks(movie, movie.getTracks()[0])) {
      EXPECT_EQ(qtFourCC("tmcd"), link.first);
      ids.push_back(link.second->m_tkhd->getTrackId());
    }
    EXPECT_EQ(r.linked, ids);
    EXPECT_TRUE(qtTrackLinks(movie, movie.getTracks()[1]).empty());
  }
}

// The framework opens QuickTime movies with this reader, by suffix, and
// an ISO file whatever its suffix says (an iPod ".m4v" is no raw MPEG-4
// stream, which the suffix names).
TEST(QtAssembleTracks, ThroughTheFramework) {
  using namespace qtassembletracks_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  struct Row {
    char const* name;
    char const* args;
    unsigned tracks;
  } const rows[] = {
      {"framework.mov", "-f lavfi -i testsrc=s=64x48:r=25 -t 0.4 -c:v prores_ks -profile:v 2", 1},
      {"framework-avc.mov",
       "-f lavfi -i testsrc=s=64x48:r=25 -f lavfi -i sine=r=48000 -t 0.4 -c:v libx264 -c:a aac -ac 1", 2},
      {"framework-ipod.m4v",
       "-f lavfi -i testsrc=s=64x48:r=25 -f lavfi -i sine=r=48000 -t 0.4 -c:v libx264 -c:a aac -ac 1 -f ipod", 2},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = fixture(row.name, row.args);
    ASSERT_FALSE(path.empty());
    OpResult r;
    MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
    ASSERT_NE(nullptr, obj) << (r.getNote() ? r.getNote()->getMessage() : "");
    EXPECT_NE(nullptr, dynamic_cast<QuicktimeMediaObj*>(obj));
    EXPECT_EQ(fileTypeMov, obj->getDesc().fileType);
    EXPECT_EQ(row.tracks, obj->getNumTracks());
    EXPECT_FALSE(obj->getDesc().writable);
    obj->setCacheId(OsPathId(0));
    obj->release();
  }
}

// Two threads looking up the samples of one clip share its cursor under
// the object lock and find what one thread alone finds.
TEST(QtAssembleTracks, TwoThreadsOneTrack) {
  using namespace qtassembletracks_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const path = fixture(
      "threads.mov", "-f lavfi -i testsrc=s=64x48:r=25 -t 4 -c:v libx264 -g 12 -bf 2 -movflags +faststart");
  ASSERT_FALSE(path.empty());
  ObjPtr obj = openFile(path);
  ASSERT_TRUE(obj);
  MediaClipDesc const& clip = *obj->getNativeTrack(0)->getClip(0);
  unsigned long long const n = clip.getLength();
  ASSERT_GT(n, 50u);
  std::vector<std::string> alone;
  for (unsigned long long i = 0; i < n; ++i) alone.push_back(chunksOf(clip, i));
  std::vector<std::string> a(n), b(n);
  // One walks forward, the other backward, so the cursor moves under both.
  std::thread forward([&] {
    for (int pass = 0; pass < 20; ++pass)
      for (unsigned long long i = 0; i < n; ++i) a[i] = chunksOf(clip, i);
  });
  std::thread backward([&] {
    for (int pass = 0; pass < 20; ++pass)
      for (unsigned long long i = n; i-- > 0;) b[i] = chunksOf(clip, i);
  });
  forward.join();
  backward.join();
  EXPECT_EQ(alone, a);
  EXPECT_EQ(alone, b);
}


// Old QuickTime MPEG movies: the movie is not qt7, and the selection moves
// back by the precharge (none here) and one frame, never below 0; without
// a precharge the clip keeps its length and its edit.
TEST(QtAssembleTracks, OldStyleMpegSelection) {
  using namespace qtassembletracks_test;
  std::string const udta;   // no user data: no precharge
  struct Row {
    char const* what;
    unsigned selectTime, selectDuration;
    unsigned long long in, out;
  } const rows[] = {
      {"a selection past a frame", 600, 1200, 600 - 24, 1800 - 24},
      {"a selection inside the first frame", 10, 10, 0, 0},
      {"a selection from the first frame on", 10, 1000, 0, 1010 - 24},
      {"no selection", 0, 0, 0, 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    std::string const bytes =
        atom("moov", mvhdWith(2400, r.selectTime, r.selectDuration) + udta + trakBytes(oldStyleMpeg()));
    vxtest::LogCapture log;
    ObjPtr obj = readerOf(qttest::memFile(bytes, "old.mov"));
    ASSERT_TRUE(obj);
    ASSERT_TRUE(obj->isAssembled()) << log.text();
    EXPECT_FALSE(obj->isQt7());
    EXPECT_EQ(0u, obj->get(MediaPropertyEnum::prechargeCount).value());
    QtMediaClipDesc* clip = obj->getNativeTrack(0)->getQtClip(0);
    ASSERT_NE(nullptr, clip);
    EXPECT_EQ(100u, clip->getLength());
    ASSERT_EQ(1u, clip->getNumEdits());
    EXPECT_EQ(0u, clip->getEdit(0)->getIn());
    auto const& desc = static_cast<QtMediaMovieDesc const&>(obj->getDesc());
    EXPECT_EQ(r.in, desc.getSelectIn());
    EXPECT_EQ(r.out, desc.getSelectOut());
    EXPECT_FALSE(obj->isModified());
  }
}

// A long-GOP movie cut with "-ss ... -c copy" starts its media at the key
// frame before its edit: the clip keeps the pictures up to the first one
// shown as its precharge (ffprobe's discarded packets), so that a copy
// carries what decoding the first shown picture needs, and counts them in
// its length (a host reading it from sample 0 to its length reads every
// packet); the frames shown are those after the edit. Its AAC keeps the
// exact start and length of its edit, which fall inside frames.
TEST(QtAssembleTracks, ATrimmedMovieKeepsThePicturesFromTheKeyFrameBeforeItsEdit) {
  using namespace qtassembletracks_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const source = fixture("trim-source.mp4",
                                     "-f lavfi -i testsrc=s=64x48:r=25 -f lavfi -i sine=r=48000 -t 1.6 -c:v libx264 "
                                     "-g 12 -bf 0 -c:a aac -ac 1");
  ASSERT_FALSE(source.empty());
  std::string const cut = fixture("trim-cut.mp4", ("-ss 0.9 -i '" + source + "' -c copy").c_str());
  ASSERT_FALSE(cut.empty());
  ObjPtr obj;
  unsigned long long discarded = 0;
  expectTrimmedPictures(cut, obj, discarded);
  if (HasFatalFailure()) return;
  EXPECT_GT(discarded, 1u);
  auto const& sound = *obj->getNativeTrack(1)->getQtClip(0);
  QtMediaClipDesc::Presented const presented = sound.getPresented();
  // ffmpeg's cut: the edit starts 20,672 samples in (20 frames and 192
  // samples) and lasts 0.7 s.
  EXPECT_EQ(20672u, presented.start);
  EXPECT_EQ(33600u, presented.ticks);
  EXPECT_EQ(sound.getEdit(0)->getLength(), presented.frames);
}

// The same at every GOP: 1 (intra), 12, 50 and 250 (longer than the
// movie), with and without B pictures, x264's own GOP, and MPEG-2 of I
// pictures alone and of GOPs of 12 with B pictures, each cut at the
// head. The clip starts at the cut's first sample (a key frame) with the
// pictures up to the edit as its precharge, shows what ffprobe shows, and
// a long-GOP movie is known to be one (its GOP found, however long), so
// that a copy takes the pictures ahead of the edit.
TEST(QtAssembleTracks, TrimsOfEveryGopKeepThePicturesBeforeTheirEdit) {
  using namespace qtassembletracks_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  struct Row {
    char const* name;
    char const* gop;
    bool longGop;
    char const* codec = "libx264";
  } const rows[] = {
      {"tg1.mp4", "-g 1 -bf 0", false},       {"tg12.mp4", "-g 12 -bf 0", true},
      {"tg12b.mp4", "-g 12 -bf 2", true},     {"tg50.mp4", "-g 50 -bf 0", true},
      {"tg50b.mp4", "-g 50 -bf 2", true},     {"tg250.mp4", "-g 250 -bf 0", true},
      {"tg250b.mp4", "-g 250 -bf 2", true},   {"tgx264.mp4", "", true},
      // MPEG-2 as ffmpeg writes it into MOV: composition offsets even for
      // I pictures alone, whose cut starts its edit at the second picture.
      {"tm2g1.mov", "-g 1 -bf 0", false, "mpeg2video"},
      {"tm2g12b.mov", "-g 12 -bf 2", true, "mpeg2video"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const source =
        fixture(row.name, (std::string("-f lavfi -i testsrc=s=64x48:r=25 -t 3 -c:v ") + row.codec +
                           " -pix_fmt yuv420p " + row.gop).c_str());
    ASSERT_FALSE(source.empty());
    std::string const cut =
        fixture((std::string("cut-") + row.name).c_str(), ("-ss 1.3 -i '" + source + "' -c copy").c_str());
    ASSERT_FALSE(cut.empty());
    ObjPtr obj;
    unsigned long long discarded = 0;
    expectTrimmedPictures(cut, obj, discarded);
    if (HasFatalFailure()) return;
    EXPECT_EQ(row.longGop, obj->canPrecharge());
  }
}
