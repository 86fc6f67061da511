// The sample-to-chunk atom and chunk sets.
#include "quicktime/qttables/qtsamplechunk.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qtsampletime.h"

// ---- Chunk set ----

void QtChunkSet::invalidate() {
  // All ones stands for unknown: getIterator then starts at the first run, and getChunkSet sees
  // from chunkSizeSamplesPerChunk that the set needs init. firstSample gets only 32 one bits, and
  // getIterator tests for exactly that value.
  firstChunk = chunks = samplesPerChunk = chunkSizeSamplesPerChunk = samples = descIndex = runIndex = ~0u;
  firstSample = 0xFFFFFFFFull;
}

// Leaves samplesPerChunk and runIndex as they are, so a set that was invalidated still has no
// cached run afterwards.
void QtChunkSet::zero() {
  firstChunk = chunks = samples = 0;
  firstSample = 0;
  descIndex = 1;
}

void QtChunkSet::init(unsigned value) {
  zero();
  chunkSizeSamplesPerChunk = value;
}

// The lower bound comes first because the unsigned subtraction would wrap for an earlier sample.
// With firstSample 100, 10 samples per chunk and 3 chunks, samples 100 to 129 are held.
bool QtChunkSet::holds(unsigned long long sample) const {
  return sample >= firstSample &&
         sample - firstSample < static_cast<unsigned long long>(samplesPerChunk) * chunks;
}

// The sample must not lie before firstSample. With firstSample 100, firstChunk 4 and 10 samples
// per chunk, sample 125 gives k = 2: chunk 6, starting at sample 120. A failed findRun can leave 0
// samples per chunk, hence the test before dividing.
QtChunkSet::Chunk QtChunkSet::getChunk(unsigned long long sample) const {
  unsigned long long k = samplesPerChunk ? (sample - firstSample) / samplesPerChunk : 0;
  return Chunk{static_cast<uint32_t>(firstChunk + k), firstSample + samplesPerChunk * k};
}

// Chooses where findRun starts walking and which way. Without a usable cached run it goes through
// all runs from 0; otherwise it starts at the cached run or its neighbour, so that reading in
// order takes few steps. The backward walk ends at -1.
QtChunkSet::Iterator QtChunkSet::getIterator(unsigned long long sample, unsigned runs) const {
  int n = static_cast<int>(runs);
  if (runIndex == ~0u || firstSample == 0xFFFFFFFFull || samplesPerChunk == ~0u || chunks == ~0u || runIndex >= runs)
    return Iterator{0, 1, n};
  int r = static_cast<int>(runIndex);
  if (holds(sample)) return Iterator{r, 1, n};
  if (sample < firstSample) return Iterator{r - 1, -1, -1};
  return Iterator{r + 1, 1, n};
}

// runIndex is left out: sets that describe the same run are equal however the search reached it.
bool QtChunkSet::operator==(QtChunkSet const& o) const {
  return firstChunk == o.firstChunk && chunks == o.chunks && firstSample == o.firstSample &&
         samplesPerChunk == o.samplesPerChunk && chunkSizeSamplesPerChunk == o.chunkSizeSamplesPerChunk &&
         samples == o.samples && descIndex == o.descIndex;
}

AutoPtr<char> QtChunkSet::toString() const {
  char text[256];
  snprintf(text, sizeof text, "c=%d@%d,s=%d@%lld,spc=%d/%d,desc=%d", chunks, firstChunk, samples, firstSample,
           samplesPerChunk, chunkSizeSamplesPerChunk, descIndex);
  return AutoPtr<char>(BaseQtAtom::copyString(text));
}

// ---- Sample-to-chunk atom ----

QtAtomSampleChunk::QtAtomSampleChunk(BaseQtAtom const* parent)
    : BaseQtAtom(qtFourCC("stsc"), parent, 16), m_entries(5) {
  // m_entries is one longer than the number of runs it has room for: five entries take four runs
  // and the closing entry behind them.
  resetSize();
}

