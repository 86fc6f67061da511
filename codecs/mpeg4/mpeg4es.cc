// The byte-level MPEG-4 visual start-code scanner.
#include "codecs/mpeg4/mpeg4es.h"

#include "foundation/messages.h"

// Reads a stream byte by byte for 00 00 01 prefixes and hands out the byte that follows.
// FindStartCode repeats FindNextStartCode until the wanted value turns up, and since the end is
// worked out anew in each call, the limit applies to one step and not to the whole search.
const char Mpeg4Es::gClassName[] = "Mpeg4Es";

Mpeg4Es::Mpeg4Es(simpleSgl_s const* list, unsigned count, bool busAddresses, unsigned limit)
    : ImageReader(list, count, busAddresses) {
  Initialize(limit);
}

Mpeg4Es::Mpeg4Es(unsigned char* data, unsigned size, unsigned limit) : ImageReader(data, size) { Initialize(limit); }

Mpeg4Es::Mpeg4Es(unsigned limit) : ImageReader() { Initialize(limit); }

Mpeg4Es::~Mpeg4Es() = default;

bool Mpeg4Es::Initialize(unsigned limit) {
  m_limit = limit;
  return true;
}

bool Mpeg4Es::FindNextStartCode(Mpeg4Parse::Mpeg4StartCodeVal* value, unsigned* offset) {
  Flush();
  bool bounded = m_limit != kNoLimit;
  // The reader's position matters just for a limit or a wanted offset; otherwise p counts from 0
  // unused.
  unsigned long long p = bounded || offset ? GetOffset(nullptr) : 0;
  unsigned long long end = p + m_limit;
  unsigned zeros = 0;
  while (!bounded || p < end) {
    unsigned char c = 0;
    if (!ReadRaw(&c)) return false;
    ++p;
    if (c == 0) {
      // Stopping at 2 lets 00 00 00 01 match too and keeps long zero runs from overflowing.
      if (zeros < 2) ++zeros;
      continue;
    }
    if (c == 1 && zeros >= 2) {
      unsigned char v = 0;
      if (!ReadRaw(&v)) return false;
      ++p;
      if (offset) *offset = static_cast<unsigned>(p);
      if (value) *value = static_cast<Mpeg4Parse::Mpeg4StartCodeVal>(v);
      return true;
    }
    zeros = 0;
  }
  return false;
}

bool Mpeg4Es::FindStartCode(Mpeg4Parse::Mpeg4StartCodeVal wanted, unsigned* offset) {
  Mpeg4Parse::Mpeg4StartCodeVal v = Mpeg4Parse::scvNone;
  while (FindNextStartCode(&v, offset))
    if (v == wanted) return true;
  debugMsg("%s::%s: Failed to find start code after %p\n", gClassName, "FindStartCode", static_cast<void*>(offset));
  return false;
}
