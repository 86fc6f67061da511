// Index entry arrays: entries in file layout, capacity, paging, coding, and
// the codecs that lend the entries out one at a time.
// The array is a value of its index table segment (the owner), whose
// counts size its entries and whose root pages its bytes in.
#include "mxf/tree/mxfindexary.h"

#include <algorithm>
#include <cstring>

#include "fileio/basicfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377root.h"

namespace mxfindexary_detail {
constexpr unsigned kSizes = 0;
constexpr unsigned kPaging2 = 24;
constexpr unsigned kLineWidth = 80;
constexpr unsigned kIndexEntry = 31;

typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Hold;

// The length of the text's last line.
size_t lastLine(FormatStr const& s) {
  // A text with no buffer counts as an empty line. Without a newline the whole text is the last
  // line.
  char const* t = s.get();
  if (!t) return 0;
  char const* nl = strrchr(t, '\n');
  return strlen(nl ? nl + 1 : t);
}
}  // namespace mxfindexary_detail

// ---- construction and size ----

MxfIndexAryValue::MxfIndexAryValue(LocalSetMap const* map, MxfIndexTableNode& owner)
    : MxfSetValue(map), owner_(&owner), itemSize_(owner.calcIndexEntrySize()) {}

// The base class takes over what other holds, while the owner comes from node. The cast gives null
// when node is not an index table segment, and adding, decoding and encoding then refuse to work.
MxfIndexAryValue::MxfIndexAryValue(MxfNode& node, LocalSetMap const& map, MxfSetValue const& other)
    : MxfSetValue(map, other), owner_(dynamic_cast<MxfIndexTableNode*>(&node)) {}

MxfIndexAryValue::MxfIndexAryValue(LocalSetMap const& map, MxfSetValue const& other) : MxfSetValue(map, other) {}

MxfIndexAryValue::~MxfIndexAryValue() {}

MxfIndexAryValue* MxfIndexAryValue::createIn(MxfLocalSet& set, MxfPrimerPackNode* primer, unsigned tag,
                                             MxfIndexTableNode& owner) {
  // When the tag cannot be registered, the set is left as it was and the caller gets null.
  LocalSetMap const* map = set.registerTag(primer, tag);
  if (!map) return nullptr;
  auto* v = new MxfIndexAryValue(map, owner);
  set.replace(v);
  return v;
}

unsigned MxfIndexAryValue::calcMaxCapacity(unsigned nSlices, unsigned nPos) {
  // The division rounds down, so this many entries of that shape fit within the byte limit.
  return kMaxEntryBytes / BaseIndexEntry::getEntrySize(nSlices, nPos);
}

// Changes the entry size without rearranging the bytes. With 10 entries of 11 bytes, a new size of
// 15 gives 110 / 15 = 7 as the capacity, and a count of 10 drops to 7. A size of zero is ignored.
void MxfIndexAryValue::setItemSize(unsigned n) {
  mxfindexary_detail::Hold hold(mutex_);
  if (n == 0 || n == itemSize_) {
    itemSize_ = n ? n : itemSize_;
    return;
  }
  // The bytes held stay; the entries counted must lie inside them.
  unsigned bytes = capacity_ * itemSize_;
  itemSize_ = n;
  capacity_ = bytes / n;
  count_ = std::min(count_, capacity_);
  initialized_ = std::min(initialized_, count_);
}

unsigned MxfIndexAryValue::getNSlices() const { return owner_ ? owner_->getNSlices() : 0; }

unsigned MxfIndexAryValue::getNPosEntries() const { return owner_ ? owner_->getNPosEntries() : 0; }

char const* MxfIndexAryValue::getMoviePath() const { return owner_ ? owner_->getMoviePath() : "?"; }

AutoPtr<char> MxfIndexAryValue::getAtomPath() const {
  return owner_ ? owner_->getAtomPath() : FormatStr("?").releaseString();
}

