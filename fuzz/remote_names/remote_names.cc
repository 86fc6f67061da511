// File names as remote clients send them, turned into paths under the
// server's mount root: the answer is none, or a path under the root
// without "..", no longer than the conversion keeps; and a served path is
// below the root once its links are resolved.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <string>

#include "fuzzmedia.h"
#include "remote/convertfilename.h"
#include "remote/remotehost.h"
#include "remote/servedpath.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size > 1024) return 0;
  // Host names are not resolved: a fuzzer asks no name service.
  setResolveHostnames(false);
  setMountRoot("/mnt/");
  std::string const name(reinterpret_cast<char const*>(data), size);
  // A root that exists, for the served form: nothing is written there.
  static std::string const tmp = [] {
    char buffer[PATH_MAX];
    return realpath("/tmp", buffer) ? std::string(buffer) : std::string("/tmp");
  }();
  setMountRoot("/tmp/");
  ServedPath const served = servedPath(name.c_str());
  if (served && served.path.rfind(tmp + "/", 0) != 0) std::abort();
  setMountRoot("/mnt/");
  char const* path = convertFilename(name.c_str());
  if (!path) return 0;
  std::string const got = path;
  if (got.rfind("/mnt/", 0) != 0 || got.size() > 259) std::abort();
  for (size_t at = got.find(".."); at != std::string::npos; at = got.find("..", at + 1)) {
    bool const starts = at == 0 || got[at - 1] == '/';
    bool const ends = at + 2 == got.size() || got[at + 2] == '/';
    if (starts && ends) std::abort();
  }
  return 0;
}
