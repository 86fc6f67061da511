// An index table segment: maps the edit units of one essence stream to
// byte offsets. The segment is a local set like a header-metadata set, but
// it is not header metadata. It keeps its fields and its paging record in
// step: the record holds the first edit unit, the number of edit units, the
// edit unit size and the stream offsets that the indexer reads, the local
// set what is written. Index entries live in an MxfIndexAryValue, delta
// entries in an MxfDeltaAryValue.
//
// The node takes no lock itself: the indexer calls it under the indexer's
// lock, and the index entry array guards its bytes with its own mutex.
#pragma once

#include <cstdint>

#include "mxf/values/mxfdeltaary.h"
#include "mxf/tree/mxfindexary.h"
#include "mxf/sets/smpte377set.h"

class MxfIndexer;
class MxfFileDescNode;

class MxfIndexTableNode : public MxfSmdNode {
public:
  // Cache and pending bits.
  enum CacheBits : uint32_t { sliceCountCached = 1, posCountCached = 2, deltaLooked = 4, indexLooked = 8,
                              unitSizeHanded = 16, vbeEndPending = 0x4000, durationPending = 0x8000 };

  // The decode form of the node factory.
  MxfIndexTableNode(MxfNode* parent, MxfNode const& decoded);
  // New segments: the last child of a partition, starting at the
  // indexer's duration; directly after left, starting at 0; directly
  // after prev, starting where prev ends.
  MxfIndexTableNode(MxfPartPackNode& part, MxfIndexer& indexer);
  MxfIndexTableNode(MxfNode& left, NodeIsLeftSibling, MxfIndexer& indexer);
  MxfIndexTableNode(MxfIndexTableNode& prev, MxfIndexer& indexer);
  ~MxfIndexTableNode() override;

  // The segment's 14 items.
  static LocalSetMapList const* getMapList();

  // ---- node operations ----

  bool isIndex() const override { return true; }
  bool isSmdNode() const override { return false; }
  // True without entries; with entries only while floating.
  bool canBeMoved() const override;
  bool decode(KlvBuffer& b) override;
  EncodeResult encode(KlvBuffer& b) const override;
  void crossRef() override;
  bool setOffset(unsigned long long off) override;
  unsigned long long getStreamEndOffset() const override;
  unsigned getFreeableMemSize() const override;
  unsigned releaseFreeableMem(bool unload) override;
  // An index segment may change partition (a floating index partition
  // merged into the footer); its instance UID goes with it.
  void reparent(MxfNode& newParent) override;
  using MxfSmdNode::toString;

  // ---- items ----

  void setEditRate(Rational const& r);
  Rational getEditRate() const { return getRational(0x3F0Bu); }
  void setStartPos(long long pos);
  long long getStartPos() const;
  // Written at once while the number of edit units is unknown, else at
  // encode; 0 for constant-size units when the indexer asks for zero
  // durations.
  void setDuration(long long n);
  long long getDuration() const;
  // Start plus duration: the first edit unit after the segment.
  long long endPos() const;
  void setEditUnitSize(unsigned size);
  unsigned getEditUnitSize() const;
  void setSliceCount(unsigned n);
  // Read from their items once, then from the caches (every entry read
  // asks for them).
  unsigned getNSlices() const { return bits_ & sliceCountCached ? sliceCount_ : readNSlices(); }
  unsigned getNPosEntries() const { return bits_ & posCountCached ? posCount_ : readNPosEntries(); }
  unsigned calcIndexEntrySize() const { return BaseIndexEntry::getEntrySize(getNSlices(), getNPosEntries()); }
  void resetIndexElemSize();
  void setSid(StreamInstance* index, StreamInstance* body);
  unsigned getIndexSid() const { return getSid(0x3F06u); }
  StreamInstance* getIndexSidInst() const { return getSidInst(0x3F06u); }
  StreamInstance* getBodySidInst() const { return getSidInst(0x3F07u); }
  void setExternalStartOffset(unsigned long long v);
  unsigned long long getExtStartOffset() const { return getUint64(0x3F0Fu); }
  unsigned long long getVxCbeOffsetZero() const;
  // Ext Start Offset when non-zero, else the maker's item.
  unsigned long long getExternalStartOffset() const;
  bool hasExternalStartOffset() const;
  void setVbeEndOffset(unsigned long long v);
  unsigned long long getVbeEndOffset() const { return getStreamEndOffset(); }
  bool hasVbeEndOffset() const;
  unsigned long long getVbeByteCount() const { return getUint64(0x3F10u); }
  unsigned long long getVxVbeEndOffset() const;
  // The stream offset after this segment.
  unsigned long long getNextOffset() const;
  MxfFileDescNode* getDescriptor() const;
  unsigned getNDelta() const;

  // ---- arrays and entries ----

  MxfDeltaAryValue* getDeltaAry(bool create);
  MxfIndexAryValue* getIndexAry(bool create);
  MxfIndexAryValue* getIndexAry() const;
  bool hasIndexAry() const { return getIndexAry() != nullptr; }
  // The codec of entry i of this segment for writing; the duration becomes
  // i + 1. Null when the array cannot be made or is full.
  IndexEntryCodec* addIndexEntry(MediaAgent agent, unsigned i);
  // The codec of edit unit pos; null outside the segment.
  IndexEntryCodec* getIndexEntry(MediaAgent agent, long long pos, Permission perm);
  // Room for more entries: the array grows, or a new segment is cloned
  // after this one (ary then names its array). smallest asks for the
  // least growth.
  bool addCapacity(MxfIndexAryValue*& ary, bool smallest);
  void cauterize();
  MxfIndexTableNode* clone(MxfPartPackNode* part, SizeReserve reserve);
  MxfIndexTableNode* clone(MxfNode* left, NodeIsLeftSibling, SizeReserve reserve);
  // The bytes of a clone holding n entries.
  unsigned long long getBaseCloneSize(unsigned n) const;
  unsigned long long getMinCloneSize() const { return getBaseCloneSize(8); }

  // ---- memory and moving ----

  void updateFreeableMem();
  bool setIndexToBeMoved();
  bool isToBeMoved() const { return toBeMoved_; }

private:
  void makePage();
  // With the indexer (through mxf/tree/mxftreecalls.h): a new segment
  // takes its settings and joins it; a decoded one joins the indexer of its
  // streams, false when there is none.
  void initWriter(MxfIndexer& indexer, long long start);
  bool joinDecodeIndexer(MxfPagingInfo* page);
  void clearCaches() const;
  unsigned readNSlices() const;
  unsigned readNPosEntries() const;
  MxfIndexTableNode* cloneInternal(MxfIndexTableNode* clone, SizeReserve reserve) const;
  void writeVbeEnd(unsigned long long end);
  long long durationToWrite(long long n) const;

  mutable uint32_t bits_ = 0;
  mutable uint8_t sliceCount_ = 0;
  mutable uint8_t posCount_ = 0;
  mutable MxfDeltaAryValue* delta_ = nullptr;
  mutable MxfIndexAryValue* index_ = nullptr;
  bool toBeMoved_ = false;
  bool encodeZeroDuration_ = false;
  bool encodeExtStart_ = false;
  bool encodeVbeByteCount_ = false;
};
