// Transport streams made by ffmpeg's mpegts muxer with ordinary options,
// each compared with ffmpeg and ffprobe: the movie's duration, every video
// access unit from the first I-frame (the stream equals ffmpeg's copy of
// its packets from the first key frame on), and the audio as decoded by
// ffmpeg (PCM and 302M exact, MPEG audio within 1 LSB) at reads of one
// sample frame, 1,920 bytes and 100,000 bytes; pictures also in requests
// of 1, 2, 16 and 64 frames, to the end and at random.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include "mpegts/tsmediafile.h"
#include "bufferio/fsfileio.h"
#include "ts_fixtures.h"
#include "tsmovie_testutil.h"

namespace tsconformance_test {

// Three seconds of small pictures, a tone or noise; ffmpeg's inputs come
// before the codecs.
std::string const kPictures = "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 ";
std::string tone(unsigned rate) {
  return "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=3 ";
}
std::string const kNoise = "-f lavfi -i anoisesrc=duration=3:sample_rate=48000:color=pink:amplitude=0.5 ";
std::string const kMpeg2 = "-c:v mpeg2video -g 12 -b:v 500k ";
std::string const kAvcNoB = "-c:v libx264 -preset ultrafast -bf 0 -g 25 ";
std::string const kAvcB = "-c:v libx264 -preset veryfast -x264-params bframes=2:keyint=25 ";
std::string st302(char const* fmt, unsigned channels) {
  return kPictures + kNoise + kMpeg2 + "-c:a s302m -sample_fmt " + fmt + " -ac " + std::to_string(channels) +
         " -strict -2 ";
}
std::string mp2(unsigned rate, unsigned channels, std::string const& videoCodec = kMpeg2) {
  return (videoCodec.empty() ? std::string() : kPictures) + tone(rate) + videoCodec + "-c:a mp2 -b:a 192k -ac " +
         std::to_string(channels) + " ";
}

enum AudioCheck { noAudio, pcm16, pcm24, mpegAudio, ac3Bursts };

struct Row {
  char const* name;
  std::string make;   // ffmpeg's inputs and codecs
  std::string mux;    // muxer options
  AudioCheck audio;
  // The file cut to half its size, or its first 40% cut away (a
  // recording begun mid-stream): at a byte inside a packet, or at a packet
  // boundary.
  enum { whole, cutInPacket, cutAtPacket, headInPacket, headAtPacket } cut = whole;
  bool tailCut() const { return cut == cutInPacket || cut == cutAtPacket; }
  bool headCut() const { return cut == headInPacket || cut == headAtPacket; }
  // Streams the demultiplexer offers in the first program, and programs.
  int streams = 2;
  int programs = 1;
};

void PrintTo(Row const& row, std::ostream* out) { *out << row.name; }

std::vector<Row> rows() {
  return {
      {"mpeg2 mp2", mp2(48000, 2), "", mpegAudio},
      {"h264 without B-frames (PTS only)", mp2(48000, 2, kAvcNoB), "", mpegAudio},
      {"h264 with B-frames", mp2(48000, 2, kAvcB), "", mpegAudio},
      {"h264 ac3", kPictures + tone(48000) + kAvcNoB + "-c:a ac3 -b:a 192k ", "", ac3Bursts},
      {"h264 aac (not read)", kPictures + tone(48000) + kAvcNoB + "-c:a aac -b:a 96k ", "", noAudio, Row::whole, 1},
      {"302M 16-bit 2 channels", st302("s16", 2), "", pcm16},
      {"302M 20-bit 2 channels", st302("s32 -bits_per_raw_sample 20", 2), "", pcm24},
      {"302M 24-bit 2 channels", st302("s32", 2), "", pcm24},
      {"302M 16-bit 8 channels", st302("s16", 8), "", pcm16},
      {"302M 24-bit 8 channels", st302("s32", 8), "", pcm24},
      {"mp2 32 kHz mono", mp2(32000, 1), "", mpegAudio},
      {"mp2 44.1 kHz mono without video", mp2(44100, 1, ""), "", mpegAudio, Row::whole, 1},
      {"mp2 48 kHz mono", mp2(48000, 1), "", mpegAudio},
      {"mp2 32 kHz stereo", mp2(32000, 2), "", mpegAudio},
      {"mp2 44.1 kHz stereo", mp2(44100, 2), "", mpegAudio},
      {"two programs", kPictures + tone(48000) + kMpeg2 + "-c:a mp2 -map 0:v -map 1:a -map 0:v -map 1:a ",
       "-program program_num=1:st=0:st=1 -program program_num=2:st=2:st=3", mpegAudio, Row::whole, 2, 2},
      // ffmpeg's 192-byte mode marks MPEG audio as private data (0x06),
      // which its first PES shows to be MPEG audio; AC-3 keeps its type
      // there.
      {"192-byte packets", kPictures + tone(48000) + kMpeg2 + "-c:a ac3 -b:a 192k ", "-mpegts_m2ts_mode 1", ac3Bursts},
      {"192-byte packets mp2", mp2(48000, 2), "-mpegts_m2ts_mode 1", mpegAudio},
      {"192-byte packets h264 mp2 32 kHz mono", mp2(32000, 1, kAvcB), "-mpegts_m2ts_mode 1", mpegAudio},
      {"cut at half inside a packet", mp2(48000, 2), "", mpegAudio, Row::cutInPacket},
      {"cut at half at a packet boundary", mp2(48000, 2), "", mpegAudio, Row::cutAtPacket},
      {"mp2 48 kHz beside 29.97 Hz video",
       "-f lavfi -i testsrc=size=160x120:rate=30000/1001:duration=3 " + tone(48000) + kMpeg2 + "-c:a mp2 -b:a 192k ",
       "", mpegAudio},
      {"302M 24-bit 2 channels cut inside a packet", st302("s32", 2), "", pcm24, Row::cutInPacket},
      // Noise, so that where the sound starts in ffmpeg's decode is plain.
      {"mpeg2 mp2 begun mid-stream at a packet boundary", kPictures + kNoise + kMpeg2 + "-c:a mp2 -b:a 192k ", "",
       mpegAudio, Row::headAtPacket},
      {"mpeg2 mp2 begun mid-stream inside a packet", kPictures + kNoise + kMpeg2 + "-c:a mp2 -b:a 192k ", "",
       mpegAudio, Row::headInPacket},
      {"h264 ac3 begun mid-stream at a packet boundary", kPictures + kNoise + kAvcB + "-c:a ac3 -b:a 192k ", "",
       ac3Bursts, Row::headAtPacket},
      {"h264 mp2 begun mid-stream inside a packet", kPictures + kNoise + kAvcB + "-c:a mp2 -b:a 192k ", "",
       mpegAudio, Row::headInPacket},
  };
}

std::string bytesOf(std::string const& path) { return vxtest::readFile(path); }

double probedDuration(std::string const& path) {
  return std::atof(
      vxtest::run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'").c_str());
}

double probedStart(std::string const& path) {
  return std::atof(
      vxtest::run("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + path + "'").c_str());
}

// The sizes of the packets of one stream, and the index of the first key
// frame.
struct Packets {
  std::vector<size_t> sizes;
  size_t firstKey = 0;
};
Packets packetsOf(std::string const& path, std::string const& stream) {
  Packets p;
  bool key = false;
  std::istringstream in(vxtest::run("ffprobe -v error -select_streams " + stream +
                                    " -show_entries packet=size,flags -of csv=p=0 '" + path + "'"));
  for (std::string line; std::getline(in, line);) {
    size_t const comma = line.find(',');
    if (comma == std::string::npos) continue;
    if (!key && line.find('K', comma) != std::string::npos) {
      key = true;
      p.firstKey = p.sizes.size();
    }
    p.sizes.push_back(std::strtoul(line.c_str(), nullptr, 10));
  }
  return p;
}

// ffprobe's packets of one stream: presentation time, size, key flag.
struct Timed {
  double pts;
  size_t size;
  bool key;
};
std::vector<Timed> timedPackets(std::string const& path, std::string const& stream) {
  std::vector<Timed> out;
  std::istringstream in(vxtest::run("ffprobe -v error -select_streams " + stream +
                                    " -show_entries packet=pts_time,size,flags -of csv=p=0 '" + path + "'"));
  for (std::string line; std::getline(in, line);) {
    size_t const comma = line.find(',');
    if (comma == std::string::npos) continue;
    out.push_back({std::atof(line.c_str()), std::strtoul(line.c_str() + comma + 1, nullptr, 10),
                   line.find('K', comma) != std::string::npos});
  }
  return out;
}

// The presentation time of the first key picture of the first video
// stream; -1 when there is none.
double firstKeyTime(std::string const& path) {
  for (Timed const& t : timedPackets(path, "v:0"))
    if (t.key) return t.pts;
  return -1;
}

std::string readStream(TsDemux& d, int program, int stream, unsigned readSize, size_t limit = ~size_t{0}) {
  std::string out;
  std::vector<unsigned char> buf(readSize);
  for (unsigned long long at = 0; out.size() < limit;) {
    unsigned const n = d.readStream(program, stream, buf.data(), at, readSize);
    out.append(reinterpret_cast<char*>(buf.data()), n);
    at += n;
    if (n < readSize) break;
  }
  return out;
}

int sample(std::string const& s, size_t at, unsigned bytes) {
  unsigned char const* p = reinterpret_cast<unsigned char const*>(s.data()) + at;
  if (bytes == 2) return static_cast<int16_t>(p[0] | p[1] << 8);
  int v = p[0] | p[1] << 8 | p[2] << 16;
  return v & 0x800000 ? v - 0x1000000 : v;
}

// Where ours starts in ffmpeg's decode (a multiple of align bytes), or
// npos: the first frame's worth of samples within tolerance.
size_t placeIn(std::string const& ref, std::string const& ours, unsigned align, unsigned bytes, int tolerance) {
  size_t const probe = std::min<size_t>(ours.size(), 1152 * align) / bytes * bytes;
  if (probe == 0) return std::string::npos;
  for (size_t at = 0; at + probe <= ref.size(); at += align) {
    bool same = true;
    for (size_t i = 0; i < probe && same; i += bytes)
      same = std::abs(sample(ref, at + i, bytes) - sample(ours, i, bytes)) <= tolerance;
    if (same) return at;
  }
  return std::string::npos;
}

// The worst difference between ours and ref from at on, and how many
// bytes of ref there are to compare.
int worstDifference(std::string const& ref, size_t at, std::string const& ours, unsigned bytes) {
  int worst = 0;
  for (size_t i = 0; i + bytes <= ours.size() && at + i + bytes <= ref.size(); i += bytes)
    worst = std::max(worst, std::abs(sample(ref, at + i, bytes) - sample(ours, i, bytes)));
  return worst;
}

// The AC-3 frames carried in our 337M bursts.
std::string framesOfBursts(std::string const& pcm) {
  std::string out;
  size_t const unit = 1536 * 4;
  for (size_t at = 0; at + unit <= pcm.size(); at += unit) {
    unsigned char const* p = reinterpret_cast<unsigned char const*>(pcm.data()) + at;
    size_t const bytes = (p[6] | p[7] << 8) / 8u;
    for (size_t i = 0; i + 1 < bytes && 8 + i + 1 < unit; i += 2) {
      out.push_back(static_cast<char>(p[8 + i + 1]));
      out.push_back(static_cast<char>(p[8 + i]));
    }
  }
  return out;
}

// The folder of the rows' files and of ffmpeg's copies of them.
vxtest::TempDir& workDir() {
  static vxtest::TempDir dir;
  return dir;
}

std::string fileName(Row const& row) {
  std::string name = row.name;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// The row's file, made by ffmpeg (and cut) once per run; "" when ffmpeg
// failed, with its words in why.
std::string madeFile(Row const& row, std::string* why = nullptr) {
  std::string const ts = workDir() / (fileName(row) + ".ts");
  if (vxtest::fileExists(ts)) return ts;
  std::string const made = vxtest::run("ffmpeg -v error -y " + row.make + row.mux + " -f mpegts '" + ts + "' 2>&1");
  if (why) *why = made;
  if (!vxtest::fileExists(ts)) return "";
  std::string const whole = bytesOf(ts);
  size_t const packet = row.mux.find("m2ts") != std::string::npos ? 192 : 188;
  if (row.tailCut()) {
    size_t const half = row.cut == Row::cutAtPacket ? whole.size() / 2 / packet * packet : whole.size() / 2 + 77;
    vxtest::writeFile(ts, whole.substr(0, half));
  } else if (row.headCut()) {
    size_t const head = whole.size() * 2 / 5 / packet * packet + (row.cut == Row::headInPacket ? 77 : 0);
    vxtest::writeFile(ts, whole.substr(head));
  }
  return ts;
}

class TsConformance : public ::testing::TestWithParam<Row> {};

TEST_P(TsConformance, AgreesWithFfmpeg) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  Row const& row = GetParam();
  vxtest::TempDir& dir = workDir();
  std::string const name = fileName(row);
  std::string made;
  std::string const ts = madeFile(row, &made);
  ASSERT_FALSE(ts.empty()) << made;
  double const probed = probedDuration(ts);
  ASSERT_GT(probed, 1.0);

  // The movie: its duration against ffprobe's; each track's length (in
  // pictures or sample frames) is checked against the stream below.
  std::vector<unsigned long long> lengths;
  {
    OpResult r;
    MediaObj* obj = TsMediaObj::openReader(
        AutoRefPtr<BasicFileIO>(new FsFileIO("tsconformance_test", ts.c_str(), BasicIOTypes::ro)), r);
    ASSERT_NE(obj, nullptr) << (r.getNote() ? r.getNote()->getText() : "");
    r.discard();
    TsMediaObj* m = static_cast<TsMediaObj*>(obj);
    MediaMovieDesc const& desc = m->getDesc();
    double const seconds = static_cast<double>(desc.length) / m->getMovieSampleRate();
    // A recording begun mid-stream plays from its first key picture.
    double const played = row.headCut() ? probed - (firstKeyTime(ts) - probedStart(ts)) : probed;
    EXPECT_NEAR(seconds, played, 0.2) << row.name;
    EXPECT_EQ(m->getNumTracks(), static_cast<unsigned>(row.streams)) << row.name;
    for (unsigned t = 0; t < m->getNumTracks(); ++t) {
      MediaClipDesc* clip = m->getTrack(t)->getClip(0);
      ASSERT_NE(clip, nullptr);
      lengths.push_back(clip->getLength());
    }
    m->release();
    m->release();
    MediaObj::flushAll(nullptr);
  }

  auto o = tsfix::openPath(ts);
  ASSERT_TRUE(o->ok) << row.name;
  TsDemux& d = *o->demux;
  ASSERT_EQ(d.getProgramCount(), row.programs);
  ASSERT_EQ(d.getStreamCount(0), row.streams) << row.name;
  bool const hasVideo = d.getStreamType(0, 0) == fileTypeM2v || d.getStreamType(0, 0) == fileTypeAvc;

  // Video: every access unit from the first key frame, as ffmpeg copies it.
  for (int program = 0; program < row.programs && hasVideo; ++program) {
    std::string const which = std::to_string(program * 2);
    std::string const copy = dir / (name + ".v" + which);
    vxtest::run("ffmpeg -v error -y -i '" + ts + "' -map 0:" + which + " -c copy -f data '" + copy + "'");
    std::string const want = bytesOf(copy);
    Packets const p = packetsOf(ts, which);
    ASSERT_FALSE(p.sizes.empty());
    // ffmpeg's copy leaves out the packets before the first key frame
    // (a recording begun mid-stream has some): ours starts at that frame.
    size_t skip = 0, total = 0;
    for (size_t i = 0; i < p.sizes.size(); ++i) (i < p.firstKey ? skip : total) += p.sizes[i];
    if (want.size() == total) skip = 0;
    if (!row.headCut()) {
      EXPECT_EQ(p.firstKey, 0u) << "ffmpeg's files start with a key frame";
    }
    if (program == 0 && !row.tailCut()) {
      EXPECT_EQ(lengths[0], p.sizes.size() - p.firstKey) << row.name << ": every picture, no more";
    } else if (program == 0) {
      EXPECT_LE(lengths[0], p.sizes.size() - p.firstKey) << row.name;
      EXPECT_GE(lengths[0] + 5, p.sizes.size() - p.firstKey) << row.name;
    }
    for (unsigned readSize : {1u << 20, 1920u}) {
      std::string const got = readStream(d, program, 0, readSize);
      if (!row.tailCut()) {
        EXPECT_EQ(got.size(), want.size() - skip) << row.name << " program " << program;
        EXPECT_TRUE(got == want.substr(skip)) << row.name << " program " << program;
      } else {
        // ffmpeg's last packet of a cut file is what is left of it.
        size_t const n = std::min(got.size(), want.size() - skip);
        EXPECT_GT(n, (want.size() - skip) * 9 / 10) << row.name;
        EXPECT_TRUE(got.compare(0, n, want, skip, n) == 0) << row.name;
      }
    }
  }

  // Audio: ffmpeg's decode.
  if (row.audio == noAudio) return;
  int const a = row.streams - 1;
  ASSERT_EQ(d.getStreamType(0, a), fileTypeWav) << row.name;
  std::string const header = readStream(d, 0, a, 44).substr(0, 44);
  ASSERT_EQ(header.size(), 44u);
  unsigned const align = static_cast<unsigned char>(header[32]) | static_cast<unsigned char>(header[33]) << 8;
  unsigned const bits = static_cast<unsigned char>(header[34]);
  unsigned const bytes = bits / 8;
  std::string const whole = readStream(d, 0, a, 100000);
  ASSERT_GT(whole.size(), 44u);
  // Reads of one sample frame over the first 1.5 s (some 50 MPEG audio
  // frames), 1,920 bytes over all of it.
  for (unsigned readSize : {align, 1920u}) {
    size_t const limit = readSize == align ? 72000u * align : ~size_t{0};
    std::string const got = readStream(d, 0, a, readSize, limit);
    EXPECT_EQ(got.size(), std::min(whole.size(), limit)) << row.name << " reads of " << readSize;
    EXPECT_TRUE(got == whole.substr(0, got.size())) << row.name << " reads of " << readSize;
  }
  std::string const ours = whole.substr(44);
  // The audio track is exactly as long as the audio there is.
  EXPECT_EQ(lengths.back(), ours.size() / align) << row.name;
  EXPECT_EQ(ours.size() % align, 0u) << row.name;
  std::string const refPath = dir / (name + ".pcm");
  // Every track of the program starts at the first picture's presentation
  // (within the audio's own frame): ours begins where ffmpeg's audio
  // packets or decode put this time.
  double const videoStart = hasVideo ? firstKeyTime(ts) : -1;
  std::vector<Timed> const audioPackets = timedPackets(ts, "a:0");
  ASSERT_FALSE(audioPackets.empty());
  unsigned const rate = static_cast<unsigned char>(header[24]) | static_cast<unsigned char>(header[25]) << 8 |
                        static_cast<unsigned char>(header[26]) << 16;
  double const audioFrame = (row.audio == ac3Bursts ? 1536.0 : row.audio == mpegAudio ? 1152.0 : 1.0) / rate;
  if (row.audio == ac3Bursts) {
    vxtest::run("ffmpeg -v error -y -i '" + ts + "' -map 0:a:0 -c copy -f ac3 '" + refPath + "'");
    std::string const ref = bytesOf(refPath);
    std::string const frames = framesOfBursts(ours);
    ASSERT_FALSE(frames.empty());
    size_t const at = ref.find(frames.substr(0, 64));
    ASSERT_NE(at, std::string::npos) << row.name;
    EXPECT_EQ(frames.size(), ref.size() - at) << row.name;
    EXPECT_TRUE(ref.compare(at, frames.size(), frames) == 0) << row.name;
    if (videoStart >= 0) {
      size_t before = 0, i = 0;
      for (; i < audioPackets.size() && before < at; ++i) before += audioPackets[i].size;
      ASSERT_EQ(before, at) << row.name << ": ours starts at an AC-3 frame";
      ASSERT_LT(i, audioPackets.size());
      EXPECT_NEAR(audioPackets[i].pts, videoStart, audioFrame + 0.002) << row.name << ": sound starts with the picture";
    }
    return;
  }
  char const* fmt = bytes == 2 ? "s16le" : "s24le";
  vxtest::run("ffmpeg -v error -y -i '" + ts + "' -map 0:a:0 -f " + std::string(fmt) + " -c:a pcm_" + fmt + " '" +
              refPath + "'");
  std::string const ref = bytesOf(refPath);
  ASSERT_FALSE(ref.empty());
  int const tolerance = row.audio == mpegAudio ? 1 : 0;
  size_t const at = placeIn(ref, ours, align, bytes, tolerance);
  ASSERT_NE(at, std::string::npos) << row.name << ": our first frame is nowhere in ffmpeg's decode";
  EXPECT_LE(worstDifference(ref, at, ours, bytes), tolerance) << row.name;
  // Every frame to the end of ffmpeg's decode, and nothing made up after
  // (a cut file's last 302M PES: ffmpeg drops the words there are, they
  // are delivered here, less than a PES of them).
  size_t const cutPes = row.tailCut() && row.audio != mpegAudio ? 2400u * align : 0u;
  EXPECT_LE(ours.size(), ref.size() - at + cutPes) << row.name;
  size_t const frame = row.audio == mpegAudio ? 1152u * align : align;
  EXPECT_GE(ours.size() + frame, ref.size() - at) << row.name;
  if (!row.headCut()) {
    EXPECT_LT(at, 48000u * align / 2) << row.name << ": the audio starts within half a second of ffmpeg's";
  }
  if (videoStart >= 0) {
    double const ourStart = audioPackets[0].pts + static_cast<double>(at / align) / rate;
    EXPECT_NEAR(ourStart, videoStart, audioFrame + 0.002) << row.name << ": sound starts with the picture";
  }
}

using Movie = tstest::OpenedMovie;

using tstest::Block;
using tstest::readBlock;

// The access units of the first video stream from its first key frame,
// as ffmpeg copies them (its copy may leave out those before).
std::vector<std::string> accessUnitsOf(std::string const& ts, std::string const& copy) {
  vxtest::run("ffmpeg -v error -y -i '" + ts + "' -map 0:v:0 -c copy -f data '" + copy + "'");
  std::string const bytes = bytesOf(copy);
  Packets const p = packetsOf(ts, "v:0");
  size_t before = 0, total = 0;
  for (size_t i = 0; i < p.sizes.size(); ++i) (i < p.firstKey ? before : total) += p.sizes[i];
  std::vector<std::string> units;
  size_t at = bytes.size() == total ? 0 : before;
  for (size_t i = p.firstKey; i < p.sizes.size(); ++i) {
    if (at + p.sizes[i] > bytes.size()) break;
    units.push_back(bytes.substr(at, p.sizes[i]));
    at += p.sizes[i];
  }
  return units;
}

TEST_P(TsConformance, ReadsThroughTheMovieToEachTracksEnd) {
  // Every track read as a host reads it: video picture by picture, each
  // equal to ffmpeg's copy; sound in blocks of 1,920 and 100,000 samples
  // from the start and of 1 sample over its last 1,920, each block as many
  // samples as are left, all equal to the stream the demultiplexer
  // delivers (which the test above holds against ffmpeg's decode); the
  // length is the exact count, and a request at it is refused.
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  Row const& row = GetParam();
  std::string made;
  std::string const ts = madeFile(row, &made);
  ASSERT_FALSE(ts.empty()) << made;
  Movie m(ts);
  ASSERT_NE(m.get(), nullptr) << m.note();
  auto o = tsfix::openPath(ts);
  ASSERT_TRUE(o->ok);
  TsDemux& d = *o->demux;
  for (unsigned t = 0; t < m->getNumTracks(); ++t) {
    SCOPED_TRACE(std::string(row.name) + " track " + std::to_string(t));
    TsMediaTrackDesc const& track = *static_cast<TsMediaTrackDesc const*>(m->getTrack(t));
    unsigned long long const length = m.clip(t).getLength();
    ASSERT_GT(length, 0u);
    if (track.getType() == dataTypeVideo) {
      // From ffmpeg's first key frame: a recording begun mid-stream starts
      // at its first picture that decodes.
      std::vector<std::string> const units = accessUnitsOf(ts, workDir() / (fileName(row) + ".units"));
      ASSERT_FALSE(units.empty());
      if (!row.tailCut()) {
        EXPECT_EQ(length, units.size()) << "every picture from the first key frame, no more";
      } else {
        EXPECT_LE(length, units.size());
      }
      for (unsigned long long n = 0; n < length; ++n) {
        Block const b = readBlock(m, t, static_cast<long long>(n), 1);
        ASSERT_TRUE(b.ok) << "picture " << n << ": " << b.note;
        ASSERT_EQ(b.count, 1u);
        // ffmpeg's last packet of a cut file is what is left of it.
        bool const whole = n < units.size() && (!row.tailCut() || n + 1 < units.size());
        if (whole) {
          ASSERT_TRUE(b.bytes == units[n]) << "picture " << n << ": " << b.bytes.size() << " bytes for "
                                           << units[n].size();
        }
      }
    } else {
      std::string const wav = readStream(d, 0, track.getStream(), 100000);
      ASSERT_GT(wav.size(), 44u);
      std::string const pcm = wav.substr(44);
      unsigned const align = static_cast<unsigned char>(wav[32]) | static_cast<unsigned char>(wav[33]) << 8;
      ASSERT_GT(align, 0u);
      EXPECT_EQ(length, pcm.size() / align) << "the track's own sample count";
      for (unsigned block : {1920u, 100000u, 1u}) {
        unsigned long long const from = block == 1 && length > 1920 ? length - 1920 : 0;
        std::string got;
        for (unsigned long long n = from; n < length;) {
          Block const b = readBlock(m, t, static_cast<long long>(n), block);
          ASSERT_TRUE(b.ok) << "block of " << block << " at " << n << ": " << b.note;
          ASSERT_EQ(b.count, std::min<unsigned long long>(block, length - n)) << "at " << n;
          ASSERT_EQ(b.bytes.size(), static_cast<size_t>(b.count) * align);
          got += b.bytes;
          n += b.count;
        }
        EXPECT_TRUE(got == pcm.substr(from * align, got.size())) << "blocks of " << block;
        EXPECT_EQ(got.size(), pcm.size() - from * align) << "blocks of " << block;
      }
    }
    Block const past = readBlock(m, t, static_cast<long long>(length), 1);
    EXPECT_FALSE(past.ok);
    EXPECT_NE(past.note.find("past the end"), std::string::npos) << past.note;
  }
}

TEST_P(TsConformance, SoundReadAtRandomIsTheSoundReadInOrder) {
  // MPEG audio requests of 1 sample, 1,920 samples and about 1 MiB at random
  // places, as a host makes them: the first on a fresh object, then many
  // on one object, then from 8 threads at once on another fresh one; each
  // block equals the same samples of an in-order read and ffmpeg's decode
  // within 1 LSB. (The other sound has no decoder state; its far reads
  // are compared in the jump tests.)
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  Row const& row = GetParam();
  if (row.audio != mpegAudio) GTEST_SKIP() << "no MPEG audio";
  std::string made;
  std::string const ts = madeFile(row, &made);
  ASSERT_FALSE(ts.empty()) << made;
  std::string pcm;
  unsigned align = 0, bytes = 0;
  unsigned track = 0;
  {
    auto o = tsfix::openPath(ts);
    ASSERT_TRUE(o->ok);
    int const a = row.streams - 1;
    std::string const wav = readStream(*o->demux, 0, a, 100000);
    ASSERT_GT(wav.size(), 44u);
    pcm = wav.substr(44);
    align = static_cast<unsigned char>(wav[32]) | static_cast<unsigned char>(wav[33]) << 8;
    bytes = static_cast<unsigned char>(wav[34]) / 8u;
    track = static_cast<unsigned>(a);
  }
  ASSERT_GT(align, 0u);
  std::string const refPath = workDir() / (fileName(row) + ".random.pcm");
  char const* fmt = bytes == 2 ? "s16le" : "s24le";
  vxtest::run("ffmpeg -v error -y -i '" + ts + "' -map 0:a:0 -f " + std::string(fmt) + " -c:a pcm_" + fmt + " '" +
              refPath + "'");
  std::string const ref = bytesOf(refPath);
  int const tolerance = 1;
  size_t const at = placeIn(ref, pcm, align, bytes, tolerance);
  ASSERT_NE(at, std::string::npos) << "the in-order read is nowhere in ffmpeg's decode";
  unsigned long long const length = pcm.size() / align;
  ASSERT_GT(length, 2000u);

  // Checks one block read at n; a text naming what differs, "" when it is right.
  auto check = [&](Movie const& m, unsigned long long n, unsigned count) -> std::string {
    Block const b = readBlock(m, track, static_cast<long long>(n), count);
    std::string const where = "block of " + std::to_string(count) + " at " + std::to_string(n) + ": ";
    if (!b.ok) return where + b.note;
    if (b.count != std::min<unsigned long long>(count, length - n)) return where + "count " + std::to_string(b.count);
    std::string const want = pcm.substr(n * align, static_cast<size_t>(b.count) * align);
    if (b.bytes != want) {
      size_t i = 0;
      while (i < want.size() && i < b.bytes.size() && b.bytes[i] == want[i]) ++i;
      return where + "differs from the in-order read from sample " + std::to_string(n + i / align) + " of " +
             std::to_string(n + b.count);
    }
    int const worst = worstDifference(ref, at + n * align, b.bytes, bytes);
    if (worst > tolerance) return where + "off ffmpeg's decode by " + std::to_string(worst);
    return "";
  };
  // About 1 MiB holds all of these short files, so a third of the track
  // stands for a large request that starts anywhere.
  unsigned const mib = (1u << 20) / align;
  std::vector<unsigned> const sizes = {1u, 1920u, mib, static_cast<unsigned>(length / 3)};
  std::mt19937 random(11);
  auto place = [&](unsigned count) {
    unsigned long long const span = length > count ? length - count + 1 : 1;
    return static_cast<unsigned long long>(random() % span);
  };
  for (unsigned count : sizes) {
    // Each on its own fresh object, then a run on one.
    for (int i = 0; i < 3; ++i) {
      Movie m(ts);
      ASSERT_NE(m.get(), nullptr) << m.note();
      std::string const why = check(m, place(count), count);
      EXPECT_EQ(why, "") << "a fresh object";
    }
    Movie m(ts);
    ASSERT_NE(m.get(), nullptr) << m.note();
    for (int i = 0; i < (count > 1920 ? 4 : 40); ++i) {
      std::string const why = check(m, place(count), count);
      EXPECT_EQ(why, "") << "request " << i;
    }
  }
  // 8 threads on one fresh object, every size mixed.
  Movie m(ts);
  ASSERT_NE(m.get(), nullptr) << m.note();
  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 own(100 + t);
      for (int i = 0; i < 12 && failures[t].empty(); ++i) {
        unsigned const count = sizes[own() % (i % 6 == 5 ? 4 : 2)];
        unsigned long long const span = length > count ? length - count + 1 : 1;
        failures[t] = check(m, own() % span, count);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (unsigned t = 0; t < 8; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

// Pictures in requests of run frames on a fresh object, from the start to
// the end or at random, moving on by the count each answer gives; an
// answer's bytes are ffmpeg's copies of the pictures it counts, in order.
// "" when every answer is right, else what went wrong first.
std::string readPictureRuns(std::string const& ts, unsigned track, std::vector<std::string> const& units,
                            bool lastCut, unsigned run, bool random) {
  Movie m(ts);
  if (!m.get()) return "not opened: " + m.note();
  unsigned long long const length = m.clip(track).getLength();
  if (length == 0 || length > units.size()) return "length " + std::to_string(length);
  std::mt19937 pick(run * 7 + 3);
  unsigned long long n = 0;
  for (unsigned k = 0; random ? k < 40 : n < length; ++k) {
    if (random) n = pick() % length;
    unsigned const want = static_cast<unsigned>(std::min<unsigned long long>(run, length - n));
    std::string const at = "picture " + std::to_string(n) + "+" + std::to_string(want) + ": ";
    Block const b = readBlock(m, track, static_cast<long long>(n), want);
    if (!b.ok) return at + b.note;
    if (b.count < 1 || b.count > want) return at + "counted " + std::to_string(b.count);
    std::string expected;
    for (unsigned i = 0; i < b.count; ++i) expected += units[n + i];
    // ffmpeg's last packet of a cut file is what is left of it: the
    // pictures before it are compared whole, the last by its start.
    bool const endsCut = lastCut && n + b.count == units.size();
    if (endsCut ? b.bytes.size() < expected.size() - units.back().size() ||
                      b.bytes.compare(0, expected.size() - units.back().size(), expected, 0,
                                      expected.size() - units.back().size()) != 0
                : b.bytes != expected)
      return at + "placed " + std::to_string(b.bytes.size()) + " bytes for " + std::to_string(b.count) +
             " pictures, ffmpeg has " + std::to_string(expected.size());
    n += b.count;
  }
  if (!random && n != length) return "ended at " + std::to_string(n) + " of " + std::to_string(length);
  return "";
}

TEST_P(TsConformance, PicturesInRequestsOfManyFramesAreTheFramesCounted) {
  // A host that asks for 1, 2, 16 or 64 pictures at a time is answered
  // with the pictures whose bytes the answer holds, counted exactly.
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  Row const& row = GetParam();
  std::string made;
  std::string const ts = madeFile(row, &made);
  ASSERT_FALSE(ts.empty()) << made;
  unsigned track = ~0u;
  {
    Movie m(ts);
    ASSERT_NE(m.get(), nullptr) << m.note();
    for (unsigned t = 0; t < m->getNumTracks() && track == ~0u; ++t)
      if (m->getTrack(t)->getType() == dataTypeVideo) track = t;
  }
  if (track == ~0u) GTEST_SKIP() << "no pictures";
  std::vector<std::string> const units = accessUnitsOf(ts, workDir() / (fileName(row) + ".runs.units"));
  ASSERT_FALSE(units.empty());
  for (unsigned run : {1u, 2u, 16u, 64u})
    for (bool random : {false, true})
      EXPECT_EQ(readPictureRuns(ts, track, units, row.tailCut(), run, random), "")
          << row.name << ", run " << run << (random ? " at random" : "");
}

INSTANTIATE_TEST_SUITE_P(Rows, TsConformance, ::testing::ValuesIn(rows()),
                         [](::testing::TestParamInfo<Row> const& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace tsconformance_test
