// Shared helpers of the buffer-descriptor tests: a pool over test memory,
// byte patterns, contents and invariants of a descriptor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "streams/obuf.h"
#include "streams/obuf_p.h"

namespace obuftest {

constexpr unsigned kBlock = 32768;

// A configured pool over memory the fixture owns; every block must be free
// again when the test ends.
class PoolTest : public ::testing::Test {
protected:
  static constexpr unsigned kPool = 1;
  static constexpr unsigned kBlocks = 16;

  void SetUp() override {
    obufInit(16);
    configure(kPool, kBlocks, kBlock, mem_);
    obufMaxFrag = 1;
    ASSERT_EQ(obufPoolStat(kPool, &total_, &free_, nullptr, 0), 1);
    handedOut_ = obObufFastpool->handedOut;
  }

  void TearDown() override {
    obufMaxFrag = 1;
    for (unsigned pool : configured_) {
      unsigned total = 0, freeBytes = 0;
      obufPoolStat(pool, &total, &freeBytes, nullptr, 0);
      EXPECT_EQ(freeBytes, total) << "pool " << pool << " has blocks in use";
      obufClearPoolConfig(pool);
    }
    EXPECT_EQ(obObufFastpool->handedOut, handedOut_) << "descriptor records leaked";
  }

  void configure(unsigned pool, unsigned blocks, unsigned blockSize, std::vector<unsigned char>& mem) {
    mem.assign(static_cast<size_t>(blocks) * blockSize, 0);
    obufSetPoolConfig(pool, blocks * blockSize, blockSize, nullptr, mem.data(), nullptr);
    configured_.push_back(pool);
  }

  static unsigned freeBytes(unsigned pool = kPool) {
    unsigned f = 0;
    obufPoolStat(pool, nullptr, &f, nullptr, 0);
    return f;
  }

  static vendrix_obAllocationId_t id(unsigned pool = kPool) { return pool << 28; }

  std::vector<unsigned char> mem_, mem2_, mem3_;
  std::vector<unsigned> configured_;
  unsigned total_ = 0, free_ = 0, handedOut_ = 0;
};

// The runs of a descriptor as host pairs.
inline std::vector<vendrix_obufPair_t> pairsOf(vendrix_OBUF* ob) {
  int n = obufSegmentCount(ob);
  std::vector<vendrix_obufPair_t> pairs(n > 0 ? n : 1);
  int got = obufNTranslateHost(ob, pairs.data(), static_cast<int>(pairs.size()));
  pairs.resize(got);
  return pairs;
}

inline std::vector<uint8_t> bytesOf(vendrix_OBUF* ob) {
  std::vector<uint8_t> out;
  for (auto const& p : pairsOf(ob)) {
    auto const* b = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(p.addr));
    out.insert(out.end(), b, b + p.length);
  }
  return out;
}

inline uint8_t pattern(unsigned seed, size_t pos) {
  return static_cast<uint8_t>(seed * 31u + pos * 7u + (pos >> 8));
}

// Writes pattern(seed, 0..size-1) into the descriptor; returns the bytes.
inline std::vector<uint8_t> fill(vendrix_OBUF* ob, unsigned seed) {
  std::vector<uint8_t> model(obufSize(ob));
  for (size_t i = 0; i < model.size(); ++i) model[i] = pattern(seed, i);
  size_t at = 0;
  for (auto const& p : pairsOf(ob)) {
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(p.addr)), model.data() + at, p.length);
    at += p.length;
  }
  return model;
}

inline std::vector<vendrix_obufSeg_t const*> segmentsOf(vendrix_OBUF const* ob) {
  std::vector<vendrix_obufSeg_t const*> segs;
  for (auto const* s = ob->first; s != nullptr; s = s->next) segs.push_back(s);
  return segs;
}

// Size is the sum of the lengths, the chain ends are right, and hidden bytes
// stay inside their block.
inline void expectInvariants(vendrix_OBUF const* ob) {
  ASSERT_NE(ob, nullptr);
  ASSERT_EQ(ob->marker, VX_OBUF_MARKER);
  EXPECT_EQ(ob->first == nullptr, ob->last == nullptr);
  long long sum = 0;
  vendrix_obufSeg_t const* last = nullptr;
  for (auto const* s : segmentsOf(ob)) {
    unsigned bs = obufSourceBlockSize(s->blockId >> 28);
    EXPECT_GE(s->length, 0);
    EXPECT_GE(s->hiddenBefore, 0);
    EXPECT_GE(s->hiddenAfter, 0);
    EXPECT_LE(s->hiddenBefore, s->offset);
    EXPECT_LE(static_cast<long long>(s->offset) + s->length + s->hiddenAfter, bs);
    sum += s->length;
    last = s;
  }
  EXPECT_EQ(ob->last, last);
  EXPECT_EQ(sum, ob->size);
}

}  // namespace obuftest
