// Test support: the scripted local-file back end of the buffered I/O layer.
#include "testbackend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bufferio/directoryio.h"
#include "bufferio/rwbuffer.h"
#include "fileio/ospathset.h"
#include "fileio/pathparser.h"

namespace {

// Serves "testfs" paths from real local files, with one worker thread doing the reads, writes and
// flushes. A file object turns each request into a Job and counts it; the worker runs the system
// call without a lock, then hands a read or write back under the file lock, or posts a flush. A
// global state behind one mutex holds the queue, the injected failures and the hold switch. When
// both locks are needed the file lock comes first, so the file lock must not be taken while
// holding the state's mutex. A static object registers the back end at program start.
class TestBio;

// An open descriptor, closed when the last holder lets go.
struct Fd {
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// One request on its way through the worker. It carries all that the system call needs, so perform
// does not touch the chunk's memory.
struct Job {
  enum Kind { readJob, writeJob, flushJob };
  Job() = default;
  Job(Kind k, TestBio* b, uint64_t gen, IntBufferTypes::IntChunk* c, uint64_t off, uint64_t n,
      IntBufferTypes::PendingFlush* f, std::shared_ptr<Fd> d)
      : kind(k), bio(b), generation(gen), chunk(c), offset(off), size(n), flush(f), fd(std::move(d)) {}
  Kind kind = readJob;
  TestBio* bio = nullptr;
  // The file's generation when the job was made; deliver drops the job if the file has moved on
  // since.
  uint64_t generation = 0;
  IntBufferTypes::IntChunk* chunk = nullptr;
  uint64_t offset = 0;
  uint64_t size = 0;
  IntBufferTypes::PendingFlush* flush = nullptr;
  // For a write, a copy of the chunk's bytes taken when it is queued; for a read, where the data
  // lands until deliver copies it out under the file lock.
  std::vector<uint8_t> bytes;
  // Shared with the file object, so a close during the job cannot close the number, or let it be
  // reused, under a running system call.
  std::shared_ptr<Fd> fd;
  int error = 0;
  std::shared_ptr<IntBufferTypes::PendingIO> pio;   // the I/O's record, with its log entry
};

// What the tests set and read.
struct State {
  std::mutex mutex;
  // The worker, waitIdle and the destructor of a file object all wait on this with different
  // conditions, hence notify_all: waking a single waiter could pick the wrong one.
  std::condition_variable wake;
  std::deque<Job> queue;
  // While set, the worker takes no further job; one already taken runs to its end.
  bool held = false;
  bool running = false;
  unsigned busy = 0;   // jobs taken by the worker and not finished
  int readError = 0;
  unsigned readFailures = 0;
  int writeError = 0;
  unsigned writeFailures = 0;
  // A nonzero error number here fails every read until cleared and goes before the counted
  // failures; allWrites does the same for writes.
  int allReads = 0;
  int allWrites = 0;
  bool refuse = false;
  // Counted by local path, not by URL, and also for files that turn out not to exist.
  std::map<std::string, unsigned> infos;
  // Atomic because the worker and the open path raise these without the mutex and the test
  // functions read them the same way.
  std::atomic<unsigned> opens{0}, reads{0}, writes{0}, flushes{0};
};

State& state() {
  // Not deleted, because the detached worker may still be waiting on the mutex and condition when
  // the program exits.
  static State* s = new State;
  return *s;
}

// The local file of a path; false for a path this back end does not serve.
bool localPart(char const* path, std::string& out) {
  if (!path || !*path) return false;
  PathParser p(path);
  char const* scheme = p.getProtocol();
  bool ours = scheme && strcmp(scheme, "testfs") == 0;
  // A path that names a host, port, user or password is not a local file and is left to others.
  if (!ours || p.getHost() || p.getPort() || p.getUser() || p.getPassword()) return false;
  out = std::string("/") + p.getPath(false);
  return true;
}

// Whole microseconds, the rest dropped: 2 s and 5999 ns give 2000005.
long long micros(struct timespec const& t) { return t.tv_sec * 1000000LL + t.tv_nsec / 1000; }

void fillInfo(struct stat const& st, BasicIOTypes::Info& info) {
  info.exists = true;
  info.size = st.st_size;
  info.modTime = micros(st.st_mtim);
  info.createTime = micros(st.st_ctim);
  // Mixing time and size lets a rewrite of the same length show through its new time, and a change
  // of length within the same microsecond through its size.
  info.version = static_cast<uint64_t>(info.modTime + info.size);
  info.readOnly = (st.st_mode & S_IWUSR) == 0;
  info.type = S_ISDIR(st.st_mode) ? BasicIOTypes::directoryType : BasicIOTypes::fileType;
}

void worker();

void queueJob(Job job) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (!s.running) {
    s.running = true;
    // Started with the first job and detached; running is not set back, so this one worker serves
    // all files for the rest of the program.
    std::thread(worker).detach();
  }
  s.queue.push_back(std::move(job));
  s.wake.notify_all();
}

// ---- The file object ---------------------------------------------------------------

class TestBio : public BufferedIO {
public:
  TestBio(BufferedIORegistry& registry, BioInstance instance, CachePolicy policy)
      : BufferedIO(registry, instance, policy) {
    obufConfigGeneric();   // the descriptor pool of the cache, once
  }

