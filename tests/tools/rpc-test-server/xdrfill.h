// Records of the remote media API filled with made-up content, for round
// trips: an XDR stream that decodes any record from a sequence of small
// numbers (lengths, values and flags alike) and letters, so every field,
// string and array of the record gets a value that depends on a seed and on
// its place in the record. Encoding a record gives its wire bytes.
#pragma once

#include <rpc/rpc.h>

#include <cstring>
#include <string>
#include <vector>

namespace xdrfill {

struct FillState {
  unsigned next;
};

inline bool_t fillGetLong(XDR* x, long* v) {
  FillState* s = static_cast<FillState*>(x->x_private);
  *v = static_cast<long>(s->next++ % 9u);
  return TRUE;
}
inline bool_t fillGetBytes(XDR* x, char* p, u_int n) {
  FillState* s = static_cast<FillState*>(x->x_private);
  for (u_int i = 0; i < n; ++i) p[i] = static_cast<char>('a' + (s->next++ % 26u));
  return TRUE;
}
inline bool_t fillPutLong(XDR*, long const*) { return FALSE; }
inline bool_t fillPutBytes(XDR*, char const*, u_int) { return FALSE; }
inline u_int fillGetPos(XDR*) { return 0; }
inline bool_t fillSetPos(XDR*, u_int) { return FALSE; }
inline int32_t* fillInline(XDR*, u_int) { return nullptr; }
inline void fillDestroy(XDR*) {}
inline bool_t fillControl(XDR*, int, void*) { return FALSE; }

inline XDR::xdr_ops const* fillOps() {
  static XDR::xdr_ops const ops = {&fillGetLong, &fillPutLong, &fillGetBytes, &fillPutBytes, &fillGetPos,
                                   &fillSetPos,  &fillInline,  &fillDestroy,  &fillControl};
  return &ops;
}

// Fills the cleared record at rec with the routine; false when it refuses.
inline bool fill(xdrproc_t routine, void* rec, unsigned seed) {
  FillState state{seed};
  XDR x;
  std::memset(&x, 0, sizeof x);
  x.x_op = XDR_DECODE;
  x.x_ops = fillOps();
  x.x_private = reinterpret_cast<char*>(&state);
  return routine(&x, rec) != 0;
}

// The wire bytes of a record; empty when it does not encode.
inline std::vector<unsigned char> encode(xdrproc_t routine, void* rec, size_t room = 1 << 16) {
  std::vector<unsigned char> buf(room);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(buf.data()), static_cast<u_int>(buf.size()), XDR_ENCODE);
  bool const ok = routine(&x, rec) != 0;
  buf.resize(ok ? xdr_getpos(&x) : 0);
  xdr_destroy(&x);
  return buf;
}

inline std::string hex(std::vector<unsigned char> const& b) {
  static char const digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

}  // namespace xdrfill
