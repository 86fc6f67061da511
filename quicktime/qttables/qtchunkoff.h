// The chunk offset atom, "stco" (32-bit offsets) or "co64" (64-bit). One
// object keeps a paged table of each width and uses the one its FourCC
// names. An "stco" atom turns "co64" while a movie is recorded, before any
// offset needs more than 32 bits, and moves its entries into the wider
// table when the atom is next laid out.
#pragma once

#include <cstdint>

#include "quicktime/qtatoms/qtatomfields.h"
#include "quicktime/qttables/qtpagedtable.h"

class QtAtomSampleTime;
class QtAtomSampleChunk;
class QtAtomSampleSize;

class QtAtomSampleChunkOff : public BaseQtAtom {
public:
  static constexpr unsigned headerBytes = 16;

  explicit QtAtomSampleChunkOff(BaseQtAtom const* parent);
  // An atom of the FourCC read from a file ("stco" or "co64").
  QtAtomSampleChunkOff(BaseQtAtom const* parent, QtAtomIdType id);

  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  bool hasUntouchedData() const override { return !needsAllData(); }
  bool needsAllData() const override { return getSize() <= (entryBytes() + 1ull) * 16; }
  unsigned getFixedSize() const override { return headerBytes; }
  unsigned long long getVariableSize() const override { return static_cast<unsigned long long>(nArrayEntries()) * entryBytes(); }
  bool hasVirtualTable() const override { return m_t32.isPaged() || m_t64.isPaged(); }
  bool tableInTransit() const override {
    return m_t32.inTransit() || m_t64.inTransit() || m_mapOnLayout || (is64() && m_t32.capacity() && m_count);
  }
  void flushVirtualTable() const override;
  void closeVirtualTable(FileIoClientRec* client) const override;
  unsigned getEncodeSize() const override;
  void show() const override;
  void setSizeAndOffset(QtTreeSize const& t) const override;

  bool is64() const { return getId() == qtFourCC("co64"); }
  unsigned nArrayEntries() const { return is64() ? m_t64.capacity() : m_t32.capacity(); }
  bool isVirtual() const { return is64() ? m_t64.isPaged() : m_t32.isPaged(); }
  unsigned getNumEntries() const { return m_count; }
  unsigned long long elementAt(unsigned i) const;
  unsigned long long getChunkOffset(unsigned chunk, FileIoClientRec* client) const;
  // The offsets of up to n chunks from first into out in one go; how many
  // were copied, fewer at the chunk count or where the table cannot be
  // read.
  unsigned getChunkOffsets(unsigned first, unsigned n, unsigned long long* out, FileIoClientRec* client) const;
  // Counts the changes of the atom: a copy of offsets taken at one count
  // is current while the count stays.
  uint32_t getWrites() const { return m_writes; }
  bool assignAt(unsigned i, unsigned long long offset) const;
  bool addOffset(unsigned long long offset) const;
  // The table's end before chunks are added, and the return to it when the
  // bytes of their samples are refused.
  struct Mark {
    uint32_t count = 0;
    uint32_t headroom = 0;
    uint32_t pending = 0;
    unsigned long long lastOffset = 0;
  };
  Mark mark() const { return Mark{m_count, m_headroom, m_pending, m_lastOffset}; }
  void rewind(Mark const& m) const;
  void setCapacity(unsigned long long n) const;
  unsigned createOffsets(unsigned long long base, QtAtomSampleTime const& stts, QtAtomSampleChunk const& stsc,
                         QtAtomSampleSize const& stsz) const;
  unsigned long long getOffsetNeeded(QtAtomSampleSize const* stsz) const;
  bool need64BitChunkOff(QtAtomSampleSize const* stsz) const;
  unsigned getHeadroom() const { return m_headroom; }
  unsigned getSizeNeeded() const { return m_pending ? m_pending : nArrayEntries(); }
  unsigned getPendingNeed() const { return m_pending; }
  // How many chunks fit below 4 GiB at the spacing offset / count gives;
  // all ones when the spacing is 0.
  static unsigned long long reach32(unsigned long long offset, unsigned count);

  QtAtomSampleChunkOff* write() const {
    ++me()->m_writes;
    return static_cast<QtAtomSampleChunkOff*>(BaseQtAtom::write());
  }
  QtAtomSampleChunkOff* nonConst() const { return me(); }

private:
  QtAtomSampleChunkOff* me() const { return const_cast<QtAtomSampleChunkOff*>(this); }
  unsigned entryBytes() const { return is64() ? 8 : 4; }
  bool widthChangePending() const { return m_t32.capacity() != 0 && m_count != 0; }
  void init();

  QtVersionAndFlags m_vf;
  uint32_t m_count = 0;
  QtPagedTable<unsigned int> m_t32;
  QtPagedTable<unsigned long long> m_t64;
  uint32_t m_pending = 0;
  unsigned long long m_lastOffset = 0;
  uint32_t m_headroom = 16;
  bool m_mapOnLayout = false;
  uint32_t m_writes = 0;
};
