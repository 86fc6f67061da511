// The library's floors as its declarations show them: a class is defined
// (its member functions and static data, and its virtual table and type
// information where the build makes them strong) on the floor of the header
// that declares it, and a free function that one header declares is defined
// on that header's floor. A declaration below its definition lets a lower
// floor call code above it with no include running up; one above it makes
// the lower floor's code answer to a header it may not include.
//
// The definitions are the strong external symbols of the library's objects
// (library_symbols.h, the same reading as symbol_order_test.cc's; a unity
// batch compiles files of one floor), demangled. The declarations are read
// from the headers of the floors, the source tree's and those the build
// generates (a generated file's floor is that of its folder): every class
// body with its namespaces and enclosing classes, every function declared at
// namespace scope, and every member of a class template declared outside its
// body (a specialization, declared where its argument is). A symbol's class
// is found by its whole name, so a class of one folder is never taken for a
// same-named class of another in its own namespace or class; where several
// headers declare the same whole name, a definition on the floor of any of
// them is in place. A free function is checked when one header declares its
// name (overloads declared in several headers are not told apart).
//
// The public headers of shared/include/ are the host's API: the library
// declares them below the media framework so that every floor may hand them
// on, and implements them above, in media/ and api/. Their floor is the one
// floor whose declarations are defined elsewhere by design, and it is not
// checked. There is no list of classes let off: a class declared below its
// code moves up beside it, or the lower floor keeps an interface it owns.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "floors.h"
#include "library_symbols.h"

