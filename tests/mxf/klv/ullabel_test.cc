// Universal labels: the dotted text, wildcard ranges, comparison and
// ordering, the typed constructors and the designator names.
#include <gtest/gtest.h>

#include <string>

#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/smptetypes.h"
#include "vxtest.h"

namespace ullabel_test_detail {

using UL = SmpteTypes::UL;

// A failed parse is reported but does not stop the test; the label is returned as the parse left
// it.
UL parsed(char const* text, SmpteTypes::NodeType kind = SmpteTypes::leafNode) {
  UL ul;
  EXPECT_TRUE(ul.parse(text, kind)) << text;
  return ul;
}

// findRange gives null for an octet with a plain value, which reads as "none" here.
std::string rangeText(UL const& ul, unsigned i) {
  SmpteTypes::OctetRange const* r = ul.findRange(i);
  return r ? vxtest::str(r->toString()) : "none";
}

}  // namespace ullabel_test_detail

TEST(UlTextTest, KeyLengthsOfParsedText) {
  using ullabel_test_detail::parsed;
  // The kind decides what trailing octets count for. A leaf keeps trailing zeros and wildcards in
  // its length, a branch drops them: 06.0E.2B.34.00.00 is 6 octets as a leaf and 4 as a branch.
  struct Case {
    char const* text;
    SmpteTypes::NodeType kind;
    unsigned length;
  } const cases[] = {
      {"06.0E.2B.34", SmpteTypes::branchNode, 4},
      {"06.0E.2B.34.00.00", SmpteTypes::branchNode, 4},
      {"06.0E.2B.34.00.00", SmpteTypes::leafNode, 6},
      {"06.0e.2b.34.02.53.01.xx", SmpteTypes::leafNode, 8},
      {"06.0e.2b.34.02.53.01.xx", SmpteTypes::branchNode, 7},
      {"06.0E.2B.34.01.02.01.2-ff.0d.01.03.01", SmpteTypes::leafNode, 12},
      {"1.2.3.4.5.6.7.8.9.a.b.c.d.e.f.10.11.12", SmpteTypes::leafNode, 16},   // past 16: ignored
  };
  for (auto const& c : cases) EXPECT_EQ(c.length, parsed(c.text, c.kind).getNKeyBytes()) << c.text;

  SmpteTypes::UL v = parsed("06.0e.2b.34.02.53.01.xx");
  // A ranged octet is stored as 0. treeOctet reports 256 instead, which no byte can hold, so a
  // wildcard is never mistaken for a literal 00.
  EXPECT_EQ(0, v.octet(7));
  EXPECT_EQ(256u, v.treeOctet(7));
  EXPECT_EQ("06.0e.2b.34.02.53.01.xx.00.00.00.00.00.00.00.00", vxtest::str(v.toString()));
  SmpteTypes::UL r = parsed("06.0E.2B.34.01.02.01.2-ff.0d.01.03.01");
  EXPECT_EQ("06.0e.2b.34.01.02.01.02-.0d.01.03.01.00.00.00.00", vxtest::str(r.toString()));
}

TEST(UlTextTest, RangeTokens) {
  using ullabel_test_detail::rangeText;
  // One token per octet. An open end runs to 00 or ff, a plus works like a minus (0a+ and a- both
  // start at 0a), and qq means any value, as xx does. Only 07 is a plain value.
  SmpteTypes::UL ul = ullabel_test_detail::parsed("10-1f.2-ff.-0f.0a+.a-.07.qq.3+4.-5.1-f");
  struct Case {
    unsigned index;
    unsigned lo, hi;
    char const* text;
  } const cases[] = {
      {0, 0x10, 0x1F, "10-1f"}, {1, 0x02, 0xFF, "02-"}, {2, 0x00, 0x0F, "-0f"}, {3, 0x0A, 0xFF, "0a-"},
      {4, 0x0A, 0xFF, "0a-"},   {6, 0x00, 0xFF, "xx"},  {7, 0x03, 0x04, "3-4"}, {8, 0x00, 0x05, "-05"},
      {9, 0x01, 0x0F, "1-f"},
  };
  for (auto const& c : cases) {
    SmpteTypes::OctetRange const* r = ul.findRange(c.index);
    ASSERT_NE(nullptr, r) << c.index;
    EXPECT_EQ(0, ul.octet(c.index));
    EXPECT_EQ(static_cast<int>(c.hi), r->highest()) << c.index;
    EXPECT_TRUE(r->admits(c.lo)) << c.index;
    // A range from 0 has no value below it, and the unsigned subtraction would wrap.
    if (c.lo > 0) {
      EXPECT_FALSE(r->admits(c.lo - 1)) << c.index;
    }
    // Ranges with both ends print without padding (3-4, 1-f), while those with one open end print
    // two digits (02-, -05).
    EXPECT_EQ(c.text, rangeText(ul, c.index));
  }
  EXPECT_EQ(7, ul.octet(5));
  EXPECT_EQ("none", rangeText(ul, 5));
  EXPECT_EQ(10u, ul.getNKeyBytes());

  // Sets of several runs print their size.
  SmpteTypes::OctetRange two(1, 2);
  // The values 1, 2 and 9 form no single run, so the text falls back to their count, 3.
  two.set(9);
  EXPECT_EQ("3bits", vxtest::str(two.toString()));
  // A low end above the high end makes an empty set instead of swapping the two.
  SmpteTypes::OctetRange none(5, 4);
  EXPECT_EQ("0bits", vxtest::str(none.toString()));
}

