/*
 * Keeps bytes in a linked chain of blocks and moves a cursor through them as if they were one run.
 * Two ownerships are kept apart: dataOwned_ says whether a record frees its bytes, chunkOwnership_
 * whether the record before it deletes it. The cursor's position is current_ together with m_ptr,
 * where a null m_ptr means none; settle carries it over chunk ends and empty chunks, and the copy
 * methods share walk, which calls settle around each byte. The parser only refers to the chain, so
 * the chain must outlive it.
 */
#include "streams/datachunk.h"

#include <cstring>
#include <new>

#include "foundation/messages.h"

// ---- DataChunk --------------------------------------------------------------

DataChunk::DataChunk(AllocationType t) : chunkOwnership_(t) {}

// t governs the record only: the bytes at p stay the caller's even with Owned, since dataOwned_
// remains 0.
DataChunk::DataChunk(unsigned char* p, unsigned n, AllocationType t)
    : chunkOwnership_(t), data_(p), size_(n), capacity_(n) {}

DataChunk::DataChunk(unsigned n, AllocationType t) : chunkOwnership_(t) { setData(n); }

DataChunk* DataChunk::create(unsigned char* p, unsigned n) { return new DataChunk(p, n, NotOwned); }
DataChunk* DataChunk::create(unsigned n) { return new DataChunk(n, Owned); }

DataChunk::~DataChunk() {
  releaseData();
  DataChunk* c = next_;
  next_ = nullptr;
  while (c) {
    DataChunk* following = c->next_;
    // Unlinking before the delete leaves the record's own destructor nothing to walk, so it does
    // not recurse down the chain.
    c->next_ = nullptr;
    if (c->chunkOwnership_ == Owned) delete c;
    else c->setData(nullptr, 0);
    c = following;
  }
}

void DataChunk::releaseData() {
  if (dataOwned_) delete[] data_;
  data_ = nullptr;
  dataOwned_ = 0;
}

void DataChunk::setData(unsigned char* p, unsigned n) {
  releaseData();
  data_ = p;
  size_ = capacity_ = n;
}

void DataChunk::setData(unsigned n) {
  // A block that is large enough is reused, borrowed or not: going from 100 bytes to 40 and back
  // to 90 allocates nothing.
  if (capacity_ < n || !data_) {
    releaseData();
    capacity_ = size_ = 0;
    if (n == 0) return;
    data_ = new (std::nothrow) unsigned char[n];
    if (!data_) {
      errorMsg("%s::%s: can't allocate %u bytes\n", "DataChunk", "setData", n);
      valid_ = false;
      return;
    }
    dataOwned_ = 1;
    capacity_ = n;
  }
  size_ = n;
}

void DataChunk::setCount(unsigned n) {
  if (capacity_ < n) {
    unsigned char* fresh = new (std::nothrow) unsigned char[n];
    if (!fresh) {
      errorMsg("%s::%s: can't allocate %u bytes\n", "DataChunk", "setCount", n);
      valid_ = false;
      return;
    }
    // The new block is allocated and filled before the old one is released, so a failed allocation
    // leaves bytes and size as they were and only clears valid_.
    if (size_ && data_) memcpy(fresh, data_, size_);
    releaseData();
    data_ = fresh;
    dataOwned_ = 1;
    capacity_ = n;
  }
  size_ = n;
}

void DataChunk::dropNext() {
  DataChunk* c = next_;
  next_ = nullptr;
  // A NotOwned record is only unlinked here and keeps its bytes, whereas the destructor also
  // detaches them.
  if (c && c->chunkOwnership_ == Owned) delete c;
}

DataChunk* DataChunk::addNext(unsigned n) {
  dropNext();
  next_ = n ? new DataChunk(n, Owned) : new DataChunk(Owned);
  return next_;
}

DataChunk* DataChunk::setNextChunk(DataChunk* c) {
  dropNext();
  next_ = c;
  return c;
}

DataChunk* DataChunk::releaseNext() {
  DataChunk* c = next_;
  next_ = nullptr;
  return c;
}

void DataChunk::init(const simpleSgl_s* list, unsigned n) {
  releaseData();
  size_ = capacity_ = 0;
  dropNext();
  valid_ = true;
  if (!list || n == 0) return;
  if (list[0].length > 0xFFFFFFFFull) {
    valid_ = false;
    return;
  }
  setData(list[0].start, static_cast<unsigned>(list[0].length));
  DataChunk* tail = this;
  for (unsigned i = 1; i < n; ++i) {
    // Element lengths can exceed the 32-bit sizes used here; such an element ends the build, and
    // the chunks made before it stay linked.
    if (list[i].length > 0xFFFFFFFFull) {
      valid_ = false;
      return;
    }
    tail = tail->setNextChunk(new DataChunk(list[i].start, static_cast<unsigned>(list[i].length), Owned));
  }
}

unsigned DataChunk::getListSize() const {
  unsigned sum = 0;
  for (const DataChunk* c = this; c; c = c->next_) sum += c->size_;
  return sum;
}

// ---- ByteChunkParser --------------------------------------------------------

ByteChunkParser::ByteChunkParser(const DataChunk& c, unsigned blockSize)
    : first_(&c), current_(const_cast<DataChunk*>(&c)), m_ptr(nullptr), blockSize_(blockSize) {
  reset();
}

