// The sync-sample atoms and their key lookup.
#include "quicktime/qtframes/qtsamplesync.h"

#include <cassert>

#include "fileio/basicio.h"
#include "foundation/formatstr.h"
#include "quicktime/qttables/qtsamplesize.h"

namespace qtsamplesync_detail {

uint32_t const syncMax32 = 0xFFFFFFFFu;

bool atomErrors() { return quicktimeDbg.on(qtDbgAtomErrors); }

}  // namespace qtsamplesync_detail

using namespace qtsamplesync_detail;

// ---- Key sets ----

void QtAtomSampleSync::KeySet::setKey(unsigned long long f) {
  // Frames of other units are ignored. The bits grow just to the highest key, so size() 0 means
  // that no key is stored: in the unit that starts at 256, key 300 sets bit 44 and makes size()
  // 45.
  if (!canHold(f)) return;
  unsigned i = static_cast<unsigned>(f - inFrame());
  if (m_bits.size() <= i) m_bits.resize(i + 1);
  m_bits.set(i);
}

void QtAtomSampleSync::KeySet::merge(KeySet const& other) {
  if (other.getUnit() != getUnit()) return;
  if (m_bits.size() < other.m_bits.size()) m_bits.resize(other.m_bits.size());
  m_bits |= other.m_bits;
}

AutoPtr<char> QtAtomSampleSync::KeySet::toString() const {
  FormatStr s("keyset(%p,@unit %d,a=%p,ref=%d)[%u]={%u..%u}", static_cast<void const*>(this),
              static_cast<int>(getUnit()), static_cast<void*>(getAgent()), getRefCount(), m_bits.size(), m_aryIdx0,
              m_aryIdxN);
  return s.releaseString();
}

void QtAtomSampleSync::KeySet::dumpSet() const {
  AutoPtr<char> head = toString();
  FormatStr s("%s={", head.get());
  bool first = true;
  for (unsigned i = 0; i < m_bits.size(); ++i) {
    if (!m_bits.get(i)) continue;
    s.format("%s%u", first ? "" : ",", inFrame() + i);
    first = false;
  }
  debugMsg("%s}\n", s.get());
}

char const* QtAtomSampleSync::SyncArray::getName(QtAtomIdType id) {
  if (id == qtFourCC("stps")) return "stps";
  if (id == qtFourCC("stss")) return "stss";
  return "st?s";
}

// ---- Key iterator ----

bool QtAtomSampleSync::KeyIterator::seek(int i) {
  // An index outside the table is clamped and reported as false: with 10 entries seek(12) goes to
  // 9, and an empty table gives 0. Fetched keys are dropped just when the index changes, so a seek
  // to the same entry costs no new read.
  int n = static_cast<int>(m_table.m_activeSize);
  bool inside = true;
  int to = i;
  if (i < 0 || n <= 0) {
    to = 0;
    inside = false;
  } else if (i >= n) {
    to = n - 1;
    inside = false;
  }
  if (m_hist) m_hist->push_back(to);
  if (to != m_index) {
    m_index = to;
    m_flags = 0;
  }
  return inside;
}

bool QtAtomSampleSync::KeyIterator::fetchSlow(KeyIndex k) {
  long long at = static_cast<long long>(m_index) + k;
  if (at < 0 || at >= static_cast<long long>(m_table.m_activeSize)) return false;
  uint32_t v = m_table.get(static_cast<unsigned>(at), m_client);
  // Keys ascend from zero, so a zero past entry 0 is an unfilled entry and ends the table for the
  // iterator.
  if (v == 0 && at != 0) return false;
  m_key[k] = v;
  m_flags |= k == Key0 ? HaveKey0 : HaveKey1;
  if (k == Key0 && !valid()) {
    m_frame = v;
    m_flags |= Valid;
  }
  return true;
}

