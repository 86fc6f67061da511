// Video-format, frame-rate, field-rate and scan descriptor tables and the
// lookups over them.
#include "vidfmt.h"

#include <strings.h>

#include <cstring>

#include "foundation/messages.h"

// Line pairs: field 1 VBI, VANC, active, then field 2 VBI, VANC, active.
VxVidFmtDesc const gVidFmtDesc[13] = {
    {vxFldRateInvalid, vxFrmRateInvalid, 0, 0, 0, 0, vxVideoScanInvalid, vxFrameStructInvalid,
     "Invalid", "Invalid", {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 0, 0, 0},
    {vxFldRate5994, vxFrmRate2997, 1716, 525, 4, 266, vxVideoScan480x720, vxFrameStructInterlace,
     "29.97 Hz 525 line", "525i2997", {10, 23}, {12, 20}, {23, 263}, {273, 286}, {275, 283},
     {286, 526}, 1, 263, 1},
    {vxFldRate50, vxFrmRate25, 1728, 625, 1, 313, vxVideoScan576x720, vxFrameStructInterlace,
     "25 Hz 625 line", "625i25", {7, 23}, {8, 22}, {23, 311}, {320, 336}, {321, 335}, {336, 624},
     1, 313, 1},
    {vxFldRate5994, vxFrmRate2997, 2200, 1125, 1, 564, vxVideoScan1080x1920, vxFrameStructInterlace,
     "29.97 Hz 1125 line", "1080i2997", {9, 21}, {9, 21}, {21, 561}, {572, 584}, {572, 584},
     {584, 1124}, 2, 563, 1},
    {vxFldRate50, vxFrmRate25, 2640, 1125, 1, 564, vxVideoScan1080x1920, vxFrameStructInterlace,
     "25 Hz 1125 line", "1080i25", {9, 21}, {9, 21}, {21, 561}, {572, 584}, {572, 584},
     {584, 1124}, 2, 563, 1},
    {vxFldRate5994, vxFrmRate5994, 1650, 750, 1, 1, vxVideoScan720x1280, vxFrameStructProgressive,
     "59.94 Hz 750 line", "720p5994", {9, 26}, {9, 26}, {26, 746}, {0, 0}, {0, 0}, {0, 0}, 2, 0, 2},
    {vxFldRate50, vxFrmRate50, 1980, 750, 1, 1, vxVideoScan720x1280, vxFrameStructProgressive,
     "50 Hz 750 line", "720p50", {9, 26}, {9, 26}, {26, 746}, {0, 0}, {0, 0}, {0, 0}, 2, 0, 2},
    {vxFldRate50, vxFrmRate50, 2640, 1125, 1, 1, vxVideoScan1080x1920, vxFrameStructProgressive,
     "50 Hz 1125 line", "1080p50", {7, 42}, {7, 42}, {42, 1122}, {0, 0}, {0, 0}, {0, 0}, 2, 0, 2},
    {vxFldRate5994, vxFrmRate5994, 2200, 1125, 1, 1, vxVideoScan1080x1920, vxFrameStructProgressive,
     "59.94 Hz 1125 line", "1080p5994", {7, 42}, {7, 42}, {42, 1122}, {0, 0}, {0, 0}, {0, 0}, 2,
     0, 2},
    {vxFldRate5994, vxFrmRate5994, 1716, 525, 1, 1, vxVideoScan480x720, vxFrameStructProgressive,
     "59.94 Hz 525 line", "486p5994", {7, 40}, {7, 40}, {40, 526}, {0, 0}, {0, 0}, {0, 0}, 1, 0, 2},
    {vxFldRate50, vxFrmRate50, 1728, 625, 1, 1, vxVideoScan576x720, vxFrameStructProgressive,
     "50 Hz 625 line", "576p50", {7, 43}, {7, 43}, {44, 620}, {0, 0}, {0, 0}, {0, 0}, 1, 0, 2},
    {vxFldRate5994, vxFrmRate2997, 2200, 1125, 1, 564, vxVideoScan1080x1920, vxFrameStructInterlace,
     "29.97 Hz 1125 line psf", "1080psf2997", {9, 21}, {9, 21}, {21, 561}, {572, 584}, {572, 584},
     {584, 1124}, 2, 563, 2},
    {vxFldRate50, vxFrmRate25, 2640, 1125, 1, 564, vxVideoScan1080x1920, vxFrameStructInterlace,
     "25 Hz 1125 line psf", "1080psf25", {9, 21}, {9, 21}, {21, 561}, {572, 584}, {572, 584},
     {584, 1124}, 2, 563, 2},
};

// Indexed by the VxFrameRate value. The field count decides what counts as progressive: 24Hz is
// listed with two fields, so isProgressive is false for it, and so is the unknown row.
VxFrmRateDesc const gFrmRateDesc[7] = {
    {"?Hz", mpegFrameRateForbidden, vxFldRateInvalid, 2, 0, 0, 0},
    {"24Hz", mpegFrameRate24, vxFldRate24, 2, 1365333, 332, 334},
    {"25Hz", mpegFrameRate25, vxFldRate50, 2, 1310720, 319, 321},
    {"29.97Hz", mpegFrameRate2997, vxFldRate5994, 2, 1093358, 266, 268},
    {"30Hz", mpegFrameRate30, vxFldRate60, 2, 1092266, 265, 268},
    {"50Hz", mpegFrameRate50, vxFldRate50, 1, 655360, 159, 161},
    {"59.94Hz", mpegFrameRate5994, vxFldRate5994, 1, 546679, 132, 134},
};

// The frame rate in each row is the one with two fields per frame, so 50Hz leads to vxFrmRate25.
// Periods are whole microseconds, rounded: 1000000 / 24 = 41666.7 is stored as 41667.
VxFldRateDesc const gFldRateDesc[5] = {
    {"?Hz", vxFrmRateInvalid, 0, 0},
    {"24Hz", vxFrmRate24, 2000, 41667},
    {"50Hz", vxFrmRate25, 1920, 20000},
    {"59.94Hz", vxFrmRate2997, 1602, 16683},
    {"60Hz", vxFrmRate30, 1600, 16667},
};

// Indexed by the MPEG frame rate code. The whole-number rate is rounded up for the 1001-based
// rates, so 29.97 and 30 both read 30 and only the float tells them apart.
VxMpegFrmRateDesc const gMpegFrmRateDesc[9] = {
    {0.0f, 0, 0},
    {static_cast<float>(24000.0 / 1001.0), 24, 0},
    {24.0f, 24, 0},
    {25.0f, 25, 0},
    {static_cast<float>(30000.0 / 1001.0), 30, 0},
    {30.0f, 30, 0},
    {50.0f, 50, 1},
    {static_cast<float>(60000.0 / 1001.0), 60, 1},
    {60.0f, 60, 1},
};

// Code 1, the 23.976 rate, has no VxFrameRate and maps to invalid. Code 8, the 60 rate, lies past
// the end, and toFrameRate answers it the same way.
VxFrameRate const gVxFrmRateFromMpeg[8] = {
    vxFrmRateInvalid, vxFrmRateInvalid, vxFrmRate24, vxFrmRate25,
    vxFrmRate2997,    vxFrmRate30,      vxFrmRate50, vxFrmRate5994,
};

// The unknown row has zero lines and pixels but a ratio of 1.0, so a bad scan still gives a ratio
// that can be multiplied or divided by.
VxVideoScanDesc const gVideoScanDesc[5] = {
    {"?", 0, 0, 1.0},
    {"1080x1920", 1080, 1920, 1.0},
    {"720x1280", 720, 1280, 1.0},
    {"480x720", 480, 720, 1.1111},
    {"576x720", 576, 720, 0.9375},
};

namespace {

// The array bound is deduced from the argument, so the range tests below follow a table when rows
// are added. A plain pointer does not compile here.
template <class T, unsigned N>
constexpr unsigned rows(T const (&)[N]) { return N; }

// A bad format is logged and answered with row 0, whose numbers are zero and whose line pairs are
// empty. The queries below rely on that and have no range test of their own.
VxVidFmtDesc const& getVidFmtDescriptor(VxVideoFormat fmt) {
  if (fmt < rows(gVidFmtDesc)) return gVidFmtDesc[fmt];
  errorMsg("%s: bad fmt %d\n", "getVidFmtDescriptor", static_cast<int>(fmt));
  return gVidFmtDesc[0];
}

VxFrmRateDesc const& getFrameRateDescriptor(VxFrameRate rate) {
  if (rate < rows(gFrmRateDesc)) return gFrmRateDesc[rate];
  errorMsg("%s: bad frmRate %d\n", "getFrameRateDescriptor", static_cast<int>(rate));
  return gFrmRateDesc[0];
}

// The row used for a bad rate has a period of 0, which msecToFields must catch before it divides.
VxFldRateDesc const& getFieldRateDescriptor(VxFieldRate rate) {
  if (rate < rows(gFldRateDesc)) return gFldRateDesc[rate];
  errorMsg("%s: bad fldRate %d\n", "getFieldRateDescriptor", static_cast<int>(rate));
  return gFldRateDesc[0];
}

VxVideoScanDesc const& getVideoScanDescriptor(VxVideoScan scan) {
  if (scan < rows(gVideoScanDesc)) return gVideoScanDesc[scan];
  errorMsg("%s: bad vidScan %#x\n", "getVideoScanDescriptor", static_cast<unsigned>(scan));
  return gVideoScanDesc[0];
}

VxMpegFrmRateDesc const& getDescriptor(MpegFrameRate rate) {
  if (rate < rows(gMpegFrmRateDesc)) return gMpegFrmRateDesc[rate];
  errorMsg("%s: bad frmRate %#x\n", "getDescriptor", static_cast<unsigned>(rate));
  return gMpegFrmRateDesc[0];
}

// Bits lo .. hi-1 of a 64-bit mask.
unsigned long long bitRange(unsigned lo, unsigned hi) {
  // Shifting a 64-bit value by 64 or more is undefined, so higher lines are cut off. For example,
  // the range 10 to 23 sets bits 10 to 22 and gives 0x7FFC00.
  if (hi > 64) hi = 64;
  unsigned long long mask = 0;
  for (unsigned b = lo; b < hi; ++b) mask |= 1ull << b;
  return mask;
}

unsigned long long pairMask(VxVidLineDesc const& d) {
  return d.IsValid() ? bitRange(d.start, d.stop) : 0;
}

// The stop value is passed on as stored, one past the last line. Either pointer may be null, and
// neither output is written when the format has no such lines.
bool linePair(VxVidLineDesc const& d, unsigned* start, unsigned* stop) {
  if (!d.IsValid()) return false;
  if (start) *start = d.start;
  if (stop) *stop = d.stop;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// C-linkage queries

VxFrameRate getFrameRate(VxFieldRate rate, VxFrameStruct fs) {
  // The field rate alone is ambiguous: 50 fields are 25 interlaced frames or 50 progressive ones.
  // Pairs without a case here, such as 24 with interlace, give invalid without a log line.
  if (fs == vxFrameStructInterlace) {
    switch (rate) {
      case vxFldRate50: return vxFrmRate25;
      case vxFldRate5994: return vxFrmRate2997;
      case vxFldRate60: return vxFrmRate30;
      default: return vxFrmRateInvalid;
    }
  }
  if (fs == vxFrameStructProgressive) {
    switch (rate) {
      case vxFldRate24: return vxFrmRate24;
      case vxFldRate50: return vxFrmRate50;
      case vxFldRate5994: return vxFrmRate5994;
      default: return vxFrmRateInvalid;
    }
  }
  return vxFrmRateInvalid;
}

VxVideoScan activeLinesToVideoScan(unsigned lines) {
  // Coded heights with extra lines map to the scan they belong to: 486 and 512 go with 480, 608
  // with 576. 1088 is 1080 rounded up to a multiple of 16, as macroblock coding needs.
  switch (lines) {
    case 480:
    case 486:
    case 512: return vxVideoScan480x720;
    case 576:
    case 608: return vxVideoScan576x720;
    case 720: return vxVideoScan720x1280;
    case 1080:
    case 1088: return vxVideoScan1080x1920;
  }
  errorMsg("%s: invalid active lines, %d\n", "activeLinesToVideoScan", static_cast<int>(lines));
  return vxVideoScanInvalid;
}

// This assumes two fields per frame, so 50 fields give 25 frames. The overload that takes a field
// count can also return the progressive rates.
VxFrameRate fieldRateToFrameRate(VxFieldRate rate) { return getFieldRateDescriptor(rate).frameRate; }
// Rates 25 and 50 both come from 50 fields, so converting to a field rate and back does not
// restore a progressive rate.
VxFieldRate frameRateToFieldRate(VxFrameRate rate) { return getFrameRateDescriptor(rate).fieldRate; }
VxFrameStruct getVidFmtFrameStruct(VxVideoFormat fmt) { return getVidFmtDescriptor(fmt).frameStruct; }
VxVideoScan getVidFmtVideoScan(VxVideoFormat fmt) { return getVidFmtDescriptor(fmt).videoScan; }

bool getVidFmtVancLines(VxVideoFormat fmt, VxFieldId field, unsigned* start, unsigned* stop) {
  VxVidFmtDesc const& d = getVidFmtDescriptor(fmt);
  // Any field value other than vxField1 selects field 2. Progressive formats have no second field,
  // so asking for it returns false.
  return linePair(field == vxField1 ? d.f1Vanc : d.f2Vanc, start, stop);
}

bool getVidFmtVbiLines(VxVideoFormat fmt, VxFieldId field, unsigned* start, unsigned* stop) {
  VxVidFmtDesc const& d = getVidFmtDescriptor(fmt);
  return linePair(field == vxField1 ? d.f1Vbi : d.f2Vbi, start, stop);
}

unsigned long long getVidFmtVancLineMask(VxVideoFormat fmt) { return pairMask(getVidFmtDescriptor(fmt).f1Vanc); }
unsigned long long getVidFmtVbiLineMask(VxVideoFormat fmt) { return pairMask(getVidFmtDescriptor(fmt).f1Vbi); }

unsigned long long getVidFmtInactLineMask(VxVideoFormat fmt) {
  VxVidLineDesc const& active = getVidFmtDescriptor(fmt).f1Active;
  return active.IsValid() ? bitRange(1, active.start) : 0;
}

double getVideoScanPixelAspectRatio(VxVideoScan scan) { return getVideoScanDescriptor(scan).pixelAspectRatio; }
unsigned getVideoScanActivePixels(VxVideoScan scan) { return getVideoScanDescriptor(scan).activePixels; }
unsigned getVideoScanActiveLines(VxVideoScan scan) { return getVideoScanDescriptor(scan).activeLines; }
// The size comes from the scan table, not from the format row. A bad format ends up at the invalid
// scan and gives 0.
unsigned getVidFmtActivePixels(VxVideoFormat fmt) { return getVideoScanActivePixels(getVidFmtVideoScan(fmt)); }
unsigned getVidFmtActiveLinesPerFrame(VxVideoFormat fmt) {
  return getVideoScanActiveLines(getVidFmtVideoScan(fmt));
}

// ---------------------------------------------------------------------------
// Video formats

char const* getName(VxVideoFormat fmt) { return getVidFmtDescriptor(fmt).longName; }
char const* getVidFmtString(VxVideoFormat fmt) { return getVidFmtDescriptor(fmt).longName; }
char const* getVidFmtName(VxVideoFormat fmt) { return getVidFmtDescriptor(fmt).shortName; }
VxFieldRate getVidFmtFieldRate(VxVideoFormat fmt) { return getVidFmtDescriptor(fmt).fieldRate; }
VxFrameRate getVidFmtFrameRate(VxVideoFormat fmt) { return getVidFmtDescriptor(fmt).frameRate; }
MpegFrameRate getVidFmtMpegFrameRate(VxVideoFormat fmt) { return toMpegFrameRate(getVidFmtFrameRate(fmt)); }
unsigned getVidFmtSamplesPerLine(VxVideoFormat fmt) { return getVidFmtDescriptor(fmt).samplesPerLine; }
unsigned getVidFmtLinesPerFrame(VxVideoFormat fmt) { return getVidFmtDescriptor(fmt).linesPerFrame; }
unsigned getVidFmtField1FirstLine(VxVideoFormat fmt) { return getVidFmtDescriptor(fmt).field1FirstLine; }
unsigned getVidFmtField2FirstLine(VxVideoFormat fmt) { return getVidFmtDescriptor(fmt).field2FirstLine; }
// The invalid row is neither high nor standard definition, so a false answer here does not imply
// isStdDef.
bool isHiDef(VxVideoFormat fmt) { return getVidFmtDescriptor(fmt).definition == 2; }
bool isStdDef(VxVideoFormat fmt) { return getVidFmtDescriptor(fmt).definition == 1; }
// The psf formats are stored with an interlaced structure and two sets of field lines but are
// shown progressively, so this is true for them while isProgressive is false.
bool isProgressiveDisplay(VxVideoFormat fmt) { return getVidFmtDescriptor(fmt).displayScan == 2; }

bool isProgressive(VxVideoFormat fmt) {
  VxVidFmtDesc const& d = getVidFmtDescriptor(fmt);
  // Progressive is read from the line pairs: field 1 has VBI lines and field 2 has none. The first
  // half of the test rules out the invalid row, which has neither.
  return d.f1Vbi.IsValid() && !d.f2Vbi.IsValid();
}

bool isSupportedSdiFormat(VxVideoFormat fmt) {
  // The range depends on the order of the formats. It leaves out 486p5994 and 576p50, which sit
  // between 1080p5994 and the psf formats, so the latter are named one by one.
  return (fmt >= vxVidFmt525i2997 && fmt <= vxVidFmt1080p5994) || fmt == vxVidFmt1080psf2997 ||
         fmt == vxVidFmt1080psf25;
}

bool getVidFmtActiveLines(VxVideoFormat fmt, VxFieldId field, unsigned* start, unsigned* stop) {
  VxVidFmtDesc const& d = getVidFmtDescriptor(fmt);
  return linePair(field == vxField1 ? d.f1Active : d.f2Active, start, stop);
}

bool isLineInField1(VxVideoFormat fmt, unsigned line) {
  VxVidFmtDesc const& d = getVidFmtDescriptor(fmt);
  return d.frameStruct == vxFrameStructProgressive ||
         (d.field1FirstLine <= line && line < d.field2FirstLine);
}

unsigned getFieldLineNumber(VxVideoFormat fmt, unsigned frameLine, VxFieldId* field) {
  unsigned offset = getVidFmtDescriptor(fmt).field2Offset;
  if (offset != 0 && frameLine > offset) {
    if (field) *field = vxField2;
    return frameLine - offset;
  }
  if (field) *field = vxField1;
  return frameLine;
}

unsigned getFrameLineNumber(VxVideoFormat fmt, VxFieldId field, unsigned fieldLine) {
  VxVidFmtDesc const& d = getVidFmtDescriptor(fmt);
  // The result 0 means there is no such line, which works because lines count from 1. A
  // progressive format returns field 1 lines unchanged, without comparing them with the frame
  // height.
  if (field == vxField1) return (d.field2Offset == 0 || fieldLine <= d.field2Offset) ? fieldLine : 0;
  if (field == vxField2) {
    if (!d.f2Vbi.IsValid()) return 0;
    unsigned line = fieldLine + d.field2Offset;
    return line <= d.linesPerFrame ? line : 0;
  }
  return 0;
}

bool isFieldOnTop(VxVideoFormat fmt, VxFieldId field) {
  VxVidFmtDesc const& d = getVidFmtDescriptor(fmt);
  // Taking off the offset puts both active starts on the same field numbering. For 1080i2997 that
  // is 584 - 563 = 21 against 21, and a tie counts as field 1 on top.
  uint32_t f2Start = static_cast<uint32_t>(d.f2Active.start) - d.field2Offset;
  bool field1OnTop = d.f1Active.start <= f2Start;
  return field1OnTop == (field == vxField1);
}

bool isValidAncLine(VxVideoFormat fmt, unsigned line) {
  VxVidFmtDesc const& d = getVidFmtDescriptor(fmt);
  unsigned start = d.f1Active.IsValid() ? d.f1Active.start : 0;
  unsigned stop = d.f1Active.IsValid() ? d.f1Active.stop : 0;
  bool outsideActive = line < start || line > stop;
  if (d.frameStruct == vxFrameStructProgressive)
    return d.field1FirstLine <= line && line <= d.linesPerFrame && outsideActive;
  // For interlaced formats only the field 1 range can qualify. The invalid format fails for every
  // line, because its field2FirstLine is 0.
  return d.field1FirstLine <= line && line < d.field2FirstLine && outsideActive;
}

// ---------------------------------------------------------------------------
// Frame rates

char const* getName(VxFrameRate rate) { return getFrameRateDescriptor(rate).name; }
char const* getFrameRateName(VxFrameRate rate) { return getFrameRateDescriptor(rate).name; }
MpegFrameRate toMpegFrameRate(VxFrameRate rate) { return getFrameRateDescriptor(rate).mpegRate; }
// The float rate is kept in the MPEG table alone, so the rate is first turned into its MPEG code.
float toFloatFrameRate(VxFrameRate rate) { return toFloatFrameRate(toMpegFrameRate(rate)); }
unsigned getFieldsPerFrame(VxFrameRate rate) { return getFrameRateDescriptor(rate).fieldsPerFrame; }
bool isProgressive(VxFrameRate rate) { return getFieldsPerFrame(rate) == 1; }

VxFrameStruct frameRateToFrameStruct(VxFrameRate rate) {
  // Everything that does not have one field per frame counts as interlaced, including 24Hz and a
  // bad rate.
  return getFieldsPerFrame(rate) == 1 ? vxFrameStructProgressive : vxFrameStructInterlace;
}

unsigned getCycleCountDiff(VxFrameRate rate) { return getFrameRateDescriptor(rate).cycleCountDiff; }
unsigned getMinFwCycPerFrame(VxFrameRate rate) { return getFrameRateDescriptor(rate).minFwCycPerFrame; }
unsigned getMaxFwCycPerFrame(VxFrameRate rate) { return getFrameRateDescriptor(rate).maxFwCycPerFrame; }

unsigned framesToMsec(unsigned frames, VxFrameRate rate) {
  VxFrmRateDesc const& d = getFrameRateDescriptor(rate);
  // Going through fields applies the rounding once, to the total. Ten frames at 25Hz are 20 fields
  // of 20000 microseconds, which makes 400 ms.
  return fieldsToMsec(frames * d.fieldsPerFrame, d.fieldRate);
}

bool isPsf(VxFrameRate rate, VxFrameStruct fs) {
  // These are the rates that otherwise belong to interlaced video; a progressive structure at one
  // of them means the frame is carried as two segments.
  return (rate == vxFrmRate25 || rate == vxFrmRate2997 || rate == vxFrmRate30) &&
         fs == vxFrameStructProgressive;
}

// ---------------------------------------------------------------------------
// Field rates

char const* getName(VxFieldRate rate) { return getFieldRateDescriptor(rate).name; }
char const* getFldRateName(VxFieldRate rate) { return getFieldRateDescriptor(rate).name; }
VxFrameRate toFrameRate(VxFieldRate rate) { return getFieldRateDescriptor(rate).frameRate; }
// The rate passes through the two-field frame rate, so a field rate of 50 gives 25.0, not 50.0.
float toFloatFrameRate(VxFieldRate rate) { return toFloatFrameRate(toFrameRate(rate)); }
unsigned getCycleCountDiff(VxFieldRate rate) { return getCycleCountDiff(toFrameRate(rate)); }
unsigned maxAudioSamplesPerFrame(VxFieldRate rate) { return getFieldRateDescriptor(rate).maxAudioSamplesPerFrame; }

unsigned msecToFields(unsigned ms, VxFieldRate rate) {
  uint32_t p = getFieldRateDescriptor(rate).fieldPeriodUs;
  if (p == 0) return 0;  // no period, no fields
  // Beyond this limit the product could leave 32 bits, so the division comes first. That rounds
  // down to a multiple of 1000 fields: 5000000 ms at 50Hz is 250 * 1000 = 250000.
  if (ms > 4194966u) return (ms / p) * 1000u;
  // Adding the period less one rounds up, so a started field counts in full. At 59.94Hz, 17 ms
  // gives (17000 + 16682) / 16683 = 2.
  return (ms * 1000u + p - 1u) / p;
}

unsigned fieldsToMsec(unsigned fields, VxFieldRate rate) {
  uint32_t p = getFieldRateDescriptor(rate).fieldPeriodUs;
  // For large counts the period is first rounded to whole milliseconds to avoid overflow, which
  // costs accuracy: 50000 fields at 59.94Hz give 50000 * 17 = 850000, where the exact period would
  // give 834150.
  if (fields > 42948u) return fields * ((p + 500u) / 1000u);
  // The added 500 rounds to the nearest millisecond, so one field at 59.94Hz, 16683 microseconds,
  // gives 17. With the longest period in the table, 41667, the product stays below 1.8 billion at
  // the limit above.
  return (fields * p + 500u) / 1000u;
}

// This counts two fields for every frame, whatever the format. Ten frames at a field rate of 50
// take 400 ms here, while the overload for vxFrmRate50 counts one field per frame and gives 200
// ms.
unsigned framesToMsec(unsigned frames, VxFieldRate rate) { return fieldsToMsec(frames * 2u, rate); }

VxFrameRate fieldRateToFrameRate(VxFieldRate rate, unsigned fieldsPerFrame) {
  switch (rate) {
    case vxFldRate24: return vxFrmRate24;
    // Only a field count of exactly 1 selects the progressive rate; any other value, 0 included,
    // gives the interlaced one. The 24 rate ignores the count.
    case vxFldRate50: return fieldsPerFrame == 1 ? vxFrmRate50 : vxFrmRate25;
    case vxFldRate5994: return fieldsPerFrame == 1 ? vxFrmRate5994 : vxFrmRate2997;
    case vxFldRate60: return fieldsPerFrame == 1 ? vxFrmRate60 : vxFrmRate30;
    default: return vxFrmRateInvalid;
  }
}

// ---------------------------------------------------------------------------
// MPEG frame rate codes

VxFrameRate toFrameRate(MpegFrameRate rate) {
  return rate < rows(gVxFrmRateFromMpeg) ? gVxFrmRateFromMpeg[rate] : vxFrmRateInvalid;
}
float toFloatFrameRate(MpegFrameRate rate) { return getDescriptor(rate).rate; }
unsigned toUintFrameRate(MpegFrameRate rate) { return getDescriptor(rate).uintRate; }
bool isProgressive(MpegFrameRate rate) { return getDescriptor(rate).progressive != 0; }
bool isProgressiveDisplay(MpegFrameRate rate) { return getDescriptor(rate).progressive != 0; }

// ---------------------------------------------------------------------------
// Scans and names

char const* getName(VxVideoScan scan) { return getVideoScanDescriptor(scan).name; }

// A stored invalid structure reads "invalid", while a value outside the known ones reads
// "undefined", so the two can be told apart in a log.
char const* getName(VxFrameStruct fs) {
  switch (fs) {
    case vxFrameStructInvalid: return "invalid";
    case vxFrameStructInterlace: return "interlace";
    case vxFrameStructProgressive: return "progressive";
  }
  return "undefined";
}

char const* getName(AvcChromaFormat c) {
  switch (static_cast<uint32_t>(c)) {
    case 1: return "4:2:0";
    case 2: return "4:2:2";
    case 3: return "4:4:4";
    case 4: return "4:1:1";
    case 255: return "AutoChroma";
  }
  return "InvalidChroma";
}

// The cast reuses the AVC names, which requires both enums to number the chroma formats alike.
char const* getName(MpegChromaFormat c) { return getName(static_cast<AvcChromaFormat>(c)); }

VxVideoFormat getVidFmt(VxVideoScan scan, VxFrameStruct fs, VxFieldRate rate) {
  for (unsigned i = 0; i < rows(gVidFmtDesc); ++i) {
    VxVidFmtDesc const& d = gVidFmtDesc[i];
    // The first match wins. The psf rows have the same scan, structure and field rate as the 1080i
    // rows above them, so this search returns the 1080i format and never a psf one. Three invalid
    // arguments match row 0 and are not logged.
    if (d.videoScan == scan && d.frameStruct == fs && d.fieldRate == rate) return static_cast<VxVideoFormat>(i);
  }
  errorMsg("%s: no fmt for scan %#x frm %#x rate %#x\n", "getVidFmt", static_cast<unsigned>(scan),
           static_cast<unsigned>(fs), static_cast<unsigned>(rate));
  return vxVidFmtInvalid;
}

VxVideoFormat getVidFmtByName(char const* name, VxFieldRate rate) {
  if (!name) return vxVidFmtInvalid;
  bool sd = strcasecmp(name, "sd") == 0;
  size_t len = std::strlen(name);
  for (unsigned i = 0; i < rows(gVidFmtDesc); ++i) {
    VxVidFmtDesc const& d = gVidFmtDesc[i];
    if (!d.shortName) continue;
    // A full short name matches whatever rate is passed in. The looser matches below need the rate
    // to agree, since "1080" or "sd" alone fits several formats.
    bool match = strcasecmp(d.shortName, name) == 0;
    if (!match && d.fieldRate == rate)
      match = (sd && d.definition == 1) || (len > 0 && strncasecmp(name, d.shortName, len) == 0);
    // The earliest matching row is taken, so table order settles ties: "1080" at a field rate of
    // 50 gives 1080i25, while "1080p" passes over it and gives 1080p50. An empty name would be a
    // prefix of every row, hence the length test.
    if (match) return static_cast<VxVideoFormat>(i);
  }
  return vxVidFmtInvalid;
}

unsigned nsecToClocks(VxVideoFormat fmt, int nsec) {
  // The product needs 64 bits: 40000000 ns times 7425 is far beyond an int.
  long long n = nsec;
  switch (fmt) {
    case vxVidFmt525i2997:
    // A 27 MHz clock ticks 27 times in 1000 ns. A frame of 33366667 ns gives 900900 clocks, which
    // is the 1716 samples times 525 lines of 525i2997.
    case vxVidFmt625i25: return static_cast<unsigned>(n * 27 / 1000);
    case vxVidFmt1080i2997:
    case vxVidFmt720p5994:
    case vxVidFmt1080p5994:
    // The clock here is 74.25 MHz divided by 1.001, written as whole numbers so that no floating
    // point rounding enters. One millisecond gives 74175 clocks, against 74250 at the undivided
    // rate below.
    case vxVidFmt1080psf2997: return static_cast<unsigned>(n * 7425 / 100100);
    case vxVidFmt1080i25:
    case vxVidFmt720p50:
    case vxVidFmt1080p50:
    // At 74.25 MHz, 40 ms gives 2970000 clocks, the 2640 samples times 1125 lines of a 1080i25
    // frame.
    case vxVidFmt1080psf25: return static_cast<unsigned>(n * 7425 / 100000);
    // Formats without a case, 486p5994 and 576p50 among them, give 0, the same as a time too short
    // for one clock.
    default: return 0;
  }
}

unsigned clocksToNsecs(VxVideoFormat fmt, int clocks) {
  // This inverts nsecToClocks, but both directions drop the fraction, so a round trip can lose a
  // clock: 1 clock at 27 MHz becomes 37 ns, and 37 * 27 / 1000 gives 0.
  long long c = clocks;
  switch (fmt) {
    case vxVidFmt525i2997:
    case vxVidFmt625i25: return static_cast<unsigned>(c * 1000 / 27);
    case vxVidFmt1080i2997:
    case vxVidFmt720p5994:
    case vxVidFmt1080p5994:
    case vxVidFmt1080psf2997: return static_cast<unsigned>(c * 100100 / 7425);
    case vxVidFmt1080i25:
    case vxVidFmt720p50:
    case vxVidFmt1080p50:
    case vxVidFmt1080psf25: return static_cast<unsigned>(c * 100000 / 7425);
    default: return 0;
  }
}
