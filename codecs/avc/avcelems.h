// Syntax elements of the AVC indexing parser.
//
// AvcParse reads NAL unit headers, parameter sets and the leading fields of
// slice headers through a DynamicBcp; it never writes. Each syntax element
// is a small value type held by value in its record:
//
//   SyntaxElem<N>              N bits read and dropped (decode returns them)
//   SyntaxElem_ue              the coded length of an Exp-Golomb element
//   DataElem<N, T, D>          N bits stored as T (default D)
//   DataElem_uv<MIN, MAX, T, D> a width given at decode time, clamped
//   DataElem_ue<T, D>          ue(v) stored as T
//   DataElem_se<T, D>          se(v) stored as T (low bits of the signed value)
//   DataElemX_ue<T, D>         ue(v) read and dropped (decode returns it)
//
// The Exp-Golomb reader accepts at most 8 x sizeof(T) - 2 leading zeros (6,
// 14 or 30). A longer run is a malformed code: it is logged once, the parser
// is drained (every unparsed byte discarded) and the element keeps its
// default; every later read of the same structure then meets zero bits.
// Elements never report failure to their caller: a field left at its
// default is the sign.
//
// Records that can print themselves trace through traceHeader() when the
// debug variable "avcHdrFields" is on.
#pragma once

#include <cstdint>
#include <type_traits>

#include "codecs/avc/avcenums.h"
#include "foundation/autoptr.h"
#include "foundation/debugger.h"
#include "streams/dynamicbcp.h"

// Header trace switch ("avcHdrFields", default 0).
extern DebuggerOn avcHdrFields;

namespace AvcParse {

// The conversion every decode ends with; a bool becomes whether the source
// is non-zero. Called qualified: the editor's element family has a global
// assign of its own, which argument-dependent lookup would otherwise find
// for the global enumerations.
template <class T, class U> inline void assign(T& dst, U const& src) {
  if constexpr (std::is_same_v<T, bool>)
    dst = src != 0;
  else
    dst = static_cast<T>(src);
}

// Logs one header record's text as "%7llu: %s\n" at the stream offset where
// the record started.
void traceHeader(unsigned long long offset, AutoPtr<char> const& text);

// Logs a rejected Exp-Golomb code that started z bits back and drains the
// parser.
void golombRejected(BitChunkParser& bcp, unsigned z, unsigned cap);

template <unsigned N> class SyntaxElem {
  static_assert(N >= 1 && N <= 32, "a fixed-width element has 1 to 32 bits");

public:
  unsigned decode(DynamicBcp& bcp) { return bcp.decode(N); }
};

class SyntaxElem_ue {
public:
  SyntaxElem_ue() : codedLength(0) {}

  // The code number as T, or err for a code with too many leading zeros.
  template <class P, class T> T parseGolomb(P& bcp, T const& err);
  static uint32_t pow2(unsigned n) { return 1u << (n % 32); }

  // 2z+1 after a code with z leading zeros; the zeros read after a rejected
  // code; 0 before any read.
  unsigned getCodedLength() const { return codedLength; }
  void reset() { codedLength = 0; }

protected:
  uint32_t codedLength;
};

template <class P, class T> T SyntaxElem_ue::parseGolomb(P& bcp, T const& err) {
  constexpr unsigned cap = 8 * sizeof(T) - 2;
  // The leading zeros, counted within the cap + 1 bits ahead: the same bits
  // a bit-by-bit count would consume.
  unsigned window = bcp.nextBits(cap + 1);
  if (window == 0) {
    bcp.decode(cap + 1);
    codedLength = cap + 1;
    golombRejected(bcp, cap + 1, cap);
    return err;
  }
  unsigned z = cap - static_cast<unsigned>(31 - __builtin_clz(window));
  bcp.decode(z + 1);
  uint32_t bits = z ? bcp.decode(z) : 0;
  codedLength = 2 * z + 1;
  return static_cast<T>(pow2(z) + bits - 1);
}

// A dropped field's value is not kept.
template <class T> class ElemValueX {};

template <unsigned N, class T, T D> class DataElem : public SyntaxElem<N>, public ElemValue<T, D> {
public:
  DataElem(T v = D) : ElemValue<T, D>(v) {}
  void decode(DynamicBcp& bcp) {
    AvcParse::assign(this->value, SyntaxElem<N>::decode(bcp));
    this->assigned = true;
  }
};

template <unsigned MIN, unsigned MAX, class T, T D>
class DataElem_uv : public SyntaxElem<MAX>, public ElemValue<T, D> {
  static_assert(MIN >= 1 && MIN <= MAX, "width range");

public:
  DataElem_uv(T v = D) : ElemValue<T, D>(v) {}
  // nBits is raised to MIN or lowered to MAX.
  void decode(DynamicBcp& bcp, unsigned nBits) {
    unsigned n = nBits < MIN ? MIN : nBits > MAX ? MAX : nBits;
    AvcParse::assign(this->value, bcp.decode(n));
    this->assigned = true;
  }
};

template <class T, T D> class DataElem_ue : public SyntaxElem_ue, public ElemValue<T, D> {
public:
  DataElem_ue(T v = D) : ElemValue<T, D>(v) {}
  void decode(DynamicBcp& bcp) {
    AvcParse::assign(this->value, parseGolomb<DynamicBcp, T>(bcp, D));
    this->assigned = true;
  }
  void reset() {
    SyntaxElem_ue::reset();
    ElemValue<T, D>::reset();
  }
};

template <class T, T D> class DataElem_se : public SyntaxElem_ue, public ElemValue<T, D> {
public:
  DataElem_se(T v = D) : ElemValue<T, D>(v) {}
  // Code numbers 0, 1, 2, 3, 4 give 0, +1, -1, +2, -2. A rejected code
  // stores 0 (the error value D is 0 or -1, and both map to 0).
  void decode(DynamicBcp& bcp) {
    int32_t k = static_cast<int32_t>(parseGolomb<DynamicBcp, T>(bcp, D));
    uint32_t magnitude = (static_cast<uint32_t>(k) + 1u) / 2u;
    int32_t v = (k & 1) ? static_cast<int32_t>(magnitude) : -static_cast<int32_t>(magnitude);
    AvcParse::assign(this->value, v);
    this->assigned = true;
  }
  void reset() {
    SyntaxElem_ue::reset();
    ElemValue<T, D>::reset();
  }
};

template <class T, T D> class DataElemX_ue : public SyntaxElem_ue, public ElemValueX<T> {
public:
  T decode(DynamicBcp& bcp) { return parseGolomb<DynamicBcp, T>(bcp, D); }
};

// rbsp_trailing_bits(): a 1 bit, then zero bits to the byte boundary. A
// mismatch is logged; the caller is not told.
struct Rbsp_trailing_bits {
  void decode(DynamicBcp& bcp);
};

}  // namespace AvcParse
