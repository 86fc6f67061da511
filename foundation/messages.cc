// Interim message output: replaced by the full output layer.
#include "foundation/messages.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
std::mutex& outLock() { static std::mutex* m = new std::mutex; return *m; }
bool emit(char const* format, va_list args) {
  std::lock_guard<std::mutex> lock(outLock());
  vfprintf(stdout, format, args);
  fflush(stdout);
  return true;
}
}  // namespace

#define VX_EMIT(fmt) do { va_list a; va_start(a, fmt); emit(fmt, a); va_end(a); } while (0)
bool debugMsg(char const* f, ...) { VX_EMIT(f); return true; }
bool debugMsgBlock(char const* f, ...) { VX_EMIT(f); return true; }
bool infoMsg(char const* f, ...) { VX_EMIT(f); return true; }
bool warningMsg(char const* f, ...) { VX_EMIT(f); return true; }
bool errorMsg(char const* f, ...) { VX_EMIT(f); return true; }
bool fatalMsg(char const* f, ...) { VX_EMIT(f); return true; }
bool debugMsgVar(char const* f, va_list a) { return emit(f, a); }
bool infoMsgVar(char const* f, va_list a) { return emit(f, a); }
bool setDebugFile(char const*) { return true; }
bool logIfFalse(bool ok, char const* fn, char const* file, unsigned line) {
  if (!ok) debugMsg("%s returned false at %s(%u)\n", fn, file, line);
  return ok;
}
void const* logIfNull(void const* p, char const* fn, char const* file, unsigned line) {
  if (!p) debugMsg("%s returned null at %s(%u)\n", fn, file, line);
  return p;
}
int logIfError(int v, char const* fn, char const* file, unsigned line) {
  if (v) debugMsg("%s returned %d at %s(%u)\n", fn, v, file, line);
  return v;
}
void debugBkpt() {}
AutoPtr<char> getStackTrace() { char* s = new char[1]; s[0] = 0; return s; }
unsigned getStackTrace(unsigned long*, unsigned, unsigned) { return 0; }
