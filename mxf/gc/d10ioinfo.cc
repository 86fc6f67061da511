// The D-10 I/O record's reports and its wait for its users.
#include "mxf/gc/d10ioinfo.h"

#include "foundation/messages.h"
#include "foundation/thread.h"

// Logs reference counts that leave their expected range, each with a stack trace, and holds the
// destructor until only the owner's reference remains.
int MxfTypes::D10IoInfo::preserveSlow(int n) {
  errorMsg("D10IoInfo(%p)::preserve()=%d: %s\n", static_cast<void*>(this), n, getStackTrace().get());
  return n;
}

int MxfTypes::D10IoInfo::releaseSlow(int n) {
  errorMsg("D10IoInfo(%p)release()=%d: %s\n", static_cast<void*>(this), n, getStackTrace().get());
  return n;
}

MxfTypes::D10IoInfo::~D10IoInfo() {
  bool reported = false;
  int last = 0;
  // The owner's reference stays counted, so 1 means no users are left. Polling every 100 ms logs
  // again only when the count has changed.
  for (int n = refs_.getCount(); n != 1; n = refs_.getCount()) {
    if (!reported || n != last)
      errorMsg("D10IoInfo(%p)::dtor ref=%d: %s\n", static_cast<void*>(this), n, getStackTrace().get());
    reported = true;
    last = n;
    waitMsec(100);
  }
  if (reported) errorMsg("D10IoInfo(%p)::dtor ref=%d: done\n", static_cast<void*>(this), refs_.getCount());
}
