/*
 * Presents scattered caller memory as one byte stream that is read from the front. Entries are
 * appended at count_, while reading advances current_ and shortens the entry it stands on, so
 * currentSize_ tracks what is left and totalSize_ what was ever added. Lookups by offset walk from
 * current_ and leave the list as it was, whereas the consuming reads all end in consume(). A
 * request that fits one entry yields a pointer into caller memory; one that straddles entries is
 * assembled in the single gather buffer, which the next such request overwrites.
 */
#include "foundation/gatherlist.h"

#include <cstdio>
#include <cstring>

#include "foundation/messages.h"

namespace {
JSGEntry makeEntry(const simpleSgl_s& e) { return JSGEntry(e.start, e.length); }

// Warnings of this list go through the message functions, naming this
// source and line.
void jsg_warning(const char* fmt, const char* where, int line, int value) {
  char text[160];
  snprintf(text, sizeof text, fmt, where, line, value);
  // The finished text is passed as an argument, so a percent sign in it is not read as a format
  // again.
  warningMsg("%s", text);
}
}  // namespace

// Both pointers start at arrays inside the object, and comparing against those arrays is how the
// other methods tell whether there is heap storage to delete.
JSGList::JSGList() : entries_(inline_), gather_(inlineGather_) {}

JSGList::JSGList(int n, const simpleSgl_s* list) : JSGList() {
  init(n);
  if (!list) return;
  for (int i = 0; i < n; ++i) addEntry(makeEntry(list[i]));
}

JSGList::~JSGList() {
  if (entries_ != inline_) delete[] entries_;
  if (gather_ != inlineGather_) delete[] gather_;
}

// Discards the old entry array without copying it, so a caller with entries must refill them or
// reset the counts.
void JSGList::init(int n) {
  elementSize_ = 32;
  if (gather_ != inlineGather_) delete[] gather_;
  gather_ = inlineGather_;
  if (entries_ != inline_) delete[] entries_;
  entries_ = inline_;
  capacity_ = n > 3 ? n : 4;
  if (capacity_ > 4) entries_ = new JSGEntry[capacity_];
}

void JSGList::grow(int n) {
  if (capacity_ >= n) return;
  // Rounds up to a multiple of 4: n = 5 gives 8.
  int cap = (n + 3) & ~3;
  JSGEntry* a = new JSGEntry[cap];
  // Spent entries are copied too, which keeps current_ valid as an index.
  for (int i = 0; i < count_; ++i) a[i] = entries_[i];
  if (entries_ != inline_) delete[] entries_;
  entries_ = a;
  capacity_ = cap;
}

bool JSGList::addEntry(const JSGEntry& e) {
  if (e.length == 0) return false;
  grow(count_ + 1);
  entries_[count_++] = e;
  totalSize_ += e.length;
  currentSize_ += e.length;
  return true;
}

void JSGList::append(const JSGList& other) {
  if (&other == this) return;
  grow(count_ + other.count_);
  for (int i = other.current_; i < other.count_; ++i) {
    entries_[count_++] = other.entries_[i];
    totalSize_ += other.entries_[i].length;
    currentSize_ += other.entries_[i].length;
  }
}

bool JSGList::carveFrom(const JSGList& src, size_t offset, size_t len) {
  // Testing offset first keeps the unsigned subtractions below from wrapping.
  if (&src == this || src.currentSize_ < offset) return false;
  if (len == 0) len = src.currentSize_ - offset;
  if (src.currentSize_ - offset < len) return false;
  int i = src.current_;
  while (i < src.count_ && src.entries_[i].length < offset) offset -= src.entries_[i++].length;
  for (; i < src.count_ && len != 0; ++i) {
    const JSGEntry& e = src.entries_[i];
    // With entries of 4 and 10 bytes, offset 4 and len 3, the first entry yields n = 0, which
    // addEntry drops, and the second yields the 3 bytes.
    size_t n = e.length - offset;
    if (n > len) n = len;
    addEntry(e.addr + offset, n);
    len -= n;
    offset = 0;
  }
  return true;
}

void JSGList::skipSpent() {
  while (current_ < count_ && entries_[current_].length == 0) ++current_;
}

// Requires n <= currentSize_, otherwise the loop would run past the last entry. The closing
// skipSpent leaves current_ on an entry with bytes, or at count_.
void JSGList::consume(size_t n) {
  currentSize_ -= n;
  while (n != 0) {
    skipSpent();
    JSGEntry& e = entries_[current_];
    size_t take = e.length < n ? e.length : n;
    e.addr += take;
    e.length -= take;
    n -= take;
  }
  skipSpent();
}

bool JSGList::skip(size_t n) {
  if (n > currentSize_) return false;
  consume(n);
  return true;
}

int JSGList::getByte() {
  if (currentSize_ == 0) return -1;
  skipSpent();
  // The byte is unsigned, so 0 to 255 never collides with the -1 for an empty list.
  int b = *entries_[current_].addr;
  consume(1);
  return b;
}

int JSGList::findByteAt(size_t pos) const {
  if (pos >= currentSize_) return -1;
  for (int i = current_; i < count_; ++i) {
    if (pos < entries_[i].length) return entries_[i].addr[pos];
    pos -= entries_[i].length;
  }
  return -1;
}

