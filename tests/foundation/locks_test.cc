/*
 * Exercises the mutexes, semaphores, scope guard, handle mutexes, atomic counter and memory
 * helpers of the foundation layer, mostly by having a second thread try what the first one holds.
 * onOtherThread gives the view of a thread that is not the owner, and captured collects the log
 * text that misuse and failed set-up should produce. Injected faults drive the mutexes into their
 * fallback form, which then goes through the same checks as the normal one. Timing checks use
 * lower bounds a little under the real delay and generous upper ones, so a loaded machine does not
 * fail them.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/atomiccounter.h"
#include "foundation/clock.h"
#include "foundation/locks.h"
#include "foundation/osfault.h"
#include "foundation/osmem.h"
#include "vxtest.h"

using namespace VexmarPosix;

namespace {

using vxtest::captured;
using vxtest::onOtherThread;

// Whether another thread can take the lock now (it lets it go again).
template <class L> bool freeForOthers(L& lock) {
  // The question has to come from another thread: a holder asking for itself would be refused by a
  // JMutex but let in by a recursive lock. The same thread also unlocks, since these locks refuse
  // a release by a non-owner.
  return onOtherThread([&] {
    bool taken = lock.trylock();
    if (taken) lock.unlock();
    return taken;
  });
}

}  // namespace

TEST(Locks, JMutexTrylockIsFalseWhileHeld) {
  JMutex m;
  EXPECT_TRUE(freeForOthers(m));
  m.lock();
  EXPECT_FALSE(onOtherThread([&] { return m.trylock(); }));
  EXPECT_FALSE(m.trylock());  // not recursive: the holder is refused too
  m.unlock();
  EXPECT_TRUE(m.trylock());
  m.unlock();
}

namespace {

// A JMutex in each of its forms: with priority inheritance, and the one a
// system without it gets (the failure logged).
std::unique_ptr<JMutex> makeJMutex(bool inherits) {
  if (inherits) return std::make_unique<JMutex>();
  std::unique_ptr<JMutex> m;
  std::string out = captured([&] {
    // The fault must be set before the constructor runs, and both happen inside captured so that
    // the log line is caught.
    injectOsFault(OsFault::MutexInit, ENOTSUP);
    m = std::make_unique<JMutex>();
  });
  // strerror supplies the system's own wording, so the expected text is not tied to one platform.
  std::string expected = std::string("JMutex: unable to initialize mutex: ") + strerror(ENOTSUP);
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  return m;
}

// Whether the thread waiting for m (held by the caller) gets it only once
// the caller lets it go.
bool handedOverOnRelease(JMutex& m) {
  // The flag is atomic because the caller reads it while the waiter may be writing it. The
  // function releases the caller's hold, so m is free again on return.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    m.lock();
    got = true;
    m.unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the waiter is queued by now
  // The sample is taken before the unlock: a waiter that had slipped in while the lock was held
  // would show as early. After the join, got must be true as well.
  bool early = got;
  m.unlock();
  waiter.join();
  return !early && got;
}

}  // namespace

TEST(Locks, JMutexExcludesAndHandsOverToWaiters) {
  for (bool inherits : {true, false}) {
    SCOPED_TRACE(inherits ? "with priority inheritance" : "without");
    std::unique_ptr<JMutex> m = makeJMutex(inherits);
    m->lock();
    EXPECT_TRUE(handedOverOnRelease(*m));
    EXPECT_TRUE(freeForOthers(*m));
    long counter = 0;  // deliberately not atomic
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 20000; ++i) {
          m->lock();
          ++counter;
          m->unlock();
        }
      });
    }
    for (auto& t : threads) t.join();
    // Four threads add 20000 each. Two threads inside the lock at once could lose an increment and
    // leave the sum short.
    EXPECT_EQ(counter, 80000);
    EXPECT_TRUE(m->trylock());
    m->unlock();
  }
}

TEST(Locks, JMutexReportsItsHolderTakingItAgainAndOthersReleasingIt) {
  for (bool inherits : {true, false}) {
    SCOPED_TRACE(inherits ? "with priority inheritance" : "without");
    std::unique_ptr<JMutex> m = makeJMutex(inherits);
    m->lock();
    std::string out = captured([&] { m->lock(); });  // not recursive: no second hold, no deadlock
    EXPECT_NE(out.find("JMutex"), std::string::npos) << out;
    // The join lies inside the captured call, so the other thread's report is written before the
    // capture ends.
    out = captured([&] { std::thread([&] { m->unlock(); }).join(); });
    EXPECT_NE(out.find("JMutex"), std::string::npos) << out;
    EXPECT_FALSE(onOtherThread([&] { return m->trylock(); }));  // still held
    // One unlock is enough although lock was called twice, because the second call took no further
    // hold.
    m->unlock();
    EXPECT_TRUE(freeForOthers(*m));
    out = captured([&] { m->unlock(); });  // held by nobody
    EXPECT_NE(out.find("JMutex"), std::string::npos) << out;
    EXPECT_TRUE(freeForOthers(*m));
  }
}

// The kernel knows a waiter's and an owner's threads by their ids, and the
// forking thread has another one in the child.
TEST(Locks, JMutexHandsOverInAForkedChild) {
  JMutex m;
  m.lock();  // the parent's thread is known to the mutex code
  m.unlock();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The alarm's default action kills the child, so WIFEXITED is false in the parent and the test
    // fails instead of hanging.
    alarm(10);  // a lost hand-over ends the child
    m.lock();
    // The exit code carries the result back, since a failed EXPECT in the child would not reach
    // the parent's test run.
    _exit(handedOverOnRelease(m) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Locks, JMultiLockNestsAndTrylocksForItsOwner) {
  JMultiLock<JMutex> m;
  m.lock();
  m.lock();
  m.lock();
  EXPECT_TRUE(m.trylock());  // a fourth level
  EXPECT_FALSE(onOtherThread([&] { return m.trylock(); }));
  // Four levels are held, so three unlocks still leave one and others stay shut out; the fourth
  // unlock frees the lock.
  for (int i = 0; i < 3; ++i) {
    m.unlock();
    EXPECT_FALSE(onOtherThread([&] { return m.trylock(); })) << "after " << i + 1 << " unlocks";
  }
  m.unlock();
  EXPECT_TRUE(freeForOthers(m));
}

TEST(Locks, UnlockByANonOwnerIsRefused) {
  JMultiLock<JMutex> m;
  m.lock();
  std::string out = captured([&] { std::thread([&] { m.unlock(); }).join(); });
  EXPECT_NE(out.find("JMultiLock"), std::string::npos) << out;
  EXPECT_FALSE(onOtherThread([&] { return m.trylock(); }));  // still held
  m.unlock();
}

TEST(Locks, JTrackLockReportsItsState) {
  JTrackLock<JMutex> m;
  EXPECT_FALSE(m.isLocked());
  ASSERT_TRUE(m.trylock());
  EXPECT_TRUE(m.isLocked());
  // isLocked gives the same answer on any thread; it tells that the lock is held, not by whom.
  EXPECT_TRUE(onOtherThread([&] { return m.isLocked(); }));
  EXPECT_FALSE(onOtherThread([&] { return m.trylock(); }));
  m.unlock();
  EXPECT_FALSE(m.isLocked());
  EXPECT_FALSE(onOtherThread([&] { return m.isLocked(); }));
  m.lock();
  EXPECT_TRUE(m.isLocked());
  m.unlock();
}

template <class L> class LocksTrack : public testing::Test {};
// The bases differ in kind: JMutex refuses a release by a non-owner, while a semaphore can be
// posted by any thread. The owner must be reported correctly over both.
typedef testing::Types<JMutex, JLWSemaphore> TrackLockBases;
TYPED_TEST_SUITE(LocksTrack, TrackLockBases);

TYPED_TEST(LocksTrack, MultiTrackLockReportsOwnerFromBothSides) {
  JMultiTrackLock<TypeParam> m;
  EXPECT_FALSE(m.isLocked());
  EXPECT_FALSE(m.isLockedTask());
  m.lock();
  m.lock();
  EXPECT_TRUE(m.isLocked());
  EXPECT_TRUE(m.isLockedTask());
  EXPECT_TRUE(onOtherThread([&] { return m.isLocked(); }));
  // The lock is held, but not by the asking thread, which is the difference between isLockedTask
  // and isLocked.
  EXPECT_FALSE(onOtherThread([&] { return m.isLockedTask(); }));
  m.unlock();
  // One of the two levels is left, so the owner is still recorded.
  EXPECT_TRUE(m.isLockedTask());
  m.unlock();
  EXPECT_FALSE(m.isLocked());
  EXPECT_FALSE(onOtherThread([&] { return m.isLocked(); }));
}

TEST(Locks, ScopeLockKeepsErrnoAndReleasesOnce) {
  JLWSemaphore sem(1);
  // An arbitrary value that is easy to recognise; the guard must leave it alone while it locks and
  // unlocks.
  errno = 1234;
  {
    ScopeLock<JLWSemaphore> lock(sem);
    EXPECT_EQ(errno, 1234);
    EXPECT_FALSE(sem.trylock());
    lock.unlock();
    lock.unlock();  // not held: nothing
    EXPECT_EQ(errno, 1234);
    lock.lock();
    lock.lock();  // held: nothing
    errno = 4321;
  }
  EXPECT_EQ(errno, 4321);
  // Exactly one count back: a double release would leave two.
  EXPECT_TRUE(sem.trylock());
  // The count was 1 and the trylock above took it to 0, so a second success would mean an extra
  // post.
  EXPECT_FALSE(sem.trylock());
  // Puts the count back to 1 for the next block, where the guard is already unlocked when its
  // destructor runs and must not post again.
  sem.post();
  {
    ScopeLock<JLWSemaphore> lock(sem);
    lock.unlock();
  }
  EXPECT_TRUE(sem.trylock());
  EXPECT_FALSE(sem.trylock());

  // A lock whose calls set errno (as a failing system call underneath
  // would): the caller still sees its own value, at every step.
  struct ErrnoLock {
    int locks = 0, unlocks = 0;
    void lock() { ++locks; errno = EAGAIN; }
    void unlock() { ++unlocks; errno = EPERM; }
  } noisy;
  errno = 77;
  {
    ScopeLock<ErrnoLock> lock(noisy);
    EXPECT_EQ(errno, 77);
    lock.unlock();
    EXPECT_EQ(errno, 77);
    lock.lock();
    EXPECT_EQ(errno, 77);
    errno = 78;
  }
  EXPECT_EQ(errno, 78);
  // The constructor and the explicit lock make two; the explicit unlock and the destructor make
  // the two releases.
  EXPECT_EQ(noisy.locks, 2);
  EXPECT_EQ(noisy.unlocks, 2);
}

// ScopeLock keeps no errno of its own around JMutex and the records over
// it: they keep it themselves, also where the taker waits in the kernel
// and where the holder hands the lock over to a waiter.
TEST(Locks, ScopeLockOverJMutexKeepsErrnoThroughAWait) {
  // The flag held works in both directions. The holder sets it once it has both locks, and the
  // main thread clears it just before it tries to take them, so the holder lets go only after the
  // taker is on its way.
  JMutex m;
  JTrackLock<JMutex> track;
  std::atomic<bool> held{false};
  std::thread holder([&] {
    m.lock();
    track.lock();
    held.store(true);
    while (held.load()) std::this_thread::yield();
    // Time for the taker to reach the wait (the test holds without it too).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // errno belongs to each thread, so this 11 and the main thread's 1234 are checked
    // independently.
    errno = 11;
    m.unlock();
    track.unlock();
    EXPECT_EQ(errno, 11);
  });
  while (!held.load()) std::this_thread::yield();
  errno = 1234;
  held.store(false);
  {
    ScopeLock<JMutex> lock(m);
    EXPECT_EQ(errno, 1234);
    ScopeLock<JTrackLock<JMutex>> tracked(track);
    EXPECT_EQ(errno, 1234);
    // Set just before the scope ends, so that the two releases in the destructors are covered too.
    errno = 4321;
  }
  EXPECT_EQ(errno, 4321);
  holder.join();
}

TEST(Locks, ScopeLockBuiltUnlockedTakesNothingUntilLock) {
  JMutex m;
  JMultiLock<JMutex> multi;
  {
    // A leading false builds the guard without taking the lock; true, used further down, takes it
    // at once.
    ScopeLock<JMutex> lock(false, m);
    EXPECT_TRUE(freeForOthers(m));
    lock.lock();
    EXPECT_FALSE(onOtherThread([&] { return m.trylock(); }));
    ScopeLock<JMultiLock<JMutex>> outer(multi);
    // The same thread holds multi twice here, which works because JMultiLock nests. The guards go
    // in reverse order, inner first, and each gives back one level.
    ScopeLock<JMultiLock<JMutex>> inner(true, multi);
  }
  EXPECT_TRUE(m.trylock());
  m.unlock();
  EXPECT_TRUE(freeForOthers(multi));
}

template <class S> class LocksSemaphore : public testing::Test {};
typedef testing::Types<JLWSemaphore, JSemaphore> Semaphores;
TYPED_TEST_SUITE(LocksSemaphore, Semaphores);

TYPED_TEST(LocksSemaphore, WaitBlocksUntilAnotherThreadPosts) {
  TypeParam sem(0);
  std::atomic<bool> posted{false};
  // The clock is read before the poster starts, so its whole 50 ms sleep falls inside the measured
  // time. The clock counts microseconds, and the bound of 40000 leaves 10 ms of slack.
  long long start = Clock::nowRelative();
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Set before the post, so a wait that returns too early would find it still false.
    posted = true;
    sem.post();
  });
  sem.wait();
  EXPECT_TRUE(posted.load());
  EXPECT_GE(Clock::nowRelative() - start, 40000);
  poster.join();
}

TYPED_TEST(LocksSemaphore, CountOneServesAsALock) {
  TypeParam sem(1);
  long counter = 0;  // deliberately not atomic
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        sem.wait();
        ++counter;
        sem.post();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

TEST(Locks, LightSemaphoreTrylockAndLockForms) {
  JLWSemaphore sem(0);
  EXPECT_FALSE(sem.trylock());
  // unlock is a post and needs no earlier lock: two of them raise the count from 0 to 2, and
  // trylock and lock then use up both.
  sem.unlock();
  sem.unlock();
  EXPECT_TRUE(sem.trylock());
  sem.lock();
  EXPECT_FALSE(sem.trylock());
}

TEST(Locks, LightSemaphoreWaitForTakesAPostOrGivesUp) {
  JLWSemaphore sem(0);
  long long start = Clock::nowRelative();
  // The limit is in milliseconds while the clock gives microseconds, so 20 is checked against
  // 15000.
  EXPECT_FALSE(sem.waitFor(20));
  EXPECT_GE(Clock::nowRelative() - start, 15000);
  // A post from another thread ends the wait long before its bound.
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sem.post();
  });
  start = Clock::nowRelative();
  EXPECT_TRUE(sem.waitFor(60000));
  // The bound is 30 seconds, half the wait limit, so passing means that the post ended the wait
  // and not the timeout.
  EXPECT_LT(Clock::nowRelative() - start, 30000000);
  poster.join();
  EXPECT_FALSE(sem.trylock());   // the post was taken once
}

// ---- Handle mutexes ------------------------------------------------------------

TEST(LocksHandle, TimeoutsAndRecursion) {
  MutexHandle h = createMutex();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(takeMutex(h, -1));
  ASSERT_TRUE(takeMutex(h, 0));  // the owner takes it again
  ASSERT_TRUE(takeMutex(h, 1000));

  EXPECT_FALSE(onOtherThread([&] { return takeMutex(h, 0); }));
  // The lambda returns the time spent, or -1 if the mutex was wrongly taken, which then fails the
  // lower bound below.
  long long waited = onOtherThread([&] {
    long long start = Clock::nowRelative();
    // takeMutex counts its limit in microseconds, so 5000 is 5 ms; the upper bound of one second
    // allows for slow scheduling.
    bool taken = takeMutex(h, 5000);
    long long d = Clock::nowRelative() - start;
    return taken ? -1 : d;
  });
  EXPECT_GE(waited, 5000);
  EXPECT_LT(waited, 1000000);

  // Three takes by the owner need three releases before another thread can get in.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(releaseMutex(h));
  EXPECT_TRUE(onOtherThread([&] {
    bool taken = takeMutex(h, 5000);
    return taken && releaseMutex(h);
  }));
  EXPECT_TRUE(deleteMutex(h));
}

TEST(LocksHandle, PollingTakeSucceedsWhenReleasedInTime) {
  MutexHandle h = createMutex();
  ASSERT_TRUE(takeMutex(h, -1));
  bool taken = false;
  std::thread waiter([&] {
    // The limit is two seconds and the release comes after about 20 ms. The plain bool may be read
    // below because the join comes first.
    taken = takeMutex(h, 2000000);
    if (taken) releaseMutex(h);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  releaseMutex(h);
  waiter.join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(deleteMutex(h));
}

TEST(LocksHandle, BadHandlesAndRecords) {
  EXPECT_FALSE(deleteMutex(nullptr));
  std::string out = captured([] {
    EXPECT_FALSE(takeMutex(nullptr, 0));
    EXPECT_FALSE(releaseMutex(nullptr));
    // Initialising a null record is logged as well as returned, unlike the lock, unlock and
    // destroy calls below, where only the error code is checked.
    EXPECT_EQ(umutexInit(nullptr), EINVAL);
  });
  EXPECT_NE(out.find("umutexInit: unable to initialize mutex: Invalid argument"), std::string::npos) << out;
  EXPECT_EQ(umutexLock(nullptr), EINVAL);
  EXPECT_EQ(umutexUnlock(nullptr), EINVAL);
  EXPECT_EQ(umutexDestroy(nullptr), EINVAL);
}

TEST(LocksHandle, CallerHeldRecordIsRecursive) {
  umutex_t m;
  ASSERT_EQ(umutexInit(&m), 0);
  EXPECT_EQ(umutexLock(&m), 0);
  EXPECT_EQ(umutexLock(&m), 0);
  // The record is passed to the pthread call directly, and a nonzero result means that the other
  // thread was refused.
  EXPECT_NE(onOtherThread([&] { return pthread_mutex_trylock(&m); }), 0);
  EXPECT_EQ(umutexUnlock(&m), 0);
  EXPECT_EQ(umutexUnlock(&m), 0);
  EXPECT_EQ(umutexDestroy(&m), 0);
}

// A mutex that cannot be set up with priority inheritance is logged and
// replaced by a plain recursive one that still works.
TEST(LocksHandle, InitialisationFailureIsLoggedAndFallsBack) {
  struct Case {
    char const* who;
    bool handle;
  } const cases[] = {{"createMutex", true}, {"umutexInit", false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.who);
    MutexHandle h = nullptr;
    umutex_t m;
    int rc = 0;
    std::string out = captured([&] {
      injectOsFault(OsFault::MutexInit, ENOTSUP);
      if (c.handle)
        h = createMutex();
      else
        rc = umutexInit(&m);
    });
    std::string expected = std::string(c.who) + ": unable to initialize mutex: " + strerror(ENOTSUP);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    if (c.handle) {
      ASSERT_NE(h, nullptr);
      EXPECT_TRUE(takeMutex(h, -1));
      EXPECT_TRUE(takeMutex(h, 0));
      EXPECT_FALSE(onOtherThread([&] { return takeMutex(h, 0); }));
      EXPECT_TRUE(releaseMutex(h));
      EXPECT_TRUE(releaseMutex(h));
      EXPECT_TRUE(deleteMutex(h));
    } else {
      // umutexInit hands back the error even though the record works, so a nonzero result here
      // does not mean it is unusable. createMutex has only its log line to tell of the fallback.
      EXPECT_EQ(rc, ENOTSUP);
      EXPECT_EQ(umutexLock(&m), 0);
      EXPECT_EQ(umutexLock(&m), 0);
      EXPECT_EQ(umutexUnlock(&m), 0);
      EXPECT_EQ(umutexUnlock(&m), 0);
      EXPECT_EQ(umutexDestroy(&m), 0);
    }
  }
}

TEST(LocksHandle, DeletingAHeldMutexIsRefused) {
  MutexHandle h = createMutex();
  ASSERT_TRUE(takeMutex(h, -1));
  std::string out = captured([&] { EXPECT_FALSE(onOtherThread([&] { return deleteMutex(h); })); });
  EXPECT_NE(out.find("deleteMutex"), std::string::npos) << out;
  // The refused delete must leave the mutex whole: its owner can still release it, and the delete
  // then succeeds.
  EXPECT_TRUE(releaseMutex(h));
  EXPECT_TRUE(deleteMutex(h));
}

// ---- Counters and memory ---------------------------------------------------------

TEST(AtomicCounter, ConcurrentIncrementsAreExact) {
  AtomicCounter counter(5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000000; ++i) counter++;
    });
  }
  for (auto& t : threads) t.join();
  // The start value 5 plus 8 threads times 1000000 increments.
  EXPECT_EQ(counter.getCount(), 8000005);
}

TEST(AtomicCounter, OperatorsReturnOldOrNewValue) {
  AtomicCounter c(10);
  EXPECT_EQ(c++, 10);
  EXPECT_EQ(c.getCount(), 11);
  EXPECT_EQ(++c, 12);
  // The postfix form returns 12 but leaves 11, so the prefix form on the next line gives 10.
  EXPECT_EQ(c--, 12);
  EXPECT_EQ(--c, 10);
  EXPECT_EQ(c += 5, 15);
  EXPECT_TRUE(c == 15);
  c = -3;
  EXPECT_EQ(c.getCount(), -3);
  c.setCount(7);
  EXPECT_TRUE(c == 7);
  EXPECT_FALSE(c == 8);
}

TEST(Locks, HeapAndAddressHelpers) {
  void* p = memAlloc(64, 0xffffffffu);
  ASSERT_NE(p, nullptr);
  // Writing all 64 bytes shows that the block is really usable.
  std::memset(p, 0xab, 64);
  EXPECT_TRUE(memFree(p));
  void* z = memAlloc(0, 0);
  // A request for no bytes still gives a pointer that is not null and has to be freed.
  EXPECT_NE(z, nullptr);
  EXPECT_TRUE(memFree(z));
  EXPECT_TRUE(memFree(nullptr));
  int x;
  // The conversions hand back the address they were given. Only the address of x is used, so x
  // needs no value.
  EXPECT_EQ(cpuAddrToPciAddr(&x), &x);
  EXPECT_EQ(pciAddrToCpuAddr(&x), &x);
  EXPECT_EQ(iopAddrToPciAddr(&x, 3), &x);
  EXPECT_EQ(pciAddrToIopAddr(&x, 3), &x);
}
