// The composition-offset table: format, paging, capacity, the disk
// iterator, checkpoints and seeds.
#include "quicktime/qtframes/qtcomptime.h"

#include <atomic>
#include <cassert>

#include "foundation/fixedpoint.h"
#include "foundation/formatstr.h"
#include "quicktime/qtframes/qtcompshift.h"
#include "quicktime/qttables/qtsampledepend.h"
#include "quicktime/qttables/qtsampletime.h"

namespace qtcomptime_detail {

// Keeps the runs of a "ctts" atom and finds samples in them. Decoding fills a small table from the
// buffer and maps a large one onto the file, and encoding writes the runs back only while they are
// in memory. A disk iterator steps through the runs by sample; its states become checkpoints, from
// which seeds are copied and to which they are restored. Cached runs are tied to the table's write
// counter, so code that changes runs has to raise it.
uint32_t const cttsMax32 = 0xFFFFFFFFu;

}  // namespace qtcomptime_detail

using namespace qtcomptime_detail;

// ---- Records ----

AutoPtr<char> QtAtomCompTime::Sparse::toString() const {
  // The field names lead the first text only: later ones are read against it.
  static std::atomic<bool> named{false};
  // The exchange returns the old value, so exactly one call prints the names, even with several
  // threads.
  char const* prefix = named.exchange(true) ? "" : "{diskIdx,count,sample,anchor}=";
  return FormatStr("%s{%d,%d,%d,%d}", prefix, static_cast<int>(diskIdx), static_cast<int>(count),
                   static_cast<int>(sample), static_cast<int>(anchor))
      .releaseString();
}

AutoPtr<char> QtAtomCompTime::Sample::toString() const {
  return FormatStr("p=%c%d,a=%d,d=%s%d", sampleCodingType(type), static_cast<int>(frame), static_cast<int>(anchor),
                   displayOffset >= 0 ? "+" : "", static_cast<int>(displayOffset))
      .releaseString();
}

// ---- The atom ----

unsigned QtAtomCompTime::ioPrep(unsigned char const* src, unsigned char* dst, unsigned n, VirtualBase::IoPrepType t) {
  // An entry is two 32-bit words, so twice n words are converted, while the result counts entries.
  BaseQtAtom::ioPrepUint32(src, dst, 2 * n, t);
  return n;
}

QtAtomCompTime::QtAtomCompTime(BaseQtAtom const* parent)
    : BaseQtAtom(qtFourCC("ctts"), parent, headerBytes), m_diskTable("ctts", &QtAtomCompTime::ioPrep),
      m_diskIter(this, 0, nullptr), m_cttsCache(*this) {
  m_diskTable.attach(*this);
  resetSize();
}

QtAtomCompTime::~QtAtomCompTime() = default;

void QtAtomCompTime::checkLock() const { assert(!m_objLock || m_objLock->isLockedTask()); }

bool QtAtomCompTime::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  // Cleared first, so that a table rejected below is left with no entries.
  m_numEntries = 0;
  if (getSize() >= headerBytes && buf.nOccupied() >= 8) {
    m_vf.decode(buf);
    uint32_t n = decodeUint32(buf);
    unsigned long long space = getSize() - headerBytes;
    // Computed in 64 bits: with n = 0x20000000 a 32-bit product would wrap to 0 and pass.
    if (8ull * n <= space) {
      // The capacity comes from the atom's size, not from the count: 96 bytes leave 80 after the
      // header, which is room for 10 runs even if n is 6. The other 4 are headroom for later runs.
      unsigned long long cap = space / 8;
      if (cap > cttsMax32) cap = cttsMax32;
      m_numEntries = n;
      VirtualArray<DiskEntry>& a = m_diskTable.array();
      a.setVirtualSize(static_cast<unsigned>(cap));
      // A table beyond the memory limit is not read from the buffer; its entries are mapped to the
      // file, starting right after the 16 header bytes.
      if (cap > QtPagedTable<DiskEntry>::memoryEntries) {
        logIfFalse(setBackingStore(a), "decode", "quicktimeutil", 5402);
        a.mapIndex(0, getFileOffset() + headerBytes);
        (void)m_diskTable.get(0, nullptr);
        m_diskTable.asDecoded(*this);
      } else {
        for (unsigned i = 0; i < n && buf.nOccupied() >= 8; ++i) {
          DiskEntry e;
          e.count = decodeUint32(buf);
          e.offset = decodeUint32(buf);
          m_diskTable.set(i, e);
        }
        a.setClean();
      }
    }
  } else {
    ok = false;
  }
  // Forgets what was derived from earlier runs: the absolute lookup holds no sample now, and the
  // raised counter makes runs cached by iterators stale.
  m_absAry.first = cttsMax32;
  ++m_runWrites;
  unsigned long long rest = bytesLeft(buf);
  if (rest) buf.removeInput(rest);
  if (quicktimeDbg.on(qtDbgAtomErrors) && m_numEntries > 1 && getRun(m_numEntries - 1, nullptr).count == 0) {
    unsigned looked = 0, zero = 0;
    for (unsigned i = m_numEntries; i > 0 && looked < 256; --i, ++looked)
      if (getRun(i - 1, nullptr).count == 0) ++zero;
    AutoPtr<char> text = toString();
    debugMsg("%s %s[%d]: last %d of %d zero\n", getMoviePath(), text.get(), m_numEntries, zero, looked);
  }
  return ok;
}

