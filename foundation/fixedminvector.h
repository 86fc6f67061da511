// FixedMinVector<T, N>: a growable array whose first N elements live inside
// the object, so a short list costs no heap allocation. Beyond N the elements
// move to a heap block whose capacity doubles (N, 2N, 4N, ...).
//
// Every slot, inline or on the heap, is a constructed T at all times; the
// size only says how many are elements. Elements are placed, moved and
// removed by assignment alone (never by T's copy constructor), and every
// slot that is vacated is assigned the fill value, the default T for all
// one-argument forms. So an owning element (AutoPtr) carries its ownership
// along and a counted one (AutoRefPtr) gives its reference back as soon as it
// is dropped. The capacity never shrinks; only reset returns the vector to
// its inline slots.
//
// A value passed to push_back, insert, insertAt or resize must not be an
// element of the same vector: growth and shifting overwrite it. There is no
// lock; the owner serialises access.
//
// hiddenVector<T> is a plain standard vector under its own name.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/autoptr.h"

template <class T, unsigned N>
class FixedMinVector {
  static_assert(N >= 1, "FixedMinVector needs at least one inline slot");

public:
  FixedMinVector() : store(inlineSlots), cap(N), count(0) {}
  explicit FixedMinVector(unsigned n) : FixedMinVector() { resize(n); }
  // The copy's capacity grows from N to fit, whatever the source's is.
  FixedMinVector(FixedMinVector const& other) : FixedMinVector() { assignFrom(other); }
  FixedMinVector& operator=(FixedMinVector const& other) {
    if (&other != this) assignFrom(other);
    return *this;
  }
  virtual ~FixedMinVector() {
    if (store != inlineSlots) delete[] store;
  }

  unsigned size() const { return count; }
  // The number of slots of the storage in use (N while inline).
  unsigned capacity() const { return cap; }

  // Element access does not test its index: the caller keeps it below size().
  T& operator[](unsigned i) { return store[i]; }
  T const& operator[](unsigned i) const { return store[i]; }
  T& elemAt(unsigned i) { return store[i]; }
  T const& elemAt(unsigned i) const { return store[i]; }
  T& back() { return store[count - 1]; }
  T const& back() const { return store[count - 1]; }

  // Makes the size n. Slots that become elements and slots that stop being
  // elements are both assigned fill, so dropped elements are let go now.
  void resize(unsigned n, T const& fill) {
    unsigned s = n;
    if (n > cap) s = grow(n, fill);
    for (unsigned i = count; i < s; ++i) store[i] = fill;
    for (unsigned i = s; i < count; ++i) store[i] = fill;
    count = s;
  }
  void resize(unsigned n) { resize(n, T()); }

  void push_back(T const& x) {
    unsigned s = count;
    resize(s + 1);
    if (count > s) store[s] = x;
  }

  // Stores x at index i, shifting the later elements up; appends when i is
  // at or beyond the size.
  void insertAt(unsigned i, T const& x) {
    if (i >= count) {
      push_back(x);
      return;
    }
    unsigned s = count;
    resize(s + 1);
    if (count == s) return;   // no room left to grow into
    for (unsigned j = count - 1; j > i; --j) store[j] = store[j - 1];
    store[i] = x;
  }
  void insert(T const& x) { insertAt(0, x); }

  // Removes element i, shifting the later elements down; the vacated last
  // slot gets the default value. Nothing happens at or beyond the size.
  void erase(unsigned i) {
    if (i >= count) return;
    for (unsigned j = i; j + 1 < count; ++j) store[j] = store[j + 1];
    resize(count - 1);
  }

  // Assigns the default value to every element, gives a heap block back and
  // returns to the inline slots: capacity N, size 0.
  void reset() {
    for (unsigned i = 0; i < count; ++i) store[i] = T();
    if (store != inlineSlots) delete[] store;
    store = inlineSlots;
    cap = N;
    count = 0;
  }

  // Diagnostic text; defined only for the element types that have one (the
  // buffer segment vectors).
  AutoPtr<char> toString() const;

private:
  static constexpr uint32_t topBit = 0x80000000u;

  void assignFrom(FixedMinVector const& other) {
    resize(other.count);
    for (unsigned i = 0; i < count; ++i) store[i] = other.store[i];
  }

  // Moves the elements to a heap block of the doubled capacity that holds n
  // (or as close as 32-bit capacities go) and returns the size that fits.
  unsigned grow(unsigned n, T const& fill) {
    uint32_t newCap = cap;
    while (newCap < n && !(newCap & topBit)) newCap *= 2;
    T* block = new T[newCap];
    if (store != inlineSlots) {
      for (unsigned i = 0; i < count; ++i) block[i] = store[i];
      delete[] store;
    } else {
      for (unsigned i = 0; i < count; ++i) {
        block[i] = inlineSlots[i];
        inlineSlots[i] = fill;
      }
    }
    store = block;
    cap = newCap;
    return n > newCap ? newCap : n;
  }

  T inlineSlots[N];
  T* store;
  uint32_t cap;
  uint32_t count;
};

template <class T>
class hiddenVector : public std::vector<T> {};
