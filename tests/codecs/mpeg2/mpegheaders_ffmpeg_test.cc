// MPEG-2 against ffmpeg: every header field the records keep equals what
// ffmpeg's trace_headers filter prints for ffmpeg-made streams; black and
// repeat frames decode silently to black; and pictures whose coefficients
// are coded through the code tables decode exactly as the same
// coefficients written as escapes (which would not hold for a wrong table
// row), silently. Each test makes its input in a temporary folder and
// starts ffmpeg itself.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codecs/mpeg2/mpegencode.h"
#include "mpeg_testutil.h"
#include "vxtest.h"

namespace mpegheaders_ffmpeg_test_detail {

using mpegtest::Segmented;
using mpegtest::take;
// Order and repeats both matter here: the same name comes back for each header that carries it,
// and the tests compare two such lists index by index.
typedef std::vector<std::pair<std::string, long long>> Fields;

// GTEST_SKIP returns from the function it expands in, so the macro has to stand directly in a test
// body, ahead of the work that needs ffmpeg.
#define REQUIRE_FFMPEG() \
  if (!mpegtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed"

// The fields of a stream's trace_headers lines (mpegtest::traceEach: its
// packets, the extradata copy skipped), frame_rate_extension_n/d folded
// into the raw fixed-point factor they give.
Fields ffmpegFields(std::vector<std::string> const& trace, std::set<std::string> const& keep) {
  Fields fields;
  // Holds the last frame_rate_extension_n until its frame_rate_extension_d arrives, as the stream
  // codes n just before d. Both are coded one below their meaning, so n = 0 and d = 0 give a
  // factor of 1.
  long long n = 0;
  for (std::string const& l : trace) {
    // "[trace_headers @ 0x...] <bit offset> <name> <bits> = <value>"
    size_t at = l.find("] ");
    if (at == std::string::npos) continue;
    std::istringstream words(l.substr(at + 2));
    long long offset = 0, value = 0;
    std::string name, bits, eq;
    // A field line must give a number, a name, a string of binary digits, an equals sign and a
    // number. Headings and other log output fail one of these and are passed over.
    if (!(words >> offset >> name >> bits >> eq >> value) || eq != "=" ||
        bits.find_first_not_of("01") != std::string::npos)
      continue;
    if (name == "frame_rate_extension_n") n = value;
    if (name == "frame_rate_extension_d" && keep.count("frame_rate_factor"))
      fields.push_back({"frame_rate_factor", (FixedPoint<16u>(n + 1) / (value + 1)).rawValue()});
    // Filtering by name drops what the caller did not ask for, such as marker bits, while every
    // repeat of a wanted name stays in stream order.
    if (keep.count(name)) fields.push_back({name, value});
  }
  return fields;
}

// The same fields as the library's records decode them.
Fields libraryFields(std::string const& stream) {
  // Each branch below adds its fields in the order the bitstream codes them, not the order of the
  // record's members. A field added out of turn would break the index-by-index comparison with the
  // trace.
  Fields f;
  auto add = [&f](std::string const& name, long long v) { f.push_back({name, v}); };
  Segmented s(stream, 4096);
  BitChunkParser& p = s.parser();
  // One context serves the whole stream: the sequence header leaves its quantiser matrices there,
  // and they are read back from it below.
  MpegCodecCtx ctx;
  // A start code of 0 ends the loop. Codes that no branch handles add nothing, and the search
  // simply goes on to the next one.
  for (unsigned code; (code = nextMpegStartCode(p)) != 0;) {
    ctx.startDetail = MpegStartDetail(code);
    if (code == mpegScSequence) {
      MpegSeqHeader h;
      EXPECT_TRUE(h.decode(p, &ctx));
      // The stream codes the bit rate in units of 400 bit/s, split into 18 low bits in the
      // sequence header and the rest in the extension. 40,000,000 bit/s is 100,000 units, which
      // fits below 262,144, so its extension part is 0.
      uint64_t rate = h.data.bitRate / 400;
      // The record holds the joined size, while the trace shows its two parts: the low 12 bits
      // here and the bits above them under the extension names. A width of 1920 splits into 1920
      // and 0.
      add("horizontal_size_value", h.data.horizontalSize & 0xFFF);
      add("vertical_size_value", h.data.verticalSize & 0xFFF);
      add("aspect_ratio_information", h.data.aspectRatio);
      add("frame_rate_code", h.data.frameRate);
      add("bit_rate_value", rate & 0x3FFFF);
      // The record's size has four low bits below the coded value, so 1792 is coded as 112. The
      // next ten bits belong to the sequence header and those from bit 14 up to the extension.
      add("vbv_buffer_size_value", (h.data.vbvBufferSize >> 4) & 0x3FF);
      add("constrained_parameters_flag", h.data.constrained);
      add("load_intra_quantiser_matrix", h.data.loadIntraMatrix);
      // The entries are in the stream only when the load flag is set, so without it none may be
      // added. They are compared by index, so the context must hold them in coded order.
      for (int i = 0; h.data.loadIntraMatrix && i < 64; ++i)
        add("intra_quantiser_matrix[" + std::to_string(i) + "]", ctx.quantMatrix[0][0][i]);
      add("load_non_intra_quantiser_matrix", h.data.loadNonIntraMatrix);
      for (int i = 0; h.data.loadNonIntraMatrix && i < 64; ++i)
        add("non_intra_quantiser_matrix[" + std::to_string(i) + "]", ctx.quantMatrix[1][0][i]);
      // From here on the fields come from the sequence extension, which the single decode call
      // above has read together with the header.
      add("profile_and_level_indication", encodeProfileAndLevel(h.ext.profile, h.ext.level));
      add("progressive_sequence", h.ext.progressiveSequence);
      add("chroma_format", h.ext.chromaFormat);
      add("horizontal_size_extension", h.data.horizontalSize >> 12);
      add("vertical_size_extension", h.data.verticalSize >> 12);
      add("bit_rate_extension", rate >> 18);
      add("vbv_buffer_size_extension", h.data.vbvBufferSize >> 14);
      add("low_delay", h.ext.lowDelay);
      add("frame_rate_factor", h.ext.frameRateFactor.rawValue());
    } else if (code == mpegScGop) {
      MpegGopHeader g;
      EXPECT_TRUE(g.decode(p, &ctx));
      MpegGopHeader::Time const& t = g.data.time;
      // Rebuilds the 25-bit time code: pictures from bit 0, seconds from 6, a marker bit at 12
      // that is always 1, minutes from 13, hours from 19 and the drop flag at 24. One second and
      // no pictures gives 4096 + 64 = 4160.
      add("time_code", t.dropFrame << 24 | t.hours << 19 | t.minutes << 13 | 1 << 12 | t.seconds << 6 | t.pictures);
      add("closed_gop", g.data.closedGop);
      add("broken_link", g.data.brokenLink);
    } else if (code == mpegScPicture) {
      MpegPictHeader h;
      EXPECT_TRUE(h.decode(p, &ctx));
      add("temporal_reference", h.data.temporalReference);
      add("picture_coding_type", h.data.type);
      add("vbv_delay", h.data.vbvDelay);
      if (h.data.type == mpegPixCodingP || h.data.type == mpegPixCodingB) {
        add("full_pel_forward_vector", h.data.fullPelForward);
        add("forward_f_code", h.data.forwardCode);
      }
      if (h.data.type == mpegPixCodingB) {
        add("full_pel_backward_vector", h.data.fullPelBackward);
        add("backward_f_code", h.data.backwardCode);
      }
      // Each piece of extra information takes a 1 flag and eight data bits, and a 0 flag ends the
      // list. A count of 1 therefore means none, and 10 means one piece followed by the end flag.
      for (unsigned extra = h.data.extraBits; extra > 1; extra -= 9) add("extra_bit_picture", 1);
      add("extra_bit_picture", 0);
    } else if (code == mpegScExtension) {
      // Reads the four-bit extension identifier, which leaves the parser where MpegPictExt starts
      // decoding. Only identifier 8, the picture coding extension, is compared; for others the
      // loop moves on to the next start code.
      if (p.decode(4) != 8) continue;
      MpegPictExt x;
      EXPECT_TRUE(x.decode(p, &ctx));
      MpegPictExt::Flags const& fl = x.data.flags;
      add("f_code[0][0]", x.data.fCode[0][0]);
      add("f_code[0][1]", x.data.fCode[0][1]);
      add("f_code[1][0]", x.data.fCode[1][0]);
      add("f_code[1][1]", x.data.fCode[1][1]);
      // The accessor gives the precision in bits, from 8 upwards, whereas the stream codes 0 for 8
      // bits, 1 for 9 and so on.
      add("intra_dc_precision", fl.intraDcPrecision() - 8);
      add("picture_structure", fl.structure());
      add("top_field_first", fl.topFieldFirst());
      add("frame_pred_frame_dct", fl.predDct());
      add("concealment_motion_vectors", fl.concealVec());
      add("q_scale_type", fl.qScaleNonLinear());
      add("intra_vlc_format", fl.intraVlcFormat());
      add("alternate_scan", fl.altScan());
      add("repeat_first_field", fl.repeatFirstField());
      // Taken straight from bit 2 of the flag word, which has the layout of the 14 coded bits with
      // composite_display_flag lowest.
      add("chroma_420_type", fl.word() >> 2 & 1);
      add("progressive_frame", fl.progressiveFrame());
      add("composite_display_flag", fl.composite());
    } else if (code >= mpegScSliceFirst && code <= mpegScSliceLast) {
      MpegSlice sl;
      EXPECT_TRUE(sl.decode(p, &ctx));
      // A slice has no field for its row: the low byte of its start code is the row, counted from
      // 1.
      add("slice_vertical_position", code & 0xFF);
      add("quantiser_scale_code", sl.data.qScale);
      // The two intra slice fields are coded only when the flag bit is 1. Otherwise that same bit
      // is already the closing extra_bit_slice, which is added for every slice below.
      if (sl.data.intraSliceFlag) {
        add("intra_slice_flag", 1);
        add("intra_slice", sl.data.intraSlice);
      }
      add("extra_bit_slice", 0);
    }
  }
  return f;
}

// Gives the filter for ffmpegFields, so the trace is cut down to the names the library's side
// produced. A missing or surplus occurrence of such a name still shows as a difference in length.
std::set<std::string> namesOf(Fields const& f) {
  std::set<std::string> s;
  for (auto const& x : f) s.insert(x.first);
  return s;
}

// The raw frames ffmpeg decodes from each stream (in the pixel format
// given for it), in one run, and what it reported at error level or above.
std::pair<std::vector<std::string>, std::string> decodeRaw(vxtest::TempDir const& dir,
                                                           std::vector<std::string> const& paths,
                                                           std::vector<char const*> const& pixFmts) {
  std::string inputs, outputs;
  // All inputs go before all outputs on the command line, so input i has index i for -map, and
  // output i holds the frames of paths[i].
  for (size_t i = 0; i < paths.size(); ++i) {
    inputs += " -i '" + paths[i] + "'";
    outputs += " -map " + std::to_string(i) + " -f rawvideo -pix_fmt " + pixFmts[i] + " '" +
               dir / (std::to_string(i) + ".raw") + "'";
  }
  codectest::FfmpegRun run = codectest::ffmpegRun(inputs + outputs);
  std::vector<std::string> raws;
  for (size_t i = 0; i < paths.size(); ++i) raws.push_back(vxtest::readFile(dir / (std::to_string(i) + ".raw")));
  return {raws, run.errors};
}

// Black in 8 bits: the luminance plane all 16, both chroma planes all 128.
bool allBlack(std::string const& raw, unsigned width, unsigned height, bool is422, unsigned frames) {
  // Here chroma is the size of one plane. For 720x576 the luminance is 414720 bytes and each
  // chroma plane 103680 in 4:2:0 or 207360 in 4:2:2.
  size_t luma = size_t(width) * height, chroma = is422 ? luma / 2 : luma / 4;
  // The exact size is checked first, which keeps the loops inside the buffer and makes a missing
  // or surplus frame fail.
  if (raw.size() != frames * (luma + 2 * chroma)) return false;
  for (size_t f = 0; f < frames; ++f) {
    char const* p = raw.data() + f * (luma + 2 * chroma);
    for (size_t i = 0; i < luma; ++i)
      if (static_cast<unsigned char>(p[i]) != 16) return false;
    // Both chroma planes follow the luminance plane directly, so one loop covers them. The cast
    // matters because 128 does not fit a signed char and would otherwise never compare equal.
    for (size_t i = luma; i < luma + 2 * chroma; ++i)
      if (static_cast<unsigned char>(p[i]) != 128) return false;
  }
  return true;
}

}  // namespace mpegheaders_ffmpeg_test_detail

// Compares complete field lists per stream. The variants differ in chroma format, size,
// interlacing, frame rate and matrices, so that conditional fields and the extensions are reached
// too.
TEST(MpegHeadersFfmpeg, DecodedFieldsEqualTraceHeaders) {
  using namespace mpegheaders_ffmpeg_test_detail;
  REQUIRE_FFMPEG();
  vxtest::TempDir dir;
  std::string matrix;
  // The entries run 8, 15, 22 and so on, within 8 to 57. Neighbours differ, so a swapped or
  // shifted entry shows, and the first is 8 as the standard demands of an intra matrix.
  for (int i = 0; i < 64; ++i) matrix += (i ? "," : "") + std::to_string(8 + (i * 7) % 50);
  struct Variant {
    char const* name;
    std::string source, args;
  } const variants[] = {
      {"4:2:0 main", "testsrc=size=720x576:rate=25:duration=1", "-frames:v 7 -g 6 -bf 2"},
      {"4:2:2 profile", "testsrc=size=720x576:rate=25:duration=1", "-frames:v 4 -pix_fmt yuv422p -bf 1"},
      {"1080i with display extension", "testsrc=size=1920x1080:rate=25:duration=1",
       "-frames:v 3 -flags +ildct+ilme -top 1 -color_primaries bt709 -color_trc bt709 -colorspace bt709 -b:v 40M"},
      {"23.976 with matrices", "testsrc=size=352x288:rate=24000/1001:duration=1",
       "-frames:v 5 -bf 2 -g 4 -intra_matrix " + matrix + " -inter_matrix " + matrix},
  };
  // One run of ffmpeg makes the streams (from sources that end: a run with
  // endless ones need not end with its outputs), one traces them.
  std::string inputs, outputs;
  std::vector<std::string> paths;
  for (auto const& v : variants) {
    // The number is taken before the path is added, so it is both the index of this input for -map
    // and the index of the path.
    std::string n = std::to_string(paths.size());
    paths.push_back(dir / ("in" + n + ".m2v"));
    inputs += " -f lavfi -i " + v.source;
    outputs += " -map " + n + " " + v.args + " -c:v mpeg2video -f mpeg2video '" + paths.back() + "'";
  }
  ASSERT_EQ(system(("ffmpeg -nostdin -v error -y" + inputs + outputs).c_str()), 0);
  std::vector<std::vector<std::string>> traces = mpegtest::traceEach(paths, dir / "joined.m2v");
  ASSERT_EQ(traces.size(), paths.size());
  for (size_t k = 0; k < std::size(variants); ++k) {
    auto const& v = variants[k];
    Fields ours = libraryFields(vxtest::readFile(paths[k]));
    Fields theirs = ffmpegFields(traces[k], namesOf(ours));
    // Guards against a comparison that passes because almost nothing was decoded. The length check
    // after it makes indexing both lists with one index valid.
    ASSERT_GT(ours.size(), 50u) << v.name;
    ASSERT_EQ(ours.size(), theirs.size()) << v.name;
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(ours[i], theirs[i]) << v.name << " field " << i;
      // After a first difference the rest of the lists may be out of step, so only that one is
      // reported for each stream.
      if (ours[i] != theirs[i]) break;
    }
  }
}

