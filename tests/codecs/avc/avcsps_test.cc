// Parameter sets and slice headers of the AVC indexing parser on hand-made
// syntax: the fields stored, the level and bit-rate functions, the traces,
// and what a malformed field does to the rest.
#include <gtest/gtest.h>

#include "avc_test_util.h"
#include "codecs/avc/avcslice.h"
#include "vxtest.h"

namespace avcsps_test {

using namespace AvcParse;
// The access-unit editor has global classes of these names.
using AvcParse::Hrd_parameters;
using avctest::Bits;
using avctest::Bytes;
using avctest::Stream;

// An SPS as the tests write it; the defaults are a 1920x1080 progressive
// High profile stream at level 4.1.
struct SpsSyntax {
  // Values are stored as coded: 119 and 67 are the minus1 forms of 120 macroblocks and 68 map
  // units, so 1920x1088. The crop written by rbsp() then takes 4 units of two rows, 8 in all, off
  // the bottom to leave 1080.
  unsigned profile = 100, constraintSet3 = 0, level = 41, id = 0;
  unsigned chroma = 1, depthLuma = 0, depthChroma = 0;
  bool separatePlanes = false;      // chroma 3 only
  std::vector<int> scalingDeltas;   // empty: no scaling matrix; else list 0's deltas
  std::vector<int> lastListDeltas;  // the deltas of the last list (8x8 Inter Y, or Inter Cr for 4:4:4)
  // Both lengths are coded minus 4, so the defaults mean a 4-bit frame_num and a 6-bit
  // pic_order_cnt_lsb. The slice header rows write those fields with exactly these widths, so a
  // new default here must be matched there.
  unsigned log2FrameNum = 0, pocType = 0, log2PocLsb = 2;
  std::vector<int> pocCycle;        // pic_order_cnt_type 1: offset_for_ref_frame
  unsigned refFrames = 1, width = 119, height = 67;
  bool frameMbsOnly = true, crop = true, vui = false, timing = false, nalHrd = false;
  // cpbCnt is the minus1 form: 0 writes one schedule and 32 claims 33.
  unsigned cpbCnt = 0, bitRateScale = 0, bitRateValue = 0;

  // The profiles whose SPS has chroma_format_idc, bit depths and scaling
  // matrix.
  bool hasChromaFormat() const {
    // This decides which fields rbsp() writes and which chroma format StoredFieldsAndDerivedValues
    // expects, so a profile added here also changes that test's check.
    for (unsigned p : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135, 144})
      if (profile == p) return true;
    return false;
  }

