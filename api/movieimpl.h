// The implementation object behind a public movie. This first form holds
// what every public call needs: the last error with its four ways of being
// set, the call log, and the names of the public enumerations that the call
// log prints.
#pragma once

#include <cstdint>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/opresult.h"
#include "mediatypes.h"
#include "vxmovietypes.h"

class VxMovie;

class MovieImpl {
public:
  // owner: the public movie this implements; null for the temporary
  // objects of static remote operations.
  explicit MovieImpl(VxMovie* owner = nullptr);
  MovieImpl(MovieImpl const&) = delete;
  MovieImpl& operator=(MovieImpl const&) = delete;
  virtual ~MovieImpl();

  VxMovie* getOwner() const { return owner_; }

  // The last error: code 0 and an empty text after construction and reset.
  VxMovieErr getLastErrorCode() const { return lastErrorCode_; }
  // Valid until the next call that sets the last error.
  char const* getLastErrorText() const { return lastErrorText_.get(); }
  void resetLastError();

  // 1: the table text of the code.
  VxMovieErr setLastError(VxMovieErr code);
  // 2: "<text>: (<function>[<file>:<line>])"; the line is left out under
  // "validate".
  VxMovieErr setLastError(VxMovieErr code, char const* function, char const* file, unsigned line);
  // 3: "<text>: <message>"; the log line adds the location.
  VxMovieErr setLastError(VxMovieErr code, char const* function, char const* file, unsigned line,
                          char const* format, ...) VX_PRINTF(6, 7);
  // 4: the code of the result; its note (delivered first unless quiet) gives
  // the message, and its own location when it has one.
  VxMovieErr setLastError(OpResult const& result, char const* function, char const* file, unsigned line,
                          bool quiet);

  // One line of the call log: "[task=<id> this=<owner>] " (left out under
  // "validate"), the formatted text and a newline.
  void logMsg(char const* format, ...) const VX_PRINTF(2, 3);
  // Under "api calls": the prefix, "<function>(", the formatted arguments
  // and ")". A null format stands for a call without arguments.
  void logFunc(char const* function, char const* format, ...) const VX_PRINTF(3, 4);

  // The part of a qualified function name after its last ':'.
  static char const* shortFunctionName(char const* function);
  // The part of a source path after its last '/', else after its last '\'.
  static char const* shortFileName(char const* file);

  // Names of the public enumeration values for the call log; "unknown" for
  // a value without one ("i" for an access mode).
  static char const* accessModeName(uint32_t v);
  static char const* wrapModeName(uint32_t v);
  static char const* dirtyModeName(uint32_t v);
  static char const* dataTypeName(uint32_t v);
  static char const* frameRateName(uint32_t v);
  static char const* ziRozidTypeName(uint32_t v);
  static char const* vxFrameStructName(uint32_t v);
  static char const* vxSequenceCodingTypeName(uint32_t v);
  static char const* vxVideoSampleRatioName(uint32_t v);
  static char const* vxVideoAspectRatioName(uint32_t v);
  static char const* vxAudioFormatName(uint32_t v);
  static char const* vxSampleCodingTypeName(uint32_t v);

  // The internal file type a new movie file is created with: QuickTime and
  // MXF pass; every other value gives 0, letting the writer choose by the
  // file name's suffix.
  static MediaFileType getMediaFileType(ZiRozidFileType t);

protected:
  // Stores the code; remote movies latch their invalid-handle state here.
  virtual void _setErrorCode(VxMovieErr code);

private:
  // Writes "-- <line>" when "api calls" is on, or "errors" is on and the
  // code is neither 0 nor 6.
  void logError(VxMovieErr code, char const* line) const;
  // Appends the "[task=... this=...] " prefix unless "validate" is on.
  void appendPrefix(FormatStr& line) const;
  // Operation 3 with the message taken literally.
  VxMovieErr setLastErrorText(VxMovieErr code, char const* function, char const* file, unsigned line,
                              char const* message);

  VxMovie* owner_;
  VxMovieErr lastErrorCode_ = vxMovieErrOk;
  FormatStr lastErrorText_{128};
};