TEST(UlTextTest, MalformedTextKeepsWhatWasParsed) {
  struct Case {
    char const* text;
    unsigned char octet0, octet1;
  } const cases[] = {
      {"06..0E", 0x06, 0x99}, {"06.0E2.2B", 0x06, 0x99}, {"x.01", 0x99, 0x99},
      {"06.g1", 0x06, 0x99},  {"06.-", 0x06, 0x99},       {"06.1-x", 0x06, 0x99},
  };
  for (auto const& c : cases) {
    SmpteTypes::UL ul;
    // The 0x99 marks and the length 3 show what a failed parse touched: octets before the bad
    // token are stored, the bad one and the length stay as they were. In 06.0E2.2B the three-digit
    // token is refused whole, so octet 1 is still 0x99.
    ul.setOctet(0, 0x99);
    ul.setOctet(1, 0x99);
    ul.setSize(3);
    EXPECT_FALSE(ul.parse(c.text, SmpteTypes::leafNode)) << c.text;
    EXPECT_EQ(c.octet0, ul.octet(0)) << c.text;
    EXPECT_EQ(c.octet1, ul.octet(1)) << c.text;
    EXPECT_EQ(3u, ul.getNKeyBytes()) << c.text;
  }
}

TEST(UlCompareTest, PrefixesRangesAndAssignment) {
  using ullabel_test_detail::parsed;
  SmpteTypes::UL key = parsed("06.0e.2b.34.01.02.03.04.05.06.07.08.09.0a.0b.0c");
  SmpteTypes::UL other = parsed("06.0e.2b.34.01.02.03.04.05.06.07.08.ff.ff.ff.ff");
  // Equality looks only at the octets both labels have. The prefix therefore equals two keys that
  // differ from octet 12 on, although those keys are unequal: the comparison is not transitive.
  SmpteTypes::UL prefix(key, 12);
  EXPECT_TRUE(prefix == key);
  EXPECT_TRUE(prefix == other);
  EXPECT_TRUE(key == prefix);
  EXPECT_FALSE(key == other);
  EXPECT_TRUE(prefix == key.getLabel());
  // With no octets to compare, a label of length 0 equals any other, whatever its length.
  SmpteTypes::UL empty(key, 0);
  EXPECT_TRUE(empty == other);
  EXPECT_TRUE(parsed("ff.ff") == empty);

  SmpteTypes::UL versions = parsed("06.0e.2b.34.01.02.03.2-ff");
  SmpteTypes::UL v5 = parsed("06.0e.2b.34.01.02.03.05.05.06");
  SmpteTypes::UL v1 = parsed("06.0e.2b.34.01.02.03.01.05.06");
  EXPECT_TRUE(versions == v5);
  EXPECT_FALSE(versions == v1);
  EXPECT_TRUE(v5 == versions);
  // v1 and v5 differ only in octet 7, the one AnyVersion opens up.
  EXPECT_TRUE(SmpteTypes::UL(v1, SmpteTypes::UL::AnyVersion()) == v5);
  // Ranges on both sides meet when they share a value.
  EXPECT_TRUE(versions == parsed("06.0e.2b.34.01.02.03.-02"));
  // 02 to ff and 00 to 01 have no value in common, whereas -02 above shares 02.
  EXPECT_FALSE(versions == parsed("06.0e.2b.34.01.02.03.-01"));

  // Assignment keeps 16 octets and no ranges.
  SmpteTypes::UL plain;
  // The length 3 set here, and the 8 octets of the source, must both give way to 16. Octet 7 then
  // is a plain 0 without its range, so it no longer matches the 05 of v5.
  plain.setSize(3);
  plain = versions;
  EXPECT_EQ(16u, plain.getNKeyBytes());
  EXPECT_EQ(nullptr, plain.getRanges());
  EXPECT_EQ(0, plain.octet(7));
  EXPECT_FALSE(plain == v5);
  // A copy keeps them; a shorter copy only those below its length.
  SmpteTypes::UL copy(versions);
  EXPECT_TRUE(copy == v5);
  // The only range sits at octet 7, just outside a copy of 7 octets.
  EXPECT_EQ(nullptr, SmpteTypes::UL(versions, 7).getRanges());

  // Ordering: only labels of one length; ranges by their highest value.
  EXPECT_TRUE(v1 < v5);
  EXPECT_FALSE(v5 < v1);
  EXPECT_FALSE(prefix < key);
  // 8 octets against 10: neither is less than the other, in either direction.
  EXPECT_FALSE(versions < v5);
  EXPECT_FALSE(v5 < versions);
  // Both labels have 10 octets, so they can be ordered: the range counts as its highest value, 3,
  // which is below 5.
  SmpteTypes::UL low = parsed("06.0e.2b.34.01.02.03.-03.05.06");
  EXPECT_TRUE(low < v5);
  EXPECT_FALSE(v5 < low);
  EXPECT_FALSE(v5 < v5);
}