  // Writes the fields in bitstream order, with each condition taken from a field already written.
  // The order and widths must stay as they are, since one extra or lost bit shifts everything
  // after it.
  Bytes rbsp() const {
    Bits b;
    b.u(8, profile).u(3, 0).u(1, constraintSet3).u(4, 0).u(8, level).ue(id);
    if (hasChromaFormat()) {
      b.ue(chroma);
      if (chroma == 3) b.u(1, separatePlanes ? 1 : 0);
      // The single 0 between the bit depths and the matrix flag is the lossless transform bypass
      // flag.
      b.ue(depthLuma).ue(depthChroma).u(1, 0).u(1, scalingDeltas.empty() ? 0 : 1);
      if (!scalingDeltas.empty()) {
        // List 0 is flagged present and gets the deltas as given, with no count. They must
        // therefore bring the running scale to 0 modulo 256, or fill all 16 entries, or the
        // decoder takes the following bits as more deltas.
        b.u(1, 1);
        for (int d : scalingDeltas) b.se(d);
        unsigned lists = chroma == 3 ? 12 : 8;
        // Flags the lists between the first and the last as absent: 6 of them when there are 8
        // lists, 10 when there are 12. Only the two outer lists ever carry deltas.
        for (unsigned i = 1; i + 1 < lists; ++i) b.u(1, 0);
        b.u(1, lastListDeltas.empty() ? 0 : 1);
        for (int d : lastListDeltas) b.se(d);
      }
    }
    b.ue(log2FrameNum).ue(pocType);
    if (pocType == 0) b.ue(log2PocLsb);
    if (pocType == 1) {
      b.u(1, 0).se(-1).se(2).ue(pocCycle.size());
      for (int o : pocCycle) b.se(o);
    }
    b.ue(refFrames).u(1, 0).ue(width).ue(height).u(1, frameMbsOnly ? 1 : 0);
    // The macroblock-adaptive frame/field flag exists only when frame_mbs_only_flag is 0.
    if (!frameMbsOnly) b.u(1, 1);
    b.u(1, 1).u(1, crop ? 1 : 0);
    if (crop) b.ue(0).ue(0).ue(0).ue(4);
    b.u(1, vui ? 1 : 0);
    if (vui) {
      b.u(1, 1).u(8, 255).u(16, 4).u(16, 3);   // Extended_SAR 4:3
      b.u(1, 0).u(1, 1).u(3, 5).u(1, 0).u(1, 0).u(1, 0);
      b.u(1, timing ? 1 : 0);
      if (timing) b.u(32, 1001).u(32, 60000).u(1, 1);
      b.u(1, nalHrd ? 1 : 0);
      if (nalHrd) {
        b.ue(cpbCnt).u(4, bitRateScale).u(4, 0);
        // The last schedule gets bitRateValue and the others get 1. Above 31 no schedule is
        // written at all, although the count still claims them.
        if (cpbCnt <= 31)
          for (unsigned i = 0; i <= cpbCnt; ++i) b.ue(i == cpbCnt ? bitRateValue : 1).ue(5).u(1, 0);
        b.u(5, 23).u(5, 23).u(5, 23).u(5, 24);
      }
      b.u(1, 0);
      // The low delay flag is coded only if an HRD was written, and the VCL HRD flag just above is
      // always 0, so it depends on nalHrd alone.
      if (nalHrd) b.u(1, 0);
      b.u(1, 1).u(1, 1).u(1, 1).ue(2).ue(1).ue(16).ue(16).ue(0).ue(1);
    }
    return b.trailing().bytes();
  }
};

// Decodes the SPS from a payload made of its RBSP and trailing data.
void decodeSps(Seq_parameter_set_rbsp& sps, Bytes const& rbsp) {
  // The stream lives only for this call, while the tests go on reading sps afterwards, so they see
  // what decode() stored in it.
  Stream s(rbsp);
  sps.decode(s.bcp());
}

