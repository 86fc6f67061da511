// Where a movie's network locator points at a media file of its own.
#pragma once

#include <string>

// The location to store for mediaPath in a movie at moviePath: relative to
// the movie's directory when the media file lies inside that directory
// tree, else the media file's full path. A relative location that climbed
// out of the directory ("..") would resolve elsewhere, so such a path is
// stored whole as well. Null paths count as empty.
std::string mxfLocatorPath(char const* moviePath, char const* mediaPath);