// In a namespace of its own: the layout tests are compiled as one batch.
namespace declaration_floor {
namespace {

namespace fs = std::filesystem;
using namespace layout;

// The floor of the host's public headers.
std::string const kPublicApi = "shared/include";

// ---- Reading the headers ----

bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A header's code without comments, literals and preprocessor lines (a
// macro's body is no declaration of the header's own), as tokens: names,
// "::" and single marks.
std::vector<std::string_view> tokensOf(std::string const& text) {
  std::vector<std::string_view> out;
  out.reserve(text.size() / 4);
  char const* const begin = text.data();
  char const* const end = begin + text.size();
  auto token = [&](char const* from, char const* to) { out.emplace_back(from, static_cast<size_t>(to - from)); };
  bool lineStart = true;
  for (char const* p = begin; p < end;) {
    char const c = *p;
    if (c == '\n') {
      lineStart = true;
      ++p;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++p;
    } else if (lineStart && c == '#') {
      while (p < end && *p != '\n') p += *p == '\\' && p + 1 < end ? 2 : 1;
    } else if (c == '/' && p + 1 < end && p[1] == '/') {
      while (p < end && *p != '\n') ++p;
    } else if (c == '/' && p + 1 < end && p[1] == '*') {
      for (p += 2; p < end && !(*p == '*' && p + 1 < end && p[1] == '/');) ++p;
      p = p < end ? p + 2 : end;
    } else if (c == 'R' && p + 1 < end && p[1] == '"') {   // raw string
      char const* open = p + 2;
      while (open < end && *open != '(') ++open;
      std::string const close = ")" + std::string(p + 2, open) + "\"";
      size_t const at = text.find(close, static_cast<size_t>(open - begin));
      p = at == std::string::npos ? end : begin + at + close.size();
      lineStart = false;
    } else if (c == '"' || c == '\'') {
      for (++p; p < end && *p != c && *p != '\n'; ++p)
        if (*p == '\\') ++p;
      ++p;
      lineStart = false;
    } else if (identStart(c)) {
      char const* q = p;
      while (q < end && identChar(*q)) ++q;
      token(p, q);
      p = q;
      lineStart = false;
    } else if (c >= '0' && c <= '9') {   // numbers, with digit separators
      while (p < end && (identChar(*p) || *p == '.' || *p == '\'')) ++p;
      out.emplace_back("0");
      lineStart = false;
    } else if (c == ':' && p + 1 < end && p[1] == ':') {
      token(p, p + 2);
      p += 2;
      lineStart = false;
    } else {
      token(p, p + 1);
      ++p;
      lineStart = false;
    }
  }
  return out;
}

// What the headers declare, by whole name ("MxfTypes::IndexEntry"), with
// the headers that declare it.
struct Declarations {
  std::map<std::string, std::set<std::string>> classes;     // class bodies
  std::map<std::string, std::set<std::string>> members;     // members declared outside their class body
  std::map<std::string, std::set<std::string>> functions;   // functions at namespace scope
};

// The index past the mark that closes the one at i ("(" ")", "<" ">", ...).
size_t pastClose(std::vector<std::string_view> const& t, size_t i, char const* open, char const* close) {
  int depth = 0;
  for (; i < t.size(); ++i) {
    if (t[i] == open) ++depth;
    if (t[i] == close && --depth == 0) return i + 1;
  }
  return t.size();
}

// Whether a name is one of the words that begin what is read here.
bool mayBegin(std::string_view w) {
  switch (w[0]) {
    case 'n': return w == "namespace";
    case 'e': return w == "extern" || w == "enum";
    case 't': return w == "template";
    case 'c': return w == "class";
    case 's': return w == "struct";
    case 'u': return w == "union";
    default: return false;
  }
}

// The name that ends at i, "A::B" for "A<T>::B", read back over its scopes.
std::string nameEndingAt(std::vector<std::string_view> const& t, size_t i) {
  std::string name(t[i]);
  while (i >= 2 && t[i - 1] == "::") {
    size_t j = i - 2;
    if (t[j] == ">") {
      for (int depth = 0; j > 0; --j) {
        if (t[j] == ">") ++depth;
        if (t[j] == "<" && --depth == 0) break;
      }
      if (j == 0) break;
      --j;
    }
    if (!identStart(t[j][0])) break;
    name = std::string(t[j]) + "::" + name;
    i = j;
  }
  return name;
}

// A header's declarations; functions only when the header is the tree's
// own (one the build generates declares what its generator writes for every
// end of a protocol: rpcgen's names the server's procedures beside the
// client's stubs, wherever the server sits).
void readHeader(std::string const& rel, std::string const& text, bool functions, Declarations& out) {
  static std::set<std::string_view> const notFunctions = {
      "if", "while", "for", "switch", "return", "sizeof", "alignof", "alignas", "decltype", "static_assert",
      "noexcept", "throw", "operator", "requires", "__attribute__", "__declspec", "typeid", "new", "delete"};
  std::vector<std::string_view> const t = tokensOf(text);
  // The open braces: the whole name of each namespace or class, or none for
  // any other block (a function's body, an enumeration, an initializer),
  // inside which nothing is a declaration of the header's own.
  std::vector<std::optional<std::string>> scopes;
  std::vector<bool> isClass;
  size_t blocks = 0;   // open braces of no name, which hide every declaration
  std::string const none;
  auto push = [&](std::optional<std::string> scope, bool cls) {
    blocks += !scope;
    scopes.push_back(std::move(scope));
    isClass.push_back(cls);
  };
  auto qualified = [](std::string const& outer, std::string const& name) { return outer.empty() ? name : outer + "::" + name; };
  size_t i = 0;
  while (i < t.size()) {
    std::string_view const w = t[i];
    if (identStart(w[0]) && (i + 1 == t.size() || t[i + 1].size() != 1 || t[i + 1][0] != '(') && !mayBegin(w)) {
      ++i;   // a name that begins nothing read here
      continue;
    }
    std::string const* const here = blocks ? nullptr : scopes.empty() ? &none : &*scopes.back();
    bool const atNamespace = here && (isClass.empty() || !isClass.back());
    if (w == "namespace") {
      std::string name;
      size_t j = i + 1;
      for (; j < t.size() && t[j] != "{" && t[j] != "=" && t[j] != ";"; ++j)
        if (t[j] != "inline") name += t[j];
      if (j < t.size() && t[j] == "{") {
        push(here ? std::optional<std::string>(qualified(*here, name.empty() ? "(anonymous namespace)" : name)) : std::nullopt,
             false);
        i = j + 1;
      } else {
        while (j < t.size() && t[j] != ";") ++j;
        i = j + 1;
      }
      continue;
    }
    if (w == "extern" && i + 1 < t.size() && t[i + 1] == "{") {   // extern "C" { ... }: the same scope
      push(here ? std::optional<std::string>(*here) : std::nullopt, false);
      i += 2;
      continue;
    }
    if (w == "template" && i + 1 < t.size() && t[i + 1] == "<") {
      i = pastClose(t, i + 1, "<", ">");
      continue;
    }
    if (w == "enum") {
      size_t j = i + 1;
      while (j < t.size() && t[j] != "{" && t[j] != ";") ++j;
      if (j < t.size() && t[j] == "{") push(std::nullopt, false);
      i = j + 1;
      continue;
    }
    if (w == "class" || w == "struct" || w == "union") {
      // The name is the last run of "a::b" before the body or the bases
      // (a marker macro or "final" may stand around it); any other mark
      // first makes it a use of the name, not its body.
      std::string name, run;
      size_t j = i + 1;
      bool body = false;
      for (; j < t.size(); ++j) {
        std::string_view const x = t[j];
        if (x == "[") {
          j = pastClose(t, j, "[", "]") - 1;
          continue;
        }
        if (x == "<") {
          j = pastClose(t, j, "<", ">") - 1;
          continue;
        }
        if (x == "::") {
          run += "::";
          continue;
        }
        if (identStart(x[0])) {
          if (x == "final" || x == "alignas") continue;
          run = run.size() >= 2 && run.compare(run.size() - 2, 2, "::") == 0 ? run + std::string(x) : std::string(x);
          name = run;
          continue;
        }
        if (x == "{") body = true;
        if (x == ":") {
          size_t k = j + 1;
          for (; k < t.size() && t[k] != "{" && t[k] != ";"; ++k)
            if (t[k] == "(") k = pastClose(t, k, "(", ")") - 1;
          body = k < t.size() && t[k] == "{";
          j = k;
        }
        break;
      }
      if (!body) {
        i = j;
        continue;
      }
      std::optional<std::string> scope;
      if (here && !name.empty()) {
        scope = qualified(*here, name);
        out.classes[*scope].insert(rel);
      }
      push(scope, true);
      i = j + 1;
      continue;
    }
    if (w == "{") {
      push(std::nullopt, false);
      ++i;
      continue;
    }
    if (w == "}") {
      if (!scopes.empty()) {
        blocks -= !scopes.back();
        scopes.pop_back();
        isClass.pop_back();
      }
      ++i;
      continue;
    }
    if (atNamespace && w == "=") {   // an initializer calls, it declares nothing
      size_t j = i + 1;
      for (; j < t.size() && t[j] != ";"; ++j) {
        if (t[j] == "(") j = pastClose(t, j, "(", ")") - 1;
        else if (t[j] == "{") j = pastClose(t, j, "{", "}") - 1;
      }
      i = j;
      continue;
    }
    if (atNamespace && w == "(") {   // parameters and their defaults
      i = pastClose(t, i, "(", ")");
      continue;
    }
    if (atNamespace && identStart(w[0]) && i + 1 < t.size() && t[i + 1] == "(" && !notFunctions.count(w) &&
        !(i > 0 && (t[i - 1] == "operator" || t[i - 1] == "~"))) {
      // A member named outside its class is a specialization of a class
      // template's member (an inline member's body defines nothing strong).
      if (i > 0 && t[i - 1] == "::") out.members[qualified(*here, nameEndingAt(t, i))].insert(rel);
      else if (functions) out.functions[qualified(*here, std::string(w))].insert(rel);
      i = pastClose(t, i + 1, "(", ")");
      continue;
    }
    ++i;
  }
}

bool isHeader(fs::path const& p) {
  std::string const e = p.extension().string();
  return e == ".h" || e == ".hh" || e == ".hpp";
}

// Every header of the floors, the source tree's and the build's, read once.
Declarations const& declarations() {
  static Declarations const all = [] {
    Declarations out;
    for (fs::path const& root : {fs::path(VX_BINARY_DIR), fs::path(sourceRoot())})
      for (Floor const& f : kFloors) {
        fs::path const dir = root / f.folder;
        if (!fs::is_directory(dir)) continue;
        for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
          if (it->is_directory() && it->path().filename() == "CMakeFiles") {
            it.disable_recursion_pending();
            continue;
          }
          if (!it->is_regular_file() || !isHeader(it->path())) continue;
          std::string const rel = fs::relative(it->path(), root).generic_string();
          if (placeOf(rel)) readHeader(rel, textOf(rel), root == fs::path(sourceRoot()), out);
        }
      }
    return out;
  }();
  return all;
}

// ---- Reading the definitions ----

// A demangled symbol as its scopes and its own name: "MxfTypes",
// "IndexEntry", "decode" for "MxfTypes::IndexEntry::decode(...) const";
// template arguments, parameters and a template's return type left out.
// A class's virtual table or type information is named by the class, with
// "(vtable)" or "(typeinfo)" as its own name; a thunk by what it jumps to.
std::vector<std::string> partsOf(std::string name) {
  static std::vector<std::pair<std::string, std::string>> const prefixes = {
      {"non-virtual thunk to ", ""}, {"virtual thunk to ", ""}, {"covariant return thunk to ", ""},
      {"TLS init function for ", ""}, {"TLS wrapper function for ", ""},
      {"vtable for ", "(vtable)"}, {"VTT for ", "(vtable)"}, {"typeinfo name for ", "(typeinfo)"},
      {"typeinfo for ", "(typeinfo)"}};
  std::string own;
  for (bool again = true; again;) {
    again = false;
    for (auto const& [prefix, label] : prefixes)
      if (name.compare(0, prefix.size(), prefix) == 0) {
        name.erase(0, prefix.size());
        if (!label.empty()) own = label;
        again = true;
      }
  }
  if (name.find(" for ") != std::string::npos) return {};   // construction tables, guards, temporaries
  std::vector<std::string> parts;
  std::string cur;
  int depth = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    char const c = name[i];
    if (depth == 0 && cur.empty() && name.compare(i, 8, "operator") == 0 &&
        (i + 8 == name.size() || !identChar(name[i + 8]))) {
      cur = "operator";   // "operator<", "operator()", "operator new": its own name ends the scopes
      break;
    }
    if (depth == 0 && cur.empty() && name.compare(i, 21, "(anonymous namespace)") == 0) {
      cur = "(anonymous namespace)";
      i += 20;
      continue;
    }
    if (c == '<' || c == '[' || c == '{') ++depth;
    else if ((c == '>' || c == ']' || c == '}') && depth > 0) --depth;
    else if (depth == 0 && c == '(') break;
    else if (depth == 0 && c == ' ') {   // a return type ends here
      parts.clear();
      cur.clear();
    } else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      parts.push_back(cur);
      cur.clear();
      ++i;
    } else if (depth == 0) cur += c;
  }
  parts.push_back(cur);
  if (!own.empty()) parts.push_back(own);
  return parts;
}

