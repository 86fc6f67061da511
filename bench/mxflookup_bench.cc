// Edit-unit lookups on read (MxfIndexer::findLokd under the indexer's lock,
// as the essence lookups call it) against the plain alternatives, in one
// run, on files that ffmpeg writes:
// - every element of every edit unit of a 120 s DNxHD file with four PCM
//   tracks (constant edit-unit size: arithmetic) and of a 120 s long-GOP
//   MPEG-2 file with one PCM track (one index entry per edit unit, in the
//   footer), against reading the same answers from a std::vector of
//   offsets and sizes that a plain pread walk of the file's items filled
//   beforehand;
// - every element of every edit unit of a copy of the long-GOP file whose
//   index segments are fill items (the indexer scans the essence), against
//   a plain pread walk of the key and length of every item of the same
//   stretch of the file.
// The DNxHD file is VX_MXF_BENCH_FILE or the tree benchmarks' 2 GB file;
// the long-GOP file is VX_MXF_LGOP_BENCH_FILE or vxmedia_lookup_lgop.mxf in
// VX_BENCH_DIR, TMPDIR or /tmp (two seconds encoded, then looped by
// ffmpeg's stream copy), kept for later runs; its stripped copy is made
// beside it with pread and pwrite. Files are parsed outside the timing; the
// lookups of each iteration run on a file parsed afresh, so that no answer
// comes from an earlier iteration's cache. Times are the thread's CPU time.
// Reported: both times, the answers per pass, and the ratio of the
// library's time to the plain one's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_mxf.h"
#include "foundation/locks.h"
#include "mxf/index/container.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/records/mxfsizeandoff.h"

namespace mxflookup_bench_detail {

using M = MxfTypes;

// The long-GOP file: 720x576 MPEG-2 at 10 Mb/s, GOPs of 12 with two B
// pictures, one 24-bit PCM track.
std::string const& lgopFile() {
  static std::string const path = [] {
    if (char const* env = getenv("VX_MXF_LGOP_BENCH_FILE")) return std::string(env);
    std::string p = vxbench::benchPath("vxmedia_lookup_lgop.mxf");
    if (vxbench::fileSize(p) > (20ll << 20)) return p;
    return vxbench::loopedMxf(p,
                              "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 "
                              "-c:v mpeg2video -pix_fmt yuv422p -b:v 10M -g 12 -bf 2 -flags +ildct+ilme "
                              "-c:a pcm_s24le -f mxf",
                              "-t 120");
  }();
  return path;
}

// One generic-container item as the plain walk finds it.
struct Item {
  unsigned long long at;       // of the key
  unsigned long long offset;   // of the value
  unsigned long long length;
  unsigned char key[16];
};

// Every item of the file by key and length, with pread.
std::vector<Item> plainItems(int fd, unsigned long long size) {
  std::vector<Item> items;
  Item it;
  unsigned head;
  unsigned long long len;
  for (unsigned long long at = 0; at + 17 <= size && vxbench::preadKlvHeader(fd, at, it.key, head, len);
       at += head + len) {
    if (memcmp(it.key, "\x06\x0e\x2b\x34", 4) != 0) break;
    it.at = at;
    it.offset = at + head;
    it.length = len;
    items.push_back(it);
  }
  return items;
}

bool isGcItem(Item const& i) { return i.key[8] == 0x0d && i.key[9] == 1 && i.key[10] == 3 && i.key[11] == 1; }
bool isIndexSegment(Item const& i) { return i.key[4] == 2 && i.key[8] == 0x0d && i.key[13] == 0x10 && i.key[14] == 1; }

// The plain answers: each generic-container element's value offset and
// length, edit unit after edit unit.
struct Flat {
  std::vector<unsigned long long> offset;
  std::vector<long long> size;
  unsigned perEu = 0;
  unsigned long long first = 0, end = 0;   // the essence's stretch of the file
};

Flat flatAnswers(std::vector<Item> const& items) {
  Flat f;
  unsigned char const* firstKey = nullptr;
  for (Item const& i : items) {
    if (!isGcItem(i)) continue;
    if (!firstKey) {
      firstKey = i.key;
      f.first = i.at;
    }
    f.offset.push_back(i.offset);
    f.size.push_back(static_cast<long long>(i.length));
    if (f.offset.size() > 1 && memcmp(i.key, firstKey, 16) == 0 && !f.perEu) f.perEu = f.offset.size() - 1;
    f.end = i.offset + i.length;
  }
  return f;
}

// The file parsed with its essence values passed over, and its indexer.
struct ParsedFile {
  explicit ParsedFile(std::string const& path) {
    unsigned darkMax = mxfDarkMaxSize.get();
    mxfDarkMaxSize.setValue(0);
    MxfIo io(path.c_str());
    root = io.readTree(false);
    mxfDarkMaxSize.setValue(darkMax);
    for (unsigned i = 0; root.get() && i < root->getIndexerCount(); ++i)
      if (!ix && root->getIndexer(i)->getBodySid()) ix = root->getIndexer(i);
  }
  AutoPtr<MxfRootNode> root;
  MxfIndexer* ix = nullptr;
};

// The element positions the lookups ask for: every element of a CBE or
// scanned stream; through index entries the essence elements (the system
// item's package set is not indexed).
std::vector<unsigned> askedPositions(MxfIndexer const& ix) {
  std::vector<unsigned> v;
  M::ElemInfoXtraVec const& elems = ix.getElemInfoVec();
  bool const all = ix.isAllCbe() || ix.isScanned();
  for (unsigned i = 0; i < elems.size(); ++i)
    if (all || !elems[i].id.isSystemElem()) v.push_back(i);
  return v;
}

// Every asked element of every edit unit through findLokd; a sum of the
// answers, and false at the first lookup that fails or differs from the
// plain one.
bool findAll(MxfIndexer& ix, Flat const& flat, std::vector<unsigned> const& asked, bool readKl,
             unsigned long long& sum) {
  M::ElemInfoXtraVec const& elems = ix.getElemInfoVec();
  unsigned long long eus = flat.offset.size() / flat.perEu;
  MediaAgent agent;
  for (unsigned long long eu = 0; eu < eus; ++eu)
    for (unsigned i : asked) {
      VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix.getLok());
      SizeAndOffReq req(agent, elems[i].id, eu, 1, -1, 0, 0, false);
      if (!ix.findLokd(req, readKl)) return false;
      unsigned long long k = eu * flat.perEu + i;
      if (req.result.offset != flat.offset[k] || (readKl && req.result.size != flat.size[k])) return false;
      sum += req.result.offset + static_cast<unsigned long long>(req.result.size);
    }
  return true;
}

