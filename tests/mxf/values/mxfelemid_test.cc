// Element identifiers handed out per file, and the container arithmetic.
#include <gtest/gtest.h>

#include "mxf/values/mxfelemid.h"
#include "mxfvalues_testutil.h"

namespace mxfelemid_test_detail {
using M = MxfTypes;
using Id = MxfTypes::ElemId;
// Lets the tests hand raw octets such as 0x10 to functions that take an EssenceElemType.
M::EssenceElemType t(unsigned v) { return static_cast<M::EssenceElemType>(v); }
}  // namespace mxfelemid_test_detail

TEST(MxfElemIdTest, IdentifiersAndTrackNumbers) {
  using namespace mxfelemid_test_detail;
  // One octet per field, from the top: item type 0x15, element count 0x01, element type 0x05,
  // element index 0x01.
  Id id(static_cast<M::TrackNumber>(0x15010501));
  EXPECT_EQ(id.getItemType(), M::gcPictureItem);
  EXPECT_EQ(id.getNumEsElem(), 1u);
  EXPECT_EQ(id.getEsElemType(), 5u);
  EXPECT_EQ(id.getEsElemIdx(), 1u);
  EXPECT_EQ(id.getTrackNumber(), 0x15010501u);
  EXPECT_TRUE(id.mightHaveVideo());

  // CP system ids equal whatever their number; GC system ids do not.
  EXPECT_TRUE(Id(M::cpScheme1, 2, 0) == Id(M::cpScheme1, 2, 7));
  EXPECT_FALSE(Id(M::gcScheme1, 2, 0) == Id(M::gcScheme1, 2, 7));
  // The octet after 0x14 is 0x02 for scheme 1; the other two arguments, 3 and 1, follow as the
  // last two octets.
  EXPECT_EQ(Id(M::gcScheme1, 3, 1).getTrackNumber(), 0x14020301u);
  EXPECT_EQ(Id(M::cpSysMetadata).getTrackNumber(), 0x04010100u);
  // A scheme other than 1 and 2 gives zero octets.
  EXPECT_EQ(Id(static_cast<M::SystemSchemeId>(3), 2, 1).getTrackNumber(), 0u);
}