TEST(UlCompareTest, TypedConstructorsAndDesignators) {
  // The values after the length fill octets 6, 7 and 8. The -1 is not stored: octets 9 to 15 stay
  // 00 and the length stays 16.
  SmpteTypes::UL local(SmpteTypes::groupLocal2bTag2, 16, 0x01, 0x01, 0x0D, -1);
  EXPECT_EQ("06.0e.2b.34.02.53.01.01.0d.00.00.00.00.00.00.00", vxtest::str(local.toString()));
  EXPECT_TRUE(local.isStandardKlv());
  EXPECT_EQ(16u, local.getNKeyBytes());
  EXPECT_EQ("smpte,groups,local{len=2b,tag=2b},struct1,v1", vxtest::str(local.getDesignatorString()));
  // A length too short for the octets the constructor sets itself is raised: 2 becomes 6 with a
  // dictionary type, and 0 becomes 5 with a category alone.
  SmpteTypes::UL shortest(SmpteTypes::dictMetadata, 2);
  EXPECT_EQ(6u, shortest.getNKeyBytes());
  EXPECT_EQ(5u, SmpteTypes::UL(SmpteTypes::categoryLabel, 0).getNKeyBytes());

  // Structure and version come from octets 6 and 7. An unknown category does not stop the text:
  // octets 0d, 01, 02, 03 give the out-of-bounds note, the first two in hex, then struct2 and v3.
  struct Case {
    SmpteTypes::UL ul;
    char const* text;
  } const cases[] = {
      {SmpteTypes::UL(static_cast<SmpteTypes::Category>(0x0D), 8, 0x01, 0x02, 0x03),
       "smpte,Category=13 out of bounds,0d,01,,struct2,v3"},
      {SmpteTypes::UL(SmpteTypes::dictMetadata, 8, 0x01, 0x02), "smpte,dictionary,metadata,struct1,v2"},
      {SmpteTypes::UL(SmpteTypes::dictNone, 8, 0x01, 0x02), "smpte,dictionary,,struct1,v2"},
      {SmpteTypes::UL(SmpteTypes::simpleWrapper, 8, 0x01, 0x05), "smpte,wrapper,simpleWrapper,struct1,v5"},
      {SmpteTypes::UL(SmpteTypes::labelsDict, 8, 0x01, 0x01), "smpte,label,labelsDict,struct1,v1"},
      {SmpteTypes::UL(static_cast<SmpteTypes::GroupType>(0x06), 8, 0x01, 0x01),
       "smpte,groups,Set=6 out of bounds,struct1,v1"},
  };
  for (auto const& c : cases) EXPECT_EQ(c.text, vxtest::str(c.ul.getDesignatorString()));
  SmpteTypes::UL foreign = ullabel_test_detail::parsed("01.02");
  // Without the standard opening octets there are no designators to name, so the dotted text is
  // given.
  EXPECT_EQ(vxtest::str(foreign.toString()), vxtest::str(foreign.getDesignatorString()));

  EXPECT_STREQ("Set=6 out of bounds", SmpteTypes::getName(static_cast<SmpteTypes::GroupType>(0x06)));
  EXPECT_STREQ("Category=5 out of bounds", SmpteTypes::getName(static_cast<SmpteTypes::Category>(5)));
  // The two "none" values differ: a category prints its number without the out-of-bounds note, a
  // wrapper prints nothing.
  EXPECT_STREQ("Category=0", SmpteTypes::getName(SmpteTypes::categoryNone));
  EXPECT_STREQ("", SmpteTypes::getName(SmpteTypes::wrapperNone));
  EXPECT_STREQ("Dict=9 out of bounds", SmpteTypes::getName(static_cast<SmpteTypes::DictType>(9)));
  EXPECT_STREQ("Wrapper=3 out of bounds", SmpteTypes::getName(static_cast<SmpteTypes::WrapperType>(3)));
  EXPECT_STREQ("Label=2 out of bounds", SmpteTypes::getName(static_cast<SmpteTypes::LabelType>(2)));
  EXPECT_STREQ("local{len=4b,tag=4b}", SmpteTypes::getName(SmpteTypes::groupLocal4bTag4));
}

TEST(UlCompareTest, KeyBytesThroughTheWindow) {
  SmpteTypes::UL key = ullabel_test_detail::parsed("06.0e.2b.34.01.02.03.04.05.06.07.08.09.0a.0b.0c");
  KlvBuffer out;
  ASSERT_TRUE(out.allowFor(32));
  EXPECT_TRUE(key.encode(out));
  SmpteTypes::UL back;
  // A wrong length beforehand shows that decode sets it to 16 itself.
  back.setSize(2);
  EXPECT_TRUE(back.decode(out));
  EXPECT_EQ(16u, back.getNKeyBytes());
  EXPECT_TRUE(back == key);
  // Decoding consumed the 16 bytes that encode had put into the window.
  EXPECT_EQ(0u, out.nOccupied());
}
