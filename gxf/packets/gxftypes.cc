// The GXF debug knobs and error subsystem, track details, GXF time, the
// string helpers and the message limiter.
#include "gxf/packets/gxftypes.h"

#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/messages.h"
#include "foundation/textutil.h"

namespace GxfTypes {

// Registered at load in this order: the two levels, the bit set, then the
// error subsystem.
DebuggerOn gxfDecodeDetail("gxfDecodeDetail", 0);
DebuggerOn gxfEncodeDetail("gxfEncodeDetail", 0);
// The names stand in the order of GxfDebugBit, from "errors" for bit 0 to the last for bit 10. A
// new bit needs its name at the matching place and a higher count.
DebuggerOn gxfDebug("gxfDebug", 11, "errors", "arrays", "decode", "duration", "find entry",
                    "index block", "add index", "scan", "packet use", "xml debug",
                    "dump xml tree (expensive)");
GxfOpSubsystem gxfOpSubsystem;

}  // namespace GxfTypes

namespace gxftypes_detail {

// Indexed directly by GxfOpSubsystem::Code, so the order must match that enumeration: entry 16,
// "can't converge", belongs to cantConverge. An insertion in only one of the two would shift the
// later names.
constexpr char const* kCodeNames[] = {
    "umf partial",
    "umf final",
    "premature eof",
    "internalInfo",
    "unexpected packet",
    "no packet found",
    "eof (info)",
    "internalError",
    "internalWarning",
    "badDecodeSize",
    "badDecodeData",
    "umf userdata (error)",
    "badEncodeSize",
    "badEncodeData",
    "unimplemented",
    "scan vetoed",
    "can't converge",
    "eof (error)",
    "eof (warning)",
    "no xml data",
    "xml tree is too large",
    "xml data may not be usable",
    "xml decode failed",
    "GXF does not currently support modifications to existing clips",
    "unsupported",
};
constexpr int kCodeCount = sizeof kCodeNames / sizeof kCodeNames[0];

// Seconds from 1601-01-01 to 1970-01-01, in microseconds.
constexpr long long kEpochDelta = 11644473600000000LL;

}  // namespace gxftypes_detail

