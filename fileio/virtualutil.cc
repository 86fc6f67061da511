/*
 * Gives access to arrays of fixed-size elements of which only parts, the segments, need to be in
 * memory. A lookup walks the resident segments in allocList; on a miss it grows a neighbour or
 * takes a segment from freeList, then fills it through phys from the backing file, or with initial
 * values when there is none. Writers mark segments dirty, and a flush or an eviction sends them
 * back through phys, converted by ioPrep where the array needs it. The Lokd methods expect the
 * caller to hold mutex. An array that converts its elements must be flushed before the base
 * destructor runs, which can no longer convert them.
 */
#include "fileio/virtualutil.h"

#include <cstring>
#include <new>

#include "fileio/virtualutilmap.h"
#include "foundation/clock.h"
#include "foundation/fixedminvector.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "foundation/thread.h"

DebuggerOn virtualArrayDbg("virtualArrayDbg", 10, "force large reads", "diagnostics", "paging activity",
                           "paging data", "alloc", "changes", "migrate requests", "migrate copies",
                           "delay copies", "thrash");

namespace {

typedef VirtualArrayBase::Segment Segment;
typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Lock;

// Both sizes count elements, not bytes: with 8-byte elements a normal segment holds 2048 bytes and
// a large one 32768. setBackingStore chooses the large size.
const unsigned kSegSize = 256;
const unsigned kLargeSegSize = 4096;
// How long a waiting flush bears blocked writes.
const long long kFlushWaitMs = 5000;
// One segment is one allocation: larger ones are refused.
const uint64_t kMaxSegmentBytes = 1ull << 30;

// getName indexes this table with the SegDirtiness value, so the order of the texts must follow
// that enum.
char const* const kStateNames[] = {"write blocked", "isDirty", "abandoned", "write failed", "untouched", "clean"};

// The client's resident segments met during one lookup, with the one
// farthest from the wanted element.
class SegTracker {
public:
  struct SegInfo {
    Segment* seg = nullptr;
    long long distance = 0;   // segment index minus the wanted index
    unsigned long long absDistance() const { return distance < 0 ? -distance : distance; }
  };

  // Only a strictly greater distance replaces the farthest, so the first of two equal ones stays.
  // With i = 600, segments at 0 and 512 have distances -600 and -88, and the one at 0 is the
  // farthest.
  void track(Segment* seg, unsigned i) {
    SegInfo info;
    info.seg = seg;
    info.distance = static_cast<long long>(seg->index) - static_cast<long long>(i);
    infos.push_back(info);
    if (infos.size() == 1 || info.absDistance() > infos[farthest].absDistance()) farthest = infos.size() - 1;
  }
  unsigned getSegCount() const { return infos.size(); }
  Segment* getFarthest() const { return infos.size() ? infos[farthest].seg : nullptr; }
  // The tracked segment with the greatest index below i.
  Segment* getBelow(unsigned i) const {
    Segment* best = nullptr;
    for (unsigned k = 0; k < infos.size(); ++k) {
      Segment* s = infos[k].seg;
      if (s->index < i && (!best || s->index > best->index)) best = s;
    }
    return best;
  }
  // The tracked segment with the smallest index at or above i.
  Segment* getAbove(unsigned i) const {
    Segment* best = nullptr;
    for (unsigned k = 0; k < infos.size(); ++k) {
      Segment* s = infos[k].seg;
      if (s->index >= i && (!best || s->index < best->index)) best = s;
    }
    return best;
  }

private:
  FixedMinVector<SegInfo, 4u> infos;
  unsigned farthest = 0;
};

// The free gap of element indexes around a wanted one.
struct SegProto {
  // The bounds are 64 bits wide because the end of a segment or block near the largest unsigned
  // index would wrap in 32 bits.
  uint64_t lowIdx;
  uint64_t highIdx;
  unsigned target;

  SegProto(unsigned low, unsigned high, unsigned target) : lowIdx(low), highIdx(high), target(target) {}
  unsigned size() const { return static_cast<unsigned>(highIdx - lowIdx); }
  // Expects a segment that does not contain target. With target 300 and a gap of 0 to 1000, a
  // segment of 0 to 256 raises lowIdx to 256 and one starting at 512 lowers highIdx to 512. The
  // upper bound is exclusive.
  void trimWith(Segment const& seg) {
    if (target < seg.index) {
      if (seg.index < highIdx) highIdx = seg.index;
    } else {
      uint64_t end = uint64_t(seg.index) + seg.size;
      if (end > lowIdx) lowIdx = end;
    }
  }
  // Narrows the gap to the aligned block around target and never widens it. Target 300 with block
  // 256 gives 256 to 512, but if the array ends at 400, highIdx stays 400.
  void trimToBlock(unsigned block) {
    uint64_t b = uint64_t(block) * (target / block);
    if (b > lowIdx) lowIdx = b;
    if (b + block < highIdx) highIdx = b + block;
  }
};

inline void copyElem(unsigned char* dst, unsigned char const* src, unsigned elemSz) {
  switch (elemSz) {
    case 1: *dst = *src; break;
    case 2: memcpy(dst, src, 2); break;
    case 4: memcpy(dst, src, 4); break;
    case 8: memcpy(dst, src, 8); break;
    default: memcpy(dst, src, elemSz); break;
  }
}

MsgClamp& thrashClamp() {
  static MsgClamp clamp;
  return clamp;
}

}  // namespace

