// Finding the packet of every field of every track of an ffmpeg-made GXF
// file (PAL long-GOP MPEG-2, two PCM tracks, 4 s) through the stream
// (GxfStream::findPacket), against a binary search of a flat std::vector
// of the offsets an independent python walk of the file lists, in the same
// iteration. "warm": the agent's index already knows every packet (the
// steady state of a player); "cold": a new agent each iteration, so every
// packet is first found by the bracketed search of the file (which stays in
// the page cache). Both sides are timed in the thread's CPU time, and both
// must give the same offsets. ratio_* is library / plain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "gxf/reader/gxfstream.h"

namespace gxffind_bench {

using namespace GxfTypes;

struct Input {
  std::string path;
  // By track: the fields and offsets of its packets, in field order.
  std::map<unsigned, std::vector<std::pair<unsigned, unsigned long long>>> walk;
  unsigned lastField = 0;
  std::vector<std::pair<unsigned, unsigned>> requests;   // track, field
};

// The input file goes when the program ends.
struct Remover {
  ~Remover() {
    if (!path.empty()) unlink(path.c_str());
  }
  std::string path;
};

Input const& input() {
  static Remover remover;
  static Input* in = [] {
    auto* i = new Input;
    remover.path = vxbench::benchPath("gxffind_bench.gxf");
    i->path = vxbench::benchPath("gxffind_bench.gxf");
    std::string bytes = vxbench::ffmpegOutput(
        "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 4 "
        "-map 0:v -map 1:a -map 1:a -c:v mpeg2video -b:v 30M -minrate 30M -maxrate 30M -bufsize 2M -g 12 -bf 2 "
        "-c:a pcm_s16le -ac 1 -timecode 10:00:00:00 -f gxf",
        i->path);
    if (bytes.empty()) return i;
    FILE* f = fopen(i->path.c_str(), "wb");
    if (!f) return i;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    std::string cmd = "python3 '" VX_GXFWALK "' '" + i->path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char line[4096];
    while (p && fgets(line, sizeof line, p)) {
      unsigned long long off = 0;
      unsigned type = 0, len = 0, trk = 0, field = 0;
      std::istringstream s(line);
      s >> off >> type >> len;
      if (type != 0xBF) continue;
      std::string item;
      while (s >> item) {
        if (item.rfind("trk=", 0) == 0) trk = std::stoul(item.substr(4));
        if (item.rfind("f=", 0) == 0) field = std::stoul(item.substr(2));
      }
      i->walk[trk].push_back({field, off});
    }
    if (p) pclose(p);
    for (auto& t : i->walk) std::sort(t.second.begin(), t.second.end());
    return i;
  }();
  return *in;
}

// The plain answer: the last packet of the track starting at or before the
// field.
unsigned long long plainFind(Input const& in, unsigned track, unsigned field) {
  auto const& v = in.walk.at(track);
  auto at = std::upper_bound(v.begin(), v.end(), std::make_pair(field, ~0ull));
  return at == v.begin() ? 0 : (at - 1)->second;
}

void run(benchmark::State& state, bool warm) {
  Input const& in = input();
  if (in.walk.empty()) {
    state.SkipWithError("no ffmpeg or python3");
    return;
  }
  AutoRefPtr<GxfIo> io(new GxfIo(in.path.c_str(), BasicIOTypes::ro));
  OpResult res;
  AutoRefPtr<GxfStream> stream = io->openStream(MediaAgent(), res);
  if (!stream.get()) {
    state.SkipWithError("the stream did not open");
    return;
  }
  unsigned last = stream->getMapPacket()->getBounds().lastField;
  std::vector<std::pair<unsigned, unsigned>> requests;
  for (auto const& t : in.walk)
    for (unsigned f = t.second.front().first; f < last; ++f) requests.push_back({t.first, f});
  int tokens[1 << 12];
  unsigned round = 0;
  NullMediaAgent warmAgent(&tokens[0]);
  if (warm) {
    for (auto const& q : requests) {
      IndexEntry e;
      stream->findPacket(MediaAgent(warmAgent), static_cast<unsigned char>(q.first), q.second, e).discard();
    }
  }
  double lib = 0, plain = 0;
  bool same = true;
  for (auto _ : state) {
    // A cold round asks as a client the index has never seen.
    NullMediaAgent agent(warm ? &tokens[0] : &tokens[1 + round++ % 4095]);
    std::vector<unsigned long long> got(requests.size()), want(requests.size());
    lib += vxbench::cpuSeconds([&] {
      for (size_t k = 0; k < requests.size(); ++k) {
        IndexEntry e;
        stream->findPacket(MediaAgent(agent), static_cast<unsigned char>(requests[k].first), requests[k].second, e)
            .discard();
        got[k] = e.getFileOffset();
      }
    });
    plain += vxbench::cpuSeconds([&] {
      for (size_t k = 0; k < requests.size(); ++k) want[k] = plainFind(in, requests[k].first, requests[k].second);
    });
    same = same && got == want;
    if (!warm) stream->close(MediaAgent(agent)).discard();
  }
  if (!same) state.SkipWithError("the stream and the walk disagree");
  state.counters["lookups"] = static_cast<double>(requests.size());
  state.counters["ns_per_lookup_lib"] = lib * 1e9 / (static_cast<double>(requests.size()) * state.iterations());
  state.counters["ns_per_lookup_plain"] = plain * 1e9 / (static_cast<double>(requests.size()) * state.iterations());
  state.counters["ratio_find"] = plain > 0 ? lib / plain : 0;
}

void BM_GxfFindWarm(benchmark::State& state) { run(state, true); }
void BM_GxfFindCold(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_GxfFindWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GxfFindCold)->Unit(benchmark::kMillisecond);

}  // namespace gxffind_bench
