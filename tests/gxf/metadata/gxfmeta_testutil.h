// Helpers of the GXF metadata tests: UMF payloads, UMF and map packets
// built byte by byte, UMF sequences decoded and joined as the stream does
// it, and the independent struct walk of tests/tools/gxfmeta.py.
#pragma once

#include <string>
#include <vector>

#include "gxf/metadata/mappacket.h"
#include "gxf/metadata/umfpacket.h"
#include "gxf_testutil.h"

namespace gxfmetatest {

using namespace gxftest;

// A UMF payload: payload description, material description, track and
// media descriptions, then the user data and whatever rest follows.
struct UmfLayout {
  unsigned version = 3;
  std::vector<std::pair<std::string, unsigned>> tracks = {{"0M", 1}, {"0A", 1}};   // number+letter, segments
  Bytes media;            // media descriptions; default: one per segment
  Bytes userData;
  Bytes rest;             // index, XML, trailing bytes
  unsigned indexLength = 0;
  long long totalLength = -1;   // -1: the bytes that follow
};

inline Bytes mediaDesc(std::string const& trk, unsigned type, Bytes const& spec = Bytes(32, 0),
                       unsigned length = 160) {
  Bytes b;
  putLe(b, length, 2);
  b.push_back(static_cast<unsigned char>(trk[0]));
  b.push_back(static_cast<unsigned char>(trk[1]));
  putLe(b, 0, 2);
  putLe(b, 0, 2);
  putLe(b, 50, 4);
  putLe(b, 0, 4);
  putLe(b, 0, 4);
  putLe(b, 50, 4);
  std::string name = "ES." + trk;
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), 88 - name.size(), 0);
  putLe(b, type, 4);
  putLe(b, 50, 4);
  putLe(b, 16, 4);
  putLe(b, 0, 4);
  b.insert(b.end(), spec.begin(), spec.end());
  return b;
}

inline Bytes umfPayload(UmfLayout const& u) {
  Bytes tracks, media = u.media;
  unsigned segs = 0;
  for (auto const& t : u.tracks) {
    tracks.push_back(static_cast<unsigned char>(t.first[0]));
    tracks.push_back(static_cast<unsigned char>(t.first[1]));
    putLe(tracks, t.second, 2);
    segs += t.second;
    if (u.media.empty())
      for (unsigned i = 0; i < t.second; ++i) {
        Bytes spec(32, 0);
        if (t.first[1] != 'A') spec[24] = 0x42;   // 4x3 MPEG-2, as written back
        Bytes m = mediaDesc(t.first, t.first[1] == 'A' ? 2 : 4, spec);
        media.insert(media.end(), m.begin(), m.end());
      }
  }
  unsigned total = static_cast<unsigned>(48 + 56 + tracks.size() + media.size() + u.userData.size() + u.rest.size());
  Bytes b;
  unsigned f[12] = {u.totalLength < 0 ? total : static_cast<unsigned>(u.totalLength), u.version,
                    static_cast<unsigned>(u.tracks.size()), 104, static_cast<unsigned>(tracks.size()), segs,
                    static_cast<unsigned>(104 + tracks.size()), static_cast<unsigned>(media.size()),
                    static_cast<unsigned>(104 + tracks.size() + media.size()),
                    static_cast<unsigned>(u.userData.size()), 0, u.indexLength};
  for (unsigned v : f) putLe(b, v, 4);
  Bytes material(56, 0);
  material[20 + 3] = 0x80;   // timecodes invalid
  material[24 + 3] = 0x80;
  b.insert(b.end(), material.begin(), material.end());
  b.insert(b.end(), tracks.begin(), tracks.end());
  b.insert(b.end(), media.begin(), media.end());
  b.insert(b.end(), u.userData.begin(), u.userData.end());
  b.insert(b.end(), u.rest.begin(), u.rest.end());
  return b;
}

// A UMF packet of the order carrying part (padded to a multiple of 4).
inline Bytes umfPacket(unsigned order, Bytes const& part, unsigned claimed = ~0u) {
  unsigned n = static_cast<unsigned>(16 + 5 + part.size());
  unsigned pad = (4 - n % 4) % 4;
  Bytes b = header(0xFD, n + pad);
  b.push_back(static_cast<unsigned char>(order));
  putBe(b, claimed == ~0u ? part.size() : claimed, 4);
  b.insert(b.end(), part.begin(), part.end());
  b.insert(b.end(), pad, 0);
  return b;
}

