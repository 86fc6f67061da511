// An FTP server on loopback for one test: tests/tools/ftpd.py (pyftpdlib)
// run with /usr/bin/python3 on a port of its own, serving a fresh folder
// and logging every command it receives. It ends when the object goes
// (its standard input closes).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "vxtest.h"

namespace ftptest {

class FtpServer {
public:
  explicit FtpServer(std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"/usr/bin/python3", VX_FTPD_SCRIPT, "--root", root_.path(), "--log",
                                     root_.path() + ".log"};
    log_ = root_.path() + ".log";
    args.insert(args.end(), options.begin(), options.end());
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    // "PORT n", within 20 s.
    std::string line;
    char c;
    struct pollfd p = {out[0], POLLIN, 0};
    while (line.size() < 64 && poll(&p, 1, 20000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (line.compare(0, 5, "PORT ") == 0) port_ = atoi(line.c_str() + 5);
  }
  ~FtpServer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status;
      for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    ::remove(log_.c_str());
  }
  FtpServer(FtpServer const&) = delete;
  FtpServer& operator=(FtpServer const&) = delete;

  bool ok() const { return port_ > 0; }
  // Freezes the server (it answers nothing) or lets it go on.
  void pause(bool on) const {
    if (pid_ > 0) kill(pid_, on ? SIGSTOP : SIGCONT);
  }
  // The server goes away at once, as in a crash.
  void kill9() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::string port() const { return std::to_string(port_); }
  // The folder the server serves.
  std::string const& root() const { return root_.path(); }
  std::string file(std::string const& name) const { return root_.path() + "/" + name; }
  // Every command received so far, one a line.
  std::string commands() const { return vxtest::readFile(log_); }
  // Commands received so far that start with verb.
  size_t count(std::string const& verb) const {
    size_t n = 0;
    for (std::string const& l : vxtest::linesOf(commands()))
      if (l.compare(0, verb.size(), verb) == 0) ++n;
    return n;
  }
  // A file downloaded from the server by curl ("" when it cannot).
  std::string download(std::string const& path) const {
    std::string url = "ftp://u:p@127.0.0.1:" + port();
    for (char c : path) url += c == ' ' ? std::string("%20") : std::string(1, c);
    return vxtest::run("curl -s --max-time 20 '" + url + "'");
  }

private:
  vxtest::TempDir root_;
  std::string log_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace ftptest