TEST(MpegEncodeFfmpeg, BlackAndRepeatFramesDecodeToBlack) {
  using namespace mpegheaders_ffmpeg_test_detail;
  REQUIRE_FFMPEG();
  vxtest::TempDir dir;
  struct Size {
    unsigned width, height;
    MpegChromaFormat chroma;
    MpegFrameRate rate;
  } const sizes[] = {
      {720, 576, mpegChroma420, mpegFrameRate25},     {720, 576, mpegChroma422, mpegFrameRate25},
      {720, 480, mpegChroma420, mpegFrameRate2997},  {1280, 720, mpegChroma420, mpegFrameRate5994},
      {1920, 1080, mpegChroma420, mpegFrameRate2997},
  };
  // Every stream is decoded by one run of ffmpeg after they are written.
  std::vector<std::string> paths;
  // Runs parallel to paths, one format for each stream. The pointers refer to string literals, so
  // they outlive the loops that add them.
  std::vector<char const*> pixFmts;
  for (auto const& s : sizes) {
    bool is422 = s.chroma == mpegChroma422;
    MpegEncode enc;
    enc.setSize(s.width, s.height);
    enc.setChroma(s.chroma);
    enc.setRate(s.rate);
    enc.setBitrate(50000000);
    enc.setBufSize(1180032);
    enc.setProgressive(s.height == 720);
    // The level follows the height, with 720 lines and up going to the high level, and the profile
    // follows the chroma format.
    enc.setLevelProfile(s.height >= 720 ? mpegLevelHigh : mpegLevelMain, is422 ? mpegProfile422 : mpegProfileMain);
    std::string stream = take(enc.encodeBlack(nullptr));
    paths.push_back(dir / ("black" + std::to_string(paths.size()) + ".m2v"));
    vxtest::writeFile(paths.back(), stream);
    pixFmts.push_back(is422 ? "yuv422p" : "yuv420p");
  }

  // I, I, forward-repeat B, backward-repeat B.
  MpegEncode enc;
  enc.setSize(720, 576);
  enc.setRate(mpegFrameRate25);
  enc.setBitrate(15000000);
  enc.setBufSize(229376);
  enc.setLevelProfile(mpegLevelMain, mpegProfileMain);
  std::string stream = take(enc.encodeBlack(nullptr)) + take(enc.encodeBlack(nullptr)) +
                       take(enc.encodeRepeat(MpegParseTypes::mbMotionFwd, nullptr)) +
                       take(enc.encodeRepeat(MpegParseTypes::mbMotionBak, nullptr));
  paths.push_back(dir / "ibb.m2v");
  vxtest::writeFile(paths.back(), stream);
  pixFmts.push_back("yuv420p");
  auto [raws, err] = decodeRaw(dir, paths, pixFmts);
  EXPECT_EQ(err, "");
  // Covers only the single-frame streams, whose outputs come first in the same order as the sizes.
  // The last output is the four-frame stream, checked after the loop.
  for (size_t i = 0; i < std::size(sizes); ++i) {
    Size const& s = sizes[i];
    bool is422 = s.chroma == mpegChroma422;
    std::string where = std::to_string(s.width) + "x" + std::to_string(s.height) + (is422 ? " 4:2:2" : "");
    EXPECT_TRUE(allBlack(raws[i], s.width, s.height, is422, 1)) << where << " got " << raws[i].size() << " bytes";
  }
  EXPECT_TRUE(allBlack(raws.back(), 720, 576, false, 4)) << raws.back().size();

  // What the headers of a black frame say.
  std::string black = dir / "one.m2v";
  vxtest::writeFile(black, take(enc.encodeBlack(nullptr)));
  Fields f = ffmpegFields(mpegtest::traceEach({black}, "")[0],
                          {"intra_dc_precision", "q_scale_type", "intra_vlc_format", "f_code[0][0]", "f_code[1][1]",
                           "aspect_ratio_information"});
  EXPECT_EQ(f, (Fields{{"aspect_ratio_information", 2},
                       {"f_code[0][0]", 15},
                       {"f_code[1][1]", 15},
                       {"intra_dc_precision", 2},
                       {"q_scale_type", 1},
                       {"intra_vlc_format", 1}}));
}

