// Recording composition offsets: derived from the coding types through the
// run cache, or written as each sample carries them.
#include "foundation/messages.h"
#include "quicktime/qtframes/qtcompshift.h"
#include "quicktime/qtframes/qtcomptime.h"

namespace qtcttsrecord_detail {

// Appends samples to the composition offset table and can take recent appends back. On sample 0
// appendSample() settles whether offsets are derived or taken from the sample; derived ones pass
// through CTTSCache, which holds the newest runs open because a later B-frame still changes its
// anchor's offset. Afterwards the writer's iterator, checkpoints and frame sets are brought up to
// the new sample. mark() copies the part of this state that appends can change, and rewind() puts
// it back, so a mark has to be taken before the samples it should undo.
uint32_t const recMax32 = 0xFFFFFFFFu;

// shift / t in frames, signed; 0 without a shift atom.
int shiftFrames(QtAtomCompShift const* cslg, unsigned t) {
  if (!cslg || !t) return 0;
  // The cast to int32_t restores the sign before the division, and the 64-bit divisor keeps it:
  // 0xFFFFFC17 with t = 1001 gives -1 frame.
  return static_cast<int>(static_cast<int64_t>(static_cast<int32_t>(cslg->getShift())) / static_cast<int64_t>(t));
}

// Negative results wrap to their 32-bit two's complement form, the form in which runs are stored
// and compared.
uint32_t ticks(int frames, unsigned t) { return static_cast<uint32_t>(static_cast<int64_t>(frames) * t); }

}  // namespace qtcttsrecord_detail

using namespace qtcttsrecord_detail;