void ByteChunkParser::reset() {
  current_ = const_cast<DataChunk*>(first_);
  m_ptr = current_->getData();
  blockOffset_ = 0;
  if (m_ptr && current_->getSize() == 0) settle();
}

bool ByteChunkParser::settle() {
  // An empty chunk starts where it ends, so the loop passes over several in a row; afterwards
  // m_ptr is at a readable byte or null.
  while (m_ptr == getEndOfSeg()) {
    DataChunk* next = current_->getNext();
    if (!next) {
      m_ptr = nullptr;
      return false;
    }
    current_ = next;
    m_ptr = next->getData();
  }
  return true;
}

// Works on the caller's pointer and leaves m_ptr alone, yet moves current_, so the caller must
// bring m_ptr back in line with setPtr before using the methods that rely on both.
unsigned char* ByteChunkParser::inc(unsigned char* p, unsigned char*& segEnd) {
  ++p;
  if (p != segEnd) return p;
  for (DataChunk* next = current_->getNext(); next; next = next->getNext()) {
    current_ = next;
    if (next->getSize() == 0) continue;
    segEnd = next->getData() + next->getSize();
    return next->getData();
  }
  return nullptr;
}

template <class Step> bool ByteChunkParser::walk(unsigned n, Step step) {
  if (!m_ptr) return false;
  for (unsigned i = 0; i < n; ++i) {
    if (!settle()) return false;
    step(i);
    ++m_ptr;
    // Settling after the byte as well means that chunks of 3 and 2 bytes hand over all 5 to a
    // request for 5 and the call still returns false, with blockOffset_ not advanced.
    if (!settle()) return false;
  }
  blockOffset_ += n;
  return true;
}

bool ByteChunkParser::copyOut(void* dst, unsigned n) {
  if (!dst && n) return false;
  unsigned char* d = static_cast<unsigned char*>(dst);
  return walk(n, [&](unsigned i) { d[i] = *m_ptr; });
}

bool ByteChunkParser::copyIn(const void* src, unsigned n) {
  if (!src && n) return false;
  const unsigned char* s = static_cast<const unsigned char*>(src);
  return walk(n, [&](unsigned i) { *m_ptr = s[i]; });
}

bool ByteChunkParser::copyIn(unsigned char v, unsigned n) {
  return walk(n, [&](unsigned) { *m_ptr = v; });
}

void ByteChunkParser::skipBlock(unsigned n) {
  if (!m_ptr) return;
  unsigned long long block = blockSize_ ? blockSize_ : current_->getSize();
  unsigned long long span = n == 1 ? block : n * block;
  // The distance counts from the start of the current block: with 80-byte blocks and an offset of
  // 30, n = 1 moves 50 bytes and n = 2 moves 130. An offset already past the span moves nothing.
  unsigned long long distance = span > blockOffset_ ? span - blockOffset_ : 0;
  blockOffset_ = 0;
  unsigned long long left = getEndOfSeg() - m_ptr;
  if (distance < left) {
    m_ptr += distance;
    return;
  }
  distance -= left;
  for (DataChunk* c = current_->getNext(); c; c = c->getNext()) {
    if (distance < c->getSize()) {
      current_ = c;
      m_ptr = c->getData() + distance;
      return;
    }
    distance -= c->getSize();
  }
  m_ptr = nullptr;
}

bool ByteChunkParser::retreat(unsigned n) {
  if (!m_ptr || n >= blockOffset_) return false;
  unsigned before = static_cast<unsigned>(m_ptr - current_->getData());
  if (before >= n) {
    m_ptr -= n;
    blockOffset_ -= n;
    return true;
  }
  if (before == 0) return false;
  unsigned rest = n - before;
  DataChunk* prev = const_cast<DataChunk*>(previousChunk(current_));
  if (!prev || prev->getSize() < rest) return false;
  unsigned restart = blockSize_ ? blockSize_ : prev->getSize();
  current_ = prev;
  m_ptr = prev->getData() + prev->getSize() - rest;
  blockOffset_ = restart - rest;
  return true;
}

const DataChunk* ByteChunkParser::previousChunk(const DataChunk* c) const {
  for (const DataChunk* p = first_; p; p = p->getNext())
    if (p->getNext() == c) return p;
  return nullptr;
}

unsigned ByteChunkParser::getChunkCount() const {
  unsigned n = 0;
  for (const DataChunk* p = first_; p; p = p->getNext()) ++n;
  return n;
}

unsigned ByteChunkParser::getChunkNum() const {
  unsigned n = 0;
  for (const DataChunk* p = first_; p && p != current_; p = p->getNext()) ++n;
  return n;
}

unsigned ByteChunkParser::getAbsOffset() const {
  unsigned off = 0;
  for (const DataChunk* p = first_; p && p != current_; p = p->getNext()) off += p->getSize();
  unsigned char* start = current_->getData();
  // The end of the chunk is accepted as a position too; when the check fails, the offset at which
  // the current chunk starts is returned.
  if (!logIfFalse(m_ptr && m_ptr >= start && m_ptr <= start + current_->getSize(),
                  "ByteChunkParser::getAbsOffset", __FILE__, __LINE__))
    return off;
  return off + static_cast<unsigned>(m_ptr - start);
}
