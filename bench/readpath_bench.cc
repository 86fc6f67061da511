// The read and write paths of the buffered I/O layer against the plain
// system calls, in the same run, on files this program writes itself with
// plain pwrite (the library never wrote them):
//   SeqWarm_FsFileIO/N, SeqWarm_BufferedIO/N: a whole file read in order in
//       N-byte requests (64 KiB, 1 MiB, 8 MiB) through FsFileIO::read and
//       through BufferedIO::read, against a pread loop of the same requests;
//       the page cache holds the file.
//   SeqCold_FsFileIO/N: the same after posix_fadvise(DONTNEED) of the file
//       before each pass (of each side).
//   RandomWarm_FsFileIO/N: reads of N bytes (0: sizes 4 to 64 KiB) at random
//       offsets, the same sequence for both sides; latency per read.
//   WavRead_AudioFileIO: a 24-bit stereo WAV read whole in 1920-frame
//       buffers through AudioFileIO::read against pread of the same pieces.
//   SampleReads_vsRead/N, SampleReads_vaRead/N: the file read as N-byte
//       samples (64 KiB .. 8 MiB) through MediaObj::vsRead, and through
//       vaRead with up to 16 reads (at most 32 MiB) in flight, against pread
//       of the same N-byte pieces; the first and last bytes of the last
//       sample of every turn are checked against the file.
//   Write_FsFileIO: the file written in 1 MiB requests through FsFileIO,
//       flushed and closed, against a pwrite loop and one fsync.
// Both sides run in every iteration and take turns slice by slice (32 MiB
// of the file, or 250 random reads), the side that goes first alternating,
// so that both see the same load of a shared machine.
// Counters: the MiB/s or microseconds of each side and the ratio in the same
// run: speed_vs_pread (library throughput / pread throughput, 1 = as fast),
// latency_vs_pread (library time per read / pread time per read), and
// speed_vs_pwrite.
// The file size is VX_BENCH_MIB MiB (default 256), the random reads per
// pass VX_BENCH_RANDOM (default 5000); the folder is VX_BENCH_DIR, else
// TMPDIR, else /tmp.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "audio/audiofileio.h"
#include "audio/pcmaudiobuf.h"
#include "bench/bench_media.h"
#include "bench/bench_util.h"
#include "bufferio/bufferiobackends.h"
#include "bufferio/bufferioposix.h"
#include "bufferio/buffertypes.h"
#include "fileio/fsfileio.h"
#include "mediaagent.h"
#include "mediafilelist.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "streams/obuf.h"

namespace {

constexpr unsigned kInFlight = 16;
constexpr unsigned long long kInFlightBytes = 32ull << 20;
constexpr unsigned kCheckBytes = 4096;
constexpr unsigned kWavFrames = 1920;
constexpr unsigned kWavFrameBytes = 6;   // 24-bit stereo
constexpr unsigned kWavHeader = 44;

using vxbench::envNumber;
using vxbench::seconds;
using vxbench::writePlainFile;

unsigned long long fileBytes() {
  static unsigned long long const bytes = envNumber("VX_BENCH_MIB", 256) << 20;
  return bytes;
}

// A file of this process in the benchmarks' folder.
std::string benchPath(char const* name) { return vxbench::benchPath(std::string(name) + "_" + std::to_string(getpid())); }

void initLibrary() {
  static bool const done = [] {
    _posixInit();
    obufSetGenericPoolSize(512u << 20);
    obufConfigGeneric();
    return true;
  }();
  (void)done;
}

// The data file of the read cases, made once and removed at exit.
struct DataFile {
  DataFile() : path(benchPath("vxreadpath")) { ok = writePlainFile(path, fileBytes(), {}); }
  ~DataFile() { ::unlink(path.c_str()); }
  std::string path;
  bool ok;
};
DataFile& dataFile() {
  static DataFile f;
  return f;
}

// The size of one turn of a side.
constexpr unsigned long long kSlice = 32ull << 20;

unsigned long long preadRange(int fd, std::vector<unsigned char>& buf, unsigned request, unsigned long long from,
                              unsigned long long to) {
  unsigned long long total = 0;
  for (unsigned long long at = from; at < to; at += request) {
    ssize_t n = ::pread(fd, buf.data(), request, static_cast<off_t>(at));
    if (n <= 0) break;
    total += static_cast<unsigned long long>(n);
  }
  return total;
}

// Reads the whole file in order with pread; the bytes read.
unsigned long long preadPass(std::string const& path, std::vector<unsigned char>& buf, unsigned request,
                             unsigned long long from = 0) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  unsigned long long total = preadRange(fd, buf, request, from, ~0ull);
  ::close(fd);
  return total;
}

