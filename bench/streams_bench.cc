// Byte and bit streams against the plain alternatives, in the same run.
// The bit reader (BitChunkParser) over 64 MiB of random bytes in 32 KiB
// segments, against flat readers over the same bytes in one buffer:
//   - decode(n), n = 1, 8, 13, 32, decode over a fixed pseudo-random
//     sequence of widths 1 to 32, and Exp-Golomb codes (nextBits(32), count
//     the leading zeros, decode the code), against a flat reader of the
//     same widths: a memcpy of 64 bits at pos / 8, a byte swap, a shift and
//     a mask (both sides must read the same values);
// and over the slices of an MPEG-2 and an AVC stream made by ffmpeg
// (720x576, noisy test pictures, 15 and 8 Mb/s; slice data as it lies in
// the stream's 32 KiB segments, or in the 184-byte payloads of transport
// packets, one parser set up per slice): the MPEG-2
// slices read as a variable-length code walk (nextBits(16), a table gives
// the code's length, decode it; now and then a 5-bit and a 1-bit field),
// the AVC slices as Exp-Golomb codes and flags, each field count fixed per
// slice so that both sides read the same fields.
// Byte streams over 64 MiB of bytes without zeros (one start code at the
// end) in 32 KiB segments:
//   - a start-code scan through getSegment/discard against memmem on the
//     flat buffer;
//   - ImageReader::ReadBlock (4 KiB reads) against memcpy;
//   - BitChunkEncoder::encode(8, ...) and BitEncoder::encode(8, ...) against
//     plain byte stores.
// Each iteration times both sides and reports the ratio stream / plain
// (below 1: the stream code is faster), of the means and of the best
// iterations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_util.h"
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

