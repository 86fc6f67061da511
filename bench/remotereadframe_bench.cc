// 1,000 buffer-form readFrame calls of a remote movie (vxmediad on a
// loopback TCP port) against the same calls on a local movie of the same
// file: pictures of about 500 KB, a 100 Mbit/s intra MPEG-2 MXF file of
// 100 frames that ffmpeg writes, read ten times over.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/vxmovieerror.h"
#include "bench_util.h"
#include "portprocess.h"
#include "vxmovie.h"

namespace {

unsigned const kCalls = 1000;
unsigned const kFrames = 100;

void BM_RemoteReadFrame500K(benchmark::State& state) {
  std::string const path = vxbench::benchPath("remotereadframe_bench.mxf");
  if (!vxbench::finishedMovie(path,
                              "-f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 100 -c:v mpeg2video -pix_fmt "
                              "yuv422p -g 1 -b:v 100M -minrate 100M -maxrate 100M -bufsize 4M -threads 4 -f mxf")) {
    state.SkipWithError("ffmpeg cannot make the source");
    return;
  }
  // vxmediad on a free loopback port, without the port mapper, for the run.
  vxtest::PortProcess server({VX_VXMEDIAD, "--port", "0", "--no-portmap"});
  if (!server.port()) {
    state.SkipWithError("the server does not start");
    return;
  }
  unsigned const oldPort = mediaApiRpcPort.get();
  mediaApiRpcPort.setValue(server.port());
  {
    VxMovie local;
    VxMovie remote("127.0.0.1");
    ZiRozidFileType const any = static_cast<ZiRozidFileType>(0);
    if (local.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, any, nullptr) ||
        remote.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, any, nullptr)) {
      state.SkipWithError("the movie does not open");
      mediaApiRpcPort.setValue(oldPort);
      return;
    }
    int first = 0;
    local.getFirstFrame(first);
    unsigned largest = 0;
    for (unsigned f = 0; f < kFrames; ++f) {
      VxFrameInfo info;
      if (local.getFrameInfo(0, first + static_cast<int>(f), info) == vxMovieErrOk)
        largest = std::max(largest, info.size);
    }
    std::vector<char> remoteBuf(largest), localBuf(largest);
    double remoteTime = 0, localTime = 0;
    unsigned long long sum = 0;
    bool ok = largest > 0;
    for (auto _ : state) {
      remoteTime += vxbench::seconds([&] {
        for (unsigned c = 0; c < kCalls && ok; ++c) {
          int size = static_cast<int>(remoteBuf.size());
          ok = remote.readFrame(0, first + static_cast<int>(c % kFrames), remoteBuf.data(), &size) == vxMovieErrOk;
          sum += static_cast<unsigned char>(remoteBuf[0]);
        }
      });
      localTime += vxbench::seconds([&] {
        for (unsigned c = 0; c < kCalls && ok; ++c) {
          int size = static_cast<int>(localBuf.size());
          ok = local.readFrame(0, first + static_cast<int>(c % kFrames), localBuf.data(), &size) == vxMovieErrOk;
          sum += static_cast<unsigned char>(localBuf[0]);
        }
      });
      // The last frame read came the same both ways.
      if (ok) ok = std::memcmp(remoteBuf.data(), localBuf.data(), largest) == 0;
    }
    benchmark::DoNotOptimize(sum);
    if (!ok) state.SkipWithError("a read failed or the bytes differ");
    double const iterations = static_cast<double>(state.iterations());
    state.counters["remote_us_per_call"] = remoteTime * 1e6 / (iterations * kCalls);
    state.counters["local_us_per_call"] = localTime * 1e6 / (iterations * kCalls);
    state.counters["ratio_remote_to_local"] = remoteTime / localTime;
    state.counters["frame_bytes"] = static_cast<double>(largest);
  }
  mediaApiRpcPort.setValue(oldPort);
}
BENCHMARK(BM_RemoteReadFrame500K)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
