#include <gtest/gtest.h>

#include "foundation/enummap.h"

namespace {

enum Fruit { Apple = 1, Pear = 2, Plum = 3, Fig = 4, Kiwi = 5 };

// Two names for Pear (the preferred one first) and one name for two values
// ("mpg"-style sharing: "stone" names Plum first, then Fig).
EnumPair<Fruit> const fruitPairs[] = {
    {"apple", Apple},
    {"pear", Pear},
    {"poire", Pear},
    {"stone", Plum},
    {"fig", Fig},
    {"stone", Fig},
};
EnumMap<Fruit> const& fruitNames() {
  static EnumMap<Fruit> const map(fruitPairs, sizeof(fruitPairs) / sizeof(fruitPairs[0]));
  return map;
}

TEST(EnumMapLookup, ValueToName) {
  struct Case {
    Fruit value;
    char const* name;      // mapValue, null for none
    char const* forced;    // mapValueForced
  };
  Case const cases[] = {
      {Apple, "apple", "apple"},
      {Pear, "pear", "pear"},          // the first of two names wins
      {Plum, "stone", "stone"},
      {Fig, "fig", "fig"},
      {Kiwi, nullptr, "?"},            // no pair holds it
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.forced);
    EXPECT_STREQ(fruitNames().mapValue(c.value), c.name);
    EXPECT_STREQ(fruitNames().mapValueForced(c.value), c.forced);
  }
}

TEST(EnumMapLookup, NameToValue) {
  struct Case {
    char const* name;
    bool found;
    Fruit value;           // Kiwi stands for "left untouched"
  };
  Case const cases[] = {
      {"apple", true, Apple},
      {"poire", true, Pear},           // the second name maps back too
      {"stone", true, Plum},           // one name, two values: the first value
      {"Apple", false, Kiwi},          // case differs
      {"APPLE", false, Kiwi},
      {"app", false, Kiwi},            // a prefix
      {"apples", false, Kiwi},         // longer
      {" apple", false, Kiwi},         // no trimming
      {"", false, Kiwi},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Fruit v = Kiwi;
    EXPECT_EQ(fruitNames().mapString(c.name, v), c.found);
    EXPECT_EQ(v, c.value);
  }
}

TEST(EnumMapLookup, WalkAndEmptyTable) {
  EnumMap<Fruit> const& m = fruitNames();
  ASSERT_EQ(m.count(), 6);
  // Only a walk over all pairs finds both values named "stone".
  int stones = 0;
  for (int i = 0; i < m.count(); ++i)
    if (std::string(m.pair(i)->name) == "stone") stones |= m.pair(i)->value;
  EXPECT_EQ(stones, Plum | Fig);
  EXPECT_EQ(m.pair(6), nullptr);

  EnumMap<Fruit> empty(fruitPairs, 0);
  Fruit v = Kiwi;
  EXPECT_EQ(empty.count(), 0);
  EXPECT_EQ(empty.mapValue(Apple), nullptr);
  EXPECT_STREQ(empty.mapValueForced(Apple), "?");
  EXPECT_FALSE(empty.mapString("apple", v));
  EXPECT_FALSE(m.mapString(nullptr, v));
  EXPECT_EQ(v, Kiwi);
  EXPECT_EQ(empty.pair(0), nullptr);
}

}  // namespace