// Reads the runs and derives each one's first sample, which the file does not store. The closing
// entry is provisional until discoverLastEntry, because the table does not say how many chunks its
// last run has.
bool QtAtomSampleChunk::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_discovered = false;
  m_count = 0;
  unsigned long long room = 0;
  unsigned long long n = 0;
  if (getSize() >= 16 && buf.nOccupied() >= 8) {
    m_vf.decode(buf);
    n = decodeUint32(buf);
    // Room follows from the atom's size, not from the count, so spare slots survive a reload: 112
    // bytes give (112 - 16) / 12 = 8 runs even if only 3 are counted.
    room = (getSize() - 16) / 12;
  }
  // A count that exceeds the atom or the buffered bytes leaves an empty table holding just its
  // closing entry.
  if (n > room || room >= 0xFFFFFFFFull || n * 12 > buf.nOccupied()) {
    m_entries.assign(1, Entry());
    n = 0;
  } else {
    m_entries.assign(room + 1, Entry());
    for (unsigned long long i = 0; i < n; ++i) {
      Entry& e = m_entries[i];
      e.firstChunk = decodeUint32(buf);
      e.samplesPerChunk = decodeUint32(buf);
      unsigned at = buf.bufferOffset();
      e.descIndex = decodeUint32(buf);
      if (e.descIndex == 0) infoMsg("Invalid STSC entry (desc = 0) found at %d\n", at);
      Entry const* prev = i ? &m_entries[i - 1] : nullptr;
      // First chunks must climb from 1: a run that starts at or before its
      // predecessor would give negative chunk counts, so the table ends there.
      if (e.firstChunk == 0 || (prev && e.firstChunk <= prev->firstChunk)) {
        if (quicktimeDbg.on(qtDbgAtomErrors)) {
          AutoPtr<char> path = getAtomPath();
          debugMsg("%s %s: entry %d starts at chunk %d: table cut\n", getMoviePath(), path.get(),
                   static_cast<int>(i), e.firstChunk);
        }
        // Entry i is already consumed, so only the n - i - 1 counted ones after it are skipped.
        // Its slot is cleared and, with n = i, becomes the closing entry.
        buf.removeInput(12 * (n - i - 1));
        e = Entry();
        n = i;
        break;
      }
      // Runs starting at chunks 1 and 4 with 10 samples per chunk in the first put the second at
      // sample 0 + 10 * 3 = 30.
      e.firstSample = prev ? prev->firstSample + static_cast<unsigned long long>(prev->samplesPerChunk) *
                                                     (e.firstChunk - prev->firstChunk)
                           : 0;
    }
  }
  m_count = static_cast<uint32_t>(n);
  Entry& closing = m_entries[m_count];
  if (m_count) {
    Entry const& last = m_entries[m_count - 1];
    // Counts the last run as a single chunk for now.
    closing.set(last.firstSample + last.samplesPerChunk, last.firstChunk + 1, 0, 0);
  } else {
    closing.set(0, 1, 0, 0);
  }
  // Spare slots and other trailing bytes are dropped so that the buffer stands at the atom's end.
  unsigned long long rest = bytesLeft(buf);
  if (rest) buf.removeInput(rest);
  return ok;
}

bool QtAtomSampleChunk::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf, getId());
  m_vf.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_count));
  for (unsigned i = 0; i < m_count; ++i) {
    BaseQtAtom::encode(buf, static_cast<unsigned>(m_entries[i].firstChunk));
    BaseQtAtom::encode(buf, static_cast<unsigned>(m_entries[i].samplesPerChunk));
    BaseQtAtom::encode(buf, static_cast<unsigned>(m_entries[i].descIndex));
  }
  // Unused slots are written as zeros, which keeps the atom's length while runs are added. The
  // closing entry is not written.
  unsigned spare = getCapacity() - m_count;
  if (spare) buf.append(12 * spare, true);
  return true;
}

