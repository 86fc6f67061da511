// Index table segments: construction, items kept in step with the paging
// record, coding, entries, the copy a clone takes, joining the indexer of a
// decoded segment, paging and moving.
#include "mxf/tree/smpte377index.h"

#include <algorithm>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/tree/mxfvalueanswers.h"

namespace smpte377index_detail {
using M = MxfTypes;

// Both values go to klvDebug.on(). The first gates the messages of crossRef() and
// joinDecodeIndexer(), the second those of releaseFreeableMem().
constexpr unsigned kKlvErrors = 4;
constexpr unsigned kPaging1 = 23;

// The header's inline getters spell five of these tags as literals (0x3F0B, 0x3F06, 0x3F07, 0x3F0F
// and 0x3F10), so a tag changed here must be changed there too.
constexpr unsigned kRateTag = 0x3F0B;
constexpr unsigned kStartTag = 0x3F0C;
constexpr unsigned kDurationTag = 0x3F0D;
constexpr unsigned kUnitSizeTag = 0x3F05;
constexpr unsigned kIndexSidTag = 0x3F06;
constexpr unsigned kBodySidTag = 0x3F07;
constexpr unsigned kSliceTag = 0x3F08;
constexpr unsigned kPosTag = 0x3F0E;
constexpr unsigned kDeltaTag = 0x3F09;
constexpr unsigned kIndexTag = 0x3F0A;
constexpr unsigned kExtStartTag = 0x3F0F;
constexpr unsigned kVbeCountTag = 0x3F10;

M::LocalSetMap const kRows[] = {
    {"instanceUUID", 0x3C0A, M::guid},
    {"indexEditRate", kRateTag, M::indexRate},
    {"indexStartPosition", kStartTag, M::indexStart},
    {"indexDuration", kDurationTag, M::indexLen},
    {"editUnitByteCount", kUnitSizeTag, M::editUnitLen},
    {"indexSID", kIndexSidTag, M::indexStreamID},
    {"bodySID", kBodySidTag, M::essenceStreamID},
    {"sliceCount", kSliceTag, M::sliceCnt},
    {"posTableCount", kPosTag, M::posTableCnt},
    {"deltaEntryArray", kDeltaTag, M::deltaArray},
    {"indexEntryArray", kIndexTag, M::indexArray},
    {"vxCbeOffsetZero", 0, M::vxCbeOffsetZero},
    {"extStartOffset", kExtStartTag, M::extStartOffset},
    {"vbeByteCount", kVbeCountTag, M::vbeByteCount},
};
}  // namespace smpte377index_detail

// ---- construction ----

MxfTypes::LocalSetMapList const* MxfIndexTableNode::getMapList() {
  // One list, built on the first call, serves every segment. The 14 must equal the number of rows
  // in kRows.
  static LocalSetMapList const list(smpte377index_detail::kRows, 14);
  return &list;
}

void MxfIndexTableNode::makePage() {
  // The segment reaches its paging record through the values floor's
  // calls; naming their anchor links the answers wherever records are made.
  forceLinkMxfValueAnswers();
  // The pointer is not kept here; the other methods reach the record through getPageInfo() and
  // test it for null.
  new MxfPagingInfo(*this, nullptr);
}

// Makes the paging record only. Joining an indexer waits for decode(), whereas the writing
// constructors join at once in initWriter().
MxfIndexTableNode::MxfIndexTableNode(MxfNode* parent, MxfNode const& decoded)
    : MxfSmdNode(parent, decoded, getMapList()) {
  makePage();
}

MxfIndexTableNode::~MxfIndexTableNode() {}

// ---- items ----

void MxfIndexTableNode::clearCaches() const {
  // The two pending bits stay because they are not caches: each marks a value that encode() still
  // has to write into the local set. Clearing unitSizeHanded makes the next getEditUnitSize() hand
  // the item to the record again.
  bits_ &= vbeEndPending | durationPending;
  sliceCount_ = posCount_ = 0;
  delta_ = nullptr;
  index_ = nullptr;
}