QtAtomCompTime::Sample QtAtomCompTime::appendSample(unsigned long long s, SampleInfo const& info, unsigned t,
                                                    QtAtomCompShift const* cslg) const {
  checkLock();
  SampleCodingType type = info.getEncoding();
  Sample result(static_cast<uint32_t>(s), 0, type);
  if (s > recMax32) return result;
  QtAtomCompTime* w = write();
  uint32_t s32 = static_cast<uint32_t>(s);
  int shift = shiftFrames(cslg, t);
  // The writer's iterator tells anchors from B-frames by the shift in use.
  if (cslg) w->m_diskIter.setCompShift(cslg->getShift());
  bool ignore = quicktimeLegacyDbg.on(qtLegacyIgnoreDisplayOffsets);
  if (static_cast<unsigned long long>(m_lastSample) + 1 < s) {
    errorMsg("QtAtomCompTime::appendSample: recording sample %lld after sample %d", s,
             static_cast<int>(m_lastSample));
    // Missing samples are filled in as B-frames to keep run counts in step with sample numbers:
    // after sample 4, an append of 8 first adds 5, 6 and 7.
    if (m_deriveOffsets || ignore)
      for (unsigned long long g = m_lastSample + 1ull; g < s; ++g) w->m_cttsCache.appendSample(codingB, -shift, t, cslg);
  }
  if (s == 0 && !(info.hasDisplayOffset() && cslg)) w->m_deriveOffsets = true;
  int offset;
  uint32_t distance;
  if (m_deriveOffsets || ignore) {
    if (type != codingB) {
      if (m_lastAnchor > s) {
        errorMsg("QtAtomCompTime::appendSample: disjoint sample on P/I%d --> P%lld", static_cast<int>(m_lastAnchor), s);
        w->m_lastAnchor = s32;
      }
      // An anchor starts one frame above the B-frame offset, and CTTSCache raises it for each
      // B-frame that follows. With a shift of 1 frame, anchors start at 0 and B-frames get -1;
      // adding the shift back gives 1 and 0.
      offset = 1 - shift;
      if (!w->m_cttsCache.appendSample(type, offset, t, cslg)) return result;
      // Measured before m_lastAnchor moves, so an anchor's distance reaches to the previous
      // anchor: a P at 4 after an anchor at 1 has distance 3.
      distance = s32 - m_lastAnchor;
      w->m_lastAnchor = s32;
    } else {
      offset = -shift;
      if (!w->m_cttsCache.appendSample(type, offset, t, cslg)) return result;
      distance = s32 - m_lastAnchor;
    }
  } else {
    offset = info.getDisplayOffset();
    distance = s32 - m_lastAnchor;
    if (type != codingB) w->m_lastAnchor = s32;
    DiskEntry last = m_numEntries ? getRun(m_numEntries - 1, nullptr) : DiskEntry();
    // A repeated offset lengthens the last run; a different one opens a new run of one sample.
    if (m_numEntries && ticks(offset, t) == last.offset) {
      last.count += 1;
      m_diskTable.set(m_numEntries - 1, last);
      ++w->m_runWrites;
    } else if (m_numEntries >= getCapacity()) {
      addMovieResizeNeeded(QtResizeReq::smpl);
      // Refused: an anchor after the frame fails valid(), so the caller
      // cannot take the sample as recorded without its run.
      Sample refused(0);
      refused.anchor = 1;
      return refused;
    } else {
      if (!makePaged()) return result;
      DiskEntry run;
      run.set(1, ticks(offset, t));
      m_diskTable.set(m_numEntries, run);
      ++w->m_numEntries;
      ++w->m_runWrites;
    }
    if (cslg) cslg->nonConst()->update(static_cast<int>(ticks(offset, t)), static_cast<int>(t));
  }
  result.anchor = s32 - distance;
  // The writer's iterator follows the samples appended (gap fillers too)
  // and leaves the checkpoints behind it.
  DiskIterator& it = w->m_diskIter;
  while (it.getSample() < s32 && it++) {
    if (it.sparseNeedsUpdate()) m_sparseArray.update(it);
  }
  // The loop above does nothing if the iterator already stands on this sample, so a checkpoint due
  // here is stored separately.
  if (it.getSample() == s32 && it.onSparse()) m_sparseArray.update(it);
  {
    AutoReleasePtr<FrameSet> fs = getFrameSet(s, nullptr);
    fs->update(it);
  }
  // The B-frame just added has raised the offset of its open anchor. A frame set already cached
  // for that anchor would keep the old value, so it is corrected here.
  if ((m_deriveOffsets || ignore) && type == codingB && m_cttsCache.state() == 2) {
    AutoReleasePtr<FrameSet> anchorSet = frameSetCache().find(QtFrameSet::frameToUnit(m_lastAnchor));
    if (anchorSet.get()) anchorSet->setOffset(m_lastAnchor, m_cttsCache.openAnchorOffset());
  }
  if (quicktimeLegacyDbg.on(qtLegacyOldCttsLookup) && m_absAry.canHold(s)) {
    size_t i = static_cast<size_t>(s - m_absAry.first);
    m_absAry.resize(i + 1);
    m_absAry[i].set(static_cast<unsigned>(offset), distance, type);
  }
  w->m_lastSample = s32;
  return result;
}

QtAtomCompTime::Mark QtAtomCompTime::mark() const {
  checkLock();
  Mark m;
  // An append rewrites runs from the cache's write index on (the last run
  // when the offsets are given); the runs before it never change again.
  unsigned const last = m_numEntries ? m_numEntries - 1 : 0;
  bool const derived = m_deriveOffsets || quicktimeLegacyDbg.on(qtLegacyIgnoreDisplayOffsets);
  // Only runs that can still change are copied. With 10 runs and a write index of 7, runs 7, 8 and
  // 9 are saved; with no runs the range is empty.
  unsigned const from = derived && m_cttsCache.m_writeIdx < last ? m_cttsCache.m_writeIdx : last;
  if (m_numEntries - from > 16) return m;
  m.firstRun = from;
  for (unsigned i = from; i < m_numEntries; ++i) m.runs.push_back(getRun(i, nullptr));
  m.numEntries = m_numEntries;
  m.lastSample = m_lastSample;
  m.lastAnchor = m_lastAnchor;
  m.deriveOffsets = m_deriveOffsets;
  m.prev = m_cttsCache.m_prev;
  m.anchor = m_cttsCache.m_anchor;
  m.bRun = m_cttsCache.m_bRun;
  m.next = m_cttsCache.m_next;
  m.state = m_cttsCache.m_state;
  m.writeIdx = m_cttsCache.m_writeIdx;
  m.iter = m_diskIter;
  // Checkpoints change from the writer's own on.
  m.sparseSize = m_sparseArray.size();
  m.firstSparse = m_diskIter.getSparseIdx() < m.sparseSize ? m_diskIter.getSparseIdx() : m.sparseSize;
  m.sparse.assign(m_sparseArray.begin() + static_cast<long>(m.firstSparse), m_sparseArray.end());
  m.valid = true;
  return m;
}

