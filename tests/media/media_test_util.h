// Test helpers of the media model: capturing the library's log output, and
// running one test of this binary again in a fresh child process (for
// checks that need tables nobody has touched yet).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/messages.h"

namespace mediatest {

// Sends the library's output to a temporary file while it lives.
class LogCapture {
public:
  LogCapture() {
    char const* t = getenv("TMPDIR");
    std::string pattern = std::string(t && *t ? t : "/tmp") + "/vxmediaXXXXXX";
    path_.assign(pattern.begin(), pattern.end());
    path_.push_back('\0');
    int fd = mkstemp(&path_[0]);
    if (fd >= 0) close(fd);
    setDebugFile(path_.c_str());
  }
  ~LogCapture() {
    setDebugFile("-");
    unlink(path_.c_str());
  }
  LogCapture(LogCapture const&) = delete;
  LogCapture& operator=(LogCapture const&) = delete;

  std::string text() const {
    std::ifstream in(path_.c_str());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool contains(std::string const& what) const { return text().find(what) != std::string::npos; }

private:
  std::string path_;
};

// The environment variable that tells a re-run test which part to play.
inline char const* childRole() { return getenv("VX_MEDIA_TEST_CHILD"); }

// Runs this test binary with only the named test and the role set; the
// child's exit status (0 when its test passed), or -1.
inline int runSelf(char const* testName, char const* role) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("VX_MEDIA_TEST_CHILD", role, 1);
    std::string filter = std::string("--gtest_filter=") + testName;
    execl("/proc/self/exe", "media_tests", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace mediatest
