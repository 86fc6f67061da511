// Helpers of the user-data tests: capturing the library's log, bytes from
// hex text, and running a check in a fresh process.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/messages.h"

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

inline size_t countOf(std::string const& text, std::string const& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

// Sends the library's messages to a temporary file while it lives.
class LogCapture {
public:
  LogCapture() {
    char const* t = getenv("TMPDIR");
    std::string pattern = std::string(t && *t ? t : "/tmp") + "/udlogXXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd >= 0) close(fd);
    path_ = buf.data();
    setDebugFile(path_.c_str());
  }
  ~LogCapture() {
    setDebugFile("-");
    unlink(path_.c_str());
  }
  LogCapture(LogCapture const&) = delete;
  LogCapture& operator=(LogCapture const&) = delete;

  std::string text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool has(std::string const& what) const { return text().find(what) != std::string::npos; }

private:
  std::string path_;
};

// Runs body in a fresh process of this test program (only this test runs
// there), so that it sees the process's first values, sets and codec
// registrations. body reports failures by returning a non-empty text.
#define UD_IN_FRESH_PROCESS(body)                                           \
  do {                                                                      \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                         \
    EXPECT_EXIT(                                                            \
        {                                                                   \
          std::string failure = (body)();                                   \
          if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str()); \
          std::fflush(stderr);                                              \
          _exit(failure.empty() ? 0 : 1);                                   \
        },                                                                  \
        ::testing::ExitedWithCode(0), "");                                  \
  } while (0)

}  // namespace udtest
