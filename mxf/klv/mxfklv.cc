// KLV headers of nodes, platform records, and the byte store of items
// carried through unchanged.
#include "mxf/klv/mxfklv.h"

#include <cstring>
#include <string>

#include "foundation/formatstr.h"

// ---- KLV header ----

MxfKlv::MxfKlv() : ber_(0, 1) {}

MxfKlv::MxfKlv(KnownLabel label, unsigned long long length) : pair_(label), ber_(BER::fourByte(length)) {}

MxfKlv& MxfKlv::operator=(MxfKlv const& o) {
  if (this == &o) return *this;
  pair_ = o.pair_;
  ber_ = o.ber_;
  return *this;
}

// The dictionary is set up before the key is looked up in it. Both failure paths leave a length of
// 0, so getValueLength() does not go on reporting the previous item.
bool MxfKlv::decode(KlvBuffer& b) {
  MxfDataInit::ensureInit();
  if (!pair_.decode(b, 16)) {
    ber_ = BER(0, 1);
    return false;
  }
  if (!ber_.decode(b)) {
    // Back to the key, so that whoever skips the item counts from its start.
    b.seekBackward(16);
    ber_ = BER(0, 1);
    return false;
  }
  return true;
}

bool MxfKlv::encode(KlvBuffer& b) const {
  // Room is checked for key and length together, so a key is not written when its length would not
  // fit behind it.
  if (b.nUnoccupied() < getPart1Size()) return b.append(nullptr, getPart1Size());
  return pair_.encode(b) && ber_.encode(b);
}

bool MxfKlv::setEncodeSize(unsigned long long size) {
  // A length that is not encoded makes part 1 count as 0, so the whole size is value length.
  if (!ber_.isEncoded()) {
    ber_.setNoEncode(size);
    return true;
  }
  // The test for a too small size comes first because the unsigned subtraction would wrap. With w
  // = 1 a size of 144 gives the value length 127, which one byte holds; 145 gives 128, which needs
  // two, and is refused.
  unsigned w = ber_.getEncodeSize();
  // The length field carries the value length, not the item's size.
  if (size < 16ull + w || BER::calcEncodeSize(size - 16 - w) > w) return false;
  ber_ = BER(size - 16 - w, w);
  return true;
}

// ---- preserved bytes ----

MxfPreserved::MxfPreserved(unsigned size) {
  if (size == 0) return;
  bytes_ = new unsigned char[size];
  capacity_ = size_ = size;
}

void MxfPreserved::set(unsigned char const* src, unsigned n) {
  if (n > capacity_) {
    bytes_ = new unsigned char[n];
    capacity_ = n;
  }
  // memcpy must not get a null pointer even for a count of 0, and src or the array may be null
  // then.
  if (n) memcpy(bytes_.get(), src, n);
  size_ = n;
}

bool MxfPreserved::decode(KlvBuffer& b, unsigned n) {
  if (n == 0) {
    size_ = 0;
    return true;
  }
  // Tested before set(), so a failure leaves the old bytes and size as they were.
  if (!b.holds(n)) return false;
  set(b.ptrBegin(), n);
  b.removeInput(n);
  return true;
}

bool MxfPreserved::encode(KlvBuffer& b) const { return size_ == 0 || b.append(bytes_.get(), size_); }

AutoPtr<char> MxfPreserved::toString(unsigned max) const {
  FormatStr s("%db:0x", static_cast<int>(size_));
  // No zero padding: the bytes 0A 10 give "2b:0xa.10", and with max = 1 "2b:0xa", since the count
  // is that of the whole store.
  for (unsigned i = 0; i < size_ && i < max; ++i) s.format(i ? ".%x" : "%x", bytes_[i]);
  return s.releaseString();
}

namespace mxfklv_detail {

bool isTextByte(unsigned char c) { return c >= 9 && c <= 127; }

// Big-endian numbers of 2 and 4 bytes.
unsigned be16(unsigned char const* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }
unsigned be32(unsigned char const* p) { return be16(p) << 16 | be16(p + 2); }

// One group of at most 16 bytes at offset 'at' as its five rows.
void appendGroup(FormatStr& s, unsigned char const* p, unsigned n, unsigned at, bool first) {
  // A byte takes four columns, a 16-bit number eight and a 32-bit number sixteen, so each value
  // ends under its last byte. Bytes left over at the end get no number: 7 bytes give three i16 and
  // one i32.
  s.format("%4d:", static_cast<int>(at));
  for (unsigned i = 0; i < n; ++i) s.format("   %c", p[i] < 32 || p[i] > 127 ? '.' : p[i]);
  s.cat(first ? " (txt)\n     " : "\n     ");
  for (unsigned i = 0; i < n; ++i) s.format("  %02x", p[i]);
  s.cat(first ? " (hex)\n     " : "\n     ");
  for (unsigned i = 0; i < n; ++i) s.format("%4d", static_cast<int>(static_cast<signed char>(p[i])));
  s.cat(first ? " (i8)\n     " : "\n     ");
  for (unsigned i = 0; i + 1 < n; i += 2) s.format("%8d", static_cast<int>(static_cast<int16_t>(be16(p + i))));
  s.cat(first ? " (i16)\n     " : "\n     ");
  for (unsigned i = 0; i + 3 < n; i += 4) s.format("%16d", static_cast<int>(be32(p + i)));
  if (first) s.cat(" (i32)");
}

}  // namespace mxfklv_detail

AutoPtr<char> MxfPreserved::toString() const {
  unsigned char const* p = bytes_.get();
  unsigned n = size_;
  unsigned textLen = n;
  // One closing NUL is dropped; a NUL elsewhere fails isTextByte(). An empty store or a single
  // zero byte therefore counts as text and shows as "".
  if (n && p[n - 1] == 0) textLen = n - 1;
  bool text = true;
  for (unsigned i = 0; i < textLen && text; ++i) text = mxfklv_detail::isTextByte(p[i]);
  if (text) {
    // Quoted, as a string value shows itself (at most the 24-bit length
    // such a value keeps).
    unsigned const shown = textLen < 0xFFFFFFu ? textLen : 0xFFFFFFu;
    return FormatStr("\"%.*s\"", static_cast<int>(shown), p ? reinterpret_cast<char const*>(p) : "").releaseString();
  }
  if (n > 4) {
    FormatStr s("\n");
    unsigned shown = n < 64 ? n : 64;
    for (unsigned at = 0; at < shown; at += 16) {
      if (at) s.cat("\n");
      mxfklv_detail::appendGroup(s, p + at, shown - at < 16 ? shown - at : 16, at, at == 0);
    }
    return s.releaseString();
  }
  // n is 1 to 4 here, as 0 went out as text above.
  switch (n) {
  case 1: return FormatStr("%d(0x%x)", p[0], p[0]).releaseString();
  case 2: return FormatStr("%d(0x%x %x)", mxfklv_detail::be16(p), p[0], p[1]).releaseString();
  case 3: return FormatStr("0x%x %x %x", p[0], p[1], p[2]).releaseString();
  default:
    return FormatStr("%d(%d %d)(0x%x %x %x %x)", static_cast<int>(mxfklv_detail::be32(p)), mxfklv_detail::be16(p),
                     mxfklv_detail::be16(p + 2), p[0], p[1], p[2], p[3])
        .releaseString();
  }
}