// ---- VirtualBase ----------------------------------------------------------------

char const* VirtualBase::getName(SegDirtiness s) {
  // The cast turns a negative value into a large one, so a single comparison rejects both ends of
  // the range.
  return static_cast<unsigned>(s) < sizeof kStateNames / sizeof kStateNames[0] ? kStateNames[s] : "?";
}

AutoPtr<char> VirtualBase::Reservation::toString() const {
  return FormatStr("{off=%lld,n=%d,%s}", static_cast<long long>(offset), static_cast<int>(n),
                   type == reserveHold ? "hold" : "release");
}

VirtualBase::VirtualBase(char const* name, unsigned int elemSz, unsigned int count)
    : phys(nullptr), elemSz(elemSz), count(count) {
  if (this->elemSz == 0) {
    errorMsg("%s: element size 0; using 1\n", name ? name : "?");
    this->elemSz = 1;
  }
  phys = new VirtToPhys(name, this->elemSz);
}

// The map is duplicated, not shared, because each object deletes its own phys.
VirtualBase::VirtualBase(VirtualBase const& other)
    : phys(new VirtToPhys(*other.phys)), elemSz(other.elemSz), count(other.count) {}

VirtualBase::~VirtualBase() { delete phys; }

bool VirtualBase::setBackingStore(AutoRefPtr<BasicFileIO> fp, FileIoClientRec* client) {
  Lock lock(mutex);
  return setFileLokd(fp, client);
}

void VirtualBase::close(FileIoClientRec* client) {
  Lock lock(mutex);
  closeLokd(client);
}

// This base class holds no elements itself, so there is nothing to write and the result is
// success.
VirtualBase::WriteResult VirtualBase::flush(bool) { return writeDone; }

void VirtualBase::closeLokd(FileIoClientRec* client) {
  // Without a client the flush covers all segments and waits for blocked writes, and the next line
  // waits for outstanding I/O. With a client it is one pass that does not wait.
  flushLokd(client, client == nullptr);
  if (!client) phys->waitForAllIO();
  if (virtualArrayDbg.on(vaDbgChanges)) debugMsg("%s.VB.close(ag=%p)\n", phys->getName().get(), static_cast<void*>(client));
}

VirtualBase::WriteResult VirtualBase::flushLokd(FileIoClientRec*, bool) { return writeDone; }

bool VirtualBase::setFileLokd(AutoRefPtr<BasicFileIO> fp, FileIoClientRec* client) {
  if (virtualArrayDbg.on(vaDbgChanges)) debugMsg("%s.VB.setFile(%p)\n", phys->getName().get(), static_cast<void*>(fp.get()));
  // A null file detaches the store, so pending elements are flushed while the old file is still
  // set; after setFp they would have nowhere to go.
  if (!fp.get()) flushLokd(nullptr, true);
  return phys->setFp(fp, client);
}

void VirtualBase::setMap(unsigned long long offset) {
  Lock lock(mutex);
  // The old map is formatted only when the debug bit is on. The text doubles as the flag for the
  // message below, so both halves of it are printed or neither.
  AutoPtr<char> before = virtualArrayDbg.on(vaDbgChanges) ? phys->toString() : AutoPtr<char>();
  phys->mapIndex(0, count, offset);
  if (before.get()) debugMsg("%s.setMap(%lld): %s\n", before.get(), static_cast<long long>(offset), phys->toString().get());
}

void VirtualBase::setCallback(ReservationHook const* hook) { phys->setCallback(hook); }
void VirtualBase::setName(char const* name) { phys->setName(name); }
AutoPtr<char> VirtualBase::getName() const { return phys->getName(); }
FileIoClientRec* VirtualBase::getFileAgent() const { return phys->getFileAgent(); }
bool VirtualBase::isVirtual() const { return phys->isVirtual(); }
bool VirtualBase::isSplit() const { return phys->isSplit(); }

// ---- Segments ----------------------------------------------------------------------

std::atomic<unsigned> VirtualArrayBase::Segment::s_serial{1};

// A new segment is empty: index ~0u marks no position and prevAgent is all ones, since 0 would
// stand for the null client. If the buffer is too large or cannot be allocated, data stays null
// and capacity 0, which allocSeg checks.
VirtualArrayBase::Segment::Segment(unsigned capacity, unsigned elemSz, FileIoClientRec* agent, bool temporary)
    : serial(s_serial++), agent(agent), prevAgent(~uintptr_t(0)), node(*this), index(~0u), data(nullptr),
      capacity(0), size(0), temporary(temporary), useCount(0), state(segUntouched) {
  // The product is formed in 64 bits: 1048576 elements of 4096 bytes make 2^32, which would wrap
  // to 0 in 32 bits and slip under the limit. Zero bytes become one, so a null data means failure
  // only.
  uint64_t bytes = uint64_t(capacity) * elemSz;
  if (bytes <= kMaxSegmentBytes) data = new (std::nothrow) unsigned char[bytes ? bytes : 1];
  if (data) this->capacity = capacity;
}

VirtualArrayBase::Segment::~Segment() { delete[] data; }

