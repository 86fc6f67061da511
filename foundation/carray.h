// CArray: a growable array of untyped pointers whose slots may be empty,
// under its own recursive mutex. Elements are placed at an index, added into
// the first empty slot (the array doubles when every slot is used) and
// removed by index. The array holds the pointers only; it never frees what
// they point to. Offered to hosts; the library itself does not use it.
#pragma once

#include <cstdint>

#include "foundation/osmutex.h"

class CArray {
public:
  // Initialize(n).
  explicit CArray(unsigned n);
  // Cleanup().
  ~CArray();
  CArray(CArray const&) = delete;
  CArray& operator=(CArray const&) = delete;

  // Starts over with n empty slots (n = 0 is taken as 1, with a warning) and
  // a new mutex; whatever the array held before is let go first. False when
  // the mutex or the slots cannot be made.
  bool Initialize(unsigned n);
  // Frees the slots and deletes the mutex; true.
  bool Cleanup();

  // Makes at least n slots, the new ones empty; true when there are. The
  // size is tested under the lock, so concurrent growers never shrink the
  // array. False when the slots cannot be allocated.
  bool GrowTo(unsigned n);
  // Stores p (null empties the slot) at i; false when i is not below the size.
  bool PutAt(unsigned i, void* p);
  // GrowTo(i + 1) and PutAt(i, p) under one hold of the lock.
  bool PutAtGrow(unsigned i, void* p);
  // Puts p into the first empty slot, doubling the array when none is left,
  // and stores the index through index when given (-1 when none was found).
  // A null p is refused: it would fill nothing.
  bool Add(void* p, unsigned* index);
  // The pointer at i, emptying its slot; null when i is out of range or the
  // slot is empty.
  void* Remove(unsigned i);
  // Empties every slot; the size stays.
  bool RemoveAll();

  // Take and give back the array's mutex around a series of operations.
  bool Lock();
  bool Unlock();

private:
  bool growLocked(unsigned n);
  bool putLocked(unsigned i, void* p);

  void** slots = nullptr;
  uint32_t used = 0;
  uint32_t size = 0;
  MutexHandle mutex = nullptr;
};