  ~TestBio() override {
    // Jobs of this object may still be queued or running: the worker must be
    // done with them before the object goes.
    State& s = state();
    std::unique_lock<std::mutex> guard(s.mutex);
    dropQueuedJobsLocked(s);
    // Waiting releases the mutex, which the worker needs to finish a job and report it. Flushes
    // were not dropped, so while hold is on with one queued, this waits until the hold ends.
    s.wake.wait(guard, [this] { return jobs == 0; });
  }

  // Drops the queued chunk jobs of this file (flushes still run); under the
  // state's lock.
  void dropQueuedJobsLocked(State& s) {
    // Makes jobs the worker has already taken stale: a read queued at generation 1 finds 2 in
    // deliver and leaves its chunk alone.
    ++generation;
    for (auto it = s.queue.begin(); it != s.queue.end();) {
      // Flushes stay because their record must still be posted; flushRecord reuses only posted
      // records.
      if (it->bio == this && it->kind != Job::flushJob) {
        it = s.queue.erase(it);
        // The worker will not see this job, so its count is taken back here instead of in jobDone.
        --jobs;
      } else {
        ++it;
      }
    }
  }

  bool osOpen(char const* path) override { return openPath(path, pathIdOf(path)); }

  bool osOpen(OsPathId id) override {
    AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().find(id));
    if (!pair.get()) return false;
    // Copied, so the text does not depend on the pair while openPath runs.
    std::string p = pair->getCurrentPath();
    if (!openPath(p.c_str(), id)) return false;
    // openPath has set an id of its own from the path; the id that was asked for replaces it.
    pathId = id;
    return true;
  }

  void osClose() override {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    dropQueuedJobsLocked(s);
    // Gives up this object's hold only; the descriptor closes when a running job lets go too.
    fd.reset();
    osFd = -1;
    // Dropping jobs may have emptied the queue, which is what waitIdle waits for.
    s.wake.notify_all();
  }

  bool osRead(IntChunk& chunk) override {
    if (osFd == -1 || state().refuse) return false;
    unsigned size = static_cast<unsigned>(chunk.getSize());
    // The memory is attached before the job is queued, so that deliver has segments to copy into.
    // An empty chunk gets none, and its job completes without a system call.
    if (size) {
      vendrix_OBUF* ob = obufAllocate(size, false);
      if (!ob) return false;
      chunk.set(ob, true);
    }
    Job job(Job::readJob, this, generation, &chunk, chunk.getOffset(), size, nullptr, fd);
    job.pio = std::make_shared<PendingIO>();
    job.pio->set(*this, chunk, 1, nullptr, ioRead);
    enqueue(std::move(job));
    return true;
  }

  bool osWrite(IntChunk& chunk) override {
    if (osFd == -1) return false;
    Job job(Job::writeJob, this, generation, &chunk, chunk.getOffset(), chunk.getSize(), nullptr, fd);
    job.pio = std::make_shared<PendingIO>();
    job.pio->set(*this, chunk, 1, nullptr, ioWrite);
    job.bytes.resize(chunk.getSize());
    // The copy starts as zeros, so a chunk without memory of its own is written as zeros.
    // Otherwise its segments are joined: three of 1000 bytes land at 0, 1000 and 2000 and go out
    // in one pwrite.
    if (chunk.getType() != memUnspec && chunk.getSize()) {
      SegVec segs;
      unsigned n = chunk.getMemSeg(segs);
      size_t at = 0;
      for (unsigned i = 0; i < n; ++i) {
        memcpy(job.bytes.data() + at, segs[i].base, segs[i].getSize());
        at += segs[i].getSize();
      }
    }
    enqueue(std::move(job));
    return true;
  }

