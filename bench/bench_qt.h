// What the QuickTime benchmarks share for their inputs: atoms written as
// bytes, and the sample tables of one track of many samples of varying
// size in equal chunks, with the same placement as a plain vector.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vxbench {

// v as n big-endian bytes on the end of s.
inline void put(std::string& s, unsigned long long v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * (n - 1 - i)));
}

inline std::string atom(char const* id, std::string const& body) {
  std::string s;
  put(s, 8 + body.size(), 4);
  return s + id + body;
}

// The bodies of "stts", "stsc", "stsz" and the chunk offsets ("stco" with
// 4-byte offsets, "co64" with 8) of samples in chunks of perChunk, the
// first at firstOffset, sample i of size sizeOf(i), each one tick long.
struct SampleTables {
  std::string stts, stsc, stsz, chunkOffsets;
  unsigned long long end = 0;   // where the last sample ends
  std::vector<std::pair<unsigned long long, unsigned>> flat;   // (offset, size) of each sample
};

template <class SizeOf>
SampleTables sampleTables(unsigned samples, unsigned perChunk, unsigned long long firstOffset, unsigned offsetBytes,
                          SizeOf sizeOf) {
  SampleTables t;
  unsigned const chunks = samples / perChunk;
  put(t.stts, 0, 4), put(t.stts, 1, 4), put(t.stts, samples, 4), put(t.stts, 1, 4);
  put(t.stsc, 0, 4), put(t.stsc, 1, 4), put(t.stsc, 1, 4), put(t.stsc, perChunk, 4), put(t.stsc, 1, 4);
  put(t.stsz, 0, 4), put(t.stsz, 0, 4), put(t.stsz, samples, 4);
  put(t.chunkOffsets, 0, 4), put(t.chunkOffsets, chunks, 4);
  t.flat.reserve(samples);
  unsigned long long offset = firstOffset;
  for (unsigned c = 0; c < chunks; ++c) {
    put(t.chunkOffsets, offset, offsetBytes);
    for (unsigned k = 0; k < perChunk; ++k) {
      unsigned const size = sizeOf(c * perChunk + k);
      put(t.stsz, size, 4);
      t.flat.emplace_back(offset, size);
      offset += size;
    }
  }
  t.end = offset;
  return t;
}

}  // namespace vxbench
