// The VBI frame header: its bytes as made and as read, the start-code
// substitution of zero mask bytes, the frame arithmetic, and hostile or
// truncated header bytes. Buffers live on the heap with their exact size,
// so AddressSanitizer reports any read past them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "anc_test_util.h"
#include "codecs/common/vbiframeheader.h"

namespace vbiframeheader_test_detail {

std::string hexOf(VbiFrameHeader const& h) { return anctest::hex(h.bytes(), VbiFrameHeader::kMaxHeaderBytes); }

std::unique_ptr<unsigned char[]> heapCopy(std::vector<unsigned char> const& v) {
  std::unique_ptr<unsigned char[]> p(new unsigned char[v.size() ? v.size() : 1]);
  if (!v.empty()) memcpy(p.get(), v.data(), v.size());
  return p;
}

// What a valid header promises about the frame it opens: every present line
// of both fields lies inside the frame, in ascending order, without overlap;
// absent lines answer 0.
void expectConsistentFrame(VbiFrameHeader const& h) {
  unsigned const mask = h.getLineMask();
  unsigned const line = h.getLineSize();
  ASSERT_LT(mask, 1u << 24);
  EXPECT_EQ(h.getNumLines(), VbiFrameHeader::getNumLines(mask));
  EXPECT_EQ(h.getSize(), h.getNumLines() * line * 2 + h.getHeaderSize());
  unsigned next = h.getHeaderSize();
  for (unsigned n = 0; n < 24; ++n) {
    if (!h.hasLine(n)) {
      EXPECT_EQ(h.getLineOffset(0, n), 0u);
      EXPECT_EQ(h.getLineOffset(1, n), 0u);
      continue;
    }
    EXPECT_EQ(h.getLineOffset(0, n), next) << n;
    EXPECT_EQ(h.getLineOffset(1, n), next + line) << n;
    next += 2 * line;
  }
  EXPECT_EQ(next, h.getSize());
}

}  // namespace vbiframeheader_test_detail

namespace {

using namespace vbiframeheader_test_detail;

TEST(VbiFrameHeaderTest, MadeFromLinesTypeAndDepth) {
  struct Case {
    unsigned lines, type, depth;
    char const* bytes;
    unsigned lineSize, numLines, size;
  };
  Case const cases[] = {
      // Lines 1 to 9: the third mask byte, 0, is stored as 01 and flagged.
      {0x3FE, 1, 8, "09 01 02 FF FE 03 01 81 CF", 720, 9, 12969},
      // No lines: every mask byte substituted and flagged.
      {0, 1, 8, "09 01 02 FF 01 01 01 81 FF", 720, 0, 9},
      {0x1E, 1, 8, "09 01 02 FF 1E 01 01 81 EF", 720, 4, 5769},
      {0xFFFFFF, 1, 8, "09 01 02 FF FF FF FF 81 8F", 720, 24, 24 * 720 * 2 + 9},
      {0x010000, 2, 8, "09 01 02 FF 01 01 01 82 BF", 1440, 1, 1440 * 2 + 9},
      {0xC00, 2, 10, "09 01 02 FF 01 0C 01 A2 DF", 1920, 2, 7689},
      {0x2, 1, 10, "09 01 02 FF 02 01 01 A1 EF", 960, 1, 1929},
  };
  for (Case const& c : cases) {
    VbiFrameHeader h(c.lines, c.type, c.depth);
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(hexOf(h), c.bytes);
    EXPECT_EQ(h.getLineMask(), c.lines);
    EXPECT_EQ(h.getType(), c.type);
    EXPECT_EQ(h.getDepth(), c.depth);
    EXPECT_EQ(h.getHeaderSize(), 9u);
    EXPECT_EQ(h.getLineSize(), c.lineSize);
    EXPECT_EQ(h.getNumLines(), c.numLines);
    EXPECT_EQ(h.getSize(), c.size);
    EXPECT_TRUE(h.isValid());
    expectConsistentFrame(h);
  }
}

TEST(VbiFrameHeaderTest, InitRunsEverySetterAndAnswersWhetherAllPassed) {
  struct Case {
    unsigned lines, type, depth;
    bool ok;
    unsigned mask, gotType, gotDepth;
  };
  Case const cases[] = {
      {0x3FE, 1, 8, true, 0x3FE, 1, 8},
      {0x1000000, 2, 10, false, 0, 2, 10},  // the mask is refused, type and depth still set
      {0x6, 0, 8, false, 0x6, 0, 8},
      {0x6, 16, 8, false, 0x6, 0, 8},
      {0x6, 1, 0, false, 0x6, 1, 0},
      {0x6, 1, 16, false, 0x6, 1, 0},
      {0x6, 15, 15, true, 0x6, 15, 15},  // accepted, but not a valid header
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.lines << " " << c.type << " " << c.depth);
    VbiFrameHeader h;
    EXPECT_EQ(h.init(c.lines, c.type, c.depth), c.ok);
    EXPECT_EQ(h.getLineMask(), c.mask);
    EXPECT_EQ(h.getType(), c.gotType);
    EXPECT_EQ(h.getDepth(), c.gotDepth);
    EXPECT_EQ(h.getHeaderSize(), 9u);
    EXPECT_EQ(h.bytes()[1], 1);
    EXPECT_EQ(h.bytes()[2], 2);
    EXPECT_EQ(h.bytes()[3], 0xFF);
  }
}

