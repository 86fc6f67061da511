/*
 * Encodes and decodes BER length fields, and checks, walks and writes key-length-value items at
 * the position of a byte buffer. readKL stores an item's length in ber_ without moving; readV,
 * readKLV, berLengthOk and parseNext all answer from that stored length, so readKL has to come
 * before them for each item. The writing methods test for room first, then put their bytes at the
 * position and step over them.
 */
#include "clipdata/klvreader.h"

#include <cstring>

#include "clipdata/clipdatatypes.h"

unsigned char const KlReader::fillerUL[KlReader::kKeySize] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02,
                                                              0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};

namespace {

constexpr unsigned char kSmpteLabel[4] = {0x06, 0x0E, 0x2B, 0x34};

OpResult klvFail(char const* function, unsigned line) { return clipDataFail(clipDataInternalError, function, line); }

}  // namespace

unsigned BER::calcEncodeSize(unsigned long long value) {
  if (value < 128) return 1;
  unsigned bytes = 0;
  for (unsigned long long v = value; v; v >>= 8) ++bytes;
  return 1 + bytes;
}

unsigned BER::getEncodeSize(unsigned long long value, EncodeSize n) {
  unsigned const size = calcEncodeSize(value);
  // n is only a floor: with fourBytes the length 5 takes 4 bytes, but 0x1000000 needs 4 value
  // bytes and so takes 5.
  return size > n ? size : n;
}

unsigned char* BER::encode(unsigned char* out) const {
  unsigned const size = getEncodeSize();
  unsigned long long const value = get();
  if (size <= 1) {
    *out++ = static_cast<unsigned char>(value & 0x7F);
    return out;
  }
  *out++ = static_cast<unsigned char>(0x80 | (size - 1));
  // Most significant byte first: 300 in a 4-byte field becomes 83 00 01 2C. The test on i keeps
  // the shift below 64 bits when the field is wider than the value.
  for (unsigned i = size - 1; i-- > 0;) *out++ = static_cast<unsigned char>(i < 8 ? value >> (8 * i) : 0);
  return out;
}

unsigned char const* BER::decode(unsigned char const* in, unsigned avail) {
  if (!in || avail == 0) return nullptr;
  if (!(in[0] & 0x80)) {
    set(in[0], 1);
    return in + 1;
  }
  unsigned const bytes = in[0] & 0x7F;
  // At most 7 value bytes, 56 bits, get through, so the value fits the 60 bits that set keeps.
  if (bytes + 1 > kMaxFieldSize || bytes + 1 > avail) return nullptr;
  unsigned long long value = 0;
  for (unsigned i = 0; i < bytes; ++i) value = value << 8 | in[1 + i];
  set(value, bytes + 1);
  return in + 1 + bytes;
}

unsigned char const* BER::decodeNbytes(unsigned char const* in) {
  if (!in) return nullptr;
  set(get(), in[0] & 0x80 ? (in[0] & 0x7F) + 1 : 1);
  return in + 1;
}

bool KlReader::isValidK() const {
  return getBufferStart() && getBufferSize() >= kKeySize && memcmp(getBufferStart(), kSmpteLabel, 4) == 0;
}

bool S436m_KlReader::isValid436() const {
  if (!isValidK()) return false;
  unsigned char const* k = getBufferStart();
  return k[12] == 0x17 && k[13] == 0x01 && (k[14] == 0x01 || k[14] == 0x02) && k[15] == 0x01;
}

OpResult KlReader::readK() {
  if (!getBufferStart() || spaceAvailable() < kKeySize) return klvFail("readK", __LINE__);
  seekForward(kKeySize);
  return OpResult();
}

OpResult KlReader::readKL() {
  if (!getBufferStart() || spaceAvailable() < kKeySize + 1) return klvFail("readKL", __LINE__);
  // Decoding goes into a local, so that a refused item leaves the length of the last good one in
  // ber_.
  BER ber;
  if (!ber.decode(ptrBegin() + kKeySize, spaceAvailable() - kKeySize)) return klvFail("readKL", __LINE__);
  // The whole item must lie in the bytes left, not only in the buffer.
  if (kKeySize + ber.getEncodeSize() + ber.get() > spaceAvailable()) return klvFail("readKL", __LINE__);
  ber_ = ber;
  return OpResult();
}

OpResult KlReader::readV(unsigned& n) const {
  if (getValueLength() > 0xFFFFFFFFull) return klvFail("readV", __LINE__);
  n = static_cast<unsigned>(getValueLength());
  return OpResult();
}

OpResult KlReader::readKLV(unsigned& n) const {
  if (getKlvLength() > 0xFFFFFFFFull) return klvFail("readKLV", __LINE__);
  n = static_cast<unsigned>(getKlvLength());
  return OpResult();
}

OpResult KlReader::parseNext() {
  unsigned n = 0;
  OpResult r = readKLV(n);
  if (!r) return r;
  // ber_ is not cleared, so a second call without a new readKL steps by the same length again.
  if (!seekForward(n)) return klvFail("parseNext", __LINE__);
  return OpResult();
}

bool KlReader::berLengthOk() const { return getKlvLength() <= spaceAvailable(); }

unsigned KlReader::writeBerLength(unsigned long long value, bool fourByte) {
  BER const ber(value, fourByte ? BER::fourBytes : BER::natural);
  unsigned const size = ber.getEncodeSize();
  if (!getBufferStart() || spaceAvailable() < size) return 0;
  ber.encode(ptrBegin());
  seekForward(size);
  return size;
}

// For n = 30 this gives the 16 key bytes, 83 00 00 0A and 10 zeros.
OpResult KlReader::writeFill(unsigned n) {
  // The item is a key, a 4-byte length and the zeros: below 20 bytes, or
  // with a value too long for 4 length bytes, it cannot be made.
  if (!getBufferStart() || n < kKeySize + 4 || BER::getEncodeSize(n - kKeySize - 4, BER::fourBytes) != 4)
    return klvFail("writeFill", __LINE__);
  if (spaceAvailable() < n)
    return clipDataFail(clipDataInternalError, "writeFill", __LINE__, "buffer space %ub < pad size %ub\n",
                        spaceAvailable(), n);
  memcpy(ptrBegin(), fillerUL, kKeySize);
  seekForward(kKeySize);
  // The result needs no test, as room for all n bytes was checked above.
  writeBerLength(n - kKeySize - 4, true);
  memset(ptrBegin(), 0, n - kKeySize - 4);
  seekForward(n - kKeySize - 4);
  return OpResult();
}
