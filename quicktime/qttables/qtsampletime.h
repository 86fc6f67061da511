// The time-to-sample atom ("stts"): runs of samples of equal duration in
// the media time scale. Always held whole in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "quicktime/qtatoms/qtatom.h"
#include "quicktime/qtatoms/qtatomfields.h"

class QtAtomSampleTime : public BaseQtAtom {
public:
  struct Entry {
    uint32_t count = 0;
    uint32_t duration = 0;
  };
  // The samples a media time range covers.
  struct Span {
    unsigned long long firstSample = 0;
    unsigned long long endSample = 0;
    unsigned long long endTick = 0;
  };

  static constexpr unsigned maxRuns = 400;

  explicit QtAtomSampleTime(BaseQtAtom const* parent);

  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return 16; }
  unsigned long long getVariableSize() const override { return 8ull * m_entries.size(); }
  void show() const override;

  unsigned long long getTotalSamples() const;
  // The media's duration: every sample's, in media ticks.
  unsigned long long getTotalTicks() const;
  // The sample a media time falls on (the total past the table).
  unsigned long long getSample(unsigned long long tick) const;
  Span getSpan(unsigned long long startTick, unsigned long long endTick) const;
  // The duration of the run with the most samples; 1 without one.
  unsigned getTicksPerSample() const;
  // Rescales a single-run table; false for any other table.
  bool fixTicksPerSample(unsigned newDuration) const;
  void setFixedRate(unsigned long long total, unsigned duration) const;
  void addSamples(unsigned n, unsigned duration) const;
  // The last sample lasts by ticks less (a sound track's short last
  // frame); false when it has no more than that. Samples appended after it
  // would join its run: only a table that is complete is shortened.
  bool shortenLastSample(unsigned by) const;
  // The table's end before samples are appended, and the return to it
  // when their bytes are refused.
  struct Mark {
    size_t runs = 0;
    Entry last;
  };
  Mark mark() const {
    Mark m;
    m.runs = m_entries.size();
    if (!m_entries.empty()) m.last = m_entries.back();
    return m;
  }
  void rewind(Mark const& m) const;

  unsigned getNumEntries() const { return static_cast<unsigned>(m_entries.size()); }
  // Sets the sample count of run i (a repair of a recording's table).
  void setRunCount(unsigned i, unsigned count) const {
    if (i < m_entries.size() && m_entries[i].count != count) write()->m_entries[i].count = count;
  }
  // Sets the sample duration of run i (a timecode sample lasting as long
  // as its video).
  void setRunDuration(unsigned i, unsigned duration) const {
    if (i < m_entries.size() && m_entries[i].duration != duration) write()->m_entries[i].duration = duration;
  }
  Entry const& at(unsigned i) const { return m_entries[i]; }
  QtAtomSampleTime* write() const { return static_cast<QtAtomSampleTime*>(BaseQtAtom::write()); }

private:
  QtAtomSampleTime* me() const { return const_cast<QtAtomSampleTime*>(this); }

  QtVersionAndFlags m_vf;
  std::vector<Entry> m_entries;
};
