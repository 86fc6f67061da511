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

size_t FormatStr::capacityFor(size_t total) const {
  size_t cap = cap_ ? cap_ : 15;
  while (cap < total) cap = cap * 2 + 1;
  return cap > kMaxText ? kMaxText : cap;
}

bool FormatStr::reserve(size_t total) {
  if (total <= cap_ && buf_) return true;
  if (!logIfFalse(total <= kMaxText, "FormatStr::reserve", __FILE__, __LINE__)) return false;
  size_t cap = capacityFor(total);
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

// The arguments may point into this builder's own text, so the formatted
// text is never written where they lie: a short one goes through a buffer on
// the stack, a long one into a new buffer that replaces the old only once it
// is complete.
char const* FormatStr::formatAfter(size_t keep, char const* fmt, va_list args) {
  char local[256];
  va_list probe;
  va_copy(probe, args);
  int n = vsnprintf(local, sizeof local, fmt, probe);
  va_end(probe);
  size_t add = n < 0 ? 0 : static_cast<size_t>(n);
  if (n < 0 || add > kMaxText - keep) {
    len_ = keep;
    if (buf_) buf_[len_] = 0;
    logIfFalse(false, "FormatStr::vformat", __FILE__, __LINE__);
    return get();
  }
  if (add < sizeof local) {
    len_ = keep;
    if (!reserve(keep + add)) return get();
    memcpy(buf_ + keep, local, add);
  } else {
    size_t cap = capacityFor(keep + add);
    char* nbuf = new char[cap + 1];
    if (keep) memcpy(nbuf, buf_, keep);
    va_list again;
    va_copy(again, args);
    vsnprintf(nbuf + keep, add + 1, fmt, again);
    va_end(again);
    delete[] buf_;
    buf_ = nbuf;
    cap_ = cap;
  }
  len_ = keep + add;
  buf_[len_] = 0;
  return buf_;
}

char const* FormatStr::vformat(char const* fmt, va_list args) {
  if (!fmt) return get();
  return formatAfter(len_, fmt, args);
}

char const* FormatStr::format(char const* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char const* s = vformat(fmt, args);
  va_end(args);
  return s;
}

char const* FormatStr::reformat(char const* fmt, ...) {
  if (!fmt) {
    resetString();
    return get();
  }
  va_list args;
  va_start(args, fmt);
  char const* s = formatAfter(0, fmt, args);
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
