// The conformance matrix: MXF files that ffmpeg writes (OP-1a, D-10,
// OP-Atom; MPEG-2 long GOP and intra, D-10, DV25/50/100, DNxHD, AVC-Intra,
// JPEG 2000, 16- and 24-bit PCM, several sound tracks, timecode), each
// whole, cut at its footer, cut inside its body and with its index
// segments turned into fill, read through the framework's opener. Each
// opens silently; a track's length is the file's stated duration when the
// header says so and the essence is all there, else the edit units the
// file holds whole, never more; every sample of that length lies where
// ffprobe places the packet, with its size, picture type and key-frame
// flag, and reads the file's bytes; the first sample past the end is
// refused with a note that names the sample.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mxf/media/mxfmediafile.h"
#include "mxfconform_testutil.h"
#include "vxtest.h"

namespace mxfconform_test {

using mxfconform::Variant;
using mxflookupreal::Packet;

struct Row {
  char const* name;
  char const* args;          // ffmpeg's arguments before the output path
  bool longGop;              // picture types other than I
  unsigned soundBytes;       // bytes of one sound sample, all channels (0: no sound)
  bool clipWrapped;          // OP-Atom
};

// Small rasters where the coding allows; the fixed-size codings for a few
// frames. Every file starts at 10:00:00:00.
Row const kRows[] = {
    {"lgop_pcm24.mxf",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 -c:v mpeg2video "
     "-pix_fmt yuv422p -b:v 5M -g 12 -bf 2 -c:a pcm_s24le -threads 1 -timecode 10:00:00:00 -f mxf",
     true, 3, false},
    // 21 seconds: ffmpeg starts a body partition at the first GOP after
    // each 250 edit units, with the index segment of the partition before.
    {"lgop21_pcm16.mxf",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 21 -c:v mpeg2video "
     "-pix_fmt yuv422p -b:v 2M -g 12 -bf 2 -c:a pcm_s16le -threads 1 -timecode 10:00:00:00 -f mxf",
     true, 2, false},
    {"intra_2mono.mxf",
     "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi -i "
     "sine=frequency=1000:sample_rate=48000 -t 1 -map 0 -map 1 -map 2 -c:v mpeg2video -g 1 -pix_fmt yuv422p "
     "-b:v 2M -c:a pcm_s16le -threads 1 -timecode 10:00:00:00 -f mxf",
     false, 2, false},
    {"d10.mxf",
     "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.4 -vf pad=720:608:0:32 "
     "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 "
     "-rc_init_occupancy 2000000 -flags +ildct+ilme -top 1 -c:a pcm_s16le -timecode 10:00:00:00 -f mxf_d10",
     false, 0, false},
    {"dv25.mxf",
     "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.6 -c:v dvvideo "
     "-pix_fmt yuv420p -c:a pcm_s16le -ac 2 -threads 1 -timecode 10:00:00:00 -f mxf",
     false, 4, false},
    {"dv50.mxf",
     "-f lavfi -i testsrc=size=720x576:rate=25 -t 0.4 -c:v dvvideo -pix_fmt yuv422p -threads 1 "
     "-timecode 10:00:00:00 -f mxf",
     false, 0, false},
    {"dv100.mxf",
     "-f lavfi -i testsrc=size=1440x1080:rate=25 -t 0.4 -c:v dvvideo -pix_fmt yuv422p -threads 1 "
     "-timecode 10:00:00:00 -f mxf",
     false, 0, false},
    {"dnxhd.mxf",
     "-f lavfi -i testsrc=size=1920x1080:rate=25 -t 0.2 -c:v dnxhd -b:v 120M -pix_fmt yuv422p -threads 1 "
     "-timecode 10:00:00:00 -f mxf",
     false, 0, false},
    {"avci.mxf",
     "-f lavfi -i testsrc=size=1920x1080:rate=25 -t 0.2 -c:v libx264 -pix_fmt yuv422p10le "
     "-x264-params avcintra-class=100 -flags +ildct -threads 1 -timecode 10:00:00:00 -f mxf",
     false, 0, false},
    {"j2k.mxf",
     "-f lavfi -i testsrc=size=160x120:rate=25 -t 0.4 -c:v jpeg2000 -pix_fmt yuv422p10le -threads 1 "
     "-timecode 10:00:00:00 -f mxf",
     false, 0, false},
    {"atom_dnxhd.mxf",
     "-f lavfi -i testsrc=size=1920x1080:rate=25 -t 0.2 -c:v dnxhd -b:v 120M -pix_fmt yuv422p -threads 1 "
     "-timecode 10:00:00:00 -f mxf_opatom",
     false, 0, true},
    {"atom_pcm24.mxf",
     "-f lavfi -i sine=sample_rate=48000 -t 0.4 -c:a pcm_s24le -timecode 10:00:00:00 -f mxf_opatom",
     false, 3, true},
    // Long-GOP AVC in the byte-stream mapping: x264 High and High 4:2:2
    // with B pictures; ffmpeg's index gives every frame a temporal offset
    // of 0.
    {"avc_high.mxf",
     "-f lavfi -i testsrc2=size=160x120:rate=25 -t 1.6 -c:v libx264 -profile:v high -pix_fmt yuv420p -bf 2 -g 40 "
     "-threads 1 -timecode 10:00:00:00 -f mxf",
     true, 0, false},
    {"avc_high422_pcm16.mxf",
     "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1.6 -c:v libx264 "
     "-profile:v high422 -pix_fmt yuv422p -bf 2 -g 40 -c:a pcm_s16le -threads 1 -timecode 10:00:00:00 -f mxf",
     true, 2, false},
};

// The path of the row's whole file, made once per run; "" when ffmpeg
// could not make it.
std::string fileOf(Row const& r) {
  static vxtest::TempDir dir;
  static std::map<std::string, std::string> made;
  auto it = made.find(r.name);
  if (it != made.end()) return it->second;
  std::string p = dir / r.name;
  std::string cmd = "ffmpeg -v error -y " + std::string(r.args) + " '" + p + "' </dev/null";
  made[r.name] = system(cmd.c_str()) == 0 ? p : "";
  return made[r.name];
}

char letterOf(SampleCodingType c) { return c == codingI ? 'I' : c == codingP ? 'P' : c == codingB ? 'B' : '?'; }

// Every sample of the clip up to its length lies where ffprobe's packet
// lies and reads its bytes; the first one past it is refused with a note.
// samplesPer: clip samples per packet (0: one packet's bytes in sound
// samples of soundBytes each).
void expectSamples(MediaObj* obj, MediaClipDesc const& clip, std::vector<Packet> const& packets,
                   std::string const& bytes, std::map<unsigned long long, char> const& types, unsigned samplesPer,
                   unsigned soundBytes) {
  unsigned long long const length = clip.getLength();
  unsigned long long sample = 0;
  for (size_t k = 0; k < packets.size() && sample < length; ++k) {
    Packet const& p = packets[k];
    unsigned const count = samplesPer ? samplesPer : static_cast<unsigned>(p.size / soundBytes);
    SCOPED_TRACE("packet " + std::to_string(k) + " sample " + std::to_string(sample));
    MediaSampleInMovie where;
    OpResult q;
    unsigned const want = static_cast<unsigned>(std::min<unsigned long long>(count, length - sample));
    ASSERT_TRUE(clip.getMediaOffset(MediaPlayReq(static_cast<long long>(sample), want, MediaAgent(), false), where,
                                    q))
        << vxtest::textOf(q);
    q.discard();
    ASSERT_GE(where.numChunks, 1u);
    unsigned long long const value = mxfconform::valueAt(bytes, p.pos);
    EXPECT_EQ(where.chunks[0].offset, value);
    unsigned long long const size = samplesPer ? p.size : static_cast<unsigned long long>(want) * soundBytes;
    EXPECT_EQ(where.chunks[0].size, size);
    if (!types.empty()) {
      auto t = types.find(p.pos);
      ASSERT_NE(t, types.end());
      EXPECT_EQ(letterOf(where.info.getEncoding()), t->second);
      // A key frame is an I picture that decoding can start from.
      EXPECT_EQ(where.info.getEncoding() == codingI, p.key);
    }
    MediaIoBuf io;
    ASSERT_TRUE(obj->vsRead(where, io).success());
    ASSERT_EQ(io.size(), size);
    EXPECT_EQ(bytes.compare(value, size, std::string(reinterpret_cast<char const*>(io.getMem()), io.size())), 0);
    sample += count;
  }
  EXPECT_EQ(sample >= length, true) << "the clip advertises samples past ffprobe's packets";
  MediaSampleInMovie where;
  OpResult q;
  EXPECT_FALSE(clip.getMediaOffset(MediaPlayReq(static_cast<long long>(length), 1, MediaAgent(), false), where, q));
  EXPECT_TRUE(q.failure());
  EXPECT_TRUE(vxtest::contains(vxtest::textOf(q), "sample " + std::to_string(length))) << vxtest::textOf(q);
  q.discard();
}

// One variant of one row.
void expectVariant(Row const& r, std::string const& path, Variant v,
                   std::vector<std::vector<Packet>> const& streams, std::string const& all,
                   std::map<unsigned long long, char> const& types) {
  SCOPED_TRACE(std::string(r.name) + ", " + mxfconform::nameOf(v));
  std::string const file = mxfconform::variantOf(path, v);
  ASSERT_FALSE(file.empty());
  std::string const bytes = vxtest::readFile(file);
  // The file says how long it is unless its body is cut.
  unsigned long long const units =
      v == mxfconform::cutInBody ? mxfconform::wholeEditUnits(streams, all, bytes.size()) : streams[0].size();
  OpResult result;
  MediaObj* obj = nullptr;
  std::string const said = vxtest::captured(
      [&] { obj = MediaObj::openReader(file.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf); });
  EXPECT_EQ(said, "");
  ASSERT_NE(obj, nullptr) << vxtest::textOf(result);
  result.discard();
  AutoReleasePtr<MediaObj> hold(obj);
  ASSERT_EQ(obj->getNumTracks(), streams.size());
  for (unsigned t = 0; t < obj->getNumTracks(); ++t) {
    SCOPED_TRACE("track " + std::to_string(t));
    MediaTrackDesc const* track = obj->getTrack(t);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->getNumClips(), 1u);
    MediaClipDesc const& clip = *track->getClip(0);
    bool const sound = track->getType() == dataTypeAudio;
    if (sound && r.clipWrapped) {
      // One edit unit per sound sample: the whole samples there are.
      unsigned long long total = 0;
      for (Packet const& p : streams[t]) total += p.size / r.soundBytes;
      unsigned long long const value = mxfconform::valueAt(bytes, streams[t][0].pos);
      unsigned long long const held = bytes.size() > value ? (bytes.size() - value) / r.soundBytes : 0;
      EXPECT_EQ(clip.getLength(), v == mxfconform::cutInBody ? std::min(total, held) : total);
      expectSamples(obj, clip, streams[t], bytes, {}, 0, r.soundBytes);
    } else if (sound) {
      // 48 kHz at 25 frames a second: 1920 samples an edit unit.
      EXPECT_EQ(clip.getLength(), units * 1920);
      if (r.soundBytes) expectSamples(obj, clip, streams[t], bytes, {}, 1920, r.soundBytes);
    } else {
      EXPECT_EQ(clip.getLength(), units);
      expectSamples(obj, clip, streams[t], bytes, r.longGop ? types : std::map<unsigned long long, char>(), 1, 0);
    }
  }
}