bool MxfIndexAryValue::setSize(unsigned n) {
  // Counting more entries takes no memory here. Room must be made first with setCapacity or
  // addCapacity.
  if (n > capacity_) return false;
  mxfindexary_detail::Hold hold(mutex_);
  count_ = n;
  return true;
}

// Reports the room for the full capacity, not just the counted entries, and zero while the bytes
// are paged out.
unsigned MxfIndexAryValue::getFreeableMemSize() const { return data_.get() ? getCapacitySize() : 0; }

// The caller must hold the mutex for as long as it uses the pointer, since paging out or growing
// the array replaces the buffer. Entry 3 of 11-byte entries starts at byte 33. Null means that the
// index is not counted or the bytes are not in memory.
unsigned char* MxfIndexAryValue::getEntryPtrLokd(unsigned i) const {
  if (i >= count_ || !data_.get()) return nullptr;
  return data_.get() + static_cast<size_t>(i) * itemSize_;
}

void MxfIndexAryValue::setWriteFlag(IndexEntryCodec const& c, bool on) const {
  // releaseFreeableMem reads this flag under the same mutex to decide whether the bytes may go, so
  // it must not change in between.
  mxfindexary_detail::Hold hold(mutex_);
  c.write_ = on;
}

// Detaches the codecs without flushing them, so changes still pending are discarded. The caller
// holds the mutex.
void MxfIndexAryValue::dropCodecs() const {
  for (IndexEntryCodec& c : codecs_) {
    c.write_ = false;
    c.ary_ = nullptr;
    c.pos_ = -1;
  }
}

// ---- entries ----

MxfTypes::IndexEntryCodec* MxfIndexAryValue::addIndexEntry(MediaAgent agent, unsigned i) {
  if (!owner_) return nullptr;
  if (i >= count_) {
    // An index past the count extends the count up to it. With a count of 2, adding entry 5 makes
    // the count 6, so entries 2 to 4 are counted too. Past the capacity nothing is added.
    if (i >= capacity_) return nullptr;
    mxfindexary_detail::Hold hold(mutex_);
    count_ = i + 1;
  }
  // The mask picks a slot by the low bits of the index, which needs kSlots to be a power of two.
  // Entries kSlots apart share a codec, so a pointer handed out earlier may come to stand for
  // another entry.
  IndexEntryCodec& c = codecs_[i & (kSlots - 1)];
  c.set(agent, permWrite, *this, i);
  return &c;
}

MxfTypes::IndexEntryCodec* MxfIndexAryValue::getIndexEntry(MediaAgent agent, unsigned i, Permission perm) {
  IndexEntryCodec& c = codecs_[i & (kSlots - 1)];
  if (!owner_ || i >= count_) {
    // A caller gets a codec even for an entry that does not exist. It is attached to no array, and
    // a change pending in that slot is flushed first.
    c.reset();
    return &c;
  }
  c.set(agent, perm, *this, i);
  return &c;
}

MxfTypes::IndexEntryCodec const* MxfIndexAryValue::getIndexEntry(MediaAgent agent, unsigned i) const {
  // Reading through a const array still retargets a codec slot, which can flush another entry's
  // pending change or page the bytes in.
  return const_cast<MxfIndexAryValue*>(this)->getIndexEntry(agent, i, permRead);
}

// ---- capacity ----

bool MxfIndexAryValue::addCapacity(unsigned long long bytes) {
  if (!owner_ || itemSize_ == 0) return false;
  // Limiting the request first keeps the sum below from overflowing.
  bytes = std::min<unsigned long long>(bytes, kMaxEntryBytes);
  // Whole entries that fit in the old room plus the new bytes: 10 entries of 11 bytes and 30 more
  // bytes give 140 / 11 = 12.
  unsigned long long wanted = (static_cast<unsigned long long>(capacity_) * itemSize_ + bytes) / itemSize_;
  if (wanted * itemSize_ > kMaxEntryBytes) wanted = kMaxEntryBytes / itemSize_;
  if (count_ >= wanted) return false;
  return setCapacity(static_cast<unsigned>(wanted));
}

