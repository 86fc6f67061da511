/*
 * Exercises a reference-counted base class in its two modes, deleting itself at zero or merely
 * counting, through a probe whose destructor sets a flag. One table drives preserve and release
 * from several starting counts, and a pair of threads later works on one shared object. In
 * between, a list of steps compares the text written to standard output for bad counts. Those
 * steps use up a report budget and share objects through static variables, so their order matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "foundation/refcount.h"
#include "vxtest.h"

namespace {

// A self-deleting or counting-only object that tells when it dies.
struct Probe : RefCount {
  Probe(bool deleteAtZero, int count, bool* deleted) : RefCount(deleteAtZero, count), deleted(deleted) {}
  ~Probe() override { if (deleted) *deleted = true; }
  // May be null. Tests clear it once the flag has been checked, so a later destruction leaves the
  // flag alone.
  bool* deleted;
};

TEST(RefCountModes, ReleaseResultAndDeletion) {
  struct Case {
    char const* name;
    bool deleteAtZero;
    int start;
    int preserves;
    int releases;
    int lastResult;
    bool deleted;
  };
  Case const cases[] = {
      {"self-deleting at 0: preserve + release deletes", true, 0, 1, 1, 0, true},
      {"self-deleting at 0: two holders, second release deletes", true, 0, 2, 2, 0, true},
      {"self-deleting at 2: one release keeps it", true, 2, 0, 1, 1, false},
      {"counting only at 1: release survives silently", false, 1, 0, 1, 0, false},
      {"counting only at 0: preserve + release survives", false, 0, 1, 1, 0, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    bool deleted = false;
    Probe* p = new Probe(c.deleteAtZero, c.start, &deleted);
    // preserve returns the count after the increment: from a start of 0 the first call gives 1 and
    // the second 2.
    for (int i = 0; i < c.preserves; ++i) EXPECT_EQ(p->preserve(), c.start + i + 1);
    vxtest::captureStdout();
    int r = 0;
    for (int i = 0; i < c.releases; ++i) r = p->release();
    EXPECT_EQ(vxtest::capturedStdout(), "");
    EXPECT_EQ(r, c.lastResult);
    EXPECT_EQ(deleted, c.deleted);
    // After a deleting release p dangles, so the count is read only while the flag is still false.
    if (!deleted) {
      EXPECT_EQ(p->getCount(), c.lastResult);
      p->deleted = nullptr;
      delete p;
    }
  }
}

// The bad-count reports share one budget per process, so they are checked in
// a fresh copy of this test program. Each step's output is compared; the
// child's exit status is the number of mismatches.
int runReportSteps() {
  struct Step {
    char const* name;
    std::string (*run)();
    char const* result;
    char const* output;
  };
  // Static, because the steps are captureless lambdas stored as plain function pointers; they can
  // reach static locals but could not capture ordinary ones.
  static bool selfDeleted = false;
  static Probe* counting = nullptr;
  static Probe* selfDeleting = nullptr;
  Step const steps[] = {
      {"counting only at 0: release gives -1",
       [] {
         counting = new Probe(false, 0, nullptr);
         return std::to_string(counting->release());
       },
       "-1", "RefCount::release: -1\n"},
      {"a further release gives -2",
       [] { return std::to_string(counting->release()); },
       "-2", "RefCount::release: -2\n"},
      {"destroying at -2 is silent",
       [] { delete counting; return std::string("-"); },
       "-", ""},
      {"self-deleting at 0: release gives -1 and deletes nothing",
       [] {
         selfDeleting = new Probe(true, 0, &selfDeleted);
         int r = selfDeleting->release();
         return std::to_string(r) + (selfDeleted ? " deleted" : " alive");
       },
       "-1 alive", "RefCount::release: -1\n"},
      {"destroying at 2 reports dtor",
       [] { delete new Probe(false, 2, nullptr); return std::string("-"); },
       "-", "RefCount::dtor: 2\n"},
      {"destroying at 1, 0 and -1 is silent",
       [] {
         delete new Probe(false, 1, nullptr);
         delete new Probe(false, 0, nullptr);
         delete new Probe(false, -1, nullptr);
         // This object was left at -1 by the earlier step, so deleting it here both frees it and
         // covers the self-deleting mode at a negative count.
         delete selfDeleting;
         return std::string("-");
       },
       "-", ""},
      {"reports 5 to 10",
       [] {
         // Four reports are spent by now: -1, -2 and -1 from release, then 2 from the destructor.
         // These six bring the total to ten.
         for (int i = 0; i < 6; ++i) RefCount::notifyBadCount(RefCount::DtorWhere, 7);
         return std::string("-");
       },
       "-",
       "RefCount::dtor: 7\nRefCount::dtor: 7\nRefCount::dtor: 7\n"
       "RefCount::dtor: 7\nRefCount::dtor: 7\nRefCount::dtor: 7\n"},
      {"the 11th report still writes, with an unknown place",
       [] {
         RefCount::notifyBadCount(static_cast<RefCount::Where>(5), 11);
         return std::string("-");
       },
       "-", "RefCount::<unknown>: 11\n"},
      {"the 12th writes nothing",
       [] {
         // On the heap, as the optimiser cannot tell that this release
         // never deletes.
         auto p = std::make_unique<Probe>(false, 0, nullptr);
         // The count still drops to -1 and is returned; just the message is missing once the
         // budget is gone.
         return std::to_string(p->release());
       },
       "-1", ""},
  };
  int failures = 0;
  for (Step const& s : steps) {
    vxtest::captureStdout();
    std::string result = s.run();
    std::string out = vxtest::capturedStdout();
    if (out != s.output || result != s.result) {
      std::fprintf(stderr, "step \"%s\": result \"%s\" (want \"%s\"), output \"%s\" (want \"%s\")\n",
                   s.name, result.c_str(), s.result, out.c_str(), s.output);
      ++failures;
    }
  }
  return failures;
}

TEST(RefCountReports, BadCountsAreReportedElevenTimesPerProcess) {
  // The threadsafe style starts the test program again for the child, so the steps begin with an
  // unspent budget whatever ran earlier in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(runReportSteps()), testing::ExitedWithCode(0), "");
}

TEST(RefCountConcurrency, TwoThreadsPreservingAndReleasingLeaveTheCount) {
  bool deleted = false;
  // The starting count of 1 keeps this stack object alive: with two threads the count moves
  // between 1 and 3. A lost update could bring it to 0 and make the object delete memory that did
  // not come from new.
  Probe p(true, 1, &deleted);
  auto work = [&p] {
    for (int i = 0; i < 1000000; ++i) {
      p.preserve();
      p.release();
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(p.getCount(), 1);
  EXPECT_FALSE(deleted);
  p.deleted = nullptr;
}

}  // namespace
