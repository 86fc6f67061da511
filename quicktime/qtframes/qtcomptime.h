// The composition-offset atom ("ctts"): a run-length table of composition
// offsets, one run per group of consecutive samples with the same offset.
//
// A disk iterator walks the runs sample by sample and leaves a checkpoint
// every 256 samples, so that any sample is reached from the nearest one; a
// sparse seed, a copy of every 64th checkpoint kept in the movie's user
// data, restores them for a reopened movie. Frame sets derive each sample's
// coding type, anchor and display offset from the runs, the key frames and
// the dependency bytes; a recorded track extends the runs here. The older
// absolute lookup runs beside the frame sets under a legacy debug bit.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/autoptr.h"
#include "quicktime/qtatoms/qtatomfields.h"
#include "quicktime/qtframes/qtsamplesync.h"
#include "quicktime/qttables/qtpagedtable.h"
#include "mediarecords.h"
#include "mediatypes.h"

class QtAtomCompShift;
class QtAtomSampleDepend;

class QtAtomCompTime : public BaseQtAtom {
public:
  static constexpr unsigned headerBytes = 16;

  // One run: count samples of one stored offset (two's complement ticks).
  struct DiskEntry {
    uint32_t count = 0;
    uint32_t offset = 0;
    void set(uint32_t c, uint32_t o) {
      count = c;
      offset = o;
    }
  };

  // The iterator state at one sample; count 0 marks an empty checkpoint.
  struct Sparse {
    Sparse() = default;
    Sparse(uint32_t diskIdx, uint32_t count, uint32_t sample, int32_t anchor)
        : diskIdx(diskIdx), count(count), sample(sample), anchor(anchor) {}
    bool isValid() const { return count != 0; }
    void invalidate() { count = 0; }
    void set(uint32_t d, uint32_t c, uint32_t s, int32_t a) { *this = Sparse(d, c, s, a); }
    bool operator==(Sparse const& o) const {
      return diskIdx == o.diskIdx && count == o.count && sample == o.sample && anchor == o.anchor;
    }
    bool operator!=(Sparse const& o) const { return !(*this == o); }
    AutoPtr<char> toString() const;

    uint32_t diskIdx = 0;
    uint32_t count = 0;
    uint32_t sample = 0;
    int32_t anchor = 0;
  };

  // The seed: nEntries checkpoints allocated, count in use, entry i that of
  // sample i * interval.
  struct SparseSeed {
    static uint32_t const defaultInterval = 16384;

    SparseSeed() = default;
    SparseSeed(SparseSeed const& other);
    SparseSeed& operator=(SparseSeed const& other);
    ~SparseSeed() { delete[] entries; }

    // More entries: the old ones are dropped and n empty ones allocated;
    // fewer: only nEntries is lowered.
    void setSize(unsigned n);
    bool operator==(SparseSeed const& o) const;
    bool operator!=(SparseSeed const& o) const { return !(*this == o); }

    uint16_t nEntries = 0;
    uint16_t count = 0;
    uint32_t interval = 0;
    Sparse* entries = nullptr;
  };

  // One checkpoint per unit of 256 samples; missing ones are empty.
  class DiskIterator;
  class SparseArray : public std::vector<Sparse> {
  public:
    void update(DiskIterator const& it);
    // The highest valid checkpoint at or below index k; null without one.
    Sparse const* below(unsigned k) const;
  };

  // The derived facts of one sample.
  class FrameType {
  public:
    FrameType() = default;
    FrameType(SampleCodingType t, uint32_t depend, int32_t offset = 0)
        : m_type(static_cast<uint8_t>(t)), m_depend(depend), m_offset(offset) {}
    SampleCodingType type() const { return static_cast<SampleCodingType>(m_type); }
    uint32_t depend() const { return m_depend; }
    int32_t displayOffset() const { return m_offset; }

  private:
    uint8_t m_type = codingI;
    uint32_t m_depend = 0;
    int32_t m_offset = 0;
  };