void MxfIndexTableNode::setEditRate(Rational const& r) { set(smpte377index_detail::kRateTag, r); }

void MxfIndexTableNode::setStartPos(long long pos) {
  set(smpte377index_detail::kStartTag, pos);
  // The record must follow the item, since getStartPos() answers from the record alone.
  if (MxfPagingInfo* page = getPageInfo()) page->setEuOffset(static_cast<unsigned long long>(pos), certain, callerNode);
}

long long MxfIndexTableNode::getStartPos() const {
  MxfPagingInfo const* page = getPageInfo();
  return page ? static_cast<long long>(page->getEuOffset()) : 0;
}

// With zero durations asked for, 250 units of 1000 bytes are written as duration 0, while 250
// units with edit unit size 0 are written as 250. The record keeps the true count in both cases.
long long MxfIndexTableNode::durationToWrite(long long n) const {
  return encodeZeroDuration_ && getEditUnitSize() != 0 ? 0 : n;
}

// The length in the record is compared before setNumEu() replaces it; the other way round, no
// change would be seen. A new segment writes its first 0 at once. Lengths 1, 2 and 3 set later by
// added entries only mark the item as pending, and encode() writes the 3 once. Without a record
// the call does nothing.
void MxfIndexTableNode::setDuration(long long n) {
  MxfPagingInfo* page = getPageInfo();
  if (!page) return;
  if (!page->euLengthKnown()) {
    set(smpte377index_detail::kDurationTag, durationToWrite(n));
  } else if (page->getEuLength() != static_cast<unsigned long long>(n)) {
    bits_ |= durationPending;
    setDirty();
  }
  page->setNumEu(static_cast<unsigned long long>(n), certain, callerNode);
}

// Added as unsigned, because start and duration may come from a file and a signed sum could
// overflow. Start 100 and duration 25 give 125, the start of a segment made after this one.
long long MxfIndexTableNode::endPos() const {
  return static_cast<long long>(static_cast<unsigned long long>(getStartPos()) +
                                static_cast<unsigned long long>(getDuration()));
}

long long MxfIndexTableNode::getDuration() const {
  MxfPagingInfo const* page = getPageInfo();
  return page ? static_cast<long long>(page->getEuLength()) : 0;
}

void MxfIndexTableNode::setEditUnitSize(unsigned size) {
  set(smpte377index_detail::kUnitSizeTag, size);
  if (MxfPagingInfo* page = getPageInfo()) page->setEditUnitSize(size, callerNode);
  // Marks the record as up to date, so that getEditUnitSize() does not read the item again.
  bits_ |= unitSizeHanded;
}

// The first call after construction or clearCaches() copies the item into the record; from then on
// the record answers. This is why a const method writes to the record.
unsigned MxfIndexTableNode::getEditUnitSize() const {
  MxfPagingInfo* page = const_cast<MxfPagingInfo*>(getPageInfo());
  if (!page) return getUint32(smpte377index_detail::kUnitSizeTag);
  if (!(bits_ & unitSizeHanded)) {
    page->setEditUnitSize(getUint32(smpte377index_detail::kUnitSizeTag), callerNode);
    bits_ |= unitSizeHanded;
  }
  return page->getEditUnitSize();
}

// n must fit in one byte, 0 to 255. The cache is filled before resetIndexElemSize(), which
// computes the entry size from getNSlices().
void MxfIndexTableNode::setSliceCount(unsigned n) {
  sliceCount_ = static_cast<uint8_t>(n);
  bits_ |= sliceCountCached;
  set(smpte377index_detail::kSliceTag, static_cast<unsigned char>(n));
  resetIndexElemSize();
}

unsigned MxfIndexTableNode::readNSlices() const {
  sliceCount_ = getUint8(smpte377index_detail::kSliceTag);
  bits_ |= sliceCountCached;
  return sliceCount_;
}

