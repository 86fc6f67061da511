// The replay of a fuzz target: every file in the folders (or the files)
// named on the command line goes once through the target's
// LLVMFuzzerTestOneInput, as libFuzzer would hand it over. The first folder
// (the seeds) must hold at least one file; a later one may be missing (a
// target without saved crashes). A crash or a sanitizer report ends the
// program with a failure, and so the test.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size);

namespace {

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
  if (argc < 2) {
    fprintf(stderr, "usage: %s SEEDS-FOLDER [MORE-FOLDERS-OR-FILES...]\n", argv[0]);
    return 2;
  }
  unsigned total = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::string> files = filesOf(argv[i]);
    if (i == 1 && files.empty()) {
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
      LLVMFuzzerTestOneInput(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size());
      ++total;
    }
  }
  printf("%u inputs replayed\n", total);
  return 0;
}