TEST(AvcSpsTest, StoredFieldsAndDerivedValues) {
  struct Case {
    char const* name;
    SpsSyntax syntax;
    unsigned width, height;       // in macroblocks and map units
    Level_idc level;
    uint32_t maxNalBitrate;
    bool golombMsg, trailingMsg;  // the messages logged
  };
  std::vector<Case> cases;
  // Each row starts from a fresh default SpsSyntax that the lambda edits, so a row names only what
  // differs from 1920x1080 High 4.1.
  auto add = [&](char const* name, auto edit, unsigned w, unsigned h, Level_idc level, uint32_t rate, bool golomb,
                 bool trailing = false) {
    SpsSyntax s;
    edit(s);
    // A row that expects a Golomb error also expects the trailing bits message, because the
    // drained payload has no stop bit left to find.
    cases.push_back({name, s, w, h, level, rate, golomb, golomb || trailing});
  };
  // The expected rate is the level's maxBR times the profile's NAL factor: 50000 * 1500 = 75000000
  // for High at 4.1, and 50000 * 1200 = 60000000 for Main in the next row.
  add("1920x1080 High 4.1", [](SpsSyntax&) {}, 120, 68, level41, 75000000, false);
  add("Main 4.1", [](SpsSyntax& s) { s.profile = 77; }, 120, 68, level41, 60000000, false);
  add("3840x2160 (16-bit size fields)", [](SpsSyntax& s) { s.width = 239; s.height = 134; s.level = 51; }, 240, 135,
      level51, 240000 * 1500, false);
  // Level 5.2 is reported as 520, a value for which getLevelLimits() returns null, so the rate is
  // 0 rather than a guess from a neighbouring level.
  add("4096-wide", [](SpsSyntax& s) { s.width = 255; s.level = 52; }, 256, 68, Level_idc(520), 0, false);
  // Level 11 with constraint_set3 set means 1b in Baseline, with maxBR 128. The next row sets the
  // same flag in High, where it stays level 1.1 with 192.
  add("level 1b in Baseline", [](SpsSyntax& s) { s.profile = 66; s.level = 11; s.constraintSet3 = 1; }, 120, 68,
      level1b, 128 * 1200, false);
  add("level_idc 11 in High is 1.1", [](SpsSyntax& s) { s.level = 11; s.constraintSet3 = 1; }, 120, 68, level11,
      192 * 1500, false);
  add("POC type 1 drops its cycle", [](SpsSyntax& s) { s.pocType = 1; s.pocCycle = {3, -7, 100000}; }, 120, 68,
      level41, 75000000, false);
  // The HRD rate replaces the level's: (46874 + 1) << (6 + 4) = 46875 * 1024 = 48000000.
  add("NAL HRD rate", [](SpsSyntax& s) { s.vui = s.nalHrd = true; s.bitRateScale = 4; s.bitRateValue = 46874; }, 120,
      68, level41, 48000000, false);
  add("NAL HRD of 33 schedules: the level's rate",
      [](SpsSyntax& s) { s.vui = s.nalHrd = true; s.cpbCnt = 32; }, 120, 68, level41, 75000000, false, true);
  // The scale starts at 8 and wraps modulo 256: 8 + 64 = 72, 72 - 128 gives 200, 200 + 127 gives
  // 71, and 71 - 71 = 0 ends the list after four codes.
  add("delta_scale 64, -128 and 127", [](SpsSyntax& s) { s.scalingDeltas = {64, -128, 127, -71}; }, 120, 68, level41,
      75000000, false);
  // se(20000) is code number 39999, a code of 31 bits. The error drains the payload, so the sizes
  // read as 0 and come out as 1x1, while level and rate, read before it, still hold.
  add("delta_scale beyond a 16-bit code drains", [](SpsSyntax& s) { s.scalingDeltas = {20000}; }, 1, 1, level41,
      75000000, true);
  // Every profile whose SPS has the chroma format and scaling matrix; those
  // without a factor row of their own take the base factor 1200.
  struct Extended {
    unsigned profile, chroma, depth;
    uint32_t nalFactor;
  };
  for (Extended e : {Extended{244, 3, 2, 1200}, Extended{44, 3, 0, 1200}, Extended{83, 1, 0, 1200},
                     Extended{86, 1, 0, 1200}, Extended{118, 1, 0, 1200}, Extended{128, 1, 0, 1200},
                     Extended{134, 1, 0, 1200}, Extended{135, 1, 0, 1200}, Extended{138, 1, 0, 1200},
                     Extended{139, 3, 0, 1200}, Extended{144, 3, 0, 4800}}) {
    SpsSyntax s;
    s.profile = e.profile;
    s.chroma = e.chroma;
    s.depthLuma = s.depthChroma = e.depth;
    // A first delta of -8 brings the scale to 0 at once, which selects the default matrix for list
    // 0.
    s.scalingDeltas = {-8};
    s.lastListDeltas = {3, -20, 9};
    cases.push_back({"profile with chroma format", s, 120, 68, level41, 50000 * e.nalFactor, false, false});
  }
  // Separate planes add one bit right after chroma_format_idc. A decoder that missed it would read
  // the bit depths and all later fields one bit off.
  add("4:4:4 separate planes", [](SpsSyntax& s) { s.profile = 244; s.chroma = 3; s.separatePlanes = true; }, 120,
      68, level41, 50000 * 1200, false);
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", profile " + std::to_string(c.syntax.profile));
    Seq_parameter_set_rbsp sps;
    EXPECT_FALSE(sps.isPresent());
    vxtest::LogCapture log;
    decodeSps(sps, c.syntax.rbsp());
    EXPECT_TRUE(sps.isPresent());
    EXPECT_EQ(sps.pic_width_in_mbs_minus1.get() + 1u, c.width);
    EXPECT_EQ(sps.pic_height_in_map_units_minus1.get() + 1u, c.height);
    EXPECT_EQ(sps.avcLevel(), c.level);
    EXPECT_EQ(sps.maxNALBitrate(), c.maxNalBitrate);
    EXPECT_EQ(log.has("AVC parsing error @"), c.golombMsg) << log.bare();
    EXPECT_EQ(log.count("Syntax error parsing AVC rbsp_trailing_bits"), c.trailingMsg ? 1u : 0u) << log.bare();
    // After a drained payload the later fields no longer hold what was written, so they are
    // compared only for rows without a Golomb error.
    if (!c.golombMsg) {
      // Profiles that don't code the chroma format must report 1, which is 4:2:0.
      EXPECT_EQ(sps.chroma_format_idc.get(), c.syntax.hasChromaFormat() ? c.syntax.chroma : 1u);
      EXPECT_EQ(sps.bit_depth_luma_minus8.get(), c.syntax.depthLuma);
      EXPECT_EQ(sps.seq_scaling_matrix_present_flag.get(), !c.syntax.scalingDeltas.empty());
      EXPECT_EQ(sps.num_ref_frames.get(), 1u);
      EXPECT_TRUE(sps.frame_cropping_flag.get());
      EXPECT_EQ(sps.frame_crop_bottom_offset.get(), 4u);
    }
  }
}

