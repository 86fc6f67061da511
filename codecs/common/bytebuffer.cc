// The bounded big-endian cursor buffer. All arithmetic on positions is done
// in 64 bits so that a huge count can never wrap past a bound.
#include "codecs/common/bytebuffer.h"

#include <cstring>

ByteBuffer::ByteBuffer(unsigned char* start, unsigned size, BufferState state)
    : start_(start), size_(start ? size : 0), alloc_(state == BufferFull ? size_ : 0) {}

bool ByteBuffer::seekForward(unsigned n) {
  if (static_cast<unsigned long long>(offset_) + n > size_) return false;
  offset_ += n;
  return true;
}

bool ByteBuffer::seekToPos(unsigned pos) {
  if (pos > size_) return false;
  offset_ = pos;
  return true;
}

bool ByteBuffer::alloc(unsigned n) {
  if (static_cast<unsigned long long>(alloc_) + n > size_) return false;
  alloc_ += n;
  return true;
}

bool ByteBuffer::unAlloc(unsigned n) {
  if (alloc_ < n) return false;
  alloc_ -= n;
  return true;
}

bool ByteBuffer::encodeBytes(unsigned v, unsigned width) {
  if (nUnoccupied() < width) return false;
  unsigned char* p = ptrEnd();
  for (unsigned i = 0; i < width; ++i)
    p[i] = static_cast<unsigned char>(v >> (8 * (width - 1 - i)));
  return addOutput(width);
}

bool ByteBuffer::encodeBlob(const unsigned char* p, unsigned n) {
  if (!p || nUnoccupied() < n) return false;
  if (n) memcpy(ptrEnd(), p, n);
  return addOutput(n);
}

// The byte goes to the cursor, so the cursor must lie inside the bytes as
// well as the occupied count leave room for one more.
bool ByteBuffer::copyIn(unsigned char v) {
  if (!start_ || offset_ >= size_) return false;
  if (!alloc(1)) return false;
  *ptrBegin() = v;
  seekForward(1);
  return true;
}

bool ByteBuffer::copyBlock(const unsigned char* p, unsigned n) {
  if (spaceAvailable() < n || (!p && n)) return false;
  if (n) memcpy(ptrBegin(), p, n);
  alloc(n);
  seekForward(n);
  return true;
}

unsigned char ByteBuffer::copyOutUint8() {
  if (offset_ >= size_) {
    ++readFailures_;
    return 0;
  }
  unsigned char v = *ptrBegin();
  unAlloc(1);
  seekForward(1);
  return v;
}

unsigned char ByteBuffer::readUint8() {
  if (offset_ >= size_) {
    ++readFailures_;
    return 0;
  }
  unsigned char v = *ptrBegin();
  seekForward(1);
  return v;
}