  uint64_t osGetSize() const override {
    struct stat st;
    // A hold of its own keeps the descriptor open until fstat is done.
    std::shared_ptr<Fd> f = fd;
    return f && ::fstat(f->fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }

  // Completions are delivered by the worker under the file lock.
  void osProcessAsync() override {}

  // Runs at once on the caller's thread and does not wait for writes still queued.
  bool osTruncate(uint64_t size) override { return fd && ::ftruncate(fd->fd, static_cast<off_t>(size)) == 0; }

  void osFlushFsCache() override {}

  PendingFlush* osFlush(bool wait) override {
    PendingFlush* pf = flushRecord();
    // Set up before it is queued, since the worker may post it as soon as the job is in the queue.
    pf->init(pathId, wait);
    queueFlush(pf);
    return pf;
  }

  PendingFlush* osFlush(BasicIOTypes::FlushReq const& req) override {
    PendingFlush* pf = flushRecord();
    pf->init(pathId, req);
    queueFlush(pf);
    return pf;
  }

  void osLatchSourceId(vendrix_obSourceId_t) override {}
  void osReset() override {}

  AutoPtr<char> osGetPath() const override { return FormatStr("%s", path.c_str()); }

  bool osGetInfo(BasicIOTypes::Info& info) const override {
    struct stat st;
    std::shared_ptr<Fd> f = fd;
    if (!f || ::fstat(f->fd, &st) != 0) return false;
    fillInfo(st, info);
    info.id = pathId;
    info.openForWrite = mode != BasicIOTypes::ro;
    return true;
  }

  bool osSetProtection(bool on) override {
    struct stat st;
    if (!fd || ::fstat(fd->fd, &st) != 0) return false;
    // Already as wanted: the toggle below would turn it the wrong way.
    if (((st.st_mode & S_IWUSR) == 0) == on) return true;
    // Flips the owner's write bit and keeps the other permissions, so 0644 becomes 0444 and back;
    // the mask strips the file type, which is not part of a mode to set.
    return ::fchmod(fd->fd, (st.st_mode & 07777) ^ S_IWUSR) == 0;
  }

  bool osGetProtection(bool& isProtected) const override {
    struct stat st;
    if (!fd || ::fstat(fd->fd, &st) != 0) return false;
    isProtected = (st.st_mode & S_IWUSR) == 0;
    return true;
  }

  bool osValidateWriteFromSrc(OsFileRec* src) override { return src && *src >= 0; }

  bool osWriteFrom(OsFileRec* src, uint64_t srcOffset, uint64_t dstOffset, int n) override {
    if (!src || *src < 0 || n < 0 || !fd) return false;
    std::vector<char> buf(65536);
    while (n > 0) {
      // Copies at most 64 KiB a turn: 150000 bytes go as 65536, 65536 and 18928.
      int step = n < static_cast<int>(buf.size()) ? n : static_cast<int>(buf.size());
      ssize_t got = ::pread(static_cast<int>(*src), buf.data(), step, static_cast<off_t>(srcOffset));
      // A source that ends early is a failure, and what was copied until then stays in the target.
      if (got <= 0) return false;
      if (::pwrite(fd->fd, buf.data(), static_cast<size_t>(got), static_cast<off_t>(dstOffset)) != got) return false;
      srcOffset += got;
      dstOffset += got;
      n -= static_cast<int>(got);
    }
    return true;
  }

  // Objects of this type are never reused by the registry.
  char const* getType() const override { return "test-file"; }

  // ---- The worker's side
  void deliver(Job& job);
  void jobDone() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Once the count is 0 and the mutex free, a waiting destructor may finish, so nothing of this
    // object may be used after this call.
    --jobs;
    s.wake.notify_all();
  }

private:
  // A placeholder id; openPath finds the real one in the path set.
  static OsPathId pathIdOf(char const*) { return OsPathId(0); }

