// Broadcast video timing: video formats, frame and field rates, scans and
// frame structures, with constant descriptor tables and pure lookups over
// them (line ranges and masks per field, clock and time conversions, names).
//
// Every query reads its row through a guarded accessor: an out-of-range key
// is logged and answered from row 0 (zeros, "Invalid", "?Hz" or "?").
#pragma once

#include <cstdint>

enum VxVideoFormat : uint32_t {
  vxVidFmtInvalid = 0,
  vxVidFmt525i2997 = 1,
  vxVidFmt625i25 = 2,
  vxVidFmt1080i2997 = 3,
  vxVidFmt1080i25 = 4,
  vxVidFmt720p5994 = 5,
  vxVidFmt720p50 = 6,
  vxVidFmt1080p50 = 7,
  vxVidFmt1080p5994 = 8,
  vxVidFmt486p5994 = 9,
  vxVidFmt576p50 = 10,
  vxVidFmt1080psf2997 = 11,
  vxVidFmt1080psf25 = 12,
};

// vxFrmRate60 exists as a value but has no descriptor row.
enum VxFrameRate : uint32_t {
  vxFrmRateInvalid = 0,
  vxFrmRate24 = 1,
  vxFrmRate25 = 2,
  vxFrmRate2997 = 3,
  vxFrmRate30 = 4,
  vxFrmRate50 = 5,
  vxFrmRate5994 = 6,
  vxFrmRate60 = 7,
  // No descriptor row either: the AVC editor's rate of 24000/1001 ticks.
  vxFrmRate23976 = 8,
};

// The 24 Hz "field" rate is a whole-frame rate.
enum VxFieldRate : uint32_t {
  vxFldRateInvalid = 0,
  vxFldRate24 = 1,
  vxFldRate50 = 2,
  vxFldRate5994 = 3,
  vxFldRate60 = 4,
};

enum VxFieldId : uint32_t {
  vxFieldBoth = 0,
  vxField1 = 1,
  vxField2 = 2,
};

enum VxVideoScan : uint32_t {
  vxVideoScanInvalid = 0,
  vxVideoScan1080x1920 = 1,
  vxVideoScan720x1280 = 2,
  vxVideoScan480x720 = 3,
  vxVideoScan576x720 = 4,
};

// The display aspect ratio of a picture.
enum VxVideoAspectRatio : uint32_t {
  vxAspectRatioNone = 0,
  vxAspectRatio4x3 = 1,
  vxAspectRatio16x9 = 2,
  vxAspectRatioOther = 3,
};

enum VxFrameStruct : uint32_t {
  vxFrameStructInvalid = 0,
  vxFrameStructInterlace = 1,
  vxFrameStructProgressive = 2,
};

// The ISO/IEC 13818-2 frame rate code.
enum MpegFrameRate : uint32_t {
  mpegFrameRateForbidden = 0,
  mpegFrameRate23976 = 1,
  mpegFrameRate24 = 2,
  mpegFrameRate25 = 3,
  mpegFrameRate2997 = 4,
  mpegFrameRate30 = 5,
  mpegFrameRate50 = 6,
  mpegFrameRate5994 = 7,
  mpegFrameRate60 = 8,
};

// Both chroma numberings are the same: 1 4:2:0, 2 4:2:2, 3 4:4:4, 4 4:1:1,
// 255 automatic.
enum AvcChromaFormat : uint32_t {
  avcChroma420 = 1,
  avcChroma422 = 2,
  avcChroma444 = 3,
  avcChroma411 = 4,
  avcChromaAuto = 255,
};
enum MpegChromaFormat : uint32_t {
  mpegChromaInvalid = 0,
  mpegChroma420 = 1,
  mpegChroma422 = 2,
  mpegChroma444 = 3,
  mpegChroma411 = 4,
  mpegChromaAuto = 255,
};

// A pair of frame line numbers; valid when both are non-zero.
struct VxVidLineDesc {
  uint16_t start;
  uint16_t stop;
  bool IsValid() const { return start != 0 && stop != 0; }
};

