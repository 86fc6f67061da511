// Syntax elements of the AVC access-unit editor (ISO/IEC 14496-10 clauses
// 7.2 and 9.1), in global scope.
//
// The editor decodes whole parameter sets and SEI messages from a BitDecoder
// and writes them back through a BitEncoder, so each element knows its
// coding, its value type and its default, and can tell how many bits it
// takes when written:
//
//   SyntaxElem<N>         a fixed-width field of N bits (no value of its own)
//   SyntaxElem_ue         the Exp-Golomb coder and the length of the last code
//   DataElem<N, T, D>     u(N) stored as T, default D
//   DataElem_ue<T, D>     ue(v) stored as T
//   DataElem_se<T, D>     se(v) stored as T
//   assign(dst, src)      the conversion every decode ends and every encode
//                         starts with
//
// The indexing parser has a family of the same names in namespace AvcParse
// (codecs/avc/avcelems.h); the two never mix. Calls of assign are written
// ::assign so that argument-dependent lookup cannot bring in the other one.
//
// An Exp-Golomb code with more than 8 x sizeof(T) - 2 leading zero bits is
// refused: one warning, the element takes its default and the reader stays
// directly after the zeros it read. Nothing else fails at element level.
#pragma once

#include <cstdint>
#include <type_traits>

#include "codecs/avc/avcenums.h"
#include "streams/bitcoder.h"

// dst becomes src converted to dst's type: narrowing keeps the low bits, a
// bool destination becomes whether src is non-zero, a bool source gives 0 or 1.
template <class T, class U> inline void assign(T& dst, U const& src) {
  if constexpr (std::is_same_v<T, bool>)
    dst = src != 0;
  else
    dst = static_cast<T>(src);
}

namespace avcsyntax_detail {
// "AVC parsing error @%llu: parsed %u bits, truncated to %u\n".
void golombRejected(BitDecoder& r, unsigned zeros, unsigned limit);
// Appends n zero bits (any n).
void encodeZeros(BitEncoder& w, unsigned n);
}  // namespace avcsyntax_detail

template <unsigned N> class SyntaxElem {
  static_assert(N >= 1 && N <= 32, "a fixed-width element has 1 to 32 bits");

public:
  static constexpr unsigned nBits() { return N; }
};

class SyntaxElem_ue {
public:
  SyntaxElem_ue() : codedBits(0) {}

  static uint32_t pow2(unsigned n) { return 1u << (n % 32); }

  // The length of the ue(v) code of v: 2k + 1 for k the index of the
  // highest set bit of v + 1.
  template <class T> static uint32_t calcCodedBits(T const& v) {
    return 2 * highBit(static_cast<uint64_t>(toCodeNumber(v)) + 1) + 1;
  }

  // One ue(v) code as T, or fallback when the code has too many leading
  // zeros.
  template <class R, class T> T parseGolomb(R& r, T const& fallback) {
    constexpr unsigned limit = 8 * sizeof(T) - 2;
    codedBits = 0;
    while (codedBits <= limit && r.decode(1) == 0) ++codedBits;
    unsigned z = codedBits;
    if (z > limit) {
      avcsyntax_detail::golombRejected(r, z, limit);
      return fallback;
    }
    uint32_t bits = z ? r.decode(z) : 0;
    codedBits = 2 * z + 1;
    T out;
    ::assign(out, pow2(z) + bits - 1);
    return out;
  }

  // Appends the ue(v) code of v.
  template <class W, class T> void encodeGolomb(W& w, T const& v) {
    uint64_t code = static_cast<uint64_t>(toCodeNumber(v)) + 1;
    unsigned k = highBit(code);
    codedBits = 2 * k + 1;
    avcsyntax_detail::encodeZeros(w, k);
    // The k + 1 bits of the code, at most 33, high part first.
    if (k == 32) {
      w.encode(1, 1);
      w.encode(32, static_cast<uint32_t>(code));
    } else {
      w.encode(k + 1, static_cast<uint32_t>(code));
    }
  }

  // The length of the last code read or written (the zeros counted after
  // a refused code); 0 before any.
  uint32_t getCodedBits() const { return codedBits; }

protected:
  template <class T> static uint32_t toCodeNumber(T const& v) {
    uint32_t n;
    ::assign(n, v);
    return n;
  }
  static unsigned highBit(uint64_t v) { return 63 - __builtin_clzll(v); }

  uint32_t codedBits;
};

template <unsigned N, class T, T D> class DataElem : public SyntaxElem<N>, public ElemValue<T, D> {
public:
  DataElem(T v = D) : ElemValue<T, D>(v) {}

  void decode(BitDecoder& r) {
    ::assign(this->value, r.decode(N));
    this->assigned = true;
  }
  void encode(BitEncoder& w) const {
    uint32_t v;
    ::assign(v, this->value);
    w.encode(N, v);
  }
  using SyntaxElem<N>::nBits;
};

template <class T, T D> class DataElem_ue : public SyntaxElem_ue, public ElemValue<T, D> {
public:
  DataElem_ue(T v = D) : ElemValue<T, D>(v) {}

  void decode(BitDecoder& r) {
    ::assign(this->value, parseGolomb<BitDecoder, T>(r, D));
    this->assigned = true;
  }
  void encode(BitEncoder& w) { encodeGolomb<BitEncoder, T>(w, this->value); }
  uint32_t nBits() const { return calcCodedBits<T>(this->value); }
};

template <class T, T D> class DataElem_se : public SyntaxElem_ue, public ElemValue<T, D> {
public:
  DataElem_se(T v = D) : ElemValue<T, D>(v) {}

  // The code number of the value: 2v - 1 above 0, -2v otherwise.
  uint32_t getUsFromSigned() const {
    int64_t v = static_cast<int32_t>(this->value);
    return static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v);
  }
  // Code numbers 0, 1, 2, 3, 4 give 0, +1, -1, +2, -2; a refused code 0.
  void decode(BitDecoder& r) {
    uint32_t c;
    ::assign(c, parseGolomb<BitDecoder, T>(r, T(0)));
    uint32_t magnitude = static_cast<uint32_t>((static_cast<uint64_t>(c) + 1) / 2);
    int32_t v = (c & 1) ? static_cast<int32_t>(magnitude) : -static_cast<int32_t>(magnitude);
    ::assign(this->value, v);
    this->assigned = true;
  }
  void encode(BitEncoder& w) { encodeGolomb<BitEncoder, uint32_t>(w, getUsFromSigned()); }
  uint32_t nBits() const { return calcCodedBits<uint32_t>(getUsFromSigned()); }
};