// The bytes of [at, at + n) as pread sees them equal buf's first n bytes.
bool sameAsFile(std::string const& path, unsigned long long at, unsigned char const* buf, size_t n) {
  std::vector<unsigned char> want(n);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && ::pread(fd, want.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  if (fd >= 0) ::close(fd);
  return ok && memcmp(want.data(), buf, n) == 0;
}

void dropRange(int fd, unsigned long long from, unsigned long long to) {
  ::posix_fadvise(fd, static_cast<off_t>(from), static_cast<off_t>(to - from), POSIX_FADV_DONTNEED);
}

enum class Through { fsFile, buffered };

// A sequential reader through the library: an FsFileIO read with its own
// offset, or a BufferedIO read at the offset it has reached.
class LibReader {
public:
  LibReader(std::string const& path, Through through) : file("bench", path.c_str(), BasicIOTypes::ro) {
    if (through == Through::fsFile) {
      ok = file.open();
    } else {
      bio = BufferedIORegistry::instance().open(path.c_str(), BasicIOTypes::ro, BasicIOTypes::lgStripe,
                                                BasicIOTypes::prNone);
      ok = bio != nullptr;
    }
  }
  ~LibReader() {
    if (bio) bio->release();
  }
  int read(unsigned char* to, unsigned n) {
    int got = bio ? bio->read(at, to, static_cast<int>(n)) : file.read(to, static_cast<int>(n));
    if (got > 0) at += static_cast<unsigned long long>(got);
    return got;
  }
  bool ok = false;
  unsigned long long at = 0;

private:
  FsFileIO file;
  BufferedIO* bio = nullptr;
};

void sequential(benchmark::State& state, Through through, bool cold) {
  initLibrary();
  DataFile& f = dataFile();
  if (!f.ok) return state.SkipWithError("cannot write the data file");
  unsigned request = static_cast<unsigned>(state.range(0));
  unsigned long long slice = std::max<unsigned long long>(kSlice / request, 1) * request;
  std::vector<unsigned char> buf(request);   // one buffer for both sides
  double lib = 0, plain = 0;
  bool libFirst = true;
  std::string error;
  {
    // Untimed: the first opening of the library (threads, pools) and of the
    // file is not what is measured.
    LibReader warm(f.path, through);
    warm.read(buf.data(), request);
  }
  for (auto _ : state) {
    LibReader reader(f.path, through);
    int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (!reader.ok || fd < 0) {
      error = "open failed";
      if (fd >= 0) ::close(fd);
      break;
    }
    int lastGot = 0;
    unsigned long long lastAt = 0;
    for (unsigned long long from = 0; from < fileBytes() && error.empty(); from += slice) {
      unsigned long long to = std::min(from + slice, fileBytes());
      for (int side = 0; side < 2; ++side) {
        if (cold) dropRange(fd, from, to);
        if ((side == 0) == libFirst) {
          lib += seconds([&] {
            while (reader.at < to) {
              lastAt = reader.at;
              int n = reader.read(buf.data(), request);
              if (n <= 0) {
                if (n < 0) error = "library read failed (-1) at offset " + std::to_string(reader.at);
                else error = "library read ended at offset " + std::to_string(reader.at);
                break;
              }
              lastGot = n;
            }
          });
          // Untimed: the last request of the turn brought the file's bytes.
          if (error.empty() && !sameAsFile(f.path, lastAt, buf.data(), static_cast<size_t>(lastGot)))
            error = "library read wrong bytes at offset " + std::to_string(lastAt);
        } else {
          unsigned long long got = 0;
          plain += seconds([&] { got = preadRange(fd, buf, request, from, to); });
          if (got != to - from) error = "pread read " + std::to_string(got) + " bytes";
        }
      }
      libFirst = !libFirst;
    }
    ::close(fd);
    if (!error.empty()) break;
  }
  if (!error.empty()) return state.SkipWithError(error.c_str());
  double mib = static_cast<double>(fileBytes() >> 20) * static_cast<double>(state.iterations());
  state.counters["lib_MiBps"] = mib / lib;
  state.counters["pread_MiBps"] = mib / plain;
  state.counters["speed_vs_pread"] = plain / lib;
}

void BM_SeqWarm_FsFileIO(benchmark::State& state) { sequential(state, Through::fsFile, false); }
void BM_SeqWarm_BufferedIO(benchmark::State& state) { sequential(state, Through::buffered, false); }
void BM_SeqCold_FsFileIO(benchmark::State& state) { sequential(state, Through::fsFile, true); }
BENCHMARK(BM_SeqWarm_FsFileIO)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeqWarm_BufferedIO)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeqCold_FsFileIO)->Arg(64 << 10)->Arg(1 << 20)->Iterations(2)->Unit(benchmark::kMillisecond);

