// The memfs back end: a table of named byte strings, and descriptors that
// each hold their string's bytes while open.
#include "fuzzmemfs.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "bufferio/bufferedioregistry.h"
#include "bufferio/bufferioposix.h"
#include "bufferio/directoryio.h"
#include "bufferio/fsfileio.h"
#include "bufferio/rwbuffersimple.h"
#include "foundation/singleton.h"
#include "foundation/subsystem.h"

namespace vxfuzz {

namespace {

// Serves files out of process memory, read-only, to the library's buffered I/O layer. A MemoryFile
// registers the back end on first use and enters its bytes in one mutex-guarded table; paths with
// the memfs prefix are then claimed by MemInit, whose BufferedIOSimple objects reach the bytes
// through the functions in s_primitives. Opening copies a shared pointer from the name map into a
// descriptor slot, so erasing a name and closing a descriptor are independent, and the bytes are
// freed with their last holder.
typedef std::shared_ptr<std::vector<uint8_t> const> Bytes;

// Names and open descriptors; a descriptor is its index plus 1.
struct Table {
  std::mutex lock;
  std::map<std::string, Bytes, std::less<>> names;   // looked up without a copy of the name
  // An empty pointer marks a closed slot, free for memOpen to hand out again. The vector never
  // shrinks, so a descriptor in use keeps its index.
  std::vector<Bytes> open;
  unsigned long long serial = 0;
};

Table& table() {
  static Table* const t = new Table;   // outlives every static file object
  return *t;
}

// The registry asks every back end about every path it opens; the names
// this back end hands out all start so, and a plain comparison spares a
// path parse per question.
constexpr char kPrefix[] = "memfs://";

// sizeof counts the terminating null, hence the minus 1: 8 characters are compared.
bool isMemfs(char const* path) { return path && strncmp(path, kPrefix, sizeof kPrefix - 1) == 0; }

// The pointer is copied under the lock, so the caller's bytes stay alive even if the name is
// erased right after. A null path gives an empty result, like an unknown name.
Bytes bytesOf(char const* path) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = path ? t.names.find(path) : t.names.end();
  return it == t.names.end() ? Bytes() : it->second;
}

Bytes bytesOf(int fd) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (fd < 1 || static_cast<size_t>(fd) > t.open.size()) return Bytes();
  return t.open[static_cast<size_t>(fd) - 1];
}

bool infoOf(char const* path, OsPathId id, BasicIOTypes::Info& info) {
  info.id = id;
  info.type = BasicIOTypes::fileType;
  info.readOnly = true;
  info.sizeAdvice = BasicIOTypes::smStripe;
  Bytes b = bytesOf(path);
  // Tests the pointer, not the content: a file of zero bytes exists, with size 0.
  info.exists = b != nullptr;
  info.size = b ? static_cast<int64_t>(b->size()) : 0;
  return info.exists;
}

int memOpen(char const* path, int flags, int) {
  errno = 0;
  if (flags != 0) {
    errno = EROFS;
    return -1;
  }
  // Must come before the lock below: bytesOf takes the same non-recursive mutex.
  Bytes b = bytesOf(path);
  if (!b) {
    errno = ENOENT;
    return -1;
  }
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  // The lowest closed slot is reused first: with descriptors 1 and 3 open, the next open returns
  // 2.
  for (size_t i = 0; i < t.open.size(); ++i)
    if (!t.open[i]) {
      t.open[i] = b;
      return static_cast<int>(i + 1);
    }
  // The new descriptor equals the vector's size after the push, so that size has to fit an int.
  if (t.open.size() >= INT_MAX) {
    errno = EMFILE;
    return -1;
  }
  t.open.push_back(b);
  return static_cast<int>(t.open.size());
}

int memClose(int fd) {
  errno = 0;
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (fd < 1 || static_cast<size_t>(fd) > t.open.size() || !t.open[static_cast<size_t>(fd) - 1]) {
    errno = EBADF;
    return -1;
  }
  t.open[static_cast<size_t>(fd) - 1].reset();
  return 0;
}

// Works on its own reference to the bytes, so the copy needs no lock and survives a close from
// another thread.
long memPread(int fd, void* buf, size_t n, unsigned long long offset) {
  errno = 0;
  Bytes b = bytesOf(fd);
  if (!b) {
    errno = EBADF;
    return -1;
  }
  // Keeps the subtraction below from wrapping. For 10 bytes, a read of 4 at offset 8 gives 2, and
  // one at offset 10 gives 0, the end of the file.
  if (offset >= b->size()) return 0;
  size_t const left = b->size() - static_cast<size_t>(offset);
  size_t const got = n < left ? n : left;
  memcpy(buf, b->data() + offset, got);
  return static_cast<long>(got);
}

long memPwrite(int fd, void const*, size_t, unsigned long long) {
  errno = bytesOf(fd) ? EROFS : EBADF;
  return -1;
}

