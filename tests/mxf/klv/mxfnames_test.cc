// Names of the MXF enumerations, label classification, descriptive-
// metadata set names, identifiers from labels and indentation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <atomic>
#include <thread>

#include "foundation/textutil.h"
#include "foundation/thread.h"
#include "mxf/index/container.h"
#include "mxf/gc/d10ioinfo.h"
#include "mxf/values/mxfnode.h"
#include "mxf/klv/mxftypes.h"
#include "mxfvalues_testutil.h"
#include "vxtest.h"

namespace mxfnames_test_detail {
using M = MxfTypes;
// Packs octets 12 to 15 of a set label into one number, the first argument highest: key(1, 2, 1,
// 0) is 0x01020100. Nothing is masked, so an argument above 0xFF would spill into the octet before
// it.
constexpr unsigned key(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }
}  // namespace mxfnames_test_detail

// Two kinds of fall-back are told apart: a gap inside an enumeration's range gives a fixed text
// such as "?" (J2KCapability 30), while a value past its end gives the number in decimal (56, or
// rate 0x1A as 26). OpFlags(13) is 8 + 4 + 1 and gives three words joined by commas.
TEST(MxfNamesTest, EnumerationsNameTheirValuesAndNeverAnswerNull) {
  using namespace mxfnames_test_detail;
  // The out-of-bounds text is one shared buffer: each name is copied as
  // soon as it is made.
  struct Case {
    // Has to be a std::string and not a pointer. The elements of a braced list are initialized in
    // order, so each text is copied before the next getName() call can overwrite the shared
    // buffer.
    std::string got;
    char const* want;
  } const cases[] = {
      {M::getName(M::GcItemType(0x15)), "GC Picture"},
      {M::getName(M::GcItemType(0x04)), "CP System"},
      {M::getName(M::OpFlags(2)), "OpFlags=2 out of bounds"},
      {M::getName(M::OpFlags(13)), "internal,nonstreaming,multitrack"},
      {M::getName(M::ChromaSiting(255)), "unknown"},
      {M::getName(M::ChromaSiting(4)), "rec601"},
      {M::getName(M::ChromaSiting(5)), "ChromaSiting=5 out of bounds"},
      {M::getName(M::EsMappingKind(11)), "unknown mapping"},
      {M::getName(M::EsMappingKind(127)), "generic"},
      {M::getName(M::EsMappingKind(2)), "dv"},
      {M::getName(M::ScanState(11)), "InternalError"},
      {M::getName(M::ScanState(12)), "?"},
      {M::getName(M::InstanceType(2)), "sid"},
      {M::getName(M::InstanceType(3)), "?id"},
      {M::getName(M::EsWrapType(3)), "frameWrap"},
      {M::getName(M::SignalStd(3)), "smpte347"},
      {M::getName(M::ReleaseType(1)), "release"},
      {M::getName(M::J2KCapability(0)), "iso 15444-1 generic"},
      {M::getName(M::J2KCapability(21)), "broadcast single tile profile level 5"},
      {M::getName(M::J2KCapability(55)), "broadcast multi-tile reversible profile level 7"},
      {M::getName(M::J2KCapability(30)), "?"},
      {M::getName(M::J2KCapability(56)), "J2KCapability=56 out of bounds"},
      {M::getName(M::CpSystemScheme1Id(1)), "SysMetadata"},
      {M::getName(M::GcSystemScheme1Id(7)), "CompoundMetadata"},
      {M::getName(M::SystemSchemeId(3)), "Scheme=3 out of bounds"},
      {M::getRateName(0x05), "24.9750"},
      {M::getRateName(0x19), "119.8801"},
      {M::getRateName(0x01), "unknown"},
      {M::getRateName(0x1A), "Rate=26 out of bounds"},
  };
  for (Case const& c : cases) EXPECT_EQ(c.got, c.want);
}