unsigned MxfIndexTableNode::readNPosEntries() const {
  posCount_ = getUint8(smpte377index_detail::kPosTag);
  bits_ |= posCountCached;
  return posCount_;
}

// The entry size follows from the slice and position counts, so an existing array has to be told
// when a count changes. No array is made for this.
void MxfIndexTableNode::resetIndexElemSize() {
  if (MxfIndexAryValue* a = getIndexAry(false)) a->setItemSize(calcIndexEntrySize());
}

void MxfIndexTableNode::setSid(StreamInstance* index, StreamInstance* body) {
  set(smpte377index_detail::kIndexSidTag, index);
  set(smpte377index_detail::kBodySidTag, body);
}

// The Ext Start item is written only when the indexer's style asks for it, the maker's item in
// either case, so getExternalStartOffset() finds the value whichever way the segment was set up.
void MxfIndexTableNode::setExternalStartOffset(unsigned long long v) {
  if (encodeExtStart_) set(smpte377index_detail::kExtStartTag, v);
  set(vxCbeOffsetZero, static_cast<long long>(v));
  if (MxfPagingInfo* page = getPageInfo()) page->setCbeOffsetZero(v);
}

unsigned long long MxfIndexTableNode::getVxCbeOffsetZero() const {
  return static_cast<unsigned long long>(getInt64(vxCbeOffsetZero));
}

// Zero in the Ext Start item counts as absent: 0 there and 4096 in the maker's item give 4096.
unsigned long long MxfIndexTableNode::getExternalStartOffset() const {
  unsigned long long ext = getExtStartOffset();
  return ext ? ext : getVxCbeOffsetZero();
}

bool MxfIndexTableNode::hasExternalStartOffset() const {
  return hasTag(smpte377index_detail::kExtStartTag) || hasTag(vxCbeOffsetZero);
}

void MxfIndexTableNode::writeVbeEnd(unsigned long long end) {
  if (encodeVbeByteCount_) set(smpte377index_detail::kVbeCountTag, end);
  set(vxVbeEndOffset, static_cast<long long>(end));
}

// Works like setDuration(): the first end is written at once, a different one is left to encode().
// An end before the segment's own stream offset is ignored, as it would mean a negative length.
void MxfIndexTableNode::setVbeEndOffset(unsigned long long v) {
  MxfPagingInfo* page = getPageInfo();
  if (!page || v < page->getStreamOffset()) return;
  if (!page->streamEndKnown()) {
    writeVbeEnd(v);
  } else if (page->getStreamEndOffset() != v) {
    bits_ |= vbeEndPending;
    setDirty();
  }
  page->setStreamEndOffset(v, certain, callerNode);
}

bool MxfIndexTableNode::hasVbeEndOffset() const {
  return hasTag(vxVbeEndOffset) || hasTag(smpte377index_detail::kVbeCountTag);
}

unsigned long long MxfIndexTableNode::getVxVbeEndOffset() const {
  return static_cast<unsigned long long>(getInt64(vxVbeEndOffset));
}

// While the record has no stream length, the end is taken from the items: the VBE item first, then
// the maker's, each only if non-zero. A value found is stored in the record as certain. If both
// are zero, the record answers with what it has.
unsigned long long MxfIndexTableNode::getStreamEndOffset() const {
  MxfPagingInfo* page = const_cast<MxfPagingInfo*>(getPageInfo());
  if (!page) return MxfNode::getStreamEndOffset();
  if (!page->streamLengthKnown()) {
    unsigned long long end = getVbeByteCount();
    if (!end) end = getVxVbeEndOffset();
    if (end) page->setStreamEndOffset(end, certain, callerNode);
  }
  return page->getStreamEndOffset();
}

// Without entries the end is computed: 250 units of 1000 bytes from offset 500 end at 250500. With
// entries the record's end is used, and all ones stands for an unknown end when there is no
// record.
unsigned long long MxfIndexTableNode::getNextOffset() const {
  if (!getIndexAry())
    return static_cast<unsigned long long>(getDuration()) * getEditUnitSize() + getExternalStartOffset();
  return getPageInfo() ? getStreamEndOffset() : ~0ull;
}

