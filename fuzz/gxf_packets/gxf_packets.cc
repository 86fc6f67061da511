// The GXF packet layer on its own: the bytes walked as GXF packets the way
// the file reader meets them (each packet's header, then its payload with
// the part the reader holds first, or the whole payload where the packet
// needs it), every payload decoded by its class, and the timecode
// decoders run over the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzzmedia.h"
#include "gxf/packets/gxfbuffer.h"
#include "gxf/packets/gxfflt.h"
#include "gxf/packets/gxfmediapacket.h"
#include "gxf/packets/gxfsearch.h"

using namespace GxfTypes;

namespace {

// A window over exactly n bytes of a copy of p, standing at offset at.
struct Window {
  Window(uint8_t const* p, unsigned n, unsigned long long at)
      : bytes(new unsigned char[n]), buf(bytes.get(), n, GxfBuffer::Full) {
    if (n) memcpy(bytes.get(), p, n);
    buf.reset(GxfBuffer::Full, at);
    buf.addOccupied(n);
  }
  std::unique_ptr<unsigned char[]> bytes;
  GxfBuffer buf;
};

void timecodes(uint8_t const* data, unsigned n) {
  Window w(data, n, 0);
  Timecode tc;
  tc.decode(w.buf, n).discard();
  FormatStr text;
  tc.toString(text);
  AuxTimecode aux;
  aux.decode(w.buf, w.buf.nOccupied()).discard();
  PerFrameTcSet set(0, 0);
  set.setTimecodeHz(n % 2 ? 25 : 60);
  if (set.decode(w.buf)) set.toString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size > 1 << 20) return 0;
  unsigned n = static_cast<unsigned>(size);
  PacketPool pool;
  unsigned long long at = 0;
  for (unsigned k = 0; k < 4096 && at + Packet::kHeaderSize <= n; ++k) {
    Window head(data + at, Packet::kHeaderSize, at);
    AutoRefPtr<Packet> hdr = pool.alloc(packetHeaderType);
    hdr->decode(head.buf).discard();
    AutoRefPtr<Packet> p = hdr->isValid() ? hdr->createActual() : AutoRefPtr<Packet>();
    if (!p.get()) {
      at += hdr->isValid() ? hdr->getCodedLength() : 1;
      continue;
    }
    unsigned left = static_cast<unsigned>(n - at - Packet::kHeaderSize);
    uint8_t const* payload = data + at + Packet::kHeaderSize;
    unsigned held = std::min(p->getPart1Length(), left);
    {
      Window first(payload, held, at + Packet::kHeaderSize);
      if (p->needsAllData(first.buf)) held = std::min(p->getPayloadLength(), left);
    }
    Window body(payload, held, at + Packet::kHeaderSize);
    p->decode(body.buf).discard();
    p->toString();
    if (AutoRefPtr<MediaPacket> m = p->getMediaPacket(); m.get()) {
      IndexEntry e(*m);
      e.toString();
      // Audio's and timecode's groups of fields, and a detail without them.
      static unsigned const kPerPacket[] = {32768, 504, 0};
      TrackDetail td(static_cast<unsigned char>(m->getTrackNum()), m->getMediaType(), 0, 50, 48000,
                     kPerPacket[k % 3], 0, sequenceIntra);
      m->setMediaFieldZero(td);
      m->getHeader().getInField(td);
      m->getHeader().getOutField(td);
    }
    if (AutoRefPtr<FieldLocTblPacket> t = p->getFltPacket(); t.get()) {
      OffsetBracket b;
      t->setFirstField(static_cast<unsigned>(at));
      t->findBounds(static_cast<unsigned>(at >> 4), 30, b);
    }
    timecodes(payload, held);
    at = std::max(p->getPacketEnd(), at + 1);
  }
  return 0;
}
