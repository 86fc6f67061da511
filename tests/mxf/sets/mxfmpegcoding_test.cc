// MPEG picture coding labels: labels built from level, profile and GOP
// structure (and from AVC and MPEG-4 profiles), what a label reads as, and
// the conversions to and from the media model's codes.
#include <gtest/gtest.h>

#include <string>

#include "mxf/sets/smpte377mpegcoding.h"

namespace mxfmpegcoding_test_detail {
using M = MxfTypes;
using C = MxfMpegEsCoding;

// The dictionary's name of the label's octets; "" when it has none.
std::string dictName(M::ULPair const& l) {
  SmpteTypes::UL probe(l.getUL());
  SmpteTypes::ULNode* n = SmpteTypes::lookupUL(probe);
  return n ? n->getName() : "";
}

std::string octets(M::ULPair const& l, unsigned from, unsigned to) {
  std::string s;
  char b[4];
  for (unsigned i = from; i <= to; ++i) {
    snprintf(b, sizeof b, i == from ? "%02x" : ".%02x", l.octet(i));
    s += b;
  }
  return s;
}

// A label with octets 13 to 15 replaced.
M::ULPair withOctets(unsigned o13, unsigned o14, unsigned o15 = 0) {
  M::ULPair l(M::kl1049);
  l.setOctet(13, o13);
  l.setOctet(14, o14);
  l.setOctet(15, o15);
  return l;
}
}  // namespace mxfmpegcoding_test_detail

TEST(MxfMpegCodingTest, Mpeg2LabelsFromLevelProfileAndGop) {
  using namespace mxfmpegcoding_test_detail;
  struct Case {
    unsigned lp, gop;
    char const* octets;   // 13 to 15
    char const* name;     // "": not in the dictionary
    unsigned readGop;
  } const cases[] = {
      {1, 2, "01.10.00", "MP@ML I-Frame", 2},
      {1, 3, "01.11.00", "MP@ML Long GoP", 3},
      {1, 4, "01.12.00", "MP@ML No I-Frames", 4},
      // MP@ML codes only I-frame, long GOP and no I-frames.
      {1, 1, "01.00.00", "", 0},
      {1, 9, "01.00.00", "", 0},
      {2, 3, "02.03.00", "422P@ML Long GoP", 3},
      {3, 2, "03.02.00", "MP@HL I-Frame", 2},
      {4, 4, "04.04.00", "422P@HL No I-Frames", 4},
      {5, 3, "05.03.00", "MP@H-1440 Long GoP", 3},
      // The D-10 labels' structure, and one out of range.
      {2, 1, "02.01.00", "", 1},
      {3, 7, "03.07.00", "", 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.lp) + "," + std::to_string(c.gop));
    C coding(static_cast<C::LevelAndProfile>(c.lp), static_cast<C::GopStructure>(c.gop));
    EXPECT_EQ(c.octets, octets(coding, 13, 15));
    EXPECT_EQ("06.0e.2b.34.04.01.01.03.04.01.02.02.01", octets(coding, 0, 12));
    EXPECT_EQ(c.name, dictName(coding));
    EXPECT_TRUE(coding.isMpeg2());
    EXPECT_FALSE(coding.isAvc() || coding.isMpeg4() || coding.isMpeg1());
    EXPECT_EQ(c.lp, static_cast<unsigned>(coding.getLevelAndProfile()));
    EXPECT_EQ(c.readGop, static_cast<unsigned>(coding.getGopStructure()));
    // The label read back as a label.
    C copy(static_cast<M::ULPair const*>(&coding));
    EXPECT_EQ(c.readGop, static_cast<unsigned>(copy.getGopStructure()));
  }
  // No label stands for MP@ML I-Frame.
  C none(static_cast<M::ULPair const*>(nullptr));
  EXPECT_EQ("MP@ML I-Frame", dictName(none));
  EXPECT_EQ(C::gopIFrameOnly, none.getGopStructure());
}

