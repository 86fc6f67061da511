#include "foundation/locks.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/jtime.h"
#include "foundation/messages.h"
#include "foundation/osfault.h"

namespace VexmarPosix {

// The report leaves errno as it was: the locks that report through it
// keep errno for their callers (KeepsErrno).
void lockError(char const* type, char const* operation, void const* object, int err) {
  int const saved = errno;
  char buf[128];
  char const* text = strerror_r(err, buf, sizeof buf);
  errorMsg("%s(%p): %s failed: %s\n", type, object, operation, text);
  errno = saved;
}

namespace {

// Mutex attributes, set up once per process: recursive with priority
// inheritance.
struct MutexAttrs {
  pthread_mutexattr_t recursive;
  int status = 0;  // 0, or why priority inheritance could not be requested

  MutexAttrs() {
    pthread_mutexattr_init(&recursive);
    status = pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE);
    if (status == 0) status = pthread_mutexattr_setprotocol(&recursive, PTHREAD_PRIO_INHERIT);
  }
};

MutexAttrs& attrs() {
  static MutexAttrs* s = new MutexAttrs;  // never destroyed: used by statics at exit
  return *s;
}

void reportInitFailure(char const* who, int rc) {
  char buf[128];
  errorMsg("%s: unable to initialize mutex: %s\n", who, strerror_r(rc, buf, sizeof buf));
}

// Initialises m as a recursive priority-inheriting mutex. On failure it logs
// "<who>: unable to initialize mutex: <reason>", falls back to a recursive
// mutex without priority inheritance, and returns the first error.
int initMutex(pthread_mutex_t* m, char const* who) {
  MutexAttrs& a = attrs();
  int rc = takeOsFault(OsFault::MutexInit);
  if (rc == 0) rc = a.status;
  if (rc == 0) {
    rc = pthread_mutex_init(m, &a.recursive);
    if (rc == 0) return 0;
  }
  reportInitFailure(who, rc);
  pthread_mutexattr_t plain;
  pthread_mutexattr_init(&plain);
  pthread_mutexattr_settype(&plain, PTHREAD_MUTEX_RECURSIVE);
  int rc2 = pthread_mutex_init(m, &plain);
  pthread_mutexattr_destroy(&plain);
  if (rc2 != 0) lockError("mutex", "fallback initialisation", m, rc2);
  return rc;
}

// The call orders memory as a full fence would, so the kernel's hand-over of
// a word orders its owners' work just as the compare-and-swaps do.
long futex(std::atomic<uint32_t>& word, int op, uint32_t value) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                std::atomic<uint32_t>::is_always_lock_free);
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, nullptr, nullptr, 0);
}

// 0 when the kernel has priority-inheriting futexes, else ENOTSUP (what the
// POSIX mutex says then). Asked once: a kernel without them knows no
// FUTEX_UNLOCK_PI at all, one with them refuses to release a free word.
int inheritanceStatus() {
  static int const status = [] {
    std::atomic<uint32_t> probe{0};
    int saved = errno;
    int rc = futex(probe, FUTEX_UNLOCK_PI_PRIVATE, 0) != 0 && errno == ENOSYS ? ENOTSUP : 0;
    errno = saved;
    return rc;
  }();
  return status;
}

void forgetKernelThreadId() { detail::t_kernelThreadId = 0; }

timespec toTimespec(long long us) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(us / 1000000);
  ts.tv_nsec = static_cast<long>(us % 1000000) * 1000;
  return ts;
}

}  // namespace

// ---- Lock order ------------------------------------------------------------

#ifdef VX_LOCK_ORDER_CHECK
namespace lockorder_detail {

// One ranked lock that a thread holds, and how often.
struct HeldLock {
  void const* lock;
  LockRank rank;
  unsigned count;
};

// Per thread: trivially destructible, so usable while statics go away.
constexpr unsigned kMaxHeldLocks = 32;
thread_local HeldLock heldLocks[kMaxHeldLocks];
thread_local unsigned heldLockCount = 0;

HeldLock* findHeld(void const* lock) {
  for (unsigned i = 0; i < heldLockCount; ++i)
    if (heldLocks[i].lock == lock) return &heldLocks[i];
  return nullptr;
}

void dropHeld(HeldLock* h) { *h = heldLocks[--heldLockCount]; }

}  // namespace lockorder_detail

