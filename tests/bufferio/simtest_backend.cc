// Test support: the "simtest" back end over in-memory files.
#include "simtest_backend.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "fileio/pathparser.h"
#include "foundation/thread.h"

namespace simtest {
namespace {

// Keeps a small file system in memory and offers it to the simple engine as a table of primitive
// calls. A path becomes a key into files, simOpen ties a descriptor number to that key, and the
// other calls go from number to key to bytes. Preads and pwrites are first recorded and shown to
// the hook, then counted and held or delayed by a Transfer, and then answered from a script or
// from the bytes. The shared state sits behind one non-recursive mutex, so helpers that lock it
// must be called before the caller takes it.
struct State {
  std::mutex m;
  std::condition_variable gateCv;
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<int, std::string> fds;
  std::vector<Call> calls;
  std::map<int, unsigned> active;
  unsigned activeAll = 0, maxPerFd = 0, maxAll = 0;
  unsigned delayMs = 0;
  bool gateClosed = false;
  unsigned atGate = 0;
  std::deque<Answer> writes, reads, atHand;
  int fsyncErr = 0;
  unsigned fsyncFails = 0;
  std::function<void(Call const&)> hook;
};

// Allocated once and not deleted, so threads still running at program exit find the state and its
// mutex intact.
State& st() {
  static State* s = new State;
  return *s;
}

// The key has to equal the bare name given to url(), because contents and setContents look files
// up by that name. A null path gives the empty key.
std::string keyOf(char const* path) {
  if (!path) return "";
  PathParser p(path);
  return p.getPath(false);
}

// Takes the mutex itself, so callers record first and lock afterwards; calls that go on to fail
// are therefore recorded too.
void record(Call::Op op, int fd, uint64_t size, uint64_t offset) {
  std::lock_guard<std::mutex> g(st().m);
  st().calls.push_back(Call{op, fd, size, offset});
}

// Records a transfer and runs the test's hook on it, without the lock.
void begin(Call::Op op, int fd, uint64_t size, uint64_t offset) {
  record(op, fd, size, offset);
  std::function<void(Call const&)> hook;
  {
    std::lock_guard<std::mutex> g(st().m);
    // The hook is copied under the lock and run after it is released. A hook may therefore block,
    // or call openGate or count, which need the same mutex.
    hook = st().hook;
  }
  if (hook) hook(Call{op, fd, size, offset});
}

// Runs around one transfer: counts concurrency, sleeps, waits at the gate.
class Transfer {
public:
  explicit Transfer(int fd) : fd_(fd) {
    State& s = st();
    std::unique_lock<std::mutex> g(s.m);
    // Counted before the gate, so held calls count as running together: two preads of descriptor
    // 100 waiting at a closed gate already give maxPerFd 2.
    unsigned n = ++s.active[fd];
    s.maxPerFd = std::max(s.maxPerFd, n);
    s.maxAll = std::max(s.maxAll, ++s.activeAll);
    ++s.atGate;
    // The wait gives up the mutex only when the gate is closed, so waitingAtGate sees callers that
    // are really held; with an open gate the raised count is lowered again before others can look.
    s.gateCv.wait(g, [&] { return !s.gateClosed; });
    --s.atGate;
    unsigned delay = s.delayMs;
    // The sleep happens without the mutex; otherwise transfers would run one after another and no
    // overlap could be measured.
    g.unlock();
    if (delay) waitMsec(delay);
  }
  ~Transfer() {
    std::lock_guard<std::mutex> g(st().m);
    --st().active[fd_];
    --st().activeAll;
  }

private:
  int fd_;
};

int simOpen(char const* path, int flags, int) {
  errno = 0;
  // Recorded with descriptor -1, since the number is chosen only further down.
  record(Call::open, -1, 0, 0);
  std::string key = keyOf(path);
  std::lock_guard<std::mutex> g(st().m);
  auto it = st().files.find(key);
  if (it == st().files.end()) {
    if (!(flags & O_CREAT)) {
      errno = ENOENT;
      return -1;
    }
    // Indexing the map creates the empty file. An existing file keeps its bytes unless O_TRUNC is
    // given.
    st().files[key];
  } else if (flags & O_TRUNC) {
    it->second.clear();
  }
  // Takes the lowest free number: with 100 and 102 open, the next open gets 101.
  int fd = 100;
  while (st().fds.count(fd)) ++fd;
  st().fds[fd] = key;
  return fd;
}

int simClose(int fd) {
  errno = 0;
  record(Call::close, fd, 0, 0);
  std::lock_guard<std::mutex> g(st().m);
  // Only the number is forgotten; the file's bytes stay for later opens. An unknown number erases
  // nothing and gives EBADF.
  if (!st().fds.erase(fd)) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

// Takes one answer off the front, or returns false when the script is used up and the call should
// behave normally. It locks the mutex itself, so it must be called without it.
bool scripted(std::deque<Answer>& q, Answer& a) {
  std::lock_guard<std::mutex> g(st().m);
  if (q.empty()) return false;
  a = q.front();
  q.pop_front();
  return true;
}

long simPread(int fd, void* buf, size_t n, unsigned long long off) {
  errno = 0;
  begin(Call::pread, fd, n, off);
  // Declared before the lock guard below, so it is destroyed after it: the destructor locks the
  // same mutex, which must be free by then.
  Transfer t(fd);
  Answer a{0, 0};
  bool script = scripted(st().reads, a);
  if (script && a.result < 0) {
    errno = a.err;
    return -1;
  }
  std::lock_guard<std::mutex> g(st().m);
  // Looked up after the gate, so a call held there while its number is closed gets EBADF, or reads
  // the new file if the number was handed out again meanwhile.
  auto f = st().fds.find(fd);
  if (f == st().fds.end()) {
    errno = EBADF;
    return -1;
  }
  std::vector<uint8_t> const& data = st().files[f->second];
  if (off >= data.size()) return 0;
  // Reading 64 bytes at offset 80 of a 100-byte file gives 20; a scripted answer of 5 cuts that to
  // 5, while one of 50 leaves 20.
  size_t k = std::min<size_t>(n, data.size() - off);
  if (script) k = std::min<size_t>(k, static_cast<size_t>(a.result));
  if (k) memcpy(buf, data.data() + off, k);
  return static_cast<long>(k);
}

long simPwrite(int fd, void const* buf, size_t n, unsigned long long off) {
  errno = 0;
  begin(Call::pwrite, fd, n, off);
  Transfer t(fd);
  Answer a{0, 0};
  bool script = scripted(st().writes, a);
  if (script && a.result < 0) {
    errno = a.err;
    return -1;
  }
  // A scripted result shortens the write but cannot lengthen it: asked for 100 with an answer of
  // 40, the first 40 bytes are stored and 40 is returned.
  size_t k = script ? std::min<size_t>(n, static_cast<size_t>(a.result)) : n;
  std::lock_guard<std::mutex> g(st().m);
  auto f = st().fds.find(fd);
  if (f == st().fds.end()) {
    errno = EBADF;
    return -1;
  }
  std::vector<uint8_t>& data = st().files[f->second];
  // Growing fills the gap with zeros: 5 bytes written at offset 20 of a 10-byte file make it 25
  // bytes long, with 10 to 19 zero.
  if (data.size() < off + k) data.resize(off + k);
  if (k) memcpy(data.data() + off, buf, k);
  return static_cast<long>(k);
}

// No gate, no delay: bytes in memory are read at once.
long simPreadvAtHand(int fd, struct iovec const* iov, int n, unsigned long long off) {
  errno = 0;
  size_t want = 0;
  for (int i = 0; i < n; ++i) want += iov[i].iov_len;
  record(Call::preadAtHand, fd, want, off);
  Answer a{0, 0};
  bool script = scripted(st().atHand, a);
  if (script && a.result < 0) {
    errno = a.err;
    return -1;
  }
  std::lock_guard<std::mutex> g(st().m);
  auto f = st().fds.find(fd);
  if (f == st().fds.end()) {
    errno = EBADF;
    return -1;
  }
  std::vector<uint8_t> const& data = st().files[f->second];
  // What can be served from the offset to the end of the file, 0 at or past the end; the test also
  // keeps the subtraction from wrapping.
  size_t left = off < data.size() ? data.size() - static_cast<size_t>(off) : 0;
  if (script) left = std::min<size_t>(left, static_cast<size_t>(a.result));
  size_t done = 0;
  for (int i = 0; i < n && left > 0; ++i) {
    // Fills the pieces in order: with 6 bytes left and pieces of 4 and 8, it copies 4, then 2, and
    // returns 6.
    size_t k = std::min(left, iov[i].iov_len);
    memcpy(iov[i].iov_base, data.data() + off + done, k);
    done += k;
    left -= k;
  }
  return static_cast<long>(done);
}

int simReadAhead(int fd, unsigned long long off, unsigned long long n) {
  errno = 0;
  // Goes through begin, so the hook sees the hint, but makes no Transfer: neither the gate nor the
  // delay holds it, and it is not counted as concurrent.
  begin(Call::readAhead, fd, n, off);
  return 0;
}

bool g_refuseWriteBehind = false;

int simWriteBehind(int fd, unsigned long long off, unsigned long long n) {
  errno = 0;
  record(Call::writeBehind, fd, n, off);
  if (!g_refuseWriteBehind) return 0;
  errno = EIO;
  return -1;
}

int simFsync(int fd) {
  errno = 0;
  record(Call::fsync, fd, 0, 0);
  std::lock_guard<std::mutex> g(st().m);
  // Scripted failures come before the descriptor check and are used up one per call, so
  // failFsyncs(EIO, 2) fails the next two fsyncs.
  if (st().fsyncFails) {
    --st().fsyncFails;
    errno = st().fsyncErr;
    return -1;
  }
  if (!st().fds.count(fd)) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

int simFtruncate(int fd, unsigned long long size) {
  errno = 0;
  record(Call::ftruncate, fd, size, 0);
  std::lock_guard<std::mutex> g(st().m);
  auto f = st().fds.find(fd);
  if (f == st().fds.end()) {
    errno = EBADF;
    return -1;
  }
  // Growing a file this way adds zero bytes.
  st().files[f->second].resize(size);
  return 0;
}

bool simGetInfo(char const* path, BasicIOTypes::Info& info) {
  std::lock_guard<std::mutex> g(st().m);
  auto it = st().files.find(keyOf(path));
  if (it == st().files.end()) return false;
  info.exists = true;
  info.type = BasicIOTypes::fileType;
  info.size = static_cast<int64_t>(it->second.size());
  // The version is simply the size, so replacing the bytes by as many others leaves it unchanged.
  info.version = it->second.size();
  return true;
}

// Filled by position, so the order must follow the struct's declaration. Null entries are calls
// not offered; the offer functions set three of them and reset clears those again.
BufferedIOSimplePrimitives g_prims = {false,   false,      &simOpen,   &simClose,     &simPread, nullptr,
                                      &simPwrite, nullptr, &simFsync, &simFtruncate, &simGetInfo,
                                      nullptr,    nullptr, nullptr,      nullptr,       nullptr};

class SimTestInit : public BufferedIOInit {
public:
  bool isValidFilename(char const* path) const override {
    if (!path) return false;
    PathParser p(path);
    return p.getProtocol() && strcmp(p.getProtocol(), "simtest") == 0;
  }
  char const* getType() const override { return "simtest"; }
  BufferedIO* create(BufferedIORegistry& registry, BufferTypes::BioInstance instance,
                     BufferedIO::CachePolicy policy) override {
    return new BufferedIOSimple(&g_prims, registry, instance, policy);
  }
  bool getInfo(char const* path, OsPathId id, BasicIOTypes::Info& info) override {
    // The id is set here because simGetInfo, which also serves as a primitive without an id,
    // leaves it alone.
    info.id = id;
    return simGetInfo(path, info);
  }
  bool remove(char const* path, OsPathId, int*) override {
    std::lock_guard<std::mutex> g(st().m);
    return st().files.erase(keyOf(path)) != 0;
  }
  bool rename(char const*, OsPathId, char const*, int*) override { return false; }
  bool exists(char const* path) override {
    std::lock_guard<std::mutex> g(st().m);
    return st().files.count(keyOf(path)) != 0;
  }
  char const* filePart(char const* path) override { return path; }
};

// Kept for the life of the program: the registry holds the descriptor.
SimTestInit* g_desc = nullptr;

}  // namespace

void ensureRegistered() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_desc = new SimTestInit;
    BufferedIORegistry::instance().registerBio(g_desc, BufferedIO::cachePolicyDefault);
  });
}

