// Helpers for the byte and bit stream tests: random segment splits of a
// flat buffer and a flat reference bit reader.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/simplesgl.h"

namespace bstest {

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
  void seek(uint64_t bit) { pos_ = bit; }

private:
  const std::vector<unsigned char>& data_;
  uint64_t pos_ = 0;
};

}  // namespace bstest
