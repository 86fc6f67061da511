// The message output layer: one process-wide lock; the log file, standard
// output when the host asked for it, or nothing; null-safe formatting;
// consistency checks; stack traces.
#include "foundation/messages.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/msgclamp.h"
#include "foundation/msgstdout.h"

namespace {

// The output layer lives for the whole process, so messages printed by
// static destructors at exit still find it.
class OutputLayer {
public:
  static OutputLayer& get() {
    static OutputLayer* layer = new OutputLayer;
    return *layer;
  }

  void write(MsgType type, char const* text, size_t len);
  void writeStdout(char const* text, size_t len);
  bool setFile(char const* path);
  vx_detail::SyslogFn setSyslog(vx_detail::SyslogFn fn) {
    std::lock_guard<std::mutex> guard(lock_);
    vx_detail::SyslogFn old = syslog_;
    syslog_ = fn ? fn : ::syslog;
    return old;
  }
  void noteStdout() {
    std::lock_guard<std::mutex> guard(lock_);
    noteStdoutLocked();
  }
  bool setToStdout(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    bool old = toStdout_;
    toStdout_ = on;
    return old;
  }

private:
  OutputLayer() { noteStdoutLocked(); }
  void writeFileLocked(char letter, char const* text, size_t len);
  size_t prefixLocked(char letter, char* out);
  void noteStdoutLocked();
  bool stdoutIsOursLocked() const;

