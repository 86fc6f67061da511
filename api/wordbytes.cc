// The routines of counted bytes that travel as one word per byte: the
// count, then each byte in a word of its own, as a char array sends them on
// the wire. Decoding takes room as the words arrive (doubling from a small
// start), so a count that claims more than the record carries costs no more
// than about twice the words that did come, and a failed decoding leaves
// nothing allocated.
#include <algorithm>
#include <cstdlib>

#include "api/vxmedia.h"

namespace {

constexpr u_int kFirstRoom = 4096;

bool_t wordBytes(XDR* xdrs, char** val, u_int* len, u_int most) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      std::free(*val);
      *val = nullptr;
      return TRUE;
    case XDR_ENCODE: {
      u_int n = *len;
      if (n > most || (n && !*val) || !xdr_u_int(xdrs, &n)) return FALSE;
      for (u_int i = 0; i < n; ++i) {
        // Widened as a plain char is, so the words are a char array's.
        int word = (*val)[i];
        if (!xdr_int(xdrs, &word)) return FALSE;
      }
      return TRUE;
    }
    case XDR_DECODE: {
      u_int n = 0;
      if (!xdr_u_int(xdrs, &n) || n > most) return FALSE;
      *len = n;
      if (n == 0) return TRUE;
      // A buffer the caller gave holds the count; otherwise room grows.
      bool const own = *val == nullptr;
      char* buffer = *val;
      u_int room = own ? 0 : n;
      auto fail = [&] {
        if (own) {
          std::free(buffer);
          *val = nullptr;
        }
        *len = 0;
        return FALSE;
      };
      for (u_int i = 0; i < n; ++i) {
        if (i == room) {
          u_int const next = room == 0 ? std::min(n, kFirstRoom) : room > n / 2 ? n : room * 2;
          char* grown = static_cast<char*>(std::realloc(buffer, next));
          if (!grown) return fail();
          buffer = grown;
          room = next;
        }
        int word = 0;
        if (!xdr_int(xdrs, &word)) return fail();
        buffer[i] = static_cast<char>(word);
      }
      *val = buffer;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

extern "C" bool_t xdr_vx_frame_bytes(XDR* xdrs, vx_frame_bytes* objp) {
  return wordBytes(xdrs, &objp->data_val, &objp->data_len, VX_FRAME_DATA_MAX);
}

extern "C" bool_t xdr_vx_property_bytes(XDR* xdrs, vx_property_bytes* objp) {
  return wordBytes(xdrs, &objp->value_val, &objp->value_len, VX_PROPERTY_MAX);
}
