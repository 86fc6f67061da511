// The server's debug variables, handle texts, call log and name tables.
#include "remote/remotelog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "remote/remotelocks.h"

// Holds the server's debug settings, the name tables and lock ranks, and formats the handles and
// lines of the call log. Callers index the tables by enumeration value and pass the names to
// debugLog, which writes only while "api calls" is on. handleToString and forgetHandleNumber share
// one map of handle numbers, guarded by its own mutex.
DebuggerOn remoteMediaApiDbg("remoteMediaApiDbg", 3, "api calls", "convert filenames", "validate");
DebuggerOn remoteMediaApiNumThreads("remoteMediaApiNumThreads", 5, DebuggerTypes::Init());
DebuggerOn remoteMediaApiHandleTimeout("remoteMediaApiHandleTimeout", 600, DebuggerTypes::Init());
DebuggerOn remoteMediaApiMaxConnections("remoteMediaApiMaxConnections", 64, DebuggerTypes::Init());
DebuggerOn remoteMediaApiRecordTimeout("remoteMediaApiRecordTimeout", 10, DebuggerTypes::Init());

namespace {

// Only the address is used: it marks the four ranks as belonging to one group.
int remoteLockDomain;

// The handle numbering of "validate" mode.
VexmarPosix::JMutex handleValidationMap_mutex;
std::map<uint32_t, int> handleValidationMap;
// Counts up and is never set back, so a handle that was forgotten and comes again gets a new
// number.
int nextHandleNumber = 1;

// Longest text of one call-log line; a longer one is cut.
constexpr size_t kMaxLogLine = 8192;

// The position is the enumeration value, so an entry must not be removed or moved. The "?" entries
// hold places 24 and 25 and keep jpeg2000 at 26.
char const* const kFileTypeNames[] = {
    "unknown", "dv",   "qt",     "mxf",   "mpegts",    "mpegps", "mpeg4",    "mpegv", "mpega1",
    "mpega2",  "mpega3", "hdcam", "rec601", "dnxhd",   "aiff",   "wave",     "wc3",   "vbi",
    "data",    "Aes3Audio", "null", "prores", "avc",   "mpeg1sys", "?",      "?",     "jpeg2000"};
char const* const kRateNames[] = {"invalid", "24Hz", "25Hz", "29.97Hz", "30Hz", "50Hz", "59.94Hz"};
char const* const kAccessModeNames[] = {"vxAccCreate", "vxAccTruncate", "vxAccReadOnly", "vxAccReadWrite"};
char const* const kWrapModeNames[] = {"vxWrapPreserve", "vxWrapEmbedded", "vxWrapDiscrete", "vxWrapReferenced",
                                      "vxWrapEmbeddedLowBitrate"};
char const* const kPropertyTypeNames[] = {"string", "private", "uint8", "uint16",  "uint32",  "uint64", "int8",
                                          "int16",  "int32",   "int64", "float32", "float64", "binary"};
char const* const kSampleCodingNames[] = {"unknown", "intracoded", "intracoded partial", "predictive",
                                          "bidirectional"};
char const* const kMediaTypeNames[] = {"unknown",  "mpeg video",  "mpeg audio", "ac3",         "aac",
                                       "pcm",      "dv video",    "dv audio",   "rec601",      "hdcam",
                                       "vbi",      "unused",      "data",       "unused",      "unused",
                                       "tc",       "dnxhd",       "mpeg4 video", "avc",        "alaw",
                                       "436m vbi", "436m anc",    "mpeg1 system", "display"};
char const* const kAudioFormatNames[] = {"unknown", "pcm", "raw", "ac3", "alaw", "aac"};
char const* const kFrameStructNames[] = {"invalid", "interlaced", "progressive"};
char const* const kSequenceCodingNames[] = {"intracoded", "non intracoded"};
char const* const kSampleRatioNames[] = {"none", "4:2:0", "4:1:1", "4:2:2", "4:4:4"};
char const* const kAspectRatioNames[] = {"none", "4:3", "16:9", "other"};

// N comes from the array itself, so the bound that the index operator checks follows when a name
// is added.
template <size_t N> constexpr RemoteLogTable table(char const* const (&names)[N]) {
  return RemoteLogTable{names, static_cast<unsigned>(N)};
}

}  // namespace