bool QtAtomCompTime::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf, getId());
  m_vf.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_numEntries));
  // The runs of a paged table are not put in the buffer, which then holds only the 16 bytes that
  // getEncodeSize announces.
  if (m_diskTable.isPaged()) return false;
  for (unsigned i = 0; i < m_numEntries; ++i) {
    DiskEntry e = getRun(i, nullptr);
    BaseQtAtom::encode(buf, static_cast<unsigned>(e.count));
    BaseQtAtom::encode(buf, static_cast<unsigned>(e.offset));
  }
  // The headroom belongs to the atom's size and is written too: capacity 10 with 6 runs adds 32
  // bytes.
  if (getCapacity() > m_numEntries) buf.append(8 * (getCapacity() - m_numEntries), true);
  m_diskTable.array().setClean();
  return true;
}

unsigned QtAtomCompTime::getEncodeSize() const {
  if (m_diskTable.isPaged()) return headerBytes;
  return getSize() > cttsMax32 ? cttsMax32 : static_cast<unsigned>(getSize());
}

void QtAtomCompTime::closeVirtualTable(FileIoClientRec* client) const {
  frameSetCache().releaseAgent(client);
  m_diskTable.close(client);
}

void QtAtomCompTime::setSizeAndOffset(QtTreeSize const& t) const {
  if (t.offset != getFileOffset() && quicktimeDbg.on(qtDbgResize1) && !m_diskTable.isPaged()) {
    AutoPtr<char> path = getAtomPath();
    debugMsg("%s::set(%lldb@%lld)\n", path.get(), t.size, t.offset);
  }
  // Must precede the base call: until then the atom still reports its old offset, while the new
  // one is passed along.
  m_diskTable.move(*this, t.offset, m_numEntries, headerBytes);
  BaseQtAtom::setSizeAndOffset(t);
}

void QtAtomCompTime::fitToEntries() const {
  if (getCapacity() != m_numEntries)
    m_diskTable.setCapacity(*this, m_numEntries, headerBytes, false, "fitToEntries", __LINE__);
}

// Estimates how many runs that many samples will need, from the runs per sample so far. 400 runs
// over 1000 samples give a rate of 0.4, so 10000 samples reserve about 4000 runs. A rate between
// 1/2 and 2/3, or one drawn from at most 100 samples, is replaced by 2/3.
void QtAtomCompTime::setCapacity(unsigned long long samples) const {
  if (samples > cttsMax32) samples = cttsMax32;
  unsigned long long runs;
  if (m_numEntries) {
    // About 2/3 of a run per sample for short and long-GOP tracks.
    static FixedPoint<16u> const longGopRate0 = FixedPoint<16u>(1) / 2;
    static FixedPoint<16u> const longGopRate1 = FixedPoint<16u>(2) / 3;
    // The sum is made in 64 bits, so the largest sample number cannot wrap the divisor to 0.
    FixedPoint<16u> r = FixedPoint<16u>(m_numEntries) / (static_cast<unsigned long long>(m_lastSample) + 1);
    if (m_lastSample <= 99 || (r > longGopRate0 && r < longGopRate1)) r = longGopRate1;
    runs = (r * FixedPoint<16u>(samples)).round().uint64Value();
  } else {
    // Without runs there is no rate to go by, so the worst case of one run per sample is assumed.
    runs = samples;
  }
  if (runs > cttsMax32) runs = cttsMax32;
  // This method never shrinks the table; fitToEntries does that.
  if (runs < getCapacity()) runs = getCapacity();
  if (quicktimeDbg.on(qtDbgResize1)) {
    AutoPtr<char> path = getAtomPath();
    debugMsg("%s::setCap(%lld)-->%d entries @cap=%d, head=%d, n=%d\n", path.get(), samples, static_cast<int>(runs),
             getCapacity(), getHeadroom(), m_numEntries);
  }
  m_diskTable.setCapacity(*this, static_cast<unsigned>(runs), headerBytes, false, "setCapacity", 5458);
}

