// FTP upload through the client against a plain libcurl upload, measured in
// one run against the same server (pyftpdlib on loopback, started here with
// /usr/bin/python3): 256 MiB written with rwFtpWriteFileAt in 1 MiB buffer
// descriptors (open, writes, close), and 256 MiB uploaded by one libcurl
// transfer whose read callback copies from memory. "ratio" = client / plain.
// The second benchmark writes the same 256 MiB through the buffered I/O
// (FsFileIO on an ftp:// path, 1 MiB writes, then close) against the same
// plain libcurl upload; "ratio" = buffered / plain.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "ftp/client/rwftpclient.h"
#include "streams/obuf.h"

namespace {
// Times FTP uploads through two library paths, each against a plain libcurl upload made in the
// same iteration to the same server. The first use of server() starts a child process and waits
// for the port it prints; both benchmarks share that process, and an empty port makes them skip.
// The payload is a byte pattern built in memory before the timed loop. Each path adds up its own
// nanoseconds, from which the rates and ratio are worked out after the last iteration.
typedef std::chrono::steady_clock Steady;

constexpr size_t kChunk = 1u << 20;
// Must stay a whole multiple of kChunk, because the buffered loop writes full chunks from an array
// of exactly this size. The rate counters repeat it as the literal 256.0, so change both together.
constexpr size_t kTotal = 256u << 20;

// The test server, run for the whole benchmark.
struct Server {
  Server() {
    char dir[] = "/tmp/ftpbenchXXXXXX";
    root = mkdtemp(dir) ? dir : "/tmp";
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends, while the dup2 copies
    // on 0 and 1 survive the exec. Without it the child would hold a writer to its own stdin and
    // never see end of file there.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) return;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl("/usr/bin/python3", "python3", VX_FTPD_SCRIPT, "--root", root.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    // With the parent's write end closed, a child that dies early, or a failed exec, ends the read
    // loop through end of file instead of the 20 second poll timeout.
    close(out[1]);
    keep = in[1];
    std::string line;
    char c;
    struct pollfd p = {out[0], POLLIN, 0};
    while (line.size() < 64 && poll(&p, 1, 20000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // A line "PORT 2121" leaves "2121"; any other line, or none, leaves port empty.
    if (line.compare(0, 5, "PORT ") == 0) port = line.substr(5);
  }
  ~Server() {
    if (keep >= 0) close(keep);
    if (pid > 0) {
      kill(pid, SIGTERM);
      // Reaps the child before its directory is removed, so it can no longer write there.
      waitpid(pid, nullptr, 0);
    }
    std::string rm = "rm -rf '" + root + "'";
    if (system(rm.c_str()) != 0) {
    }
  }
  std::string root, port;
  pid_t pid = -1;
  int keep = -1;
};

Server& server() {
  static Server s;
  return s;
}

struct MemoryReader {
  char const* data;
  size_t left;
};

size_t readFromMemory(char* dst, size_t size, size_t count, void* user) {
  MemoryReader* r = static_cast<MemoryReader*>(user);
  // Copies the smaller of the room offered and the bytes left. Once left is 0 it returns 0, which
  // libcurl takes as the end of the upload.
  size_t n = size * count < r->left ? size * count : r->left;
  memcpy(dst, r->data, n);
  r->data += n;
  r->left -= n;
  return n;
}

// The descriptor's memory may come as several separate runs, so consecutive source bytes are
// spread over them, with done carrying the position from one run to the next.
vendrix_OBUF* filledBuffer(std::vector<char> const& bytes, size_t at) {
  vendrix_OBUF* ob = obufAllocate(0, static_cast<int>(kChunk));
  vendrix_obufPair_t runs[64];
  int n = obufNTranslateHost(ob, runs, 64);
  size_t done = 0;
  for (int i = 0; i < n; ++i) {
    memcpy(reinterpret_cast<char*>(static_cast<uintptr_t>(runs[i].addr)), bytes.data() + (at + done) % bytes.size(),
           runs[i].length);
    done += runs[i].length;
  }
  return ob;
}

// One plain libcurl upload of size bytes from memory; its time in ns, or
// -1 when it failed.
double plainUpload(Server& s, std::vector<char> const& bytes, size_t size) {
  CURL* h = curl_easy_init();
  MemoryReader reader = {bytes.data(), size};
  std::string url = "ftp://127.0.0.1:" + s.port + "/plain.bin";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_USERNAME, "u");
  curl_easy_setopt(h, CURLOPT_PASSWORD, "p");
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, readFromMemory);
  curl_easy_setopt(h, CURLOPT_READDATA, &reader);
  Steady::time_point p0 = Steady::now();
  // Blocks until the transfer ends, so reader can live on the stack. The handle is new, so
  // connecting and logging in count in the time.
  CURLcode rc = curl_easy_perform(h);
  double ns = std::chrono::duration<double, std::nano>(Steady::now() - p0).count();
  curl_easy_cleanup(h);
  return rc == CURLE_OK ? ns : -1;
}

void BM_FtpUpload256MiB(benchmark::State& state) {
  Server& s = server();
  if (s.port.empty()) {
    state.SkipWithError("no FTP server (python3-pyftpdlib)");
    return;
  }
  obufConfigGeneric();
  std::vector<char> bytes(kTotal + kChunk);
  // The multiplier alone repeats every 256 bytes; the shifted term adds one per 4 KiB, so
  // neighbouring blocks differ: byte 0 is 0 and byte 4096 is 1.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 12));
  double clientNs = 0, plainNs = 0;
  for (auto _ : state) {
    // The client: open, 256 writes of 1 MiB, close (the upload ends there).
    uint32_t session = 0, file = 0;
    if (rwFtpOpenSession("ftp", "127.0.0.1", s.port.c_str(), nullptr, "u", "p", 0, &session) != rwFtpOk ||
        rwFtpOpenFile(session, "/client.bin", 0, &file) != rwFtpOk) {
      state.SkipWithError("client could not open");
      return;
    }
    // Starts after the opens, so only the write calls and the file close are counted, not filling
    // the buffers.
    double ns = 0;
    for (size_t at = 0; at < kTotal; at += kChunk) {
      vendrix_OBUF* ob = filledBuffer(bytes, at);
      uint32_t written = 0;
      Steady::time_point t0 = Steady::now();
      rwFtpError_t e = rwFtpWriteFileAt(file, ob, at, &written, 0);
      ns += std::chrono::duration<double, std::nano>(Steady::now() - t0).count();
      if (e != rwFtpOk) {
        state.SkipWithError("client write failed");
        return;
      }
    }
    Steady::time_point t0 = Steady::now();
    rwFtpCloseFile(file);
    ns += std::chrono::duration<double, std::nano>(Steady::now() - t0).count();
    rwFtpCloseSession(session);
    clientNs += ns;

    // Plain libcurl from memory.
    double plain = plainUpload(s, bytes, kTotal);
    if (plain < 0) {
      state.SkipWithError("plain upload failed");
      return;
    }
    plainNs += plain;
  }
  // For example, 3 iterations in 1.5e9 ns give 768 / 1.5 = 512 MiB/s.
  state.counters["client_MiB_per_s"] = clientNs > 0 ? state.iterations() * 256.0 / (clientNs * 1e-9) : 0;
  state.counters["plain_MiB_per_s"] = plainNs > 0 ? state.iterations() * 256.0 / (plainNs * 1e-9) : 0;
  state.counters["ratio"] = plainNs > 0 ? clientNs / plainNs : 0;
}

void BM_FtpBufferedWrite256MiB(benchmark::State& state) {
  Server& s = server();
  if (s.port.empty()) {
    state.SkipWithError("no FTP server (python3-pyftpdlib)");
    return;
  }
  std::vector<char> bytes(kTotal);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 12));
  std::string const url = "ftp://u:p@127.0.0.1:" + s.port + "/buffered.bin";
  double bufferedNs = 0, plainNs = 0;
  for (auto _ : state) {
    // Unlike the other benchmark, construction and open are inside the timed span here.
    Steady::time_point t0 = Steady::now();
    FsFileIO f("ftp bench", url.c_str(), BasicIOTypes::cr);
    if (!f.open()) {
      state.SkipWithError("buffered open failed");
      return;
    }
    for (size_t at = 0; at < kTotal; at += kChunk) f.write(bytes.data() + at, static_cast<int>(kChunk));
    int err = f.flush(true);
    f.close();
    bufferedNs += std::chrono::duration<double, std::nano>(Steady::now() - t0).count();
    // Checked after close, so a failed flush still closes the file first.
    if (err != 0) {
      state.SkipWithError("buffered write failed");
      return;
    }
    double ns = plainUpload(s, bytes, kTotal);
    if (ns < 0) {
      state.SkipWithError("plain upload failed");
      return;
    }
    plainNs += ns;
  }
  state.counters["buffered_MiB_per_s"] = bufferedNs > 0 ? state.iterations() * 256.0 / (bufferedNs * 1e-9) : 0;
  state.counters["plain_MiB_per_s"] = plainNs > 0 ? state.iterations() * 256.0 / (plainNs * 1e-9) : 0;
  state.counters["ratio"] = plainNs > 0 ? bufferedNs / plainNs : 0;
}
}  // namespace

// The time the framework prints covers both uploads of an iteration; the counters separate them.
BENCHMARK(BM_FtpUpload256MiB)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FtpBufferedWrite256MiB)->Iterations(3)->Unit(benchmark::kMillisecond);
