// Test support: the stand-in buffered I/O layer over plain POSIX calls.
#include "bufferio/rwbuffer.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include "fileio/fsfileio.h"
#include "fileio/ospathset.h"
#include "fileio/pathparser.h"
#include "foundation/messages.h"

namespace {
// The part of a path the POSIX back end works on; false when the path
// belongs to no back end here (another scheme, or a "file" URL naming a
// host, port, user or password).
bool posixPart(char const* path, std::string& out) {
  if (!path || !*path) return false;
  PathParser p(path);
  if (p.getProtocol() &&
      (strcmp(p.getProtocol(), "file") != 0 || p.getHost() || p.getPort() || p.getUser() || p.getPassword()))
    return false;
  out = p.getProtocol() ? std::string("/") + p.getPath(false) : std::string(path);
  return true;
}

long long micros(struct timespec const& t) { return t.tv_sec * 1000000LL + t.tv_nsec / 1000; }

void fillInfo(struct stat const& st, BasicIOTypes::Info& info) {
  info.exists = true;
  info.size = st.st_size;
  info.modTime = micros(st.st_mtim);
  info.createTime = micros(st.st_ctim);
  info.version = static_cast<uint64_t>(info.modTime + info.size);
  info.readOnly = (st.st_mode & S_IWUSR) == 0;
  info.type = S_ISDIR(st.st_mode) ? BasicIOTypes::directoryType : BasicIOTypes::fileType;
}

char const* udKeyName(BasicIOTypes::UdKey key) {
  switch (key) {
    case BasicIOTypes::udInf: return "inf";
    case BasicIOTypes::udRec: return "rec";
    case BasicIOTypes::udAti: return "ati";
  }
  return "unk";
}

bool flipProtection(char const* part, bool readOnly) {
  struct stat st;
  if (stat(part, &st) != 0) return false;
  bool isReadOnly = (st.st_mode & S_IWUSR) == 0;
  if (isReadOnly == readOnly) return true;
  return chmod(part, (st.st_mode & 07777) ^ S_IWUSR) == 0;
}
}  // namespace

// ---- BufferedIO --------------------------------------------------------------

BufferedIO::BufferedIO(std::string path, OsPathId id, int fd, BasicIOTypes::Mode mode, BasicIOTypes::SizeAdvice a)
    : path(std::move(path)), id(id), fd(fd), mode(mode), sizeAdvice(a) {
  summary.opens = 1;
}

BufferedIO::~BufferedIO() {
  if (fd >= 0) ::close(fd);
}

int BufferedIO::preserve() { return ++refs; }

int BufferedIO::release() {
  BufferedIORegistry& registry = BufferedIORegistry::instance();
  std::lock_guard<std::mutex> guard(registry.mutex);
  int n = --refs;
  if (n > 0) return n;
  registry.released(*this);
  delete this;
  return 0;
}

void BufferedIO::count(bool isRead, long long bytes) {
  std::lock_guard<std::mutex> guard(statsMutex);
  for (BasicIOTypes::IoOpSummary::Ops* ops : {&summary.user, &summary.os}) {
    if (isRead) {
      ++ops->reads;
      ops->readBytes += bytes > 0 ? bytes : 0;
    } else {
      ++ops->writes;
      ops->writeBytes += bytes > 0 ? bytes : 0;
    }
  }
}

int BufferedIO::read(unsigned long long offset, void* buf, int n) {
  if (n < 0 || (!buf && n > 0)) return -1;
  ssize_t got;
  do got = ::pread(fd, buf, static_cast<size_t>(n), static_cast<off_t>(offset));
  while (got < 0 && errno == EINTR);
  count(true, got);
  return static_cast<int>(got);
}

bool BufferedIO::read(BasicIOTypes::ReadReq const& req) {
  if (!req.hook) return false;
  vendrix_OBUF* ob = obufAllocate(req.allocId, static_cast<int>(req.size));
  if (!ob) {
    req.hook->callCb(BasicIOTypes::ReadNotify(req.tag, ENOMEM));
    return true;
  }
  int runs = obufSegmentCount(ob);
  std::vector<vendrix_obufPair_t> pairs(runs > 0 ? runs : 1);
  int filled = obufTranslateHost(ob, pairs.data(), static_cast<int>(pairs.size()));
  unsigned long long at = req.offset;
  for (int i = 0; i < filled; ++i) {
    int got = read(at, reinterpret_cast<void*>(pairs[i].addr), static_cast<int>(pairs[i].length));
    if (got != static_cast<int>(pairs[i].length)) {
      obufFree(ob);
      req.hook->callCb(BasicIOTypes::ReadNotify(req.tag, got < 0 ? errno : EIO));
      return true;
    }
    at += got;
  }
  req.hook->callCb(BasicIOTypes::ReadNotify(ob, req.tag));
  return true;
}

