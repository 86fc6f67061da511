// The older absolute composition lookup, kept to check the frame sets
// against: one unit's types, dependencies and offsets rebuilt by walking
// the runs from a checkpoint. It runs only under a legacy debug bit.
#include <algorithm>
#include <cstdio>

#include "foundation/formatstr.h"
#include "quicktime/qtframes/qtcompshift.h"
#include "quicktime/qtframes/qtcomptime.h"

// Walks run-length composition offsets one sample at a time, with SparseIterator holding the
// current run, the place in it, the sample number and the latest anchor. When step() returns false
// the run is used up and the iterator already stands on the next, so the caller reads that run and
// steps again. rebuildAbs() starts at the nearest valid checkpoint, stores further ones at the
// unit boundaries it crosses, then fills m_absAry for the unit holding the wanted sample.
// Checkpoints and table are shared state that changes although the methods are const. listTables()
// repeats the walk for debug output.
bool QtAtomCompTime::SparseIterator::step(DiskEntry const& run) {
  if (pos >= run.count) {
    ++diskIdx;
    pos = 0;
    return false;
  }
  ++pos;
  ++steps;
  ++sample;
  // The order matters: anchor takes the value from before this sample, so an anchor refers back to
  // the one preceding it. With nonzero offsets at samples 1 and 4, sample 4 gets anchor 1 and
  // sample 5 gets anchor 4.
  anchor = nextAnchor;
  if (run.offset != 0) nextAnchor = sample;
  return true;
}

bool QtAtomCompTime::SparseIterator::outOfBounds(bool report) const {
  if (diskIdx < limit) return false;
  if (report) errorMsg("QT::rebuildAbs: index >= %d\n", static_cast<int>(limit));
  return true;
}

// The offset must already include the shift, because zero is what marks a B-frame. Without a sync
// table the remaining samples all count as I; with one, a sample that is a key in neither table
// comes out as P.
SampleCodingType QtAtomCompTime::getCodingType(unsigned sample, unsigned adjustedOffset,
                                               FileIoClientRec* client) const {
  if (adjustedOffset == 0) return codingB;
  QtAtomSampleSync const* stss = getStss();
  if (!stss || stss->isKey(sample, client)) return codingI;
  QtAtomSampleSync const* stps = getStps();
  if (stps && stps->isKey(sample, client)) return codingI;
  return codingP;
}

bool QtAtomCompTime::rebuildAbs(unsigned n, FileIoClientRec* client) const {
  if (!getStss()) return false;
  unsigned const t = getTicksPerSample();
  uint32_t const shift = getShift();
  auto readRun = [&](unsigned idx) {
    DiskEntry e = getRun(idx, client);
    if (e.count == 0) badDiskEntry(idx, e);
    // The sum wraps modulo 2^32, which lets a negative stored offset work: 0xFFFFFC17 (-1001) plus
    // a shift of 1001 gives 0.
    e.offset += shift;
    return e;
  };
  unsigned const unit = n >> 8;
  // Taken before the resize below, so the listing at the end can tell old checkpoints from slots
  // added by this call.
  size_t const knownCheckpoints = m_sparseArray.size();
  if (m_sparseArray.size() <= unit) m_sparseArray.resize(static_cast<size_t>(unit) + 1);
  if (!m_sparseArray[0].isValid()) {
    DiskEntry first = getRun(0, client);
    if (first.count == 0) {
      badDiskEntry(0, first);
      return false;
    }
    m_sparseArray[0] = Sparse(0, 1, 0, first.offset + shift != t ? -2 : 0);
    if (quicktimeDbg.on(qtDbgSparseTable)) {
      AutoPtr<char> text = m_sparseArray[0].toString();
      debugMsg("rebuildAbs(1):sparse[0]=%s\n", text.get());
    }
  }
  unsigned k = unit;
  while (k > 0 && !m_sparseArray[k].isValid()) --k;
  // Each pass walks one unit, from checkpoint k to the boundary that becomes checkpoint k + 1. The
  // search above stops at 0 at the latest, which was made valid first.
  while (k < unit) {
    SparseIterator it(m_sparseArray[k], m_numEntries);
    bool boundary = false;
    while (!boundary && !it.outOfBounds(false)) {
      DiskEntry e = readRun(it.diskIdx);
      while (it.step(e))
        if (it.onSparseBoundary()) {
          boundary = true;
          break;
        }
    }
    if (!boundary) {
      // The runs ended before the wanted unit, so the slots added for it are dropped again. With
      // unit 5 and the walk stuck at k = 3, the size goes from 6 back to 4.
      m_sparseArray.resize(static_cast<size_t>(k) + 1);
      if (quicktimeDbg.on(qtDbgAtomErrors)) debugMsg("Warning: %s: no ctts entry for frame %d\n", getMoviePath(), n);
      return false;
    }
    m_sparseArray[k + 1] = it.state();
    if (quicktimeDbg.on(qtDbgSparseTable)) {
      AutoPtr<char> text = it.state().toString();
      debugMsg("rebuildAbs(2):sparse[%d]=%s\n", k + 1, text.get());
    }
    ++k;
  }
  if (m_absAry.size() != 256) m_absAry.assign(256, Absolute());
  bool const absDbg = quicktimeDbg.on(qtDbgAbsTable);
  if (absDbg) debugMsg("build qt ctts abs from %d\nsample: off dep type\n", static_cast<int>(m_sparseArray[unit].sample));
  SparseIterator it(m_sparseArray[unit], m_numEntries);
  bool boundary = false;
  unsigned filled = 0;
  while (!boundary && !it.outOfBounds(false)) {
    DiskEntry e = readRun(it.diskIdx);
    unsigned offFrames = e.offset / t;
    while (it.step(e)) {
      // The boundary sample belongs to the next unit, so the loop leaves before storing it; the
      // iterator state then serves as that unit's checkpoint.
      if (it.onSparseBoundary()) {
        boundary = true;
        break;
      }
      if (filled < 256) {
        SampleCodingType type = getCodingType(it.sample, e.offset, client);
        m_absAry[filled++].set(offFrames, it.sample - it.anchor, type);
        if (absDbg)
          debugMsg("%6d:%4d%4d  %c\n", static_cast<int>(it.sample), static_cast<int>(offFrames),
                   static_cast<int>(it.sample - it.anchor), sampleCodingType(type));
      }
    }
  }
  if (boundary) {
    Sparse now = it.state();
    if (m_sparseArray.size() <= static_cast<size_t>(unit) + 1) {
      m_sparseArray.resize(static_cast<size_t>(unit) + 2);
      m_sparseArray[unit + 1] = now;
      if (quicktimeDbg.on(qtDbgSparseTable)) {
        AutoPtr<char> text = now.toString();
        debugMsg("rebuildAbs(3):sparse[%d]=%s\n", unit + 1, text.get());
      }
    } else {
      // A checkpoint that disagrees with this walk is reported, then replaced by the newer result.
      Sparse& stored = m_sparseArray[unit + 1];
      if (stored.isValid() && stored != now) {
        AutoPtr<char> a = now.toString();
        AutoPtr<char> b = stored.toString();
        errorMsg("rebuildAbs(4):cur=%s, sparse[%d]=%s\n", a.get(), unit + 1, b.get());
      }
      stored = now;
    }
  } else {
    // In the last unit the table shrinks to the samples really found, so no blank entries remain
    // behind them.
    m_absAry.resize(filled);
  }
  m_absAry.first = m_sparseArray[unit].sample;
  if (quicktimeDbg.on(qtDbgCttsTable)) {
    // Starts at the first checkpoint slot added by this call, or at the unit itself if it was
    // known. With 2 known and unit 4, the listing begins at checkpoint 2.
    size_t const from = std::min<size_t>(knownCheckpoints, unit);
    size_t const to = std::min<size_t>(static_cast<size_t>(unit) + 2, m_sparseArray.size());
    listTables(static_cast<unsigned>(from), static_cast<unsigned>(to), client);
  }
  return m_absAry.contains(n);
}

