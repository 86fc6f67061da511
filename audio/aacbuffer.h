// A growable window of bytes that the ADTS scan reads into.
//
// The valid bytes lie at [start, start + length) of the storage; total
// counts every byte appended since the last reset. Storage grows in steps of
// 8192 bytes and is freed with the buffer when the buffer made it.
#pragma once

#include <cstdint>

class AacBuffer {
public:
  static const unsigned kStep = 8192;
  // No single buffer grows beyond this; larger requests are refused.
  static const unsigned kMaxCapacity = 64u << 20;

  AacBuffer() = default;
  ~AacBuffer();
  AacBuffer(AacBuffer const&) = delete;
  AacBuffer& operator=(AacBuffer const&) = delete;

  // Length, start and total to 0; the storage stays.
  void reset();

  unsigned char* ptrData() const { return storage + start; }
  unsigned char* ptrEnd() const { return ptrData() + length; }
  // Capacity minus length.
  unsigned nUnoccupied() const { return capacity - length; }
  unsigned getLength() const { return length; }
  unsigned getCapacity() const { return capacity; }
  uint64_t getTotal() const { return total; }

  // Counts n more valid bytes, written at ptrEnd() by the caller (at most
  // the room behind the valid bytes); returns the new total.
  uint64_t append(unsigned n);
  // Makes room for n bytes behind the valid ones; false when the storage
  // cannot grow that far.
  bool allowFor(unsigned n);
  // Moves the valid bytes to the front, into new storage when length + n
  // does not fit: (length + n + 8192) rounded down to a multiple of 8192.
  bool realloc(unsigned n);
  // Appends the text as a length byte and its characters (at most 255);
  // returns the new total.
  uint64_t encode(char const* text);

private:
  unsigned char* storage = nullptr;
  uint32_t capacity = 0;
  uint32_t length = 0;
  uint32_t start = 0;
  uint64_t total = 0;
  bool owned = false;
};
