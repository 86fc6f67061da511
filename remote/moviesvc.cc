/*
 * Looks up the movie behind a request's handle, logs the call and packs results into reply records
 * for the movie procedures. A procedure starts with movieSvcBegin and hands the movie it gets to
 * an answer helper, which fills a record obtained from svcResult. Values asked for with a buffer
 * size share the template sizedAnswer, where TextReply or BytesReply decides how the value is
 * stored in the record. An unknown handle travels on as a null movie, and the sized, property and
 * refusal helpers turn it into vxMovieErrInvalidHandle before they touch anything.
 */
#include "remote/moviesvc.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "api/movieimpl.h"
#include "foundation/formatstr.h"
#include "remote/remotelog.h"
#include "remote/remotetask.h"

namespace {

// The lookup comes before the test of the log switch, because callers need the movie whether or
// not calls are logged. args is read at most once, and only with the log on and a format given.
VxMovieHandle beginCall(uint32_t handle, char const* op, char const* format, va_list args) {
  VxMovieHandle const movie = RemoteTask::getMovieHandle(handle);
  if (!remoteMediaApiDbg.on(kRemoteDbgApiCalls)) return movie;
  AutoPtr<char> const text = handleToString(handle, movie, false);
  FormatStr line;
  line.format("rpc: %s(%s", op, text.get() ? text.get() : "");
  if (format) {
    line += ",";
    FormatStr rest;
    rest.vformat(format, args);
    line += rest.get();
  }
  line += ")\n";
  // The finished line goes through "%s" because it already holds client text such as file names,
  // where a percent sign would otherwise be read as a conversion.
  debugLog("%s", line.get());
  return movie;
}

// The two result forms of the buffer-size rule: a text or bytes. The most
// bytes is what the reply can carry: a larger buffer would only be filled
// with what cannot be sent.
struct TextReply {
  using Out = stringAndErrCode_out;
  static constexpr int kMostBytes = VX_NAME_MAX;
  // The size is ignored because a text ends at its own terminator. A null from svcStrdup is the
  // only failure.
  static bool putWhole(Out& out, char const* value, int) {
    out.stringAndErrCode_out_u.str = svcStrdup(value);
    return out.stringAndErrCode_out_u.str != nullptr;
  }
  // The buffer holds one byte more than the function was told, so the text
  // ends within it whatever the function left.
  static void putBuffer(Out& out, char* buffer, int) { out.stringAndErrCode_out_u.str = buffer; }
  static void putNeeded(Out& out, int size) { out.stringAndErrCode_out_u.needed = size; }
};

struct BytesReply {
  using Out = opaqueAndErrCode_out;
  static constexpr int kMostBytes = VX_FRAME_DATA_MAX;
  // An empty value counts as success without an allocation, and the data fields stay as svcResult
  // left them. Otherwise the bytes are copied, since value points into the movie's own memory.
  static bool putWhole(Out& out, char const* value, int size) {
    if (size <= 0) return true;
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (!copy) return false;
    std::memcpy(copy, value, static_cast<size_t>(size));
    out.opaqueAndErrCode_out_u.data.data_val = copy;
    out.opaqueAndErrCode_out_u.data.data_len = static_cast<u_int>(size);
    return true;
  }
  // The record takes over the buffer itself, without a copy. size is the number of bytes to send,
  // which may be less than was allocated.
  static void putBuffer(Out& out, char* buffer, int size) {
    out.opaqueAndErrCode_out_u.data.data_val = buffer;
    out.opaqueAndErrCode_out_u.data.data_len = static_cast<u_int>(size);
  }
  static void putNeeded(Out& out, int size) { out.opaqueAndErrCode_out_u.needed = size; }
};

// Runs exactly one of the two callbacks for a known movie: whole for a bufferSize of 0 or less,
// sized for anything above. Reply supplies the record type, the size limit and the way the value
// is stored.
template <class Reply>
typename Reply::Out* sizedAnswer(VxMovieHandle movie, int bufferSize, VxMovieErr noValue, MovieSvcWhole const& whole,
                                 MovieSvcSized const& sized) {
  typename Reply::Out* out = svcResult<typename Reply::Out>();
  // The handle and the size are checked before anything is allocated for
  // the client's buffer.
  VxMovie* const m = VxMovie::castFrom(movie);
  if (!m) {
    out->errCode = vxMovieErrInvalidHandle;
    return out;
  }
  if (bufferSize <= 0) {
    int size = 0;
    char const* value = whole(*m, size);
    if (!value) {
      // A null value carries no reason, so the movie's last error is asked for it; noValue keeps
      // the reply from saying Ok without a value.
      VxMovieErr const last = m->getLastErrorCode();
      out->errCode = last != vxMovieErrOk ? last : noValue;
      return out;
    }
    out->errCode = Reply::putWhole(*out, value, size) ? vxMovieErrOk : vxMovieErrRpcServerNoMemory;
    return out;
  }
  if (bufferSize > Reply::kMostBytes) bufferSize = Reply::kMostBytes;
  // For a bufferSize of 10 this zeroes 11 bytes while the function is told 10, so the last byte
  // stays 0 and ends a text. The cast comes before the addition, so the sum is not made in int.
  char* buffer = static_cast<char*>(std::calloc(static_cast<size_t>(bufferSize) + 1, 1));
  if (!buffer) {
    out->errCode = vxMovieErrRpcServerNoMemory;
    return out;
  }
  // size goes in as the room available and comes back as the bytes written or needed; bufferSize
  // keeps the real limit for the check below.
  int size = bufferSize;
  VxMovieErr const code = sized(buffer, &size);
  out->errCode = code;
  // With a buffer of 100 bytes, a reported size of 40 sends 40 bytes, 120 sends 100 and -1 sends
  // 0. TextReply ignores the number.
  if (code == vxMovieErrOk) {
    // Never more than the buffer holds, whatever the function said.
    Reply::putBuffer(*out, buffer, size < 0 ? 0 : size > bufferSize ? bufferSize : size);
    return out;
  }
  // Only success gives the buffer to the record, so every other code must free it here. The needed
  // size is passed on as the function reported it.
  std::free(buffer);
  if (code == vxMovieErrBufferTooSmall) Reply::putNeeded(*out, size);
  return out;
}

}  // namespace

