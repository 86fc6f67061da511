// Unregistered user data: the UUID message, IPV metadata and the maker's
// user data. The AVC-Intra packets are in avcseiavci.cc.
#include "codecs/avc/avcseiunregistered.h"

#include <cstring>

// Turns messages that are tagged with a UUID into typed payloads and back. On reading,
// SeiUserDataUnregistered::decode takes the 16 UUID bytes, looks them up among the known ones and
// leaves the reader on the first payload byte, where the caller goes on with the payload's own
// class. On writing, one encode call emits header and UUID and hands the same writer to the
// payload. IpvPacket is a 12-byte header and three blocks, and the header's length steers its
// block loop. For the maker's data MarventaUserData::decode must take the type byte before
// SceneChange or FrameSynth reads its flag.
unsigned char const IpvSeiUuid[16] = {0x56, 0x77, 0xC2, 0x77, 0xF3, 0x58, 0x47, 0x48,
                                      0x89, 0x97, 0x9F, 0x39, 0xEC, 0xFD, 0xF1, 0xB9};
unsigned char const PanasonicAvciSeiUuid[16] = {0xF7, 0x49, 0x3E, 0xB3, 0xD4, 0x00, 0x47, 0x96,
                                                0x86, 0x86, 0xC9, 0x70, 0x7B, 0x64, 0x37, 0x2A};
// The system's own two: written into files, so fixed for ever.
unsigned char const ProxyVancDataSeiUuid[16] = {0x3C, 0x1B, 0x8E, 0x52, 0x6A, 0x0F, 0x4D, 0x91,
                                                0xB2, 0x57, 0xE4, 0x0A, 0x9C, 0x73, 0xD1, 0x68};
unsigned char const MarventaUserDataSeiUuid[16] = {0x91, 0xD4, 0x2F, 0x7B, 0xC8, 0x35, 0x4E, 0x06,
                                                   0xA1, 0x6E, 0x5B, 0xF3, 0x20, 0x8C, 0x47, 0xEA};

namespace avcseiunregistered_detail {

// The known UUIDs in the order they are compared.
struct KnownUuid {
  unsigned char const* bytes;
  SeiUserDataUnregistered::Kind kind;
};
// The rows point to the arrays above and copy nothing. All four UUIDs differ, so the row order has
// no influence on which kind is found.
constexpr KnownUuid kKnownUuids[] = {
    {ProxyVancDataSeiUuid, SeiUserDataUnregistered::KindProxyVanc},
    {IpvSeiUuid, SeiUserDataUnregistered::KindIpv},
    {PanasonicAvciSeiUuid, SeiUserDataUnregistered::KindPanasonicAvci},
    {MarventaUserDataSeiUuid, SeiUserDataUnregistered::KindMarventa},
};

// IPV block types and sizes (type byte included).
constexpr unsigned kTimecodeBlockFirst = 1;
constexpr unsigned kTimecodeBlockLast = 8;
constexpr unsigned kTimecodeBlockSize = 12;
constexpr unsigned kOriginatorBlock = 30;
constexpr unsigned kOriginatorBlockSize = 9;
constexpr unsigned kShotChangeBlock = 31;
constexpr unsigned kShotChangeBlockSize = 10;
// With the block sizes above this makes up the whole packet: 12 + 12 + 9 + 10 = 43, which is
// kSize. A changed block size must be carried into kSize, as the header's length field is derived
// from it.
constexpr unsigned kHeaderSize = 12;

// A BCD byte with the IPV marker bit: tens (tensBits wide) in bits 6-4.
unsigned bcdByte(unsigned value, unsigned tensMask) {
  // tensMask is a mask, not a bit count: 3 keeps two bits of the tens digit, 7 keeps three. 25
  // with mask 3 gives 0x80 | 0x20 | 5 = 0xA5. A tens digit too large for the mask is cut without
  // notice.
  return 0x80 | ((value / 10) & tensMask) << 4 | (value % 10);
}

}  // namespace avcseiunregistered_detail

// ---- SeiUserDataUnregistered ----------------------------------------------------

