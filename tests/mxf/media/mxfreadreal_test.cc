// Reading files that ffmpeg writes, end to end through the framework's
// opener: per track the data type, encoding, picture size, rate, channels
// and length agree with ffprobe, the movie's time scale and start
// timecode, and sample reads land on the bytes ffprobe places the
// packets at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "mxf/media/mxfmediafile.h"
#include "mxfnode_testutil.h"
#include "mxfreadreal_testutil.h"
#include "vxtest.h"

namespace mxfreadreal_test {

using mxfreadreal::fixture;

// One stream as ffprobe sees it.
struct Probed {
  std::string type;       // "video", "audio"
  unsigned width = 0, height = 0, sampleRate = 0, channels = 0;
  std::string rate;       // r_frame_rate
  unsigned long long packets = 0;
};

std::vector<Probed> probe(std::string const& path) {
  std::string out = vxtest::run("ffprobe -v error -count_packets -show_entries "
                                "stream=codec_type,width,height,r_frame_rate,sample_rate,channels,nb_read_packets "
                                "-of default=noprint_wrappers=0 '" + path + "'");
  std::vector<Probed> v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "[STREAM]") v.emplace_back();
    if (v.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), val = line.substr(eq + 1);
    Probed& p = v.back();
    auto num = [&] { return static_cast<unsigned>(strtoul(val.c_str(), nullptr, 10)); };
    if (k == "codec_type") p.type = val;
    if (k == "width") p.width = num();
    if (k == "height") p.height = num();
    if (k == "sample_rate") p.sampleRate = num();
    if (k == "channels") p.channels = num();
    if (k == "r_frame_rate") p.rate = val;
    if (k == "nb_read_packets") p.packets = strtoull(val.c_str(), nullptr, 10);
  }
  return v;
}

// The packets of one stream: where ffprobe places each essence KLV and
// the size of its value.
struct Packet {
  unsigned long long pos;
  unsigned size;
};

std::vector<Packet> packets(std::string const& path, char const* stream) {
  std::string out = vxtest::run(std::string("ffprobe -v error -select_streams ") + stream +
                                " -show_entries packet=pos,size -of csv=p=0 '" + path + "'");
  std::vector<Packet> v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long pos = 0;
    unsigned size = 0;
    // ffprobe prints the size first.
    if (sscanf(line.c_str(), "%u,%llu", &size, &pos) == 2) v.push_back({pos, size});
  }
  return v;
}

// Where the sample ffprobe places at pos starts: after the 16-byte key and
// the BER length of a frame-wrapped element, at pos itself inside a
// clip-wrapped one (OP-Atom), where pos is no key.
unsigned long long valueOffset(std::string const& bytes, unsigned long long pos) {
  if (pos + 17 >= bytes.size()) return ~0ull;
  if (bytes.compare(pos, 4, "\x06\x0e\x2b\x34") != 0) return pos;
  unsigned char b = static_cast<unsigned char>(bytes[pos + 16]);
  return pos + 16 + (b < 0x80 ? 1 : 1 + (b & 0x7F));
}

// Whole-movie reads of the first, a middle and the last packet of the
// stream through the clip land where ffprobe says, with its sizes, and
// give the file's bytes.
void expectReads(MediaObj* obj, MediaClipDesc const& clip, std::string const& path, char const* stream,
                 unsigned samplesPerPacket) {
  std::string const bytes = vxtest::readFile(path);
  std::vector<Packet> const ps = packets(path, stream);
  ASSERT_FALSE(ps.empty()) << stream;
  for (size_t k : {size_t(0), ps.size() / 2, ps.size() - 1}) {
    SCOPED_TRACE(std::string(stream) + " packet " + std::to_string(k));
    MediaSampleInMovie where;
    OpResult q;
    long long first = static_cast<long long>(k * samplesPerPacket);
    ASSERT_TRUE(clip.getMediaOffset(MediaPlayReq(first, samplesPerPacket, MediaAgent(), false), where, q));
    q.discard();
    ASSERT_GE(where.numChunks, 1u);
    EXPECT_EQ(where.chunks[0].offset, valueOffset(bytes, ps[k].pos));
    EXPECT_EQ(where.chunks[0].size, ps[k].size);
    MediaIoBuf io;
    ASSERT_TRUE(obj->vsRead(where, io).success());
    ASSERT_EQ(io.size(), ps[k].size);
    EXPECT_TRUE(bytes.compare(valueOffset(bytes, ps[k].pos), ps[k].size,
                              std::string(reinterpret_cast<char const*>(io.getMem()), io.size())) == 0);
  }
}

// Per file and track what the reader must make of it; the rest comes from
// ffprobe.
struct TrackWant {
  MediaDataType type;
  char const* encoding;
  unsigned channels;      // 0: ffprobe's
};

struct FileCase {
  char const* name;
  bool aesIsPcm;          // the mxfDebug bit "aes=pcm" on
  std::vector<TrackWant> tracks;
};