  std::mutex lock_;
  // Standard output as the library first saw it (device and inode). A host
  // that closes descriptor 1 and opens a file of its own gets that file as
  // descriptor 1; messages must not go into it.
  bool stdoutOpen_ = false;
  dev_t stdoutDev_ = 0;
  ino_t stdoutIno_ = 0;
  int fileFd_ = -1;
  // A library is quiet unless its host turns logging on: without a log
  // file, messages reach standard output only when the host named it ("-").
  bool toStdout_ = false;
  bool atLineStart_ = true;
  vx_detail::SyslogFn syslog_ = ::syslog;
  time_t cachedSecond_ = -1;
  struct tm cachedTm_ = {};
};

// Noted when the library starts, before the host can change descriptor 1.
[[maybe_unused]] OutputLayer& g_startupLayer = OutputLayer::get();

void OutputLayer::noteStdoutLocked() {
  struct stat st;
  stdoutOpen_ = fstat(STDOUT_FILENO, &st) == 0;
  stdoutDev_ = stdoutOpen_ ? st.st_dev : 0;
  stdoutIno_ = stdoutOpen_ ? st.st_ino : 0;
}

// One fstat per message: the price of never writing into a stranger's file.
bool OutputLayer::stdoutIsOursLocked() const {
  struct stat st;
  return stdoutOpen_ && fstat(STDOUT_FILENO, &st) == 0 && st.st_dev == stdoutDev_ && st.st_ino == stdoutIno_;
}

bool writeAll(int fd, char const* text, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, text, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// "MM/DD hh:mm:ss.uuuuuu L " in local time.
size_t OutputLayer::prefixLocked(char letter, char* out) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  if (tv.tv_sec != cachedSecond_) {
    time_t t = tv.tv_sec;
    localtime_r(&t, &cachedTm_);
    cachedSecond_ = tv.tv_sec;
  }
  int n = snprintf(out, 32, "%02d/%02d %02d:%02d:%02d.%06u %c ", cachedTm_.tm_mon + 1,
                   cachedTm_.tm_mday, cachedTm_.tm_hour, cachedTm_.tm_min, cachedTm_.tm_sec,
                   static_cast<unsigned>(tv.tv_usec), letter);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// Every line that starts in this text gets the prefix; a text that ends
// inside a line leaves the next text to continue it.
void OutputLayer::writeFileLocked(char letter, char const* text, size_t len) {
  char prefix[32];
  size_t lines = 1;
  for (size_t i = 0; i < len; ++i)
    if (text[i] == '\n') ++lines;
  size_t room = len + lines * sizeof prefix;
  char stackBuf[1024];
  char* buf = room <= sizeof stackBuf ? stackBuf : new (std::nothrow) char[room];
  if (!buf) {
    writeAll(fileFd_, text, len);
    atLineStart_ = len > 0 && text[len - 1] == '\n';
    return;
  }
  size_t used = 0;
  size_t pos = 0;
  size_t prefixLen = 0;
  while (pos < len) {
    if (atLineStart_) {
      if (!prefixLen) prefixLen = prefixLocked(letter, prefix);
      memcpy(buf + used, prefix, prefixLen);
      used += prefixLen;
    }
    char const* nl = static_cast<char const*>(memchr(text + pos, '\n', len - pos));
    size_t end = nl ? static_cast<size_t>(nl - text) + 1 : len;
    memcpy(buf + used, text + pos, end - pos);
    used += end - pos;
    atLineStart_ = nl != nullptr;
    pos = end;
  }
  writeAll(fileFd_, buf, used);
  if (buf != stackBuf) delete[] buf;
}

void OutputLayer::write(MsgType type, char const* text, size_t len) {
  if (len == 0) return;
  char letter = static_cast<char>(type & 0xff);
  std::lock_guard<std::mutex> guard(lock_);
  if (fileFd_ >= 0) {
    writeFileLocked(letter, text, len);
    return;
  }
  if (!toStdout_) return;
  fflush(stdout);
  if (!stdoutIsOursLocked() || (!writeAll(STDOUT_FILENO, text, len) && errno == EBADF))
    syslog_(static_cast<int>(type >> 8), "%s", text);
}

void OutputLayer::writeStdout(char const* text, size_t len) {
  std::lock_guard<std::mutex> guard(lock_);
  fflush(stdout);
  if (!stdoutIsOursLocked() || (!writeAll(STDOUT_FILENO, text, len) && errno == EBADF))
    syslog_(LOG_INFO, "%s", text);
}

bool OutputLayer::setFile(char const* path) {
  int fd = -1;
  bool const stdoutNamed = path && strcmp(path, "-") == 0;
  if (path && *path && !stdoutNamed) {
    // O_NONBLOCK only keeps a FIFO without reader from blocking the open.
    fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
      int err = errno;
      warningMsg("setDebugFile: cannot open \"%s\": %s\n", path, strerror(err));
      return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
      ::close(fd);
      warningMsg("setDebugFile: \"%s\" is not a regular file\n", path);
      return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  int old;
  {
    std::lock_guard<std::mutex> guard(lock_);
    old = fileFd_;
    fileFd_ = fd;
    // A file replaces standard output; closing the file without naming
    // standard output turns logging off.
    if (fd < 0) toStdout_ = stdoutNamed;
    atLineStart_ = true;
  }
  if (old >= 0) ::close(old);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Null-safe formatting. The format is walked once to find null texts for %s;
// only then is it formatted piece by piece, each conversion with its own
// argument, so that "(null)" can stand in for the missing text.
namespace {

enum LenMod { LenNone, LenHH, LenH, LenL, LenLL, LenBigL, LenJ, LenZ, LenT };

struct ConvSpec {
  char const* begin;  // the '%'
  char const* end;    // one past the conversion character
  char conv;
  LenMod len;
  bool starWidth;
  bool starPrec;
};

// Parses the conversion at p (just after '%'). False for what the walker
// cannot follow (positional arguments, unknown conversions).
bool parseConv(char const* p, ConvSpec& s) {
  s.starWidth = s.starPrec = false;
  s.len = LenNone;
  while (*p && strchr("-+ #0'I", *p)) ++p;
  if (*p == '*') { s.starWidth = true; ++p; }
  while (*p >= '0' && *p <= '9') ++p;
  if (*p == '$') return false;
  if (*p == '.') {
    ++p;
    if (*p == '*') { s.starPrec = true; ++p; }
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (*p == '$') return false;
  switch (*p) {
    case 'h': ++p; if (*p == 'h') { ++p; s.len = LenHH; } else s.len = LenH; break;
    case 'l': ++p; if (*p == 'l') { ++p; s.len = LenLL; } else s.len = LenL; break;
    case 'q': ++p; s.len = LenLL; break;
    case 'L': ++p; s.len = LenBigL; break;
    case 'j': ++p; s.len = LenJ; break;
    case 'z': case 'Z': ++p; s.len = LenZ; break;
    case 't': ++p; s.len = LenT; break;
    default: break;
  }
  if (!*p || !strchr("diouxXeEfFgGaAcsSCpnm%", *p)) return false;
  s.conv = *p;
  s.end = p + 1;
  return true;
}

// One argument, read by the type its conversion names.
struct Arg {
  enum Kind { None, Int, Long, LongLong, Double, LongDouble, Ptr } kind = None;
  long long i = 0;
  double d = 0;
  long double ld = 0;
  void const* p = nullptr;
};

Arg takeArg(ConvSpec const& s, va_list& ap) {
  Arg a;
  switch (s.conv) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      switch (s.len) {
        case LenL: case LenZ: case LenT: case LenJ:
          a.kind = Arg::Long; a.i = va_arg(ap, long); break;
        case LenLL: a.kind = Arg::LongLong; a.i = va_arg(ap, long long); break;
        default: a.kind = Arg::Int; a.i = va_arg(ap, int); break;
      }
      break;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
      if (s.len == LenBigL) { a.kind = Arg::LongDouble; a.ld = va_arg(ap, long double); }
      else { a.kind = Arg::Double; a.d = va_arg(ap, double); }
      break;
    case 'c': case 'C':
      a.kind = Arg::Int; a.i = va_arg(ap, int); break;
    case 's': case 'S': case 'p': case 'n':
      a.kind = Arg::Ptr; a.p = va_arg(ap, void const*); break;
    default: break;  // '%' and 'm' take nothing
  }
  return a;
}

bool isText(ConvSpec const& s) { return s.conv == 's' || s.conv == 'S'; }

// Whether some %s argument is null; false also when the format cannot be
// followed (then vsnprintf prints it as the C library does).
bool hasNullText(char const* format, va_list args) {
  va_list ap;
  va_copy(ap, args);
  bool found = false;
  for (char const* p = format; (p = strchr(p, '%')) != nullptr;) {
    ConvSpec s;
    s.begin = p;
    if (!parseConv(p + 1, s)) break;
    if (s.starWidth) (void)va_arg(ap, int);
    if (s.starPrec) (void)va_arg(ap, int);
    Arg a = takeArg(s, ap);
    if (isText(s) && !a.p) { found = true; break; }
    p = s.end;
  }
  va_end(ap);
  return found;
}

class Output {
public:
  Output(char* buf, size_t size) : buf_(buf), size_(size) {}
  void add(char const* text, size_t n) {
    if (used_ + 1 < size_) {
      size_t room = size_ - 1 - used_;
      memcpy(buf_ + used_, text, n < room ? n : room);
    }
    used_ += n;
  }
  int finish() {
    if (size_ > 0) buf_[used_ < size_ ? used_ : size_ - 1] = '\0';
    return static_cast<int>(used_);
  }

private:
  char* buf_;
  size_t size_;
  size_t used_ = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// Formats one conversion with its argument; the directive is rebuilt with the
// star values filled in and, for a null text, "(null)" without precision.
void formatOne(Output& out, ConvSpec const& s, int width, bool hasWidth, int prec,
               bool hasPrec, Arg const& a, int savedErrno) {
  // '%', each flag once (a repeated flag means nothing more), an int width,
  // "." and an int precision, two length letters and the conversion.
  char spec[40];
  size_t n = 0;
  spec[n++] = '%';
  for (char const* p = s.begin + 1; *p && strchr("-+ #0'I", *p); ++p)
    if (!memchr(spec + 1, *p, n - 1)) spec[n++] = *p;
  if (hasWidth) n += static_cast<size_t>(snprintf(spec + n, 12, "%d", width));
  bool nullText = isText(s) && !a.p;
  if (hasPrec && !nullText) n += static_cast<size_t>(snprintf(spec + n, 13, ".%d", prec));
  // Length modifier and conversion, as written (after the digits and stars).
  char const* lenStart = s.end - 1;
  while (lenStart > s.begin && strchr("hlqLjzZt", lenStart[-1])) --lenStart;
  if (nullText) {
    spec[n++] = 's';
  } else {
    for (char const* q = lenStart; q < s.end && n < sizeof spec - 1; ++q) spec[n++] = *q;
  }
  spec[n] = '\0';

  char small[256];
  int len = 0;
  auto run = [&](char* b, size_t size) {
    errno = savedErrno;
    if (nullText) return snprintf(b, size, spec, "(null)");
    switch (a.kind) {
      case Arg::Int: return snprintf(b, size, spec, static_cast<int>(a.i));
      case Arg::Long: return snprintf(b, size, spec, static_cast<long>(a.i));
      case Arg::LongLong: return snprintf(b, size, spec, a.i);
      case Arg::Double: return snprintf(b, size, spec, a.d);
      case Arg::LongDouble: return snprintf(b, size, spec, a.ld);
      case Arg::Ptr:
        if (s.conv == 'n') return 0;   // never write through a message argument
        return snprintf(b, size, spec, a.p);
      default: return snprintf(b, size, spec);
    }
  };
  len = run(small, sizeof small);
  if (len < 0) return;
  if (static_cast<size_t>(len) < sizeof small) {
    out.add(small, static_cast<size_t>(len));
    return;
  }
  char* big = new (std::nothrow) char[static_cast<size_t>(len) + 1];
  if (!big) {
    out.add(small, sizeof small - 1);
    return;
  }
  run(big, static_cast<size_t>(len) + 1);
  out.add(big, static_cast<size_t>(len));
  delete[] big;
}

int formatPieces(char* buf, size_t size, char const* format, va_list args) {
  int savedErrno = errno;
  va_list ap;
  va_copy(ap, args);
  Output out(buf, size);
  char const* p = format;
  while (*p) {
    char const* pct = strchr(p, '%');
    if (!pct) { out.add(p, strlen(p)); break; }
    out.add(p, static_cast<size_t>(pct - p));
    ConvSpec s;
    s.begin = pct;
    if (!parseConv(pct + 1, s)) { out.add(pct, strlen(pct)); break; }
    int width = 0, prec = 0;
    bool hasWidth = false, hasPrec = false;
    if (s.starWidth) { width = va_arg(ap, int); hasWidth = true; }
    if (s.starPrec) { prec = va_arg(ap, int); hasPrec = prec >= 0; }
    // Written widths and precisions: parse them back out of the directive.
    char const* q = pct + 1;
    while (*q && strchr("-+ #0'I", *q)) ++q;
    if (*q >= '0' && *q <= '9') { width = atoi(q); hasWidth = true; }
    while ((*q >= '0' && *q <= '9') || *q == '*') ++q;
    if (*q == '.' && q[1] != '*') { prec = atoi(q + 1); hasPrec = true; }
    Arg a = takeArg(s, ap);
    if (s.conv == '%') out.add("%", 1);
    else formatOne(out, s, width, hasWidth, prec, hasPrec, a, savedErrno);
    p = s.end;
  }
  va_end(ap);
  return out.finish();
}
#pragma GCC diagnostic pop

bool emit(MsgType type, char const* format, va_list args) {
  if (!format) return true;
  char stackBuf[512];
  va_list ap;
  va_copy(ap, args);
  int len = vx_detail::safeVsnprintf(stackBuf, sizeof stackBuf, format, ap);
  va_end(ap);
  if (len <= 0) return true;
  if (static_cast<size_t>(len) < sizeof stackBuf) {
    OutputLayer::get().write(type, stackBuf, static_cast<size_t>(len));
    return true;
  }
  char* big = new (std::nothrow) char[static_cast<size_t>(len) + 1];
  if (!big) {
    OutputLayer::get().write(type, stackBuf, sizeof stackBuf - 1);
    return true;
  }
  va_copy(ap, args);
  vx_detail::safeVsnprintf(big, static_cast<size_t>(len) + 1, format, ap);
  va_end(ap);
  OutputLayer::get().write(type, big, static_cast<size_t>(len));
  delete[] big;
  return true;
}

// The consistency checks share one clamp, which lives for the process.
MsgClamp& checkClamp() {
  static MsgClamp* clamp = new MsgClamp;
  return *clamp;
}

}  // namespace

namespace vx_detail {

int safeVsnprintf(char* buffer, size_t size, char const* format, va_list args) {
  if (!format) format = "(null)";
  if (hasNullText(format, args)) return formatPieces(buffer, size, format, args);
  va_list ap;
  va_copy(ap, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = vsnprintf(buffer, size, format, ap);
#pragma GCC diagnostic pop
  va_end(ap);
  return n;
}

AutoPtr<char> formatText(char const* format, va_list args) {
  va_list ap;
  va_copy(ap, args);
  int len = safeVsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  if (len < 0) len = 0;
  char* text = new char[static_cast<size_t>(len) + 1];
  va_copy(ap, args);
  safeVsnprintf(text, static_cast<size_t>(len) + 1, format, ap);
  va_end(ap);
  return text;
}

char const* fileStem(char const* path, char* buffer, size_t size) {
  if (!buffer || size == 0) return "";
  if (!path) path = "?";
  char const* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  char const* dot = strrchr(base, '.');
  size_t n = dot && dot != base ? static_cast<size_t>(dot - base) : strlen(base);
  if (n >= size) n = size - 1;
  memcpy(buffer, base, n);
  buffer[n] = '\0';
  return buffer;
}

void writeStdout(char const* text) {
  if (text) OutputLayer::get().writeStdout(text, strlen(text));
}

SyslogFn setSyslogFunction(SyslogFn fn) { return OutputLayer::get().setSyslog(fn); }

void noteStandardOutput() { OutputLayer::get().noteStdout(); }

bool messagesToStdout(bool on) { return OutputLayer::get().setToStdout(on); }

}  // namespace vx_detail

#define VX_EMIT(type, fmt)            \
  do {                                \
    va_list a;                        \
    va_start(a, fmt);                 \
    emit(type, fmt, a);               \
    va_end(a);                        \
  } while (0)

bool debugMsg(char const* f, ...) { VX_EMIT(MsgDebug, f); return true; }
bool debugMsgBlock(char const* f, ...) { VX_EMIT(MsgDebug, f); return true; }
bool infoMsg(char const* f, ...) { VX_EMIT(MsgInfo, f); return true; }
bool warningMsg(char const* f, ...) { VX_EMIT(MsgWarning, f); return true; }
bool errorMsg(char const* f, ...) { VX_EMIT(MsgError, f); return true; }
bool fatalMsg(char const* f, ...) { VX_EMIT(MsgFatal, f); return true; }
bool debugMsgVar(char const* f, va_list a) { return emit(MsgDebug, f, a); }
bool infoMsgVar(char const* f, va_list a) { return emit(MsgInfo, f, a); }
bool messageVar(MsgType type, char const* f, va_list a) { return emit(type, f, a); }

bool messageText(MsgType type, char const* text) {
  if (text) OutputLayer::get().write(type, text, strlen(text));
  return true;
}

bool setDebugFile(char const* path) { return OutputLayer::get().setFile(path); }

bool logIfFalse(bool ok, char const* function, char const* file, unsigned line) {
  if (!ok) {
    char stem[128];
    checkClamp().debug("%s returned false at %s(%u)\n", function,
                       vx_detail::fileStem(file, stem, sizeof stem), line);
  }
  return ok;
}

void const* logIfNull(void const* p, char const* function, char const* file, unsigned line) {
  if (!p) {
    char stem[128];
    checkClamp().debug("%s returned null at %s(%u)\n", function,
                       vx_detail::fileStem(file, stem, sizeof stem), line);
  }
  return p;
}

int logIfError(int value, char const* function, char const* file, unsigned line) {
  if (value != 0) {
    char stem[128];
    checkClamp().debug("%s returned %d at %s(%u)\n", function, value,
                       vx_detail::fileStem(file, stem, sizeof stem), line);
  }
  return value;
}

__attribute__((noinline)) void debugBkpt() { asm volatile(""); }

__attribute__((noinline)) AutoPtr<char> getStackTrace() {
  void* frames[102];
  int n = backtrace(frames, 102);
  // The trace starts at the caller: skip this function's own frames (one,
  // or two where backtrace is wrapped, as under the address sanitizer).
  void* caller = __builtin_return_address(0);
  int first = n > 1 ? 1 : 0;
  for (int i = 0; i < n && i < 3; ++i) {
    if (frames[i] == caller) {
      first = i;
      break;
    }
  }
  if (n - first > 100) n = first + 100;
  size_t room = static_cast<size_t>(n - first) * 20 + 1;
  char* text = new char[room];
  size_t used = 0;
  text[0] = '\0';
  for (int i = first; i < n; ++i) {
    int w = snprintf(text + used, room - used, "%s0x%lx", used ? " " : "",
                     reinterpret_cast<unsigned long>(frames[i]));
    if (w < 0 || static_cast<size_t>(w) >= room - used) break;
    used += static_cast<size_t>(w);
  }
  return text;
}

unsigned getStackTrace(unsigned long*, unsigned, unsigned) { return 0; }