// Works out the chunks of the last run from the sample total of "stts" and moves the closing
// entry's firstChunk there. Without "stts" or runs it returns undiscovered, so the next lookup
// tries again.
void QtAtomSampleChunk::discoverLastEntry() const {
  BaseQtAtom const* parent = getParent();
  auto const* stts = parent ? dynamic_cast<QtAtomSampleTime const*>(parent->findAtom("stts")) : nullptr;
  if (!stts || !m_count) return;
  QtAtomSampleChunk* m = me();
  Entry const& last = m_entries[m_count - 1];
  unsigned long long total = stts->getTotalSamples();
  unsigned long long f = last.firstSample;
  // Cross-check: recounts the samples and chunks before the last run from the chunk numbers,
  // reports a difference from the stored values, and goes on with the recounted sum.
  if (quicktimeLegacyDbg.on(qtLegacyOldStscLookup)) {
    unsigned long long sum = 0;
    unsigned long long chunks = 0;
    for (unsigned i = 0; i + 1 < m_count; ++i) {
      unsigned long long k = m_entries[i + 1].firstChunk - m_entries[i].firstChunk;
      sum += k * m_entries[i].samplesPerChunk;
      chunks += k;
    }
    if (sum != f || chunks != last.firstChunk - 1ull) {
      AutoPtr<char> path = getAtomPath();
      debugMsg("%s %s: old/new samples=%lld/%lld; chk=%d/%d\n", getMoviePath(), path.get(), sum, f,
               static_cast<int>(chunks), static_cast<int>(last.firstChunk - 1));
    }
    f = sum;
  }
  if (f <= total) {
    unsigned long long s = last.samplesPerChunk ? last.samplesPerChunk : 1;
    // With 100 samples in all, a last run from sample 30 at chunk 4 and 10 samples per chunk,
    // there are 70 / 10 = 7 chunks, so the closing entry starts at chunk 11. A run has at least
    // one chunk.
    unsigned long long chunks = (total - f) / s;
    if (chunks < 1) chunks = 1;
    unsigned long long end = last.firstChunk + chunks;
    if (end > 0xFFFFFFFFull) end = 0xFFFFFFFFull;
    m->m_entries[m_count].firstChunk = static_cast<uint32_t>(end);
    m->m_entries[m_count].descIndex = last.descIndex;
  } else if (quicktimeDbg.on(qtDbgAtomErrors)) {
    AutoPtr<char> path = getAtomPath();
    debugMsg("%s %s: %llds stts vs %llds stsc\n", getMoviePath(), path.get(), total, f);
  }
  m->m_discovered = true;
}

