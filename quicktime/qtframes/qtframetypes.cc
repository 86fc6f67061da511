// Frame sets, frame types and the per-sample lookup of the
// composition-offset table.
#include <algorithm>
#include <cstdint>

#include "foundation/formatstr.h"
#include "quicktime/qtframes/qtcompshift.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qttables/qtsampledepend.h"

namespace qtframetypes_detail {

// A debug aid: a run of frame types condensed, with its repeats.
struct QtGopPattern {
  explicit QtGopPattern(unsigned start) : start(start) {}
  void reset(unsigned s) {
    count = iCount = repeats = 0;
    start = s;
  }
  QtGopPattern& operator+=(SampleCodingType t) {
    if (count < 256) types[count++] = static_cast<unsigned char>(t);
    if (t == codingI) ++iCount;
    return *this;
  }
  // Compares the types alone: start and repeats differ between equal runs, and counting them would
  // keep dumpSet() from folding repeats.
  bool operator==(QtGopPattern const& o) const {
    return count == o.count && std::equal(types, types + count, o.types);
  }
  void markRepeat() { ++repeats; }
  // n counts the patterns written so far and places the comma. repeats holds the extra
  // occurrences, so a pattern seen three times has repeats 2 and ends in "*3".
  void append(FormatStr& out, unsigned& n) const {
    if (!count) return;
    if (++n != 1) out.format(",");
    out.format("%d{", static_cast<int>(start));
    for (unsigned i = 0; i < count; ++i) out.format("%c", "?IPB"[types[i] & 3]);
    if (repeats)
      out.format("}*%d", static_cast<int>(repeats + 1));
    else
      out.format("}");
  }

  unsigned char types[256] = {};
  unsigned count = 0;
  unsigned start;
  unsigned iCount = 0;
  unsigned repeats = 0;
};

}  // namespace qtframetypes_detail

using namespace qtframetypes_detail;

// ---- Frame sets ----

void QtAtomCompTime::FrameSet::reset(QtFrameSet::Unit unit, FileIoClientRec* agent) {
  aim(unit, agent);
  std::fill(std::begin(m_types), std::end(m_types), FrameType(codingUnknown, 0, 0));
  m_size = 0;
}

QtAtomCompTime::FrameSet::~FrameSet() {
  // A set that reached its frame 255 was already dumped by update(), so just the partly filled
  // ones are traced here.
  if (m_size < 256 && quicktimeLegacyDbg.on(qtLegacyTraceCtts)) dumpSet();
}

void QtAtomCompTime::FrameSet::set(AutoReleasePtr<QtAtomSampleSync::KeySet>& ks) {
  if (ks.get()) ks->preserve();
  m_keySet = ks.get();
}

void QtAtomCompTime::FrameSet::update(DiskIterator const& it) {
  uint32_t s = it.getSample();
  if (!canHold(s) || !m_keySet.get()) return;
  unsigned i = s - inFrame();
  m_types[i] = it.getFrameType(m_keySet);
  if (m_size < i + 1) m_size = i + 1;
  if (i == 255 && quicktimeLegacyDbg.on(qtLegacyTraceCtts)) dumpSet();
}

AutoPtr<char> QtAtomCompTime::FrameSet::toString() const {
  return FormatStr("frmset(%p,@unit %d,a=%p,ks=%p,ref=%d)[%u]", static_cast<void const*>(this),
                   static_cast<int>(getUnit()), static_cast<void*>(getAgent()),
                   static_cast<void*>(m_keySet.get()), getRefCount(), m_size)
      .releaseString();
}

void QtAtomCompTime::FrameSet::dumpSet() const {
  AutoPtr<char> head = toString();
  FormatStr text("%s={", head.get());
  QtGopPattern last(inFrame()), cur(inFrame());
  unsigned n = 0;
  for (unsigned i = 0; i <= m_size; ++i) {
    bool end = i == m_size;
    if (end || (m_types[i].type() == codingI && cur.count)) {
      if (cur == last && last.count) {
        last.markRepeat();
      } else {
        last.append(text, n);
        last = cur;
      }
      cur.reset(inFrame() + i);
    }
    if (!end) cur += m_types[i].type();
  }
  last.append(text, n);
  debugMsg("%s}\n", text.get());
  if (m_keySet.get() && m_keySet->size() != 255) m_keySet->dumpSet();
}

