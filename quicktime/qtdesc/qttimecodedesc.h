// The timecode sample description ("tmcd" media).
//
// A timecode track holds its timecode as 4-byte samples in the media data:
// frame counters, or packed values when the description's flag 8 is set.
// The description reads them from the file on demand, keeps them, and
// writes changed ones back, placing them through its track's sample sizes,
// sample-to-chunk runs and chunk offsets (that code sits with the sample
// tables: QtTimecodeSamples, in quicktime/qtframes/qttimecodesamples.h,
// which installs what this floor calls of it as it loads).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/formatstr.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtdesc/qttimecode.h"

class QtTimecodeSamples;

class QtTimecodeSampleDesc : public QtSampleDesc {
public:
  enum Flags : uint32_t { dropFrame = 1, wrap24 = 2, negativeOk = 4, counter = 8 };
  // Samples read from a chunk at most at once.
  static constexpr unsigned readWindow = 4096;

  QtTimecodeSampleDesc(QtAtomSampleDesc const& owner, unsigned dataRefIndex);
  bool decode(QtAtomBuffer& buf) override;
  void encode(QtAtomBuffer& buf) const override;
  void show(unsigned indent) const override;
  unsigned getFixedSize() const override { return 34; }
  unsigned getMinEntrySize() const override { return 34; }

  // (The timecode of a sample, read from the file when not held, is
  // QtTimecodeSamples'.)
  // The start timecode: held as sample 0 and written with the description.
  bool setTimecode(QtTimeCode const& tc) const;
  // The held timecodes written from the first chunk's offset on, through the
  // tables of the description's own track.
  bool writeTimecodes() const;

  uint32_t getFlags() const { return m_flags; }
  unsigned getTimeScale() const { return m_timeScale; }
  unsigned getFrameDuration() const { return m_frameDuration; }
  unsigned getNumFrames() const { return m_numFrames; }
  bool needsWrite() const { return m_needsWrite; }
  unsigned getNumHeld() const { return static_cast<unsigned>(m_timecodes.size()); }
  void set(uint32_t flags, unsigned timeScale, unsigned frameDuration, unsigned numFrames) const;

  // What this floor calls of the sample code above: the held timecodes
  // written through the own track's tables, and the samples' part of the
  // listing. Without it nothing is written and the listing shows no samples.
  struct TableAccess {
    bool (*writeTimecodes)(QtTimecodeSampleDesc const& desc);
    void (*showSamples)(QtTimecodeSampleDesc const& desc, FormatStr& text, unsigned indent);
  };
  static void installTableAccess(TableAccess const* access);

private:
  // The samples' code reads into and writes from the held timecodes.
  friend class QtTimecodeSamples;

  QtTimecodeSampleDesc* me() const { return const_cast<QtTimecodeSampleDesc*>(this); }

  uint32_t m_reserved4 = 0;
  uint32_t m_flags = 0;
  uint32_t m_timeScale = 1;
  uint32_t m_frameDuration = 1;
  uint8_t m_numFrames = 1;
  QtReserved<1> m_reserved1;
  std::vector<QtTimeCode> m_timecodes;
  bool m_needsWrite = false;
};