TEST(VbiFrameHeaderTest, SettersChangeOnlyTheirField) {
  VbiFrameHeader h(0x3FE, 1, 8);
  std::string const before = hexOf(h);
  EXPECT_FALSE(h.setLines(0x1000000));
  EXPECT_FALSE(h.setLines(0xFFFFFFFFu));
  EXPECT_FALSE(h.setType(0));
  EXPECT_FALSE(h.setType(16));
  EXPECT_FALSE(h.setDepth(0));
  EXPECT_FALSE(h.setDepth(16));
  EXPECT_EQ(hexOf(h), before);

  // A byte that becomes non-zero loses its flag; one that becomes zero gets it.
  EXPECT_TRUE(h.setLines(0x800000));
  EXPECT_EQ(hexOf(h), "09 01 02 FF 01 01 80 81 BF");
  EXPECT_EQ(h.getLineMask(), 0x800000u);
  EXPECT_TRUE(h.setType(2));
  EXPECT_TRUE(h.setDepth(10));
  EXPECT_EQ(hexOf(h), "09 01 02 FF 01 01 80 A2 BF");
  EXPECT_EQ(h.getLineMask(), 0x800000u);
  EXPECT_EQ(h.getLineSize(), 1920u);
}

TEST(VbiFrameHeaderTest, MaskBytesNeverHoldZeroWhenTheHeaderHasItsStartCodeMask) {
  std::mt19937 rng(20111);
  for (int i = 0; i < 2000; ++i) {
    unsigned const lines = rng() & 0xFFFFFF & (i % 2 ? 0xFF00FF : 0xFFFFFF);
    VbiFrameHeader h(lines, 1 + rng() % 2, rng() % 2 ? 8 : 10);
    for (unsigned b = 0; b < VbiFrameHeader::kMaxHeaderBytes; ++b) ASSERT_NE(h.bytes()[b], 0) << lines;
    ASSERT_EQ(h.getLineMask(), lines);
    VbiFrameHeader back;
    ASSERT_TRUE(back.readFrom(h.bytes(), VbiFrameHeader::kMaxHeaderBytes));
    ASSERT_EQ(back.getLineMask(), lines);
    ASSERT_EQ(back.getSize(), h.getSize());
  }
}

TEST(VbiFrameHeaderTest, AnEightByteHeaderHasNoStartCodeMask) {
  std::vector<unsigned char> const bytes = {8, 1, 2, 0xFF, 0x01, 0x00, 0x01, 0x81, 0xFF};
  auto buf = heapCopy(bytes);
  VbiFrameHeader const* h = new (buf.get()) VbiFrameHeader(VbiFrameHeader::Placement{});
  // The stored 0x01 bytes count as lines 0 and 16; the flags in byte 8 are ignored.
  EXPECT_EQ(h->getLineMask(), 0x010001u);
  EXPECT_EQ(h->getNumLines(), 2u);
  EXPECT_TRUE(h->isValid());
  EXPECT_EQ(h->getSize(), 2u * 720 * 2 + 8);
  EXPECT_EQ(h->getLineOffset(0, 0), 8u);
  EXPECT_EQ(h->getLineOffset(1, 16), 8u + 720 + 2 * 720);

  // setLines stores the mask bytes as they are and leaves byte 8 alone.
  VbiFrameHeader w;
  ASSERT_TRUE(w.readFrom(bytes.data(), 8));
  ASSERT_TRUE(w.setLines(0x000300));
  EXPECT_EQ(hexOf(w), "08 01 02 FF 00 03 00 81 00");
  EXPECT_EQ(w.getLineMask(), 0x300u);
}