struct VxVidFmtDesc {
  VxFieldRate fieldRate;
  VxFrameRate frameRate;
  uint32_t samplesPerLine;
  uint32_t linesPerFrame;
  uint32_t field1FirstLine;
  uint32_t field2FirstLine;
  VxVideoScan videoScan;
  VxFrameStruct frameStruct;
  char const* longName;
  char const* shortName;
  VxVidLineDesc f1Vbi, f1Vanc, f1Active, f2Vbi, f2Vanc, f2Active;
  uint32_t definition;       // 1 standard, 2 high definition
  uint32_t field2Offset;     // frame line after which field 2 numbers its own
  uint8_t displayScan;       // 1 interlaced, 2 progressive display
};

struct VxFrmRateDesc {
  char const* name;
  MpegFrameRate mpegRate;
  VxFieldRate fieldRate;
  uint32_t fieldsPerFrame;
  uint32_t cycleCountDiff;   // half the frame period in ms, 16.16 fixed point
  uint32_t minFwCycPerFrame; // 125 us cycles
  uint32_t maxFwCycPerFrame;
};

struct VxFldRateDesc {
  char const* name;
  VxFrameRate frameRate;
  uint32_t maxAudioSamplesPerFrame;  // at 48 kHz
  uint32_t fieldPeriodUs;
};

struct VxMpegFrmRateDesc {
  float rate;
  uint32_t uintRate;         // rounded up
  uint8_t progressive;
};

struct VxVideoScanDesc {
  char const* name;
  uint32_t activeLines;
  uint32_t activePixels;
  double pixelAspectRatio;
};

extern VxVidFmtDesc const gVidFmtDesc[13];
extern VxFrmRateDesc const gFrmRateDesc[7];
extern VxFldRateDesc const gFldRateDesc[5];
extern VxMpegFrmRateDesc const gMpegFrmRateDesc[9];
extern VxFrameRate const gVxFrmRateFromMpeg[8];
extern VxVideoScanDesc const gVideoScanDesc[5];

extern "C" {
VxFrameRate getFrameRate(VxFieldRate rate, VxFrameStruct fs);
VxVideoScan activeLinesToVideoScan(unsigned lines);
VxFrameRate fieldRateToFrameRate(VxFieldRate rate);
VxFieldRate frameRateToFieldRate(VxFrameRate rate);
VxFrameStruct getVidFmtFrameStruct(VxVideoFormat fmt);
VxVideoScan getVidFmtVideoScan(VxVideoFormat fmt);
bool getVidFmtVancLines(VxVideoFormat fmt, VxFieldId field, unsigned* start, unsigned* stop);
unsigned long long getVidFmtVancLineMask(VxVideoFormat fmt);
bool getVidFmtVbiLines(VxVideoFormat fmt, VxFieldId field, unsigned* start, unsigned* stop);
unsigned long long getVidFmtVbiLineMask(VxVideoFormat fmt);
unsigned long long getVidFmtInactLineMask(VxVideoFormat fmt);
double getVideoScanPixelAspectRatio(VxVideoScan scan);
unsigned getVideoScanActivePixels(VxVideoScan scan);
unsigned getVideoScanActiveLines(VxVideoScan scan);
unsigned getVidFmtActivePixels(VxVideoFormat fmt);
unsigned getVidFmtActiveLinesPerFrame(VxVideoFormat fmt);
}

