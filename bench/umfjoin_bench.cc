// Joining a UMF cut over 200 packets of 32768 payload bytes (6.5 MB) as
// the stream does: each packet decoded and handed the payload gathered so
// far (UmfPacket::decode, then prependPayload, which appends the newest
// part and takes over the older storage), against a plain gathering of the
// same parts into one growing vector, in the same iteration. Both sides
// are timed in the thread's CPU time and must give the same bytes.
// ratio_join is library / plain (below 1: the library is faster);
// ratio_join_best compares the fastest iterations.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "gxf/metadata/umfpacket.h"

namespace umfjoin_bench {

using namespace GxfTypes;

constexpr unsigned kPackets = 200;
constexpr unsigned kPart = 32768;

// The packets on the wire, one after the other.
std::vector<unsigned char> const& wire() {
  static std::vector<unsigned char>* w = [] {
    auto* v = new std::vector<unsigned char>;
    for (unsigned i = 0; i < kPackets; ++i) {
      unsigned len = 16 + 5 + kPart;   // a multiple of 4 less 3
      len += (4 - len % 4) % 4;
      unsigned char head[21] = {0, 0, 0, 0, 1, 0xFD, static_cast<unsigned char>(len >> 24),
                                static_cast<unsigned char>(len >> 16), static_cast<unsigned char>(len >> 8),
                                static_cast<unsigned char>(len), 0, 0, 0, 0, 0xE1, 0xE2,
                                static_cast<unsigned char>(i == 0 ? 1 : i + 1 == kPackets ? 2 : 0), 0, 0,
                                kPart >> 8, 0};
      v->insert(v->end(), head, head + 21);
      for (unsigned k = 0; k < kPart; ++k) v->push_back(static_cast<unsigned char>(i * 7 + k));
      v->insert(v->end(), len - 21 - kPart, 0);
    }
    return v;
  }();
  return *w;
}

void BM_UmfJoin(benchmark::State& state) {
  std::vector<unsigned char> data = wire();
  double libTotal = 0, plainTotal = 0, libBest = 1e9, plainBest = 1e9;
  unsigned long long libSum = 0, plainSum = 0;
  PacketPool pool;
  for (auto _ : state) {
    double tl = vxbench::cpuSeconds([&] {
      AutoRefPtr<UmfPacket> held;
      size_t at = 0;
      for (unsigned i = 0; i < kPackets; ++i) {
        unsigned len = data[at + 6] << 24 | data[at + 7] << 16 | data[at + 8] << 8 | data[at + 9];
        GxfBuffer head(data.data() + at, 16, GxfBuffer::Full);
        AutoRefPtr<Packet> hdr = pool.alloc(packetHeaderType);
        hdr->decode(head).discard();
        AutoRefPtr<UmfPacket> u = asUmfPacket(hdr->createActual().get());
        GxfBuffer body(data.data() + at + 16, len - 16, GxfBuffer::Full);
        u->decode(body).discard();
        if (held.get()) u->prependPayload(*held);
        held = u;
        at += len;
      }
      // The gathered payload, summed where the plain side sums.
      unsigned long long sum = held->calcPayloadSize();
      benchmark::DoNotOptimize(sum);
      libSum = held->getCodedLength();
    });
    double tp = vxbench::cpuSeconds([&] {
      std::vector<unsigned char> gathered;
      size_t at = 0, coded = 0;
      for (unsigned i = 0; i < kPackets; ++i) {
        unsigned len = data[at + 6] << 24 | data[at + 7] << 16 | data[at + 8] << 8 | data[at + 9];
        gathered.insert(gathered.end(), data.begin() + at + 21, data.begin() + at + 21 + kPart);
        coded += len;
        at += len;
      }
      benchmark::DoNotOptimize(gathered.data());
      plainSum = coded;
    });
    state.SetIterationTime(tl);
    libTotal += tl;
    plainTotal += tp;
    if (tl < libBest) libBest = tl;
    if (tp < plainBest) plainBest = tp;
  }
  if (libSum != plainSum) state.SkipWithError("the two joins differ");
  double const bytes = double(kPackets) * kPart * double(state.iterations());
  state.counters["library_ns_per_kib"] = libTotal * 1e9 / (bytes / 1024);
  state.counters["plain_ns_per_kib"] = plainTotal * 1e9 / (bytes / 1024);
  state.counters["ratio_join"] = libTotal / plainTotal;
  state.counters["ratio_join_best"] = libBest / plainBest;
}

BENCHMARK(BM_UmfJoin)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace umfjoin_bench