// Returns false and changes nothing if the mark is not valid or the table now has fewer runs than
// when it was taken. The clearing and releasing loops need the current m_numEntries and
// m_lastSample, so they come before the restored values are written.
bool QtAtomCompTime::rewind(Mark const& m) const {
  checkLock();
  if (!m.valid || m.numEntries > m_numEntries) return false;
  QtAtomCompTime* w = write();
  for (unsigned i = 0; i < m.runs.size(); ++i) m_diskTable.set(m.firstRun + i, m.runs[i]);
  for (unsigned i = m.numEntries; i < m_numEntries; ++i) m_diskTable.set(i, DiskEntry());
  // The units whose derived types the withdrawn samples touched are built
  // again from the table.
  for (unsigned long long s = m.lastAnchor; s <= m_lastSample; s += 256)
    w->m_frameSetCache.releaseUnit(QtFrameSet::frameToUnit(s));
  // The stride of 256 can jump past the last unit: from anchor 250 to sample 520 the loop visits
  // 250 and 506 only.
  w->m_frameSetCache.releaseUnit(QtFrameSet::frameToUnit(m_lastSample));
  w->m_numEntries = m.numEntries;
  w->m_lastSample = m.lastSample;
  w->m_lastAnchor = m.lastAnchor;
  w->m_deriveOffsets = m.deriveOffsets;
  CTTSCache& c = w->m_cttsCache;
  c.m_prev = m.prev;
  c.m_anchor = m.anchor;
  c.m_bRun = m.bRun;
  c.m_next = m.next;
  c.m_state = m.state;
  c.m_writeIdx = m.writeIdx;
  w->m_diskIter = m.iter;
  // Checkpoints added since the mark are cut off first; then those from firstSparse on get their
  // saved contents back.
  m_sparseArray.resize(m.sparseSize);
  for (size_t i = 0; i < m.sparse.size() && m.firstSparse + i < m_sparseArray.size(); ++i)
    m_sparseArray[m.firstSparse + i] = m.sparse[i];
  w->m_decodeDelayKnown = false;
  w->m_badEntryIdx = 0xFFFFFFFFu;
  // Iterators that cached runs read them again.
  ++w->m_runWrites;
  return true;
}

bool QtAtomCompTime::CTTSCache::appendSample(SampleCodingType type, int off, unsigned t, QtAtomCompShift const* cslg) {
  // A sample refused for lack of room leaves the cache and the run count
  // as they were, so that the caller's repeat after the resize counts it once.
  CTTSCache const before = *this;
  uint32_t const runsBefore = m_owner.m_numEntries;
  bool ok = appendOne(type, off, t, cslg);
  if (!ok) {
    m_prev = before.m_prev;
    m_anchor = before.m_anchor;
    m_bRun = before.m_bRun;
    m_next = before.m_next;
    m_state = before.m_state;
    m_writeIdx = before.m_writeIdx;
    m_owner.m_numEntries = runsBefore;
    ++m_owner.m_runWrites;
  }
  return ok;
}