// Lists the runs, the checkpoints and the absolute entries side by side, one
// line per sample, from each checkpoint in [from, to) for up to 256 samples.
void QtAtomCompTime::listTables(unsigned from, unsigned to, FileIoClientRec* client) const {
  unsigned const t = getTicksPerSample();
  uint32_t const shift = getShift();
  infoMsg("%7s%19s%19s\n", "ctts", "sparse", "absolute");
  infoMsg("frm cnt off    idx cnt frm anch    off dep type\n");
  infoMsg("-----------    ----------------    ------------\n");
  for (unsigned c = from; c < to && c < m_sparseArray.size(); ++c) {
    Sparse const cp = m_sparseArray[c];
    if (!cp.isValid()) continue;
    SparseIterator it(cp, m_numEntries);
    unsigned listed = 0;
    while (listed < 256 && !it.outOfBounds(false)) {
      DiskEntry e = getRun(it.diskIdx, client);
      e.offset += shift;
      unsigned const offFrames = e.offset / t;
      while (listed < 256 && it.step(e)) {
        char line[64];
        // Run columns appear on the first sample of a run only; the 11 blanks otherwise match
        // their width of 3 + 4 + 4.
        int used = it.pos == 1 ? std::snprintf(line, sizeof line, "%3d%4d%4d", static_cast<int>(it.sample),
                                               static_cast<int>(e.count), static_cast<int>(offFrames))
                               : std::snprintf(line, sizeof line, "%11s", "");
        // snprintf returns the length it wanted, or a negative value on error, so the position is
        // held within 0 to 63 before the next write.
        size_t at = std::min<size_t>(static_cast<size_t>(std::max(used, 0)), sizeof line - 1);
        if (listed == 0)
          std::snprintf(line + at, sizeof line - at, "%7d%4d%4d%5d", static_cast<int>(cp.diskIdx),
                        static_cast<int>(cp.count), static_cast<int>(cp.sample), static_cast<int>(cp.anchor));
        else
          std::snprintf(line + at, sizeof line - at, "%20s", "");
        if (m_absAry.contains(it.sample)) {
          Absolute const& a = m_absAry[it.sample - m_absAry.first];
          infoMsg("%s%7d%4d    %c\n", line, a.offFrames, a.depend,
                  sampleCodingType(static_cast<SampleCodingType>(a.type)));
        } else {
          infoMsg("%s\n", line);
        }
        ++listed;
      }
    }
  }
}
