// The copy threads of the server: a pool that grows on demand up to
// remoteMediaApiNumThreads threads, which stay until the process ends; each
// runs the copies handed to it, one at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zirozidcopier.h"

class RemoteTask;

// What the copy threads and the clean-up do to a copier. The library's
// own run the public C functions; a test installs its own to hold copies
// running and to watch their ends.
struct RemoteCopyOps {
  bool (*copy)(ZiRozidCopierRec* copier);
  void (*cancel)(ZiRozidCopierRec* copier);
  // Releases the copy (when release is true), then destroys the copier.
  void (*dispose)(ZiRozidCopierRec* copier, bool release);
};
RemoteCopyOps const& remoteCopyOps();
// Test seam: installs ops (null: the library's own again).
void setRemoteCopyOps(RemoteCopyOps const* ops);

// Hands the copy of the copier task under handle to the first idle copy
// thread, starting a new one while the pool is below its limit; refreshes
// the task's last use and clears its copy state. False for a handle
// without copier, for a task whose copy still runs, and when every allowed
// thread is busy.
bool handToCopyThread(uint32_t handle);

// Threads in the pool, and those of them running a copy.
size_t copyThreadCount();
size_t busyCopyThreadCount();
