// The conformance matrix of GXF files made by ffmpeg, read as a host reads
// them (getMediaOffset, then vsRead) and compared sample by sample with
// ffprobe's packets and ffmpeg's decode: PAL and NTSC, MPEG-2 long GOP,
// I-only and 4:2:2 at 50 Mb/s, DV25 and DV50, 2, 4 and 8 sound tracks of
// noise, one frame, 30 s across index blocks, start timecodes with frames
// and drop frame; each whole, cut inside a packet, cut at a packet boundary
// and without its end-of-stream packet; read in order in requests of 1,
// 1,920, 40,000 and 524,288 samples, in random order on a fresh object and
// from 8 threads, the random and threaded reads on objects of their own.
// Damaged rows (a bad video or sound packet header in the middle or at the
// start, junk between packets) lose only the damaged packet's samples.
// ffmpeg's sound-only file is refused with its reason, quietly.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "bufferio/fsfileio.h"
#include "gxf/media/gxfmediaobj.h"
#include "media/gxfmedia_testutil.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "media/mediacoreerror.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"

namespace gxfconformance_test {

using namespace gxfmediatest;

// ---- Sources -----------------------------------------------------------------

struct Source {
  char const* name;
  char const* input;   // ffmpeg's video input
  char const* coding;  // and its coding
  double seconds;
  unsigned sound;      // tracks of noise, each of its own seed
  char const* tc;      // -timecode, "" for none
};

// Picture sizes are the two that GXF carries; the pictures are kept short
// instead.
char const* const kPal = "-f lavfi -i testsrc=s=720x576:r=25";
char const* const kNtsc = "-f lavfi -i testsrc=s=720x480:r=30000/1001";
Source const kSources[] = {
    {"pal-mpeg2-longgop", kPal, "-c:v mpeg2video -g 12 -bf 2 -b:v 1M", 1.6, 2, "01:02:03:04"},
    {"ntsc-mpeg2-longgop-df", kNtsc, "-c:v mpeg2video -g 15 -bf 2 -b:v 1M", 1.2, 4, "00:59:59;28"},
    {"pal-mpeg2-ionly", kPal, "-c:v mpeg2video -g 1 -b:v 2M", 0.8, 2, "10:00:00:13"},
    {"pal-mpeg2-422-50m", kPal,
     "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 4M", 0.4, 8, ""},
    {"pal-dv25", kPal, "-c:v dvvideo -pix_fmt yuv420p", 0.4, 2, ""},
    {"ntsc-dv50", kNtsc, "-c:v dvvideo -pix_fmt yuv422p", 0.4, 2, ""},
    {"pal-one-frame", kPal, "-frames:v 1 -c:v mpeg2video", 0.04, 2, ""},
    {"pal-30s", kPal, "-c:v mpeg2video -g 12 -bf 2 -b:v 200k", 30, 2, "00:00:10:02"},
};

void PrintTo(Source const& s, std::ostream* os) { *os << s.name; }

// What ffprobe and ffmpeg say of one made file.
struct Oracle {
  std::string path;
  std::string bytes;                         // the file
  std::vector<ProbePacket> video;            // ffprobe's video packets
  std::vector<std::string> sound;            // ffmpeg's decode of each sound track
  std::vector<std::vector<ProbePacket>> soundPackets;
  std::string timecode;                      // ffprobe's format timecode
  std::vector<unsigned long long> starts;    // every packet start, in file order
};

Oracle const& made(Source const& s) {
  static vxtest::TempDir dir;
  static std::map<std::string, Oracle> all;
  auto at = all.find(s.name);
  if (at != all.end()) return at->second;
  Oracle& o = all[s.name];
  o.path = dir / (std::string(s.name) + ".gxf");
  std::string cmd = "ffmpeg -v error -y -nostdin " + std::string(s.input);
  for (unsigned i = 0; i < s.sound; ++i)
    cmd += " -f lavfi -i anoisesrc=r=48000:a=0.5:seed=" + std::to_string(11 + i);
  cmd += " -map 0:v";
  for (unsigned i = 0; i < s.sound; ++i) cmd += " -map " + std::to_string(i + 1) + ":a";
  cmd += " " + std::string(s.coding) + " -t " + std::to_string(s.seconds) + " -c:a pcm_s16le -ac 1";
  if (*s.tc) cmd += std::string(" -timecode '") + s.tc + "'";
  std::string said = vxtest::run(cmd + " -f gxf '" + o.path + "' 2>&1");
  o.bytes = vxtest::readFile(o.path);
  if (o.bytes.empty()) {
    ADD_FAILURE() << cmd << ": " << said;
    return o;
  }
  ProbedFile const probed = probeFile(o.path);
  o.video = probed.video;
  std::string decode = "ffmpeg -v error -y -nostdin -i '" + o.path + "'";
  for (unsigned i = 0; i < s.sound; ++i) {
    std::string out = dir / (std::string(s.name) + "." + std::to_string(i) + ".pcm");
    decode += " -map 0:a:" + std::to_string(i) + " -f s16le '" + out + "'";
  }
  vxtest::run(decode + " 2>&1");
  for (unsigned i = 0; i < s.sound; ++i) {
    o.sound.push_back(vxtest::readFile(dir / (std::string(s.name) + "." + std::to_string(i) + ".pcm")));
    o.soundPackets.push_back(i < probed.sound.size() ? probed.sound[i] : std::vector<ProbePacket>());
  }
  o.timecode = probed.timecode;
  for (std::string const& line : gxftest::walkOracle(o.path)) o.starts.push_back(std::stoull(line));
  return o;
}

// ---- Variants of a file --------------------------------------------------------

// How a variant is made from the whole file, and what it keeps.
enum class Cut { whole, midPacket, atPacket, noEos };
char const* cutName(Cut c) {
  switch (c) {
    case Cut::whole: return "whole";
    case Cut::midPacket: return "cut mid-packet";
    case Cut::atPacket: return "cut at a packet";
    case Cut::noEos: return "no end-of-stream packet";
  }
  return "?";
}

// The bytes of the variant: cuts fall three quarters into the file.
std::string cutBytes(Oracle const& o, Cut c) {
  size_t n = o.starts.size();
  switch (c) {
    case Cut::whole: return o.bytes;
    case Cut::noEos: return o.bytes.substr(0, o.starts[n - 1]);
    case Cut::atPacket: return o.bytes.substr(0, o.starts[std::max<size_t>(n * 3 / 4, 1)]);
    case Cut::midPacket: {
      size_t k = std::max<size_t>(n * 3 / 4, 1);
      unsigned long long at = o.starts[k - 1], end = o.starts[k];
      return o.bytes.substr(0, at + (end - at) / 2);
    }
  }
  return o.bytes;
}

// What a reader of the variant must give: the video packets it holds whole
// (their bytes at their places in the variant), the frames the damage
// takes, and the sound each track holds (ffmpeg's decode, as far as the
// packets of the variant hold it whole).
struct Expect {
  std::string bytes;
  std::vector<ProbePacket> video;
  std::vector<bool> lost;        // per frame: its packet is damaged
  std::vector<std::string> sound;
  // Per sound track: the samples [first, second) of a damaged packet.
  std::vector<std::pair<unsigned long long, unsigned long long>> lostSound;
  bool cut = false;
};

Expect expectOf(Oracle const& o, std::string bytes, bool cut) {
  Expect e;
  e.bytes = std::move(bytes);
  e.cut = cut;
  for (ProbePacket const& p : o.video)
    if (p.pos + p.size <= e.bytes.size()) e.video.push_back(p);
  e.lost.assign(e.video.size(), false);
  for (size_t t = 0; t < o.sound.size(); ++t) {
    size_t whole = 0;
    for (ProbePacket const& p : o.soundPackets[t])
      if (p.pos + p.size <= e.bytes.size()) whole += p.size;
    e.sound.push_back(o.sound[t].substr(0, std::min(whole, o.sound[t].size())));
  }
  e.lostSound.assign(o.sound.size(), {0, 0});
  return e;
}

// ---- Reading as a host reads --------------------------------------------------------

// Opened through the framework, or, fresh, as an object of its own: the
// framework keeps a released object in its cache of open objects for a
// while, with all its reader has learnt, and serves it to the next open.
struct Movie {
  explicit Movie(std::string const& path, bool fresh = false) : fresh(fresh) {
    if (!fresh) {
      obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
      return;
    }
    AutoRefPtr<BasicFileIO> file(new FsFileIO("test", path.c_str(), BasicIOTypes::ro));
    obj = GxfMediaObj::openReader(file, result);
  }
  ~Movie() {
    if (obj) obj->release();
    if (obj && fresh) obj->release();
  }
  Movie(Movie const&) = delete;
  Movie& operator=(Movie const&) = delete;
  MediaClipDesc const* clip(unsigned track) const {
    MediaTrackDesc const* t = obj->getTrack(track);
    return t && t->getNumClips() ? t->getClip(0) : nullptr;
  }
  bool fresh;
  MediaObj* obj = nullptr;
  OpResult result;
};

// One request: count samples of a track from a sample on.
struct Req {
  unsigned track;
  unsigned long long sample;
  unsigned count;
};

// What one request gave: the samples placed and their bytes, or why not.
struct Got {
  bool ok = false;
  unsigned count = 0;
  std::string bytes;
  std::string why;
  MediaSampleInMovie where;
};

Got read(Movie const& m, Req const& r) {
  Got g;
  MediaClipDesc const* clip = m.clip(r.track);
  if (!clip) {
    g.why = "no clip";
    return g;
  }
  OpResult res;
  if (!clip->getMediaOffset(MediaPlayReq(static_cast<long long>(r.sample), r.count, MediaAgent(), false), g.where,
                            res)) {
    g.why = "getMediaOffset: " + vxtest::textOf(res);
    if (g.why.size() <= 16) g.why += "(no reason)";
    res.discard();
    return g;
  }
  res.discard();
  MediaIoBuf buf;
  res = m.obj->vsRead(g.where, buf);
  if (!res) {
    g.why = "vsRead: " + vxtest::textOf(res);
    res.discard();
    return g;
  }
  g.ok = true;
  g.count = g.where.sampleCount;
  g.bytes.assign(reinterpret_cast<char const*>(buf.getMem()), buf.size());
  return g;
}

// "" when what a request gave is what the expectation says, else what
// differs.
std::string compare(Movie const& m, Expect const& e, Req const& r, Got const& g) {
  std::string at = "track " + std::to_string(r.track) + " sample " + std::to_string(r.sample) + "+" +
                   std::to_string(r.count) + ": ";
  MediaTrackDesc const* t = m.obj->getTrack(r.track);
  if (t->getType() == dataTypeVideo) {
    if (r.sample < e.video.size() && e.lost[r.sample]) {
      if (g.ok) return at + "a damaged frame was served";
      if (g.why.find("(no reason)") != std::string::npos) return at + "refused without a reason";
      return "";
    }
    if (!g.ok) return at + g.why;
    ProbePacket const& p = e.video[r.sample];
    if (g.count != 1 || g.where.numChunks != 1 || g.where.chunks[0].offset != p.pos ||
        g.where.chunks[0].size != p.size)
      return at + "placed at " + std::to_string(g.where.chunks[0].offset) + "+" +
             std::to_string(g.where.chunks[0].size) + ", ffprobe has " + std::to_string(p.pos) + "+" +
             std::to_string(p.size);
    if (g.bytes != e.bytes.substr(p.pos, p.size)) return at + "bytes differ";
    return "";
  }
  auto const& lost = e.lostSound[r.track - 1];
  if (r.sample >= lost.first && r.sample < lost.second) {
    if (g.ok) return at + "a damaged packet's sound was served";
    if (g.why.find("(no reason)") != std::string::npos) return at + "refused without a reason";
    return "";
  }
  if (g.ok && r.sample < lost.first && r.sample + g.count > lost.first)
    return at + "placed samples of a damaged packet";
  if (!g.ok) return at + g.why;
  std::string const& pcm = e.sound[r.track - 1];
  if (g.count == 0 || g.count > r.count) return at + "placed " + std::to_string(g.count) + " samples";
  if (g.bytes.size() != 2ull * g.count) return at + "read " + std::to_string(g.bytes.size()) + " bytes";
  if (2 * (r.sample + g.count) > pcm.size()) return at + "placed samples the file does not hold";
  if (g.bytes != pcm.substr(2 * r.sample, 2ull * g.count)) {
    size_t i = 0;
    while (g.bytes[i] == pcm[2 * r.sample + i]) ++i;
    return at + "differs from ffmpeg's decode at byte " + std::to_string(2 * r.sample + i);
  }
  return "";
}

std::string check(Movie const& m, Expect const& e, Req const& r) { return compare(m, e, r, read(m, r)); }

// Every sample of every track in order, in requests of n samples (video
// one frame a request); requests of 1 keep to windows around the first
// two packet starts. The requests are returned (each as placed).
std::vector<Req> inOrder(Movie const& m, Expect const& e, unsigned n, std::vector<std::string>& bad) {
  std::vector<Req> done;
  for (unsigned t = 0; t < m.obj->getNumTracks(); ++t) {
    MediaClipDesc const* clip = m.clip(t);
    unsigned long long length = clip ? clip->getLength() : 0;
    bool video = m.obj->getTrack(t)->getType() == dataTypeVideo;
    if (video) {
      if (n != 1920) continue;
      for (unsigned long long f = 0; f < length; ++f) {
        done.push_back({t, f, 1});
        std::string d = check(m, e, done.back());
        if (!d.empty()) bad.push_back(d);
      }
      continue;
    }
    std::vector<std::pair<unsigned long long, unsigned long long>> spans = {{0, length}};
    if (n == 1) spans = {{0, std::min(length, 600ull)}, {32768 - 300, std::min(length, 32768ull + 300)}};
    for (auto const& span : spans) {
      for (unsigned long long s = span.first; s < span.second;) {
        unsigned count = static_cast<unsigned>(std::min<unsigned long long>(n, length - s));
        Got g = read(m, {t, s, count});
        std::string d = compare(m, e, {t, s, count}, g);
        if (!d.empty()) {
          bad.push_back(d);
          break;
        }
        done.push_back({t, s, g.ok ? g.count : count});
        // A damaged packet's samples fail (as they must): go on after them.
        s = g.ok ? s + g.count : std::max(s + 1, e.lostSound[t - 1].second);
      }
    }
  }
  return done;
}

std::string joined(std::vector<std::string> const& bad) {
  std::string out;
  for (size_t i = 0; i < bad.size() && i < 8; ++i) out += "\n  " + bad[i];
  if (bad.size() > 8) out += "\n  ... " + std::to_string(bad.size() - 8) + " more";
  return out;
}

// The whole run of one variant: lengths, then every read mode; a whole
// file reads without a single error note.
// Damaged files are read in order in requests of 1,920 and 40,000 samples
// and at random, not from threads.
void readVariant(std::string const& path, Expect const& e, unsigned soundTracks, bool whole, bool damaged = false) {
  Movie m(path);
  if (e.video.empty()) {
    // Not one whole frame: nothing to open, and the reason said.
    EXPECT_FALSE(m.obj) << "a file without a whole frame opened";
    EXPECT_FALSE(vxtest::textOf(m.result).empty());
    m.result.discard();
    return;
  }
  ASSERT_TRUE(m.obj) << vxtest::textOf(m.result);
  ASSERT_EQ(m.obj->getNumTracks(), 1 + soundTracks);
  MediaClipDesc const* vc = m.clip(0);
  ASSERT_TRUE(vc);
  // The length counts every whole frame, and no frame more.
  EXPECT_EQ(vc->getLength(), e.video.size());
  Got past = read(m, {0, e.video.size(), 1});
  EXPECT_TRUE(!past.ok || past.bytes.empty()) << "frame " << e.video.size() << " past the last whole one was served";
  for (unsigned t = 1; t <= soundTracks; ++t) {
    MediaClipDesc const* ac = m.clip(t);
    ASSERT_TRUE(ac);
    // As long as the video, and held by the file; ffmpeg writes no sound
    // packet for less than one packet's samples at the end of a file of
    // one frame: such a track holds nothing.
    unsigned long long want = (e.video.size() * 48000ull * vc->getTicksPerSample() + vc->getSampleRate() / 2) /
                              vc->getSampleRate();
    if (e.sound[t - 1].empty()) want = 0;
    // A recording stopped early may end its sound before its pictures:
    // the track is as long as the sound the file holds.
    want = std::min<unsigned long long>(want, e.sound[t - 1].size() / 2);
    EXPECT_EQ(ac->getLength(), want) << "track " << t;
    EXPECT_LE(ac->getLength() * 2, e.sound[t - 1].size()) << "track " << t;
  }
  std::vector<std::string> bad;
  std::vector<Req> all;
  {
    gxftest::NoteSink notes;   // a file that reads well reads quietly
    std::vector<unsigned> sizes = {1u, 1920u, 40000u, 524288u};
    if (damaged) sizes = {1920u, 40000u};
    for (unsigned n : sizes) {
      std::vector<Req> done = inOrder(m, e, n, bad);
      if (n == 1920) all = done;
    }
    if (whole) {
      size_t errors = 0;
      for (auto const& n : notes.seen) errors += n.type == OpResult::ErrorType;
      EXPECT_EQ(errors, 0u) << (notes.seen.empty() ? "" : notes.seen[0].text);
    }
  }
  EXPECT_TRUE(bad.empty()) << "in order:" << joined(bad);

  // In random order, on a fresh object.
  std::mt19937 rng(113);
  std::shuffle(all.begin(), all.end(), rng);
  {
    Movie fresh(path, true);
    ASSERT_TRUE(fresh.obj) << vxtest::textOf(fresh.result);
    gxftest::NoteSink notes;
    bad.clear();
    for (Req const& r : all) {
      std::string d = check(fresh, e, r);
      if (!d.empty()) bad.push_back(d);
    }
    EXPECT_TRUE(bad.empty()) << "in random order:" << joined(bad);
    if (whole) {
      size_t errors = 0;
      for (auto const& n : notes.seen) errors += n.type == OpResult::ErrorType;
      EXPECT_EQ(errors, 0u) << (notes.seen.empty() ? "" : notes.seen[0].text);
    }
  }
  if (damaged) return;
  // From 8 threads at once, on a fresh object.
  Movie shared(path, true);
  ASSERT_TRUE(shared.obj) << vxtest::textOf(shared.result);
  std::vector<std::vector<std::string>> per(8);
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < 8; ++i)
    pool.emplace_back([&, i] {
      for (size_t k = i; k < all.size(); k += 8) {
        std::string d = check(shared, e, all[k]);
        if (!d.empty()) per[i].push_back(d);
      }
    });
  for (std::thread& t : pool) t.join();
  bad.clear();
  for (auto const& p : per) bad.insert(bad.end(), p.begin(), p.end());
  EXPECT_TRUE(bad.empty()) << "from 8 threads:" << joined(bad);
}

