// Seams of the recorder for tests of failures that real memory and storage
// seldom show on demand: a buffer duplicate refused (black and repeat runs
// take one duplicate of their util frame per frame) and a media file that
// does not open at first (adding media kept in a file of its own, whose
// folder is made after the first failed attempt).
//
// Nothing is installed unless a test installs it; then the cost of a
// duplicate or an open is one atomic load.
#pragma once

#include <atomic>

class ClipRecordSeam {
public:
  // position: the frame of the run, from 1. True refuses the duplicate.
  typedef bool (*DupHook)(unsigned position);
  // attempt: from 0; name: the media file's path. True refuses the open.
  typedef bool (*OpenHook)(unsigned attempt, char const* name);

  // Each replaces the hook before (null: none).
  static void install(DupHook hook) { s_dup.store(hook, std::memory_order_release); }
  static void install(OpenHook hook) { s_open.store(hook, std::memory_order_release); }

  static bool refuseDup(unsigned position) {
    DupHook hook = s_dup.load(std::memory_order_acquire);
    return hook && hook(position);
  }
  static bool refuseOpen(unsigned attempt, char const* name) {
    OpenHook hook = s_open.load(std::memory_order_acquire);
    return hook && hook(attempt, name);
  }

private:
  static std::atomic<DupHook> s_dup;
  static std::atomic<OpenHook> s_open;
};
