// The files a copy must never touch and the files it made. A destination
// that is one of the source's own files is refused before anything is
// removed or created; what a copy that did not complete made is taken
// away again, so that no partial file stays under a name that looks
// finished.
#pragma once

#include <string>

class MediaObj;

namespace copierfiles {

// The file of the movie, or of a movie its clips take their samples from,
// that path names: the same file by device and inode, so that another
// spelling, a symbolic link or a hard link is found too. "" when path names
// none of them (or nothing exists there).
std::string sourceFileAt(MediaObj const* movie, char const* path);

// Removes the file a failed copy made at path, unless it is one of the
// source's files; whether nothing is left there.
bool removeMade(MediaObj const* source, std::string const& path);

}  // namespace copierfiles
