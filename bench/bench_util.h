// What the benchmarks share for timing, their input files and their report:
// every input is written here with plain pwrite (the library never wrote
// it), and the library's time is reported next to the plain alternative's
// from the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// A timed loop of a few nanoseconds a turn, kept out of its caller and
// started on a cache line: otherwise its speed moves with where the linker
// puts it, which changes whenever the library's code before it does, and
// a ratio against it moves with that rather than with what it measures.
#define VX_BENCH_LOOP __attribute__((noinline, aligned(64)))

namespace vxbench {

// The wall-clock seconds body takes.
template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The calling thread's CPU seconds body takes: on a shared, loaded machine
// the time a loop spends waiting for a core is not the loop's cost.
template <class F> double cpuSeconds(F&& body) {
  auto now = [] {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  double t0 = now();
  body();
  return now() - t0;
}

// Bytes this process has read through system calls so far (read, pread
// and their vector forms alike, on every thread: /proc/self/io's rchar).
inline unsigned long long processBytesRead() {
  unsigned long long value = 0;
  if (FILE* f = fopen("/proc/self/io", "re")) {
    char key[32];
    unsigned long long v = 0;
    while (fscanf(f, "%31s %llu", key, &v) == 2)
      if (std::string(key) == "rchar:") {
        value = v;
        break;
      }
    fclose(f);
  }
  return value;
}

// The number in the environment variable name; fallback when it is unset,
// empty or 0.
inline unsigned long long envNumber(char const* name, unsigned long long fallback) {
  char const* v = getenv(name);
  if (!v || !*v) return fallback;
  unsigned long long n = strtoull(v, nullptr, 10);
  return n ? n : fallback;
}

// name in the benchmarks' folder: VX_BENCH_DIR, else TMPDIR, else /tmp.
inline std::string benchPath(std::string const& name) {
  char const* dir = getenv("VX_BENCH_DIR");
  if (!dir || !*dir) dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  return std::string(dir) + "/" + name;
}

// The bytes ffmpeg writes to path with the given input and output options
// (path is removed again); empty when ffmpeg fails or is missing.
inline std::string ffmpegOutput(std::string const& options, std::string const& path) {
  std::string cmd = "ffmpeg -nostdin -v error -y " + options + " '" + path + "' 2>/dev/null";
  std::string bytes;
  if (system(cmd.c_str()) != 0) return bytes;
  int fd = open(path.c_str(), O_RDONLY);
  char buf[1 << 16];
  for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  if (fd >= 0) close(fd);
  unlink(path.c_str());
  return bytes;
}

// Writes bytes as the whole of the file at path; false when that fails.
inline bool writeBytes(std::string const& path, std::string const& bytes) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

// Writes size bytes of a pseudo-random pattern after prefix with plain
// pwrite, then fsync, so that the pages are clean and can be dropped.
inline bool writePlainFile(std::string const& path, unsigned long long size,
                           std::vector<unsigned char> const& prefix = {}) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<unsigned char> block(1 << 20);
  uint32_t x = 12345;
  bool ok = prefix.empty() || ::pwrite(fd, prefix.data(), prefix.size(), 0) == static_cast<ssize_t>(prefix.size());
  for (unsigned long long at = 0; at < size && ok; at += block.size()) {
    for (auto& b : block) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 16);
    size_t n = static_cast<size_t>(std::min<unsigned long long>(block.size(), size - at));
    ok = ::pwrite(fd, block.data(), n, static_cast<off_t>(prefix.size() + at)) == static_cast<ssize_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  return ok;
}

// A file in a new temporary folder (folderTemplate for mkdtemp) holding one
// clip, which makeClip writes in that folder, repeated whole up to total
// bytes with plain pwrite (so that it ends with a whole clip). size is 0
// when there is no clip. Both go when the object does.
struct RepeatedClipFile {
  std::string dir;
  std::string path;
  size_t size = 0;