std::string joined(std::vector<std::string> const& parts, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (i ? "::" : "") + parts[i];
  return s;
}

// A declaration defined off its floor: what it is, its headers, the floor of
// its definitions, and the files and members found there.
struct Misplaced {
  std::set<std::string> headers;
  std::set<std::string> files;
  std::set<std::string> members;
};

struct Reading {
  size_t classesDefined = 0;   // definitions whose class a header declares
  std::map<std::pair<std::string, std::string>, Misplaced> misplaced;   // (name, defining floor) -> where
};

// The file of an object that defines a member: its one source, or the
// first of its batch that spells "Class::member" (a class's tables: any
// "Class::"), else the batch's folder.
std::string fileOf(Object const& o, std::string const& spelling) {
  if (o.sources.size() == 1) return o.sources[0];
  for (std::string const& source : o.sources)
    if (textOf(source).find(spelling) != std::string::npos) return source;
  return o.sources.empty() ? o.path : fs::path(o.sources[0]).parent_path().generic_string() + "/*";
}

// A header's floor, found once.
std::optional<Place> const& floorOf(std::string const& header) {
  static std::map<std::string, std::optional<Place>> places;
  auto const it = places.find(header);
  return it != places.end() ? it->second : places[header] = placeOf(header);
}

bool onFloor(std::set<std::string> const& headers, Place p) {
  for (std::string const& h : headers)
    if (floorOf(h) == p) return true;
  return false;
}

