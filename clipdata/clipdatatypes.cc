/*
 * Turns the codes of the "ClipData" subsystem into results and texts, classifies data types by
 * table lookup, and moves timecode words between the caller's bytes and a VxTcData. Failures are
 * built by clipDataFail, which stamps each result with the id from getId; that id is declared
 * together with getErrorName, which maps a code to its text. The tables are constant, so the
 * lookups depend on nothing but their argument.
 */
#include "clipdata/clipdatatypes.h"

#include <cstdarg>

#include "foundation/formatstr.h"
#include "mediatimecode.h"

namespace {

char const kClipDataName[] = "ClipData";

// The texts of codes 1 to 11, by code.
constexpr char const* kClipDataTexts[] = {
    nullptr,
    "Buffer Too Small",
    "Clip Not Found",
    "Bad Data Type",
    "Bad Start Frame",
    "Too Many Frames",
    "No Video Track",
    "Bad Video Type",
    "Clip Protected",
    "Internal Error",
    "Access Frame Data Missing",
    "Access Frame Data Done",
};

// The types carried as neutral ancillary frames.
constexpr VxPlrClipDataType kNeutralFrameTypes[] = {
    vxPlrClipDataS436mVbi, vxPlrClipDataS436mAnc,   vxPlrClipDataVanc,
    vxPlrClipDataVbiLines, vxPlrClipDataAncPackets, vxPlrClipDataEmbeddedVbi,
};

struct RecordSize {
  VxPlrClipDataType type;
  unsigned size;
};

constexpr RecordSize kRecordSizes[] = {
    {vxPlrClipDataCcField1, 2},         {vxPlrClipDataCcField2, 2},
    {vxPlrClipDataCcBothFields, 4},     {vxPlrClipDataTimecode, 4},
    {vxPlrClipDataUserBits, 4},         {vxPlrClipDataTimecodeUserBits, 8},
    {vxPlrClipDataTcRecord, 8},         {vxPlrClipDataClipTimecode, 8},
    {vxPlrClipDataEssenceTimecode, 8},
};

// Shifting instead of copying memory keeps the layout the same on any host: 0x01020304 is stored
// as 04 03 02 01.
void putLe32(unsigned char* p, unsigned v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Each byte is widened to unsigned before its shift; left as an int, a top byte of 0x80 or more
// would be shifted into the sign bit.
unsigned getLe32(unsigned char const* p) {
  return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8 | static_cast<unsigned>(p[2]) << 16 |
         static_cast<unsigned>(p[3]) << 24;
}

}  // namespace

ClipDataOpSubsystem clipDataOpSubsystem;

// The names stand in the order of clipDataBits, so a new bit needs its name at the same position
// and the count of 13 raised.
DebuggerOn clipDataDebug("clipDataDebug", 13, "frame access", "debug read anc", "dv data debug", "dvShuffle",
                         "type1 dv vaux encode", "type3 dv vaux encode ", "mpeg data debug",
                         "show native ancillary data", "show vexmar data on read", "show vexmar data on write",
                         "use 4 byte frame headers", "proxy enable", "gxf data debug");

std::atomic<uint32_t> accessFrameDataDebug{0};

bool isNeutralFrameType(VxPlrClipDataType type) {
  for (VxPlrClipDataType t : kNeutralFrameTypes)
    if (t == type) return true;
  return false;
}

// The size is per frame: 10 frames of type 6 take 80 bytes. Test for 0 before multiplying, since
// it marks a type without a fixed size.
unsigned clipDataRecordSize(VxPlrClipDataType type) {
  for (RecordSize const& r : kRecordSizes)
    if (r.type == type) return r.size;
  return 0;
}

ClipDataOpSubsystem::ClipDataOpSubsystem() : decl_(kClipDataName, &ClipDataOpSubsystem::getErrorName) {}

OpSubsystem ClipDataOpSubsystem::getId() {
  // A second declaration of the name gives the same id, so this agrees
  // with the load-time instance whichever is built first.
  static OpSubsystemDecl const decl(kClipDataName, &ClipDataOpSubsystem::getErrorName);
  return decl.getId();
}

char const* ClipDataOpSubsystem::getErrorName(int code) {
  // Code 0 is turned away as well because its table entry is null; 12 and above lie past the
  // table's end.
  if (code > 0 && code < static_cast<int>(sizeof kClipDataTexts / sizeof kClipDataTexts[0]))
    return kClipDataTexts[code];
  return OpSubsystemDecl::getUnknownErrorName(code);
}

OpResult clipDataFail(ClipDataError code, char const* function, unsigned line, char const* format, ...) {
  // Without a format there is no text to build, so this branch leaves before the argument list is
  // started.
  if (!format)
    return OpResult(OpResult::ErrorType, static_cast<int>(code), ClipDataOpSubsystem::getId(),
                    OpCodeLocation("clipdata", function, line));
  FormatStr text;
  va_list args;
  va_start(args, format);
  text.vformat(format, args);
  va_end(args);
  return OpResult(OpResult::ErrorType, static_cast<int>(code), ClipDataOpSubsystem::getId(),
                  OpCodeLocation("clipdata", function, line), text.get());
}

void timecodeBufferIO(VxPlrClipDataType type, bool extract, unsigned char* place, VxTcData& tc) {
  // The place must have room for clipDataRecordSize(type) bytes: 4 in the first two cases, 8 in
  // the others.
  switch (type) {
    case vxPlrClipDataTimecode:
      if (extract) putLe32(place, tc.Timecode());
      else tc.InsertTimecode(getLe32(place));
      break;
    case vxPlrClipDataUserBits:
      if (extract) putLe32(place, tc.Userbits());
      else tc.InsertUserbits(getLe32(place));
      break;
    case vxPlrClipDataTimecodeUserBits:
      if (extract) {
        // The timecode word takes bytes 0 to 3 and the user bits bytes 4 to 7; insertion below
        // must read the same offsets.
        putLe32(place, tc.Timecode());
        putLe32(place + 4, tc.Userbits());
      } else {
        tc.InsertTimecode(getLe32(place));
        tc.InsertUserbits(getLe32(place + 4));
      }
      break;
    case vxPlrClipDataTcRecord:
    case vxPlrClipDataClipTimecode:
    case vxPlrClipDataEssenceTimecode:
      if (extract) {
        putLe32(place, tc.LowWord());
        putLe32(place + 4, tc.HighWord());
      } else {
        tc.SetLowWord(getLe32(place));
        tc.SetHighWord(getLe32(place + 4));
      }
      break;
    default:
      break;
  }
}