unsigned MxfIndexTableNode::getNDelta() const {
  MxfDeltaAryValue const* d = const_cast<MxfIndexTableNode*>(this)->getDeltaAry(false);
  return d ? d->size() : 0;
}

// ---- arrays ----

MxfDeltaAryValue* MxfIndexTableNode::getDeltaAry(bool create) {
  if (delta_) return delta_;
  // The bit also remembers a failed search, so a segment without delta entries is searched once
  // and not on every call.
  if (!(bits_ & deltaLooked)) {
    delta_ = dynamic_cast<MxfDeltaAryValue*>(getValue(smpte377index_detail::kDeltaTag));
    bits_ |= deltaLooked;
  }
  // Creating the array changes what will be written, hence setDirty(). The new pointer goes
  // straight into the cache, because deltaLooked would keep a later call from searching for it.
  if (!delta_ && create) {
    setDirty();
    delta_ = localSet().createDeltaAry(getPrimer(), smpte377index_detail::kDeltaTag);
  }
  return delta_;
}

// Searches the set once, like getDeltaAry(); null then stays the answer until an array is created
// or clearCaches() runs.
MxfIndexAryValue* MxfIndexTableNode::getIndexAry() const {
  if (!index_ && !(bits_ & indexLooked)) {
    index_ = dynamic_cast<MxfIndexAryValue*>(const_cast<MxfIndexTableNode*>(this)->getValue(
        smpte377index_detail::kIndexTag));
    bits_ |= indexLooked;
  }
  return index_;
}

MxfIndexAryValue* MxfIndexTableNode::getIndexAry(bool create) {
  // The const overload fills index_ first, so the value returned here is already looked up even
  // when create is false.
  if (getIndexAry() || !create) return index_;
  setDirty();
  index_ = MxfIndexAryValue::createIn(localSet(), getPrimer(), smpte377index_detail::kIndexTag, *this);
  // The entries come last, so that the set grows at its end.
  if (index_ && !localSet().setLast(index_))
    debugMsg("MxfIndexTableNode::getIndexAry: %s:%s setLast()=false\n", getMoviePath(), getAtomPath().get());
  return index_;
}

// ---- coding ----

bool MxfIndexTableNode::decode(KlvBuffer& b) {
  using namespace smpte377index_detail;
  // The old items wait in a temporary set, so that a failed decode can put them back. The caches
  // are cleared right after the move because delta_ and index_ point at items that have left the
  // set.
  MxfLocalSet before(getMapList());
  moveTo(before);
  clearCaches();
  if (!MxfSmdNode::decode(b)) {
    localSet().reset();
    moveFrom(before);
    return false;
  }
  MxfPagingInfo* page = getPageInfo();
  // These calls are made for what they store: the counts that the entry size depends on, the array
  // pointers and, through getEditUnitSize(), the unit size in the record.
  getNSlices();
  getNPosEntries();
  getDeltaAry(false);
  MxfIndexAryValue* ary = getIndexAry();
  getEditUnitSize();
  if (page) {
    page->setEuOffset(static_cast<unsigned long long>(getInt64(kStartTag)), certain, callerNode);
    page->setNumEu(static_cast<unsigned long long>(getInt64(kDurationTag)), certain, callerNode);
    if (ary && ary->size()) {
      // The first entry gives the stream offset at which this segment begins.
      unsigned long long first = ary->getIndexEntry(MediaAgent(), 0)->getStreamOff();
      page->setStreamOffset(first);
      page->setFreeableMem(ary->getFreeableMemSize());
      if (page->hasFreeableMem()) setCheckForPurge();
      unsigned long long units = page->getNumEditUnits();
      IndexEntryCodec const* last = ary->getIndexEntry(MediaAgent(), ary->size() - 1);
      // Offsets that decrease give no estimate: the average step would
      // wrap to a huge end.
      if (units > 1 && last->getStreamOff() >= first) {
        // The average step serves as the size of the last unit. Five units with offsets from 1000
        // to 9000 give 8000 / 4 = 2000 and an end of 11000. If all offsets are equal, the largest
        // slice offset of the last entry is used instead. The result is an estimate, so it is
        // stored as uncertain.
        unsigned long long step = (last->getStreamOff() - first) / (units - 1);
        if (step == 0)
          for (unsigned i = 0; i < last->getNSlices(); ++i) step = std::max<unsigned long long>(step, last->getSliceOff(i));
        page->setStreamEndOffset(last->getStreamOff() + step, uncertain, callerNode);
      }
      // When the previous segment ends at the edit unit where this one starts, its stream end is
      // exactly this segment's first offset, which can replace an estimate made when it was
      // decoded.
      MxfPagingInfo* prev = page->getPrev();
      if (prev && prev->euEndKnown() && prev->getEuEnd() == page->getEuOffset())
        prev->setStreamEndOffset(page->getStreamOffset(), certain, callerNode);
    } else {
      page->setStreamOffset(0);
    }
  }
  // False here means that no indexer took the segment; the decoded items stay in the set.
  return joinDecodeIndexer(page);
}

