/*
 * Exercises a growing text builder and the + and += operators on owned character pointers. The
 * builder formats or appends into its own buffer, can be copied out as a separate text, or can
 * give its buffer away and start again empty. Much of the checking concerns arguments that point
 * into the buffer being changed, since growing or rewriting it too early would destroy the input.
 * Empty builders and null inputs must still lead to a valid, terminated text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/formatstr.h"

namespace {
// Shows a null pointer as "<null>", so that a test can tell it from an empty text.
std::string text(AutoPtr<char> const& p) { return p.get() ? p.get() : "<null>"; }

// The builder's text from character n on (a builder that holds text).
__attribute__((noinline)) char const* tailOf(FormatStr const& s, unsigned n) { return s.get() + n; }
}  // namespace

// Starts at a capacity of 16 and appends 39 characters per round, so the buffer must grow many
// times without losing earlier text.
TEST(FormatStr, GrowsFromSmallCapacityToLargeTextWhole) {
  FormatStr s(16u);
  std::string expect;
  for (int i = 0; expect.size() < 100 * 1024; ++i) {
    s.format("line %06d:%s|", i, "abcdefghijklmnopqrstuvwxyz");
    // Pads the number by hand to match %06d: 42 becomes "0000" and "42". The loop ends after 2626
    // rounds, so the number never has more than six digits.
    expect += "line " + std::string(6 - std::to_string(i).size(), '0') + std::to_string(i) +
              ":abcdefghijklmnopqrstuvwxyz|";
  }
  // One single format call larger than anything held so far.
  std::string big(70000, 'q');
  s.format("%s", big.c_str());
  expect += big;
  EXPECT_EQ(s.size(), expect.size());
  EXPECT_EQ(std::string(s.get()), expect);
}

TEST(FormatStr, FormatsAppendsAndReplaces) {
  struct Case {
    char const* name;
    void (*build)(FormatStr&);
    char const* expect;
  };
  // In "self cat" the text doubles to 20 characters, then the part from index 15, "fghij", is
  // added, giving 25. Null texts, null owned pointers and a zero character add nothing.
  Case const cases[] = {
      {"indent", [](FormatStr& s) { s.format("%*s%s", 4, "", "x"); }, "    x"},
      {"indent zero", [](FormatStr& s) { s.format("%*s%s", 0, "", "x"); }, "x"},
      {"cat null", [](FormatStr& s) { s.cat("a"); s.cat(nullptr); s += static_cast<char const*>(nullptr); }, "a"},
      {"plus chars", [](FormatStr& s) { s += "ab"; s += static_cast<unsigned char>('c'); }, "abc"},
      {"plus nul char", [](FormatStr& s) { s += "ab"; s += static_cast<unsigned char>(0); }, "ab"},
      {"plus owned", [](FormatStr& s) { AutoPtr<char> t = FormatStr("%d", 42); s += "n="; s += t; }, "n=42"},
      {"plus null owned", [](FormatStr& s) { s += "x"; s += AutoPtr<char>(); }, "x"},
      {"reformat", [](FormatStr& s) { s.format("old %d", 1); s.reformat("new %d", 2); }, "new 2"},
      {"reset then append", [](FormatStr& s) { s.cat("abc"); s.resetString(); s.cat("d"); }, "d"},
      {"self cat", [](FormatStr& s) { s.cat("abcdefghij"); s.cat(s.get()); s.cat(s.get() + 15); }, "abcdefghijabcdefghijfghij"},
  };
  for (auto const& c : cases) {
    // Four characters of capacity make the longer cases grow the buffer while they run.
    FormatStr s(4u);
    c.build(s);
    EXPECT_STREQ(s.get(), c.expect) << c.name;
    // The stored length is checked apart from the text, because a zero character wrongly counted
    // in it would not show in the string comparison.
    EXPECT_EQ(s.size(), strlen(c.expect)) << c.name;
  }
}

// A builder's own text (or a part of it) as an argument: the formatted text
// must not be built over it, short (stack path) or long (new buffer).
TEST(FormatStr, ArgumentsMayPointIntoTheOwnText) {
  struct Case {
    char const* name;
    void (*op)(FormatStr&);
    // Computes the wanted text from a separate std::string, which the builder cannot overwrite.
    std::string (*expect)(std::string const& start);
  };
  // With "0123456789" as the start, "format tail" must give "0123456789<3456789>". The reformat
  // cases are the strictest, as the text they read is also the text they replace.
  Case const cases[] = {
      {"format self", [](FormatStr& s) { s.format("%s", s.get()); },
       [](std::string const& t) { return t + t; }},
      {"format tail", [](FormatStr& s) { s.format("<%s>", tailOf(s, 3)); },
       [](std::string const& t) { return t + "<" + t.substr(3) + ">"; }},
      {"reformat self", [](FormatStr& s) { s.reformat("[%s]", s.get()); },
       [](std::string const& t) { return "[" + t + "]"; }},
      {"reformat twice", [](FormatStr& s) { s.reformat("%s-%s", s.get(), tailOf(s, 1)); },
       [](std::string const& t) { return t + "-" + t.substr(1); }},
      {"cat other builder", [](FormatStr& s) { FormatStr o("%s", s.get()); s.cat(o.get()); s.format("%s", o.get()); },
       [](std::string const& t) { return t + t + t; }},
  };
  std::string longStart;
  // Adds one digit per round, so the long start is exactly 600 characters.
  for (int i = 0; longStart.size() < 600; ++i) longStart += std::to_string(i % 10);
  for (std::string const& start : {std::string("0123456789"), longStart}) {
    for (auto const& c : cases) {
      FormatStr s(4u);
      s.cat(start.c_str());
      c.op(s);
      std::string const want = c.expect(start);
      EXPECT_EQ(std::string(s.get()), want) << c.name << " from " << start.size();
      EXPECT_EQ(s.size(), want.size()) << c.name << " from " << start.size();
    }
  }
}

TEST(FormatStr, FormatReturnsTheWholeText) {
  FormatStr s("%s-", "a");
  // The returned pointer covers the earlier "a-" too, not just the newly formatted part.
  EXPECT_STREQ(s.format("%d", 7), "a-7");
}

TEST(FormatStr, EmptyBuilderGivesEmptyTextNeverNull) {
  FormatStr a;
  FormatStr b(128u);
  FormatStr c("%s", "");
  // Covers three ways to be empty: default construction, a reserved capacity with nothing written,
  // and a format that yields no characters.
  for (FormatStr* s : {&a, &b, &c}) {
    ASSERT_NE(s->get(), nullptr);
    EXPECT_STREQ(s->get(), "");
    EXPECT_TRUE(s->empty());
    EXPECT_EQ(s->size(), 0u);
    AutoPtr<char> copy = *s;
    EXPECT_EQ(text(copy), "");
  }
  FormatStr d;
  // Releasing a builder that never held text must also hand over an empty text, not null.
  AutoPtr<char> r = d.releaseString();
  EXPECT_EQ(text(r), "");
}

TEST(FormatStr, ConversionCopiesWhileReleaseHandsOver) {
  FormatStr s("abc%d", 1);
  AutoPtr<char> copy = s;
  EXPECT_EQ(text(copy), "abc1");
  EXPECT_STREQ(s.get(), "abc1");
  EXPECT_NE(copy.get(), s.get());

  // Remembers the address before the release, to prove that ownership moves without copying.
  char const* inner = s.get();
  AutoPtr<char> rel = s.releaseString();
  EXPECT_EQ(rel.get(), inner);           // the buffer itself, no copy
  EXPECT_EQ(text(rel), "abc1");
  EXPECT_TRUE(s.empty());
  EXPECT_STREQ(s.get(), "");
  // After giving its buffer away the builder must be able to allocate a new one.
  s.cat("again");
  EXPECT_STREQ(s.get(), "again");

  AutoArrayPtr<char> arr = s.releaseArrayString();
  EXPECT_STREQ(arr.get(), "again");
  EXPECT_TRUE(s.empty());
}

TEST(FormatStr, CopiesAndArraysAreSound) {
  FormatStr a("x%d", 1);
  FormatStr b(a);
  b.cat("y");
  a = b;
  // Self-assignment must not free or clear the text before it has been copied.
  a = a;
  EXPECT_STREQ(a.get(), "x1y");
  AutoArrayPtr<FormatStr> many(new FormatStr[3]);
  many[1].cat("mid");
  EXPECT_STREQ(many[1].get(), "mid");
  EXPECT_STREQ(many[2].get(), "");
}

TEST(FormatStr, ConcatenatesOwnedTexts) {
  // Returns a null pointer for null input; otherwise it relies on += accepting a null left side.
  auto own = [](char const* s) { AutoPtr<char> p; if (s) p += s; return p; };
  EXPECT_EQ(text(AutoPtr<char>() + "x"), "x");
  EXPECT_EQ(text(own("a") + "b"), "ab");
  EXPECT_EQ(text(own("a") + static_cast<char const*>(nullptr)), "a");
  EXPECT_EQ(text(own("a") + own("b")), "ab");
  EXPECT_EQ(text(AutoPtr<char>() + AutoPtr<char>()), "");
  EXPECT_EQ(text("pre-" + own("x")), "pre-x");
  EXPECT_EQ(text("pre-" + AutoPtr<char>()), "pre-");

  AutoPtr<char> acc;
  acc += "one";
  acc += AutoPtr<char>();
  acc += own(",two");
  // Both sides are the same buffer: the seven characters of "one,two" must still be readable while
  // the result of fourteen is built.
  acc += acc;
  EXPECT_EQ(text(acc), "one,twoone,two");

  // The operands keep their texts.
  AutoPtr<char> left = own("L");
  AutoPtr<char> right = own("R");
  AutoPtr<char> both = left + right;
  EXPECT_EQ(text(left), "L");
  EXPECT_EQ(text(right), "R");
  EXPECT_EQ(text(both), "LR");
}