std::string url(std::string const& name) { return "simtest:///" + name; }

void reset() {
  State& s = st();
  std::lock_guard<std::mutex> g(s.m);
  s.files.clear();
  s.calls.clear();
  s.maxPerFd = s.maxAll = 0;
  s.delayMs = 0;
  // Opening the gate and waking its waiters lets calls held by the finished test go on.
  // Descriptors and running counts are kept: a transfer still under way lowers its count later,
  // and from a cleared count that would wrap below zero.
  s.gateClosed = false;
  s.gateCv.notify_all();
  s.writes.clear();
  s.reads.clear();
  s.fsyncFails = 0;
  s.hook = nullptr;
  s.atHand.clear();
  g_prims.preadvAtHand = nullptr;
  g_prims.readAhead = nullptr;
  g_prims.writeBehind = nullptr;
  g_refuseWriteBehind = false;
}

void onCall(std::function<void(Call const&)> hook) {
  std::lock_guard<std::mutex> g(st().m);
  st().hook = std::move(hook);
}

std::vector<uint8_t> contents(std::string const& name) {
  std::lock_guard<std::mutex> g(st().m);
  auto it = st().files.find(name);
  return it == st().files.end() ? std::vector<uint8_t>() : it->second;
}

void setContents(std::string const& name, std::vector<uint8_t> const& bytes) {
  std::lock_guard<std::mutex> g(st().m);
  // Descriptors refer to files by name, so one that is already open sees the new bytes at its next
  // read.
  st().files[name] = bytes;
}