SeiUserDataUnregistered::SeiUserDataUnregistered(const unsigned char* id, DataPacket* p)
    : SeiMessage(seiUserDataUnregistered), uuid(id), payload(p) {}

unsigned SeiUserDataUnregistered::size() const { return 16 + (payload ? payload->size() : 0); }

bool SeiUserDataUnregistered::decode(BitDecoder& r) {
  for (unsigned i = 0; i < 16; ++i) uuid.setOctet(i, r.decode(8));
  // Cleared first, so that a message object used again does not keep the kind of the previous UUID
  // when the new one is unknown.
  kind = KindNone;
  for (auto const& known : avcseiunregistered_detail::kKnownUuids) {
    if (uuid == GenericId<16>(known.bytes)) {
      kind = known.kind;
      break;
    }
  }
  return true;
}

bool SeiUserDataUnregistered::encode(BitEncoder& w) {
  // Tested before anything is written, so a missing payload or a lack of room leaves the writer
  // where it was.
  if (!payload || w.spaceAvailable() < size()) return false;
  if (!SeiMessage::encode(w)) return false;
  for (unsigned i = 0; i < 16; ++i) w.encode(8, uuid.octet(i));
  // When the payload fails here, the header and the UUID are already in the output.
  return payload->encode(w);
}

// ---- IpvSeiMessage::IpvPacket ---------------------------------------------------

IpvSeiMessage::IpvPacket::IpvPacket() { tc.Init(); }

IpvSeiMessage::IpvPacket::IpvPacket(ShotChangeLibrary::ShotChangeChannel const* m, unsigned sample, VxTcData t,
                                    VxFieldRate rate, char const* orig, ModLevelType level)
    : sampleNumber(sample), modLevel(level), tc(t), fieldRate(rate) {
  if (m)
    for (unsigned i = 0; i < 3; ++i) metrics[i] = m[i];
  // Up to the NUL and never more than 8: a shorter originator is not read
  // past its end.
  if (orig)
    for (unsigned i = 0; i < 8 && orig[i]; ++i) originator[i] = orig[i];
}

bool IpvSeiMessage::IpvPacket::encode(BitEncoder& w) {
  // The only room check for the packet: the four steps below write without testing, and together
  // they write exactly kSize bytes.
  if (w.spaceAvailable() < kSize) return false;
  encodeHeader(w);
  encodeTimecode(w, avcseiunregistered_detail::kTimecodeBlockFirst);
  encodeOriginator(w);
  encodeShotChangeData(w);
  return true;
}

void IpvSeiMessage::IpvPacket::encodeHeader(BitEncoder& w) {
  // The sample number goes out high byte first with the letters between its bytes: 0x01020304
  // becomes 01 'I' 02 'P' 03 'V' 04. decodeHeader picks the bytes at 0, 2, 4 and 6.
  w.encode(8, sampleNumber >> 24);
  w.encode(8, 'I');
  w.encode(8, (sampleNumber >> 16) & 0xFF);
  w.encode(8, 'P');
  w.encode(8, (sampleNumber >> 8) & 0xFF);
  w.encode(8, 'V');
  w.encode(8, sampleNumber & 0xFF);
  w.encode(8, 1);
  // The length of the blocks sits in bits 14 to 1, with the top and bottom bits set: 43 - 12 = 31,
  // doubled 62 = 0x3E, written as 0x803F. decodeHeader gets 31 back from 0x3F >> 1.
  w.encode(16, (((kSize - avcseiunregistered_detail::kHeaderSize) * 2) & 0x7FFE) | 0x8001);
  w.encode(8, 0x80 | (modLevel & 0xF));
  w.encode(8, 0x01);
}

