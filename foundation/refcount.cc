#include "foundation/refcount.h"

#include "foundation/messages.h"

namespace {
// Reports left, shared by every count in the process: 10 down to 0 allows
// 11 reports. Taken without a lock; an exact figure under simultaneous
// reports does not matter.
vxAtomic_t reportsLeft = 10;
}  // namespace

RefCount::~RefCount() {
  int n = atomicGet(&count);
  // 1 is the creator's own reference; 0 or below passes silently too.
  if (n > 1) notifyBadCount(DtorWhere, n);
}

void RefCount::notifyBadCount(Where where, int n) {
  if (atomicGet(&reportsLeft) < 0) return;
  if (atomicDec32(&reportsLeft) + 1 < 0) return;
  char const* place = where == DtorWhere      ? "dtor"
                      : where == ReleaseWhere ? "release"
                                              : "<unknown>";
  errorMsg("RefCount::%s: %d\n", place, n);
}