MxfNode::EncodeResult MxfIndexTableNode::encode(KlvBuffer& b) const {
  auto* self = const_cast<MxfIndexTableNode*>(this);
  MxfPagingInfo const* page = getPageInfo();
  // Values put off by setVbeEndOffset() and setDuration() enter the local set now, before the base
  // class encodes it. The record supplies the latest value, however often it changed.
  if (bits_ & vbeEndPending) {
    bits_ &= ~vbeEndPending;
    if (page) self->writeVbeEnd(page->getStreamEndOffset());
  }
  if (bits_ & durationPending) {
    bits_ &= ~durationPending;
    if (page) self->set(smpte377index_detail::kDurationTag, durationToWrite(static_cast<long long>(page->getEuLength())));
  }
  return MxfSmdNode::encode(b);
}

// The checks only report. A segment is expected to have either a fixed unit size or an entry
// array, so neither and both are logged.
void MxfIndexTableNode::crossRef() {
  setCrossRef();
  if (!klvDebug.on(smpte377index_detail::kKlvErrors)) return;
  unsigned size = getEditUnitSize();
  MxfIndexAryValue const* ary = getIndexAry();
  if (size == 0 && !ary)
    debugMsg("%s:%s: unitsz=0, w/o array\n", getMoviePath(), getAtomPath().get());
  else if (size != 0 && ary && ary->size())
    debugMsg("%s:%s: unitsz=%d, but has array[%d]\n", getMoviePath(), getAtomPath().get(), static_cast<int>(size),
             static_cast<int>(ary->size()));
}

// ---- entries ----

MxfTypes::IndexEntryCodec* MxfIndexTableNode::addIndexEntry(MediaAgent agent, unsigned i) {
  // A dirty segment refuses releaseFreeableMem(), which keeps entries not yet written in memory.
  setDirty();
  MxfIndexAryValue* ary = getIndexAry(true);
  if (!ary) return nullptr;
  IndexEntryCodec* c = ary->addIndexEntry(agent, i);
  // Only stretches: an entry made ahead, for an edit unit whose elements
  // are still being placed, stays inside the segment when an earlier one
  // is completed.
  if (c && static_cast<long long>(i) + 1 > getDuration()) setDuration(static_cast<long long>(i) + 1);
  return c;
}

MxfTypes::IndexEntryCodec* MxfIndexTableNode::getIndexEntry(MediaAgent agent, long long pos, Permission perm) {
  MxfIndexAryValue* ary = getIndexAry();
  if (!ary) return nullptr;
  long long start = getStartPos();
  // Unsigned arithmetic: a hostile start or duration must not overflow.
  unsigned long long rel = static_cast<unsigned long long>(pos) - static_cast<unsigned long long>(start);
  // With start 100 and duration 25, position 110 is entry 10 and position 125 is outside.
  // Positions before the start are tested on their own, as their unsigned difference wraps. The
  // array size is tested too, since a decoded duration may exceed the number of entries.
  if (pos < start || rel >= static_cast<unsigned long long>(getDuration()) || rel >= ary->size()) return nullptr;
  if (perm == permWrite) setDirty();
  return ary->getIndexEntry(agent, static_cast<unsigned>(rel), perm);
}

