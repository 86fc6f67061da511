// The replay of the fuzz targets: every file in the folders (or the files)
// named on the command line goes once through the chosen target's
// LLVMFuzzerTestOneInput, as libFuzzer would hand it over. All targets are
// linked into this one program (each target's entry point renamed to
// vxfuzz_<name> by its build), so the test build links the library once
// for them all; -target=NAME (first argument) chooses one. The first folder
// (the seeds) must hold at least one file; a later one may be missing (a
// target without saved crashes). A crash or a sanitizer report ends the
// program with a failure, and so the test.
//
// -input_limit=S (first argument) gives each input S seconds of processor
// time and ten times that of the clock: an input that takes longer (a saved
// slow input that became slow again, or one that hangs) is named and the
// program aborts, so the slow input fails on its own instead of sharing one
// limit with the whole replay.
#include <dirent.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "replay_targets.h"

namespace {

// The input being replayed, for the limit's handler (no allocation there).
char g_current[4096];

void overLimit(int sig) {
  static char const cpu[] = "\n*** input over its processor-time limit: ";
  static char const wall[] = "\n*** input over its clock-time limit: ";
  ssize_t ignored = sig == SIGPROF ? write(STDERR_FILENO, cpu, sizeof cpu - 1) : write(STDERR_FILENO, wall, sizeof wall - 1);
  ignored = write(STDERR_FILENO, g_current, strlen(g_current));
  ignored = write(STDERR_FILENO, "\n", 1);
  (void)ignored;
  signal(SIGABRT, SIG_DFL);
  abort();
}

// Arms (seconds > 0) or disarms (0) both limits.
void limit(unsigned seconds) {
  itimerval t = {};
  t.it_value.tv_sec = seconds;
  setitimer(ITIMER_PROF, &t, nullptr);
  alarm(seconds * 10);
}

std::vector<std::string> filesOf(std::string const& path) {
  std::vector<std::string> out;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return out;
  if (!S_ISDIR(st.st_mode)) {
    out.push_back(path);
    return out;
  }
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || name[0] == '.') continue;
      std::string full = path + "/" + name;
      if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(full);
    }
    closedir(dir);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned seconds = 0;
  int first = 1;
  vxfuzz::ReplayTarget const* target = nullptr;
  if (argc > first && strncmp(argv[first], "-target=", 8) == 0) {
    for (vxfuzz::ReplayTarget const* t = vxfuzz::kReplayTargets; t->name; ++t)
      if (strcmp(t->name, argv[first] + 8) == 0) target = t;
    if (!target) {
      fprintf(stderr, "%s: no fuzz target %s\n", argv[0], argv[first] + 8);
      return 2;
    }
    ++first;
  }
  if (argc > first && strncmp(argv[first], "-input_limit=", 13) == 0) {
    seconds = static_cast<unsigned>(strtoul(argv[first] + 13, nullptr, 10));
    ++first;
  }
  if (!target || argc <= first) {
    fprintf(stderr, "usage: %s -target=NAME [-input_limit=SECONDS] SEEDS-FOLDER [MORE-FOLDERS-OR-FILES...]\n",
            argv[0]);
    return 2;
  }
  if (seconds) {
    signal(SIGPROF, overLimit);
    signal(SIGALRM, overLimit);
  }
  unsigned total = 0;
  for (int i = first; i < argc; ++i) {
    std::vector<std::string> files = filesOf(argv[i]);
    if (i == first && files.empty()) {
      fprintf(stderr, "%s: no seeds in %s\n", argv[0], argv[i]);
      return 1;
    }
    for (std::string const& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], f.c_str());
        return 1;
      }
      snprintf(g_current, sizeof g_current, "%s", f.c_str());
      if (seconds) limit(seconds);
      target->run(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size());
      if (seconds) limit(0);
      ++total;
    }
  }
  printf("%u inputs replayed\n", total);
  return 0;
}