RemoteLogTable const StrFileTypes = table(kFileTypeNames);
RemoteLogTable const strRates = table(kRateNames);
RemoteLogTable const strAccessModes = table(kAccessModeNames);
RemoteLogTable const strWrapModes = table(kWrapModeNames);
RemoteLogTable const strPropertyTypes = table(kPropertyTypeNames);
RemoteLogTable const strSampleCodingTypes = table(kSampleCodingNames);
RemoteLogTable const strZiRozidTypes = table(kMediaTypeNames);
RemoteLogTable const strVxAudioFormatNames = table(kAudioFormatNames);
RemoteLogTable const strVxFrameStructs = table(kFrameStructNames);
RemoteLogTable const strVxSequenceCodingTypes = table(kSequenceCodingNames);
RemoteLogTable const strVxVideoSampleRatios = table(kSampleRatioNames);
RemoteLogTable const strVxVideoAspectRatios = table(kAspectRatioNames);

VexmarPosix::LockRank const& remoteLockRank(RemoteLockRank rank) {
  // Static, because callers get a reference into it. The rows must stand in the order of
  // RemoteLockRank.
  static VexmarPosix::LockRank const kRanks[] = {
      {&remoteLockDomain, kRankService, "remote service"},
      {&remoteLockDomain, kRankCopyPool, "remote copy pool"},
      {&remoteLockDomain, kRankTaskTable, "remote task table"},
      {&remoteLockDomain, kRankHandleNumbers, "remote handle numbering"},
  };
  // Ranks start at 1: kRankCopyPool is 2 and picks row 1.
  return kRanks[rank - 1];
}

namespace {

AutoPtr<char> ownedText(char const* text) {
  size_t const n = std::strlen(text) + 1;
  char* out = new char[n];
  std::memcpy(out, text, n);
  return AutoPtr<char>(out);
}

}  // namespace

AutoPtr<char> handleToString(uint32_t handle, void const* object, bool numberIt) {
  char text[48];
  if (remoteMediaApiDbg.on(kRemoteDbgValidate)) {
    RemoteLock lock(handleValidationMap_mutex, kRankHandleNumbers);
    auto it = handleValidationMap.find(handle);
    // The counter advances only when a new entry is made, so asking again for a known handle gives
    // the same number.
    if (it == handleValidationMap.end() && numberIt) it = handleValidationMap.emplace(handle, nextHandleNumber++).first;
    if (it == handleValidationMap.end())
      std::snprintf(text, sizeof text, "handle=unknown");
    else
      std::snprintf(text, sizeof text, "handle=%d", it->second);
  } else {
    // Only the low 32 bits of the object's address are printed.
    std::snprintf(text, sizeof text, "%d/0x%x", static_cast<int>(handle),
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(object)));
  }
  return ownedText(text);
}

void forgetHandleNumber(uint32_t handle) {
  // Runs whatever the debug mode, so numbers given while "validate" was on also go; erasing an
  // unknown handle does nothing.
  RemoteLock lock(handleValidationMap_mutex, kRankHandleNumbers);
  handleValidationMap.erase(handle);
}

void debugLog(char const* format, ...) {
  if (!remoteMediaApiDbg.on(kRemoteDbgApiCalls)) return;
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up the first argument list, so the writing pass needs its own copy.
  va_copy(again, args);
  // Returns the length without the final zero, or a negative number on failure; text then stays
  // empty and nothing is logged.
  int const n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    // A text of 10000 characters is cut to 8192 and then gets "...\n", which also restores the
    // line end lost in the cut.
    text.resize(static_cast<size_t>(n) < kMaxLogLine ? static_cast<size_t>(n) : kMaxLogLine);
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    if (static_cast<size_t>(n) > kMaxLogLine) text += "...\n";
  }
  va_end(again);
  // Passed as an argument and not as the format, so a percent sign in a logged name is printed as
  // it is.
  if (!text.empty()) infoMsg("%s", text.c_str());
}
