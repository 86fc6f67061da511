// The "MediaCore" error subsystem: the codes that the media model and the
// media object framework raise in their results.
//
// The default instance, mediaCoreOpSubsystem, is built when the library
// loads; getId() gives the same id to code that runs before that. A
// component of the media core may declare its own subsystem with the same
// texts under another name (MediaCoreOpSubsystem("MXF")): it is a branch of
// "MediaCore", so its notes print by that name and still belong to
// "MediaCore".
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
    unknownProperty = 14,   // no text of its own
    mediaParserError = 15,
    noFileObject = 16,      // no text of its own
    operationUnsupported = 17,
  };

  // Registers "MediaCore".
  MediaCoreOpSubsystem();
  // Registers the subsystem name as a branch of "MediaCore" with the same
  // texts.
  explicit MediaCoreOpSubsystem(char const* name);
  MediaCoreOpSubsystem(MediaCoreOpSubsystem const&) = delete;
  MediaCoreOpSubsystem& operator=(MediaCoreOpSubsystem const&) = delete;

  // This declaration's registered id.
  OpSubsystem getSubsystemId() const { return decl_.getId(); }
  operator OpSubsystem() const { return decl_.getId(); }

  // The registered id of "MediaCore" itself, usable during start-up.
  static OpSubsystem getId();
  // The text of a code; "error#%d" for codes without one.
  static char const* getErrorName(int code);

private:
  OpSubsystemDecl decl_;
};

// The instance every "MediaCore" failure of the framework is declared with.
extern MediaCoreOpSubsystem mediaCoreOpSubsystem;
