// The edit list atom ("elst"): maps a track's timeline onto its media. The
// edits are written with spare slots so that edits can be added while
// recording without moving the atom; each edit's span is converted into
// media samples through the time-to-sample table, and media sample numbers
// ("physical") map to positions on the timeline counted in samples
// ("virtual", which also count the samples that empty edits stand for).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/fixedpoint.h"
#include "quicktime/qtatoms/qtatomfields.h"

class QtAtomTrakHdr;

class QtAtomEditList : public BaseQtAtom {
public:
  struct Edit {
    Edit() = default;
    void set(unsigned mediaTime, unsigned firstSample, unsigned sampleCount, unsigned mediaDuration,
             unsigned duration) {
      this->mediaTime = mediaTime;
      this->firstSample = firstSample;
      this->sampleCount = sampleCount;
      this->mediaDuration = mediaDuration;
      this->duration = duration;
      rate = 0x10000;
    }
    // An empty edit standing for count samples.
    void setEmpty(unsigned count, unsigned mediaDuration, unsigned duration) {
      set(0, 0, count, mediaDuration, duration);
      empty = true;
    }
    // True when any of the three changed.
    bool set(unsigned mediaTime, unsigned duration, FixedPoint<16u> rate);

    uint32_t mediaTime = 0;
    uint32_t duration = 0;
    uint32_t rate = 0x10000;
    uint32_t mediaDuration = 0;
    uint32_t firstSample = 0;
    uint32_t sampleCount = 0;
    bool empty = false;
  };
  // The answer of getSpan.
  struct Phys {
    Phys() = default;
    Phys(unsigned index, unsigned long long start, unsigned long long end, int delta, bool empty)
        : index(index), delta(delta), empty(empty), start(start), end(end) {}
    uint32_t index = 0;
    int32_t delta = 0;
    bool empty = false;
    unsigned long long start = 0;
    unsigned long long end = 0;
  };

  QtAtomEditList(BaseQtAtom const* parent, unsigned n);

  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return 16; }
  unsigned long long getVariableSize() const override { return 12ull * m_capacity; }
  void show() const override;

  Edit& operator[](unsigned i) { return m_edits[i]; }
  Edit const& operator[](unsigned i) const { return m_edits[i]; }
  Edit& at(unsigned i) const { return me()->m_edits[i]; }
  unsigned size() const { return static_cast<unsigned>(m_edits.size()); }
  unsigned getCapacity() const { return m_capacity; }
  unsigned getHeadroom() const { return m_capacity - size(); }
  bool isMediaCalculated() const { return m_mediaCalculated; }
  bool resize(unsigned n) const;
  void addCapacity() const;
  // Room for the edits held and no more.
  void fitToEntries() const { me()->m_capacity = size(); }
  // Room for at least n edits.
  void reserve(unsigned n) const {
    if (n > m_capacity) me()->m_capacity = n;
  }
  void calcMedia(bool force) const;
  // Edits of movies other tools write are read as those tools read them:
  // an edit's media time is a presentation time, so the composition offset
  // of the first sample (compShift ticks) is taken off before it is found
  // in the decode-ordered samples; a picture that starts before the edit
  // is not shown (skipWhole), while a sound frame that the edit starts in
  // is kept whole. Media is calculated again on the next use.
  void setPresentationTiming(unsigned compShift, bool skipWhole) const {
    me()->m_presentation = true;
    me()->m_skipWhole = skipWhole;
    me()->m_compShift = compShift;
    me()->m_mediaCalculated = false;
  }
  unsigned long long physicalToVirtualSample(unsigned long long physical) const;
  Phys getSpan(unsigned long long v, unsigned count) const;
  void updateFrom(QtAtomTrakHdr const& tkhd) const;
  QtAtomEditList* write() const { return static_cast<QtAtomEditList*>(BaseQtAtom::write()); }

private:
  QtAtomEditList* me() const { return const_cast<QtAtomEditList*>(this); }

  QtVersionAndFlags m_vf;
  std::vector<Edit> m_edits;
  bool m_mediaCalculated = true;
  bool m_presentation = false;
  bool m_skipWhole = false;
  uint32_t m_compShift = 0;
  uint32_t m_capacity;
};