// Gives up pending changes without writing them and leaves the elements as they are. A dirty
// segment becomes segAbandoned where a file now differs from it, and segClean where no file
// exists.
void VirtualArrayBase::Segment::forceClean(bool fileBacked) {
  if (isDirty())
    state = fileBacked ? segAbandoned : segClean;
  else
    state = segUntouched;
}

// Recognises a free segment that last held the same start index for someone other than its last
// two clients. Only the use count carries over on such a reuse, because reset empties the segment
// and its elements are read again.
bool VirtualArrayBase::Segment::canReclaimUse(unsigned i, FileIoClientRec* client) const {
  return index == i && client != agent && reinterpret_cast<uintptr_t>(client) != prevAgent && !temporary;
}

unsigned char* VirtualArrayBase::Segment::getData(unsigned n) {
  if (size >= n && data) {
    ++useCount;
    return data;
  }
  errorMsg("VA::Seg(%p)::getData(%d) oob,sz=%d\n", static_cast<void*>(this), n, size);
  return nullptr;
}

unsigned char* VirtualArrayBase::Segment::getElem(unsigned i, unsigned elemSz, unsigned n) {
  // The test i >= index comes first so that the subtraction cannot wrap. With index 256 and size
  // 100, a request for 56 elements at 300 fits exactly (44 + 56 = 100), while 57 is refused.
  if (i >= index && uint64_t(i - index) + n <= size && data) {
    ++useCount;
    return data + uint64_t(i - index) * elemSz;
  }
  errorMsg("VA::Seg(%p)::getElem(%d,%d,%d) oob,idx=%d,sz=%d\n", static_cast<void*>(this), i, elemSz, n, index, size);
  return nullptr;
}

// Kept elements always come along when the buffer grows: in a memory-only
// array the segment is the only copy of them.
bool VirtualArrayBase::Segment::resize(unsigned n, unsigned elemSz, bool zeroFill) {
  // Within the capacity the buffer stays in place, and shrinking only lowers size. Beyond it the
  // buffer is replaced, so element pointers handed out earlier no longer hold.
  if (capacity >= n && data) {
    if (zeroFill && n > size) memset(data + uint64_t(size) * elemSz, 0, uint64_t(n - size) * elemSz);
    size = n;
    return true;
  }
  uint64_t bytes = uint64_t(n) * elemSz;
  unsigned char* fresh = bytes <= kMaxSegmentBytes ? new (std::nothrow) unsigned char[bytes ? bytes : 1] : nullptr;
  // On failure the old buffer, size and capacity are untouched, so the elements already held
  // remain usable.
  if (!fresh) {
    errorMsg("VA::Seg(%p)::resize(%u): can't allocate %llu bytes\n", static_cast<void*>(this), n,
             static_cast<unsigned long long>(bytes));
    return false;
  }
  // Going from 100 to 300 elements of 4 bytes keeps 400 bytes and zeroes the 800 behind them. kept
  // is 0 for an empty segment, whose data may be null, so the copy is skipped then.
  uint64_t kept = uint64_t(size < n ? size : n) * elemSz;
  if (kept) memcpy(fresh, data, kept);
  if (zeroFill) memset(fresh + kept, 0, bytes - kept);
  delete[] data;
  data = fresh;
  size = capacity = n;
  return true;
}

void VirtualArrayBase::Segment::reset(unsigned first, FileIoClientRec* client, bool temp) {
  // Compared before index is overwritten below: the use count survives only when a lasting segment
  // is reused at the same start.
  if (temp || temporary || index != first) useCount = 0;
  serial = s_serial++;
  // With size 0 the resize that follows in allocSeg copies none of the old elements, while data
  // and capacity stay available for reuse.
  size = 0;
  index = first;
  // Must precede the assignment to agent, as it saves the outgoing client for canReclaimUse.
  prevAgent = temp ? ~uintptr_t(0) : reinterpret_cast<uintptr_t>(agent);
  agent = client;
  state = segUntouched;
  temporary = temp;
}

AutoPtr<char> VirtualArrayBase::Segment::toString(unsigned first, unsigned n) const {
  FormatStr s("%d:%d", first, n);
  if (temporary) {
    s += ",tmp";
  } else {
    s.format(",s=%u,u=%d", serial, useCount);
    if (agent) s.format(",ag=%p", static_cast<void*>(agent));
  }
  s.format(",%s", VirtualBase::getName(state));
  return s;
}

