// Panasonic AVC-Intra user data: the subtype, the "UMID" packet with its
// DV-style packs, and the "VANC" packet with its area of VANC records.
#include "codecs/avc/avcseiunregistered.h"

namespace avcseiavci_detail {

using Pack = SeiPanasonicAvciUserData::Type1Packet::DvPack;

// These identifiers are the first byte of a pack. Encode writes them, and decoding compares them
// to tell which pack it has found.
constexpr unsigned char kTimecodePack = 0x13;
constexpr unsigned char kUserbitsPack = 0x14;
constexpr unsigned char kSourcePack = 0x60;
constexpr unsigned char kTimecodeCopyPack = 0x63;
constexpr unsigned char kUserbitsCopyPack = 0x64;
// Offsets of the packs behind the subtype, and the bytes after the subtype.
constexpr unsigned kSourceOffset = 16;
// The five packs follow one another in 8-byte steps: timecode at 0, user bits at 8, source at 16,
// then the copies of timecode and user bits at 24 and 32. Changing the order in encode means
// changing these offsets.
constexpr unsigned kCopyOffset = 24;
constexpr unsigned kPackBytes = 8;
// The packet size includes the 4-byte subtype, which has already been read when the packet's own
// decode starts.
constexpr unsigned kBodyBytes = SeiPanasonicAvciUserData::Type1Packet::kSize - 4;
constexpr unsigned kPacksBytes = 40;

// Both sizes include the 4-byte subtype, leaving 5760 and 2880 bytes for the VANC area.
constexpr unsigned k1080PacketSize = 5764;
constexpr unsigned k720PacketSize = 2884;

// Moves the reader n bytes on within its data; false when fewer remain.
bool skipInData(BitDecoder& r, unsigned long long n) {
  // Bytes held in the reader's cache are handed back first, so that the count and the skip both
  // start from the position decoded so far.
  r.pushBackCache();
  if (r.getUnparsedBytes() < n) return false;
  return r.skipBytes(n);
}

bool stepBack(BitDecoder& r, unsigned n) {
  r.pushBackCache();
  return r.pushBackBytes(n);
}

inline unsigned bit(uint32_t word, unsigned n) { return (word >> n) & 1u; }
// Clears bit n and then puts in the lowest bit of v; higher bits of v are ignored.
inline uint32_t withBit(uint32_t word, unsigned n, unsigned v) { return (word & ~(1u << n)) | (v & 1u) << n; }

}  // namespace avcseiavci_detail

// ---- SeiPanasonicAvciUserData ---------------------------------------------------

bool SeiPanasonicAvciUserData::decode(BitDecoder& r) {
  // The four bytes are consumed even when the subtype is neither of the two known ones; subtype is
  // then 0.
  uint32_t s = r.decode(32);
  subtype = s == kUmid || s == kVanc ? s : 0;
  return subtype != 0;
}

// ---- Type1Packet ----------------------------------------------------------------

bool SeiPanasonicAvciUserData::Type1Packet::readDvPack(BitDecoder& r, DvPack& pack) {
  // Checking for the whole pack first means that a short stream leaves the pack unchanged.
  if (!r.hasAvailableBytes(avcseiavci_detail::kPackBytes)) return false;
  for (unsigned char& b : pack.bytes) b = static_cast<unsigned char>(r.decode(8));
  return true;
}

void SeiPanasonicAvciUserData::Type1Packet::writeDvPack(BitEncoder& w, DvPack const& pack) {
  for (unsigned char b : pack.bytes) w.encode(8, b);
}

// Moves the BCD digits and flag bits of the two timecode words into pack bytes, units in the low
// four bits and tens above. Frame 23 has 3 in bits 0 to 3 and 2 in bits 8 and 9 of the low word,
// giving 0x23. The two mark arguments decide whether bit 27 of each word is carried over or
// written as 0.
SeiPanasonicAvciUserData::Type1Packet::DvPack SeiPanasonicAvciUserData::Type1Packet::timecodePack(
    unsigned char id, bool field50Mark, bool field60Mark) const {
  using avcseiavci_detail::bit;
  uint32_t w0 = tc.LowWord(), w1 = tc.HighWord();
  unsigned frames = bit(w0, 11) << 7 | bit(w0, 10) << 6 | ((w0 >> 8) & 3) << 4 | (w0 & 0xF);
  unsigned seconds = (field60Mark ? bit(w0, 27) : 0) << 7 | ((w0 >> 24) & 7) << 4 | ((w0 >> 16) & 0xF);
  unsigned minutes = bit(w1, 11) << 7 | ((w1 >> 8) & 7) << 4 | (w1 & 0xF);
  unsigned hours = (field50Mark ? bit(w1, 27) : 0) << 7 | bit(w1, 26) << 6 | ((w1 >> 24) & 3) << 4 | ((w1 >> 16) & 0xF);
  return DvPack{{id, 0xFF, static_cast<unsigned char>(frames), static_cast<unsigned char>(seconds), 0xFF,
                 static_cast<unsigned char>(minutes), static_cast<unsigned char>(hours), 0xFF}};
}

