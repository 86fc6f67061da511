// The POSIX back end: the file and directory descriptors, their primitive
// tables, and the path operations on local files.
#include "bufferio/bufferioposix.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bufferio/bufferiobackends.h"
#include "bufferio/bufferioknobs.h"
#include "fileio/basicfileio.h"
#include "fileio/fileiodebug.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"
#include "foundation/messages.h"

BufferedIOSimplePrimitives BufferedIOPosixInit::s_primitives = {
    false, false, &BufferedIOPosixInit::open, &::close, &BufferedIOPosixInit::pread, nullptr,
    &BufferedIOPosixInit::pwrite, nullptr, &::fsync, &BufferedIOPosixInit::ftruncate, &BufferedIOPosixInit::sGetInfo,
    &BufferedIOPosixInit::preadv, &BufferedIOPosixInit::pwritev, &BufferedIOPosixInit::preadvAtHand,
    &BufferedIOPosixInit::readAhead, &BufferedIOPosixInit::writeBehind,
};

DirectoryIOSimplePrimitives DirectoryIOPosixInit::s_primitives = {
    &DirectoryIOPosixInit::opendir,
    &DirectoryIOPosixInit::readdir,
    &DirectoryIOPosixInit::closedir,
};

namespace {

constexpr size_t kAbsolutePathSize = 512;
// A name exists already: tries of an exclusive creation before giving up.
constexpr int kCreateTries = 4;

AutoPtr<char> posixShown(char const* path) { return PathParser::masked(path ? path : "(null)"); }

long long micros(struct timespec const& t) { return t.tv_sec * 1000000LL + t.tv_nsec / 1000; }

// User-data side files are named "<path>.<key>.fsud" (and written through
// a temporary name beside them).
bool isSideFile(std::string const& part) {
  size_t slash = part.rfind('/');
  return part.find(".fsud", slash == std::string::npos ? 0 : slash) != std::string::npos;
}

// Whether the path's folder is one where anybody may make names (world
// writable, sticky, like "/tmp/"): a link found there may have been planted.
bool inSharedFolder(std::string const& part) {
  size_t slash = part.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : part.substr(0, slash);
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH);
}

