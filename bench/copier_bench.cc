// The copier's default loop copying a large 8-channel 24-bit WAV file
// (flattened, embedded), with asynchronous reads and written behind, then
// with "sync io", against a plain pread/pwrite loop with 1 MiB buffers over
// the same bytes. One run each: the file is large (VX_COPIER_BENCH_MIB,
// default 1024).
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_util.h"
#include "copier/mediacopier.h"
#include "copier/mediacopierimpl.h"

namespace {

// A canonical WAV header for 8 channels of 24-bit PCM at 48 kHz.
std::vector<unsigned char> wavHeader(unsigned long long dataBytes) {
  std::vector<unsigned char> h(44);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  auto put16 = [&](size_t at, uint16_t v) {
    h[at] = static_cast<unsigned char>(v);
    h[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  std::memcpy(&h[0], "RIFF", 4);
  put32(4, static_cast<uint32_t>(36 + dataBytes));
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 8);
  put32(24, 48000);
  put32(28, 48000 * 8 * 3);
  put16(32, 8 * 3);
  put16(34, 24);
  std::memcpy(&h[36], "data", 4);
  put32(40, static_cast<uint32_t>(dataBytes));
  return h;
}

double plainCopy(std::string const& from, std::string const& to) {
  return vxbench::seconds([&] {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<unsigned char> buf(1 << 20);
    off_t at = 0;
    for (ssize_t n; in >= 0 && out >= 0 && (n = ::pread(in, buf.data(), buf.size(), at)) > 0; at += n)
      if (::pwrite(out, buf.data(), static_cast<size_t>(n), at) != n) break;
    if (out >= 0) ::fsync(out);
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
  });
}

double copierCopy(std::string const& from, std::string const& to, bool syncIo, bool& ok) {
  unsigned const old = mediaCopierDbg.get();
  if (syncIo) mediaCopierDbg.setValue(old | 1u << copierBits::syncIo);
  double const t = vxbench::seconds([&] {
    MediaCopier c(nullptr, true);
    c.setDiscrete(false);
    OpResult r = c.setSource(from.c_str(), MediaObj::readOnlyMode);
    if (r.success()) r = c.setDestination(to.c_str(), false);
    if (r.success()) r = c.copy(nullptr);
    ok = r.success();
    r.discard();
    c.release();
  });
  mediaCopierDbg.setValue(old);
  return t;
}

void BM_CopierWav8ch24(benchmark::State& state) {
  unsigned long long const mib = vxbench::envNumber("VX_COPIER_BENCH_MIB", 1024);
  unsigned long long const bytes = mib << 20;
  std::string const src = vxbench::benchPath("copier_bench_src.wav");
  // Each copy writes a file of its own name: a path just written stays with
  // its reading in the cache of open objects for a moment.
  std::string const dst = vxbench::benchPath("copier_bench_dst.wav");
  std::string const dstSync = vxbench::benchPath("copier_bench_dst_sync.wav");
  std::string const plain = vxbench::benchPath("copier_bench_plain.wav");
  if (!vxbench::writePlainFile(src, bytes, wavHeader(bytes))) {
    state.SkipWithError("cannot write the source");
    return;
  }
  // The source was written a moment ago but is finished: a copy must not
  // wait for it as for a recording.
  unsigned const oldAge = mediaCopierMaxAge.get();
  unsigned const oldSameHostAge = mediaCopierSameHostMaxAge.get();
  mediaCopierMaxAge.setValue(0);
  mediaCopierSameHostMaxAge.setValue(0);
  double asyncTotal = 0, syncTotal = 0, plainTotal = 0;
  bool ok = true;
  for (auto _ : state) {
    ::unlink(dst.c_str());
    asyncTotal += copierCopy(src, dst, false, ok);
    ::unlink(dstSync.c_str());
    bool syncOk = true;
    syncTotal += copierCopy(src, dstSync, true, syncOk);
    ok = ok && syncOk;
    plainTotal += plainCopy(src, plain);
  }
  mediaCopierMaxAge.setValue(oldAge);
  mediaCopierSameHostMaxAge.setValue(oldSameHostAge);
  if (!ok) state.SkipWithError("the copier failed");
  vxbench::reportLibraryToPlain(state, asyncTotal, plainTotal, "plain_pread_pwrite_ms");
  state.counters["sync_io_ms"] = syncTotal * 1e3 / static_cast<double>(state.iterations());
  state.counters["ratio_sync_io_to_plain"] = syncTotal / plainTotal;
  ::unlink(src.c_str());
  ::unlink(dst.c_str());
  ::unlink(dstSync.c_str());
  ::unlink(plain.c_str());
}
BENCHMARK(BM_CopierWav8ch24)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