// ---- The matrix ----------------------------------------------------------------

class GxfConformance : public ::testing::TestWithParam<Source> {};

TEST_P(GxfConformance, EverySampleAsFfmpegHasItWholeCutAndWithoutItsEnd) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  Source const& s = GetParam();
  Oracle const& o = made(s);
  ASSERT_FALSE(o.video.empty()) << "ffmpeg made no " << s.name;
  ASSERT_EQ(o.sound.size(), s.sound);
  vxtest::TempDir dir;
  for (Cut c : {Cut::whole, Cut::midPacket, Cut::atPacket, Cut::noEos}) {
    SCOPED_TRACE(std::string(s.name) + ", " + cutName(c));
    std::string bytes = cutBytes(o, c);
    std::string path = dir / (std::string(cutName(c)) + ".gxf");
    vxtest::writeFile(path, bytes);
    Expect e = expectOf(o, bytes, c != Cut::whole);
    readVariant(path, e, s.sound, c == Cut::whole);
    if (c == Cut::whole) {
      // The start timecode as ffprobe reads it.
      Movie m(path);
      ASSERT_TRUE(m.obj);
      MediaTimecode tc = m.obj->getTimecode();
      ASSERT_TRUE(tc.isValid());
      char text[32];
      snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", tc.hour(), tc.minute(), tc.second(),
               tc.isDropFrame() ? ';' : ':', tc.frame());
      EXPECT_EQ(text, o.timecode);
      if (*s.tc) {
        EXPECT_EQ(o.timecode, s.tc);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, GxfConformance, ::testing::ValuesIn(kSources),
                         [](::testing::TestParamInfo<Source> const& i) {
                           std::string n = i.param.name;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// ---- Pictures in requests of many frames ------------------------------------------

// Requests of run frames on a fresh object, from the start to the end or
// at random, moving on by the count each answer gives: the bytes placed
// are ffprobe's packets of the frames counted, in order.
std::string readPictureRuns(std::string const& path, Expect const& e, unsigned run, bool random) {
  Movie m(path, true);
  if (!m.obj) return "not opened: " + vxtest::textOf(m.result);
  unsigned long long const length = e.video.size();
  std::mt19937 pick(run + 31);
  unsigned long long f = 0;
  for (unsigned k = 0; random ? k < 40 : f < length; ++k) {
    if (random) f = pick() % length;
    unsigned const want = static_cast<unsigned>(std::min<unsigned long long>(run, length - f));
    Got g = read(m, {0, f, want});
    std::string const at = "frame " + std::to_string(f) + "+" + std::to_string(want) + ": ";
    if (!g.ok) return at + g.why;
    if (g.count < 1 || g.count > want) return at + "counted " + std::to_string(g.count);
    std::string expected;
    for (unsigned i = 0; i < g.count; ++i) expected += e.bytes.substr(e.video[f + i].pos, e.video[f + i].size);
    if (g.bytes != expected)
      return at + "placed " + std::to_string(g.bytes.size()) + " bytes for " + std::to_string(g.count) +
             " frames, ffprobe has " + std::to_string(expected.size());
    f += g.count;
  }
  return "";
}

class GxfConformanceRuns : public ::testing::TestWithParam<Source> {};

TEST_P(GxfConformanceRuns, PicturesInRequestsOfManyFramesAreTheFramesCounted) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  Source const& s = GetParam();
  Oracle const& o = made(s);
  ASSERT_FALSE(o.video.empty()) << "ffmpeg made no " << s.name;
  Expect const e = expectOf(o, o.bytes, false);
  for (unsigned run : {1u, 2u, 16u, 64u})
    for (bool random : {false, true})
      EXPECT_EQ(readPictureRuns(o.path, e, run, random), "") << "run " << run << (random ? " at random" : "");
}

// MPEG-2 long GOP and intra, DV25 and DV50.
INSTANTIATE_TEST_SUITE_P(Ffmpeg, GxfConformanceRuns,
                         ::testing::Values(kSources[0], kSources[2], kSources[4], kSources[5]),
                         [](::testing::TestParamInfo<Source> const& i) {
                           std::string n = i.param.name;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// ---- Damaged rows ----------------------------------------------------------------

// The header of the video packet of frame f starts 32 bytes before its
// essence.
unsigned long long headerOf(Oracle const& o, size_t frame) { return o.video[frame].pos - 32; }

// The middle of the 30 s file, and the start of a short one.
TEST(GxfConformanceDamage, OnlyTheDamagedPacketsSamplesFail) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  // The packet's media preamble (the 16 bytes after its header): zeroed,
  // all ones, or only its field number far past the material.
  enum How { badSync, junk, hugeLength, preambleZeros, preambleOnes, preambleField };
  struct Row {
    char const* name;
    Source const& source;
    bool middle;   // the damaged packet: the middle one, else the first one
    How how;
    unsigned sound = 0;   // the damaged packet is one of this sound track's, 0: video
  } const rows[] = {
      {"bad sync byte in a sound packet in the middle", kSources[7], true, badSync, 1},
      {"length 0x7FFFFFFF in the first sound packet", kSources[0], false, hugeLength, 2},
      {"bad sync byte in the middle", kSources[7], true, badSync},
      {"1 KB inserted in the middle", kSources[7], true, junk},
      {"length 0x7FFFFFFF in the middle", kSources[7], true, hugeLength},
      {"bad sync byte at the start", kSources[0], false, badSync},
      {"1 KB inserted before the first video", kSources[0], false, junk},
      {"length 0x7FFFFFFF at the start", kSources[0], false, hugeLength},
      {"media preamble zeroed in the middle", kSources[7], true, preambleZeros},
      {"media preamble of all ones in the middle", kSources[7], true, preambleOnes},
      {"field number past the material in the middle", kSources[7], true, preambleField},
      {"media preamble zeroed in a sound packet in the middle", kSources[7], true, preambleZeros, 2},
  };
  vxtest::TempDir dir;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Oracle const& o = made(row.source);
    ASSERT_GT(o.video.size(), 20u);
    size_t const frame = row.middle ? o.video.size() / 2 : 0;
    std::string bytes = o.bytes;
    unsigned long long at = headerOf(o, frame);
    size_t packet = 0;
    if (row.sound) {
      auto const& packets = o.soundPackets[row.sound - 1];
      packet = row.middle ? packets.size() / 2 : 0;
      at = packets[packet].pos - 32;
    }
    Expect e;
    if (row.how == junk) {
      bytes.insert(at, std::string(1024, '\xA5'));
      e = expectOf(o, bytes, false);
      for (ProbePacket& p : e.video)
        if (p.pos > at) p.pos += 1024;
    } else {
      if (row.how == badSync) bytes[at + 4] = '\x02';
      if (row.how == hugeLength) bytes.replace(at + 6, 4, std::string("\x7F\xFF\xFF\xFF", 4));
      if (row.how == preambleZeros) bytes.replace(at + 16, 16, std::string(16, '\0'));
      if (row.how == preambleOnes) bytes.replace(at + 16, 16, std::string(16, '\xFF'));
      if (row.how == preambleField) bytes.replace(at + 18, 4, std::string("\x00\x00\x7F\xFF", 4));
      e = expectOf(o, bytes, false);
      if (row.sound)
        e.lostSound[row.sound - 1] = {32768ull * packet, 32768ull * (packet + 1)};
      else
        e.lost[frame] = true;
    }
    // A name of its own: a movie is known by its file.
    std::string path = dir / ("damaged" + std::to_string(&row - rows) + ".gxf");
    vxtest::writeFile(path, bytes);
    readVariant(path, e, row.source.sound, false, true);
  }
}

// Reads in any order give what the sequential pass gives: two sound reads
// far apart, then a frame between them, on a fresh object.
TEST(GxfConformanceOrder, AFrameAfterSoundReadsFarApartIsTheFrame) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  Oracle const& o = made(kSources[7]);
  ASSERT_GT(o.video.size(), 700u);
  Expect e = expectOf(o, o.bytes, false);
  for (std::vector<Req> const& order : std::vector<std::vector<Req>>{
           {{1, 84259, 13498}, {1, 529393, 16834}, {0, 231, 1}},
           {{2, 84259, 13498}, {2, 529393, 16834}, {0, 231, 1}},
           {{1, 84259, 13498}, {2, 529393, 16834}, {0, 231, 1}},
           {{1, 1300000, 40000}, {0, 12, 1}, {1, 2000, 1}, {0, 700, 1}, {0, 231, 1}},
           {{0, 749, 1}, {1, 0, 524288}, {0, 0, 1}, {1, 700000, 1920}, {0, 375, 1}}}) {
    Movie m(o.path, true);
    ASSERT_TRUE(m.obj) << vxtest::textOf(m.result);
    for (Req const& r : order) EXPECT_EQ(check(m, e, r), "");
  }
}

// The first read of a fresh object lands in the packet that holds the
// sample, whichever packet it is: the fields writers place sound packets
// at are rounded either way.
TEST(GxfConformanceOrder, EverySoundPacketReadFirstOnAFreshObject) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (Source const& s : {kSources[7], kSources[1]}) {
    SCOPED_TRACE(s.name);
    Oracle const& o = made(s);
    Expect e = expectOf(o, o.bytes, false);
    ASSERT_FALSE(o.soundPackets.empty());
    for (size_t k = 0; 32768 * (k + 1) <= o.sound[0].size() / 2; ++k) {
      Movie m(o.path, true);
      ASSERT_TRUE(m.obj) << vxtest::textOf(m.result);
      unsigned long long first = 32768ull * k;
      if (first + 1920 > m.clip(1)->getLength()) break;
      EXPECT_EQ(check(m, e, {1, first + 7, 1920}), "") << "packet " << k;
    }
  }
}

