// Properties: the single block of name and value, the two text forms, the
// list's refusal of a second name, and the filling from user data.
#include <cstring>

#include "api/zirozidpropertylistimpl.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"
#include "vxtest.h"

namespace {

char const* valueText(ZiRozidProperty const& p) { return static_cast<char const*>(p.getValue()); }

TEST(ApiProperty, BlocksOfEdgeProperties) {
  // Name NUL plus the value's NUL: two bytes, the value right behind.
  ZiRozidProperty empty(nullptr, nullptr, 0, ziRozidPropString);
  EXPECT_STREQ(empty.getName(), "");
  EXPECT_EQ(valueText(empty), empty.getName() + 1);
  EXPECT_EQ(valueText(empty)[0], '\0');
  EXPECT_EQ(empty.getValueLength(), 0u);

  // A binary value of no bytes: only the name's NUL; no byte may be read.
  ZiRozidProperty binary(nullptr, nullptr, 0, ziRozidPropBinary);
  EXPECT_EQ(valueText(binary), binary.getName() + 1);
  EXPECT_EQ(binary.getValueLength(), 0u);

  // A null value with a length copies nothing.
  ZiRozidProperty nullValue("n", nullptr, 100, ziRozidPropBinary);
  EXPECT_EQ(nullValue.getValueLength(), 0u);

  ZiRozidProperty none;
  EXPECT_EQ(none.getName(), nullptr);
  EXPECT_EQ(none.getValue(), nullptr);
  EXPECT_EQ(none.getType(), ziRozidPropString);
}

TEST(ApiProperty, TextFormsDifferByTheirNul) {
  ZiRozidProperty text("a", "abc");
  EXPECT_EQ(text.getValueLength(), 4u);
  EXPECT_STREQ(valueText(text), "abc");
  EXPECT_EQ(text.getType(), ziRozidPropString);

  ZiRozidProperty typed("a", "abc", 3, ziRozidPropString);
  EXPECT_EQ(typed.getValueLength(), 3u);
  EXPECT_STREQ(valueText(typed), "abc");

  // The copy keeps the length and gains one more NUL.
  ZiRozidProperty copy(text);
  EXPECT_EQ(copy.getValueLength(), 4u);
  EXPECT_EQ(std::memcmp(copy.getValue(), "abc\0\0", 5), 0);
  EXPECT_NE(copy.getName(), text.getName());

  ZiRozidProperty number("n", 7);
  EXPECT_EQ(number.getType(), ziRozidPropInt32);
  EXPECT_EQ(number.getValueLength(), 4u);
  int v = 0;
  std::memcpy(&v, number.getValue(), 4);
  EXPECT_EQ(v, 7);

  // The text form leaves the type as it was.
  number.set("t", "xy");
  EXPECT_EQ(number.getType(), ziRozidPropInt32);
  EXPECT_EQ(number.getValueLength(), 3u);
  number = text;
  EXPECT_STREQ(number.getName(), "a");
  EXPECT_EQ(number.getType(), ziRozidPropString);
}

TEST(ApiProperty, ListKeepsOneOfEachName) {
  ZiRozidPropertyList list;
  EXPECT_TRUE(list.set(ZiRozidProperty("name", "one")));
  EXPECT_FALSE(list.set(ZiRozidProperty("name", "two")));
  EXPECT_EQ(list.getPropertyCount(), 1u);
  EXPECT_STREQ(valueText(*list.get("name")), "one");
  EXPECT_TRUE(list.set(ZiRozidProperty("Name", 2)));
  EXPECT_EQ(list.get(list.getPropertyCount()), nullptr);
  EXPECT_EQ(list.get("nothing"), nullptr);
  EXPECT_STREQ(list.get(1u)->getName(), "Name");
}

TEST(ApiProperty, FillingFromUserData) {
  UserDataSet set(UserDataEnum::simpleStreamType);
  OpResult r;
  ASSERT_TRUE(set.replace(AutoPtr<UserDataValue>(new UserDataString("title", "abc")), r));
  ASSERT_TRUE(set.replace(AutoPtr<UserDataValue>(new ElemUdv<float>(new StringKey("gain"), 1.5f)), r));
  // Not a string key: never listed.
  ASSERT_TRUE(set.replace(AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::firstFrameKeyKind, "9")), r));

  struct Case {
    bool stringsOnly;
    unsigned count;
    unsigned titleLength;
  } const cases[] = {{true, 1, 4}, {false, 2, 3}};
  for (Case const& c : cases) {
    ZiRozidPropertyListImpl list;
    list.set(&set, c.stringsOnly);
    ASSERT_EQ(list.size(), c.count) << c.stringsOnly;
    ZiRozidProperty const* title = list.at(0);
    EXPECT_STREQ(title->getName(), "title");
    EXPECT_EQ(title->getType(), ziRozidPropString);
    EXPECT_EQ(title->getValueLength(), c.titleLength);
    EXPECT_STREQ(valueText(*title), "abc");
    if (c.count == 2) {
      ZiRozidProperty const* gain = list.at(1);
      EXPECT_EQ(gain->getType(), ziRozidPropFloat32);
      EXPECT_EQ(gain->getValueLength(), 4u);
      float f = 0;
      std::memcpy(&f, gain->getValue(), 4);
      EXPECT_EQ(f, 1.5f);
    }
    list.set(static_cast<UserDataSet const*>(nullptr), c.stringsOnly);
    EXPECT_EQ(list.size(), 0u);
    list.set(&set, c.stringsOnly);
    list.set(static_cast<MediaObj*>(nullptr), c.stringsOnly);
    EXPECT_EQ(list.size(), 0u);
  }
}

TEST(ApiProperty, IntegerOfAMediaModelProperty) {
  MediaParams params;
  EXPECT_EQ(getPropValue(params, MediaPropertyEnum::propFirstFrame), 0);
  params.set(MediaProperty(MediaPropertyEnum::propFirstFrame, -90000)).discard();
  params.set(MediaProperty(MediaPropertyEnum::propNPrecharge, 3u)).discard();
  EXPECT_EQ(getPropValue(params, MediaPropertyEnum::propFirstFrame), -90000);
  EXPECT_EQ(getPropValue(params, MediaPropertyEnum::propNPrecharge), 3);
  EXPECT_EQ(getPropValue(params, MediaPropertyEnum::propBPictCount), 0);
}

}  // namespace