unsigned long long vectorAll(Flat const& flat, std::vector<unsigned> const& asked) {
  unsigned long long sum = 0;
  unsigned long long eus = flat.offset.size() / flat.perEu;
  for (unsigned long long eu = 0; eu < eus; ++eu)
    for (unsigned i : asked) {
      unsigned long long k = eu * flat.perEu + i;
      sum += flat.offset[k] + static_cast<unsigned long long>(flat.size[k]);
    }
  return sum;
}

// The lookups of one file against the vector of the same answers.
void lookupsVsVector(benchmark::State& state, std::string const& path, bool wantCbe) {
  if (path.empty()) {
    state.SkipWithError("no input: ffmpeg could not make it");
    return;
  }
  MxfDataInit::ensureInit();
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    state.SkipWithError("cannot open the input");
    return;
  }
  Flat flat = flatAnswers(plainItems(fd, static_cast<unsigned long long>(vxbench::fileSize(path))));
  close(fd);
  bool const readKl = state.range(0) != 0;
  double tl = 0, tv = 0, tc = 0;
  unsigned long long answers = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ParsedFile f(path);
    state.ResumeTiming();
    if (!f.ix || f.ix->isScanned() || f.ix->isAllCbe() != wantCbe || !flat.perEu ||
        f.ix->getElemInfoVec().size() != flat.perEu) {
      state.SkipWithError(wantCbe ? "the input is not a CBE stream" : "the input is not an indexed VBE stream");
      return;
    }
    std::vector<unsigned> const asked = askedPositions(*f.ix);
    unsigned long long a = 0, b = 0;
    bool ok = true;
    double l = vxbench::cpuSeconds([&] { ok = findAll(*f.ix, flat, asked, readKl, a); });
    // The same lookups again: now answered from the size-and-offset cache
    // (VBE) or by the same arithmetic (CBE).
    unsigned long long again = 0;
    bool okAgain = true;
    tc += vxbench::cpuSeconds([&] { okAgain = findAll(*f.ix, flat, asked, readKl, again); });
    tv += vxbench::cpuSeconds([&] { benchmark::DoNotOptimize(b = vectorAll(flat, asked)); });
    tl += l;
    if (!ok || !okAgain || (readKl && a != b)) {
      state.SkipWithError("a lookup failed or differs from the plain walk");
      return;
    }
    answers = flat.offset.size() / flat.perEu * asked.size();
    state.SetIterationTime(l);
  }
  state.counters["answers"] = static_cast<double>(answers);
  state.counters["library_ns_per_answer"] = tl * 1e9 / static_cast<double>(state.iterations() * answers);
  state.counters["repeat_ns_per_answer"] = tc * 1e9 / static_cast<double>(state.iterations() * answers);
  state.counters["ratio_repeat_to_plain"] = tc / tv;
  vxbench::reportLibraryToPlain(state, tl, tv, "plain_vector_ms");
}