AutoPtr<char> VirtualArrayBase::Segment::valuesText(unsigned first, unsigned n, unsigned elemSz, bool pairs) const {
  if (!data || first < index || uint64_t(first - index) + n > size) return FormatStr("=nil");
  // The values: 8-byte and 4-byte elements as numbers (a "ctts" table as
  // pairs of 4-byte numbers), other sizes as -1.
  unsigned char const* p = data + uint64_t(first - index) * elemSz;
  // In pair mode each element yields two values: value(k) belongs to element k / 2, and k % 2
  // selects its first or second half.
  unsigned per = pairs && elemSz == 8 ? 2 : 1;
  auto value = [&](unsigned k) -> long long {
    unsigned e = k / per;
    if (per == 2) {
      int32_t v;
      memcpy(&v, p + uint64_t(e) * 8 + (k % 2) * 4, 4);
      return v;
    }
    if (elemSz == 8) {
      int64_t v;
      memcpy(&v, p + uint64_t(e) * 8, 8);
      return v;
    }
    if (elemSz == 4) {
      int32_t v;
      memcpy(&v, p + uint64_t(e) * 4, 4);
      return v;
    }
    return -1;
  };
  // Runs of equal values, or of values that rise or fall by 1, print their
  // first value, ",..." and their last; the text stops with ",..." once
  // fewer than 21 of 96 characters are left.
  // The step from a to b, when it fits (file values may lie far apart).
  auto stepOf = [](long long a, long long b, long long& step) { return !__builtin_sub_overflow(b, a, &step); };
  FormatStr s("={");
  unsigned total = n * per;
  unsigned const kRoom = 96, kLeast = 21;
  char const* sep = "";
  for (unsigned k = 0; k < total;) {
    // The inner choice keeps the subtraction from wrapping once the text is longer than kRoom. At
    // 75 characters 21 are left and output goes on; at 76 it stops.
    if (kRoom - (s.size() < kRoom ? s.size() : kRoom) < kLeast) {
      s += ",...";
      break;
    }
    long long v = value(k);
    unsigned run = k + 1;
    long long step, next;
    if (run < total && stepOf(v, value(run), step)) {
      if (step >= -1 && step <= 1) {
        while (run + 1 < total && stepOf(value(run), value(run + 1), next) && next == step) ++run;
        // A run needs at least three values to be shortened. For 5,6,7,9 the step is 1 and run
        // stops at index 2, so "5,...,7" is printed and k moves to 3, giving "={5,...,7,9}".
        if (run - k >= 2) {
          s.format("%s%lld,...,%lld", sep, v, value(run));
          sep = ",";
          k = run + 1;
          continue;
        }
      }
    }
    s.format("%s%lld", sep, v);
    sep = ",";
    ++k;
  }
  s += "}";
  return s;
}

// ---- VirtualArrayBase ------------------------------------------------------------------

VirtualArrayBase::VirtualArrayBase(char const* name, unsigned int elemSz)
    : VirtualBase(name, elemSz, 0), allocList("VA.alloc", 0), freeList("VA.free", 0), segSize(kSegSize),
      spareWarned(false) {
  stats.reset();
  // freeSeg reports at this count and then sets the threshold to twice the old one plus 1, so from
  // 8 the next reports come at 17 and 35. With diagnostics on, 0 makes the first low-use free
  // report.
  stats.thrashAt = virtualArrayDbg.on(vaDbgDiagnostics) ? 0 : 8;
  if (virtualArrayDbg.on(vaDbgChanges)) debugMsg("%s.ctor(elemSz=%d)\n", name ? name : "?", this->elemSz);
}

VirtualArrayBase::~VirtualArrayBase() {
  AutoPtr<char> name = phys->getName();
  if (virtualArrayDbg.on(vaDbgChanges)) debugMsg("%s.dtor\n", name.get());
  mutex.lock();
  // The derived array is gone: only an array that never converted its
  // elements can still write them (its owner flushes before this point).
  bool canWrite = ioPrepKnown == ioPrepNone && phys->isVirtual();
  // The next segment is fetched before the loop body, because freeSeg moves the present one to the
  // other list.
  for (Segment* seg = allocList.getHeadClient(); seg;) {
    Segment* next = seg->node.getNextClient();
    if (seg->unwritten() && canWrite) phys->tryWriteSeg(*seg, *seg);
    if (!seg->unwritten()) {
      freeSeg(*seg);
    } else {
      errorMsg("%s.dtor: can't flush %s\n", name.get(), seg->toString().get());
      if (canWrite) phys->tryWriteSeg(*seg, *seg);
    }
    seg = next;
  }
  // The count is taken before the list is emptied, so the message can tell how many segments were
  // lost.
  unsigned left = allocList.size();
  while (Segment* seg = allocList.popClient()) delete seg;
  if (left) errorMsg("%s.dtor: %d segments discarded from alloc list\n", name.get(), left);
  while (Segment* seg = freeList.popClient()) delete seg;
  mutex.unlock();
}

AutoPtr<char> VirtualArrayBase::toString() const {
  return FormatStr("%s[%d*%d]", phys->getName().get(), elemSz, count);
}

VirtualArrayBase::Stats VirtualArrayBase::getStats() {
  Lock lock(mutex);
  return stats;
}

unsigned VirtualArrayBase::getSegSize() {
  Lock lock(mutex);
  return segSize;
}

unsigned long long VirtualArrayBase::getIndexOffset(unsigned int i) { return phys->getIndexOffset(i); }

// ---- Finding segments ------------------------------------------------------------------