TEST(MxfMpegCodingTest, WhatALabelReadsAs) {
  using namespace mxfmpegcoding_test_detail;
  unsigned const ones = 0xFFFFFFFFu;
  struct Case {
    char const* what;
    M::ULPair label;
    bool mpeg1, mpeg2, mpeg4, avc;
    unsigned lp, gop, avcProfile;
  } const cases[] = {
      {"MP@ML, long GOP as 0x20", withOctets(0x01, 0x20), false, true, false, false, 1, 3, ones},
      {"MP@ML, octet 14 unknown", withOctets(0x01, 0x13), false, true, false, false, 1, 0, ones},
      {"422P@ML, GOP out of range", withOctets(0x02, 0x05), false, true, false, false, 2, 0, ones},
      {"level and profile out of range", withOctets(0x66, 0x02), false, true, false, false, 0x66, 0, ones},
      {"MPEG-1", withOctets(0x10, 0x02), true, false, false, false, ones, 0, ones},
      {"MPEG-4 visual", withOctets(0x20, 0x02, 0x04), false, false, true, false, ones, 0, ones},
      {"AVC High", withOctets(0x31, 0x40, 0x01), false, false, false, true, ones, 0, 0x40},
      {"AVC-Intra class 100", withOctets(0x32, 0x31, 0x01), false, false, false, true, ones, 0, 0x31},
      {"AVC family, any octet", withOctets(0x3F, 0xEE), false, false, false, true, ones, 0, 0xEE},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    C coding(&c.label);
    EXPECT_EQ(c.mpeg1, coding.isMpeg1());
    EXPECT_EQ(c.mpeg2, coding.isMpeg2());
    EXPECT_EQ(c.mpeg4, coding.isMpeg4());
    EXPECT_EQ(c.avc, coding.isAvc());
    EXPECT_EQ(c.lp, static_cast<unsigned>(coding.getLevelAndProfile()));
    EXPECT_EQ(c.gop, static_cast<unsigned>(coding.getGopStructure()));
    EXPECT_EQ(c.avcProfile, static_cast<unsigned>(coding.getAvcProfile()));
    EXPECT_EQ(c.label, coding) << "the label is held as given";
  }
}

TEST(MxfMpegCodingTest, AvcAndMpeg4Labels) {
  using namespace mxfmpegcoding_test_detail;
  struct Case {
    unsigned profile, level;
    char const* label;   // octets 0 to 15
    char const* name;
    int idc;
  } const cases[] = {
      // The label ffmpeg writes for High profile.
      {0x40, 0x01, "06.0e.2b.34.04.01.01.0a.04.01.02.02.01.31.40.01", "Avc High", 100},
      {0x11, 0x1E, "06.0e.2b.34.04.01.01.0a.04.01.02.02.01.31.11.1e", "AvcProxy", 66},
      {0x20, 0x29, "06.0e.2b.34.04.01.01.0a.04.01.02.02.01.31.20.29", "Avc Main", 77},
      {0x30, 0x01, "06.0e.2b.34.04.01.01.0a.04.01.02.02.01.31.30.01", "Avc Extended", -1},
      {0x50, 0x01, "06.0e.2b.34.04.01.01.0a.04.01.02.02.01.31.50.01", "Avc High 10", 110},
      {0x60, 0x01, "06.0e.2b.34.04.01.01.0a.04.01.02.02.01.31.60.01", "AvcH High 4:2:2", 122},
      {0x70, 0x01, "06.0e.2b.34.04.01.01.0a.04.01.02.02.01.31.70.01", "Avc High 4:4:4 Predictive", 144},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    C coding(static_cast<C::AvcProfile>(c.profile), static_cast<C::AvcLevel>(c.level));
    EXPECT_EQ(c.label, octets(coding, 0, 15));
    EXPECT_EQ(c.name, dictName(coding));
    EXPECT_TRUE(coding.isAvc());
    EXPECT_EQ(c.profile, static_cast<unsigned>(coding.getAvcProfile()));
    EXPECT_EQ(c.idc, C::toAvcProfile(coding.getAvcProfile()));
  }
  EXPECT_EQ(-1, C::toAvcProfile(static_cast<C::AvcProfile>(0x99)));

  // MPEG-4 visual: profile and level in octets 14 and 15.
  C m4(static_cast<C::Mpeg4Profile>(2), static_cast<C::Mpeg4Level>(4));
  EXPECT_TRUE(m4.isMpeg4());
  EXPECT_EQ("20.02.04", octets(m4, 13, 15));
  EXPECT_EQ(0u, static_cast<unsigned>(m4.getGopStructure()));
}

TEST(MxfMpegCodingTest, MediaModelCodes) {
  using namespace mxfmpegcoding_test_detail;
  unsigned const codes[] = {0, 0x80004, 0x80000, 0x40004, 0x40000, 0x60004};
  for (unsigned lp = 1; lp <= 5; ++lp) {
    SCOPED_TRACE(lp);
    unsigned code = C::toMpegLevelAndProfile(static_cast<C::LevelAndProfile>(lp));
    EXPECT_EQ(codes[lp], code);
    EXPECT_EQ(lp, static_cast<unsigned>(C::toMxfLevelAndProfile(code)));
  }
  EXPECT_EQ(0u, C::toMpegLevelAndProfile(C::lpUnknown));
  EXPECT_EQ(0xFFFFFFFFu, C::toMpegLevelAndProfile(static_cast<C::LevelAndProfile>(6)));
  EXPECT_EQ(0xFFFFFFFFu, C::toMpegLevelAndProfile(static_cast<C::LevelAndProfile>(0xFFFFFFFFu)));
  for (unsigned bad : {0u, 0x80001u, 0x12345u, 0xFFFFFFFFu})
    EXPECT_EQ(0xFFFFFFFFu, static_cast<unsigned>(C::toMxfLevelAndProfile(bad))) << bad;
}
