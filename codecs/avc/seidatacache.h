// Pooled caches of the SEI payloads of one access unit.
//
// The editor keeps picture timing messages, IPV packets and VANC packets of
// the frame it works on in caches that are emptied, not freed, per frame:
// entry objects stay in a pool and a later frame reuses them by assignment,
// so parsing frame after frame allocates only when a frame holds more
// entries of a kind than any frame before it. A payload class takes part
// through SeiDataCacheable, which clones an entry as its most derived type.
//
// Pointers handed out stay valid until DeletePool or the cache's end; the
// object behind one is overwritten when a later frame reuses its slot.
// Entries of the pool at or above GetNumEntries() are left over from earlier
// frames: callers bound their indexes by GetNumEntries().
#pragma once

#include <vector>

class SeiDataCacheable {
public:
  SeiDataCacheable() {}
  SeiDataCacheable(SeiDataCacheable const&) {}
  SeiDataCacheable& operator=(SeiDataCacheable const&) { return *this; }
  virtual ~SeiDataCacheable() {}
  // A new heap copy of the object as its most derived type; the caller owns it.
  virtual SeiDataCacheable* CloneForCaching() const = 0;
};

template <class T> class SeiDataCache {
public:
  SeiDataCache() : count(0), iter(0), dirty(false) {}
  SeiDataCache(SeiDataCache const&) = delete;
  SeiDataCache& operator=(SeiDataCache const&) = delete;
  virtual ~SeiDataCache() { SeiDataCache::DeletePool(); }

  // No entries, the iterator at the start, not dirty; the pool is kept.
  virtual void Reset() {
    count = iter = 0;
    dirty = false;
  }

  // A copy of e becomes entry number GetNumEntries(): a pooled object
  // assigned from e, or a clone of e added to the pool when every pooled
  // object is in use. False, nothing changed, when the clone fails.
  virtual bool AddEntry(T& e) {
    if (count == pool.size()) {
      T* clone = e.CloneForCaching();
      if (!clone) return false;
      pool.push_back(clone);
    } else {
      *pool[count] = e;
    }
    ++count;
    return true;
  }

  // The entry at the iterator, which moves on; null after the last entry.
  virtual T* GetNextEntry() { return iter < count ? pool[iter++] : nullptr; }
  // The pooled object at index (the iterator then stands behind it); null
  // beyond the pool.
  virtual T* GetEntry(unsigned index) {
    if (index >= pool.size()) return nullptr;
    iter = index + 1;
    return pool[index];
  }
  // The pooled object at index, the iterator untouched; null beyond the pool.
  virtual T* PeekAtEntry(unsigned index) const { return index < pool.size() ? pool[index] : nullptr; }
  // Deletes every pooled object, last first; empty and dirty afterwards.
  virtual void DeletePool() {
    while (!pool.empty()) {
      delete pool.back();
      pool.pop_back();
    }
    count = iter = 0;
    dirty = true;
  }

  unsigned GetNumEntries() const { return count; }
  unsigned GetPoolSize() const { return static_cast<unsigned>(pool.size()); }
  void ResetIter() { iter = 0; }
  void setDirty(bool d) { dirty = d; }
  bool isDirty() const { return dirty; }

protected:
  std::vector<T*> pool;
  unsigned count;
  unsigned iter;
  bool dirty;
};