void IpvSeiMessage::IpvPacket::encodeTimecode(BitEncoder& w, unsigned blockType) {
  using avcseiunregistered_detail::bcdByte;
  w.encode(8, blockType);
  w.encode(16, 0);
  if (tc.IsInvalid()) {
    // The same nine bytes as the valid case below, flags first and then four pairs of BCD and
    // user-bits byte, so the block keeps its 12 bytes.
    unsigned const bytes[9] = {0x80, bcdByte(25, 3), 0, 0x80, 0, 0x80, 0, 0x80, 0};
    for (unsigned b : bytes) w.encode(8, b);
    return;
  }
  bool bgf0 = false, bgf1 = false, bgf2 = false;
  tc.GetFlagFields(fieldRate, bgf0, bgf1, bgf2);
  // decodeTimecodeBlock takes back bit 0 (drop frame), bit 1 (field) and bit 4 (colour frame); the
  // positions must agree in both.
  unsigned flags = 0x80 | (tc.IsColorFrame() ? 0x10 : 0) | (bgf2 ? 0x08 : 0) | (bgf0 ? 0x04 : 0) |
                   (tc.Field(fieldRate) ? 0x02 : 0) | (tc.IsDropFrame() ? 0x01 : 0);
  unsigned ub = tc.Userbits();
  w.encode(8, flags);
  w.encode(8, bcdByte(tc.Hours(), 3));
  w.encode(8, ub >> 24);
  w.encode(8, bcdByte(tc.Minutes(), 7));
  w.encode(8, (ub >> 16) & 0xFF);
  w.encode(8, bcdByte(tc.Seconds(), 7));
  w.encode(8, (ub >> 8) & 0xFF);
  w.encode(8, bcdByte(tc.Frames(), 3));
  w.encode(8, ub & 0xFF);
}

void IpvSeiMessage::IpvPacket::encodeOriginator(BitEncoder& w) {
  w.encode(8, avcseiunregistered_detail::kOriginatorBlock);
  // The marker bit is set on each character, so the zero padding goes out as 0x80. The decoder
  // masks it off, which means only 7-bit characters survive the round trip.
  for (unsigned i = 0; i < 8; ++i) w.encode(8, 0x80 | static_cast<unsigned char>(originator[i]));
}

void IpvSeiMessage::IpvPacket::encodeShotChangeData(BitEncoder& w) {
  w.encode(8, avcseiunregistered_detail::kShotChangeBlock);
  // Interleaved by word: the first word of all three channels, then the second, then the third.
  // decodeShotChangeBlock must loop in the same order, and values above 127 lose their high bits.
  for (unsigned word = 0; word < 3; ++word)
    for (unsigned m = 0; m < 3; ++m) w.encode(8, 0x80 | (metrics[m].words[word] & 0x7F));
}

bool IpvSeiMessage::IpvPacket::decode(BitDecoder& r) {
  tc.Init();
  unsigned length = decodeHeader(r);
  // Blocks may come in any order, and a repeated type overwrites the earlier one. For a packet
  // written here consumed runs 12, 21, 31 and stops at length 31. Length 0 skips the loop and
  // yields success.
  for (unsigned consumed = 0; consumed < length;) {
    unsigned n = decodeBlock(r);
    // An unknown block has no known size to step over, and a count of 0 would never advance the
    // loop.
    if (n == 0) return false;
    consumed += n;
  }
  return true;
}

unsigned IpvSeiMessage::IpvPacket::decodeHeader(BitDecoder& r) {
  unsigned b[avcseiunregistered_detail::kHeaderSize];
  // All 12 bytes are consumed before the signature is tested, so the reader stands behind them
  // even when the header is rejected; sample number and modulation level are stored in that case
  // too.
  for (unsigned& v : b) v = r.decode(8);
  sampleNumber = b[0] << 24 | b[2] << 16 | b[4] << 8 | b[6];
  modLevel = static_cast<ModLevelType>(b[10] & 0x0F);
  if (b[7] != 1 || b[1] != 'I' || b[3] != 'P' || b[5] != 'V') return 0;
  return (b[8] & 0x7F) << 7 | b[9] >> 1;
}

