/*
 * Keeps a per-thread attempt number that the outermost scope sets and clears, while inner scopes
 * leave it alone.
 */
#include "bufferio/openattempt.h"

#include <atomic>

namespace {

std::atomic<uint64_t> s_lastAttempt{0};
thread_local uint64_t t_attempt = 0;

}  // namespace

OpenAttempt::OpenAttempt() : OpenAttempt(0) {}

OpenAttempt::OpenAttempt(uint64_t resume) : outer_(t_attempt == 0) {
  // Adding 1 makes the first number 1, because 0 means no attempt.
  if (outer_) t_attempt = resume != 0 ? resume : s_lastAttempt.fetch_add(1, std::memory_order_relaxed) + 1;
}

OpenAttempt::~OpenAttempt() {
  if (outer_) t_attempt = 0;
}

uint64_t OpenAttempt::current() { return t_attempt; }
