// The sync-sample atoms: "stss" lists the key frames of a track and "stps"
// its partial sync samples, both as ascending 32-bit sample numbers.
//
// Entries are held zero-based. An "stss" whose first stored number is 0 is
// stored zero-based; every other "stss", and every "stps", one-based. The
// table lives in memory up to 16 entries and is paged from the file above,
// with headroom for the entries still to come while a track is recorded.
// Range questions go through key sets: the key frames of one unit of 256
// frames for one file client, cached in the atom.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/bitset.h"
#include "foundation/fixedpoint.h"
#include "quicktime/qtatoms/qtatomfields.h"
#include "quicktime/qtframes/qtunitset.h"
#include "quicktime/qttables/qtpagedtable.h"

class QtAtomSampleSize;

class QtAtomSampleSync : public BaseQtAtom {
public:
  static constexpr unsigned headerBytes = 16;

  // The key frames of one unit for one client: bit i is frame inFrame + i.
  class KeySet : public QtUnitSetBase<KeySet> {
  public:
    KeySet(QtFrameSet::Unit unit, FileIoClientRec* agent) : QtUnitSetBase(unit, agent) { reinit(unit, agent); }
    // Re-aimed at another unit: no keys; the table indexes stay as hints.
    void reset(QtFrameSet::Unit unit, FileIoClientRec* agent) {
      aim(unit, agent);
      m_bits.resize(0);
    }
    unsigned size() const { return m_bits.size(); }
    unsigned long long outFrame() const { return inFrame() + static_cast<unsigned long long>(m_bits.size()); }
    bool holds(unsigned long long f) const { return f >= inFrame() && f < outFrame(); }
    bool isKey(unsigned long long f) const { return holds(f) && m_bits.get(static_cast<unsigned>(f - inFrame())); }
    void setKey(unsigned long long f);
    // Adds the keys of another set of the same unit.
    void merge(KeySet const& other);
    uint32_t getAryIdx0() const { return m_aryIdx0; }
    void setAryIdx0(uint32_t i) { m_aryIdx0 = i; }
    uint32_t getAryIdxN() const { return m_aryIdxN; }
    void setAryIdxN(uint32_t i) { m_aryIdxN = i; }
    AutoPtr<char> toString() const;
    void dumpSet() const;

  private:
    friend class QtUnitSetBase<KeySet>;
    ~KeySet() = default;

    Bitset m_bits;
    uint32_t m_aryIdx0 = 0;
    uint32_t m_aryIdxN = 0;
  };

  typedef QtUnitSetCache<KeySet> KeyCache;

  // The stored numbers with the count of entries in use; the paged table's
  // element count is the capacity.
  class SyncArray : public QtPagedTable<unsigned> {
  public:
    SyncArray() : QtPagedTable<unsigned>("st?s", nullptr) {}
    static char const* getName(QtAtomIdType id);
    void setName(QtAtomIdType id) { array().setName(getName(id)); }
    unsigned m_activeSize = 0;
  };

  // A position between two consecutive key frames.
  class KeyIterator {
  public:
    enum KeyIndex { Key0 = 0, Key1 = 1 };
    enum FlagState : uint32_t { HaveKey0 = 1, HaveKey1 = 2, Valid = 8 };

    KeyIterator(SyncArray const& table, FileIoClientRec* client) : m_table(table), m_client(client) {
      invalidate();
    }
    bool is(uint32_t f) const { return (m_flags & f) == f; }
    bool isnt(uint32_t f) const { return (m_flags & f) == 0; }
    bool valid() const { return is(Valid); }
    int getIndex() const { return m_index; }
    void invalidate() {
      m_index = 0;
      m_key[0] = m_key[1] = 0;
      m_flags = 0;
    }
    bool seek(int i);
    // The lookup history: the entries the iterator seeks to, kept while a
    // list is given (a debugging aid).
    void setHist(std::vector<int>* hist) { m_hist = hist; }
    bool stepIndex(int d) { return seek(m_index + d); }
    bool fetch(KeyIndex k) { return is(k == Key0 ? HaveKey0 : HaveKey1) || fetchSlow(k); }
    bool setInBounds(unsigned long long f);
    uint32_t frame();
    uint32_t frame1();
    bool isKey() { return fetch(Key0) && m_key[0] == m_frame; }
    uint32_t operator++();
    uint32_t operator--();
    uint32_t operator--(int) {
      uint32_t before = frame();
      --*this;
      return before;
    }