// The caller holds the mutex and ensures that n is not below the count and that counted entries
// are in memory. It also updates capacity_ afterwards.
bool MxfIndexAryValue::reallocRawDataLokd(unsigned n) {
  size_t bytes = static_cast<size_t>(n) * itemSize_;
  size_t used = static_cast<size_t>(count_) * itemSize_;
  // At least one byte is allocated, because a null data_ stands for paged out.
  AutoArrayPtr<unsigned char> fresh(new unsigned char[bytes ? bytes : 1]);
  if (used) memcpy(fresh.get(), data_.get(), used);
  // Entries counted later but not yet written read as zeros.
  memset(fresh.get() + used, 0, bytes - used);
  data_ = fresh;
  return true;
}

bool MxfIndexAryValue::setCapacity(unsigned n) {
  mxfindexary_detail::Hold hold(mutex_);
  if (!logIfFalse(itemSize_ != 0, "MxfIndexAryValue::setCapacity", __FILE__, __LINE__)) return false;
  // Fewer entries than are counted would leave the count outside the
  // bytes, and entries paged out would be lost by a fresh copy.
  if (!logIfFalse(n >= count_, "MxfIndexAryValue::setCapacity", __FILE__, __LINE__)) return false;
  if (n > capacity_) {
    if (!logIfFalse(count_ == 0 || data_.get(), "MxfIndexAryValue::setCapacity", __FILE__, __LINE__)) return false;
    unsigned before = getCapacitySize();
    reallocRawDataLokd(n);
    capacity_ = n;
    if (klvDebug.on(mxfindexary_detail::kPaging2)) {
      MxfPagingInfo const* page = owner_ ? owner_->getPageInfo() : nullptr;
      debugMsg("%s: page %db-->%db: %s\n", getMoviePath(), static_cast<int>(before),
               static_cast<int>(getCapacitySize()), page ? page->toString().get() : "nil");
    }
  } else {
    // Shrinking lowers the number alone; the buffer stays as it is.
    capacity_ = n;
  }
  return true;
}

void MxfIndexAryValue::cauterize() {
  mxfindexary_detail::Hold hold(mutex_);
  // Gives up the spare room, so that encode writes no zeros after the entries.
  if (count_ < capacity_) capacity_ = count_;
}

// ---- paging ----

VexmarPosix::JMutex* MxfIndexAryValue::pageInFailed() const {
  // pageIn has the mutex locked when it fails. Releasing it here lets a null result mean that the
  // caller holds nothing.
  mutex_.unlock();
  return nullptr;
}

// On success the mutex is returned still locked, and the caller must unlock it once done with the
// bytes.
VexmarPosix::JMutex* MxfIndexAryValue::pageIn() {
  mutex_.lock();
  if (data_.get()) return &mutex_;
  MxfRootNode* root = owner_ ? owner_->getRoot() : nullptr;
  if (!logIfFalse(root != nullptr, "MxfIndexAryValue::pageIn", __FILE__, __LINE__)) return pageInFailed();
  // The offset is set by decode and encode. Zero means there is no place in the file to read the
  // entries from.
  if (!logIfFalse(fileOffset_ != 0, "MxfIndexAryValue::pageIn", __FILE__, __LINE__)) return pageInFailed();
  AutoRefPtr<BasicFileIO> fp = root->getFp(MediaAgent());
  if (!logIfFalse(fp.get() != nullptr, "MxfIndexAryValue::pageIn", __FILE__, __LINE__)) return pageInFailed();
  // Count and offset are copied while the mutex is held, because it is released during the read.
  unsigned count = count_;
  size_t bytes = static_cast<size_t>(count) * itemSize_;
  AutoArrayPtr<unsigned char> fresh(new unsigned char[bytes ? bytes : 1]);
  unsigned long long at = fileOffset_;
  // Other threads use the array while the file is read.
  mutex_.unlock();
  int got = bytes ? fp->read(at, fresh.get(), static_cast<int>(bytes)) : 0;
  mutex_.lock();
  if (!logIfFalse(got == static_cast<int>(bytes), "MxfIndexAryValue::pageIn", __FILE__, __LINE__))
    return pageInFailed();
  data_ = fresh;
  // The new buffer holds the counted entries without spare room. With a capacity of 20 and a count
  // of 12, the capacity becomes 12.
  if (capacity_ != count) capacity_ = count;
  owner_->updateFreeableMem();
  if (klvDebug.on(mxfindexary_detail::kPaging2)) {
    MxfPagingInfo const* page = owner_->getPageInfo();
    debugMsg("%s: page in %db: %s\n", getMoviePath(), static_cast<int>(bytes), page ? page->toString().get() : "nil");
  }
  return &mutex_;
}

