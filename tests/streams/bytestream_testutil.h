// Helpers for the byte and bit stream tests: captured output, a temporary
// folder, and random segment splits of a flat buffer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/simplesgl.h"

namespace bstest {

// Everything fn prints to standard output and standard error.
template <class F> std::string captured(F fn) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  fn();
  std::string out = testing::internal::GetCapturedStdout();
  return out + testing::internal::GetCapturedStderr();
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A fresh folder under TMPDIR (or /tmp), removed with its files at the end.
class TempDir {
public:
  TempDir() {
    const char* t = getenv("TMPDIR");
    std::string pattern = std::string(t && *t ? t : "/tmp") + "/vxstreamsXXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempDir() {
    for (const std::string& f : files_) unlink(f.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // A path in the folder, removed with it.
  std::string file(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }
  const std::string& path() const { return path_; }

private:
  std::string path_;
  std::vector<std::string> files_;
};

// Cuts data into random segments (some empty) that reference it.
inline std::vector<simpleSgl_s> randomSplit(std::vector<unsigned char>& data, std::mt19937& rng,
                                            unsigned maxSeg = 9) {
  std::vector<simpleSgl_s> segs;
  size_t at = 0;
  std::uniform_int_distribution<unsigned> len(0, maxSeg);
  while (at < data.size()) {
    size_t n = len(rng);
    if (n > data.size() - at) n = data.size() - at;
    segs.push_back(simpleSgl_s{data.data() + at, n});
    at += n;
    if (len(rng) == 0) segs.push_back(simpleSgl_s{data.data() + at, 0});
  }
  return segs;
}

// Flat big-endian bit reader: the reference the parsers must agree with.
class FlatBits {
public:
  explicit FlatBits(const std::vector<unsigned char>& d) : data_(d) {}
  unsigned get(unsigned n) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++pos_) {
      unsigned bit = 0;
      if (pos_ / 8 < data_.size()) bit = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
      v = (v << 1) | bit;
    }
    return static_cast<unsigned>(v);
  }
  uint64_t pos() const { return pos_; }

private:
  const std::vector<unsigned char>& data_;
  uint64_t pos_ = 0;
};

}  // namespace bstest
