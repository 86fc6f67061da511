// The AS-02 bundle directory: its listing, the write protection of its files
// and its removal.
//
// Every walk examines the entries of a directory without following symbolic
// links: each subdirectory is opened relative to its parent's open
// descriptor with O_NOFOLLOW, entries are inspected with fstatat
// (AT_SYMLINK_NOFOLLOW), protected with fchmodat (AT_SYMLINK_NOFOLLOW) and
// removed with unlinkat relative to the open directory. A link is therefore
// listed as what it is (never a directory), is never descended through, is
// removed as a link and never has the protection of its target changed. The
// "extra" folder receives side-band files copied from elsewhere, so a link
// in it may point at anything on the system; none of that may be touched.
// Only the bundle path itself, which the caller chose, is opened as given.
#include "mxf/bundle/mxfbundle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bufferio/bufferioposix.h"
#include "bufferio/fsdirectoryio.h"
#include "bufferio/fsfileio.h"
#include "fileio/ospathid.h"
#include "fileio/ospathset.h"
#include "fileio/pathparser.h"
#include "foundation/autorefptr.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/media/mxfmediafile.h"

namespace mxfbundle_detail {

constexpr char kCheckFile[] = "mxfbundle";

OpResult failure(int code, char const* where, unsigned line, char const* text = nullptr) {
  return OpResult(OpResult::ErrorType, code, mxfOpSubsystem, OpCodeLocation(kCheckFile, where, line), text);
}

// The child's full path: the directory's path with the entry's name
// appended, rendered as the library renders paths.
std::string childPath(std::string const& dir, char const* name) {
  PathParser p(dir.c_str());
  p += name;
  char const* text = p.getPath(true);
  return text ? text : "";
}

// What an entry is, seen without following a link.
enum class Kind { directory, link, other };

struct Entry {
  std::string name;
  Kind kind = Kind::other;
  bool statOk = false;
  struct stat st {};
};

// One open directory, read entry by entry; closed when it goes.
class OpenDir {
public:
  // The bundle directory itself is opened by the path the caller gave; every
  // directory below it relative to its parent and never through a link.
  OpenDir(int parentFd, char const* name, bool followLink) {
    if (!name) return;
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    int fd = -1;
    if (parentFd == AT_FDCWD) {
      std::string part;
      if (!posixPathPart(name, part) || part.empty()) return;
      fd = ::openat(AT_FDCWD, part.c_str(), flags);
    } else {
      fd = ::openat(parentFd, name, flags);
    }
    if (fd < 0) return;
    dir_ = ::fdopendir(fd);
    if (!dir_) ::close(fd);
  }
  ~OpenDir() { close(); }
  OpenDir(OpenDir const&) = delete;
  OpenDir& operator=(OpenDir const&) = delete;

  bool isOpen() const { return dir_ != nullptr; }
  int fd() const { return dir_ ? ::dirfd(dir_) : -1; }
  void close() {
    if (dir_) ::closedir(dir_);
    dir_ = nullptr;
  }

  // The next entry in the order the directory yields them; "." and ".." are
  // skipped. False after the last entry (or on a read error).
  bool next(Entry& e) {
    if (!dir_) return false;
    for (;;) {
      errno = 0;
      struct dirent* d = ::readdir(dir_);
      if (!d) return false;
      char const* n = d->d_name;
      if (!n[0]) return false;
      if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0) continue;
      e.name = n;
      e.statOk = ::fstatat(::dirfd(dir_), n, &e.st, AT_SYMLINK_NOFOLLOW) == 0;
      if (!e.statOk) e.kind = Kind::other;
      else if (S_ISDIR(e.st.st_mode)) e.kind = Kind::directory;
      else if (S_ISLNK(e.st.st_mode)) e.kind = Kind::link;
      else e.kind = Kind::other;
      return true;
    }
  }

private:
  DIR* dir_ = nullptr;
};

bool isReadOnly(Entry const& e) { return e.statOk && (e.st.st_mode & S_IWUSR) == 0; }