// ---- moving and cloning ----

void MxfIndexTableNode::reparent(MxfNode& newParent) {
  // The partition must be read before the move, or there would be nothing to compare with. A move
  // within the same partition leaves the instance where it is.
  MxfPartPackNode const* before = getThisPartition();
  MxfNode::reparent(newParent);
  if (getThisPartition() != before) rehomeInstance();
}

// Turns the freshly built segment c into the continuation of this one: same settings, starting
// where this one ends, with no entries. It takes charge of c and returns it, or deletes it and
// returns null.
MxfIndexTableNode* MxfIndexTableNode::cloneInternal(MxfIndexTableNode* c, SizeReserve reserve) const {
  char const* fn = "MxfIndexTableNode::cloneInternal";
  c->setEditRate(getEditRate());
  c->setStartPos(endPos());
  c->setDuration(0);
  c->setEditUnitSize(getEditUnitSize());
  c->setSliceCount(getNSlices());
  if (hasExternalStartOffset()) c->setExternalStartOffset(getExternalStartOffset());
  if (hasVbeEndOffset()) c->setVbeEndOffset(getVbeEndOffset());
  bool ok = true;
  if (MxfDeltaAryValue const* d = const_cast<MxfIndexTableNode*>(this)->getDeltaAry(false)) {
    MxfDeltaAryValue* cd = c->getDeltaAry(true);
    ok = logIfFalse(cd != nullptr, fn, __FILE__, __LINE__);
    if (ok) cd->getValue() = d->getValue();
  }
  // Only segments with unit size 0 get an entry array; with a fixed size, offsets follow by
  // multiplication.
  if (ok && getEditUnitSize() == 0) {
    MxfIndexAryValue* a = c->getIndexAry(true);
    ok = logIfFalse(a != nullptr, fn, __FILE__, __LINE__);
    if (ok) {
      // The reserve covers the whole clone, so what it already occupies is taken off: 2000
      // reserved and 300 in use leave 1700 for entries.
      unsigned long long own = c->getParts123Size();
      if (reserve.total() > own) a->addCapacity(reserve.total() - own);
      c->updateFreeableMem();
      c->setCheckForPurge();
    }
  }
  if (ok) return c;
  // The constructor has already linked c into the tree, so it is taken out before it is deleted.
  c->removeSelf();
  delete c;
  return nullptr;
}

unsigned long long MxfIndexTableNode::getBaseCloneSize(unsigned n) const {
  unsigned long long size = getParts123Size();
  MxfIndexAryValue const* ary = getIndexAry();
  if (!ary) return size;
  unsigned long long capacity = ary->getCapacitySize();
  // Replaces the present array capacity by room for n entries. A size of 1000 with a capacity of
  // 880 leaves 120 fixed bytes; 8 entries of 11 bytes make 208. The min() keeps the unsigned
  // subtraction from wrapping.
  return static_cast<unsigned long long>(n) * ary->getItemSize() + (size - std::min(capacity, size));
}

void MxfIndexTableNode::cauterize() {
  MxfIndexAryValue* ary = getIndexAry();
  if (!ary) return;
  ary->cauterize();
  updateFreeableMem();
  setCheckForPurge();
}

// ---- memory and moving ----

unsigned MxfIndexTableNode::getFreeableMemSize() const {
  MxfIndexAryValue const* ary = getIndexAry();
  return ary ? ary->getFreeableMemSize() : 0;
}