unsigned IpvSeiMessage::IpvPacket::decodeBlock(BitDecoder& r) {
  using namespace avcseiunregistered_detail;
  unsigned type = r.decode(8);
  if (type >= kTimecodeBlockFirst && type <= kTimecodeBlockLast) {
    decodeTimecodeBlock(r, type);
    return kTimecodeBlockSize;
  }
  if (type == kOriginatorBlock) {
    decodeOriginatorBlock(r);
    return kOriginatorBlockSize;
  }
  if (type == kShotChangeBlock) {
    decodeShotChangeBlock(r);
    return kShotChangeBlockSize;
  }
  return 0;
}

void IpvSeiMessage::IpvPacket::decodeTimecodeBlock(BitDecoder& r, unsigned) {
  r.decode(16);
  unsigned flags = r.decode(8);
  unsigned h = decodeIpvBcd(r);
  r.decode(8);
  unsigned m = decodeIpvBcd(r);
  r.decode(8);
  unsigned s = decodeIpvBcd(r);
  r.decode(8);
  unsigned f = decodeIpvBcd(r);
  r.decode(8);
  // The block counts frame pairs, and the field bit picks one of the two: f = 12 with the bit set
  // gives frame 25. The user bits were read past above and are not kept.
  tc.SetTime(h, m, s, 2 * f + ((flags >> 1) & 1), 50, (flags & 1) != 0, ((flags >> 4) & 1) != 0);
}

void IpvSeiMessage::IpvPacket::decodeOriginatorBlock(BitDecoder& r) {
  for (unsigned i = 0; i < 8; ++i) originator[i] = static_cast<char>(r.decode(8) & 0x7F);
  // The ninth byte ends the text, so Originator() can be read as a C string even when all eight
  // characters are used.
  originator[8] = 0;
}

void IpvSeiMessage::IpvPacket::decodeShotChangeBlock(BitDecoder& r) {
  for (unsigned word = 0; word < 3; ++word)
    for (unsigned m = 0; m < 3; ++m) metrics[m].words[word] = r.decode(8) & 0x7F;
}

unsigned IpvSeiMessage::IpvPacket::getBGFBs() const {
  bool bgf0 = false, bgf1 = false, bgf2 = false;
  if (!tc.GetFlagFields(fieldRate, bgf0, bgf1, bgf2)) return 0;
  return (bgf0 ? 1u : 0u) | (bgf1 ? 2u : 0u) | (bgf2 ? 4u : 0u);
}

unsigned decodeIpvBcd(BitDecoder& r) {
  unsigned b = r.decode(8);
  // The marker bit is dropped by the mask 7: 0xA5 gives 2 * 10 + 5 = 25. Digits above 9 are not
  // rejected, so 0x8F gives 15.
  return ((b >> 4) & 7) * 10 + (b & 0xF);
}

// ---- MarventaUserData -------------------------------------------------------------

bool MarventaUserData::decode(BitDecoder& r) {
  unsigned t = r.decode(8);
  if (t == DataType1 || t == DataType2) {
    dataType = static_cast<DataType>(t);
    dataSize = 1;
    return true;
  }
  dataType = DataTypeUnknown;
  dataSize = 0;
  return false;
}

bool MarventaUserData::encode(BitEncoder& w) {
  // size() counts the data byte as well, so room for two bytes is asked for a known type although
  // only the type byte is written here.
  if (w.spaceAvailable() < size()) return false;
  w.encode(8, dataType);
  return true;
}

bool SceneChange::decode(BitDecoder& r) {
  // Only the flag is read: the type byte must already have been taken by MarventaUserData::decode.
  // encode, in contrast, writes both bytes itself.
  value = r.decode(8) != 0;
  return true;
}

bool SceneChange::encode(BitEncoder& w) {
  if (w.spaceAvailable() < size()) return false;
  w.encode(8, dataType);
  w.encode(8, value ? 1 : 0);
  return true;
}

bool FrameSynth::decode(BitDecoder& r) {
  value = r.decode(8) != 0;
  return true;
}

bool FrameSynth::encode(BitEncoder& w) {
  if (w.spaceAvailable() < size()) return false;
  w.encode(8, dataType);
  w.encode(8, value ? 1 : 0);
  return true;
}