// Sets or clears the owner's write permission of an entry that is not a
// link, without following a link should one have taken its place.
bool setFileProtection(int dirFd, Entry const& e, bool protect) {
  if (!e.statOk) return false;
  if ((isReadOnly(e)) == protect) return true;
  mode_t mode = (e.st.st_mode & 07777) ^ S_IWUSR;
  if (::fchmodat(dirFd, e.name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if ((errno != EOPNOTSUPP && errno != ENOTSUP) || !S_ISREG(e.st.st_mode)) return false;
  // Without /proc the C library cannot change a mode without following a
  // link; open the file itself (never through a link), make sure it is the
  // one examined, and change it through the descriptor.
  int fd = ::openat(dirFd, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat now;
  bool ok = ::fstat(fd, &now) == 0 && now.st_dev == e.st.st_dev && now.st_ino == e.st.st_ino &&
            ::fchmod(fd, mode) == 0;
  ::close(fd);
  return ok;
}

// Tells the library's path bookkeeping that a path is gone, as its own
// removal calls do.
void forgetRemovedPath(std::string const& path) {
  AutoReleasePtr<OsPathPair> p(OsPathSet::getRef().find(path.c_str()));
  if (p.get()) OsPathIdAlloc::getRef().remove(p->getCurrentId());
  OsPathSet::getRef().updateRemove(path.c_str());
}

}  // namespace mxfbundle_detail

// ---- MxfBundleEntry ----

MxfBundleEntry::MxfBundleEntry(char const* path, bool readOnly) : path_(path ? path : ""), readOnly_(readOnly) {}
MxfBundleEntry::~MxfBundleEntry() = default;

// ---- MxfBundle ----

MxfBundle::MxfBundle(char const* path) : path_(path ? path : ""), valid_(true) {
  if (!hasRequiredXmlFiles()) {
    valid_ = false;
    return;
  }
  updateFileList();
}

bool MxfBundle::hasRequiredXmlFiles() {
  using namespace mxfbundle_detail;
  // An empty path names no directory (appending a name to it would name a
  // file of the working directory).
  if (path_.empty()) return false;
  if (!FsFileIO::exists(childPath(path_, "shim.xml").c_str())) return false;
  return FsFileIO::exists(childPath(path_, "manifest.xml").c_str());
}

bool MxfBundle::updateFileList() { return getDirectoryList(path_.c_str(), 0, maxDepth); }

bool MxfBundle::getDirectoryList(char const* dir, int depth, int maxDepth) {
  using namespace mxfbundle_detail;
  if (!logIfFalse(dir != nullptr, "MxfBundle::getDirectoryList", kCheckFile, __LINE__)) return false;
  return listTree(AT_FDCWD, dir, dir, depth, maxDepth);
}

bool MxfBundle::listTree(int parentFd, char const* name, std::string const& dir, int depth, int maxDepth) {
  using namespace mxfbundle_detail;
  if (depth > maxDepth) {
    valid_ = false;
    return true;
  }
  OpenDir d(parentFd, name, parentFd == AT_FDCWD);
  Entry e;
  while (d.next(e)) {
    std::string child = childPath(dir, e.name.c_str());
    files_.emplace_back(child.c_str(), isReadOnly(e));
    if (e.kind != Kind::directory) continue;
    if (!listTree(d.fd(), e.name.c_str(), child, depth + 1, maxDepth)) {
      logIfFalse(false, "MxfBundle::getDirectoryList", kCheckFile, __LINE__);
      return false;
    }
  }
  return true;
}

OpResult MxfBundle::setProtection(bool protect) {
  using namespace mxfbundle_detail;
  if (path_.empty()) return failure(MediaCoreOpSubsystem::internalError, "MxfBundle::setProtection", __LINE__);
  return setProtection(protect, path_.c_str(), 0, maxDepth);
}

OpResult MxfBundle::setProtection(bool protect, char const* dir, int depth, int maxDepth) {
  using namespace mxfbundle_detail;
  if (!dir) return failure(MediaCoreOpSubsystem::internalError, "MxfBundle::setProtection", __LINE__);
  return protectTree(protect, AT_FDCWD, dir, dir, depth, maxDepth);
}

OpResult MxfBundle::protectTree(bool protect, int parentFd, char const* name, std::string const& dir, int depth,
                                int maxDepth) {
  using namespace mxfbundle_detail;
  if (depth > maxDepth) return OpResult();
  OpenDir d(parentFd, name, parentFd == AT_FDCWD);
  Entry e;
  while (d.next(e)) {
    if (e.kind == Kind::directory) {
      OpResult r = protectTree(protect, d.fd(), e.name.c_str(), childPath(dir, e.name.c_str()), depth + 1, maxDepth);
      if (r.failure()) {
        r.deliverNote(false);
        return r;
      }
    } else if (e.kind == Kind::link) {
      // A link is not a file of the bundle: its target keeps its mode.
      continue;
    } else if (!setFileProtection(d.fd(), e, protect)) {
      return failure(MediaCoreOpSubsystem::unknownError, "MxfBundle::setProtection", __LINE__);
    }
  }
  return OpResult();
}

OpResult MxfBundle::removeBundle() {
  using namespace mxfbundle_detail;
  if (path_.empty()) return failure(MediaCoreOpSubsystem::internalError, "MxfBundle::removeBundle", __LINE__);
  return removeDirectory(path_.c_str(), 0, maxDepth);
}

OpResult MxfBundle::removeDirectory(char const* dir, int depth, int maxDepth) {
  using namespace mxfbundle_detail;
  if (!dir) return failure(MediaCoreOpSubsystem::internalError, "MxfBundle::removeDirectory", __LINE__);
  return removeTree(AT_FDCWD, dir, dir, depth, maxDepth);
}

OpResult MxfBundle::removeTree(int parentFd, char const* name, std::string const& dir, int depth, int maxDepth) {
  using namespace mxfbundle_detail;
  if (depth > maxDepth)
    return failure(MediaCoreOpSubsystem::operationUnsupported, "MxfBundle::removeDirectory", __LINE__);
  OpenDir d(parentFd, name, parentFd == AT_FDCWD);
  // Files (links included) are removed after the walk, the last one read
  // first; subdirectories as soon as they are met.
  std::vector<std::string> files;
  Entry e;
  while (d.next(e)) {
    if (e.kind == Kind::directory) {
      OpResult r = removeTree(d.fd(), e.name.c_str(), childPath(dir, e.name.c_str()), depth + 1, maxDepth);
      if (r.failure()) return r;
    } else {
      files.push_back(e.name);
    }
  }
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    std::string path = childPath(dir, it->c_str());
    if (::unlinkat(d.fd(), it->c_str(), 0) != 0)
      return failure(MediaCoreOpSubsystem::unknownError, "MxfBundle::removeDirectory", __LINE__,
                     FormatStr("cannot remove %s", PathParser::masked(path.c_str()).get()).get());
    forgetRemovedPath(path);
  }
  d.close();
  bool removed;
  if (parentFd == AT_FDCWD) {
    int err = 0;
    removed = FsDirectoryIO::rmdir(dir.c_str(), &err);
  } else {
    removed = ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
    if (removed) forgetRemovedPath(dir);
  }
  if (!removed)
    return failure(MediaCoreOpSubsystem::unknownError, "MxfBundle::removeDirectory", __LINE__,
                   FormatStr("cannot remove %s", PathParser::masked(dir.c_str()).get()).get());
  return OpResult();
}
