// File operations by path and by identity.
#include <cstring>
#include <mutex>
#include <string>

#include "bufferio/rwbuffer.h"
#include "bufferio/fsfileioimpl.h"
#include "fileio/fileiodebug.h"
#include "bufferio/fsfileio.h"
#include "fileio/ospathset.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace {
// Log files go to "/tmp/" unless a test set another folder. The directory is
// world-writable, so their writers create them exclusively (see
// createLogfilePath).
std::mutex& logDirectoryLock() {
  // Allocated once and never deleted, so code running during static destruction can still take the
  // lock.
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::string& logDirectory() {
  static std::string* dir = new std::string("/tmp/");
  return *dir;
}
AutoPtr<char> getLogDirectory() {
  // The text is copied into the result before the guard is released, so a concurrent
  // setLogDirectory cannot change it halfway.
  std::lock_guard<std::mutex> guard(logDirectoryLock());
  return FormatStr("%s", logDirectory().c_str());
}

OsPathId idOf(OsPathPair* p) { return p ? p->getCurrentId() : OsPathId(0); }
}  // namespace

bool FsFileIO::exists(char const* path) { return BufferedIORegistry::instance().exists(path); }

long long FsFileIO::size(char const* path) {
  BufferedIORegistry& registry = BufferedIORegistry::instance();
  // Uses find rather than add, so asking for a size does not enter the path in the set.
  AutoReleasePtr<OsPathPair> p(OsPathSet::getRef().find(path));
  OsPathId id = idOf(p.get());
  if (p.get()) {
    long long s = registry.sizeOfFile(id);
    // A negative size means the registry has no answer by identity, and the query falls through to
    // getInfo by path.
    if (s >= 0) return s;
  }
  Info info;
  registry.getInfo(path, id, info);
  return info.size;
}

bool FsFileIO::remove(char const* path) {
  if (!path) return false;
  AutoReleasePtr<OsPathPair> p(OsPathSet::getRef().add(path));
  // The identity is read before the file goes away, because the allocator needs it afterwards.
  OsPathId id = idOf(p.get());
  int err = 0;
  bool ok = BufferedIORegistry::instance().remove(path, id, &err);
  if (fileioDebug.on(fioDbgRemove))
    debugMsg("FIO:rm(%s)==>%s\n", PathParser::masked(filePart(path)).get(), getErrorName(err));
  // Only a successful removal drops the identity and updates the path set; after a failure both
  // still describe the existing file.
  if (ok) {
    if (p.get()) OsPathIdAlloc::getRef().remove(id);
    OsPathSet::getRef().updateRemove(path);
    return true;
  }
  // A failure with err still 0 is returned without a report.
  if (err) cantRemove(path, err);
  return false;
}

bool FsFileIO::rename(char const* from, char const* to) {
  AutoReleasePtr<OsPathPair> p(OsPathSet::getRef().find(from));
  if (!BufferedIORegistry::instance().rename(from, idOf(p.get()), to)) return false;
  // The type is asked of the new path, since the old one no longer exists after the rename. A
  // directory is updated by path even if it has no pair itself, while a file needs an update only
  // if the set knew it.
  if (getType(to) == directoryType) OsPathSet::getRef().updatePath(from, to);
  else if (p.get()) OsPathSet::getRef().updatePath(p.get(), to);
  return true;
}

bool FsFileIO::copy(char const* from, char const* to) {
  FsFileIO src("FsFileIO::copy(src)", from, ro);
  FsFileIO dst("FsFileIO::copy(dst)", to, cr);
  // The size advice is given before the destination is opened.
  dst.advise(src.getSizeAdvice(true));
  // Opened up front, so that copying an empty file creates the destination.
  if (!src.open() || !dst.open()) return false;
  AutoArrayPtr<unsigned char> buf(new unsigned char[copyStep]);
  // A source of two and a half steps takes three reads with data and a fourth returning 0, which
  // leads to the flush. A short write counts as failure, and a destination already begun is left
  // in place.
  for (;;) {
    int n = src.read(buf.get(), static_cast<int>(copyStep));
    // The last steps may still be in the cache: a copy succeeds only once
    // they are written (a failed write-behind shows here, not only in a
    // report at close).
    if (n == 0) return dst.flush(true) == 0;
    if (n < 0) return false;
    if (dst.write(buf.get(), n) != n) return false;
  }
}

