// The library's floors: every #include of a library source names a file on
// its own floor or one below it, never one above (the floors are in
// floors.h).
//
// The includes that still run up are listed below as exceptions, each one
// waiting for its shared piece to move down (or for an interface the lower
// floor owns). The list only shrinks: an include that runs up and is not
// listed fails, and so does a listed one that no longer occurs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "floors.h"

namespace {

namespace fs = std::filesystem;
using namespace layout;

// Top folders of the source tree with a CMakeLists.txt that are not part of
// the library.
std::set<std::string> const kNotLibrary = {"tests", "fuzz", "bench", "examples"};

struct Include {
  char const* from;   // the including file
  char const* to;     // the included file
};

// Includes allowed to run up, by pair of floors; the list is empty and is
// to stay so. A new entry is a debt: move the piece both floors use down to
// the lower one, or let the lower floor own an interface the upper one
// implements, then delete its line here.
std::vector<Include> const kStillToMove = {
};

std::string const kRoot = sourceRoot();

bool isSource(fs::path const& p) {
  static std::set<std::string> const exts = {".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".inc"};
  return exts.count(p.extension().string()) != 0;
}

// Every source file of the library, relative to the source root.
std::vector<std::string> librarySources() {
  std::vector<std::string> out;
  for (Floor const& f : kFloors) {
    fs::path const dir = fs::path(kRoot) / f.folder;
    if (!fs::is_directory(dir)) continue;
    for (auto const& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file() && isSource(e.path()))
        out.push_back(fs::relative(e.path(), kRoot).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Found {
  std::string from;
  int line;
  std::string to;
};

// The name in a line's quoted #include, or "".
std::string quotedInclude(std::string const& text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos || text[i] != '#') return "";
  i = text.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || text.compare(i, 7, "include") != 0) return "";
  i = text.find_first_not_of(" \t", i + 7);
  if (i == std::string::npos || text[i] != '"') return "";
  size_t const end = text.find('"', i + 1);
  return end == std::string::npos ? "" : text.substr(i + 1, end - i - 1);
}

// Every quoted include of the library that names a file of the tree, found
// as the compiler finds it: beside the including file, then from the
// source root, then in shared/include/. Read once for all tests.
std::vector<Found> const& libraryIncludes() {
  static std::vector<Found> const all = [] {
    std::vector<Found> out;
    for (std::string const& rel : librarySources()) {
      std::ifstream in(fs::path(kRoot) / rel);
      std::string text;
      int line = 0;
      while (std::getline(in, text)) {
        ++line;
        std::string const name = quotedInclude(text);
        if (name.empty()) continue;
        for (fs::path const& c :
             {fs::path(rel).parent_path() / name, fs::path(name), fs::path("shared/include") / name}) {
          if (!fs::is_regular_file(fs::path(kRoot) / c)) continue;
          out.push_back(Found{rel, line, c.lexically_normal().generic_string()});
          break;
        }
      }
    }
    return out;
  }();
  return all;
}

bool runsUp(Found const& f) {
  std::optional<Place> const from = placeOf(f.from);
  std::optional<Place> const to = placeOf(f.to);
  return from && to && *to > *from;
}

bool listed(Found const& f) {
  for (Include const& e : kStillToMove)
    if (f.from == e.from && f.to == e.to) return true;
  return false;
}

TEST(IncludeOrder, NoIncludeRunsUpTheFloorsButTheListedOnes) {
  std::vector<Found> const& all = libraryIncludes();
  ASSERT_FALSE(all.empty()) << "no includes found under " << kRoot;
  for (Found const& f : all)
    if (runsUp(f) && !listed(f))
      ADD_FAILURE() << f.from << ":" << f.line << " includes " << f.to << ", which runs up from "
                    << nameOf(*placeOf(f.from)) << " to " << nameOf(*placeOf(f.to));
}

TEST(IncludeOrder, EveryListedExceptionStillRunsUp) {
  std::vector<Found> const& all = libraryIncludes();
  for (Include const& e : kStillToMove) {
    bool found = false;
    for (Found const& f : all)
      if (f.from == e.from && f.to == e.to && runsUp(f)) found = true;
    EXPECT_TRUE(found) << e.from << " no longer includes " << e.to
                       << " up the floors: delete its line from the exceptions";
  }
  std::set<std::pair<std::string, std::string>> seen;
  for (Include const& e : kStillToMove)
    EXPECT_TRUE(seen.emplace(e.from, e.to).second) << "listed twice: " << e.from << " -> " << e.to;
}

// Every source of the library has a floor: each top folder of the tree that
// builds part of the library is in the table, each folder of the table is
// in the tree, and no source sits in a group's sub-folder the table lacks.
TEST(IncludeOrder, EverySourceHasAFloor) {
  std::set<std::string> tops;
  for (Floor const& f : kFloors) {
    std::string const top = fs::path(f.folder).begin()->string();
    tops.insert(top);
    EXPECT_TRUE(fs::is_directory(fs::path(kRoot) / f.folder)) << f.folder << "/ is in the table, not in the tree";
    for (char const* s : f.subs)
      EXPECT_TRUE(fs::is_directory(fs::path(kRoot) / f.folder / s))
          << f.folder << "/" << s << "/ is in the table, not in the tree";
  }
  for (auto const& e : fs::directory_iterator(kRoot)) {
    std::string const name = e.path().filename().string();
    if (!e.is_directory() || name[0] == '.' || kNotLibrary.count(name)) continue;
    if (!fs::is_regular_file(e.path() / "CMakeLists.txt")) continue;
    EXPECT_TRUE(tops.count(name)) << name << "/ builds part of the library and has no floor in the table";
  }
  for (std::string const& rel : librarySources())
    EXPECT_TRUE(placeOf(rel).has_value()) << rel << " is in a folder without a floor";
}

// The layout page's table names the folders in the same order: the top
// folders bottom first, then the sub-folders of each group.
TEST(IncludeOrder, ReadmeLayoutShowsTheSameOrder) {
  std::ifstream in(fs::path(kRoot) / "docs" / "layout.md");
  ASSERT_TRUE(in.good());
  std::string text;
  bool inLayout = true;  // the page's first table
  std::vector<std::string> shown;
  static std::regex const folder("`([^`]+/)`");
  while (std::getline(in, text)) {
    if (text.rfind("## ", 0) == 0) inLayout = false;
    if (!inLayout || text.rfind("|", 0) != 0) continue;
    // The Folder column: between the first and second inner bars.
    size_t const a = text.find('|', 1);
    size_t const b = a == std::string::npos ? a : text.find('|', a + 1);
    if (b == std::string::npos) continue;
    std::string const column = text.substr(a + 1, b - a - 1);
    for (std::sregex_iterator i(column.begin(), column.end(), folder), end; i != end; ++i)
      shown.push_back((*i)[1].str());
  }
  std::vector<std::string> expected;
  for (Floor const& f : kFloors) expected.push_back(std::string(f.folder) + "/");
  for (Floor const& f : kFloors)
    for (char const* s : f.subs) expected.push_back(std::string(f.folder) + "/" + s + "/");
  EXPECT_EQ(shown, expected);
}

}  // namespace