unsigned MxfIndexAryValue::releaseFreeableMem() {
  // Under the mutex: a codec flush or load in another thread holds it
  // while it touches the bytes.
  mxfindexary_detail::Hold hold(mutex_);
  if (!data_.get()) return 0;
  // A written entry not yet flushed needs the bytes; they stay.
  for (IndexEntryCodec const& c : codecs_)
    if (c.write_) return 0;
  unsigned bytes = getCapacitySize();
  if (klvDebug.on(mxfindexary_detail::kPaging2)) {
    MxfPagingInfo const* page = owner_ ? owner_->getPageInfo() : nullptr;
    debugMsg("%s: page out %db: %s\n", getMoviePath(), static_cast<int>(bytes), page ? page->toString().get() : "nil");
  }
  data_ = nullptr;
  return bytes;
}

bool MxfIndexAryValue::makeMovable() {
  // encode refuses counted entries whose bytes are paged out, so they are brought into memory
  // here. An empty array has nothing to fetch.
  if (count_ == 0) return true;
  VexmarPosix::JMutex* held = pageIn();
  if (!held) return false;
  held->unlock();
  return true;
}

// ---- coding ----

bool MxfIndexAryValue::decode(KlvBuffer& b, unsigned length) {
  // The length covers two 4-byte numbers, count and entry size, and then the entries. A length of
  // 63 with 3 entries of 11 bytes gives a capacity of 5: 33 bytes are copied and 22 are zeroed.
  if (!owner_ || length < 8 || !b.holds(8)) return false;
  unsigned count = b.decodeUint32();
  unsigned size = b.decodeUint32();
  // An empty array may leave its entry size at zero; it then gets 11, the smallest size accepted
  // here.
  if (count == 0 && size == 0) size = 11;
  if (size < 11) {
    // Stepping back over the two numbers leaves the buffer where it was before the failed attempt.
    b.seekBackward(8);
    return false;
  }
  unsigned capacity = (length - 8) / size;
  // Checking the count against the capacity first keeps the product within the value's length, so
  // it cannot overflow.
  if (count > capacity || !b.holds(count * size)) {
    b.seekBackward(8);
    return false;
  }
  mxfindexary_detail::Hold hold(mutex_);
  // The codecs refer to entries that are about to be replaced, and a later flush would write old
  // values over the new ones.
  dropCodecs();
  size_t bytes = static_cast<size_t>(capacity) * size;
  size_t used = static_cast<size_t>(count) * size;
  if (bytes) {
    AutoArrayPtr<unsigned char> fresh(new unsigned char[bytes]);
    memcpy(fresh.get(), b.ptrBegin(), used);
    memset(fresh.get() + used, 0, bytes - used);
    data_ = fresh;
  } else {
    data_ = nullptr;
  }
  // The two numbers are already consumed, so this is the offset of the first entry, where pageIn
  // reads.
  fileOffset_ = b.beginOffset();
  itemSize_ = size;
  capacity_ = capacity;
  count_ = count;
  // Entries read from the file count as used: writing one keeps its
  // other fields.
  initialized_ = count;
  // Spare room and a remainder too small for an entry are consumed too, so that the buffer stands
  // at the next item.
  b.removeInput(length - 8);
  return true;
}