// The numbers are picked at the edges of the families, so a label added or moved in the
// enumeration shows up here.
TEST(MxfNamesTest, ClassifiersCoverTheirLabelFamilies) {
  using namespace mxfnames_test_detail;
  EXPECT_TRUE(M::isMpeg4PictCoding(M::KnownLabel(1123)));
  EXPECT_TRUE(M::isMpeg4PictCoding(M::KnownLabel(1078)));
  EXPECT_FALSE(M::isMpeg4PictCoding(M::KnownLabel(1143)));
  // 1147 lies just below the family and 1155 is its last member; 1156 already belongs to DNxHD.
  EXPECT_FALSE(M::isDvcProPictCoding(M::KnownLabel(1147)));
  EXPECT_TRUE(M::isDvcProPictCoding(M::KnownLabel(1155)));
  EXPECT_FALSE(M::isDvcProPictCoding(M::KnownLabel(1156)));
  EXPECT_TRUE(M::isDNxHDPictCoding(M::KnownLabel(1156)));
  EXPECT_TRUE(M::isSystemElem(M::KnownLabel(22)));
  EXPECT_TRUE(M::isSystemElem(M::KnownLabel(26)));
  EXPECT_FALSE(M::isSystemElem(M::KnownLabel(27)));
  // Label and key must both fit. The same key shape with a different second octet is refused, and
  // so is the smpteDmsSet key 01.1f.01.00, even though getDmsName() calls that set "NameValue".
  EXPECT_TRUE(M::isNameValue(M::vxDmsSet, key(1, 2, 1, 0)));
  EXPECT_FALSE(M::isNameValue(M::vxDmsSet, key(1, 1, 1, 0)));
  EXPECT_FALSE(M::isNameValue(M::smpteDmsSet, key(1, 0x1f, 1, 0)));
  EXPECT_TRUE(M::isNameValueInline(M::vxDmsSet, key(1, 2, 1, 0)));

  // A node whose key is the library's name-value set key.
  M::ULPair pair(M::vxDmsSet);
  // Octets 12 to 15 are what getDmsType() packs into the set key, in the order key() uses, so
  // these four calls spell key(1, 2, 1, 0).
  pair.setOctet(12, 1);
  pair.setOctet(13, 2);
  pair.setOctet(14, 1);
  pair.setOctet(15, 0);
  MxfNode node(pair);
  EXPECT_EQ(node.getDmsType(), key(1, 2, 1, 0));
  EXPECT_TRUE(M::isNameValue(&node));
  // The cast selects the overload for nodes; a null node is answered with false and not
  // dereferenced.
  EXPECT_FALSE(M::isNameValue(static_cast<MxfNode const*>(nullptr)));
}

TEST(MxfNamesTest, DescriptiveMetadataSetNames) {
  using namespace mxfnames_test_detail;
  // The counts fix the size of the two name tables and have to be changed along with them.
  EXPECT_EQ(M::getDms1SetKeyMap().count(), 49);
  EXPECT_EQ(M::getDmsvSetKeyMap().count(), 2);
  EXPECT_STREQ(M::getDmsName(M::smpteDmsSet, key(1, 0x1f, 1, 0)), "NameValue");
  EXPECT_STREQ(M::getDmsName(M::smpteDmsSet, key(1, 0x17, 7, 0)), "CueWords(old)");
  EXPECT_STREQ(M::getDmsName(M::vxDmsSet, key(1, 2, 1, 0)), "Name-value");

  // A key without a name gets a text made of the label's name and the four key octets in two-digit
  // hex, so 0x99 in the second place gives 01.99.01.00.
  char const* unknown = M::getDmsName(M::smpteDmsSet, key(1, 0x99, 1, 0));
  EXPECT_STREQ(unknown, "smpteDmsSet01.99.01.00");
  // Compares pointers, not text: asking again must return the very same string, so a caller may
  // keep the pointer.
  EXPECT_EQ(M::getDmsName(M::smpteDmsSet, key(1, 0x99, 1, 0)), unknown);
  char const* own = M::getDmsName(M::vxDmsSet, key(1, 0x99, 1, 0));
  EXPECT_STREQ(own, "vxDmsSet01.99.01.00");
  // The made-up texts are kept per label as well as per key; the same key under another label has
  // its own.
  EXPECT_NE(own, unknown);

  M::KnownLabel label = M::keyUnknown;
  unsigned setKey = 0;
  // The two names differ by a hyphen and a capital, yet belong to different labels, so the search
  // must match the name exactly.
  ASSERT_TRUE(M::findDmsByName("Name-value", label, setKey));
  EXPECT_EQ(label, M::vxDmsSet);
  EXPECT_EQ(setKey, key(1, 2, 1, 0));
  ASSERT_TRUE(M::findDmsByName("NameValue", label, setKey));
  EXPECT_EQ(label, M::smpteDmsSet);
  EXPECT_EQ(setKey, key(1, 0x1f, 1, 0));
  EXPECT_FALSE(M::findDmsByName("namevalue", label, setKey));
  EXPECT_FALSE(M::findDmsByName(nullptr, label, setKey));
  // Neither failed search touched the output: the label is still the one from the last successful
  // call.
  EXPECT_EQ(label, M::smpteDmsSet);
}

