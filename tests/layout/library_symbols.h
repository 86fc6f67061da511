// The library's objects as the build made them and the symbols nm lists in
// them, read once for the checks that look at what each object defines and
// uses (symbol_order_test.cc, declaration_floor_test.cc).
//
// In the test build a unity batch compiles the files of one folder, so one
// floor, together; an object's sources are read from its batch.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "floors.h"

namespace layout {

// One object of the library: its path, the sources it compiles (relative
// to the source root, or to the build tree for a file the build generates;
// several for a unity batch) and its floor.
struct Object {
  std::string path;
  std::vector<std::string> sources;
  std::optional<Place> place;
};

// A path of the tree, whatever root it was compiled under (a compiler cache
// may hand out objects compiled in another checkout of the tree): the
// longest tail of the path that names a file on a floor here; for a file
// the build generates, its path in the build tree; "" if neither.
std::string treePath(std::string const& path);

// The library's objects, read once.
std::vector<Object> const& libraryObjects();

// One symbol line of nm's portable output: "<object>: <name> <type> ...",
// with "\t<file>:<line>" at the end when nm was asked for lines.
struct SymbolLine {
  std::string object, name, file;
  char type = 0;
};

// nm with the given options over the objects listed in a response file.
std::vector<SymbolLine> runNm(std::string const& options, std::string const& responseFile);

// The external symbols of every object of the library (nm -g), read once.
std::vector<SymbolLine> const& librarySymbols();

// A definition that is the symbol's only one: code, data, read-only and
// zero-filled data. Weak and unique symbols (inline functions, templates,
// inline variables) are made wherever they are used and belong to no file.
bool strongDefinition(char type);

std::string demangled(std::string const& name);

// A file's text by its path relative to the source root (or, for a file the
// build generates, to the build tree), read once.
std::string const& textOf(std::string const& rel);

// Writes the first `most` names, one an indented line, then how many more
// there are.
template <class Names> void writeShortList(std::ostream& out, Names const& names, size_t most) {
  size_t shown = 0;
  for (std::string const& name : names) {
    if (shown++ == most) {
      out << "\n    and " << names.size() - most << " more";
      break;
    }
    out << "\n    " << name;
  }
}

}  // namespace layout