// Adds where.count samples to the newest chunk or starts a new one. The last run built here is
// always a single chunk, so it can still grow without changing earlier chunks. Capacity must be
// there beforehand; the table is not enlarged here.
bool QtAtomSampleChunk::addSamples(QtSampleLocation& where) const {
  QtAtomSampleChunk* w = write();
  std::vector<Entry>& e = w->m_entries;
  unsigned const n = where.count;
  unsigned const d = where.descIndex;
  if (m_count == 0) {
    if (!logIfFalse(e.size() >= 2, "addSamples", "quicktimeutil", 7670)) return false;
    e[0].set(0, 1, n, d);
    e[1].set(n, 2, 0, d);
    w->m_count = 1;
    return true;
  }
  if (!logIfFalse(m_count <= getCapacity(), "addSamples", "quicktimeutil", 7682)) return false;
  Entry& last = e[m_count - 1];
  Entry& closing = e[m_count];
  // A change of description forces a new chunk even if none was asked for; where.newChunk tells
  // the caller so.
  if (!where.newChunk && d == last.descIndex) {
    last.samplesPerChunk += n;
    closing.firstSample += n;
    return true;
  }
  where.newChunk = true;
  // prev is null only with a single run, which the first branch below catches before the others
  // read prev.
  Entry const* prev = m_count >= 2 ? &e[m_count - 2] : nullptr;
  FormatStr reason;
  if (m_count == 1)
    reason.format("2nd entry");
  else if (d != last.descIndex)
    reason.format(": desc change: %d-->%d", last.descIndex, d);
  else if (last.descIndex != prev->descIndex)
    reason.format(": descriptor change: [%d]=%d --> [%d]=%d", m_count - 2, prev->descIndex, m_count - 1,
                  last.descIndex);
  else if (last.samplesPerChunk != prev->samplesPerChunk)
    reason.format(": nSamples change: [%d]=%d --> [%d]=%d", m_count - 2, prev->samplesPerChunk, m_count - 1,
                  last.samplesPerChunk);
  if (!reason.empty()) {
    if (quicktimeDbg.on(qtDbgChunkAllocator)) {
      AutoPtr<char> path = getAtomPath();
      infoMsg("%s %s: add entry%s\n", getMoviePath(), path.get(), reason.get());
    }
    // Strictly below capacity, because the entry after the new run becomes the closing one. A
    // refusal leaves the entries unchanged, though where.newChunk is already true.
    if (!logIfFalse(m_count < getCapacity(), "addSamples", "quicktimeutil", 7727)) return false;
    unsigned completed = last.samplesPerChunk;
    // The closing entry already holds the next sample and chunk number, so it turns into the new
    // run once its count and description are set.
    closing.samplesPerChunk = n;
    closing.descIndex = d;
    e[m_count + 1].set(closing.firstSample + n, closing.firstChunk + 1, 0, d);
    w->m_count++;
    // A completed chunk shorter than the planned size lowers the plan in proportion: 1000 frames
    // for 50 samples become 800 for 40. framesPerChunk has to be computed before samplesPerChunk
    // is replaced.
    if (completed && m_chunkSize.samplesPerChunk > completed) {
      w->m_chunkSize.framesPerChunk =
          static_cast<uint32_t>(static_cast<unsigned long long>(m_chunkSize.framesPerChunk) * completed /
                                m_chunkSize.samplesPerChunk);
      w->m_chunkSize.samplesPerChunk = completed;
    }
    return true;
  }
  // The run before absorbs the completed chunk; the last run moves on to
  // the new one.
  last.firstSample += last.samplesPerChunk;
  // Chunks of 10, 10, 10 and 4 samples thus end as two runs, {chunk 1, 10} and {chunk 4, 4}. The
  // old samplesPerChunk had to be added to firstSample before it is overwritten here.
  last.firstChunk += 1;
  last.samplesPerChunk = n;
  last.descIndex = d;
  closing.firstChunk = last.firstChunk + 1;
  closing.firstSample += n;
  return true;
}

// Saves the last run, the closing entry and the one behind it, the entries that one addSamples can
// change. Runs before the last are not touched by it. With no runs the first slot does not exist
// and is skipped.
QtAtomSampleChunk::Mark QtAtomSampleChunk::mark() const {
  Mark m;
  m.count = m_count;
  m.chunkSize = m_chunkSize;
  for (unsigned k = 0; k < 3; ++k) {
    size_t const i = static_cast<size_t>(m_count) + k;
    if (i >= 1 && i - 1 < m_entries.size()) m.around[k] = m_entries[i - 1];
  }
  return m;
}

void QtAtomSampleChunk::rewind(Mark const& m) const {
  QtAtomSampleChunk* w = write();
  for (unsigned k = 0; k < 3; ++k) {
    // Positions come from the mark's count, since m_count may have grown since. The bounds test
    // allows for a table resized in between.
    size_t const i = static_cast<size_t>(m.count) + k;
    if (i >= 1 && i - 1 < m_entries.size()) w->m_entries[i - 1] = m.around[k];
  }
  w->m_count = m.count;
  w->m_chunkSize = m.chunkSize;
}