  bool openPath(char const* p, OsPathId) {
    std::string part;
    if (!localPart(p, part)) return false;
    // Only cr creates the file, and it empties an existing one; the other modes need the file to
    // be there.
    int flags = mode == BasicIOTypes::cr ? O_RDWR | O_CREAT | O_TRUNC
                : mode == BasicIOTypes::rw ? O_RDWR
                                           : O_RDONLY;
    if (mode != BasicIOTypes::cr) {
      struct stat st;
      // Opening a directory read-only would succeed, so it is refused here; in cr mode the open
      // itself fails on one because it asks for writing.
      if (::stat(part.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    }
    int f = ::open(part.c_str(), flags | O_CLOEXEC, 0666);
    if (f < 0) return false;
    fd = std::make_shared<Fd>(f);
    osFd = f;
    path = p;
    AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().add(p));
    if (pair.get()) pathId = OsPathSet::getRef().updateId(pair.get(), OsPathId(0));
    ++state().opens;
    return true;
  }

  PendingFlush* flushRecord() {
    // Reuses a record whose flush has been posted and makes a new one otherwise. The list holds
    // pointers, so records the worker knows by address do not move when it grows.
    for (std::unique_ptr<PendingFlush>& pf : flushes)
      if (pf->isPosted()) return pf.get();
    flushes.push_back(std::make_unique<PendingFlush>(*this));
    return flushes.back().get();
  }

  void queueFlush(PendingFlush* pf) {
    Job job(Job::flushJob, this, generation, nullptr, 0, 0, pf, fd);
    enqueue(std::move(job));
  }

  void enqueue(Job job) {
    {
      std::lock_guard<std::mutex> guard(state().mutex);
      // Counted before the job is queued: the worker could otherwise finish it first and take the
      // count below zero. The lock is released again because queueJob takes the same mutex.
      ++jobs;
    }
    queueJob(std::move(job));
  }

  std::shared_ptr<Fd> fd;
  std::string path;
  uint64_t generation = 1;   // under the state's mutex
  unsigned jobs = 0;         // queued or running; under the state's mutex
  std::vector<std::unique_ptr<PendingFlush>> flushes;
};

// Returns the error to inject, or 0 for none. After failReads(EIO, 2) two reads get EIO and the
// third runs; an error set for all is returned without using up the count. The caller holds the
// state's mutex, as the count changes here.
int takeFailure(int& error, unsigned& count, int all) {
  if (all) return all;
  if (count == 0) return 0;
  --count;
  return error;
}

// Runs the job's I/O without any lock, then completes it.
void perform(Job& job) {
  State& s = state();
  int fd = job.fd ? job.fd->fd : -1;
  if (job.kind == Job::flushJob) {
    // The error number goes straight to the flush record. A flush skips deliver, so neither the
    // file lock nor the generation matters to it.
    int err = fd >= 0 && ::fsync(fd) != 0 ? errno : 0;
    ++s.flushes;
    job.flush->post(err);
    return;
  }
  int injected;
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    injected = job.kind == Job::readJob ? takeFailure(s.readError, s.readFailures, s.allReads)
                                        : takeFailure(s.writeError, s.writeFailures, s.allWrites);
  }
  ssize_t moved = 0;
  // An injected error skips the system call and also the counter, so reads() and writes() count
  // the calls actually made.
  int err = injected;
  if (!err && job.kind == Job::readJob) {
    job.bytes.resize(job.size);
    moved = job.size ? ::pread(fd, job.bytes.data(), job.size, static_cast<off_t>(job.offset)) : 0;
    if (moved < 0) err = errno;
    ++s.reads;
  } else if (!err) {
    moved = ::pwrite(fd, job.bytes.data(), job.size, static_cast<off_t>(job.offset));
    if (moved < 0) err = errno;
    else if (static_cast<uint64_t>(moved) != job.size) err = EIO;   // a short write keeps its bytes dirty
    ++s.writes;
  }
  // From here on size is what was moved, not what was asked; deliver compares it with the chunk's
  // size to find a short read.
  job.size = static_cast<uint64_t>(err || moved < 0 ? 0 : moved);
  job.error = err;
  job.bio->deliver(job);
}

