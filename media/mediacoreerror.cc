/*
 * Supplies the texts of the media core's error codes and registers its subsystem names. Both
 * constructors and getId pass getErrorName to their declaration, so a branch subsystem prints the
 * same texts as the main one.
 */
#include "media/mediacoreerror.h"

namespace {

struct CodeText {
  int code;
  char const* text;
};

// Codes 10, 14 and 16 have no text of their own.
constexpr CodeText kCodeTexts[] = {
    {MediaCoreOpSubsystem::internalError, "internal error"},
    {MediaCoreOpSubsystem::unknownError, "unknown error"},
    {MediaCoreOpSubsystem::notImplemented, "functionality not implemented"},
    {MediaCoreOpSubsystem::fileNotReadable, "file not readable"},
    {MediaCoreOpSubsystem::fileNotWritable, "file not writable"},
    {MediaCoreOpSubsystem::fileNonExistant, "file non-existant"},
    {MediaCoreOpSubsystem::fileExists, "file exists"},
    {MediaCoreOpSubsystem::unsupportedMediaType, "unsupported media type"},
    {MediaCoreOpSubsystem::invalidStyle, "invalid style"},
    {MediaCoreOpSubsystem::outOfRange, "out of range"},
    {MediaCoreOpSubsystem::writeError, "write error"},
    {MediaCoreOpSubsystem::readError, "read error"},
    {MediaCoreOpSubsystem::mediaParserError, "media parser error"},
    {MediaCoreOpSubsystem::operationUnsupported, "operation unsupported"},
};

// Shared by each declaration below; getId and the default constructor must use the same name to
// arrive at the same id.
char const kName[] = "MediaCore";

}  // namespace

// Codes missing from the table fall through to the generic text, so the result is usable for any
// number.
char const* MediaCoreOpSubsystem::getErrorName(int code) {
  for (CodeText const& c : kCodeTexts)
    if (c.code == code) return c.text;
  return OpSubsystemDecl::getUnknownErrorName(code);
}

MediaCoreOpSubsystem::MediaCoreOpSubsystem() : decl_(kName, &MediaCoreOpSubsystem::getErrorName) {}

MediaCoreOpSubsystem::MediaCoreOpSubsystem(char const* name)
    : decl_(kName, name, &MediaCoreOpSubsystem::getErrorName) {}

// The local static is built on first use, so the id does not depend on the load order of other
// globals.
OpSubsystem MediaCoreOpSubsystem::getId() {
  // Declaring a name twice gives the same id, so this and the load-time
  // instance agree whichever comes first.
  static OpSubsystemDecl const decl(kName, &MediaCoreOpSubsystem::getErrorName);
  return decl.getId();
}
