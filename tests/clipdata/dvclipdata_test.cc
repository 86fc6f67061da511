// DV frames: VANC packets between neutral frames and the VAUX blocks of
// DVCPRO HD frames (both pack encodings, the pack kinds met on the way,
// frames of other rates refused), and the direct road's captions and
// timecode, on frames and clips made by ffmpeg in raw DV, QuickTime and
// MXF, compared with what ffprobe reads and with unchanged pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clipdata/accessframedata.h"
#include "clipdata/clipdataaccess.h"
#include "clipdata/dvclipdata.h"
#include "clipdatamovies.h"
#include "clipdatatest.h"
#include "clipfile/clipfile.h"
#include "mediatimecode.h"
#include "vxtest.h"

using namespace clipdatatest;

namespace {

using DvBytes = std::vector<unsigned char>;
using DvPackets = std::vector<std::pair<unsigned, DvBytes>>;   // line, DID SDID DC words

constexpr unsigned kDvSequence = 12000;
constexpr unsigned kHdFrame = 576000;   // 1080i50: 12 sequences on each of 4 channels

struct DvClips {
  bool ok = false;
  std::string hd, hdMxf, sd, ntsc, dv50, sdMov, sdMxf;
  DvBytes hdFrame, sdFrame;
};

DvClips const& dvClips() {
  static DvClips const clips = [] {
    DvClips c;
    DataClips const& d = dataClips();
    if (!d.ok) return c;
    auto make = [](std::string const& args) {
      return system(("ffmpeg -nostdin -v error -y " + args).c_str()) == 0;
    };
    std::string const hdSrc = "-f lavfi -i testsrc=size=1440x1080:rate=25 -frames:v 2 -c:v dvvideo -pix_fmt yuv422p ";
    std::string const sdSrc = "-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 2 -c:v dvvideo ";
    c.hd = d.dir + "/hd.dv";
    c.hdMxf = d.dir + "/hd.mxf";
    c.sd = d.dir + "/sd.dv";
    c.ntsc = d.dir + "/ntsc.dv";
    c.dv50 = d.dir + "/dv50.dv";
    c.sdMov = d.dir + "/sd_dv.mov";
    c.sdMxf = d.dir + "/sd_dv.mxf";
    c.ok = make(hdSrc + "-f dv " + c.hd) && make(hdSrc + "-f mxf " + c.hdMxf) &&
           make(sdSrc + "-pix_fmt yuv420p -timecode 01:02:03:04 -f dv " + c.sd) &&
           make("-f lavfi -i testsrc=size=720x480:rate=30000/1001 -frames:v 2 -c:v dvvideo -pix_fmt yuv411p "
                "-timecode 05:06:07:08 -f dv " + c.ntsc) &&
           make(sdSrc + "-pix_fmt yuv422p -timecode 09:10:11:12 -f dv " + c.dv50) &&
           make(sdSrc + "-pix_fmt yuv420p -f mov " + c.sdMov) && make(sdSrc + "-pix_fmt yuv420p -f mxf " + c.sdMxf);
    if (!c.ok) return c;
    std::string const hd = vxtest::readFile(c.hd);
    std::string const sd = vxtest::readFile(c.sd);
    c.ok = hd.size() == 2 * kHdFrame && sd.size() == 2 * 144000;
    if (c.ok) {
      c.hdFrame.assign(hd.begin(), hd.begin() + kHdFrame);
      c.sdFrame.assign(sd.begin(), sd.begin() + 144000);
    }
    return c;
  }();
  return clips;
}

// Where pack p of VAUX block b of DIF sequence s on channel ch lies in a
// 1080i50 frame (each channel's 12 sequences in turn).
unsigned packAt(unsigned ch, unsigned s, unsigned b, unsigned p) {
  return (ch * 12 + s) * kDvSequence + (3 + b) * 80 + 3 + 5 * p;
}

// The VANC area of every VAUX block set to no-information packs: what a
// DVCPRO HD recorder leaves, with the packs outside the areas (where the
// decoder looks) kept.
DvBytes blanked(DvBytes f) {
  for (unsigned ch = 0; ch < 4; ++ch)
    for (unsigned s = 0; s < 12; ++s)
      for (unsigned b = 0; b < 3; ++b) {
        unsigned const first = b == 0 && s % 2 ? 6 : 0;
        unsigned const end = b == 2 && s % 2 == 0 ? 9 : 15;
        memset(&f[packAt(ch, s, b, first)], 0xFF, 5 * (end - first));
      }
  return f;
}

// Packs laid from the start of the VANC area of block 0 of sequence 0 on
// channel 0, where every stream starts.
DvBytes withArea(DvBytes const& frame, DvBytes const& packs) {
  DvBytes f = blanked(frame);
  memcpy(&f[packAt(0, 0, 0, 0)], packs.data(), packs.size());
  return f;
}

DvBytes words(unsigned did, unsigned sdid, unsigned dc) {
  DvBytes b = {static_cast<unsigned char>(did), static_cast<unsigned char>(sdid), static_cast<unsigned char>(dc)};
  for (unsigned i = 0; i < dc; ++i) b.push_back(static_cast<unsigned char>(0x10 + i));
  return b;
}

// A DIF ANC packet: line header and the 291 packet with its checksum.
DvBytes difAnc(unsigned line, DvBytes const& packet) {
  DvBytes out = {static_cast<unsigned char>(0x80 | (line & 0x7F)), static_cast<unsigned char>(0xF0 | line >> 7), 0xFF};
  unsigned sum = 0;
  for (unsigned char c : packet) sum += c;
  out.insert(out.end(), packet.begin(), packet.end());
  out.push_back(static_cast<unsigned char>(sum));
  return out;
}

// A type-1 run: the header pack with the line header, then type-2 packs
// of four packet bytes, the last padded with 0xFF.
DvBytes type1(unsigned line, DvBytes const& packet) {
  DvBytes const anc = difAnc(line, packet);
  DvBytes out = {0xE1, 0xFF, anc[0], anc[1], anc[2]};
  for (size_t i = 3; i < anc.size(); i += 4) {
    out.push_back(0xE2);
    for (size_t k = 0; k < 4; ++k) out.push_back(i + k < anc.size() ? anc[i + k] : 0xFF);
  }
  return out;
}

// A type-3 area: the header pack carrying the first two stream bytes, then
// whole packs of stream bytes, 0xFF after the stream.
DvBytes type3(DvBytes const& stream) {
  DvBytes out = {0xE3, 0xFF, 0xFF};
  for (size_t i = 0; i < 72; ++i) out.push_back(i < stream.size() ? stream[i] : 0xFF);
  return out;
}

DvBytes cat(std::initializer_list<DvBytes> parts) {
  DvBytes out;
  for (DvBytes const& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct DvRun {
  int code;
  std::string text;
  unsigned bytes;   // produced (extraction) or inserted
};

// One frame through a DvClipData; frame is changed in place.
DvRun dvAccess(DvBytes& frame, bool extract, DvBytes& user) {
  CClipFile clip(false);
  DvClipData d(clip, FrameDataRequest("dv", 0, 0, 1, vxPlrClipDataVanc, extract, user.data(),
                                      static_cast<unsigned>(user.size())));
  unsigned char* bytes = new unsigned char[frame.size()];
  memcpy(bytes, frame.data(), frame.size());
  d.setFrameBuffer(bytes);
  d.setFrameBufferSize(static_cast<unsigned>(frame.size()));
  OpResult r = d.accessFrameData(0, static_cast<unsigned>(frame.size()));
  DvRun run{r.getCode(), textOf(r), extract ? d.getVexmarDataBufferSize() : d.getNBytesInserted()};
  memcpy(frame.data(), d.getFrameBuffer(), frame.size());
  return run;
}

struct DebugBits {
  explicit DebugBits(std::vector<unsigned> const& bits) {
    for (unsigned b : bits) clipDataDebug.setBit(b);
  }
  ~DebugBits() {
    clipDataDebug.clearBit(clipDataBits::type1DvVaux);
    clipDataDebug.clearBit(clipDataBits::type3DvVaux);
  }
};

TEST(DvClipData, ExtractsVauxStreams) {
  DvClips const& c = dvClips();
  ASSERT_TRUE(c.ok);
  DvBytes const cdp = words(0x61, 0x01, 9), small = words(0x41, 0x05, 2), dc0 = words(0x45, 0x04, 0);
  DvBytes const noInfo(5, 0xFF);
  unsigned const type1Space = 48 * 156, type3Space = 48 * 186;
  struct Case {
    char const* what;
    DvBytes frame;
    std::vector<unsigned> debug;
    int code;
    std::string text;
    DvPackets packets;
    unsigned space;
  };
  Case const cases[] = {
      {"ffmpeg's frame: source packs at every area's start", c.hdFrame, {}, 0, "", {}, type3Space},
      {"no-information packs only", blanked(c.hdFrame), {}, 0, "", {}, type3Space},
      {"type 1, a no-information pack between packets",
       withArea(c.hdFrame, cat({type1(21, cdp), noInfo, type1(300, small)})), {}, 0, "",
       {{21, cdp}, {300, small}}, type1Space},
      {"type 1, a DC 0 packet last", withArea(c.hdFrame, cat({type1(9, small), type1(10, dc0)})), {}, 0, "",
       {{9, small}, {10, dc0}}, type1Space},
      {"type 1, bit 5 wins over bit 4 for the space", withArea(c.hdFrame, type1(21, cdp)),
       {clipDataBits::type1DvVaux, clipDataBits::type3DvVaux}, 0, "", {{21, cdp}}, type3Space},
      {"type 1, bit 4 alone", withArea(c.hdFrame, type3(difAnc(21, cdp))), {clipDataBits::type1DvVaux}, 0, "",
       {{21, cdp}}, type1Space},
      {"type 3, trailing fill", withArea(c.hdFrame, type3(cat({difAnc(21, cdp), difAnc(1125, small)}))), {}, 0, "",
       {{21, cdp}, {1125, small}}, type3Space},
      {"type 3, a DC 0 packet filling the area's last 7 bytes",
       withArea(c.hdFrame, type3(cat({difAnc(21, words(0x41, 0x05, 58)), difAnc(7, dc0)}))), {}, 0, "",
       {{21, words(0x41, 0x05, 58)}, {7, dc0}}, type3Space},
      {"type 1, a type-2 pack with no length left",
       withArea(c.hdFrame, cat({type1(21, small), DvBytes{0xE2, 1, 2, 3, 4}})), {}, 9, "", {}, 0},
      {"type 1, a type-3 pack inside", withArea(c.hdFrame, cat({type1(21, small), DvBytes{0xE3, 0xFF, 0xFF, 0, 0}})),
       {}, 9, "", {}, 0},
      {"type 1, a packet cut short", [&] { DvBytes t = type1(21, cdp); t.resize(10); return withArea(c.hdFrame, t); }(),
       {}, 9, "", {}, 0},
      {"a type-2 pack starting the stream", withArea(c.hdFrame, DvBytes{0xE2, 1, 2, 3, 4}), {}, 9, "", {}, 0},
      {"DV 25", c.sdFrame, {}, 9, "Non DVCPro100 formats not supported\n", {}, 0},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    DebugBits bits(k.debug);
    DvBytes frame = k.frame;
    DvBytes user(1024, 0xAB);
    DvRun run = dvAccess(frame, true, user);
    EXPECT_EQ(run.code, k.code);
    EXPECT_EQ(run.text, k.text);
    EXPECT_EQ(frame, k.frame);
    if (k.code != 0) continue;
    unsigned space = 0;
    EXPECT_EQ(packetsOf(user.data(), run.bytes, &space), k.packets);
    EXPECT_EQ(space, k.space);
  }
}

TEST(DvClipData, InsertionRoundTripsInBothEncodings) {
  DvClips const& c = dvClips();
  ASSERT_TRUE(c.ok);
  // DC 0 packets inside the stream and as its last packet, in both
  // encodings.
  DvPackets const packets = {{9, words(0x61, 0x01, 40)},    {21, words(0x41, 0x05, 3)}, {1125, words(0x41, 0x07, 0)},
                             {300, words(0x45, 0x01, 100)}, {600, words(0x60, 0x60, 70)}, {10, words(0x45, 0x04, 0)}};
  struct Case {
    char const* what;
    DvBytes frame;
    std::vector<unsigned> debug;
    unsigned char startPack;   // the first area's first pack afterwards
  };
  Case const cases[] = {
      {"the frame's own (type 3 on a blank frame)", blanked(c.hdFrame), {}, 0xE3},
      {"type 1 forced", blanked(c.hdFrame), {clipDataBits::type1DvVaux}, 0xE1},
      {"type 3 forced over type 1", blanked(c.hdFrame), {clipDataBits::type1DvVaux, clipDataBits::type3DvVaux}, 0xE3},
      {"ffmpeg's frame, its source packs repeated in the areas", c.hdFrame, {}, 0xE3},
      {"ffmpeg's frame, type 1 forced", c.hdFrame, {clipDataBits::type1DvVaux}, 0xE1},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    DebugBits bits(k.debug);
    DvBytes frame = k.frame;
    DvBytes in = neutralFrame(packets);
    DvRun run = dvAccess(frame, false, in);
    ASSERT_EQ(run.code, 0) << run.text;
    EXPECT_EQ(run.bytes, in.size());
    EXPECT_EQ(frame[packAt(0, 0, 0, 0)], k.startPack);
    // The main areas (even sequences: block 2 from pack 9; odd ones: block
    // 0 up to pack 6), and the pictures, are the frame's own.
    for (unsigned ch = 0; ch < 4; ++ch)
      for (unsigned s = 0; s < 12; ++s) {
        unsigned const b = s % 2 ? 0 : 2, from = s % 2 ? 0 : 9;
        EXPECT_EQ(DvBytes(&frame[packAt(ch, s, b, from)], &frame[packAt(ch, s, b, from + 6)]),
                  DvBytes(&k.frame[packAt(ch, s, b, from)], &k.frame[packAt(ch, s, b, from + 6)]));
      }
    DvBytes user(2048, 0);
    run = dvAccess(frame, true, user);
    ASSERT_EQ(run.code, 0) << run.text;
    unsigned space = 0;
    EXPECT_EQ(packetsOf(user.data(), run.bytes, &space), packets);
    // An empty frame clears the areas again.
    DvBytes empty = neutralFrame({});
    run = dvAccess(frame, false, empty);
    ASSERT_EQ(run.code, 0) << run.text;
    run = dvAccess(frame, true, user);
    ASSERT_EQ(run.code, 0) << run.text;
    EXPECT_TRUE(packetsOf(user.data(), run.bytes, &space).empty());
  }

  // Refusals leave the frame as it was.
  struct Refusal {
    char const* what;
    DvBytes frame;
    DvBytes in;
    std::string text;
  };
  Refusal const refusals[] = {
      {"line 0", blanked(c.hdFrame), neutralFrame({{0, words(0x41, 0x05, 1)}}), "invalid line number 0\n"},
      {"line 1126", blanked(c.hdFrame), neutralFrame({{1126, words(0x41, 0x05, 1)}}), "invalid line number 1126\n"},
      {"sample coding 2", blanked(c.hdFrame), [] { DvBytes n = neutralFrame({{9, words(0x41, 5, 1)}}); n[7] = 0x92;
         return n; }(), "bad sample coding 1\n"},
      {"a DC that is not the packet's", blanked(c.hdFrame), [] { DvBytes n = neutralFrame({{9, words(0x41, 5, 3)}});
         n[12] = 9; return n; }(), ""},
      {"a pack of another kind in an area", withArea(c.hdFrame, DvBytes{0x13, 0x01, 0x02, 0x03, 0x04}),
       neutralFrame({{9, words(0x41, 5, 3)}}), "unable to insert data into SMPTE 375\n"},
      {"DV 25", c.sdFrame, neutralFrame({{9, words(0x41, 5, 3)}}), "Non DVCPro100 formats not supported\n"},
  };
  for (Refusal const& k : refusals) {
    SCOPED_TRACE(k.what);
    DvBytes f = k.frame;
    DvBytes in = k.in;
    DvRun run = dvAccess(f, false, in);
    EXPECT_EQ(run.code, 9);
    EXPECT_NE(run.text.find(k.text), std::string::npos) << run.text;
    EXPECT_EQ(run.bytes, 0u);
  }
}

// The frames of a DV clip made blank in place, as a DVCPRO HD recorder
// leaves them.
void blankClipFrames(std::string const& path) {
  std::string bytes = vxtest::readFile(path);
  for (size_t at = 0; (at = bytes.find(std::string("\x1F\x07\x00", 3), at)) != std::string::npos;) {
    if (at + kHdFrame > bytes.size()) break;
    DvBytes f(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + kHdFrame));
    f = blanked(f);
    memcpy(&bytes[at], f.data(), kHdFrame);
    at += kHdFrame;
  }
  vxtest::writeFile(path, bytes);
}

TEST(DvClipData, FfmpegDvcproHdClipsTakeVanc) {
  DvClips const& c = dvClips();
  ASSERT_TRUE(c.ok);
  std::string const probe =
      "ffprobe -v error -select_streams v -show_entries "
      "stream=codec_name,width,height,pix_fmt,field_order,display_aspect_ratio,nb_read_frames -count_frames -of csv=p=0 ";
  unsigned n = 0;
  for (std::string const& source : {c.hd, c.hdMxf})
    for (bool blank : {false, true}) {
      SCOPED_TRACE(source + (blank ? ", areas blanked" : ", as ffmpeg made it"));
      std::string const copy = copyOf(source, "dv_edit" + std::to_string(n++) + source.substr(source.rfind('.')));
      // ffmpeg's frames: no packets, the type-3 space.
      DvBytes buf(4096, 0);
      unsigned size = 4096;
      OpResult r;
      ASSERT_EQ(ClipExtractFrameData(copy.c_str(), vxPlrClipDataVanc, 0, 0, 2, buf.data(), &size, &r), 0)
          << textOf(r);
      ASSERT_EQ(size, 12u);
      unsigned space = 0;
      EXPECT_TRUE(packetsOf(buf, 6, &space).empty());
      EXPECT_EQ(space, 48u * 186);

      if (blank) blankClipFrames(copy);
      std::string const md5 = framemd5(copy);
      std::string const probed = vxtest::run(probe + copy);
      std::string const before = vxtest::readFile(copy);
      DvPackets const packets = {{9, words(0x61, 0x01, 30)}, {21, words(0x41, 0x05, 1)}, {22, words(0x41, 0x06, 0)}};
      DvBytes in = neutralFrame(packets);
      DvBytes two = in;
      two.insert(two.end(), in.begin(), in.end());
      size = static_cast<unsigned>(two.size());
      ASSERT_EQ(ClipInsertFrameData(copy.c_str(), vxPlrClipDataVanc, 0, 0, 2, two.data(), &size, &r), 0)
          << textOf(r);
      EXPECT_EQ(size, two.size());
      size = 4096;
      ASSERT_EQ(ClipExtractFrameData(copy.c_str(), vxPlrClipDataVanc, 0, 0, 2, buf.data(), &size, &r), 0)
          << textOf(r);
      ASSERT_EQ(size, two.size());
      EXPECT_EQ(packetsOf(buf, size / 2, &space), packets);
      EXPECT_EQ(packetsOf(buf.data() + size / 2, size / 2, &space), packets);
      // A refused frame is not written back.
      std::string const inserted = vxtest::readFile(copy);
      DvBytes bad = neutralFrame({{0, words(0x41, 0x05, 1)}});
      size = static_cast<unsigned>(bad.size());
      EXPECT_EQ(ClipInsertFrameData(copy.c_str(), vxPlrClipDataVanc, 0, 0, 1, bad.data(), &size, &r), 9);
      EXPECT_NE(textOf(r).find("invalid line number 0\n"), std::string::npos);
      EXPECT_EQ(vxtest::readFile(copy), inserted);
      EXPECT_EQ(inserted.size(), before.size());
      // The pictures decode as before, and ffprobe reads the stream as
      // before: the source packs it looks at are the main areas' own.
      EXPECT_EQ(framemd5(copy), md5);
      EXPECT_EQ(vxtest::run(probe + copy), probed);
    }
}

// The timecode ffprobe reads from a clip, as h, m, s, f.
std::string probedTimecode(std::string const& path) {
  std::string s = vxtest::run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 " + path);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string timecodeText(DvBytes const& record) {
  VxTcData tc;
  tc.Zero();
  DvBytes r = record;
  timecodeBufferIO(vxPlrClipDataTcRecord, false, r.data(), tc);
  char text[32];
  snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", tc.Hours(), tc.Minutes(), tc.Seconds(), tc.Frames());
  return text;
}

TEST(DvClipData, DirectRoadCaptionsAndTimecodeOnFfmpegClips) {
  DvClips const& c = dvClips();
  ASSERT_TRUE(c.ok);
  struct Case {
    std::string path;
    bool subcode;   // ffmpeg's muxer writes the timecode into the frames
  };
  Case const cases[] = {{c.sd, true}, {c.ntsc, true}, {c.dv50, true}, {c.sdMov, false}, {c.sdMxf, false}};
  unsigned n = 0;
  for (Case const& k : cases) {
    SCOPED_TRACE(k.path);
    // A name of its own per case: the cache of open media would otherwise
    // take a copy written over the last one within the same second for it.
    std::string const copy = copyOf(k.path, "dv_direct" + std::to_string(n++) + k.path.substr(k.path.rfind('.')));
    std::string const md5 = framemd5(copy);
    OpResult r;
    DvBytes rec(16, 0xAB);
    unsigned size = 16;
    ASSERT_EQ(ClipExtractFrameData(copy.c_str(), vxPlrClipDataEssenceTimecode, 0, 0, 2, rec.data(), &size, &r), 0)
        << textOf(r);
    EXPECT_EQ(size, 16u);
    if (k.subcode) {
      EXPECT_EQ(timecodeText(DvBytes(rec.begin(), rec.begin() + 8)), probedTimecode(copy));
    } else {
      EXPECT_EQ(rec, DvBytes(16, 0));
    }

    // A new timecode, read back from the frames.
    VxTcData tc;
    tc.Zero();
    tc.SetTime(10, 11, 12, 13, false, false);
    DvBytes one(8), in;
    timecodeBufferIO(vxPlrClipDataTcRecord, true, one.data(), tc);
    in = cat({one, one});
    size = 16;
    ASSERT_EQ(ClipInsertFrameData(copy.c_str(), vxPlrClipDataTcRecord, 0, 0, 2, in.data(), &size, &r), 0)
        << textOf(r);
    size = 16;
    ASSERT_EQ(ClipExtractFrameData(copy.c_str(), vxPlrClipDataEssenceTimecode, 0, 0, 2, rec.data(), &size, &r), 0)
        << textOf(r);
    EXPECT_EQ(timecodeText(DvBytes(rec.begin(), rec.begin() + 8)), "10:11:12:13");
    EXPECT_EQ(timecodeText(DvBytes(rec.begin() + 8, rec.end())), "10:11:12:13");

    // Captions: ffmpeg writes none; each field written keeps the other.
    DvBytes cc(8, 0);
    size = 8;
    ASSERT_EQ(ClipExtractFrameData(copy.c_str(), vxPlrClipDataCcBothFields, 0, 0, 2, cc.data(), &size, &r), 0)
        << textOf(r);
    EXPECT_EQ(cc, DvBytes(8, 0xFF));
    // One frame without data is a failed request.
    size = 4;
    EXPECT_EQ(ClipExtractFrameData(copy.c_str(), vxPlrClipDataCcBothFields, 0, 0, 1, cc.data(), &size, &r), 9);
    r.discard();
    DvBytes f1 = {0x14, 0x2C}, f2 = {0x94, 0xAE};
    size = 2;
    ASSERT_EQ(ClipInsertFrameData(copy.c_str(), vxPlrClipDataCcField1, 0, 1, 1, f1.data(), &size, &r), 0)
        << textOf(r);
    size = 4;
    ASSERT_EQ(ClipExtractFrameData(copy.c_str(), vxPlrClipDataCcBothFields, 0, 1, 1, cc.data(), &size, &r), 0)
        << textOf(r);
    EXPECT_EQ(DvBytes(cc.begin(), cc.begin() + 4), (DvBytes{0x14, 0x2C, 0x80, 0x80}));
    size = 2;
    ASSERT_EQ(ClipInsertFrameData(copy.c_str(), vxPlrClipDataCcField2, 0, 1, 1, f2.data(), &size, &r), 0)
        << textOf(r);
    size = 4;
    ASSERT_EQ(ClipExtractFrameData(copy.c_str(), vxPlrClipDataCcBothFields, 0, 1, 1, cc.data(), &size, &r), 0)
        << textOf(r);
    EXPECT_EQ(DvBytes(cc.begin(), cc.begin() + 4), (DvBytes{0x14, 0x2C, 0x94, 0xAE}));
    EXPECT_EQ(framemd5(copy), md5);
  }
}

// Packs are taken five bytes at a time from the bytes a buffer holds.
TEST(DvClipData, NextPackTakesFiveHeldBytes) {
  unsigned char bytes[12] = {0xE1, 0xFF, 0x89, 0xF0, 0xFF, 0xE2, 0x61, 0x01, 0x02, 0x10, 0xAA, 0xBB};
  ByteBuffer held(bytes, sizeof bytes, ByteBuffer::BufferFull);
  DvPackData pack;
  ASSERT_TRUE(DvClipData::getNextDvPack(held, pack));
  EXPECT_TRUE(pack.isType1Header());
  ASSERT_TRUE(DvClipData::getNextDvPack(held, pack));
  EXPECT_TRUE(pack.isType2Header());
  EXPECT_EQ(pack.getData(3), 0x02u);
  EXPECT_EQ(held.getOffset(), 10u);
  // Two bytes left: no pack, and the position stays.
  OpResult r = DvClipData::getNextDvPack(held, pack);
  EXPECT_EQ(r.getCode(), 9);
  r.discard();
  EXPECT_EQ(held.getOffset(), 10u);
  // Bytes of an empty buffer are not held.
  ByteBuffer empty(bytes, sizeof bytes, ByteBuffer::BufferEmpty);
  r = DvClipData::getNextDvPack(empty, pack);
  EXPECT_EQ(r.getCode(), 9);
  r.discard();
}

// Frames whose subcode carries no pack at all (block and sync block ids
// kept): inserting a timecode succeeds for one frame as for two, and
// ffprobe reads the pack written as a valid timecode.
TEST(DvClipData, TimecodeInsertedIntoFramesWithoutAPack) {
  DvClips const& c = dvClips();
  ASSERT_TRUE(c.ok);
  std::string const source = vxtest::readFile(c.sd);
  std::string blank = source;
  for (size_t s = 0; s * kDvSequence < blank.size(); ++s)
    for (size_t block : {80u, 160u})
      for (size_t k = 0; k < 6; ++k) memset(&blank[s * kDvSequence + block + 3 + k * 8 + 3], 0xFF, 5);
  VxTcData tc;
  tc.Zero();
  tc.SetTime(10, 11, 12, 13, false, false);
  DvBytes one(8);
  timecodeBufferIO(vxPlrClipDataTcRecord, true, one.data(), tc);
  for (unsigned count : {1u, 2u}) {
    SCOPED_TRACE(count);
    std::string const path = dataClips().dir + "/nopack" + std::to_string(count) + ".dv";
    vxtest::writeFile(path, blank);
    ASSERT_NE(vxtest::run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 " + path + " 2>&1")
                  .find("Detected timecode is invalid"),
              std::string::npos);
    DvBytes in = count == 1 ? one : cat({one, one});
    unsigned size = static_cast<unsigned>(in.size());
    OpResult r;
    ASSERT_EQ(ClipInsertFrameData(path.c_str(), vxPlrClipDataTcRecord, 0, 0, count, in.data(), &size, &r), 0)
        << textOf(r);
    EXPECT_EQ(size, in.size());
    EXPECT_EQ(vxtest::run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 " + path + " 2>&1"),
              "10:11:12:13\n");
    DvBytes rec(16, 0xAB);
    size = 8 * count;
    ASSERT_EQ(ClipExtractFrameData(path.c_str(), vxPlrClipDataEssenceTimecode, 0, 0, count, rec.data(), &size, &r),
              0)
        << textOf(r);
    EXPECT_EQ(timecodeText(DvBytes(rec.begin(), rec.begin() + 8)), "10:11:12:13");
  }
}

TEST(DvClipData, DirectRoadWithoutTimecodeKeepsTheStoredOne) {
  DvClips const& c = dvClips();
  ASSERT_TRUE(c.ok);
  // A frame whose subcode packs are gone.
  DvBytes frame = c.sdFrame;
  for (unsigned s = 0; s < 12; ++s) memset(&frame[s * kDvSequence + 80], 0xFF, 160);
  DvBytes stored(8, 0x5A);
  unsigned out = 8;
  OpResult r = accessFrameData("dv", vxFrmRate25, vxPlrClipDataTcRecord, ziRozidTypeDv, frame.data(),
                               static_cast<unsigned>(frame.size()), true, stored.data(), 8, 0, &out, true);
  EXPECT_EQ(r.getCode(), 10);
  r.discard();
  EXPECT_EQ(stored, DvBytes(8, 0x5A));
  r = accessFrameData("dv", vxFrmRate25, vxPlrClipDataTcRecord, ziRozidTypeDv, frame.data(),
                      static_cast<unsigned>(frame.size()), true, stored.data(), 8, 0, &out, false);
  EXPECT_EQ(r.getCode(), 10);
  r.discard();
  EXPECT_EQ(stored, DvBytes(8, 0));
}

}  // namespace