bool isPublic(std::set<std::string> const& headers) {
  static std::optional<Place> const api = placeOf(kPublicApi + "/");
  for (std::string const& h : headers)
    if (floorOf(h) == api) return true;
  return false;
}

Reading const& reading() {
  static Reading const r = [] {
    Reading out;
    Declarations const& d = declarations();
    std::vector<Object> const& objects = libraryObjects();
    std::map<std::string, size_t> byPath;
    for (size_t i = 0; i < objects.size(); ++i) byPath[objects[i].path] = i;
    Object const* o = nullptr;   // the object of the last line (nm lists one object's lines together)
    std::string const* last = nullptr;
    for (SymbolLine const& s : librarySymbols()) {
      if (!strongDefinition(s.type)) continue;
      if (!last || *last != s.object) {
        auto const at = byPath.find(s.object);
        o = at == byPath.end() ? nullptr : &objects[at->second];
        last = &s.object;
      }
      if (!o || !o->place) continue;
      std::vector<std::string> const parts = partsOf(demangled(s.name));
      if (parts.empty()) continue;
      std::string const scope = joined(parts, parts.size() - 1);
      std::string const& own = parts.back();
      std::string name, spelling;
      std::set<std::string> const* headers = nullptr;
      auto const cls = d.classes.find(scope);
      if (!scope.empty() && cls != d.classes.end()) {
        ++out.classesDefined;
        name = scope;
        headers = &cls->second;
        std::string const& shortName = parts[parts.size() - 2];
        spelling = shortName + "::" + (own[0] == '(' ? "" : own);
        auto const member = d.members.find(scope + "::" + own);
        if (member != d.members.end() && onFloor(member->second, *o->place)) continue;
      } else if (s.type == 'T' && own[0] != '(') {
        auto const fn = d.functions.find(joined(parts, parts.size()));
        if (fn == d.functions.end() || fn->second.size() != 1) continue;   // overloads of several headers
        name = fn->first + "()";
        headers = &fn->second;
        spelling = own + "(";
      } else {
        continue;
      }
      if (onFloor(*headers, *o->place) || isPublic(*headers)) continue;
      Misplaced& m = out.misplaced[{name, nameOf(*o->place)}];
      m.headers = *headers;
      m.files.insert(fileOf(*o, spelling));
      m.members.insert(own);
    }
    return out;
  }();
  return r;
}

