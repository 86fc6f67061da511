// Syntax elements of the AVC indexing parser: the parts that log.
#include "codecs/avc/avcelems.h"

#include "foundation/messages.h"

// Off by default.
DebuggerOn avcHdrFields("avcHdrFields", 0);

namespace AvcParse {

void traceHeader(unsigned long long offset, AutoPtr<char> const& text) {
  infoMsg("%7llu: %s\n", offset, text.get() ? text.get() : "");
}

// z is the number of zero bits already consumed, so the logged offset is where the code began. For
// a 32-bit element z is 31 and cap 30.
void golombRejected(BitChunkParser& bcp, unsigned z, unsigned cap) {
  warningMsg("AVC parsing error @%llu: parsed %u bits, truncated to %u\n",
             static_cast<unsigned long long>(bcp.getStreamOffset(z)), z, cap);
  // Comes before the discard so that the unparsed byte count is taken after the cache is given
  // back.
  bcp.pushBackCache();
  bcp.discard(bcp.getUnparsedBytes());
}

void Rbsp_trailing_bits::decode(DynamicBcp& bcp) {
  DataElem<1, bool, false> stopBit;
  stopBit.decode(bcp);
  bool ok = stopBit;
  if (ok) {
    // Bits left to the byte boundary: with the stop bit third in its byte, 5 remain and must be
    // zero. At 0 nothing more is read.
    unsigned n = bcp.getRightBitOffset();
    if (n) ok = bcp.decode(n) == 0;
  }
  if (!ok)
    warningMsg("Syntax error parsing AVC rbsp_trailing_bits @ %llu\n",
               static_cast<unsigned long long>(bcp.getStreamOffset(0)));
}

}  // namespace AvcParse
