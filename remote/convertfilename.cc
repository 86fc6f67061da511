// Network file names to local paths under the mount root.
#include "remote/convertfilename.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>

#include "remote/remotehost.h"
#include "remote/remotelog.h"

namespace {

// The longest result and the longest host, without their terminating NUL.
constexpr size_t kMaxResult = 259;
constexpr size_t kMaxHost = 127;

std::atomic<bool> resolveHosts{true};
// Guards root, which is handed out only as a copy made under the lock.
std::mutex rootMutex;
std::string root = "/mnt/";

// The conversion's result, overwritten by each call.
char conversion[kMaxResult + 1];

// The conversion messages: under "convert filenames", or with the rest of
// the call log under "api calls".
template <class... A> void convertLog(char const* format, A... args) {
  // Tested first, so that a call with both log switches off formats nothing.
  if (!remoteMediaApiDbg.on(kRemoteDbgApiCalls) && !remoteMediaApiDbg.on(kRemoteDbgConvertFilenames)) return;
  std::string const text = [&] {
    // The first pass only measures; the second writes n characters and puts its NUL where the
    // string already ends.
    int const n = std::snprintf(nullptr, 0, format, args...);
    std::string t(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::snprintf(t.data(), t.size() + 1, format, args...);
    return t;
  }();
  // Passed as an argument, since a file name may hold a percent sign.
  infoMsg("%s", text.c_str());
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Whether a path of elements split at either separator holds "..".
bool climbs(std::string_view path) {
  // The test is <= so that the element after the last separator is looked at too. "a/.." splits
  // into "a" and ".." and is caught, while "a..b" is one element and passes.
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Whether every element of the host is there: no empty one, none "." or
// "..".
bool hostElementsSound(std::string_view host) {
  size_t start = 0;
  while (start <= host.size()) {
    size_t end = start;
    while (end < host.size() && !isSeparator(host[end])) ++end;
    std::string_view const e = host.substr(start, end - start);
    if (e.empty() || e == "." || e == "..") return false;
    start = end + 1;
  }
  return true;
}

// The path must be no longer than kMaxResult, as the buffer has one byte more for the NUL and
// nothing is checked here. Both callers have tested the length.
char const* answer(std::string const& path) {
  std::memcpy(conversion, path.c_str(), path.size() + 1);
  return conversion;
}

}  // namespace

bool setMountRoot(char const* dir) {
  if (!dir || dir[0] != '/') return false;
  std::string r = dir;
  // The closing slash makes the prefix test in convertFilename end at a whole element: "/mnt/"
  // does not match "/mnt2/a".
  if (r.back() != '/') r += '/';
  if (r.size() >= kMaxResult || climbs(r)) return false;
  std::lock_guard<std::mutex> lock(rootMutex);
  root = r;
  return true;
}

std::string mountRoot() {
  std::lock_guard<std::mutex> lock(rootMutex);
  return root;
}

void setResolveHostnames(bool on) { resolveHosts.store(on); }
bool resolveHostnames() { return resolveHosts.load(); }

char const* convertFilename(char const* name) {
  if (!name) return nullptr;
  // One copy serves the whole call, even when setMountRoot runs meanwhile.
  std::string const base = mountRoot();
  // Stops after 260 characters, which is enough to know that a name is too long.
  size_t const length = strnlen(name, kMaxResult + 1);
  if (length > kMaxResult) {
    convertLog("convertFilename(%.40s...): invalid, too long\n", name);
    return nullptr;
  }
  std::string_view const text(name, length);
  bool const network = text.size() >= 2 && ((text[0] == '\\' && text[1] == '\\') || (text[0] == '/' && text[1] == '/'));
  if (network) {
    // A "/" is looked for first, so in a mixed name the host can hold backslashes:
    // \\srv\share/a.mov gives the host srv\share. That is why the host is checked element by
    // element.
    size_t sep = text.find('/', 2);
    if (sep == std::string_view::npos) sep = text.find('\\', 2);
    if (sep == std::string_view::npos) {
      convertLog("convertFilename(%s): invalid\n", name);
      return nullptr;
    }
    std::string host(text.substr(2, sep - 2));
    std::string_view const rest = text.substr(sep + 1);
    if (host.size() > kMaxHost || !hostElementsSound(host) || climbs(rest)) {
      convertLog("convertFilename(%s): invalid\n", name);
      return nullptr;
    }
    if (resolveHosts.load()) {
      hostent const* entry = gethostbyname(host.c_str());
      if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list || !entry->h_addr_list[0]) {
        convertLog("convertFilename(%s): invalid host %s\n", name, host.c_str());
        return nullptr;
      }
      // The address is copied and its text stored in host at once, because gethostbyname and
      // inet_ntoa both answer from static storage.
      in_addr address;
      std::memcpy(&address, entry->h_addr_list[0], sizeof address);
      host = inet_ntoa(address);
    }
    // With the root "/mnt/" and resolution off, \\srv\share\a.mov has the host srv and the rest
    // share\a.mov. Joined, and with its backslashes turned, it becomes /mnt/srv/share/a.mov.
    std::string path = base + host + "/" + std::string(rest);
    for (char& c : path)
      if (c == '\\') c = '/';
    // Measured again, since the root and a resolved host can make the path longer than the name
    // was.
    if (path.size() > kMaxResult) {
      convertLog("convertFilename(%s): invalid, too long\n", name);
      return nullptr;
    }
    convertLog("convertFilename(%s) --> %s\n", name, path.c_str());
    return answer(path);
  }
  // A local path is taken only below the root and is answered unchanged.
  if (text.substr(0, base.size()) == base && !climbs(text)) {
    convertLog("convertFilename(%s): no conversion necessary\n", name);
    return answer(std::string(text));
  }
  convertLog("convertFilename(%s): invalid\n", name);
  return nullptr;
}
