// Records of the remote media API as they arrive from a peer: the first
// byte selects a procedure and whether its argument (what a server
// decodes) or its result (what a client decodes) follows. A record that
// decodes must encode again and decode to the same bytes; whatever a
// decoding allocated is released. Under a sanitizer's allocator, decoding
// an argument must not take much more memory than the record's own bytes:
// a count that claims more than the record carries costs nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/vxmediasvc.h"
#include "fuzzmedia.h"

// The sanitizer allocator's count of bytes in use, where there is one.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

size_t allocatedBytes() { return __sanitizer_get_current_allocated_bytes ? __sanitizer_get_current_allocated_bytes() : 0; }

// What decoding an argument of size bytes may take: every text may claim
// its whole bound ahead of its bytes, anything else grows with the bytes.
size_t argumentRoom(size_t size) { return 16 * size + 64 * 1024; }

// The procedure numbers: 1 to 28 and 100 to 182.
unsigned procOfIndex(unsigned k) { return k < 28 ? k + 1 : k - 28 + 100; }

// False when the record does not encode; a record of no bytes (a void
// argument or result) encodes to an empty buffer and is fine. A decoded
// record takes at most as many bytes again as it was decoded from, so a
// few times that is room enough without clearing a large buffer per run.
bool encoded(xdrproc_t routine, void* rec, size_t room, std::vector<unsigned char>* out) {
  out->assign(room, 0);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(out->data()), static_cast<u_int>(out->size()), XDR_ENCODE);
  bool const ok = routine(&x, rec) != 0;
  out->resize(ok ? xdr_getpos(&x) : 0);
  xdr_destroy(&x);
  return ok;
}

bool decoded(xdrproc_t routine, unsigned char const* data, size_t size, void* rec) {
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(const_cast<unsigned char*>(data)), static_cast<u_int>(size), XDR_DECODE);
  bool const ok = routine(&x, rec) != 0;
  xdr_destroy(&x);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 1 || size > (1u << 16)) return 0;
  VxMediaProcInfo const* info = vxMediaProcInfo(procOfIndex((data[0] >> 1) % 111u));
  if (!info) return 0;
  xdrproc_t const routine = data[0] & 1 ? info->resultRoutine : info->argRoutine;
  alignas(std::max_align_t) unsigned char rec[4096];
  alignas(std::max_align_t) unsigned char again[4096];
  std::memset(rec, 0, sizeof rec);
  std::memset(again, 0, sizeof again);
  bool const argument = (data[0] & 1) == 0;
  size_t const before = allocatedBytes();
  bool const ok = decoded(routine, data + 1, size - 1, rec);
  size_t const after = allocatedBytes();
  if (argument && after > before && after - before > argumentRoom(size)) abort();
  if (ok) {
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> bytesAgain;
    if (!encoded(routine, rec, 4 * size + 4096, &bytes)) abort();
    if (!decoded(routine, bytes.data(), bytes.size(), again)) abort();
    if (!encoded(routine, again, 4 * size + 4096, &bytesAgain) || bytesAgain != bytes) abort();
    xdr_free(routine, reinterpret_cast<char*>(again));
  }
  xdr_free(routine, reinterpret_cast<char*>(rec));
  return 0;
}
