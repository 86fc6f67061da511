// Extension atoms of sample descriptions: decoding lists from bytes,
// including hostile ones, and the setters that re-encode them.
#include <gtest/gtest.h>

#include "qtdesc_testutil.h"
#include "quicktime/qtdesc/qtextatoms.h"
#include "vxtest.h"

using namespace qtdesctest;

namespace qtx_test_detail {

// Tests Qtx from both directions: the decode tests feed it lists of atom bytes and check the tree,
// the padding and the kept bytes, and the setter tests check the bytes that its setters produce.
// Input comes from atom, be and avcC, which builds an AVC configuration whose count and length
// bytes the caller can set to unsupported values. With a 20-byte SPS and a 4-byte PPS it is 43
// bytes long, a size the setter test relies on too. Results are compared through tree for
// structure and raw for exact bytes, so a list that decodes to nothing must still hand back its
// input.
std::string avcC(unsigned char nalByte, unsigned char spsCountByte, unsigned spsLength, unsigned ppsCount = 1,
                 unsigned ppsLength = 4) {
  std::string sps(spsLength, '\x11');
  // The guard keeps a short set at its requested length: replacing four characters in a 3-byte
  // string would grow it to 4 and contradict the length field written below. The explicit length 4
  // is needed because the literal holds a zero byte.
  if (spsLength >= 4) sps.replace(0, 4, std::string("\x67\x64\x00\x28", 4));
  return atom("avcC", std::string("\x01\x64\x00\x28", 4) + static_cast<char>(nalByte) +
                          static_cast<char>(spsCountByte) + be(spsLength, 2) + sps + static_cast<char>(ppsCount) +
                          be(ppsLength, 2) + std::string(ppsLength, '\x22'));
}

// The tree without the root's braces.
std::string tree(Qtx const& x) {
  // Strips only when both braces belong to the root: "wave{...}" ends in a brace but does not
  // start with one, so it stays whole. The size check keeps size() - 2 from wrapping around on a
  // string of one character.
  std::string t = vxtest::str(x.toString());
  return t.size() >= 2 && t.front() == '{' && t.back() == '}' ? t.substr(1, t.size() - 2) : t;
}

}  // namespace qtx_test_detail

using namespace qtx_test_detail;

