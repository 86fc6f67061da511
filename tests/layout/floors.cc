/*
 * Keeps the ordered floor table and turns relative paths into positions in it, and positions back
 * into names. A position is a pair of table indices, so comparing two pairs compares heights:
 * moving a row changes which includes count as running up.
 */
#include "floors.h"

namespace layout {

// Bottom first, as the layout page's table lists them: the top folders,
// then the sub-folders of each group.
std::vector<Floor> const kFloors = {
    {"foundation", {}},
    {"streams", {}},
    {"fileio", {}},
    {"bufferio", {}},
    {"ftp", {"client", "backend"}},
    {"shared/include", {}},
    {"media", {}},
    {"userdata", {}},
    {"audio", {}},
    {"codecs", {"common", "mpeg2", "avc", "mpeg4", "dv", "proresdnxhd"}},
    {"mpegts", {}},
    {"mxf", {"klv", "values", "records", "sets", "tree", "gc", "index", "lookups", "media", "userdata", "bundle"}},
    {"quicktime", {"qtatoms", "qtdesc", "qttables", "qtframes", "qtmedia"}},
    {"gxf", {"packets", "metadata", "index", "reader", "media"}},
    {"ancillary", {}},
    {"clipfile", {}},
    {"clipdata", {}},
    {"copier", {"derived"}},
    {"timeline", {}},
    {"api", {}},
    {"remote", {}},
    {"watch", {}},
};

// Built on the first call, so a namespace-scope constant in another source, such as kRoot, can be
// initialized from it whatever the order of static initialization.
std::string const& sourceRoot() {
  static std::string const root = VX_SOURCE_DIR;
  return root;
}

std::optional<Place> placeOf(std::string const& rel) {
  for (size_t t = 0; t < kFloors.size(); ++t) {
    // The slash makes the match end at a whole folder name: "media/" does not take in
    // "mediainfo/x.h".
    std::string const top = std::string(kFloors[t].folder) + "/";
    if (rel.compare(0, top.size(), top) != 0) continue;
    std::vector<char const*> const& subs = kFloors[t].subs;
    if (subs.empty()) return Place(static_cast<int>(t), 0);
    std::string const rest = rel.substr(top.size());
    size_t const slash = rest.find('/');
    // "mxf/a.h" gives (11, 11), above "mxf/sets/a.h" at (11, 3).
    if (slash == std::string::npos) return Place(static_cast<int>(t), static_cast<int>(subs.size()));
    for (size_t s = 0; s < subs.size(); ++s)
      if (rest.compare(0, slash, subs[s]) == 0 && std::string(subs[s]).size() == slash)
        return Place(static_cast<int>(t), static_cast<int>(s));
    return std::nullopt;
  }
  return std::nullopt;
}

std::string nameOf(Place p) {
  Floor const& f = kFloors[static_cast<size_t>(p.first)];
  if (f.subs.empty()) return std::string(f.folder) + "/";
  // Must come before the lookup below, since this index is one past the last sub-folder.
  if (static_cast<size_t>(p.second) == f.subs.size()) return std::string(f.folder) + "/ (top)";
  return std::string(f.folder) + "/" + f.subs[static_cast<size_t>(p.second)] + "/";
}

}  // namespace layout
