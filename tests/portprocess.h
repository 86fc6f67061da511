// A server program started for one test: it writes "PORT n" on its
// standard output once it answers, and is stopped with SIGTERM by its
// process id.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vxtest {

class PortProcess {
public:
  // args[0] is the program's path.
  explicit PortProcess(std::vector<std::string> args) {
    // The argument vector is made before the fork: the child of a process
    // with other threads may not allocate (a lock another thread held at
    // the fork, the sanitizer's among them, is never let go in the child).
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[64] = "";
    if (f && fgets(line, sizeof line, f)) std::sscanf(line, "PORT %u", &port_);
    if (f) fclose(f);
  }
  ~PortProcess() { stop(); }
  PortProcess(PortProcess const&) = delete;
  PortProcess& operator=(PortProcess const&) = delete;

  unsigned port() const { return port_; }
  // The process id while it runs, else -1.
  pid_t pid() const { return pid_; }
  // Sends SIGTERM, waits, and answers the exit status (-1: no normal exit).
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

private:
  pid_t pid_ = -1;
  unsigned port_ = 0;
  int status_ = -1;
};

}  // namespace vxtest
