// NAL unit prefixes and header bytes, emulation prevention, and the NAL
// unit encoder.
#include "codecs/avc/nalunitframing.h"

#include <cstring>

#include "codecs/avc/rbspencoder.h"

namespace nalunitframing_detail {

// Reads and writes the prefix and header byte of a NAL unit, and turns a finished RBSP into a
// complete unit. The base class handles the header byte and leaves the prefix to its two
// subclasses, one for start codes and one for length fields. The encoder escapes the RBSP into its
// own buffer first and writes the prefix afterwards, because a length field must announce the
// escaped size. The two emulation-prevention routines are static and keep no state between calls,
// so each call needs the whole unit.
constexpr char const* kTypeNames[32] = {
    "Unspecified1", "SliceNonIdr",  "SliceDataA",   "SliceDataB",   "SliceDataC",   "SliceIdr",
    "Sei",          "SeqParamSet",  "PicParamSet",  "Aud",          "SeqEnd",       "StreamEnd",
    "Filler",       "SeqParamExt",  "NalPrefix",    "SeqParamSubset", "Reserved1",  "Reserved2",
    "Reserved3",    "SliceAux",     "SliceExt",     "Reserved4",    "Reserved5",    "Reserved6",
    "Unspecified2", "Unspecified3", "Unspecified4", "Unspecified5", "Unspecified6", "Unspecified7",
    "Unspecified8", "Unspecified9",
};

// Types whose header carries nal_ref_idc 1.
bool isReferenceType(NalUnitType t) {
  switch (t) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 13: case 14: case 15:
      return true;
    default:
      return false;
  }
}

// The index of the next zero byte at or after i, or n.
inline unsigned nextZero(const unsigned char* p, unsigned i, unsigned n) {
  // Callers pass i + 1, which may equal n; without this test memchr would be asked to search from
  // the end of the data.
  if (i >= n) return n;
  const void* z = memchr(p + i, 0, n - i);
  return z ? static_cast<unsigned>(static_cast<const unsigned char*>(z) - p) : n;
}

}  // namespace nalunitframing_detail

// ---- NalUnit ------------------------------------------------------------------

bool NalUnit::decode(BitDecoder& r) {
  // Tested before any bit is read, so a reader that is too short keeps its position.
  if (!r.hasAvailableBytes(getNalHeaderSize())) return false;
  if (!decodePrefix(r)) return false;
  r.decode(1);
  r.decode(2);
  type = static_cast<NalUnitType>(r.decode(5));
  return true;
}

bool NalUnit::encode(BitEncoder& w) {
  if (!encodePrefix(w)) return false;
  w.encode(1, 0);
  w.encode(2, nalunitframing_detail::isReferenceType(type) ? 1 : 0);
  w.encode(5, type);
  return true;
}

bool NalUnit::isValidType(NalUnitType t) { return (t >= 1 && t <= 15) || t == 19 || t == 20; }

char const* NalUnit::toString(NalUnitType t) { return t < 32 ? nalunitframing_detail::kTypeNames[t] : "?"; }

bool NalUnitPart10::decodePrefix(BitDecoder& r) {
  unsigned b0 = r.decode(8), b1 = r.decode(8), last = r.decode(8);
  // A zero third byte can only belong to the four-byte form, so one more byte is read: 00 00 00 01
  // gives Length4, 00 00 01 gives Length3.
  if (last == 0) {
    startCodeLength = Length4;
    last = r.decode(8);
  } else {
    startCodeLength = Length3;
  }
  return b0 == 0 && b1 == 0 && last == 1;
}

bool NalUnitPart10::encodePrefix(BitEncoder& w) {
  w.encode(8, 0);
  w.encode(8, 0);
  if (getPrefixSize() == 4) w.encode(8, 0);
  w.encode(8, 1);
  return true;
}

bool NalUnitPart15::decodePrefix(BitDecoder& r) {
  payloadSize = r.decode(lengthSize * 8);
  return true;
}

bool NalUnitPart15::encodePrefix(BitEncoder& w) {
  // The sum is formed in 64 bits so that a payload of 0xFFFFFFFF cannot wrap to 0. With a one-byte
  // field, payload 254 is written as 255, while 255 needs 256 and is refused.
  unsigned long long value = static_cast<unsigned long long>(payloadSize) + 1;
  unsigned long long limit = lengthSize == Length4 ? 0xFFFFFFFFull : lengthSize == Length2 ? 0xFFFFull
                             : lengthSize == Length1 ? 0xFFull : 0;
  if (value > limit) return false;
  w.encode(lengthSize * 8, static_cast<unsigned>(value));
  return true;
}

// ---- NalUnitEncoder -------------------------------------------------------------

