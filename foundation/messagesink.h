// Message sinks: an object to print through, so that a component can be
// handed its output. StdOut writes to standard output whatever the log
// file; Monitor writes through the library's message functions.
#pragma once

#include "foundation/messages.h"

namespace MessageSink {

class If {
public:
  virtual ~If();
  virtual bool debugMsg(char const* format, ...) VX_PRINTF(2, 3) = 0;
  virtual bool infoMsg(char const* format, ...) VX_PRINTF(2, 3) = 0;
  virtual bool warningMsg(char const* format, ...) VX_PRINTF(2, 3) = 0;
  virtual bool errorMsg(char const* format, ...) VX_PRINTF(2, 3) = 0;
};

class StdOut : public If {
public:
  bool debugMsg(char const* format, ...) override VX_PRINTF(2, 3);
  bool infoMsg(char const* format, ...) override VX_PRINTF(2, 3);
  bool warningMsg(char const* format, ...) override VX_PRINTF(2, 3);
  bool errorMsg(char const* format, ...) override VX_PRINTF(2, 3);
};

class Monitor : public If {
public:
  bool debugMsg(char const* format, ...) override VX_PRINTF(2, 3);
  bool infoMsg(char const* format, ...) override VX_PRINTF(2, 3);
  bool warningMsg(char const* format, ...) override VX_PRINTF(2, 3);
  bool errorMsg(char const* format, ...) override VX_PRINTF(2, 3);
};

}  // namespace MessageSink
