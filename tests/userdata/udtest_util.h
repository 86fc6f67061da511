// Helpers of the user-data tests: bytes from hex text and from text.
#pragma once

#include <string>
#include <vector>

namespace udtest {

typedef std::vector<unsigned char> Bytes;

// Bytes from hex text; blanks are ignored ("00 0D 00 24").
inline Bytes hex(std::string const& text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<unsigned char>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline Bytes text(std::string const& s, bool withZero = false) {
  Bytes out(s.begin(), s.end());
  if (withZero) out.push_back(0);
  return out;
}

inline Bytes operator+(Bytes a, Bytes const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace udtest
