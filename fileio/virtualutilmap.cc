#include "fileio/virtualutilmap.h"

#include <climits>
#include <cstring>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "foundation/thread.h"

namespace {

typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Lock;

// Idle polls of waitForAllIO before it gives up.
const int kWaitCountdown = 100;
// Largest range one reservation notice names.
const uint64_t kMaxNotice = 1ull << 30;

MsgClamp& writeClamp() {
  static MsgClamp clamp;
  return clamp;
}

}  // namespace

std::atomic<unsigned> VirtToPhys::s_serial{1};

AutoPtr<char> VirtToPhys::Map::toString() const {
  FormatStr s("[%d:%d]@%lld", index, count, static_cast<long long>(offset));
  if (srcRefs) s.format(",%ds", srcRefs);
  if (dstRefs) s.format(",%dd", dstRefs);
  return s;
}

VirtToPhys::VirtToPhys(char const* name, unsigned int elemSz)
    : elemSz(elemSz ? elemSz : 1), anchor(*this, &VirtToPhys::migrateCb), name(name), serial(s_serial++) {}

VirtToPhys::VirtToPhys(VirtToPhys const& other)
    : elemSz(other.elemSz), anchor(*this, &VirtToPhys::migrateCb), name(other.name.load()), serial(s_serial++) {}

VirtToPhys& VirtToPhys::operator=(VirtToPhys const& other) {
  elemSz = other.elemSz;
  return *this;
}

VirtToPhys::~VirtToPhys() { waitForAllIO(); }

// ---- File and names ------------------------------------------------------------------

bool VirtToPhys::setFp(AutoRefPtr<BasicFileIO> fp, FileIoClientRec* agent) {
  Lock lock(mutex);
  if (!(file.get() && file->writable())) {
    file = fp;
    fileAgent.store(agent);
  }
  return file.get() != nullptr;
}

AutoRefPtr<BasicFileIO> VirtToPhys::getFp() {
  Lock lock(mutex);
  return file;
}

char const* VirtToPhys::getPath() {
  Lock lock(mutex);
  return file.get() ? file->getPath() : "";
}

bool VirtToPhys::isCtts() const {
  char const* n = name.load();
  return n && strcmp(n, "ctts") == 0;
}

bool VirtToPhys::isVirtual() {
  Lock lock(mutex);
  return file.get() && !maps.empty();
}

bool VirtToPhys::isSplit() {
  Lock lock(mutex);
  return maps.size() > 1;
}

AutoPtr<char> VirtToPhys::getNameLokd() {
  char const* path = file.get() ? file->getPath() : nullptr;
  char const* n = name.load();
  return FormatStr("%s.%s-%d", path && *path ? path : "<nofile>", n ? n : "?", serial);
}

AutoPtr<char> VirtToPhys::getName() {
  Lock lock(mutex);
  return getNameLokd();
}

AutoPtr<char> VirtToPhys::toStringLokd() {
  FormatStr s;
  s += getNameLokd();
  s += "={";
  for (size_t k = 0; k < maps.size(); ++k) {
    if (k) s += ",";
    s += maps[k].toString();
  }
  s += "}";
  return s;
}

AutoPtr<char> VirtToPhys::toString() {
  Lock lock(mutex);
  return toStringLokd();
}

AutoPtr<char> VirtToPhys::segTextLokd(Segment const& seg, unsigned i, unsigned n, bool whole) {
  long long base = maps.empty() ? 0 : static_cast<long long>(maps[0].offset);
  FormatStr s;
  if (whole)
    s.format("%s @%lld={%s}\n", getNameLokd().get(), base, seg.toString().get());
  else
    s.format("%s @%lld,seg={%s}", getNameLokd().get(), base, seg.toString(i, n).get());
  if (virtualArrayDbg.on(vaDbgPagingData)) s += seg.valuesText(i, n, elemSz, isCtts());
  return s;
}

AutoPtr<char> VirtToPhys::toString(Segment const& seg, unsigned i, unsigned n) {
  Lock lock(mutex);
  return segTextLokd(seg, i, n, false);
}

AutoPtr<char> VirtToPhys::toString(Segment const& seg) {
  Lock lock(mutex);
  return segTextLokd(seg, seg.index, seg.size, true);
}

void VirtToPhys::send(VirtualBase::ReserveType type, uint64_t offset, uint64_t bytes) {
  KeptHook<VirtualBase::ReservationHook> hook;
  {
    std::lock_guard<std::mutex> hold(callbackLock);
    hook = callback;
  }
  if (!hook || !bytes) return;
  do {
    uint32_t n = static_cast<uint32_t>(bytes < kMaxNotice ? bytes : kMaxNotice);
    hook->callCb(VirtualBase::Reservation{offset, n, type});
    offset += n;
    bytes -= n;
  } while (bytes);
}

