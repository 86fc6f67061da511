// The Index Entry Array of an index table segment: one fixed-size entry
// per edit unit. The array keeps its entries as raw bytes in the item's
// own layout, so that it writes them back unchanged; it lends them out one
// at a time as decoded entries through 32 cached entry codecs; it grows
// within the item's 16-bit length; and it pages its bytes out to free
// memory and back in from the file on demand.
//
// The item: entry count (u32), entry length (u32), the entries (one as
// mxf/values/mxfindexentry.h reads it), then the unused capacity up to the
// item's length.
//
// Locking: the array's mutex guards its entry bytes: capacity changes,
// codec flushes and loads, page-in and page-out hold it. The codecs
// themselves are not locked; their callers use them under the indexer's
// lock.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/locks.h"
#include "mxf/values/mxfindexentry.h"
#include "mxf/values/mxflocalset.h"
#include "mxf/values/mxfvalues.h"

class MxfIndexTableNode;
class MxfIndexAryValue;

// An index entry lent out by an array for one position: written back
// into the array's bytes when its slot is taken for another position,
// when it is reset, and when the array is encoded.
class MxfTypes::IndexEntryCodec : public IndexEntry {
public:
  IndexEntryCodec() {}
  IndexEntryCodec(IndexEntryCodec const&) = delete;
  IndexEntryCodec& operator=(IndexEntryCodec const&) = delete;

  // Takes position i of ary for agent: flushes a written entry it held for
  // another position, loads position i (or, to write a position never
  // used, starts empty) and marks it used. False when loading failed.
  bool set(MediaAgent agent, Permission perm, MxfIndexAryValue& ary, unsigned i);
  // Writes a written entry back into the array's bytes; true when there
  // was nothing to write. next is the position asked for, for the trace.
  bool flush(MediaAgent agent) const { return flushInternal(agent, -1); }
  bool flushInternal(MediaAgent agent, int next) const;
  // Flushes, then holds nothing.
  void reset();

  long long getPosition() const { return pos_; }
  bool isWritable() const { return write_; }
  MediaAgent getAgent() const { return agent_; }
  MxfIndexAryValue* getArray() const { return ary_; }

private:
  friend class MxfIndexAryValue;
  bool load(MxfIndexAryValue& ary, unsigned i);

  MediaAgent agent_;
  // Set and cleared only under the array's mutex, so that a page-out can
  // tell whether written entries are pending.
  mutable bool write_ = false;
  MxfIndexAryValue* ary_ = nullptr;
  long long pos_ = -1;
};

class MxfIndexAryValue : public MxfSetValue {
public:
  static constexpr unsigned kSlots = 32;
  // The most entry bytes of one array: the item's tag, length and 8-byte
  // header must fit beside them in a 16-bit length.
  static constexpr unsigned kMaxEntryBytes = 65523;

  // An empty array of a segment, with the segment's entry length.
  MxfIndexAryValue(LocalSetMap const* map, MxfIndexTableNode& owner);
  // The factory's form while decoding: bound to node when it is an index
  // table segment; without an owner every operation but the accessors
  // refuses.
  MxfIndexAryValue(MxfNode& node, LocalSetMap const& map, MxfSetValue const& other);
  MxfIndexAryValue(LocalSetMap const& map, MxfSetValue const& other);
  // Frees the entry bytes without flushing the codecs.
  ~MxfIndexAryValue() override;

  // A new, empty array item of set in place of any item of the tag, bound
  // to its segment; null when no entry builds the item.
  static MxfIndexAryValue* createIn(MxfLocalSet& set, MxfPrimerPackNode* primer, unsigned tag,
                                    MxfIndexTableNode& owner);
  // The most entries of this shape one segment holds.
  static unsigned calcMaxCapacity(unsigned nSlices, unsigned nPos);

  MxfIndexTableNode* getOwner() const { return owner_; }
  unsigned size() const { return count_; }
  unsigned getCapacity() const { return capacity_; }
  unsigned getItemSize() const { return itemSize_; }
  // A new entry length; the capacity is recounted in the bytes held and
  // the count kept within it.
  void setItemSize(unsigned n);
  unsigned getCapacitySize() const { return capacity_ * itemSize_; }
  unsigned getNSlices() const;
  unsigned getNPosEntries() const;
  VexmarPosix::JMutex& getLock() const { return mutex_; }
  char const* getMoviePath() const;
  AutoPtr<char> getAtomPath() const;
  unsigned long long getFileOffset() const { return fileOffset_; }
  // False when n exceeds the capacity.
  bool setSize(unsigned n);
  bool initialized(unsigned i) const { return i < initialized_; }
  void setInitialized(unsigned i) {
    if (i >= initialized_) initialized_ = i + 1;
  }

  unsigned getValueSize() const override { return getCapacitySize() & 0xFFFF; }
  unsigned getEncodeSize() const override { return getCapacitySize() + 12; }
  // The capacity in bytes while the entries are in memory, else 0.
  unsigned getFreeableMemSize() const;
  // Entry i in the entry bytes; null past the count or while paged out.
  // The caller holds the mutex.
  unsigned char* getEntryPtrLokd(unsigned i) const;

  // The codec of position i for writing, the count raised to i + 1 when
  // needed; null without owner or past the capacity.
  IndexEntryCodec* addIndexEntry(MediaAgent agent, unsigned i);
  // The codec of position i; reset and empty without owner or past the
  // count.
  IndexEntryCodec* getIndexEntry(MediaAgent agent, unsigned i, Permission perm);
  IndexEntryCodec const* getIndexEntry(MediaAgent agent, unsigned i) const;

  // Grows by whole entries, within kMaxEntryBytes; false when the array
  // would still be full.
  bool addCapacity(unsigned long long bytes);
  bool setCapacity(unsigned n);
  // No unused room remains.
  void cauterize();
  // The entries in memory (paged in when needed).
  bool makeMovable();
  // The mutex, held, with the entries in memory; null (mutex free) when
  // they cannot be read. The mutex is let go while the file is read.
  VexmarPosix::JMutex* pageIn();
  // Frees the entry bytes, unless a codec holds a written entry; the bytes
  // freed.
  unsigned releaseFreeableMem();

  using MxfSetValue::decode;
  bool decode(KlvBuffer& b, unsigned length) override;
  bool encode(KlvBuffer& b) const override;
  bool allowsTrialEncode() const override { return false; }
  using MxfSetValue::toString;
  // With the "sizes" bit all entries (one per line from 6 on), else at
  // most 5 on wrapped lines.
  AutoPtr<char> toString() const override;
  // The value's text, count and capacity, and entries as read through the
  // codecs: all of them up to n, else the first few and a cut.
  AutoPtr<char> toString(unsigned n, bool lines) const;

private:
  friend class MxfTypes::IndexEntryCodec;
  // Forgets what the codecs hold, writing nothing back.
  void dropCodecs() const;
  // The entry bytes for n entries: the current ones copied, the rest zero.
  bool reallocRawDataLokd(unsigned n);
  void setWriteFlag(IndexEntryCodec const& c, bool on) const;
  // Lets the mutex go; null.
  VexmarPosix::JMutex* pageInFailed() const;

  MxfIndexTableNode* owner_ = nullptr;
  mutable IndexEntryCodec codecs_[kSlots];
  uint32_t itemSize_ = 11;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  uint32_t initialized_ = 0;
  AutoArrayPtr<unsigned char> data_;
  mutable unsigned long long fileOffset_ = 0;
  mutable VexmarPosix::JMutex mutex_;
};