void lockOrderWaiting(void const* lock, LockRank const& r) {
  using namespace lockorder_detail;
  if (findHeld(lock)) return;
  for (unsigned i = 0; i < heldLockCount; ++i) {
    HeldLock const& h = heldLocks[i];
    if (h.rank.domain != r.domain || h.rank.rank < r.rank) continue;
    fprintf(stderr,
            "lock order violated: waiting for %s (rank %d, %p) while holding %s (rank %d, %p); "
            "the locks of one domain are taken in rising rank\n",
            r.name, r.rank, lock, h.rank.name, h.rank.rank, h.lock);
    abort();
  }
}

void lockOrderTaken(void const* lock, LockRank const& r) {
  using namespace lockorder_detail;
  if (HeldLock* h = findHeld(lock)) {
    ++h->count;
    return;
  }
  if (heldLockCount == kMaxHeldLocks) {
    fprintf(stderr, "lock order: a thread holds more than %u ranked locks, taking %s (rank %d, %p)\n",
            kMaxHeldLocks, r.name, r.rank, lock);
    abort();
  }
  heldLocks[heldLockCount++] = HeldLock{lock, r, 1};
}

void lockOrderReleased(void const* lock) {
  using namespace lockorder_detail;
  HeldLock* h = findHeld(lock);
  if (h && --h->count == 0) dropHeld(h);
}

void lockOrderForget(void const* lock) {
  using namespace lockorder_detail;
  if (HeldLock* h = findHeld(lock)) dropHeld(h);
}
#endif

// ---- JMutex ----------------------------------------------------------------

uint32_t detail::fetchKernelThreadId() {
  // The forking thread lives on in the child under another id; the child's
  // first lock asks again. (Handlers run in the order they were set up, so
  // one set up before this that takes a JMutex in the child still has the
  // parent's id; while the child has one thread that id works alike.)
  // errno is kept: a lock's first taking changes it no more than any other.
  int const saved = errno;
  static bool const forgetsAtFork = pthread_atfork(nullptr, nullptr, &forgetKernelThreadId) == 0;
  (void)forgetsAtFork;
  t_kernelThreadId = static_cast<uint32_t>(gettid());
  errno = saved;
  return t_kernelThreadId;
}

JMutex::JMutex() {
  detail::tsanCreate(this);
  int rc = takeOsFault(OsFault::MutexInit);
  if (rc == 0) rc = inheritanceStatus();
  if (rc != 0) {
    reportInitFailure("JMutex", rc);
    noInheritance_ = true;
  }
}

bool JMutex::lockWaiting() {
  uint32_t const self = detail::kernelThreadId();
  uint32_t seen = word_.load(std::memory_order_relaxed);
  if ((seen & FUTEX_TID_MASK) == self) {
    lockError("JMutex", "lock", this, EDEADLK);
    return false;
  }
  int saved = errno;
  int err = 0;
  if (!noInheritance_) {
    // The kernel queues the caller by priority, lends it to the owner, and
    // returns once the word holds the caller's id. It asks for a retry
    // while the owner is exiting.
    while (futex(word_, FUTEX_LOCK_PI_PRIVATE, 0) != 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      err = errno;
      if (err == ESRCH || err == EDEADLK) {
        // The owner ended without releasing it, or the owners wait for one
        // another in a ring: the wait can never end. The POSIX mutex waits
        // for good here, and so does this, rather than go on unguarded.
        lockError("JMutex", "lock", this, err);
        for (;;) pause();
      }
      break;
    }
  } else {
    // The word is taken with FUTEX_WAITERS kept on, since others may still
    // wait: their releaser then wakes one.
    for (;;) {
      if (seen == 0) {
        if (word_.compare_exchange_weak(seen, self | FUTEX_WAITERS, std::memory_order_acquire,
                                        std::memory_order_relaxed))
          break;
        continue;
      }
      if (!(seen & FUTEX_WAITERS)) {
        if (!word_.compare_exchange_weak(seen, seen | FUTEX_WAITERS, std::memory_order_relaxed))
          continue;
        seen |= FUTEX_WAITERS;
      }
      futex(word_, FUTEX_WAIT_PRIVATE, seen);  // back at once when the word moved on
      seen = word_.load(std::memory_order_relaxed);
    }
  }
  errno = saved;
  if (err != 0) lockError("JMutex", "lock", this, err);
  return err == 0;
}