// One test per row, so that the rows spread over the test shards.
class MxfConformance : public ::testing::TestWithParam<Row> {};

TEST_P(MxfConformance, FfmpegFilesWholeCutAndIndexless) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  Row const& r = GetParam();
  std::string const path = fileOf(r);
  ASSERT_FALSE(path.empty()) << r.name;
  std::string const all = vxtest::readFile(path);
  auto const streams = mxfconform::packetsByStream(path);
  std::map<unsigned long long, char> const types =
      r.longGop ? mxflookupreal::ffprobePictureTypes(path) : std::map<unsigned long long, char>();
  for (Variant v : {mxfconform::whole, mxfconform::cutAtFooter, mxfconform::cutInBody, mxfconform::indexAsFill})
    expectVariant(r, path, v, streams, all, types);
}

std::string rowName(::testing::TestParamInfo<Row> const& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, MxfConformance, ::testing::ValuesIn(kRows), rowName);

// ---- pictures in requests of many frames ----

// The picture rows of the matrix, with MPEG-2, DV, AVC-Intra and long-GOP
// AVC in OP-Atom too, and an OP-Atom DNxHD file of 18 frames: more than
// 8 MiB, so that no request for all of it can be placed at once.
Row const kRunRows[] = {
    kRows[0],  // MPEG-2 long GOP, OP-1a
    kRows[2],  // MPEG-2 intra, OP-1a
    kRows[4],  // DV25
    kRows[5],  // DV50
    kRows[7],  // DNxHD, OP-1a
    kRows[8],  // AVC-Intra
    kRows[10], // DNxHD, OP-Atom
    kRows[12], // AVC long GOP
    {"atom_mpeg2.mxf",
     "-f lavfi -i testsrc=size=320x240:rate=25 -t 1 -c:v mpeg2video -pix_fmt yuv422p -b:v 2M -g 12 -bf 2 "
     "-threads 1 -timecode 10:00:00:00 -f mxf_opatom",
     true, 0, true},
    {"atom_dnxhd18.mxf",
     "-f lavfi -i testsrc=size=1920x1080:rate=25 -t 0.72 -c:v dnxhd -b:v 120M -pix_fmt yuv422p -threads 1 "
     "-timecode 10:00:00:00 -f mxf_opatom",
     false, 0, true},
    {"atom_dv25.mxf",
     "-f lavfi -i testsrc=size=720x576:rate=25 -t 0.6 -c:v dvvideo -pix_fmt yuv420p -threads 1 "
     "-timecode 10:00:00:00 -f mxf_opatom",
     false, 0, true},
    {"atom_avci.mxf",
     "-f lavfi -i testsrc=size=1920x1080:rate=25 -t 0.2 -c:v libx264 -pix_fmt yuv422p10le "
     "-x264-params avcintra-class=100 -flags +ildct -threads 1 -timecode 10:00:00:00 -f mxf_opatom",
     false, 0, true},
    {"atom_avc_high.mxf",
     "-f lavfi -i testsrc2=size=160x120:rate=25 -t 1.6 -c:v libx264 -profile:v high -pix_fmt yuv420p -bf 2 -g 40 "
     "-threads 1 -timecode 10:00:00:00 -f mxf_opatom",
     true, 0, true},
};

