// The MPEG-4 visual media object: ffmpeg streams against ffprobe's packets
// and picture types, streams built header by header (GOP shape, anchors,
// time codes, S-VOPs, growth, large VOPs), detection and its refusals,
// writers, recording and black frames decoded by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "codecs/mpeg4/mpeg4mediafile.h"
#include "codecs_testutil.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "vxtest.h"


namespace mpeg4mediafile_test {

using namespace Mpeg4Parse;
using codectest::bin;
using codectest::bytesOfBits;
using codectest::Segments;

// The length is given because the literal holds zero bytes. Built from the pointer alone, the
// string would end at the first of them and be empty.
std::string const kSc("\x00\x00\x01", 3);
// Gives the four bytes of a start code: sc(0xB6) is 00 00 01 B6. The cast keeps the value one byte
// when it is appended.
std::string sc(unsigned char v) { return kSc + static_cast<char>(v); }

// A movie handed out by an opener: the opener's and the cache's references.
class Movie : public codectest::OpenedMovie<Mpeg4MediaObj> {
public:
  using OpenedMovie::OpenedMovie;
  // Dereferences what the object returns without a check, as do clip() and lookup(), which go
  // through it. A writer has no track until createTrack succeeds, so the tests call that first.
  Mpeg4MediaTrackDesc& track() const { return *obj_->getMpeg4Track(); }
  Mpeg4MediaClipDesc& clip() const { return track().getMpeg4Clip(); }
  Mpeg4MediaLookup& lookup() const { return *track().getNativeLookup(); }
};

MediaObj* openM4v(std::string const& path, OpResult& r) { return Mpeg4MediaObj::openReader(codectest::openReadOnly(path), r); }

// Keeps the boolean answer apart from the operation's result, because the two can differ: a sample
// past the end gives ok false while result still converts to true.
struct Answer {
  bool ok;
  MediaSampleDesc sd;
  OpResult result;
};
// Asks the lookup itself for one sample, not by way of the clip. A request beyond what is indexed
// can make the lookup scan on, so asking may change the number of entries and the clip's length.
// The tests use this to force a scan to the end of the file.
Answer ask(Movie const& m, long long n) {
  Answer a;
  a.ok = m.lookup().getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), a.sd, a.result);
  return a;
}

// ---- Streams built header by header ----

// ffmpeg's 352x288 25 Hz sequence (profile 0xF1, version 5, simple object,
// resolution 25, no fixed rate: 5-bit increments).
std::string const kVos("\x00\x00\x01\xb0\xf1\x00\x00\x01\xb5\xa9\x13\x00\x00\x01\x00\x00"
                       "\x00\x01\x20\x08\xd4\x8d\x08\x00\xcd\x0b\x04\x24\x14\x10\x3f",
                       31);

// A layer of another resolution, fixed rate, the same size.
std::string sequenceWith(unsigned resolution, unsigned increment) {
  // Decodes kVos, changes the timing fields and encodes the result again, so the bits after them
  // are laid out by the encoder rather than patched by hand. The parser must stand on the first
  // start code before decode, hence the nextStartCode call.
  Segments parse({kVos});
  VisualObjectSequence vos;
  nextStartCode(parse.parser());
  vos.decode(parse.parser());
  // A reference into vos, so the changes below reach what encode writes.
  VideoObjectLayer& vol = vos.videoObjectLayer();
  vol.vop_time_increment_resolution = static_cast<unsigned short>(resolution);
  // An increment of 0 leaves the fixed rate off. With 30000 and 1001 the layer states a fixed
  // 30000/1001 Hz.
  vol.fixed_vop_rate = increment != 0;
  vol.fixed_vop_time_increment = static_cast<unsigned short>(increment);
  codectest::Encoder e;
  vos.encode(e);
  return codectest::writtenBytes(e);
}

// Hours, a marker bit between minutes and seconds, two cleared flags and the stuffing 0111 make 5
// + 6 + 1 + 6 + 2 + 4 = 24 bits. The header thus ends on a byte boundary and is 7 bytes long with
// its start code.
std::string gov(unsigned h, unsigned m, unsigned s) {
  return sc(0xB3) + bytesOfBits(bin(h, 5) + bin(m, 6) + "1" + bin(s, 6) + "00" + "0111");
}

// A VOP header with its time stamp, then payload bytes without zeros.
std::string vop(Mp4VopCodingType type, unsigned increment, unsigned incrementBits, size_t payload = 40,
                unsigned moduloTimeBase = 0) {
  // After the two type bits come one '1' for each whole second passed, the closing 0, a marker,
  // the increment, another marker and the bit saying the VOP is coded. incrementBits has to suit
  // the layer's resolution: 5 bits for 25, 15 bits for 30000. With 5 bits this is 11 bits, or 12
  // with one second passed, so both fill two bytes.
  std::string bits = bin(static_cast<unsigned>(type), 2) + std::string(moduloTimeBase, '1') + "0" + "1" +
                     bin(increment, incrementBits) + "1" + "1";
  // A payload without zeros cannot form a start code prefix, so a scan finds no boundary inside
  // it. At the default payload and 5 increment bits a VOP is 4 + 2 + 40 = 46 bytes.
  return sc(0xB6) + bytesOfBits(bits) + std::string(payload, '\x5A');
}

// VOPs of the given types after the sequence and a group of VOP, at 25 Hz.
std::string stream(std::string const& types, size_t payload = 40) {
  // Time stamps follow the order of the string, not display order. VOP 24 gets increment 24, and
  // VOP 25 gets increment 0 with one '1' in front to step into the next second. The test on n
  // keeps VOP 0 from claiming a second that has not passed.
  std::string s = kVos + gov(0, 0, 0);
  unsigned n = 0;
  for (char t : types) {
    // Letters other than I, P and B give an S-VOP.
    Mp4VopCodingType type = t == 'I' ? vopI : t == 'P' ? vopP : t == 'B' ? vopB : vopS;
    s += vop(type, n % 25, 5, payload, n && n % 25 == 0 ? 1 : 0);
    ++n;
  }
  return s;
}

// ---- ffmpeg ----

struct Packet {
  unsigned long long pos = 0;
  unsigned size = 0;
  // Stays '?' when ffprobe lists no frame for the packet's position.
  char type = '?';
};

