// Helpers of the access-unit codec tests: readers and writers over byte
// vectors, Annex B streams cut into NAL units, and x264 streams made by
// ffmpeg in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "avc_test_util.h"
#include "codecs/avc/nalunitframing.h"
#include "streams/bitcoder.h"

namespace avcseitest {

using avctest::Bits;
using avctest::Bytes;

// A BitDecoder over its own copy of the bytes.
class Reader {
public:
  explicit Reader(Bytes bytes) : data_(std::move(bytes)), d_(data_.data(), static_cast<unsigned>(data_.size())) {
    d_.addOccupied(static_cast<unsigned>(data_.size()));
  }
  explicit Reader(Bits const& bits) : Reader(bits.bytes()) {}
  Reader(Reader const&) = delete;
  BitDecoder& d() { return d_; }
  operator BitDecoder&() { return d_; }
  // The byte position after whole bytes read.
  unsigned long long offset() const { return d_.getOffset(); }

private:
  Bytes data_;
  BitDecoder d_;
};

// A BitEncoder over a buffer of its own; bytes() flushes and returns what
// was written.
class Writer {
public:
  explicit Writer(unsigned capacity = 65536) : buf_(capacity), e_(buf_.data(), capacity) {}
  Writer(Writer const&) = delete;
  BitEncoder& e() { return e_; }
  operator BitEncoder&() { return e_; }
  Bytes bytes() {
    e_.flush();
    return Bytes(buf_.begin(), buf_.begin() + e_.nOccupied());
  }

private:
  Bytes buf_;
  BitEncoder e_;
};

// Bytes from hex digits; other characters are ignored.
inline Bytes hex(std::string const& text) {
  Bytes out;
  int hi = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<unsigned char>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline Bytes text(char const* s) { return Bytes(s, s + strlen(s)); }

// The RBSP of escaped NAL unit bytes.
inline Bytes unescape(Bytes escaped) {
  Bytes out(escaped.size());
  unsigned n = static_cast<unsigned>(out.size());
  if (!NalUnitEncoder::RemoveEmulationPreventionBytes(escaped.data(), static_cast<unsigned>(escaped.size()),
                                                      out.data(), &n))
    return {};
  out.resize(n);
  return out;
}

// One NAL unit of an Annex B stream: where its start code begins, its
// header byte, and its escaped payload up to the next start code.
struct Unit {
  size_t prefix;
  size_t end;
  unsigned char header;
  Bytes payload;
  unsigned type() const { return header & 0x1F; }
};

inline std::vector<Unit> splitAnnexB(Bytes const& data) {
  std::vector<size_t> starts;   // offset of each 00 00 01
  for (size_t i = 0; i + 3 <= data.size(); ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) starts.push_back(i);
  std::vector<Unit> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t body = starts[k] + 3;
    size_t end = k + 1 < starts.size() ? starts[k + 1] : data.size();
    // A zero byte before the next 00 00 01 belongs to its four-byte start code.
    if (k + 1 < starts.size() && end > body && data[end - 1] == 0) --end;
    size_t prefix = starts[k] > 0 && data[starts[k] - 1] == 0 && (units.empty() || units.back().end < starts[k])
                        ? starts[k] - 1
                        : starts[k];
    if (body >= data.size()) break;
    units.push_back(Unit{prefix, end, data[body], Bytes(data.begin() + body + 1, data.begin() + end)});
  }
  return units;
}

// Runs ffmpeg with the arguments; true when it printed nothing.
inline bool ffmpeg(std::string const& args) {
  std::string out = avctest::run("ffmpeg -v error -nostdin -y " + args + " 2>&1");
  EXPECT_EQ(out, "") << args;
  return out.empty();
}

}  // namespace avcseitest