TEST(MxfReadReal, FfmpegFilesOpenAsFfprobeSeesThem) {
  // D-10 sound elements always carry 8 channels of 32-bit AES3 words,
  // whatever ffprobe makes of the one channel in use.
  std::vector<FileCase> const cases = {
      {"op1a.mxf", false, {{dataTypeVideo, "mpeg", 0}, {dataTypeAudio, "pcm", 0}}},
      {"d10.mxf", false, {{dataTypeVideo, "mpeg", 0}, {dataTypeAudio, "aes3", 8}}},
      {"d10.mxf", true, {{dataTypeVideo, "mpeg", 0}, {dataTypeAudio, "pcm", 8}}},
      {"atom.mxf", false, {{dataTypeVideo, "dnxhd", 0}}},
      {"dv.mxf", false, {{dataTypeVideo, "dv", 0}, {dataTypeAudio, "pcm", 0}}},
      {"j2k.mxf", false, {{dataTypeVideo, "jpeg2000", 0}}},
      {"avc.mxf", false, {{dataTypeVideo, "avc", 0}}},
  };
  for (FileCase const& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.aesIsPcm ? " aes=pcm" : ""));
    std::string path = fixture(c.name);
    ASSERT_FALSE(path.empty());
    vxtest::DebugValue bit(mxfDebug, c.aesIsPcm ? mxfDebug.get() | 1u << mxfDbgAesIsPcm
                                                : mxfDebug.get() & ~(1u << mxfDbgAesIsPcm));
    // Each case reads its own copy: the cache of open objects would hand
    // the second D-10 case the object of the first.
    vxtest::TempDir dir;
    std::string copy = dir / c.name;
    vxtest::writeFile(copy, vxtest::readFile(path));
    std::vector<Probed> const probed = probe(copy);
    ASSERT_EQ(probed.size(), c.tracks.size());
    OpResult result;
    MediaObj* obj = MediaObj::openReader(copy.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf);
    ASSERT_NE(obj, nullptr) << result.getCode();
    EXPECT_TRUE(result.success());
    result.discard();
    auto* mxf = static_cast<MxfMediaObj*>(obj);
    // The movie counts in frames of its video, from 10:00:00:00.
    EXPECT_EQ(probed[0].rate, "25/1");
    EXPECT_EQ(obj->getDesc().timeScale, 25u);
    EXPECT_EQ(mxf->getStartTimecode().getCounter(), 10u * 3600 * 25);
    // Files of other makers carry no version of this library.
    EXPECT_TRUE(obj->getMediaLayerVersion().isNotValid());
    ASSERT_EQ(obj->getNumTracks(), c.tracks.size());
    unsigned long long const frames = probed[0].packets;
    for (unsigned t = 0; t < obj->getNumTracks(); ++t) {
      SCOPED_TRACE("track " + std::to_string(t));
      TrackWant const& w = c.tracks[t];
      Probed const& p = probed[t];
      MediaTrackDesc const* track = obj->getTrack(t);
      ASSERT_NE(track, nullptr);
      ASSERT_EQ(track->getNumClips(), 1u);
      MediaClipDesc const& clip = *track->getClip(0);
      EXPECT_EQ(track->getType(), w.type);
      EXPECT_STREQ(MediaNames::get(track->getEncoding()), w.encoding);
      EXPECT_STREQ(MediaNames::get(clip.getEncoding()), w.encoding);
      // Every track lasts as long as the video, in frames.
      EXPECT_EQ(track->getLength(), frames);
      if (w.type == dataTypeVideo) {
        EXPECT_EQ(p.type, "video");
        EXPECT_EQ(track->getWidth(), p.width);
        EXPECT_EQ(track->getHeight(), p.height);
        EXPECT_EQ(clip.getSampleRate(), 25u);
        EXPECT_EQ(clip.getLength(), p.packets);
        expectReads(obj, clip, copy, "v", 1);
      } else {
        EXPECT_EQ(p.type, "audio");
        EXPECT_EQ(clip.getSampleRate(), p.sampleRate);
        EXPECT_EQ(clip.getChannels(), w.channels ? w.channels : p.channels);
        EXPECT_EQ(clip.getLength(), frames * p.sampleRate / 25);
        // 48 kHz at 25 fps: 1920 samples per edit unit.
        EXPECT_EQ(MediaTrackDesc::samplesToFrames(clip, 96000), FixedPoint<16u>(50));
        if (!w.channels) expectReads(obj, clip, copy, "a", p.sampleRate / 25);
      }
    }
    obj->release();
  }
}

// Files the reader refuses: the reader's own warning 2, then through the
// framework's opener (which tries every reader) its "no reader took it",
// and no object of the path stays in the cache of open objects.
TEST(MxfReadReal, RefusedFilesLeaveNothingCached) {
  vxtest::TempDir dir;
  std::string const op1a = fixture("op1a.mxf");
  ASSERT_FALSE(op1a.empty());
  std::string const bytes = vxtest::readFile(op1a);
  struct Row {
    char const* name;
    std::string content;
  } const rows[] = {
      {"empty.mxf", ""},
      {"key.mxf", bytes.substr(0, 16)},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = dir.file(r.name, r.content);
    AutoRefPtr<BasicFileIO> file(new FsFileIO("test", path.c_str(), BasicIOTypes::ro));
    vxtest::LogCapture quiet;
    OpResult direct;
    MediaObj* obj = MxfMediaObj::openReader(file, direct);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(direct.getType(), OpResult::WarningType);
    EXPECT_EQ(direct.getCode(), MediaCoreOpSubsystem::unknownError);
    EXPECT_EQ(direct.getSubsystem(), mxfOpSubsystem.getSubsystemId());
    direct.discard();
    OpResult result;
    obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf);
    EXPECT_EQ(obj, nullptr);
    if (obj) obj->release();
    EXPECT_EQ(result.getType(), OpResult::WarningType);
    EXPECT_EQ(result.getCode(), 8);
    result.discard();
    MediaObj* cached = MediaObj::getOpenObj(file->getPathId());
    EXPECT_EQ(cached, nullptr);
    if (cached) cached->release();
  }
}

}  // namespace mxfreadreal_test
