// A small program that the foundation tests run as a child process, with an
// environment of their choosing, to see what the library does at start-up
// and at exit.
//
//   values <name>...              prints "VALUE name=0x..." for each variable
//   load <systemFile> <name>...   reads the settings files again with
//                                 systemFile in place of "/etc/vxmediarc"
//   files <systemFile>            prints the settings files in reading order
//   late <name>                   registers a variable now and prints it
//   messages                      writes one message at each level
//   quiet                         writes messages of every kind with
//                                 standard error joined to standard output
//   clampexit                     withholds messages through a function-local
//                                 clamp, then returns from main
//   clamprace                     withholds messages on one thread while
//                                 another stops the reporting thread again
//                                 and again, then prints "RACE done"
//   clampaftershutdown            runs the shutdown, then withholds messages
//                                 through a clamp that is never destroyed
//                                 and returns from main
//   privilege <name>              prints "SECURE=n PRIVILEGED=n" (the
//                                 kernel's secure-exec mark, the library's
//                                 verdict) and the variable, then ends at
//                                 once (no exit-time leak check, which a
//                                 set-gid process may not run)
//   takestdout <data> <syslog> [atstart]
//                                 closes standard output, opens data (which
//                                 becomes descriptor 1), writes "host data"
//                                 to it and then messages; syslog calls are
//                                 appended to the syslog file. With atstart
//                                 the program first runs itself again with
//                                 standard output closed from the start.
#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/debugger.h"
#include "foundation/messagesink.h"
#include "foundation/msgclamp.h"
#include "foundation/subsystem.h"

// Registered at load, like the library's own variables.
DebuggerOn childVarA("childVarA", 0u);
DebuggerOn childVarB("childVarB", 2u, "first", "second");

namespace {

void printValues(int argc, char** argv, int from) {
  for (int i = from; i < argc; ++i)
    printf("VALUE %s=0x%x\n", argv[i], DebuggerOn::get(argv[i]));
  fflush(stdout);
}

void clampedMessages() {
  static MsgClamp clamp;
  for (int i = 0; i < 40; ++i) clamp.error("child clamp message %d\n", i);
}

// A message withheld just as a stop ends the reporting thread starts its
// successor; the stop must leave that one alone, or a later start waits for
// it forever.
void clampRace() {
  setDebugFile("/dev/null");
  std::atomic<bool> stop{false};
  std::thread withholding([&] {
    MsgClamp clamp;
    while (!stop) clamp.debug("race %d\n", 1);
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end) msgClampStopThread();
  stop = true;
  withholding.join();
  msgClampStopThread();
  printf("RACE done\n");
}

// After an explicit shutdown the exit runs none: the withheld messages must
// still be reported.
void clampAfterShutdown() {
  Subsystem::Registry::shutdownSubsystems();
  static MsgClamp* clamp = new MsgClamp;   // never destroyed, like the library's own
  for (int i = 0; i < 30; ++i) clamp->error("after shutdown %d\n", i);
}

// Messages at every level, failed checks and a clamp's withheld messages,
// with standard error joined to standard output.
void quiet() {
  dup2(STDOUT_FILENO, STDERR_FILENO);
  debugMsg("quiet debug %d\n", 1);
  infoMsg("quiet info %d\n", 2);
  warningMsg("quiet warning %d\n", 3);
  errorMsg("quiet error %d\n", 4);
  fatalMsg("quiet fatal %d\n", 5);
  logIfFalse(false, "quiet", "quiet.cc", 6);
  logIfNull(static_cast<void const*>(nullptr), "quiet", "quiet.cc", 7);
  logIfError(8, "quiet", "quiet.cc", 8);
  clampedMessages();
}

char const* g_syslogFile = nullptr;

void fileSyslog(int priority, char const* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  FILE* f = fopen(g_syslogFile, "a");
  if (!f) return;
  fprintf(f, "%d %s", priority, text);
  fclose(f);
}

int takeStdout(char** argv, bool atStart) {
  if (atStart) {
    close(STDOUT_FILENO);
    char* args[] = {argv[0], argv[1], argv[2], argv[3], nullptr};
    execv(argv[0], args);
    return 127;
  }
  g_syslogFile = argv[3];
  vx_detail::setSyslogFunction(fileSyslog);
  close(STDOUT_FILENO);
  int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd != STDOUT_FILENO) return 3;
  if (write(fd, "host data\n", 10) != 10) return 4;
  warningMsg("child warning %d\n", 1);
  errorMsg("child error %d\n", 2);
  MessageSink::StdOut().infoMsg("child sink %d\n", 3);
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "values") {
    printValues(argc, argv, 2);
  } else if (mode == "load" && argc >= 3) {
    vx_detail::loadSettingsFiles(argv[2]);
    printValues(argc, argv, 3);
  } else if (mode == "files" && argc >= 3) {
    for (std::string const& f : vx_detail::settingsFiles(argv[2])) printf("FILE %s\n", f.c_str());
  } else if (mode == "late" && argc >= 3) {
    DebuggerOn late(argv[2], 0u);
    printf("VALUE %s=0x%x\n", argv[2], late.get());
  } else if (mode == "messages") {
    debugMsg("child debug %d\n", 1);
    infoMsg("child info %d\n", 2);
    warningMsg("child warning %d\n", 3);
    errorMsg("child error %d\n", 4);
  } else if (mode == "quiet") {
    quiet();
  } else if (mode == "clampexit") {
    clampedMessages();
    printf("CLAMP running=%d\n", vx_detail::msgClampThreadRunning() ? 1 : 0);
  } else if (mode == "clamprace") {
    clampRace();
  } else if (mode == "clampaftershutdown") {
    clampAfterShutdown();
  } else if (mode == "privilege" && argc >= 3) {
    printf("SECURE=%lu PRIVILEGED=%d\n", getauxval(AT_SECURE), vx_detail::processPrivileged() ? 1 : 0);
    printValues(argc, argv, 2);
    _exit(0);
  } else if (mode == "takestdout" && argc >= 4) {
    return takeStdout(argv, argc >= 5 && std::string(argv[4]) == "atstart");
  } else {
    return 2;
  }
  fflush(stdout);
  return 0;
}
