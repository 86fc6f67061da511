// Helpers of the local-set tests: item bytes, a set class's item table, a
// primer that lists that table's labels, and decoding into a local set.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mxf/values/mxfplainvals.h"
#include "mxf/values/smpte377primer.h"
#include "mxfvalues_testutil.h"

namespace mxflstest {

using M = MxfTypes;
using mxfvaltest::Bytes;

inline Bytes operator+(Bytes a, Bytes const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Tag, 16-bit length and value; declared gives another length field.
inline Bytes item(unsigned tag, Bytes const& value, int declared = -1) {
  unsigned n = declared < 0 ? static_cast<unsigned>(value.size()) : static_cast<unsigned>(declared);
  Bytes b = {static_cast<unsigned char>(tag >> 8), static_cast<unsigned char>(tag), static_cast<unsigned char>(n >> 8),
             static_cast<unsigned char>(n)};
  return b + value;
}

inline Bytes be32(unsigned v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v)};
}

inline Bytes labelBytes(M::KnownLabel id) {
  M::ULPair p(id);
  return mxfvaltest::encoded([&](KlvBuffer& k) { return p.encode(k); });
}

inline Bytes uuidBytes(unsigned char seed) {
  Bytes b(16);
  for (unsigned i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>(seed + i);
  return b;
}

// The item table of a test set class, with one dynamic entry (tag 0).
inline M::LocalSetMapList const* testMaps() {
  static M::LocalSetMap const entries[] = {
      {"instanceUUID", 0x3c0a, M::guid},           {"lastModified", 0x3b02, M::modTime},
      {"version", 0x3b05, M::version},              {"op", 0x3b09, M::op},
      {"essenceContainers", 0x3b0a, M::esnceBox},  {"dmSchemes", 0x3b0b, M::dmSchemes},
      {"editRate", 0x4b01, M::editRate},            {"palette", 0x3215, M::Palette},
      {"trackId", 0x4801, M::trackId},              {"roundedTcBase", 0x1502, M::roundedTcBase},
      {"dropFrame", 0x1503, M::dropFrame},          {"extStartOffset", 0x3f0e, M::extStartOffset},
      {"packageId", 0x4401, M::packageId},          {"tracks", 0x4403, M::tracks},
      {"content", 0x3b03, M::content},              {"platform", 0x3c08, M::ApplicationPlatform_UTF16},
      {"productUid", 0x3c05, M::appProduct},        {"dmTrackIds", 0x6102, M::dmTrackIds},
      {"blackCount", 0, M::vxBlackCount},           {"codingStyle", 0x6108, M::CodingStyleDefault},
  };
  static M::LocalSetMapList const list(entries, sizeof entries / sizeof entries[0]);
  return &list;
}

// A primer listing every static entry of the test table.
inline std::unique_ptr<MxfPrimerPackNode> testPrimer() {
  auto p = std::make_unique<MxfPrimerPackNode>();
  M::LocalSetMapList const& maps = *testMaps();
  for (unsigned i = 0; i < maps.size(); ++i)
    if (maps[i].getTag()) p->registerTag(maps[i].getTag(), maps[i].getId());
  return p;
}

// A local set of the test class decoded from bytes.
struct Decoded {
  M::IdRegistry registry;
  std::unique_ptr<MxfPrimerPackNode> primer = testPrimer();
  MxfLocalSet set{testMaps()};
  bool ok = false;
  unsigned left = 0;   // bytes the decode left in the window

  explicit Decoded(Bytes const& bytes, bool withPrimer = true) {
    std::unique_ptr<KlvBuffer> w(mxfvaltest::window(bytes));
    ok = set.decode(withPrimer ? primer.get() : nullptr, registry, nullptr, *w, static_cast<unsigned>(bytes.size()));
    left = w->nOccupied();
  }
  Bytes encoded(unsigned limit = 0xFFFFFFFF) const {
    KlvBuffer b;
    EXPECT_TRUE(b.allowFor(set.getEncodeSize() + 64));
    set.encode(b, limit);
    return Bytes(b.ptrBegin(), b.ptrBegin() + b.nOccupied());
  }
};

// Restores klvDebug when it goes.
struct KlvDebugKeep {
  unsigned saved = klvDebug.get();
  ~KlvDebugKeep() { klvDebug.setValue(saved); }
};

inline std::string str(AutoPtr<char> const& t) { return mxfvaltest::text(t); }

}  // namespace mxflstest
