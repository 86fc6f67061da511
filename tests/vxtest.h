// Helpers shared by the test suites: captured output and log output,
// temporary files and folders, shell commands and the ffmpeg tools, scoped debug settings, running something on
// another thread or in a fresh process, counting text.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <cstring>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/debugger.h"
#include "foundation/messages.h"
#include "foundation/msgstdout.h"
#include "foundation/opresult.h"
#include "fixturecache.h"
#include "toolcommand.h"

namespace vxtest {

// Standard output redirected into a capture, and back. The library writes
// messages to descriptor 1 only while it is the file it knows, so each
// redirection is announced to it; and only when asked to, so the capture
// asks for them (where no log file takes them) while it lasts.
inline bool& stdoutMessagesBefore() {
  static bool before = false;
  return before;
}
inline void captureStdout() {
  testing::internal::CaptureStdout();
  vx_detail::noteStandardOutput();
  stdoutMessagesBefore() = vx_detail::messagesToStdout(true);
}
inline std::string capturedStdout() {
  vx_detail::messagesToStdout(stdoutMessagesBefore());
  std::string out = testing::internal::GetCapturedStdout();
  vx_detail::noteStandardOutput();
  return out;
}

// Everything fn prints to standard output and standard error.
template <class F> std::string captured(F fn) {
  captureStdout();
  testing::internal::CaptureStderr();
  fn();
  std::string out = capturedStdout();
  return out + testing::internal::GetCapturedStderr();
}

// fn's result, computed on a thread of its own.
template <class F> auto onOtherThread(F f) {
  decltype(f()) result{};
  std::thread t([&] { result = f(); });
  t.join();
  return result;
}

// The text of a result's note; "" without a note or a text.
inline std::string textOf(OpResult const& r) {
  return r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : "";
}

// The display name of a result's subsystem; "" when it has none.
inline std::string subsystemOf(OpResult const& r) {
  char const* name = OpSubsystemDecl::getDisplayName(r.getSubsystem());
  return name ? name : "";
}

inline bool contains(std::string const& text, std::string const& part) {
  return text.find(part) != std::string::npos;
}

inline size_t countOf(std::string const& text, std::string const& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

// The text of a library string; "(null)" for none.
inline std::string str(AutoPtr<char> const& p) { return p.get() ? p.get() : "(null)"; }

// The lines of text, without their line ends.
inline std::vector<std::string> linesOf(std::string const& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// Whether pred holds within ms milliseconds (it is asked every millisecond).
template <class P> bool eventually(P pred, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline std::string tempRoot() {
  char const* t = getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

inline void writeFile(std::string const& path, std::string const& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// The whole file, read at once into a string of its size (a string stream
// grows by copies, which cost more than the read for files of megabytes).
inline std::string readFile(std::string const& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

// The bytes the file at path holds, 0 when there is none: what
// readFile(path).size() says without reading them, for a test that polls a
// file another process is writing.
inline size_t fileSize(std::string const& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

inline bool fileExists(std::string const& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// What a shell command prints on standard output (standard error too when
// the command says 2>&1).
// An ffmpeg command that makes a movie from generated sources alone is
// answered from the build's fixture cache when it made the same before;
// ffmpeg decodes its input files with one thread (toolcommand.h).
inline std::string run(std::string const& command) { return fixturecache::run(withOneDecodeThread(command)); }

// Whether ffmpeg and ffprobe are installed (asked once, found on the path:
// starting them costs a good part of a second each).
inline bool haveFfmpeg() {
  static bool const have = system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
  return have;
}

// A new empty file under TMPDIR (or /tmp) whose name starts with tag;
// removed when the object goes.
class TempFile {
public:
  explicit TempFile(char const* tag = "vxtest") {
    std::string pattern = tempRoot() + "/" + tag + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd >= 0) close(fd);
    path_ = buf.data();
  }
  ~TempFile() { unlink(path_.c_str()); }
  TempFile(TempFile const&) = delete;
  TempFile& operator=(TempFile const&) = delete;

  std::string const& path() const { return path_; }
  void write(std::string const& text) const { writeFile(path_, text); }
  std::string read() const { return readFile(path_); }

private:
  std::string path_;
};

// A fresh folder under TMPDIR (or /tmp), removed with everything below it
// when the object goes.
class TempDir {
public:
  TempDir() {
    std::string pattern = tempRoot() + "/vxtestXXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    char* made = mkdtemp(buf.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    if (path_.empty()) return;
    nftw(path_.c_str(), [](char const* p, struct stat const*, int, struct FTW*) { return ::remove(p); },
         16, FTW_DEPTH | FTW_PHYS);
  }
  TempDir(TempDir const&) = delete;
  TempDir& operator=(TempDir const&) = delete;

  std::string const& path() const { return path_; }
  // A path in the folder; nothing is made.
  std::string operator/(std::string const& name) const { return path_ + "/" + name; }
  // A file in the folder holding text, with the given permission bits.
  std::string file(std::string const& name, std::string const& text, mode_t mode = 0644) const {
    std::string p = *this / name;
    writeFile(p, text);
    chmod(p.c_str(), mode);
    return p;
  }
  // A symbolic link in the folder to target; "" when it cannot be made.
  std::string link(std::string const& name, std::string const& target) const {
    std::string p = *this / name;
    return symlink(target.c_str(), p.c_str()) == 0 ? p : "";
  }

private:
  std::string path_;
};

// Sends the library's log output to a temporary file while it lives, then
// back to standard output.
class LogCapture {
public:
  LogCapture() : file_("vxlog") {
    stdoutBefore_ = vx_detail::messagesToStdout(false);
    vx_detail::messagesToStdout(stdoutBefore_);
    ok_ = setDebugFile(file_.path().c_str());
  }
  ~LogCapture() {
    setDebugFile(nullptr);
    vx_detail::messagesToStdout(stdoutBefore_);
  }
  LogCapture(LogCapture const&) = delete;
  LogCapture& operator=(LogCapture const&) = delete;

  // Whether the output went to the file.
  bool ok() const { return ok_; }
  std::string const& path() const { return file_.path(); }
  // Every line as written, with its "MM/DD hh:mm:ss.uuuuuu L " prefix.
  std::string text() const { return file_.read(); }
  // The text with that prefix cut from every line.
  std::string bare() const {
    std::string all = text(), out;
    for (size_t pos = 0, end; pos < all.size(); pos = end) {
      size_t nl = all.find('\n', pos);
      end = nl == std::string::npos ? all.size() : nl + 1;
      out += end - pos > 24 ? all.substr(pos + 24, end - pos - 24) : all.substr(pos, end - pos);
    }
    return out;
  }
  bool has(std::string const& what) const { return contains(text(), what); }
  size_t count(std::string const& what) const { return countOf(text(), what); }

private:
  TempFile file_;
  bool ok_ = false;
  bool stdoutBefore_ = false;
};

// Sets a debug variable's value for a scope and puts the old value back.
class DebugValue {
public:
  enum Mode {
    storeOnly,     // both stored only; the change hook is not called
    throughHook,   // both passed to the change hook too (knobs whose hook
                   // hands the value on to the object they steer)
    hookWhenSet,   // the new value through the hook, the old one stored only
  };
  DebugValue(DebuggerOn& var, unsigned value, Mode mode = storeOnly) : var_(var), old_(var.get()), mode_(mode) {
    put(value, mode != storeOnly);
  }
  ~DebugValue() { put(old_, mode_ == throughHook); }
  DebugValue(DebugValue const&) = delete;
  DebugValue& operator=(DebugValue const&) = delete;

  // One more bit of a bit set, the others kept.
  static DebugValue withBit(DebuggerOn& var, unsigned bit) { return DebugValue(var, var.get() | 1u << bit); }

private:
  void put(unsigned value, bool hook) {
    if (hook)
      var_.set(value);
    else
      var_.setValue(value);
  }

  DebuggerOn& var_;
  unsigned old_;
  Mode mode_;
};

// The part a re-run of this program plays (see runSelf); null in the
// first run.
inline char const* childRole() { return getenv("VX_TEST_CHILD"); }
inline bool isChild(char const* role) {
  char const* r = childRole();
  return r && strcmp(r, role) == 0;
}

// Runs this test program again in a child process, with only the named test
// and the role set in the environment, so that the test starts from the
// process's first state; the child's exit status (0 when its test passed),
// or -1.
inline int runSelf(char const* testName, char const* role) {
  // The child's arguments and environment are made before the fork: the
  // child of a process with other threads may not allocate (a lock held by
  // another thread at the fork stays taken).
  std::string const filter = std::string("--gtest_filter=") + testName;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VX_TEST_CHILD=", 14) != 0) env.emplace_back(*e);
  env.push_back(std::string("VX_TEST_CHILD=") + role);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    char* const argv[] = {const_cast<char*>("vxtest-child"), const_cast<char*>(filter.c_str()), nullptr};
    execve("/proc/self/exe", argv, envp.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For a test that needs the process's first state (a limiter nobody has
// used, tables nobody has filled): in the first run, runs the current test
// again in a child process, checks that it passed there and returns true, so
// that the caller returns at once; in that child, false, and the test goes on.
inline bool ranInFreshProcess() {
  if (isChild("fresh")) return false;
  testing::TestInfo const* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  EXPECT_EQ(runSelf(name.c_str(), "fresh"), 0) << name << " failed in a fresh process";
  return true;
}

// A movie made by ffmpeg from the arguments, once per name, in a folder of
// this test program's own; "" when ffmpeg failed (the reason goes to the
// test's log).
inline std::string ffmpegSource(std::string const& name, std::string const& args) {
  static TempDir dir;
  std::string const path = dir / name;
  if (fileExists(path)) return path;
  std::string const out = run("ffmpeg -nostdin -v error -y " + args + " '" + path + "' 2>&1");
  if (!fileExists(path)) {
    ADD_FAILURE() << "ffmpeg " << args << ": " << out;
    return "";
  }
  return path;
}

// The md5 of each frame (or audio packet) ffmpeg decodes from the first
// stream of the kind ("v", "a"), in order.
inline std::vector<std::string> frameHashes(std::string const& path, char const* kind) {
  std::vector<std::string> out;
  std::string const listing = run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:" + kind +
                                  ":0 -fps_mode passthrough -f framemd5 - 2>&1");
  for (std::string const& line : linesOf(listing)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line.substr(line.rfind(',') + 1));
  }
  return out;
}

}  // namespace vxtest

// Runs body, a callable returning "" or what failed, in a fresh process of
// this test program (only this test runs there), so that it sees the
// process's first state.
#define VXTEST_EXPECT_IN_FRESH_PROCESS(body)                                        \
  do {                                                                              \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                 \
    EXPECT_EXIT(                                                                    \
        {                                                                           \
          std::string failed = (body)();                                            \
          if (!failed.empty()) std::fprintf(stderr, "FAILED: %s\n", failed.c_str()); \
          std::fflush(nullptr);                                                     \
          _exit(failed.empty() ? 0 : 1);                                            \
        },                                                                          \
        ::testing::ExitedWithCode(0), "");                                          \
  } while (0)