void QtAtomCompTime::reserveRuns(unsigned long long runs) const {
  if (runs > cttsMax32) runs = cttsMax32;
  if (runs <= getCapacity()) return;
  m_diskTable.setCapacity(*this, static_cast<unsigned>(runs), headerBytes, false, "reserveRuns", __LINE__);
}

bool QtAtomCompTime::makePaged() const {
  // True also covers a table small enough to stay in memory and one already paged; neither needs
  // work.
  if (getCapacity() <= QtPagedTable<DiskEntry>::memoryEntries || m_diskTable.isPaged()) return true;
  VirtualArray<DiskEntry>& a = m_diskTable.array();
  a.mapIndex(0, getFileOffset() + headerBytes);
  return logIfFalse(setBackingStore(a), "makePaged", "quicktimeutil", 5470);
}

// ---- Neighbours ----

// The first atom of that FourCC beside this one; a walk of the few atoms of
// an "stbl", repeated while none is there (the atom may be added later).
template <class A> A const* QtAtomCompTime::neighbour(QtAtomIdType id, A const*& cached) const {
  // The search ends at the first atom with the FourCC. If that is of another class the cast gives
  // null, and the next call searches again.
  for (BaseQtAtom const* a = getParent() ? getParent()->getChild() : nullptr; a; a = a->getSibling())
    if (a->getId() == id) return cached = dynamic_cast<A const*>(a);
  return nullptr;
}

QtAtomSampleSync const* QtAtomCompTime::getStssSlow() const { return neighbour(qtFourCC("stss"), m_stss); }
QtAtomSampleSync const* QtAtomCompTime::getStpsSlow() const { return neighbour(qtFourCC("stps"), m_stps); }
QtAtomCompShift const* QtAtomCompTime::getCslgSlow() const { return neighbour(qtFourCC("cslg"), m_cslg); }
QtAtomSampleDepend const* QtAtomCompTime::getSdtpSlow() const { return neighbour(qtFourCC("sdtp"), m_sdtp); }
unsigned QtAtomCompTime::getTicksPerSampleSlow() const {
  QtAtomSampleTime const* stts =
      getParent() ? dynamic_cast<QtAtomSampleTime const*>(getParent()->findAtom("stts")) : nullptr;
  unsigned t = stts ? stts->getTicksPerSample() : 0;
  if (stts && t) m_ticksPerSample = t;
  // The fallback of 1 is not cached, so a time table that is added or filled later is still picked
  // up.
  return t ? t : 1;
}
uint32_t QtAtomCompTime::getShift() const {
  QtAtomCompShift const* cslg = getCslg();
  return cslg ? cslg->getShift() : 0;
}

bool QtAtomCompTime::badDiskEntry(unsigned idx, DiskEntry& entry) const {
  // Reports an entry only if it lies below those reported before: bad entries 50, 60 and 40 give
  // messages for 50 and 40. The caller's copy becomes one sample of offset 0, so that a walk over
  // it still advances.
  if (idx < m_badEntryIdx) {
    m_badEntryIdx = idx;
    AutoPtr<char> text = toString();
    errorMsg("ctts[%d of %d].cnt=0,%s\n", static_cast<int>(idx), static_cast<int>(m_numEntries) - 1, text.get());
  }
  entry.set(1, 0);
  return false;
}

// ---- Disk iterator ----

QtAtomCompTime::DiskEntry QtAtomCompTime::DiskIterator::run(uint32_t i) const {
  // The low two bits of the index choose the slot, so four neighbouring runs fit at once, which
  // suits short steps back and forth. A slot counts only if both index and write counter match.
  CachedRun& c = m_cache[i & 3];
  if (c.idx != i || c.generation != m_table->runWrites()) {
    c.run = m_table->getRun(i, m_client);
    c.idx = i;
    c.generation = m_table->runWrites();
  }
  return c.run;
}