std::vector<Call> calls() {
  std::lock_guard<std::mutex> g(st().m);
  // Returns a copy, so a test can walk it while workers go on recording.
  return st().calls;
}

unsigned count(Call::Op op) {
  std::lock_guard<std::mutex> g(st().m);
  return static_cast<unsigned>(std::count_if(st().calls.begin(), st().calls.end(), [&](Call const& c) { return c.op == op; }));
}

unsigned maxConcurrentPerFd() {
  std::lock_guard<std::mutex> g(st().m);
  return st().maxPerFd;
}

unsigned maxConcurrent() {
  std::lock_guard<std::mutex> g(st().m);
  return st().maxAll;
}

void setDelayMs(unsigned ms) {
  std::lock_guard<std::mutex> g(st().m);
  st().delayMs = ms;
}

void closeGate() {
  std::lock_guard<std::mutex> g(st().m);
  // Transfers already past the gate are not stopped.
  st().gateClosed = true;
}

void openGate() {
  std::lock_guard<std::mutex> g(st().m);
  st().gateClosed = false;
  st().gateCv.notify_all();
}

unsigned waitingAtGate() {
  std::lock_guard<std::mutex> g(st().m);
  return st().atGate;
}

void scriptWrites(std::deque<Answer> answers) {
  std::lock_guard<std::mutex> g(st().m);
  // Replaces answers left from an earlier script rather than adding to them.
  st().writes = std::move(answers);
}

void scriptReads(std::deque<Answer> answers) {
  std::lock_guard<std::mutex> g(st().m);
  st().reads = std::move(answers);
}

void failFsyncs(int err, unsigned n) {
  std::lock_guard<std::mutex> g(st().m);
  st().fsyncErr = err;
  st().fsyncFails = n;
}

void offerAtHand(bool on) { g_prims.preadvAtHand = on ? &simPreadvAtHand : nullptr; }

void offerReadAhead(bool on) { g_prims.readAhead = on ? &simReadAhead : nullptr; }

void offerWriteBehind(bool on, bool refuse) {
  g_prims.writeBehind = on ? &simWriteBehind : nullptr;
  g_refuseWriteBehind = refuse;
}

void scriptAtHand(std::deque<Answer> answers) {
  std::lock_guard<std::mutex> g(st().m);
  st().atHand = std::move(answers);
}

// The live table, not a copy. A test that changes an entry other than the three optional ones must
// restore it, as reset does not.
BufferedIOSimplePrimitives* primitives() { return &g_prims; }

}  // namespace simtest