bool BufferedIO::write(unsigned long long offset, void const* buf, int n) {
  if (n < 0 || (!buf && n > 0) || mode == BasicIOTypes::ro) return false;
  char const* p = static_cast<char const*>(buf);
  long long left = n;
  while (left > 0) {
    ssize_t put = ::pwrite(fd, p, static_cast<size_t>(left), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    offset += put;
    left -= put;
  }
  count(false, n);
  return true;
}

bool BufferedIO::write(unsigned long long offset, vendrix_OBUF* ob) {
  int runs = obufSegmentCount(ob);
  bool ok = runs > 0 || obufSize(ob) == 0;
  std::vector<vendrix_obufPair_t> pairs(runs > 0 ? runs : 1);
  int filled = runs > 0 ? obufTranslateHost(ob, pairs.data(), runs) : 0;
  for (int i = 0; ok && i < filled; ++i) {
    ok = write(offset, reinterpret_cast<void const*>(pairs[i].addr), static_cast<int>(pairs[i].length));
    offset += pairs[i].length;
  }
  obufFree(ob);
  return ok;
}

bool BufferedIO::writeFrom(OsFileRec src, unsigned long long srcOffset, unsigned long long dstOffset, int n) {
  if (src < 0 || n < 0) return false;
  std::vector<char> buf(65536);
  while (n > 0) {
    int step = n < static_cast<int>(buf.size()) ? n : static_cast<int>(buf.size());
    ssize_t got = ::pread(static_cast<int>(src), buf.data(), step, static_cast<off_t>(srcOffset));
    if (got <= 0 || !write(dstOffset, buf.data(), static_cast<int>(got))) return false;
    srcOffset += got;
    dstOffset += got;
    n -= static_cast<int>(got);
  }
  return true;
}

bool BufferedIO::validateWriteFromSrc(OsFileRec src) { return src >= 0; }

int BufferedIO::flush(FlushType) { return ::fsync(fd) == 0 ? 0 : -1; }

void BufferedIO::flush(BasicIOTypes::FlushReq const& req) {
  int err = ::fsync(fd) == 0 ? 0 : errno;
  if (req.hook) req.hook->callCb(BasicIOTypes::FlushNotify(id, req.tag, err));
}

int BufferedIO::purge(bool) { return 0; }
void BufferedIO::flushFsCache() { ::fsync(fd); }
bool BufferedIO::truncate(unsigned long long size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }
bool BufferedIO::ping(unsigned long long, unsigned, bool) { return false; }

long long BufferedIO::size() {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

BasicIOTypes::Info BufferedIO::getInfo() {
  BasicIOTypes::Info info(sizeAdvice);
  struct stat st;
  if (::fstat(fd, &st) == 0) fillInfo(st, info);
  info.id = id;
  info.openForWrite = mode != BasicIOTypes::ro;
  return info;
}

BasicIOTypes::IoOpSummary BufferedIO::getIoOpSummary() {
  std::lock_guard<std::mutex> guard(statsMutex);
  return summary;
}

BasicIOTypes::SizeAdvice BufferedIO::advise(BasicIOTypes::SizeAdvice a) {
  sizeAdvice = a;
  return a;
}

bool BufferedIO::setProtection(bool p) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (((st.st_mode & S_IWUSR) == 0) == p) return true;
  return ::fchmod(fd, (st.st_mode & 07777) ^ S_IWUSR) == 0;
}

bool BufferedIO::getProtection(bool& p) const {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  p = (st.st_mode & S_IWUSR) == 0;
  return true;
}

// ---- BufferedIORegistry -----------------------------------------------------------

BufferedIORegistry& BufferedIORegistry::instance() {
  static BufferedIORegistry* registry = new BufferedIORegistry();
  return *registry;
}

void BufferedIORegistry::released(BufferedIO& bio) {
  auto it = writers.find(bio.id);
  if (it != writers.end() && it->second == &bio) writers.erase(it);
}

BufferedIO* BufferedIORegistry::openPath(std::string const& path, OsPathId id, BasicIOTypes::Mode mode,
                                         BasicIOTypes::SizeAdvice size) {
  std::string part;
  if (!posixPart(path.c_str(), part)) return nullptr;
  int flags = mode == BasicIOTypes::cr ? O_RDWR | O_CREAT | O_TRUNC : mode == BasicIOTypes::rw ? O_RDWR : O_RDONLY;
  if (mode != BasicIOTypes::cr) {
    struct stat st;
    if (stat(part.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
  }
  int fd = ::open(part.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  ++opens;
  return new BufferedIO(path, id, fd, mode, size);
}

BufferedIO* BufferedIORegistry::open(char const* path, BasicIOTypes::Mode mode, BasicIOTypes::SizeAdvice size,
                                     BasicIOTypes::PrioAdvice prio) {
  if (!path || !*path) return nullptr;
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().add(path));
  if (!pair.get()) return nullptr;
  if (pair->getCurrentId() != 0ull) return open(pair->getCurrentId(), mode, size, prio);
  BufferedIO* bio = openPath(path, OsPathId(0), mode, size);
  if (!bio) return nullptr;
  bio->id = OsPathSet::getRef().updateId(pair.get(), OsPathId(0));
  std::lock_guard<std::mutex> guard(mutex);
  if (mode != BasicIOTypes::ro && bio->id != 0ull && !writers.count(bio->id)) writers[bio->id] = bio;
  return bio;
}

BufferedIO* BufferedIORegistry::open(OsPathId const& id, BasicIOTypes::Mode mode, BasicIOTypes::SizeAdvice size,
                                     BasicIOTypes::PrioAdvice) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = writers.find(id);
    if (mode != BasicIOTypes::ro && it != writers.end()) {
      it->second->preserve();
      return it->second;
    }
  }
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().find(id));
  if (!pair.get()) return nullptr;
  BufferedIO* bio = openPath(pair->getCurrentPath(), id, mode, size);
  if (!bio) return nullptr;
  std::lock_guard<std::mutex> guard(mutex);
  if (mode != BasicIOTypes::ro && !writers.count(id)) writers[id] = bio;
  return bio;
}