  // A position in the run table.
  class DiskIterator {
  public:
    static constexpr uint32_t maxBackRuns = 64;
    DiskIterator(QtAtomCompTime const* table, uint32_t shift, FileIoClientRec* client)
        : m_table(table), m_client(client), compShift(shift) {}
    // Stands on the checkpoint's sample; a checkpoint inside a run that was
    // cut since moves on to where that sample now lies.
    void seek(Sparse const& s);
    // True when the new position lies in a written run.
    bool operator++(int);
    // Towards a later sample: within a run in one jump up to the next
    // checkpoint's sample, else one step.
    bool skipTowards(uint32_t target);
    uint32_t getSample() const { return sample; }
    bool onSparse() const { return (sample & 0xFF) == 0; }
    uint32_t getSparseIdx() const { return sample >> 8; }
    Sparse getSparse() const;
    bool sparseNeedsUpdate() const { return onSparse() || pending.isValid(); }
    uint32_t getDependOff() const;
    uint32_t getAnchor() const;
    FrameType getFrameType(AutoReleasePtr<QtAtomSampleSync::KeySet>& ks) const;
    void setCompShift(uint32_t s) { compShift = s; }
    uint32_t getCompShift() const { return compShift; }
    uint32_t getDiskIdx() const { return diskIdx; }
    uint32_t getPos() const { return pos; }

  private:
    DiskEntry run(uint32_t i) const;

    // The last runs read, valid while the table's runs are not rewritten.
    struct CachedRun {
      uint32_t idx = 0xFFFFFFFFu;
      uint32_t generation = 0;
      DiskEntry run;
    };
    mutable CachedRun m_cache[4];

    QtAtomCompTime const* m_table;
    FileIoClientRec* m_client;
    uint32_t diskIdx = 0;
    uint32_t pos = 1;
    uint32_t sample = 0;
    uint32_t compShift = 0;
    Sparse pending;
  };

  // The derived types of one unit of 256 samples for one client.
  class FrameSet : public QtUnitSetBase<FrameSet> {
  public:
    FrameSet(QtFrameSet::Unit unit, FileIoClientRec* agent) : QtUnitSetBase(unit, agent) { reinit(unit, agent); }
    void reset(QtFrameSet::Unit unit, FileIoClientRec* agent);
    unsigned size() const { return m_size; }
    unsigned long long outFrame() const { return inFrame() + static_cast<unsigned long long>(m_size); }
    bool holds(unsigned long long f) const { return f >= inFrame() && f < outFrame(); }
    // The open anchor of a recorded track gains offset with every B-frame.
    void setOffset(unsigned long long f, int32_t offset) {
      if (holds(f)) {
        FrameType& t = m_types[f - inFrame()];
        t = FrameType(t.type(), t.depend(), offset);
      }
    }
    FrameType getType(unsigned long long f) const {
      return holds(f) ? m_types[f - inFrame()] : FrameType(codingI, 1, 0);
    }
    void set(AutoReleasePtr<QtAtomSampleSync::KeySet>& ks);
    bool hasKeySet() const { return m_keySet.get() != nullptr; }
    void update(DiskIterator const& it);
    AutoPtr<char> toString() const;
    void dumpSet() const;

  private:
    friend class QtUnitSetBase<FrameSet>;
    ~FrameSet();

    FrameType m_types[256];
    uint32_t m_size = 0;
    AutoReleasePtr<QtAtomSampleSync::KeySet> m_keySet;
  };
  typedef QtUnitSetCache<FrameSet> FrameSetCache;

  // The result of a lookup.
  struct Sample {
    Sample() = default;
    explicit Sample(uint32_t frame) : frame(frame), anchor(frame) {}
    Sample(uint32_t frame, uint32_t depend, SampleCodingType type)
        : frame(frame), anchor(frame - depend), type(type) {}
    Sample(uint32_t frame, uint32_t depend, SampleCodingType type, int32_t displayOffset)
        : frame(frame), anchor(frame - depend), type(type), displayOffset(displayOffset) {}
    bool operator==(Sample const& o) const {
      return frame == o.frame && anchor == o.anchor && type == o.type && referenced == o.referenced &&
             displayOffset == o.displayOffset;
    }
    bool operator!=(Sample const& o) const { return !(*this == o); }
    bool valid() const { return static_cast<int32_t>(frame) >= static_cast<int32_t>(anchor); }
    AutoPtr<char> toString() const;

    uint32_t frame = 0;
    uint32_t anchor = 0;
    SampleCodingType type = codingI;
    bool referenced = false;
    int32_t displayOffset = 0;
  };

  // The runs of a recorded track that may still change, rewritten at the
  // table's tail.
  class CTTSCache {
  public:
    explicit CTTSCache(QtAtomCompTime& owner) : m_owner(owner) {}
    bool appendSample(SampleCodingType type, int offsetFrames, unsigned ticksPerSample, QtAtomCompShift const* cslg);
    bool writeToCTTS();
    bool flush(int& closedOffset);
    bool needsFlush() const { return m_next.count != 0; }
    unsigned state() const { return m_state; }
    int32_t openAnchorOffset() const { return static_cast<int32_t>(m_anchor.offset); }