// Accepts f from the key at the index up to, but not including, the next one; the last bracket has
// no upper end. With keys 0 and 30, index 0 takes 12 and refuses 30, which belongs to index 1.
bool QtAtomSampleSync::KeyIterator::setInBounds(unsigned long long f) {
  if (!fetch(Key0) || m_key[0] > f) return false;
  if (m_key[0] == f || !fetch(Key1) || m_key[1] > f) {
    m_frame = static_cast<uint32_t>(f);
    m_flags |= Valid;
    return true;
  }
  return false;
}

uint32_t QtAtomSampleSync::KeyIterator::frame() {
  if (valid()) return m_frame;
  return fetch(Key0) ? m_key[0] : 0;
}

uint32_t QtAtomSampleSync::KeyIterator::frame1() { return fetch(Key1) ? m_key[1] : 0; }

// Moves one frame, not one key. On reaching the next key the bracket shifts up and reuses the
// value already read: with keys 0 and 3, frame 2 becomes 3 at index 1. Without a next key Valid is
// cleared and the frame stays, which ends the walk in getKeySet().
uint32_t QtAtomSampleSync::KeyIterator::operator++() {
  if (fetch(Key0) && fetch(Key1)) {
    ++m_frame;
    if (m_frame >= m_key[1]) {
      m_frame = m_key[1];
      m_key[0] = m_key[1];
      ++m_index;
      m_flags = (m_flags & ~uint32_t(HaveKey1)) | HaveKey0 | Valid;
    }
  } else {
    m_flags &= ~uint32_t(Valid);
  }
  return m_frame;
}

// Steps back a whole key, unlike operator++. Both flag assignments clear Valid, so the fetch sets
// the frame to the key arrived at; at index 0 nothing moves.
uint32_t QtAtomSampleSync::KeyIterator::operator--() {
  if (m_index == 0) return m_frame;
  --m_index;
  if (is(HaveKey0)) {
    m_key[1] = m_key[0];
    m_flags = HaveKey1;
  } else {
    m_flags = 0;
  }
  fetch(Key0);
  return m_frame;
}

// ---- The atom ----

QtAtomSampleSync::QtAtomSampleSync(BaseQtAtom const* parent, bool oneBased, QtAtomIdType id)
    : BaseQtAtom(id, parent, headerBytes), m_base(oneBased ? 1 : 0) {
  m_sync.setName(id);
  m_sync.attach(*this);
  chooseHook();
  resetSize();
}

// Follows m_base, so it must run again when decode() changes the base, and before a page is read.
// For tables in memory decode() and encode() apply the base themselves.
void QtAtomSampleSync::chooseHook() const {
  m_sync.array().setIoPrep(m_base ? &BaseQtAtom::ioPrepUint32Base1 : &BaseQtAtom::ioPrepUint32);
}

void QtAtomSampleSync::checkLock() const {
  assert(!m_objLock || m_objLock->isLockedTask());
}

// The average distance between keys, from which the searches estimate an index: last sample 299
// with 10 entries gives 30. m_lastSample must be set first. A result below 1 would mean more keys
// than samples and is raised to 1, which also keeps the searches from dividing by zero.
void QtAtomSampleSync::setSamplesPerEntry(unsigned entries, char const* countName) {
  m_samplesPerEntry = entries ? FixedPoint<16u>(static_cast<unsigned long long>(m_lastSample) + 1) / entries
                              : FixedPoint<16u>(1);
  if (m_samplesPerEntry < FixedPoint<16u>(1)) {
    AutoPtr<char> v = m_samplesPerEntry.toString(4);
    debugMsg("%s: invalid samplesPerEntry %s, lastSample=%d, %s=%d\n", getMoviePath(), v.get(),
             static_cast<int>(m_lastSample), countName, static_cast<int>(entries));
    m_samplesPerEntry = FixedPoint<16u>(1);
  }
}

