// Messages on standard output: off until the host asks for them.
#pragma once

namespace vx_detail {
// Turns messages to standard output on or off while no log file is open (as
// setDebugFile("-") and setDebugFile(nullptr) do, without closing a log
// file); returns the previous setting. Tests capturing messages use it.
bool messagesToStdout(bool on);
}  // namespace vx_detail