// Splits one line of ffprobe's compact output: "packet|pos=0|size=812" gives pos and size. The
// leading record name has no '=' and is dropped, so callers look at the line itself to tell a
// packet from a frame.
std::map<std::string, std::string> fieldsOf(std::string const& line) {
  std::map<std::string, std::string> f;
  std::stringstream s(line);
  for (std::string item; std::getline(s, item, '|');) {
    size_t eq = item.find('=');
    if (eq != std::string::npos) f[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return f;
}

// The packets in file order with the picture type of each, from one run
// of ffprobe.
std::vector<Packet> probe(std::string const& path) {
  std::vector<Packet> packets;
  // Frames come out in display order and packets in file order, so the two are joined by the
  // packet's file position and not by their sequence.
  std::map<unsigned long long, char> types;
  for (std::string const& line : vxtest::linesOf(codectest::run(
           "ffprobe -v error -show_packets -show_frames -show_entries packet=pos,size:frame=pkt_pos,pict_type "
           "-of compact '" + path + "'"))) {
    auto f = fieldsOf(line);
    if (line.rfind("packet|", 0) == 0) {
      Packet p;
      // A missing or non-numeric position makes stoull throw, which fails the test instead of
      // passing as position 0.
      p.pos = std::stoull(f["pos"]);
      p.size = static_cast<unsigned>(std::stoul(f["size"]));
      packets.push_back(p);
    } else if (line.rfind("frame|", 0) == 0) {
      types[std::stoull(f["pkt_pos"])] = f["pict_type"].empty() ? '?' : f["pict_type"][0];
    }
  }
  for (Packet& p : packets) p.type = types.count(p.pos) ? types[p.pos] : '?';
  return packets;
}

// An ffmpeg stream made once per run.
std::string m4vFixture(std::string const& name, std::string const& source, std::string const& options,
                       char const* seconds = "3") {
  // At 25 Hz the default 3 seconds give 75 pictures.
  return codectest::fixture(name, "-f lavfi -i " + source + " -t " + seconds + " -c:v mpeg4 " + options + " -f m4v");
}

// The luma bytes of every frame ffmpeg decodes from a file.
struct Decoded {
  std::string luma;
  size_t frames = 0;
};

// Decodes the files in one run of ffmpeg; errors gets what it reported.
std::vector<Decoded> decodeAll(std::vector<std::string> const& paths, std::vector<unsigned> const& widths,
                               std::vector<unsigned> const& heights, std::string& errors) {
  // The three lists run in parallel: input i is mapped to output i, which is written beside it as
  // raw planar 4:2:0 under the same path with .yuv added. One error file, named after the first
  // path, serves the whole run.
  std::string inputs, outputs;
  for (size_t i = 0; i < paths.size(); ++i) {
    inputs += " -i '" + paths[i] + "'";
    outputs += " -map " + std::to_string(i) + " -f rawvideo -pix_fmt yuv420p '" + paths[i] + ".yuv'";
  }
  std::string err = paths.empty() ? "" : paths[0] + ".err";
  // Standard input comes from /dev/null so that ffmpeg does not read the terminal, and -v error
  // keeps the error file empty for a run without complaints, which callers compare with "".
  EXPECT_EQ(system(("ffmpeg -v error -y" + inputs + outputs + " 2>'" + err + "' </dev/null").c_str()), 0);
  errors = vxtest::readFile(err);
  std::vector<Decoded> out;
  for (size_t i = 0; i < paths.size(); ++i) {
    Decoded d;
    std::string all = vxtest::readFile(paths[i] + ".yuv");
    size_t plane = static_cast<size_t>(widths[i]) * heights[i];
    // A 4:2:0 frame is the luma plane plus half as much chroma: 352x288 has 101376 luma bytes in a
    // frame of 152064. Only the luma is kept, and an incomplete frame at the end is not counted. A
    // plane of 0 ends the loop, which could not advance otherwise.
    for (size_t at = 0; plane && at + plane * 3 / 2 <= all.size(); at += plane * 3 / 2, ++d.frames)
      d.luma += all.substr(at, plane);
    out.push_back(d);
  }
  return out;
}

// Lists the distinct byte values in rising order, so a picture of one flat level gives a single
// number such as "16", while one stray pixel shows up as "16,17". No luma at all gives an empty
// string.
std::string lumaValues(std::string const& luma) {
  bool seen[256] = {};
  // Reading the bytes as unsigned char keeps values from 128 up from becoming negative indexes.
  for (unsigned char c : luma) seen[c] = true;
  std::string out;
  for (int v = 0; v < 256; ++v)
    if (seen[v]) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}


TEST(Mpeg4MediaObj, FfmpegStreamsMatchFfprobe) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    char const* name;
    char const* source;
    char const* options;
    unsigned width, height;
    MediaVideoRate rate;
    unsigned sampleRate, ticks;
    MediaVideoScanType scan;
  };
  Case const cases[] = {
      {"352x288 25 Hz", "testsrc=size=352x288:rate=25", "-g 12 -bf 2", 352, 288, videoRate25, 25, 1, scanProgressive},
      {"720x576 interlaced", "testsrc=size=720x576:rate=25", "-g 12 -bf 2 -flags +ildct+ilme", 720, 576,
       videoRate25, 25, 1, scanInterlaced},
      {"30000/1001", "testsrc=size=352x240:rate=30000/1001", "-g 15 -bf 1", 352, 240, videoRate2997, 30000, 1001,
       scanProgressive},
      {"without B-VOPs", "testsrc=size=352x288:rate=25", "-g 25 -bf 0", 352, 288, videoRate25, 25, 1,
       scanProgressive},
  };
  // More than the 61 samples indexed at open (3 s), made by one run of
  // ffmpeg from sources that end (a run with endless ones need not end with
  // its outputs).
  std::string inputs;
  std::vector<std::pair<std::string, std::string>> outputs;
  for (Case const& c : cases) {
    inputs += std::string(" -f lavfi -i ") + c.source + ":duration=3.5";
    // The size of outputs is read before the new entry goes in, so it names both the file and the
    // input to map: the first case is input 0 and probe0.m4v. The sources last 3.5 seconds and the
    // outputs stop at 3, before a source runs dry.
    outputs.push_back({"probe" + std::to_string(outputs.size()) + ".m4v",
                       "-map " + std::to_string(outputs.size()) + " -t 3 -c:v mpeg4 " + c.options + " -f m4v"});
  }
  std::vector<std::string> paths = codectest::fixtures(inputs, outputs);
  ASSERT_EQ(paths.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    Case const& c = cases[i];
    std::string const& path = paths[i];
    std::vector<Packet> packets = probe(path);
    ASSERT_GT(packets.size(), 40u) << c.name;
    OpResult r;
    Movie m(openM4v(path, r));
    ASSERT_NE(m.get(), nullptr) << c.name << ": " << vxtest::str(r.getNote() ? r.getNote()->toString() : nullptr);
    EXPECT_TRUE(r) << c.name;
    EXPECT_EQ(m->getNumTracks(), 1u);
    EXPECT_EQ(m->getDesc().fileType, fileTypeM4v);
    EXPECT_FALSE(m->getDesc().writable);
    EXPECT_EQ(m->getDesc().timeScale, c.sampleRate) << c.name;
    EXPECT_EQ(m.track().getWidth(), c.width) << c.name;
    EXPECT_EQ(m.track().getHeight(), c.height) << c.name;
    EXPECT_EQ(m.track().getVideoRate(), c.rate) << c.name;
    EXPECT_EQ(m.clip().getSampleRate(), c.sampleRate) << c.name;
    EXPECT_EQ(m.clip().getTicksPerSample(), c.ticks) << c.name;
    EXPECT_EQ(m.clip().getVscan(), c.scan) << c.name;
    EXPECT_EQ(m.clip().getChroma(), chroma420) << c.name;
    EXPECT_EQ(m.clip().getEncoding(), encodingMpeg4);
    EXPECT_EQ(m.lookup().getSequenceCoding(), sequenceLongGop) << c.name;
    EXPECT_EQ(m.lookup().getNumEntries(), 61u) << c.name << ": 61 samples at open";

    // Every sample where ffprobe puts its packet, with ffprobe's type and
    // the anchor of its type.
    // The display index of each sample: a B picture shows before the anchor
    // ahead of it, an anchor after the B pictures that follow it.
    std::vector<unsigned> display(packets.size());
    // Worked example: file order I P B B P B B gives display indexes 0, 3, 1, 2, 6, 4, 5. The
    // first P has two B pictures after it, so it moves from 1 to 3, and those two each move up by
    // one.
    for (size_t n = 0; n < packets.size(); ++n) {
      if (packets[n].type == 'B') {
        display[n] = static_cast<unsigned>(n - 1);
        continue;
      }
      size_t k = 0;
      while (n + 1 + k < packets.size() && packets[n + 1 + k].type == 'B') ++k;
      display[n] = static_cast<unsigned>(n + k);
    }
    unsigned long long lastAnchor = 0;
    // As a host reads: up to the length as it stands after each sample.
    size_t n = 0;
    // The length is read again on each pass because asking for a sample can change it. A length
    // that grows past the real count stops at the assertion below, before packets is indexed out
    // of range; one that falls short ends the loop early and fails the check after it.
    for (; n < m.clip().getLength(); ++n) {
      ASSERT_LT(n, packets.size()) << c.name << ": the length passed the samples";
      Answer a = ask(m, static_cast<long long>(n));
      ASSERT_TRUE(a.ok) << c.name << " sample " << n;
      EXPECT_EQ(a.sd.chunks[0].offset, packets[n].pos) << c.name << " sample " << n;
      EXPECT_EQ(a.sd.chunks[0].size, packets[n].size) << c.name << " sample " << n;
      // Turns the encoding code into a letter: 1 is I, 2 is P, 3 is B. The mask keeps the index
      // inside the string.
      char type = "?IPB"[a.sd.info.getEncoding() & 3];
      EXPECT_EQ(type, packets[n].type) << c.name << " sample " << n;
      unsigned long long anchor = m.lookup().getEntry(n).anchor(n);
      if (type == 'B') {
        EXPECT_EQ(anchor, lastAnchor) << c.name << " sample " << n;
      } else {
        EXPECT_EQ(anchor, n == 0 ? 0 : lastAnchor) << c.name << " sample " << n;
        // Updated after the comparison, so an anchor is checked against the one before it and not
        // against itself.
        lastAnchor = n;
      }
      // Each sample's time code counts its picture in display order (GOV
      // seconds plus frames).
      MediaTimecode expect(display[n], m.lookup().videoObjectLayer().realFrameRate(), false, 0);
      EXPECT_EQ(a.sd.timecode.getCounter(), expect.getCounter()) << c.name << " sample " << n;
    }
    EXPECT_EQ(n, packets.size()) << c.name << ": a host reading up to the length";
    // One past the last sample is an ordinary answer, not an error: the call returns false and the
    // result stays good.
    Answer past = ask(m, static_cast<long long>(packets.size()));
    EXPECT_FALSE(past.ok);
    EXPECT_TRUE(past.result);
    EXPECT_EQ(m.clip().getLength(), packets.size()) << c.name;
    EXPECT_EQ(m->getDesc().length, m.track().getLength()) << c.name;

    // The GOP shape of the opening scan: P and B pictures of the last whole
    // GOP in it, the B ones before its first P.
    std::vector<char> firstTypes;
    for (size_t n = 0; n < 61; ++n) firstTypes.push_back(packets[n].type);
    size_t lastI = 61;
    while (lastI > 0 && firstTypes[lastI - 1] != 'I') --lastI;
    unsigned np = 0, nb = 0;
    for (size_t i = lastI - 1; i-- > 0 && firstTypes[i] != 'I';) {
      if (firstTypes[i] == 'P') ++np;
      else if (firstTypes[i] == 'B' && np == 0) ++nb;
    }
    EXPECT_EQ(m.track().get(MediaPropertyEnum::pPictCount).value(), np) << c.name;
    EXPECT_EQ(m.track().get(MediaPropertyEnum::bPictCount).value(), nb) << c.name;
  }
}