void TestBio::deliver(Job& job) {
  // The chunk and the completion calls belong to the file lock; the state's mutex is taken inside
  // it just long enough to read the generation.
  Guard guard(lock);
  uint64_t current;
  {
    std::lock_guard<std::mutex> g(state().mutex);
    current = generation;
  }
  IntChunk& chunk = *job.chunk;
  int err = job.error;
  // The file was closed or the chunk is no longer pending, so the result is dropped and nobody is
  // told.
  if (job.generation != current || chunk.is(IntBufferTypes::free) || chunk.isnt(pend)) return;
  // Kept from before the trimming below, because completion is reported with the size originally
  // asked for.
  uint64_t wanted = chunk.getSize();
  if (err)
    job.pio->arrivalErr(static_cast<unsigned>(err));
  else
    job.pio->arrivalOk(static_cast<unsigned>(job.size));
  job.pio->finishLog(*this);
  if (err) {
    notifyError(chunk, static_cast<unsigned>(err));
    return;
  }
  if (job.kind == Job::readJob && job.size) {
    SegVec segs;
    unsigned n = chunk.getMemSeg(segs);
    size_t at = 0;
    for (unsigned i = 0; i < n && at < job.size; ++i) {
      // Fills the segments in order and stops with the data: 1500 bytes into segments of 1000 put
      // 1000 in the first and 500 in the second.
      size_t k = segs[i].getSize() < job.size - at ? segs[i].getSize() : job.size - at;
      memcpy(segs[i].base, job.bytes.data() + at, k);
      at += k;
    }
  }
  if (job.kind == Job::readJob && job.size < wanted) {
    // A read that reaches the end of the file leaves a shorter chunk: 1000 bytes of 4096 trim
    // 3096, and the same amount goes to adjustOcc so that the two agree.
    chunk.Chunk::trimRight(wanted - job.size);
    adjustOcc(-static_cast<long long>(wanted - job.size), false);
  }
  notifyComplete(chunk, wanted);
}

void worker() {
  State& s = state();
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> guard(s.mutex);
      // Sleeps while the queue is empty or the tests hold it; jobs are taken in the order they
      // were queued.
      s.wake.wait(guard, [&] { return !s.held && !s.queue.empty(); });
      job = std::move(s.queue.front());
      s.queue.pop_front();
      // Raised under the same lock as the removal, so waitIdle cannot see an empty queue and miss
      // the job in hand.
      ++s.busy;
    }
    perform(job);
    TestBio* bio = job.bio;
    // Lets go of the descriptor before the job is reported finished; otherwise the destructor
    // could return with the file still open.
    job.fd.reset();
    {
      std::lock_guard<std::mutex> guard(s.mutex);
      // No wake here: jobDone follows and wakes the waiters, waitIdle among them.
      --s.busy;
    }
    bio->jobDone();
  }
}

// ---- The descriptor ---------------------------------------------------------------------

class TestInit : public BufferedIOInit {
public:
  TestInit()
      : signals("TestBackEnd", *this, &TestInit::initCb, nullptr, nullptr, nullptr, nullptr, 15) {
    initCb();
  }

  // Runs from the constructor and again from ensureRegistered, so the registry is given this same
  // object more than once.
  bool initCb() {
    BufferedIORegistry::instance().registerBio(this, BufferedIO::cachePolicyDefault);
    return true;
  }