  RepeatedClipFile(std::string folderTemplate, std::string const& name,
                   std::function<std::string(std::string const& dir)> const& makeClip, size_t total) {
    if (!mkdtemp(folderTemplate.data())) return;
    dir = folderTemplate;
    std::string one = makeClip(dir);
    if (one.empty()) return;
    path = dir + "/" + name;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    for (size_t at = 0; fd >= 0 && at + one.size() <= total;) {
      ssize_t w = pwrite(fd, one.data(), one.size(), static_cast<off_t>(at));
      if (w != static_cast<ssize_t>(one.size())) break;
      at += one.size();
      size = at;
    }
    if (fd >= 0) close(fd);
  }
  ~RepeatedClipFile() {
    if (!path.empty()) unlink(path.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
  RepeatedClipFile(RepeatedClipFile const&) = delete;
  RepeatedClipFile& operator=(RepeatedClipFile const&) = delete;
};

// Reads path whole with pread in pieces of the given size: a sum over the
// bytes read (to keep the reads), 0 when it cannot be opened.
inline unsigned long long preadWhole(std::string const& path, size_t piece) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::vector<unsigned char> buf(piece);
  unsigned long long sum = 0;
  off_t at = 0;
  for (ssize_t n; (n = pread(fd, buf.data(), piece, at)) > 0; at += n) sum += buf[0] + buf[static_cast<size_t>(n) - 1];
  close(fd);
  return sum;
}

// The first line a command writes to its standard output; empty when it
// writes none.
inline std::string firstLineOf(std::string const& command) {
  std::string line;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    if (fgets(buf, sizeof buf, p)) line = buf;
    pclose(p);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// What identifies a movie made by finishedMovie: the options, the ffmpeg
// that made it, and the file's size and modification time once made.
inline std::string madeStamp(std::string const& path, std::string const& options, std::string const& ffmpeg) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  return options + "\n" + ffmpeg + "\n" + std::to_string(static_cast<long long>(st.st_size)) + " " +
         std::to_string(static_cast<long long>(st.st_mtime)) + "\n";
}

// A movie ffmpeg makes at path from the options, dated an hour back so
// that the library takes it for a finished file rather than a recording;
// false when ffmpeg cannot make it. A movie that an earlier run made with
// the same options and the same ffmpeg, unchanged since (its stamp, kept
// beside it as path.made, says so), is kept: every run then reads the same
// bytes, and the time ffmpeg takes is spent once.
inline bool finishedMovie(std::string const& path, std::string const& options) {
  std::string const ffmpeg = firstLineOf("ffmpeg -nostdin -version 2>/dev/null");
  if (ffmpeg.empty()) return false;
  std::string const stampPath = path + ".made";
  std::string const kept = madeStamp(path, options, ffmpeg);
  if (!kept.empty()) {
    std::string stamp;
    int fd = ::open(stampPath.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[4096];
    for (ssize_t n; fd >= 0 && stamp.size() < (1u << 16) && (n = ::read(fd, buf, sizeof buf)) > 0;)
      stamp.append(buf, static_cast<size_t>(n));
    if (fd >= 0) ::close(fd);
    if (stamp == kept) return true;
  }
  ::unlink(stampPath.c_str());
  std::string const bytes = ffmpegOutput(options, path);
  if (bytes.empty() || !writeBytes(path, bytes)) return false;
  struct timespec const back[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), back, 0) != 0) return false;
  // Without a stamp the next run makes the movie again, which is only slower.
  std::string const made = madeStamp(path, options, ffmpeg);
  if (!made.empty()) writeBytes(stampPath, made);
  return true;
}

// The comparison's counters: library_ms and plainName (milliseconds per
// iteration) and ratio_library_to_plain (above 1: the library takes longer).
inline void reportLibraryToPlain(benchmark::State& state, double libraryTotal, double plainTotal,
                                 char const* plainName = "plain_pread_ms") {
  state.counters["library_ms"] = libraryTotal * 1e3 / static_cast<double>(state.iterations());
  state.counters[plainName] = plainTotal * 1e3 / static_cast<double>(state.iterations());
  state.counters["ratio_library_to_plain"] = libraryTotal / plainTotal;
}

}  // namespace vxbench