SeiPanasonicAvciUserData::Type1Packet::DvPack SeiPanasonicAvciUserData::Type1Packet::userbitsPack(
    unsigned char id) const {
  unsigned ub = tc.Userbits();
  return DvPack{{id, 0xFF, static_cast<unsigned char>(ub), static_cast<unsigned char>(ub >> 8), 0xFF,
                 static_cast<unsigned char>(ub >> 16), static_cast<unsigned char>(ub >> 24), 0xFF}};
}

bool SeiPanasonicAvciUserData::Type1Packet::encode(BitEncoder& w) {
  using namespace avcseiavci_detail;
  if (w.spaceAvailable() < kSize) return false;
  bool fifty = AvcIntraTypes::isStype2550(stype);
  w.encode(32, kUmid);
  // The first timecode pack carries only one of the two bit-27 marks, chosen by the stype, whereas
  // the copy carries both.
  writeDvPack(w, timecodePack(kTimecodePack, !fifty, fifty));
  writeDvPack(w, userbitsPack(kUserbitsPack));
  // Bytes 2 and 3 have to stay 0xFF, because decodeStype refuses the pack otherwise.
  writeDvPack(w, DvPack{{kSourcePack, 0xFF, 0xFF, 0xFF, 0xFF, static_cast<unsigned char>(stype), 0xFF, 0xFF}});
  writeDvPack(w, timecodePack(kTimecodeCopyPack, true, true));
  writeDvPack(w, userbitsPack(kUserbitsCopyPack));
  // Fills the rest of the packet behind the 40 bytes of packs, so the output is kSize bytes long.
  if (!w.setBlock(0xFF, kBodyBytes - kPacksBytes)) return false;
  // Cleared only once the whole packet has been written, so a failed encode leaves the flag as it
  // was.
  dirty = false;
  return true;
}

// Looks ahead to the source pack and on success returns the reader to where it was, so
// decodeTimecode can start from the same place. On failure stype may be StypeUnknown and the
// reader is not moved back.
bool SeiPanasonicAvciUserData::Type1Packet::decodeStype(BitDecoder& r) {
  using namespace avcseiavci_detail;
  DvPack p;
  if (!skipInData(r, kSourceOffset) || !readDvPack(r, p)) return false;
  bool ok = p.bytes[0] == kSourcePack && p.bytes[2] == 0xFF && p.bytes[3] == 0xFF && p.bytes[5] < 0x40 &&
            AvcIntraTypes::isAcceptedStype(p.bytes[5] & 0x3F);
  stype = ok ? static_cast<AvcIntraTypes::AvcIntraStype>(p.bytes[5] & 0x3F) : AvcIntraTypes::StypeUnknown;
  if (!ok) return false;
  // Undoes the 16 bytes skipped and the 8 read.
  return stepBack(r, kSourceOffset + kPackBytes);
}

// Prefers the timecode copy and falls back to the first timecode pack. It needs stype to be set
// already, since the fallback uses it to decide about the mark bits.
bool SeiPanasonicAvciUserData::Type1Packet::decodeTimecode(BitDecoder& r) {
  using namespace avcseiavci_detail;
  tc.Init();
  DvPack p, ub;
  if (!skipInData(r, kCopyOffset) || !readDvPack(r, p)) return false;
  bool copy = p.bytes[0] == kTimecodeCopyPack;
  if (!copy) {
    // Going back 24 + 8 bytes reaches the start of the packs, where the first timecode pack lies.
    if (!stepBack(r, kCopyOffset + kPackBytes) || !readDvPack(r, p) || p.bytes[0] != kTimecodePack) return false;
  }
  unsigned char const f = p.bytes[2], s = p.bytes[3], m = p.bytes[5], h = p.bytes[6];
  // The masks strip the flag bits before the BCD digits are combined: a seconds byte of 0xD9 gives
  // 5 * 10 + 9 = 59, and its top bit is dealt with below.
  tc.SetTime(((h >> 4) & 3) * 10 + (h & 0xF), ((m >> 4) & 7) * 10 + (m & 0xF), ((s >> 4) & 7) * 10 + (s & 0xF),
             ((f >> 4) & 3) * 10 + (f & 0xF), (f & 0x40) != 0, (f & 0x80) != 0);
  bool marks = copy || AvcIntraTypes::isStype2550(stype);
  // The flag bits are patched into the words that SetTime has just built, so this must come after
  // it.
  uint32_t w0 = withBit(tc.LowWord(), 27, marks ? s >> 7 : 0);
  uint32_t w1 = withBit(withBit(tc.HighWord(), 11, m >> 7), 26, (h >> 6) & 1);
  tc.SetLowWord(w0);
  tc.SetHighWord(withBit(w1, 27, marks ? h >> 7 : 0));
  if (!readDvPack(r, ub)) return false;
  // The last byte is made unsigned before the shift, because a promoted int could not hold a set
  // top bit moved up by 24.
  tc.InsertUserbits(ub.bytes[2] | ub.bytes[3] << 8 | ub.bytes[5] << 16 | static_cast<unsigned>(ub.bytes[6]) << 24);
  // Returns to the start of the packs: 24 + 16 bytes after the copy, or just the two packs read
  // after the fallback.
  return stepBack(r, copy ? kCopyOffset + 2 * kPackBytes : 2 * kPackBytes);
}