void JMutex::unlockWaited() {
  uint32_t const seen = word_.load(std::memory_order_relaxed);
  if ((seen & FUTEX_TID_MASK) != detail::kernelThreadId()) {
    lockError("JMutex", "unlock", this, EPERM);
    return;
  }
  int saved = errno;
  int err = 0;
  if (!noInheritance_) {
    // The kernel gives the word to the waiter of highest priority.
    if (futex(word_, FUTEX_UNLOCK_PI_PRIVATE, 0) != 0) err = errno;
  } else if (word_.exchange(0, std::memory_order_release) & FUTEX_WAITERS) {
    futex(word_, FUTEX_WAKE_PRIVATE, 1);
  }
  errno = saved;
  if (err != 0) lockError("JMutex", "unlock", this, err);
}

// ---- JLWSemaphore ----------------------------------------------------------

JLWSemaphore::JLWSemaphore(int count) {
  if (count < 0) {
    lockError("JLWSemaphore", "construction with a negative count", this, EINVAL);
    count = 0;
  }
  if (sem_init(&sem_, 0, static_cast<unsigned>(count)) != 0) {
    lockError("JLWSemaphore", "sem_init", this, errno);
    sem_init(&sem_, 0, 0);
  }
}

JLWSemaphore::~JLWSemaphore() { sem_destroy(&sem_); }

void JLWSemaphore::wait() {
  while (sem_wait(&sem_) != 0) {
    if (errno == EINTR) continue;
    lockError("JLWSemaphore", "wait", this, errno);
    return;
  }
}

void JLWSemaphore::post() {
  if (sem_post(&sem_) != 0) lockError("JLWSemaphore", "post", this, errno);
}

bool JLWSemaphore::trylock() {
  int saved = errno;
  bool taken = false;
  for (;;) {
    if (sem_trywait(&sem_) == 0) {
      taken = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) lockError("JLWSemaphore", "trylock", this, errno);
    break;
  }
  errno = saved;
  return taken;
}

bool JLWSemaphore::waitFor(unsigned ms) {
  int saved = errno;
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  bool taken = false;
  for (;;) {
    if (sem_clockwait(&sem_, CLOCK_MONOTONIC, &deadline) == 0) {
      taken = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != ETIMEDOUT) lockError("JLWSemaphore", "waitFor", this, errno);
    break;
  }
  errno = saved;
  return taken;
}

// ---- JSemaphore ------------------------------------------------------------

JSemaphore::JSemaphore(int count) : count_(count < 0 ? 0 : count) {
  if (count < 0) lockError("JSemaphore", "construction with a negative count", this, EINVAL);
  pthread_mutex_init(&mutex_, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond_, &attr);
  pthread_condattr_destroy(&attr);
}