bool BufferedIORegistry::exists(char const* path) {
  std::string part;
  struct stat st;
  return posixPart(path, part) && stat(part.c_str(), &st) == 0;
}

bool BufferedIORegistry::getInfo(char const* path, OsPathId, BasicIOTypes::Info& info) {
  std::string part;
  if (!posixPart(path, part)) return false;
  {
    std::lock_guard<std::mutex> guard(mutex);
    ++infoCalls[part];
  }
  struct stat st;
  if (stat(part.c_str(), &st) != 0) return false;
  fillInfo(st, info);
  return true;
}

unsigned BufferedIORegistry::standinInfoCount(char const* path) {
  std::lock_guard<std::mutex> guard(mutex);
  auto it = infoCalls.find(path);
  return it == infoCalls.end() ? 0 : it->second;
}

long long BufferedIORegistry::sizeOfFile(OsPathId const& id) {
  std::lock_guard<std::mutex> guard(mutex);
  auto it = writers.find(id);
  return it == writers.end() ? -1 : it->second->size();
}

bool BufferedIORegistry::remove(char const* path, OsPathId, int* err) {
  std::string part;
  if (!posixPart(path, part)) return false;
  errno = 0;
  if (::unlink(part.c_str()) == 0) return true;
  if (err && errno != ENOENT && errno != ENOTDIR) *err = errno;
  return false;
}

bool BufferedIORegistry::rename(char const* from, OsPathId, char const* to) {
  std::string a, b;
  return posixPart(from, a) && posixPart(to, b) && ::rename(a.c_str(), b.c_str()) == 0;
}

bool BufferedIORegistry::getProtection(bool& p, char const* path, OsPathId) {
  std::string part;
  struct stat st;
  if (!posixPart(path, part) || stat(part.c_str(), &st) != 0) return false;
  p = (st.st_mode & S_IWUSR) == 0;
  return true;
}

bool BufferedIORegistry::setProtection(bool p, char const* path, OsPathId) {
  std::string part;
  return posixPart(path, part) && flipProtection(part.c_str(), p);
}

bool BufferedIORegistry::getUserData(char const* path, OsPathId, BasicIOTypes::UserData& ud) {
  std::string part;
  if (!ud.data || !posixPart(path, part)) return false;
  std::string side = std::string(path) + "." + udKeyName(ud.key) + ".fsud";
  FsFileIO f("getUserData", side.c_str(), BasicIOTypes::ro);
  if (!f.open()) return false;
  int n = f.read(ud.data, static_cast<int>(ud.size));
  if (n <= 0) return false;
  ud.size = static_cast<uint32_t>(n);
  return true;
}

bool BufferedIORegistry::setUserData(char const* path, OsPathId, BasicIOTypes::UserData const& ud) {
  std::string part;
  if (!ud.data || !posixPart(path, part)) return false;
  std::string side = std::string(path) + "." + udKeyName(ud.key) + ".fsud";
  FsFileIO::remove(side.c_str());
  FsFileIO f("getUserData", side.c_str(), BasicIOTypes::cr);
  if (!f.open()) return false;
  return f.write(ud.data, static_cast<int>(ud.size)) == static_cast<int>(ud.size);
}

