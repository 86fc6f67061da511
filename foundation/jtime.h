// Monotonic time of the POSIX layer.
#pragma once

namespace VexmarPosix {

class JTime {
public:
  // Microseconds of CLOCK_MONOTONIC. Never smaller than a value returned
  // before on any thread of the process.
  static long long getCurrentMonotonic();
};

}  // namespace VexmarPosix
