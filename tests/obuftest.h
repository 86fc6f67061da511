// Buffer descriptors in tests: the generic pool, and descriptors from and
// to text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "streams/obuf.h"

namespace obuftest {

// The generic pool of descriptors, configured once.
inline void ensurePools() {
  static bool done = [] { return obufConfigGeneric() != 0; }();
  (void)done;
}

// The bytes of a descriptor.
inline std::string bytesOf(vendrix_OBUF* ob) {
  int runs = ob ? obufSegmentCount(ob) : 0;
  if (runs <= 0) return std::string();
  std::vector<vendrix_obufPair_t> pairs(static_cast<size_t>(runs));
  int got = obufNTranslateHost(ob, pairs.data(), runs);
  std::string out;
  for (int i = 0; i < got; ++i)
    out.append(reinterpret_cast<char const*>(static_cast<uintptr_t>(pairs[i].addr)), pairs[i].length);
  return out;
}

// A descriptor holding the text's bytes.
inline vendrix_OBUF* obufOf(std::string const& text) {
  ensurePools();
  vendrix_OBUF* ob = obufAllocate(0, static_cast<int>(text.size()));
  int runs = ob ? obufSegmentCount(ob) : 0;
  std::vector<vendrix_obufPair_t> pairs(static_cast<size_t>(runs > 0 ? runs : 1));
  int got = runs > 0 ? obufNTranslateHost(ob, pairs.data(), runs) : 0;
  size_t done = 0;
  for (int i = 0; i < got; ++i) {
    memcpy(reinterpret_cast<char*>(static_cast<uintptr_t>(pairs[i].addr)), text.data() + done, pairs[i].length);
    done += pairs[i].length;
  }
  return ob;
}

}  // namespace obuftest