JSemaphore::~JSemaphore() {
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

void JSemaphore::post() {
  pthread_mutex_lock(&mutex_);
  ++count_;
  pthread_cond_signal(&cond_);
  pthread_mutex_unlock(&mutex_);
}

void JSemaphore::wait() {
  pthread_mutex_lock(&mutex_);
  while (count_ == 0) pthread_cond_wait(&cond_, &mutex_);
  --count_;
  pthread_mutex_unlock(&mutex_);
}

bool JSemaphore::tryTake() {
  pthread_mutex_lock(&mutex_);
  bool taken = count_ > 0;
  if (taken) --count_;
  pthread_mutex_unlock(&mutex_);
  return taken;
}

bool JSemaphore::waitUntil(long long deadline) {
  timespec ts = toTimespec(deadline);
  pthread_mutex_lock(&mutex_);
  while (count_ == 0) {
    int rc = pthread_cond_timedwait(&cond_, &mutex_, &ts);
    if (rc == ETIMEDOUT && count_ == 0) {
      pthread_mutex_unlock(&mutex_);
      return false;
    }
    if (rc != 0 && rc != ETIMEDOUT) lockError("JSemaphore", "timed wait", this, rc);
  }
  --count_;
  pthread_mutex_unlock(&mutex_);
  return true;
}

}  // namespace VexmarPosix

// ---- Handle mutexes and caller-held mutex records ---------------------------

using VexmarPosix::lockError;

struct vxMutexRec {
  pthread_mutex_t mutex;
};

MutexHandle createMutex(void) {
  MutexHandle h = static_cast<MutexHandle>(std::malloc(sizeof(vxMutexRec)));
  if (!h) {
    errorMsg("createMutex: out of memory\n");
    return nullptr;
  }
  VexmarPosix::initMutex(&h->mutex, "createMutex");
  return h;
}

bool takeMutex(MutexHandle h, int timeout) {
  if (!h) {
    lockError("mutex handle", "takeMutex without a handle", h, EINVAL);
    return false;
  }
  if (timeout < 0) {
    int rc;
    while ((rc = pthread_mutex_lock(&h->mutex)) == EAGAIN) sched_yield();
    if (rc != 0) lockError("mutex handle", "takeMutex", h, rc);
    return rc == 0;
  }
  long long deadline = VexmarPosix::JTime::getCurrentMonotonic() + timeout;
  for (;;) {
    int rc = pthread_mutex_trylock(&h->mutex);
    if (rc == 0) return true;
    if (rc != EBUSY && rc != EAGAIN) {
      lockError("mutex handle", "takeMutex", h, rc);
      return false;
    }
    long long left = deadline - VexmarPosix::JTime::getCurrentMonotonic();
    if (timeout == 0 || left <= 0) return false;
    // Short naps: a poll, not a queue, so a release is seen within ~200 µs.
    timespec nap = {0, static_cast<long>(left < 200 ? left : 200) * 1000};
    nanosleep(&nap, nullptr);
  }
}

bool releaseMutex(MutexHandle h) {
  if (!h) {
    lockError("mutex handle", "releaseMutex without a handle", h, EINVAL);
    return false;
  }
  int rc = pthread_mutex_unlock(&h->mutex);
  if (rc != 0) lockError("mutex handle", "releaseMutex", h, rc);
  return rc == 0;
}

bool deleteMutex(MutexHandle h) {
  if (!h) return false;
  // A mutex another thread holds is not destroyed: freeing it would pull the
  // lock from under its holder.
  int rc = pthread_mutex_trylock(&h->mutex);
  if (rc == 0) {
    pthread_mutex_unlock(&h->mutex);
    rc = pthread_mutex_destroy(&h->mutex);
  }
  if (rc != 0) {
    lockError("mutex handle", "deleteMutex of a mutex in use", h, rc);
    return false;
  }
  std::free(h);
  return true;
}

int umutexInit(umutex_t* m) {
  if (!m) {
    VexmarPosix::reportInitFailure("umutexInit", EINVAL);
    return EINVAL;
  }
  return VexmarPosix::initMutex(m, "umutexInit");
}

int umutexLock(umutex_t* m) {
  if (!m) return EINVAL;
  int rc;
  while ((rc = pthread_mutex_lock(m)) == EAGAIN) sched_yield();
  return rc;
}

int umutexUnlock(umutex_t* m) { return m ? pthread_mutex_unlock(m) : EINVAL; }

int umutexDestroy(umutex_t* m) { return m ? pthread_mutex_destroy(m) : EINVAL; }
