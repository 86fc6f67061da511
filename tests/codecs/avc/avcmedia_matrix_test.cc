// The AVC media object on a matrix of x264 streams made by ffmpeg with the
// options that change a stream's structure (slices, B-pyramid, CAVLC,
// MBAFF, access-unit delimiters, parameter sets only at the start or
// repeated, AVC-Intra 50/100/200 at 1080i, 1080p and 720p, High 4:2:2 Intra
// that is not AVC-Intra, lossless slices over 1 MiB), each in both framings
// (start codes and 4-byte length prefixes), against ffprobe sample by
// sample: offset, size, picture type, display and temporal order, key
// frames, length and rate. Every sample is read through the object, in
// order up to the length it reports and by random jumps; samples that lack
// their parameter sets arrive with them and decode alone. The walk's
// windows (samples indexed at open, bytes read at a time) are lowered so
// that short files cross them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "avcmedia_testutil.h"
#include "codecs/avc/avcimodes.h"
#include "codecs/common/codecmediautil.h"

namespace avcmedia_matrix_test {

using avcmediatest::Bytes;
using avcmediatest::Encode;
using avcmediatest::Movie;

// NAL units of an Annex B stream: where each begins (its start code, a
// zero_byte before it included) and its type.
struct Unit {
  size_t start, end;
  unsigned type;
};
std::vector<Unit> unitsOf(Bytes const& b) {
  static unsigned char const code[3] = {0, 0, 1};
  std::vector<Unit> units;
  for (size_t i = 0; i + 3 < b.size();) {
    void const* hit = memmem(b.data() + i, b.size() - i, code, 3);
    if (!hit) break;
    i = static_cast<size_t>(static_cast<unsigned char const*>(hit) - b.data());
    if (i + 3 >= b.size()) break;
    size_t start = i > 0 && b[i - 1] == 0 ? i - 1 : i;
    if (!units.empty()) units.back().end = start;
    units.push_back({start, b.size(), b[i + 3] & 0x1Fu});
    i += 3;
  }
  return units;
}

// The stream without the SPS and PPS that repeat those at its start.
Bytes headersOnlyAtStart(Bytes const& in) {
  Bytes out;
  bool seen[2] = {false, false};
  for (Unit const& u : unitsOf(in)) {
    bool header = u.type == 7 || u.type == 8;
    if (header && seen[u.type - 7]) continue;
    if (header) seen[u.type - 7] = true;
    out.insert(out.end(), in.begin() + static_cast<long>(u.start), in.begin() + static_cast<long>(u.end));
  }
  return out;
}

enum class Edit { none, headersOnlyAtStart };

struct Row {
  Encode encode;
  Edit edit = Edit::none;
  // The AVC-Intra fixed layout expected (else the stream is parsed).
  AvcMediaLookup::AvciLayout layout = AvcMediaLookup::Parsed;
  // Bytes the walk reads at a time.
  unsigned chunk = 1021;
  // Samples indexed when the file opens.
  unsigned atOpen = 5;
};

// What a sample holds in one framing, and what reading it gives.
struct Expected {
  unsigned long long offset;
  Bytes file;    // the sample's bytes in the file
  Bytes read;    // what a read delivers: with the parameter sets it lacks
  bool injected;
};

// The samples of an Annex B stream as ffprobe cuts it, in Annex B or (with
// lengths) as the length-prefixed copy holds them. An I picture without an
// SPS of its own is read with the stream's first SPS and PPS, after its
// delimiter when it has one.
std::vector<Expected> expectedSamples(Bytes const& stream, std::vector<avcmediatest::Packet> const& packets,
                                      std::vector<char> const& types, bool lengths) {
  auto frame = [&](Bytes b) { return lengths ? avcmediatest::toLengthPrefixed(b) : b; };
  Bytes sps, pps;
  for (Unit const& u : unitsOf(stream)) {
    Bytes unit(stream.begin() + static_cast<long>(u.start), stream.begin() + static_cast<long>(u.end));
    // The copy of a parameter set runs from a four-byte start code to the
    // next one.
    if (u.type == 7 && sps.empty()) sps = frame(unit);
    if (u.type == 8 && pps.empty()) pps = frame(unit);
  }
  std::vector<Expected> out;
  unsigned long long at = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    Bytes annexB(stream.begin() + static_cast<long>(packets[i].pos),
                 stream.begin() + static_cast<long>(packets[i].pos + packets[i].size));
    Expected e;
    e.offset = lengths ? at : packets[i].pos;
    e.file = frame(annexB);
    at += e.file.size();
    std::vector<Unit> units = unitsOf(annexB);
    bool hasSps = std::any_of(units.begin(), units.end(), [](Unit const& u) { return u.type == 7; });
    e.injected = types[i] == 'I' && !hasSps && i > 0;
    e.read = e.file;
    if (e.injected) {
      size_t where = !units.empty() && units[0].type == 9 ? 6 : 0;
      Bytes both = sps;
      both.insert(both.end(), pps.begin(), pps.end());
      e.read.insert(e.read.begin() + static_cast<long>(where), both.begin(), both.end());
    }
    out.push_back(std::move(e));
  }
  return out;
}

