// Public error codes: the mapping of internal notes, the four ways of
// setting a movie's last error, and the call log those write.
#include <string>

#include "api/movieimpl.h"
#include "api/vxmovieerror.h"
#include "vxtest.h"

using namespace vxtest;

namespace {

// The text callbacks ignore the code, so a mapping that passes must come from the subsystem and
// number, not from wording.
char const* copierText(int) { return "copier"; }
char const* otherText(int) { return "other"; }

// Builds an error note with a fixed place, Media::open at mediafile.cc:77, so that a test can tell
// the note's own place from the one handed to setLastError. The callers discard the result when
// they are done with it.
OpResult errorOf(char const* subsystem, int code, char const* text = nullptr) {
  // A second declaration of a name gives the id of the first, so the test
  // reaches the subsystems whether or not their code ran yet.
  static OpSubsystemDecl const copier("MediaCopier", &copierText);
  static OpSubsystemDecl const clipData("ClipData", &copierText);
  static OpSubsystemDecl const other("SomethingElse", &otherText);
  // MediaCore gets no declaration above, so its lookup by name relies on one made elsewhere.
  // VxMovie has its own accessor for the id.
  OpSubsystem const id = std::string(subsystem) == "VxMovie" ? VxMovieOpSubsystem::getId()
                                                             : OpSubsystemDecl::getId(subsystem);
  return OpResult(OpResult::ErrorType, code, id, OpCodeLocation("mediafile.cc", "Media::open", 77), text);
}

// A code means something only together with its subsystem: 6 is a missing file in MediaCore but
// unknown in MediaCopier, and 15 is a decode error in MediaCore but unknown in SomethingElse.
TEST(ApiError, InternalNotesMapToPublicCodes) {
  struct Case {
    char const* subsystem;
    int code;
    VxMovieErr want;
  } const cases[] = {
      {"MediaCore", 15, vxMovieErrDecode},      {"MediaCore", 6, vxMovieErrNoSuchFile},
      {"MediaCore", 17, vxMovieErrNotSupported}, {"MediaCore", 13, vxMovieErrIo},
      {"MediaCore", 2, vxMovieErrUnknown},      {"MediaCore", 14, vxMovieErrUnknown},
      {"MediaCopier", 6, vxMovieErrUnknown},    {"MediaCopier", 7, vxMovieErrAborted},
      {"MediaCopier", 12, vxMovieErrNotSupported}, {"ClipData", 11, vxMovieErrOk},
      {"ClipData", 1, vxMovieErrBufferTooSmall}, {"ClipData", 2, vxMovieErrUnknown},
      {"VxMovie", 19, vxMovieErrRpcTimedOut},   {"VxMovie", 22, vxMovieErrApiVersion},
      {"SomethingElse", 15, vxMovieErrUnknown},
  };
  for (Case const& c : cases) {
    OpResult r = errorOf(c.subsystem, c.code);
    EXPECT_EQ(mapErrorCode(r), c.want) << c.subsystem << " " << c.code;
    r.discard();
  }
  // No note at all maps to unknown, while an empty result counts as success.
  EXPECT_EQ(mapErrorCodeN(nullptr), vxMovieErrUnknown);
  EXPECT_EQ(mapErrorCode(OpResult()), vxMovieErrOk);
}

// The last named code is 22. Numbers outside the table, negative ones included, must give an empty
// string and not null, since EXPECT_STREQ tells the two apart.
TEST(ApiError, ErrorTextsAreBounded) {
  EXPECT_STREQ(VxMovieOpSubsystem::getErrorName(0), "OK");
  EXPECT_STREQ(VxMovieOpSubsystem::getErrorName(21), "RPC internal logic error");
  EXPECT_STREQ(VxMovieOpSubsystem::getErrorName(22), "API version not supported");
  EXPECT_STREQ(VxMovieOpSubsystem::getErrorName(23), "");
  EXPECT_STREQ(VxMovieOpSubsystem::getErrorName(-1), "");
  EXPECT_STREQ(VxMovieOpSubsystem::getErrorName(1 << 30), "");
}

TEST(ApiError, LastErrorTextsOfTheFourForms) {
  // With all bits clear the validate bit is off too, so the texts below keep their line numbers.
  DebugValue quiet(mediaApiDbg, 0);
  MovieImpl m;
  EXPECT_EQ(m.getLastErrorCode(), vxMovieErrOk);
  EXPECT_STREQ(m.getLastErrorText(), "");

  EXPECT_EQ(m.setLastError(vxMovieErrBadState), vxMovieErrBadState);
  EXPECT_STREQ(m.getLastErrorText(), "Bad state");

  // The place is shortened on both sides: "VxMovie::open" becomes "open" and "src/api/file.cpp"
  // becomes "file.cpp". The next call shows that backslashes also end a directory.
  EXPECT_EQ(m.setLastError(OpResult(), "VxMovie::open", "src/api/file.cpp", 123, false), vxMovieErrOk);
  EXPECT_STREQ(m.getLastErrorText(), "OK: (open[file.cpp:123])");
  m.setLastError(vxMovieErrIo, "close", "C:\\src\\movie.cpp", 9);
  EXPECT_STREQ(m.getLastErrorText(), "I/O error: (close[movie.cpp:9])");

  // A formatted message takes the position of the "(function[file:line])" part, so no place
  // appears in the text.
  m.setLastError(vxMovieErrInvalidArgument, "VxMovie::open", "api/movie.cc", 5, "name %s", "x");
  EXPECT_STREQ(m.getLastErrorText(), "Invalid argument: name x");

  // A note gives the code, its bare text taken literally, and its own place.
  OpResult r = errorOf("MediaCore", 15, "50% of a header");
  EXPECT_EQ(m.setLastError(r, "VxMovie::open", "api/movie.cc", 5, true), vxMovieErrDecode);
  EXPECT_STREQ(m.getLastErrorText(), "Movie decode error: 50% of a header");
  // Setting the last error only reads the note and leaves it unhandled, so the caller still has to
  // discard it.
  EXPECT_FALSE(r.getNote()->isHandled());
  r.discard();

  {
    // The validate bit drops the line number, turning "file.cpp:123" into "file.cpp", so expected
    // output survives edits that move lines.
    DebugValue validate(mediaApiDbg, 1u << mediaApiDbgValidate);
    m.setLastError(OpResult(), "VxMovie::open", "file.cpp", 123, false);
    EXPECT_STREQ(m.getLastErrorText(), "OK: (open[file.cpp])");
  }
  m.resetLastError();
  EXPECT_EQ(m.getLastErrorCode(), vxMovieErrOk);
  EXPECT_STREQ(m.getLastErrorText(), "");
}

TEST(ApiError, WhatTheErrorLogWrites) {
  MovieImpl m;
  struct Case {
    char const* what;
    unsigned bits;
    VxMovieErr code;
    char const* want;   // the bare log; "" for nothing
  } const cases[] = {
      {"errors only, in progress", 1u << mediaApiDbgErrors, vxMovieErrInProgress, ""},
      {"errors only, ok", 1u << mediaApiDbgErrors, vxMovieErrOk, ""},
      {"errors only, bad state", 1u << mediaApiDbgErrors | 1u << mediaApiDbgValidate, vxMovieErrBadState,
       "-- Bad state: (open[movie.cc])\n"},
      {"api calls, ok", 1u << mediaApiDbgCalls | 1u << mediaApiDbgValidate, vxMovieErrOk,
       "-- OK: (open[movie.cc])\n"},
      {"nothing on", 0, vxMovieErrBadState, ""},
  };
  // One movie serves all cases, but each gets a new capture, so the compared log holds that case's
  // output alone.
  for (Case const& c : cases) {
    DebugValue bits(mediaApiDbg, c.bits);
    LogCapture log;
    ASSERT_TRUE(log.ok());
    m.setLastError(c.code, "VxMovie::open", "api/movie.cc", 31);
    EXPECT_EQ(log.bare(), c.want) << c.what;
  }
}

// The prefix and the rest are checked apart because the task value between them is not fixed. With
// the validate bit set the whole log can be compared exactly.
TEST(ApiError, LogLinesCarryTheTaskPrefixUnlessValidating) {
  MovieImpl m;
  {
    DebugValue bits(mediaApiDbg, 1u << mediaApiDbgErrors);
    LogCapture log;
    m.setLastError(vxMovieErrBadState, "VxMovie::open", "api/movie.cc", 31);
    std::string const line = log.bare();
    EXPECT_EQ(line.rfind("[task=", 0), 0u) << line;
    EXPECT_NE(line.find("] -- Bad state: (open[movie.cc:31])\n"), std::string::npos) << line;
  }
  {
    DebugValue bits(mediaApiDbg, 1u << mediaApiDbgCalls | 1u << mediaApiDbgValidate);
    LogCapture log;
    m.logFunc("VxMovie::open", "%s, %d", "a.mov", 2);
    m.logFunc("VxMovie::close", nullptr);
    // The "%s" has no argument behind it, so it must reach the log as plain text. The logged place
    // is the note's mediafile.cc, not the movie.cc passed in.
    OpResult r = errorOf("MediaCore", 4, "100%s sure");
    m.setLastError(r, "VxMovie::open", "api/movie.cc", 5, true);
    r.discard();
    m.logMsg("x=%d", 4);
    EXPECT_EQ(log.bare(),
              "open(a.mov, 2)\n"
              "close()\n"
              "-- File not readable: 100%s sure (open[mediafile.cc])\n"
              "x=4\n");
  }
  {
    // The errors bit alone does not turn on call logging, so logFunc writes nothing.
    DebugValue bits(mediaApiDbg, 1u << mediaApiDbgErrors);
    LogCapture log;
    m.logFunc("VxMovie::open", "%s", "a.mov");
    EXPECT_EQ(log.bare(), "");
  }
}

}  // namespace