TEST(MxfNamesTest, IdentifiersFromLabels) {
  using namespace mxfnames_test_detail;
  GenericUmid umid = M::genericUmidFromLabel(M::KnownLabel(1031));
  unsigned char const want[] = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x05, 0x23, 0x13, 0x00};
  for (unsigned i = 0; i < sizeof want; ++i) EXPECT_EQ(umid.octet(i), want[i]) << i;
  // The last two octets vary from call to call, so the test asks only that they are not both zero.
  EXPECT_NE(umid.octet(14) | umid.octet(15), 0);
  // Two UMIDs from one label differ in their material number.
  EXPECT_FALSE(M::genericUmidFromLabel(M::KnownLabel(1031)) == umid);

  std::string out = vxtest::captured([] { M::genericUmidFromLabel(M::keyUnknown); });
  EXPECT_NE(out.find("umid init from bad label = 0/keyUnknown"), std::string::npos) << out;

  // Unlike the UMID above, the UUID depends on nothing but the product label: two calls give equal
  // values.
  GenericUuid a = M::genericUuidFromProductId(M::ziRozidLinux);
  EXPECT_TRUE(a == M::genericUuidFromProductId(M::ziRozidLinux));
  GenericUuid::Node node = M::getNodeFromProductId(M::ziRozidLinux);
  SmpteTypes::ULNode* n = MxfDataInit::getNode(M::ziRozidLinux);
  ASSERT_NE(n, nullptr);
  // The six node octets are octets 7 to 12 of the product's label: i = 0 reads octet 7 and i = 5
  // reads octet 12.
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(node.octets[i], n->octet(7 + i)) << i;
  EXPECT_TRUE(a.getNode() == node);
  // A label that is no product gives the zero UUID and an empty node.
  EXPECT_TRUE(M::genericUuidFromProductId(M::keyUnknown) == GenericUuid(GenericIdBase::Zero));
  EXPECT_TRUE(M::getNodeFromProductId(M::keyUnknown) == GenericUuid::Node());

  SmpteTypes::UL ul = M::getGenericUmidUL(umid);
  EXPECT_EQ(ul.getNKeyBytes(), 16u);
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(ul.octet(i), umid.octet(i));
  GenericUuid u(GenericUuid::Alloc);
  SmpteTypes::UL uul = M::getGenericUuidUL(u);
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(uul.octet(i), u.octet(i));
}

TEST(MxfNamesTest, IndentAndLineLengths) {
  using namespace mxfnames_test_detail;
  // Copies the literal to the heap first, because indent() takes ownership of its input and leaves
  // the caller's pointer empty.
  auto indent = [](char const* in, unsigned n) {
    AutoPtr<char> t(System::copy(in));
    AutoPtr<char> out = M::indent(t, n);
    EXPECT_EQ(t.get(), nullptr);   // taken over
    // The std::string is built before the AutoPtr frees the text at the end of the lambda.
    return std::string(out.get());
  };
  EXPECT_EQ(indent("x\ny", 2), "  x\n  y");
  EXPECT_EQ(indent("a,b{c,d}e", 0), "a,b{c,d}e");
  EXPECT_EQ(indent("x\n", 0), "x\n");
  // A long line breaks after its last comma, with four more spaces.
  std::string longText(70, 'a');
  // Makes one line of 70 + 1 + 10 = 81 characters whose one comma is the only place to break.
  longText += ",bbbbbbbbbb";
  std::string broken(70, 'a');
  broken += ",\n    bbbbbbbbbb";
  EXPECT_EQ(indent(longText.c_str(), 0), broken);
  AutoPtr<char> none;
  // An empty input is treated as an empty line and still gets its indentation.
  EXPECT_EQ(std::string(M::indent(none, 3).get()), "   ");

  AutoPtr<char> ab(System::copy("ab\ncd"));
  // The newline counts toward the last line, so "\ncd" gives 3, while the first line "ab" gives 2.
  // Without a newline both give the whole length.
  EXPECT_EQ(M::lastLineLen(ab), 3u);
  EXPECT_EQ(M::firstLineLen(ab), 2u);
  AutoPtr<char> flat(System::copy("abc"));
  EXPECT_EQ(M::lastLineLen(flat), 3u);
  EXPECT_EQ(M::firstLineLen(flat), 3u);
  EXPECT_EQ(M::lastLineLen(none), 0u);
  EXPECT_EQ(M::firstLineLen(none), 0u);
  EXPECT_STREQ(IndentStr(3).get(), "\n   ");
}

TEST(MxfNamesTest, D10IoInfoWaitsForItsUsers) {
  auto* info = new MxfTypes::D10IoInfo();
  // A new object already holds one reference, its owner's, so the first user makes it 2.
  EXPECT_EQ(info->preserve(), 2);
  std::atomic<bool> deleting{false}, released{false};
  std::thread user([&] {
    while (!deleting.load()) std::this_thread::yield();
    waitMsec(50);
    // Set before release(): the other way round, the delete could return before the flag was
    // stored and the check would fail by chance.
    released = true;
    info->release();
  });
  bool releasedFirst = false;
  std::string out = vxtest::captured([&] {
    deleting = true;
    delete info;
    // Read right after the delete and before the join; after the join it would be true whether or
    // not the destructor had waited.
    releasedFirst = released.load();
  });
  user.join();
  // The owner's delete returns only after the other user let go; what it
  // waited for is reported, and the end of the wait.
  EXPECT_TRUE(releasedFirst);
  // An empty capture is accepted. If anything was reported, both the start of the wait at 2 and
  // its end at 1 must be there.
  if (!out.empty()) {
    EXPECT_NE(out.find("::dtor ref=2: "), std::string::npos) << out;
    EXPECT_NE(out.find("::dtor ref=1: done"), std::string::npos) << out;
  }

  MxfTypes::D10IoInfo spare;
  out = vxtest::captured([&] { EXPECT_EQ(spare.release(), 0); });
  EXPECT_NE(out.find("release()=0: "), std::string::npos) << out;
  // Gives back the reference dropped above, so the destructor finds the count at 1 when the scope
  // ends.
  spare.preserve();
}