// One sample through the object: placed by the clip, read by vsRead.
struct Read {
  bool placed = false, read = false;
  MediaSampleInMovie where;
  Bytes bytes;
  OpResult result;
};
Read readSample(Movie const& m, unsigned long long s) {
  Read r;
  r.placed = m.clip().getMediaOffset(MediaPlayReq(static_cast<long long>(s), 1, MediaAgent(), false, false), r.where,
                                     r.result);
  if (!r.placed) return r;
  MediaIoBuf buf;
  OpResult io = m->vsRead(r.where, buf);
  r.read = io.success();
  io.discard();
  if (r.read) r.bytes.assign(buf.getMem(), buf.getMem() + buf.size());
  return r;
}

// What ffprobe says of a stream, per sample in decode order.
struct Probed {
  std::vector<avcmediatest::Packet> packets;
  std::vector<char> types;          // I, P or B
  std::vector<long long> display;   // display position
  MediaVideoRate rate = videoRateUnknown;

  size_t size() const { return packets.size(); }
  // The sample shown at display position k.
  long long shownAt(long long k) const { return std::find(display.begin(), display.end(), k) - display.begin(); }
};

// "" when sample s as read and described matches ffprobe; else what differs.
std::string mismatch(Read const& got, AvcMediaLookup const& l, unsigned long long s, Expected const& e,
                     Probed const& p) {
  std::ostringstream out;
  SampleInfo const& info = got.where.info;
  long long sl = static_cast<long long>(s);
  SampleCodingType type = p.types[s] == 'I' ? codingI : p.types[s] == 'P' ? codingP : codingB;
  if (!got.placed || !got.read) out << " not read";
  else if (got.bytes != e.read) out << " bytes differ (" << got.bytes.size() << " for " << e.read.size() << ")";
  if (s < l.getNumEntries() && l.getEntry(s).fileOffset != e.offset)
    out << " offset " << l.getEntry(s).fileOffset << " for " << e.offset;
  if (s < l.getNumEntries() && l.getEntry(s).bytes != e.file.size())
    out << " size " << l.getEntry(s).bytes << " for " << e.file.size();
  if (info.getSize() != e.read.size()) out << " described size " << info.getSize();
  if (got.where.hasPrefix() != e.injected) out << " injection mark";
  if (info.getEncoding() != type) out << " type " << static_cast<int>(info.getEncoding()) << " for " << p.types[s];
  if ((info.getEncoding() == codingI && info.getRefType() == 14) != p.packets[s].key) out << " key frame";
  if (info.getDisplayOffset() != p.display[s] - sl) out << " display offset " << info.getDisplayOffset();
  // The temporal offset of display position s: where its picture is in
  // decode order.
  if (info.getTemporalOffset() != p.shownAt(sl) - sl) out << " temporal offset " << info.getTemporalOffset();
  return out.str().empty() ? "" : "sample " + std::to_string(s) + ":" + out.str();
}

// Whether ffmpeg decodes the bytes as one picture without a complaint.
bool decodesAlone(vxtest::TempDir const& dir, Bytes const& sample) {
  std::string path = dir / "alone.h264";
  avctest::writeBytes(path, sample);
  std::string out = avctest::run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                                 path + "' 2>&1");
  return out == "1\n";
}

