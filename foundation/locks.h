// Locks and semaphores over POSIX threads.
//
// JMutex is the plain mutex, with priority inheritance. JTrackLock records
// which thread holds its lock; JMultiLock makes a lock recursive for the
// thread that holds it, and JMultiTrackLock adds owner queries to that.
// ScopeLock holds any of them, or a JLWSemaphore, for a scope. A failing
// system call is reported through lockError and the caller goes on.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>

#include "foundation/osmutex.h"

class IntraProcMsgQueue;

namespace VexmarPosix {

// Logs that operation on the lock object of the given type failed with the
// error number err.
void lockError(char const* type, char const* operation, void const* object, int err);

// A number for the calling thread that no other live thread shares; never 0.
inline unsigned long currentThreadTag() { return static_cast<unsigned long>(pthread_self()); }

// Non-recursive mutex with priority inheritance, constructed unlocked.
class JMutex {
public:
  JMutex();
  ~JMutex();
  JMutex(JMutex const&) = delete;
  JMutex& operator=(JMutex const&) = delete;

  void lock() {
    int rc = pthread_mutex_lock(&mutex_);
    if (rc != 0) lockError("JMutex", "lock", this, rc);
  }
  void unlock() {
    int rc = pthread_mutex_unlock(&mutex_);
    if (rc != 0) lockError("JMutex", "unlock", this, rc);
  }
  // True when taken without waiting; false while any thread, the caller
  // included, holds it.
  bool trylock() {
    int rc = pthread_mutex_trylock(&mutex_);
    if (rc == 0) return true;
    // EDEADLK: the caller holds it (priority-inheriting mutexes say so).
    if (rc != EBUSY && rc != EDEADLK) lockError("JMutex", "trylock", this, rc);
    return false;
  }

private:
  pthread_mutex_t mutex_;
};

// ---- Lock order ------------------------------------------------------------
//
// The locks of one domain (the locks of one file being written, say) may be
// given ranks: a thread that holds one of them waits only for one of a
// higher rank, so no two threads of the domain wait for each other. Test
// builds (VX_LOCK_ORDER_CHECK) keep, per thread, the ranked locks it holds,
// and a thread about to wait for a ranked lock while it holds another of the
// same domain whose rank is not lower aborts, naming both. Taking a held
// lock again and a trylock (which never waits) are not checked; a lock got
// by trylock counts as held. Other builds keep no ranks and check nothing.
struct LockRank {
  void const* domain = nullptr;
  int rank = 0;  // 0: not ranked
  char const* name = "";
};

#ifdef VX_LOCK_ORDER_CHECK
// Before waiting for lock: aborts when the calling thread holds a lock of
// r's domain other than lock whose rank is not below r's.
void lockOrderWaiting(void const* lock, LockRank const& r);
// The calling thread holds lock once more.
void lockOrderTaken(void const* lock, LockRank const& r);
// The calling thread holds lock once less.
void lockOrderReleased(void const* lock);
// The lock goes away: the calling thread no longer holds it.
void lockOrderForget(void const* lock);
#else
inline void lockOrderWaiting(void const*, LockRank const&) {}
inline void lockOrderTaken(void const*, LockRank const&) {}
inline void lockOrderReleased(void const*) {}
inline void lockOrderForget(void const*) {}
#endif

// Takes lock as one of rank r, and releases it; the lock's own rank, if it
// has one, is checked as well.
template <class L> void lockRanked(L& lock, LockRank const& r) {
  lockOrderWaiting(&lock, r);
  lock.lock();
  lockOrderTaken(&lock, r);
}
template <class L> void unlockRanked(L& lock) {
  lockOrderReleased(&lock);
  lock.unlock();
}

// A light counting semaphore. With a count of 1 it serves as a lock:
// lock() is wait() and unlock() is post().
class JLWSemaphore {
public:
  explicit JLWSemaphore(int count);
  ~JLWSemaphore();
  JLWSemaphore(JLWSemaphore const&) = delete;
  JLWSemaphore& operator=(JLWSemaphore const&) = delete;

  // Blocks without time-out until the count is positive, then takes one.
  void wait();
  // Adds one and wakes one waiter.
  void post();
  // Takes one when the count is positive; false at once otherwise.
  bool trylock();
  // Takes one as soon as the count is positive, waiting at most ms
  // milliseconds (on the monotonic clock); false when none came.
  bool waitFor(unsigned ms);
  void lock() { wait(); }
  void unlock() { post(); }

private:
  sem_t sem_;
};

// Counting semaphore under a mutex and a condition variable.
class JSemaphore {
public:
  explicit JSemaphore(int count);
  ~JSemaphore();
  JSemaphore(JSemaphore const&) = delete;
  JSemaphore& operator=(JSemaphore const&) = delete;