// Random reads: one file object open for the whole case, as a host that
// seeks around an open file; the same offsets and sizes for both sides.
void BM_RandomWarm_FsFileIO(benchmark::State& state) {
  initLibrary();
  DataFile& f = dataFile();
  if (!f.ok) return state.SkipWithError("cannot write the data file");
  unsigned fixed = static_cast<unsigned>(state.range(0));
  unsigned count = static_cast<unsigned>(envNumber("VX_BENCH_RANDOM", 5000));
  std::mt19937_64 rng(7);
  std::vector<std::pair<unsigned long long, unsigned>> plan(count);
  for (auto& p : plan) {
    p.second = fixed ? fixed : static_cast<unsigned>(4096 + rng() % (60 * 1024 + 1));
    p.first = rng() % (fileBytes() - p.second);
  }
  std::vector<unsigned char> buf(64 << 10), check(64 << 10);
  FsFileIO file("bench", f.path.c_str(), BasicIOTypes::ro);
  int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (!file.open() || fd < 0) return state.SkipWithError("open failed");
  preadPass(f.path, buf, 1 << 16);   // warm
  double lib = 0, plain = 0;
  bool ok = true, same = true, libFirst = true;
  constexpr size_t kTurn = 250;
  for (auto _ : state) {
    for (size_t from = 0; from < plan.size(); from += kTurn) {
      size_t to = std::min(plan.size(), from + kTurn);
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == libFirst) {
          lib += seconds([&] {
            for (size_t i = from; i < to; ++i)
              ok &= file.read(plan[i].first, buf.data(), static_cast<int>(plan[i].second)) == int(plan[i].second);
          });
        } else {
          plain += seconds([&] {
            for (size_t i = from; i < to; ++i)
              ok &= ::pread(fd, check.data(), plan[i].second, static_cast<off_t>(plan[i].first)) ==
                    ssize_t(plan[i].second);
          });
        }
      }
      same &= memcmp(buf.data(), check.data(), plan[to - 1].second) == 0;
      libFirst = !libFirst;
    }
  }
  ::close(fd);
  if (!ok) return state.SkipWithError("a read failed");
  if (!same) return state.SkipWithError("wrong bytes");
  double reads = static_cast<double>(count) * static_cast<double>(state.iterations());
  state.counters["lib_us_per_read"] = lib * 1e6 / reads;
  state.counters["pread_us_per_read"] = plain * 1e6 / reads;
  state.counters["latency_vs_pread"] = lib / plain;
}
BENCHMARK(BM_RandomWarm_FsFileIO)->Arg(4096)->Arg(65536)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- WAV through the audio-file layer ------------------------------------------------

void putLE(std::vector<unsigned char>& v, size_t at, uint32_t x, unsigned n) {
  for (unsigned i = 0; i < n; ++i) v[at + i] = static_cast<unsigned char>(x >> (8 * i));
}

struct WavFile {
  WavFile() : path(benchPath("vxreadpath") + ".wav") {
    unsigned long long data = fileBytes() / kWavFrameBytes * kWavFrameBytes;
    dataBytes = data;
    std::vector<unsigned char> h(kWavHeader);
    memcpy(&h[0], "RIFF", 4);
    putLE(h, 4, static_cast<uint32_t>(36 + data), 4);
    memcpy(&h[8], "WAVEfmt ", 8);
    putLE(h, 16, 16, 4);
    putLE(h, 20, 1, 2);                          // PCM
    putLE(h, 22, 2, 2);                          // channels
    putLE(h, 24, 48000, 4);                      // rate
    putLE(h, 28, 48000 * kWavFrameBytes, 4);     // bytes per second
    putLE(h, 32, kWavFrameBytes, 2);             // block align
    putLE(h, 34, 24, 2);                         // bits
    memcpy(&h[36], "data", 4);
    putLE(h, 40, static_cast<uint32_t>(data), 4);
    ok = writePlainFile(path, data, h);
  }
  ~WavFile() { ::unlink(path.c_str()); }
  std::string path;
  unsigned long long dataBytes = 0;
  bool ok;
};

