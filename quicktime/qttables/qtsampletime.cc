// The time-to-sample atom.
#include "quicktime/qttables/qtsampletime.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"

// Describes sample durations as runs of a count and a duration, held whole in memory. Lookups walk
// the runs from the start and add up samples and ticks, so they need no stored sums but take
// longer with more runs. Appending extends the last run or goes through setFixedRate, while rewind
// returns to a Mark taken before.
QtAtomSampleTime::QtAtomSampleTime(BaseQtAtom const* parent) : BaseQtAtom(qtFourCC("stts"), parent, 16) {}

bool QtAtomSampleTime::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_entries.clear();
  if (bytesLeft(buf) >= 8 && buf.nOccupied() >= 8) {
    m_vf.decode(buf);
    unsigned long long n = decodeUint32(buf);
    // In 64 bits: a count near 2^32 must not wrap past the check.
    unsigned long long left = bytesLeft(buf);
    // The claimed runs must fit both the atom and the buffered bytes; otherwise the table stays
    // empty and the rest is skipped.
    if (n * 8 <= left && n * 8 <= buf.nOccupied()) {
      m_entries.resize(n);
      for (Entry& e : m_entries) {
        e.count = decodeUint32(buf);
        e.duration = decodeUint32(buf);
      }
    }
  }
  unsigned long long rest = bytesLeft(buf);
  if (rest) buf.removeInput(rest);
  return ok;
}

bool QtAtomSampleTime::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf, getId());
  m_vf.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_entries.size()));
  for (Entry const& e : m_entries) {
    BaseQtAtom::encode(buf, static_cast<unsigned>(e.count));
    BaseQtAtom::encode(buf, static_cast<unsigned>(e.duration));
  }
  return true;
}

unsigned long long QtAtomSampleTime::getTotalSamples() const {
  unsigned long long total = 0;
  for (Entry const& e : m_entries) total += e.count;
  return total;
}

unsigned long long QtAtomSampleTime::getTotalTicks() const {
  unsigned long long total = 0;
  for (Entry const& e : m_entries) total += static_cast<unsigned long long>(e.count) * e.duration;
  return total;
}

unsigned long long QtAtomSampleTime::getSample(unsigned long long tick) const {
  unsigned long long sample = 0, t = 0;
  for (Entry const& e : m_entries) {
    unsigned long long end = t + static_cast<unsigned long long>(e.count) * e.duration;
    // Rounds to the nearest sample: in a first run of 10 samples of 100 ticks, tick 249 gives 2
    // and tick 250 gives 3. Ticks past the last run give the total number of samples.
    if (end > tick && e.duration) return sample + (tick - t + e.duration / 2) / e.duration;
    sample += e.count;
    t = end;
  }
  return sample;
}

QtAtomSampleTime::Span QtAtomSampleTime::getSpan(unsigned long long startTick, unsigned long long endTick) const {
  Span s;
  if (startTick > endTick) return s;
  bool haveFirst = false;
  unsigned long long first = 0, t = 0;
  for (Entry const& e : m_entries) {
    unsigned long long d = e.duration;
    unsigned long long end = t + static_cast<unsigned long long>(e.count) * d;
    if (!haveFirst && end > startTick && d) {
      s.firstSample = first + (startTick - t + d / 2) / d;
      haveFirst = true;
    }
    unsigned long long q = e.count;
    if (end > endTick && d) {
      q = (endTick - t) / d;
      // A half rounds down here, unlike at the start: with samples of 100 ticks, 150 to 450 gives
      // first sample 2, end sample 4 and end tick 400.
      if (endTick - t - q * d > d / 2) ++q;
    }
    s.endSample = first + q;
    s.endTick = t + q * d;
    // Until the run that reaches endTick, each pass overwrites the end; a span past the track
    // therefore ends with the last run.
    if (end >= endTick) break;
    first += e.count;
    t = end;
  }
  return s;
}

