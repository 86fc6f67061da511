/*
 * Copies C strings to the heap or into bounded buffers, and compares them through one lowercase
 * mapping that changes only A to Z, whatever the locale.
 */
#include "foundation/textutil.h"

#include <cstring>

void CString::assign(char const* text) {
  // Copy first: text may be this object's own string.
  char* s = System::copy(text);
  delete[] str_;
  str_ = s;
}

namespace System {
char* copy(char const* text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  char* s = new char[n + 1];
  memcpy(s, text, n + 1);
  return s;
}
}  // namespace System

char* pstrncpy(char* dst, char const* src, unsigned long size) {
  if (!dst || size == 0) return dst;
  if (!src) src = "";
  size_t n = strnlen(src, size - 1);
  // One byte stays free for the terminator: size 4 and "abcdef" give "abc". Memmove allows src to
  // overlap dst.
  memmove(dst, src, n);
  dst[n] = 0;
  return dst;
}

namespace {
int lower(char c) {
  // Unsigned, so bytes from 128 up sort after ASCII even where char is signed.
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}
}  // namespace

int strnicmp(char const* a, char const* b, unsigned long n) {
  if (a == b || n == 0) return 0;
  if (!a) return -1;
  if (!b) return 1;
  for (unsigned long i = 0; i < n; ++i) {
    int ca = lower(a[i]);
    int cb = lower(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

int stricmp(char const* a, char const* b) {
  if (a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  for (;; ++a, ++b) {
    int ca = lower(*a);
    int cb = lower(*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both characters are equal here, so one zero means both texts ended.
    if (ca == 0) return 0;
  }
}