TEST(Mpeg4MediaObj, ScannedStreams) {
  vxtest::TempDir dir;
  {
    // I B B P B B P B B I: two P and two B; properties stay as the opening
    // scan left them.
    std::string path = dir.file("gop.m4v", stream("IBBPBBPBBIBBPBBPBBI" + std::string(70, 'P')));
    OpResult r;
    Movie m(openM4v(path, r));
    ASSERT_NE(m.get(), nullptr);
    MediaPropertyList const* props = m.track().getProperties();
    EXPECT_EQ(props->getPropertyCount(), 2u);
    EXPECT_EQ(m.track().get(MediaPropertyEnum::pPictCount).value(), 2u);
    EXPECT_EQ(m.track().get(MediaPropertyEnum::bPictCount).value(), 2u);
    // Sample 89 is one past the end, so the scan runs through the rest of the file. The counts
    // must not move with it.
    EXPECT_FALSE(ask(m, 89).ok) << "a long scan";
    EXPECT_EQ(m.track().get(MediaPropertyEnum::pPictCount).value(), 2u);
    // With 19 pictures the opening scan reaches the end of the file before its limit of 61.
    std::string short_ = dir.file("short.m4v", stream("IBBPBBPBBIBBPBBPBBI"));
    Movie s(openM4v(short_, r));
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(s.track().get(MediaPropertyEnum::pPictCount).value(), 2u);
    EXPECT_EQ(s.track().get(MediaPropertyEnum::bPictCount).value(), 2u);
    EXPECT_EQ(s.lookup().getSequenceCoding(), sequenceLongGop) << "known from the opening scan";
  }
  {
    // An anchor 300 samples back reads as n - 255.
    std::string path = dir.file("far.m4v", stream("I" + std::string(310, 'B')));
    OpResult r;
    Movie m(openM4v(path, r));
    ASSERT_NE(m.get(), nullptr);
    // The request has to come first: only 61 entries exist after the open, and getEntry(300) needs
    // the scan to have got there. The anchor is really sample 0, but the distance reaches no
    // further than 255, so 300 reads as 45 while 200 still reads as 0.
    ASSERT_TRUE(ask(m, 300).ok);
    EXPECT_EQ(m.lookup().getEntry(300).anchor(300), 300u - 255u);
    EXPECT_EQ(m.lookup().getEntry(200).anchor(200), 0u);
  }
  {
    // Sample 100 of 80: false, OK, and the length is exactly 80.
    std::string path = dir.file("eighty.m4v", stream("I" + std::string(79, 'P')));
    OpResult r;
    Movie m(openM4v(path, r));
    ASSERT_NE(m.get(), nullptr);
    // The scan for sample 100 meets the end of the file, which turns the length into the exact
    // count. Asking for sample 79 afterwards must leave it alone.
    Answer a = ask(m, 100);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.result);
    EXPECT_EQ(m.clip().getLength(), 80u);
    EXPECT_EQ(m.track().getFrameLength(), 80u);
    EXPECT_TRUE(ask(m, 79).ok);
    EXPECT_EQ(m.clip().getLength(), 80u);
    // Scanned whole at open: the average (176 / 3 bytes) would round the
    // estimate up to 4.
    Movie three(openM4v(dir.file("three.m4v", stream("IPP")), r));
    // Headers of 31 + 7 bytes and three VOPs of 46 make 176 bytes. A whole-number average of 58
    // covers 174 of them, and the 2 left over are what would add a fourth sample.
    ASSERT_NE(three.get(), nullptr);
    EXPECT_EQ(three.clip().getLength(), 3u) << "a scanned file's count is known";
    EXPECT_EQ(three.lookup().estimateLength(), 3u);
  }
  {
    // Time codes of a group of VOP at 10:00:00 and resolution 30000 stay
    // exact; the 64-bit product is needed.
    std::string s = sequenceWith(30000, 1001) + gov(10, 0, 0) + vop(vopI, 0, 15) + vop(vopP, 1001, 15) +
                    vop(vopP, 29 * 1001, 15);
    // The increments are 0, 1001 and 29 * 1001 = 29029, which fits in 15 bits. Divided by 1001
    // ticks a frame they give frames 0, 1 and 29 of the same second.
    std::string path = dir.file("tc.m4v", s);
    OpResult r;
    Movie m(openM4v(path, r));
    ASSERT_NE(m.get(), nullptr);
    ASSERT_EQ(m.lookup().getNumEntries(), 3u);
    struct Tc {
      unsigned n, h, m, s, f;
    } const tcs[] = {{0, 10, 0, 0, 0}, {1, 10, 0, 0, 1}, {2, 10, 0, 0, 29}};
    for (Tc const& t : tcs) {
      MediaTimecode tc = m.lookup().getTc(t.n);
      EXPECT_EQ(tc.hour(), t.h) << t.n;
      EXPECT_EQ(tc.minute(), t.m) << t.n;
      EXPECT_EQ(tc.second(), t.s) << t.n;
      EXPECT_EQ(tc.frame(), t.f) << t.n;
    }
    EXPECT_EQ(m.clip().getSampleRate(), 30000u);
    EXPECT_EQ(m.clip().getTicksPerSample(), 1001u);
  }
  {
    // VOPs before the first sequence get no samples; an S-VOP opens the
    // next sample; an end of sequence drops what follows until the next one.
    std::string before = std::string("\x00\x00\x01\x00", 4) + kVos.substr(15) + vop(vopI, 0, 5);
    // With 46-byte VOPs, before takes 66 bytes and the samples begin at 66, 143, 189 and 331. The
    // third runs for 142 bytes: the S-VOP, the P after it, the 4-byte end code and the dropped P.
    // The fourth starts at the repeated sequence header and ends with the file, at 408.
    std::string s = before + kVos + vop(vopI, 0, 5) + vop(vopP, 1, 5) + vop(vopS, 2, 5) + vop(vopP, 3, 5) +
                    sc(0xB1) + vop(vopP, 4, 5) + kVos + vop(vopI, 5, 5);
    std::string path = dir.file("odd.m4v", s);
    OpResult r;
    Movie m(openM4v(path, r));
    ASSERT_NE(m.get(), nullptr);
    ASSERT_EQ(m.lookup().getNumEntries(), 4u);
    size_t vopSize = vop(vopI, 0, 5).size();
    unsigned long long first = before.size();
    EXPECT_EQ(m.lookup().getEntry(0).fileOffset(), first) << "sample 0 begins at the first 0xB0";
    EXPECT_EQ(m.lookup().getEntry(0).size(), kVos.size() + vopSize);
    // The type is that of the P picture, although the S-VOP's bytes come first in the sample.
    EXPECT_EQ(m.lookup().getEntry(2).type(), codingP);
    // The S-VOP's bytes open the next sample; the VOP after the end of
    // sequence is not indexed and stays in the sample before.
    EXPECT_EQ(m.lookup().getEntry(2).fileOffset(), first + kVos.size() + 2 * vopSize);
    EXPECT_EQ(m.lookup().getEntry(2).size(), 3 * vopSize + 4);
    EXPECT_EQ(m.lookup().getEntry(2).endOffset(), m.lookup().getEntry(3).fileOffset());
    EXPECT_EQ(m.lookup().getEntry(3).type(), codingI);
    EXPECT_EQ(m.lookup().getEntry(3).endOffset(), s.size());
  }
  {
    // A VOP of more than 4 MiB keeps its whole size.
    std::string s = kVos + gov(0, 0, 0) + vop(vopI, 0, 5, 5u << 20) + vop(vopP, 1, 5);
    std::string path = dir.file("big.m4v", s);
    OpResult r;
    Movie m(openM4v(path, r));
    ASSERT_NE(m.get(), nullptr);
    Answer a = ask(m, 0);
    ASSERT_TRUE(a.ok);
    // Sample 0 owns the sequence header and the group of VOP in front of its picture, so its size
    // is the sum of all three, and sample 1 starts at exactly that offset.
    EXPECT_EQ(a.sd.chunks[0].size, kVos.size() + gov(0, 0, 0).size() + vop(vopI, 0, 5, 5u << 20).size());
    EXPECT_EQ(ask(m, 1).sd.chunks[0].offset, a.sd.chunks[0].size);
  }
}

