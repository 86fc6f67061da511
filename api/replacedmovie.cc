// The replaced file kept aside until its successor exists.
#include "api/replacedmovie.h"

#include <unistd.h>

#include "api/movieimpl.h"
#include "bufferio/fsfileio.h"
#include "mediaagent.h"
#include "mediaobj.h"

namespace {

// A free hidden name in the file's own folder, so the old movie's relative
// references to its media files still hold there.
std::string asideName(std::string const& path) {
  size_t const slash = path.rfind('/');
  std::string const dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string const base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (unsigned n = 0; n < 1000; ++n) {
    std::string const name =
        dir + "." + base + ".replaced-" + std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(n);
    if (!FsFileIO::exists(name.c_str())) return name;
  }
  return std::string();
}

}  // namespace

ReplacedMovie::ReplacedMovie(char const* path) : path_(path ? path : "") {
  if (path_.empty() || FsFileIO::size(path_.c_str()) <= 0) return;
  aside_ = asideName(path_);
  if (aside_.empty() || !FsFileIO::rename(path_.c_str(), aside_.c_str())) {
    aside_.clear();
    ok_ = false;
  }
}

ReplacedMovie::~ReplacedMovie() {
  if (aside_.empty()) return;
  // The new movie was not made: the old file comes back (over whatever the
  // attempt may have left).
  (void)FsFileIO::rename(aside_.c_str(), path_.c_str());
}

void ReplacedMovie::removeOld() {
  if (aside_.empty()) return;
  std::string const aside = aside_;
  aside_.clear();
  OpResult result;
  MediaObj* old = MediaObj::openReader(aside.c_str(), MediaObj::readOnlyMode, result);
  if (old) {
    MovieImpl::closeObj(old, MediaAgent());
    (void)old->remove();
    old->release();
  }
  // Not a movie, or one whose media files may not go: the file itself
  // goes in any case, as the new movie has taken its name.
  if (FsFileIO::exists(aside.c_str())) (void)FsFileIO::remove(aside.c_str());
}