void BM_FindLokdCbe_vs_Vector(benchmark::State& state) { lookupsVsVector(state, vxbench::largeMxfFile(), true); }
BENCHMARK(BM_FindLokdCbe_vs_Vector)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FindLokdVbe_vs_Vector(benchmark::State& state) { lookupsVsVector(state, lgopFile(), false); }
BENCHMARK(BM_FindLokdVbe_vs_Vector)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The long-GOP file with every index segment made a fill item of the same
// size (same key-and-length bytes, zero value), beside it.
std::string const& strippedLgopFile() {
  static std::string const path = [] {
    std::string const& from = lgopFile();
    if (from.empty()) return std::string();
    std::string p = from + ".stripped.mxf";
    if (vxbench::fileSize(p) == vxbench::fileSize(from)) return p;
    std::string copy = "cp '" + from + "' '" + p + "'";
    if (system(copy.c_str()) != 0) return std::string();
    int fd = open(p.c_str(), O_RDWR);
    if (fd < 0) return std::string();
    static unsigned char const kFill[16] = {6, 0x0e, 0x2b, 0x34, 1, 1, 1, 1, 3, 1, 2, 0x10, 1, 0, 0, 0};
    bool ok = true;
    for (Item const& i : plainItems(fd, static_cast<unsigned long long>(vxbench::fileSize(p)))) {
      if (!isIndexSegment(i)) continue;
      std::vector<unsigned char> zeros(i.length, 0);
      ok = ok && pwrite(fd, kFill, 16, static_cast<off_t>(i.at)) == 16 &&
           pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(i.offset)) == static_cast<ssize_t>(zeros.size());
    }
    ok = fsync(fd) == 0 && ok;
    close(fd);
    return ok ? p : std::string();
  }();
  return path;
}

void BM_ScanStripped_vs_PreadWalk(benchmark::State& state) {
  std::string const& path = strippedLgopFile();
  if (path.empty()) {
    state.SkipWithError("no input: ffmpeg could not make it");
    return;
  }
  MxfDataInit::ensureInit();
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    state.SkipWithError("cannot open the input");
    return;
  }
  // The answers, for the check, from the indexed original.
  int ofd = open(lgopFile().c_str(), O_RDONLY);
  Flat flat = flatAnswers(plainItems(ofd, static_cast<unsigned long long>(vxbench::fileSize(lgopFile()))));
  close(ofd);
  double ts = 0, tw = 0;
  long long items = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ParsedFile f(path);
    state.ResumeTiming();
    if (!f.ix || !f.ix->isScanned() || !flat.perEu || f.ix->getElemInfoVec().size() != flat.perEu) {
      close(fd);
      state.SkipWithError("the stripped input is not scanned");
      return;
    }
    unsigned long long sum = 0;
    bool ok = true;
    std::vector<unsigned> const asked = askedPositions(*f.ix);
    double s = vxbench::cpuSeconds([&] { ok = findAll(*f.ix, flat, asked, true, sum); });
    ts += s;
    tw += vxbench::cpuSeconds(
        [&] { benchmark::DoNotOptimize(items = vxbench::preadKlvWalk(fd, flat.first, flat.end)); });
    if (!ok) {
      close(fd);
      state.SkipWithError("a scanned lookup failed or differs from the indexed original");
      return;
    }
    state.SetIterationTime(s);
  }
  close(fd);
  state.counters["answers"] = static_cast<double>(flat.offset.size());
  state.counters["items_walked"] = static_cast<double>(items);
  vxbench::reportLibraryToPlain(state, ts, tw);
}
BENCHMARK(BM_ScanStripped_vs_PreadWalk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace mxflookup_bench_detail
