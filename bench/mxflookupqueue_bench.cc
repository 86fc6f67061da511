// Recording 10,000 frames whose places are provisional when they are added,
// so that every frame goes through the lookups' write-request queue: per
// edit unit the frame is added (addSamples of the lookup base, which queues
// a request), its bytes handed to the MXF media object (stored in the
// request), then the sound element that comes before it in the edit unit
// is added and written, which fixes the frame's place; the offset event
// writes the frame through the object's base write. Against the object's
// base vaWrite of the same frames at known offsets into another file, in
// the same run (the plain alternative: no index, no container, no queue).
// A third loop records the same stream with the frame placed first, so
// that every place is final at once and no request is made: the queue's
// own share of the recording.
//
// Frames of 32,000 bytes (6.4 Mb/s at 25 a second), sounds of 1,920 bytes;
// every frame is a duplicate of one descriptor (shared blocks, no copy), on
// all three sides. The loops are timed alone (CPU time of the calling
// thread), without the set-up, the file's flush and close. The files go to
// VX_BENCH_DIR, TMPDIR or /tmp and are removed afterwards.
//
// Reported: library_ms (the queued recording), plain_vawrite_ms, their
// ratio, final_ms (the recording without queue) and queue_to_final.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "bench_util.h"
#include "bufferio/fsfileio.h"
#include "mediaclipparam.h"
#include "mxf/index/container.h"
#include "mxf/index/mxfgcwriter.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "streams/obuf.h"

namespace mxflookupqueue_bench_detail {

using M = MxfTypes;
constexpr unsigned kUnits = 10000;
constexpr unsigned kFrame = 32000;
constexpr unsigned kSound = 1920;
M::ElemId const kPicture(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1);
M::ElemId const kSoundId(M::gcSoundItem, 1, M::EssenceElemType(0x03), 1);

// The object's flush lays the tree out again (what the container needs
// before essence goes on; the header itself is not written here).
class BenchObj : public MxfMediaObj {
public:
  explicit BenchObj(AutoRefPtr<BasicFileIO> file) : MxfMediaObj(file, mxfStyleGeneric, true) {}
  void flush(MediaTrackDesc const* track, bool media) override {
    MxfMediaObj::flush(track, media);
    if (MxfRootNode* root = getRoot())
      if (root->recalcOffset(MxfTreeSize(true, 0, 0)).bad) ++failures;
  }
  unsigned failures = 0;
};

// A writing lookup of one variable-size element, registered with the
// queue's own offset callback.
class BenchLookup : public MxfMediaLookup {
public:
  explicit BenchLookup(MxfClipDesc& clip) : MxfMediaLookup(clip) {}
  bool getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, bool, OpResult&) const override { return false; }
  OpResult init() override { return OpResult(); }
  bool assemblyDone() override { return true; }
  OpResult createKlv(MxfClipDesc&, MxfTrackSet&) override { return OpResult(); }
  OpResult createComplete() override { return OpResult(); }
  using MxfMediaLookup::addSamples;
  bool registerElem(MxfIndexer& ix, M::ElemId const& id, M::KnownLabel label, unsigned size) {
    M::ElemInfoInit init(id, offsetAnchor_);
    init.label = label;
    init.affinity = M::alwaysVbe;
    init.size = size;
    init.bitrate = size * 8 * 25;
    return ix.addElem(init, false);
  }
};

