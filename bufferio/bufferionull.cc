// The null back end: a descriptor table that keeps only file sizes.
#include "bufferio/bufferionull.h"

#include <cerrno>
#include <cstring>

#include "bufferio/bufferiobackends.h"
#include "bufferio/bufferioposix.h"

// Emulates files that store no data, only a size, in a fixed table whose index serves as the file
// descriptor. Each open takes an entry of its own, and entries with the same name share one size,
// kept in the holder, the entry whose primary is negative; the others store the holder's index in
// primary. Writes and truncation change the holder's size, and reads deliver nothing. A name
// exists only while an entry for it is open. s_mutex guards the table: the public operations take
// it, while findFd and holderOf expect it to be held already.
BufferedIONullInit::FileDesc BufferedIONullInit::s_fdtable[kTableSize];
VexmarPosix::JMutex BufferedIONullInit::s_mutex;

namespace {

// Opening a null directory succeeds with handle 0, and the first read already reports the end, so
// listings are empty.
long nullOpenDir(char const*) { return 0; }
bool nullReadDir(long, char*, size_t) { return false; }
int nullCloseDir(long) { return 0; }

bool isNullfs(char const* path) { return isUrlOf(path, "nullfs"); }

}  // namespace

// The entries are positional, and nullptr marks an operation this back end does not supply.
BufferedIOSimplePrimitives BufferedIONullInit::s_primitives = {
    false, false, &BufferedIONullInit::open, &BufferedIONullInit::close, &BufferedIONullInit::pread, nullptr,
    &BufferedIONullInit::pwrite, nullptr, &BufferedIONullInit::fsync, &BufferedIONullInit::ftruncate,
    &BufferedIONullInit::sGetInfo, nullptr, nullptr, nullptr, nullptr, nullptr,
};

DirectoryIOSimplePrimitives DirectoryIONullInit::s_primitives = {&nullOpenDir, &nullReadDir, &nullCloseDir};

void _nullInit() {}

// ---- Descriptor ----------------------------------------------------------------------------------------

BufferedIONullInit* BufferedIONullInit::singleton() {
  // The slot is constant-initialised, so it is already null if another source's static initialiser
  // calls this first.
  static BufferedIONullInit* s_slot = nullptr;
  return newSingleton(s_slot);
}

// initCb is called here directly as well as being handed to signals, so the descriptor is
// registered as soon as it is constructed.
BufferedIONullInit::BufferedIONullInit()
    : signals("BufferedIONullInit", *this, &BufferedIONullInit::initCb, nullptr, nullptr, nullptr, nullptr, 15) {
  initCb();
}

bool BufferedIONullInit::initCb() {
  BufferedIORegistry::instance().registerBio(this, BufferedIO::cachePolicyDefault);
  return true;
}

bool BufferedIONullInit::isValidFilename(char const* path) const { return isNullfs(path); }

BufferedIO* BufferedIONullInit::create(BufferedIORegistry& registry, BufferTypes::BioInstance instance,
                                       BufferedIO::CachePolicy policy) {
  return new BufferedIOSimple(&s_primitives, registry, instance, policy);
}

char const* BufferedIONullInit::filePart(char const* path) { return filePartPosix(path); }

bool BufferedIONullInit::getInfo(char const* path, OsPathId id, BasicIOTypes::Info& info) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(s_mutex);
  // The identity is tried first and the name is the fallback. An id of 0 matches no entry, so
  // calls from sGetInfo go by name.
  int i = findFd(id);
  if (i < 0) i = findFd(path, false, false);
  if (i < 0) return false;
  // The lookup may land on an entry that is not the holder, whose own size field is not kept up to
  // date.
  if (s_fdtable[i].primary >= 0) i = s_fdtable[i].primary;
  info.exists = true;
  info.id = s_fdtable[i].id;
  info.size = static_cast<int64_t>(s_fdtable[i].size);
  info.type = BasicIOTypes::fileType;
  return true;
}

bool BufferedIONullInit::sGetInfo(char const* path, BasicIOTypes::Info& info) {
  return singleton()->getInfo(path, OsPathId(0), info);
}

bool BufferedIONullInit::exists(char const* path) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(s_mutex);
  return findFd(path, false, false) >= 0;
}

// ---- Table -------------------------------------------------------------------------------------------

int BufferedIONullInit::findFd(OsPathId id) {
  if (id == 0ull) return -1;
  for (int i = 0; i < kTableSize; ++i)
    if (s_fdtable[i].name && s_fdtable[i].id == id) return i;
  return -1;
}