bool QtAtomSampleSync::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_sync.setName(getId());
  if (getSize() < headerBytes || buf.nOccupied() < 8) {
    m_sync.drop(*this);
    m_sync.m_activeSize = 0;
    buf.removeInput(bytesLeft(buf));
    return false;
  }
  m_vf.decode(buf);
  uint32_t n = decodeUint32(buf);
  // The capacity comes from the atom's size, not from its count: 416 bytes leave room for 100
  // entries. What the count does not use is headroom for appendKey().
  unsigned long long capBytes = (getSize() - headerBytes) / 4;
  unsigned cap = capBytes > syncMax32 ? syncMax32 : static_cast<unsigned>(capBytes);
  m_keyIdx = 0;
  m_lastSample = 0;
  m_seenIdx[0] = m_seenIdx[1] = 0xFFFFFFFFu;
  if (n == 0 || n > cap) {
    // A count the atom cannot hold reads as an empty table; it stays in
    // memory until a capacity change finds it so.
    m_sync.array().setVirtualSize(cap);
    m_sync.array().setClean();
    m_sync.m_activeSize = 0;
    m_samplesPerEntry = FixedPoint<16u>(1);
  } else {
    m_sync.m_activeSize = n;
    bool isStss = getId() == qtFourCC("stss");
    if (cap > QtPagedTable<unsigned>::memoryEntries) {
      // The base follows the first stored number, which the hook must know
      // before the first page is read.
      uint32_t first = 0;
      if (bytesLeft(buf) >= 4 && buf.nOccupied() >= 4) {
        first = decodeUint32(buf);
      } else {
        unsigned char b[4] = {0, 0, 0, 0};
        AutoRefPtr<BasicFileIO> fp = getRootFp();
        if (fp.get() && fp->read(getFileOffset() + headerBytes, b, 4) == 4)
          first = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        else
          first = 1;  // unreadable: the usual one-based table
      }
      m_base = isStss && first == 0 ? 0 : 1;
      chooseHook();
      m_sync.decode(*this, buf, cap, n, headerBytes, false, "decode", 5210);
    } else {
      m_sync.array().setVirtualSize(cap);
      for (unsigned i = 0; i < n && buf.nOccupied() >= 4; ++i) {
        uint32_t v = decodeUint32(buf);
        if (i == 0) m_base = isStss && v == 0 ? 0 : 1;
        // Stored 1, 31, 61 become 0, 30, 60, while an stss that starts with 0 is kept as it is.
        m_sync.set(i, v - m_base);
      }
      m_sync.array().setClean();
      chooseHook();
    }
    m_lastSample = m_sync.get(n - 1, nullptr);
    if (m_lastSample == 0) calcLastSample();
    setSamplesPerEntry(n, "nEntries");
  }
  unsigned long long rest = bytesLeft(buf);
  if (rest) buf.removeInput(rest);
  if (atomErrors() && n > 1 && m_sync.m_activeSize > 1) m_sync.reportZeroTail(*this, m_sync.m_activeSize);
  return ok;
}

// Finds the last non-zero entry and adds one sample for each zero behind it: 0, 30, 60, 0, 0 gives
// 62. Expects m_lastSample to be 0 on entry, the value used when no entry after the first holds a
// key.
void QtAtomSampleSync::calcLastSample() {
  unsigned n = m_sync.m_activeSize;
  unsigned zeros = 0;
  uint32_t v = m_lastSample;
  unsigned i = n ? n - 1 : 0;
  // Entries past the end of the file hold nothing: they count as zeros
  // without a read each, so a count far beyond a short file costs nothing.
  if (m_sync.isPaged() && i >= 1) {
    AutoRefPtr<BasicFileIO> fp = getRootFp();
    long long fileSize = fp.get() ? fp->size() : -1;
    if (fileSize >= 0) {
      unsigned long long start = getFileOffset() + headerBytes;
      unsigned long long held = static_cast<unsigned long long>(fileSize) > start
                                    ? (static_cast<unsigned long long>(fileSize) - start) / 4
                                    : 0;
      if (held < i) {
        // The loop below resumes at this entry. With 1000 entries of which the file holds 100, it
        // is 99, and entries 100 to 999 count as 900 zeros unread.
        unsigned from = held > 1 ? static_cast<unsigned>(held) - 1 : 1;
        zeros = i - from;
        i = from;
      }
    }
  }
  for (; i >= 1; --i) {
    v = m_sync.get(i, nullptr);
    if (v != 0) break;
    ++zeros;
  }
  if (i == 0) v = m_lastSample;
  m_lastSample = v + zeros;
  if (atomErrors()) debugMsg("%s stsc: last %d of %d entries are zero\n", getMoviePath(), zeros, n);
}

