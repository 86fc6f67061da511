// Byte and bit streams against the plain alternatives, in the same run, over
// 64 MiB of data lying in 32 KiB segments:
//   - BitChunkParser::decode(n), n = 1, 8, 13, 32, against a flat big-endian
//     reader over the same bytes in one buffer;
//   - BitChunkParser::decode over a fixed pseudo-random sequence of widths 1
//     to 32 against a flat reader that loads 64 bits big-endian at pos / 8,
//     shifts and masks;
//   - a start-code scan through getSegment/discard against memmem on the
//     flat buffer;
//   - ImageReader::ReadBlock (4 KiB reads) against memcpy;
//   - BitChunkEncoder::encode(8, ...) and BitEncoder::encode(8, ...) against
//     plain byte stores.
// Each iteration times both sides over all 64 MiB and reports the ratio
// stream / plain (below 1: the stream code is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "streams/bitcoder.h"
#include "streams/bitparse.h"
#include "streams/imagereader.h"

namespace {

constexpr size_t kBytes = 64u << 20;
constexpr size_t kSegment = 32u << 10;

struct Data {
  std::vector<unsigned char> flat;
  std::vector<simpleSgl_s> segs;
  Data() : flat(kBytes) {
    std::mt19937 rng(5);
    // No zero bytes, so the only start code is the one placed at the end.
    for (auto& b : flat) b = static_cast<unsigned char>(0x40 + rng() % 0x80);
    const unsigned char code[] = {0, 0, 1, 0xB3};
    memcpy(flat.data() + kBytes - 64, code, 4);
    for (size_t at = 0; at < kBytes; at += kSegment) segs.push_back({flat.data() + at, kSegment});
  }
};
Data& data() {
  static Data d;
  return d;
}

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Besides the ratio of the mean times, the ratio of the best times of both
// sides: on a loaded machine other work only ever adds time, so the best of
// several passes is the steadier figure.
template <class Subject, class Plain>
void compare(benchmark::State& state, Subject subject, Plain plain) {
  double ts = 0, tp = 0, bs = 1e30, bp = 1e30;
  for (auto _ : state) {
    double s = seconds(subject);
    double p = seconds(plain);
    state.SetIterationTime(s);
    ts += s;
    tp += p;
    bs = s < bs ? s : bs;
    bp = p < bp ? p : bp;
  }
  state.counters["stream_ms"] = ts * 1e3 / state.iterations();
  state.counters["plain_ms"] = tp * 1e3 / state.iterations();
  state.counters["ratio_stream_to_plain"] = ts / tp;
  state.counters["ratio_of_best"] = bs / bp;
  state.SetBytesProcessed(static_cast<int64_t>(kBytes) * state.iterations());
}

// The plain reader: a 64-bit cache refilled with big-endian 32-bit loads
// from one flat buffer.
class FlatReader {
public:
  FlatReader(const unsigned char* p, size_t n) : p_(p), end_(p + n) {}
  unsigned get(unsigned n) {
    if (size_ < n) {
      uint32_t w = 0;
      if (end_ - p_ >= 4) {
        memcpy(&w, p_, 4);
        w = __builtin_bswap32(w);
        p_ += 4;
      }
      cache_ = (cache_ << 32) | w;
      size_ += 32;
    }
    size_ -= n;
    return static_cast<unsigned>(cache_ >> size_) & (n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1);
  }

private:
  const unsigned char* p_;
  const unsigned char* end_;
  uint64_t cache_ = 0;
  unsigned size_ = 0;
};

void BM_Decode_vs_FlatReader(benchmark::State& state) {
  Data& d = data();
  const unsigned n = static_cast<unsigned>(state.range(0));
  const size_t fields = kBytes * 8 / n;
  compare(
      state,
      [&] {
        BitChunkParser p(static_cast<unsigned>(d.segs.size()), d.segs.data());
        unsigned x = 0;
        for (size_t i = 0; i < fields; ++i) x ^= p.decode(n);
        benchmark::DoNotOptimize(x);
      },
      [&] {
        FlatReader r(d.flat.data(), d.flat.size());
        unsigned x = 0;
        for (size_t i = 0; i < fields; ++i) x ^= r.get(n);
        benchmark::DoNotOptimize(x);
      });
}
BENCHMARK(BM_Decode_vs_FlatReader)->Arg(1)->Arg(8)->Arg(13)->Arg(32)->UseManualTime()->Iterations(3);

// The plain reader for mixed widths: no cache, one unaligned big-endian
// 64-bit load at the byte holding the next bit, then shift and mask. The
// caller keeps 8 bytes of slack behind the last field.
class Flat64Reader {
public:
  explicit Flat64Reader(const unsigned char* p) : p_(p) {}
  unsigned get(unsigned n) {
    uint64_t w;
    memcpy(&w, p_ + (pos_ >> 3), 8);
    w = __builtin_bswap64(w) << (pos_ & 7);
    pos_ += n;
    return static_cast<unsigned>(w >> (64 - n));
  }

private:
  const unsigned char* p_;
  uint64_t pos_ = 0;
};

// A fixed sequence of widths 1 to 32 (the same in every run), used cyclically.
struct MixedWidths {
  static constexpr size_t kCount = 4096;
  unsigned char width[kCount];
  size_t fields;   // fields decoded per pass: whole cycles within the data
  MixedWidths() {
    std::mt19937 rng(18);
    uint64_t cycleBits = 0;
    for (unsigned char& w : width) {
      w = static_cast<unsigned char>(1 + rng() % 32);
      cycleBits += w;
    }
    fields = (kBytes - 16) * 8 / cycleBits * kCount;
  }
};

void BM_MixedWidths_vs_Flat64Reader(benchmark::State& state) {
  Data& d = data();
  static const MixedWidths m;
  compare(
      state,
      [&] {
        BitChunkParser p(static_cast<unsigned>(d.segs.size()), d.segs.data());
        unsigned x = 0;
        for (size_t i = 0; i < m.fields; ++i) x ^= p.decode(m.width[i % MixedWidths::kCount]);
        benchmark::DoNotOptimize(x);
      },
      [&] {
        Flat64Reader r(d.flat.data());
        unsigned x = 0;
        for (size_t i = 0; i < m.fields; ++i) x ^= r.get(m.width[i % MixedWidths::kCount]);
        benchmark::DoNotOptimize(x);
      });
}
BENCHMARK(BM_MixedWidths_vs_Flat64Reader)->UseManualTime()->Iterations(15);

void BM_StartCodeScan_vs_Memmem(benchmark::State& state) {
  Data& d = data();
  const unsigned char code[] = {0, 0, 1, 0xB3};
  compare(
      state,
      [&] {
        BitChunkParser p(static_cast<unsigned>(d.segs.size()), d.segs.data());
        p.pushBackCache();
        uint32_t window = 0xFFFFFFFFu;   // the last bytes of the previous run
        long long found = -1;
        for (simpleSgl_s s = p.getSegment(0, true); s.length; s = p.getSegment(0, true)) {
          // A code that straddles the previous run ends in the first 3 bytes.
          for (unsigned k = 0; k < 3 && k < s.length && found < 0; ++k) {
            window = (window << 8) | s.start[k];
            if (window == 0x1B3u) {
              p.discard(k + 1);
              found = p.getStreamOffset(0);
            }
          }
          if (found >= 0) break;
          const void* hit = memmem(s.start, s.length, code, 4);
          if (hit) {
            p.discard(static_cast<unsigned>(static_cast<const unsigned char*>(hit) - s.start) + 4);
            found = p.getStreamOffset(0);
            break;
          }
          for (uint64_t k = s.length >= 3 ? s.length - 3 : 0; k < s.length; ++k)
            window = (window << 8) | s.start[k];
          p.discard(static_cast<unsigned>(s.length));
        }
        benchmark::DoNotOptimize(found);
      },
      [&] {
        const void* hit = memmem(d.flat.data(), d.flat.size(), code, 4);
        benchmark::DoNotOptimize(hit);
      });
}
BENCHMARK(BM_StartCodeScan_vs_Memmem)->UseManualTime()->Iterations(5);

void BM_ImageReaderReadBlock_vs_Memcpy(benchmark::State& state) {
  Data& d = data();
  std::vector<unsigned char> out(4096);
  compare(
      state,
      [&] {
        ImageReader r(d.segs.data(), static_cast<unsigned>(d.segs.size()), false);
        for (size_t at = 0; at < kBytes; at += out.size()) r.ReadBlock(out.data(), 4096);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        for (size_t at = 0; at < kBytes; at += out.size()) {
          memcpy(out.data(), d.flat.data() + at, 4096);
          benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(out.data());
      });
}
BENCHMARK(BM_ImageReaderReadBlock_vs_Memcpy)->UseManualTime()->Iterations(5);

void BM_ChunkEncoder8_vs_ByteStores(benchmark::State& state) {
  Data& d = data();
  std::vector<unsigned char> out(kBytes);
  compare(
      state,
      [&] {
        BitChunkEncoder e;
        for (size_t i = 0; i < kBytes; ++i) e.encode(8, d.flat[i]);
        DataChunk* list = e.getList();
        benchmark::DoNotOptimize(list);
        delete list;
      },
      [&] {
        unsigned char* o = out.data();
        for (size_t i = 0; i < kBytes; ++i) o[i] = d.flat[i];
        benchmark::DoNotOptimize(o);
      });
}
BENCHMARK(BM_ChunkEncoder8_vs_ByteStores)->UseManualTime()->Iterations(3);

void BM_FlatEncoder8_vs_ByteStores(benchmark::State& state) {
  Data& d = data();
  std::vector<unsigned char> out(kBytes), out2(kBytes);
  compare(
      state,
      [&] {
        BitEncoder e(out.data(), static_cast<unsigned>(out.size()));
        for (size_t i = 0; i < kBytes; ++i) e.encode(8, d.flat[i]);
        e.flush();
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        unsigned char* o = out2.data();
        for (size_t i = 0; i < kBytes; ++i) o[i] = d.flat[i];
        benchmark::DoNotOptimize(o);
      });
}
BENCHMARK(BM_FlatEncoder8_vs_ByteStores)->UseManualTime()->Iterations(3);

}  // namespace
