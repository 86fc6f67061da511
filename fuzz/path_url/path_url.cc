// Paths and URLs as they come in from hosts and from files (locators,
// settings): parsed, rendered, masked, cut and joined.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fileio/pathparser.h"
#include "fuzzmedia.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<char const*>(data), size);
  // The first zero splits the input into a path and a second text to join.
  size_t zero = text.find('\0');
  std::string first = text.substr(0, zero);
  std::string second = zero == std::string::npos ? std::string() : text.substr(zero + 1);
  second = second.substr(0, second.find('\0'));

  PathParser path(first.c_str());
  path.getPath(true);
  path.getPath(false);
  path.getMaskedPath();
  PathParser::masked(first.c_str());
  path.getProtocol();
  path.getUser();
  path.getPassword();
  path.getHost();
  path.getPort();
  path.getSuffix();
  path.getPrefix();
  unsigned elems = path.getNumElem();
  PathParser joined = path + second.c_str();
  joined.getPath(true);
  joined.compareHead(path);
  joined.compareTail(path);
  bool same = joined == path;
  (void)same;
  path.head(static_cast<int>(elems / 2)).getPath(false);
  path.tail(static_cast<int>(elems / 2)).getPath(false);
  PathParser cut(path);
  cut.trimHead(1);
  cut.trimTail(1);
  cut.getPath(true);
  PathParser renamed(first.c_str());
  renamed.removeSuffix();
  renamed.addSuffix(second.c_str());
  renamed.getPath(true);
  return 0;
}