std::string describe(std::pair<std::string, std::string> const& key, Misplaced const& m) {
  std::ostringstream s;
  s << key.first << " is declared in";
  for (std::string const& h : m.headers) s << " " << h << " (" << nameOf(*placeOf(h)) << ")";
  s << " and defined on " << key.second << " in";
  for (std::string const& f : m.files) s << " " << f;
  s << ":";
  writeShortList(s, m.members, 6);
  return s.str();
}

}  // namespace
}  // namespace declaration_floor

namespace {

using namespace declaration_floor;

// The reading finds the headers' classes and their code in the objects.
TEST(DeclarationFloor, TheHeadersAndTheirDefinitionsAreRead) {
  Declarations const& d = declaration_floor::declarations();
  EXPECT_GT(d.classes.size(), 300u) << "too few class bodies read from the headers";
  EXPECT_GT(d.functions.size(), 300u) << "too few functions read from the headers";
  EXPECT_GT(declaration_floor::reading().classesDefined, 5000u) << "too few definitions found of the headers' classes";
}

TEST(DeclarationFloor, NoDeclarationSitsOffTheFloorOfItsDefinition) {
  for (auto const& [key, m] : declaration_floor::reading().misplaced) ADD_FAILURE() << declaration_floor::describe(key, m);
}

}  // namespace
