// Suffix maps: the two numberings of file types, default suffixes and their
// overrides, and the conversions between wide characters and UTF-8.
#include <cwchar>
#include <thread>
#include <vector>

#include "api/zirozidsuffixmap.h"
#include "vxtest.h"
#include "vxwidechar.h"

using namespace vxtest;

namespace {

// Checks the suffix maps and the wide-character conversions through what they return. Static
// functions translate between the public and the internal numbering of file types, while each map
// object keeps its own overrides over a common set of defaults. The map tests build their own
// maps, so they depend on no order among themselves. This helper turns plain numbers into public
// types, which lets the tests also pass values past the last entry, such as 27 and 99.
ZiRozidFileType pub(uint32_t v) { return static_cast<ZiRozidFileType>(v); }

// The position in the table is the public number, so entries must stay in order: index 14 is
// "aiff" and index 26 is "jp2c". Each number goes to the internal type and back, and must return
// unchanged.
TEST(ApiSuffix, EveryPublicTypeConvertsBothWaysWithItsDefaultSuffix) {
  char const* const suffixes[] = {"unknown", "dv",    "mov",   "mxf",  "ts",   "mps",  "?",    "m2v",    "mpa",
                                  "mp2",     "mp3",   "hdcam", "601",  "dnxhd", "aiff", "wav", "ac3",    "vbi",
                                  "data",    "aes",   "null",  "prores", "avc", "mpg",  "aac",  "gxf",    "jp2c"};
  ZiRozidSuffixMap map;
  for (uint32_t p = 0; p < 27; ++p) {
    MediaFileType const internal = ZiRozidSuffixMap::convert(pub(p));
    EXPECT_EQ(static_cast<uint32_t>(ZiRozidSuffixMap::convert(internal)), p) << p;
    EXPECT_STREQ(map.getOutputSuffix(pub(p)), suffixes[p]) << p;
  }
  // A round trip alone would also pass if both directions shared the same wrong pairing, so two
  // types are pinned by name.
  EXPECT_EQ(ZiRozidSuffixMap::convert(pub(4)), fileTypeTs);
  EXPECT_EQ(ZiRozidSuffixMap::convert(pub(26)), fileTypeJp2c);
  // 27 is the first number past the table and falls back to the unknown type.
  EXPECT_EQ(ZiRozidSuffixMap::convert(pub(27)), fileTypeUnknown);
  // Several internal types share public number 0, so the conversion from internal to public cannot
  // be reversed for them.
  for (MediaFileType t : {fileTypeRt, fileTypeM4v, fileType436, fileTypeFilter, fileTypeTrans,
                          static_cast<MediaFileType>(32)})
    EXPECT_EQ(static_cast<uint32_t>(ZiRozidSuffixMap::convert(t)), 0u) << static_cast<uint32_t>(t);
}

// The type comes from the text after the last dot, without regard to case: "a.b.wav" gives 15 and
// "a.MXF" gives 3. A name without a dot counts as a suffix itself, so "mov" gives 2. The lookup is
// not the inverse of the default suffixes: "mpg" gives 7, although type 7 writes "m2v" by default.
TEST(ApiSuffix, TypesOfPaths) {
  struct Case {
    char const* path;
    uint32_t type;
  } const cases[] = {
      {"a.MXF", 3}, {"/x/a.mxf", 3}, {"a.mpg", 7}, {"mov", 2}, {"a.b.wav", 15}, {"a.xyz", 0}, {"", 0}, {"a.", 0},
  };
  for (Case const& c : cases)
    EXPECT_EQ(static_cast<uint32_t>(ZiRozidSuffixMap::getOutputType(c.path)), c.type) << c.path;
}

TEST(ApiSuffix, OverridesOnlyAmongTheTypesOwnNames) {
  ZiRozidSuffixMap map;
  EXPECT_TRUE(map.setOutputSuffix(pub(14), "aif"));
  EXPECT_STREQ(map.getOutputSuffix(pub(14)), "aif");
  EXPECT_EQ(map.getType("aif"), fileTypeAiff);
  // A refused suffix or a null one must leave the earlier override in place, which the next read
  // of "aif" shows.
  EXPECT_FALSE(map.setOutputSuffix(pub(14), "wav"));
  EXPECT_FALSE(map.setOutputSuffix(pub(14), nullptr));
  EXPECT_STREQ(map.getOutputSuffix(pub(14)), "aif");
  // Set by internal type as wide text and read by public type as narrow text: both ways in reach
  // the same entry.
  EXPECT_TRUE(map.setSuffix(fileTypeAiff, L"aifc"));
  EXPECT_STREQ(map.getOutputSuffix(pub(14)), "aifc");
  EXPECT_EQ(map.getType(L"x.aifc"), fileTypeAiff);
  map.reset();
  // After the reset the override is gone and the default is back.
  EXPECT_STREQ(map.getOutputSuffix(pub(14)), "aiff");
  EXPECT_STREQ(map.getOutputSuffix(pub(6)), "?");
  EXPECT_STREQ(map.getOutputSuffix(pub(99)), "unknown");
  // A second map keeps its own overrides.
  ZiRozidSuffixMap other;
  EXPECT_TRUE(other.setOutputSuffix(pub(15), "wave"));
  EXPECT_STREQ(map.getOutputSuffix(pub(15)), "wav");
  EXPECT_STREQ(other.getOutputSuffixW(pub(15)), L"wave");
  EXPECT_STREQ(map.getOutputSuffixW(pub(15)), L"wav");
}

// Both conversions return the length they were given on success, so -1 for terminated text, and 0
// on failure.
TEST(ApiSuffix, WideConversionsAndTheirBounds) {
  wchar_t const* ten = L"0123456789";
  {
    LogCapture log;
    char out[11];
    // Ten characters and the terminator fill the 11 bytes exactly; with 10 the terminator no
    // longer fits and the call fails.
    EXPECT_EQ(WideCharToMultiByte(0, 0, ten, -1, out, 11, nullptr, nullptr), -1);
    EXPECT_STREQ(out, "0123456789");
    EXPECT_EQ(WideCharToMultiByte(0, 0, ten, -1, out, 10, nullptr, nullptr), 0);
    EXPECT_EQ(log.bare(), "character conversion WC->MB failed\n");
  }
  {
    LogCapture log;
    wchar_t wide[8];
    // Five bytes become three wide characters. The room is passed in bytes, not in elements as the
    // Windows function of this name takes it.
    EXPECT_EQ(MultiByteToWideChar(0, 0, "\xC3\xA9t\xC3\xA9", -1, wide, sizeof wide), -1);
    EXPECT_STREQ(wide, L"\u00E9t\u00E9");
    EXPECT_EQ(log.bare(), "");
    // 0xC3 opens a two-byte sequence that "(" cannot continue, and in the next call the length of
    // 1 cuts it off after its first byte. Each failure logs one line.
    EXPECT_EQ(MultiByteToWideChar(0, 0, "a\xC3(b", -1, wide, sizeof wide), 0);
    EXPECT_EQ(MultiByteToWideChar(0, 0, "\xC3", 1, wide, sizeof wide), 0);
    EXPECT_EQ(log.bare(), "character conversion MB->WC failed\ncharacter conversion MB->WC failed\n");
  }
  {
    // A length without terminator writes none.
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(WideCharToMultiByte(0, 0, L"ab", 2, out, 4, nullptr, nullptr), 2);
    EXPECT_EQ(out[2], 'x');
  }
  Path<char, 260> narrow;
  Path<wchar_t, 260> wide;
  EXPECT_EQ(narrow.size(), 260u);
  // 260 elements of 4 bytes each, so size() can be handed straight to the conversions.
  EXPECT_EQ(wide.size(), 1040u);
  EXPECT_EQ(MultiByteToWideChar(0, 0, "x.mov", -1, wide, wide.size()), -1);
  EXPECT_EQ(WideCharToMultiByte(0, 0, wide, -1, narrow, narrow.size(), nullptr, nullptr), -1);
  EXPECT_STREQ(narrow.ptr(), "x.mov");
}

TEST(ApiSuffix, WideSuffixesOfSeparateMapsOnSeparateThreads) {
  // Each thread has its own map with its own override of the same type;
  // none may see another's text, torn or whole.
  char const* const names[] = {"aif", "aifc", "aiff"};
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i, &names, &wrong] {
      ZiRozidSuffixMap map;
      char const* mine = names[i % 3];
      map.setOutputSuffix(pub(14), mine);
      wchar_t want[8];
      MultiByteToWideChar(0, 0, mine, -1, want, sizeof want);
      // Threads 0, 3 and 6 use "aif", 1, 4 and 7 "aifc", 2 and 5 "aiff", so differing texts are
      // read at the same time over many rounds.
      for (int n = 0; n < 300; ++n)
        if (std::wcscmp(map.getOutputSuffixW(pub(14)), want) != 0) ++wrong;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