// ---- Pieces --------------------------------------------------------------------------------

VirtToPhys::PhysSegment VirtToPhys::pieceOf(Map const& m, unsigned i, unsigned n) const {
  PhysSegment p;
  uint64_t end = m.end();
  uint64_t cnt = uint64_t(i) + n <= end ? n : (i < end ? end - i : 0);
  uint64_t most = INT_MAX / elemSz;   // one piece is one file operation
  if (cnt > most) cnt = most;
  p.count = static_cast<uint32_t>(cnt);
  p.offset = m.offset + uint64_t(i) * elemSz;
  p.bytes = static_cast<uint32_t>(cnt * elemSz);
  p.busy = m.srcRefs > 0 || m.dstRefs > 0;
  return p;
}

VirtToPhys::PhysSegment VirtToPhys::getPhysSegmentLokd(unsigned i, unsigned n) {
  if (maps.empty()) {
    errorMsg("VirtToPhys: no mappings for index %d\n", i);
    return PhysSegment();
  }
  Map const* m = &maps[0];
  for (Map const& x : maps)
    if (x.index <= i) m = &x;
  return pieceOf(*m, i, n);
}

VirtToPhys::PhysSegment VirtToPhys::getPhysSegment(unsigned int i, unsigned int n) {
  Lock lock(mutex);
  return getPhysSegmentLokd(i, n);
}

unsigned long long VirtToPhys::getIndexOffset(unsigned int i) {
  Lock lock(mutex);
  return getPhysSegmentLokd(i, 1).offset;
}