// Junk between packets met by the opening scan (between the headers and
// the first media packet, and between two of the first media packets) is
// stepped over: the file opens and reads whole.
TEST(GxfConformanceDamage, JunkInsideTheOpeningScanIsSteppedOver) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  Source const& s = kSources[0];
  Oracle const& o = made(s);
  ASSERT_GT(o.starts.size(), 8u);
  vxtest::TempDir dir;
  for (size_t k : {size_t(2), size_t(3), size_t(5)}) {
    SCOPED_TRACE("junk before packet " + std::to_string(k));
    std::string bytes = o.bytes;
    unsigned long long at = o.starts[k];
    bytes.insert(at, std::string(700, '\x5A'));
    Expect e = expectOf(o, bytes, false);
    for (ProbePacket& p : e.video)
      if (p.pos > at) p.pos += 700;
    std::string path = dir / ("junk" + std::to_string(k) + ".gxf");
    vxtest::writeFile(path, bytes);
    readVariant(path, e, s.sound, false, true);
  }
}

// ---- Recordings ffmpeg ended early -------------------------------------------------

// ffmpeg recording in real time, stopped by SIGINT once the file holds
// some pictures (ffmpeg then ends its file as it ends any): it opens, and
// every frame and sample ffprobe and ffmpeg find in it reads as they have it.
TEST(GxfConformanceInterrupted, ARecordingEndedBySigintReadsAsFfmpegHasIt) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  struct Row {
    char const* name;
    char const* input;
    char const* coding;
    unsigned sound;
    char const* tc;
  } const rows[] = {
      {"mpeg2", kPal, "-c:v mpeg2video -g 12 -bf 2 -b:v 1M", 2, "01:00:00:00"},
      {"dv", kNtsc, "-c:v dvvideo -pix_fmt yuv411p", 1, ""},
      // Not in real time: the pictures run ahead of the sound when the
      // signal comes, and the file ends its sound before its pictures.
      {"intra mpeg2 at full speed", kPal, "-c:v mpeg2video -g 1 -b:v 4M", 2, ""},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = dir / (std::string(row.name) + ".gxf");
    bool const realTime = std::string(row.name).find("full speed") == std::string::npos;
    std::string cmd = "ffmpeg -v error -y -nostdin " + std::string(realTime ? "-re " : "") + row.input;
    for (unsigned i = 0; i < row.sound; ++i)
      cmd += " -f lavfi -i anoisesrc=r=48000:a=0.5:seed=" + std::to_string(21 + i);
    cmd += " -map 0:v";
    for (unsigned i = 0; i < row.sound; ++i) cmd += " -map " + std::to_string(i + 1) + ":a";
    cmd += " " + std::string(row.coding) + " -c:a pcm_s16le -ac 1";
    if (*row.tc) cmd += std::string(" -timecode '") + row.tc + "'";
    cmd += " -f gxf '" + path + "'";
    // Stopped once past 200 KB (a second or so; 3 MB at full speed), at
    // most 20 s on; killed should it not end within 10 s of the signal.
    std::string const size = realTime ? "200000" : "3000000";
    vxtest::run("(" + cmd + ") & p=$!; for i in $(seq 200); do [ $(stat -c %s '" + path +
                "' 2>/dev/null || echo 0) -gt " + size + " ] && break; sleep 0.05; done; kill -INT $p; "
                "for i in $(seq 100); do kill -0 $p 2>/dev/null || break; sleep 0.1; done; kill -KILL $p 2>/dev/null; "
                "wait $p");
    Oracle o;
    o.path = path;
    o.bytes = vxtest::readFile(path);
    ProbedFile const probed = probeFile(path);
    o.video = probed.video;
    ASSERT_GT(o.video.size(), 3u) << "ffmpeg's recording holds too little";
    std::string decode = "ffmpeg -v error -y -nostdin -i '" + path + "'";
    for (unsigned i = 0; i < row.sound; ++i)
      decode += " -map 0:a:" + std::to_string(i) + " -f s16le '" + path + "." + std::to_string(i) + ".pcm'";
    vxtest::run(decode + " 2>&1");
    for (unsigned i = 0; i < row.sound; ++i) {
      o.sound.push_back(vxtest::readFile(path + "." + std::to_string(i) + ".pcm"));
      o.soundPackets.push_back(i < probed.sound.size() ? probed.sound[i] : std::vector<ProbePacket>());
    }
    readVariant(path, expectOf(o, o.bytes, false), row.sound, true);
  }
}

// ---- Sound alone ---------------------------------------------------------------

TEST(GxfConformanceSoundOnly, FfmpegsSoundOnlyFileIsRefusedWithItsReason) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string path = dir / "sound.gxf";
  vxtest::run("ffmpeg -v error -y -nostdin -f lavfi -i anoisesrc=r=48000:d=1 -c:a pcm_s16le -ac 1 -f gxf '" + path +
              "' 2>&1");
  // ffprobe opens it: one sound stream.
  EXPECT_EQ(probePackets(path, "a:0").size(), 2u);
  OpResult r;
  AutoRefPtr<BasicFileIO> file(new FsFileIO("test", path.c_str(), BasicIOTypes::ro));
  {
    // Refused with one reason, and nothing said on the way.
    gxftest::NoteSink notes;
    EXPECT_EQ(GxfMediaObj::openReader(file, r), nullptr);
    for (auto const& n : notes.seen) ADD_FAILURE() << "note on the way: " << n.text;
  }
  std::string why = vxtest::textOf(r);
  EXPECT_TRUE(vxtest::contains(why, "sound without video")) << why;
  EXPECT_TRUE(vxtest::contains(why, "no media type")) << why;
  r.discard();
}

}  // namespace gxfconformance_test
