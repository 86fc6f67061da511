// A seam of the file layer for tests of slow, stalled or broken storage.
//
// The back ends that write files on worker threads (the simple engine:
// local files, the size-only null file system) call WriteSeam::before on
// the writing thread right before each write call they make for a file.
// A hook installed there may sleep (a slow disk), wait (a stalled one) or
// answer an error number, with which that call then fails as if the
// system had refused it (a broken one); 0 lets the call go on. Nothing is
// installed unless a test installs it; then the cost of a write call is
// one atomic load.
#pragma once

#include <atomic>
#include <cstddef>

class WriteSeam {
public:
  // fd: the descriptor of the call; bytes and offset: what it is to write.
  typedef int (*Hook)(int fd, size_t bytes, unsigned long long offset);

  // Installs hook in place of the one before (null: none); the old one
  // may still be running on a thread that entered it before.
  static void install(Hook hook) { s_hook.store(hook, std::memory_order_release); }
  // 0, or the error with which the write call fails.
  static int before(int fd, size_t bytes, unsigned long long offset) {
    Hook hook = s_hook.load(std::memory_order_acquire);
    return hook ? hook(fd, bytes, offset) : 0;
  }

private:
  static std::atomic<Hook> s_hook;
};
