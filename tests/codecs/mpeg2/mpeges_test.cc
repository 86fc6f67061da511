// MpegEs, the frame reader: headers of ffmpeg-made frames against ffmpeg's
// own trace, the start-code searches and their limits, the header cases
// (MPEG-1, escape profiles, required extensions, unexpected codes), the
// picture attributes, code tables, and frames damaged at random.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/mpeg2/mpeges.h"
#include "mpeges_testutil.h"
#include "vxtest.h"

namespace mpeges_test_detail {

using mpegestest::Buffer;
using mpegtest::bytes;

// A macro because GTEST_SKIP returns from the function it stands in. From a helper function it
// would end only the helper, and the test would carry on.
#define REQUIRE_FFMPEG() \
  if (!mpegtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed"

// The first value of each field in a stream's trace_headers lines
// (mpegtest::traceEach).
std::map<std::string, long long> traced(std::vector<std::string> const& trace) {
  // Takes the text behind "] " as offset, name, bits, "=" and value: "32 horizontal_size_value
  // 000010110000 = 176" gives 176. Lines of another shape are passed over. emplace doesn't replace
  // an existing key, which is what keeps the first frame's values when later frames repeat a
  // field.
  std::map<std::string, long long> fields;
  for (std::string const& l : trace) {
    size_t at = l.find("] ");
    if (at == std::string::npos) continue;
    std::istringstream words(l.substr(at + 2));
    long long offset = 0, value = 0;
    std::string name, bits, eq;
    if (words >> offset >> name >> bits >> eq >> value && eq == "=") fields.emplace(name, value);
  }
  return fields;
}

// Each output line is split at its first "=", so "width=176" becomes the key width with the value
// 176. The path stands in single quotes for the shell, so it may contain spaces but no single
// quote.
std::map<std::string, std::string> probed(std::string const& path) {
  std::string out = mpegtest::run("ffprobe -v error -show_entries stream=width,height,pix_fmt,profile -of default=nw=1 '" +
                                  path + "'");
  std::map<std::string, std::string> values;
  for (std::string const& l : vxtest::linesOf(out)) {
    size_t eq = l.find('=');
    if (eq != std::string::npos) values[l.substr(0, eq)] = l.substr(eq + 1);
  }
  return values;
}

}  // namespace mpeges_test_detail

TEST(MpegEs, HeadersOfFfmpegFrames) {
  using namespace mpeges_test_detail;
  REQUIRE_FFMPEG();
  // One stream to make: file name, test source and encoder options, then the type, profile and
  // level the reader must report for it.
  struct Case {
    char const* name;
    char const* input;
    char const* options;
    MpegType type;
    MpegProfileId profile;
    MpegLevelId level;
  } const cases[] = {
      {"main420.m2v", "testsrc=size=176x144:rate=25:duration=1", "-frames:v 3 -c:v mpeg2video -f mpeg2video",
       mpegType2, mpegProfileMain, mpegLevelMain},
      {"p422.m2v", "testsrc=size=176x144:rate=25:duration=1",
       "-frames:v 3 -pix_fmt yuv422p -b:v 20M -c:v mpeg2video -f mpeg2video", mpegType2, mpegProfile422,
       mpegLevelMain},
      {"int2997.m2v", "testsrc=size=352x240:rate=30000/1001:duration=1",
       "-frames:v 3 -flags +ildct+ilme -top 1 -b:v 6M -c:v mpeg2video -f mpeg2video", mpegType2, mpegProfileMain,
       mpegLevelMain},
      {"mpeg1.m1v", "testsrc=size=176x144:rate=25:duration=1", "-frames:v 3 -c:v mpeg1video -f mpeg1video",
       mpegType1, mpegProfileMain, mpegLevelMain},
  };
  // One run of ffmpeg makes the streams, one traces the MPEG-2 ones
  // (trace_headers reads no MPEG-1: those fields come from the bytes).
  std::vector<mpegestest::Streams::Spec> specs;
  for (Case const& c : cases) specs.push_back({c.name, c.input, c.options});
  std::vector<std::string> const paths = mpegestest::Streams::get().paths(specs);
  // Keeps the order of the cases, because the traces come back in the order of this list.
  std::vector<std::string> mpeg2;
  for (size_t i = 0; i < paths.size(); ++i)
    if (cases[i].type == mpegType2) mpeg2.push_back(paths[i]);
  vxtest::TempDir dir;
  std::vector<std::vector<std::string>> const traces = mpegtest::traceEach(mpeg2, dir / "joined.m2v");
  ASSERT_EQ(traces.size(), mpeg2.size());
  // Counts MPEG-2 cases only. The case index would pick the wrong trace as soon as an MPEG-1 case
  // stood before an MPEG-2 one.
  size_t traced2 = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    Case const& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string const& path = paths[i];
    ASSERT_FALSE(path.empty());
    Buffer frame(vxtest::readFile(path));
    // An MPEG-1 case gets an empty map, so its checks below must not rely on traced fields.
    std::map<std::string, long long> t = c.type == mpegType2 ? traced(traces[traced2++]) : traced({});
    std::map<std::string, std::string> p = probed(path);
    MpegEs es(frame.data(), frame.size());
    MpegHeader h;
    ASSERT_TRUE(es.GetHeader(&h, 0, 0, true));
    EXPECT_TRUE(h.hasSequence && h.hasGop && h.hasPicture);
    MpegSequence const& s = h.sequence;
    EXPECT_EQ(s.mpegType, c.type);
    EXPECT_EQ(std::to_string(s.horizontalSize), p["width"]);
    EXPECT_EQ(std::to_string(s.verticalSize), p["height"]);
    if (c.type == mpegType1) {
      // ffmpeg traces MPEG-2 only: the MPEG-1 fields straight from the bytes.
      std::string b = frame.str();
      // Goes through unsigned char, as a byte from 0x80 up could otherwise turn negative and spoil
      // the shifts.
      auto at = [&b](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
      EXPECT_EQ(s.frameRateCode, at(7) & 0xF);
      // The rate is an 18-bit number in units of 400 bit/s: all of bytes 8 and 9 and the top two
      // bits of byte 10. Bytes 00 FA 00 would give 250 * 4 = 1000, or 400000 bit/s.
      EXPECT_EQ(s.bitRate, (at(8) << 10 | at(9) << 2 | at(10) >> 6) * 400);
    } else {
      EXPECT_EQ(s.frameRateCode, t["frame_rate_code"]);
      // MPEG-2 splits the rate: the extension's bits go above the 18 bits of the sequence header.
      EXPECT_EQ(s.bitRate, static_cast<unsigned>((t["bit_rate_extension"] << 18 | t["bit_rate_value"]) * 400));
      EXPECT_EQ(p["profile"], c.profile == mpegProfile422 ? "4:2:2" : "Main");
    }
    EXPECT_EQ(s.profile, c.profile);
    EXPECT_EQ(s.level, c.level);
    // The key is looked for first because MPEG-1 has no such field; there the reader must report
    // false.
    EXPECT_EQ(s.progressiveSequence, t.count("progressive_sequence") ? t["progressive_sequence"] == 1 : false);
    EXPECT_EQ(s.chromaFormat, p["pix_fmt"] == "yuv422p" ? mpegChroma422 : mpegChroma420);
    if (c.type == mpegType2) {
      // The buffer size is split too, with 10 bits in the header and the rest above them, in units
      // of 16384 bits. A value of 112 means 1835008.
      EXPECT_EQ(s.vbvBufferSize, static_cast<unsigned>((t["vbv_buffer_size_extension"] << 10 |
                                                        t["vbv_buffer_size_value"]) * 16384));
      EXPECT_EQ(h.picture.intraDcPrecision, t["intra_dc_precision"]);
      EXPECT_EQ(h.picture.topFieldFirst, t["top_field_first"] == 1);
      EXPECT_EQ(h.picture.progressiveFrame, t["progressive_frame"] == 1);
      EXPECT_EQ(h.picture.fCode[0][0], t["f_code[0][0]"]);
    }
    EXPECT_EQ(h.picture.codingType, mpegPixCodingI);
    // The reader's other ways to the same fields.
    unsigned bits = 0, lines = 0, pixels = 0;
    // GetBitrate and GetProfileAndLevel must fail for MPEG-1, while GetPixSize works for both
    // types.
    EXPECT_EQ(es.GetBitrate(&bits, 0), c.type == mpegType2);
    if (c.type == mpegType2) {
      EXPECT_EQ(bits, s.bitRate);
    }
    // The height comes first in this call, the width second.
    EXPECT_TRUE(es.GetPixSize(&lines, &pixels));
    EXPECT_EQ(pixels, s.horizontalSize);
    EXPECT_EQ(lines, s.verticalSize);
    unsigned char pli = 0;
    EXPECT_EQ(es.GetProfileAndLevel(&pli, 0), c.type == mpegType2);
    if (c.type == mpegType2) {
      // This is the undivided indication byte, before it is split into profile and level.
      EXPECT_EQ(pli, t["profile_and_level_indication"]);
    }
  }
}

TEST(MpegEs, StartCodeSearch) {
  using namespace mpeges_test_detail;
  // offset is where the 00 00 01 prefix starts, so a further zero in front moves it to 1. The same
  // data is searched with limits 4 and 7: its code fills bytes 3 to 6, so only the second limit
  // takes it in. A prefix at the very end without a code byte counts as not found.
  struct Case {
    std::string data;
    unsigned limit;
    unsigned skipBits;   // read before the search
    bool found;
    unsigned code, offset;
  } const cases[] = {
      {bytes({0, 0, 0, 1, 0xB3, 9}), MpegEs::kNone, 0, true, 0xB3, 1},
      {bytes({0, 0, 1, 0xB8}), MpegEs::kNone, 0, true, 0xB8, 0},
      {bytes({0, 0, 0, 0, 0, 1, 0xB3}), 4, 0, false, 0, 0},
      {bytes({0, 0, 0, 0, 0, 1, 0xB3}), 7, 0, true, 0xB3, 3},
      {bytes({0, 1, 0xB3, 0, 1, 0, 0, 1}), MpegEs::kNone, 0, false, 0, 0},
      // A search that starts inside a byte begins at the next one.
      {bytes({0, 0, 1, 0xB3, 0, 0, 1, 0xB5}), MpegEs::kNone, 3, true, 0xB5, 4},
  };
  for (auto const& c : cases) {
    Buffer b(c.data);
    MpegEs es(b.data(), b.size(), c.limit);
    unsigned v = 0;
    // Three bits in, the search starts at byte 1. It misses the code at byte 0 and finds the one
    // at byte 4.
    es.ReadBits(c.skipBits, &v);
    // Set to a code that no row expects, so an output that is never written fails the comparison.
    MpegStartCodeVal code = mpegPictureStartCode;
    unsigned offset = 0;
    EXPECT_EQ(es.FindStartCode(&code, &offset), c.found) << c.data.size();
    if (!c.found) continue;
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(offset, c.offset);
    // A search that succeeds leaves the position behind the four bytes of the start code, ready
    // for the header body.
    EXPECT_EQ(es.GetOffset(nullptr), c.offset + 4);
  }
  // Without a limit and without an offset output the search finds codes
  // at any depth.
  std::string deep(100000, '\x55');
  // The only start code lies behind 100000 bytes that contain no zero.
  Buffer d(deep + bytes({0, 0, 1, 0xB7}));
  MpegEs es(d.data(), d.size());
  MpegStartCodeVal code;
  EXPECT_TRUE(es.FindStartCode(&code, nullptr));
  EXPECT_EQ(code, mpegSequenceEndCode);
  // Wanted codes: a slice ends a search for a GOP; a wanted slice passes
  // the slices before it.
  Buffer s(mpegestest::slice(1) + mpegestest::gop(0, 0, 0, 0, false, false, false) + mpegestest::slice(2) +
           mpegestest::slice(3) + mpegestest::slice(4) + mpegestest::slice(5));
  MpegEs slices(s.data(), s.size());
  // The GOP is there, but slice 1 stands before it. Header searches give up at the first slice and
  // don't run through the picture data.
  EXPECT_FALSE(slices.FindStartCode(mpegGroupStartCode, nullptr));
  // The failed search moved the position, so it is set back before the next one.
  ASSERT_TRUE(slices.Seek(0, 0, true));
  unsigned at = 0;
  EXPECT_TRUE(slices.FindStartCode(static_cast<MpegStartCodeVal>(5), &at));
  // Every piece is 8 bytes long. Slice 1, the GOP and slices 2 to 4 stand before the match, so it
  // lies at byte 40.
  EXPECT_EQ(at, 8u + 8 + 8 * 3);
  // Valid frame starts.
  for (unsigned c : {0x00u, 0xB3u, 0xB7u, 0xB8u, 0xB2u, 0x01u}) {
    Buffer f(mpegestest::startCode(c) + bytes({1, 2, 3}));
    MpegEs v(f.data(), f.size());
    // A frame may begin with a picture, sequence, sequence end or GOP code, but not with user data
    // or a slice.
    EXPECT_EQ(v.IsValidFrame(), c != 0xB2 && c != 0x01) << c;
    // The check only looks: a caller can go on to parse from the start.
    EXPECT_EQ(v.GetOffset(nullptr), 0u);
  }
}

TEST(MpegEs, HeaderCases) {
  using namespace mpeges_test_detail;
  using mpegestest::Seq;
  using mpegestest::SeqExt;
  // MPEG-1: no sequence extension.
  {
    Seq s;
    s.brValue = 1000;
    s.vbv = 20;
    // The missing sequence extension is what marks the stream as MPEG-1. The reader then has to
    // fill in the fields that MPEG-1 doesn't carry.
    Buffer f(mpegestest::seqHeader(s) + mpegestest::gop(0, 0, 0, 0, false, true, false) + mpegestest::picture(3, 1) +
             mpegestest::slice(1));
    MpegEs es(f.data(), f.size());
    MpegHeader h;
    ASSERT_TRUE(es.GetHeader(&h, 0, 0, true));
    EXPECT_EQ(h.sequence.mpegType, mpegType1);
    EXPECT_EQ(h.sequence.profile, mpegProfileMain);
    EXPECT_EQ(h.sequence.level, mpegLevelMain);
    EXPECT_EQ(h.sequence.chromaFormat, mpegChroma420);
    EXPECT_EQ(h.sequence.bitRate, 1000u * 400);
    EXPECT_EQ(h.sequence.vbvBufferSize, 20u * 16384);
    // MPEG-1 has no picture coding extension, so the frame structure is a default and not a value
    // read from the data.
    EXPECT_EQ(h.picture.pictureStructure, mpegFramePicture);
    EXPECT_EQ(h.picture.temporalReference, 3u);
    MpegPixCoding coding;
    // first and structure start with values other than the expected ones, which proves that the
    // call sets them. The null arguments show that outputs can be left out.
    VxFieldId first = vxFieldBoth;
    MpegPixStructure structure = mpegTopField;
    EXPECT_TRUE(es.GetPixAttrib(&coding, &first, &structure, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(first, vxField1);
    EXPECT_EQ(structure, mpegFramePicture);
  }
  // Escape profile and level indications.
  struct Escape {
    // The top bit of the indication marks an escape value, for which profile and level are looked
    // up together. 0x8F is an escape without a known meaning here. 0x44 has no escape bit and
    // splits into profile 4 (Main) and level 4 (High).
    unsigned pli;
    MpegProfileId profile;
    MpegLevelId level;
  } const escapes[] = {{0x85, mpegProfile422, mpegLevelMain},
                       {0x82, mpegProfile422, mpegLevelHigh},
                       {0x8F, mpegProfileEscape, mpegLevelInvalid},
                       {0x44, mpegProfileMain, mpegLevelHigh}};
  for (Escape const& e : escapes) {
    SeqExt x;
    x.pli = e.pli;
    Buffer f(mpegestest::frame("", Seq(), x));
    MpegEs es(f.data(), f.size());
    MpegSequence s;
    ASSERT_TRUE(es.GetSequence(&s, 0));
    EXPECT_EQ(s.profile, e.profile) << e.pli;
    EXPECT_EQ(s.level, e.level) << e.pli;
  }
  // Without slices, the required extensions decide; with one, they do not.
  std::string const headers = mpegestest::seqHeader(Seq()) + mpegestest::seqExt(SeqExt()) +
                              mpegestest::picture(0, 1) + mpegestest::pictExt(mpegestest::PictExt());
  // Each mask bit names an extension that must be present. The headers have neither of those for
  // bits 2 and 3, so asking for one fails, while bit 5 makes no difference. A slice ends the
  // headers and with them the demand. The last row has no picture at all and fails even with an
  // empty mask.
  struct Required {
    std::string data;
    unsigned mask;
    bool ok;
  } const required[] = {{headers, 0, true},
                        {headers, 1u << 3, false},
                        {headers, 1u << 2, false},
                        {headers, 1u << 5, true},
                        {headers + mpegestest::slice(1), 1u << 3, true},
                        {mpegestest::seqHeader(Seq()) + mpegestest::seqExt(SeqExt()), 0, false}};
  for (Required const& r : required) {
    Buffer f(r.data);
    MpegEs es(f.data(), f.size());
    MpegHeader h;
    EXPECT_EQ(es.GetHeader(&h, r.mask, 0, true), r.ok) << r.mask;
  }
  // An unexpected start code.
  {
    vxtest::LogCapture log;
    // The headers before the 0xB9 code are complete, so it's the code alone that makes GetHeader
    // fail.
    Buffer f(headers + mpegestest::startCode(0xB9) + mpegestest::slice(1));
    MpegEs es(f.data(), f.size());
    MpegHeader h;
    EXPECT_FALSE(es.GetHeader(&h, 0, 0, true));
    EXPECT_TRUE(log.has("MpegEs::GetHeader: unexpected startCode 0xb9\n")) << log.text();
  }
  // A picture without its coding extension in an MPEG-2 sequence.
  {
    vxtest::LogCapture log;
    // Picture and slice also follow each other directly in the MPEG-1 case above, where this is
    // accepted. The sequence extension makes the coding extension compulsory, and the slice code
    // 0x1 stands in its place.
    Buffer f(mpegestest::seqHeader(Seq()) + mpegestest::seqExt(SeqExt()) + mpegestest::picture(0, 1) +
             mpegestest::slice(1));
    MpegEs es(f.data(), f.size());
    MpegHeader h;
    EXPECT_FALSE(es.GetHeader(&h, 0, 0, true));
    EXPECT_TRUE(log.has("MpegEs::GetPicture: bad start code 0x1\n")) << log.text();
  }
  // Aspect values.
  float v = 0;
  EXPECT_TRUE(MpegEs::GetValue(mpegAspect221_100, &v));
  // The ratio 2.21:1 is given as height over width, 100 / 221.
  EXPECT_FLOAT_EQ(v, 0.4524887f);
  EXPECT_TRUE(MpegEs::GetValue(mpegAspect16_9, &v));
  EXPECT_FLOAT_EQ(v, 16.0f / 9.0f);
  EXPECT_FALSE(MpegEs::GetValue(mpegAspectInvalid, &v));
  // A number outside the enumeration must be refused as well, since header bits can hold values
  // without a name.
  EXPECT_FALSE(MpegEs::GetValue(static_cast<MpegAspectRatio>(5), &v));
  EXPECT_STREQ(MpegEs::GetName(mpegPixCodingB), "B");
  // An unknown value gives a printable string, so log code can use the result as it is.
  EXPECT_STREQ(MpegEs::GetName(static_cast<MpegPixCoding>(7)), "?");
  EXPECT_STREQ(MpegEs::GetName(mpegChroma422), "4:2:2");
}

TEST(MpegEs, GopTimecodeAndPictureAttributes) {
  using namespace mpeges_test_detail;
  // These settings are chosen to differ from the starting values of the outputs further down, so
  // every flag has to be read from the data.
  mpegestest::PictExt pe;
  pe.tff = false;
  pe.structure = 2;
  pe.rff = true;
  pe.progressive = false;
  Buffer f(mpegestest::seqHeader(mpegestest::Seq()) + mpegestest::seqExt(mpegestest::SeqExt()) +
           mpegestest::gop(10, 59, 58, 24, true, true, false) + mpegestest::picture(517, 3) +
           mpegestest::pictExt(pe) + mpegestest::slice(1));
  MpegEs es(f.data(), f.size());
  VxTcData tc;
  ASSERT_TRUE(es.GetGopTimecode(&tc));
  EXPECT_EQ(tc.Hours(), 10u);
  EXPECT_EQ(tc.Minutes(), 59u);
  EXPECT_EQ(tc.Seconds(), 58u);
  EXPECT_EQ(tc.Frames(), 24u);
  // The GOP's first flag is the drop-frame bit.
  EXPECT_TRUE(tc.IsDropFrame());
  unsigned raw = 0;
  bool closed = false, broken = true;
  ASSERT_TRUE(es.GetGopAttrib(&raw, &closed, &broken));
  // The raw value is the 25-bit field as it stands in the header: drop flag at bit 24, hours from
  // bit 19, minutes from 13, the marker at 12, seconds from 6 and frames from 0. The marker is
  // kept. Here that makes 22511256.
  EXPECT_EQ(raw, 1u << 24 | 10u << 19 | 59u << 13 | 1u << 12 | 58u << 6 | 24u);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(broken);
  {
    unsigned const old = mpegEsDebug;
    // With this debug bit set, the reader must report no GOP time code although the frame has one.
    // The old value is put back straight away because the switch is global.
    mpegEsDebug = 4;
    EXPECT_FALSE(es.GetGopTimecode(&tc));
    mpegEsDebug = old;
  }
  MpegPixCoding coding = mpegPixNone;
  VxFieldId first = vxFieldBoth;
  MpegPixStructure structure = mpegFramePicture;
  unsigned tr = 0;
  bool progressive = true, repeat = false;
  ASSERT_TRUE(es.GetPixAttrib(&coding, &first, &structure, &tr, 0, &progressive, &repeat));
  EXPECT_EQ(coding, mpegPixCodingB);
  // A bottom field picture makes field 2 the first field.
  EXPECT_EQ(first, vxField2);
  EXPECT_EQ(structure, mpegBottomField);
  EXPECT_EQ(tr, 517u);
  EXPECT_FALSE(progressive);
  EXPECT_TRUE(repeat);
  // A new reader has nothing parsed yet, so GetPixCoding has to find the picture header by itself.
  MpegEs again(f.data(), f.size());
  EXPECT_EQ(again.GetPixCoding(&tr), mpegPixCodingB);
  EXPECT_EQ(tr, 517u);
}

TEST(MpegEs, VlcEntries) {
  using mpegestest::Buffer;
  // The code must be the first member. GetVlcEntry knows only VlcEntry and steps through the table
  // by the row size it is given, and the pointer it returns is turned back into a Row below.
  struct Row {
    MpegEs::VlcEntry e;
    int payload;
  } const table[] = {{{0b1, 1}, 10}, {{0b011, 3}, 20}, {{0b0101, 4}, 30}, {{0x0001, 16}, 40}};
  // Codes are matched from the top bit down. 0x60 is 0110 0000: its first bit is not the code 1,
  // but its first three bits, 011, match the second row. 00 02 differs from the longest code in
  // its last bits, so all 16 bits are used up without a match. A single zero byte runs out before
  // that, and its position is left open.
  struct Case {
    std::string data;
    int payload;    // 0: no match
    int consumed;   // bits; -1: not checked
  } const cases[] = {{mpegtest::bytes({0x80}), 10, 1},
                     {mpegtest::bytes({0x60}), 20, 3},
                     {mpegtest::bytes({0x50}), 30, 4},
                     {mpegtest::bytes({0x00, 0x01}), 40, 16},
                     {mpegtest::bytes({0x00, 0x02}), 0, 16},
                     {mpegtest::bytes({0x00}), 0, -1}};
  for (Case const& c : cases) {
    Buffer b(c.data);
    MpegEs es(b.data(), b.size());
    // The table goes from the shortest code to the longest, and the last argument is the distance
    // between entries in bytes.
    MpegEs::VlcEntry const* e = es.GetVlcEntry(&table[0].e, 4, sizeof(Row));
    if (c.payload == 0) {
      EXPECT_EQ(e, nullptr);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(reinterpret_cast<Row const*>(e)->payload, c.payload);
    }
    unsigned bits = 0;
    unsigned byte = es.GetOffset(&bits);
    if (c.consumed >= 0) {
      // GetOffset gives whole bytes and leftover bits separately, so they are joined into one bit
      // count.
      EXPECT_EQ(byte * 8 + bits, static_cast<unsigned>(c.consumed)) << c.data.size();
    }
  }
}

TEST(MpegEs, DamagedFramesStayInside) {
  using namespace mpeges_test_detail;
  // The undamaged frame holds a caption user data and a 328M one, so the damage can reach both
  // parsers. The 328M part names a time code but has no body for it, a short element even before
  // anything is changed.
  std::string const base = mpegestest::frame(mpegestest::userData(mpegtest::bytes({0x47, 0x41, 0x39, 0x34, 3, 0xC2,
                                                                                  0xFF, 0xFC, 0x14, 0x2C, 0xFD, 0x80,
                                                                                  0x80, 0xFF})) +
                                             mpegestest::userData(mpegtest::bytes({0, 1, 3})));
  std::mt19937 rng(28);
  for (int round = 0; round < 400; ++round) {
    std::string data = base;
    unsigned const flips = 1 + rng() % 8;
    // The same byte may be hit twice, or get its old value back, so fewer bytes than flips can end
    // up changed.
    for (unsigned i = 0; i < flips; ++i) data[rng() % data.size()] = static_cast<char>(rng());
    // Any length from nothing to the whole frame can result. The added 1 lets the full length come
    // up.
    data.resize(rng() % (data.size() + 1));
    // In two heap pieces, so that both edges are guarded.
    size_t cut = data.empty() ? 0 : rng() % data.size();
    Buffer a(data.substr(0, cut)), b(data.substr(cut));
    // The reader gets the frame as a list of two pieces, so a start code or a field may be split
    // between them.
    simpleSgl_s sgl[2] = {{a.data(), cut}, {b.data(), data.size() - cut}};
    MpegEs es(sgl, 2, false, MpegEs::kNone);
    es.MaskErrorMessages(true);
    // Only staying inside the pieces matters, so no return value is looked at.
    vxtest::captured([&] {
      MpegHeader h;
      // The mask asks for extensions 0 to 7 at once, which sends the reader through its checks for
      // missing ones.
      es.GetHeader(&h, 0xFF, 0, true);
      VxTcData tc;
      bool reorder = false;
      es.GetTimecode(&tc, &reorder);
      unsigned char cc[4];
      es.GetClosedCaption(&cc[0], &cc[1], &cc[2], &cc[3], &reorder, 0x80);
      // From this call on, several of the calls change the frame in place, so later ones work on
      // data that earlier ones may have altered.
      es.ReplaceClosedCaption(&cc[0], &cc[1], &cc[2], &cc[3], 0, vxFrmRate5994);
      es.GetAtscAfdPacket(&cc[0]);
      es.SetBitrate(50000000, 0);
      // Moves the rate down, and the next call moves it up, so the rewriting is tried in both
      // directions on damaged headers.
      es.OffsetBitrate(-4000, 0);
      es.AddToBitrate(1000, 0);
      es.ClearProgressiveFlags();
      es.SetNormalLatency();
      unsigned begin = 0, end = 0;
      es.RemoveNonIntraQMatrixFromQuanMatrixExtension(0, &begin, &end);
    });
  }
}