bool MxfIndexAryValue::encode(KlvBuffer& b) const {
  char const* fn = "MxfIndexAryValue::encode";
  unsigned long long capBytes = static_cast<unsigned long long>(capacity_) * itemSize_;
  if (!logIfFalse(owner_ != nullptr, fn, __FILE__, __LINE__)) return false;
  // The 12 bytes are tag, length, count and entry size. The length field has 16 bits: with 11-byte
  // entries this test admits 5956 of them (65528 bytes), but not 5957.
  if (!logIfFalse(capBytes + 12 <= 0xFFFF, fn, __FILE__, __LINE__)) return false;
  {
    mxfindexary_detail::Hold hold(mutex_);
    if (!logIfFalse(count_ == 0 || data_.get(), fn, __FILE__, __LINE__)) return false;
  }
  // Pending changes must reach the bytes before these are copied out. The lock above has been
  // released by now because flushing takes it itself.
  for (IndexEntryCodec const& c : codecs_) c.flush(MediaAgent());
  if (!logIfFalse(b.nUnoccupied() >= capBytes + 12, fn, __FILE__, __LINE__)) return false;
  mxfindexary_detail::Hold hold(mutex_);
  SmpteTypes::encode(static_cast<unsigned short>(getTag()), b);
  // The stored length counts the two numbers and the full capacity, but not the tag and the length
  // field.
  SmpteTypes::encode(static_cast<unsigned short>(capBytes + 8), b);
  SmpteTypes::encode(static_cast<unsigned>(count_), b);
  SmpteTypes::encode(static_cast<unsigned>(itemSize_), b);
  unsigned used = count_ * itemSize_;
  if (used) {
    // Checked again because the mutex was free during the flushes and the bytes may have been
    // paged out meanwhile.
    if (!logIfFalse(data_.get() != nullptr, fn, __FILE__, __LINE__)) return false;
    // From now on pageIn reads the entries from where they are being written.
    fileOffset_ = b.endOffset();
    b.append(data_.get(), used);
  }
  // The room not yet used is written as zeros, never as whatever the
  // window's memory held before.
  return b.addOutputZeros(static_cast<unsigned>(capBytes - used));
}

// ---- the codecs that lend entries out ----

bool MxfTypes::IndexEntryCodec::set(MediaAgent agent, Permission perm, MxfIndexAryValue& ary, unsigned i) {
  bool same = ary_ == &ary && pos_ == static_cast<long long>(i);
  // The old entry is flushed before resize changes the shape that the codec encodes with.
  if (write_ && !same) flushInternal(agent, static_cast<int>(i));
  // Asking to read an entry that is still being written keeps it marked as written, so its change
  // is not lost.
  bool writing = perm == permWrite || (same && write_);
  resize(ary.getNSlices(), ary.getNPosEntries());
  bool ok = true;
  if (!same) {
    // A new entry opened for writing starts blank. One already in use is loaded, so that fields
    // the caller leaves alone keep their values.
    if (perm == permWrite && !ary.initialized(i)) IndexEntry::reset();
    else ok = load(ary, i);
  }
  agent_ = agent;
  ary_ = &ary;
  pos_ = i;
  if (writing != write_) ary.setWriteFlag(*this, writing);
  ary.setInitialized(i);
  return ok;
}

bool MxfTypes::IndexEntryCodec::load(MxfIndexAryValue& ary, unsigned i) {
  VexmarPosix::JMutex* held = ary.pageIn();
  if (!held) {
    IndexEntry::reset();
    return false;
  }
  bool ok = false;
  if (unsigned char const* p = ary.getEntryPtrLokd(i)) {
    // Decoding happens under the mutex because p points into the buffer that paging out would
    // drop.
    ok = decode(p, ary.getItemSize()) != 0;
  } else {
    logIfFalse(false, "IndexEntryCodec::load", __FILE__, __LINE__);
    IndexEntry::reset();
  }
  held->unlock();
  return ok;
}

