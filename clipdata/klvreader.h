// A small KLV codec over one frame of a data track read with its keys and
// lengths: BER lengths (short and long form) and a reader that recognises
// the element key of SMPTE 436M data, reads an item's key and length,
// steps from item to item, rewrites lengths in the 4-byte form and writes
// fill items. It works on a flat byte array of its own and never reads
// outside it.
#pragma once

#include <cstdint>

#include "codecs/common/bytebuffer.h"
#include "foundation/opresult.h"

// A length and the bytes of its encoded field: the value in the low 60
// bits, the field's size in the top 4 (0 while none is chosen).
class BER {
public:
  // A requested minimum field size.
  enum EncodeSize : unsigned { natural = 0, fourBytes = 4 };
  // The longest field read: a first byte and 7 value bytes. Longer fields
  // (or values of 8 bytes and more) are refused.
  static constexpr unsigned kMaxFieldSize = 8;

  BER() = default;
  explicit BER(unsigned long long value) : BER(value, natural) {}
  BER(unsigned long long value, EncodeSize n) { set(value, getEncodeSize(value, n)); }
  static BER fourByte(unsigned long long value) { return BER(value, fourBytes); }

  // 1 below 128, else 1 and the bytes the value needs.
  static unsigned calcEncodeSize(unsigned long long value);
  static unsigned getEncodeSize(unsigned long long value, EncodeSize n);

  unsigned long long get() const { return word_ & kValueMask; }
  unsigned getEncodeSize() const { return static_cast<unsigned>(word_ >> 60); }

  // Writes the field (getEncodeSize() bytes) and returns the byte behind.
  unsigned char* encode(unsigned char* out) const;
  // Reads a field from at most avail bytes; null (and the length as it
  // was) when the field does not fit or is longer than kMaxFieldSize.
  unsigned char const* decode(unsigned char const* in, unsigned avail);
  // Only the field's size from its first byte; the value stays.
  unsigned char const* decodeNbytes(unsigned char const* in);

private:
  static constexpr unsigned long long kValueMask = (1ull << 60) - 1;
  void set(unsigned long long value, unsigned size) {
    word_ = (value & kValueMask) | static_cast<unsigned long long>(size & 15) << 60;
  }
  unsigned long long word_ = 0;
};

class KlReader : public ByteBuffer {
public:
  static constexpr unsigned kKeySize = 16;
  static unsigned char const fillerUL[kKeySize];

  KlReader(unsigned char* data, unsigned size) : ByteBuffer(data, size, ByteBuffer::BufferEmpty) {}
  virtual ~KlReader() {}

  // The buffer starts with a SMPTE label (06 0E 2B 34).
  bool isValidK() const;
  // Steps over a key.
  OpResult readK();
  // Reads the key and length at the position without moving; the whole
  // item must lie in the bytes from the position on.
  OpResult readKL();
  // The value length, or the whole item's, of the item last read.
  OpResult readV(unsigned& n) const;
  OpResult readKLV(unsigned& n) const;
  // Steps over the item last read.
  OpResult parseNext();
  // The item last read fits in the bytes from the position on.
  bool berLengthOk() const;

  unsigned getBerLength() const { return ber_.getEncodeSize(); }
  unsigned getKlLength() const { return kKeySize + getBerLength(); }
  unsigned long long getValueLength() const { return ber_.get(); }
  unsigned long long getKlvLength() const { return getKlLength() + getValueLength(); }

  // Writes a length at the position (4 bytes, or its natural size) and
  // steps over it; its size, or 0 with nothing written when it does not
  // fit.
  unsigned writeBerLength(unsigned long long value, bool fourByte);
  // A fill item of exactly n bytes (key, 4-byte length, zeros); n is at
  // least 20. Nothing is written when it does not fit.
  OpResult writeFill(unsigned n);

private:
  BER ber_;
};

// The reader of a 436M data element.
class S436m_KlReader : public KlReader {
public:
  S436m_KlReader(unsigned char* data, unsigned size) : KlReader(data, size) {}
  // A SMPTE label whose bytes 12 to 15 are 17 01 (01 or 02) 01: a data
  // item, one element, VBI line or ANC packet data, element number 1.
  bool isValid436() const;
};
