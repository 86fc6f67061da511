// Reading PCM from a WAV file through the audio-file layer against the plain
// alternative, measured in one run: a 256 MiB 24-bit stereo file read whole
// in 1920-frame buffers through WavAudioFileIO::read, and with pread into
// the same buffer. Both sides run in every iteration, in alternating order
// (the second read of the file finds it warm); "ratio" = layer / plain.
// "fileio_ratio" times the same reads through the file object alone
// (FsFileIO::read), so ratio / fileio_ratio is the WAV layer's own share.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audiofileio.h"
#include "audio/wavfile.h"
#include "bufferio/fsfileio.h"

namespace {
typedef std::chrono::steady_clock Steady;
unsigned const kFrames = 1920;
unsigned const kFrameBytes = 6;   // 24-bit stereo
// 256 MiB of whole frames.
unsigned long long const kDataBytes = (256ull << 20) / kFrameBytes * kFrameBytes;

// One 44-byte-header WAV for the run, removed at exit.
struct DataFile {
  std::string path;
  DataFile() {
    char const* t = getenv("TMPDIR");
    path = std::string(t && *t ? t : "/tmp") + "/vxaudio_bench_" + std::to_string(getpid()) + ".wav";
    WavFile f;
    if (!f.Open(path.c_str(), "w+") || !f.WritePrefix(2, 48000, 24, kDataBytes / kFrameBytes)) return;
    std::vector<unsigned char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 7);
    for (unsigned long long done = 0; done < kDataBytes;) {
      unsigned n = static_cast<unsigned>(std::min<unsigned long long>(block.size(), kDataBytes - done));
      if (!f.Write(block.data(), n)) break;
      done += n;
    }
  }
  ~DataFile() { ::unlink(path.c_str()); }
};
DataFile& dataFile() {
  static DataFile f;
  return f;
}

// Bytes read through the audio-file layer.
unsigned long long layerRead(PcmAudioBuf& buf) {
  AudioStreamDesc desc;
  AudioFileIO* r = AudioFileIO::openReader(dataFile().path.c_str(), desc, AudioFileUnknown);
  if (!r) return 0;
  unsigned long long total = 0;
  while (true) {
    buf.setNumSamples(kFrames, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
    if (!r->read(buf)) break;
    total += buf.getNumSampleBytes();
  }
  r->release();
  return total;
}

unsigned long long plainRead(PcmAudioBuf& buf) {
  int fd = ::open(dataFile().path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  unsigned long long total = 0;
  for (off_t at = 44;; at += kFrames * kFrameBytes) {
    ssize_t n = ::pread(fd, buf.getBuffer(), kFrames * kFrameBytes, at);
    if (n <= 0) break;
    total += static_cast<unsigned long long>(n);
  }
  ::close(fd);
  return total;
}

unsigned long long fileRead(PcmAudioBuf& buf) {
  FsFileIO file("bench", dataFile().path.c_str(), BasicIOTypes::ro);
  if (!file.open() || file.seek(44, BasicIOTypes::atPoint) != 44) return 0;
  unsigned long long total = 0;
  while (true) {
    int n = file.read(buf.getBuffer(), static_cast<int>(kFrames * kFrameBytes));
    if (n <= 0) break;
    total += static_cast<unsigned long long>(n);
  }
  return total;
}

void BM_WavReadVsPread(benchmark::State& state) {
  AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(48000, 24, 2, kFrames, AudioLsbFirst));
  double layerNs = 0, plainNs = 0, fileNs = 0;
  bool layerFirst = true;
  unsigned long long bytes = 0;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      bool layer = (side == 0) == layerFirst;
      Steady::time_point t0 = Steady::now();
      unsigned long long got = layer ? layerRead(*buf) : plainRead(*buf);
      double ns = std::chrono::duration<double, std::nano>(Steady::now() - t0).count();
      (layer ? layerNs : plainNs) += ns;
      if (got != kDataBytes) state.SkipWithError("short read");
      bytes += got;
    }
    layerFirst = !layerFirst;
    Steady::time_point t0 = Steady::now();
    if (fileRead(*buf) != kDataBytes) state.SkipWithError("short file read");
    fileNs += std::chrono::duration<double, std::nano>(Steady::now() - t0).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["ratio"] = plainNs > 0 ? layerNs / plainNs : 0;
  state.counters["fileio_ratio"] = plainNs > 0 ? fileNs / plainNs : 0;
}
BENCHMARK(BM_WavReadVsPread)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
