/*
 * Builds a short host serial from the start of a machine-id file, or from the host id when that
 * file is unusable, and reports a fixed path convention.
 */
#include "foundation/hostinfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "foundation/textutil.h"

namespace vx_detail {
bool hostSerialFrom(char const* machineIdPath, char* buffer, unsigned size) {
  if (!buffer || size == 0) return false;
  // Zero-filled, so the 16 copied characters stay NUL-terminated.
  char serial[17] = {0};
  bool haveId = false;
  int fd = machineIdPath ? open(machineIdPath, O_RDONLY | O_CLOEXEC) : -1;
  if (fd >= 0) {
    char raw[16];
    ssize_t n = read(fd, raw, sizeof raw);
    close(fd);
    if (n == static_cast<ssize_t>(sizeof raw)) {
      haveId = true;
      for (unsigned i = 0; i < sizeof raw; ++i) {
        // One non-hex character rejects the whole id; the fallback below then overwrites what was
        // copied.
        if (!isxdigit(static_cast<unsigned char>(raw[i]))) haveId = false;
        serial[i] = static_cast<char>(tolower(static_cast<unsigned char>(raw[i])));
      }
    }
  }
  // The mask drops sign-extended upper bits where long is 64 bits: -1 gives "ffffffff", not
  // sixteen digits.
  if (!haveId) snprintf(serial, sizeof serial, "%08lx", static_cast<unsigned long>(gethostid()) & 0xFFFFFFFFul);
  pstrncpy(buffer, serial, size);
  return true;
}
}  // namespace vx_detail

bool getHostSerialNumber(char* buffer, unsigned size) {
  return vx_detail::hostSerialFrom("/etc/machine-id", buffer, size);
}

int getOsEnv() { return 1; }