// Reads every sample in order up to the length the clip reports as it goes,
// as a host does; the first sample read with its parameter sets put back
// must decode alone. Whether one was.
bool readInOrder(std::string const& file, Row const& row, bool lengths, Probed const& p,
                 std::vector<Expected> const& want, vxtest::TempDir const& dir) {
  OpResult r;
  Movie m(avcmediatest::openAvc(file, r));
  EXPECT_NE(m.get(), nullptr) << vxtest::textOf(r);
  if (!m.get()) return false;
  AvcMediaLookup const& l = m.lookup();
  size_t n = p.size();
  // The length-prefixed copy leaves out the zeros that pad the last slice of
  // an AVC-Intra frame: its frames have no mode's size.
  AvcMediaLookup::AvciLayout layout = lengths ? AvcMediaLookup::Parsed : row.layout;
  EXPECT_EQ(l.getAvciLayout(), layout);
  EXPECT_EQ(m.clip().getVideoRate(), p.rate);
  P2AvciMode const* mode = l.fixedMode();
  EXPECT_EQ(mode != nullptr, layout != AvcMediaLookup::Parsed);
  if (mode) {
    EXPECT_EQ(m.clip().getBitrate(), mode->actualBitrate());
  } else if (m.clip().getSequenceCoding() == sequenceIntra) {
    // The stream's own bit rate, from the frames indexed at open.
    double bytes = static_cast<double>(avctest::readBytes(file).size());
    double real = bytes * 8 * MediaObj::getRealVideoRate(p.rate).doubleValue() / static_cast<double>(n);
    EXPECT_NEAR(m.clip().getBitrate(), real, real * 0.3);
  }
  EXPECT_NE(m.clip().getBitrate(), 0u);
  bool decoded = false;
  unsigned long long s = 0;
  for (; s < m.clip().getLength(); ++s) {
    if (s >= n) {
      ADD_FAILURE() << "the length reported, " << m.clip().getLength() << ", exceeds the stream's " << n;
      return decoded;
    }
    Read got = readSample(m, s);
    std::string wrong = mismatch(got, l, s, want[s], p);
    if (!wrong.empty()) {
      ADD_FAILURE() << "in order: " << wrong;
      return decoded;
    }
    if (want[s].injected && !lengths && !decoded) {
      decoded = true;
      EXPECT_TRUE(decodesAlone(dir, got.bytes)) << "sample " << s << " read alone";
    }
  }
  EXPECT_EQ(s, n) << "reading up to the length reaches every sample";
  EXPECT_EQ(m.clip().getLength(), n);
  Read past = readSample(m, n);
  EXPECT_FALSE(past.placed);
  EXPECT_TRUE(vxtest::contains(vxtest::textOf(past.result), "past the end")) << vxtest::textOf(past.result);
  return decoded;
}

// Every sample once, in random order, on a fresh object.
void readByJumps(std::string const& file, Probed const& p, std::vector<Expected> const& want, std::mt19937& random) {
  OpResult r;
  Movie m(avcmediatest::openAvc(file, r));
  ASSERT_NE(m.get(), nullptr);
  std::vector<unsigned long long> order(p.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::shuffle(order.begin(), order.end(), random);
  for (unsigned long long s : order) {
    std::string wrong = mismatch(readSample(m, s), m.lookup(), s, want[s], p);
    if (!wrong.empty()) {
      ADD_FAILURE() << "by jumps: " << wrong;
      return;
    }
  }
  EXPECT_EQ(m.clip().getLength(), p.size());
}

// fn(0) to fn(n - 1), each on a thread of its own.
template <class F> void inParallel(size_t n, F fn) {
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i) threads.emplace_back([&fn, i] { fn(i); });
  for (std::thread& t : threads) t.join();
}

