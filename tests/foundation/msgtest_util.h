// Test helpers for the message layer: running the foundation_child helper
// program with a given environment.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace msgtest {

struct ChildResult {
  int status = -1;        // exit code, or -1 when it did not exit normally
  std::string out;        // its standard output
};

// Runs the helper program with exactly the given environment (as env -i
// does) and collects its standard output; gives up after timeoutSeconds.
// A copy of the program at exe may stand in for it, and with runAs >= 0 it
// runs as that user (and the user's group), without supplementary groups.
inline ChildResult runChild(std::vector<std::string> const& args,
                            std::vector<std::string> const& env, int timeoutSeconds = 60,
                            std::string const& program = VX_FOUNDATION_CHILD, int runAs = -1) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    if (runAs >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(runAs)) != 0 ||
                       setuid(static_cast<uid_t>(runAs)) != 0))
      _exit(126);
    std::vector<char*> argv, envp;
    std::string const& exe = program;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (std::string const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string const& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  char buf[4096];
  for (;;) {
    struct pollfd p = {fds[0], POLLIN, 0};
    int r = poll(&p, 1, 200);
    if (r > 0) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      result.out.append(buf, static_cast<size_t>(n));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// "VALUE name=value" lines printed by the helper program.
inline long childValue(std::string const& out, std::string const& name) {
  std::string key = "VALUE " + name + "=";
  size_t p = out.find(key);
  if (p == std::string::npos) return -1;
  return std::strtol(out.c_str() + p + key.size(), nullptr, 0);
}

}  // namespace msgtest
