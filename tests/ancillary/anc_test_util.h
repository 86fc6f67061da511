// Helpers of the ancillary tests: writing bytes as hex.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace anctest {

// "01 02 FF"
inline std::string hex(const unsigned char* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

inline std::string hex(std::vector<unsigned char> const& v) { return hex(v.data(), v.size()); }

}  // namespace anctest