// The empty argument list is never read, because beginCall looks at it only when there is a
// format.
VxMovieHandle movieSvcBegin(uint32_t handle, char const* op) {
  va_list none{};
  return beginCall(handle, op, nullptr, none);
}

VxMovieHandle movieSvcBegin(uint32_t handle, char const* op, char const* format, ...) {
  va_list args;
  va_start(args, format);
  VxMovieHandle const movie = beginCall(handle, op, format, args);
  va_end(args);
  return movie;
}

// A null movie has nowhere to keep a last error, so it returns before the log line. Otherwise the
// code answered is whatever setLastError returns.
VxMovieErr movieSvcRefuseName(VxMovieHandle movie, char const* op, std::string const& why) {
  VxMovie* const m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  debugLog("rpc: %s refused: %s\n", op, why.c_str());
  return m->getImpl()->setLastError(vxMovieErrInvalidArgument, op, __FILE__, __LINE__, "file name refused: %s",
                                    why.c_str());
}

// The answer leaves as a pointer, so the value is put in a svcResult record; a local would be gone
// on return.
uint* movieSvcUint(unsigned value) {
  uint* out = svcResult<uint>();
  *out = value;
  return out;
}

int* movieSvcInt(int value) {
  int* out = svcResult<int>();
  *out = value;
  return out;
}

bool_t* movieSvcBool(bool value) {
  bool_t* out = svcResult<bool_t>();
  *out = value ? TRUE : FALSE;
  return out;
}

stringAndErrCode_out* movieSvcSizedText(VxMovieHandle movie, int bufferSize, VxMovieErr noValue,
                                        MovieSvcWhole const& whole, MovieSvcSized const& sized) {
  return sizedAnswer<TextReply>(movie, bufferSize, noValue, whole, sized);
}

opaqueAndErrCode_out* movieSvcSizedBytes(VxMovieHandle movie, int bufferSize, MovieSvcWhole const& whole,
                                         MovieSvcSized const& sized) {
  return sizedAnswer<BytesReply>(movie, bufferSize, vxMovieErrUnknown, whole, sized);
}

// The target is written only after both allocations have succeeded, so a failure leaves it as it
// was. A null value counts as length 0 whatever its stated length, which avoids copying from null.
bool __copyZiRozidProperty(__ZiRozidProperty& to, ZiRozidProperty const& from) {
  char* name = svcStrdup(from.getName());
  if (!name) return false;
  unsigned const length = from.getValue() ? from.getValueLength() : 0;
  char* value = nullptr;
  if (length) {
    value = static_cast<char*>(std::malloc(length));
    if (!value) {
      std::free(name);
      return false;
    }
    std::memcpy(value, from.getValue(), length);
  }
  to.name = name;
  to.value.value_val = value;
  to.value.value_len = length;
  to.type = static_cast<int>(from.getType());
  return true;
}

// prop is a local, so the reply needs its own copy of the name and value before the return. The
// copy is made only when get answered Ok; any other code leaves the property in the record
// untouched.
propertyAndErrCode_out* movieSvcProperty(VxMovieHandle movie,
                                         std::function<VxMovieErr(VxMovie&, ZiRozidProperty&)> const& get) {
  propertyAndErrCode_out* out = svcResult<propertyAndErrCode_out>();
  VxMovie* const m = VxMovie::castFrom(movie);
  if (!m) {
    out->errCode = vxMovieErrInvalidHandle;
    return out;
  }
  ZiRozidProperty prop;
  out->errCode = get(*m, prop);
  if (out->errCode == vxMovieErrOk && !__copyZiRozidProperty(out->propertyAndErrCode_out_u.prop, prop))
    out->errCode = vxMovieErrRpcServerNoMemory;
  return out;
}