// A user-data record of the key word with the payload.
inline Bytes userRecord(unsigned key, Bytes const& payload, std::string const& trk = "0M") {
  Bytes b;
  putLe(b, 16 + payload.size(), 4);
  putLe(b, 0xFFFFFFFFu, 4);
  b.push_back(static_cast<unsigned char>(trk[0]));
  b.push_back(static_cast<unsigned char>(trk[1]));
  putLe(b, 0, 2);
  putLe(b, key, 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// A key record's 282-byte payload with the texts at their places.
inline Bytes keyPayload(std::string const& name, std::string const& type, unsigned valueSize,
                        std::string const& vendor = "Other Vendor", std::string const& cls = "userdata") {
  Bytes b(16, 7);   // kept bytes
  putLe(b, 0x12345678, 4);
  auto field = [&b](std::string const& t, unsigned w) {
    Bytes f(w, 0);
    std::copy(t.begin(), t.begin() + std::min<size_t>(t.size(), w), f.begin());
    b.insert(b.end(), f.begin(), f.end());
  };
  field(vendor, 32);
  field(cls, 32);
  field(type, 80);
  field(name, 80);
  field("2", 32);
  putLe(b, valueSize, 4);
  b.insert(b.end(), 2, 0);
  return b;
}

// UTF-8 (up to three-byte characters) as UTF-16LE.
inline Bytes utf16(std::string const& s) {
  Bytes b;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned u;
    if (c < 0x80) {
      u = c;
      i += 1;
    } else if (c < 0xE0) {
      u = (c & 0x1F) << 6 | (s[i + 1] & 0x3F);
      i += 2;
    } else {
      u = (c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
      i += 3;
    }
    b.push_back(static_cast<unsigned char>(u));
    b.push_back(static_cast<unsigned char>(u >> 8));
  }
  return b;
}

// Map packets byte by byte: big-endian numbers, tags, a track description
// (type byte, number byte, tags), the payload and the packet.
inline Bytes be(unsigned long long v, unsigned n) {
  Bytes b;
  putBe(b, v, n);
  return b;
}
inline Bytes tag(unsigned id, Bytes const& value) {
  Bytes b = {static_cast<unsigned char>(id), static_cast<unsigned char>(value.size())};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
inline Bytes text(std::string const& t) { return Bytes(t.begin(), t.end()); }
inline Bytes join(std::vector<Bytes> const& parts) {
  Bytes b;
  for (Bytes const& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
inline Bytes track(unsigned type, unsigned number, std::vector<Bytes> const& tags) {
  Bytes t = join(tags);
  Bytes b = {static_cast<unsigned char>(type), static_cast<unsigned char>(number)};
  putBe(b, t.size(), 2);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}
inline Bytes mapPayload(std::vector<Bytes> const& material, std::vector<Bytes> const& tracks, Bytes const& tail = {}) {
  Bytes m = join(material), t = join(tracks);
  Bytes b = {0xE0, 0x00};
  putBe(b, m.size(), 2);
  b.insert(b.end(), m.begin(), m.end());
  putBe(b, t.size(), 2);
  b.insert(b.end(), t.begin(), t.end());
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}
inline Bytes mapPacketOf(Bytes const& payload) {
  Bytes b = header(0xBC, static_cast<unsigned>(16 + payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// A buffer over a copy of the bytes, standing at offset at.
struct Held {
  explicit Held(Bytes const& b, unsigned long long at = 0)
      : bytes(b), buf(bytes.data(), static_cast<unsigned>(bytes.size()), GxfBuffer::Full) {
    buf.reset(GxfBuffer::Full, at);
    buf.addOccupied(static_cast<unsigned>(bytes.size()));
  }
  Bytes bytes;
  GxfBuffer buf;
};

// The packets decoded and joined as the stream joins them; the last one
// holds the UMF. results: each packet's decode result.
struct Joined {
  AutoRefPtr<UmfPacket> umf;
  std::vector<OpResult> results;
};
inline Joined joinUmf(PacketPool& pool, std::vector<Bytes> const& packets) {
  Joined j;
  unsigned long long at = 0;
  for (Bytes const& p : packets) {
    Held h(p, at);
    Decoded d = decodePacket(pool, h.buf);
    j.results.push_back(d.payloadResult);
    AutoRefPtr<UmfPacket> u = asUmfPacket(d.packet.get());
    if (!u.get()) break;
    if (j.umf.get()) u->prependPayload(*j.umf);
    j.umf = u;
    at += p.size();
  }
  return j;
}

// The UMF of one Only packet carrying the payload, decoded to its end.
inline AutoRefPtr<UmfPacket> decodeUmf(PacketPool& pool, Bytes const& payload, OpResult* final = nullptr) {
  Joined j = joinUmf(pool, {umfPacket(3, payload)});
  OpResult r = j.umf->decodeFinal();
  if (final) *final = r;
  r.discard();
  return j.umf;
}

inline std::vector<std::string> metaOracle(std::string const& path) {
  std::vector<std::string> lines;
  for (std::string const& l : vxtest::linesOf(vxtest::run("python3 '" VX_GXFMETA "' '" + path + "'")))
    if (!l.empty()) lines.push_back(l);
  return lines;
}

// The bytes a packet's encode writes.
inline Bytes encoded(Packet const& p, unsigned room = 1 << 20) {
  Bytes b(room);
  GxfBuffer out(b.data(), room, GxfBuffer::Empty);
  OpResult r = p.encode(out);
  EXPECT_TRUE(r) << vxtest::textOf(r);
  b.resize(out.nOccupied());
  return b;
}

}  // namespace gxfmetatest