  void post();
  void wait();

private:
  friend class ::IntraProcMsgQueue;
  // Takes one unless deadline (microseconds of JTime) passes first.
  bool waitUntil(long long deadline);
  // Takes one when the count is positive, without waiting.
  bool tryTake();

  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  int count_;
};

// L in its free state; a semaphore used as a lock starts with one count.
template <class L> struct FreeLock : L {};
template <> struct FreeLock<JLWSemaphore> : JLWSemaphore {
  FreeLock() : JLWSemaphore(1) {}
};

// A lock that records the thread holding it. Not recursive.
template <class L> class JTrackLock {
public:
  JTrackLock() = default;
  JTrackLock(JTrackLock const&) = delete;
  JTrackLock& operator=(JTrackLock const&) = delete;

  void lock() {
    lock_.lock();
    owner_.store(currentThreadTag(), std::memory_order_relaxed);
  }
  // Never waits; records the caller as owner when it succeeds.
  bool trylock() {
    if (!lock_.trylock()) return false;
    owner_.store(currentThreadTag(), std::memory_order_relaxed);
    return true;
  }
  // Clears the owner and releases. A thread that does not hold the lock
  // is reported and releases nothing.
  void unlock() {
    if (owner_.load(std::memory_order_relaxed) != currentThreadTag()) {
      lockError("JTrackLock", "unlock by a thread that does not hold it", this, EPERM);
      return;
    }
    owner_.store(0, std::memory_order_relaxed);
    lock_.unlock();
  }
  // Whether any thread holds it.
  bool isLocked() const { return owner_.load(std::memory_order_relaxed) != 0; }

private:
  FreeLock<L> lock_;
  std::atomic<unsigned long> owner_{0};
};

// The recursive form of a lock: the thread that holds it may take it again,
// and releases it with as many unlock() calls. It may have a rank (see
// LockRank), set before other threads use it.
template <class L> class JMultiLock {
public:
  JMultiLock() = default;
  ~JMultiLock() { lockOrderForget(this); }
  JMultiLock(JMultiLock const&) = delete;
  JMultiLock& operator=(JMultiLock const&) = delete;

  void setRank([[maybe_unused]] LockRank const& r) {
#ifdef VX_LOCK_ORDER_CHECK
    rank_ = r;
#endif
  }

  void lock() {
    unsigned long self = currentThreadTag();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
#ifdef VX_LOCK_ORDER_CHECK
    if (rank_.rank) lockOrderWaiting(this, rank_);
#endif
    lock_.lock();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
#ifdef VX_LOCK_ORDER_CHECK
    if (rank_.rank) lockOrderTaken(this, rank_);
#endif
  }
  // True when the lock was free or is already held by the caller; false at
  // once while another thread holds it.
  bool trylock() {
    unsigned long self = currentThreadTag();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return true;
    }
    if (!lock_.trylock()) return false;
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
#ifdef VX_LOCK_ORDER_CHECK
    if (rank_.rank) lockOrderTaken(this, rank_);
#endif
    return true;
  }
  void unlock() {
    if (owner_.load(std::memory_order_relaxed) != currentThreadTag()) {
      lockError("JMultiLock", "unlock by a thread that does not hold it", this, EPERM);
      return;
    }
    if (--depth_ == 0) {
#ifdef VX_LOCK_ORDER_CHECK
      if (rank_.rank) lockOrderReleased(this);
#endif
      owner_.store(0, std::memory_order_relaxed);
      lock_.unlock();
    }
  }

protected:
  FreeLock<L> lock_;
  std::atomic<unsigned long> owner_{0};
  unsigned depth_ = 0;  // changed only by the owner
#ifdef VX_LOCK_ORDER_CHECK
  LockRank rank_;
#endif
};

// The recursive lock with owner queries.
template <class L> class JMultiTrackLock : public JMultiLock<L> {
public:
  // Held at least once by any thread.
  bool isLocked() const { return this->owner_.load(std::memory_order_relaxed) != 0; }
  // Held by the calling thread.
  bool isLockedTask() const {
    return this->owner_.load(std::memory_order_relaxed) == currentThreadTag();
  }
};

// Holds a lock for a scope. Every operation leaves errno as it found it, so
// a scope can end after a failing system call without hiding its error.
template <class L> class ScopeLock {
public:
  explicit ScopeLock(L& lock) : lock_(lock) { take(); }
  // Takes the lock only when take is true; lock() can take it later.
  ScopeLock(bool take, L& lock) : lock_(lock) {
    if (take) this->take();
  }
  ~ScopeLock() { unlock(); }
  ScopeLock(ScopeLock const&) = delete;
  ScopeLock& operator=(ScopeLock const&) = delete;

  // Each acts only in the opposite state.
  void lock() {
    if (!held_) take();
  }
  void unlock() {
    if (!held_) return;
    int saved = errno;
    held_ = false;
    lock_.unlock();
    errno = saved;
  }

private:
  void take() {
    int saved = errno;
    lock_.lock();
    held_ = true;
    errno = saved;
  }

  L& lock_;
  bool held_ = false;
};

}  // namespace VexmarPosix
