// A self-contained gather list that consumes bytes from its front.
//
// Entries reference caller memory; the list never copies, owns or frees the
// bytes. It owns only a heap entry array (once more than 4 entries are
// needed) and a heap gather buffer (once the element size passes 32), in
// which views of bytes that straddle entries are assembled. All offsets of
// the read operations count from the first unconsumed byte.
#pragma once

#include <cstddef>

#include "foundation/simplesgl.h"

struct JSGEntry {
  unsigned char* addr;
  size_t length;

  JSGEntry() {}
  JSGEntry(void* p, size_t n) : addr(static_cast<unsigned char*>(p)), length(n) {}
};

class JSGList {
public:
  JSGList();
  // The n elements in order; elements of length 0 leave no entry.
  JSGList(int n, const simpleSgl_s* list);
  ~JSGList();
  JSGList(const JSGList&) = delete;
  JSGList& operator=(const JSGList& other);

  // Element size 32, inline gather buffer, capacity max(n, 4); counts and
  // sizes are left to the caller.
  void init(int n);
  // Room for n entries, in steps of 4.
  void grow(int n);
  // False and no change for an entry of length 0.
  bool addEntry(const JSGEntry& e);
  bool addEntry(void* p, size_t n) { return addEntry(JSGEntry(p, n)); }
  // Appends other's unconsumed entries as they stand.
  void append(const JSGList& other);
  // Appends references to bytes [offset, offset + len) of src's unconsumed
  // bytes (len 0: to the end of src). src is not changed.
  bool carveFrom(const JSGList& src, size_t offset, size_t len);
  bool carveFrom(const JSGList& src, size_t offset) { return carveFrom(src, offset, 0); }

  // Consumes n bytes; false and no change when fewer remain.
  bool skip(size_t n);
  // Consumes and returns the next byte, -1 when none is left.
  int getByte();
  // The byte at pos, -1 when pos is not below the current size.
  int findByteAt(size_t pos) const;
  // Copies n bytes from offset; false when fewer are there.
  bool copyOut(void* dst, size_t offset, size_t n) const;
  // The first unconsumed byte, null when none.
  unsigned char* getFirstData() const;
  // Writes up to max non-empty unconsumed entries; returns how many.
  int toSglist(simpleSgl_s* out, int max) const;

  // A contiguous view of at least need bytes (a multiple of granule, at most
  // max when max is not 0), consumed on return. Bytes that straddle entries
  // are gathered into the shared gather buffer, which holds element-size
  // bytes; {null, 0} and no change when that cannot be served.
  JSGEntry getData(size_t need, size_t granule, size_t max);
  // The same view offset bytes on, consuming nothing.
  JSGEntry findData(size_t offset, size_t need, size_t granule, size_t max) const;
  // Enlarges the gather buffer to n bytes.
  void setElementSize(size_t n);

  // No entries, nothing consumed; capacity and element size stay.
  void reset();
  // Prints the entries to standard output.
  void dump() const;

  int getEntryCount() const { return count_; }
  // Address of entry i (not bound-checked).
  unsigned char* getEntry(int i) const { return entries_[i].addr; }
  size_t getCurrentSize() const { return currentSize_; }
  // Consistency hook: checks nothing.
  bool validate() const { return false; }

private:
  void consume(size_t n);                   // from the front, n <= current size
  void gather(unsigned char* dst, int index, size_t within, size_t n) const;
  void skipSpent();                          // current index past empty entries

  JSGEntry* entries_;
  JSGEntry inline_[4];
  int capacity_ = 4;
  int count_ = 0;
  int current_ = 0;
  size_t elementSize_ = 32;
  mutable unsigned char inlineGather_[32];
  unsigned char* gather_;
  size_t totalSize_ = 0;
  size_t currentSize_ = 0;
};
