/*
 * Checks the text helpers, the host serial lookup and the version type with fixed inputs and
 * expected results. The tests share no state; several walk a table in which a row stands for one
 * rule, such as a cut copy, a null text or a tie. The serial lookup is tried with a file the test
 * writes, with a path that does not exist, and on the real host, where only the form of the result
 * can be checked.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/hostinfo.h"
#include "foundation/swversion.h"
#include "foundation/textutil.h"
#include "vxtest.h"

TEST(TextUtil, CopiesAndOwnedTexts) {
  char* c = System::copy("abc");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c, "abc");
  delete[] c;
  EXPECT_EQ(System::copy(nullptr), nullptr);

  CString s;
  EXPECT_EQ(static_cast<char const*>(s), nullptr);
  char source[] = "text";
  s = source;
  source[0] = 'X';                                 // s holds its own copy
  EXPECT_STREQ(s, "text");
  // The new text lies inside the buffer that the assignment replaces, so it has to be copied
  // before the old buffer is released.
  s = static_cast<char const*>(s) + 1;             // from its own text
  EXPECT_STREQ(s, "ext");
  CString t(s);
  s = "other";
  EXPECT_STREQ(t, "ext");
  t = t;
  EXPECT_STREQ(t, "ext");
  s = nullptr;
  EXPECT_EQ(static_cast<char const*>(s), nullptr);
}

TEST(TextUtil, BoundedCopyAlwaysTerminates) {
  struct Case { char const* src; unsigned long size; char const* expect; };
  Case const cases[] = {
      {"abcdef", 4, "abc"}, {"abc", 4, "abc"}, {"abc", 10, "abc"}, {"abcdef", 1, ""}, {nullptr, 4, ""},
  };
  for (auto const& c : cases) {
    char buf[16];
    // The filler shows where writing stopped. With "abcdef" and size 4 the copy fills bytes 0 to 3
    // with "abc" and its terminator, and byte 4 must still be '#'.
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(pstrncpy(buf, c.src, c.size), buf);
    EXPECT_STREQ(buf, c.expect);
    EXPECT_EQ(buf[c.size], '#');                   // nothing written past size
  }
  char untouched[2] = {'#', '#'};
  pstrncpy(untouched, "abc", 0);
  EXPECT_EQ(untouched[0], '#');
  EXPECT_EQ(pstrncpy(nullptr, "abc", 4), nullptr);
}

TEST(TextUtil, CaseInsensitiveCompare) {
  // full is the sign expected from stricmp, bounded the one from strnicmp with n. "abd" and "ABC"
  // differ in the third letter, so full is 1, but with n = 2 they are equal.
  struct Case { char const* a; char const* b; unsigned long n; int full, bounded; };
  Case const cases[] = {
      {"ABCx", "abcy", 3, -1, 0},
      {"Hello", "hELLO", 100, 0, 0},
      {"abc", "abd", 3, -1, -1},
      {"abd", "ABC", 2, 1, 0},
      {"ab", "abc", 3, -1, -1},
      {"", "", 5, 0, 0},
      {"x", "y", 0, -1, 0},
      {"[", "a", 1, -1, -1},   // '[' (0x5B) below 'a': no folding of non-letters
      {nullptr, "a", 1, -1, -1},
      {nullptr, nullptr, 1, 0, 0},
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (auto const& c : cases) {
    EXPECT_EQ(sign(stricmp(c.a, c.b)), c.full) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
    // Swapping the arguments must flip the sign; a null text therefore sorts below a text from
    // either side.
    EXPECT_EQ(sign(stricmp(c.b, c.a)), -c.full);
    EXPECT_EQ(sign(strnicmp(c.a, c.b, c.n)), c.bounded) << (c.a ? c.a : "null") << " " << c.n;
  }
}

TEST(TextUtil, HostSerialNumberAndOsEnv) {
  EXPECT_EQ(getOsEnv(), 1);
  EXPECT_FALSE(getHostSerialNumber(nullptr, 30));
  char none[1] = {'#'};
  EXPECT_FALSE(getHostSerialNumber(none, 0));

  vxtest::TempFile idFile("vxhostid");
  idFile.write("0123456789ABCDEF0123456789abcdef\n");
  char const* tmpl = idFile.path().c_str();
  char buf[32];
  // The 16 digits and the terminator need 17 bytes, so 30 is enough for the whole serial.
  EXPECT_TRUE(vx_detail::hostSerialFrom(tmpl, buf, 30));
  EXPECT_STREQ(buf, "0123456789abcdef");       // first 16, lower case
  char small[5];
  EXPECT_TRUE(vx_detail::hostSerialFrom(tmpl, small, sizeof small));
  EXPECT_STREQ(small, "0123");                  // cut, still terminated

  // Without the file: the host id as 8 lowercase hex digits.
  EXPECT_TRUE(vx_detail::hostSerialFrom("/nonexistent/machine-id", buf, 32));
  char expect[16];
  // gethostid returns a long, which may be sign-extended where it has 64 bits; the mask keeps the
  // low 32 bits and so at most 8 digits.
  snprintf(expect, sizeof expect, "%08lx", static_cast<unsigned long>(gethostid()) & 0xFFFFFFFFul);
  EXPECT_STREQ(buf, expect);

  EXPECT_TRUE(getHostSerialNumber(buf, 30));
  size_t n = strlen(buf);
  EXPECT_TRUE(n == 8 || n == 16) << buf;
  for (size_t i = 0; i < n; ++i) EXPECT_TRUE(isxdigit(static_cast<unsigned char>(buf[i])) && !isupper(buf[i]));
}

TEST(SwVersion, DefaultPartsAndOrder) {
  SwVersion unknown;
  EXPECT_TRUE(unknown.isNotValid());
  EXPECT_EQ(unknown.getMajor(), 255u);
  EXPECT_EQ(unknown.getMinor(), 255u);
  EXPECT_EQ(unknown.getService(), 255u);
  EXPECT_EQ(unknown.getHotfix(), 255u);

  // Just the low eight bits of a part are kept, so 0x1FF reads back as 0xFF. A major part of 255
  // alone does not make the version unknown.
  SwVersion v(0x1FF, 2, 3, 4);
  EXPECT_FALSE(v.isNotValid());
  EXPECT_EQ(v.getMajor(), 0xFFu);
  EXPECT_EQ(v.getHotfix(), 4u);

  struct Case { SwVersion a, b; bool less; };
  Case const cases[] = {
      {{5, 3, 0, 0}, {7, 3, 0, 0}, true},
      {{7, 2, 9, 9}, {7, 3, 0, 0}, true},
      {{7, 3, 0, 9}, {7, 3, 1, 0}, true},
      {{7, 3, 0, 0}, {7, 3, 0, 1}, true},
      {{7, 3, 0, 0}, {7, 3, 0, 0}, false},
      {{8, 0, 0, 0}, {7, 255, 255, 255}, false},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(c.a < c.b, c.less);
    EXPECT_EQ(c.a >= c.b, !c.less);
  }
}
