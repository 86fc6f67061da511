// The sample-to-chunk atom ("stsc"): runs of chunks that hold the same
// number of samples of one sample description, held whole in memory with
// spare entries for recording. Besides the entries of the file it keeps the
// first sample of every run and a closing entry after the last run, so that
// lookups need no running sums. QtChunkSet is the answer of a lookup and
// the cache that makes the next lookup of a nearby sample start there.
#pragma once

#include <cstdint>
#include <vector>

#include "quicktime/qtatoms/qtatomfields.h"
#include "quicktime/qttables/qtchunkalloc.h"

class QtAtomSampleChunkOff;
class QtAtomSampleSize;

class QtChunkSet {
public:
  struct Iterator {
    int first;
    int step;
    int end;  // exclusive
  };
  struct Chunk {
    uint32_t chunk;
    unsigned long long firstSample;
  };

  QtChunkSet() { invalidate(); }
  void invalidate();
  void zero();
  void init(unsigned chunkSizeSamplesPerChunk);
  // The chunk of this run that holds sample.
  Chunk getChunk(unsigned long long sample) const;
  Iterator getIterator(unsigned long long sample, unsigned runs) const;
  // Every field but the run index.
  bool operator==(QtChunkSet const& o) const;
  bool operator!=(QtChunkSet const& o) const { return !(*this == o); }
  AutoPtr<char> toString() const;
  bool holds(unsigned long long sample) const;

  uint32_t firstChunk;
  uint32_t chunks;
  unsigned long long firstSample;
  uint32_t samplesPerChunk;
  uint32_t chunkSizeSamplesPerChunk;
  uint32_t samples;
  uint32_t descIndex;
  uint32_t runIndex;
};

class QtAtomSampleChunk : public BaseQtAtom {
public:
  struct Entry {
    void set(unsigned long long fs, unsigned fc, unsigned spc, unsigned desc) {
      firstSample = fs;
      firstChunk = fc;
      samplesPerChunk = spc;
      descIndex = desc;
    }
    unsigned long long firstSample = 0;  // 0-based, in memory only
    uint32_t firstChunk = 0;             // 1-based
    uint32_t samplesPerChunk = 0;
    uint32_t descIndex = 1;
  };

  explicit QtAtomSampleChunk(BaseQtAtom const* parent);

  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return 16; }
  unsigned long long getVariableSize() const override { return 12ull * getCapacity(); }
  void show() const override;

  bool addSamples(QtSampleLocation& location) const;
  // The table's end before samples are appended (the last run, the closing
  // entry and the one an append may open), and the return to it when their
  // bytes are refused.
  struct Mark {
    uint32_t count = 0;
    Entry around[3];
    QtChunkSize chunkSize;
  };
  Mark mark() const;
  void rewind(Mark const& m) const;
  void addCapacity() const;
  // Room for at least n entries; never less than the entries held.
  void setCapacity(unsigned long long n) const;
  unsigned getCapacity() const { return static_cast<unsigned>(m_entries.size() - 1); }
  unsigned getHeadroom() const { return getCapacity() > m_count ? getCapacity() - m_count : 0; }
  void discoverLastEntry() const;
  unsigned getNumChunks(unsigned long long) const;
  unsigned getNumChunkSamples(unsigned chunk) const;
  unsigned getChunkDesc(unsigned long long sample) const;
  bool contiguous(QtAtomSampleChunkOff const& offsets, QtAtomSampleSize const& sizes, unsigned desc) const;
  bool getChunkSet(unsigned long long sample, QtChunkSet& set) const;

  // Entry i, the closing entry (i = count) included.
  Entry const& at(unsigned i) const { return m_entries[i]; }
  unsigned getNumEntries() const { return m_count; }
  // Sets the samples per chunk of run i (a repair of a recording's table).
  void setRunSamplesPerChunk(unsigned i, unsigned n) const {
    if (i < m_count && m_entries[i].samplesPerChunk != n) write()->m_entries[i].samplesPerChunk = n;
  }
  void setChunkSize(unsigned framesPerChunk, unsigned samplesPerChunk, unsigned bytesPerSample) const {
    me()->m_chunkSize.set(framesPerChunk, samplesPerChunk, bytesPerSample);
  }
  QtChunkSize getChunkSize() const { return m_chunkSize; }
  QtAtomSampleChunk* write() const { return static_cast<QtAtomSampleChunk*>(BaseQtAtom::write()); }

private:
  QtAtomSampleChunk* me() const { return const_cast<QtAtomSampleChunk*>(this); }
  bool findRun(unsigned long long sample, QtChunkSet& set) const;

  QtVersionAndFlags m_vf;
  uint32_t m_count = 0;
  std::vector<Entry> m_entries;
  bool m_discovered = false;
  QtChunkSize m_chunkSize{1, 1, 0};
};
