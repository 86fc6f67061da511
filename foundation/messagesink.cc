// Message sinks.
#include "foundation/messagesink.h"

namespace {
// Builds the whole text before writeStdout takes the output lock, so formatting does not hold up
// other writers. The result is always true, as writeStdout returns nothing.
bool toStdout(char const* format, va_list args) {
  AutoPtr<char> text = vx_detail::formatText(format, args);
  vx_detail::writeStdout(text.get());
  return true;
}
}  // namespace

namespace MessageSink {

If::~If() = default;

// The body expression uses format and the list a by name, so both names are fixed here. Its value
// waits in r because va_end must run before the return.
#define VX_SINK(cls, fn, body)                  \
  bool cls::fn(char const* format, ...) {       \
    va_list a;                                  \
    va_start(a, format);                        \
    bool r = body;                              \
    va_end(a);                                  \
    return r;                                   \
  }

VX_SINK(StdOut, debugMsg, toStdout(format, a))
VX_SINK(StdOut, infoMsg, toStdout(format, a))
VX_SINK(StdOut, warningMsg, toStdout(format, a))
VX_SINK(StdOut, errorMsg, toStdout(format, a))
VX_SINK(Monitor, debugMsg, messageVar(MsgDebug, format, a))
VX_SINK(Monitor, infoMsg, messageVar(MsgInfo, format, a))
VX_SINK(Monitor, warningMsg, messageVar(MsgWarning, format, a))
VX_SINK(Monitor, errorMsg, messageVar(MsgError, format, a))

}  // namespace MessageSink