TEST(VbiFrameHeaderTest, PlacementKeepsTheBytesOfTheFrame) {
  // A frame of line 5 at type 1, depth 8, its line data after the header.
  std::vector<unsigned char> frame = {9, 1, 2, 0xFF, 0x20, 0x01, 0x01, 0x81, 0xFF & ~0x10};
  frame.resize(VbiFrameHeader(0x20, 1, 8).getSize(), 0x10);
  auto buf = heapCopy(frame);
  VbiFrameHeader* h = new (buf.get()) VbiFrameHeader(VbiFrameHeader::Placement{});
  EXPECT_EQ(static_cast<void*>(h), static_cast<void*>(buf.get()));
  EXPECT_EQ(anctest::hex(buf.get(), frame.size()), anctest::hex(frame));
  EXPECT_TRUE(h->isValid());
  EXPECT_EQ(h->getLineMask(), 0x20u);
  EXPECT_EQ(h->getSize(), frame.size());
  EXPECT_EQ(h->getLineOffset(1, 5), 9u + 720);
  // Changing the header through the overlay changes the frame's bytes.
  ASSERT_TRUE(h->setLines(0x40));
  EXPECT_EQ(anctest::hex(buf.get(), 9), "09 01 02 FF 40 01 01 81 EF");
}

TEST(VbiFrameHeaderTest, PlacementKeepsBytesStoredJustBefore) {
  // The stores that fill the bytes are in sight of the compiler, right
  // before the header is laid over them; they must survive the optimiser.
  unsigned char const src[9] = {9, 1, 2, 0xFF, 0x28, 0x01, 0x01, 0xA2, 0xEF};
  unsigned char local[16];
  memcpy(local, src, sizeof src);
  VbiFrameHeader const* h = new (local) VbiFrameHeader(VbiFrameHeader::Placement{});
  EXPECT_EQ(h->getLineMask(), 0x28u);
  EXPECT_EQ(h->getSize(), 2u * 1920 * 2 + 9);
  EXPECT_TRUE(h->isValid());

  std::vector<unsigned char> v(src, src + sizeof src);
  v[4] = 0x08;
  VbiFrameHeader const* g = new (v.data()) VbiFrameHeader(VbiFrameHeader::Placement{});
  EXPECT_EQ(g->getLineMask(), 0x08u);
  EXPECT_EQ(g->getLineOffset(1, 3), 9u + 1920);
}

TEST(VbiFrameHeaderTest, LineOffsets) {
  VbiFrameHeader const h((1u << 3) | (1u << 5), 1, 8);
  struct Case {
    unsigned field, n, offset;
  };
  Case const cases[] = {
      {0, 3, 9},
      {1, 3, 9 + 720},
      {0, 5, 9 + 2 * 720},
      {1, 5, 2169},
      {0, 4, 0},   // not present
      {1, 0, 0},
      {0, 24, 0},  // above 23
      {0, 35, 0},  // not taken modulo 32
      {2, 3, 0},   // no third field
  };
  for (Case const& c : cases) EXPECT_EQ(h.getLineOffset(c.field, c.n), c.offset) << c.field << " " << c.n;
  expectConsistentFrame(h);

  VbiFrameHeader const all(0xFFFFFF, 2, 10);
  EXPECT_EQ(all.getLineOffset(1, 23), 9u + 1920 + 23 * 2 * 1920);
  EXPECT_EQ(all.getLineOffset(1, 23) + all.getLineSize(), all.getSize());
}

TEST(VbiFrameHeaderTest, HasLineTakesTheLineNumberModulo32) {
  VbiFrameHeader const h(0x2, 1, 8);
  EXPECT_TRUE(h.hasLine(1));
  EXPECT_TRUE(h.hasLine(33));
  EXPECT_FALSE(h.hasLine(0));
  EXPECT_FALSE(h.hasLine(32));
  EXPECT_FALSE(h.hasLine(2));
}

TEST(VbiFrameHeaderTest, Validity) {
  struct Case {
    char const* what;
    unsigned at;
    unsigned char value;
    bool valid;
  };
  Case const cases[] = {
      {"as made", 0, 9, true},        {"version 2", 1, 2, false},      {"version 0", 1, 0, false},
      {"type 3", 7, 0x83, false},     {"type 0", 7, 0x80, false},      {"type 2", 7, 0x82, true},
      {"depth 12", 7, 0xC1, false},   {"depth 10", 7, 0xA1, true},     {"depth 0", 7, 0x01, false},
      {"size 7", 0, 7, false},        {"size 8", 0, 8, true},          {"size 255", 0, 255, true},
      {"bytes 2 and 3", 2, 0, true},
  };
  for (Case const& c : cases) {
    VbiFrameHeader h(0x3FE, 1, 8);
    h.bytes()[c.at] = c.value;
    EXPECT_EQ(h.isValid(), c.valid) << c.what;
  }
  EXPECT_FALSE(VbiFrameHeader().isValid());
}

