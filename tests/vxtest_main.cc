// The main program of every test executable. Besides GoogleTest's usual
// options it reads
//   VX_TEST_SHARD=I/N   run only every N-th test, starting with the I-th
//                       (0-based), so that CTest can run one program in a
//                       few processes side by side instead of one process
//                       per test;
//   VX_TEST_TIMEOUT=S   each test's own time limit in seconds (300 when
//                       unset, 0 for none): a test that takes longer is
//                       named on standard error and the program aborts, so
//                       a hang shows which test hung.
//
// Tests share a process, so each test ends with the message rate limiters
// as a new process has them: what a test's messages had withheld is
// reported at its end (not in a later test's captured output), and every
// call site has its first allowance again (a test that checks a message is
// printed does not find it withheld because earlier tests used it up).
//
// The shard variable is removed once read, and GoogleTest's own GTEST_SHARD_*
// variables are not used, because tests re-run this program in child
// processes (vxtest::runSelf, death tests) that must run the test they name
// whatever shard their parent ran.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "foundation/msgclamp.h"

namespace {

// The running test's name, for the alarm handler (no allocation there).
char g_running[512];
unsigned g_limit = 300;
// Standard error as the program started: tests capture descriptor 2.
int g_stderr = STDERR_FILENO;

void onAlarm(int) {
  static char const head[] = "\n*** test time limit exceeded: ";
  ssize_t ignored = write(g_stderr, head, sizeof head - 1);
  ignored = write(g_stderr, g_running, strlen(g_running));
  ignored = write(g_stderr, "\n", 1);
  (void)ignored;
  signal(SIGABRT, SIG_DFL);
  abort();
}

class TimeLimit : public testing::EmptyTestEventListener {
  void OnTestStart(testing::TestInfo const& info) override {
    snprintf(g_running, sizeof g_running, "%s.%s (%u s)", info.test_suite_name(), info.name(), g_limit);
    alarm(g_limit);
  }
  void OnTestEnd(testing::TestInfo const&) override {
    vx_detail::msgClampRestartAll();
    alarm(0);
  }
};

// The filter that selects shard index of count: every count-th test of the
// program in its order of registration.
std::string shardFilter(unsigned index, unsigned count) {
  std::string filter;
  unsigned n = 0;
  testing::UnitTest& all = *testing::UnitTest::GetInstance();
  for (int s = 0; s < all.total_test_suite_count(); ++s) {
    testing::TestSuite const& suite = *all.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      testing::TestInfo const& info = *suite.GetTestInfo(t);
      if (n++ % count != index) continue;
      if (!filter.empty()) filter += ':';
      filter += std::string(info.test_suite_name()) + "." + info.name();
    }
  }
  // A shard without tests runs none (not all of them).
  return filter.empty() ? "-*" : filter;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (char const* shard = getenv("VX_TEST_SHARD")) {
    unsigned index = 0, count = 0;
    if (sscanf(shard, "%u/%u", &index, &count) != 2 || count == 0 || index >= count) {
      fprintf(stderr, "VX_TEST_SHARD=%s: expected index/count\n", shard);
      return 2;
    }
    GTEST_FLAG_SET(filter, shardFilter(index, count));
    unsetenv("VX_TEST_SHARD");
  }
  if (char const* limit = getenv("VX_TEST_TIMEOUT")) g_limit = static_cast<unsigned>(atoi(limit));
  if (g_limit > 0) {
    int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 100);
    if (fd >= 0) g_stderr = fd;
    signal(SIGALRM, onAlarm);
    testing::UnitTest::GetInstance()->listeners().Append(new TimeLimit);
  }
  return RUN_ALL_TESTS();
}