BasicIOTypes::SizeAdvice BufferedIORegistry::advise(char const*, OsPathId, BasicIOTypes::SizeAdvice a) { return a; }

char const* BufferedIORegistry::filePart(char const* path) {
  if (!path) return path;
  size_t len = strlen(path);
  for (size_t i = len; i > 1; --i)
    if (path[i - 1] == '/' || path[i - 1] == '\\') return path + i;
  return path;
}

char const* BufferedIORegistry::getAbsolutePath(char const* path) {
  if (!path || path[0] == '/') return path;
  thread_local std::string absolute;
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return path;
  absolute = std::string(cwd) + "/" + path;
  ::free(cwd);
  return absolute.c_str();
}

OsPathId BufferedIORegistry::getIdOfPath(OsPathPair* pair, unsigned long long* mask) {
  std::string part;
  if (!pair || !posixPart(pair->getCurrentPath(), part)) return OsPathId(0);
  OsPathId id = pair->getCurrentId();
  if (id == 0ull) id = OsPathIdAlloc::getRef().alloc(pair, mask);
  if (id != 0ull) OsPathIdAlloc::getRef().insert(id);
  return id;
}

OsPathId BufferedIORegistry::getIdOfPath(char const* path, unsigned long long* mask) {
  std::string part;
  if (!posixPart(path, part)) return OsPathId(0);
  return OsPathIdAlloc::getRef().alloc(path, mask);
}

unsigned BufferedIORegistry::createFileWatch(OsPathId const& id, BridgeHookVoid<bool> const*) {
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().find(id));
  return pair.get() ? 0 : 3;
}

bool BufferedIORegistry::removeFileWatch(OsPathId const& id, BridgeHookVoid<bool> const*) {
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().find(id));
  logIfFalse(pair.get() != nullptr, "removeFileWatch", __FILE__, __LINE__);
  return false;
}

// ---- Directories ------------------------------------------------------------------

DirectoryIORegistry& DirectoryIORegistry::instance() {
  static DirectoryIORegistry* registry = new DirectoryIORegistry();
  return *registry;
}

DirectoryIO* DirectoryIORegistry::openDir(OsPathPair const& pair) {
  std::string part;
  if (!posixPart(pair.getCurrentPath(), part)) return nullptr;
  DIR* d = ::opendir(part.c_str());
  if (!d) return nullptr;
  return new DirectoryIO(d, pair.getCurrentPath());
}

bool DirectoryIO::readDir(FsDirectoryIO::Info& info) {
  if (!dir) return false;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(static_cast<DIR*>(dir));
    if (!e) {
      if (errno == ENOENT) errno = 0;
      return false;
    }
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    strncpy(info.name, e->d_name, sizeof(info.name) - 1);
    info.name[sizeof(info.name) - 1] = '\0';
    std::string full = path + "/" + e->d_name;
    info.id = OsPathIdAlloc::getRef().alloc(full.c_str(), nullptr);
    return true;
  }
}

void DirectoryIO::closeDir() {
  if (dir) ::closedir(static_cast<DIR*>(dir));
  dir = nullptr;
}

DirectoryIO::~DirectoryIO() { closeDir(); }

bool DirectoryIORegistry::mkdir(char const* path) {
  std::string part;
  return posixPart(path, part) && ::mkdir(part.c_str(), 0777) == 0;
}

bool DirectoryIORegistry::rmdir(char const* path, int* err) {
  std::string part;
  if (!posixPart(path, part)) return false;
  errno = 0;
  if (::rmdir(part.c_str()) == 0) return true;
  if (err) *err = errno;
  return false;
}

unsigned long long DirectoryIORegistry::getAvailableSpace(char const* path) {
  struct statvfs s;
  if (!path || ::statvfs(path, &s) != 0 || (s.f_flag & ST_RDONLY)) return 0;
  return static_cast<unsigned long long>(s.f_bavail) * s.f_bsize;
}

unsigned long long DirectoryIORegistry::getTotalSpace(char const* path) {
  struct statvfs s;
  if (!path || ::statvfs(path, &s) != 0) return 0;
  return static_cast<unsigned long long>(s.f_blocks) * s.f_bsize;
}

bool DirectoryIORegistry::watch(char const*, BridgeHook<FsDirectoryIO::WatchEvent const&, bool> const&) {
  return false;
}
bool DirectoryIORegistry::unwatch(char const*, BridgeHook<FsDirectoryIO::WatchEvent const&, bool> const&) {
  return false;
}