void QtAtomSampleChunk::addCapacity() const {
  if (getHeadroom() != 0) return;
  // Doubles the entries, closing one included: 4 runs in 5 entries grow to 10 entries, room for 9
  // runs.
  me()->m_entries.resize(2 * (static_cast<size_t>(m_count) + 1));
}

void QtAtomSampleChunk::setCapacity(unsigned long long n) const {
  // The first run needs its closing entry's room too.
  if (n < m_count || n == 0) n = m_count ? m_count : 1;
  // Keeps n + 1, with the closing entry, within 32 bits.
  if (n > 0xFFFFFFFEull) n = 0xFFFFFFFEull;
  if (n != getCapacity()) write()->m_entries.resize(static_cast<size_t>(n) + 1);
}

unsigned QtAtomSampleChunk::getNumChunks(unsigned long long) const {
  if (!m_discovered) discoverLastEntry();
  unsigned long long sum = 0;
  // Each run's chunk count is the distance to the next entry's firstChunk; the closing entry
  // serves the last run.
  for (unsigned i = 0; i < m_count; ++i) sum += m_entries[i + 1].firstChunk - m_entries[i].firstChunk;
  return sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(sum);
}

unsigned QtAtomSampleChunk::getNumChunkSamples(unsigned chunk) const {
  if (!m_count) return 0;
  if (!m_discovered) discoverLastEntry();
  unsigned spc = 0;
  // chunk counts from 0 and firstChunk from 1. The closing entry is included so that a chunk past
  // the last run gets its 0 samples.
  for (unsigned i = 0; i <= m_count; ++i) {
    if (m_entries[i].firstChunk > chunk + 1ull) break;
    spc = m_entries[i].samplesPerChunk;
  }
  return spc;
}

unsigned QtAtomSampleChunk::getChunkDesc(unsigned long long sample) const {
  if (!m_count) return 0;
  if (!m_discovered) discoverLastEntry();
  for (unsigned i = 0; i < m_count; ++i) {
    Entry const& e = m_entries[i];
    unsigned long long end =
        e.firstSample + static_cast<unsigned long long>(e.samplesPerChunk) * (m_entries[i + 1].firstChunk - e.firstChunk);
    // Runs are in sample order, so the first one ending after the sample holds it. A sample past
    // the end gets the last run's description.
    if (end > sample) return e.descIndex;
  }
  return m_entries[m_count - 1].descIndex;
}

// Tells whether the runs using desc form one byte range, joining them in table order: 1000 to 5000
// and 5000 to 7000 make 1000 to 7000. A run's end is computed from its first chunk's offset. No
// run with desc gives true.
bool QtAtomSampleChunk::contiguous(QtAtomSampleChunkOff const& offsets, QtAtomSampleSize const& sizes,
                                   unsigned desc) const {
  if (!sizes.isFixed()) return false;
  if (!m_discovered) discoverLastEntry();
  bool have = false;
  unsigned long long lo = 0, hi = 0;
  for (unsigned i = 0; i < m_count; ++i) {
    Entry const& e = m_entries[i];
    if (e.descIndex != desc) continue;
    unsigned long long chunks = m_entries[i + 1].firstChunk - e.firstChunk;
    unsigned long long start = offsets.getChunkOffset(e.firstChunk - 1, nullptr);
    unsigned long long end = start + e.samplesPerChunk * chunks * sizes.getFixedSampleSize();
    if (!have) {
      lo = start;
      hi = end;
      have = true;
      continue;
    }
    if (end < lo || start > hi) return false;
    if (start < lo) lo = start;
    if (end > hi) hi = end;
  }
  return true;
}

