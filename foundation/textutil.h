// Small C-string helpers: an owned text, heap copies, bounded copying and
// comparison without regard to letter case.
#pragma once

#include <cstddef>

// A small owned text. Empty (null) until a text is assigned; assignment
// copies the text in, so the source may be freed afterwards.
class CString {
public:
  CString() = default;
  CString(CString const& other) { assign(other.str_); }
  CString& operator=(CString const& other) { if (&other != this) assign(other.str_); return *this; }
  CString& operator=(char const* text) { assign(text); return *this; }
  ~CString() { delete[] str_; }

  // The text, or null when none was assigned.
  operator char const*() const { return str_; }

private:
  void assign(char const* text);
  char* str_ = nullptr;
};

namespace System {
// A copy of text in storage from new[], owned by the caller, who frees it
// with delete[] (as AutoPtr<char> does). Null for a null text.
char* copy(char const* text);
}  // namespace System

// Copies src into dst of size bytes, always NUL-terminated (nothing happens
// for a size of 0 or a null dst; a null src gives ""). Returns dst.
char* pstrncpy(char* dst, char const* src, unsigned long size);

// Compare ignoring ASCII letter case: 0 when equal, otherwise the sign of the
// first difference of the lower-cased characters. A null text sorts before
// every other text and equals another null.
int stricmp(char const* a, char const* b);
// The same over at most n characters.
int strnicmp(char const* a, char const* b, unsigned long n);
