// The public API as the layout page (docs/layout.md, "Public headers")
// states it: its first lists name exactly the headers of shared/include/,
// and its last lists exactly the library's own headers that those include,
// followed through every include (found as the compiler finds them: beside
// the including file, from the source root, then in shared/include/).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "floors.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(fs::path const& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The headers the page names in its "Public headers" section: without a
// folder (the files of shared/include/), and with one (the library's own).
void stated(std::set<std::string>& shared, std::set<std::string>& own) {
  std::istringstream in(readAll(fs::path(layout::sourceRoot()) / "docs" / "layout.md"));
  static std::regex const header("`([A-Za-z0-9_./]+\\.h)`");
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) inside = line == "## Public headers";
    if (!inside) continue;
    for (std::sregex_iterator i(line.begin(), line.end(), header), end; i != end; ++i) {
      std::string const name = (*i)[1].str();
      (name.find('/') == std::string::npos ? shared : own).insert(name);
    }
  }
}

// Every header reached from shared/include/ through quoted includes, by
// its path from the source root.
std::set<std::string> reached() {
  std::vector<fs::path> todo;
  for (auto const& e : fs::directory_iterator(fs::path(layout::sourceRoot()) / "shared" / "include"))
    if (e.path().extension() == ".h") todo.push_back(fs::path("shared/include") / e.path().filename());
  std::set<std::string> seen;
  static std::regex const include("^\\s*#\\s*include\\s+\"([^\"]+)\"");
  while (!todo.empty()) {
    fs::path const rel = todo.back();
    todo.pop_back();
    if (!seen.insert(rel.lexically_normal().generic_string()).second) continue;
    std::istringstream in(readAll(fs::path(layout::sourceRoot()) / rel));
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      std::string const name = m[1].str();
      for (fs::path const& c : {rel.parent_path() / name, fs::path(name), fs::path("shared/include") / name})
        if (fs::is_regular_file(fs::path(layout::sourceRoot()) / c)) {
          todo.push_back(c.lexically_normal());
          break;
        }
    }
  }
  return seen;
}

TEST(PublicHeaders, TheLayoutPageListsWhatSharedIncludeHoldsAndReaches) {
  std::set<std::string> shared, own;
  stated(shared, own);
  ASSERT_FALSE(shared.empty()) << "no \"## Public headers\" section in docs/layout.md";
  std::set<std::string> inFolder, ownReached;
  for (std::string const& path : reached()) {
    if (path.rfind("shared/include/", 0) == 0 && path.find('/', 15) == std::string::npos)
      inFolder.insert(path.substr(15));
    else
      ownReached.insert(path);
  }
  EXPECT_EQ(shared, inFolder) << "the page's list of shared/include/ differs from the folder";
  EXPECT_EQ(own, ownReached) << "the page's list of the library's headers the public ones include differs";
}

}  // namespace