// ---- Frame types ----

QtAtomCompTime::FrameType QtAtomCompTime::DiskIterator::getFrameType(
    AutoReleasePtr<QtAtomSampleSync::KeySet>& ks) const {
  if (!logIfFalse(diskIdx < m_table->getCapacity(), "getFrameType", "quicktimep", 5524))
    return FrameType(codingI, 1, 0);
  DiskEntry r = run(diskIdx);
  if (pos > r.count) return FrameType(codingI, 1, 0);
  // Capped at the sample number, so the anchor does not fall before sample 0: a distance of 3 at
  // sample 2 becomes 2.
  uint32_t depend = std::min(getDependOff(), sample);
  SampleCodingType type = codingB;
  if (r.offset + compShift != 0) type = ks.get() && ks->isKey(sample) ? codingI : codingP;
  return FrameType(type, depend, static_cast<int32_t>(r.offset));
}

// The delay in frames is the smallest display position, n plus offset over ticks, among the first
// samples. With 100 ticks per sample and offsets 100, 300, 0, 0 the positions are 1, 4, 2, 3, so
// the delay is 1. getSample() takes it off when getCslg() gives null.
int32_t QtAtomCompTime::getDecodeDelay(FileIoClientRec* client) const {
  if (m_decodeDelayKnown) return m_decodeDelay;
  // The first picture shown lies within the first reordering; runs without
  // samples count towards the bound too, so a damaged table costs no more.
  constexpr unsigned firstSamples = 64;
  int64_t const t = getTicksPerSample();
  int64_t earliest = INT64_MAX;
  unsigned n = 0, r = 0;
  for (; r < getNumEntries() && r < firstSamples && n < firstSamples; ++r) {
    DiskEntry const e = getRun(r, client);
    for (uint32_t k = 0; k < e.count && n < firstSamples; ++k, ++n)
      earliest = std::min(earliest, static_cast<int64_t>(n) + static_cast<int32_t>(e.offset) / t);
  }
  // An empty table keeps the one frame of delay its own writer gives.
  int32_t const delay = earliest == INT64_MAX ? 1 : static_cast<int32_t>(std::clamp<int64_t>(earliest, -0x10000, 0x10000));
  // A table still growing may yet show an earlier picture.
  if (n >= firstSamples || r >= firstSamples) {
    m_decodeDelay = delay;
    m_decodeDelayKnown = true;
  }
  return delay;
}

AutoReleasePtr<QtAtomSampleSync::KeySet> QtAtomCompTime::getKeySet(QtFrameSet::Unit unit,
                                                                   FileIoClientRec* client) const {
  QtAtomSampleSync const* stss = getStss();
  QtAtomSampleSync const* stps = getStps();
  // With neither atom the result is null, and getFrameSet() then returns an empty set.
  if (!stss) return stps ? stps->getKeySet(unit, client) : AutoReleasePtr<QtAtomSampleSync::KeySet>();
  AutoReleasePtr<QtAtomSampleSync::KeySet> ks = stss->getKeySet(unit, client);
  if (stps) {
    AutoReleasePtr<QtAtomSampleSync::KeySet> partial = stps->getKeySet(unit, client);
    // The merge ORs into the set that stss caches, so a repeated call finds the partial keys there
    // already and changes nothing.
    ks->merge(*partial);
  }
  return ks;
}

