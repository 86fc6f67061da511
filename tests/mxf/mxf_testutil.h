// Helpers of the MXF tests: labels from text, and fresh standard keys that
// no earlier test (nor the built-in table) has put into the process-wide
// dictionary.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/opresult.h"
#include "mxf/klv/smptetypes.h"

namespace mxftest {

inline SmpteTypes::UL label(char const* text, SmpteTypes::NodeType kind = SmpteTypes::leafNode) {
  SmpteTypes::UL ul;
  EXPECT_TRUE(ul.parse(text, kind)) << text;
  return ul;
}

// A 16-octet standard key under the category 0x7F, which no registered
// label uses: octets 8 to 15 carry the process id, tag and a counter, so
// every call in a process gives another key.
inline SmpteTypes::UL freshKey(unsigned char tag) {
  static std::atomic<uint32_t> counter{0};
  uint32_t n = counter.fetch_add(1);
  uint32_t pid = static_cast<uint32_t>(getpid());
  SmpteTypes::UL ul(static_cast<SmpteTypes::Category>(0x7F), 16, 0x01, 0x01, 0x01, -1);
  unsigned char const octets[8] = {static_cast<unsigned char>(pid >> 16), static_cast<unsigned char>(pid >> 8),
                                   static_cast<unsigned char>(pid), tag,
                                   static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                   static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
  for (unsigned i = 0; i < 8; ++i) ul.setOctet(8 + i, octets[i]);
  return ul;
}

inline std::string text(SmpteTypes::UL const& ul) { return ul.toString().get(); }

// A sample lookup's refusal: a note that names the sample, and its cause
// after it.
inline ::testing::AssertionResult refusedSample(OpResult const& r, long long sample) {
  char const* t = r.getNote() ? r.getNote()->getText() : nullptr;
  std::string const text = t ? t : "";
  std::string const named = "sample " + std::to_string(sample) + ": ";
  size_t at = text.find(named);
  if (r.success() || at == std::string::npos || at + named.size() >= text.size())
    return ::testing::AssertionFailure() << "no refusal of sample " << sample << " in \"" << text << "\"";
  return ::testing::AssertionSuccess();
}

}  // namespace mxftest