// Copies the array's count into the paging record and asks for a purge check, only when the count
// has changed.
void MxfIndexTableNode::updateFreeableMem() {
  MxfPagingInfo* page = getPageInfo();
  unsigned n = getFreeableMemSize();
  if (!page || page->getFreeableMemSize() == n) return;
  page->setFreeableMem(n);
  setCheckForPurge();
}

unsigned MxfIndexTableNode::releaseFreeableMem(bool unload) {
  using namespace smpte377index_detail;
  MxfIndexAryValue* ary = getIndexAry();
  if (!ary) return 0;
  // Changed entries exist only in memory until they are written, so nothing is released before
  // that.
  if (isDirty()) {
    if (klvDebug.on(kPaging1))
      debugMsg("%s: page out refused: pos=%lld,%s\n", getMoviePath(), getStartPos(), ary->toString().get());
    return 0;
  }
  unsigned freed = ary->releaseFreeableMem();
  MxfPartPackNode* part = getThisPartition();
  if (!freed || !unload || !part || !part->canBeUnloaded()) return freed;
  // The partition is queued for unloading only once none of its nodes holds freeable memory; until
  // then only this array's bytes go.
  bool alone = part->getTotalFreeableMem() == 0;
  if (alone) part->addToUnloadList();
  if (klvDebug.on(kPaging1))
    debugMsg(alone ? "%s: partition %lld@%lld has been marked for unload\n"
                   : "%s: partition %lld@%lld cannot be marked for unload yet\n",
             getMoviePath(), static_cast<long long>(part->getValueLength()),
             static_cast<long long>(part->getFileOffset()));
  return freed;
}

bool MxfIndexTableNode::canBeMoved() const {
  MxfIndexAryValue const* ary = getIndexAry();
  return !ary || ary->size() == 0 || isFloating();
}

bool MxfIndexTableNode::setIndexToBeMoved() {
  MxfIndexAryValue* ary = getIndexAry();
  // The array is asked first, so that a refusal leaves the flags untouched.
  if (ary && !ary->makeMovable()) return false;
  toBeMoved_ = true;
  setFloating();
  return true;
}

bool MxfIndexTableNode::setOffset(unsigned long long off) {
  // Placing the segment ends the move begun by setIndexToBeMoved(), even if the offset turns out
  // to be the same.
  if (toBeMoved_) {
    toBeMoved_ = false;
    clearFloating();
  }
  if (off == getFileOffset()) return true;
  MxfIndexAryValue* ary = getIndexAry();
  // Entries must be made movable before the offset changes; if they cannot be, the segment keeps
  // its old offset.
  if (ary && ary->size() && !ary->makeMovable()) return false;
  return MxfNode::setOffset(off);
}

// ---- registration with the partition and the root ----

// A decoded segment joins the indexer of its streams, through its
// partition and the root.
bool MxfIndexTableNode::joinDecodeIndexer(MxfPagingInfo* page) {
  MxfPartPackNode* part = getThisPartition();
  MxfIndexer const* indexer = part ? part->addDecodeIndex(*this) : nullptr;
  if (!indexer) {
    if (klvDebug.on(smpte377index_detail::kKlvErrors))
      debugMsg("%s:%s: no indexer for this segment\n", getMoviePath(), getAtomPath().get());
    return false;
  }
  // Done after joining, and needed because decoding fills the items without going through
  // setExternalStartOffset(), which would have told the record.
  if (hasExternalStartOffset() && page) page->setCbeOffsetZero(getExternalStartOffset());
  return true;
}

// Passes the segment on to the root, which finds the indexer. Without a root the result is null,
// and decode() then returns false.
MxfIndexer* MxfPartPackNode::addDecodeIndex(MxfIndexTableNode& segment) {
  // A segment without Index SID leaves the pack's own alone.
  if (segment.getIndexSid()) setIndexSid(segment.getIndexSid());
  MxfRootNode* root = getRoot();
  return root ? root->addDecodeIndex(segment) : nullptr;
}

MxfFileDescNode* MxfIndexTableNode::getDescriptor() const { return MxfNode::getDescriptor(getIndexSidInst()); }