// Creates a file that does not exist yet, exclusively and without
// following a symbolic link at its name. An existing file is opened as it
// is (without O_CREAT, so a dangling link is never followed to make its
// target), except that in a shared folder a link at the name is not
// followed either (the file could be anybody's, reached through a name
// another user predicted); an existing side file is removed and made anew.
int openCreating(std::string const& part, int flags, int mode) {
  for (int i = 0; i < kCreateTries; ++i) {
    int fd = ::open(part.c_str(), flags | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (isSideFile(part)) {
      if (::unlink(part.c_str()) != 0 && errno != ENOENT) return -1;
      continue;
    }
    int noFollow = inSharedFolder(part) ? O_NOFOLLOW : 0;
    fd = ::open(part.c_str(), (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC | noFollow, mode);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  return -1;
}

}  // namespace

bool posixPathPart(char const* path, std::string& out) {
  if (!path) return false;
  PathParser p(path);
  char const* proto = p.getProtocol();
  if (!proto) {
    out = path;
    return true;
  }
  char const* host = p.getHost();
  if (strcmp(proto, "file") != 0 || (host && *host) || p.getPort() || p.getUser() || p.getPassword()) return false;
  out = "/";
  out += p.getPath(false);
  return true;
}

bool isValidFilenamePosix(char const* path) {
  if (!path) return false;
  // A plain path is this back end's; of the URLs only "file" ones may be.
  char const* colon = strchr(path, ':');
  if (!colon || colon[1] != '/' || colon[2] != '/') return true;
  if (!isUrlOf(path, "file")) return false;
  std::string part;
  return posixPathPart(path, part);
}

bool isUrlOf(char const* path, char const* protocol) {
  if (!path || !protocol) return false;
  size_t const n = strlen(protocol);
  return strncmp(path, protocol, n) == 0 && path[n] == ':' && path[n + 1] == '/' && path[n + 2] == '/';
}

char const* getTypePosix() { return "posix-native"; }

char const* filePartPosix(char const* path) {
  if (!path) return path;
  for (size_t i = strlen(path); i-- > 1;)
    if (path[i] == '/' || path[i] == '\\') return path + i + 1;
  return path;
}

void _posixInit() {}

// ---- BufferedIOPosixInit ----------------------------------------------------------------------------

BufferedIOPosixInit* BufferedIOPosixInit::singleton() {
  static BufferedIOPosixInit* s_slot = nullptr;
  return newSingleton(s_slot);
}

BufferedIOPosixInit::BufferedIOPosixInit()
    : signals("BufferedIOPosixInit", *this, &BufferedIOPosixInit::initCb, nullptr, nullptr, nullptr, nullptr, 15) {
  initCb();
}

bool BufferedIOPosixInit::initCb() {
  BufferedIORegistry::instance().registerBio(this, BufferedIO::cachePolicyDefault);
  return true;
}

BufferedIO* BufferedIOPosixInit::create(BufferedIORegistry& registry, BufferTypes::BioInstance instance,
                                        BufferedIO::CachePolicy policy) {
  return new BufferedIOSimple(&s_primitives, registry, instance, policy);
}

int BufferedIOPosixInit::open(char const* path, int flags, int mode) {
  errno = 0;
  std::string part;
  if (!posixPathPart(path, part)) {
    errno = EINVAL;
    return -1;
  }
  if (!(flags & (O_CREAT | O_TRUNC))) {
    struct stat st;
    if (::stat(part.c_str(), &st) != 0) {
      int err = errno;
      if (bufferIoDebug.on(bioDbgError))
        errorMsg("BufferedIOPosixInit::open(%s) failed (%s)\n", posixShown(path).get(), BasicFileIO::getErrorName(err));
      errno = err;
      return -1;
    }
    if (S_ISDIR(st.st_mode)) {
      if (bufferIoDebug.on(bioDbgError))
        errorMsg("BufferedIOPosixInit::open(%s) failed (is a directory)\n", posixShown(path).get());
      errno = EISDIR;
      return -1;
    }
  }
  if (flags & O_CREAT) return openCreating(part, flags, mode);
  // A side file is never read or written through a link at its name.
  return ::open(part.c_str(), flags | O_CLOEXEC | (isSideFile(part) ? O_NOFOLLOW : 0), mode);
}

// errno is 0 after a call that did not fail, as with the other calls; the
// system leaves it alone on success, so it is cleared after the call, which
// then keeps none of its arguments across the clearing (every synchronous
// read of a stream comes here).
long BufferedIOPosixInit::pread(int fd, void* buf, size_t n, unsigned long long offset) {
  long const got = ::pread(fd, buf, n, static_cast<off_t>(offset));
  if (got >= 0) errno = 0;
  return got;
}

long BufferedIOPosixInit::pwrite(int fd, void const* buf, size_t n, unsigned long long offset) {
  errno = 0;
  return ::pwrite(fd, buf, n, static_cast<off_t>(offset));
}

long BufferedIOPosixInit::preadv(int fd, struct iovec const* iov, int n, unsigned long long offset) {
  errno = 0;
  return ::preadv(fd, iov, n, static_cast<off_t>(offset));
}

long BufferedIOPosixInit::pwritev(int fd, struct iovec const* iov, int n, unsigned long long offset) {
  errno = 0;
  return ::pwritev(fd, iov, n, static_cast<off_t>(offset));
}

// Only what the page cache holds: the read returns what it has (possibly
// nothing, EAGAIN) instead of waiting for the disk.
long BufferedIOPosixInit::preadvAtHand(int fd, struct iovec const* iov, int n, unsigned long long offset) {
  errno = 0;
  return ::preadv2(fd, iov, n, static_cast<off_t>(offset), RWF_NOWAIT);
}

// The kernel's own read-ahead of the range: the pages are read
// asynchronously into the page cache, where the reads that follow find them.
int BufferedIOPosixInit::readAhead(int fd, unsigned long long offset, unsigned long long n) {
  errno = 0;
  int err = ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(n), POSIX_FADV_WILLNEED);
  if (err) errno = err;
  return err ? -1 : 0;
}

// The kernel starts writing the range's dirty pages out and returns; a
// full device queue may hold it until there is room, which paces the
// worker that wrote them to the disk's speed.
int BufferedIOPosixInit::writeBehind(int fd, unsigned long long offset, unsigned long long n) {
  errno = 0;
  return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
}

int BufferedIOPosixInit::ftruncate(int fd, unsigned long long size) {
  errno = 0;
  return ::ftruncate(fd, static_cast<off_t>(size));
}

bool BufferedIOPosixInit::sGetInfo(char const* path, BasicIOTypes::Info& info) {
  return singleton()->getInfo(path, OsPathId(0), info);
}

// Times carry microseconds, so that a file changed twice within a second
// gets two versions.
bool BufferedIOPosixInit::getInfo(char const* path, OsPathId, BasicIOTypes::Info& info) {
  errno = 0;
  std::string part;
  struct stat st;
  if (!posixPathPart(path, part) || ::stat(part.c_str(), &st) != 0) return false;
  info.size = st.st_size;
  info.modTime = micros(st.st_mtim);
  info.createTime = micros(st.st_ctim);
  info.version = static_cast<uint64_t>(info.modTime + info.size);
  info.readOnly = (st.st_mode & S_IWUSR) == 0;
  info.type = S_ISDIR(st.st_mode) ? BasicIOTypes::directoryType : BasicIOTypes::fileType;
  info.exists = true;
  return true;
}

bool BufferedIOPosixInit::remove(char const* path, OsPathId, int* err) {
  errno = 0;
  std::string part;
  bool ok = posixPathPart(path, part) && ::unlink(part.c_str()) >= 0;
  int e = ok ? 0 : (errno ? errno : EINVAL);
  if (fileioDebug.on(fioDbgMisc))
    debugMsg("BufferedIOPosixInit::remove(%s)==>%s\n", posixShown(path).get(), BasicFileIO::getErrorName(e));
  if (!ok && e != ENOENT && e != ENOTDIR && err) *err = e;
  errno = e;
  return ok;
}

bool BufferedIOPosixInit::rename(char const* path, OsPathId, char const* newPath, int* err) {
  errno = 0;
  std::string from, to;
  bool ok = posixPathPart(path, from) && posixPathPart(newPath, to) && ::rename(from.c_str(), to.c_str()) == 0;
  if (!ok && err) *err = errno ? errno : EINVAL;
  return ok;
}

bool BufferedIOPosixInit::exists(char const* path) {
  if (!path || !*path) return false;
  std::string part;
  struct stat st;
  return posixPathPart(path, part) && ::stat(part.c_str(), &st) == 0;
}

// The directory part is resolved with realpath, never by changing the
// process's working directory; the answer lives in a buffer of the calling
// thread.
char const* BufferedIOPosixInit::getAbsolutePath(char const* path) {
  std::string part;
  if (!path || !posixPathPart(path, part) || part.empty() || part[0] == '/') return path;
  size_t slash = part.rfind('/');
  std::string dir = slash == std::string::npos ? "." : part.substr(0, slash);
  std::string last = slash == std::string::npos ? part : part.substr(slash + 1);
  if (dir.empty()) dir = "/";
  char resolved[PATH_MAX];
  if (!::realpath(dir.c_str(), resolved)) return path;
  thread_local char answer[kAbsolutePathSize];
  bool root = strcmp(resolved, "/") == 0;
  int n = snprintf(answer, sizeof answer, "%s%s%s", resolved, root ? "" : "/", last.c_str());
  if (n < 0 || static_cast<size_t>(n) >= sizeof answer) return path;
  return answer;
}

bool BufferedIOPosixInit::setProtection(bool readOnly, char const* path, OsPathId) {
  errno = 0;
  std::string part;
  struct stat st;
  char const* want = readOnly ? "ro" : "rw";
  if (!posixPathPart(path, part) || ::stat(part.c_str(), &st) != 0) {
    errorMsg("BufferedIOPosixInit::setProtection(%s, %s) failed (%s)\n", posixShown(path).get(), want,
             BasicFileIO::getErrorName(errno ? errno : EINVAL));
    return false;
  }
  bool isReadOnly = (st.st_mode & S_IWUSR) == 0;
  if (isReadOnly != readOnly && ::chmod(part.c_str(), (st.st_mode & 07777) ^ S_IWUSR) != 0) {
    errorMsg("BufferedIOPosixInit::setProtection(%s, %s) failed (%s)\n", posixShown(path).get(), want,
             BasicFileIO::getErrorName(errno));
    return false;
  }
  if (fileioDebug.on(fioDbgMisc))
    debugMsg("BufferedIOPosixInit::setProtection(%s, %s)==>%s\n", posixShown(path).get(), want,
             BasicFileIO::getErrorName(errno));
  return true;
}

bool BufferedIOPosixInit::getProtection(bool& readOnly, char const* path, OsPathId) {
  errno = 0;
  std::string part;
  struct stat st;
  if (!posixPathPart(path, part) || ::stat(part.c_str(), &st) != 0) {
    errorMsg("BufferedIOPosixInit::getProtection(%s) failed (%s)\n", posixShown(path).get(),
             BasicFileIO::getErrorName(errno ? errno : EINVAL));
    return false;
  }
  readOnly = (st.st_mode & S_IWUSR) == 0;
  if (fileioDebug.on(fioDbgMisc))
    debugMsg("BufferedIOPosixInit::getProtection(%s)==>%s\n", posixShown(path).get(), readOnly ? "ro" : "rw");
  return true;
}

// ---- DirectoryIOPosixInit ---------------------------------------------------------------------------

DirectoryIOPosixInit* DirectoryIOPosixInit::singleton() {
  static DirectoryIOPosixInit* s_slot = nullptr;
  return newSingleton(s_slot);
}

DirectoryIOPosixInit::DirectoryIOPosixInit() : shuttingDown(false), watchActive(false), signals(nullptr) {
  DirectoryIORegistry::instance().registerDio(this);
  signals = new Subsystem::Signals<DirectoryIOPosixInit>(
      "DirectoryIOPosixInit", *this, &DirectoryIOPosixInit::initCb, &DirectoryIOPosixInit::signalShutdownCb,
      &DirectoryIOPosixInit::checkFinishedCb, &DirectoryIOPosixInit::stopThreadsCb, nullptr, 50);
  signals->markCheckExact();
}

DirectoryIO* DirectoryIOPosixInit::create() { return new DirectoryIOSimple(&s_primitives); }

bool DirectoryIOPosixInit::mkdir(char const* path) {
  errno = 0;
  std::string part;
  return posixPathPart(path, part) && ::mkdir(part.c_str(), 0777) == 0;
}

bool DirectoryIOPosixInit::rmdir(char const* path, int* err) {
  errno = 0;
  std::string part;
  bool ok = posixPathPart(path, part) && ::rmdir(part.c_str()) >= 0;
  int e = ok ? 0 : (errno ? errno : EINVAL);
  if (fileioDebug.on(fioDbgRemove))
    debugMsg("DIOPosix::rmdir(%s)==>%s\n", posixShown(path).get(), BasicFileIO::getErrorName(e));
  if (!ok && err) *err = e;
  return ok;
}

// The space of the file system that holds the path ("file" URLs included).
unsigned long long DirectoryIOPosixInit::getTotalSpace(char const* path) {
  errno = 0;
  std::string part;
  struct statvfs vfs;
  if (!posixPathPart(path, part) || ::statvfs(part.c_str(), &vfs) != 0) return 0;
  return static_cast<unsigned long long>(vfs.f_blocks) * vfs.f_bsize;
}

unsigned long long DirectoryIOPosixInit::getAvailableSpace(char const* path) {
  errno = 0;
  std::string part;
  struct statvfs vfs;
  if (!posixPathPart(path, part) || ::statvfs(part.c_str(), &vfs) != 0) return 0;
  if (vfs.f_flag & ST_RDONLY) return 0;
  return static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_bsize;
}

long DirectoryIOPosixInit::opendir(char const* path) {
  errno = 0;
  std::string part;
  if (!posixPathPart(path, part)) return 0;
  return reinterpret_cast<long>(::opendir(part.c_str()));
}

// readdir on the object's own directory stream; names are always
// terminated within size bytes.
bool DirectoryIOPosixInit::readdir(long handle, char* name, size_t size) {
  DIR* dir = reinterpret_cast<DIR*>(handle);
  if (!dir || !name || size == 0) return false;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      if (errno == ENOENT) errno = 0;
      return false;
    }
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    snprintf(name, size, "%s", e->d_name);
    return true;
  }
}

int DirectoryIOPosixInit::closedir(long handle) {
  errno = 0;
  DIR* dir = reinterpret_cast<DIR*>(handle);
  return dir ? ::closedir(dir) : -1;
}

bool DirectoryIOPosixInit::initCb() {
  shuttingDown.store(false);
  return true;
}

bool DirectoryIOPosixInit::signalShutdownCb() {
  shuttingDown.store(true);
  return true;
}

bool DirectoryIOPosixInit::checkFinishedCb(bool) { return !watchActive.load(); }

bool DirectoryIOPosixInit::stopThreadsCb() {
  while (watchActive.load()) waitMsec(1);
  return true;
}

// ---- Start-up -------------------------------------------------------------------------------------------

namespace {
struct PosixStartup {
  PosixStartup() {
    BufferedIOPosixInit::singleton();
    DirectoryIOPosixInit::singleton();
  }
} const s_posixStartup;
}  // namespace
