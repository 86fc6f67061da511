// Atomic reference count that shared objects embed, as a member or as a base.
//
// Self-deleting mode: the release that leaves the count at exactly 0 deletes
// the object through the virtual destructor, so the object must come from
// new. Counting-only mode: release just lowers the count and returns it; the
// embedding class decides in its own release what 0 means.
//
// Counts that go wrong (a release below 0, destruction while more than the
// creator's reference remains) are reported as errors, at most 11 times in
// the life of the process, shared by all counts.
#pragma once

#include "foundation/atomics.h"

class RefCount {
public:
  // Where a bad count was seen.
  enum Where : int { DtorWhere = 0, ReleaseWhere = 1 };

  RefCount(bool deleteAtZero, int count) : deleteAtZero(deleteAtZero), count(count) {}
  virtual ~RefCount();

  // A copy never inherits references: an embedding class builds a fresh
  // count in its own copy constructor.
  RefCount(RefCount const&) = delete;
  RefCount& operator=(RefCount const&) = delete;

  // Adds one reference; returns the new count.
  int preserve() { return atomicInc32(&count); }

  // Gives one reference back; returns the new count. In self-deleting mode
  // the release that reaches 0 deletes the object: it must not be touched
  // afterwards. A count below 0 is reported and left as it is.
  int release() {
    int n = atomicDec32(&count);
    if (n == 0 && deleteAtZero) {
      delete this;
      return 0;
    }
    if (n < 0) notifyBadCount(ReleaseWhere, n);
    return n;
  }

  int getCount() const { return atomicGet(&count); }

  // Writes "RefCount::<place>: <count>" as an error while the process-wide
  // budget of 11 reports lasts.
  static void notifyBadCount(Where where, int n);

private:
  bool const deleteAtZero;
  vxAtomic_t count;
};