// Reads the picture track of a fresh object in requests of run frames,
// from the start to the end or (random) at random places, moving on by
// the count each answer gives; the bytes each answer places are the
// values of ffprobe's packets it counts, in order. Answers the requests
// made.
unsigned readRuns(std::string const& path, std::vector<Packet> const& packets, std::string const& bytes, unsigned run,
                  bool random) {
  SCOPED_TRACE("run " + std::to_string(run) + (random ? ", random" : ", in order"));
  OpResult result;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf);
  EXPECT_NE(obj, nullptr) << vxtest::textOf(result);
  if (!obj) return 0;
  result.discard();
  AutoReleasePtr<MediaObj> hold(obj);
  MediaTrackDesc const* track = obj->getTrack(0);
  EXPECT_NE(track, nullptr);
  if (!track || track->getNumClips() != 1) return 0;
  MediaClipDesc const& clip = *track->getClip(0);
  unsigned long long const length = clip.getLength();
  EXPECT_EQ(length, packets.size());
  std::mt19937 pick(run * 7 + 1);
  unsigned calls = 0;
  unsigned long long sample = 0;
  for (unsigned k = 0; random ? k < 40 : sample < length; ++k) {
    if (random) sample = pick() % length;
    unsigned const want = static_cast<unsigned>(std::min<unsigned long long>(run, length - sample));
    SCOPED_TRACE("sample " + std::to_string(sample) + " of " + std::to_string(want));
    MediaSampleInMovie where;
    OpResult q;
    bool const placed =
        clip.getMediaOffset(MediaPlayReq(static_cast<long long>(sample), want, MediaAgent(), false), where, q);
    EXPECT_TRUE(placed) << vxtest::textOf(q);
    if (!placed) return calls;
    q.discard();
    ++calls;
    unsigned const got = where.sampleCount;
    EXPECT_GE(got, 1u);
    EXPECT_LE(got, want);
    if (got < 1 || got > want) return calls;
    std::string expected;
    for (unsigned i = 0; i < got; ++i) {
      Packet const& p = packets[sample + i];
      expected += bytes.substr(mxfconform::valueAt(bytes, p.pos), p.size);
    }
    MediaIoBuf io;
    OpResult read = obj->vsRead(where, io);
    EXPECT_TRUE(read.success()) << vxtest::textOf(read);
    read.discard();
    EXPECT_EQ(io.size(), expected.size());
    EXPECT_TRUE(io.size() == expected.size() && expected.compare(0, expected.size(),
                                                                 reinterpret_cast<char const*>(io.getMem()),
                                                                 io.size()) == 0);
    sample += got;
  }
  if (!random) {
    EXPECT_EQ(sample, length);
  }
  return calls;
}

class MxfConformanceRuns : public ::testing::TestWithParam<Row> {};

TEST_P(MxfConformanceRuns, PicturesInRequestsOfManyFramesAreTheFramesCounted) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  Row const& r = GetParam();
  std::string const path = fileOf(r);
  ASSERT_FALSE(path.empty()) << r.name;
  std::string const bytes = vxtest::readFile(path);
  auto const streams = mxfconform::packetsByStream(path);
  ASSERT_FALSE(streams.empty());
  for (unsigned run : {1u, 2u, 16u, 64u}) {
    unsigned const calls = readRuns(path, streams[0], bytes, run, false);
    if (run == 1) {
      EXPECT_EQ(calls, streams[0].size());
    }
    readRuns(path, streams[0], bytes, run, true);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, MxfConformanceRuns, ::testing::ValuesIn(kRunRows), rowName);

}  // namespace mxfconform_test