TEST(Mpeg4MediaObj, GrowingFile) {
  vxtest::TempDir dir;
  std::string all = stream("I" + std::string(99, 'P'));
  size_t vopSize = vop(vopP, 0, 5).size();
  // Forty VOPs of 46 bytes and two more bytes are held back, so the first part of the file has
  // samples 0 to 59, the last of them two bytes short.
  size_t cut = all.size() - 40 * vopSize - 2;   // inside a start code
  std::string path = dir.file("grow.m4v", all.substr(0, cut));
  OpResult r;
  Movie m(openM4v(path, r));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_FALSE(ask(m, 70).ok);
  // The failed request for sample 70 ran to the end of the file as it stood, so this is an exact
  // count and not an estimate.
  unsigned long long before = m.clip().getLength();
  EXPECT_EQ(before, 60u);
  {
    // The inner block closes the stream, so the appended bytes are in the file before the next
    // request. The movie stays open throughout.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << all.substr(cut);
  }
  // An end once reached is not final: the same lookup takes up its scan again when a sample past
  // it is asked for and the file has grown.
  Answer a = ask(m, 70);
  ASSERT_TRUE(a.ok) << "the new samples are found";
  // Runs the scan to the new end so that the length checked next is exact.
  EXPECT_FALSE(ask(m, 100).ok);
  EXPECT_EQ(m.clip().getLength(), 100u);
  for (long long n = 60; n < 100; ++n) {
    Answer b = ask(m, n);
    ASSERT_TRUE(b.ok) << n;
    EXPECT_EQ(b.sd.info.getEncoding(), codingP) << n;
  }
  // The sample cut by the first end takes the bytes that complete it.
  EXPECT_EQ(m.lookup().getEntry(60).endOffset(), m.lookup().getEntry(61).fileOffset());
  EXPECT_EQ(m.lookup().getEntry(99).endOffset(), all.size());
}

