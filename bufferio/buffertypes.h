// Value types of the buffered I/O layer: byte ranges of a file and of memory,
// and the log text of the small vectors that carry them.
//
// The types are nested in BufferTypes, an empty class whose only role is to
// scope them; the I/O classes derive from it and use the types unqualified.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/fixedminvector.h"
#include "foundation/formatstr.h"

class BufferTypes {
public:
  // A byte range of a file: size bytes from offset; the end is exclusive.
  struct DiskSegment {
    DiskSegment() : offset(0), size(0) {}
    DiskSegment(uint64_t atOffset, uint64_t bytes) : offset(atOffset), size(bytes) {}

    uint64_t offset;
    uint64_t size;
  };

  // A byte range of memory, laid out as a POSIX I/O vector element so that
  // arrays of segments go to vectored I/O as they are. No constructor, so it
  // can live in raw arrays and unions. The size is kept in 64 bits and used
  // as a 32-bit count.
  struct MemSegmentRaw {
    unsigned char* base;
    uint64_t size;
  };

  // The same range with constructors.
  struct MemSegment : MemSegmentRaw {
    MemSegment() : MemSegmentRaw{nullptr, 0} {}
    MemSegment(MemSegmentRaw const& raw) : MemSegmentRaw(raw) {}
    MemSegment(void* at, unsigned bytes) : MemSegmentRaw{static_cast<unsigned char*>(at), bytes} {}
  };
};

// "[n]=" and then each segment as {<size>b@<offset>}, separated by ",".
template <>
inline AutoPtr<char> FixedMinVector<BufferTypes::DiskSegment, 2u>::toString() const {
  FormatStr text("[%d]=", static_cast<int>(size()));
  for (unsigned i = 0; i < size(); ++i) {
    BufferTypes::DiskSegment const& seg = elemAt(i);
    text.format("%s{%lldb@%lld}", i ? "," : "", static_cast<long long>(seg.size),
                static_cast<long long>(seg.offset));
  }
  return text.releaseString();
}

// "[n]=" and then each segment as {<size>b@<address>}, separated by ",".
template <>
inline AutoPtr<char> FixedMinVector<BufferTypes::MemSegment, 2u>::toString() const {
  FormatStr text("[%d]=", static_cast<int>(size()));
  for (unsigned i = 0; i < size(); ++i) {
    BufferTypes::MemSegment const& seg = elemAt(i);
    text.format("%s{%db@%p}", i ? "," : "", static_cast<int>(seg.size),
                static_cast<void*>(seg.base));
  }
  return text.releaseString();
}