int VirtToPhys::read(unsigned char* dst, unsigned int i, unsigned int n, FileIoClientRec*) {
  Lock lock(mutex);
  if (!file.get()) return 0;
  long long total = 0;
  while (n) {
    PhysSegment p = getPhysSegmentLokd(i, n);
    if (!p.bytes) return 0;
    int got = file->read(p.offset, dst, static_cast<int>(p.bytes));
    if (got < 0) return got;
    total += got > static_cast<int>(p.bytes) ? p.bytes : got;   // a short piece does not stop the loop
    dst += p.bytes;
    i += p.count;
    n -= p.count;
  }
  return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

VirtualBase::WriteResult VirtToPhys::tryWriteSeg(Segment& src, Segment& seg) {
  Lock lock(mutex);
  WriteResult result = VirtualBase::writeDone;
  unsigned char* p = src.getData(src.size);
  if (!p) return VirtualBase::writeFailed;
  unsigned i = src.index;
  unsigned left = src.size;
  while (left) {
    PhysSegment piece = getPhysSegmentLokd(i, left);
    if (!piece.bytes) break;
    if (piece.busy) {
      result = VirtualBase::degrade(result, VirtualBase::writeBlocked);
    } else {
      int did = file.get() ? file->write(piece.offset, p, static_cast<int>(piece.bytes)) : -1;
      if (did != static_cast<int>(piece.bytes)) {
        writeClamp().error("%s.V2P.%s: write(%db@%lld), got %d\n", getNameLokd().get(),
                           seg.toString(i, piece.count).get(), static_cast<int>(piece.bytes),
                           static_cast<long long>(piece.offset), did);
        result = VirtualBase::writeFailed;
      }
    }
    seg.setState(result);
    if (virtualArrayDbg.on(vaDbgPagingActivity)) debugMsg("pageout: %s\n", segTextLokd(seg, i, piece.count, false).get());
    p += piece.bytes;
    i += piece.count;
    left -= piece.count;
  }
  return result;
}

bool VirtToPhys::ping(unsigned int i) {
  Lock lock(mutex);
  if (maps.empty() || !file.get()) return false;
  PhysSegment p = getPhysSegmentLokd(i, 1);
  return p.bytes && file->ping(p.offset, p.bytes);
}

// ---- Mapping and relocation -----------------------------------------------------------------

// Mapping k lacks the elements below its index and no copy will bring
// them: the copy into it from the mapping before failed.
bool VirtToPhys::needsCopyIn(size_t k) const {
  return k > 0 && maps[k].index > 0 && maps[k].dstRefs == 0 && maps[k - 1].srcRefs == 0 &&
         maps[k - 1].end() == maps[k].index;
}

bool VirtToPhys::mapIndex(unsigned int index, unsigned int n, unsigned long long offset) {
  mutex.lock();
  bool reqLog = virtualArrayDbg.on(vaDbgMigrateRequests);
  for (size_t k = 0; k < maps.size(); ++k) {
    Map& m = maps[k];
    if (m.index == index) {
      if (index != 0 && m.offset != offset) break;   // a new place for a range that has one
      bool during = m.srcRefs > 0;
      if (reqLog || during)
        messageText(during ? MsgWarning : MsgDebug,
                    FormatStr("%s: noop req for va[%d]: %s-->[%d:%d]@%lld%s\n", getNameLokd().get(),
                              static_cast<int>(k), m.toString().get(), index, n, static_cast<long long>(offset),
                              during ? ", during migration!" : "").get());
      Map old = m;
      m.offset = offset;
      m.count = n;
      mutex.unlock();
      // Only a range that the table left is free again.
      if (old.offset != offset) send(VirtualBase::reserveRelease, old.offset, uint64_t(old.count) * elemSz);
      return false;
    }
    if (m.index > index) {
      warningMsg("%s: map[%d:%d] @%lld is mid-array\n", getNameLokd().get(), index, n, static_cast<long long>(offset));
      if (m.index < uint64_t(index) + n)
        errorMsg("%s: map[%d:%d] @%lld overlaps map[%d:%d] @%lld\n", getNameLokd().get(), index, n,
                 static_cast<long long>(offset), m.index, m.count, static_cast<long long>(m.offset));
      else
        maps.insert(maps.begin() + k, Map(offset, index, n));
      mutex.unlock();
      return false;
    }
  }
  if (!maps.empty() && maps.back().end() > index) maps.back().count = index - maps.back().index;
  maps.push_back(Map(offset, index, n));
  size_t last = maps.size() - 1;
  if (last == 0) {
    mutex.unlock();
    return false;
  }
  if (maps[last - 1].end() == 0) {
    if (reqLog) debugMsg("%s: suppress req for va[%d]: %s\n", getNameLokd().get(), 0, maps[last - 1].toString().get());
    mutex.unlock();
    return false;
  }
  // The copy into the new mapping, preceded by the copies of earlier links
  // that failed, so that every mapping holds its lower elements by the time
  // its own copy out starts (the migrator copies in order).
  size_t first = last - 1;
  while (needsCopyIn(first)) --first;
  std::vector<Migrator::Map*> reqs;
  for (size_t k = first; k < last; ++k) {
    Map& src = maps[k];
    Map& dst = maps[k + 1];
    Migrator::Map* req = new Migrator::Map;
    req->src = src.offset;
    req->dst = dst.offset;
    req->bytes = src.end() * elemSz;
    req->file = file;
    req->hook = anchor;
    ++src.srcRefs;
    ++dst.dstRefs;
    if (reqLog) debugMsg("%s: req for va[%d]: %s\n", getNameLokd().get(), 0, req->toString().get());
    reqs.push_back(req);
  }
  mutex.unlock();
  // The target of an earlier link was announced when it was first asked for.
  send(VirtualBase::reserveHold, reqs.back()->dst, reqs.back()->bytes);
  Migrator* migrator = Migrator::getMigrator();
  for (Migrator::Map* req : reqs) migrator->enqueue(req);
  return true;
}

bool VirtToPhys::migrateCb(Migrator::Map* req) {
  mutex.lock();
  long src = -1, dst = -1;
  for (size_t k = 0; k < maps.size(); ++k) {
    Map& m = maps[k];
    uint64_t a = m.offset;
    uint64_t b = a + uint64_t(m.index) * elemSz;
    uint64_t c = b + uint64_t(m.count) * elemSz;
    // The source is found from its element 0 on, also when a failed copy
    // left it without its lower elements.
    if (src < 0 && req->src >= a && req->src < c && (m.index == 0 || m.srcRefs > 0)) {
      src = static_cast<long>(k);
      --m.srcRefs;
    } else if (dst < 0 && ((req->dst >= a && req->dst < b) || (req->dst == a && m.count == 0))) {
      dst = static_cast<long>(k);
      --m.dstRefs;
    }
  }
  // A source moved in place while the copy ran (mapIndex at its index) no
  // longer lies at req->src; it is still the mapping before the target,
  // and its pending copy ends here, or writes to it stay blocked for good.
  // Nothing is folded: the copied bytes are not the ones it now holds.
  bool srcMoved = false;
  if (src < 0 && dst > 0 && maps[dst - 1].srcRefs > 0) {
    src = dst - 1;
    --maps[src].srcRefs;
    srcMoved = true;
  }
  for (Map& m : maps) {
    if (m.srcRefs >= 0 && m.dstRefs >= 0) continue;
    errorMsg("Error %s: %s yields %s\n", file.get() ? file->getPath() : "", req->toString().get(), toStringLokd().get());
    if (m.srcRefs < 0) m.srcRefs = 0;
    if (m.dstRefs < 0) m.dstRefs = 0;
  }
  size_t run = 0;
  while (run < maps.size() && maps[run].dstRefs == 0) ++run;
  if ((src >= 0) != (dst >= 0))
    errorMsg("%s has mismatched {src,dst}={%d,%d} ==> %s\n", req->toString().get(), src >= 0, dst >= 0,
             toStringLokd().get());
  // Fold only over bytes that were copied from a place that held them all.
  bool folded = req->complete && src >= 0 && dst >= 0 && !srcMoved && maps[src].index == 0 && run >= 2;
  if (folded) {
    size_t k = run - 1;
    Map& into = maps[k];
    for (size_t j = k; j-- > 0;) {
      into.index = maps[j].index;
      into.count += maps[j].count;
      into.srcRefs += maps[j].srcRefs;
      into.dstRefs += maps[j].dstRefs;
    }
    maps.erase(maps.begin(), maps.begin() + k);
  }
  if (!req->complete)
    errorMsg("%s: %s %s: %s\n", req->toString().get(), getNameLokd().get(), "copy failed, old mapping kept",
             toStringLokd().get());
  else if (src < 0 && dst < 0)
    errorMsg("%s: %s %s: %s\n", req->toString().get(), getNameLokd().get(), "not found!", toStringLokd().get());
  else if (!folded)
    warningMsg("%s: %s %s: %s\n", req->toString().get(), getNameLokd().get(),
               srcMoved ? "source moved, not folded" : "source incomplete, not folded", toStringLokd().get());
  else if (virtualArrayDbg.on(vaDbgMigrateRequests))
    debugMsg("%s: %s %s: %s\n", req->toString().get(), getNameLokd().get(), "done", toStringLokd().get());
  mutex.unlock();
  // A finished copy frees its source and ends the hold on its target: the
  // copied elements now live there for good, and an owner waiting for the
  // target to settle (a movie header moved to a new place) may go on. A
  // copy that did not fold keeps its target held.
  if (folded) {
    send(VirtualBase::reserveRelease, req->src, req->bytes);
    send(VirtualBase::reserveRelease, req->dst, req->bytes);
  }
  return true;
}

void VirtToPhys::resize(unsigned int n) {
  bool warned = false;
  for (;;) {
    bool gaveUp = false;
    mutex.lock();
    while (!maps.empty()) {
      Map& m = maps.back();
      if (m.index < n) {
        m.count = n - m.index;
        break;
      }
      // A mapping with a copy in or out is the table's old or new place:
      // dropping a copy's target would undo the move half-way (the copy
      // still lands there, its hold is never released).
      if (m.srcRefs > 0 || m.dstRefs > 0) {
        if (!warned) warningMsg("VirtToPhys::mapIndex: %s\n", "shrink + slow migrate");
        warned = true;
        gaveUp = true;
        break;
      }
      Map removed = m;
      maps.pop_back();
      if (hasCallback()) {
        mutex.unlock();
        send(VirtualBase::reserveRelease, removed.offset, uint64_t(removed.count) * elemSz);
        mutex.lock();
      }
    }
    mutex.unlock();
    if (!gaveUp) return;
    if (!Migrator::getMigrator()->running()) {
      errorMsg("%s: resize(%d): copies pending and the migrator is not running\n", getName().get(), n);
      return;
    }
    waitMsec(10);
  }
}

void VirtToPhys::waitForAllIO() {
  bool verbose = virtualArrayDbg.on(vaDbgDiagnostics);
  int countdown = kWaitCountdown;
  mutex.lock();
  for (;;) {
    unsigned ready = 0;
    for (Map const& m : maps)
      if (m.srcRefs == 0 && m.dstRefs == 0) ++ready;
    if (ready == maps.size()) break;
    Migrator* migrator = Migrator::getMigrator();
    bool abandon = false;
    if (!migrator->running()) {
      errorMsg("close %s: %s %dof%d rdy: the migrator is not running\n", toStringLokd().get(), "abandoned", ready,
               static_cast<unsigned>(maps.size()));
      break;
    }
    if (migrator->idle()) {
      if (countdown-- == 1) abandon = true;
    } else {
      countdown = kWaitCountdown;
    }
    if (verbose)
      debugMsg("close %s: %s %dof%d rdy\n", toStringLokd().get(), abandon ? "abandoned" : "pending", ready,
               static_cast<unsigned>(maps.size()));
    if (abandon) break;
    mutex.unlock();
    waitMsec(1);
    mutex.lock();
    if (virtualArrayDbg.on(vaDbgDelayCopies)) migrator->postDebugBlocked();
  }
  mutex.unlock();
  if (verbose) debugMsg("closed %s\n", toString().get());
}
