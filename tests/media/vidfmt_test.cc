// Video-format, frame-rate, field-rate and scan descriptors and the
// queries over them.
#include <gtest/gtest.h>

#include <string>

#include "vxtest.h"
#include "vidfmt.h"

namespace {

// The cast is unchecked, so the tests can walk the formats by row number and can also name values
// that no row has.
VxVideoFormat fmt(unsigned k) { return static_cast<VxVideoFormat>(k); }

unsigned long long bits(unsigned lo, unsigned hi) {  // lo..hi inclusive
  unsigned long long m = 0;
  for (unsigned b = lo; b <= hi; ++b) m |= 1ull << b;
  return m;
}

TEST(VidFmt, FormatLookupSkipsPsfRows) {
  EXPECT_EQ(getVidFmt(vxVideoScan1080x1920, vxFrameStructInterlace, vxFldRate5994), vxVidFmt1080i2997);
  EXPECT_EQ(getVidFmt(vxVideoScan1080x1920, vxFrameStructInterlace, vxFldRate50), vxVidFmt1080i25);
  EXPECT_EQ(getVidFmt(vxVideoScan720x1280, vxFrameStructProgressive, vxFldRate50), vxVidFmt720p50);
  EXPECT_EQ(getVidFmt(vxVideoScanInvalid, vxFrameStructInvalid, vxFldRateInvalid), vxVidFmtInvalid);
  // Sweeps all 75 combinations of scan, structure and rate, the mismatched ones included: no
  // triple may lead to a psf format. Those are reached by their full name instead, as
  // NamesAndScans does with "1080PSF25".
  for (unsigned s = 0; s < 5; ++s)
    for (unsigned f = 0; f < 3; ++f)
      for (unsigned r = 0; r < 5; ++r) {
        VxVideoFormat got = getVidFmt(static_cast<VxVideoScan>(s), static_cast<VxFrameStruct>(f),
                                      static_cast<VxFieldRate>(r));
        EXPECT_NE(got, vxVidFmt1080psf2997);
        EXPECT_NE(got, vxVidFmt1080psf25);
      }
  vxtest::LogCapture log;
  // A triple that matches no format gives the invalid one and logs its three keys in hex, so this
  // text also pins the numeric values of the enumerators: scan 2, structure 1, rate 2.
  EXPECT_EQ(getVidFmt(vxVideoScan720x1280, vxFrameStructInterlace, vxFldRate50), vxVidFmtInvalid);
  EXPECT_TRUE(log.has("getVidFmt: no fmt for scan 0x2 frm 0x1 rate 0x2\n")) << log.text();
}

TEST(VidFmt, FormatFlags) {
  // progressive, progressive display, HD, SDI
  struct Row {
    // A row's position is the numeric value of its format, so the order must follow the
    // enumeration. Row 0 is the invalid format, for which every flag is false. The last two rows
    // are not progressive but do have a progressive display, which is why the two predicates are
    // checked separately.
    bool progressive, display, hd, sd, sdi;
  } const rows[13] = {
      {false, false, false, false, false}, {false, false, false, true, true}, {false, false, false, true, true},
      {false, false, true, false, true},   {false, false, true, false, true}, {true, true, true, false, true},
      {true, true, true, false, true},     {true, true, true, false, true},   {true, true, true, false, true},
      {true, true, false, true, false},    {true, true, false, true, false},  {false, true, true, false, true},
      {false, true, true, false, true},
  };
  for (unsigned k = 0; k < 13; ++k) {
    EXPECT_EQ(isProgressive(fmt(k)), rows[k].progressive) << k;
    EXPECT_EQ(isProgressiveDisplay(fmt(k)), rows[k].display) << k;
    EXPECT_EQ(isHiDef(fmt(k)), rows[k].hd) << k;
    EXPECT_EQ(isStdDef(fmt(k)), rows[k].sd) << k;
    EXPECT_EQ(isSupportedSdiFormat(fmt(k)), rows[k].sdi) << k;
  }
  EXPECT_STREQ(getVidFmtName(vxVidFmt1080psf25), "1080psf25");
  EXPECT_STREQ(getName(vxVidFmt625i25), "25 Hz 625 line");
  EXPECT_STREQ(getVidFmtString(vxVidFmt1080psf2997), "29.97 Hz 1125 line psf");
  EXPECT_EQ(getVidFmtActivePixels(vxVidFmt525i2997), 720u);
  EXPECT_EQ(getVidFmtActiveLinesPerFrame(vxVidFmt1080p50), 1080u);
  EXPECT_EQ(getVidFmtMpegFrameRate(vxVidFmt720p5994), mpegFrameRate5994);
  EXPECT_EQ(getVidFmtSamplesPerLine(vxVidFmt1080i25), 2640u);
}

// Compares each mask with one built from first and last line numbers. Inactive lines start at 1 in
// every row that has them, so only their end is listed. Row 1, for instance, has VBI on 10 to 22,
// VANC on the narrower 12 to 19, and is inactive from 1 to 22.
TEST(VidFmt, LineMasksFollowTheTable) {
  struct Row {
    unsigned vbiLo, vbiHi, vancLo, vancHi, inactHi;
  } const rows[13] = {
      {0, 0, 0, 0, 0},     {10, 22, 12, 19, 22}, {7, 22, 8, 21, 22}, {9, 20, 9, 20, 20}, {9, 20, 9, 20, 20},
      {9, 25, 9, 25, 25},  {9, 25, 9, 25, 25},   {7, 41, 7, 41, 41}, {7, 41, 7, 41, 41}, {7, 39, 7, 39, 39},
      {7, 42, 7, 42, 43},  {9, 20, 9, 20, 20},   {9, 20, 9, 20, 20},
  };
  for (unsigned k = 0; k < 13; ++k) {
    Row const& r = rows[k];
    EXPECT_EQ(getVidFmtVbiLineMask(fmt(k)), r.vbiHi ? bits(r.vbiLo, r.vbiHi) : 0) << k;
    EXPECT_EQ(getVidFmtVancLineMask(fmt(k)), r.vancHi ? bits(r.vancLo, r.vancHi) : 0) << k;
    EXPECT_EQ(getVidFmtInactLineMask(fmt(k)), r.inactHi ? bits(1, r.inactHi) : 0) << k;
  }
  unsigned start = 0, stop = 0;
  EXPECT_TRUE(getVidFmtVbiLines(vxVidFmt525i2997, vxField2, &start, &stop));
  EXPECT_EQ(start, 273u);
  EXPECT_EQ(stop, 286u);
  // Either output may be left out: a null stop is accepted and start is still filled in.
  EXPECT_TRUE(getVidFmtVancLines(vxVidFmt525i2997, vxField1, &start, nullptr));
  EXPECT_EQ(start, 12u);
  // The 99 is a marker: a call that returns false must leave the caller's outputs as they were.
  start = 99;
  EXPECT_FALSE(getVidFmtActiveLines(vxVidFmt720p50, vxFieldBoth, &start, &stop));
  EXPECT_EQ(start, 99u);
  EXPECT_TRUE(getVidFmtActiveLines(vxVidFmt576p50, vxField1, &start, &stop));
  EXPECT_EQ(start, 44u);
}

TEST(VidFmt, LineNumbering) {
  VxFieldId field = vxFieldBoth;
  EXPECT_EQ(getFieldLineNumber(vxVidFmt525i2997, 264, &field), 1u);
  EXPECT_EQ(field, vxField2);
  EXPECT_EQ(getFieldLineNumber(vxVidFmt525i2997, 263, &field), 263u);
  EXPECT_EQ(field, vxField1);
  // The field output is optional, and a progressive frame keeps its line number unchanged.
  EXPECT_EQ(getFieldLineNumber(vxVidFmt720p5994, 700, nullptr), 700u);
  EXPECT_EQ(getFrameLineNumber(vxVidFmt525i2997, vxField2, 262), 525u);
  EXPECT_EQ(getFrameLineNumber(vxVidFmt525i2997, vxField2, 263), 0u);
  EXPECT_EQ(getFrameLineNumber(vxVidFmt525i2997, vxField1, 264), 0u);
  EXPECT_EQ(getFrameLineNumber(vxVidFmt720p5994, vxField2, 5), 0u);
  EXPECT_EQ(getFrameLineNumber(vxVidFmt720p5994, vxField1, 740), 740u);
  EXPECT_EQ(getFrameLineNumber(vxVidFmt1080i25, vxFieldBoth, 5), 0u);
  EXPECT_TRUE(isLineInField1(vxVidFmt1080i25, 563));
  EXPECT_FALSE(isLineInField1(vxVidFmt1080i25, 564));
  EXPECT_TRUE(isLineInField1(vxVidFmt1080p50, 1000));

  // Starts at 1 to leave out the invalid format. Field 1 is on top for interlaced structures and
  // field 2 for all others.
  for (unsigned k = 1; k < 13; ++k) {
    bool interlaced = getVidFmtFrameStruct(fmt(k)) == vxFrameStructInterlace;
    EXPECT_EQ(isFieldOnTop(fmt(k), vxField1), interlaced) << k;
    EXPECT_EQ(isFieldOnTop(fmt(k), vxField2), !interlaced) << k;
  }
}

TEST(VidFmt, AncLines) {
  struct Case {
    VxVideoFormat f;
    unsigned line;
    bool valid;
  } const cases[] = {
      {vxVidFmt720p5994, 26, false}, {vxVidFmt720p5994, 25, true}, {vxVidFmt720p5994, 747, true},
      {vxVidFmt720p5994, 751, false}, {vxVidFmt720p5994, 0, false}, {vxVidFmt525i2997, 3, false},
      {vxVidFmt525i2997, 4, true},    {vxVidFmt525i2997, 22, true}, {vxVidFmt525i2997, 23, false},
      {vxVidFmt525i2997, 264, true},  {vxVidFmt525i2997, 265, true}, {vxVidFmt525i2997, 266, false},
      {vxVidFmt525i2997, 280, false}, {vxVidFmtInvalid, 1, false},
  };
  for (Case const& c : cases) EXPECT_EQ(isValidAncLine(c.f, c.line), c.valid) << c.f << " line " << c.line;
}

TEST(VidFmt, RatesAndTheirBadKeys) {
  vxtest::LogCapture log;
  // The conversion yields value 7, for which there is no descriptor. The name and the fields per
  // frame then come from the fallback, "?Hz" and 2, and the lookup logs the bad key.
  VxFrameRate sixty = fieldRateToFrameRate(vxFldRate60, 1);
  EXPECT_EQ(sixty, vxFrmRate60);
  EXPECT_EQ(static_cast<unsigned>(sixty), 7u);
  EXPECT_STREQ(getName(sixty), "?Hz");
  EXPECT_EQ(getFieldsPerFrame(sixty), 2u);
  EXPECT_TRUE(log.has("getFrameRateDescriptor: bad frmRate 7\n")) << log.text();
  // 13 is the first value past the format rows 0 to 12. Each lookup from here on gets a key
  // outside its table and must answer with a fallback, such as 1.0 for the aspect ratio or 0 for a
  // rate, and log the key.
  EXPECT_STREQ(getName(static_cast<VxVideoFormat>(13)), "Invalid");
  EXPECT_TRUE(log.has(": bad fmt 13\n"));
  EXPECT_STREQ(getName(static_cast<VxFieldRate>(5)), "?Hz");
  EXPECT_TRUE(log.has(": bad fldRate 5\n"));
  EXPECT_STREQ(getName(static_cast<VxVideoScan>(5)), "?");
  EXPECT_EQ(getVideoScanPixelAspectRatio(static_cast<VxVideoScan>(9)), 1.0);
  EXPECT_TRUE(log.has(": bad vidScan 0x9\n"));
  EXPECT_EQ(toUintFrameRate(static_cast<MpegFrameRate>(9)), 0u);
  EXPECT_TRUE(log.has(": bad frmRate 0x9\n"));
  EXPECT_EQ(activeLinesToVideoScan(1000), vxVideoScanInvalid);
  EXPECT_TRUE(log.has("activeLinesToVideoScan: invalid active lines, 1000\n"));

  // The second argument is the number of fields per frame: 50 fields in twos make 25 frames. The
  // 24 Hz rate stays 24 even with 2, and leaving the argument out gives the same halving, 59.94 to
  // 29.97.
  EXPECT_EQ(fieldRateToFrameRate(vxFldRate50, 2), vxFrmRate25);
  EXPECT_EQ(fieldRateToFrameRate(vxFldRate5994, 1), vxFrmRate5994);
  EXPECT_EQ(fieldRateToFrameRate(vxFldRate24, 2), vxFrmRate24);
  EXPECT_EQ(fieldRateToFrameRate(vxFldRate5994), vxFrmRate2997);
  EXPECT_EQ(frameRateToFieldRate(vxFrmRate50), vxFldRate50);
  EXPECT_EQ(getFrameRate(vxFldRate60, vxFrameStructInterlace), vxFrmRate30);
  // Stricter than fieldRateToFrameRate, which accepts 60 Hz with one field per frame above.
  EXPECT_EQ(getFrameRate(vxFldRate60, vxFrameStructProgressive), vxFrmRateInvalid);
  EXPECT_EQ(getFrameRate(vxFldRate24, vxFrameStructInterlace), vxFrmRateInvalid);
  EXPECT_EQ(frameRateToFrameStruct(vxFrmRate5994), vxFrameStructProgressive);
  EXPECT_TRUE(isPsf(vxFrmRate25, vxFrameStructProgressive));
  EXPECT_FALSE(isPsf(vxFrmRate50, vxFrameStructProgressive));
  EXPECT_EQ(toFrameRate(mpegFrameRate23976), vxFrmRateInvalid);
  EXPECT_EQ(toFrameRate(mpegFrameRate60), vxFrmRateInvalid);
  EXPECT_EQ(toFrameRate(mpegFrameRate5994), vxFrmRate5994);
  EXPECT_EQ(toUintFrameRate(mpegFrameRate2997), 30u);
  EXPECT_TRUE(isProgressiveDisplay(mpegFrameRate50));
  EXPECT_FLOAT_EQ(toFloatFrameRate(vxFrmRate2997), 30000.0f / 1001.0f);
  // The overload for field rates returns frames per second, so 50 fields give 25.
  EXPECT_FLOAT_EQ(toFloatFrameRate(vxFldRate50), 25.0f);
  EXPECT_EQ(getCycleCountDiff(vxFldRate5994), 1093358u);
  EXPECT_EQ(maxAudioSamplesPerFrame(vxFldRate5994), 1602u);
  EXPECT_EQ(getMinFwCycPerFrame(vxFrmRate24), 332u);
}

TEST(VidFmt, TimeConversions) {
  // One second holds 59.94 fields, rounded to 60, while 60 fields last exactly 1001 ms. A round
  // trip therefore need not return the starting value.
  EXPECT_EQ(msecToFields(1000, vxFldRate5994), 60u);
  EXPECT_EQ(fieldsToMsec(60, vxFldRate5994), 1001u);
  EXPECT_EQ(msecToFields(1000, vxFldRate50), 50u);
  EXPECT_EQ(msecToFields(1000, vxFldRateInvalid), 0u);
  EXPECT_EQ(msecToFields(5000000, vxFldRate50), 250000u);   // divides first
  EXPECT_EQ(fieldsToMsec(100000, vxFldRate50), 2000000u);   // per-field ms first
  EXPECT_EQ(fieldsToMsec(10, vxFldRateInvalid), 0u);
  EXPECT_EQ(framesToMsec(30, vxFrmRate2997), 1001u);
  EXPECT_EQ(framesToMsec(50, vxFrmRate50), 1000u);
  // With a field rate the count is still in frames, two fields each: 25 frames at 50 fields per
  // second last one second.
  EXPECT_EQ(framesToMsec(25, vxFldRate50), 1000u);
  EXPECT_EQ(nsecToClocks(vxVidFmt525i2997, 1000), 27u);
  EXPECT_EQ(clocksToNsecs(vxVidFmt525i2997, 27), 1000u);
  // 7425 clocks in 100000 ns is 74.25 MHz. The 29.97 Hz format runs slower by 1000/1001, so the
  // same count takes 100100 ns.
  EXPECT_EQ(nsecToClocks(vxVidFmt1080i25, 100000), 7425u);
  EXPECT_EQ(nsecToClocks(vxVidFmt1080i2997, 100100), 7425u);
  // A format without a clock conversion and a value outside the table both give 0.
  EXPECT_EQ(nsecToClocks(vxVidFmt486p5994, 1000), 0u);
  EXPECT_EQ(clocksToNsecs(static_cast<VxVideoFormat>(40), 1000), 0u);
}

TEST(VidFmt, NamesAndScans) {
  EXPECT_EQ(getVidFmtByName("Invalid", vxFldRate50), vxVidFmtInvalid);
  // Short names ignore case and need the rate to choose a format: "sd" is the 525-line one at
  // 59.94 and the 625-line one at 50.
  EXPECT_EQ(getVidFmtByName("sd", vxFldRate5994), vxVidFmt525i2997);
  EXPECT_EQ(getVidFmtByName("SD", vxFldRate50), vxVidFmt625i25);
  EXPECT_EQ(getVidFmtByName("1080", vxFldRate50), vxVidFmt1080i25);
  EXPECT_EQ(getVidFmtByName("720p", vxFldRate5994), vxVidFmt720p5994);
  // A full name settles the format by itself, so even an invalid rate will do.
  EXPECT_EQ(getVidFmtByName("1080PSF25", vxFldRateInvalid), vxVidFmt1080psf25);
  EXPECT_EQ(getVidFmtByName("", vxFldRate50), vxVidFmtInvalid);
  EXPECT_EQ(getVidFmtByName(nullptr, vxFldRate50), vxVidFmtInvalid);
  // The whole name has to match; a valid name with one more character is refused.
  EXPECT_EQ(getVidFmtByName("1080i25x", vxFldRate50), vxVidFmtInvalid);

  EXPECT_STREQ(getName(vxFrameStructInterlace), "interlace");
  EXPECT_STREQ(getName(static_cast<VxFrameStruct>(3)), "undefined");
  EXPECT_STREQ(getName(avcChromaAuto), "AutoChroma");
  EXPECT_STREQ(getName(static_cast<MpegChromaFormat>(4)), "4:1:1");
  EXPECT_STREQ(getName(static_cast<AvcChromaFormat>(9)), "InvalidChroma");
  // Several line counts share a scan, 486 and 608 among them, as does 1088, the multiple of 16
  // above 1080. This is no nearest match, since 1000 is refused in the test of bad keys.
  EXPECT_EQ(activeLinesToVideoScan(486), vxVideoScan480x720);
  EXPECT_EQ(activeLinesToVideoScan(608), vxVideoScan576x720);
  EXPECT_EQ(activeLinesToVideoScan(1088), vxVideoScan1080x1920);
  // 0.9375 is (720 / 576) / (4 / 3), a pixel's height over its width in a 4:3 picture.
  EXPECT_DOUBLE_EQ(getVideoScanPixelAspectRatio(vxVideoScan576x720), 0.9375);
  EXPECT_EQ(getVideoScanActivePixels(vxVideoScan720x1280), 1280u);
}

}  // namespace
