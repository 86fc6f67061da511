// The DV frame walker against the plain alternatives, measured in one run
// on 1000 DV25 625/50 frames with 48 kHz stereo audio, built in memory by
// plain code here (not by the library):
//   BM_ExtractAudio: DvParse::extractAudio of every frame into a matching
//     buffer, against memcpy of the same 1000 x 7680 audio bytes;
//   BM_ParseWalk: DvParse::parse of every frame, against a plain loop that
//     reads the identifier of every block.
// Both sides run in every iteration; counters give frames per second of
// each and "ratio" = walker time / plain time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/pcmaudiobuf.h"
#include "codecs/dv/dvparse.h"
#include "streams/datachunk.h"

namespace dv_bench {

typedef std::chrono::steady_clock Steady;
unsigned const kFrames = 1000;
unsigned const kFrameBytes = 144000;
unsigned const kAudioBytes = 1920 * 4;

// Frames laid out block by block: identifiers, a header, VAUX source
// packs, AAUX source packs (1920 samples, 48 kHz, stereo) and audio data.
std::vector<unsigned char> const& frames() {
  static std::vector<unsigned char> const all = [] {
    std::vector<unsigned char> f(static_cast<size_t>(kFrames) * kFrameBytes, 0x55);
    for (unsigned n = 0; n < kFrames; ++n) {
      for (unsigned s = 0; s < 12; ++s) {
        unsigned char* q = f.data() + static_cast<size_t>(n) * kFrameBytes + s * 12000;
        for (unsigned b = 0; b < 150; ++b) {
          unsigned char* blk = q + 80 * b;
          unsigned type = b == 0 ? 0 : b < 3 ? 1 : b < 6 ? 2 : (b - 6) % 16 == 0 ? 3 : 4;
          blk[0] = static_cast<unsigned char>(type << 5 | 0x1F);
          blk[1] = static_cast<unsigned char>(s << 4 | 7);
          blk[2] = static_cast<unsigned char>(type == 3 ? (b - 6) / 16 : b);
          if (type == 0) {
            unsigned char const h[5] = {0xBF, 0xF8, 0x78, 0x78, 0x78};
            memcpy(blk + 3, h, 5);
          } else if (type == 2) {
            memset(blk + 3, 0xFF, 75);
            if (b == 5) {
              unsigned char const src[5] = {0x60, 0xFF, 0xFF, 0xE0, 0xFF};
              memcpy(blk + 3 + 45, src, 5);
            }
          } else if (type == 3) {
            unsigned k = (b - 6) / 16;
            unsigned char const aaux[5] = {0x50, 0x58, static_cast<unsigned char>(s < 6 ? 0x10 : 0x11), 0xE0, 0x80};
            if (k + (s % 2 ? 3 : 0) == 3)
              memcpy(blk + 3, aaux, 5);
            else
              memset(blk + 3, 0xFF, 5);
            for (unsigned i = 0; i < 72; ++i) blk[8 + i] = static_cast<unsigned char>(n + s * 9 + k + i);
          }
        }
      }
    }
    return f;
  }();
  return all;
}

double seconds(Steady::time_point a, Steady::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void report(benchmark::State& state, double walker, double plain, unsigned long long rounds) {
  double n = static_cast<double>(rounds) * kFrames;
  state.counters["dv_fps"] = walker > 0 ? n / walker : 0;
  state.counters["plain_fps"] = plain > 0 ? n / plain : 0;
  state.counters["ratio"] = plain > 0 ? walker / plain : 0;
}

void BM_ExtractAudio(benchmark::State& state) {
  std::vector<unsigned char> const& all = frames();
  std::vector<std::unique_ptr<DataChunk>> chunks;
  for (unsigned n = 0; n < kFrames; ++n)
    chunks.emplace_back(new DataChunk(const_cast<unsigned char*>(all.data()) + static_cast<size_t>(n) * kFrameBytes,
                                      kFrameBytes, DataChunk::NotOwned));
  DvParse parser(std625, bitrate25);
  PcmAudioBuf* buf = PcmAudioBuf::create(48000, 16, 2, 1944, AudioLsbFirst);
  std::vector<unsigned char> out(kAudioBytes);
  double walker = 0, plain = 0;
  unsigned long long rounds = 0;
  for (auto _ : state) {
    Steady::time_point t0 = Steady::now();
    for (unsigned n = 0; n < kFrames; ++n) {
      if (!parser.extractAudio(*chunks[n], *buf)) state.SkipWithError("extractAudio failed");
      benchmark::DoNotOptimize(buf->getBuffer());
    }
    Steady::time_point t1 = Steady::now();
    for (unsigned n = 0; n < kFrames; ++n) {
      // The same number of audio bytes, moved by the fastest plain means.
      memcpy(out.data(), all.data() + static_cast<size_t>(n) * kFrameBytes + 6 * 80, kAudioBytes);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    Steady::time_point t2 = Steady::now();
    walker += seconds(t0, t1);
    plain += seconds(t1, t2);
    ++rounds;
  }
  buf->release();
  report(state, walker, plain, rounds);
}
BENCHMARK(BM_ExtractAudio)->Unit(benchmark::kMillisecond);

void BM_ParseWalk(benchmark::State& state) {
  std::vector<unsigned char> const& all = frames();
  std::vector<std::unique_ptr<DataChunk>> chunks;
  for (unsigned n = 0; n < kFrames; ++n)
    chunks.emplace_back(new DataChunk(const_cast<unsigned char*>(all.data()) + static_cast<size_t>(n) * kFrameBytes,
                                      kFrameBytes, DataChunk::NotOwned));
  DvParse parser(std625, bitrate25);
  double walker = 0, plain = 0;
  unsigned long long rounds = 0;
  for (auto _ : state) {
    Steady::time_point t0 = Steady::now();
    for (unsigned n = 0; n < kFrames; ++n)
      if (!parser.parse(*chunks[n])) state.SkipWithError("parse failed");
    Steady::time_point t1 = Steady::now();
    unsigned sum = 0;
    for (unsigned n = 0; n < kFrames; ++n) {
      unsigned char const* f = all.data() + static_cast<size_t>(n) * kFrameBytes;
      for (unsigned b = 0; b < kFrameBytes / 80; ++b) {
        unsigned char const* id = f + 80 * b;
        sum += static_cast<unsigned>(id[0]) << 16 | static_cast<unsigned>(id[1]) << 8 | id[2];
      }
    }
    benchmark::DoNotOptimize(sum);
    Steady::time_point t2 = Steady::now();
    walker += seconds(t0, t1);
    plain += seconds(t1, t2);
    ++rounds;
  }
  report(state, walker, plain, rounds);
}
BENCHMARK(BM_ParseWalk)->Unit(benchmark::kMillisecond);

}  // namespace dv_bench