namespace GxfTypes {

using namespace gxftypes_detail;

// ---- Errors ----------------------------------------------------------------

GxfOpSubsystem::GxfOpSubsystem() : decl_("gxf", &GxfOpSubsystem::getErrorName) {}

char const* GxfOpSubsystem::getErrorName(int code) {
  // The lower bound matters because code is signed and a negative one would index before the
  // table.
  if (code >= 0 && code < kCodeCount) return kCodeNames[code];
  return OpSubsystemDecl::getUnknownErrorName(code);
}

OpResult gxfError(int code, OpCodeLocation const& where, char const* text) {
  return OpResult(OpResult::ErrorType, code, gxfOpSubsystem, where, text);
}

void gxfReport(int code, OpCodeLocation const& where, char const* text) {
  gxfError(code, where, text).deliverNote(false);
}

// ---- Track details ---------------------------------------------------------

unsigned truncToUnsigned(double v) {
  // Converting a double outside the range of unsigned is undefined in C++, so both ends are
  // settled before the cast. Written as a negation because every comparison with NaN is false.
  if (!(v > 0)) return 0;   // NaN too
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<unsigned>(v);
}

unsigned timecodeFrameRate(double framesPerSecond) {
  constexpr double kMostTimecodeRate = 60;
  if (!(framesPerSecond > 0) || framesPerSecond > kMostTimecodeRate + 0.5) return 0;
  // Adding a half before truncating rounds to the nearest whole rate: 29.97 gives 30 and 23.976
  // gives 24.
  return truncToUnsigned(framesPerSecond + 0.5);
}

TrackDetail::TrackDetail()
    : trackNum(0),
      trackMediaType(static_cast<TrackMediaType>(0)),
      trackType(trackUnknown),
      umfTrackIndex(0),
      fieldStrideFloor(1),
      fieldStrideCeiling(1),
      fieldsPerPacket(0.0),
      fieldRate(0.0),
      bytesPerPacket(0),
      samplesPerPacket(0),
      samplesPerField(0),
      sequenceCoding(sequenceIntra) {}

TrackDetail::TrackDetail(unsigned char track, TrackMediaType media, unsigned char umfIndex, double rate,
                         double sampleRate, unsigned perPacket, unsigned bytes, SequenceCodingType coding)
    : trackNum(track),
      trackMediaType(media),
      trackType(getTrackType(media)),
      umfTrackIndex(umfIndex),
      fieldRate(rate),
      bytesPerPacket(bytes),
      samplesPerPacket(perPacket),
      samplesPerField(truncToUnsigned(sampleRate / rate + 0.5)),
      sequenceCoding(coding) {
  // Samples per packet divided by samples per field. 32768 samples at 48000 a second and 60 fields
  // a second make 40.96 fields, so the strides become 40 and 41 and samplesPerField is 800. With
  // equal rates the count is taken as it is, which avoids rounding and a division of zero by zero.
  fieldsPerPacket = sampleRate == rate ? perPacket : perPacket * rate / sampleRate;
  fieldStrideFloor = static_cast<uint16_t>(truncToUnsigned(fieldsPerPacket));
  fieldStrideCeiling = static_cast<uint16_t>(truncToUnsigned(std::ceil(fieldsPerPacket)));
}

void TrackDetail::toString(unsigned, FormatStr& s) const {
  s.format("trackNum=%u,trackMediaType=%s,trackType=%s,umfTrackIndex=%u,fldStrideFlr=%u,"
           "fldStrideCeiling=%u,bytesPerPkt=%u,samplesPerPkt=%u,samplesPerFld=%u,SeqCoding=%s",
           trackNum, getName(trackMediaType), getName(trackType), umfTrackIndex, fieldStrideFloor,
           fieldStrideCeiling, bytesPerPacket, samplesPerPacket, samplesPerField, getName(sequenceCoding));
}

unsigned TrackDetail::packetOfField(unsigned field) const {
  // Catches the 0.0 of a default TrackDetail as well as NaN; each field then counts as a packet of
  // its own.
  if (!(fieldsPerPacket > 0)) return field;
  return truncToUnsigned(field / fieldsPerPacket);
}

unsigned TrackDetail::firstFieldOfPacket(unsigned field) const {
  if (!(fieldsPerPacket > 0)) return field;
  // Packets can start between fields, so the start is rounded to the nearest field. With 40.96
  // fields a packet, field 100 lies in packet 2, which starts at 81.92 and gives field 82.
  return truncToUnsigned(packetOfField(field) * fieldsPerPacket + 0.5);
}

// ---- GXF time --------------------------------------------------------------

long long convertGxfTimeToPosixTime(long long t) { return t / 10 - kEpochDelta; }

AutoPtr<char> timeToString(unsigned long long t) {
  // Goes from 100 ns units to microseconds, then to whole seconds: 116444736000000000 becomes 0,
  // the start of 1970.
  time_t seconds = static_cast<time_t>(convertGxfTimeToPosixTime(static_cast<long long>(t)) / 1000000);
  char buf[64];
  // ctime_r writes into the caller's buffer, unlike ctime, whose static buffer is shared between
  // threads. It returns null for a time it cannot express.
  char const* text = ctime_r(&seconds, buf);
  if (!text) text = "null";
  size_t n = strlen(text);
  if (n && text[n - 1] == '\n') --n;
  // The text lies in the local buffer or in a literal, so the caller gets a heap copy that the
  // AutoPtr owns.
  char* out = new char[n + 1];
  memcpy(out, text, n);
  out[n] = '\0';
  return AutoPtr<char>(out);
}

// ---- Strings ---------------------------------------------------------------

std::string upperCase(std::string const& text) {
  std::string out(text);
  // toupper is undefined for negative values other than EOF, and a plain char above 127 can be
  // negative, hence the inner cast.
  for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

bool hasSubString(std::string const& text, std::string const& part) {
  // An empty part is found in every text, including an empty one.
  return upperCase(text).find(upperCase(part)) != std::string::npos;
}

int striCmp(char const* a, char const* b) { return stricmp(a, b); }

int strniCmp(char const* a, char const* b, unsigned long n) { return strnicmp(a, b, n); }

bool xmlStringCmp(unsigned char const* a, char const* b) {
  // Two null pointers do not count as equal either.
  if (!a || !b) return false;
  return stricmp(reinterpret_cast<char const*>(a), b) == 0;
}

// On overflow strtoull returns the largest value and sets errno, but success does not reset errno.
// A caller that must tell them apart calls clearLastError() before and getLastError() after.
unsigned long long strToUint64(char const* text, char** end, int base) { return strtoull(text, end, base); }

void strSplit(std::vector<std::string>& out, std::string const& text, std::string const& delim) {
  size_t start = 0;
  while (start < text.size()) {
    // An empty delimiter would match at start without advancing and loop forever, so the whole
    // text becomes one item.
    size_t at = delim.empty() ? std::string::npos : text.find(delim, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    // For "a,,b," split at "," the items are "a", "" and "b"; start then equals the size and the
    // loop ends without a trailing empty item.
    start = at + delim.size();
  }
}

int getLastError() { return errno; }

void clearLastError() { errno = 0; }

// ---- Diagnostics -----------------------------------------------------------

void GxfLocalMsgClamp::sendMessage(FormatStr const& text) {
  // sent_ stops at the limit, so it cannot wrap and let messages through again. Dropped messages
  // are not counted, and a limit of 0 silences the object.
  if (sent_ >= limit_) return;
  ++sent_;
  messageText(MsgError, text.get());
}

}  // namespace GxfTypes
