// Recording 1 GB of frame-wrapped 50 Mb/s essence (4,000 edit units of
// 250,000 bytes at 25 a second, one picture element of constant size)
// through the write path: per edit unit, room made in the index
// (addCapacityLokd), the element added (addSamplesLokd), the container's
// offset event, frameWrapCb writing the element's key and length, and an
// offset callback writing the essence through the recording's file object
// at the value offset the event names; the header, segment and footer
// written at the end. The file object is advised small stripes, as the
// media object advises a media file it opens. After the timing the
// recorded file must hold every edit unit's essence where its event said.
//
// In the same run, the same bytes are written edit unit after edit unit
// into other files: with plain pwrite, and through a file object alone
// (advised alike, at the recording's value offsets, no MXF work). Each file
// is removed as soon as its side is timed, so every side starts with the
// same page cache.
//
// Closing a written file object flushes it and waits for the flush's
// fsync: a recording ends with its file on the disk. Nearly all of the
// recording's time outside its edit-unit loop is that fsync, so the plain
// side is timed both with and without an fsync before its close.
//
// Reported, in seconds: record_s (set-up to close), loop_s (its edit-unit
// loop), fileobj_loop_s and fileobj_s (the file object's write loop, and
// with its close), pwrite_s and pwrite_fsync_s (plain pwrite's loop, and
// with fsync and close). Ratios: loop_ratio = loop_s / pwrite_s, ratio =
// record_s / pwrite_fsync_s (both durable), ratio_nosync = record_s /
// pwrite_s (durable against writes left in the page cache), and
// mxf_loop_ratio = loop_s / fileobj_loop_s (what the index, event and
// key-and-length work add to the file object's own writes).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_util.h"
#include "bufferio/fsfileio.h"
#include "foundation/bridge.h"
#include "mxf/index/container.h"
#include "mxf/index/mxfgcwriter.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/tree/mxfio.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"

