// AVC access units from NAL-length framing to start codes, as a copy into
// MXF reads them: every length field becomes 00 00 00 01 and the size
// stays; a sample the lengths do not cover exactly is refused unwritten.
#include <gtest/gtest.h>

#include <vector>

#include "copier/derived/avcstartcodes.h"

using namespace EssenceTranslations;

namespace {

typedef std::vector<unsigned char> Bytes;

struct FramingCase {
  char const* name;
  Bytes src;
  unsigned dstSize;  // the room given; 0 for the source's size
  Bytes expect;      // empty: refused
};

class AvcFramingTest : public testing::TestWithParam<FramingCase> {};

TEST_P(AvcFramingTest, FramesEachUnitOrRefusesUnwritten) {
  FramingCase const& c = GetParam();
  unsigned const size = static_cast<unsigned>(c.src.size());
  unsigned const room = c.dstSize ? c.dstSize : size;
  // A canary behind the room shows writes past it.
  Bytes dst(room + 4, 0xEE);
  unsigned count = 1;
  bool const ok =
      avcLengthsToStartCodes(c.src.data(), dst.data(), size, &count, 0, 0, 0, room, FilterParam());
  EXPECT_EQ(1u, count);
  if (c.expect.empty()) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(Bytes(room + 4, 0xEE), dst) << "a refused sample was written";
    return;
  }
  ASSERT_TRUE(ok);
  EXPECT_EQ(c.expect, Bytes(dst.begin(), dst.begin() + size));
  EXPECT_EQ(Bytes(room + 4 - size, 0xEE), Bytes(dst.begin() + size, dst.end()));
  // In place, as a read converts the buffer it was given.
  Bytes same = c.src;
  ASSERT_TRUE(avcLengthsToStartCodes(same.data(), same.data(), size, &count, 0, 0, 0, size, FilterParam()));
  EXPECT_EQ(c.expect, same);
}

FramingCase const kCases[] = {
    // SPS, PPS and an IDR slice, as a key frame is read with its sets.
    {"key frame with its sets",
     {0, 0, 0, 3, 0x67, 0x64, 0x00, 0, 0, 0, 2, 0x68, 0xEB, 0, 0, 0, 3, 0x65, 0x88, 0x84},
     0,
     {0, 0, 0, 1, 0x67, 0x64, 0x00, 0, 0, 0, 1, 0x68, 0xEB, 0, 0, 0, 1, 0x65, 0x88, 0x84}},
    // A unit holding 00 00 01 of its own stays as it is.
    {"unit with zero bytes", {0, 0, 0, 5, 0x41, 0, 0, 3, 1}, 0, {0, 0, 0, 1, 0x41, 0, 0, 3, 1}},
    {"unit of 256 bytes",
     [] {
       Bytes b(260, 0x5A);
       b[0] = 0, b[1] = 0, b[2] = 1, b[3] = 0;
       return b;
     }(),
     0,
     [] {
       Bytes b(260, 0x5A);
       b[0] = 0, b[1] = 0, b[2] = 0, b[3] = 1;
       return b;
     }()},
    {"more room than needed", {0, 0, 0, 1, 0x09}, 12, {0, 0, 0, 1, 0x09}},
    {"length past the sample", {0, 0, 0, 9, 0x65, 0x88}, 0, {}},
    {"length field cut off", {0, 0, 0, 1, 0x09, 0, 0}, 0, {}},
    {"unit of no bytes", {0, 0, 0, 0, 0, 0, 0, 1, 0x09}, 0, {}},
    {"start codes already", {0, 0, 0, 1, 0x65, 0x88, 0x84}, 0, {}},
    {"length of 4 GiB - 1", {0xFF, 0xFF, 0xFF, 0xFF, 0x65}, 0, {}},
    {"too little room", {0, 0, 0, 2, 0x65, 0x88}, 5, {}},
    {"no bytes", {}, 4, {}},
};

INSTANTIATE_TEST_SUITE_P(Samples, AvcFramingTest, testing::ValuesIn(kCases),
                         [](testing::TestParamInfo<FramingCase> const& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
