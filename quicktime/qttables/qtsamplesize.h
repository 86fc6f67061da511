// The sample size atom ("stsz"): one size for every sample, or one size per
// sample in a paged table. Its sample count is the track's sample count.
#pragma once

#include <cstdint>

#include "quicktime/qtatoms/qtatomfields.h"
#include "quicktime/qttables/qtpagedtable.h"

class QtAtomSampleSize : public BaseQtAtom {
public:
  static constexpr unsigned headerBytes = 20;

  explicit QtAtomSampleSize(BaseQtAtom const* parent);

  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  bool hasUntouchedData() const override { return !needsAllData() || (m_codedSize && getSize() > headerBytes); }
  bool needsAllData() const override { return getSize() < 85; }
  unsigned getFixedSize() const override { return headerBytes; }
  unsigned long long getVariableSize() const override;
  bool hasVirtualTable() const override { return m_sizes.isPaged(); }
  bool tableInTransit() const override { return m_sizes.inTransit(); }
  void flushVirtualTable() const override { m_sizes.flush(); }
  void closeVirtualTable(FileIoClientRec* client) const override { m_sizes.close(client); }
  unsigned getEncodeSize() const override;
  void show() const override;
  void setSizeAndOffset(QtTreeSize const& t) const override;

  bool isFixed() const { return m_sampleSize != 0; }
  unsigned getFixedSampleSize() const { return m_sampleSize; }
  unsigned getCodedSampleSize() const { return m_codedSize; }
  unsigned getNumEntries() const { return m_count; }
  unsigned getCapacity() const { return m_sizes.capacity(); }
  void setVariable() const;
  void setFixed(unsigned size) const;
  void setFixed(unsigned size, unsigned count) const;
  // The size in effect alone: the encoded size and the dirty flag stay.
  void setInternalFixed(unsigned size) const {
    ++me()->m_writes;
    me()->m_sampleSize = size;
  }
  void setCapacity(unsigned long long n) const;
  bool addSamples(unsigned long long index, unsigned count, unsigned size) const;
  // Back to count samples: those after it were withdrawn (their bytes
  // were refused); their sizes are cleared.
  void rewind(unsigned count) const;
  // Bytes of n samples from first (per-sample sizes: up to the count, and
  // up to the first size 0).
  unsigned getSampleSize(unsigned first, unsigned n, FileIoClientRec* client) const;
  // The per-sample sizes of up to n samples from first into out, as they
  // stand in the table (zeros too); how many were copied, fewer at the
  // sample count or where the table cannot be read; 0 for a fixed size.
  unsigned getSampleSizes(unsigned first, unsigned n, unsigned* out, FileIoClientRec* client) const;
  // Counts the changes of the atom: a copy of sizes taken at one count is
  // current while the count stays.
  uint32_t getWrites() const { return m_writes; }
  unsigned getHeadroom() const { return getCapacity() > m_count ? getCapacity() - m_count : 0; }
  unsigned getSizeNeeded() const;
  unsigned getPendingNeed() const { return m_pending; }
  bool isPaged() const { return m_sizes.isPaged(); }

  QtAtomSampleSize* write() const {
    ++me()->m_writes;
    return static_cast<QtAtomSampleSize*>(BaseQtAtom::write());
  }
  QtAtomSampleSize* nonConst() const { return me(); }

private:
  QtAtomSampleSize* me() const { return const_cast<QtAtomSampleSize*>(this); }

  QtVersionAndFlags m_vf;
  uint32_t m_codedSize = 0;
  uint32_t m_sampleSize = 0;
  uint32_t m_count = 0;
  QtPagedTable<unsigned int> m_sizes;
  uint32_t m_pending = 0;
  uint32_t m_writes = 0;
};
