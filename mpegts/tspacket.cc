// Transport-stream packets, PSI sections, descriptors, PES headers, the
// intra-picture test and the first audio headers of a stream. Every
// operation works on one packet in memory and never looks past it.
#include <cstring>

#include "mpegts/tsdemuximpl.h"
#include "fileio/basicfileio.h"
#include "foundation/messages.h"

namespace tspacket_detail {

constexpr unsigned kProbeBytes = 1248;   // six packets of the largest size
// A sync byte after the first 0x47 of the file (a file that begins inside
// a packet) counts when it repeats at this many packets after it.
constexpr unsigned kLaterSyncs = 4;
constexpr unsigned kSizes[4] = {188, 192, 204, 208};

unsigned const kMp2Kbps[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
unsigned const kMp2Rates[4] = {44100, 48000, 32000, 0};
unsigned const kAc3Kbps[64] = {32,  32,  40,  40,  48,  48,  56,  56,  64,  64,  80,  80,  96,
                               96,  112, 112, 128, 128, 160, 160, 192, 192, 224, 224, 256, 256,
                               320, 320, 384, 384, 448, 448, 512, 512, 576, 576, 640, 640};
unsigned const kAc3Rates[4] = {48000, 0, 32000, 0};
unsigned const kAc3FrameMs[4] = {32, 0, 48, 0};

uint64_t timestamp(unsigned char const* b) {
  return (static_cast<uint64_t>(b[0] & 0x0E) << 29) | (static_cast<uint64_t>(b[1]) << 22) |
         (static_cast<uint64_t>(b[2] >> 1) << 15) | (static_cast<uint64_t>(b[3]) << 7) | (b[4] >> 1);
}

// Section start and end indexes in the payload: u past the pointer field,
// end limited to the payload.
void sectionBounds(TsDemuxImpl::TsPacket const& packet, unsigned& u, unsigned& end) {
  u = packet.unitStart ? 1 : 0;
  unsigned const n = packet.payloadLength;
  unsigned const length = u + 2 < n ? ((packet.payload[u + 1] & 0x0F) << 8) | packet.payload[u + 2] : 0;
  end = u + 2 + length;
  if (end > n) end = n;
}

}  // namespace tspacket_detail

bool TsDemuxImpl::detectPacketSize() {
  using namespace tspacket_detail;
  packetSize = 0;
  if (!file.get()) return false;
  unsigned char probe[kProbeBytes];
  memset(probe, 0, sizeof probe);
  int const got = file->read(0, probe, kProbeBytes);
  if (got <= 0) return false;
  // The first 0x47 followed by one a packet later; or, since a file that
  // begins inside a packet (a recording begun mid-stream) may hold a 0x47
  // in the payload before its first packet, a later 0x47 that repeats at
  // each of the next kLaterSyncs packets (which other files' bytes hardly
  // do by chance).
  unsigned first = kMaxPacket;
  for (unsigned p = 0; p < kMaxPacket; ++p) {
    if (probe[p] != 0x47) continue;
    if (first == kMaxPacket) first = p;
    for (unsigned size : kSizes) {
      // Only a file that starts with a sync byte is taken at one repeat: a
      // 0x47 further in may lie in the payload of a packet cut at the
      // file's start, and one repeat of it by chance would choose a wrong
      // packet start. A short file needs as many repeats as it holds.
      unsigned const fit = static_cast<unsigned>(got) > p ? (static_cast<unsigned>(got) - p) / size : 0;
      unsigned needed = p == 0 ? 1 : kLaterSyncs;
      if (needed + 1 > fit) needed = fit > 1 ? fit - 1 : 1;
      unsigned found = 0;
      while (found < needed && p + (found + 1) * size < kProbeBytes && probe[p + (found + 1) * size] == 0x47) ++found;
      if (found == needed) {
        syncOffset = p;
        packetSize = size;
        return true;
      }
    }
  }
  if (first == kMaxPacket) return false;
  // Any file may hold a 0x47 early on: only the parse trace says so.
  tsParseMsg("%s: no packet size: a sync byte at %u and none a packet later\n", path(), first);
  return false;
}

bool TsDemuxImpl::rewind() {
  packetIndex = -1;
  readOffset = syncOffset;
  return true;
}

bool TsDemuxImpl::getNextPacket(unsigned char* packet) {
  ++packetIndex;
  if (!file.get() || packetSize == 0) return false;
  int const got = file->read(readOffset, packet, static_cast<int>(packetSize));
  if (got <= 0) return false;
  if (static_cast<unsigned>(got) < packetSize) memset(packet + got, 0, packetSize - got);
  if (packet[0] == 0x47) {
    readOffset += packetSize;
    return true;
  }
  unsigned char next[kMaxPacket];
  memset(next, 0, sizeof next);
  int const more = file->read(readOffset + packetSize, next, static_cast<int>(packetSize));
  if (more <= 0) return false;
  for (unsigned k = 1; k < packetSize; ++k) {
    if (packet[k] == 0x47 && next[k] == 0x47) {
      memmove(packet, packet + k, packetSize - k);
      memcpy(packet + packetSize - k, next, k);
      readOffset += packetSize + k;
      return true;
    }
  }
  readOffset += packetSize;
  return true;
}

unsigned char* TsDemuxImpl::syncPacket(unsigned char* p, unsigned char const* end) const {
  for (unsigned k = 0; k < packetSize && p + k < end; ++k)
    if (p[k] == 0x47) return p + k;
  return nullptr;
}

bool TsDemuxImpl::parsePatTable(TsPacket const& packet, TsPatTable& table) const {
  if (packet.pid != 0) return false;
  table = TsPatTable();
  if (!packet.payload) return true;
  unsigned u, end;
  tspacket_detail::sectionBounds(packet, u, end);
  unsigned char const* s = packet.payload;
  if (u + 8 > packet.payloadLength) return true;
  table.transportStreamId = static_cast<uint16_t>((s[u + 3] << 8) | s[u + 4]);
  table.version = (s[u + 5] & 0x3E) >> 1;
  table.currentNext = s[u + 5] & 1;
  table.sectionNumber = s[u + 6];
  table.lastSectionNumber = s[u + 7];
  // Entries stop 4 bytes short of the end: the CRC is no entry.
  for (unsigned i = u + 8; i + 7 <= end; i += 4) {
    TsPatTable::Entry e;
    e.programNumber = static_cast<uint16_t>((s[i] << 8) | s[i + 1]);
    e.pid = static_cast<uint16_t>(((s[i + 2] & 0x1F) << 8) | s[i + 3]);
    table.entries.push_back(e);
  }
  return true;
}

bool TsDemuxImpl::parsePmtTable(TsPacket const& packet, TsPmtTable& table) const {
  table = TsPmtTable();
  if (!packet.payload) return true;
  unsigned u, end;
  tspacket_detail::sectionBounds(packet, u, end);
  unsigned char const* s = packet.payload;
  if (u + 12 > packet.payloadLength) return true;
  table.tableId = s[u];
  table.syntaxIndicator = s[u + 1] >> 7;
  table.programNumber = static_cast<uint16_t>((s[u + 3] << 8) | s[u + 4]);
  table.version = (s[u + 5] & 0x3E) >> 1;
  table.currentNext = s[u + 5] & 1;
  table.sectionNumber = s[u + 6];
  table.lastSectionNumber = s[u + 7];
  table.pcrPid = static_cast<uint16_t>(((s[u + 8] & 0x1F) << 8) | s[u + 9]);
  table.programInfoLength = static_cast<uint16_t>(((s[u + 10] & 0x0F) << 8) | s[u + 11]);
  table.programInfo = s + u + 12;
  // Entries stop 4 bytes short of the end (the CRC); each one's header and
  // descriptor loop must lie within the section.
  unsigned const limit = end >= 4 ? end - 4 : 0;
  for (unsigned i = u + 12 + table.programInfoLength; i < limit && i + 5 <= end;) {
    TsPmtTable::Entry e;
    e.streamType = s[i];
    e.pid = static_cast<uint16_t>(((s[i + 1] & 0x1F) << 8) | s[i + 2]);
    unsigned const infoLength = ((s[i + 3] & 0x0F) << 8) | s[i + 4];
    unsigned const room = end - (i + 5);
    e.esInfoLength = static_cast<uint16_t>(infoLength < room ? infoLength : room);
    e.esInfo = s + i + 5;
    table.entries.push_back(e);
    i += infoLength + 5;
  }
  return true;
}

bool TsDemuxImpl::esDescriptor::find(program_element_descriptor tag, unsigned* dataLength,
                                     unsigned char const** data) const {
  unsigned i = 0;
  while (i + 2 <= length) {
    unsigned const n = loop[i + 1];
    if (loop[i] == tag) {
      if (i + 2 + n > length) return false;
      if (dataLength) *dataLength = n;
      if (data) *data = loop + i + 2;
      return true;
    }
    i += 2 + n;
  }
  return false;
}

bool TsDemuxImpl::parsePesHeader(TsPacket const& packet, TsPesHeader& header) const {
  if (!packet.unitStart || !packet.payload) return false;
  unsigned char const* p = packet.payload;
  unsigned const n = packet.payloadLength;
  unsigned i = 0;
  while (i + 2 < n && !(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)) ++i;
  if (i + 2 >= n) return false;
  // The fixed part runs through the header data length at i + 8.
  if (i + 9 > n) return false;
  TsPesHeader h;
  h.streamId = p[i + 3];
  h.packetLength = static_cast<uint16_t>((p[i + 4] << 8) | p[i + 5]);
  h.afterLength = p + i + 6;
  unsigned char const flags1 = p[i + 6];
  if ((flags1 & 0xC0) != 0x80) return false;
  h.scrambling = (flags1 >> 4) & 3;
  h.priority = (flags1 >> 3) & 1;
  h.dataAlignment = (flags1 >> 2) & 1;
  bool const hasPts = p[i + 7] & 0x80;
  bool const hasDts = p[i + 7] & 0x40;
  if (hasDts && !hasPts) return false;
  unsigned const headerLength = p[i + 8];
  unsigned at = i + 9;
  if (hasPts) {
    if (at + 5 > n) return false;
    h.pts = tspacket_detail::timestamp(p + at);
    at += 5;
  }
  if (hasDts) {
    if (at + 5 > n) return false;
    h.dts = tspacket_detail::timestamp(p + at);
  }
  unsigned const start = i + 9 + headerLength;
  h.payload = p + (start < n ? start : n);
  header = h;
  return true;
}

namespace tspacket_detail {

// Exp-Golomb codes from the start of a NAL unit's payload, with the
// emulation prevention bytes (00 00 03) taken out; bounded by the data.
class RbspBits {
public:
  RbspBits(unsigned char const* d, unsigned length) : d(d), length(length) {}
  // False when the data ends first.
  bool ue(unsigned& value) {
    unsigned zeros = 0;
    int b;
    while ((b = bit()) == 0)
      if (++zeros > 31) return false;
    if (b < 0) return false;
    unsigned v = 0;
    for (unsigned i = 0; i < zeros; ++i) {
      if ((b = bit()) < 0) return false;
      v = v << 1 | static_cast<unsigned>(b);
    }
    value = (1u << zeros) - 1 + v;
    return true;
  }

private:
  int bit() {
    if (bitPos == 0) {
      if (at >= length) return -1;
      if (zeroRun >= 2 && d[at] == 3) {
        zeroRun = 0;
        if (++at >= length) return -1;
      }
      zeroRun = d[at] == 0 ? zeroRun + 1 : 0;
    }
    int const b = (d[at] >> (7 - bitPos)) & 1;
    if (++bitPos == 8) {
      bitPos = 0;
      ++at;
    }
    return b;
  }