int memFsync(int fd) {
  // There is nothing to flush, so an open descriptor succeeds at once.
  errno = bytesOf(fd) ? 0 : EBADF;
  return errno ? -1 : 0;
}

int memFtruncate(int fd, unsigned long long) {
  errno = bytesOf(fd) ? EROFS : EBADF;
  return -1;
}

bool memGetInfo(char const* path, BasicIOTypes::Info& info) { return infoOf(path, OsPathId(0), info); }

long memOpenDir(char const*) { return 0; }
bool memReadDir(long, char*, size_t) { return false; }
int memCloseDir(long) { return 0; }

// Filled by position, so the entries have to follow the order of the struct's members.
BufferedIOSimplePrimitives s_primitives = {
    false, false, &memOpen, &memClose, &memPread, nullptr, &memPwrite, nullptr, &memFsync, &memFtruncate,
    &memGetInfo, nullptr, nullptr, nullptr, nullptr, nullptr,
};

DirectoryIOSimplePrimitives s_dirPrimitives = {&memOpenDir, &memReadDir, &memCloseDir};

class MemInit : public BufferedIOInit, public SingletonHelper<MemInit> {
public:
  static MemInit* singleton() {
    static MemInit* s_slot = nullptr;
    return newSingleton(s_slot);
  }

  bool isValidFilename(char const* path) const override { return isMemfs(path); }
  char const* getType() const override { return "memfs"; }
  void osShutdown() override { BufferedIOSimple::osShutdown(); }
  BufferedIO* create(BufferedIORegistry& registry, BufferTypes::BioInstance instance,
                     BufferedIO::CachePolicy policy) override {
    return new BufferedIOSimple(&s_primitives, registry, instance, policy);
  }
  bool getInfo(char const* path, OsPathId id, BasicIOTypes::Info& info) override { return infoOf(path, id, info); }
  bool remove(char const* path, OsPathId, int* error) override {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (path && t.names.erase(path)) return true;
    if (error) *error = ENOENT;
    return false;
  }
  bool rename(char const*, OsPathId, char const*, int* error) override {
    if (error) *error = EROFS;
    return false;
  }
  bool exists(char const* path) override { return bytesOf(path) != nullptr; }
  char const* filePart(char const* path) override { return filePartPosix(path); }
  bool setProtection(bool, char const*, OsPathId) override { return false; }
  bool getProtection(bool& readOnly, char const*, OsPathId) override {
    // Answered for every path without looking the name up.
    readOnly = true;
    return true;
  }

  // Called directly by the constructor, so creating the singleton is enough to register the back
  // end.
  bool initCb() {
    BufferedIORegistry::instance().registerBio(this, BufferedIO::cachePolicyDefault);
    return true;
  }

private:
  friend class SingletonHelper<MemInit>;
  MemInit() : signals("vxfuzz::MemInit", *this, &MemInit::initCb, nullptr, nullptr, nullptr, nullptr, 15) {
    initCb();
  }
  Subsystem::Signals<MemInit> signals;
};

class MemDirInit : public DirectoryIOInit, public SingletonHelper<MemDirInit> {
public:
  static MemDirInit* singleton() {
    static MemDirInit* s_slot = nullptr;
    return newSingleton(s_slot);
  }
  bool isValidFilename(char const* path) const override { return isMemfs(path); }
  char const* getType() const override { return "memfs"; }
  DirectoryIO* create() override { return new DirectoryIOSimple(&s_dirPrimitives); }
  bool mkdir(char const*) override { return false; }
  bool rmdir(char const*, int*) override { return false; }
  unsigned long long getTotalSpace(char const*) override { return 0; }
  unsigned long long getAvailableSpace(char const*) override { return 0; }

private:
  friend class SingletonHelper<MemDirInit>;
  MemDirInit() { DirectoryIORegistry::instance().registerDio(this); }
};

void registerOnce() {
  // The static's initializer runs once; a second thread arriving meanwhile waits until both
  // registrations are done.
  static bool const done = [] {
    MemInit::singleton();
    MemDirInit::singleton();
    return true;
  }();
  (void)done;
}

}  // namespace

MemoryFile::MemoryFile(uint8_t const* data, size_t size, char const* suffix) {
  registerOnce();
  // Copied before the lock is taken, so other threads don't wait for a large input.
  Bytes bytes = std::make_shared<std::vector<uint8_t> const>(data, data + size);
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  path_ = std::string(kPrefix) + "/in" + std::to_string(t.serial++) + "." + suffix;
  t.names[path_] = std::move(bytes);
}

MemoryFile::~MemoryFile() {
  // Called without the lock, since MemInit::remove takes it. If the library reports failure, the
  // name is erased here directly, which does nothing if it is already gone.
  if (!FsFileIO::remove(path_.c_str())) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.names.erase(path_);
  }
}

}  // namespace vxfuzz
