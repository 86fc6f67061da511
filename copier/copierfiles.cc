// The source's files as a copy must leave them, and the files a failed copy
// made.
#include "copier/copierfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"

namespace {

// Enough for any assembly or timeline a host builds; a walk that meets more
// movies stops there rather than run without end.
unsigned const kMostMovies = 4096;

bool sameFile(struct stat const& a, char const* path) {
  struct stat b;
  return path && *path && ::stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The first file of the movie that is the file of target, or null.
char const* fileOfMovie(MediaObj const& movie, struct stat const& target) {
  if (char const* own = movie.getPath(nullptr); sameFile(target, own)) return own;
  unsigned const n = movie.getMediaCount();
  for (unsigned i = 0; i < n; ++i) {
    char const* p = movie.getPath(movie.getMediaId(i));
    if (sameFile(target, p)) return p;
  }
  return nullptr;
}

}  // namespace

namespace copierfiles {

std::string sourceFileAt(MediaObj const* movie, char const* path) {
  struct stat target;
  if (!movie || !path || !*path || ::stat(path, &target) != 0) return "";
  // The movie itself, then every movie its clips read from: an assembly's
  // tracks are clips of the movies added to it, a translation's are clips
  // of the movie it translates.
  std::vector<MediaObj const*> todo{movie};
  std::set<MediaObj const*> seen{movie};
  while (!todo.empty()) {
    MediaObj const* m = todo.back();
    todo.pop_back();
    if (char const* found = fileOfMovie(*m, target)) return found;
    for (unsigned t = 0; t < m->getNumTracks(); ++t) {
      MediaTrackDesc const* track = m->getTrack(t);
      unsigned const clips = track ? track->getNumClips() : 0;
      for (unsigned c = 0; c < clips; ++c) {
        MediaClipDesc const* clip = track->getClip(c);
        if (!clip) continue;
        MediaClipDesc const* real = clip->getRealClip();
        for (MediaObj const* o : {clip->getObj(), real ? real->getObj() : nullptr})
          if (o && seen.size() < kMostMovies && seen.insert(o).second) todo.push_back(o);
      }
    }
  }
  return "";
}

bool removeMade(MediaObj const* source, std::string const& path) {
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return true;
  // Never a file the copy read from, whatever made the two names meet.
  if (!sourceFileAt(source, path.c_str()).empty()) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace copierfiles
