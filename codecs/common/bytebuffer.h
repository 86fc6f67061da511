// A bounded big-endian cursor buffer over bytes the caller owns.
//
// The buffer keeps a cursor (offset) and the number of bytes occupied after
// it (alloc). Values are encoded big-endian after the occupied bytes;
// copyIn/copyBlock write at the cursor and move it. Every operation checks
// its bounds first: a failure returns false (or 0 for the byte reads) and
// leaves the buffer as it was. Reads past the end of the bytes never touch
// memory; they are counted (nReadFailures).
//
// Copying copies the four fields, so the copy shares the caller's bytes.
#pragma once

#include <cstdint>

class ByteBuffer {
public:
  // How the bytes start out: BufferFull means they already hold data
  // (everything is occupied), any other value an empty buffer to fill.
  enum BufferState : uint32_t {
    BufferFull = 0,
    BufferEmpty = 1,
  };

  ByteBuffer(unsigned char* start, unsigned size, BufferState state);
  virtual ~ByteBuffer() {}
  ByteBuffer(ByteBuffer const&) = default;
  ByteBuffer& operator=(ByteBuffer const&) = default;

  unsigned char* getBufferStart() const { return start_; }
  unsigned getBufferSize() const { return size_; }
  unsigned getOffset() const { return offset_; }
  unsigned getAlloc() const { return alloc_; }
  unsigned char* ptrBegin() const { return start_ + offset_; }
  unsigned char* ptrEnd() const { return start_ + offset_ + alloc_; }
  // Bytes from the cursor to the end of the buffer.
  unsigned spaceAvailable() const { return size_ - offset_; }
  // Free bytes after the occupied ones; negative when the cursor has been
  // read past the occupied bytes' room.
  long long nUnoccupied() const {
    return static_cast<long long>(size_) - offset_ - alloc_;
  }

  void seekStartPos() { offset_ = 0; }
  void reset() { offset_ = 0; alloc_ = 0; }
  bool seekForward(unsigned n);
  void seekBackward(unsigned n) { offset_ = n > offset_ ? 0 : offset_ - n; }
  bool seekToPos(unsigned pos);
  bool alloc(unsigned n);
  bool addOutput(unsigned n) { return alloc(n); }
  bool unAlloc(unsigned n);

  // Big-endian value after the occupied bytes (unsigned char, unsigned
  // short, unsigned int).
  template <class T> bool encode(T v);
  bool encodeBlob(const unsigned char* p, unsigned n);
  bool copyIn(unsigned char v);
  bool copyBlock(const unsigned char* p, unsigned n);
  // The byte at the cursor, which then moves on (copyOutUint8 also gives up
  // one occupied byte). At the end of the bytes: 0, the cursor stays and
  // the failure is counted.
  unsigned char copyOutUint8();
  unsigned char readUint8();
  unsigned nReadFailures() const { return readFailures_; }

  // Big-endian values at an address (no cursor involved).
  static unsigned char decodeUint8(const unsigned char* p) { return p[0]; }
  static unsigned short decodeUint16(const unsigned char* p) {
    return static_cast<unsigned short>(p[0] << 8 | p[1]);
  }
  static unsigned decodeUint32(const unsigned char* p) {
    return static_cast<unsigned>(p[0]) << 24 | static_cast<unsigned>(p[1]) << 16 |
           static_cast<unsigned>(p[2]) << 8 | p[3];
  }
  static void encode(unsigned char v, unsigned char* p) { p[0] = v; }
  static void encode(unsigned short v, unsigned char* p) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
  }

private:
  bool encodeBytes(unsigned v, unsigned width);

  unsigned char* start_;
  unsigned size_;
  unsigned offset_ = 0;
  unsigned alloc_;
  unsigned readFailures_ = 0;
};

template <> inline bool ByteBuffer::encode<unsigned char>(unsigned char v) { return encodeBytes(v, 1); }
template <> inline bool ByteBuffer::encode<unsigned short>(unsigned short v) { return encodeBytes(v, 2); }
template <> inline bool ByteBuffer::encode<unsigned int>(unsigned int v) { return encodeBytes(v, 4); }