NalUnitEncoder::NalUnitEncoder(unsigned char* buffer, unsigned size, EncodeMode m,
                               NalUnitPart15::NalUnitLength len, NalUnitPart10::NalUnitLength startCode)
    : BitEncoder(buffer, size), mode(m), lengthSize(len), startCodeLength(startCode) {}

NalUnitEncoder::NalUnitEncoder(unsigned char* buffer, unsigned size)
    : BitEncoder(buffer, size), mode(EncodeNone), lengthSize(static_cast<NalUnitPart15::NalUnitLength>(0)),
      startCodeLength(static_cast<NalUnitPart10::NalUnitLength>(0)) {}

unsigned NalUnitEncoder::getPrefixSize() const {
  if (mode == EncodePart15) return lengthSize;
  if (mode == EncodePart10) return startCodeLength;
  return 0;
}

bool NalUnitEncoder::addRbsp(RbspEncoder& rbsp) {
  // Must come first: the checks and sizes below rely on the finished RBSP.
  if (!rbsp.cauterize()) return false;
  if (spaceAvailable() < rbsp.nOccupied() || !rbsp.isByteAligned() || !isByteAligned()) return false;
  flush();
  unsigned start = getOffset();
  NalUnitPart10 part10(rbsp.getType(), startCodeLength);
  NalUnitPart15 part15(rbsp.getType(), rbsp.nOccupied(), lengthSize);
  NalUnit* unit;
  if (mode == EncodePart10)
    unit = &part10;
  else if (mode == EncodePart15)
    unit = &part15;
  else
    return false;
  // Room for prefix and header byte is skipped now and filled once the escaped size is known.
  unsigned header = unit->getNalHeaderSize();
  if (spaceAvailable() < header || !seekForward(header)) return false;
  unsigned escaped = 0;
  if (!InsertEmulationPreventionBytes(rbsp.getBufferStart(), rbsp.nOccupied(), ptrBegin(),
                                      spaceAvailable() - header, &escaped))
    return false;
  // Back to the reserved bytes; the escaped payload already stands behind them.
  if (!seekToPos(start)) return false;
  unit->setPayloadSize(escaped);
  if (!unit->encode(*this)) return false;
  flush();
  return addOccupied(escaped) && seekForward(escaped);
}

bool NalUnitEncoder::RemoveEmulationPreventionBytes(unsigned char* src, unsigned srcLen, unsigned char* dst,
                                                    unsigned* dstLen) {
  using nalunitframing_detail::nextZero;
  // Removal never lengthens the data, so this one size test covers every copy below. The copies
  // use memcpy, so src and dst must not overlap.
  if (!src || !dst || !dstLen || *dstLen < srcLen) return false;
  unsigned out = 0, runStart = 0, zeros = 0, i = 0;
  while (i < srcLen) {
    unsigned char c = src[i];
    if (c == 0) {
      ++zeros;
      ++i;
    } else if (c == 3 && zeros == 2) {
      // Copies the run up to the 03 and restarts behind it: 00 00 03 01 becomes 00 00 01.
      memcpy(dst + out, src + runStart, i - runStart);
      out += i - runStart;
      runStart = ++i;
      zeros = 0;
    } else {
      zeros = 0;
      i = nextZero(src, i + 1, srcLen);
    }
  }
  memcpy(dst + out, src + runStart, srcLen - runStart);
  *dstLen = out + (srcLen - runStart);
  return true;
}

bool NalUnitEncoder::InsertEmulationPreventionBytes(const unsigned char* src, unsigned srcLen, unsigned char* dst,
                                                    unsigned dstLen, unsigned* outLen) {
  using nalunitframing_detail::nextZero;
  if (!src || !dst || !outLen || dstLen < srcLen) return false;
  unsigned out = 0, runStart = 0, zeros = 0, i = 0;
  while (i < srcLen) {
    unsigned char c = src[i];
    // The 03 goes in before the current byte, which then opens the next run.
    if (zeros == 2) {
      if (c <= 3) {
        unsigned run = i - runStart;
        if (dstLen - out < run + 1) return false;
        memcpy(dst + out, src + runStart, run);
        out += run;
        dst[out++] = 3;
        runStart = i;
      }
      // A zero after the inserted 03 counts as the first of a new pair: 00 00 00 00 becomes 00 00
      // 03 00 00.
      zeros = c == 0 ? 1 : 0;
      ++i;
    } else if (c == 0) {
      ++zeros;
      ++i;
    } else {
      zeros = 0;
      i = nextZero(src, i + 1, srcLen);
    }
  }
  // The remaining run is copied unchanged, so two zeros at the very end get no 03 after them.
  unsigned run = srcLen - runStart;
  if (dstLen - out < run) return false;
  memcpy(dst + out, src + runStart, run);
  *outLen = out + run;
  return true;
}
