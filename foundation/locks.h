// Locks and semaphores over POSIX threads and the kernel's futexes.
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
#include <cstdint>

#include "foundation/osmutex.h"

// ThreadSanitizer sees no lock in the compare-and-swap and futex calls
// JMutex is made of, so in its builds JMutex tells it what they mean.
#if defined(__SANITIZE_THREAD__)
#define VX_TSAN_MUTEX 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_TSAN_MUTEX 1
#endif
#endif

#ifdef VX_TSAN_MUTEX
#include <sanitizer/tsan_interface.h>
#endif

class IntraProcMsgQueue;

namespace VexmarPosix {

// Logs that operation on the lock object of the given type failed with the
// error number err.
void lockError(char const* type, char const* operation, void const* object, int err);

// A number for the calling thread that no other live thread shares; never 0.
// The thread pointer, which each live thread has its own of, is read in
// one instruction where pthread_self takes a call. Tags are only compared
// with each other, never handed to pthread functions.
#if defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer)
#define VX_THREAD_POINTER 1
#endif
#endif
#ifdef VX_THREAD_POINTER
inline unsigned long currentThreadTag() { return reinterpret_cast<unsigned long>(__builtin_thread_pointer()); }
#else
inline unsigned long currentThreadTag() { return static_cast<unsigned long>(pthread_self()); }
#endif

namespace detail {

// The calling thread's kernel thread id, the owner mark of the kernel's
// priority-inheriting futexes; 0 until the thread first asks, and again in
// the child of a fork (whose one thread has an id of its own).
inline thread_local uint32_t t_kernelThreadId = 0;
uint32_t fetchKernelThreadId();
inline uint32_t kernelThreadId() {
  uint32_t id = t_kernelThreadId;
  return id ? id : fetchKernelThreadId();
}

#ifdef VX_TSAN_MUTEX
inline constexpr unsigned kTsanTry = __tsan_mutex_try_lock;
inline constexpr unsigned kTsanTryFailed = __tsan_mutex_try_lock_failed;
inline void tsanCreate(void* m) { __tsan_mutex_create(m, 0); }
inline void tsanDestroy(void* m) { __tsan_mutex_destroy(m, 0); }
inline void tsanPreLock(void* m, unsigned flags) { __tsan_mutex_pre_lock(m, flags); }
inline void tsanPostLock(void* m, unsigned flags) { __tsan_mutex_post_lock(m, flags, 0); }
inline void tsanPreUnlock(void* m) { __tsan_mutex_pre_unlock(m, 0); }
inline void tsanPostUnlock(void* m) { __tsan_mutex_post_unlock(m, 0); }
#else
inline constexpr unsigned kTsanTry = 0;
inline constexpr unsigned kTsanTryFailed = 0;
inline void tsanCreate(void*) {}
inline void tsanDestroy(void*) {}
inline void tsanPreLock(void*, unsigned) {}
inline void tsanPostLock(void*, unsigned) {}
inline void tsanPreUnlock(void*) {}
inline void tsanPostUnlock(void*) {}
#endif

}  // namespace detail

// Non-recursive mutex with priority inheritance, constructed unlocked.
//
// It keeps the kernel's protocol for priority-inheriting futexes: the word
// is 0 while the mutex is free and otherwise holds the owner's kernel thread
// id, to which the kernel adds FUTEX_WAITERS while others wait. Taking a free
// mutex and releasing one nobody waits for are one compare-and-swap each;
// only a wait and a hand-over enter the kernel, which lends the owner the
// priority of its waiters and passes the word straight to the next owner.
// (The POSIX priority-inheriting mutex keeps the same word, but its lock and
// unlock go through a general path about a hundred instructions longer.)
class JMutex {
public:
  JMutex();
  // A function-local static mutex goes away at exit, possibly while a
  // thread that was not stopped still holds it; that is not worth a report.
  ~JMutex() { detail::tsanDestroy(this); }
  JMutex(JMutex const&) = delete;
  JMutex& operator=(JMutex const&) = delete;

  // A thread that holds it already is reported and gets nothing more.
  void lock() {
    detail::tsanPreLock(this, 0);
    bool held = takeFree() || lockWaiting();
    detail::tsanPostLock(this, held ? 0 : detail::kTsanTryFailed);
  }
  // A thread that does not hold it is reported and releases nothing.
  void unlock() {
    detail::tsanPreUnlock(this);
    uint32_t self = detail::kernelThreadId();
    if (!word_.compare_exchange_strong(self, 0, std::memory_order_release, std::memory_order_relaxed))
      unlockWaited();
    detail::tsanPostUnlock(this);
  }
  // True when taken without waiting; false while any thread, the caller
  // included, holds it. A free mutex's word is always 0 (the kernel hands
  // a released word with waiters straight to one of them), so the one
  // compare-and-swap answers exactly.
  bool trylock() {
    detail::tsanPreLock(this, detail::kTsanTry);
    bool held = takeFree();
    detail::tsanPostLock(this, held ? detail::kTsanTry : detail::kTsanTry | detail::kTsanTryFailed);
    return held;
  }

private:
  bool takeFree() {
    uint32_t free = 0;
    return word_.compare_exchange_strong(free, detail::kernelThreadId(), std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }
  // The word was not free: waits for it; false (after a report) when it
  // cannot be had.
  bool lockWaiting();
  // The word is not the caller's id alone: hands it over to a waiter, or
  // reports a caller that does not hold it.
  void unlockWaited();

  std::atomic<uint32_t> word_{0};
  // Set when the system could not give priority inheritance (the failure
  // was logged): the same word then waits with plain futex calls. A mutex
  // used before its constructor ran (all zero) inherits.
  bool noInheritance_ = false;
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

// Whether taking and releasing an L leave errno as they found it (its
// slow paths and reports keep it themselves), so that ScopeLock need not
// keep it around them: JMutex, and the owner and recursion records over it,
// in builds that do not tell a sanitizer of each step (nor, for the
// recursive one, check lock order, whose records may allocate).
template <class L> struct KeepsErrno {
  static constexpr bool value = false;
};
#ifndef VX_TSAN_MUTEX
template <> struct KeepsErrno<JMutex> {
  static constexpr bool value = true;
};
template <class L> struct KeepsErrno<JTrackLock<L>> : KeepsErrno<L> {};
#ifndef VX_LOCK_ORDER_CHECK
template <class L> struct KeepsErrno<JMultiLock<L>> : KeepsErrno<L> {};
template <class L> struct KeepsErrno<JMultiTrackLock<L>> : KeepsErrno<L> {};
#endif
#endif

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
    int const saved = KeepsErrno<L>::value ? 0 : errno;
    held_ = false;
    lock_.unlock();
    if constexpr (!KeepsErrno<L>::value) errno = saved;
  }

private:
  void take() {
    int const saved = KeepsErrno<L>::value ? 0 : errno;
    lock_.lock();
    held_ = true;
    if constexpr (!KeepsErrno<L>::value) errno = saved;
  }

  L& lock_;
  bool held_ = false;
};

}  // namespace VexmarPosix