// A paged table puts just its header and count into the buffer and returns false, matching the
// size getEncodeSize() gives for it. A table in memory adds the base back, so 30 becomes 31 again
// in a one-based atom.
bool QtAtomSampleSync::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf, getId());
  m_vf.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned>(size()));
  if (m_sync.isPaged()) return false;
  for (unsigned i = 0; i < size(); ++i) BaseQtAtom::encode(buf, static_cast<unsigned>(m_sync.get(i, nullptr) + m_base));
  if (getCapacity() > size()) buf.append(4 * (getCapacity() - size()), true);
  m_sync.array().setClean();
  return true;
}

unsigned QtAtomSampleSync::getEncodeSize() const {
  if (m_sync.isPaged()) return headerBytes;
  return getSize() > syncMax32 ? syncMax32 : static_cast<unsigned>(getSize());
}

void QtAtomSampleSync::closeVirtualTable(FileIoClientRec* client) const {
  keyCache().releaseAgent(client);
  m_sync.close(client);
}

void QtAtomSampleSync::setSizeAndOffset(QtTreeSize const& t) const {
  m_sync.move(*this, t.offset, size(), headerBytes);
  BaseQtAtom::setSizeAndOffset(t);
}

unsigned QtAtomSampleSync::getStblLastSample() const {
  if (!m_stsz) {
    BaseQtAtom const* parent = getParent();
    if (parent) m_stsz = dynamic_cast<QtAtomSampleSize const*>(parent->findAtom("stsz"));
  }
  return m_stsz ? m_stsz->getNumEntries() : 0;
}

void QtAtomSampleSync::getKeyError(unsigned idx) const {
  if (!atomErrors()) return;
  if (idx >= size())
    debugMsg("%s: stss.key[%d] past end @%d\n", getMoviePath(), idx, size());
  else
    debugMsg("%s: stss.key[%d]=0\n", getMoviePath(), idx);
}

// Moves the cursor that isKeyWindow() starts from, back to 0 on an index past the end. The two
// remembered keys are chosen by the index's lowest bit, so neighbours such as 6 and 7 do not push
// each other out. A zero past entry 0 is not remembered and is read again next time.
uint32_t QtAtomSampleSync::getKey(unsigned idx, FileIoClientRec* client) const {
  if (idx >= size()) {
    m_keyIdx = 0;
    getKeyError(idx);
    return 0;
  }
  m_keyIdx = idx;
  unsigned slot = idx & 1;
  if (m_seenIdx[slot] == idx) return m_seenKey[slot];
  uint32_t v = m_sync.get(idx, client);
  if (v != 0 || idx == 0) {
    m_seenIdx[slot] = idx;
    m_seenKey[slot] = v;
  }
  if (v == 0 && idx > 0) getKeyError(idx);
  return v;
}

bool QtAtomSampleSync::isKey(unsigned long long f, FileIoClientRec* client) const {
  checkLock();
  unsigned n = size();
  if (n == 0) return false;
  // Past the last key the answer depends on stsz: with 300 samples and a last key at 270, frame
  // 280 is no key, but 301, beyond the track, is reported as one.
  if (f > syncMax32 || f > m_lastSample) {
    bool pastTrack = getStblLastSample() < f;
    if (pastTrack && atomErrors())
      debugMsg("%s: stss f%lld past last sample @%d\n", getMoviePath(), f, static_cast<int>(m_lastSample));
    return pastTrack;
  }
  return isKeyWindow(f, client);
}