  unsigned char const* d;
  unsigned length;
  unsigned at = 0;
  unsigned bitPos = 0;
  unsigned zeroRun = 0;
};

// primary_pic_type values whose pictures hold only I or SI slices.
bool intraOnlyPictureType(unsigned type) { return type == 0 || type == 3 || type == 5; }

TsDemuxImpl::IntraAnswer avcIntra(unsigned char const* d, unsigned length) {
  bool delimiter = false;
  for (unsigned i = 0; i + 3 < length; ++i) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
    unsigned const type = d[i + 3] & 0x1F;
    if (type == 9) {
      // A delimiter that leaves the picture's slices open (ffmpeg writes 7,
      // "any") is decided by the first slice.
      if (i + 4 < length && intraOnlyPictureType(d[i + 4] >> 5)) return TsDemuxImpl::intraYes;
      delimiter = true;
    } else if (type == 5) {
      return TsDemuxImpl::intraYes;
    } else if (type == 1) {
      RbspBits bits(d + i + 4, length - (i + 4));
      unsigned firstMb = 0, sliceType = 0;
      if (!bits.ue(firstMb) || !bits.ue(sliceType)) return TsDemuxImpl::intraUnknown;
      return sliceType % 5 == 2 || sliceType % 5 == 4 ? TsDemuxImpl::intraYes : TsDemuxImpl::intraNo;
    } else if (type >= 2 && type <= 4) {
      return TsDemuxImpl::intraNo;
    }
    i += 3;
  }
  return delimiter ? TsDemuxImpl::intraUnknown : TsDemuxImpl::intraYes;
}

}  // namespace tspacket_detail

