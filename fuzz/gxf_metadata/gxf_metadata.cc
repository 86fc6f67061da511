// The GXF metadata packets. The first byte chooses what the rest is:
//   0  GXF packets, walked as the file reader meets them: map packets
//      decoded, UMF packets decoded and joined into sequences and parsed
//   1  a UMF payload, carried by one packet and parsed
//   2  a map packet's payload
//   3  the region of a UMF that holds the XML movie description
// Every decoded packet is then used as the media object would: text
// forms, lookups, the track meanings, clones with edits, fitting and
// writing back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzzmedia.h"
#include "gxf/metadata/mappacket.h"
#include "gxf/metadata/umfpacket.h"

using namespace GxfTypes;

namespace {

// A window over exactly n bytes of a copy of p, standing at offset at.
struct Window {
  Window(uint8_t const* p, unsigned n, unsigned long long at)
      : bytes(new unsigned char[n ? n : 1]), buf(bytes.get(), n, GxfBuffer::Full) {
    if (n) memcpy(bytes.get(), p, n);
    buf.reset(GxfBuffer::Full, at);
    buf.addOccupied(n);
  }
  std::unique_ptr<unsigned char[]> bytes;
  GxfBuffer buf;
};

void writeOut(Packet const& p, unsigned room) {
  if (room > (4u << 20)) return;
  std::unique_ptr<unsigned char[]> out(new unsigned char[room ? room : 1]);
  GxfBuffer o(out.get(), room, GxfBuffer::Empty);
  p.encode(o).discard();
}

void useUmf(UmfPacket& u) {
  u.toString();
  for (unsigned i = 0; i < u.getMediaDesc().size(); ++i) {
    UmfPacket::MediaDesc const& d = u.getMediaDesc()[i];
    d.getMediaSpec().getAfdByte();
    u.getXmlTrack(d.getTrackNum());
  }
  AutoArrayPtr<char> tree = u.getXmlTree().toString();
  AutoRefPtr<UmfPacket> c = u.clone();
  if (!c.get()) return;
  unsigned char value[5] = {1, 2, 3, 4, 5};
  c->getUserData().addUserData("Fuzz", UmfTrackNum(encodingAudio, '0'), userDataBinary, value, 5).discard();
  if (c->getUserData().nItems() > 1) c->getUserData().removeUserData(c->getUserData().elemAt(0).getKey()).discard();
  if (c->getMediaDesc().size()) c->getMediaDesc()[0].getMediaSpec().setAfdByte(9);
  if (c->update()) writeOut(*c, c->getCodedLength());
  writeOut(u, u.calcLength());
}

void useMap(MapPacket& m) {
  m.toString();
  writeOut(m, m.getCodedLength());
  MapPacket::Tracks& t = m.getTracks();
  t.getRealFieldRate();
  t.getFrameRate();
  PerFrameTimecode tc;
  t.getStripedTc(tc);
  for (unsigned i = 0; i < t.size() && i < 64; ++i) {
    t.getUmfTrackNum(static_cast<unsigned char>(i));
    t[i].getBitrate();
    t[i].getAspectRatio();
    t[i].getWidth();
    t[i].getMediaName();
    t[i].getStripedTc();
  }
  MapPacket::Bounds b = m.getBounds();
  AutoRefPtr<Packet> c = m.clone();
  AutoRefPtr<MapPacket> cm = asMapPacket(c.get());
  if (!cm.get()) return;
  cm->setBounds(b);
  for (unsigned i = 0; i < cm->getTracks().size() && i < 64; ++i)
    cm->getTracks()[i].setAspectRatio(i % 2 ? gxfAspect16x9 : gxfAspect4x3).discard();
  writeOut(*cm, cm->getCodedLength());
}

// The packet's payload as the reader holds it: all of it for these.
AutoRefPtr<Packet> decodeAt(PacketPool& pool, uint8_t const* data, unsigned n, unsigned long long at,
                            OpResult& r) {
  Window head(data + at, Packet::kHeaderSize, at);
  AutoRefPtr<Packet> hdr = pool.alloc(packetHeaderType);
  hdr->decode(head.buf).discard();
  AutoRefPtr<Packet> p = hdr->isValid() ? hdr->createActual() : AutoRefPtr<Packet>();
  if (!p.get()) return p;
  unsigned left = static_cast<unsigned>(n - at - Packet::kHeaderSize);
  Window body(data + at + Packet::kHeaderSize, std::min(p->getPayloadLength(), left), at + Packet::kHeaderSize);
  r = p->decode(body.buf);
  return p;
}

void walk(uint8_t const* data, unsigned n) {
  PacketPool pool;
  AutoRefPtr<UmfPacket> open;
  unsigned long long at = 0;
  for (unsigned k = 0; k < 4096 && at + Packet::kHeaderSize <= n; ++k) {
    OpResult r;
    AutoRefPtr<Packet> p = decodeAt(pool, data, n, at, r);
    if (!p.get()) {
      ++at;
      continue;
    }
    if (AutoRefPtr<MapPacket> m = asMapPacket(p.get()); m.get() && r) useMap(*m);
    if (AutoRefPtr<UmfPacket> u = asUmfPacket(p.get()); u.get() && r) {
      if (open.get()) u->prependPayload(*open);
      open = u;
      if (u->isComplete()) {
        u->decodeFinal().discard();
        useUmf(*u);
        open = AutoRefPtr<UmfPacket>();
      }
    }
    r.discard();
    at = std::max(p->getPacketEnd(), at + 1);
  }
}

// payload behind a packet header of the type.
AutoRefPtr<Packet> asPacket(PacketPool& pool, PacketType type, uint8_t const* prefix, unsigned nPrefix,
                            uint8_t const* data, unsigned n, OpResult& r) {
  std::unique_ptr<uint8_t[]> b(new uint8_t[16 + nPrefix + n]);
  uint8_t head[16] = {0, 0, 0, 0, 1, static_cast<uint8_t>(type), 0, 0, 0, 0, 0, 0, 0, 0, 0xE1, 0xE2};
  unsigned len = 16 + nPrefix + n;
  head[6] = static_cast<uint8_t>(len >> 24);
  head[7] = static_cast<uint8_t>(len >> 16);
  head[8] = static_cast<uint8_t>(len >> 8);
  head[9] = static_cast<uint8_t>(len);
  memcpy(b.get(), head, 16);
  if (nPrefix) memcpy(b.get() + 16, prefix, nPrefix);
  if (n) memcpy(b.get() + 16 + nPrefix, data, n);
  return decodeAt(pool, b.get(), len, 0, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 1 || size > (1 << 20)) return 0;
  unsigned n = static_cast<unsigned>(size - 1);
  uint8_t const* rest = data + 1;
  PacketPool pool;
  OpResult r;
  switch (data[0] % 4) {
    case 0:
      walk(rest, n);
      break;
    case 1: {
      uint8_t pre[5] = {3, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                        static_cast<uint8_t>(n)};
      AutoRefPtr<Packet> p = asPacket(pool, packetUmf, pre, 5, rest, n, r);
      AutoRefPtr<UmfPacket> u = asUmfPacket(p.get());
      if (u.get()) {
        u->decodeFinal().discard();
        useUmf(*u);
      }
      break;
    }
    case 2: {
      AutoRefPtr<Packet> p = asPacket(pool, packetMap, nullptr, 0, rest, n, r);
      AutoRefPtr<MapPacket> m = asMapPacket(p.get());
      if (m.get() && r) useMap(*m);
      break;
    }
    default: {
      Window w(rest, n, 0);
      GxfXmlTree tree;
      tree.decode(w.buf, n).discard();
      tree.toString();
      break;
    }
  }
  r.discard();
  return 0;
}