// The search from the cursor: neighbours, estimate, a window of 8, then
// bisection. Every step reads inside the table and the loops are bounded,
// so a table out of order gives a wrong answer at worst, never a hang.
bool QtAtomSampleSync::isKeyWindow(unsigned long long f, FileIoClientRec* client) const {
  unsigned n = size();
  unsigned cur = m_keyIdx < n ? m_keyIdx : n - 1;
  uint32_t k = getKey(cur, client);
  if (k == f) return true;
  // Lookups close to the previous one end here: with the cursor on key 30 and the next key 60,
  // frame 45 lies between two neighbours and cannot be a key.
  if (k < f && cur + 1 < n) {
    k = getKey(++cur, client);
    if (k == f) return true;
    if (k > f) return false;
  }
  if (k > f && cur > 0) {
    k = getKey(--cur, client);
    if (k == f) return true;
    if (k < f) return false;
  }
  unsigned long long e = (FixedPoint<16u>(f) / m_samplesPerEntry).uint64Value();
  if (e > n - 1) e = n - 1;
  // The cursor's key is already below f, so an estimate at or before it is moved just past it.
  if (cur >= e && k < f) e = cur + 1 < n ? cur + 1 : n - 1;
  cur = static_cast<unsigned>(e);
  k = getKey(cur, client);
  if (k == f) return true;
  if (k >= f) {
    unsigned lo = cur > 8 ? cur - 8 : 0;
    while (cur > lo) {
      k = getKey(--cur, client);
      if (k == f) return true;
      if (k < f) return false;
    }
  } else {
    unsigned hi = cur + 8 < n ? cur + 8 : n;
    while (cur + 1 < hi) {
      k = getKey(++cur, client);
      if (k == f) return true;
      if (k > f) return false;
    }
    if (cur + 1 >= n) return false;
  }
  long long lo, hi;
  if (k >= f) {
    if (cur == 0) return false;
    hi = cur;
    lo = 0;
    k = getKey(0, client);
    if (k == f) return true;
  } else {
    lo = cur;
    // Keys ascend by at least 1 an entry, so f lies at most f - k entries ahead: from key 90 at
    // index 3, frame 100 cannot be past index 13.
    unsigned long long h = cur + (f - k);
    hi = static_cast<long long>(h > n - 1 ? n - 1 : h);
    if (hi == lo) return false;
    k = getKey(static_cast<unsigned>(hi), client);
    if (k == f) return true;
    if (k < f) return getKey(n - 1, client) == f;
  }
  // Both ends have been compared with f already, so two neighbouring entries with nothing between
  // them mean that f is no key.
  while (hi - lo >= 2) {
    long long mid = lo + (hi - lo) / 2;
    k = getKey(static_cast<unsigned>(mid), client);
    if (k == f) return true;
    if (k < f)
      lo = mid;
    else
      hi = mid;
  }
  if (hi - lo < 1 && atomErrors())
    debugMsg("%s: stss bracket {%d,%lld} crosses @idx=%d,f%d\n", getMoviePath(), static_cast<int>(m_keyIdx), f,
             static_cast<int>(lo), static_cast<int>(hi));
  return false;
}