  private:
    bool fetchSlow(KeyIndex k);

    SyncArray const& m_table;
    FileIoClientRec* m_client;
    int m_index = 0;
    uint32_t m_key[2] = {0, 0};
    uint32_t m_frame = 0;
    uint32_t m_flags = 0;
    std::vector<int>* m_hist = nullptr;
  };

  QtAtomSampleSync(BaseQtAtom const* parent, bool oneBased, QtAtomIdType id);

  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  bool hasUntouchedData() const override { return !needsAllData(); }
  bool needsAllData() const override { return getSize() < 81; }
  unsigned getFixedSize() const override { return headerBytes; }
  unsigned long long getVariableSize() const override { return 4ull * m_sync.capacity(); }
  bool hasVirtualTable() const override { return m_sync.isPaged(); }
  bool tableInTransit() const override { return m_sync.inTransit(); }
  void flushVirtualTable() const override { m_sync.flush(); }
  void closeVirtualTable(FileIoClientRec* client) const override;
  unsigned getEncodeSize() const override;
  void show() const override;
  void setSizeAndOffset(QtTreeSize const& t) const override;

  unsigned size() const { return m_sync.m_activeSize; }
  unsigned getCapacity() const { return m_sync.capacity(); }
  unsigned getHeadroom() const { return getCapacity() > size() ? getCapacity() - size() : 0; }
  unsigned getBase() const { return m_base; }
  bool isZeroBased() const { return m_base == 0; }
  bool isPaged() const { return m_sync.isPaged(); }
  uint32_t getLastSample() const { return m_lastSample; }
  FixedPoint<16u> getSamplesPerEntry() const { return m_samplesPerEntry; }
  uint32_t getKey(unsigned idx, FileIoClientRec* client) const;
  unsigned getStblLastSample() const;
  bool isKey(unsigned long long frame, FileIoClientRec* client) const;
  bool appendKey(unsigned long long frame) const;
  // The table's end before keys are appended, and the return to it when
  // the bytes of their samples are refused.
  struct Mark {
    unsigned size = 0;
    uint32_t lastSample = 0;
  };
  Mark mark() const { return Mark{size(), m_lastSample}; }
  void rewind(Mark const& m) const;
  void setCapacity(unsigned long long samples, unsigned gop) const;
  // Room for the keys held and no more.
  void fitToEntries() const;

  void set(KeyIterator& it, unsigned long long frame) const;
  AutoReleasePtr<KeySet> getKeySet(QtFrameSet::Unit unit, FileIoClientRec* client) const;
  KeyCache& keyCache() const { return me()->m_keyCache; }
  SyncArray const& table() const { return m_sync; }

  // The lock that every caller of the lookups holds (the media object's);
  // checked in debug builds when given.
  void setObjectLock(VexmarPosix::JMultiTrackLock<VexmarPosix::JMutex> const* lock) const { me()->m_objLock = lock; }

  QtAtomSampleSync* write() const { return static_cast<QtAtomSampleSync*>(BaseQtAtom::write()); }
  QtAtomSampleSync* nonConst() const { return me(); }

private:
  QtAtomSampleSync* me() const { return const_cast<QtAtomSampleSync*>(this); }
  void chooseHook() const;
  void calcLastSample();
  void setSamplesPerEntry(unsigned entries, char const* countName);
  void getKeyError(unsigned idx) const;
  void checkLock() const;
  bool isKeyWindow(unsigned long long f, FileIoClientRec* client) const;

  QtVersionAndFlags m_vf;
  mutable uint32_t m_keyIdx = 0;
  // The last entries read (entries in use never change once written).
  mutable uint32_t m_seenIdx[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  mutable uint32_t m_seenKey[2] = {0, 0};
  uint32_t m_lastSample = 0;
  FixedPoint<16u> m_samplesPerEntry{1};
  SyncArray m_sync;
  uint32_t m_base;
  mutable QtAtomSampleSize const* m_stsz = nullptr;
  KeyCache m_keyCache{"stss.anchors.active"};
  VexmarPosix::JMultiTrackLock<VexmarPosix::JMutex> const* m_objLock = nullptr;
};