TsDemuxImpl::IntraAnswer TsDemuxImpl::intraPicture(unsigned char const* d, unsigned length, MediaFileType type) {
  if (type == fileTypeM2v) {
    for (unsigned i = 0; i + 8 < length; ++i) {
      if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
      if (d[i + 3] == 0x00) return ((d[i + 5] >> 3) & 7) == 1 ? intraYes : intraNo;
      if (d[i + 3] == 0xB3) return intraYes;
    }
    return intraUnknown;
  }
  if (type == fileTypeAvc) return tspacket_detail::avcIntra(d, length);
  return intraYes;
}

bool TsDemuxImpl::isIntracodedFrame(unsigned char const* d, unsigned length, MediaFileType type) {
  return intraPicture(d, length, type) == intraYes;
}

unsigned TsDemuxImpl::mp2FrameLength(unsigned char const* d, unsigned length) {
  using namespace tspacket_detail;
  if (length < 4 || d[0] != 0xFF || (d[1] != 0xFC && d[1] != 0xFD)) return 0;
  unsigned const rate = kMp2Rates[(d[2] >> 2) & 3];
  unsigned const kbps = kMp2Kbps[d[2] >> 4];
  if (rate == 0 || kbps == 0) return 0;
  // At 44.1 kHz the padding bit adds a byte to some frames.
  return kbps * 144000 / rate + ((d[2] >> 1) & 1);
}