// f is zero-based and must lie above the last key, since the searches rely on ascending entries. A
// full table asks for a resize and refuses the key before anything in it has changed.
bool QtAtomSampleSync::appendKey(unsigned long long f) const {
  checkLock();
  if (f > syncMax32) return false;
  if (getHeadroom() < 1) {
    addMovieResizeNeeded(QtResizeReq::smpl);
    return false;
  }
  QtAtomSampleSync* w = write();
  unsigned idx = size();
  if (!logIfFalse(m_sync.set(idx, static_cast<unsigned>(f)), "appendKey", "quicktimeutil", 5291)) return false;
  w->m_sync.m_activeSize = idx + 1;
  w->m_lastSample = static_cast<uint32_t>(f);
  w->setSamplesPerEntry(idx + 1, "newSize");
  // The writer's key set stays current while the table grows (a set not
  // yet filled is filled from the table, the new key included).
  AutoReleasePtr<KeySet> ks = getKeySet(QtFrameSet::frameToUnit(f), nullptr);
  ks->setKey(f);
  return true;
}

void QtAtomSampleSync::rewind(Mark const& m) const {
  checkLock();
  if (m.size >= size()) return;
  QtAtomSampleSync* w = write();
  for (unsigned i = m.size; i < size(); ++i) {
    // The key sets of the units the keys fell in are built again.
    uint32_t const stored = m_sync.get(i, nullptr);
    keyCache().releaseUnit(QtFrameSet::frameToUnit(stored));
    // For key 256 this releases the unit that ends at 255 besides the one that starts at 256.
    if (stored) keyCache().releaseUnit(QtFrameSet::frameToUnit(stored - 1));
    m_sync.set(i, 0);
  }
  w->m_sync.m_activeSize = m.size;
  w->m_lastSample = m.lastSample;
  w->setSamplesPerEntry(m.size, "rewind");
  // The cursor and the remembered keys may refer to entries now gone, whose places can be filled
  // with other keys.
  w->m_keyIdx = 0;
  w->m_seenIdx[0] = w->m_seenIdx[1] = 0xFFFFFFFFu;
}

// Estimates the keys for the given samples: 9000 with a gop of 30 need 300 entries. Without a gop
// the average so far is used, and without a usable average there is room for each sample to be a
// key. The result does not fall below the entries in use.
void QtAtomSampleSync::setCapacity(unsigned long long samples, unsigned gop) const {
  if (samples > syncMax32) samples = syncMax32;
  unsigned long long entries;
  if (gop)
    entries = (FixedPoint<16u>(samples) / gop).round().uint64Value();
  else if (size() && m_lastSample)
    entries = (FixedPoint<16u>(samples) / (FixedPoint<16u>(static_cast<unsigned long long>(m_lastSample) + 1) / size()))
                  .round()
                  .uint64Value();
  else
    entries = samples;
  if (entries > syncMax32) entries = syncMax32;
  if (entries < size()) entries = size();
  if (quicktimeDbg.on(qtDbgResize1)) {
    AutoPtr<char> path = getAtomPath();
    debugMsg("%s::setCap(%lld)-->%d entries @{sz+head}={%d+%d}=%d\n", path.get(), samples,
             static_cast<int>(entries), size(), getHeadroom(), getCapacity());
  }
  m_sync.setCapacity(*this, static_cast<unsigned>(entries), headerBytes, false, "setCapacity", 5320);
}

void QtAtomSampleSync::fitToEntries() const {
  if (getCapacity() != size()) m_sync.setCapacity(*this, size(), headerBytes, false, "fitToEntries", __LINE__);
}

// ---- Key sets and brackets ----

