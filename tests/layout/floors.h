// The library's floors, bottom first, as the layout page (docs/layout.md)
// lists them: the folders in layer order; the groups whose sub-folders are
// floors of their own (ftp/, codecs/, mxf/, quicktime/, gxf/, copier/) order
// those inside the group, and a file directly in such a group's folder sits
// above all of its sub-folders. The include and symbol checks share them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace layout {

struct Floor {
  char const* folder;
  std::vector<char const*> subs;   // sub-folders that are floors, bottom first
};

extern std::vector<Floor> const kFloors;

// The source tree's root.
std::string const& sourceRoot();

// A file's place: (index of its top floor, index of its sub-floor). Files
// directly in a group's folder take the index past its sub-floors.
typedef std::pair<int, int> Place;

// The place of a file given relative to the source root; none for a file
// outside the floors or in a group's sub-folder that is no floor.
std::optional<Place> placeOf(std::string const& rel);

// A floor's name for messages: "media/", "mxf/sets/", "mxf/ (top)".
std::string nameOf(Place p);

}  // namespace layout