unsigned QtAtomSampleTime::getTicksPerSample() const {
  Entry const* best = nullptr;
  for (Entry const& e : m_entries) {
    if (!e.duration) continue;
    // Counts compare as signed: a count of 2^31 or more never wins.
    if (!best || static_cast<int32_t>(e.count) > static_cast<int32_t>(best->count)) best = &e;
  }
  // Falls back to 1 rather than 0, so the result can serve as a divisor.
  return best ? best->duration : 1;
}

bool QtAtomSampleTime::fixTicksPerSample(unsigned newDuration) const {
  if (m_entries.size() != 1 || newDuration == 0) return false;
  Entry& e = me()->m_entries[0];
  unsigned long long ticks = static_cast<unsigned long long>(e.count) * (e.duration + 1ull);
  // 100 samples of 1000 ticks changed to 500 give 100 * 1001 = 100100 and 100099 / 500 = 200. Zero
  // ticks are tested first because 0 - 1 would wrap.
  e.count = static_cast<uint32_t>((ticks ? ticks - 1 : 0) / newDuration);
  e.duration = newDuration;
  return true;
}

void QtAtomSampleTime::setFixedRate(unsigned long long total, unsigned duration) const {
  unsigned long long const perRun = 0xFFFFFFFFull;
  // Counts have 32 bits, so 5000000000 samples need two runs, of 4294967295 and 705032705. A total
  // of 0 still asks for one run, with count 0.
  unsigned long long n = total / perRun + 1;
  if (n > maxRuns) {
    errorMsg("QtAtomSampleTime::setFixedRate: unreasonable table size: %d; trimed to 400\n", static_cast<int>(n));
    n = maxRuns;
  }
  if (m_entries.size() == n) return;
  QtAtomSampleTime* w = write();
  w->m_entries.assign(n, Entry());
  for (unsigned long long i = 0; i < n; ++i) {
    w->m_entries[i].duration = duration;
    w->m_entries[i].count = i + 1 < n ? static_cast<uint32_t>(perRun) : static_cast<uint32_t>(total - i * perRun);
  }
}

void QtAtomSampleTime::addSamples(unsigned n, unsigned duration) const {
  // While the last run has room, new samples take its duration and the argument is not used.
  if (!m_entries.empty() && static_cast<unsigned long long>(m_entries.back().count) + n <= 0xFFFFFFFFull) {
    write()->m_entries.back().count += n;
    return;
  }
  setFixedRate(getTotalSamples() + n, duration);
}

bool QtAtomSampleTime::shortenLastSample(unsigned by) const {
  if (m_entries.empty() || !by || m_entries.back().duration <= by || !m_entries.back().count) return false;
  QtAtomSampleTime* w = write();
  Entry& last = w->m_entries.back();
  if (last.count == 1) {
    last.duration -= by;
    return true;
  }
  --last.count;
  Entry shorter;
  shorter.count = 1;
  // {5,100} shortened by 30 becomes {4,100},{1,70}. The old duration is read before push_back,
  // which may move the entries and leave the reference dangling.
  shorter.duration = last.duration - by;
  w->m_entries.push_back(shorter);
  return true;
}

void QtAtomSampleTime::rewind(Mark const& m) const {
  // Without this test a rewind with nothing to undo would still go through write().
  if (m_entries.size() == m.runs && (m.runs == 0 || m_entries.back().count == m.last.count)) return;
  QtAtomSampleTime* w = write();
  w->m_entries.resize(m.runs);
  if (m.runs) w->m_entries.back() = m.last;
}

void QtAtomSampleTime::show() const {
  AutoPtr<char> text = toString(m_vf);
  FormatStr line("%s,{cnt,len}[%d]=", text.get(), static_cast<int>(m_entries.size()));
  bool all = quicktimeDbg.on(qtDbgAllSizes);
  int indent = static_cast<int>(numGeneration() * 2);
  size_t n = m_entries.size();
  for (size_t i = 0; i < n; ++i) {
    if (!all && i == 3 && n > 4) {
      line.cat(",...");
      i = n - 1;
    }
    if (all && i && i % 8 == 0) {
      infoMsg("%s\n", line.get());
      line.reformat("%*s", indent, "");
    }
    line.format("{%u,%u}", m_entries[i].count, m_entries[i].duration);
  }
  infoMsg("%s\n", line.get());
}
