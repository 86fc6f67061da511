// Texts written into a fixed buffer: each piece is appended while it fits
// and cut where it does not, so a text never outgrows its buffer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "foundation/autoptr.h"
#include "foundation/messages.h"

template <size_t N>
class BoundedText {
public:
  BoundedText() { buf_[0] = '\0'; }

  void add(char const* format, ...) VX_PRINTF(2, 3) {
    if (len_ + 1 >= N) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf_ + len_, N - len_, format, args);
    va_end(args);
    if (n > 0) len_ = (len_ + static_cast<size_t>(n) < N) ? len_ + n : N - 1;
  }

  char const* get() const { return buf_; }
  size_t size() const { return len_; }
  // A new copy owned by the caller.
  AutoPtr<char> release() const {
    char* text = new char[len_ + 1];
    std::memcpy(text, buf_, len_ + 1);
    return AutoPtr<char>(text);
  }

private:
  char buf_[N];
  size_t len_ = 0;
};
