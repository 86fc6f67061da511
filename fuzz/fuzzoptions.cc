// The libFuzzer options a target keeps in fuzz/<name>/<name>.options, built
// into its program: LLVMFuzzerInitialize places them ahead of the command
// line's, which libFuzzer parses later and so still win. However the
// program is started (fuzz/run.sh, a pace measurement, a fuzzing service),
// it runs with the options its target was tuned for.
#include <cstddef>
#include <vector>

namespace vxfuzz {

// One program's options, null-terminated; written by the build from the
// target's options file.
extern char const* const kTargetOptions[];

}  // namespace vxfuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (!argc || !argv || *argc < 1 || !vxfuzz::kTargetOptions[0]) return 0;
  // Kept for the life of the process: libFuzzer reads the arguments later.
  static std::vector<char*> args;
  args.assign(*argv, *argv + 1);
  for (char const* const* o = vxfuzz::kTargetOptions; *o; ++o) args.push_back(const_cast<char*>(*o));
  args.insert(args.end(), *argv + 1, *argv + *argc);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
  return 0;
}
