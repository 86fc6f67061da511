// A ring of elements that grows one chunk at a time.
//
// CircularVector<T> keeps its elements in chunks of 2^k slots. Elements are
// appended at the back and trimmed from the front; the storage is one ring
// over all chunks. When the ring is about to wrap onto its own front, a new
// chunk is inserted just before the chunk that holds the front, which puts
// the new free slots exactly where the ring wraps: no element ever moves, so
// pointers and references to elements stay valid for the life of the vector.
//
// T must be default constructible (a new chunk constructs all its slots at
// once) and destructible (every slot is destroyed with the vector). A
// trimmed slot keeps its value until an append reuses it. No lock: the owner
// serialises access.
#pragma once

#include <climits>
#include <cstdint>

template <class T> class CircularVector {
public:
  // A chunk number and an index within that chunk.
  struct CEIndex {
    unsigned chunk;
    unsigned index;
  };

  // Chunks of the smallest power of two that holds n elements.
  explicit CircularVector(unsigned n) : m_pow(getChunkSizePow2(n)) {}
  ~CircularVector() {
    for (unsigned i = 0; i < m_nChunks; ++i) delete[] m_chunks[i];
    delete[] m_chunks;
  }
  CircularVector(CircularVector const&) = delete;
  CircularVector& operator=(CircularVector const&) = delete;

  // The smallest k from 0 to 30 with 2^k >= n; 0 when there is none.
  static unsigned getChunkSizePow2(unsigned n) {
    for (unsigned k = 0; k <= 30; ++k)
      if ((1u << k) >= n) return k;
    return 0;
  }
  unsigned getChunkSize() const { return 1u << m_pow; }
  unsigned size() const { return m_size; }
  unsigned capacity() const { return m_capacity; }

  // Physical slot of element v, and the element of a physical slot.
  unsigned vi2pi(unsigned v) const {
    uint64_t p = uint64_t(v) + m_front;
    if (p >= m_capacity) p -= m_capacity;
    return static_cast<unsigned>(p);
  }
  unsigned pi2vi(unsigned p) const { return p >= m_front ? p - m_front : p + m_capacity - m_front; }
  CEIndex pi2ce(unsigned p) const { return CEIndex{p >> m_pow, p & (getChunkSize() - 1)}; }
  CEIndex vi2ce(unsigned v) const { return pi2ce(vi2pi(v)); }

  // Element v; no bound check.
  T& elemAt(unsigned v) {
    CEIndex ce = vi2ce(v);
    return m_chunks[ce.chunk][ce.index];
  }
  T const& elemAt(unsigned v) const {
    CEIndex ce = vi2ce(v);
    return m_chunks[ce.chunk][ce.index];
  }
  T& operator[](unsigned v) { return elemAt(v); }
  T const& operator[](unsigned v) const { return elemAt(v); }
  T& back() { return elemAt(m_size - 1); }
  // The physical slot of element 0.
  unsigned getZero() const { return m_front; }

  // Reserves a new last element and returns its slot; v receives its index.
  T& append(unsigned& v) {
    unsigned chunkSize = getChunkSize();
    if (uint64_t(m_front & (chunkSize - 1)) + m_size >= m_capacity) insertChunk();
    v = m_size++;
    return elemAt(v);
  }
  T& append() {
    unsigned v;
    return append(v);
  }

  // Drops element 0; its slot keeps its value until it is reused.
  void trimFront() {
    if (m_size == 0) return;
    if (++m_front == m_capacity) m_front = 0;
    --m_size;
  }

  // The index of the element at address e; the largest unsigned value when
  // e is not an element in use.
  unsigned getIndex(T const& e) const {
    uintptr_t a = reinterpret_cast<uintptr_t>(&e);
    unsigned chunkSize = getChunkSize();
    for (unsigned c = 0; c < m_nChunks; ++c) {
      uintptr_t lo = reinterpret_cast<uintptr_t>(m_chunks[c]);
      uintptr_t hi = reinterpret_cast<uintptr_t>(m_chunks[c] + chunkSize);
      if (a < lo || a >= hi || (a - lo) % sizeof(T) != 0) continue;
      unsigned p = c * chunkSize + static_cast<unsigned>((a - lo) / sizeof(T));
      unsigned v = pi2vi(p);
      return v < m_size ? v : UINT_MAX;
    }
    return UINT_MAX;
  }

private:
  // A new chunk just before the one that holds the front: the free slots
  // land exactly where the ring wraps.
  void insertChunk() {
    unsigned chunkSize = getChunkSize();
    unsigned at = m_nChunks ? (m_front >> m_pow) : 0;
    T** chunks = new T*[m_nChunks + 1];
    for (unsigned i = 0; i < at; ++i) chunks[i] = m_chunks[i];
    chunks[at] = new T[chunkSize];
    for (unsigned i = at; i < m_nChunks; ++i) chunks[i + 1] = m_chunks[i];
    delete[] m_chunks;
    m_chunks = chunks;
    if (m_nChunks) m_front += chunkSize;
    ++m_nChunks;
    m_capacity += chunkSize;
  }

  unsigned m_pow;
  unsigned m_nChunks = 0;
  T** m_chunks = nullptr;
  unsigned m_size = 0;
  unsigned m_capacity = 0;
  unsigned m_front = 0;
};