// The position is one-based within its run: with runs of 3 and 1 samples, sample 2 is position 3
// of run 0 and sample 3 is position 1 of run 1. A run with count 0 is unwritten and ends the walk.
bool QtAtomCompTime::DiskIterator::operator++(int) {
  unsigned cap = m_table->getCapacity();
  if (diskIdx >= cap) return false;
  DiskEntry e = run(diskIdx);
  if (e.count == 0) return false;
  pending = Sparse();
  if (pos < e.count) {
    ++pos;
    ++sample;
    return true;
  }
  if (pos > e.count) {
    // The run was cut after this iterator passed (the writer splits its
    // last run): the sample it stands on is really the first of the next
    // run, and the step goes on from there.
    ++diskIdx;
    pos = 1;
    // The step leaves this sample before the caller can record it, so its corrected state is kept
    // in pending, which getSparse returns first.
    if (onSparse()) pending = Sparse(diskIdx, 1, sample, static_cast<int32_t>(getAnchor()));
    if (diskIdx >= cap) return false;
    e = run(diskIdx);
    if (e.count == 0) return false;
    if (pos < e.count) {
      ++pos;
      ++sample;
      return true;
    }
  }
  if (diskIdx + 1 < cap) {
    pos = 1;
    ++diskIdx;
    ++sample;
    return run(diskIdx).count != 0;
  }
  return false;
}

void QtAtomCompTime::DiskIterator::seek(Sparse const& s) {
  diskIdx = s.diskIdx;
  pos = s.count ? s.count : 1;
  sample = s.sample;
  pending = Sparse();
  unsigned cap = m_table->getCapacity();
  // A stored position past the end of its run is carried into the following ones: position 10 in a
  // run since cut to 4 becomes position 6 of the next. At most 8 runs are crossed.
  for (unsigned moves = 0; diskIdx < cap && moves < 8; ++moves) {
    DiskEntry e = run(diskIdx);
    if (e.count == 0 || pos <= e.count) break;
    pos -= e.count;
    ++diskIdx;
  }
}

bool QtAtomCompTime::DiskIterator::skipTowards(uint32_t target) {
  if (diskIdx < m_table->getCapacity() && target > sample) {
    DiskEntry e = run(diskIdx);
    if (e.count != 0 && pos < e.count) {
      // Never past the next multiple of 256, where a checkpoint is due.
      unsigned long long k = e.count - pos;
      // The jump is the least of three distances: to the run's end, to the target and to the next
      // checkpoint. From sample 250 towards 600 with 400 left in the run it is 6 and lands on 256.
      if (k > target - sample) k = target - sample;
      unsigned long long toCheckpoint = 256 - (sample & 0xFF);
      if (k > toCheckpoint) k = toCheckpoint;
      pos += static_cast<uint32_t>(k);
      sample += static_cast<uint32_t>(k);
      pending = Sparse();
      return true;
    }
  }
  return (*this)++;
}

QtAtomCompTime::Sparse QtAtomCompTime::DiskIterator::getSparse() const {
  if (pending.isValid()) return pending;
  return Sparse(diskIdx, pos, sample, static_cast<int32_t>(getAnchor()));
}

// Gives the distance back to the sample this one depends on. Runs whose offset plus shift is 0,
// modulo 2^32, are taken as B-frames. With shift 0 and runs {1,1024},{2,0},{1,1024}, sample 2 is
// at position 2 of its run and gets 2, while sample 3 adds the B-run to its own position and gets
// 3; both lead to sample 0.
uint32_t QtAtomCompTime::DiskIterator::getDependOff() const {
  if (diskIdx >= m_table->getCapacity()) return 1;
  DiskEntry e = run(diskIdx);
  if (e.count > 1 && pos > 1 && e.offset + compShift != 0) return 1;
  // The anchor lies behind the B-frame runs before this one. Writers merge
  // the B-frames of a group into one run; a table that does not is walked
  // back only so far, so that a damaged one costs no more than a few runs.
  unsigned long long d = pos;
  uint32_t const lowest = diskIdx > maxBackRuns ? diskIdx - maxBackRuns : 0;
  for (uint32_t i = diskIdx; i > lowest; --i) {
    DiskEntry r = run(i - 1);
    if (r.offset + compShift != 0) break;
    d += r.count;
  }
  // Limited to the sample number, so that the first samples do not reach back before the start.
  return d > sample ? sample : static_cast<uint32_t>(d);
}

uint32_t QtAtomCompTime::DiskIterator::getAnchor() const {
  uint32_t d = getDependOff();
  // The limit is repeated because a position past the capacity reports a distance of 1 even at
  // sample 0.
  return sample - (d < sample ? d : sample);
}

// ---- Checkpoints ----

void QtAtomCompTime::SparseArray::update(DiskIterator const& it) {
  // A pending state fits this index as well: it may describe sample 256 while the iterator stands
  // on 257, and both give 1. Slots skipped by the resize stay empty.
  unsigned k = it.getSparseIdx();
  if (k >= size()) resize(static_cast<size_t>(k) + 1);
  (*this)[k] = it.getSparse();
}