bool QtAtomSampleChunk::findRun(unsigned long long sample, QtChunkSet& set) const {
  // Fills the set only if run r holds the sample, so a failed try leaves the cached run for
  // getIterator to start from.
  auto const take = [&](unsigned r) {
    Entry const& e = m_entries[r];
    unsigned long long chunks = m_entries[r + 1].firstChunk - e.firstChunk;
    unsigned long long samples = static_cast<unsigned long long>(e.samplesPerChunk) * chunks;
    if (sample < e.firstSample || sample - e.firstSample >= samples) return false;
    set.runIndex = r;
    set.firstSample = e.firstSample;
    set.firstChunk = e.firstChunk - 1;
    set.samples = static_cast<uint32_t>(samples);
    set.samplesPerChunk = e.samplesPerChunk;
    set.chunks = static_cast<uint32_t>(chunks);
    set.descIndex = e.descIndex;
    return true;
  };
  // While a movie is recorded its last run grows after a reader's set
  // cached it: the cached run is asked as it stands now before the search
  // moves past it.
  if (set.runIndex < m_count && take(set.runIndex)) return true;
  QtChunkSet::Iterator it = set.getIterator(sample, m_count);
  for (int r = it.first; r != it.end && r >= 0 && r < static_cast<int>(m_count); r += it.step)
    if (take(static_cast<unsigned>(r))) return true;
  // On a miss the set describes the closing entry, and the cleared runIndex makes the next search
  // start at the first run.
  Entry const& c = m_entries[m_count];
  set.firstChunk = c.firstChunk;
  set.samples = set.samplesPerChunk = c.samplesPerChunk;
  set.firstSample = c.firstSample;
  set.chunks = 1;
  set.descIndex = c.descIndex;
  set.runIndex = ~0u;
  return false;
}

// The set is both answer and cache: passing the same one again lets findRun start from the run
// found last. With no runs it returns false.
bool QtAtomSampleChunk::getChunkSet(unsigned long long sample, QtChunkSet& set) const {
  if (set.chunkSizeSamplesPerChunk == ~0u) set.init(m_chunkSize.samplesPerChunk);
  if (!m_count) return false;
  if (!m_discovered) discoverLastEntry();
  if (!quicktimeLegacyDbg.on(qtLegacyOldStscLookup)) return findRun(sample, set);
  // Cross-check: searches once from a fresh set and once from the caller's, and reports if the
  // cached start led to another answer.
  QtChunkSet old;
  old.init(m_chunkSize.samplesPerChunk);
  bool found = findRun(sample, old);
  bool result = findRun(sample, set);
  if (old != set || found != result) {
    AutoPtr<char> path = getAtomPath();
    AutoPtr<char> a = old.toString();
    AutoPtr<char> b = set.toString();
    debugMsg("%s %s: old/new chunkSet={%s}/{%s}\n", getMoviePath(), path.get(), a.get(), b.get());
  }
  return result;
}

void QtAtomSampleChunk::show() const {
  AutoPtr<char> text = toString(m_vf);
  FormatStr line("%s,cap=%d{inSmpl,1stChunk,nSmpl,stsd#}[%d]=%s", text.get(), getCapacity(), m_count,
                 m_count ? "" : "{}");
  infoMsg("%s\n", line.get());
  if (!m_count) return;
  bool all = quicktimeDbg.on(qtDbgAllSizes);
  int indent = static_cast<int>(numGeneration() * 2);
  line.reformat("%*s", indent, "");
  unsigned onLine = 0;
  for (unsigned i = 0; i <= m_count; ++i) {
    // Unless all sizes are asked for, a long table shows its first three runs, then the last run
    // and the closing entry: with 10 runs, entries 0 to 2, 9 and 10.
    if (!all && i == 3 && m_count > 4) {
      line.format(",...");
      i = m_count - 1;
    }
    Entry const& e = m_entries[i];
    line.format("%s%s{%lld,%d,%d,%d}", onLine ? "," : "", i == m_count ? "implied:" : "", e.firstSample,
                e.firstChunk, e.samplesPerChunk, e.descIndex);
    if (++onLine == 3) {
      infoMsg("%s\n", line.get());
      line.reformat("%*s", indent, "");
      onLine = 0;
    }
  }
  if (onLine) infoMsg("%s\n", line.get());
}