// Stores a pending change in the array's bytes; next serves just the debug message. After a
// failure write_ stays set, so the change remains pending.
bool MxfTypes::IndexEntryCodec::flushInternal(MediaAgent agent, int next) const {
  if (!write_) return true;
  if (!logIfFalse(ary_ != nullptr, "IndexEntryCodec::flush", __FILE__, __LINE__)) return false;
  mxfindexary_detail::Hold hold(ary_->getLock());
  if (klvDebug.on(mxfindexary_detail::kIndexEntry))
    debugMsg("IEC::flush(a=%s,i=%6d) flushes a=%s,i=%d,%s,%sdirty\n", agent.toString().get(), next,
             agent_.toString().get(), static_cast<int>(pos_), toString(valueText).get(), write_ ? "" : "!");
  unsigned char* p = pos_ >= 0 ? ary_->getEntryPtrLokd(static_cast<unsigned>(pos_)) : nullptr;
  if (!logIfFalse(p != nullptr, "IndexEntryCodec::flush", __FILE__, __LINE__)) return false;
  encode(p, ary_->getItemSize());
  // Cleared directly, since setWriteFlag would lock the mutex already held here.
  write_ = false;
  return true;
}

void MxfTypes::IndexEntryCodec::reset() {
  // Flushing comes first because it needs the array and position cleared below.
  flush(agent_);
  // The flag is still set if the flush failed. The change is then given up, so that it no longer
  // keeps the array's bytes from being paged out.
  if (write_ && ary_) ary_->setWriteFlag(*this, false);
  agent_ = MediaAgent();
  ary_ = nullptr;
  pos_ = -1;
  IndexEntry::reset();
}

// ---- text ----

AutoPtr<char> MxfIndexAryValue::toString(unsigned n, bool lines) const {
  FormatStr s(256);
  s += MxfSetValue::toString(detailBrief);
  if (capacity_ > count_) s.format("[%d,cap=%d]={", static_cast<int>(count_), static_cast<int>(capacity_));
  else s.format("[%d]={", static_cast<int>(count_));
  bool cut = count_ > n;
  // With 9 entries and n = 5 the list is cut to three entries before the dots; with 5 entries it
  // is shown whole.
  unsigned shown = cut ? std::min(3u, n) : count_;
  auto entry = [&](unsigned i, bool first) {
    IndexEntryCodec const* c = getIndexEntry(MediaAgent(), i);
    AutoPtr<char> text = c->toString(IndexEntry::valueText);
    // The legend is printed once, ahead of the first entry, and left out when n is below 2.
    if (first && n >= 2) {
      s += c->toString(IndexEntry::legendText);
      s.cat(",");
    } else if (!first) {
      s.cat(",");
    }
    if (lines) s.format("\n  %3d:", static_cast<int>(i));
    else if (mxfindexary_detail::lastLine(s) + strlen(text.get()) > mxfindexary_detail::kLineWidth) s.cat("\n  ");
    s += text;
  };
  if (cut && n == 0) {
    if (count_) entry(0, true);
    s.cat("...");
  } else {
    for (unsigned i = 0; i < shown; ++i) entry(i, i == 0);
    if (cut) {
      s.cat(",");
      if (lines) s.format("\n  %3d:", static_cast<int>(shown));
      s.cat("...");
      IndexEntryCodec const* c = getIndexEntry(MediaAgent(), shown);
      s += c->toString(IndexEntry::valueText);
    }
  }
  s.cat("}");
  return s.releaseString();
}

AutoPtr<char> MxfIndexAryValue::toString() const {
  // With this debug channel on, the whole array is printed, one entry per line from six entries
  // up.
  if (klvDebug.on(mxfindexary_detail::kSizes)) return toString(count_, count_ >= 6);
  return toString(5, false);
}
