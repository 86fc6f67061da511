// Where a client's file name may lead on the server: every file a remote
// call names is converted like a copier's network name and must then lie
// below the mount root once the links of its existing part are resolved,
// for reads and writes alike.
#pragma once

#include <string>

#include "vxmovie.h"

// A client's file name as the local path the server uses, or the reason it
// is refused.
struct ServedPath {
  std::string path;  // links resolved; empty when refused
  std::string why;
  explicit operator bool() const { return !path.empty(); }
};

// The local path of a network name or of an absolute path under the mount
// root. Refused: null, relative or over-long names, names with "..", names
// outside the root, and names whose existing part leads out of the root
// through a link (or holds a link that does not resolve).
ServedPath servedPath(char const* name);

// Whether a local path lies below the mount root once its links are
// resolved.
bool isServedPath(char const* localPath);

// Whether every media file of an open movie is served; true for a movie
// with nothing open.
bool movieFilesServed(VxMovieHandle movie);

// Whether the file at a served path may be replaced: true when it does not
// exist or is not a movie, or when every media file it would take along is
// served.
bool replaceableServedPath(std::string const& path);
