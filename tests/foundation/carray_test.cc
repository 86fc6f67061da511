/*
 * Checks a growable array of pointers and a fixed pool of equal-sized elements, first step by step
 * and then under four threads. The array cases each start from a fresh full array and return their
 * observations as a string to compare. The pool cases allocate until null comes back, which shows
 * how many elements are free. In the threaded tests every thread stores values that only it can
 * produce, so a lost or shared entry shows as a mismatch; the threads count errors in an atomic
 * that is checked after the joins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/carray.h"
#include "foundation/objectpool.h"
#include "vxtest.h"

namespace {

// Distinct non-null pointers for the array to hold.
void* item(uintptr_t n) { return reinterpret_cast<void*>((n + 1) * 16); }

// The size of an array, found by where PutAt starts to fail (the array
// offers no size query); limit bounds the search.
unsigned sizeOf(CArray& a, unsigned limit = 1024) {
  unsigned n = 0;
  while (n < limit) {
    // Store what is there already: Remove then PutAt back.
    void* p = a.Remove(n);
    // For an array of 4 the indexes 0 to 3 accept their old content back and index 4 fails, so n
    // ends at 4. Remove gives null at that index, so nothing is lost by probing, and the contents
    // are unchanged afterwards.
    if (!a.PutAt(n, p)) break;
    ++n;
  }
  return n;
}

TEST(CArraySlots, ZeroSizeWarnsAndMakesOneSlot) {
  // Capturing covers only the constructor, where the warning is printed.
  vxtest::captureStdout();
  CArray a(0);
  std::string out = vxtest::capturedStdout();
  EXPECT_NE(out.find("Initialize: size 0 disallowed\n"), std::string::npos) << out;
  EXPECT_EQ(sizeOf(a), 1u);
}

TEST(CArraySlots, TableOfCases) {
  struct Case {
    char const* name;
    // The lambdas capture nothing, so they convert to plain function pointers and can work only on
    // the array they are given.
    std::string (*run)(CArray&);   // starts from a full array of 4
    char const* result;
  };
  Case const cases[] = {
      {"Add into a full array of 4 uses index 4 and doubles to 8",
       [](CArray& a) {
         unsigned i = 0;
         // Slots 0 to 3 are taken, so the new entry lands at 4, the first index after growth.
         bool ok = a.Add(item(4), &i);
         return std::to_string(ok) + " " + std::to_string(i) + " " + std::to_string(sizeOf(a));
       },
       "1 4 8"},
      {"Add after Remove(1) reuses index 1",
       [](CArray& a) {
         void* p = a.Remove(1);
         unsigned i = 0;
         a.Add(item(9), &i);
         return std::to_string(p == item(1)) + " " + std::to_string(i) + " " + std::to_string(sizeOf(a));
       },
       "1 1 4"},
      {"Remove out of range or of an empty slot gives null",
       [](CArray& a) {
         // Empties slot 2, so the next Remove(2) meets an empty slot, while Remove(4) is the first
         // index out of range.
         void* p = a.Remove(2);
         return std::to_string(a.Remove(2) == nullptr) + std::to_string(a.Remove(4) == nullptr) +
                std::to_string(p == item(2));
       },
       "111"},
      {"PutAt of null on a filled slot frees it for Add",
       [](CArray& a) {
         a.PutAt(3, nullptr);
         unsigned i = 0;
         a.Add(item(7), &i);
         return std::to_string(i);
       },
       "3"},
      {"PutAt of null on an empty slot leaves the count: Add still grows",
       [](CArray& a) {
         a.Remove(0);
         // The slot is already empty, so this must not count as a second removal. If it did, the
         // array would believe it had a free slot after item(0) returns, and Add would not move on
         // to index 4.
         a.PutAt(0, nullptr);
         a.PutAt(0, item(0));
         unsigned i = 0;
         a.Add(item(5), &i);
         return std::to_string(i);
       },
       "4"},
      {"PutAt at the size fails; PutAtGrow grows to exactly the index",
       [](CArray& a) {
         bool put = a.PutAt(4, item(4));
         // Index 6 needs exactly 7 slots, not a doubled 8. Slot 5, skipped by the growth, has to
         // read as null.
         bool grown = a.PutAtGrow(6, item(6));
         return std::to_string(put) + std::to_string(grown) + " " + std::to_string(sizeOf(a)) + " " +
                std::to_string(a.Remove(6) == item(6)) + std::to_string(a.Remove(5) == nullptr);
       },
       "01 7 11"},
      {"GrowTo a smaller size changes nothing",
       [](CArray& a) { return std::to_string(a.GrowTo(2)) + " " + std::to_string(sizeOf(a)); },
       "1 4"},
      {"RemoveAll empties and keeps the size",
       [](CArray& a) {
         a.RemoveAll();
         // Starts at 9 so that a result of 0 can only have been written by Add.
         unsigned i = 9;
         a.Add(item(8), &i);
         return std::to_string(i) + " " + std::to_string(sizeOf(a));
       },
       "0 4"},
      {"Add of null is refused with index -1",
       [](CArray& a) {
         unsigned i = 0;
         // The index is unsigned, so -1 arrives as the largest value and is cast back to int for
         // the text.
         bool ok = a.Add(nullptr, &i);
         return std::to_string(ok) + " " + std::to_string(static_cast<int>(i));
       },
       "0 -1"},
      {"Lock is recursive with the operations",
       [](CArray& a) {
         bool locked = a.Lock();
         // Takes the array's lock again on the thread that already holds it; a lock that is not
         // recursive would hang here.
         void* p = a.Remove(0);
         bool unlocked = a.Unlock();
         return std::to_string(locked) + std::to_string(p == item(0)) + std::to_string(unlocked);
       },
       "111"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CArray a(4);
    for (uintptr_t n = 0; n < 4; ++n) {
      unsigned i = 99;
      // The cases rely on item(n) sitting in slot n, so a wrong index ends the test before any of
      // them runs.
      ASSERT_TRUE(a.Add(item(n), &i));
      ASSERT_EQ(i, n);
    }
    EXPECT_EQ(c.run(a), c.result);
  }
}

// Four threads add, check and remove their own pointers and grow the array
// at random places; no entry may be lost or handed to two threads.
TEST(CArrayConcurrency, FourThreadsNeverLoseOrShareAnEntry) {
  // Starting with one slot forces growth while all four threads are adding.
  CArray a(1);
  std::atomic<int> errors{0};
  auto work = [&](uintptr_t t) {
    unsigned idx[8];
    for (int round = 0; round < 1000; ++round) {
      for (uintptr_t k = 0; k < 8; ++k)
        if (!a.Add(item(t * 100 + k), &idx[k])) ++errors;
      for (uintptr_t k = 0; k < 8; ++k)
        if (a.Remove(idx[k]) != item(t * 100 + k)) ++errors;
      // Each thread owns the slots 1000 + 4k + t: growing to different sizes
      // at once must never shrink the array or drop another thread's entry.
      unsigned own = 1000 + 4 * static_cast<unsigned>(round % 64) + static_cast<unsigned>(t);
      // Thread 2 in round 65 writes slot 1000 + 4 * 1 + 2 = 1006. The slots repeat every 64 rounds
      // and get the same pointer each time, so any other content found later is an error.
      if (!a.PutAtGrow(own, item(t))) ++errors;
    }
  };
  std::vector<std::thread> threads;
  for (uintptr_t t = 0; t < 4; ++t) threads.emplace_back(work, t);
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(errors.load(), 0);
  // Covers all 256 owned slots, 1000 to 1255, once the threads are done.
  for (unsigned k = 0; k < 64; ++k)
    for (unsigned t = 0; t < 4; ++t) EXPECT_EQ(a.Remove(1000 + 4 * k + t), item(t));
}

TEST(ObjectPoolAlloc, ThirtyThreeElements) {
  JObjectPoolBase pool(33, 24);
  std::vector<void*> got;
  for (int i = 0; i < 33; ++i) {
    void* p = pool.alloc();
    ASSERT_NE(p, nullptr);
    // A new pool hands out its elements in index order.
    EXPECT_EQ(p, pool.getElement(i));
    got.push_back(p);
  }
  EXPECT_EQ(pool.alloc(), nullptr);
  EXPECT_EQ(pool.getElement(33), nullptr);
  EXPECT_EQ(pool.getElement(-1), nullptr);
  // The element freed last comes back first, then the lowest free one.
  pool.dealloc(got[20]);
  // Freed second, so element 5 is returned first; element 20 is then the only one left, and the
  // next request gets null.
  pool.dealloc(got[5]);
  EXPECT_EQ(pool.alloc(), got[5]);
  EXPECT_EQ(pool.alloc(), got[20]);
  EXPECT_EQ(pool.alloc(), nullptr);
  pool.dealloc(nullptr);
}

TEST(ObjectPoolAlloc, BadPointersAreReportedAndChangeNothing) {
  JObjectPoolBase pool(4, 16);
  // The first element lies at the start of the storage, so the offsets below are byte positions in
  // it: elements begin every 16 bytes and the storage ends at 64.
  unsigned char* first = static_cast<unsigned char*>(pool.alloc());
  struct Case {
    char const* name;
    void* p;
    char const* message;
  };
  // An offset of -1 divided by 16 truncates to 0 in C++, yet index -1 is expected, so addresses
  // below the storage need more than a plain division. Offset 3 falls in element 0 but not on its
  // start, and offset 32 is element 2, which was never handed out.
  Case const cases[] = {
      {"before the storage", first - 16, "void JObjectPoolBase::dealloc(void*): Invalid index => -1\n"},
      {"just before the storage", first - 1, "void JObjectPoolBase::dealloc(void*): Invalid index => -1\n"},
      {"beyond the storage", first + 64, "void JObjectPoolBase::dealloc(void*): Invalid index => 4\n"},
      {"inside an element", first + 3, "not an element in use (index 0)"},
      {"an element not in use", first + 32, "not an element in use (index 2)"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::captureStdout();
    pool.dealloc(c.p);
    std::string out = vxtest::capturedStdout();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  // Nothing changed: elements 1 to 3 are still free, then the pool is full.
  EXPECT_EQ(pool.alloc(), first + 16);
  EXPECT_EQ(pool.alloc(), first + 32);
  EXPECT_EQ(pool.alloc(), first + 48);
  EXPECT_EQ(pool.alloc(), nullptr);

  // A negative count is refused with a message, and the pool then behaves like one with no
  // elements.
  vxtest::captureStdout();
  JObjectPoolBase bad(-3, 8);
  EXPECT_NE(vxtest::capturedStdout().find("refused"), std::string::npos);
  EXPECT_EQ(bad.alloc(), nullptr);
  JObjectPoolBase empty(0, 8);
  EXPECT_EQ(empty.alloc(), nullptr);
}

TEST(ObjectPoolConcurrency, FourThreadsNeverShareAnElement) {
  // Four threads hold at most 32 elements together, so with 40 available a null result is always
  // an error.
  JObjectPoolBase pool(40, sizeof(uintptr_t));
  std::atomic<int> errors{0};
  auto work = [&](uintptr_t t) {
    uintptr_t* mine[8];
    for (int round = 0; round < 5000; ++round) {
      for (uintptr_t k = 0; k < 8; ++k) {
        mine[k] = static_cast<uintptr_t*>(pool.alloc());
        if (!mine[k]) { ++errors; return; }
        *mine[k] = t * 1000 + k;
      }
      for (uintptr_t k = 0; k < 8; ++k) {
        // The mark is unique to thread and position: thread 2 writes 2003 for k = 3. Any other
        // number means that someone else was given the same element.
        if (*mine[k] != t * 1000 + k) ++errors;
        pool.dealloc(mine[k]);
      }
    }
  };
  std::vector<std::thread> threads;
  for (uintptr_t t = 0; t < 4; ++t) threads.emplace_back(work, t);
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(errors.load(), 0);
  // Draining the pool must yield all 40, which proves that every element came back exactly once.
  int n = 0;
  while (pool.alloc()) ++n;
  EXPECT_EQ(n, 40);
}

}  // namespace