// A new file with one frame-wrapped stream; the element registered first
// comes first in each edit unit.
struct Recording {
  Recording(std::string const& path, bool frameFirst)
      : fp(new FsFileIO("queue bench", path.c_str(), BasicIOTypes::cr)), obj(new BenchObj(fp)) {
    obj->setPath(path.c_str());
    MxfRootNode* r = new MxfRootNode(fp, nullptr, true);
    obj->setRoot(AutoPtr<MxfRootNode>(r), false);
    MxfPartPackNode* header = r->createSmd(512);
    MxfSourcePkgNode* src = header->createSourcePkg();
    ix = r->addLockedEncodeIndexer(true);
    MxfEsContainerInfoNode* ecd = header->addContainerInfo(src, M::UmidPicture, *ix);
    src->setPackageUmid(ecd->getLinkedPackage());
    (new MxfFileDescNode(src, M::CDCIEssenceDescriptor))->setSampleRate(M::Rational(25, 1));
    frame = makeClip(dataTypeVideo, encodingDnxhd);
    sound = makeClip(dataTypeAudio, encodingPcm);
    if (frameFirst) {
      ok = lookupOf(frame).registerElem(*ix, kPicture, M::picEsElem, kFrame) &&
           lookupOf(sound).registerElem(*ix, kSoundId, M::auEsElem, kSound);
    } else {
      ok = lookupOf(sound).registerElem(*ix, kSoundId, M::auEsElem, kSound) &&
           lookupOf(frame).registerElem(*ix, kPicture, M::picEsElem, kFrame);
    }
    ix->setWrapType(M::frameWrap);
    MxfPartPackNode* body = new MxfBodyPartNode(header);
    new MxfIndexTableNode(*body, *ix);
    MxfGcWriterNode* gc = new MxfGcWriterNode(*body, *ix, nullptr);
    new MxfDynFillerNode(body, 0);
    ok = ok && ix->initInternalIndex();
    r->createComplete();
    ok = ok && gc->createComplete(ix->getGcSizeIncrement()) && !r->recalcOffset(MxfTreeSize(true, 0, 0)).bad;
    ix->getLok().unlock();
  }
  ~Recording() {
    // The creator's reference and the one meant for the cache of open
    // objects, which this object never joins.
    obj->release();
    obj->release();
    fp->flush(true);
    fp->close();
  }
  Recording(Recording const&) = delete;
  Recording& operator=(Recording const&) = delete;

  static BenchLookup& lookupOf(MxfClipDesc* clip) { return *static_cast<BenchLookup*>(clip->getMxfLookup()); }

  // Adds a sample of a clip and writes its bytes through the object; false
  // on any failure.
  bool record(MxfClipDesc* clip, unsigned long long eu, unsigned size, vendrix_OBUF* bytes) {
    SizeAndOffReq req(MediaAgent(), clip == frame ? kPicture : kSoundId, eu, 1, static_cast<int>(size), 0, 0xC0,
                      false);
    OpResult res;
    if (!lookupOf(clip).addSamples(req, res)) {
      obufFree(bytes);
      return false;
    }
    MediaSampleInMovie s(MediaAgent(), obj->getMediaId(0), clip->getNativeTrack().indexOf(), 0, obj->getPathId());
    s.set(1, eu, req.result.offset, size, 0, false);
    if (static_cast<long long>(req.result.offset) < 0) ++queued;
    return obj->vaWrite(s, bytes).success();
  }

  AutoRefPtr<BasicFileIO> fp;
  BenchObj* obj;
  MxfIndexer* ix = nullptr;
  MxfClipDesc* frame = nullptr;
  MxfClipDesc* sound = nullptr;
  unsigned queued = 0;
  bool ok = false;

private:
  MxfClipDesc* makeClip(MediaDataType type, MediaEncodingType encoding) {
    MediaClipParam param(encoding, type, videoRate25, type == dataTypeVideo ? 1280 : 0,
                         type == dataTypeVideo ? 720 : 0, AspectRatio());
    MxfTrackDesc* track = obj->addTrack(new MxfTrackDesc(*obj, param));
    MxfClipDesc* clip = track->addClip(new MxfMediaClip(*track, param));
    clip->setMediaId(obj->getMediaId(0));
    clip->setLookup(new BenchLookup(*clip));
    clip->setIndex(ix);
    return clip;
  }
};