TEST(Mpeg4MediaObj, Detection) {
  vxtest::TempDir dir;
  bool ffmpeg = codectest::haveFfmpeg();
  std::string m4v;
  std::string whole;
  size_t frames = 0;
  if (ffmpeg) {
    m4v = m4vFixture("short.m4v", "testsrc=size=352x288:rate=25", "-g 12 -bf 2", "0.5");
    ASSERT_FALSE(m4v.empty());
    whole = vxtest::readFile(m4v);
    frames = probe(m4v).size();
  }
  // The stream without its sequence and visual object headers.
  std::string bare = whole;
  // Each pattern is erased wherever it occurs, since an encoder may repeat its headers within the
  // stream. Without ffmpeg the string is empty and nothing is found.
  for (std::string cut : {std::string("\x00\x00\x01\xb0\xf1", 5), std::string("\x00\x00\x01\xb5\xa9\x13", 6)})
    for (size_t at; (at = bare.find(cut)) != std::string::npos;) bare.erase(at, cut.size());
  // User data between the sequence and the visual object pushes the layer
  // beyond byte 512.
  std::string pushed = whole.empty() ? "" : whole.substr(0, 5) + sc(0xB2) + std::string(600, 'u') + whole.substr(5);

  // An empty text means the note is not checked. The type and code are compared for every case
  // that runs, those that open included.
  struct Case {
    char const* name;
    std::string path;
    bool needsFfmpeg;
    bool opens;
    int type, code;
    std::string text;
  };
  std::vector<Case> cases = {
      {"empty file", dir.file("empty.m4v", ""), false, false, OpResult::WarningType, 13, ""},
      {"VOS without a layer", dir.file("vos.m4v", kVos.substr(0, 5) + std::string(40, '\x33') + vop(vopI, 0, 5)),
       false, false, OpResult::ErrorType, 15, "Mpeg4MediaObj: invalid sequence header in " + dir / "vos.m4v"},
      {"ffmpeg stream", m4v, true, true, OpResult::OkType, 0, ""},
      {"layer beyond byte 512", dir.file("pushed.m4v", pushed), true, true, OpResult::OkType, 0, ""},
      {"no sequence header", dir.file("bare.m4v", bare), true, false, OpResult::ErrorType, 15,
       "Mpeg4MediaObj: cannot find sequence header after 5000 frames in " + dir / "bare.m4v"},
  };
  // Made by one run of ffmpeg from two sources that end: 0 a sine, 1 a test
  // picture.
  struct Made {
    char const* name;
    char const* command;
    int type, code;
    char const* text;
    char const* reason = "";   // after the path: why the layer is refused
  } const made[] = {
      {"A-law WAV", "-map 0 -t 0.1 -ac 2 -c:a pcm_alaw", OpResult::WarningType, 15, "Unknown start code"},
      // The fmt chunk of 16-bit PCM holds 00 00 00 01: a video object start
      // code without a layer after it.
      {"16-bit WAV", "-map 0 -t 0.1 -c:a pcm_s16le", OpResult::ErrorType, 15,
       "Mpeg4MediaObj: cannot find sequence header after 5000 frames in "},
      {"MPEG-2 video", "-map 1 -t 0.4 -c:v mpeg2video -f mpeg2video", OpResult::ErrorType, 15,
       "Mpeg4MediaObj: cannot find sequence header after 5000 frames in "},
      {"MPEG quantisation matrices", "-map 1 -t 0.4 -c:v mpeg4 -mpeg_quant 1 -f m4v", OpResult::ErrorType, 15,
       "Mpeg4MediaObj: unsupported video object layer in ", ": not read: quantisation matrices"},
      {"data partitioning", "-map 1 -t 0.4 -c:v mpeg4 -data_partitioning 1 -f m4v", OpResult::ErrorType, 15,
       "Mpeg4MediaObj: unsupported video object layer in ", ": not read: data partitioning"},
  };
  std::vector<std::string> madePaths;
  if (ffmpeg) {
    std::vector<std::pair<std::string, std::string>> outputs;
    // The PCM outputs need the .wav name because their commands give no format and ffmpeg then
    // goes by the extension. The .bin ones name their format with -f.
    for (Made const& m : made)
      outputs.push_back({"made" + std::to_string(outputs.size()) + (strstr(m.command, "pcm") ? ".wav" : ".bin"),
                         m.command});
    madePaths = codectest::fixtures(
        "-f lavfi -i sine=sample_rate=48000:duration=1 -f lavfi -i testsrc=size=352x288:rate=25:duration=1", outputs);
    ASSERT_EQ(madePaths.size(), std::size(made));
  }
  int index = 0;
  for (Made const& m : made) {
    // Without ffmpeg there are no paths to index. The cases are still added, with an empty path,
    // and the loop below skips them.
    std::string path = ffmpeg ? madePaths[static_cast<size_t>(index++)] : "";
    std::string text = m.text;
    // The errors name the file, and some add a reason after it. The warning's text is compared as
    // it stands, without a path.
    if (m.type == OpResult::ErrorType) text += path + m.reason;
    cases.push_back({m.name, path, true, false, m.type, m.code, text});
  }
  for (Case const& c : cases) {
    if (c.needsFfmpeg && !ffmpeg) continue;
    OpResult r;
    Movie m(openM4v(c.path, r));
    EXPECT_EQ(m.get() != nullptr, c.opens) << c.name;
    EXPECT_EQ(r.getType(), c.type) << c.name;
    EXPECT_EQ(r.getCode(), c.code) << c.name;
    if (!c.text.empty()) {
      ASSERT_NE(r.getNote(), nullptr) << c.name;
      EXPECT_STREQ(r.getNote()->getText(), c.text.c_str()) << c.name;
      EXPECT_STREQ(OpSubsystemDecl::getDisplayName(r.getSubsystem()), "MPEG4") << c.name;
    }
    if (m.get()) {
      EXPECT_EQ(m.track().getWidth(), 352u) << c.name;
      // The half-second stream is shorter than the opening scan, so the length is already the
      // exact number of ffprobe's packets without any sample being asked for.
      EXPECT_EQ(m.clip().getLength(), frames) << c.name;
    }
    r.discard();
  }
}

