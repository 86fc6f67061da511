// A settings file: every line through the same reader as the files read at
// start-up. Lines that name a log file are left out: they would send the
// log of this process to a path of the fuzzer's choosing.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/debugger.h"
#include "fuzzmedia.h"

namespace {

bool namesLogFile(std::string const& text) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    size_t word = text.find_first_not_of(" \t", pos);
    if (word != std::string::npos && word < end) {
      if (strncasecmp(text.c_str() + word, "debugfile", 9) == 0 ||
          strncasecmp(text.c_str() + word, "logfile", 7) == 0)
        return true;
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::InputScope scope;
  if (size > 1 << 16) return 0;
  std::string text(reinterpret_cast<char const*>(data), size);
  if (namesLogFile(text)) return 0;
  vxfuzz::InputFile input(data, size, "vxmediarc");
  if (input.ok()) vx_detail::readSettingsFile(input.path().c_str(), false);
  return 0;
}
