// Two sample paths of the QuickTime media object, each against its plain
// alternative in the same run:
// - every AAC frame pair of a 120 s ffmpeg movie (mono, 48 kHz) placed by
//   the clip's lookup and read through the object's vsRead, which puts an
//   ADTS header ahead of each frame, against pread of the same stored bytes
//   and against the framework's plain read of them (what the headers add);
// - converting Annex B samples (50,000-byte NAL units behind 00 00 00 01)
//   to 4-byte NAL lengths in place over VX_BENCH_AVC_MIB MiB (default 1024)
//   against memcpy of the same bytes.
// Inputs are kept in VX_BENCH_DIR, TMPDIR or /tmp and removed at the end.
// Reported: ns per pair and per MiB of each, and the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "bufferio/fsfileio.h"
#include "mediaagent.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"

namespace qtsampleio_bench_detail {

class SoundTrack : public QtMediaTrackDesc {
public:
  explicit SoundTrack(QuicktimeMediaObj& obj) : QtMediaTrackDesc(0, obj) {
    takeParams(dataTypeAudio, 0, 0, AspectRatio(), videoRateUnknown, nullptr, "bench").discard();
  }
};

void BM_AacVsRead_vs_Pread(benchmark::State& state) {
  std::string const path = vxbench::benchPath("vxmedia_qt_aac.mov");
  std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i sine=r=48000 -t 120 -c:a aac -b:a 128k -ac 1 '" + path +
                    "' 2>/dev/null";
  if (system(cmd.c_str()) != 0) {
    state.SkipWithError("ffmpeg failed");
    return;
  }
  {
    AutoRefPtr<BasicFileIO> fp(new FsFileIO("bench", path.c_str(), BasicIOTypes::ro));
    QtAtomIO io(fp);
    AutoPtr<QtAtomRoot> root(io.readTree());
    QtAtomHeader const* mdia =
        root.get() ? dynamic_cast<QtAtomHeader const*>(root->findAtom("moov.trak.mdia")) : nullptr;
    OpResult r;
    auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, r));
    obj->adoptTree(root.get());
    auto* track = new SoundTrack(*obj);
    obj->adoptTrack(track);
    if (mdia) track->setMediaAtom(*mdia);
    track->createEmptyClips(1);
    QtMediaClipDesc* clip = track->getQtClip(0);
    clip->setMediaId(obj->allocMediaId(path.c_str()));
    clip->setEncoding(encodingAac);
    clip->setSampleRate(48000);
    clip->setChannels(1);
    QtMediaLookup* lookup = clip->getNativeLookup();
    // Every pair of frames, placed once.
    std::vector<MediaSampleInMovie> places;
    for (unsigned s = 0;; s += 2) {
      MediaSampleInMovie where(MediaAgent(), clip->getMediaId(), 0, 0, OsPathId());
      if (!lookup || !lookup->getMediaOffset(MediaPlayReq(s, 2, MediaAgent(), false), where, true, r)) break;
      places.push_back(where);
    }
    r.discard();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (places.size() < 100 || fd < 0) {
      state.SkipWithError("the movie's frames were not placed");
    } else {
      // The same stored bytes as plain samples: the framework's read alone,
      // without the headers put in front.
      std::vector<MediaSampleInMovie> stored(places);
      for (MediaSampleInMovie& s : stored) {
        s.chunks[0].offset = 0ull - s.chunks[0].offset;
        s.info.setSize(s.chunks[0].size + (s.numChunks > 1 ? s.chunks[1].size : 0));
      }
      double tl = 0, tp = 0, tf = 0;
      unsigned long long bytes = 0;
      bool same = true;
      std::vector<unsigned char> plain(1 << 17);
      // Each loop once untimed first: whichever runs after the others' reads
      // would otherwise pay for the caches they took.
      auto warmThenTime = [](auto&& body) {
        body();
        return vxbench::cpuSeconds(body);
      };
      for (auto _ : state) {
        MediaIoBuf buf;
        std::string first;
        tl += warmThenTime([&] {
          for (MediaSampleInMovie const& where : places) {
            OpResult got = obj->vsRead(where, buf);
            if (!got) same = false;
            got.discard();
            bytes += buf.size();
          }
        });
        tf += warmThenTime([&] {
          MediaIoBuf raw;
          for (MediaSampleInMovie const& where : stored) {
            OpResult got = obj->MediaObj::vsRead(where, raw);
            if (!got) same = false;
            got.discard();
          }
        });
        tp += warmThenTime([&] {
          for (MediaSampleInMovie const& where : places) {
            for (unsigned c = 0; c < where.numChunks && c < 2; ++c) {
              unsigned long long const at = c ? where.chunks[1].offset : 0ull - where.chunks[0].offset;
              unsigned const n = where.chunks[c].size;
              if (n > plain.size() || ::pread(fd, plain.data() + (c ? where.chunks[0].size : 0), n,
                                              static_cast<off_t>(at)) != static_cast<ssize_t>(n))
                same = false;
            }
          }
        });
        // The payload behind the last header is the stored bytes.
        MediaSampleInMovie const& last = places.back();
        unsigned const payload = last.sampleSizes[0] - 7;
        same = same && buf.size() == last.info.getSize() && memcmp(buf.getMem() + 7, plain.data(), payload) == 0;
      }
      if (!same) state.SkipWithError("the reads disagree");
      state.counters["frames"] = static_cast<double>(places.size() * 2);
      double const pairs = static_cast<double>(state.iterations() * places.size());
      state.counters["vsRead_ns_per_pair"] = tl / pairs * 1e9;
      state.counters["pread_ns_per_pair"] = tp / pairs * 1e9;
      state.counters["plainRead_ns_per_pair"] = tf / pairs * 1e9;
      state.counters["ratio_plainRead_to_pread"] = tp > 0 ? tf / tp : 0;
      state.counters["ratio_vsRead_to_pread"] = tp > 0 ? tl / tp : 0;
      benchmark::DoNotOptimize(bytes);
    }
    if (fd >= 0) ::close(fd);
    obj->adoptTree(nullptr);
    obj->setCacheId(OsPathId(0));
    obj->release();
    obj->release();
  }
  unlink(path.c_str());
}
BENCHMARK(BM_AacVsRead_vs_Pread)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ConvertPart10To15_vs_Memcpy(benchmark::State& state) {
  size_t const size = static_cast<size_t>(vxbench::envNumber("VX_BENCH_AVC_MIB", 1024)) << 20;
  size_t const unit = 50000;
  std::vector<unsigned char> data(size), copy(size);
  uint32_t x = 12345;
  // Payload bytes never 0, so the only start codes are the ones placed.
  for (auto& b : data) b = static_cast<unsigned char>(1 + ((x = x * 1103515245u + 12345u) >> 16) % 255);
  auto placeStartCodes = [&] {
    for (size_t at = 0; at + 4 <= size; at += unit) {
      data[at] = data[at + 1] = data[at + 2] = 0;
      data[at + 3] = 1;
    }
  };
  double tc = 0, tm = 0;
  bool converted = true;
  for (auto _ : state) {
    placeStartCodes();
    iovec whole{data.data(), size};
    tc += vxbench::cpuSeconds([&] { converted = QtMediaLookup::convertPart10To15(1, &whole) && converted; });
    tm += vxbench::cpuSeconds([&] { memcpy(copy.data(), data.data(), size); });
    benchmark::DoNotOptimize(copy.data());
  }
  // Each start code became its unit's length.
  uint32_t const first = static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
  if (!converted || first != unit - 4) state.SkipWithError("not converted");
  state.counters["MiB"] = static_cast<double>(size >> 20);
  double const mibs = static_cast<double>(state.iterations()) * static_cast<double>(size >> 20);
  state.counters["convert_ns_per_MiB"] = tc / mibs * 1e9;
  state.counters["memcpy_ns_per_MiB"] = tm / mibs * 1e9;
  state.counters["convert_GiB_per_s"] = tc > 0 ? static_cast<double>(state.iterations()) * size / tc / (1 << 30) : 0;
  state.counters["ratio_convert_to_memcpy"] = tm > 0 ? tc / tm : 0;
}
BENCHMARK(BM_ConvertPart10To15_vs_Memcpy)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace qtsampleio_bench_detail