// One run of ffprobe: the packets, the frames and the rate. Empty when it
// reads nothing.
Probed probe(std::string const& path) {
  Probed p;
  if (path.empty()) return p;
  std::string out = avctest::run(
      "ffprobe -v error -show_packets -show_frames -show_streams -show_entries "
      "packet=pos,size,flags:frame=pict_type,coded_picture_number:stream=r_frame_rate,avg_frame_rate -of csv '" +
      path + "'");
  std::vector<avcmediatest::Frame> frames;
  avcmediatest::StreamInfo info;
  for (std::string const& line : vxtest::linesOf(out)) {
    unsigned size = 0, coded = 0;
    unsigned long long pos = 0;
    char flags[8] = {}, type = 0;
    if (sscanf(line.c_str(), "packet,%u,%llu,%7s", &size, &pos, flags) >= 2)
      p.packets.push_back({pos, size, flags[0] == 'K'});
    else if (sscanf(line.c_str(), "frame,%c,%u", &type, &coded) == 2)
      frames.push_back({type, coded});
    else
      sscanf(line.c_str(), "stream,%u/%u,%u/%u", &info.rateNum, &info.rateDen, &info.avgNum, &info.avgDen);
  }
  size_t n = p.packets.size();
  if (frames.size() != n) {
    p.packets.clear();
    return p;
  }
  // Per sample (decode order): picture type and display position.
  p.types.assign(n, '?');
  p.display.assign(n, -1);
  for (size_t k = 0; k < n; ++k) {
    unsigned c = frames[k].codedNumber;
    if (c >= n) {
      p.packets.clear();
      return p;
    }
    p.types[c] = frames[k].type;
    p.display[c] = static_cast<long long>(k);
  }
  p.rate = avcmediatest::rateOf(info);
  return p;
}