namespace mxfrecord_bench_detail {

using M = MxfTypes;
constexpr unsigned kRate = 25;
constexpr unsigned kFrame = 250000;   // 50 Mb/s at 25 edit units a second
constexpr unsigned kUnits = 4000;     // 1 GB
M::ElemId const kPicture(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1);

// Writes the essence where each offset event says the value lies, through
// the recording's own file object (a second writer of the file, on a
// descriptor of its own, would find its bytes around each key and length
// overwritten: the object writes the chunks it caches whole). Notes each
// value's offset.
struct EssenceSink {
  EssenceSink(BasicFileIO& f, std::string const& frame) : file(f), data(frame) {}
  bool on(M::GcOffsetEvent const& ev) {
    if (file.write(ev.getValueFileOffset(), data.data(), static_cast<int>(data.size())) !=
        static_cast<int>(data.size()))
      ++faults;
    offsets.push_back(ev.getValueFileOffset());
    return true;
  }
  BasicFileIO& file;
  std::string const& data;
  unsigned faults = 0;
  std::vector<unsigned long long> offsets;
  BridgeAnchor<EssenceSink, M::GcOffsetEvent const&, bool> anchor{*this, &EssenceSink::on};
};

// Whether the file at path holds the frame at every offset (read after the
// timing).
bool holdsEssence(std::string const& path, std::string const& frame, std::vector<unsigned long long> const& offsets) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  std::string got(frame.size(), '\0');
  bool ok = offsets.size() == kUnits;
  for (unsigned long long at : offsets)
    if (!ok || pread(fd, got.data(), got.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(got.size()) ||
        got != frame)
      ok = false;
  close(fd);
  return ok;
}

// The recording; its time in seconds, negative on failure; the value
// offsets in offsets.
double record(std::string const& path, std::string const& frame, double& loop,
              std::vector<unsigned long long>& offsets) {
  auto t0 = std::chrono::steady_clock::now();
  {
    AutoRefPtr<BasicFileIO> fp(new FsFileIO("record", path.c_str(), BasicIOTypes::cr));
    fp->advise(BasicIOTypes::smStripe);
    AutoPtr<MxfRootNode> root(new MxfRootNode(fp, nullptr, true));
    MxfIo io(fp, MediaAgent());
    MxfPartPackNode* header = root->createSmd(512);
    MxfSourcePkgNode* src = header->createSourcePkg();
    MxfIndexer* ix = root->addLockedEncodeIndexer(true);
    MxfEsContainerInfoNode* ecd = header->addContainerInfo(src, M::UmidPicture, *ix);
    MxfFileDescNode* desc = new MxfFileDescNode(src, M::CDCIEssenceDescriptor);
    src->setPackageUmid(ecd->getLinkedPackage());
    desc->setSampleRate(M::Rational(kRate, 1));
    EssenceSink sink(*fp, frame);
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
    offsets = sink.offsets;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The frames written at offsets through a file object of their own, then
// closed; the time in seconds of it all, and in loop of the write loop
// alone; negative on failure.
double fileObject(std::string const& path, std::string const& frame, std::vector<unsigned long long> const& offsets,
                  double& loop) {
  auto t0 = std::chrono::steady_clock::now();
  {
    AutoRefPtr<BasicFileIO> fp(new FsFileIO("write", path.c_str(), BasicIOTypes::cr));
    fp->advise(BasicIOTypes::smStripe);
    for (unsigned long long at : offsets)
      if (fp->write(at, frame.data(), static_cast<int>(frame.size())) != static_cast<int>(frame.size())) return -1;
    loop = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fp->close();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Plain pwrite of the same bytes, then fsync and close; the time in
// seconds of it all, and in loop of the pwrite loop alone; negative on
// failure.
double plain(std::string const& path, std::string const& frame, double& loop) {
  auto t0 = std::chrono::steady_clock::now();
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return -1;
  bool ok = true;
  for (unsigned eu = 0; eu < kUnits && ok; ++eu)
    ok = pwrite(fd, frame.data(), frame.size(), static_cast<off_t>(eu) * kFrame) ==
         static_cast<ssize_t>(frame.size());
  loop = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RecordFrameWrapped1G(benchmark::State& state) {
  std::string frame(kFrame, '\0');
  for (unsigned i = 0; i < kFrame; ++i) frame[i] = static_cast<char>(i * 131 + 7);
  std::string const a = vxbench::benchPath("vxmedia_record_1g.mxf");
  std::string const b = vxbench::benchPath("vxmedia_record_1g.raw");
  std::string const c = vxbench::benchPath("vxmedia_record_1g.obj");
  double recorded = 0, loops = 0, written = 0, synced = 0, objects = 0, objectLoops = 0;
  for (auto _ : state) {
    double loop = 0, writeLoop = 0, objectLoop = 0;
    std::vector<unsigned long long> offsets;
    double r = record(a, frame, loop, offsets);
    if (r >= 0 && !holdsEssence(a, frame, offsets)) {
      unlink(a.c_str());
      state.SkipWithError("the recorded file does not hold the essence where the events placed it");
      return;
    }
    unlink(a.c_str());
    double f = r < 0 ? -1 : fileObject(c, frame, offsets, objectLoop);
    unlink(c.c_str());
    double p = plain(b, frame, writeLoop);
    unlink(b.c_str());
    if (r < 0 || f < 0 || p < 0) {
      state.SkipWithError("recording, file object or plain write failed");
      return;
    }
    recorded += r;
    loops += loop;
    written += writeLoop;
    synced += p;
    objects += f;
    objectLoops += objectLoop;
    state.SetIterationTime(r);
  }
  double const n = static_cast<double>(state.iterations());
  state.counters["record_s"] = recorded / n;
  state.counters["loop_s"] = loops / n;
  state.counters["pwrite_s"] = written / n;
  state.counters["pwrite_fsync_s"] = synced / n;
  state.counters["fileobj_s"] = objects / n;
  state.counters["fileobj_loop_s"] = objectLoops / n;
  state.counters["mxf_loop_ratio"] = objectLoops > 0 ? loops / objectLoops : 0;
  state.counters["loop_ratio"] = written > 0 ? loops / written : 0;
  state.counters["ratio"] = synced > 0 ? recorded / synced : 0;
  state.counters["ratio_nosync"] = written > 0 ? recorded / written : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnits * kFrame);
}
BENCHMARK(BM_RecordFrameWrapped1G)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace mxfrecord_bench_detail