// A descriptor of n bytes of a pattern.
vendrix_OBUF* patternObuf(unsigned n, unsigned seed) {
  vendrix_OBUF* ob = obufAllocate(0, static_cast<int>(n));
  vendrix_obufPair_t pairs[8];
  int const got = ob ? obufNTranslateHost(ob, pairs, 8) : 0;
  unsigned k = seed;
  for (int i = 0; i < got; ++i) {
    unsigned char* p = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(pairs[i].addr));
    for (uint64_t j = 0; j < pairs[i].length; ++j) p[j] = static_cast<unsigned char>(k++ * 131 + 7);
  }
  return ob;
}

// The recording loop's CPU seconds; negative on failure. With frameFirst
// every place is final when added; else every frame is queued.
double recordLoop(std::string const& path, bool frameFirst, vendrix_OBUF* frame, vendrix_OBUF* sound) {
  Recording rec(path, frameFirst);
  if (!rec.ok) return -1;
  bool good = true;
  double const t = vxbench::cpuSeconds([&] {
    // The frame first: queued unless its element comes first in the edit
    // unit; the sound then fixes the frame's place.
    for (unsigned eu = 0; eu < kUnits && good; ++eu)
      good = rec.record(rec.frame, eu, kFrame, obufDup(frame)) && rec.record(rec.sound, eu, kSound, obufDup(sound));
  });
  bool const queuedAll = frameFirst ? rec.queued == 0 : rec.queued == kUnits;
  if (!good || !queuedAll || rec.obj->failures || Recording::lookupOf(rec.frame).getPendingWriteCount()) return -1;
  return t;
}

// The base write of the same frames at known offsets, back to back.
double plainLoop(std::string const& path, vendrix_OBUF* frame) {
  AutoRefPtr<BasicFileIO> fp(new FsFileIO("queue bench plain", path.c_str(), BasicIOTypes::cr));
  BenchObj* obj = new BenchObj(fp);
  MediaIdRec* id = obj->getMediaId(0);
  bool good = true;
  double const t = vxbench::cpuSeconds([&] {
    for (unsigned eu = 0; eu < kUnits && good; ++eu) {
      MediaSampleInMovie s(MediaAgent(), id, 0, 0, obj->getPathId());
      s.set(1, eu, static_cast<unsigned long long>(eu) * kFrame, kFrame, 0, false);
      good = obj->MediaObj::vaWrite(s, obufDup(frame)).success();
    }
  });
  obj->release();
  obj->release();
  fp->flush(true);
  fp->close();
  return good ? t : -1;
}

void BM_QueuedFrames10k(benchmark::State& state) {
  obufConfigGeneric();
  vendrix_OBUF* frame = patternObuf(kFrame, 1);
  vendrix_OBUF* sound = patternObuf(kSound, 2);
  std::string const a = vxbench::benchPath("vxmedia_queue_a.mxf");
  std::string const b = vxbench::benchPath("vxmedia_queue_b.raw");
  std::string const c = vxbench::benchPath("vxmedia_queue_c.mxf");
  double queued = 0, plain = 0, final = 0;
  for (auto _ : state) {
    double const q = recordLoop(a, false, frame, sound);
    double const p = plainLoop(b, frame);
    double const f = recordLoop(c, true, frame, sound);
    unlink(a.c_str());
    unlink(b.c_str());
    unlink(c.c_str());
    if (q < 0 || p < 0 || f < 0) {
      state.SkipWithError("a recording or the plain write failed");
      break;
    }
    queued += q;
    plain += p;
    final += f;
    state.SetIterationTime(q);
  }
  obufFree(frame);
  obufFree(sound);
  if (plain <= 0 || final <= 0) return;
  vxbench::reportLibraryToPlain(state, queued, plain, "plain_vawrite_ms");
  state.counters["final_ms"] = final * 1e3 / static_cast<double>(state.iterations());
  state.counters["queue_to_final"] = queued / final;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kUnits);
}
BENCHMARK(BM_QueuedFrames10k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace mxflookupqueue_bench_detail
