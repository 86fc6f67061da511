// The ADTS header: encoding, decoding, decoding across segments, the rate
// table and the diagnostics of aacParseDebug.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/adtsheader.h"
#include "audioparse_testutil.h"
#include "vxtest.h"

using vxtest::DebugValue;
using Bytes = std::vector<unsigned char>;

namespace {

// The buffer holds exactly the 7 bytes of a header without CRC. A failed encode is recorded but
// does not stop the test, so the caller's comparison still runs on the returned bytes.
Bytes encoded(AdtsHeader const& h) {
  Bytes out(7);
  EXPECT_TRUE(h.encode(out.data()));
  return out;
}

}  // namespace

// Each row changes a default header and gives all 7 resulting bytes. The 13-bit length is spread
// over bytes 3 to 5: 163 data bytes plus 7 header bytes make 170, so byte 4 is 170 >> 3 = 0x15 and
// 170 & 7 = 2 lands in the top of byte 5 as 0x40. A length of 8292 loses its upper bit and is
// stored as 100, giving 0x0C and 0x80.
TEST(AdtsHeader, Encode) {
  struct Case {
    char const* what;
    void (*set)(AdtsHeader&);
    Bytes bytes;
  } const cases[] = {
      {"default", [](AdtsHeader&) {}, {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0xE0, 0x00}},
      {"44100, 163 bytes",
       [](AdtsHeader& h) {
         h.setSampleRate(44100);
         h.setDataSize(163);
       },
       {0xFF, 0xF1, 0x50, 0x80, 0x15, 0x40, 0x00}},
      {"48000, 163 bytes", [](AdtsHeader& h) { h.setDataSize(163); }, {0xFF, 0xF1, 0x4C, 0x80, 0x15, 0x40, 0x00}},
      {"6 channels, 170 bytes",
       [](AdtsHeader& h) {
         h.channelConfig = 6;
         h.frameLength = 170;
       },
       {0xFF, 0xF1, 0x4D, 0x80, 0x15, 0x40, 0x00}},
      {"fullness 0x7FF",
       [](AdtsHeader& h) {
         h.bufferFullness = 0x7FF;
         h.frameLength = 170;
       },
       {0xFF, 0xF1, 0x4C, 0x80, 0x15, 0x5F, 0xFC}},
      {"length above 13 bits keeps the low 13",
       [](AdtsHeader& h) { h.setDataSize(8192 + 100 - 7); },
       {0xFF, 0xF1, 0x4C, 0x80, 0x0C, 0x80, 0x00}},
      {"every flag",
       [](AdtsHeader& h) {
         h.mpegId = 1;
         h.layer = 3;
         h.protectionAbsent = false;
         h.profile = 3;
         h.privateBit = h.originalCopy = h.home = h.idBit = h.idStart = true;
         h.channelConfig = 7;
         h.rawBlocks = 3;
       },
       {0xFF, 0xFE, 0xCF, 0xFC, 0x00, 0xE0, 0x03}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    AdtsHeader h;
    c.set(h);
    Bytes b = encoded(h);
    EXPECT_EQ(b, c.bytes);
    AdtsHeader back;
    // No row encodes index 9, so decode has to overwrite it. Left at its default, the index would
    // already match the 48000 rows and hide a decode that skips the field.
    back.samplingIndex = 9;
    ASSERT_TRUE(back.decode(b.data()));
    EXPECT_EQ(encoded(back), b) << "decoding gives the encoded fields back";
  }
}

TEST(AdtsHeader, SampleRates) {
  AdtsHeader h;
  EXPECT_TRUE(h.setSampleRate(7350));
  EXPECT_EQ(h.samplingIndex, 12);
  EXPECT_FALSE(h.setSampleRate(50000));
  // Entries 13 to 15 of the rate table are 0, so a plain search for 0 would find a match; the call
  // must refuse it and leave the index at 12.
  EXPECT_FALSE(h.setSampleRate(0));
  EXPECT_EQ(h.samplingIndex, 12);
  EXPECT_TRUE(h.setSampleRate(96000));
  EXPECT_EQ(h.getSampleRate(), 96000u);
  for (unsigned index : {13u, 14u, 15u}) {
    // The index occupies bits 2 to 5 of byte 2, so 13 gives 0x40 | 0x34 = 0x74. Decoding accepts
    // such an index, which means a successful decode can still report a rate of 0.
    Bytes b = {0xFF, 0xF1, static_cast<unsigned char>(0x40 | index << 2), 0x80, 0x15, 0x40, 0x00};
    ASSERT_TRUE(h.decode(b.data())) << index;
    EXPECT_EQ(h.samplingIndex, index);
    EXPECT_EQ(h.getSampleRate(), 0u);
    EXPECT_EQ(AdtsHeader::sampleRates[index], 0);
  }
}

TEST(AdtsHeader, Decode) {
  struct Case {
    char const* what;
    Bytes bytes;
    bool ok;
    unsigned channels;   // after the call
    unsigned length;
  } const cases[] = {
      {"protection absent 0 reads only 7 bytes", {0xFF, 0xF0, 0x4C, 0x80, 0x15, 0x40, 0x00}, true, 2, 170},
      {"MPEG-2 layer 3 taken as it comes", {0xFF, 0xFF, 0x4C, 0x80, 0x15, 0x40, 0x00}, true, 2, 170},
      {"bad syncword", {0xFF, 0xE1, 0x4C, 0x80, 0x15, 0x40, 0x00}, false, 5, 99},
      {"bad first byte", {0xFE, 0xF1, 0x4C, 0x80, 0x15, 0x40, 0x00}, false, 5, 99},
      {"channel configuration 0", {0xFF, 0xF1, 0x4C, 0x00, 0x15, 0x40, 0x00}, false, 0, 99},
      {"channel configuration 6", {0xFF, 0xF1, 0x4D, 0x80, 0x15, 0x40, 0x00}, true, 6, 170},
      {"length 0", {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0x00, 0x00}, true, 2, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    AdtsHeader h;
    // No row codes 5 channels or length 99, so these values show what a failed call has touched.
    // With channel configuration 0 the channel field is already overwritten when the call fails,
    // while a bad syncword leaves both fields alone.
    h.channelConfig = 5;
    h.frameLength = 99;
    EXPECT_EQ(h.decode(c.bytes.data()), c.ok);
    EXPECT_EQ(h.channelConfig, c.channels);
    EXPECT_EQ(h.frameLength, c.length) << "a failed decode leaves the length";
  }
}

TEST(AdtsHeader, DecodeAcrossSegments) {
  Bytes whole = {0x11, 0x22, 0xFF, 0xF1, 0x50, 0x80, 0x15, 0x40, 0x00, 0x33};
  AdtsHeader ref;
  ASSERT_TRUE(ref.decode(whole.data() + 2));
  // Every way to put the bytes in three segments.
  for (size_t a = 0; a <= whole.size(); ++a) {
    for (size_t b = a; b <= whole.size(); ++b) {
      // Each segment gets its own heap block, so running past the end of one does not lead into
      // the next. The 66 splits include empty segments and headers spread over all three.
      std::unique_ptr<unsigned char[]> s0(new unsigned char[a + 1]), s1(new unsigned char[b - a + 1]),
          s2(new unsigned char[whole.size() - b + 1]);
      std::memcpy(s0.get(), whole.data(), a);
      std::memcpy(s1.get(), whole.data() + a, b - a);
      std::memcpy(s2.get(), whole.data() + b, whole.size() - b);
      iovec v[3] = {{s0.get(), a}, {s1.get(), b - a}, {s2.get(), whole.size() - b}};
      AdtsHeader h;
      ASSERT_TRUE(h.decode(v, 3, 2)) << a << " " << b;
      EXPECT_EQ(encoded(h), encoded(ref));
      EXPECT_EQ(h.getSampleRate(), 44100u);
    }
  }
  iovec v[2] = {{whole.data(), 4}, {whole.data() + 4, 6}};
  AdtsHeader h;
  EXPECT_FALSE(h.decode(v, 2, 4)) << "only 6 bytes behind offset 4";
  EXPECT_FALSE(h.decode(v, 2, 10));
  // Adding the 7 header bytes to this offset in 32 bits would wrap to 6 and look as if it fits.
  EXPECT_FALSE(h.decode(v, 2, 0xFFFFFFFFu));
  EXPECT_FALSE(h.decode(v, 0, 0));
  EXPECT_FALSE(h.decode(nullptr, 3, 0));
  // By length alone 8 bytes follow offset 2, so the refusal has to come from the null address.
  iovec holes[2] = {{nullptr, 4}, {whole.data() + 4, 6}};
  EXPECT_FALSE(h.decode(holes, 2, 2)) << "bytes without an address are not read";
}

TEST(AdtsHeader, DiagnosticsOnlyWithTheErrorsBit) {
  Bytes bad = {0xFF, 0xE1, 0x4C, 0x80, 0x15, 0x40, 0x00};
  Bytes noChannels = {0xFF, 0xF1, 0x4C, 0x00, 0x15, 0x40, 0x00};
  iovec v = {bad.data(), 3};
  auto all = [&] {
    AdtsHeader h;
    h.decode(bad.data());
    h.decode(noChannels.data());
    h.decode(&v, 1, 0);
  };
  // This capture has to come before the bit is set, and it relies on aacParseDebug starting with
  // that bit clear.
  EXPECT_EQ(vxtest::captured(all), "");
  DebugValue on(aacParseDebug, 1);
  std::string out = vxtest::captured(all);
  EXPECT_TRUE(vxtest::contains(out, "AdtsHeader::decode: invalid syncword: ADTS bytes=ff,e1,4c,80,15,40,00\n")) << out;
  EXPECT_TRUE(vxtest::contains(
      out, "AdtsHeader::decode: invalid channel count=0: ADTS bytes=ff,f1,4c,00,15,40,00\n")) << out;
  EXPECT_TRUE(vxtest::contains(
      out, "AdtsHeader::decode: incomplete ADTS header, only 3 bytes found before end of buffer\n")) << out;
  // Offset 7 is exactly the end of the segment, the boundary where the reported count must be 0.
  // The errors bit is still set here.
  iovec none = {bad.data(), 7};
  std::string zero = vxtest::captured([&] { AdtsHeader().decode(&none, 1, 7); });
  EXPECT_TRUE(vxtest::contains(zero, "only 0 bytes found")) << zero;
}
