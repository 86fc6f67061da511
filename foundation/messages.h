// Log messages and consistency checks.
//
// Every message goes through one process-wide output lock to standard
// output, to the log file chosen by the settings files or setDebugFile, or to
// syslog when standard output is not open. Callers add their own "\n".
#pragma once

#include <cstdarg>

#include "foundation/autoptr.h"

#define VX_PRINTF(f, a) __attribute__((format(printf, f, a)))

bool debugMsg(char const* format, ...) VX_PRINTF(1, 2);
bool debugMsgBlock(char const* format, ...) VX_PRINTF(1, 2);
bool infoMsg(char const* format, ...) VX_PRINTF(1, 2);
bool warningMsg(char const* format, ...) VX_PRINTF(1, 2);
bool errorMsg(char const* format, ...) VX_PRINTF(1, 2);
bool fatalMsg(char const* format, ...) VX_PRINTF(1, 2);
bool debugMsgVar(char const* format, va_list args) VX_PRINTF(1, 0);
bool infoMsgVar(char const* format, va_list args) VX_PRINTF(1, 0);

// Sends all further output to the file at path (appending); null, "" or "-"
// return it to standard output. False when the file cannot be opened, in
// which case the output stays where it was.
bool setDebugFile(char const* path);

// Failed consistency checks are logged with function, source file and line,
// and the caller goes on.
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

// The calling thread's stack as blank-separated "0x%lx" return addresses.
AutoPtr<char> getStackTrace();
// Captures nothing in this system: returns 0 and leaves addresses untouched.
unsigned getStackTrace(unsigned long* addresses, unsigned count, unsigned skip);
