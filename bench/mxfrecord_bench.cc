// Recording 1 GB of frame-wrapped 50 Mb/s essence (4,000 edit units of
// 250,000 bytes at 25 a second, one picture element of constant size)
// through the write path: per edit unit, room made in the index
// (addCapacityLokd), the element added (addSamplesLokd), the container's
// offset event, frameWrapCb writing the element's key and length, and an
// offset callback writing the essence (pwrite) at the value
// offset the event names; the header, segment and footer written at the
// end. Against plain pwrite of the same essence bytes, edit unit after edit
// unit, into another file, in the same run. The essence callback writes
// with pwrite on its own descriptor; the keys and lengths go through the
// library's file object. Neither side syncs: both write
// into the page cache. The files go to VX_BENCH_DIR, TMPDIR or /tmp and are
// removed afterwards.
//
// Reported: both times, the time of the edit-unit loop alone (without the
// set-up, the final writes and the file object's flush and close), and the
// ratios of the recording's time to pwrite's
// (the index, event and key-and-length work should add little).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fileio/fsfileio.h"
#include "foundation/bridge.h"
#include "mxf/container.h"
#include "mxf/mxfgcwriter.h"
#include "mxf/mxfindexer.h"
#include "mxf/mxfio.h"
#include "mxf/smpte377desc.h"
#include "mxf/smpte377esdata.h"
#include "mxf/smpte377filler.h"
#include "mxf/smpte377index.h"
#include "mxf/smpte377partpack.h"
#include "mxf/smpte377root.h"
#include "mxf/smpte377struct.h"

namespace mxfrecord_bench_detail {

using M = MxfTypes;
constexpr unsigned kRate = 25;
constexpr unsigned kFrame = 250000;   // 50 Mb/s at 25 edit units a second
constexpr unsigned kUnits = 4000;     // 1 GB
M::ElemId const kPicture(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1);

// Writes the essence where each offset event says the value lies, with
// pwrite on a descriptor of its own (as a recorder's essence path would),
// so that the difference to the plain side is the library's own work.
struct EssenceSink {
  EssenceSink(std::string const& path, std::string const& frame)
      : fd(open(path.c_str(), O_CREAT | O_WRONLY, 0644)), data(frame) {}
  ~EssenceSink() {
    if (fd >= 0) close(fd);
  }
  bool on(M::GcOffsetEvent const& ev) {
    if (fd < 0 || pwrite(fd, data.data(), data.size(), static_cast<off_t>(ev.getValueFileOffset())) !=
                      static_cast<ssize_t>(data.size()))
      ++faults;
    return true;
  }
  int fd;
  std::string const& data;
  unsigned faults = 0;
  BridgeAnchor<EssenceSink, M::GcOffsetEvent const&, bool> anchor{*this, &EssenceSink::on};
};

// The recording; its time in seconds, negative on failure.
double record(std::string const& path, std::string const& frame, double& loop) {
  auto t0 = std::chrono::steady_clock::now();
  {
    AutoRefPtr<BasicFileIO> fp(new FsFileIO("record", path.c_str(), BasicIOTypes::cr));
    AutoPtr<MxfRootNode> root(new MxfRootNode(fp, nullptr, true));
    MxfIo io(fp, MediaAgent());
    MxfPartPackNode* header = root->createSmd(512);
    MxfSourcePkgNode* src = header->createSourcePkg();
    MxfIndexer* ix = root->addLockedEncodeIndexer(true);
    MxfEsContainerInfoNode* ecd = header->addContainerInfo(src, M::UmidPicture, *ix);
    MxfFileDescNode* desc = new MxfFileDescNode(src, M::CDCIEssenceDescriptor);
    src->setPackageUmid(ecd->getLinkedPackage());
    desc->setSampleRate(M::Rational(kRate, 1));
    EssenceSink sink(path, frame);
    M::ElemInfoInit init(kPicture, sink.anchor);
    init.label = M::picEsElem;
    init.affinity = M::alwaysCbe;
    init.size = kFrame;
    init.bitrate = kFrame * 8 * kRate;
    if (!ix->addElem(init, false)) return -1;
    ix->setWrapType(M::frameWrap);
    MxfPartPackNode* body = new MxfBodyPartNode(header);
    new MxfIndexTableNode(*body, *ix);
    MxfGcWriterNode* gc = new MxfGcWriterNode(*body, *ix, nullptr);
    new MxfDynFillerNode(body, 0);
    if (!ix->initInternalIndex()) return -1;
    root->createComplete();
    if (!gc->createComplete(ix->getGcSizeIncrement())) return -1;
    if (root->recalcOffset(MxfTreeSize(true, 0, 0)).bad || !io.writeTree(root.get())) return -1;
    VexmarPosix::JMultiLock<VexmarPosix::JMutex> obj;
    auto l0 = std::chrono::steady_clock::now();
    for (unsigned eu = 0; eu < kUnits; ++eu) {
      if (!ix->addCapacityLokd(eu, obj)) return -1;
      if (ix->actionNeeded()) {
        ix->clearStateLokd();
        if (root->recalcOffset(MxfTreeSize(true, 0, 0)).bad) return -1;
      }
      SizeAndOffReq req(MediaAgent(), kPicture, eu, 1, static_cast<int>(kFrame), 0, 0, false);
      if (!ix->addSamplesLokd(req)) return -1;
    }
    loop = std::chrono::duration<double>(std::chrono::steady_clock::now() - l0).count();
    root->cauterize();
    if (root->recalcOffset(MxfTreeSize(true, 0, 0)).bad || !io.writeTree(root.get())) return -1;
    ix->getLok().unlock();
    fp->flush(false);
    fp->close();
    if (sink.faults) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Plain pwrite of the same bytes; its time in seconds, negative on failure.
double plain(std::string const& path, std::string const& frame) {
  auto t0 = std::chrono::steady_clock::now();
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return -1;
  bool ok = true;
  for (unsigned eu = 0; eu < kUnits && ok; ++eu)
    ok = pwrite(fd, frame.data(), frame.size(), static_cast<off_t>(eu) * kFrame) ==
         static_cast<ssize_t>(frame.size());
  close(fd);
  if (!ok) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RecordFrameWrapped1G(benchmark::State& state) {
  std::string frame(kFrame, '\0');
  for (unsigned i = 0; i < kFrame; ++i) frame[i] = static_cast<char>(i * 131 + 7);
  std::string const a = vxbench::benchPath("vxmedia_record_1g.mxf");
  std::string const b = vxbench::benchPath("vxmedia_record_1g.raw");
  double recorded = 0, written = 0, loops = 0;
  for (auto _ : state) {
    double loop = 0;
    double r = record(a, frame, loop);
    loops += loop;
    double p = plain(b, frame);
    unlink(a.c_str());
    unlink(b.c_str());
    if (r < 0 || p < 0) {
      state.SkipWithError("recording or plain write failed");
      return;
    }
    recorded += r;
    written += p;
    state.SetIterationTime(r);
  }
  state.counters["record_s"] = recorded / static_cast<double>(state.iterations());
  state.counters["loop_s"] = loops / static_cast<double>(state.iterations());
  state.counters["loop_ratio"] = written > 0 ? loops / written : 0;
  state.counters["pwrite_s"] = written / static_cast<double>(state.iterations());
  state.counters["ratio"] = written > 0 ? recorded / written : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnits * kFrame);
}
BENCHMARK(BM_RecordFrameWrapped1G)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace mxfrecord_bench_detail