// Copies n bytes starting within bytes into entry index, across entries.
void JSGList::gather(unsigned char* dst, int index, size_t within, size_t n) const {
  // Here within may exceed the first entry's length; whole entries are skipped until it falls
  // inside one, and later entries are read from their start.
  for (int i = index; n != 0 && i < count_; ++i) {
    const JSGEntry& e = entries_[i];
    if (within >= e.length) {
      within -= e.length;
      continue;
    }
    size_t take = e.length - within;
    if (take > n) take = n;
    memcpy(dst, e.addr + within, take);
    dst += take;
    n -= take;
    within = 0;
  }
}

bool JSGList::copyOut(void* dst, size_t offset, size_t n) const {
  if (offset > currentSize_ || currentSize_ - offset < n) return false;
  if (n == 0) return true;
  if (!dst) return false;
  gather(static_cast<unsigned char*>(dst), current_, offset, n);
  return true;
}

unsigned char* JSGList::getFirstData() const {
  if (currentSize_ == 0) return nullptr;
  for (int i = current_; i < count_; ++i)
    if (entries_[i].length) return entries_[i].addr;
  return nullptr;
}

int JSGList::toSglist(simpleSgl_s* out, int max) const {
  if (!out) return 0;
  int n = 0;
  for (int i = current_; i < count_ && n < max; ++i) {
    if (entries_[i].length == 0) continue;
    out[n].start = entries_[i].addr;
    out[n].length = entries_[i].length;
    ++n;
  }
  return n;
}

JSGEntry JSGList::getData(size_t need, size_t granule, size_t max) {
  JSGEntry none(nullptr, 0);
  if (granule == 0 || currentSize_ < need || (max != 0 && max < need) || granule > need)
    return none;
  // The checks above leave need at 1 or more with that many bytes remaining, so an entry with data
  // exists here.
  skipSpent();
  JSGEntry& e = entries_[current_];
  if (e.length >= need) {
    // For example, 30 bytes left in the entry with granule 8 give 24, and a max of 16 cuts that to
    // 16.
    size_t n = e.length / granule * granule;
    if (max != 0 && n > max) n = max;
    // Built before consume, which advances e.addr.
    JSGEntry view(e.addr, n);
    consume(n);
    return view;
  }
  if (elementSize_ < need) {
    jsg_warning("%s:%d: Not enough temp space(%d)\n", "gatherlist", __LINE__, static_cast<int>(need));
    return none;
  }
  // With 5 bytes left in this entry and need 8, the buffer receives those 5 and 3 from the next.
  // The copy must precede consume, which moves the entries' start addresses.
  gather(gather_, current_, 0, need);
  consume(need);
  return JSGEntry(gather_, need);
}

JSGEntry JSGList::findData(size_t offset, size_t need, size_t granule, size_t max) const {
  JSGEntry none(nullptr, 0);
  if (granule == 0 || offset > currentSize_ || currentSize_ - offset < need ||
      (max != 0 && max < need) || granule > need)
    return none;
  // Entries that end exactly at offset are passed as well, so i lands on one with at least one
  // byte beyond it.
  int i = current_;
  while (i < count_ && entries_[i].length <= offset) offset -= entries_[i++].length;
  if (i >= count_) return none;
  const JSGEntry& e = entries_[i];
  if (e.length - offset >= need) {
    size_t n = (e.length - offset) / granule * granule;
    if (max != 0 && n > max) n = max;
    return JSGEntry(e.addr + offset, n);
  }
  if (elementSize_ < need) {
    jsg_warning("%s:%d: Not enough temp space(%d)\n", "gatherlist", __LINE__, static_cast<int>(need));
    return none;
  }
  gather(gather_, i, offset, need);
  return JSGEntry(gather_, need);
}

void JSGList::setElementSize(size_t n) {
  if (elementSize_ >= n) return;
  if (n > 32) {
    // Old contents are not carried over, and views handed out from a previous heap buffer dangle
    // after this.
    unsigned char* b = new unsigned char[n];
    if (gather_ != inlineGather_) delete[] gather_;
    gather_ = b;
  }
  elementSize_ = n;
}

void JSGList::reset() {
  count_ = 0;
  current_ = 0;
  totalSize_ = 0;
  currentSize_ = 0;
}

JSGList& JSGList::operator=(const JSGList& other) {
  if (&other == this) return *this;
  init(other.capacity_);
  // Must follow init, which puts the element size back to 32; afterwards both gather buffers have
  // the same size for the memcpy below. The copied entries refer to the same caller memory as
  // other's.
  setElementSize(other.elementSize_);
  count_ = other.count_;
  current_ = other.current_;
  for (int i = 0; i < count_; ++i) entries_[i] = other.entries_[i];
  memcpy(gather_, other.gather_, elementSize_);
  totalSize_ = other.totalSize_;
  currentSize_ = other.currentSize_;
  return *this;
}

void JSGList::dump() const {
  printf("Dump of JSGList, nsegs=c%d/n%d/a%d, size=c%d/t%d, mesz=%ld:\n", current_, count_,
         capacity_, static_cast<int>(currentSize_), static_cast<int>(totalSize_),
         static_cast<long>(elementSize_));
  // Starts at 0 rather than current_, so consumed entries show up with size 0.
  for (int i = 0; i < count_; ++i)
    printf("   Entry %d: addr=%p, sz=%d (0x%x)\n", i, static_cast<void*>(entries_[i].addr),
           static_cast<int>(entries_[i].length), static_cast<unsigned>(entries_[i].length));
}
