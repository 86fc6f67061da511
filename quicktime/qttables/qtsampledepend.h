// The sample dependency atom ("sdtp"): one byte of dependency flags per
// sample, counted by the sibling "stsz".
#pragma once

#include "quicktime/qtatoms/qtatomfields.h"
#include "quicktime/qttables/qtpagedtable.h"

// Pairs an atom that handles header, size and resize requests with a paged table that holds the
// flags and answers the questions about paging, flushing and closing. Const methods can still
// change the atom: me() only casts const away, while write() also goes through
// BaseQtAtom::write(). A need left by addSamples is reported by getSizeNeeded until setCapacity
// settles it.
class QtAtomSampleSize;

class QtAtomSampleDepend : public BaseQtAtom {
public:
  // 8 bytes of size and type, then 4 of version and flags.
  static constexpr unsigned headerBytes = 12;

  explicit QtAtomSampleDepend(BaseQtAtom const* parent);

  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  bool hasUntouchedData() const override { return !needsAllData(); }
  // An atom of 76 bytes, with at most 64 flags after the header, is still wanted whole; larger
  // ones may keep untouched data.
  bool needsAllData() const override { return getSize() < 77; }
  unsigned getFixedSize() const override { return headerBytes; }
  // Counts the spare entries too, so that the atom's size covers the room kept for further
  // samples.
  unsigned long long getVariableSize() const override { return m_deps.capacity(); }
  bool hasVirtualTable() const override { return m_deps.isPaged(); }
  bool tableInTransit() const override { return m_deps.inTransit(); }
  void flushVirtualTable() const override { m_deps.flush(); }
  void closeVirtualTable(FileIoClientRec* client) const override { m_deps.close(client); }
  unsigned getEncodeSize() const override;
  void show() const override;
  void setSizeAndOffset(QtTreeSize const& t) const override;

  QtAtomSampleSize const* getStsz() const;
  unsigned getNumEntries() const;
  unsigned char getSampleDepend(unsigned sample, FileIoClientRec* client) const;
  bool addSamples(unsigned long long sample, unsigned char value) const;
  // Clears the flags of samples [from, to), withdrawn from the track.
  void clear(unsigned from, unsigned to) const;
  void setCapacity(unsigned long long n) const;
  unsigned getCapacity() const { return m_deps.capacity(); }
  unsigned getHeadroom() const;
  unsigned getSizeNeeded() const { return m_pending ? m_pending : getNumEntries(); }
  bool isPaged() const { return m_deps.isPaged(); }

  QtAtomSampleDepend* write() const { return static_cast<QtAtomSampleDepend*>(BaseQtAtom::write()); }
  QtAtomSampleDepend* nonConst() const { return me(); }

private:
  QtAtomSampleDepend* me() const { return const_cast<QtAtomSampleDepend*>(this); }
  QtAtomSampleSize const* getStszSlow() const;

  QtVersionAndFlags m_vf;
  QtPagedTable<unsigned char> m_deps;
  QtAtomSampleSize const* m_stsz = nullptr;
  uint32_t m_pending = 0;
};