void BM_WavRead_AudioFileIO(benchmark::State& state) {
  initLibrary();
  static WavFile wav;
  if (!wav.ok) return state.SkipWithError("cannot write the WAV file");
  AutoReleasePtr<PcmAudioBuf> pcm(PcmAudioBuf::create(48000, 24, 2, kWavFrames, AudioLsbFirst));
  unsigned const piece = kWavFrames * kWavFrameBytes;
  unsigned const turn = static_cast<unsigned>(kSlice / piece);
  std::vector<unsigned char> buf(piece);
  double lib = 0, plain = 0;
  bool libFirst = true;
  std::string error;
  for (auto _ : state) {
    AudioStreamDesc desc;
    AudioFileIO* r = AudioFileIO::openReader(wav.path.c_str(), desc, AudioFileUnknown);
    int fd = ::open(wav.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (!r || fd < 0) {
      error = "open failed";
      if (r) r->release();
      if (fd >= 0) ::close(fd);
      break;
    }
    unsigned long long libGot = 0, plainGot = 0;
    bool libEnd = false, plainEnd = false;
    while (!libEnd || !plainEnd) {
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == libFirst) {
          lib += seconds([&] {
            for (unsigned i = 0; i < turn && !libEnd; ++i) {
              pcm->setNumSamples(kWavFrames, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
              if (!r->read(*pcm)) libEnd = true;
              else libGot += pcm->getNumSampleBytes();
            }
          });
        } else {
          plain += seconds([&] {
            for (unsigned i = 0; i < turn && !plainEnd; ++i) {
              ssize_t n = ::pread(fd, buf.data(), piece, static_cast<off_t>(kWavHeader + plainGot));
              if (n <= 0) plainEnd = true;
              else plainGot += static_cast<unsigned long long>(n);
            }
          });
        }
      }
      libFirst = !libFirst;
    }
    r->release();
    ::close(fd);
    if (libGot != wav.dataBytes) error = "AudioFileIO read " + std::to_string(libGot) + " bytes";
    if (plainGot != wav.dataBytes) error = "pread read " + std::to_string(plainGot) + " bytes";
    if (!error.empty()) break;
  }
  if (!error.empty()) return state.SkipWithError(error.c_str());
  double mib = static_cast<double>(wav.dataBytes) / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["lib_MiBps"] = mib / lib;
  state.counters["pread_MiBps"] = mib / plain;
  state.counters["speed_vs_pread"] = plain / lib;
}
BENCHMARK(BM_WavRead_AudioFileIO)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- Sample reads of a media object -------------------------------------------------

// A movie of one media file and no tracks: enough to read placed samples.
using BenchObj = vxbench::SampleFileMovie;
using vxbench::Completions;
using vxbench::sampleAt;

