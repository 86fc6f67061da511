// The position pattern and the chunk operations that fill and check it.
//
// The byte at file position p holds byte (p mod 8) of the little-endian
// 64-bit number p - (p mod 8). Memory is written and checked in the machine
// words it occupies, so the pattern bytes of one word are computed at once
// even when the memory and the file position are not aligned alike.
#include <cstring>

#include "bufferio/buffertypes.h"
#include "foundation/debugger.h"
#include "foundation/messages.h"

namespace {

// Shifting, rather than copying the integer, gives little-endian bytes on any machine.
void putLe(uint8_t* out, uint64_t v) {
  for (unsigned k = 0; k < 8; ++k) out[k] = static_cast<uint8_t>(v >> (8 * k));
}

}  // namespace

// Computes the pattern for the aligned memory word containing address a, where a holds file
// position p. bytes[i] belongs to the word's byte i, so callers start at index a % 8.
BufferTypes::PosValidate::ValueInfo::ValueInfo(uint64_t p, uintptr_t a) {
  memMisalign = static_cast<uint8_t>(a % 8);
  posMisalign = static_cast<uint8_t>(p % 8);
  uint64_t base = p - posMisalign;
  int shift = static_cast<int>(memMisalign) - static_cast<int>(posMisalign);
  if (shift == 0) {
    putLe(bytes, base);
    return;
  }
  // An unaligned word can span two pattern numbers, so both are laid out side by side. For p = 13
  // and an aligned a, base is 8 and shift is -5: bytes[0] is window[5], and bytes[3] is window[8],
  // the first byte of the number 16, which is right for position 16.
  uint8_t window[16];
  putLe(window, base);
  putLe(window + 8, base + 8);
  for (int i = 0; i < 8; ++i) {
    int j = i - shift;
    // Indexes below 0 occur only for bytes before address a, which callers skip.
    bytes[i] = (j >= 0 && j < 16) ? window[j] : 0;
  }
}

void BufferTypes::PosValidate::generate(uint64_t pos, MemSegment const& seg) {
  unsigned char* c = seg.base;
  unsigned char* end = seg.base + seg.size;
  if (!c || c == end) return;
  unsigned m = reinterpret_cast<uintptr_t>(c) % 8;
  // Writes single bytes up to the next 8-byte boundary, or to the end of a short segment. pos then
  // moves by the same 8 - m bytes, so that memory and file position stay in step.
  if (m) {
    ValueInfo v(pos, reinterpret_cast<uintptr_t>(c));
    for (unsigned i = m; i < 8 && c < end; ++i) *c++ = v.bytes[i];
    pos += 8 - m;
  }
  if (c < end && reinterpret_cast<uintptr_t>(c) % 8) BIO_BKPT();
  while (end - c >= 8) {
    ValueInfo v(pos, reinterpret_cast<uintptr_t>(c));
    memcpy(c, v.bytes, 8);
    pos += 8;
    c += 8;
  }
  // The last 0 to 7 bytes start on a boundary, so the index begins at 0.
  if (c < end) {
    ValueInfo v(pos, reinterpret_cast<uintptr_t>(c));
    for (unsigned i = 0; c < end; ++i) *c++ = v.bytes[i];
  }
}

bool BufferTypes::PosValidate::check(uint64_t pos, MemSegment const& seg) {
  unsigned char const* c = seg.base;
  unsigned char const* end = seg.base + seg.size;
  // A null or empty segment has nothing to contradict the pattern and passes.
  if (!c || c == end) return true;
  unsigned m = reinterpret_cast<uintptr_t>(c) % 8;
  if (m) {
    ValueInfo v(pos, reinterpret_cast<uintptr_t>(c));
    for (unsigned i = m; i < 8; ++i) {
      if (c == end) return true;
      if (*c++ != v.bytes[i]) return false;
    }
    pos += 8 - m;
  }
  while (end - c >= 8) {
    ValueInfo v(pos, reinterpret_cast<uintptr_t>(c));
    if (memcmp(c, v.bytes, 8) != 0) {
      // A word that differs still passes when each differing byte is zero, so zero-filled words
      // count as valid.
      for (unsigned i = 0; i < 8; ++i)
        if (c[i] != 0 && c[i] != v.bytes[i]) return false;
    }
    pos += 8;
    c += 8;
  }
  if (c < end) {
    ValueInfo v(pos, reinterpret_cast<uintptr_t>(c));
    for (unsigned i = 0; c < end; ++i)
      if (*c++ != v.bytes[i]) return false;
  }
  return true;
}

void BufferTypes::Chunk::fillValid() const {
  if (buffer.getType() == memHeap) {
    PosValidate::generate(seg.offset, buffer.getMem());
  } else if (buffer.getType() == memObuf) {
    SegVec segs;
    unsigned n = BufferTypes::getMemSeg(buffer.getObuf(), segs);
    uint64_t pos = seg.offset;
    for (unsigned i = 0; i < n; ++i) {
      PosValidate::generate(pos, segs[i]);
      // The pattern runs on across segments: with offset 4096 and a first segment of 100 bytes,
      // the second starts at position 4196.
      pos += segs[i].size;
    }
  }
  // Reads back what was just written, so an error in the filling shows at once.
  validateData();
}

void BufferTypes::Chunk::validateData() const {
  if (buffer.getType() == memHeap) {
    MemSegment m = buffer.getMem();
    if (PosValidate::check(seg.offset, m)) return;
    AutoPtr<char> text = toString(0);
    errorMsg("validation failed in %s", text.get());
    DebuggerOn::dump(DebuggerTypes::DumpTag("buffer", 0), 80, m.base, m.getSize());
    BIO_BKPT();
  } else if (buffer.getType() == memObuf) {
    SegVec segs;
    unsigned n = BufferTypes::getMemSeg(buffer.getObuf(), segs);
    uint64_t pos = seg.offset;
    for (unsigned i = 0; i < n; ++i) {
      // A bad segment is reported and dumped, and the loop then goes on, so one call can report
      // several segments.
      if (!PosValidate::check(pos, segs[i])) {
        AutoPtr<char> text = toString(0);
        errorMsg("validation failed @seg %d in %s", static_cast<int>(i), text.get());
        DebuggerOn::dump(DebuggerTypes::DumpTag("buffer", 0), 80, segs[i].base, segs[i].getSize());
        BIO_BKPT();
      }
      pos += segs[i].size;
    }
  }
}
