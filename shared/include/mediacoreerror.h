// The "MediaCore" error subsystem: the codes that the media model and the
// media object framework raise in their results.
//
// It is registered when the library loads, so that a name lookup finds it
// before the first note is raised.
#pragma once

#include "foundation/opresult.h"

class MediaCoreOpSubsystem {
public:
  enum Code {
    internalError = 1,
    unknownError = 2,
    notImplemented = 3,
    fileNotReadable = 4,
    fileNotWritable = 5,
    fileNonExistant = 6,
    fileExists = 7,
    unsupportedMediaType = 8,
    invalidStyle = 9,
    outOfRange = 11,
    writeError = 12,
    readError = 13,
    mediaParserError = 15,
    operationUnsupported = 17,
  };

  // The registered id of "MediaCore".
  static OpSubsystem getId();
  // The text of a code; null for codes without one (the registry then
  // prints its unknown-code text).
  static char const* codeToText(int code);

  MediaCoreOpSubsystem() = delete;
};