TEST(VbiFrameHeaderTest, ReadFromRefusesTruncatedBytes) {
  std::vector<unsigned char> const nine = {9, 1, 2, 0xFF, 0xFE, 0x03, 0x01, 0x81, 0xCF};
  std::vector<unsigned char> const eight = {8, 1, 2, 0xFF, 0x20, 0x00, 0x00, 0x81};
  struct Case {
    std::vector<unsigned char> const* bytes;
    size_t size;
    bool ok;
  };
  Case const cases[] = {
      {&nine, 0, false}, {&nine, 1, false}, {&nine, 7, false}, {&nine, 8, false},
      {&nine, 9, true},  {&eight, 7, false}, {&eight, 8, true},
  };
  for (Case const& c : cases) {
    std::vector<unsigned char> const part(c.bytes->begin(), c.bytes->begin() + c.size);
    auto buf = heapCopy(part);
    VbiFrameHeader h(0x2, 2, 10);
    std::string const before = hexOf(h);
    EXPECT_EQ(h.readFrom(buf.get(), c.size), c.ok) << int((*c.bytes)[0]) << " " << c.size;
    if (c.ok) {
      EXPECT_EQ(anctest::hex(h.bytes(), c.size), anctest::hex(part));
    } else {
      EXPECT_EQ(hexOf(h), before);
    }
  }
  VbiFrameHeader h;
  EXPECT_FALSE(h.readFrom(nullptr, 9));
  // Bytes that are all there but do not make a valid header are taken and refused.
  std::vector<unsigned char> bad = nine;
  bad[1] = 2;
  EXPECT_FALSE(h.readFrom(bad.data(), bad.size()));
  EXPECT_FALSE(h.isValid());
  // Read as 8 bytes, the header keeps no start-code mask from earlier contents.
  VbiFrameHeader e(0, 1, 8);
  ASSERT_TRUE(e.readFrom(eight.data(), eight.size()));
  EXPECT_EQ(hexOf(e), "08 01 02 FF 20 00 00 81 00");
  EXPECT_EQ(e.getLineMask(), 0x20u);
}

// Mutated and truncated headers, read through readFrom and laid over by
// placement: no read outside the buffer, and whatever is accepted as valid
// describes a frame whose lines lie inside it.
TEST(VbiFrameHeaderTest, SeededFuzzOfHostileBytes) {
  std::mt19937 rng(0x5B1u);
  unsigned accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    VbiFrameHeader seed(rng() & 0xFFFFFF, 1 + rng() % 2, rng() % 2 ? 8 : 10);
    std::vector<unsigned char> bytes(seed.bytes(), seed.bytes() + VbiFrameHeader::kMaxHeaderBytes);
    unsigned const flips = 1 + rng() % 4;
    for (unsigned f = 0; f < flips; ++f) {
      unsigned char& b = bytes[rng() % bytes.size()];
      b = rng() % 3 ? static_cast<unsigned char>(rng()) : static_cast<unsigned char>(b ^ (1u << (rng() % 8)));
    }
    bytes.resize(rng() % (VbiFrameHeader::kMaxHeaderBytes + 2), static_cast<unsigned char>(rng()));
    auto buf = heapCopy(bytes);

    VbiFrameHeader h;
    bool const ok = h.readFrom(buf.get(), bytes.size());
    if (ok) {
      ++accepted;
      ASSERT_TRUE(h.isValid());
      ASSERT_GE(bytes.size(), h.getHeaderSize() > 8 ? 9u : 8u);
      expectConsistentFrame(h);
      if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
    if (bytes.size() >= VbiFrameHeader::kMaxHeaderBytes) {
      VbiFrameHeader const* over = new (buf.get()) VbiFrameHeader(VbiFrameHeader::Placement{});
      ASSERT_EQ(over->isValid(), ok);
      if (over->isValid()) expectConsistentFrame(*over);
      if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
  }
  // The mutations leave enough headers valid for the checks above to matter.
  EXPECT_GT(accepted, 1000u);
}

}  // namespace
