// Scatter-gather elements: one piece of bytes (address and 64-bit length).
//
// An array of simpleSgl_s with a count beside it describes data that lies in
// several pieces; parsers read such an array as one byte stream. Nothing
// here owns the bytes it describes. Elements of length 0 may appear inside a
// list; only simpleSglNumBytes treats one as the end of the list.
#pragma once

#include <cstdint>

struct simpleSgl_s {
  unsigned char* start;
  uint64_t length;

  // The address one past the last byte.
  unsigned char* end() const { return start + length; }
};

// An element that starts out cleared.
struct initSgl_t : simpleSgl_s {
  initSgl_t() { start = nullptr; length = 0; }
  initSgl_t(unsigned char* p, unsigned int n) { set(p, n); }
  void set(unsigned char* p, unsigned int n) { start = p; length = n; }
};

// Sum of the lengths before the first element of length 0; 0 for null.
unsigned simpleSglNumBytes(const simpleSgl_s* list);
// Sum of the lengths of the first n elements; 0 for null.
unsigned simpleSglNumBytes2(const simpleSgl_s* list, unsigned n);

// Copies the n elements one after another to dst. *outLen counts the bytes
// copied; false (before copying it) when an element would pass dstLen, and
// for null arguments.
extern "C" bool simpleSglGather(const simpleSgl_s* list, int n, unsigned char* dst,
                                unsigned dstLen, unsigned* outLen);

// Builds in dst the elements that describe bytes [offset, offset + len) of
// src. With allowShort a source that ends early is no error. Fails with a
// message when dst has too few elements or src is too short.
bool extractSgl(const simpleSgl_s* src, unsigned srcCount, simpleSgl_s* dst,
                unsigned dstCount, unsigned offset, unsigned len, unsigned* outCount,
                bool allowShort);

// Prints nBytes bytes of the list from its start as a hex dump.
void simpleSglDumpData(const simpleSgl_s* list, unsigned n, unsigned nBytes, bool pciAddresses);

// Turn every start address into its bus address or back; false for null.
bool convertSglMemAddrToPciAddr(simpleSgl_s* list, unsigned n);
bool convertSglPciAddrToMemAddr(simpleSgl_s* list, unsigned n);
