// Rate limiting of one call site's messages.
//
// A clamp lets 16 messages through, then 8 more once 1 s has passed since
// the first, 4 more once 60 s have passed, then 2 per hour. Two minutes
// without any message restore the 16. Withheld messages are counted; the
// "msg clamp" thread, started at the first withheld message, reports them as
// "<first withheld message>: <n> similar message(s) withheld".
//
// Clamps are usually function-local statics or members; each registers with
// the clamp service when built and unregisters when destroyed, so a clamp
// destroyed at process exit is never touched by the thread afterwards. A
// clamp destroyed with messages withheld reports them itself as it goes. The
// thread reports everything pending when it stops: in the stop-threads phase
// of a shutdown, and at process exit (also after an explicit shutdown, which
// keeps the exit-time one from running). A clamp built for one message
// always lets it through.
#pragma once

#include <cstdarg>

#include "foundation/dlinkedlist.h"
#include "foundation/messages.h"

class MsgClamp {
public:
  // Monotonic time in microseconds; tests pass their own.
  typedef long long (*TimeSource)();

  MsgClamp();
  explicit MsgClamp(TimeSource now);
  ~MsgClamp();
  MsgClamp(MsgClamp const&) = delete;
  MsgClamp& operator=(MsgClamp const&) = delete;

  // Print at the level unless the clamp withholds the message; true when
  // printed.
  bool error(char const* format, ...) VX_PRINTF(2, 3);
  bool warning(char const* format, ...) VX_PRINTF(2, 3);
  bool info(char const* format, ...) VX_PRINTF(2, 3);
  bool debug(char const* format, ...) VX_PRINTF(2, 3);
  bool message(MsgType type, char const* format, va_list args) VX_PRINTF(3, 0);

  // Whether the next message would be withheld now.
  bool clamped() const;
  // Messages withheld and not reported yet.
  unsigned getWithheld() const;

  // The allowance: 16 at first, 8 after 1 s, 4 after 60 s, then 2 an hour;
  // 120 s of quiet start again.
  static constexpr unsigned kFirstCredit = 16;
  static constexpr long long kSecond = 1000000;
  static constexpr long long kQuietReset = 120 * kSecond;

private:
  friend class MsgClampService;
  bool admit(long long now);          // under the service lock
  bool wouldAdmit(long long now) const;

  TimeSource now_;
  DLinkNode<MsgClamp> node_{*this};
  bool started_ = false;
  unsigned stage_ = 0;
  unsigned credit_ = 0;
  long long start_ = 0;        // first message after a reset
  long long nextGrant_ = 0;
  long long lastAttempt_ = 0;
  unsigned withheld_ = 0;
  MsgType withheldType_ = MsgDebug;
  char firstWithheld_[160] = {};
};

// Stops the "msg clamp" thread after it reported what is pending; it starts
// again at the next withheld message. Called in the stop-threads phase.
void msgClampStopThread();

namespace vx_detail {
// Wakes the thread to report now (tests).
void msgClampReportNow();
bool msgClampThreadRunning();
// Reports what every clamp withheld, then gives each its first allowance
// again, as in a new process (tests sharing one process).
void msgClampRestartAll();
// Monotonic microseconds.
long long monotonicMicros();
}  // namespace vx_detail
