// The library's floors as its objects show them: no object uses a symbol
// whose definition sits on a higher floor (the floors are in floors.h), so
// that the includes running down (include_order_test.cc) are not undone at
// link time by a declaration moved below its definition.
//
// The objects are the library's own, as the build made them
// (library_symbols.h). nm lists what each defines and uses; a use that runs up is
// named by the files of both ends, which nm reads from the line tables
// (a use by the first file in its object that makes it; a piece of data,
// which has no line, by its object's files).
//
// There is no list of pairs allowed to run up: a lower floor that needs a
// higher one owns an interface the higher floor installs into, or the code
// moves to the floor it belongs to.
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "floors.h"
#include "library_symbols.h"

namespace {

namespace fs = std::filesystem;
using namespace layout;

// A use that runs up, by pair of files, with the symbols it uses.
struct Upward {
  Place fromFloor, toFloor;
  std::set<std::string> symbols;
};

struct Reading {
  std::vector<Object> objects;
  size_t symbols = 0;
  std::map<std::pair<std::string, std::string>, Upward> upward;
};

// A symbol's name as the source spells it: no scope, template arguments
// or parameters; a class's for its virtual table or type information.
std::string spelled(std::string const& symbol) {
  std::string name = demangled(symbol);
  size_t const of = name.find(" for ");
  if (of != std::string::npos) name.erase(0, of + 5);
  size_t const end = name.find_first_of("(<");
  if (end != std::string::npos) name.resize(end);
  size_t const scope = name.rfind("::");
  return scope == std::string::npos ? name : name.substr(scope + 2);
}

// The name of an object's end of a use: the file nm names when it is one of
// the tree's on the object's floor, else the object's one source, else the
// first of its sources that spells the symbol (a use from data, or data,
// has no line), else its folder.
std::string fileOf(Object const& o, std::string const& nmFile, std::string const& symbol) {
  std::string const rel = nmFile.empty() ? "" : treePath(nmFile);
  if (!rel.empty() && placeOf(rel) == o.place) return rel;
  if (o.sources.size() == 1) return o.sources[0];
  std::string const name = spelled(symbol);
  for (std::string const& source : o.sources)
    if (!name.empty() && textOf(source).find(name) != std::string::npos) return source;
  return o.sources.empty() ? o.path : fs::path(o.sources[0]).parent_path().generic_string() + "/*";
}

Reading const& reading() {
  static Reading const r = [] {
    Reading out;
    out.objects = libraryObjects();
    std::map<std::string, size_t> byPath;
    for (size_t i = 0; i < out.objects.size(); ++i) byPath[out.objects[i].path] = i;
    std::vector<SymbolLine> const& lines = librarySymbols();
    out.symbols = lines.size();
    std::map<std::string, size_t> definedIn;
    for (SymbolLine const& s : lines)
      if (strongDefinition(s.type) && byPath.count(s.object)) definedIn[s.name] = byPath[s.object];
    // The uses that run up, by object; then their files, read from the
    // line tables of just those objects.
    std::map<size_t, std::map<std::string, size_t>> uses;   // user -> symbol -> definer
    std::set<size_t> involved;
    for (SymbolLine const& s : lines) {
      if (s.type != 'U' || !byPath.count(s.object) || !definedIn.count(s.name)) continue;
      size_t const user = byPath[s.object], definer = definedIn[s.name];
      Object const& u = out.objects[user];
      Object const& d = out.objects[definer];
      if (!u.place || !d.place || !(*d.place > *u.place)) continue;
      uses[user][s.name] = definer;
      involved.insert(user);
      involved.insert(definer);
    }
    if (uses.empty()) return out;
    fs::path const rsp = fs::temp_directory_path() / ("vx_layout_" + std::to_string(getpid()) + ".rsp");
    {
      std::ofstream list(rsp);
      for (size_t i : involved) list << '"' << out.objects[i].path << "\"\n";
    }
    std::map<std::pair<size_t, std::string>, std::string> where;   // (object, symbol) -> file
    for (SymbolLine const& s : runNm("-g -l", rsp.string()))
      if (byPath.count(s.object)) where[{byPath[s.object], s.name}] = s.file;
    fs::remove(rsp);
    for (auto const& [user, symbols] : uses)
      for (auto const& [name, definer] : symbols) {
        Object const& u = out.objects[user];
        Object const& d = out.objects[definer];
        std::pair<std::string, std::string> const key(fileOf(u, where[{user, name}], name), fileOf(d, where[{definer, name}], name));
        Upward& up = out.upward[key];
        up.fromFloor = *u.place;
        up.toFloor = *d.place;
        up.symbols.insert(demangled(name));
      }
    return out;
  }();
  return r;
}

std::string describe(std::pair<std::string, std::string> const& key, Upward const& up) {
  std::ostringstream s;
  s << key.first << " (" << nameOf(up.fromFloor) << ") uses " << key.second << " (" << nameOf(up.toFloor) << "):";
  writeShortList(s, up.symbols, 4);
  return s.str();
}

// The objects are found and each has a floor: the files of a unity batch
// share one.
TEST(SymbolOrder, EveryObjectOfTheLibraryHasAFloor) {
  Reading const& r = reading();
  ASSERT_GT(r.objects.size(), 50u) << "the library's objects are not listed in " << VX_LIBRARY_OBJECTS;
  EXPECT_GT(r.symbols, 10000u) << "nm (" << VX_NM << ") read too few symbols";
  for (Object const& o : r.objects) {
    EXPECT_FALSE(o.sources.empty()) << o.path << ": no source found";
    EXPECT_TRUE(o.place.has_value()) << o.path << " compiles files of no floor or of several";
  }
}

TEST(SymbolOrder, NoObjectUsesASymbolDefinedOnAHigherFloor) {
  Reading const& r = reading();
  for (auto const& [key, up] : r.upward) ADD_FAILURE() << describe(key, up);
}

}  // namespace
