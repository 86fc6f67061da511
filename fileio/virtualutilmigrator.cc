#include <cstring>
#include <new>

#include "fileio/virtualutilmap.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace {
typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Lock;

// "virt migrator": priority and stack size asked of the thread layer, which
// raises the stack to its own safe floor.
const unsigned kThreadPriority = 93;
const unsigned kThreadStack = 4096;
// Registered with the subsystem registry under this name and priority.
const unsigned kSignalsPriority = 50;

// The last component of a path, for messages.
char const* lastComponent(char const* path) {
  char const* slash = path ? strrchr(path, '/') : nullptr;
  return slash ? slash + 1 : (path ? path : "");
}
}  // namespace

Migrator* Migrator::s_migrator = nullptr;

AutoPtr<char> Migrator::Map::toString() const {
  return FormatStr("migrate[%d] (%lld:%lld)-->%lld,cb@%p", id, static_cast<long long>(src),
                   static_cast<long long>(bytes), static_cast<long long>(dst), static_cast<void const*>(&hook));
}

void Migrator::MapSet::pushBack(Map* m) {
  m->next = nullptr;
  if (tail_)
    tail_->next = m;
  else
    head_ = m;
  tail_ = m;
}

Migrator::Map* Migrator::MapSet::pop() {
  Map* m = head_;
  if (!m) return nullptr;
  head_ = m->next;
  if (!head_) tail_ = nullptr;
  m->next = nullptr;
  return m;
}

Migrator* Migrator::getMigrator() { return newSingleton(s_migrator); }

Migrator::Migrator()
    : thread(*this, &Migrator::task, "virt migrator", kThreadPriority, kThreadStack), debugSem(0),
      signals("Migrator", *this, nullptr, nullptr, &Migrator::checkFinishedCb, &Migrator::stopThreadsCb,
              &Migrator::releaseMemCb, kSignalsPriority) {
  thread.start();
}

Migrator::~Migrator() {
  thread.stop(false);
  debugSem.post();
  thread.wait();
  Lock lock(mutex);
  if (!queue.empty()) errorMsg("Migrator: map list not empty\n");
  while (Map* m = queue.pop()) delete m;   // not copied
}

void Migrator::enqueue(Map* m) {
  Lock lock(mutex);
  queue.pushBack(m);
}

bool Migrator::empty() {
  Lock lock(mutex);
  return queue.empty();
}

bool Migrator::idle() {
  Lock lock(mutex);
  return queue.empty() && !active;
}

void Migrator::task() {
  if (virtualArrayDbg.on(vaDbgDelayCopies)) waitForDebugSignal();
  while (!thread.stopRequested()) {
    Map* m;
    {
      Lock lock(mutex);
      m = active = queue.pop();
    }
    if (!m) {
      waitMsec(1);
      continue;
    }
    copy(*m);
    m->hook.callCb(m);   // the map folds or keeps its mappings; silent when the map is gone
    {
      Lock lock(mutex);
      active = nullptr;
    }
    delete m;
    if (virtualArrayDbg.on(vaDbgDelayCopies)) waitForDebugSignal();
  }
}

// Copies the request and records whether every byte moved; failures are
// reported here. A table without a file has nothing to move. The copy goes
// in kCopyStep pieces from the start up, except when the target lies above
// the source and overlaps it: then it goes from the end down, so that no
// piece overwrites source bytes that are still to be read.
bool Migrator::copy(Map& m) {
  m.complete = !m.file.get();
  if (!m.file.get()) return false;
  unsigned char* buf = new (std::nothrow) unsigned char[kCopyStep];
  if (!buf) {
    errorMsg("%s: can't alloc %d bytes for copy\n", "Migrator::copy", kCopyStep);
    return false;
  }
  char const* path = m.file->getPath();
  if (virtualArrayDbg.on(vaDbgMigrateCopies))
    debugMsg("Migrator: copy %lldb: @%lld-->@%lld,%s,cb@%p\n", static_cast<long long>(m.bytes),
             static_cast<long long>(m.src), static_cast<long long>(m.dst), lastComponent(path),
             static_cast<void*>(&m.hook));
  bool downwards = m.dst > m.src && m.dst - m.src < m.bytes;
  uint64_t left = m.bytes, done = 0;
  while (left) {
    int want = static_cast<int>(left < kCopyStep ? left : kCopyStep);
    uint64_t at = downwards ? left - want : done;   // the piece's place in the range
    int got = 0;
    while (got < want) {   // a short read is continued; 0 or an error ends the copy
      int r = m.file->read(m.src + at + got, buf + got, want - got);
      if (r < 1) break;
      got += r < want - got ? r : want - got;
    }
    if (got == 0) break;
    int did = m.file->write(m.dst + at, buf, got);
    if (did != got) {
      errorMsg("%s: %s: wrote %d, did %d\n", "Migrator::copy", path, got, did);
      break;
    }
    left -= got;
    done += got;
    if (got < want) break;
  }
  if (left && done)
    errorMsg("%s: read %lld, got %lld\n", "Migrator::copy", static_cast<long long>(m.bytes),
             static_cast<long long>(done));
  delete[] buf;
  m.complete = left == 0;
  return true;
}

void Migrator::waitForDebugSignal() {
  long long start = Clock::nowRelative();
  debugWaitStart.store(start);
  debugSem.wait();
  debugWaitStart.store(0);
  long long us = Clock::nowRelative() - start;
  if (us >= 2000 && virtualArrayDbg.on(vaDbgDiagnostics)) {
    long long ms = us / 1000;
    debugMsg("Migrator::task: debug delay %d.%03dms\n", static_cast<int>(ms / 1000), static_cast<int>(ms % 1000));
  }
}

void Migrator::postDebugBlocked() {
  long long start = debugWaitStart.load();
  if (start && Clock::nowRelative() - start > 10000) debugSem.post();
}

bool Migrator::checkFinishedCb(bool report) {
  bool done = empty();
  if (!done && report) Subsystem::Registry::errMsg("Migrator::releaseObjCb: m_list not empty\n");
  return done;
}

bool Migrator::stopThreadsCb() {
  thread.stop(false);
  debugSem.post();
  thread.wait();
  return true;
}

bool Migrator::releaseMemCb() {
  __atomic_store_n(&s_migrator, nullptr, __ATOMIC_RELEASE);
  delete this;
  return true;
}