namespace mpegheaders_ffmpeg_test_detail {

// One picture of 128x64 (8 x 4 macroblocks) whose blocks carry the given
// coefficients: through the coder's tables, or with every AC coefficient
// written as an escape by a separate writer here.
struct CoeffPicture {
  bool intra;
  // Chooses the second coefficient table for intra blocks. Non-intra blocks use table zero
  // whatever this says.
  bool intraVlc;
  // Block b of macroblock mb is at mb * 6 + b. The DC value of an intra block is not in its list
  // but in dcs.
  std::vector<std::vector<MpegDctEntry>> blocks;   // 32 x 6, in macroblock order
  std::vector<int> dcs;                              // intra: 32 x 6
  // Bit b stands for block b, with block 0 in the lowest bit. The coded block pattern in the
  // stream has the opposite order.
  std::vector<unsigned> patterns;                    // non-intra: 32
};

void writeCoeffHeaders(MpegCodecCtx& ctx, BitChunkEncoder& e, MpegPixCoding type, bool intraVlc) {
  ctx.seq.horizontalSize = 128;
  ctx.seq.verticalSize = 64;
  ctx.seq.aspectRatio = mpegAspect4_3;
  ctx.seq.frameRate = mpegFrameRate25;
  ctx.seq.bitRate = 20000;
  ctx.seq.vbvBufferSize = 1792;
  ctx.seqExt.level = mpegLevelMain;
  ctx.pict.type = type;
  ctx.pict.temporalReference = type == mpegPixCodingI ? 0 : 1;
  ctx.pictExt.flags.setHighQual();
  // frame_pred_frame_dct: no motion type and no dct_type in P pictures.
  uint16_t w = static_cast<uint16_t>(ctx.pictExt.flags.word() | 1u << 8);
  // This only ever clears the bit for the second table; with intraVlc set, the value left by
  // setHighQual stands.
  if (!intraVlc) w = static_cast<uint16_t>(w & ~(1u << 5));
  ctx.pictExt.flags.setWord(w);
  for (unsigned t = 0; t < 2; ++t)
    for (unsigned s = 0; s < 2; ++s)
      ctx.pictExt.setFCode(static_cast<MpegParseTypes::VectorTime>(t), static_cast<MpegParseTypes::VectorSpace>(s),
                           type == mpegPixCodingI ? 15 : 1);
  if (type == mpegPixCodingI) {
    ctx.gop.closedGop = true;
    MpegSeqHeader().encode(e, ctx);
    MpegGopHeader().encode(e, ctx);
  }
  MpegPictHeader().encode(e, ctx);
  // A P picture's extension always says f_code 15 here: write it by hand.
  e.alignByte();
  e.encode(32, 0x1B5);
  e.encode(4, 8);
  // Four f_codes of four bits each. 0xFFFF is 15 for all of them, and 0x11FF is 1 for both forward
  // codes and 15 for the unused backward ones.
  e.encode(16, type == mpegPixCodingI ? 0xFFFF : 0x11FF);
  e.encode(14, ctx.pictExt.flags.word());
}

// Headers and slice headers come from the same calls in both modes, so the two results can differ
// only inside the macroblocks. A new context for each call keeps the coded and the escaped stream
// from affecting each other.
std::string writePicture(CoeffPicture const& pic, bool escapes) {
  MpegCodecCtx ctx;
  BitChunkEncoder e;
  writeCoeffHeaders(ctx, e, pic.intra ? mpegPixCodingI : mpegPixCodingP, pic.intraVlc);
  unsigned mb = 0;
  for (unsigned row = 1; row <= 4; ++row) {
    ctx.slice.verticalPosition = static_cast<uint16_t>(row);
    // Equal to the quantiserScale given to each macroblock below, so no macroblock needs to change
    // the scale, and the types written by hand carry none.
    ctx.slice.qScale = 4;
    EXPECT_TRUE(MpegSlice().encode(e, ctx));
    for (unsigned col = 0; col < 8; ++col, ++mb) {
      if (!escapes) {
        MpegMacroblock m;
        m.address = mb;
        m.quantiserScale = 4;
        m.setTypeFlags(pic.intra ? MpegParseTypes::mbIntra : MpegParseTypes::mbMotionFwd);
        m.motionFlags = MbMotionFlags(MbMotionFlags::predFrame, MbMotionFlags::fmtFrame, 1, 0);
        m.codedBlockPattern = pic.intra ? 0 : pic.patterns[mb];
        for (unsigned b = 0; b < 6; ++b) {
          auto const& list = pic.blocks[mb * 6 + b];
          m.blocks[b].coeffCount = static_cast<uint8_t>(list.size());
          // Points into the picture's own list instead of copying it, so pic has to stay alive and
          // unchanged until the macroblock is encoded.
          m.blocks[b].coeffs = list.empty() ? nullptr : list.data();
          if (pic.intra) m.blocks[b].dc = pic.dcs[mb * 6 + b];
        }
        EXPECT_TRUE(m.encode(e, ctx));
        continue;
      }
      // The escape writer: increment 1, the type, then the blocks.
      e.encode(1, 1);
      // Entry 0 of each table is the end-of-block code. The two tables have different ones, so it
      // must match the intra_vlc_format flag in the picture's extension.
      VarLenCode<16u> eob = mbDctCoeffZeroCode[0];
      if (pic.intra) {
        e.encode(1, 1);   // intra
        if (pic.intraVlc) eob = mbDctCoeffOneCode[0];
      } else {
        e.encode(1, 1);   // forward motion, coded
        e.encode(2, 3);   // motion codes 0, 0
        unsigned cbp = 0;
        // Reverses the bit order, as the stream's pattern has block 0 in its highest bit. A
        // pattern of 6, blocks 1 and 2, becomes 16 + 8 = 24.
        for (unsigned i = 0; i < 6; ++i)
          if (pic.patterns[mb] >> i & 1) cbp |= 1u << (5 - i);
        for (unsigned i = 0; i < mbCodedBlockPatCodeNumEntries; ++i)
          if (mbCodedBlockPatCode[i].value() == cbp) e.encode(mbCodedBlockPatCode[i].length(), mbCodedBlockPatCode[i].code());
      }
      for (unsigned b = 0; b < 6; ++b) {
        // A block outside the pattern leaves nothing in the stream, not even an end-of-block code.
        if (!pic.intra && !(pic.patterns[mb] >> b & 1)) continue;
        if (pic.intra) {
          // A DC value is coded as a size from the luminance or chrominance table, followed by
          // that many bits. Size 0 means no difference and has no bits after it.
          MpegParseTypes::CodedDc dc = ctx.encodeDcDiff(b, pic.dcs[mb * 6 + b]);
          if (b < 4)
            e.encode(mbDcSizeLumaCode[dc.size].length(), mbDcSizeLumaCode[dc.size].code());
          else
            e.encode(mbDcSizeChromaCode[dc.size].length(), mbDcSizeChromaCode[dc.size].code());
          if (dc.size) e.encode(dc.size, dc.bits);
        }
        for (MpegDctEntry const& c : pic.blocks[mb * 6 + b]) MbDctSignedCoeffCode(c.run, c.level).write(e);
        e.encode(eob.length(), eob.code());
      }
    }
  }
  return take(e);
}

// Every run/level pair of the tables with both signs, and some random
// ones, dealt out over the blocks within the 63 or 64 positions a block has.
CoeffPicture makePicture(bool intra, bool intraVlc, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<MpegDctEntry> pool;
  // Entry 0 is the end-of-block code and carries no pair. With 16 left out as well, 111 entries
  // remain, which makes 222 coefficients with both signs and 282 with the random ones.
  for (unsigned i = 1; i < 113; ++i) {
    if (i == 16) continue;
    MpegDctEntry e = MpegDctEntry::decode(mbDctCoeffZeroCode[i].value(), false);
    pool.push_back(e);
    pool.push_back(MpegDctEntry(e.run, -e.level));
  }
  for (int i = 0; i < 60; ++i) {
    unsigned run = rng() % 20;
    // Gives -150 to 149. A level of 0 cannot be coded as a coefficient, so it is replaced by 3.
    int level = static_cast<int>(rng() % 300) - 150;
    pool.push_back(MpegDctEntry(run, level == 0 ? 3 : level));
  }
  std::shuffle(pool.begin(), pool.end(), rng);
  CoeffPicture pic{intra, intraVlc, std::vector<std::vector<MpegDctEntry>>(32 * 6), {}, {}};
  // Values from 0 to 1023 fill the ten-bit range. Non-intra pictures get zeros, which keeps the
  // list the same length.
  for (unsigned i = 0; i < 32 * 6; ++i) pic.dcs.push_back(intra ? static_cast<int>(rng() % 1024) : 0);
  // From 1 to 63, never 0: the escape writer always uses the macroblock type that has a pattern,
  // and that type needs at least one coded block.
  for (unsigned i = 0; i < 32; ++i) pic.patterns.push_back(1 + rng() % 63);
  size_t next = 0;
  for (unsigned b = 0; b < 32 * 6; ++b) {
    if (!intra && !(pic.patterns[b / 6] >> (b % 6) & 1)) continue;
    // In an intra block the DC value occupies position 0, which leaves 63 positions for the list.
    unsigned used = intra ? 1 : 0;
    auto& list = pic.blocks[b];
    // A coefficient takes its run of zeros plus one position. From used = 1, a run of 31 brings it
    // to 33; a second one would need 65 and so waits for the next coded block. Four per block at
    // most spreads the pool over the picture.
    while (next < pool.size() && list.size() < 4 && used + pool[next].run + 1 <= 64) {
      if (pool[next].level == 0) pool[next].level = 1;
      used += pool[next].run + 1;
      list.push_back(pool[next++]);
    }
    // A block marked as coded must hold at least one coefficient, so once the pool is used up, or
    // its next entry does not fit, the block gets a single 1 or -1.
    if (!intra && list.empty()) list.push_back(MpegDctEntry(0, (rng() & 1) ? 1 : -1));
  }
  // Without this, pairs left in the pool would go untested while the comparison of the frames
  // still passed.
  EXPECT_EQ(next, pool.size()) << "every coefficient placed";
  return pic;
}

}  // namespace mpegheaders_ffmpeg_test_detail