// Without forceNew the first entry of that name is returned. With it, the whole table is scanned
// for both a free slot and the current holder, and a new entry is made. The caller must hold
// s_mutex.
int BufferedIONullInit::findFd(char const* name, bool allocate, bool forceNew) {
  if (!name) return -1;
  int freeIndex = -1;
  int holder = -1;
  for (int i = 0; i < kTableSize; ++i) {
    FileDesc& e = s_fdtable[i];
    if (!e.name) {
      if (allocate && freeIndex < 0) freeIndex = i;
      continue;
    }
    if (strcmp(e.name, name) != 0) continue;
    if (!forceNew) return i;
    // Taking primary from a non-holder keeps references one level deep. If entry 4 is the holder
    // and entry 1 refers to it, the scan meets 1 first and still yields 4.
    if (holder < 0) holder = e.primary < 0 ? i : e.primary;
  }
  // Reached with no free slot either because allocate was false or because the table is full.
  if (freeIndex < 0) return -1;
  FileDesc& e = s_fdtable[freeIndex];
  size_t n = strlen(name);
  e.name = new char[n + 1];
  memcpy(e.name, name, n + 1);
  e.id = OsPathId(0);
  e.size = 0;
  // Stays -1 for the first open of a name, which makes the new entry the holder with size 0. A
  // later open joins the existing holder and so sees its current size.
  e.primary = holder;
  return freeIndex;
}

// Also serves as the descriptor check: a number out of range or a closed entry gives -1, which the
// primitives turn into EBADF.
int BufferedIONullInit::holderOf(int fd) {
  if (fd < 0 || fd >= kTableSize || !s_fdtable[fd].name) return -1;
  return s_fdtable[fd].primary < 0 ? fd : s_fdtable[fd].primary;
}

long long BufferedIONullInit::sizeOf(int fd) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(s_mutex);
  int h = holderOf(fd);
  return h < 0 ? -1 : static_cast<long long>(s_fdtable[h].size);
}

// ---- Primitives ----------------------------------------------------------------------------------------

int BufferedIONullInit::open(char const* path, int, int) {
  errno = 0;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(s_mutex);
  // The open flags are ignored, so opening a name again never truncates it.
  int fd = findFd(path, true, true);
  if (fd < 0) errno = path ? EMFILE : EINVAL;
  return fd;
}

int BufferedIONullInit::close(int fd) {
  errno = 0;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(s_mutex);
  if (holderOf(fd) < 0) {
    errno = EBADF;
    return -1;
  }
  FileDesc& e = s_fdtable[fd];
  // With entries 0, 1 and 2 on one name and 0 holding size 500, closing 0 makes 1 the holder with
  // size 500 and points 2 at 1. Closing a non-holder needs none of this.
  if (e.primary < 0) {
    // The other open entries of the name need a new holder of the size.
    int next = -1;
    for (int i = 0; i < kTableSize; ++i) {
      FileDesc& o = s_fdtable[i];
      if (i == fd || !o.name || strcmp(o.name, e.name) != 0) continue;
      if (next < 0) {
        next = i;
        o.primary = -1;
        o.size = e.size;
      } else {
        o.primary = next;
      }
    }
  }
  // Freed only after the loop above, which still compares against e.name. A null name is what
  // marks the slot as free.
  delete[] e.name;
  e.name = nullptr;
  e.id = OsPathId(0);
  e.primary = -1;
  e.size = 0;
  return 0;
}

long BufferedIONullInit::pread(int fd, void*, size_t, unsigned long long) {
  errno = 0;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(s_mutex);
  if (holderOf(fd) < 0) {
    errno = EBADF;
    return -1;
  }
  // A valid descriptor always reads as end of file, and the buffer is left untouched.
  return 0;
}

long BufferedIONullInit::pwrite(int fd, void const*, size_t n, unsigned long long offset) {
  errno = 0;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(s_mutex);
  int h = holderOf(fd);
  if (h < 0) {
    errno = EBADF;
    return -1;
  }
  // Rejects a range whose end would wrap around, which would otherwise pass the size comparison
  // below as a small number.
  if (offset > ~0ull - n) {
    errno = EFBIG;
    return -1;
  }
  // The size only grows here: with size 120, 50 bytes at offset 100 make it 150, and 50 bytes at
  // offset 0 then leave it at 150.
  if (offset + n > s_fdtable[h].size) s_fdtable[h].size = offset + n;
  return static_cast<long>(n);
}

int BufferedIONullInit::fsync(int fd) {
  errno = 0;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(s_mutex);
  if (holderOf(fd) < 0) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

int BufferedIONullInit::ftruncate(int fd, unsigned long long size) {
  errno = 0;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(s_mutex);
  int h = holderOf(fd);
  if (h < 0) {
    errno = EBADF;
    return -1;
  }
  // Sets the size in either direction, and every open entry of the name sees it through the
  // holder.
  s_fdtable[h].size = size;
  return 0;
}

// ---- Directory descriptor -----------------------------------------------------------------------------

DirectoryIONullInit* DirectoryIONullInit::singleton() {
  static DirectoryIONullInit* s_slot = nullptr;
  return newSingleton(s_slot);
}

DirectoryIONullInit::DirectoryIONullInit() { DirectoryIORegistry::instance().registerDio(this); }

bool DirectoryIONullInit::isValidFilename(char const* path) const { return isNullfs(path); }

DirectoryIO* DirectoryIONullInit::create() { return new DirectoryIOSimple(&s_primitives); }

// ---- Start-up -------------------------------------------------------------------------------------------

namespace {
// Stands last in the source because statics are initialised in order of definition, so the table,
// mutex and primitives are ready before the descriptors register.
struct NullStartup {
  NullStartup() {
    BufferedIONullInit::singleton();
    DirectoryIONullInit::singleton();
  }
} const s_nullStartup;
}  // namespace