// One record is decoded three times, from High 4:2:2 to Main to High with an HRD, so the order of
// the blocks matters: each expectation depends on what the previous decode left behind.
TEST(AvcSpsTest, RecordsDecodedAgainAndTheirTraces) {
  // A Main profile SPS reads no chroma format: the earlier High 4:2:2 value
  // stays.
  Seq_parameter_set_rbsp sps;
  SpsSyntax high422;
  high422.profile = 122;
  high422.chroma = 2;
  high422.depthLuma = high422.depthChroma = 2;
  high422.scalingDeltas = {-8};
  {
    vxtest::DebugValue trace(avcHdrFields, 1);
    vxtest::LogCapture log;
    decodeSps(sps, high422.rbsp());
    // The trace shows derived values, not coded ones: a bit depth of 2 + 8 = 10 and a width of 119
    // + 1 = 120.
    EXPECT_TRUE(log.has("      0: sps profile_idc=122,constraint_set3=f,level_idc=41,sps_id=0,chroma_format_idc=2,"
                        "bit_depth_luma=10,bit_depth_chroma=10,seq_scaling_matrix_present=t,"
                        "num_ref_frames_in_pic_order_cnt_cycle=0,num_ref_frames=1,pic_width_in_mbs=120,"
                        "pic_height_in_map_units=68,frame_mbs_only=t\n"))
        << log.bare();
  }
  ASSERT_NE(sps.getScalingLists4x4(), nullptr);
  EXPECT_EQ(sps.getScalingLists4x4()[0].useDefaultScalingMatrixFlag, 1);
  // The scale reached 0 before any entry was set, so the entries keep the starting scale of 8.
  for (int32_t e : sps.getScalingLists4x4()[0].entries) EXPECT_EQ(e, 8);
  // Lists flagged absent have no default flag, and the last 8x8 list stays at zero.
  EXPECT_EQ(sps.getScalingLists4x4()[1].useDefaultScalingMatrixFlag, 0);
  EXPECT_EQ(sps.getScalingLists8x8()[1].entries[63], 0);

  SpsSyntax main;
  main.profile = 77;
  decodeSps(sps, main.rbsp());
  EXPECT_EQ(sps.profile_idc.get(), profileMain);
  EXPECT_EQ(sps.chroma_format_idc.get(), chroma422Idc);
  // Unlike the chroma format, the scaling lists of the earlier SPS are no longer offered once an
  // SPS without a matrix is decoded.
  EXPECT_EQ(sps.getScalingLists4x4(), nullptr);
  Seq_parameter_set_rbsp fresh;
  decodeSps(fresh, main.rbsp());
  EXPECT_EQ(fresh.chroma_format_idc.get(), chroma420Idc);

  // VUI and HRD trace before the SPS; 33 schedules leave nothing unparsed.
  SpsSyntax withHrd;
  withHrd.vui = withHrd.timing = withHrd.nalHrd = true;
  withHrd.bitRateScale = 2;
  {
    vxtest::DebugValue trace(avcHdrFields, 1);
    vxtest::LogCapture log;
    decodeSps(sps, withHrd.rbsp());
    std::string text = log.bare();
    // The VUI line repeats the HRD text at its end, so finding the HRD text before the start of
    // the VUI line proves that the HRD also traced on its own first. A failed find for hrd or vui
    // yields npos and fails the ordering; only spsLine needs its own check.
    size_t hrd = text.find("hrd cpb_cnt_minus1=0,bit_rate_scale=2");
    size_t vui = text.find(": vui Extended,4,3,?vidfmt,units/tick=1001,time_scale=60000,fixed_frame=t"
                           "hrd cpb_cnt_minus1=0,bit_rate_scale=2,low_delay=f,pic_struct=t,"
                           "bitstream_restriction=t,max_bytes_per_pic=2\n");
    size_t spsLine = text.find(": sps profile_idc=100");
    EXPECT_TRUE(hrd < vui && vui < spsLine && spsLine != std::string::npos) << text;
  }
  EXPECT_EQ(vxtest::str(Pic_parameter_set_rbsp().toString()), "pps pic_parameter_set_id=255,seq_parameter_set_id=255");

  Hrd_parameters hrd;
  Stream s(Bits().ue(32).u(4, 1).u(4, 0).ue(7).ue(7).u(1, 0).trailing().bytes());
  hrd.decode(s.bcp());
  // The count is stored as coded even though it is out of range; hasSchedules() and bitRate() are
  // what show that no schedule was kept.
  EXPECT_EQ(hrd.cpb_cnt_minus1.get(), 32);
  EXPECT_FALSE(hrd.hasSchedules());
  EXPECT_EQ(hrd.bitRate(0), 0u);
  EXPECT_EQ(s.bcp().getUnparsedBytes(), 0u);
}

