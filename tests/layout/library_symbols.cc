/*
 * Turns the list of object files in VX_LIBRARY_OBJECTS into objects with their sources and floor,
 * and nm's output over the same list into symbol lines. Object paths pass through sourcesOf and
 * treePath, so every source ends up as a tree-relative path that placeOf can judge. The object
 * list, the symbols and the file texts are kept in function-local statics: the first call does the
 * work, later ones return the same data by reference.
 */
#include "library_symbols.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace layout {

namespace fs = std::filesystem;

std::string treePath(std::string const& path) {
  fs::path const p = fs::path(path).lexically_normal();
  std::string const built = p.lexically_relative(VX_BINARY_DIR).generic_string();
  // A relative path starting with ".." lies outside the build tree, so the tails are tried
  // instead.
  if (!built.empty() && built.compare(0, 2, "..") != 0 && placeOf(built)) return built;
  std::vector<std::string> parts;
  for (auto const& part : p) parts.push_back(part.string());
  // Drops leading parts one at a time, so the longest match wins: /a/b/media/x.cc is tried whole,
  // then as a/b/media/x.cc, b/media/x.cc and media/x.cc.
  for (size_t i = 0; i < parts.size(); ++i) {
    fs::path tail;
    for (size_t j = i; j < parts.size(); ++j) tail /= parts[j];
    std::string const rel = tail.generic_string();
    if (placeOf(rel) && fs::exists(fs::path(sourceRoot()) / rel)) return rel;
  }
  return "";
}

namespace {

// The files a unity batch includes, or the one file an object compiles
// (a generated file sits in the build tree under the folder of its floor).
std::vector<std::string> sourcesOf(std::string const& object) {
  std::vector<std::string> out;
  // The batch's source is the object's path without its ".o".
  std::string const unity = object.size() > 2 ? object.substr(0, object.size() - 2) : "";
  if (object.find("/Unity/") != std::string::npos && fs::is_regular_file(unity)) {
    std::ifstream in(unity);
    for (std::string line; std::getline(in, line);) {
      size_t const a = line.find("#include \"");
      size_t const b = a == std::string::npos ? a : line.rfind('"');
      // The opening text is 10 characters long; a missing closing quote (b = a + 9) or an empty
      // name (b = a + 10) is skipped.
      if (b == std::string::npos || b <= a + 10) continue;
      std::string const rel = treePath(line.substr(a + 10, b - a - 10));
      if (!rel.empty()) out.push_back(rel);
    }
    return out;
  }
  static std::string const dir = "libvxmedia.dir/";
  size_t const at = object.find(dir);
  // What follows the target's folder, less ".o", is the source: libvxmedia.dir/media/a.cc.o gives
  // media/a.cc.
  if (at != std::string::npos)
    out.push_back(fs::path(object.substr(at + dir.size(), object.size() - at - dir.size() - 2)).lexically_normal().generic_string());
  return out;
}

}  // namespace

std::vector<Object> const& libraryObjects() {
  static std::vector<Object> const all = [] {
    std::vector<Object> out;
    std::ifstream in(VX_LIBRARY_OBJECTS);
    for (std::string line; std::getline(in, line);) {
      if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
      Object o;
      o.path = line.substr(1, line.size() - 2);
      o.sources = sourcesOf(o.path);
      for (std::string const& s : o.sources) {
        std::optional<Place> const p = placeOf(s);
        // One source without a floor, or on a second one, leaves the whole object without a place.
        if (!p || (o.place && *o.place != *p)) {
          o.place.reset();
          break;
        }
        o.place = p;
      }
      out.push_back(o);
    }
    return out;
  }();
  return all;
}

std::vector<SymbolLine> runNm(std::string const& options, std::string const& responseFile) {
  std::vector<SymbolLine> out;
  std::string const command = std::string(VX_NM) + " -A -P " + options + " @'" + responseFile + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::string line;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe.get())) {
    // A line longer than the buffer arrives in pieces and is parsed once its newline is in.
    line += buffer;
    if (line.empty() || line.back() != '\n') continue;
    line.pop_back();
    SymbolLine s;
    size_t const tab = line.find('\t');
    if (tab != std::string::npos) {
      std::string const where = line.substr(tab + 1);
      // The last colon precedes the line number, so earlier colons stay in the path: src/a.cc:12
      // gives src/a.cc.
      size_t const colon = where.rfind(':');
      s.file = where.substr(0, colon);
      line.resize(tab);
    }
    size_t const colon = line.find(": ");
    std::istringstream rest(colon == std::string::npos ? "" : line.substr(colon + 2));
    std::string type;
    if (rest >> s.name >> type && type.size() == 1) {
      s.object = line.substr(0, colon);
      s.type = type[0];
      out.push_back(s);
    }
    line.clear();
  }
  return out;
}

std::vector<SymbolLine> const& librarySymbols() {
  // Reads the same list as libraryObjects, so a symbol's object can be matched to an Object by
  // path.
  static std::vector<SymbolLine> const all = runNm("-g", VX_LIBRARY_OBJECTS);
  return all;
}

bool strongDefinition(char type) { return type == 'T' || type == 'D' || type == 'R' || type == 'B' || type == 'G' || type == 'S'; }

std::string demangled(std::string const& name) {
  int status = 0;
  // The demangler allocates with malloc, hence free; a name it rejects is returned unchanged.
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && d ? d.get() : name;
}

std::string const& textOf(std::string const& rel) {
  // Map nodes don't move on insertion, so references handed out earlier stay valid.
  static std::map<std::string, std::string> texts;
  auto it = texts.find(rel);
  if (it != texts.end()) return it->second;
  fs::path const source = fs::path(sourceRoot()) / rel;
  std::ifstream in(fs::exists(source) ? source : fs::path(VX_BINARY_DIR) / rel);
  std::stringstream s;
  s << in.rdbuf();
  return texts[rel] = s.str();
}

}  // namespace layout
