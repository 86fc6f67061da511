#include "mediacoreerror.h"

char const* MediaCoreOpSubsystem::codeToText(int code) {
  switch (code) {
    case internalError: return "internal error";
    case unknownError: return "unknown error";
    case notImplemented: return "functionality not implemented";
    case fileNotReadable: return "file not readable";
    case fileNotWritable: return "file not writable";
    case fileNonExistant: return "file non-existant";
    case fileExists: return "file exists";
    case unsupportedMediaType: return "unsupported media type";
    case invalidStyle: return "invalid style";
    case outOfRange: return "out of range";
    case writeError: return "write error";
    case readError: return "read error";
    case mediaParserError: return "media parser error";
    case operationUnsupported: return "operation unsupported";
  }
  return nullptr;
}

OpSubsystem MediaCoreOpSubsystem::getId() {
  static OpSubsystemDecl const decl("MediaCore", &MediaCoreOpSubsystem::codeToText);
  return decl.getId();
}

namespace {
// Declares the subsystem at load time.
[[maybe_unused]] OpSubsystem const gMediaCoreId = MediaCoreOpSubsystem::getId();
}  // namespace