void samples(benchmark::State& state, bool async) {
  initLibrary();
  DataFile& f = dataFile();
  if (!f.ok) return state.SkipWithError("cannot write the data file");
  unsigned const size = static_cast<unsigned>(state.range(0));
  unsigned count = static_cast<unsigned>(fileBytes() / size);
  unsigned const inFlight = static_cast<unsigned>(
      std::max<unsigned long long>(1, std::min<unsigned long long>(kInFlight, kInFlightBytes / size)));
  std::vector<unsigned char> buf(size);
  BenchObj obj;
  MediaIdRec* id = obj.allocMediaId(f.path.c_str());
  // An asynchronous read at least twice the file's cache (about 2.8 MiB by
  // default) is refused as thrashing it: for such samples the cache is
  // grown, as a host must (the look-ahead in blocks of 480 KiB, the cache to
  // twice that and 6 more blocks), to a little over twice the sample.
  if (async && size >= (2u << 20)) obj.setLookAhead(MediaAgent(), size >> 19);
  Completions done(size);
  double lib = 0, plain = 0;
  bool ok = true, libFirst = true;
  unsigned const turn = static_cast<unsigned>(std::max<unsigned long long>(1, kSlice / size));
  int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state.SkipWithError("open failed");
  std::string error;
  for (auto _ : state) {
    MediaIoBuf io;
    for (unsigned from = 0; from < count && error.empty(); from += turn) {
      unsigned to = std::min(count, from + turn);
      unsigned long long at = static_cast<unsigned long long>(from) * size;
      unsigned long long last = static_cast<unsigned long long>(to - 1) * size;
      // Untimed: the bytes the last sample of the turn must begin and end with.
      done.head.resize(kCheckBytes);
      done.tail.resize(kCheckBytes);
      if (::pread(fd, done.head.data(), kCheckBytes, static_cast<off_t>(last)) != ssize_t(kCheckBytes) ||
          ::pread(fd, done.tail.data(), kCheckBytes, static_cast<off_t>(last + size - kCheckBytes)) !=
              ssize_t(kCheckBytes)) {
        error = "pread of the check bytes failed";
        break;
      }
      for (int side = 0; side < 2 && error.empty(); ++side) {
        if ((side == 0) != libFirst) {
          bool read = true;
          plain += seconds([&] {
            read = preadRange(fd, buf, size, at, static_cast<unsigned long long>(to) * size) ==
                   static_cast<unsigned long long>(to - from) * size;
          });
          if (!read) error = "pread failed";
        } else if (!async) {
          lib += seconds([&] {
            for (unsigned n = from; n < to && ok; ++n) ok = static_cast<bool>(obj.vsRead(sampleAt(id, n, size), io));
          });
          if (!ok) error = "vsRead failed at sample " + std::to_string(from);
          else if (io.size() != size || memcmp(io.getMem(), done.head.data(), kCheckBytes) != 0 ||
                   memcmp(io.getMem() + size - kCheckBytes, done.tail.data(), kCheckBytes) != 0)
            error = "vsRead read wrong bytes at sample " + std::to_string(from);
        } else {
          lib += seconds([&] {
            done.reset();
            unsigned issued = 0;
            for (unsigned n = from; n < to && ok; ++n) {
              if (issued >= inFlight) done.waitUntil(issued - inFlight + 1);
              void const* tag = n + 1 == to ? &done.check : nullptr;
              ok = static_cast<bool>(
                  obj.vaRead(MediaReadReq(done.anchor, 0, tag, false, true, sampleAt(id, n, size))));
              if (ok) ++issued;   // a refused read is never delivered
            }
            done.waitUntil(issued);
          });
          if (!ok) error = "vaRead refused sample " + std::to_string(from);
          else if (done.failed) error = "vaRead delivered wrong bytes or a failure in the turn at " + std::to_string(from);
        }
      }
      libFirst = !libFirst;
    }
    if (!error.empty()) break;
  }
  ::close(fd);
  obj.close(nullptr, MediaAgent()).discard();
  if (!error.empty()) return state.SkipWithError(error.c_str());
  double mib = static_cast<double>(count) * size / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["lib_MiBps"] = mib / lib;
  state.counters["pread_MiBps"] = mib / plain;
  state.counters["speed_vs_pread"] = plain / lib;
}

void BM_SampleReads_vsRead(benchmark::State& state) { samples(state, false); }
void BM_SampleReads_vaRead(benchmark::State& state) { samples(state, true); }
BENCHMARK(BM_SampleReads_vsRead)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Arg(8 << 20)->Iterations(3)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_SampleReads_vaRead)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Arg(8 << 20)->Iterations(3)->Unit(
    benchmark::kMillisecond);

// ---- Writes -------------------------------------------------------------------------------

void BM_Write_FsFileIO(benchmark::State& state) {
  initLibrary();
  constexpr unsigned kRequest = 1 << 20;
  std::string libPath = benchPath("vxwritepath_lib"), plainPath = benchPath("vxwritepath_plain");
  std::vector<unsigned char> block(kRequest);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 13 + 5);
  double lib = 0, plain = 0;
  bool ok = true, libFirst = true;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == libFirst) {
        ::unlink(libPath.c_str());
        lib += seconds([&] {
          FsFileIO file("bench", libPath.c_str(), BasicIOTypes::cr);
          ok &= file.open();
          for (unsigned long long at = 0; at < fileBytes() && ok; at += kRequest)
            ok = file.write(block.data(), static_cast<int>(kRequest)) == static_cast<int>(kRequest);
          ok &= file.flush(true) == 0;
          file.close();
        });
      } else {
        plain += seconds([&] {
          int fd = ::open(plainPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          ok &= fd >= 0;
          for (unsigned long long at = 0; at < fileBytes() && ok; at += kRequest)
            ok = ::pwrite(fd, block.data(), kRequest, static_cast<off_t>(at)) == static_cast<ssize_t>(kRequest);
          ok &= ::fsync(fd) == 0;
          if (fd >= 0) ::close(fd);
        });
      }
    }
    libFirst = !libFirst;
  }
  if (ok) {
    ok = sameAsFile(libPath, fileBytes() - kRequest, block.data(), kRequest);
  }
  ::unlink(libPath.c_str());
  ::unlink(plainPath.c_str());
  if (!ok) return state.SkipWithError("a write failed or wrote wrong bytes");
  double mib = static_cast<double>(fileBytes() >> 20) * static_cast<double>(state.iterations());
  state.counters["lib_MiBps"] = mib / lib;
  state.counters["pwrite_MiBps"] = mib / plain;
  state.counters["speed_vs_pwrite"] = plain / lib;
}
BENCHMARK(BM_Write_FsFileIO)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
