// Log messages and consistency checks.
//
// Every message goes through one process-wide output lock to the log file chosen by the settings files or
// setDebugFile; without one, to standard output only once the host named it ("-"), and to syslog when that is
// not open; else nowhere: a library prints nothing unasked (see msgstdout.h). Callers add their own "\n".
// Standard output gets the text exactly as formatted; in the log file every
// output line starts with "MM/DD hh:mm:ss.uuuuuu L " (month, day, local time
// with microseconds, level letter). A null argument for %s prints "(null)".
#pragma once

#include <cstdarg>
#include <cstddef>

#include "foundation/autoptr.h"

#define VX_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Message levels: the syslog priority shifted left by 8, plus the letter.
enum MsgType : unsigned {
  MsgDebug = 0x744,    // "D"
  MsgInfo = 0x649,     // "I"
  MsgWarning = 0x457,  // "W"
  MsgError = 0x345,    // "E"
  MsgFatal = 0x246,    // "F"
};

bool debugMsg(char const* format, ...) VX_PRINTF(1, 2);
bool debugMsgBlock(char const* format, ...) VX_PRINTF(1, 2);
bool infoMsg(char const* format, ...) VX_PRINTF(1, 2);
bool warningMsg(char const* format, ...) VX_PRINTF(1, 2);
bool errorMsg(char const* format, ...) VX_PRINTF(1, 2);
bool fatalMsg(char const* format, ...) VX_PRINTF(1, 2);
bool debugMsgVar(char const* format, va_list args) VX_PRINTF(1, 0);
bool infoMsgVar(char const* format, va_list args) VX_PRINTF(1, 0);
// Any level, with an argument list.
bool messageVar(MsgType type, char const* format, va_list args) VX_PRINTF(2, 0);
// Writes text at the level exactly as it stands: it is never a format.
bool messageText(MsgType type, char const* text);

// Sends all further output to the file at path (appending); "-" sends it to
// standard output; null or "" turn output off, as it is at start. False when
// the file cannot be opened, in which case the output stays where it was.
// The file is opened without following a symbolic link.
bool setDebugFile(char const* path);

// Failed consistency checks are logged at debug level, through one shared
// rate limiter, with the function, the source file's base name without
// extension and the line; the caller goes on.
//   logIfFalse: "%s returned false at %s(%u)\n", returns ok
//   logIfNull:  "%s returned null at %s(%u)\n", returns p
//   logIfError: "%s returned %d at %s(%u)\n", returns value
bool logIfFalse(bool ok, char const* function, char const* file, unsigned line);
void const* logIfNull(void const* p, char const* function, char const* file, unsigned line);
template <class T>
inline T* logIfNull(T* p, char const* function, char const* file, unsigned line) {
  logIfNull(static_cast<void const*>(p), function, file, line);
  return p;
}
int logIfError(int value, char const* function, char const* file, unsigned line);

// A fixed place for a debugger breakpoint.
void debugBkpt();

// The calling thread's stack as blank-separated "0x%lx" return addresses,
// at most 100, the caller's own frame first.
AutoPtr<char> getStackTrace();
// Captures nothing in this system: returns 0 and leaves addresses untouched.
unsigned getStackTrace(unsigned long* addresses, unsigned count, unsigned skip);

namespace vx_detail {
// vsnprintf with null texts for %s printed as "(null)": writes at most size
// bytes including the terminating NUL and returns the full length.
int safeVsnprintf(char* buffer, size_t size, char const* format, va_list args)
    VX_PRINTF(3, 0);
// The formatted text as a new string (null-safe as above).
AutoPtr<char> formatText(char const* format, va_list args) VX_PRINTF(1, 0);
// The base name of path without directory and extension, into buffer.
char const* fileStem(char const* path, char* buffer, size_t size);
// Writes to standard output under the output lock, whatever the log file.
void writeStdout(char const* text);
// Messages go to descriptor 1 only while it is the file it was when the
// library started (or when this was last called); otherwise to syslog. Call
// this after redirecting standard output on purpose (tests capturing it).
void noteStandardOutput();
// The syslog call used when standard output is not ours; tests replace it.
typedef void (*SyslogFn)(int priority, char const* format, ...);
SyslogFn setSyslogFunction(SyslogFn fn);  // returns the previous one
}  // namespace vx_detail
