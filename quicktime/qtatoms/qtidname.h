// Printable FourCC names with their validity rule, the pool of reusable
// text buffers, and the names of the entry kinds of alias records.
//
// A FourCC is valid when its four bytes are printable ASCII or zero, or when
// its first byte is 0xA9 (the sign QuickTime starts its text user-data atoms
// with) and the other three are; such a first byte prints as "@".
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/autorefptr.h"
#include "foundation/enummap.h"
#include "foundation/locks.h"
#include "quicktime/qtatoms/qtatomtypes.h"

class QtIdName {
public:
  QtIdName() = default;
  explicit QtIdName(QtAtomIdType id) : m_id(id) {}
  // The text's first four bytes; a fifth character gives identifier 0.
  explicit QtIdName(char const* text) { set(text); }

  void set(QtAtomIdType id) {
    m_id = id;
    m_name[0] = 0;
  }
  void set(char const* text);
  QtAtomIdType getId() const { return m_id; }
  bool valid() const;
  static bool isCopyright(unsigned char c) { return c == 0xA9; }
  bool isCopyright() const { return valid() && isCopyright(static_cast<unsigned char>(m_id >> 24)); }
  bool operator==(char const* text) const { return m_id == QtIdName(text).getId(); }
  // The printable name, rendered on first use: "moov", "@nam",
  // "????(01.02.03.04)".
  char const* render() const;

  static void staticInit();

private:
  QtAtomIdType m_id = 0;
  mutable char m_name[4 + 13 + 1] = {};
};

class SharedCharPtrSet;

// A reusable text buffer of the pool.
class SharedCharPtr {
public:
  char* getBuf() const { return m_data; }
  unsigned capacity() const { return m_capacity; }
  // Grows only; the contents are not kept.
  void resize(unsigned size);
  // Gives the buffer back to its pool.
  void release();

private:
  friend class SharedCharPtrSet;
  explicit SharedCharPtr(SharedCharPtrSet* pool) : m_pool(pool) {}
  ~SharedCharPtr() { delete[] m_data; }

  SharedCharPtrSet* m_pool;
  char* m_data = nullptr;
  unsigned m_capacity = 0;
};

// The pool: buffers are never freed before the pool goes.
class SharedCharPtrSet {
public:
  SharedCharPtrSet() = default;
  ~SharedCharPtrSet();
  SharedCharPtrSet(SharedCharPtrSet const&) = delete;
  SharedCharPtrSet& operator=(SharedCharPtrSet const&) = delete;

  SharedCharPtr* alloc(unsigned size);
  void recycle(SharedCharPtr* buffer);
  unsigned created() const { return m_created; }
  unsigned recycled() const { return m_recycled; }

private:
  std::vector<SharedCharPtr*> m_free;
  std::vector<SharedCharPtr*> m_all;
  unsigned m_created = 0;
  VexmarPosix::JMutex m_lock;
  unsigned m_recycled = 0;
};

extern SharedCharPtrSet sharedCharPtrSet;

// The kinds of entry in the extra data of a Macintosh alias record.
extern EnumMap<int> const aliasMarkTypeMap;