  private:
    friend class QtAtomCompTime;
    bool appendOne(SampleCodingType type, int offsetFrames, unsigned ticksPerSample, QtAtomCompShift const* cslg);

    DiskEntry m_prev, m_anchor, m_bRun, m_next;
    uint32_t m_state = 0;
    QtAtomCompTime& m_owner;
    uint32_t m_writeIdx = 0;
  };

  // The older absolute lookup: one unit's types, dependencies and offsets.
  struct Absolute {
    uint8_t offFrames = 0;
    uint8_t depend = 0;
    uint16_t type = codingI;
    void set(unsigned off, unsigned dep, SampleCodingType t) {
      offFrames = static_cast<uint8_t>(off);
      depend = static_cast<uint8_t>(dep);
      type = static_cast<uint16_t>(t);
    }
  };
  struct AbsoluteAry : public std::vector<Absolute> {
    uint32_t first = 0xFFFFFFFFu;
    bool contains(unsigned long long s) const { return s >= first && s < first + static_cast<unsigned long long>(size()); }
    bool canHold(unsigned long long s) const {
      return s >= first && s < first + 256ull && s >= first + static_cast<unsigned long long>(size());
    }
  };
  struct SparseIterator {
    SparseIterator(Sparse const& cp, unsigned limit)
        : diskIdx(cp.diskIdx), pos(cp.count - 1), sample(cp.sample - 1), anchor(static_cast<uint32_t>(cp.anchor)),
          nextAnchor(static_cast<uint32_t>(cp.anchor)), limit(limit) {}
    bool step(DiskEntry const& run);
    bool onSparseBoundary() const { return steps == 257; }
    bool outOfBounds(bool report) const;
    Sparse state() const { return Sparse(diskIdx, pos, sample, static_cast<int32_t>(anchor)); }

    uint32_t diskIdx, pos, sample, anchor, nextAnchor, limit;
    uint32_t steps = 0;
  };

  explicit QtAtomCompTime(BaseQtAtom const* parent);
  ~QtAtomCompTime() override;

  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  bool hasUntouchedData() const override { return !needsAllData(); }
  bool needsAllData() const override { return getSize() < 145; }
  unsigned getFixedSize() const override { return headerBytes; }
  unsigned long long getVariableSize() const override { return 8ull * m_diskTable.capacity(); }
  bool hasVirtualTable() const override { return m_diskTable.isPaged(); }
  bool tableInTransit() const override { return m_diskTable.inTransit(); }
  void flushVirtualTable() const override { m_diskTable.flush(); }
  void closeVirtualTable(FileIoClientRec* client) const override;
  unsigned getEncodeSize() const override;
  void show() const override;
  void setSizeAndOffset(QtTreeSize const& t) const override;

  unsigned getNumEntries() const { return m_numEntries; }
  unsigned getCapacity() const { return m_diskTable.capacity(); }
  unsigned getHeadroom() const { return getCapacity() > m_numEntries ? getCapacity() - m_numEntries : 0; }
  bool isPaged() const { return m_diskTable.isPaged(); }
  DiskEntry getRun(unsigned i, FileIoClientRec* client) const { return m_diskTable.get(i, client); }
  uint32_t runWrites() const { return m_runWrites; }
  void setCapacity(unsigned long long samples) const;
  // Room for at least that many runs.
  void reserveRuns(unsigned long long runs) const;
  // Room for the runs held and no more.
  void fitToEntries() const;
  void setCompShift(unsigned shift) const { me()->m_diskIter.setCompShift(shift); }

  QtAtomSampleSync const* getStss() const { return m_stss ? m_stss : getStssSlow(); }
  QtAtomSampleSync const* getStps() const { return m_stps ? m_stps : getStpsSlow(); }
  QtAtomCompShift const* getCslg() const { return m_cslg ? m_cslg : getCslgSlow(); }
  QtAtomSampleDepend const* getSdtp() const { return m_sdtp ? m_sdtp : getSdtpSlow(); }
  unsigned getTicksPerSample() const { return m_ticksPerSample ? m_ticksPerSample : getTicksPerSampleSlow(); }
  uint32_t getShift() const;
  // Frames between the first decoded sample and the first one shown, for a
  // table without a composition shift: the earliest presentation among the
  // first samples.
  int32_t getDecodeDelay(FileIoClientRec* client) const;

  bool badDiskEntry(unsigned idx, DiskEntry& entry) const;

  // Seeds of the user data.
  SparseSeed const& getSeed(unsigned samples) const;
  void setSeed(SparseSeed const& seed) const;
  SparseArray const& sparse() const { return m_sparseArray; }