VirtualArrayBase::Segment* VirtualArrayBase::getSegmentLokd(unsigned i, bool dirty, FileIoClientRec* client) {
  // A null result stands for an index past the end as well as for a failed allocation or read;
  // callers turn it into the spare element, false or a short count.
  if (i >= count) return nullptr;
  // Settled on the first lookup and kept, so that the destructor knows the answer when the derived
  // array can no longer be asked. An array with resident segments has passed this line.
  if (ioPrepKnown == ioPrepUnknown) ioPrepKnown = hasIoPrep() ? ioPrepUsed : ioPrepNone;
  for (Segment* seg = allocList.getHeadClient(); seg; seg = seg->node.getNextClient()) {
    if (!seg->contains(i)) continue;
    if (dirty) seg->setDirty();
    phys->ping(seg->index);
    return seg;
  }

  SegTracker tracker;
  Segment* candidate = nullptr;
  // On a miss the second walk gathers three things at once: this client's segments, a segment with
  // unused capacity that reaches i, and the free gap around i. The gap is trimmed by the segments
  // of all clients, so that a new segment overlaps none of them.
  SegProto proto(0, count, i);
  for (Segment* seg = allocList.getHeadClient(); seg; seg = seg->node.getNextClient()) {
    if (seg->agent == client) tracker.track(seg, i);
    if (seg->couldContain(i)) candidate = seg;
    proto.trimWith(*seg);
  }
  // A candidate grows over the gap only when nothing lies between its end
  // and the wanted element.
  if (candidate && candidate->getNthIndex() < proto.lowIdx) candidate = nullptr;
  bool fileBacked = phys->isVirtual();

  if (candidate) {
    // The candidate grows to its capacity, but not into the next segment. With index 0, size 100,
    // capacity 256 and a neighbour at 200 it ends at 200, and only elements 100 to 199 are read.
    // The buffer does not move, since the capacity suffices.
    uint64_t end = uint64_t(candidate->index) + candidate->capacity;
    if (end > proto.highIdx) end = proto.highIdx;
    unsigned oldEnd = candidate->getNthIndex();
    if (!candidate->resize(static_cast<unsigned>(end - candidate->index), elemSz, true)) return nullptr;
    if (!readSegment(*candidate, oldEnd, client)) {
      errorMsg("%s.getSegment(%d),readSegment failed\n", toString().get(), i);
      candidate->resize(oldEnd - candidate->index, elemSz, false);   // no unread elements stay
      return nullptr;
    }
    if (dirty) candidate->setDirty();
    return candidate;
  }

  // A client that already holds two or more segments does not simply get another. File-backed
  // elements can be fetched again, so one segment is evicted; memory-only elements cannot, so a
  // bordering segment is extended over the gap.
  if (tracker.getSegCount() > 1) {
    if (fileBacked) {
      // The farthest goes, once written back. A segment whose write failed
      // stays, dirty, so that the next flush tries it again.
      Segment* far = tracker.getFarthest();
      // This is a single attempt without waiting. If the segment is still dirty afterwards it
      // stays resident, and the client holds one more segment than before.
      flushSeg(*far);
      if (far->state == segWriteFailed)
        far->setDirty();
      else if (!far->isDirty())
        freeSeg(*far);
    } else {
      Segment* below = tracker.getBelow(i);
      Segment* above = tracker.getAbove(i);
      // Only a segment that ends exactly where the gap begins may grow, since another client's
      // segment could lie between. With 0 to 100 and 400 to 500 resident and i = 300, the lower
      // one grows to 400 and the gap closes.
      if (below && below->getNthIndex() == proto.lowIdx) {
        unsigned oldEnd = below->getNthIndex();
        if (below->resize(static_cast<unsigned>(proto.highIdx - below->index), elemSz, true) &&
            readSegment(*below, oldEnd, client)) {
          if (dirty) below->setDirty();
          return below;
        }
        return nullptr;
      }
      if (above && above->index == proto.highIdx) {
        Segment* merged = growFromAbove(*above, static_cast<unsigned>(proto.lowIdx), client);
        if (!merged) {
          errorMsg("%s.getSegment(%d),getAbove failed\n", toString().get(), i);
          return nullptr;
        }
        if (dirty) merged->setDirty();
        return merged;
      }
      // Neither neighbour borders the gap: a segment of its own below.
    }
  }

  // A file-backed miss loads at most one aligned block, whereas a memory-only segment takes the
  // whole gap. In an empty array of 1000 elements with i = 300 that is 256 to 512 against 0 to
  // 1000.
  if (fileBacked) proto.trimToBlock(segSize);
  Segment* seg = allocSeg(proto.size(), static_cast<unsigned>(proto.lowIdx), client, true, false);
  if (!seg) return nullptr;
  insertSeg(*seg);
  if (!readSegment(*seg, seg->index, client)) {
    freeSeg(*seg);   // no segment of unread elements stays resident
    return nullptr;
  }
  // Marked only after the read succeeded, so elements that were never read cannot be written back
  // over the file.
  if (dirty) seg->setDirty();
  return seg;
}

// A memory-only segment from lowIdx up to the end of the client's segment
// just above: initial values, then that segment's elements, whose dirty
// state comes along; the old segment goes, so that no second copy of its
// elements stays resident.
VirtualArrayBase::Segment* VirtualArrayBase::growFromAbove(Segment& above, unsigned lowIdx, FileIoClientRec* client) {
  unsigned k = above.index - lowIdx;
  // Allocated while above is still resident, so the new segment cannot be given the buffer it
  // copies from. For lowIdx 100 and above at 300 to 350, k is 200 and the new segment has 250
  // elements. If this fails, above is unchanged.
  Segment* seg = allocSeg(k + above.size, lowIdx, client, true, false);
  if (!seg) return nullptr;
  initPhys(seg->data, k);
  copyPhys(seg->data + uint64_t(k) * elemSz, above.data, above.size);
  if (above.isDirty()) {
    seg->setDirty();
    above.state = segClean;   // handed over
  }
  // The old segment leaves allocList before the new one enters, because their ranges overlap and
  // insertSeg checks for that under diagnostics.
  freeSeg(above);
  insertSeg(*seg);
  return seg;
}

