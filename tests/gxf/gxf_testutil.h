// Helpers of the GXF tests: the notes the library delivers, packets built
// byte by byte, a packet decoded the way the file reader decodes it, and
// small GXF files made by ffmpeg with the independent packet walk of
// tests/tools/gxfwalk.py.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/bridge.h"
#include "foundation/opresult.h"
#include "gxf/packets/gxfbuffer.h"
#include "gxf/packets/gxfpacket.h"
#include "gxf/packets/gxftypes.h"
#include "vxtest.h"

namespace gxftest {

using namespace GxfTypes;
using Bytes = std::vector<unsigned char>;

// The notes delivered to the hooks while it lives.
struct NoteSink {
  struct Seen {
    int type;
    int code;
    std::string text;
  };
  NoteSink() { OpResult::addNoteHook(&anchor); }
  ~NoteSink() { OpResult::removeNoteHook(&anchor); }
  bool on(OpResult::Delivery const& d) {
    if (OpSubsystemDecl::belongsTo(d.note.getSubsystem(), "gxf"))
      seen.push_back({d.note.getType(), d.note.getCode(), d.note.getMessage() ? d.note.getMessage() : ""});
    return true;
  }
  // How many notes of the code were delivered.
  size_t count(int code) const {
    size_t n = 0;
    for (Seen const& s : seen) n += s.code == code;
    return n;
  }
  std::vector<Seen> seen;
  BridgeAnchor<NoteSink, OpResult::Delivery const&, bool> anchor{*this, &NoteSink::on};
};

inline void putBe(Bytes& b, unsigned long long v, unsigned n) {
  for (unsigned i = n; i-- > 0;) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void putLe(Bytes& b, unsigned long long v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A packet header of the type and length.
inline Bytes header(unsigned type, unsigned length) {
  Bytes b = {0, 0, 0, 0, 1, static_cast<unsigned char>(type)};
  putBe(b, length, 4);
  b.insert(b.end(), {0, 0, 0, 0, 0xE1, 0xE2});
  return b;
}

// A media packet: header, media packet header, essence.
struct MediaFields {
  unsigned mediaType = 12;
  unsigned trackByte = 0;
  unsigned field = 0;
  Bytes info = {0, 0, 0, 0};
  unsigned timeline = 0;
  unsigned flags = 1;
};
inline Bytes mediaPacket(MediaFields const& m, Bytes const& essence) {
  Bytes b = header(0xBF, static_cast<unsigned>(32 + essence.size()));
  b.push_back(static_cast<unsigned char>(m.mediaType));
  b.push_back(static_cast<unsigned char>(m.trackByte));
  putBe(b, m.field, 4);
  b.insert(b.end(), m.info.begin(), m.info.end());
  putBe(b, m.timeline, 4);
  b.push_back(static_cast<unsigned char>(m.flags));
  b.push_back(0);
  b.insert(b.end(), essence.begin(), essence.end());
  return b;
}

// A field locator table packet of the entries (payloadExtra bytes more).
inline Bytes fltPacket(unsigned perEntry, std::vector<unsigned> const& entries, unsigned payloadExtra = 0) {
  Bytes b = header(0xFC, static_cast<unsigned>(16 + 8 + 4 * entries.size() + payloadExtra));
  putLe(b, perEntry, 4);
  putLe(b, entries.size(), 4);
  for (unsigned e : entries) putLe(b, e, 4);
  b.insert(b.end(), payloadExtra, 0);
  return b;
}

// A packet decoded as the reader does it: the header first, then the
// packet of its class, whose payload decodes from what follows.
struct Decoded {
  OpResult headerResult;
  AutoRefPtr<Packet> packet;   // empty when the header was short or has no class
  OpResult payloadResult;
};
inline Decoded decodePacket(PacketPool& pool, GxfBuffer& in) {
  Decoded d;
  AutoRefPtr<Packet> hdr = pool.alloc(packetHeaderType);
  d.headerResult = hdr->decode(in);
  if (!d.headerResult) return d;
  d.packet = hdr->createActual();
  if (d.packet.get()) d.payloadResult = d.packet->decode(in);
  return d;
}

// A small GXF file made by ffmpeg once per process, by name:
//   "pal"     720x576 25 Hz long-GOP MPEG-2 and one 48 kHz PCM track, 1 s
//   "palcgop" the same with closed GOPs, two PCM tracks and a timecode
//             track, 0.6 s
//   "ntscdv"  720x480 29.97 Hz DV25 and one PCM track, 0.3 s
//   "ntscmpeg" 720x480 29.97 Hz MPEG-2, three PCM tracks and a drop-frame
//             timecode track, 0.4 s
//   "pallong" 720x576 25 Hz long-GOP MPEG-2 with B pictures and one PCM
//             track, 2.6 s: more than 32 video packets
//   "pal30m"  720x576 25 Hz long-GOP MPEG-2 at a constant 30 Mb/s, two PCM
//             tracks and a timecode track starting 10:00:00:00, 4 s
//   "audio"   one PCM track alone, 1 s
// "" without ffmpeg.
inline std::string gxfFixture(std::string const& name) {
  static vxtest::TempDir dir;
  static std::map<std::string, std::string> made;
  if (!vxtest::haveFfmpeg()) return "";
  auto at = made.find(name);
  if (at != made.end()) return at->second;
  static std::map<std::string, std::string> const recipes = {
      {"pal", "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine -t 1 -c:v mpeg2video -c:a pcm_s16le "
              "-ar 48000"},
      {"palcgop", "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 "
                  "-t 0.6 -map 0:v -map 1:a -map 1:a -c:v mpeg2video -g 6 -bf 2 -flags +cgop "
                  "-sc_threshold 1000000000 -c:a pcm_s16le -ac 1 -timecode 10:00:00:00"},
      {"ntscdv", "-f lavfi -i testsrc=size=720x480:rate=30000/1001 -f lavfi -i sine=sample_rate=48000 -t 0.3 "
                 "-map 0:v -map 1:a -c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -ac 1"},
      {"ntscmpeg", "-f lavfi -i testsrc=size=720x480:rate=30000/1001 -f lavfi -i sine=sample_rate=48000 -t 0.4 "
                   "-map 0:v -map 1:a -map 1:a -map 1:a -c:v mpeg2video -g 6 -bf 2 -c:a pcm_s16le -ac 1 "
                   "-timecode '01:00:00;00'"},
      {"pallong", "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=sample_rate=48000 -t 2.6 -map 0:v -map 1:a "
                  "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le -ac 1"},
      {"pal30m", "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 4 "
                 "-map 0:v -map 1:a -map 1:a -c:v mpeg2video -b:v 30M -minrate 30M -maxrate 30M -bufsize 2M -g 12 "
                 "-bf 2 -c:a pcm_s16le -ac 1 -timecode 10:00:00:00"},
      {"audio", "-f lavfi -i sine=sample_rate=48000 -t 1 -c:a pcm_s16le -ac 1"},
  };
  std::string path = dir / (name + ".gxf");
  vxtest::run("ffmpeg -v error -y -nostdin " + recipes.at(name) + " -f gxf '" + path + "' 2>&1");
  if (vxtest::readFile(path).size() < 64) ADD_FAILURE() << "ffmpeg made no " << name << ".gxf";
  return made[name] = path;
}

// The independent walk of a file's packets, one line per packet.
inline std::vector<std::string> walkOracle(std::string const& path) {
  std::vector<std::string> lines;
  for (std::string const& l : vxtest::linesOf(vxtest::run("python3 '" VX_GXFWALK "' '" + path + "'")))
    if (!l.empty()) lines.push_back(l);
  return lines;
}

}  // namespace gxftest
