// Helpers for the file-layer tests: a private temporary folder, files with
// given contents, and a capture of the log output.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fileio/fileiodebug.h"
#include "foundation/messages.h"

namespace fiotest {

inline std::string tempRoot() {
  char const* t = getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// A new folder, removed with everything below it when the object goes.
class TempDir {
public:
  TempDir() {
    std::string pattern = tempRoot() + "/vxfileioXXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    char* made = mkdtemp(buf.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    if (path_.empty()) return;
    nftw(path_.c_str(), [](char const* p, struct stat const*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  TempDir(TempDir const&) = delete;
  TempDir& operator=(TempDir const&) = delete;

  std::string const& path() const { return path_; }
  std::string operator/(std::string const& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

inline void writeFile(std::string const& path, std::string const& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline std::string readFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool fileExists(std::string const& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Sends the log output to a file for the life of the object.
class LogCapture {
public:
  LogCapture() : path_(tempRoot() + "/vxfiologXXXXXX") {
    std::vector<char> buf(path_.begin(), path_.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd >= 0) close(fd);
    path_ = buf.data();
    setDebugFile(path_.c_str());
  }
  ~LogCapture() {
    setDebugFile(nullptr);
    unlink(path_.c_str());
  }
  LogCapture(LogCapture const&) = delete;
  LogCapture& operator=(LogCapture const&) = delete;

  std::string text() const { return readFile(path_); }
  bool has(std::string const& piece) const { return text().find(piece) != std::string::npos; }
  size_t count(std::string const& piece) const {
    std::string t = text();
    size_t n = 0;
    for (size_t at = t.find(piece); at != std::string::npos; at = t.find(piece, at + 1)) ++n;
    return n;
  }

private:
  std::string path_;
};

// Sets debug bits for a scope and clears them afterwards.
class DebugBits {
public:
  DebugBits(DebuggerOn& var, unsigned value) : var_(var), old_(var.get()) { var_.setValue(value); }
  ~DebugBits() { var_.setValue(old_); }

private:
  DebuggerOn& var_;
  unsigned old_;
};

}  // namespace fiotest