// Eight scaling lists, twelve for 4:4:4 (8x8 lists for Cb and Cr); the
// fields after them are read from the right bits.
TEST(AvcSpsTest, ScalingListsOfEachChromaFormat) {
  struct Case {
    unsigned profile, chroma, lists8x8;
  } const cases[] = {{100, 1, 2}, {122, 2, 2}, {244, 3, 6}, {44, 3, 6}, {144, 3, 6}};
  for (Case const& c : cases) {
    SCOPED_TRACE("profile " + std::to_string(c.profile) + ", chroma " + std::to_string(c.chroma));
    SpsSyntax syntax;
    syntax.profile = c.profile;
    syntax.chroma = c.chroma;
    syntax.scalingDeltas = {-8};
    // The trace is 8 + 3 = 11, then 11 - 20 = -9, which wraps to 247, then 247 + 9 = 256, which
    // wraps to 0 and ends the list.
    syntax.lastListDeltas = {3, -20, 9};   // 11, then 247 to the end
    syntax.width = 19;
    syntax.height = 14;
    Seq_parameter_set_rbsp sps;
    vxtest::LogCapture log;
    decodeSps(sps, syntax.rbsp());
    // An empty log also means that the trailing bits were found where expected, so no list
    // consumed too much or too little.
    EXPECT_EQ(log.text(), "");
    ASSERT_EQ(sps.getNumScalingLists8x8(), c.lists8x8);
    ASSERT_NE(sps.getScalingLists4x4(), nullptr);
    EXPECT_EQ(sps.getScalingLists4x4()[0].useDefaultScalingMatrixFlag, 1);
    // Six 4x4 lists come first, so the last of 8 lists is 8x8 index 1 and the last of 12 is index
    // 5.
    ScalingList<64> const& last = sps.getScalingLists8x8()[c.lists8x8 - 1];
    EXPECT_EQ(last.useDefaultScalingMatrixFlag, 0);
    EXPECT_EQ(last.entries[0], 11);
    for (unsigned j = 1; j < 64; ++j) EXPECT_EQ(last.entries[j], 247) << j;
    EXPECT_EQ(sps.pic_width_in_mbs_minus1.get(), 19u);
    EXPECT_EQ(sps.pic_height_in_map_units_minus1.get(), 14u);
    EXPECT_EQ(sps.frame_crop_bottom_offset.get(), 4u);
  }
}