TEST(Mpeg4MediaObj, WriterParameters) {
  struct Rate {
    MediaVideoRate rate;
    unsigned sampleRate, ticks, width, height;
  } const rates[] = {
      {videoRateUnknown, 1, 1, 352, 240}, {videoRate25, 25, 1, 352, 288},     {videoRate2997, 30000, 1001, 352, 240},
      {videoRate23976, 24000, 1001, 352, 288}, {videoRate24, 24, 1, 352, 288}, {videoRate30, 30, 1, 352, 240},
      {videoRate50, 50, 1, 352, 288},     {videoRate5994, 60000, 1001, 352, 240}, {videoRate60, 60, 1, 352, 240},
  };
  // The unknown rate is accepted too and gets 1/1 with the 240-line size. The size goes with the
  // rate: 25, 23.976, 24 and 50 give 288 lines, the others 240.
  for (Rate const& r : rates) {
    MediaClipParam p;
    EXPECT_TRUE(Mpeg4MediaClipDesc::initVideo(p, encodingUnknown, r.rate)) << r.rate;
    EXPECT_EQ(p.encoding, encodingMpeg4);
    EXPECT_EQ(p.dataType, dataTypeVideo);
    EXPECT_EQ(p.sampleRate, r.sampleRate) << r.rate;
    EXPECT_EQ(p.ticksPerSample, r.ticks) << r.rate;
    EXPECT_EQ(p.width, r.width) << r.rate;
    EXPECT_EQ(p.height, r.height) << r.rate;
    EXPECT_EQ(p.chroma, chroma420);
    EXPECT_EQ(p.vscan, scanProgressive);
  }
  MediaClipParam avc;
  EXPECT_FALSE(Mpeg4MediaClipDesc::initVideo(avc, encodingAvc, videoRate25));
  EXPECT_EQ(avc.encoding, encodingUnknown) << "nothing changed";
  MediaClipParam p;
  Mpeg4MediaClipDesc::initVideo(p, encodingMpeg4, videoRate2997);
  // 30000/1000 is exactly 30 Hz, while the parameters still carry the 29.97 rate that initVideo
  // set. checkParam has to compare the two.
  p.sampleRate = 30000;
  p.ticksPerSample = 1000;
  EXPECT_FALSE(Mpeg4MediaClipDesc::checkParam(p)) << "30 claimed as 29.97";
  // Setting everything up again before each change leaves one wrong field at a time, so a refusal
  // can be put down to that field.
  Mpeg4MediaClipDesc::initVideo(p, encodingMpeg4, videoRate2997);
  p.chroma = chromaNone;
  EXPECT_FALSE(Mpeg4MediaClipDesc::checkParam(p));
  Mpeg4MediaClipDesc::initVideo(p, encodingMpeg4, videoRate2997);
  p.dataType = dataTypeAudio;
  EXPECT_FALSE(Mpeg4MediaClipDesc::checkParam(p));
  MediaClipParam none;
  EXPECT_FALSE(Mpeg4MediaClipDesc::initAudio(none, encodingPcm, videoRate25, 48000, 16, 2));

  // One track, once; the object's fixed answers.
  OpResult r;
  Movie w(Mpeg4MediaObj::openMemWriter(fileTypeM4v, r));
  ASSERT_NE(w.get(), nullptr);
  EXPECT_TRUE(r);
  EXPECT_EQ(w->getNumTracks(), 0u);
  MediaClipParam v;
  Mpeg4MediaClipDesc::initVideo(v, encodingMpeg4, videoRate25);
  EXPECT_NE(w->createTrack(v, r), nullptr);
  // The second track is refused with a null pointer and a warning, code 1, not an error.
  EXPECT_EQ(w->createTrack(v, r), nullptr);
  ASSERT_NE(r.getNote(), nullptr);
  EXPECT_EQ(r.getType(), OpResult::WarningType);
  EXPECT_EQ(r.getCode(), 1);
  EXPECT_STREQ(r.getNote()->getText(), "unable to create track");
  r.discard();
  std::vector<MediaFileType> types;
  w->getAllowedFileTypes(dataTypeAudio, types);
  EXPECT_TRUE(types.empty());
  w->getAllowedFileTypes(dataTypeVideo, types);
  EXPECT_EQ(types, std::vector<MediaFileType>{fileTypeM4v});
  // The vector still holds the entry from the call before, yet ends with one and not two, so
  // results do not pile up across calls.
  w->getAllowedFileTypes(dataTypeUnknown, types);
  EXPECT_EQ(types, std::vector<MediaFileType>{fileTypeM4v});
  EXPECT_FALSE(w->seek(3));
  EXPECT_EQ(w->getState(), 1u);
  EXPECT_TRUE(w->mediaInHeader());
  EXPECT_TRUE(w->mediaIoAllowed());
  EXPECT_EQ(w->getType(), fileTypeM4v);
  // createClip was not called on this writer, so the one edit belongs to a clip that came with the
  // track.
  EXPECT_EQ(w.clip().getNumEdits(), 1u);
}

