/*
 * Works on scatter-gather lists, arrays of elements with a start address and a length: it sums,
 * copies out, cuts, dumps and converts them. simpleSglNumBytes stops at an element of length 0,
 * while the other functions take an element count. simpleSglGather copies the bytes, whereas
 * extractSgl only writes elements that point into the source's memory, which must therefore
 * outlive them. The two conversions rewrite the start addresses in place.
 */
#include "foundation/simplesgl.h"

#include <cstdio>
#include <cstring>

#include "foundation/messages.h"
#include "foundation/osmem.h"

namespace {
// Host and bus addresses are the same here; the conversions stay in one place.
unsigned char* memAddrToPciAddr(void* p) {
  return static_cast<unsigned char*>(cpuAddrToPciAddr(p));
}
unsigned char* pciAddrToMemAddr(void* p) {
  return static_cast<unsigned char*>(pciAddrToCpuAddr(p));
}
}  // namespace

// The list must end with an element of length 0, or the loop runs past the array.
unsigned simpleSglNumBytes(const simpleSgl_s* list) {
  if (!list) return 0;
  unsigned sum = 0;
  for (; list->length != 0; ++list) sum += static_cast<unsigned>(list->length);
  return sum;
}

unsigned simpleSglNumBytes2(const simpleSgl_s* list, unsigned n) {
  if (!list) return 0;
  unsigned sum = 0;
  for (unsigned i = 0; i < n; ++i) sum += static_cast<unsigned>(list[i].length);
  return sum;
}

extern "C" bool simpleSglGather(const simpleSgl_s* list, int n, unsigned char* dst,
                                unsigned dstLen, unsigned* outLen) {
  if (!outLen) return false;
  *outLen = 0;
  if (!list || (!dst && n > 0)) return false;
  for (int i = 0; i < n; ++i) {
    uint64_t len = list[i].length;
    // Checked before each copy, so elements that fit are already in dst when a later one does not:
    // lengths 4 and 6 with dstLen 8 return false with *outLen 4.
    if (*outLen + len > dstLen) return false;
    // An empty element may have a null start, which memcpy must not be given.
    if (len) memcpy(dst + *outLen, list[i].start, len);
    *outLen += static_cast<unsigned>(len);
  }
  return true;
}

// Lengths 100, 50 and 200 with offset 120 and len 100 skip the first element, take 30 bytes from
// byte 20 of the second and 70 from the third. A len of 0 succeeds with no pieces. On failure
// *outCount is untouched, though dst may be partly filled.
bool extractSgl(const simpleSgl_s* src, unsigned srcCount, simpleSgl_s* dst,
                unsigned dstCount, unsigned offset, unsigned len, unsigned* outCount,
                bool allowShort) {
  if (!src || !dst || !outCount) {
    errorMsg("%s: null args\n", "extractSgl");
    return false;
  }
  uint64_t pos = 0;   // bytes before the current source element
  unsigned i = 0, j = 0;
  uint64_t left = len;
  while (left != 0) {
    if (i >= srcCount) {
      // The pieces may then cover less than len, even nothing; the caller must add up their
      // lengths to know.
      if (allowShort) break;
      errorMsg("%s: srcSgList too small entries %d offset %d needed %d\n", "extractSgl",
               srcCount, offset, static_cast<unsigned>(left));
      return false;
    }
    if (j >= dstCount) {
      errorMsg("%s: destSgList too small\n", "extractSgl");
      return false;
    }
    const simpleSgl_s& e = src[i];
    if (offset < pos + e.length) {
      // Non-zero only in the element where the range begins; later ones are used from their start.
      uint64_t cut = offset > pos ? offset - pos : 0;
      uint64_t n = e.length - cut;
      if (n > left) n = left;
      dst[j].start = e.start + cut;
      dst[j].length = n;
      left -= n;
      ++j;
    }
    pos += e.length;
    ++i;
  }
  *outCount = j;
  return true;
}

// Lines of up to 32 bytes, each headed by its offset, with a '-' before the
// 9th, 17th and 25th byte; at most the list's bytes.
void simpleSglDumpData(const simpleSgl_s* list, unsigned n, unsigned nBytes, bool pciAddresses) {
  unsigned const total = simpleSglNumBytes2(list, n);
  if (nBytes > total) nBytes = total;
  // The longest line is 8 offset digits, a colon and 32 times 3 characters: 105.
  char line[160];
  int len = 0;
  unsigned done = 0;
  for (unsigned i = 0; i < n && done < nBytes; ++i) {
    unsigned char const* p = pciAddresses ? pciAddrToMemAddr(list[i].start) : list[i].start;
    for (uint64_t k = 0; k < list[i].length && done < nBytes; ++k, ++done) {
      // done runs on across elements, so a line can span several of them.
      unsigned const col = done % 32;
      if (col == 0) len = snprintf(line, sizeof line, "%04x:", done);
      char const sep = (col == 8 || col == 16 || col == 24) ? '-' : ' ';
      len += snprintf(line + len, sizeof line - static_cast<size_t>(len), "%c%02x", sep, p[k]);
      if (col == 31 || done + 1 == nBytes) debugMsg("%s\n", line);
    }
  }
}

bool convertSglMemAddrToPciAddr(simpleSgl_s* list, unsigned n) {
  if (!list) return false;
  for (unsigned i = 0; i < n; ++i) list[i].start = memAddrToPciAddr(list[i].start);
  return true;
}

bool convertSglPciAddrToMemAddr(simpleSgl_s* list, unsigned n) {
  if (!list) return false;
  for (unsigned i = 0; i < n; ++i) list[i].start = pciAddrToMemAddr(list[i].start);
  return true;
}