TEST(AvcSpsTest, Tables) {
  ASSERT_NE(getLevelLimits(level1b), nullptr);
  EXPECT_EQ(getLevelLimits(level1b)->maxBR, 128u);
  EXPECT_EQ(getLevelLimits(level11)->maxBR, 192u);
  EXPECT_EQ(getLevelLimits(level51)->maxFS, 36864u);
  // The lookup is by level times ten and has no nearest match: 5.2 and the unknown 90 both give
  // null, which callers must check.
  EXPECT_EQ(getLevelLimits(Level_idc(520)), nullptr);
  EXPECT_EQ(getLevelLimits(Level_idc(90)), nullptr);
  for (Level_idc l : {level1, level13, level2, level22, level32, level4, level42, level5})
    EXPECT_EQ(getLevelLimits(l)->level, l);
  EXPECT_EQ(getHighProfileFactors(profileHigh10)->nalFactor, 3600u);
  EXPECT_EQ(getHighProfileFactors(profileMain), nullptr);
  EXPECT_EQ(getChromaDef(Chroma_format_idc(5)), nullptr);
  ASSERT_NE(getChromaDef(chroma422Idc), nullptr);
  EXPECT_EQ(getChromaDef(chroma422Idc)->chroma, chroma422);
  EXPECT_EQ(getChromaDef(chroma422Idc)->subHeightC, 1u);
}