TEST(Mpeg4MediaObj, Recording) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string src = m4vFixture("probe0.m4v", "testsrc=size=352x288:rate=25", "-g 12 -bf 2");
  ASSERT_FALSE(src.empty());
  std::string bytes = vxtest::readFile(src);
  OpResult r;
  Movie in(openM4v(src, r));
  ASSERT_NE(in.get(), nullptr);
  EXPECT_EQ(in->createTrack(MediaClipParam(in.clip()), r), nullptr) << "a reader takes no track";
  r.discard();
  EXPECT_EQ(in.track().createClip(MediaClipParam(in.clip()), r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::fileNotWritable);
  r.discard();

  vxtest::TempDir dir;
  std::string out = dir / "out.m4v";
  unsigned const count = 30;
  std::vector<unsigned long long> offsets;
  {
    Movie w(Mpeg4MediaObj::openFileWriter(out.c_str(), r, containmentEmbedded, fileTypeM4v, true,
                                          BasicIOTypes::lgStripe, nullptr));
    ASSERT_NE(w.get(), nullptr);
    EXPECT_TRUE(w->getDesc().writable);
    // A file writer counts time in 600 units a second, where a reader's time scale is the stream's
    // own sample rate.
    EXPECT_EQ(w->getDesc().timeScale, 600u);
    MediaClipParam p;
    ASSERT_TRUE(Mpeg4MediaClipDesc::initVideo(p, encodingMpeg4, videoRate25));
    ASSERT_NE(w->createTrack(p, r), nullptr);
    // Allowed while the track is still empty. The same call is refused after the frames are
    // recorded.
    ASSERT_NE(w.track().createClip(p, r), nullptr);
    unsigned long long written = 0;
    for (unsigned n = 0; n < count; ++n) {
      // The source's lookup says where the frame lies, and its bytes are cut from the copy of the
      // file in memory. Frames are taken in file order, so B pictures stay behind their anchors.
      Answer a = ask(in, n);
      ASSERT_TRUE(a.ok);
      std::string frame = bytes.substr(a.sd.chunks[0].offset, a.sd.chunks[0].size);
      MediaSampleInMovie where;
      MediaRecordReq req(n, 1, SampleInfo(a.sd.info.getEncoding(), 0, a.sd.chunks[0].size));
      // Recording takes two steps in this order: addSamples enters the frame in the index and
      // fills in where it belongs, then vsWrite puts the bytes at that place.
      ASSERT_TRUE(w.track().addSamples(req, where, r)) << n;
      EXPECT_EQ(where.chunks[0].offset, written) << "frames back to back from 0, frame " << n;
      EXPECT_EQ(where.chunks[0].size, frame.size());
      MediaIoBuf buf(reinterpret_cast<unsigned char*>(frame.data()), static_cast<unsigned>(frame.size()));
      ASSERT_TRUE(w->vsWrite(where, buf)) << n;
      offsets.push_back(written);
      written += frame.size();
      EXPECT_EQ(w.clip().getLength(), n + 1u);
      // A frame at 25 Hz lasts 600 / 25 = 24 units, so 30 frames come to 720.
      EXPECT_EQ(w.track().getLength(), (n + 1u) * 24u) << "600 units a second at 25 Hz";
      EXPECT_EQ(w->getDesc().length, (n + 1u) * 24u);
    }
    OpResult again;
    EXPECT_EQ(w.track().createClip(p, again), nullptr) << "the track has a length";
    again.discard();
  }
  // Recorded frames of no size average 0 bytes: the estimate does not
  // divide by it.
  {
    std::string empty = dir / "empty.m4v";
    Movie z(Mpeg4MediaObj::openFileWriter(empty.c_str(), r, containmentEmbedded, fileTypeM4v, true,
                                          BasicIOTypes::lgStripe, nullptr));
    ASSERT_NE(z.get(), nullptr);
    MediaSampleDesc sd;
    EXPECT_TRUE(z.lookup().addSamples(MediaRecordReq(0, 1, SampleInfo(codingI, 0, 0)), sd, r));
    // Puts one byte in the file without going through the writer, so there is a file size to
    // divide while the only recorded sample has size 0. The estimate then falls back on the one
    // sample known.
    vxtest::writeFile(empty, "x");
    EXPECT_EQ(z.lookup().estimateLength(), 1u);
  }
  // The block above has ended, so the writer has been let go before the file is opened for
  // reading.
  Movie back(openM4v(out, r));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_FALSE(ask(back, count).ok);
  EXPECT_EQ(back.clip().getLength(), count);
  for (unsigned n = 0; n < count; ++n) {
    Answer a = ask(back, n);
    Answer b = ask(in, n);
    // Offsets are compared with those given while recording, sizes and types with the source, so a
    // boundary moved by the new scan would show up here.
    EXPECT_EQ(a.sd.chunks[0].offset, offsets[n]) << n;
    EXPECT_EQ(a.sd.chunks[0].size, b.sd.chunks[0].size) << n;
    EXPECT_EQ(a.sd.info.getEncoding(), b.sd.info.getEncoding()) << n;
  }
}

