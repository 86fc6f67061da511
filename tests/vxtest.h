// Helpers shared by the test suites: captured output, a temporary folder,
// running something on another thread, counting text.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vxtest {

// Everything fn prints to standard output and standard error.
template <class F> std::string captured(F fn) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  fn();
  std::string out = testing::internal::GetCapturedStdout();
  return out + testing::internal::GetCapturedStderr();
}

// fn's result, computed on a thread of its own.
template <class F> auto onOtherThread(F f) {
  decltype(f()) result{};
  std::thread t([&] { result = f(); });
  t.join();
  return result;
}

inline bool contains(std::string const& text, std::string const& part) {
  return text.find(part) != std::string::npos;
}

inline size_t countOf(std::string const& text, std::string const& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

inline std::string tempRoot() {
  char const* t = getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

inline void writeFile(std::string const& path, std::string const& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline std::string readFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder under TMPDIR (or /tmp), removed with everything below it
// when the object goes.
class TempDir {
public:
  TempDir() {
    std::string pattern = tempRoot() + "/vxtestXXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    char* made = mkdtemp(buf.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    if (path_.empty()) return;
    nftw(path_.c_str(), [](char const* p, struct stat const*, int, struct FTW*) { return ::remove(p); },
         16, FTW_DEPTH | FTW_PHYS);
  }
  TempDir(TempDir const&) = delete;
  TempDir& operator=(TempDir const&) = delete;

  std::string const& path() const { return path_; }
  // A path in the folder; nothing is made.
  std::string operator/(std::string const& name) const { return path_ + "/" + name; }
  // A file in the folder holding text, with the given permission bits.
  std::string file(std::string const& name, std::string const& text, mode_t mode = 0644) const {
    std::string p = *this / name;
    writeFile(p, text);
    chmod(p.c_str(), mode);
    return p;
  }
  // A symbolic link in the folder to target; "" when it cannot be made.
  std::string link(std::string const& name, std::string const& target) const {
    std::string p = *this / name;
    return symlink(target.c_str(), p.c_str()) == 0 ? p : "";
  }

private:
  std::string path_;
};

}  // namespace vxtest