  bool isValidFilename(char const* path) const override {
    std::string part;
    return localPart(path, part);
  }
  char const* getType() const override { return testbackend::typeName(); }
  BufferedIO* create(BufferedIORegistry& registry, BufferTypes::BioInstance instance,
                     BufferedIO::CachePolicy policy) override {
    return new TestBio(registry, instance, policy);
  }
  bool getInfo(char const* path, OsPathId, BasicIOTypes::Info& info) override {
    std::string part;
    if (!localPart(path, part)) return false;
    {
      std::lock_guard<std::mutex> guard(state().mutex);
      // Counted before the stat, so questions about missing files count too.
      ++state().infos[part];
    }
    struct stat st;
    if (::stat(part.c_str(), &st) != 0) return false;
    fillInfo(st, info);
    return true;
  }
  bool remove(char const* path, OsPathId, int* error) override {
    std::string part;
    if (!localPart(path, part)) return false;
    errno = 0;
    if (::unlink(part.c_str()) == 0) return true;
    // A file that was not there gives false but leaves the caller's error untouched; other
    // failures store their number.
    if (error && errno != ENOENT && errno != ENOTDIR) *error = errno;
    return false;
  }
  bool rename(char const* path, OsPathId, char const* newPath, int* error) override {
    std::string a, b;
    // Both names must belong to this back end; if not, it returns false without setting an error.
    if (!localPart(path, a) || !localPart(newPath, b)) return false;
    if (::rename(a.c_str(), b.c_str()) == 0) return true;
    if (error) *error = errno;
    return false;
  }
  bool exists(char const* path) override {
    std::string part;
    struct stat st;
    return localPart(path, part) && ::stat(part.c_str(), &st) == 0;
  }
  char const* filePart(char const* path) override {
    if (!path) return path;
    size_t len = strlen(path);
    for (size_t i = len; i > 1; --i)
      if (path[i - 1] == '/' || path[i - 1] == '\\') return path + i;
    return path;
  }
  char const* getAbsolutePath(char const* path) override {
    if (!path || path[0] == '/') return path;
    // The returned pointer stays good until the next call on the same thread that builds a path.
    thread_local std::string absolute;
    // Called with null, getcwd allocates the text itself, which is why it is freed below.
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return path;
    absolute = std::string(cwd) + "/" + path;
    ::free(cwd);
    return absolute.c_str();
  }
  bool setProtection(bool on, char const* path, OsPathId) override {
    std::string part;
    struct stat st;
    if (!localPart(path, part) || ::stat(part.c_str(), &st) != 0) return false;
    if (((st.st_mode & S_IWUSR) == 0) == on) return true;
    return ::chmod(part.c_str(), (st.st_mode & 07777) ^ S_IWUSR) == 0;
  }
  bool getProtection(bool& isProtected, char const* path, OsPathId) override {
    std::string part;
    struct stat st;
    if (!localPart(path, part) || ::stat(part.c_str(), &st) != 0) return false;
    isProtected = (st.st_mode & S_IWUSR) == 0;
    return true;
  }

private:
  Subsystem::Signals<TestInit> signals;
};

TestInit& descriptor() {
  // Built on first use, whether by the starter or by ensureRegistered, and not deleted, since the
  // registry was given its address.
  static TestInit* init = new TestInit;
  return *init;
}

// Registered when the program starts.
struct Starter {
  Starter() { descriptor(); }
} const g_starter;

}  // namespace

namespace testbackend {

void ensureRegistered() { descriptor().initCb(); }

void hold(bool on) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.held = on;
  s.wake.notify_all();
}

void waitIdle() {
  State& s = state();
  std::unique_lock<std::mutex> guard(s.mutex);
  // An empty queue is not enough, as the worker removes a job before running it. With jobs queued
  // and hold on, this blocks until the hold ends.
  s.wake.wait(guard, [&] { return s.queue.empty() && s.busy == 0; });
}

void failReads(int error, unsigned count) {
  std::lock_guard<std::mutex> guard(state().mutex);
  // Sets both error and count anew; failures left from an earlier call are not added.
  state().readError = error;
  state().readFailures = count;
}

void failWrites(int error, unsigned count) {
  std::lock_guard<std::mutex> guard(state().mutex);
  state().writeError = error;
  state().writeFailures = count;
}

void refuseReads(bool on) {
  std::lock_guard<std::mutex> guard(state().mutex);
  // Refused reads fail at once in osRead: no job is made and reads() does not rise.
  state().refuse = on;
}

void failAllReads(int error) {
  std::lock_guard<std::mutex> guard(state().mutex);
  // An error of 0 switches this off again.
  state().allReads = error;
}

void failAllWrites(int error) {
  std::lock_guard<std::mutex> guard(state().mutex);
  state().allWrites = error;
}

void reset() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  // With the counts at zero the stored error numbers have no effect. Queued jobs stay and run once
  // the hold is off, and the totals are kept, so tests should compare them before and after.
  s.readFailures = s.writeFailures = 0;
  s.allReads = s.allWrites = 0;
  s.refuse = false;
  s.held = false;
  s.wake.notify_all();
}

unsigned opens() { return state().opens.load(); }
unsigned reads() { return state().reads.load(); }
unsigned writes() { return state().writes.load(); }
unsigned flushes() { return state().flushes.load(); }

unsigned infoCount(char const* path) {
  std::lock_guard<std::mutex> guard(state().mutex);
  // Expects the local path, such as "/tmp/a", which is the key getInfo counts under.
  auto it = state().infos.find(path ? path : "");
  return it == state().infos.end() ? 0 : it->second;
}

char const* typeName() { return "posix-test"; }

std::string url(std::string const& localPath) { return "testfs://" + localPath; }

}  // namespace testbackend
