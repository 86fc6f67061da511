/*
 * Turns the result notes of internal subsystems into the public VxMovieErr codes and gives each of
 * those codes a text. A failed result is reduced to its note, whose subsystem selects a table and
 * whose code selects a row; whatever finds no row becomes vxMovieErrUnknown. The tunable variables
 * of the API and its remote calls are defined here too.
 */
#include "api/vxmovieerror.h"

namespace {

char const kVxMovieName[] = "VxMovie";

// Indexed directly by the public code, so the order must follow the VxMovieErr values: a text
// inserted in the middle would shift the text of every later code.
constexpr char const* kVxMovieErrTexts[] = {
    "OK",
    "Unknown error",
    "Not implemented",
    "Invalid argument",
    "Bad state",
    "Buffer too small",
    "In progress",
    "Aborted",
    "No such file",
    "File not writable",
    "File not readable",
    "Movie decode error",
    "Internal logic error",
    "File exists",
    "I/O error",
    "Operation not supported",
    "Invalid movie handle",
    "RPC is disabled",
    "RPC fatal error",
    "RPC timed out",
    "RPC server out of memory",
    "RPC internal logic error",
    "API version not supported",
};

// One row of the mapping: a note code of a subsystem and its public code.
struct CodeMapRow {
  int noteCode;
  VxMovieErr code;
};

constexpr CodeMapRow kCopierMap[] = {
    {1, vxMovieErrInternal},      {3, vxMovieErrFileNotWritable}, {4, vxMovieErrInvalidArgument},
    {5, vxMovieErrDecode},        {7, vxMovieErrAborted},         {11, vxMovieErrIo},
    {12, vxMovieErrNotSupported},
};

// Rows are searched one by one, so they need no sorting: 17 may stand before 12.
constexpr CodeMapRow kMediaCoreMap[] = {
    {1, vxMovieErrInternal},      {3, vxMovieErrNotImplemented}, {4, vxMovieErrFileNotReadable},
    {5, vxMovieErrFileNotWritable}, {6, vxMovieErrNoSuchFile},   {7, vxMovieErrFileExists},
    {8, vxMovieErrNotSupported},  {9, vxMovieErrNotSupported},   {10, vxMovieErrNotSupported},
    {17, vxMovieErrNotSupported}, {12, vxMovieErrIo},            {13, vxMovieErrIo},
    {15, vxMovieErrDecode},
};

// Code 11 maps to vxMovieErrOk, so a result that is not a success can still come out as OK.
constexpr CodeMapRow kClipDataMap[] = {
    {1, vxMovieErrBufferTooSmall}, {3, vxMovieErrInvalidArgument}, {4, vxMovieErrInvalidArgument},
    {9, vxMovieErrInternal},       {11, vxMovieErrOk},
};

struct SubsystemMap {
  char const* name;
  CodeMapRow const* rows;
  // Stored because rows is a plain pointer and no longer knows the array's length.
  unsigned count;
};

constexpr SubsystemMap kSubsystemMaps[] = {
    {"MediaCopier", kCopierMap, sizeof kCopierMap / sizeof kCopierMap[0]},
    {"MediaCore", kMediaCoreMap, sizeof kMediaCoreMap / sizeof kMediaCoreMap[0]},
    {"ClipData", kClipDataMap, sizeof kClipDataMap / sizeof kClipDataMap[0]},
};

}  // namespace

VxMovieOpSubsystem vxMovieOpSubsystem;

// The names stand in bit order and must stay in step with the mediaApiDbg enum in the header.
DebuggerOn mediaApiDbg("mediaApiDbg", 3, "api calls", "errors", "validate");
DebuggerOn mediaApiRpcRetries("mediaApiRpcRetries", 0, DebuggerTypes::Init());
DebuggerOn mediaApiRpcRetryWait("mediaApiRpcRetryWait", 1, DebuggerTypes::Init());
DebuggerOn mediaApiRpcPort("mediaApiRpcPort", 0, DebuggerTypes::Init());
DebuggerOn mediaApiRpcTimeoutMs("mediaApiRpcTimeoutMs", 0, DebuggerTypes::Init());
// In milliseconds, so 10000 is ten seconds, whereas mediaApiRpcRetryWait counts in seconds.
DebuggerOn mediaApiRpcReconnectWait("mediaApiRpcReconnectWait", 10000, DebuggerTypes::Init());

VxMovieOpSubsystem::VxMovieOpSubsystem() : decl_(kVxMovieName, &VxMovieOpSubsystem::getErrorName) {}

OpSubsystem VxMovieOpSubsystem::getId() {
  // A second declaration of the name gives the same id, so this agrees
  // with the load-time instance whichever is built first.
  static OpSubsystemDecl const decl(kVxMovieName, &VxMovieOpSubsystem::getErrorName);
  return decl.getId();
}

char const* VxMovieOpSubsystem::getErrorName(int code) {
  // The table holds 23 texts: 22 is the last valid code, while -1 and 23 give "".
  if (code >= 0 && code < static_cast<int>(sizeof kVxMovieErrTexts / sizeof kVxMovieErrTexts[0]))
    return kVxMovieErrTexts[code];
  return "";
}

VxMovieErr mapErrorCode(OpResult const& result) {
  if (result.success()) return vxMovieErrOk;
  return mapErrorCodeN(result.getNote());
}

VxMovieErr mapErrorCodeN(OpResult::Note const* note) {
  if (!note) return vxMovieErrUnknown;
  OpSubsystem const id = note->getSubsystem();
  int const code = note->getCode();
  // A note of this subsystem already carries a public code, so it passes through without a table.
  if (id != 0 && id == VxMovieOpSubsystem::getId()) return static_cast<VxMovieErr>(code);
  for (SubsystemMap const& m : kSubsystemMaps) {
    // Subsystems this library does not link are simply never matched.
    if (!OpSubsystemDecl::belongsTo(id, m.name)) continue;
    // The same number means different things per subsystem: 7 is vxMovieErrAborted from
    // MediaCopier but vxMovieErrFileExists from MediaCore.
    for (unsigned i = 0; i < m.count; ++i)
      if (m.rows[i].noteCode == code) return m.rows[i].code;
    // The subsystem matched but lists no such code, such as 2 from MediaCopier, so the other
    // tables are not tried.
    return vxMovieErrUnknown;
  }
  return vxMovieErrUnknown;
}