// Video formats.
char const* getName(VxVideoFormat fmt);            // long name
char const* getVidFmtString(VxVideoFormat fmt);    // long name
char const* getVidFmtName(VxVideoFormat fmt);      // short name
VxFieldRate getVidFmtFieldRate(VxVideoFormat fmt);
VxFrameRate getVidFmtFrameRate(VxVideoFormat fmt);
MpegFrameRate getVidFmtMpegFrameRate(VxVideoFormat fmt);
unsigned getVidFmtSamplesPerLine(VxVideoFormat fmt);
unsigned getVidFmtLinesPerFrame(VxVideoFormat fmt);
unsigned getVidFmtField1FirstLine(VxVideoFormat fmt);
unsigned getVidFmtField2FirstLine(VxVideoFormat fmt);
bool isHiDef(VxVideoFormat fmt);
bool isStdDef(VxVideoFormat fmt);
bool isProgressiveDisplay(VxVideoFormat fmt);
// Field 1 has VBI lines and field 2 has none: PsF formats are not.
bool isProgressive(VxVideoFormat fmt);
bool isSupportedSdiFormat(VxVideoFormat fmt);
bool getVidFmtActiveLines(VxVideoFormat fmt, VxFieldId field, unsigned* start, unsigned* stop);

// Line numbering.
bool isLineInField1(VxVideoFormat fmt, unsigned line);
unsigned getFieldLineNumber(VxVideoFormat fmt, unsigned frameLine, VxFieldId* field);
unsigned getFrameLineNumber(VxVideoFormat fmt, VxFieldId field, unsigned fieldLine);
bool isFieldOnTop(VxVideoFormat fmt, VxFieldId field);
// A field-1 line from the first line on (to the end of the frame for
// progressive formats) outside the active range, both ends included.
bool isValidAncLine(VxVideoFormat fmt, unsigned line);

// Frame rates.
char const* getName(VxFrameRate rate);
char const* getFrameRateName(VxFrameRate rate);
MpegFrameRate toMpegFrameRate(VxFrameRate rate);
float toFloatFrameRate(VxFrameRate rate);
unsigned getFieldsPerFrame(VxFrameRate rate);
bool isProgressive(VxFrameRate rate);
VxFrameStruct frameRateToFrameStruct(VxFrameRate rate);
unsigned getCycleCountDiff(VxFrameRate rate);
unsigned getMinFwCycPerFrame(VxFrameRate rate);
unsigned getMaxFwCycPerFrame(VxFrameRate rate);
unsigned framesToMsec(unsigned frames, VxFrameRate rate);
bool isPsf(VxFrameRate rate, VxFrameStruct fs);

// Field rates.
char const* getName(VxFieldRate rate);
char const* getFldRateName(VxFieldRate rate);
VxFrameRate toFrameRate(VxFieldRate rate);
float toFloatFrameRate(VxFieldRate rate);
unsigned getCycleCountDiff(VxFieldRate rate);
unsigned maxAudioSamplesPerFrame(VxFieldRate rate);
// Fields in ms milliseconds, rounded up; 0 for a rate without a period.
unsigned msecToFields(unsigned ms, VxFieldRate rate);
// Milliseconds of that many fields, rounded to the nearest.
unsigned fieldsToMsec(unsigned fields, VxFieldRate rate);
unsigned framesToMsec(unsigned frames, VxFieldRate rate);
VxFrameRate fieldRateToFrameRate(VxFieldRate rate, unsigned fieldsPerFrame);

// MPEG frame rate codes.
VxFrameRate toFrameRate(MpegFrameRate rate);
float toFloatFrameRate(MpegFrameRate rate);
unsigned toUintFrameRate(MpegFrameRate rate);
bool isProgressive(MpegFrameRate rate);
bool isProgressiveDisplay(MpegFrameRate rate);

// Video scans and names.
char const* getName(VxVideoScan scan);
char const* getName(VxFrameStruct fs);
char const* getName(AvcChromaFormat c);
char const* getName(MpegChromaFormat c);

// The first format with this scan, structure and field rate (never a PsF
// row); 0, logged, when none.
VxVideoFormat getVidFmt(VxVideoScan scan, VxFrameStruct fs, VxFieldRate rate);
// By short name ignoring case, by "sd", or by a prefix of a short name at
// the given field rate; 0 when none.
VxVideoFormat getVidFmtByName(char const* name, VxFieldRate rate);

// Sample clock conversions of the format's serial interface.
unsigned nsecToClocks(VxVideoFormat fmt, int nsec);
unsigned clocksToNsecs(VxVideoFormat fmt, int clocks);
