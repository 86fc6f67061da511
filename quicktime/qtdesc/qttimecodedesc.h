// The timecode sample description ("tmcd" media) and what it needs of its
// track's sample tables.
//
// A timecode track holds its timecode as 4-byte samples in the media data:
// frame counters, or packed values when the description's flag 8 is set.
// The description reads them from the file on demand, keeps them, and
// writes changed ones back.
#pragma once

#include <cstdint>
#include <vector>

#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtdesc/qttimecode.h"

// The facts of a track's sample tables that timecode samples are found by:
// sample sizes, chunk offsets and the sample-to-chunk runs.
class QtTimecodeSamples {
public:
  virtual ~QtTimecodeSamples() = default;
  virtual bool valid() const = 0;
  // The one size of every sample, 0 when sizes vary.
  virtual unsigned getFixedSampleSize() const = 0;
  virtual unsigned getSampleCount() const = 0;
  virtual unsigned getChunkCount() const = 0;
  // Chunk n (from 0); 0 beyond the table.
  virtual unsigned long long getChunkOffset(unsigned n) const = 0;
  // The chunk (from 0) that holds sample index, its first sample and its
  // samples per chunk; false when no chunk holds it.
  virtual bool findChunk(unsigned index, unsigned& chunk, unsigned& firstSample, unsigned& perChunk) const = 0;
};

// The tables read straight from the bytes of the "stsz", "stsc" and
// "stco"/"co64" atoms of a track as they stand in the movie file. Stands in
// for the paged sample tables for the timecode track, whose tables are a
// few entries long; every count is checked against the atom's bytes.
class QtFileTimecodeSamples : public QtTimecodeSamples {
public:
  // The tables of the "mdia" atom above the given atom.
  explicit QtFileTimecodeSamples(BaseQtAtom const& below);
  bool valid() const override { return m_valid; }
  unsigned getFixedSampleSize() const override { return m_sampleSize; }
  unsigned getSampleCount() const override { return m_sampleCount; }
  unsigned getChunkCount() const override { return static_cast<unsigned>(m_chunks.size()); }
  unsigned long long getChunkOffset(unsigned n) const override { return n < m_chunks.size() ? m_chunks[n] : 0; }
  bool findChunk(unsigned index, unsigned& chunk, unsigned& firstSample, unsigned& perChunk) const override;

  // Chunk offsets kept at most (a timecode track has one or a few).
  static constexpr unsigned maxChunks = 65536;

private:
  struct Run {
    uint32_t firstChunk;  // from 1
    uint32_t perChunk;
  };

  bool m_valid = false;
  unsigned m_sampleSize = 0;
  unsigned m_sampleCount = 0;
  std::vector<unsigned long long> m_chunks;
  std::vector<Run> m_runs;
};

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

  // The timecode of sample index, read from the file when not held; null
  // (logged) when it cannot be read.
  QtTimeCode const* getTimecode(QtTimecodeSamples const& tables, unsigned index) const;
  // The same through the tables of the description's own track.
  QtTimeCode const* getTimecode(unsigned index) const;
  // The start timecode: held as sample 0 and written with the description.
  bool setTimecode(QtTimeCode const& tc) const;
  // The held timecodes written from the first chunk's offset on.
  bool writeTimecodes() const;
  bool writeTimecodes(QtTimecodeSamples const& tables) const;

  uint32_t getFlags() const { return m_flags; }
  unsigned getTimeScale() const { return m_timeScale; }
  unsigned getFrameDuration() const { return m_frameDuration; }
  unsigned getNumFrames() const { return m_numFrames; }
  bool needsWrite() const { return m_needsWrite; }
  unsigned getNumHeld() const { return static_cast<unsigned>(m_timecodes.size()); }
  void set(uint32_t flags, unsigned timeScale, unsigned frameDuration, unsigned numFrames) const;

private:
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