// Each row pins four results: decode's return value, the tree, the padding size and the kept
// bytes. Zeros differ by their size field: a head of size 8 and type 0 is an atom shown as "pad"
// with padding 0, while zeros of size 0 end the list and count as padding.
TEST(QtxDecode, ListsDecodeAsTheirAtomsSay) {
  struct Row {
    char const* name;
    std::string bytes;
    // Expected return value of decode. Four zeros left after "fiel" give false, being too few for
    // an 8-byte atom head, though they still count as padding; 8 or 97 zeros give true.
    bool whole;
    int padding;
    char const* tree;
  } const rows[] = {
      {"fiel then four zeros", atom("fiel", "\x02\x06") + be(0, 4), false, 4, "fiel={ fields=2, detail=bottomFirst}"},
      {"eight zero bytes end the list", be(0, 8), true, 8, ""},
      // As this library writes a description whose reserved "avcC" was
      // filled with less than it held: the zeros after the last atom are
      // padding, and the atoms before them all stand.
      {"zero padding after the atoms ends the list",
       atom("colr", "nclc" + be(1, 2) + be(1, 2) + be(1, 2)) + avcC(0xFF, 0xE1, 20) +
           atom("pasp", be(1, 4) + be(1, 4)) + std::string(97, '\0'),
       true, 97,
       "colr={ type='nclc', primaries=1, xferFunc=1, matrix=1},avcC={version=1, profile=100, profile_compat=0, "
       "level=40, nalUnitLengthSize=4, sps=20b, pps=4b},pasp={hSpacing=1, vSpacing=1}"},
      {"type 0 of size 8 is a terminator", be(8, 4) + be(0, 4), true, 0, "pad"},
      {"wave with frma, enda and terminator",
       atom("wave", atom("frma", "in24") + atom("enda", be(0, 2)) + be(8, 4) + be(0, 4)), true, 0,
       "wave{frma={in24},enda={big},pad}"},
      {"unknown kept", atom("abcd", "xyz") + atom("pasp", be(4, 4) + be(3, 4)), true, 0,
       "abcd=?,pasp={hSpacing=4, vSpacing=3}"},
      {"ARES of 140 bytes", atom("ARES", "ARES" + be(1, 4) + be(1235, 4) + be(1920, 4) + be(1080, 4) + be(2, 4) +
                                             be(0, 4) + be(4, 4) + std::string(100, 'x')),
       true, 0, "ARES={cid=1235, width=1920, height=1080, fields=2, format=4 (1080i?)}"},
      {"ARES of 40 bytes", atom("ARES", "ARES" + be(1, 4) + be(1237, 4) + be(1280, 4) + be(720, 4) + be(1, 4) +
                                            be(0, 4) + be(6, 4)),
       true, 0, "ARES={cid=1237, width=1280, height=720, fields=1, format=6 (720p?)}"},
      {"colr longer than its fields realigns", atom("colr", "nclx" + be(1, 2) + be(1, 2) + be(1, 2) + "\x80") +
                                                   atom("fiel", std::string("\x01\x00", 2)),
       true, 0, "colr={ type='nclx', primaries=1, xferFunc=1, matrix=1},fiel={ fields=1, detail=onlyOneField}"},
      {"avcC with bytes after its PPS realigns", avcC(0xFF, 0xE1, 20) .substr(0) + atom("pasp", be(1, 4) + be(1, 4)),
       true, 0, "avcC={version=1, profile=100, profile_compat=0, level=40, nalUnitLengthSize=4, sps=20b, pps=4b},"
                "pasp={hSpacing=1, vSpacing=1}"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    Qtx x;
    // QtAtomBuffer is given a non-const pointer here and the rows are const, so the bytes are
    // copied first.
    std::string copy = r.bytes;
    QtAtomBuffer b(reinterpret_cast<unsigned char*>(&copy[0]), static_cast<unsigned>(copy.size()), QtAtomBuffer::Full);
    // Decodes directly instead of through decodeQtx because that helper drops the return value
    // checked here.
    EXPECT_EQ(r.whole, x.decode(b, static_cast<unsigned>(copy.size())));
    EXPECT_EQ(tree(x), r.tree);
    EXPECT_EQ(x.getPaddingSize(), r.padding);
    EXPECT_EQ(raw(x), r.bytes);
  }
}

// A size below 8 cannot even cover the atom's own head, so trusting it would stall the walk or
// move it backwards. The table below covers sizes that are plausible but wrong for their content.
TEST(QtxDecode, HostileSizesStayInsideTheList) {
  // Sizes 0 to 7 with any type, and sizes past the list: the list ends, no
  // read leaves the bytes given (AddressSanitizer watches the copies).
  for (unsigned size = 0; size < 8; ++size) {
    SCOPED_TRACE(size);
    Qtx x;
    decodeQtx(x, be(size, 4) + "colr" + be(0, 8));
    EXPECT_TRUE(x.isEmpty());
    Qtx y;
    // The same sizes with type 0 and nothing after the head: no "pad" atom may appear, since only
    // size 8 makes a terminator.
    decodeQtx(y, be(size, 4) + be(0, 4));
    EXPECT_TRUE(y.isEmpty());
  }
  // Each list breaks in a different place: an atom claiming 400 of 28 bytes, an SPS length of 48
  // with 3 bytes behind it, a configuration ending before its PPS count, a child of size 3 inside
  // a "wave".
  struct Row {
    char const* name;
    std::string bytes;
  } const rows[] = {
      {"beyond the list", be(400, 4) + "wave" + std::string(20, '\0')},
      {"short colr", atom("colr", "nclc")},
      {"short clap", atom("clap", std::string(20, '\1'))},
      {"short ARES", atom("ARES", std::string(12, '\1'))},
      {"avcC cut inside its SPS", atom("avcC", std::string("\x01\x64\x00\x28\xFF\xE1\x00\x30", 8) + "abc")},
      {"avcC without PPS", atom("avcC", std::string("\x01\x64\x00\x28\xFF\xE1\x00\x04", 8) + "\x67\x64\x00\x28")},
      {"esds without version", atom("esds", "ab")},
      {"wave holding a bad child", atom("wave", be(3, 4) + "frma" + "xxxx")},
      {"waves nested too deep", [] {
         std::string w = atom("frma", "in24");
         // Each pass adds an 8-byte head around the 12-byte "frma", so 200 levels take only 12 +
         // 200 * 8 = 1612 bytes. The sizes are all consistent; the depth alone must make the
         // decoder give up.
         for (int i = 0; i < 200; ++i) w = atom("wave", w);
         return w;
       }()},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    Qtx x;
    vxtest::captured([&] { decodeQtx(x, r.bytes); });
    EXPECT_TRUE(x.isEmpty());
    // The tree is empty but the input is still held, so a description with unreadable extensions
    // can be written back unchanged.
    EXPECT_EQ(raw(x), r.bytes);
  }
}

// Limits are tested one step past their edge: 1025 bytes against 1024, 129 against 128. In the
// count bytes only the low bits matter: 0xFD ends in binary 01, a length size of 1 + 1 = 2, and
// 0xE2 holds 2 in its low five bits.
TEST(QtxDecode, AvcConfigurationsTheSystemCannotHoldAreRefused) {
  struct Row {
    char const* name;
    std::string bytes;
    char const* message;
  } const rows[] = {
      {"length size 2", avcC(0xFD, 0xE1, 20), "Error: NAL unit length size of 2 in 'stsd:avcC' atom is not supported\n"},
      {"two SPS", avcC(0xFF, 0xE2, 20), "Error: multiple sequence parameter sets in 'stsd:avcC' atom is not supported\n"},
      {"SPS of 1025 bytes", avcC(0xFF, 0xE1, 1025),
       "Error: sequence parameter set in 'stsd:avcC' is too big (1025 bytes, max supported is 1024)\n"},
      {"two PPS", avcC(0xFF, 0xE1, 20, 2), "Error: multiple picture parameter sets in 'stsd:avcC' atom is not supported\n"},
      {"PPS of 1025 bytes", avcC(0xFF, 0xE1, 20, 1, 1025),
       "Error: picture parameter set in 'stsd:avcC' is too big (1025 bytes, max supported is 1024)\n"},
      {"SPS of 3 bytes", avcC(0xFF, 0xE1, 3), "Error: sequence parameter set in 'stsd:avcC' is too small (3 bytes)\n"},
      {"esds over 128 bytes", atom("esds", be(0, 4) + std::string(129, 'e')), "Error: esds atom is too big\n"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    Qtx x;
    std::string out = vxtest::captured([&] { decodeQtx(x, r.bytes); });
    EXPECT_TRUE(vxtest::contains(out, r.message)) << out;
    EXPECT_TRUE(x.isEmpty());
    // A refused configuration must not leave a partial length behind for a caller that sizes a
    // buffer from it.
    EXPECT_EQ(x.getAvcSpsPpsLength(), 0u);
  }
}

// The argument of isLittleEndian and getNumFields is the answer when no atom decides. An "enda" of
// 0 therefore overrides true, while a "wave" without "enda" returns whatever was passed in.
TEST(QtxDecode, EndianAndFieldCountsFollowTheirAtoms) {
  Qtx withEnda, withoutEnda, both, aresOnly, none;
  decodeQtx(withEnda, atom("wave", atom("frma", "in24") + atom("enda", be(0, 2)) + be(8, 4) + be(0, 4)));
  decodeQtx(withoutEnda, atom("wave", atom("frma", "in24") + be(8, 4) + be(0, 4)));
  std::string ares = atom("ARES", "ARES" + be(1, 4) + be(1235, 4) + be(1920, 4) + be(1080, 4) + be(2, 4) + be(0, 8));
  // The two atoms disagree on purpose, 1 field in "fiel" and 2 in "ARES", so the expected 1 shows
  // that "fiel" wins.
  decodeQtx(both, atom("fiel", std::string("\x01\x00", 2)) + ares);
  decodeQtx(aresOnly, ares);
  EXPECT_FALSE(withEnda.isLittleEndian(true));
  EXPECT_TRUE(withoutEnda.isLittleEndian(true));
  EXPECT_FALSE(withoutEnda.isLittleEndian(false));
  EXPECT_EQ(both.getNumFields(0), 1u);
  EXPECT_EQ(aresOnly.getNumFields(0), 2u);
  EXPECT_EQ(none.getNumFields(7), 7u);
  EXPECT_EQ(aresOnly.getDnxHDCompressionID(), 1235u);
  EXPECT_EQ(aresOnly.getEncodedWidth(), 1920u);
}

// Space for the configuration is reserved before the parameter sets are known, and filling it must
// not change the list's size. The reserve is 147 bytes and "colr" 18, hence 165 before and after.
TEST(QtxSetters, ReservedAvcConfigurationIsFilledInPlace) {
  Qtx x;
  x.setAvcDecoderInfo();
  x.setColorInfo(qtFourCC("nclc"), colorPrimariesBt709, colorTransferBt709, colorMatrixBt709);
  ASSERT_EQ(x.getRawSize(), 165u);
  std::string before = raw(x);
  // Until it is filled, the reserve is an atom of type 0 with its real size, so a reader can step
  // over it to "colr".
  EXPECT_EQ(before.substr(0, 8), be(147, 4) + be(0, 4));
  EXPECT_EQ(before.substr(8, 139), std::string(139, '\0'));
  unsigned char sps[20] = {0x67, 0x64, 0x00, 0x28};
  unsigned char pps[4] = {0x68, 0xEE, 0x3C, 0x80};
  ASSERT_TRUE(x.setAvcSpsPps(20, sps, 4, pps));
  std::string after = raw(x);
  ASSERT_EQ(after.size(), 165u);
  EXPECT_EQ(after.substr(0, 8), be(43, 4) + "avcC");
  EXPECT_EQ(after.substr(8, 8), std::string("\x01\x64\x00\x28\xFF\xE1\x00\x14", 8));
  // "colr" moves up from offset 147 to 43, right behind the filled atom, and the 147 - 43 = 104
  // bytes saved become zeros at the end of the list.
  EXPECT_EQ(after.substr(43, 18), atom("colr", "nclc" + be(1, 2) + be(1, 2) + be(1, 2)));
  EXPECT_EQ(after.substr(61), std::string(104, '\0'));
  EXPECT_EQ(x.getPaddingSize(), 104);
  // 32 is 20 + 4 bytes of sets plus 4 more for each of the two, matching the NAL unit length size
  // of 4.
  EXPECT_EQ(x.getAvcSpsPpsLength(), 32u);
  EXPECT_EQ(x.getAvcNalUnitLengthSize(), 4u);
  // Refused sets leave the atom as it was.
  unsigned char big[1025] = {0x67, 0x64, 0x00, 0x28};
  vxtest::captured([&] { EXPECT_FALSE(x.setAvcSpsPps(1025, big, 4, pps)); });
  EXPECT_EQ(raw(x), after);
}

// The two bytes pack 5 bits of object type, 4 of rate index and 4 of channel configuration. For
// 48000 Hz and 2 channels, 00010 0011 0010 000 gives 0x11 0x90. Eight channels map to
// configuration 7, seven to 0, and the unlisted rate 12345 is expected to get the index of 48000.
TEST(QtxSetters, AacDescriptorCarriesRateAndChannels) {
  struct Row {
    unsigned rate, channels;
    unsigned char b31, b32;
  } const rows[] = {
      {48000, 2, 0x11, 0x90}, {44100, 6, 0x12, 0x30}, {48000, 8, 0x11, 0x80 | (7 << 3)},
      {48000, 3, 0x11, 0x80 | (3 << 3)}, {48000, 7, 0x11, 0x80}, {12345, 1, 0x11, 0x88},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.rate * 100 + r.channels);
    Qtx x;
    x.setMpeg4DecoderInfo(128000, r.rate, r.channels);
    std::string b = raw(x);
    // 79 is the "wave" head of 8, "frma" of 12, "esds" of 51 and a terminator of 8. The 51 are a
    // head of 8, a version of 4 and the 39 descriptor bytes cut out below from offset 32.
    ASSERT_EQ(b.size(), 79u);
    EXPECT_EQ(b.substr(0, 8), be(79, 4) + "wave");
    EXPECT_EQ(b.substr(8, 12), atom("frma", "mp4a"));
    EXPECT_EQ(b.substr(20, 12), be(51, 4) + "esds" + be(0, 4));
    std::string d = b.substr(32, 39);
    EXPECT_EQ(static_cast<unsigned char>(d[31]), r.b31);
    EXPECT_EQ(static_cast<unsigned char>(d[32]), r.b32);
    EXPECT_EQ(d.substr(18, 4), be(128000, 4));
    EXPECT_EQ(b.substr(71), be(8, 4) + be(0, 4));
    EXPECT_EQ(x.getRoot().getChild()->findChild(qtFourCC("esds"))->getEsdsLength(), 39u);
  }
}

// A setter replaces an atom of its own kind and puts the new one at the end, so the last call
// decides the position.
TEST(QtxSetters, SetterOrderDecidesAtomOrder) {
  Qtx x;
  x.setLittleEndian();
  // The repeated call must not add a second "wave": 30 bytes for it and 8 for the terminator make
  // 38.
  x.setLittleEndian();
  EXPECT_EQ(tree(x), "wave{frma={in24},enda={little}},pad");
  EXPECT_EQ(x.getRawSize(), 38u);
  EXPECT_TRUE(x.isLittleEndian(false));

  Qtx y;
  y.setColorInfo(qtFourCC("nclc"), colorPrimariesBt709, colorTransferBt709, colorMatrixBt709);
  y.setFieldInfo(2, fieldDetailTopFirst);
  EXPECT_EQ(tree(y), "colr={ type='nclc', primaries=1, xferFunc=1, matrix=1},fiel={ fields=2, detail=topFirst}");
  // Setting the colour again moves "colr" behind "fiel" and changes its matrix to 6.
  y.setColorInfo(qtFourCC("nclc"), colorPrimariesBt709, colorTransferBt709, colorMatrixBt601);
  EXPECT_EQ(tree(y), "fiel={ fields=2, detail=topFirst},colr={ type='nclc', primaries=1, xferFunc=1, matrix=6}");
  y.setPixelAspectInfo(118, 81);
  y.setCleanAptInfo(702, 1, 576, 1);
  y.setARES(qtFourCC("0001"), 1235, 1920, 1080, 2, 4);
  y.setACLR(qtFourCC("0001"), 1);
  y.setAPRG(qtFourCC("0001"), 1);
  EXPECT_EQ(y.getRawSize(), 10u + 18 + 16 + 40 + 120 + 24 + 24);
  EXPECT_EQ(y.getPixelAspectRatioHSpacing(), 118u);
  EXPECT_DOUBLE_EQ(y.getCleanAptWidth(), 702.0);
  // The clean aperture is scaled by the pixel shape: 702 * 118 over 576 * 81, about 1.775.
  EXPECT_EQ(y.getAspectRatio(), QtFraction(702 * 118, 576 * 81));
  // What the setters wrote decodes back to the same tree.
  Qtx z;
  decodeQtx(z, raw(y));
  EXPECT_EQ(tree(z), tree(y));
  EXPECT_EQ(raw(z), raw(y));
}

// A setter encodes the list anew, so an atom the decoder has no fields for survives only if its
// payload was kept.
TEST(QtxSetters, UnknownAtomsKeepTheirPayloadsAcrossASetter) {
  Qtx x;
  std::string unknown = atom("gama", be(0x00023333, 4)) + atom("btrt", be(1, 4) + be(2, 4) + be(3, 4));
  decodeQtx(x, unknown);
  x.setFieldInfo(1, fieldDetailNone);
  EXPECT_EQ(raw(x), unknown + atom("fiel", std::string("\x01\x00", 2)));
}