AutoReleasePtr<QtAtomCompTime::FrameSet> QtAtomCompTime::getFrameSet(unsigned long long f,
                                                                     FileIoClientRec* client) const {
  checkLock();
  QtFrameSet::Unit unit = QtFrameSet::frameToUnit(f);
  AutoReleasePtr<FrameSet> fs = frameSetCache().get(unit, client);
  if (fs->size()) return fs;
  AutoReleasePtr<QtAtomSampleSync::KeySet> ks = getKeySet(unit, client);
  if (!ks.get()) return fs;
  // The key set must be in place before the first update(), which stores nothing without it.
  fs->set(ks);
  DiskIterator it(this, getShift(), client);
  // Starts from a checkpoint below the unit, when one is known, instead of the table's beginning.
  // Both walks below add checkpoints as they go, which shortens later lookups.
  if (Sparse const* cp = m_sparseArray.below(unit)) it.seek(*cp);
  uint32_t in = QtFrameSet::unitToFrame(unit);
  unsigned long long out = static_cast<unsigned long long>(in) + QtFrameSet::unitFrames;
  while (it.getSample() < in) {
    if (it.sparseNeedsUpdate()) m_sparseArray.update(it);
    if (!it.skipTowards(in)) return fs;
  }
  while (it.getSample() < out) {
    fs->update(it);
    if (it.sparseNeedsUpdate()) m_sparseArray.update(it);
    if (!it++) break;
  }
  return fs;
}

QtAtomCompTime::Sample QtAtomCompTime::getSample(unsigned n, FileIoClientRec* client) const {
  Sample result(n);
  bool compare = false;
  Sample old;
  // With the trace on, the older lookup answers too, and the two results are compared at the end.
  // contains() is asked again after rebuildAbs(), so m_absAry is indexed just when it covers n.
  if (quicktimeLegacyDbg.on(qtLegacyOldCttsLookup)) {
    if (m_absAry.contains(n) || rebuildAbs(n, client)) {
      if (m_absAry.contains(n)) {
        Absolute const& a = m_absAry[n - m_absAry.first];
        old = Sample(n, a.depend, static_cast<SampleCodingType>(a.type));
        compare = true;
      }
    }
  }
  FrameType ft;
  {
    // The inner block gives the frame set back once the type is copied out, before the dependency
    // lookups begin.
    AutoReleasePtr<FrameSet> fs = getFrameSet(n, client);
    ft = fs->getType(n);
  }
  SampleCodingType type = ft.type();
  uint32_t depend = ft.depend();
  bool referenced = false;
  if (QtAtomSampleDepend const* sdtp = getSdtp()) {
    unsigned char d = sdtp->getSampleDepend(n, client);
    // Refines P and B from the sample's dependency byte; a key stays I. 0x18 gives B, 0x14 gives B
    // marked as referenced, and 0x54 gives P.
    if (type != codingI && (d & 0x30) != 0x20) {
      if ((d & 0x0C) == 0x08) {
        type = codingB;
      } else if (!(d & 0x40)) {
        type = codingB;
        referenced = true;
      } else {
        type = codingP;
      }
    }
    // Walks back to the nearest sample, n included, that others may depend on. If 6 and 7 are
    // marked as disposable and 5 is not, sample 7 gets depend 2.
    unsigned k = n;
    while (k > 0 && (sdtp->getSampleDepend(k, client) & 0x0C) == 0x08) --k;
    depend = n - k;
  }
  int64_t offset = static_cast<int64_t>(ft.displayOffset()) / getTicksPerSample();
  // Unshifted offsets count from the first decoded sample; the pictures are
  // shown from the earliest presentation on.
  if (!getCslg()) offset -= getDecodeDelay(client);
  offset = std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX);
  // Nothing lies before sample 0: its anchor is itself.
  if (depend > n) depend = n;
  result = Sample(n, depend, type, static_cast<int32_t>(offset));
  result.referenced = referenced;
  // The older lookup knows types and anchors only.
  if (compare && (result.frame != old.frame || result.anchor != old.anchor || result.type != old.type)) {
    AutoPtr<char> a = result.toString();
    AutoPtr<char> b = old.toString();
    debugMsg("%s: sample(%d,%p): new={%s},old={%s}\n", getMoviePath(), n, static_cast<void*>(client), a.get(), b.get());
  }
  return result;
}