TEST(MxfElemIdTest, RegistrationNumbersAndWraps) {
  using namespace mxfelemid_test_detail;
  {
    MxfElemIdSet set;
    EXPECT_EQ(set.getWrapping(), M::uninitializedWrap);
    // The third argument is the element type used under frame wrapping, the second the one for
    // clip wrapping. Registering b also rewrites a: both numbers carry the count 02 and differ
    // just in the index octet, 00 and 01.
    MxfElemIdInfo* a = set.registerId(M::gcSoundItem, t(0), t(0x10));
    MxfElemIdInfo* b = set.registerId(M::gcSoundItem, t(0), t(0x10));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->getId().getTrackNumber(), 0x16021000u);
    EXPECT_EQ(b->getId().getTrackNumber(), 0x16021001u);
    EXPECT_STREQ(M::getName(set.getWrapping()), "frameWrap");
  }
  {
    MxfElemIdSet set;
    MxfElemIdInfo* pic = set.registerId(M::gcPictureItem, t(0x02), t(0x01));
    ASSERT_TRUE(pic);
    // A lone picture element takes the clip wrap type 0x02. Adding sound turns the whole set to
    // frame wrapping, so the number of the already registered element changes to type 0x01.
    // Callers must therefore read track numbers after the last registration. The count octet stays
    // 01, as it counts elements of the same item type.
    EXPECT_EQ(pic->getId().getTrackNumber(), 0x15010200u);
    EXPECT_TRUE(pic->isClipWrap());
    EXPECT_STREQ(M::getName(set.getWrapping()), "clipWrap");
    ASSERT_TRUE(set.registerId(M::gcSoundItem, t(0x04), t(0x03)));
    EXPECT_EQ(pic->getId().getTrackNumber(), 0x15010100u);
    EXPECT_STREQ(M::getName(set.getWrapping()), "frameWrap");
  }
  {
    MxfElemIdSet set;
    ASSERT_TRUE(set.registerSysId(M::cpSysMetadata));
    EXPECT_EQ(set.registerSysId(M::gcElem1), nullptr);
    EXPECT_EQ(set.size(), 1u);
    EXPECT_TRUE(set.registerIdVerbatim(new MxfElemIdInfo(Id(M::cpScheme1, 1, 3))) == nullptr);
    MxfElemIdInfo* v = set.registerIdVerbatim(new MxfElemIdInfo(Id(static_cast<M::TrackNumber>(0x15010501))));
    ASSERT_TRUE(v);
    // An id registered verbatim keeps its element type 5 when the wrapping is forced; the set has
    // no frame wrap type to put in its place.
    set.forceFrameWrap();
    EXPECT_EQ(v->getId().getEsElemType(), 5u);
    EXPECT_STREQ(M::getName(set.getWrapping()), "frameWrap");
  }
  {
    // 255 elements of one item type fit the one-octet count; the 256th is
    // refused instead of wrapping to a duplicate number.
    MxfElemIdSet set;
    for (unsigned i = 0; i < MxfElemIdSet::kMaxPerItemType; ++i)
      ASSERT_TRUE(set.registerId(M::gcSoundItem, t(0), t(0x10))) << i;
    // Indexes start at 0, so the last of 255 elements has index 254, while the first element's
    // count octet has been raised to 255.
    EXPECT_EQ(set.at(254)->getId().getEsElemIdx(), 254u);
    EXPECT_EQ(set.at(0)->getId().getNumEsElem(), 255u);
    EXPECT_EQ(set.registerId(M::gcSoundItem, t(0), t(0x10)), nullptr);
    EXPECT_EQ(set.size(), 255u);
    // The limit holds per item type: with sound full, a picture element still gets in.
    EXPECT_TRUE(set.registerId(M::gcPictureItem, t(0), t(0x01)));
  }
}

TEST(MxfElemIdTest, ContainerArithmeticAndEvents) {
  using namespace mxfelemid_test_detail;
  EXPECT_EQ(M::getPadding(10u, 8u), 6u);
  EXPECT_EQ(M::getPadding(16u, 8u), 0u);
  EXPECT_EQ(M::getPadding(10u, 1u), 0u);
  // 0x100000003 leaves 3 over a multiple of 512, so 512 - 3 = 509 bytes are needed to reach the
  // next one.
  EXPECT_EQ(M::getPadding(0x100000003ull, 512u), 509u);
  EXPECT_EQ(M::abs(-5), 5u);
  // The most negative 64-bit number has no positive counterpart in its own type; its magnitude,
  // 2^63, fits the unsigned result.
  EXPECT_EQ(M::abs(static_cast<long long>(0x8000000000000000ull)), 0x8000000000000000ull);
  EXPECT_TRUE(M::checkOnlyMinimum(M::DurationUpdateScope(0)));
  EXPECT_TRUE(M::checkFileSize(M::DurationUpdateScope(3)));
  EXPECT_EQ(M::getFrameType(0xC7), 3u);

  M::GcOffsetEvent e(nullptr, MediaAgent(), 7, M::S12MTimecode());
  // The value starts behind the 20 bytes of key and length, at 5000 + 20 = 5020, and the whole KLV
  // takes 20 + 300 = 320 bytes.
  e.set(1, 100, 5000, 20, 300, 12);
  EXPECT_EQ(e.getValueFileOffset(), 5020u);
  EXPECT_EQ(e.getKlvSize(), 320u);
  EXPECT_EQ(e.getSampleCount(), 1u);
  std::string s = mxfvaltest::text(e.toString());
  EXPECT_NE(s.find(",foff=5000,sz=20+300,e=7/1,n=1"), std::string::npos) << s;
}
