// Client file names to served local paths, with the links of their
// existing part resolved before they are compared with the mount root.
#include "remote/servedpath.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/movieimpl.h"
#include "remote/convertfilename.h"

namespace {

// The path with the links of its existing part resolved and the part that
// does not exist yet appended as named; empty when an element exists but
// does not resolve (a dangling or looping link, a file used as a folder,
// no access) or when the missing part holds "." or "..".
std::string resolveExisting(std::string const& path) {
  if (path.empty() || path[0] != '/') return "";
  std::string head = path;
  std::vector<std::string> missing;
  for (;;) {
    char buffer[PATH_MAX];
    if (realpath(head.c_str(), buffer)) {
      std::string out = buffer;
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (out.back() != '/') out += '/';
        out += *it;
      }
      return out.size() < PATH_MAX ? out : "";
    }
    if (errno != ENOENT) return "";
    // A name that is there but does not resolve is a dangling link: what
    // was written through it would land wherever it points.
    struct stat st;
    if (lstat(head.c_str(), &st) == 0) return "";
    size_t const slash = head.rfind('/');
    std::string const last = head.substr(slash + 1);
    if (last == "." || last == "..") return "";
    if (!last.empty()) missing.push_back(last);
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

// Whether a resolved path lies strictly below the resolved root.
bool below(std::string const& path, std::string const& root) {
  if (root == "/") return path.size() > 1;
  return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

std::string resolvedRoot() {
  char buffer[PATH_MAX];
  return realpath(mountRoot().c_str(), buffer) ? std::string(buffer) : std::string();
}

ServedPath refused(char const* why) { return ServedPath{std::string(), why}; }

}  // namespace

ServedPath servedPath(char const* name) {
  if (!name || !*name) return refused("no file name");
  // The conversion answers in a buffer the next call overwrites: copied at
  // once.
  char const* converted = convertFilename(name);
  if (!converted)
    return refused("not a network name or an absolute path under the served folder (relative, \"..\" or too long)");
  std::string const local = converted;
  std::string const root = resolvedRoot();
  if (root.empty()) return refused("the served folder does not exist");
  std::string const resolved = resolveExisting(local);
  if (resolved.empty()) return refused("the path holds a link that does not resolve or a folder that cannot be read");
  if (!below(resolved, root)) return refused("the path leads outside the served folder");
  return ServedPath{resolved, std::string()};
}

bool isServedPath(char const* localPath) {
  if (!localPath) return false;
  std::string const root = resolvedRoot();
  std::string const resolved = resolveExisting(localPath);
  return !root.empty() && !resolved.empty() && below(resolved, root);
}

namespace {

// The paths of a movie's media files, the movie's own first (none when
// nothing is open); false when they cannot all be named. The questions
// store their own answers as the movie's last error: the client still
// finds the one its call left.
bool mediaPaths(VxMovie& movie, std::vector<std::string>& paths) {
  MovieImpl* impl = movie.getImpl();
  VxMovieErr const lastCode = impl->getLastErrorCode();
  std::string const lastText = impl->getLastErrorText() ? impl->getLastErrorText() : "";
  bool named = true;
  if (movie.isOpen()) {
    VxMovieInfo info;
    std::memset(&info, 0, sizeof info);
    named = movie.getMovieInfo(info) == vxMovieErrOk;
    for (uint32_t i = 0; named && i < info.numMedia; ++i) {
      unsigned long long const id = movie.getMediaId(static_cast<int>(i));
      char const* path = id ? movie.getPath(id) : nullptr;
      named = path != nullptr;
      if (named) paths.push_back(path);
    }
  }
  impl->setLastError(lastCode);
  impl->setLastErrorTextOnly(lastText.c_str());
  return named;
}

}  // namespace

bool movieFilesServed(VxMovieHandle handle) {
  VxMovie* movie = VxMovie::castFrom(handle);
  std::vector<std::string> paths;
  if (!movie) return true;
  if (!mediaPaths(*movie, paths)) return false;
  for (std::string const& p : paths)
    if (!isServedPath(p.c_str())) return false;
  return true;
}

bool replaceableServedPath(std::string const& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return true;
  VxMovie old;
  if (old.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, static_cast<ZiRozidFileType>(0), nullptr) !=
      vxMovieErrOk)
    return true;
  bool const served = movieFilesServed(&old);
  old.close();
  return served;
}