// The stype must come first because decodeTimecode depends on it. Both leave the reader at the
// start of the packs, so one skip then passes the whole body.
bool SeiPanasonicAvciUserData::Type1Packet::decode(BitDecoder& r) {
  return decodeStype(r) && decodeTimecode(r) && avcseiavci_detail::skipInData(r, avcseiavci_detail::kBodyBytes);
}

// ---- Type2Packet ----------------------------------------------------------------

unsigned SeiPanasonicAvciUserData::Type2Packet::size(AvcIntraTypes::AvcIntraStype s) {
  unsigned lines = AvcIntraTypes::stypeLines(s);
  return lines == 1080 ? avcseiavci_detail::k1080PacketSize : lines == 720 ? avcseiavci_detail::k720PacketSize : 0;
}

unsigned SeiPanasonicAvciUserData::Type2Packet::vancPayloadSize(AvcIntraTypes::AvcIntraStype s) {
  unsigned n = size(s);
  // An stype with neither 1080 nor 720 lines has size 0, and subtracting 4 from that would wrap
  // around.
  return n ? n - 4 : 0;
}

// A record that would end past the area is not taken, and the reader is
// put at the end of the area whatever the last record read: it never
// stops short of the area or beyond it.
bool SeiPanasonicAvciUserData::Type2Packet::decode(BitDecoder& r) {
  unsigned area = vancPayloadSize();
  r.pushBackCache();
  if (r.getUnparsedBytes() < area) return false;
  unsigned long long start = r.getOffset(), end = start + area;
  while (r.getOffset() < end) {
    AvciVanc record;
    // A record that cannot be decoded ends the list without an error; the rest of the area is
    // skipped below.
    if (!record.decode(r, stype)) break;
    r.pushBackCache();
    if (r.getOffset() > end) break;
    if (!cache.AddEntry(record)) return false;
  }
  r.pushBackCache();
  unsigned long long pos = r.getOffset();
  // If the last record ended 3 bytes past the area, those 3 bytes are handed back.
  if (pos > end) return r.pushBackBytes(static_cast<unsigned>(pos - end));
  return r.skipBytes(end - pos);
}

bool SeiPanasonicAvciUserData::Type2Packet::encode(BitEncoder& w) {
  unsigned area = vancPayloadSize();
  if (area == 0 || w.spaceAvailable() < size()) return false;
  // What AvciVanc::encode writes: the header, the words and a checksum.
  unsigned needed = 0;
  // This first pass checks the type and adds up the size of the records before anything is
  // written, so an unsuitable or oversized set fails with the writer untouched.
  for (unsigned i = 0; i < cache.GetNumEntries(); ++i) {
    AvcVanc const* p = cache.PeekAtEntry(i);
    if (!p || p->type() != AvcVanc::kAvciType) return false;
    needed += p->getDataCnt() + 7u;
  }
  if (needed > area) return false;
  w.encode(32, kVanc);
  // Flushing before each reading of nOccupied makes it count the bits still pending, so the
  // difference is the exact length of the records.
  w.flush();
  unsigned start = w.nOccupied();
  for (unsigned i = 0; i < cache.GetNumEntries(); ++i)
    if (!cache.PeekAtEntry(i)->encode(w)) return false;
  w.flush();
  // The area has a fixed length: two records of 17 bytes in a 5760-byte area are followed by 5726
  // bytes of 0xFF.
  return w.setBlock(0xFF, area - (w.nOccupied() - start));
}
