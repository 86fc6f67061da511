#include "foundation/formatstr.h"

#include <cstdio>
#include <cstring>

namespace {
// Texts stay well inside what size() and vsnprintf can report.
constexpr size_t kMaxText = 0x7FFFFFF0u;
}  // namespace

FormatStr::FormatStr() = default;

FormatStr::FormatStr(unsigned capacity) {
  if (capacity) reserve(capacity);
}

FormatStr::FormatStr(char const* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vformat(fmt, args);
  va_end(args);
}

FormatStr::FormatStr(FormatStr const& other) { cat(other.buf_); }

FormatStr& FormatStr::operator=(FormatStr const& other) {
  if (&other != this) {
    resetString();
    cat(other.buf_);
  }
  return *this;
}

FormatStr::~FormatStr() { delete[] buf_; }

bool FormatStr::reserve(size_t total) {
  if (total <= cap_ && buf_) return true;
  if (!logIfFalse(total <= kMaxText, "FormatStr::reserve", __FILE__, __LINE__)) return false;
  size_t cap = cap_ ? cap_ : 15;
  while (cap < total) cap = cap * 2 + 1;
  if (cap > kMaxText) cap = kMaxText;
  char* nbuf = new char[cap + 1];
  if (len_) memcpy(nbuf, buf_, len_);
  nbuf[len_] = 0;
  // The old buffer goes only now, so a caller's argument that pointed into
  // it stayed readable while the new one was filled.
  delete[] buf_;
  buf_ = nbuf;
  cap_ = cap;
  return true;
}

char const* FormatStr::vformat(char const* fmt, va_list args) {
  if (!fmt) return get();
  va_list probe;
  va_copy(probe, args);
  size_t room = buf_ ? cap_ - len_ + 1 : 0;
  int n = vsnprintf(buf_ ? buf_ + len_ : nullptr, room, fmt, probe);
  va_end(probe);
  if (n < 0) {
    if (buf_) buf_[len_] = 0;
    logIfFalse(false, "FormatStr::vformat", __FILE__, __LINE__);
    return get();
  }
  size_t add = static_cast<size_t>(n);
  if (add < room) {
    len_ += add;
    return buf_;
  }
  if (buf_) buf_[len_] = 0;
  if (add > kMaxText - len_ || !reserve(len_ + add)) {
    logIfFalse(false, "FormatStr::vformat", __FILE__, __LINE__);
    return get();
  }
  va_list again;
  va_copy(again, args);
  vsnprintf(buf_ + len_, add + 1, fmt, again);
  va_end(again);
  len_ += add;
  return buf_;
}

char const* FormatStr::format(char const* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char const* s = vformat(fmt, args);
  va_end(args);
  return s;
}

char const* FormatStr::reformat(char const* fmt, ...) {
  resetString();
  va_list args;
  va_start(args, fmt);
  char const* s = vformat(fmt, args);
  va_end(args);
  return s;
}

char const* FormatStr::cat(char const* text) {
  if (!text || !*text) return get();
  size_t n = strlen(text);
  // The text may lie in this builder's buffer: remember where, in case
  // reserve moves it.
  bool inside = buf_ && text >= buf_ && text < buf_ + len_ + 1;
  size_t offset = inside ? static_cast<size_t>(text - buf_) : 0;
  if (n > kMaxText - len_ || !reserve(len_ + n)) return get();
  if (inside) text = buf_ + offset;
  memmove(buf_ + len_, text, n);
  len_ += n;
  buf_[len_] = 0;
  return buf_;
}

FormatStr& FormatStr::operator+=(unsigned char c) {
  char s[2] = {static_cast<char>(c), 0};
  cat(s);
  return *this;
}

void FormatStr::resetString() {
  len_ = 0;
  if (buf_) buf_[0] = 0;
}

char* FormatStr::take() {
  char* s = buf_;
  if (!s) {
    s = new char[1];
    s[0] = 0;
  }
  buf_ = nullptr;
  len_ = 0;
  cap_ = 0;
  return s;
}

AutoPtr<char> FormatStr::releaseString() { return AutoPtr<char>(take()); }

AutoArrayPtr<char> FormatStr::releaseArrayString() { return AutoArrayPtr<char>(take()); }

FormatStr::operator AutoPtr<char>() const {
  char* s = new char[len_ + 1];
  if (len_) memcpy(s, buf_, len_);
  s[len_] = 0;
  return AutoPtr<char>(s);
}

namespace vx_detail {
AutoPtr<char> joinTexts(char const* a, char const* b) {
  size_t na = a ? strlen(a) : 0;
  size_t nb = b ? strlen(b) : 0;
  char* s = new char[na + nb + 1];
  if (na) memcpy(s, a, na);
  if (nb) memcpy(s + na, b, nb);
  s[na + nb] = 0;
  return AutoPtr<char>(s);
}
}  // namespace vx_detail