// Slice headers: the fields read under each SPS and PPS, and the short
// form the MXF lookup uses.
TEST(AvcSpsTest, SliceHeaders) {
  struct Case {
    char const* name;
    unsigned nalType, log2FrameNum, pocType;
    bool frameMbsOnly, picOrderPresent;
    Bits bits;
    // A field the header doesn't carry keeps its initial value: 65535 for idr_pic_id, 0 for
    // pic_order_cnt_lsb and -1 for the deltas. The rows use these to show that a field was
    // skipped.
    unsigned firstMb, frameNum, idrPicId, pocLsb;
    bool field;
    int deltaBottom, delta0;
  };
  // The bits must match the row's settings: log2FrameNum 12 makes frame_num 16 bits wide, and only
  // NAL type 5 carries idr_pic_id. A field slice has no bottom delta even with picOrderPresent
  // set. Macroblock 8040 is 67 * 120, the start of the last row.
  Case const cases[] = {
      {"progressive IDR", 5, 0, 0, true, false, Bits().ue(8040).ue(7).ue(0).u(4, 0).ue(3).u(6, 5), 8040, 0, 3, 5,
       false, -1, -1},
      {"interlaced field slice", 1, 12, 0, false, true, Bits().ue(0).ue(5).ue(0).u(16, 0x1234).u(1, 1).u(1, 1).u(6, 9),
       0, 0x1234, 65535, 9, true, -1, -1},
      {"frame slice of an interlaced stream", 1, 0, 0, false, true, Bits().ue(0).ue(5).ue(0).u(4, 3).u(1, 0).u(6, 9).se(-2),
       0, 3, 65535, 9, false, -2, -1},
      {"POC type 2 reads no order fields", 1, 0, 2, true, true, Bits().ue(0).ue(5).ue(0).u(4, 3).u(8, 0xFF), 0, 3, 65535,
       0, false, -1, -1},
      {"POC type 1", 1, 0, 1, true, true, Bits().ue(0).ue(5).ue(0).u(4, 3).se(4).se(-3), 0, 3, 65535, 0, false, -1, 4},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SpsSyntax syntax;
    syntax.log2FrameNum = c.log2FrameNum;
    syntax.pocType = c.pocType;
    syntax.frameMbsOnly = c.frameMbsOnly;
    Seq_parameter_set_rbsp sps;
    decodeSps(sps, syntax.rbsp());
    Pic_parameter_set_rbsp pps;
    // The fields are the PPS id, the SPS id, the entropy mode, the picture order flag and one
    // slice group. The picture order flag is the one that decides whether the slice has order
    // deltas.
    Stream ppsStream(Bits().ue(0).ue(0).u(1, 1).u(1, c.picOrderPresent ? 1 : 0).ue(0).trailing().bytes());
    pps.decode(ppsStream.bcp());
    Nal_unit nal;
    // 0x20 sets nal_ref_idc to 1, and the low five bits carry the NAL type.
    Stream nalStream(Bytes{static_cast<unsigned char>(0x20 | c.nalType)});
    nal.decode(nalStream.bcp());
    // The row is const and trailing() appends to the bits, so it works on a copy.
    Bits bits = c.bits;
    Stream s(bits.trailing().bytes());
    Slice_header sh;
    sh.decode(s.bcp(), sps, pps, nal);
    EXPECT_EQ(sh.first_mb_in_slice.get(), c.firstMb);
    EXPECT_EQ(sh.frame_num.get(), c.frameNum);
    EXPECT_EQ(sh.idr_pic_id.get(), c.idrPicId);
    EXPECT_EQ(sh.pic_order_cnt_lsb.get(), c.pocLsb);
    EXPECT_EQ(sh.field_pic_flag.get(), c.field);
    EXPECT_EQ(sh.delta_pic_order_cnt_bottom.get(), c.deltaBottom);
    EXPECT_EQ(sh.delta_pic_order_cnt[0].get(), c.delta0);
    // The second delta is coded only for POC type 1 with the picture order flag set; the one such
    // row writes -3.
    EXPECT_EQ(sh.delta_pic_order_cnt[1].get(), c.picOrderPresent && c.pocType == 1 ? -3 : -1);
    // After reset() a record must look as if it had never been decoded, so no value of the
    // previous slice can pass for one of the next.
    sh.reset();
    EXPECT_EQ(sh.first_mb_in_slice.get(), 65535);
    EXPECT_EQ(sh.delta_pic_order_cnt_bottom.get(), -1);
  }
  // first_mb_in_slice 8040 takes 25 bits.
  Slice_header sh;
  // 8040 + 1 = 8041 needs 13 bits, with 12 leading zeros before them, so 25 in all. Reading 0x55
  // from the next 7 bits shows that decoding stopped exactly after the code.
  Stream s(Bits().ue(8040).u(7, 0x55).bytes());
  sh.first_mb_in_slice.decode(s.bcp());
  EXPECT_EQ(sh.first_mb_in_slice.getCodedLength(), 25u);
  EXPECT_EQ(s.bcp().decode(7), 0x55u);

  // The short form on a real payload keeps the stream offset.
  Stream frame(Bytes{0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x00, 0x21, 0x00, 0x00, 0x01});
  ASSERT_EQ(nextStartCodePrefix(frame.bcp(), 1), 1u);
  Nal_unit nal;
  nal.decode(frame.bcp());
  Nal_unit::Payload p;
  ASSERT_TRUE(nal.getPayload(frame.bcp(), p, 3, 0));
  long long before = p.getStreamOffset(0);
  // The payload starts with 0x88, binary 1 0001000: the first bit is first_mb_in_slice 0 and the
  // other seven are the code for slice_type 7.
  EXPECT_EQ(Slice_header().decode_slice_type(p), 7u);
  EXPECT_EQ(p.getStreamOffset(0), before);
  {
    vxtest::DebugValue trace(avcHdrFields, 1);
    vxtest::LogCapture log;
    Stream t(Bits().ue(1).ue(2).ue(0).u(4, 1).ue(0).u(6, 2).trailing().bytes());
    Seq_parameter_set_rbsp sps;
    decodeSps(sps, SpsSyntax().rbsp());
    Nal_unit idr;
    Stream n(Bytes{0x65});
    idr.decode(n.bcp());
    // The record still holds the 8040 decoded above, and the trace below prints every field,
    // including those this slice doesn't carry.
    sh.reset();
    // A PPS that was never decoded has no picture order flag set, so the bottom delta is not read
    // and traces as -1.
    sh.decode(t.bcp(), sps, Pic_parameter_set_rbsp(), idr);
    EXPECT_TRUE(vxtest::contains(log.bare(), ": slice first_mb_in_slice=1,slice_type=2,pic_parameter_set_id=0,frame_num=1,field_pic_flag=0,"
                        "bottom_field_flag=0,idr_pic_id=0,pic_order_cnt_lsb=2,delta_pic_order_cnt_bottom=-1,"
                        "delta_pic_order_cnt[0]=-1,delta_pic_order_cnt[1]=-1\n\n"))
        << log.bare();
  }
}

}  // namespace avcsps_test
