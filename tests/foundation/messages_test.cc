/*
 * Checks the message functions from formatting to final output: the text itself, the line prefix
 * in a log file, the choice of output, the fallback to syslog, the check helpers, stack traces and
 * sinks. Many tests hold a LogCapture, send messages and read the captured text back. Others start
 * the helper program with an environment and settings file of its own. The chosen output and the
 * syslog function belong to the whole process, so tests that change them directly set them back
 * before they end.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/messages.h"
#include "foundation/messagesink.h"
#include "msgtest_util.h"
#include "vxtest.h"

using vxtest::countOf;
using vxtest::LogCapture;
using vxtest::linesOf;

namespace {

// "MM/DD hh:mm:ss.uuuuuu L " at the start of a log-file line.
bool isPrefixed(std::string const& line) {
  // Here d stands for a digit and L for a level letter; other characters must match as they are.
  // The shape is 24 characters long, so the level letter sits at index 22 and the message starts
  // at 24, positions the tests below use directly.
  char const* shape = "dd/dd dd:dd:dd.dddddd L ";
  if (line.size() < strlen(shape)) return false;
  for (size_t i = 0; shape[i]; ++i) {
    char c = line[i];
    switch (shape[i]) {
      case 'd': if (c < '0' || c > '9') return false; break;
      case 'L': if (!strchr("DIWEF", c)) return false; break;
      default: if (c != shape[i]) return false;
    }
  }
  return true;
}

// A null text the compiler cannot see through.
__attribute__((noinline)) char const* nullText() {
  // The pointer itself is volatile, so it is read at each call and the compiler cannot treat the
  // result as a known null.
  static char const* volatile none = nullptr;
  return none;
}

int vxFormatInto(char* buf, size_t size, char const* fmt, ...) VX_PRINTF(3, 4);
int vxFormatInto(char* buf, size_t size, char const* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vx_detail::safeVsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

std::string format(char const* fmt, ...) VX_PRINTF(1, 2);
std::string format(char const* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  AutoPtr<char> t = vx_detail::formatText(fmt, ap);
  va_end(ap);
  return t.get();
}

}  // namespace

TEST(MessagesFormat, NullTextsPrintNull) {
  char const* none = nullText();
  struct Case {
    std::string got;
    char const* expect;
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-overflow"
#pragma GCC diagnostic ignored "-Wformat-truncation"
#pragma GCC diagnostic ignored "-Wformat"
  // A null text prints as (null) in full even with precision 2, while a width still applies: %8s
  // puts two blanks before its six characters. In the fourth case 3.25 is an exact tie and rounds
  // to the even 3.2. In the case with many flags, + wins over the blank and 0 fills to width five,
  // which gives +0042.
  Case const cases[] = {
      {format("%s", none), "(null)"},
      {format("[%.2s]", none), "[(null)]"},
      {format("[%8s|%-8s]", none, none), "[  (null)|(null)  ]"},
      {format("%d %s %ld %s %5.1f %c %%", 1, "a", 2L, none, 3.25, 'z'), "1 a 2 (null)   3.2 z %"},
      {format("%*d|%-*s|%.*s", 4, 7, 3, "ab", 1, "xyz"), "   7|ab |x"},
      {format("%llu %hhd %zu %x %s", 18446744073709551615ull, 5, static_cast<size_t>(9), 255u, none),
       "18446744073709551615 5 9 ff (null)"},
      {format("%Lf %s", static_cast<long double>(1.5), none), "1.500000 (null)"},
      // Flags may repeat without end; the rebuilt directive stays bounded.
      {format("[%------------------------------------------------------------8s]", none), "[(null)  ]"},
      {format("%s %+ + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + 05d", none, 42),
       "(null) +0042"},
      {format("no arguments"), "no arguments"},
      {format("%s", "plain"), "plain"},
  };
#pragma GCC diagnostic pop
  for (Case const& c : cases) EXPECT_EQ(c.got, c.expect);

  // Truncation keeps vsnprintf's contract: the full length, a terminated prefix.
  char small[8];
  // The full text is 6 + 10 = 16 characters. The buffer of 8 keeps seven of them and the
  // terminator, so one digit follows (null).
  int n = vxFormatInto(small, sizeof small, "%s%s", none, "0123456789");
  EXPECT_EQ(n, 16);
  EXPECT_STREQ(small, "(null)0");
}

// The stem is the part after the last slash without its extension. A dot inside a folder name or
// at the start of the name does not begin an extension, and a buffer of 5 cuts the stem to four
// characters and a terminator.
TEST(MessagesFormat, FileStem) {
  char buf[64];
  EXPECT_STREQ(vx_detail::fileStem("dir/aifmediafile.cc", buf, sizeof buf), "aifmediafile");
  EXPECT_STREQ(vx_detail::fileStem("qtmediafile", buf, sizeof buf), "qtmediafile");
  EXPECT_STREQ(vx_detail::fileStem("/a/b.c/x", buf, sizeof buf), "x");
  EXPECT_STREQ(vx_detail::fileStem(".hidden", buf, sizeof buf), ".hidden");
  EXPECT_STREQ(vx_detail::fileStem("averyveryverylongname.cc", buf, 5), "aver");
}

TEST(MessagesLogFile, PrefixAtLineStartsOnly) {
  LogCapture log;
  ASSERT_TRUE(log.ok());
  debugMsg("debug %d\n", 1);
  infoMsg("info %s\n", "two");
  warningMsg("warning\n");
  errorMsg("error\n");
  // The first piece has no newline, so the second continues the same line and gets no prefix of
  // its own.
  debugMsgBlock("heading ");
  debugMsgBlock("and its end\n");
  infoMsg("first\nsecond\n");
  // messageText takes finished text and not a format, so %s and %n must come out unchanged.
  messageText(MsgError, "literal %s %n\n");
  std::vector<std::string> lines = linesOf(log.text());
  ASSERT_EQ(lines.size(), 8u) << log.text();
  char const* letters = "DIWEDIIE";
  char const* rest[] = {"debug 1", "info two", "warning", "error", "heading and its end",
                        "first", "second", "literal %s %n"};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(isPrefixed(lines[i]));
    ASSERT_GE(lines[i].size(), 24u);
    EXPECT_EQ(lines[i][22], letters[i]);
    EXPECT_EQ(lines[i].substr(24), rest[i]);
  }
}

TEST(MessagesLogFile, SwitchingFiles) {
  LogCapture log;
  ASSERT_TRUE(log.ok());
  // An unwritable path fails and the output stays where it was.
  EXPECT_FALSE(setDebugFile("/nonexistent-folder/vx.log"));
  infoMsg("still here\n");
  EXPECT_EQ(countOf(log.text(), "still here"), 1u);
  // A symbolic link is not followed.
  vxtest::TempDir dir;
  std::string target = dir.file("target.log", "");
  std::string link = dir.link("link.log", target);
  ASSERT_FALSE(link.empty());
  EXPECT_FALSE(setDebugFile(link.c_str()));
  infoMsg("not through the link\n");
  EXPECT_EQ(countOf(log.text(), "not through the link"), 1u);
  // "-" sends output to standard output, as formatted; null and "" turn it
  // off, as it is at start.
  for (char const* back : {"-", static_cast<char const*>(nullptr), ""}) {
    // Each round starts from the log file again, so that each value is tested as a switch away
    // from a file.
    ASSERT_TRUE(setDebugFile(log.path().c_str()));
    EXPECT_TRUE(setDebugFile(back));
    testing::internal::CaptureStdout();
    // Capturing puts another file behind descriptor 1. The library is told of it here, and again
    // after the capture ends, so that it takes the current file as standard output rather than as
    // one opened by the host.
    vx_detail::noteStandardOutput();
    infoMsg("on stdout %d\n", 5);
    std::string out = testing::internal::GetCapturedStdout();
    vx_detail::noteStandardOutput();
    EXPECT_EQ(out, back && *back ? "on stdout 5\n" : "") << (back ? back : "null");
  }
  EXPECT_EQ(countOf(log.text(), "on stdout"), 0u);
  setDebugFile(nullptr);
}

// Without a log file a library prints nothing: no message at any level, no
// failed check reaches standard output or standard error unless the host
// asked for them.
TEST(MessagesQuiet, NothingReachesStandardOutputUnlessAsked) {
  msgtest::ChildResult r = msgtest::runChild({"quiet"}, {"HOME=/nonexistent"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  vxtest::TempDir dir;
  std::string rc = dir.file("rc", "debugfile -\n");
  r = msgtest::runChild({"messages"}, {"ZIROZIDRC=" + rc, "HOME=" + dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "child debug 1\nchild info 2\nchild warning 3\nchild error 4\n");
}

TEST(MessagesLogFile, SettingsFileNamesTheLogFile) {
  vxtest::TempDir dir;
  std::string logPath = dir.path() + "/child.log";
  std::string rc = dir.file("rc", "# log file for this run\ndebugfile " + logPath + "\n");
  msgtest::ChildResult r = msgtest::runChild({"messages"}, {"ZIROZIDRC=" + rc, "HOME=" + dir.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");   // nothing reached standard output
  std::string written = vxtest::readFile(logPath);
  std::vector<std::string> lines = linesOf(written);
  ASSERT_EQ(lines.size(), 4u) << written;
  char const* expect[] = {"D child debug 1", "I child info 2", "W child warning 3", "E child error 4"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(isPrefixed(lines[i])) << lines[i];
    EXPECT_EQ(lines[i].substr(22), expect[i]);
  }
}

TEST(MessagesConcurrency, WholeLinesFromManyThreads) {
  LogCapture log;
  ASSERT_TRUE(log.ok());
  constexpr int kThreads = 8, kEach = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) debugMsg("thread %d message %d of %d\n", t, i, kEach);
    });
  for (std::thread& th : threads) th.join();
  std::vector<std::string> lines = linesOf(log.text());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  // next[t] is the number expected next from thread t. Lines of different threads may mix, but
  // each thread's own numbers must run 0, 1, 2 without a gap.
  std::vector<int> next(kThreads, 0);
  for (std::string const& l : lines) {
    ASSERT_TRUE(isPrefixed(l)) << l;
    ASSERT_EQ(l[22], 'D') << l;
    int t = -1, i = -1, used = 0;
    // %n stores how many characters were read and is not counted in the result, so the result is
    // 2; comparing used with the rest of the line then shows that nothing trails the message.
    ASSERT_EQ(sscanf(l.c_str() + 24, "thread %d message %d of 10000%n", &t, &i, &used), 2) << l;
    ASSERT_EQ(static_cast<size_t>(used), l.size() - 24) << l;
    ASSERT_TRUE(t >= 0 && t < kThreads) << l;
    EXPECT_EQ(i, next[t]) << l;   // none lost, none out of order
    next[t] = i + 1;
  }
}

namespace {
std::vector<std::pair<int, std::string>> g_syslog;
// Records the priority and the format joined to the expanded text by a bar. Keeping the format
// shows that messages are handed to syslog as an argument of %s and are not used as a format
// themselves.
void fakeSyslog(int priority, char const* format, ...) {
  va_list ap;
  va_start(ap, format);
  char text[256];
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  g_syslog.emplace_back(priority, std::string(format) + "|" + text);
}
}  // namespace

TEST(MessagesSyslog, ClosedStandardOutputGoesToSyslog) {
  g_syslog.clear();   // the fake's record outlives the test
  ASSERT_TRUE(setDebugFile("-"));
  vx_detail::SyslogFn old = vx_detail::setSyslogFunction(fakeSyslog);
  // Buffered output has to be written before the descriptor is closed, or it would be lost or come
  // out at the wrong time.
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  // Until dup2 puts the saved descriptor back, a newly opened file would get number 1, so the
  // results are checked only afterwards.
  close(STDOUT_FILENO);
  warningMsg("to syslog %d %s\n", 7, "%n%s");
  errorMsg("an error\n");
  dup2(saved, STDOUT_FILENO);
  close(saved);
  vx_detail::setSyslogFunction(old);
  setDebugFile(nullptr);
  ASSERT_EQ(g_syslog.size(), 2u);
  EXPECT_EQ(g_syslog[0].first, LOG_WARNING);
  EXPECT_EQ(g_syslog[0].second, "%s|to syslog 7 %n%s\n");
  EXPECT_EQ(g_syslog[1].first, LOG_ERR);
  EXPECT_EQ(g_syslog[1].second, "%s|an error\n");
}

// A host that closed standard output and then opened a file of its own has
// that file as descriptor 1: messages go to syslog, not into it. Standard
// output closed after the library started, or before.
TEST(MessagesSyslog, StandardOutputTakenByAnotherFileGoesToSyslog) {
  for (char const* when : {"after start", "atstart"}) {
    SCOPED_TRACE(when);
    vxtest::TempDir dir;
    std::string data = dir.path() + "/host.dat";
    std::string sys = dir.path() + "/syslog.txt";
    std::string rc = dir.file("rc", "debugfile -\n");   // the host named standard output
    msgtest::ChildResult r =
        msgtest::runChild({"takestdout", data, sys, when}, {"ZIROZIDRC=" + rc, "HOME=" + dir.path()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(vxtest::readFile(data), "host data\n");
    std::string logged = vxtest::readFile(sys);
    EXPECT_NE(logged.find(std::to_string(LOG_WARNING) + " child warning 1\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find(std::to_string(LOG_ERR) + " child error 2\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find(std::to_string(LOG_INFO) + " child sink 3\n"), std::string::npos) << logged;
  }
}

// The checks share one limiter with the whole process; the test runs in a
// fresh process so that earlier tests have not used up its allowance.
TEST(MessagesChecks, ConsistencyChecksTable) {
  if (vxtest::ranInFreshProcess()) return;
  LogCapture log;
  int x = 0;
  EXPECT_FALSE(logIfFalse(false, "f", "dir/aifmediafile.cc", 12));
  EXPECT_TRUE(logIfFalse(true, "g", "dir/aifmediafile.cc", 13));
  // The checks hand their value back, so a call can be wrapped in one without changing its result.
  EXPECT_EQ(logIfNull(static_cast<void const*>(nullptr), "h", "quicktimeutil", 14), nullptr);
  EXPECT_EQ(logIfNull(&x, "i", "quicktimeutil", 15), &x);
  int* none = nullptr;
  EXPECT_EQ(logIfNull(none, "j", "x/y/qtmediafile.cc", 16), nullptr);
  EXPECT_EQ(logIfError(5, "k", "container.cc", 17), 5);
  EXPECT_EQ(logIfError(0, "l", "container.cc", 18), 0);
  // Only the four failures are logged, and the file is reduced to its stem whether or not a folder
  // or an extension was given.
  EXPECT_EQ(log.bare(),
            "f returned false at aifmediafile(12)\n"
            "h returned null at quicktimeutil(14)\n"
            "j returned null at qtmediafile(16)\n"
            "k returned 5 at container(17)\n");
  for (std::string const& l : linesOf(log.text())) EXPECT_EQ(l[22], 'D');
  // One shared limiter: a flood of failures is cut after 16.
  for (int i = 0; i < 40; ++i) logIfFalse(false, "flood", "file.cc", static_cast<unsigned>(i));
  // The four failures above already used part of the 16, so 12 of these 40 get through.
  EXPECT_EQ(countOf(log.text(), "flood returned false"), 12u);
  debugBkpt();
}

namespace {
__attribute__((noinline)) std::string stackProbeFunction() {
  AutoPtr<char> t = getStackTrace();
  asm volatile("");
  return t.get();
}
}  // namespace

TEST(MessagesStack, TraceNamesTheCaller) {
  std::string trace = stackProbeFunction();
  std::vector<std::string> tokens;
  std::stringstream words(trace);
  for (std::string w; words >> w;) tokens.push_back(w);
  ASSERT_GE(tokens.size(), 1u);
  EXPECT_LE(tokens.size(), 100u);
  EXPECT_EQ(trace.find("  "), std::string::npos);
  for (std::string const& w : tokens) {
    EXPECT_EQ(w.rfind("0x", 0), 0u) << w;
    EXPECT_EQ(w.find_first_not_of("0123456789abcdef", 2), std::string::npos) << w;
  }
  // The first address is the one nearest to the call, inside stackProbeFunction.
  unsigned long first = std::stoul(trace.substr(0, trace.find(' ')), nullptr, 16);
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(first), &info), 0);
  if (access("/usr/bin/addr2line", X_OK) != 0) GTEST_SKIP() << "no addr2line";
  // A position-independent program is resolved by its offset from the load
  // address, any other by the address itself.
  unsigned char elf[18] = {};
  FILE* f = fopen(info.dli_fname, "rb");
  ASSERT_NE(f, nullptr);
  // An ELF header starts with 16 identification bytes followed by the two-byte file type, so 18
  // bytes are enough; index 16 is the low byte of the type on a little-endian machine.
  ASSERT_EQ(fread(elf, 1, sizeof elf, f), sizeof elf);
  fclose(f);
  bool pie = elf[16] == 3;   // ET_DYN
  // A return address points behind the call, so one is subtracted to land inside it. With a load
  // address of 0x1000 and a first address of 0x1235, a position-independent program is looked up
  // at 0x234.
  unsigned long where = first - 1 - (pie ? reinterpret_cast<unsigned long>(info.dli_fbase) : 0);
  char cmd[512];
  snprintf(cmd, sizeof cmd, "/usr/bin/addr2line -f -C -e %s 0x%lx", info.dli_fname, where);
  FILE* p = popen(cmd, "r");
  ASSERT_NE(p, nullptr);
  char out[512] = {};
  size_t n = fread(out, 1, sizeof out - 1, p);
  pclose(p);
  EXPECT_NE(std::string(out, n).find("stackProbeFunction"), std::string::npos) << out;

  unsigned long buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // A last argument of 0 gives no entries and must leave the buffer untouched.
  EXPECT_EQ(getStackTrace(buf, 8, 0), 0u);
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(buf[i], i + 1);
}

TEST(MessagesSink, StdOutAndMonitor) {
  LogCapture log;
  MessageSink::StdOut out;
  MessageSink::Monitor monitor;
  MessageSink::If& a = out;
  MessageSink::If& b = monitor;
  vxtest::captureStdout();
  a.infoMsg("sink %d\n", 1);
  a.errorMsg("sink %s\n", nullText());
  std::string captured = vxtest::capturedStdout();
  EXPECT_EQ(captured, "sink 1\nsink (null)\n");
  b.debugMsg("monitor %d\n", 1);
  b.infoMsg("monitor %d\n", 2);
  b.warningMsg("monitor %d\n", 3);
  b.errorMsg("monitor %d\n", 4);
  std::vector<std::string> lines = linesOf(log.text());
  // Just the monitor's four messages are in the log file; the two sent to the other sink went to
  // standard output without a prefix.
  ASSERT_EQ(lines.size(), 4u) << log.text();
  EXPECT_EQ(lines[0].substr(22), "D monitor 1");
  EXPECT_EQ(lines[3].substr(22), "E monitor 4");
}