QtAtomCompTime::Sparse const* QtAtomCompTime::SparseArray::below(unsigned k) const {
  if (empty()) return nullptr;
  // One past the first candidate, so the loop can count down to 0 unsigned; an index beyond the
  // end starts at the last checkpoint.
  size_t i = k < size() ? k + 1 : size();
  for (; i > 0; --i)
    if ((*this)[i - 1].isValid()) return &(*this)[i - 1];
  return nullptr;
}

// ---- Seeds ----

QtAtomCompTime::SparseSeed const& QtAtomCompTime::getSeed(unsigned samples) const {
  SparseSeed& seed = m_sparseSeed;
  // One entry per 16384 samples plus the one for sample 0: 40000 samples need 3.
  if (samples) seed.setSize((samples >> 14) + 1);
  unsigned const step = SparseSeed::defaultInterval >> 8;
  // Rounds up, since checkpoint 0 counts as well: 65 checkpoints yield entries for checkpoints 0
  // and 64.
  unsigned have = static_cast<unsigned>((m_sparseArray.size() + step - 1) / step);
  if (have > 0xFFFF) have = 0xFFFF;
  // A track that grew past the size the seed was made for: the seed grows
  // with it rather than being written past its end.
  if (have > seed.nEntries) {
    SparseSeed kept(seed);
    seed.setSize(have);
    for (unsigned i = 0; i < kept.count && i < kept.nEntries; ++i) seed.entries[i] = kept.entries[i];
  }
  unsigned zeros = 0, copied = 0;
  for (unsigned i = 0; i < have && i < seed.nEntries; ++i, ++copied) {
    seed.entries[i] = m_sparseArray[static_cast<size_t>(i) * step];
    if (!seed.entries[i].isValid()) ++zeros;
  }
  seed.count = static_cast<uint16_t>(copied);
  seed.interval = SparseSeed::defaultInterval;
  if (zeros) warningMsg("Warning: QtAtomCompTime::SparseSeed has %d zeros\n", zeros);
  return seed;
}

void QtAtomCompTime::setSeed(SparseSeed const& seed) const {
  m_sparseSeed = seed;
  if (!seed.count || !seed.entries) return;
  unsigned step = seed.interval >> 8;
  // An interval under 256 samples gives step 0, which would put all entries on checkpoint 0, so
  // such a seed is not spread.
  if (!step) return;
  unsigned count = seed.count < seed.nEntries ? seed.count : seed.nEntries;
  // The last entry's index plus one: 3 entries at step 64 need 129 checkpoints. Those between stay
  // empty, and below() passes over them to the nearest restored one.
  size_t need = static_cast<size_t>(count - 1) * step + 1;
  if (m_sparseArray.size() < need) m_sparseArray.resize(need);
  for (unsigned i = 0; i < count; ++i) m_sparseArray[static_cast<size_t>(i) * step] = seed.entries[i];
}

// ---- Debug text ----

void QtAtomCompTime::show() const {
  AutoPtr<char> text = toString(m_vf);
  unsigned n = m_numEntries;
  unsigned long long room = getSize() > headerBytes ? (getSize() - headerBytes) / 8 : 0;
  FormatStr line("%s,cap=%d,cnt/off[%d]={", text.get(), static_cast<int>(room), n);
  bool all = quicktimeDbg.on(qtDbgAllSizes);
  int indent = static_cast<int>(numGeneration() * 2 + 2);
  bool bad = false;
  unsigned long long firstSample = 0;
  if (all) line.format("\n%*s0:", indent, "");
  for (unsigned i = 0; i < n; ++i) {
    // The short listing shows the first three runs and the last. The jump skips counts in
    // firstSample, which is printed only in the full listing.
    if (!all && i == 3 && n > 5) {
      line.format(",...");
      i = n - 1;
    }
    DiskEntry e = getRun(i, nullptr);
    if (all && i && i % 8 == 0) {
      line.format(",%s\n%*s[%d]=f%d:", bad ? " <-- bad!!" : "", indent, "", i, static_cast<int>(firstSample));
      bad = false;
    } else if (i) {
      line.format(",");
    }
    if (e.count == 0) bad = true;
    line.format("{%d,%d}", static_cast<int>(e.count), static_cast<int>(e.offset));
    firstSample += e.count;
  }
  infoMsg("%s}%s\n", line.get(), bad ? " <-- bad!!" : "");
}