  // Lookups.
  Sample getSample(unsigned n, FileIoClientRec* client) const;
  AutoReleasePtr<FrameSet> getFrameSet(unsigned long long frame, FileIoClientRec* client) const;
  AutoReleasePtr<QtAtomSampleSync::KeySet> getKeySet(QtFrameSet::Unit unit, FileIoClientRec* client) const;
  FrameSetCache& frameSetCache() const { return me()->m_frameSetCache; }

  // Recording.
  Sample appendSample(unsigned long long sample, SampleInfo const& info, unsigned ticksPerSample,
                      QtAtomCompShift const* cslg) const;
  bool addCTTSEntry(DiskEntry& run, unsigned idx) const;
  // The recording state before a sample is appended: the runs an append
  // may rewrite, the writer's cache, iterator and checkpoints. Taken
  // before the append and gone back to when the sample's bytes are
  // refused; false when the state is beyond what a mark keeps.
  struct Mark {
    Mark() : iter(nullptr, 0, nullptr) {}
    bool valid = false;
    uint32_t numEntries = 0, lastSample = 0, lastAnchor = 0;
    bool deriveOffsets = false;
    unsigned firstRun = 0;
    std::vector<DiskEntry> runs;
    DiskEntry prev, anchor, bRun, next;
    uint32_t state = 0, writeIdx = 0;
    DiskIterator iter;
    size_t sparseSize = 0;
    size_t firstSparse = 0;
    std::vector<Sparse> sparse;
  };
  Mark mark() const;
  bool rewind(Mark const& m) const;
  bool addDiskEntry(DiskEntry& run, unsigned idx) const;
  bool derivesOffsets() const { return m_deriveOffsets; }

  // The older absolute lookup.
  bool rebuildAbs(unsigned n, FileIoClientRec* client) const;
  SampleCodingType getCodingType(unsigned sample, unsigned adjustedOffset, FileIoClientRec* client) const;
  AbsoluteAry const& absolute() const { return m_absAry; }
  // The debug listing of runs, checkpoints and absolute entries.
  void listTables(unsigned fromCheckpoint, unsigned toCheckpoint, FileIoClientRec* client) const;

  // The lock that every caller holds (the media object's); checked in debug
  // builds when given.
  void setObjectLock(VexmarPosix::JMultiTrackLock<VexmarPosix::JMutex> const* lock) const { me()->m_objLock = lock; }

  QtAtomCompTime* write() const { return static_cast<QtAtomCompTime*>(BaseQtAtom::write()); }
  QtAtomCompTime* nonConst() const { return me(); }

private:
  friend class CTTSCache;
  friend class DiskIterator;

  QtAtomCompTime* me() const { return const_cast<QtAtomCompTime*>(this); }
  QtAtomSampleSync const* getStssSlow() const;
  QtAtomSampleSync const* getStpsSlow() const;
  QtAtomCompShift const* getCslgSlow() const;
  QtAtomSampleDepend const* getSdtpSlow() const;
  unsigned getTicksPerSampleSlow() const;
  template <class A> A const* neighbour(QtAtomIdType id, A const*& cached) const;
  bool makePaged() const;
  void checkLock() const;
  void listTable(unsigned fromCheckpoint, unsigned toCheckpoint, FileIoClientRec* client) const;
  static unsigned ioPrep(unsigned char const* src, unsigned char* dst, unsigned n, VirtualBase::IoPrepType t);

  QtVersionAndFlags m_vf;
  uint32_t m_numEntries = 0;
  QtPagedTable<DiskEntry> m_diskTable;
  uint32_t m_lastSample = 0;
  uint32_t m_lastAnchor = 0;
  mutable SparseArray m_sparseArray;
  mutable SparseSeed m_sparseSeed;
  mutable AbsoluteAry m_absAry;
  mutable QtAtomSampleSync const* m_stss = nullptr;
  mutable QtAtomSampleSync const* m_stps = nullptr;
  mutable QtAtomCompShift const* m_cslg = nullptr;
  mutable QtAtomSampleDepend const* m_sdtp = nullptr;
  mutable uint32_t m_ticksPerSample = 0;
  mutable uint32_t m_badEntryIdx = 0xFFFFFFFFu;
  mutable int32_t m_decodeDelay = 0;
  mutable bool m_decodeDelayKnown = false;
  FrameSetCache m_frameSetCache{"ctts:fsCache.active"};
  DiskIterator m_diskIter;
  CTTSCache m_cttsCache;
  bool m_deriveOffsets = false;
  uint32_t m_runWrites = 0;  // raised by every run written
  VexmarPosix::JMultiTrackLock<VexmarPosix::JMutex> const* m_objLock = nullptr;
};