// The lookup's own outcome is not passed on; the caller sees only the fields of the returned Info.
BasicIOTypes::Info FsFileIO::getInfo(char const* path) {
  Info info;
  FsFileIOImplCommon::getInfo(path, info);
  return info;
}

BasicIOTypes::Info FsFileIO::getInfo(OsPathId id) {
  Info info;
  FsFileIOImplCommon::getInfo(id, info);
  return info;
}

// This and the accessors below each perform a complete lookup. Code needing several fields should
// call getInfo once, which also keeps them from one moment.
BasicIOTypes::FileType FsFileIO::getType(char const* path) { return getInfo(path).type; }
long long FsFileIO::getModTime(char const* path) { return getInfo(path).modTime; }
long long FsFileIO::getModTime(OsPathId id) { return getInfo(id).modTime; }
long long FsFileIO::getCreateTime(char const* path) { return getInfo(path).createTime; }
unsigned long long FsFileIO::getVersion(char const* path) { return getInfo(path).version; }
unsigned long long FsFileIO::getVersion(OsPathId id) { return getInfo(id).version; }

char const* FsFileIO::filePart(char const* path) { return BufferedIORegistry::instance().filePart(path); }

bool FsFileIO::getUserData(char const* path, UserData& ud) {
  // Identity 0 is passed, so the registry has only the path to go by.
  return BufferedIORegistry::instance().getUserData(path, OsPathId(0), ud);
}

bool FsFileIO::setUserData(char const* path, UserData const& ud) {
  return BufferedIORegistry::instance().setUserData(path, OsPathId(0), ud);
}

bool FsFileIO::getProtection(bool& p, char const* path, OsPathId id) {
  return BufferedIORegistry::instance().getProtection(p, path, id);
}

bool FsFileIO::setProtection(bool p, char const* path) {
  return BufferedIORegistry::instance().setProtection(p, path, OsPathId(0));
}

AutoPtr<char> FsFileIO::createLogfilePath(char const* name, char const* ext) {
  Clock::Calendar cal = Clock::getLocalCal(Clock::now());
  AutoPtr<char> dir = getLogDirectory();
  // The calendar month counts from 0, so January prints as 01. The stamp resolves to one second:
  // two calls with the same name and extension within that second give the same path.
  return FormatStr("%s%s_%02u_%02u_%02u_%02u_%02u_%02u.%s", dir.get(), name ? name : "", static_cast<unsigned>(cal.year), cal.month + 1u,
                   static_cast<unsigned>(cal.day), static_cast<unsigned>(cal.hour),
                   static_cast<unsigned>(cal.minute), static_cast<unsigned>(cal.second), ext ? ext : "");
}

void FsFileIO::setLogDirectory(char const* dir) {
  // Null or empty text restores the default, so d is never empty and back() is valid. A missing
  // final slash is added, because createLogfilePath joins folder and name directly: "/var/log"
  // becomes "/var/log/". The folder is neither checked nor created here.
  std::string d = dir && *dir ? dir : "/tmp/";
  if (d.back() != '/') d += '/';
  std::lock_guard<std::mutex> guard(logDirectoryLock());
  logDirectory() = d;
}

void FsFileIO::setMinChangeCbDelay(unsigned int ms) { OsPathSet::getRef().setMinChangeCbDelay(ms); }

void FsFileIO::addCb(ChangeHook const* hook, PathWatch watch, unsigned long long version) {
  OsPathSet::getRef().addCb(hook, watch, version);
}

void FsFileIO::removeCb(ChangeHook const* hook, OsPathId id) { OsPathSet::getRef().removeCb(hook, id); }