void QtAtomSampleSync::set(KeyIterator& it, unsigned long long f) const {
  if (it.setInBounds(f)) return;
  if (it.frame() > f && it.stepIndex(-1) && it.setInBounds(f)) return;
  it.seek(static_cast<int>((FixedPoint<16u>(f) / m_samplesPerEntry).intValue()));
  if (it.setInBounds(f)) return;
  long long lo, hi;
  long long d = static_cast<long long>(f) - static_cast<long long>(it.frame());
  if (d > 0x7FFFFFFF) d = 0x7FFFFFFF;
  if (d < -0x7FFFFFFF) d = -0x7FFFFFFF;
  if (it.frame() < f) {
    lo = it.getIndex();
    // Keys lie at least one frame apart, so a step of d entries reaches or passes f unless the
    // table ends. At key 10 of 0, 10, 20, 100 and with f 50, the step of 40 stops at 100;
    // bisection then settles on 20, whose bracket holds 50.
    it.stepIndex(static_cast<int>(d));
    if (it.frame() == f) return;
    hi = it.frame() <= f ? static_cast<long long>(size()) : it.getIndex();
  } else {
    hi = it.getIndex();
    it.stepIndex(static_cast<int>(d));
    if (it.frame() == f) return;
    lo = it.frame() < f ? it.getIndex() : -1;
  }
  while (hi - lo >= 2) {
    it.seek(static_cast<int>(lo + (hi - lo) / 2));
    uint32_t fr = it.frame();
    if (fr == f) return;
    if (fr > f)
      hi = it.getIndex();
    else
      lo = it.getIndex();
  }
  // When f comes before the first key no bracket holds it, and the iterator stays at entry 0 on
  // that key, from which getKeySet() can walk.
  if (it.frame() >= f) it.stepIndex(-1);
  if (it.setInBounds(f)) return;
  if (size() && (getId() == qtFourCC("stss") || f != 0) && atomErrors())
    debugMsg("%s: stss bracket {%d,%d}={%d,%d} for f%lld\n", getMoviePath(), static_cast<int>(lo),
             static_cast<int>(hi), it.frame(), it.frame1(), f);
}

AutoReleasePtr<QtAtomSampleSync::KeySet> QtAtomSampleSync::getKeySet(QtFrameSet::Unit unit,
                                                                     FileIoClientRec* client) const {
  checkLock();
  AutoReleasePtr<KeySet> ks = keyCache().get(unit, client);
  // A filled set is returned from the cache. A unit without keys has size 0 and is walked again on
  // each call, starting from the index kept in the set.
  if (ks->size() || !size()) return ks;
  KeyIterator it(m_sync, client);
  it.seek(static_cast<int>(ks->getAryIdx0()));
  uint32_t in = QtFrameSet::unitToFrame(unit);
  unsigned long long out = static_cast<unsigned long long>(in) + QtFrameSet::unitFrames;
  set(it, in);
  ks->setAryIdx0(static_cast<uint32_t>(it.getIndex()));
  // A table out of order could turn the walk back: it ends after the
  // frames of one unit whatever the keys say.
  for (unsigned steps = 0; it.valid() && steps < QtFrameSet::unitFrames + 1; ++steps) {
    uint32_t fr = it.frame();
    if (fr >= out) break;
    if (it.isKey()) ks->setKey(fr);
    ++it;
    // After the last key operator++ clears Valid and frame() falls back to that key, so a walk
    // that gains no frame has ended.
    if (it.frame() <= fr) break;
  }
  ks->setAryIdxN(static_cast<uint32_t>(it.getIndex()));
  return ks;
}

void QtAtomSampleSync::show() const {
  AutoPtr<char> text = toString(m_vf);
  unsigned n = size();
  unsigned long long room = getSize() > headerBytes ? (getSize() - headerBytes) / 4 : 0;
  FormatStr line("%s,cap=%d,keyframes[%d]={", text.get(), static_cast<int>(room), n);
  bool all = quicktimeDbg.on(qtDbgAllSizes);
  int indent = static_cast<int>(numGeneration() * 2 + 2);
  if (all) line.format("\n%*s0:", indent, "");
  for (unsigned i = 0; i < n; ++i) {
    // Above five entries the short form prints the first three and the last, by moving i to the
    // end.
    if (!all && i == 3 && n > 5) {
      line.format(",...");
      i = n - 1;
    }
    if (all && i && i % 8 == 0)
      line.format(",\n%*s%d:", indent, "", i);
    else if (i)
      line.format(",");
    line.format("%s%d", "", static_cast<int>(m_sync.get(i, nullptr) + m_base));
  }
  infoMsg("%s}\n", line.get());
}
