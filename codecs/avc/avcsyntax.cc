// The out-of-line parts of the editor's syntax elements.
#include "codecs/avc/avcsyntax.h"

#include "foundation/messages.h"

namespace avcsyntax_detail {

void golombRejected(BitDecoder& r, unsigned zeros, unsigned limit) {
  warningMsg("AVC parsing error @%llu: parsed %u bits, truncated to %u\n", r.getStreamOffset(zeros), zeros,
             limit);
}

void encodeZeros(BitEncoder& w, unsigned n) {
  for (; n > 32; n -= 32) w.encode(32, 0);
  w.encode(n, 0);
}

}  // namespace avcsyntax_detail
