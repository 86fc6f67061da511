// Helpers of the MXF value tests: windows over given bytes and the bytes
// an encoder wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxf/klv/klvbuffer.h"

namespace mxfvaltest {

using Bytes = std::vector<unsigned char>;

// An owned window holding a copy of the bytes.
inline KlvBuffer* window(Bytes const& bytes) {
  return new KlvBuffer(bytes.data(), static_cast<unsigned>(bytes.size()), KlvBuffer::filledData, MediaAgent());
}

// What fn wrote into an empty window with room made first.
template <class F> Bytes encoded(F fn, unsigned room = 256) {
  KlvBuffer b;
  EXPECT_TRUE(b.allowFor(room));
  EXPECT_TRUE(fn(b));
  return Bytes(b.ptrBegin(), b.ptrBegin() + b.nOccupied());
}

inline std::string text(AutoPtr<char> const& t) { return t.get() ? t.get() : "(null)"; }

}  // namespace mxfvaltest