// Falls back to the spare element, so callers can use the pointer without a null check. What they
// write there reaches neither a segment nor the file.
unsigned char* VirtualArrayBase::getElemLokd(unsigned i, bool dirty, FileIoClientRec* client) {
  Segment* seg = getSegmentLokd(i, dirty, client);
  unsigned char* p = seg ? seg->getElem(i, elemSz, 1) : nullptr;
  return p ? p : allocSpare(i);
}

unsigned char* VirtualArrayBase::allocSpare(unsigned i) {
  // The warning appears once per array, but the spare is zeroed on every call so that values
  // written to it earlier do not show up. All missing elements share this one buffer.
  if (!spareWarned) {
    warningMsg("%s: %db cell[%d] of %d missing: %s\n", toString().get(), elemSz, i, count, phys->toString().get());
    spareWarned = true;
  }
  if (!spare.get()) spare = new unsigned char[elemSz];
  memset(spare.get(), 0, elemSz);
  return spare.get();
}

// The pointer leads into a segment's buffer and the lock ends with the call. A later lookup may
// evict or grow that segment, so the pointer is good only until then; the overload with out copies
// under the lock.
unsigned char* VirtualArrayBase::getElem(unsigned int i, bool dirty, FileIoClientRec* client) {
  Lock lock(mutex);
  return getElemLokd(i, dirty, client);
}

unsigned char* VirtualArrayBase::getElem(unsigned int i, unsigned char* out, bool dirty, FileIoClientRec* client) {
  Lock lock(mutex);
  copyElem(out, getElemLokd(i, dirty, client), elemSz);
  return out;
}

unsigned VirtualArrayBase::getElems(unsigned first, unsigned n, unsigned char* out, FileIoClientRec* client) {
  Lock lock(mutex);
  unsigned done = 0;
  // Each pass serves what one segment holds. For 100 elements from 200 with segments of 256, the
  // first pass takes 56 and the second 44. A failure ends the loop, and the count returned tells
  // how much of out is valid.
  while (done < n) {
    unsigned const i = first + done;
    if (i < first) break;   // past the largest index
    Segment* seg = getSegmentLokd(i, false, client);
    if (!seg || !seg->contains(i)) break;
    unsigned const held = seg->getNthIndex() - i;
    unsigned const take = held < n - done ? held : n - done;
    unsigned char* p = seg->getElem(i, elemSz, take);
    if (!p) break;
    // Counted as that many single reads.
    seg->useCount += take - 1;
    memcpy(out + static_cast<size_t>(done) * elemSz, p, static_cast<size_t>(take) * elemSz);
    done += take;
  }
  return done;
}

bool VirtualArrayBase::setElem(unsigned int i, unsigned char const* in, FileIoClientRec* client) {
  Lock lock(mutex);
  // Marking dirty before the element is written is sound because the lock is held until the copy
  // is done, so no flush can run in between.
  Segment* seg = getSegmentLokd(i, true, client);
  unsigned char* p = seg ? seg->getElem(i, elemSz, 1) : nullptr;
  if (!p) {
    // Called only for its warning here: the value is dropped and the caller learns it from the
    // false result.
    allocSpare(i);
    return false;
  }
  copyElem(p, in, elemSz);
  return true;
}

// ---- Allocating and releasing segments -----------------------------------------------------

VirtualArrayBase::Segment* VirtualArrayBase::allocSeg(unsigned n, unsigned first, FileIoClientRec* client,
                                                      bool zeroFill, bool temporary) {
  // The segment returned is on neither list. The caller must pass a lasting one to insertSeg and
  // hand a temporary one to freeSeg after use.
  Segment* seg = nullptr;
  bool reclaimed = false;
  if (!temporary) {
    for (Segment* s = freeList.getHeadClient(); s; s = s->node.getNextClient()) {
      if (s->canReclaimUse(first, client)) {
        seg = s;
        reclaimed = true;
        break;
      }
    }
  }
  if (!seg) seg = freeList.getHeadClient();
  if (seg) {
    freeList.isolate(seg->node);
  } else {
    // Small requests still get room for segSize elements, so 10 elements yield a capacity of 256
    // by default and the segment can later grow in place.
    seg = new (std::nothrow) Segment(n > segSize ? n : segSize, elemSz, client, temporary);
    if (!seg || !seg->data) {
      errorMsg("%s: can't allocate a segment of %u elements\n", toString().get(), n);
      delete seg;
      return nullptr;
    }
  }
  uintptr_t oldAgent = reinterpret_cast<uintptr_t>(seg->agent);
  seg->reset(first, client, temporary);
  // A reused segment may be too small and need a new buffer. If that fails, it goes back to
  // freeList so that it is not lost.
  if (!seg->resize(n, elemSz, zeroFill)) {
    freeList.append(seg->node);
    return nullptr;
  }
  if (virtualArrayDbg.on(vaDbgAlloc)) {
    FormatStr oag;
    if (reclaimed) oag.format(",oag=%p", reinterpret_cast<void*>(oldAgent));
    debugMsg("%s.alloc(%s%s),phys=%d\n", toString().get(), seg->toString().get(), oag.get(), segSize);
  }
  return seg;
}