// State 0 is empty, 1 has an open anchor and 2 has an anchor followed by B-frames. The next anchor
// in state 2 goes to m_next and closes the group. With t = 1001 and no shift, I P B B P gives the
// runs 1x1001, 1x3003, 2x0 and 1x1001.
bool QtAtomCompTime::CTTSCache::appendOne(SampleCodingType type, int off, unsigned t, QtAtomCompShift const* cslg) {
  if (needsFlush()) {
    errorMsg("QtAtomCompTime::CTTSCache::addEntry: Sample received without flushing.\n");
    return false;
  }
  uint32_t offTicks = ticks(off, t);
  if (type != codingB) {
    if (m_state == 0) {
      m_anchor.set(1, offTicks);
      m_state = 1;
    } else if (m_state == 1) {
      // The open anchor had no B-frames, so it still has the starting offset and can join the
      // earlier ones in m_prev under a single count.
      m_prev.set(m_prev.count + 1, offTicks);
      m_anchor.set(1, offTicks);
    } else {
      m_next.set(1, offTicks);
    }
  } else {
    if (m_state == 0) {
      errorMsg("QtAtomCompTime::CTTSCache::addEntry: B frame received without previous I or P frame.\n");
      return false;
    }
    if (m_state == 1) {
      m_bRun.set(1, offTicks);
      m_anchor.offset += t;
      m_state = 2;
    } else {
      m_anchor.offset += t;
      m_bRun.count += 1;
    }
  }
  if (needsFlush()) {
    int closed = 0;
    if (!flush(closed)) return false;
    // The last run written is m_next, which flush() has made the open anchor, so later writes must
    // begin by replacing that run.
    m_writeIdx = m_owner.m_numEntries ? m_owner.m_numEntries - 1 : 0;
    if (cslg) cslg->nonConst()->update(closed, static_cast<int>(t));
  } else {
    if (!writeToCTTS()) return false;
    if (cslg) cslg->nonConst()->update(static_cast<int>(offTicks), static_cast<int>(t));
  }
  return true;
}

// Rewrites the whole open group from m_writeIdx without moving that index, so repeated calls
// replace the same runs. Three plain anchors are one run of 3; when a B-frame follows, they become
// a run of 2, the raised anchor and the B run.
bool QtAtomCompTime::CTTSCache::writeToCTTS() {
  unsigned idx = m_writeIdx;
  bool ok = true;
  if (m_prev.count) {
    if (m_prev.offset != m_anchor.offset) {
      ok = m_owner.addCTTSEntry(m_prev, idx++) && m_owner.addCTTSEntry(m_anchor, idx++);
    } else {
      DiskEntry joined;
      joined.set(m_prev.count + 1, m_anchor.offset);
      ok = m_owner.addCTTSEntry(joined, idx++);
    }
  } else {
    ok = m_owner.addCTTSEntry(m_anchor, idx++);
  }
  if (ok && m_state == 2) ok = m_owner.addCTTSEntry(m_bRun, idx++);
  if (ok && needsFlush()) ok = m_owner.addCTTSEntry(m_next, idx++);
  return ok;
}

bool QtAtomCompTime::CTTSCache::flush(int& closed) {
  if (!needsFlush()) return false;
  bool ok = writeToCTTS();
  // Read before m_next replaces the anchor. The cache moves on even if the write failed, and
  // appendSample() then restores its copy.
  closed = static_cast<int>(m_anchor.offset);
  m_anchor = m_next;
  m_prev.count = 0;
  m_next.count = 0;
  m_state = 1;
  return ok;
}

bool QtAtomCompTime::addCTTSEntry(DiskEntry& run, unsigned idx) const {
  return addDiskEntry(run, m_numEntries ? idx : 0);
}

// An index below the count overwrites, one equal to it appends, and a larger one is refused
// because it would leave a gap. Appending stops while two entries are still free: with capacity
// 100, a table of 97 runs accepts another and one of 98 asks for a resize.
bool QtAtomCompTime::addDiskEntry(DiskEntry& run, unsigned idx) const {
  if (idx >= m_numEntries) {
    if (idx > m_numEntries) return false;
    if (m_numEntries + 2 >= getCapacity()) {
      addMovieResizeNeeded(QtResizeReq::smpl);
      return false;
    }
    if (!makePaged()) return false;
    write()->m_numEntries = m_numEntries + 1;
  }
  ++me()->m_runWrites;
  return m_diskTable.set(idx, run);
}
