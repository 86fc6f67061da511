// The composition shift atom ("cslg"): by how much a track's composition
// offsets are shifted, the range of decode-to-display deltas and the
// composition start and end times. A recorded track updates the deltas and
// the end time with every sample.
#pragma once

#include <cstdint>

#include "quicktime/qtatoms/qtatomfields.h"

class QtAtomCompShift : public BaseQtAtom {
public:
  static constexpr unsigned fixedBytes = 32;

  explicit QtAtomCompShift(BaseQtAtom const* parent);

  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return fixedBytes; }
  void show() const override;

  // The deltas are compared as signed numbers; the end time grows by duration.
  using BaseQtAtom::update;
  void update(int delta, int duration) const;
  // The deltas and times before samples are appended, and the return to
  // them when the bytes of those samples are refused.
  struct Mark {
    uint32_t least = 0, greatest = 0, start = 0, end = 0;
  };
  Mark mark() const { return Mark{m_lsDelta, m_grDelta, m_startTm, m_endTm}; }
  void rewind(Mark const& m) const {
    QtAtomCompShift* w = write();
    w->m_lsDelta = m.least;
    w->m_grDelta = m.greatest;
    w->m_startTm = m.start;
    w->m_endTm = m.end;
  }
  // The five fields; version and flags are not compared.
  bool operator==(QtAtomCompShift const& o) const;

  uint32_t getShift() const { return m_shift; }
  void setShift(uint32_t v) const { if (m_shift != v) { me()->m_shift = v; dirty(); } }
  int32_t getLeastDelta() const { return static_cast<int32_t>(m_lsDelta); }
  int32_t getGreatestDelta() const { return static_cast<int32_t>(m_grDelta); }
  uint32_t getStartTime() const { return m_startTm; }
  uint32_t getEndTime() const { return m_endTm; }

  QtAtomCompShift* nonConst() const { return me(); }
  QtAtomCompShift* write() const { return static_cast<QtAtomCompShift*>(BaseQtAtom::write()); }

private:
  QtAtomCompShift* me() const { return const_cast<QtAtomCompShift*>(this); }

  QtVersionAndFlags m_vf;
  uint32_t m_shift = 0;
  uint32_t m_lsDelta = 0;
  uint32_t m_grDelta = 0;
  uint32_t m_startTm = 0;
  uint32_t m_endTm = 0;
};