// The escape form states run and level outright, without a table row. If a row used by the coder
// were wrong, ffmpeg would read another coefficient there and the two decoded outputs would
// differ.
TEST(MpegMacroblockFfmpeg, TableCodedCoefficientsDecodeAsTheirEscapes) {
  using namespace mpegheaders_ffmpeg_test_detail;
  REQUIRE_FFMPEG();
  vxtest::TempDir dir;
  CoeffPicture const intraZero = makePicture(true, false, 1);
  CoeffPicture const intraOne = makePicture(true, true, 2);
  CoeffPicture const inter = makePicture(false, false, 3);
  // I (table zero) + P, and I (table one) alone.
  struct Stream {
    char const* name;
    std::vector<CoeffPicture const*> pictures;
  } const streams[] = {{"table zero, intra and non-intra", {&intraZero, &inter}}, {"table one", {&intraOne}}};
  // Each stream coded and escaped, all decoded by one run of ffmpeg.
  std::vector<std::string> paths;
  for (auto const& s : streams) {
    std::string coded, escaped;
    for (CoeffPicture const* p : s.pictures) {
      coded += writePicture(*p, false);
      escaped += writePicture(*p, true);
    }
    // Equal bytes would mean the tables were never used, and the comparison of the frames would
    // then prove nothing.
    ASSERT_NE(coded, escaped) << s.name;
    paths.push_back(dir / ("coded" + std::to_string(paths.size()) + ".m2v"));
    vxtest::writeFile(paths.back(), coded);
    // Each stream adds its coded file and then its escaped one, so stream k has its outputs at 2k
    // and 2k + 1.
    paths.push_back(dir / ("escaped" + std::to_string(paths.size()) + ".m2v"));
    vxtest::writeFile(paths.back(), escaped);
  }
  auto [raws, err] = decodeRaw(dir, paths, std::vector<char const*>(paths.size(), "yuv420p"));
  EXPECT_EQ(err, "");
  for (size_t k = 0; k < std::size(streams); ++k) {
    auto const& s = streams[k];
    std::string const& rawA = raws[2 * k];
    std::string const& rawB = raws[2 * k + 1];
    // One 4:2:0 picture is 128 * 64 * 3 / 2 = 12288 bytes, so two make 24576. The size is checked
    // because two empty outputs would also be equal.
    EXPECT_EQ(rawA.size(), s.pictures.size() * 128u * 64u * 3 / 2) << s.name;
    // Comparing inside EXPECT_TRUE makes a failure print the stream's name and not the raw frame
    // bytes.
    EXPECT_TRUE(rawA == rawB) << s.name;
  }
}
