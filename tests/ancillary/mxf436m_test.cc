// The SMPTE 436M frame element: the read views with their cursor, the
// in-place overlays, and the names of wrapping types and sample codings.
// Every block lives on the heap with its exact size, so AddressSanitizer
// reports any access past it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "anc_test_util.h"
#include "codecs/common/mxf436m.h"

namespace {

using S436m_ex::PayloadSampleCoding;
using S436m_ex::WrappingType;

struct Block436 {
  explicit Block436(std::vector<unsigned char> const& v) : size(static_cast<unsigned>(v.size())), bytes(new unsigned char[v.size() + !v.size()]) {
    if (!v.empty()) memcpy(bytes.get(), v.data(), v.size());
  }
  explicit Block436(unsigned n) : size(n), bytes(new unsigned char[n + !n]()) {}
  unsigned char* get() const { return size ? bytes.get() : nullptr; }
  unsigned size;
  std::unique_ptr<unsigned char[]> bytes;
};

// One line: line 21, field 1, 8-bit luma, 3 samples in a 4-byte payload.
std::vector<unsigned char> const kExample = {0x00, 0x01, 0x00, 0x15, 0x02, 0x04, 0x00, 0x03, 0x00, 0x00,
                                             0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x41, 0x42, 0x43, 0x00};

TEST(S436mViewTest, DecodesTheExampleAndStopsExactlyAtItsEnd) {
  Block436 h(kExample);
  S436m_ex::FrameElementHeader frame(h.get(), h.size);
  EXPECT_EQ(S436m_ex::FrameElementHeader::size(), 2u);
  ASSERT_TRUE(frame.decode());
  EXPECT_EQ(frame.number_of_lines(), 1);

  S436m_ex::FrameElementValue& line = frame.getFrameElementValue();
  ASSERT_TRUE(line.decode());
  EXPECT_EQ(line.line_number(), 21);
  EXPECT_EQ(line.wrapping_type(), S436m_ex::VancField1);
  EXPECT_STREQ(S436m_ex::getName(line.wrapping_type()), "fld1");
  EXPECT_EQ(line.payload_sample_coding(), S436m_ex::Coding8BitLuma);
  EXPECT_STREQ(S436m_ex::getName(line.payload_sample_coding()), "Y8");
  EXPECT_EQ(line.payload_sample_count(), 3);
  ASSERT_EQ(line.payload_byte_array().element_count(), 4u);
  EXPECT_EQ(line.payload_byte_array().array(), h.get() + 16);
  EXPECT_EQ(anctest::hex(line.payload_byte_array().array(), 4), "41 42 43 00");
  EXPECT_EQ(line.size(), 18u);

  // The element fills the block: the next line starts exactly at the end,
  // where nothing more decodes, and the cursor goes no further.
  EXPECT_TRUE(line.parseNext());
  EXPECT_FALSE(line.decode());
  EXPECT_EQ(line.line_number(), 21);
  EXPECT_FALSE(line.parseNext());

  // A rebuilt line view starts over at the first line.
  S436m_ex::FrameElementValue& again = frame.getFrameElementValue();
  ASSERT_TRUE(again.decode());
  EXPECT_EQ(again.line_number(), 21);
}

// Blocks too short for what is read: nothing is read and the fields keep
// their values.
TEST(S436mViewTest, RefusesBlocksTooShort) {
  struct Case {
    char const* name;
    unsigned headerBytes;  // block of the frame element view
    bool headerDecodes;
  };
  Case const headers[] = {{"no bytes", 0, false}, {"1 byte", 1, false}, {"2 bytes (empty element)", 2, true}};
  for (auto const& c : headers) {
    SCOPED_TRACE(c.name);
    Block436 h(c.headerBytes);
    if (h.size) h.bytes[0] = 0x12;
    S436m_ex::FrameElementHeader frame(h.get(), h.size);
    EXPECT_EQ(frame.decode(), c.headerDecodes);
    EXPECT_EQ(frame.number_of_lines(), c.headerDecodes ? 0x1200 : 0);
    // The line view has nothing to decode in any of them.
    EXPECT_FALSE(frame.getFrameElementValue().decode());
  }

  struct LineCase {
    char const* name;
    unsigned bytes;  // after the cursor
    unsigned elementCount;
    bool decodes;
  };
  LineCase const lines[] = {
      {"13 bytes left", 13, 0, false},
      {"14 bytes, empty payload", 14, 0, true},
      {"payload fits exactly", 18, 4, true},
      {"payload one byte past the view", 17, 4, false},
      {"huge element count", 40, 0xFFFFFFFFu, false},
  };
  for (auto const& c : lines) {
    SCOPED_TRACE(c.name);
    Block436 h(c.bytes);
    for (unsigned i = 0; i < h.size; ++i) h.bytes[i] = 0x07;
    if (h.size >= 10) S377m_ex::ArrayOf<unsigned char>::encode(c.elementCount, h.get() + 6);
    S436m_ex::FrameElementValue line(h.get(), h.size);
    EXPECT_EQ(line.decode(), c.decodes);
    if (c.decodes) {
      EXPECT_EQ(line.line_number(), 0x0707);
      EXPECT_EQ(line.payload_byte_array().element_count(), c.elementCount);
      EXPECT_EQ(line.size(), 14 + c.elementCount);
    } else {
      EXPECT_EQ(line.line_number(), 0);
      EXPECT_EQ(line.wrapping_type(), S436m_ex::VancFrame);
      EXPECT_EQ(line.payload_byte_array().element_count(), 0u);
      EXPECT_EQ(line.payload_byte_array().array(), nullptr);
    }
  }
}

TEST(S436mViewTest, NewLineViewHoldsTheDefaults) {
  Block436 h(kExample);
  S436m_ex::FrameElementValue line(h.get(), h.size);
  EXPECT_EQ(S436m_ex::FrameElementValue::headerSize(), 6u);
  EXPECT_EQ(line.line_number(), 0);
  EXPECT_EQ(line.wrapping_type(), S436m_ex::VancFrame);
  EXPECT_EQ(line.payload_sample_coding(), S436m_ex::Coding8BitLuma);
  EXPECT_EQ(line.payload_sample_count(), 0);
  EXPECT_EQ(line.payload_byte_array().element_count(), 0u);
  EXPECT_EQ(line.payload_byte_array().element_size(), 1u);
  EXPECT_EQ(line.payload_byte_array().array(), nullptr);
  EXPECT_EQ(line.size(), 14u);
}

// Two lines; the second is cut short, so the reading order stops there.
TEST(S436mViewTest, ReadingOrderStopsAtABrokenLine) {
  std::vector<unsigned char> bytes = kExample;
  bytes[1] = 3;  // three lines claimed
  std::vector<unsigned char> second(kExample.begin() + 2, kExample.end());
  second[1] = 22;
  bytes.insert(bytes.end(), second.begin(), second.end());
  bytes.insert(bytes.end(), second.begin(), second.begin() + 10);  // the third is cut short
  Block436 h(bytes);
  S436m_ex::FrameElementHeader frame(h.get(), h.size);
  ASSERT_TRUE(frame.decode());
  ASSERT_EQ(frame.number_of_lines(), 3);
  S436m_ex::FrameElementValue& line = frame.getFrameElementValue();
  std::vector<unsigned> seen;
  for (unsigned i = 0; i < frame.number_of_lines(); ++i) {
    if (!line.decode()) break;
    seen.push_back(line.line_number());
    if (i + 1 < frame.number_of_lines() && !line.parseNext()) break;
  }
  EXPECT_EQ(seen, (std::vector<unsigned>{21, 22}));

  // A copy carries the cursor and the fields along.
  S436m_ex::FrameElementValue copy(nullptr, 0);
  S436m_ex::FrameElementValue first(h.get() + 2, h.size - 2);
  ASSERT_TRUE(first.decode());
  ASSERT_TRUE(first.parseNext());
  ASSERT_TRUE(first.decode());
  copy = first;
  EXPECT_EQ(copy.line_number(), 22);
  EXPECT_EQ(copy.payload_byte_array().array(), h.get() + 2 + 18 + 14);
  ASSERT_TRUE(copy.parseNext());
  EXPECT_FALSE(copy.decode());
}

TEST(S436mNameTest, NamesEveryValueAndNumbersTheRest) {
  struct Case {
    unsigned value;
    char const* wrapping;
    char const* coding;
  };
  Case const cases[] = {
      {0, "?(0)", "?(0)"},   {1, "frm", "Y1"},     {2, "fld1", "C1"},   {3, "fld2", "YC1"},
      {4, "prog", "Y8"},     {5, "?(5)", "C8"},    {6, "?(6)", "YC8"},  {7, "?(7)", "Y10"},
      {8, "?(8)", "C10"},    {9, "?(9)", "YC10"},  {10, "?(10)", "Y8+p"}, {11, "?(11)", "C8+p"},
      {12, "?(12)", "YC8+p"}, {13, "?(13)", "?(13)"}, {17, "?(17)", "?(17)"}, {255, "?(255)", "?(255)"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(S436m_ex::getName(static_cast<WrappingType>(c.value)), c.wrapping);
    EXPECT_STREQ(S436m_ex::getName(static_cast<PayloadSampleCoding>(c.value)), c.coding);
  }
}

// An unnamed value's text is the naming thread's own: another thread naming
// another value meanwhile does not change it.
TEST(S436mNameTest, UnnamedTextIsPerThread) {
  char const* mine = S436m_ex::getName(S436m_ex::HancField1);
  ASSERT_STREQ(mine, "?(18)");
  std::string theirs;
  std::thread other([&] {
    char const* t = S436m_ex::getName(static_cast<PayloadSampleCoding>(0));
    theirs = t;
  });
  other.join();
  EXPECT_EQ(theirs, "?(0)");
  EXPECT_STREQ(mine, "?(18)");
}

TEST(S436mWriteTest, ViewWritersPutEachFieldInPlace) {
  Block436 h(14);
  memset(h.get(), 0xEE, 14);
  S436m_ex::FrameElementValue line(h.get(), h.size);
  line.payload_byte_array(720);
  EXPECT_EQ(anctest::hex(h.get() + 6, 8), "00 00 02 D0 00 00 00 01");
  EXPECT_EQ(line.payload_byte_array().element_count(), 720u);
  EXPECT_EQ(line.payload_byte_array().array(), h.get() + 14);
  line.line_number(0x0115);
  line.wrapping_type(S436m_ex::HancProgressive);
  line.payload_sample_coding(S436m_ex::Coding10BitLumaAndColorDiff);
  line.payload_sample_count(0xABCD);
  EXPECT_EQ(anctest::hex(h.get(), 14), "01 15 14 09 AB CD 00 00 02 D0 00 00 00 01");

  // The frame element's count goes in front.
  Block436 f(2);
  S436m_ex::FrameElementHeader frame(f.get(), f.size);
  frame.number_of_lines(0x0203);
  EXPECT_EQ(anctest::hex(f.get(), 2), "02 03");
  EXPECT_EQ(frame.number_of_lines(), 0x0203);

  // A field outside the view is kept but not written.
  Block436 small(5);
  memset(small.get(), 0, 5);
  S436m_ex::FrameElementValue cut(small.get(), small.size);
  cut.line_number(0x0102);
  cut.wrapping_type(S436m_ex::VancField2);
  cut.payload_sample_count(9);
  cut.payload_byte_array(4);
  EXPECT_EQ(anctest::hex(small.get(), 5), "01 02 03 00 00");
  EXPECT_EQ(cut.payload_sample_count(), 9);
  EXPECT_EQ(cut.payload_byte_array().element_count(), 4u);
  EXPECT_EQ(cut.payload_byte_array().array(), nullptr);
}

// A frame written in place with the overlays, in the writers' order, reads
// back through the views; its first line is the example's.
TEST(S436mWriteTest, OverlaysWriteAFrameTheViewsRead) {
  EXPECT_EQ(S436m::FrameElementValue::headerSize(), 14u);
  struct Line {
    unsigned short number;
    unsigned char wrapping, coding;
    unsigned short samples;
    std::vector<unsigned char> payload;
    unsigned padded;
  };
  std::vector<Line> const lines = {{21, 2, 4, 3, {0x41, 0x42, 0x43}, 4}, {284, 3, 7, 1, {0x99}, 0}};
  Block436 h(64);
  memset(h.get(), 0xEE, h.size);
  unsigned char* p = h.get() + 2;
  for (auto const& l : lines) {
    auto* v = reinterpret_cast<S436m::FrameElementValue*>(p);
    v->line_number(l.number);
    v->wrapping_type(l.wrapping);
    v->payload_sample_coding(l.coding);
    v->payload_sample_count(l.samples);
    unsigned const count = l.padded ? l.padded : static_cast<unsigned>(l.payload.size());
    v->payload_byte_array().element_count(count);
    v->payload_byte_array().set_element_size();
    memcpy(v->payload_byte_array().array(), l.payload.data(), l.payload.size());
    memset(v->payload_byte_array().array() + l.payload.size(), 0, count - l.payload.size());
    EXPECT_EQ(v->end(), p + 14 + count);
    p = v->end();
  }
  auto* head = reinterpret_cast<S436m::FrameElementHeader*>(h.get());
  head->number_of_lines(static_cast<unsigned short>(lines.size()));
  EXPECT_EQ(head->number_of_lines(), 2);
  unsigned const used = static_cast<unsigned>(p - h.get());
  EXPECT_EQ(used, 20u + 15u);
  std::vector<unsigned char> first(h.get() + 2, h.get() + 20);
  EXPECT_EQ(anctest::hex(first), anctest::hex(std::vector<unsigned char>(kExample.begin() + 2, kExample.end())));

  Block436 exact(std::vector<unsigned char>(h.get(), h.get() + used));
  S436m_ex::FrameElementHeader frame(exact.get(), exact.size);
  ASSERT_TRUE(frame.decode());
  ASSERT_EQ(frame.number_of_lines(), 2);
  S436m_ex::FrameElementValue& v = frame.getFrameElementValue();
  for (unsigned i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(v.decode());
    EXPECT_EQ(v.line_number(), lines[i].number);
    EXPECT_EQ(static_cast<unsigned>(v.wrapping_type()), lines[i].wrapping);
    EXPECT_EQ(static_cast<unsigned>(v.payload_sample_coding()), lines[i].coding);
    EXPECT_EQ(v.payload_sample_count(), lines[i].samples);
    EXPECT_EQ(0, memcmp(v.payload_byte_array().array(), lines[i].payload.data(), lines[i].payload.size()));
    EXPECT_TRUE(v.parseNext());
  }
  EXPECT_FALSE(v.decode());
}

// Random blocks through the reading order: every decoded payload lies in
// the block (each byte is read), every walk ends, and nothing reads outside
// the block. Half the blocks get a small line count and small element
// counts, so that walks go past the first line.
TEST(S436mFuzzTest, RandomBlocksStayInsideTheirBytes) {
  std::mt19937 rng(4360101);
  unsigned long long lines = 0, payloadBytes = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    unsigned const len = rng() % 96;
    Block436 h(len);
    for (unsigned i = 0; i < len; ++i) h.bytes[i] = static_cast<unsigned char>(rng());
    if (iter % 2 && len >= 2) {
      h.bytes[0] = 0;
      h.bytes[1] = static_cast<unsigned char>(rng() % 8);
      for (unsigned at = 2; at + 10 <= len; at += 14 + (rng() % 12)) {
        h.bytes[at + 6] = h.bytes[at + 7] = h.bytes[at + 8] = 0;
        h.bytes[at + 9] = static_cast<unsigned char>(rng() % 16);
      }
    }
    S436m_ex::FrameElementHeader frame(h.get(), h.size);
    if (!frame.decode()) {
      EXPECT_LT(len, 2u);
      continue;
    }
    S436m_ex::FrameElementValue& line = frame.getFrameElementValue();
    unsigned sum = 0;
    for (unsigned i = 0; i < frame.number_of_lines(); ++i) {
      if (!line.decode()) break;
      ++lines;
      S377m_ex::ArrayOf<unsigned char> const& a = line.payload_byte_array();
      ASSERT_LE(a.array() + a.element_count(), h.get() + len);
      for (unsigned b = 0; b < a.element_count(); ++b) sum += a.array()[b];
      payloadBytes += a.element_count();
      sum += S436m_ex::getName(line.wrapping_type())[0] + S436m_ex::getName(line.payload_sample_coding())[0];
      if (i + 1 < frame.number_of_lines() && !line.parseNext()) break;
    }
    (void)sum;
  }
  // The walks did reach lines and payloads.
  EXPECT_GT(lines, 1000u);
  EXPECT_GT(payloadBytes, 1000u);
}

}  // namespace