void VirtualArrayBase::insertSeg(Segment& seg) {
  Segment* after = nullptr;
  // Keeps allocList sorted by index by inserting before the first segment that starts higher. The
  // overlap check below depends on this, as it compares only adjacent segments.
  for (Segment* s = allocList.getHeadClient(); s; s = s->node.getNextClient()) {
    if (s->index > seg.index) {
      after = s;
      break;
    }
  }
  if (after)
    allocList.insert(seg.node, after->node);
  else
    allocList.append(seg.node);
  if (virtualArrayDbg.on(vaDbgDiagnostics)) {
    for (Segment* s = allocList.getHeadClient(); s; s = s->node.getNextClient()) {
      Segment* n = s->node.getNextClient();
      if (n && n->index < s->getNthIndex())
        errorMsg("%s overlap: {%s} and {%s}\n", phys->getName().get(), s->toString().get(), n->toString().get());
    }
  }
  stats.segCount = allocList.size();
  if (stats.segCount > stats.segHiwat) stats.segHiwat = stats.segCount;
}

// Keeps the segment and its buffer for reuse, and writes nothing: the caller must have flushed or
// handed over its elements.
void VirtualArrayBase::freeSeg(Segment& seg) {
  if (!seg.temporary && seg.isLowUsage()) {
    ++stats.lowUseFrees;
    if (stats.lowUseFrees >= stats.thrashAt && virtualArrayDbg.on(vaDbgThrash)) {
      stats.thrashAt = 2 * stats.thrashAt + 1;
      thrashClamp().debug("%s: %d low use seg: %s; thrash?\n", toString().get(), stats.lowUseFrees,
                          seg.toString().get());
    }
  }
  if (!seg.isGood())
    errorMsg("%s.free(%s)\n", toString().get(), seg.toString().get());
  else if (virtualArrayDbg.on(vaDbgAlloc))
    debugMsg("%s.free(%s)\n", toString().get(), seg.toString().get());
  // A temporary segment was never put on allocList, so there is nothing to unlink.
  if (seg.temporary) {
    freeList.insert(seg.node);
  } else {
    allocList.isolate(seg.node);
    freeList.append(seg.node);
  }
  stats.segCount = allocList.size();
}

// ---- Reading and writing segments -------------------------------------------------------------

bool VirtualArrayBase::readSegment(Segment& seg, unsigned j, FileIoClientRec* client) {
  // Covers only the elements from j to the end, 212 of them for index 256, size 256 and j = 300.
  // The ones before j are already in memory form, possibly changed, and must be neither read nor
  // converted again.
  unsigned n = seg.index + seg.size - j;
  if (n == 0) return true;
  unsigned char* p = seg.getElem(j, elemSz, n);
  if (!p) return false;
  if (phys->isVirtual()) {
    // A short read leaves the zero fill behind what came.
    if (phys->read(p, j, n, client) < 0) return false;
    ioPrep(p, p, n, ioPrepAfterRead);
    if (virtualArrayDbg.on(vaDbgPagingActivity)) debugMsg("pagein: %s\n", phys->toString(seg, j, n).get());
    ++stats.pageIns;
  } else {
    initPhys(p, n);
  }
  return true;
}

VirtualBase::WriteResult VirtualArrayBase::flushSeg(Segment& seg) {
  if (!seg.unwritten() || seg.size == 0) return writeDone;
  // Reporting failure and not a blocked write also keeps a waiting flushLokd from retrying what
  // can never be written.
  if (!phys->isVirtual()) return writeFailed;   // memory-only: it stays dirty
  unsigned char* p = seg.getData(seg.size);
  if (!p) return writeFailed;
  WriteResult result;
  if (ioPrepKnown == ioPrepUsed || (ioPrepKnown == ioPrepUnknown && hasIoPrep())) {
    // The conversion goes into a temporary segment, because clients go on using the resident
    // elements in their memory form. It needs no zero fill, as ioPrep is given the full size to
    // write.
    Segment* tmp = allocSeg(seg.size, seg.index, seg.agent, false, true);
    unsigned char* buf = tmp ? tmp->getData(seg.size) : nullptr;
    if (buf) {
      ioPrep(p, buf, seg.size, ioPrepBeforeWrite);
      result = phys->tryWriteSeg(*tmp, seg);
    } else {
      seg.setState(writeFailed);
      if (virtualArrayDbg.on(vaDbgPagingActivity)) debugMsg("pageout(buf=0): %s\n", phys->toString(seg).get());
      result = writeFailed;
    }
    if (tmp) freeSeg(*tmp);
  } else {
    result = phys->tryWriteSeg(seg, seg);
  }
  // Counts attempts, so failed and blocked writes are included.
  ++stats.pageOuts;
  return result;
}

VirtualBase::WriteResult VirtualArrayBase::flush(bool wait) {
  Lock lock(mutex);
  return flushLokd(nullptr, wait);
}

