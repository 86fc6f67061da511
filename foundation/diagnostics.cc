// Request statistics.
#include "foundation/diagnostics.h"

#include <cstring>

#include "foundation/msgclamp.h"

namespace {
constexpr long long kSecond = 1000000;

// A null name becomes the empty string, so the copy can always be printed with %s; the caller owns
// the new[] array.
char* copyName(char const* name) {
  if (!name) name = "";
  size_t n = strlen(name);
  char* copy = new char[n + 1];
  memcpy(copy, name, n + 1);
  return copy;
}
}  // namespace

ReqestStats::ReqestStats(char const* name) : name_(copyName(name)) {}

ReqestStats::~ReqestStats() = default;

void ReqestStats::track(bool latency, bool rate) {
  std::lock_guard<std::mutex> guard(lock_);
  trackLatency_ = latency;
  // Only switching rate tracking on from off restarts the window; a start of 0 means that none is
  // open yet.
  if (rate && !trackRate_) {
    windowStart_ = 0;
    windowCount_ = 0;
  }
  trackRate_ = rate;
}

void ReqestStats::setReportMin(unsigned minRate, long long minLatency) {
  std::lock_guard<std::mutex> guard(lock_);
  minRate_ = minRate;
  minLatency_ = minLatency;
}

long long ReqestStats::startRequest(long long now) {
  std::lock_guard<std::mutex> guard(lock_);
  // This 0 also tells endRequest that the request was not timed, should tracking be switched on
  // before it ends.
  if (!trackLatency_ && !trackRate_) return 0;
  return now ? now : vx_detail::monotonicMicros();
}

// Closes the one-second windows that have passed: the rate is the count of
// the last whole window (0 when more than one passed).
void ReqestStats::closeWindowLocked(long long now) {
  if (windowStart_ == 0) {
    windowStart_ = now;
    return;
  }
  long long elapsed = now - windowStart_;
  if (elapsed < kSecond) return;
  // With a window start of 10000000, now 11300000 takes the count as the rate and moves the start
  // to 11000000; now 12300000 gives rate 0 and start 12000000. Whole-second steps keep the windows
  // aligned.
  rate_ = elapsed < 2 * kSecond ? windowCount_ : 0;
  windowStart_ += (elapsed / kSecond) * kSecond;
  windowCount_ = 0;
  if (rate_ > rateHigh_) {
    rateHigh_ = rate_;
    if (rate_ >= minRate_) infoMsg("%s: new rate high-water mark %u/s\n", name_.get(), rate_);
  }
}

long long ReqestStats::endRequest(long long start, long long now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!trackLatency_ && !trackRate_) return 0;
  if (!now) now = vx_detail::monotonicMicros();
  ++requests_;
  if (trackRate_) {
    // Closing comes first, so a request ending after the window's end counts in the new one.
    closeWindowLocked(now);
    ++windowCount_;
  }
  if (trackLatency_ && start > 0 && now >= start) {
    latency_ = now - start;
    // The mark rises even below the report minimum, which only silences the message.
    if (latency_ > latencyHigh_) {
      latencyHigh_ = latency_;
      if (latency_ >= minLatency_)
        infoMsg("%s: new latency high-water mark %lld us\n", name_.get(), latency_);
    }
  }
  return now;
}

void ReqestStats::report() {
  // Held while logging, so all the figures belong to one moment.
  std::lock_guard<std::mutex> guard(lock_);
  infoMsg("%s: requests=%llu, rate=%u/s (max %u/s), latency=%lld us (max %lld us)\n", name_.get(),
          requests_, rate_, rateHigh_, latency_, latencyHigh_);
}

unsigned ReqestStats::getRateHighWater() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rateHigh_;
}

long long ReqestStats::getLatencyHighWater() const {
  std::lock_guard<std::mutex> guard(lock_);
  return latencyHigh_;
}