bool TsDemuxImpl::parseMp2Essence(unsigned char const* d, unsigned length, chn_t* c) {
  using namespace tspacket_detail;
  if (mp2FrameLength(d, length) == 0) return false;
  unsigned const rate = kMp2Rates[(d[2] >> 2) & 3];
  c->bitRate = kMp2Kbps[d[2] >> 4] * 1000;
  c->sampleRate = rate;
  c->channels = (d[3] >> 6) == 3 ? 1 : 2;
  c->bitsPerSample = 16;
  c->frameSize = static_cast<uint32_t>(static_cast<uint64_t>(c->bitRate) * 144 / rate);
  c->skipBytes = c->skipFrames * c->frameSize;
  return true;
}

unsigned TsDemuxImpl::ac3FrameLength(unsigned char const* d, unsigned length) {
  using namespace tspacket_detail;
  // bsid above 10 is another coding (E-AC-3 among them).
  if (length < 6 || d[0] != 0x0B || d[1] != 0x77 || (d[5] >> 3) > 10) return 0;
  unsigned const fs = d[4] >> 6;
  return kAc3Rates[fs] == 0 ? 0 : kAc3Kbps[d[4] & 0x3F] * kAc3FrameMs[fs] / 8;
}

bool TsDemuxImpl::parseAc3Essence(unsigned char const* d, unsigned length, chn_t* c) {
  using namespace tspacket_detail;
  if (length < 5 || d[0] != 0x0B || d[1] != 0x77) return false;
  unsigned const code = d[4] & 0x3F;
  unsigned const fs = d[4] >> 6;
  c->bitRate = kAc3Kbps[code] * 1000;
  c->sampleRate = kAc3Rates[fs];
  c->frameSize = static_cast<uint32_t>(static_cast<uint64_t>(c->bitRate) * kAc3FrameMs[fs] / 8000);
  c->channels = 2;
  c->bitsPerSample = 16;
  return true;
}

bool TsDemuxImpl::parseAes3Essence(unsigned char const* d, unsigned length, chn_t* c) {
  if (length < 4) return false;
  c->channels = ((d[2] >> 6) + 1) * 2;
  c->bitsPerSample = ((d[3] & 0x30) >> 2) + 16;
  c->sampleRate = 48000;
  c->bitRate = 48000 * c->channels * c->bitsPerSample;
  c->frameSize = 0;
  return true;
}