struct AvcMediaMatrixTest : ::testing::Test {
  void SetUp() override {
    if (!avcmediatest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
  }
  vxtest::TempDir dir;
};

TEST_F(AvcMediaMatrixTest, X264StreamsAgainstFfprobe) {
  std::string const small = "320x240";
  std::string const ai50 = "-pix_fmt yuv420p10le -avcintra-class 50";
  std::string const ai = "-pix_fmt yuv422p10le -avcintra-class ";
  std::string const ildct = " -flags +ildct";
  unsigned const big = 65521;
  std::vector<Row> const rows = {
      // Long GOP, 60 frames of 320x240: SPS and PPS at every IDR (GOPs of
      // 12) unless edited away.
      {{"slices1", small, "25", "2.4", "-g 12"}},
      {{"slices2", small, "25", "2.4", "-g 24 -x264-params slices=2"}},
      {{"slices4", small, "25", "2.4", "-g 24 -x264-params slices=4"}},
      {{"slices10", small, "25", "2.4", "-g 24 -x264-params slices=10"}},
      {{"bpyramid", small, "25", "2.4", "-g 30 -bf 3 -x264-params b-pyramid=normal:b-adapt=0:scenecut=0"}},
      {{"bpyramid-strict-slices4", small, "25", "2.4",
        "-g 30 -bf 3 -x264-params b-pyramid=strict:b-adapt=0:scenecut=0:slices=4"}},
      {{"cavlc", small, "25", "2.4", "-g 24 -x264-params cabac=0"}},
      {{"mbaff-tff", small, "25", "2.4", "-g 24" + ildct + " -x264-params interlaced=1"}},
      {{"mbaff-bff-slices4", small, "30000/1001", "2", "-g 24" + ildct + " -x264-params interlaced=1:bff=1:slices=4"}},
      {{"aud", small, "25", "2.4", "-g 24 -x264-params aud=1"}},
      {{"headers-at-start", small, "25", "2.4", "-g 12"}, Edit::headersOnlyAtStart},
      {{"headers-at-start-aud", small, "25", "2.4", "-g 12 -x264-params aud=1:slices=2"}, Edit::headersOnlyAtStart},
      {{"high422-slices10", small, "50", "1.2", "-pix_fmt yuv422p10le -profile:v high422 -x264-params slices=10"}},
      // Intra 4:2:2 with AVC-Intra 100's profile, level and rate whose
      // frames are not AVC-Intra's size.
      {{"high422-intra-1080p25", "1920x1080", "25", "0.48",
        "-pix_fmt yuv422p10le -profile:v high422 -g 1 -x264-params level=4.1"},
       Edit::none, AvcMediaLookup::Parsed, big},
      // AVC-Intra: four frames each; the modes of 1080p50 and of class 200
      // have no fixed layout and are parsed.
      {{"ai50-1080i25", "1440x1080", "25", "0.16", ai50 + ildct}, Edit::none, AvcMediaLookup::FixedWithSpsPps, big, 2},
      {{"ai50-1080p25", "1440x1080", "25", "0.16", ai50}, Edit::none, AvcMediaLookup::FixedWithSpsPps, big, 2},
      {{"ai50-720p50", "960x720", "50", "0.08", ai50}, Edit::none, AvcMediaLookup::FixedWithSpsPps, big, 2},
      {{"ai100-1080i2997", "1920x1080", "30000/1001", "0.133", ai + "100" + ildct}, Edit::none,
       AvcMediaLookup::FixedWithSpsPps, big, 2},
      {{"ai100-1080p25", "1920x1080", "25", "0.16", ai + "100"}, Edit::none, AvcMediaLookup::FixedWithSpsPps, big, 2},
      {{"ai100-1080p50", "1920x1080", "50", "0.08", ai + "100"}, Edit::none, AvcMediaLookup::Parsed, big, 2},
      {{"ai100-720p50", "1280x720", "50", "0.08", ai + "100"}, Edit::none, AvcMediaLookup::FixedWithSpsPps, big, 2},
      {{"ai200-1080i25", "1920x1080", "25", "0.16", ai + "200" + ildct}, Edit::none, AvcMediaLookup::Parsed, big, 2},
      {{"ai200-1080p25", "1920x1080", "25", "0.16", ai + "200"}, Edit::none, AvcMediaLookup::Parsed, big, 2},
      {{"ai200-720p5994", "1280x720", "60000/1001", "0.067", ai + "200"}, Edit::none, AvcMediaLookup::Parsed, big,
       2},
      // Lossless noise: slices of about 1.4 MB.
      {{"lossless", "1280x720", "25", "0.12", "-qp 0 -preset ultrafast", "nullsrc,geq=random(1)*255:128:128"},
       Edit::none, AvcMediaLookup::Parsed, big, 2},
  };
  // ffmpeg makes the rows in a few runs side by side, and ffprobe probes
  // them side by side: most of the test's time is theirs.
  unsigned const runs = 4;
  std::vector<std::vector<Encode>> groups(runs);
  for (size_t i = 0; i < rows.size(); ++i) groups[i % runs].push_back(rows[i].encode);
  std::vector<std::vector<std::string>> made(runs);
  inParallel(runs, [&](size_t g) { made[g] = avcmediatest::x264(dir, groups[g]); });
  std::vector<std::string> paths(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    paths[i] = i / runs < made[i % runs].size() ? made[i % runs][i / runs] : "";
    if (rows[i].edit == Edit::headersOnlyAtStart && vxtest::fileExists(paths[i])) {
      std::string edited = dir / (rows[i].encode.name + "-edited.h264");
      avctest::writeBytes(edited, headersOnlyAtStart(avctest::readBytes(paths[i])));
      paths[i] = edited;
    }
  }
  std::vector<Probed> probes(rows.size());
  inParallel(rows.size(), [&](size_t i) { probes[i] = probe(paths[i]); });

  std::mt19937 random(63);
  for (size_t i = 0; i < rows.size(); ++i) {
    Row const& row = rows[i];
    SCOPED_TRACE(row.encode.name);
    Probed const& p = probes[i];
    if (!vxtest::fileExists(paths[i]) || p.size() < 3 || p.rate == videoRateUnknown) {
      ADD_FAILURE() << "ffmpeg made no stream that ffprobe reads: " << paths[i];
      continue;
    }
    Bytes stream = avctest::readBytes(paths[i]);
    bool decoded = false;
    for (bool lengths : {false, true}) {
      SCOPED_TRACE(lengths ? "length prefixes" : "start codes");
      std::string file = lengths ? avcmediatest::lengthPrefixedCopy(paths[i]) : paths[i];
      std::vector<Expected> want = expectedSamples(stream, p.packets, p.types, lengths);
      vxtest::DebugValue atOpen(avcSamplesAtOpen, row.atOpen);
      // Start codes: counted whole at open; length prefixes: indexed as far
      // as the reads go.
      vxtest::DebugValue whole(CodecMediaUtil::esCountAtOpenMiB, lengths ? 0 : CodecMediaUtil::esCountAtOpenMiB.get());
      vxtest::DebugValue chunk(avcWalkChunkBytes, lengths ? 0 : row.chunk);
      vxtest::LogCapture log;
      decoded = readInOrder(file, row, lengths, p, want, dir) || decoded;
      readByJumps(file, p, want, random);
      EXPECT_EQ(log.text(), "") << "quiet on valid input";
    }
    EXPECT_EQ(decoded, row.edit == Edit::headersOnlyAtStart);
  }
}

}  // namespace avcmedia_matrix_test