// Random bytes, zeros included, in the same segments.
struct RandomData {
  std::vector<unsigned char> flat;
  std::vector<simpleSgl_s> segs;
  RandomData() : flat(kBytes + 16) {
    std::mt19937 rng(23);
    for (auto& b : flat) b = static_cast<unsigned char>(rng());
    for (size_t at = 0; at < kBytes; at += kSegment) segs.push_back({flat.data() + at, kSegment});
  }
};
RandomData& randomData() {
  static RandomData d;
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

// The flat reader: no cache, one unaligned big-endian 64-bit load (memcpy
// and byte swap) at the byte holding the next bit, then shift and mask. The
// caller keeps 8 bytes of slack behind the last field.
class Flat64Reader {
public:
  explicit Flat64Reader(const unsigned char* p) : p_(p) {}
  unsigned get(unsigned n) {
    unsigned v = peek(n);
    pos_ += n;
    return v;
  }
  unsigned peek(unsigned n) const {
    uint64_t w;
    memcpy(&w, p_ + (pos_ >> 3), 8);
    w = __builtin_bswap64(w) << (pos_ & 7);
    return static_cast<unsigned>(w >> (64 - n));
  }

private:
  const unsigned char* p_;
  uint64_t pos_ = 0;
};

void BM_Decode_vs_FlatReader(benchmark::State& state) {
  RandomData& d = randomData();
  const unsigned n = static_cast<unsigned>(state.range(0));
  const size_t fields = kBytes * 8 / n;
  unsigned xs = 0, xp = 0;
  compare(
      state,
      [&] {
        BitChunkParser p(static_cast<unsigned>(d.segs.size()), d.segs.data());
        unsigned x = 0;
        for (size_t i = 0; i < fields; ++i) x ^= p.decode(n);
        xs = x;
        benchmark::DoNotOptimize(x);
      },
      [&] {
        Flat64Reader r(d.flat.data());
        unsigned x = 0;
        for (size_t i = 0; i < fields; ++i) x ^= r.get(n);
        xp = x;
        benchmark::DoNotOptimize(x);
      });
  if (xs != xp) state.SkipWithError("the parser read other values than the flat reader");
}
BENCHMARK(BM_Decode_vs_FlatReader)->Arg(1)->Arg(8)->Arg(13)->Arg(32)->UseManualTime()->Iterations(3);

// The bit chunk parser through the same two calls as the flat readers.
class ChunkReader {
public:
  ChunkReader(unsigned n, simpleSgl_s* segs) : p_(n, segs) {}
  void setList(unsigned n, simpleSgl_s* segs) { p_.setList(n, segs); }
  unsigned get(unsigned n) { return p_.decode(n); }
  unsigned peek(unsigned n) { return p_.nextBits(n); }

private:
  BitChunkParser p_;
};

// An Exp-Golomb code (prefixes of up to 15 zeros).
template <class Reader> unsigned expGolomb(Reader& r) {
  unsigned lz = static_cast<unsigned>(__builtin_clz(r.peek(32) | 1));
  if (lz > 15) lz = 15;
  return r.get(2 * lz + 1) - 1;
}

// A variable-length code: the first 5 bits give its length (3 to 11 bits),
// as the prefixes of the MPEG-2 coefficient tables do.
constexpr unsigned char kVlcLength[32] = {11, 8, 7, 7, 6, 6, 6, 6, 4, 4, 4, 4, 4, 4, 4, 4,
                                          3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
template <class Reader> unsigned vlc(Reader& r) { return r.get(kVlcLength[r.peek(16) >> 11]); }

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
  RandomData& d = randomData();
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

void BM_ExpGolomb_vs_Flat64Reader(benchmark::State& state) {
  RandomData& d = randomData();
  // A code and its flag take 4 bits on average; stop well before the end.
  size_t const codes = kBytes * 8 / 6;
  unsigned xs = 0, xp = 0;
  compare(
      state,
      [&] {
        ChunkReader r(static_cast<unsigned>(d.segs.size()), d.segs.data());
        unsigned x = 0;
        for (size_t i = 0; i < codes; ++i) x ^= expGolomb(r) + r.get(1);
        xs = x;
      },
      [&] {
        Flat64Reader r(d.flat.data());
        unsigned x = 0;
        for (size_t i = 0; i < codes; ++i) x ^= expGolomb(r) + r.get(1);
        xp = x;
      });
  if (xs != xp) state.SkipWithError("the parser read other values than the flat reader");
}
BENCHMARK(BM_ExpGolomb_vs_Flat64Reader)->UseManualTime()->Iterations(15);

// ---- Slices of streams made by ffmpeg ----------------------------------------------------

// The slices of a stream as they lie in its 32 KiB segments, each with the
// number of fields of its walk that fit in it (counted with the flat
// reader, so that both sides read the same fields).
struct Slices {
  std::vector<unsigned char> flat;              // the stream, with slack behind it
  std::vector<simpleSgl_s> segs;                // per slice, its pieces
  std::vector<unsigned> first, count, fields;   // per slice: first piece, pieces, fields
  std::vector<unsigned char const*> start;      // per slice: its first byte
  size_t bytes = 0;
  bool ok = false;
};

// Slice payloads of an MPEG-2 (start codes 0x01 to 0xAF) or an Annex B
// AVC stream (NAL units of types 1 and 5, after their header byte), up to
// the next start code.
template <class Walk> Slices makeSlices(std::string const& options, bool avc, size_t piece, Walk walk) {
  Slices sl;
  std::string dir = vxbench::benchPath("vxstreamsXXXXXX");
  if (!mkdtemp(dir.data())) return sl;
  std::string bytes = vxbench::ffmpegOutput(options, dir + (avc ? "/s.264" : "/s.m2v"));
  rmdir(dir.c_str());
  if (bytes.size() < 100000) return sl;
  sl.flat.assign(bytes.begin(), bytes.end());
  sl.flat.resize(bytes.size() + 16);
  size_t n = bytes.size();
  auto payload = [&](size_t from, size_t to) {
    while (to > from && sl.flat[to - 1] == 0) --to;
    if (to - from < 16) return;
    sl.first.push_back(static_cast<unsigned>(sl.segs.size()));
    sl.start.push_back(&sl.flat[from]);
    for (size_t at = from; at < to;) {
      size_t end = std::min(to, (at / piece + 1) * piece);
      sl.segs.push_back({&sl.flat[at], end - at});
      at = end;
    }
    sl.count.push_back(static_cast<unsigned>(sl.segs.size() - sl.first.back()));
    Flat64Reader r(&sl.flat[from]);
    uint64_t bits = (to - from) * 8;
    unsigned k = 0;
    for (uint64_t used = 0; used + 64 < bits; ++k) used += walk(r);
    sl.fields.push_back(k);
    sl.bytes += to - from;
  };
  size_t from = 0;
  bool in = false;
  for (size_t i = 0; i + 3 < n; ++i) {
    if (sl.flat[i] || sl.flat[i + 1] || sl.flat[i + 2] != 1) continue;
    if (in) payload(from, i);
    unsigned code = sl.flat[i + 3];
    in = avc ? ((code & 0x1F) == 1 || (code & 0x1F) == 5) : (code >= 0x01 && code <= 0xAF);
    from = i + 4;
    i += 2;
  }
  if (in) payload(from, n);
  sl.ok = !sl.fields.empty();
  return sl;
}

// The fields of one walk step; the bits it read (flat readers only).
template <class Reader> unsigned mpeg2Step(Reader& r, unsigned& x) {
  unsigned n = kVlcLength[r.peek(16) >> 11];
  x ^= r.get(n);
  x ^= r.get(5) + r.get(1);
  return n + 6;
}
template <class Reader> unsigned avcStep(Reader& r, unsigned& x) {
  unsigned lz = static_cast<unsigned>(__builtin_clz(r.peek(32) | 1));
  if (lz > 15) lz = 15;
  x ^= r.get(2 * lz + 1) + r.get(1);
  return 2 * lz + 2;
}

// The streams cut in 32 KiB segments (as read from a file) or in the
// 184-byte payloads of transport-stream packets (as a demultiplexer hands
// them on).
constexpr size_t kTsPayload = 184;
char const* const kMpeg2Options =
    "-f lavfi -i testsrc2=size=720x576:rate=25,noise=alls=30:allf=t -t 4 -b:v 15M -maxrate 15M -bufsize 2M "
    "-c:v mpeg2video -g 12 -bf 2 -f mpeg2video";
char const* const kAvcOptions =
    "-f lavfi -i testsrc2=size=720x576:rate=25,noise=alls=30:allf=t -t 4 -b:v 8M -c:v libx264 -preset veryfast "
    "-f h264";
Slices const& mpeg2Slices(size_t piece) {
  auto walk = [](Flat64Reader& r) {
    unsigned x = 0;
    return mpeg2Step(r, x);
  };
  static Slices const file = makeSlices(kMpeg2Options, false, kSegment, walk);
  static Slices const ts = makeSlices(kMpeg2Options, false, kTsPayload, walk);
  return piece == kSegment ? file : ts;
}
Slices const& avcSlices(size_t piece) {
  auto walk = [](Flat64Reader& r) {
    unsigned x = 0;
    return avcStep(r, x);
  };
  static Slices const file = makeSlices(kAvcOptions, true, kSegment, walk);
  static Slices const ts = makeSlices(kAvcOptions, true, kTsPayload, walk);
  return piece == kSegment ? file : ts;
}

template <class Step> void slices(benchmark::State& state, Slices const& sl, Step step) {
  if (!sl.ok) return state.SkipWithError("ffmpeg could not make the stream");
  std::vector<simpleSgl_s> segs = sl.segs;   // the parser's list (it may reorder nothing, but is not const)
  constexpr int kPasses = 20;
  unsigned xs = 0, xp = 0;
  compare(
      state,
      [&] {
        ChunkReader r(0, nullptr);
        unsigned x = 0;
        for (int pass = 0; pass < kPasses; ++pass)
          for (size_t i = 0; i < sl.fields.size(); ++i) {
            r.setList(sl.count[i], &segs[sl.first[i]]);
            for (unsigned k = 0; k < sl.fields[i]; ++k) step(r, x);
          }
        xs = x;
      },
      [&] {
        unsigned x = 0;
        for (int pass = 0; pass < kPasses; ++pass)
          for (size_t i = 0; i < sl.fields.size(); ++i) {
            Flat64Reader r(sl.start[i]);
            for (unsigned k = 0; k < sl.fields[i]; ++k) step(r, x);
          }
        xp = x;
      });
  if (xs != xp) state.SkipWithError("the parser read other values than the flat reader");
  state.counters["slices"] = static_cast<double>(sl.fields.size());
  state.counters["slice_bytes"] = static_cast<double>(sl.bytes) / static_cast<double>(sl.fields.size());
}

// The argument: the size of the pieces the stream lies in.
void BM_SliceBits_Mpeg2_vs_Flat64Reader(benchmark::State& state) {
  slices(state, mpeg2Slices(static_cast<size_t>(state.range(0))), [](auto& r, unsigned& x) { mpeg2Step(r, x); });
}
void BM_SliceBits_Avc_vs_Flat64Reader(benchmark::State& state) {
  slices(state, avcSlices(static_cast<size_t>(state.range(0))), [](auto& r, unsigned& x) { avcStep(r, x); });
}
BENCHMARK(BM_SliceBits_Mpeg2_vs_Flat64Reader)->Arg(kSegment)->Arg(kTsPayload)->UseManualTime()->Iterations(9);
BENCHMARK(BM_SliceBits_Avc_vs_Flat64Reader)->Arg(kSegment)->Arg(kTsPayload)->UseManualTime()->Iterations(9);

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
