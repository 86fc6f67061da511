// Helpers of the ancillary tests: capturing the library's messages and
// writing bytes as hex.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/messages.h"

namespace anctest {

// Sends the library's output to a temporary file while it lives; text()
// gives it without the per-line "MM/DD hh:mm:ss.uuuuuu L " prefix.
class LogCapture {
public:
  LogCapture() {
    char const* t = getenv("TMPDIR");
    std::string pattern = std::string(t && *t ? t : "/tmp") + "/vxancXXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd >= 0) close(fd);
    path_ = buf.data();
    ok_ = setDebugFile(path_.c_str());
  }
  ~LogCapture() {
    setDebugFile("-");
    unlink(path_.c_str());
  }
  bool ok() const { return ok_; }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    std::string all = s.str(), out;
    size_t pos = 0;
    while (pos < all.size()) {
      size_t nl = all.find('\n', pos);
      size_t end = nl == std::string::npos ? all.size() : nl + 1;
      std::string line = all.substr(pos, end - pos);
      out += line.size() > 24 ? line.substr(24) : line;
      pos = end;
    }
    return out;
  }

private:
  std::string path_;
  bool ok_ = false;
};

inline size_t countOf(std::string const& text, std::string const& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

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
