// An FTP server on loopback for one test: tests/tools/ftpd.py (pyftpdlib)
// run with /usr/bin/python3 on a port of its own, serving a fresh folder
// and logging every command it receives. It ends when the object goes
// (its standard input closes).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vxtest.h"

namespace ftptest {

// Bytes that differ from offset to offset, the same for the same seed, so a
// transfer that drops, repeats or shifts any of them shows.
inline std::string patternBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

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
    // Made before the fork: the child of a process with other threads may
    // not allocate (a lock held by another thread at the fork stays taken).
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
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

// vsftpd on loopback for one test, started from /usr/sbin/vsftpd with a
// configuration of its own (no system service): anonymous logins without
// a password, rights to upload, make folders, rename and delete under
// "/w" (the root itself must not be writable to vsftpd). It knows no MLST.
class Vsftpd {
public:
  static bool installed() { return ::access("/usr/sbin/vsftpd", X_OK) == 0 && getpwnam("ftp") != nullptr; }

  Vsftpd() {
    struct passwd const* ftp = getpwnam("ftp");
    if (!installed() || !ftp) return;
    std::string const top = dir_.path();
    if (::mkdir((top + "/root").c_str(), 0755) != 0 || ::mkdir((top + "/root/w").c_str(), 0755) != 0 ||
        ::mkdir((top + "/empty").c_str(), 0755) != 0 ||
        ::chown((top + "/root/w").c_str(), ftp->pw_uid, ftp->pw_gid) != 0)
      return;
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
      int const port = freePort();
      std::string const conf = top + "/vsftpd.conf";
      vxtest::writeFile(conf, "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" +
                                  std::to_string(port) +
                                  "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\n"
                                  "anon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
                                  "anon_world_readable_only=NO\nanon_umask=022\nno_anon_password=YES\nanon_root=" +
                                  top + "/root\nsecure_chroot_dir=" + top +
                                  "/empty\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nxferlog_enable=NO\n"
                                  "connect_from_port_20=NO\n");
      pid_ = fork();
      if (pid_ == 0) {
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl("/usr/sbin/vsftpd", "vsftpd", conf.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      // Listening within 5 s?
      for (int i = 0; i < 100 && port_ == 0; ++i) {
        if (connects(port)) port_ = port;
        else usleep(50000);
      }
      if (port_ == 0) stop();
    }
  }
  ~Vsftpd() { stop(); }
  Vsftpd(Vsftpd const&) = delete;
  Vsftpd& operator=(Vsftpd const&) = delete;

  bool ok() const { return port_ > 0; }
  std::string port() const { return std::to_string(port_); }
  std::string url(std::string const& path) const { return "ftp://anonymous@127.0.0.1:" + port() + path; }
  // A path on the server ("/w/x") as a local file.
  std::string file(std::string const& path) const { return dir_.path() + "/root" + path; }

private:
  static int freePort() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    ::close(s);
    return port;
  }
  static bool connects(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  vxtest::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace ftptest