VirtualBase::WriteResult VirtualArrayBase::flushLokd(FileIoClientRec* client, bool wait) {
  Clock timer(true);
  for (;;) {
    // Each pass starts afresh, so a segment that was blocked earlier no longer counts once it is
    // written.
    WriteResult result = writeDone;
    for (Segment* seg = allocList.getHeadClient(); seg; seg = seg->node.getNextClient())
      if (!client || seg->agent == client) result = degrade(result, flushSeg(*seg));
    // Only a blocked write is worth another pass; success and failure both return at once, even
    // when the caller asked to wait.
    if (!wait || result != writeBlocked) return result;
    if (timer.check(Clock::Milliseconds) > kFlushWaitMs) {
      errorMsg("VA::flushLokd(%p, true), timed out on blocked write\n", static_cast<void*>(client));
      errorMsg("  %s,free=%d,alloc=%d\n", toString().get(), freeList.size(), allocList.size());
      if (!allocList.empty()) errorMsg("    segAlloc:\n");
      unsigned k = 0;
      for (Segment* seg = allocList.getHeadClient(); seg; seg = seg->node.getNextClient())
        errorMsg("      seg[%d]: %s\n", k++, seg->toString().get());
      errorMsg("    map: %s\n", phys->toString().get());
      return writeFailed;
    }
    if (virtualArrayDbg.on(vaDbgDelayCopies)) Migrator::getMigrator()->postDebugBlocked();
    // The caller's lock stays held during the pause, so other locked calls on this array wait
    // until the flush finishes or passes its 5000 ms limit.
    waitMsec(1);
  }
}

// ---- Size, mapping, backing file -------------------------------------------------------------

void VirtualArrayBase::invalidate(unsigned n) {
  for (Segment* seg = allocList.getHeadClient(); seg;) {
    Segment* next = seg->node.getNextClient();
    if (seg->index >= n) {
      flushSeg(*seg);
      freeSeg(*seg);
    } else if (seg->contains(n)) {
      flushSeg(*seg);
      seg->resize(n - seg->index, elemSz, false);
    }
    seg = next;
  }
}

bool VirtualArrayBase::setVirtualSize(unsigned int n) {
  Lock lock(mutex);
  AutoPtr<char> before = virtualArrayDbg.on(vaDbgChanges) ? phys->toString() : AutoPtr<char>();
  // Shrinking must clear the segments before phys is resized. Growing needs no such step, since
  // lookups take the new upper bound from count.
  if (n < count) invalidate(n);
  // At the same size the map keeps its mappings: an empty one at the end
  // is where a move that is under way puts the table.
  if (n != count) phys->resize(n);
  count = n;
  if (before.get()) debugMsg("%s.resize(%d): %s\n", before.get(), n, phys->toString().get());
  return true;
}

bool VirtualArrayBase::mapIndex(unsigned int index, unsigned long long offset) {
  Lock lock(mutex);
  // index equal to count is allowed and maps zero elements at the end of the array.
  if (index > count) {
    errorMsg("VirtualArrayBase::mapIndex(%d,%lld), but size=%d\n", index, static_cast<long long>(offset), count);
    return false;
  }
  // Dirty elements are offered to the file at their old offsets before the map changes. This is
  // one pass without waiting, and its result does not stop the mapping.
  if (phys->isVirtual()) flushLokd(nullptr, false);
  phys->mapIndex(index, count - index, offset);
  if (virtualArrayDbg.on(vaDbgChanges))
    debugMsg("%s.mapi(%d,%lld): %s\n", toString().get(), index, static_cast<long long>(offset),
             phys->toString().get());
  return true;
}

bool VirtualArrayBase::setBackingStore(AutoRefPtr<BasicFileIO> fp, FileIoClientRec* client) {
  Lock lock(mutex);
  if (virtualArrayDbg.on(vaDbgChanges))
    debugMsg("%s.VAB(%p).setFile(%p)\n", toString().get(), static_cast<void*>(this), static_cast<void*>(fp.get()));
  // Comes before setFp, so that the client's changes go to the file they were made against.
  flushLokd(client, false);
  bool ok = phys->setFp(fp, client);
  // Applies only to a file that is not writable, and only while the normal size is still in use.
  // Existing segments keep their size, and nothing here sets the smaller size again.
  if (ok && fp.get() && segSize == kSegSize && !fp->writable() && virtualArrayDbg.on(vaDbgForceLargeReads))
    segSize = kLargeSegSize;
  return ok;
}

void VirtualArrayBase::setClean() {
  Lock lock(mutex);
  bool fileBacked = phys->isVirtual();
  for (Segment* seg = allocList.getHeadClient(); seg; seg = seg->node.getNextClient()) seg->forceClean(fileBacked);
}

// ---- VirtualUnalignedArray ----------------------------------------------------------------------

unsigned VirtualUnalignedArray::copyPhysOut(unsigned char* dst, unsigned int first, unsigned int n,
                                             FileIoClientRec* client) {
  Lock lock(mutex);
  if (first >= count) return 0;
  // Written as a subtraction because first + n could wrap; the check above guarantees that count -
  // first is at least 1.
  if (n > count - first) n = count - first;
  unsigned done = 0;
  while (done < n) {
    unsigned i = first + done;
    Segment* seg = getSegmentLokd(i, false, client);
    if (!seg) break;
    // The segment contains i, so take is at least 1 and each pass advances. Twenty elements from
    // 250 across segments of 256 are copied as 6 and then 14.
    unsigned take = seg->getNthIndex() - i;
    if (take > n - done) take = n - done;
    unsigned char* p = seg->getElem(i, elemSz, take);
    if (!p) break;
    copyPhys(dst + uint64_t(done) * elemSz, p, take);
    done += take;
  }
  return done;
}
