// What the movie procedures of the server share: the movie behind a
// request's handle with the call's log line, the plain answers, the rule
// for values the client asks with its buffer size, and the rule for
// property reads.
//
// The server's movies are local: every procedure runs the public C
// function (or VxMovie method) of the library on the movie, which answers
// for an unknown handle (a null movie) itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "api/vxmedia.h"
#include "foundation/messages.h"
#include "remote/svcresult.h"
#include "vxmovie.h"
#include "zirozidproperty.h"

// The movie of a request's handle, or null when the handle is unknown (its
// task's last use is refreshed). With "api calls" on, logs
// "rpc: <op>(<handle text>)" or, with a format, "rpc: <op>(<handle
// text>,<arguments>)".
VxMovieHandle movieSvcBegin(uint32_t handle, char const* op);
VxMovieHandle movieSvcBegin(uint32_t handle, char const* op, char const* format, ...) VX_PRINTF(3, 4);

// Refuses a call that names a file the server does not serve: 16 for an
// unknown movie, else 3 with the reason as the movie's last error. Nothing
// is touched.
VxMovieErr movieSvcRefuseName(VxMovieHandle movie, char const* op, std::string const& why);

// Plain answers in the result record.
uint* movieSvcUint(unsigned value);
int* movieSvcInt(int value);
bool_t* movieSvcBool(bool value);

// The whole value of a movie for a buffer size of 0 or less: a pointer
// into the movie's own memory (null when there is none) and its size in
// bytes (not used for texts).
using MovieSvcWhole = std::function<char const*(VxMovie& movie, int& size)>;
// The public C function with a buffer of the client's size.
using MovieSvcSized = std::function<VxMovieErr(char* buffer, int* size)>;

// The answers for the client's buffer size. Size 0 or less: a copy of the
// whole value (code 0), 16 for an unknown movie, else the movie's last
// error or noValue when it has none, and 20 when no copy can be made. Size
// above 0: the public function with a buffer of that size; 0 answers the
// bytes it reported, 5 the size it asked for, any other code itself.
stringAndErrCode_out* movieSvcSizedText(VxMovieHandle movie, int bufferSize, VxMovieErr noValue,
                                        MovieSvcWhole const& whole, MovieSvcSized const& sized);
opaqueAndErrCode_out* movieSvcSizedBytes(VxMovieHandle movie, int bufferSize, MovieSvcWhole const& whole,
                                         MovieSvcSized const& sized);

// A property read: 16 for an unknown movie, else the method's code, and on
// 0 a copy of the property (20 when it cannot be made).
propertyAndErrCode_out* movieSvcProperty(VxMovieHandle movie,
                                         std::function<VxMovieErr(VxMovie&, ZiRozidProperty&)> const& get);
// Copies the property into the reply: its name, its value bytes, their
// length and its type; false, with nothing left allocated, when memory runs
// out.
bool __copyZiRozidProperty(__ZiRozidProperty& to, ZiRozidProperty const& from);