TEST(Mpeg4MediaObj, BlackFrames) {
  struct Variant {
    char const* name;
    MediaVideoRate rate;
    MediaVideoScanType scan;
  } const variants[] = {
      {"25", videoRate25, scanProgressive},        {"29.97", videoRate2997, scanProgressive},
      {"23.976", videoRate23976, scanProgressive}, {"24", videoRate24, scanProgressive},
      {"30", videoRate30, scanProgressive},        {"50", videoRate50, scanProgressive},
      {"59.94", videoRate5994, scanProgressive},   {"60", videoRate60, scanProgressive},
      {"25 interlaced", videoRate25, scanInterlaced}, {"29.97 interlaced", videoRate2997, scanInterlaced},
  };
  bool ffmpeg = codectest::haveFfmpeg();
  vxtest::TempDir dir;
  std::vector<std::string> paths;
  std::vector<unsigned> widths, heights;
  for (Variant const& v : variants) {
    OpResult r;
    Movie w(Mpeg4MediaObj::openMemWriter(fileTypeM4v, r));
    MediaClipParam p;
    ASSERT_TRUE(Mpeg4MediaClipDesc::initVideo(p, encodingMpeg4, v.rate));
    p.vscan = v.scan;
    ASSERT_NE(w->createTrack(p, r), nullptr);
    ASSERT_NE(w.track().createClip(p, r), nullptr) << v.name;
    Mpeg4MediaClipDesc& clip = w.clip();
    // One frame's length in the clip's own time units: 1 at 25 Hz, 1001 at 29.97. Frame f starts
    // at f times that.
    FixedPoint<16u> tick(clip.getTicksPerSample());
    std::string frames;
    // The second frame starts at a time other than zero, and both go into one file, so the decoder
    // also sees them follow each other.
    for (unsigned f = 0; f < 2; ++f) {
      MediaSampleBuf buf(clip);
      ASSERT_TRUE(clip.fillBlack(buf, tick * f, tick, false)) << v.name;
      EXPECT_EQ(buf.size() % 4, 0u) << v.name;
      std::string frame(reinterpret_cast<char const*>(buf.getMem()), buf.size());
      // A writer has no stream to take a header from and writes profile byte F4. The reader's
      // black frame further down carries F1 from its stream.
      EXPECT_EQ(frame.substr(0, 5), std::string("\x00\x00\x01\xb0\xf4", 5)) << v.name;
      EXPECT_NE(frame.find(sc(0xB3)), std::string::npos) << v.name;
      EXPECT_NE(frame.find(sc(0xB6)), std::string::npos) << v.name;
      frames += frame;
    }
    // A buffer that holds memory of its own, too small for the frame.
    MediaSampleBuf small(clip);
    ASSERT_TRUE(small.resize(64));
    ASSERT_TRUE(clip.fillBlack(small, FixedPoint<16u>(), tick, false));
    // frames begins with the black frame for time zero, the one requested here, so its leading
    // bytes are the right reference.
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(small.getMem()), small.size()),
              frames.substr(0, small.size()));
    MediaSampleBuf two(clip);
    EXPECT_FALSE(clip.fillBlack(two, FixedPoint<16u>(), tick * 2u, false)) << "one frame only";
    MediaSampleBuf repeat(clip);
    ASSERT_TRUE(clip.fillFwdRepeat(repeat));
    // A forward repeat is 1152 zero bytes and no coded picture. For the backward one, only success
    // is checked.
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(repeat.getMem()), repeat.size()), std::string(1152, '\0'));
    ASSERT_TRUE(clip.fillBakRepeat(repeat));
    // Paths, widths and heights grow together, one entry for each variant in order. The loop at
    // the end relies on this to find the variant's name by index.
    paths.push_back(dir.file("black" + std::to_string(paths.size()) + ".m4v", frames));
    widths.push_back(p.width);
    heights.push_back(p.height);
  }

  // A reader's black frame takes the stream's sequence header: a full-range
  // signal type gives luma 0.
  Segments parse({kVos});
  VisualObjectSequence vos;
  nextStartCode(parse.parser());
  vos.decode(parse.parser());
  VisualObject::VideoSignalType& signal = vos.visual_object.video_signal_type;
  signal.video_signal_type = true;
  signal.video_format = Mpeg4VideoFormat(5);
  signal.video_range = 1;
  codectest::Encoder e;
  ASSERT_TRUE(vos.encode(e));
  // The changed headers need a picture behind them, so that the stream has a sample to open with.
  std::string path = dir.file("full.m4v", codectest::writtenBytes(e) + gov(0, 0, 0) + vop(vopI, 0, 5));
  OpResult r;
  Movie m(openM4v(path, r));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_TRUE(m.lookup().visualObjectSequence().visual_object.video_signal_type.isPresent());
  MediaSampleBuf buf(m.clip());
  ASSERT_TRUE(m.clip().fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(1), false));
  std::string frame(reinterpret_cast<char const*>(buf.getMem()), buf.size());
  EXPECT_EQ(frame.substr(0, 5), kVos.substr(0, 5)) << "the stream's profile";
  // The byte checks above hold without ffmpeg; just the decoding is left out.
  if (!ffmpeg) return;
  paths.push_back(dir.file("fullblack.m4v", frame));
  widths.push_back(352);
  heights.push_back(288);
  std::string errors;
  std::vector<Decoded> decoded = decodeAll(paths, widths, heights, errors);
  EXPECT_EQ(errors, "");
  for (size_t i = 0; i < decoded.size(); ++i) {
    // The full-range frame was added last and is a single frame, where each variant's file has
    // two. It has no entry in variants, so the name must not be looked up for it.
    bool full = i == decoded.size() - 1;
    char const* name = full ? "full range" : variants[i].name;
    EXPECT_EQ(decoded[i].frames, full ? 1u : 2u) << name;
    // Black is luma 16 in limited range and 0 in full range. One value in the whole list means the
    // picture is flat from edge to edge.
    EXPECT_EQ(lumaValues(decoded[i].luma), full ? "0" : "16") << name;
  }
}

}  // namespace mpeg4mediafile_test
