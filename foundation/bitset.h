// Bit sets and small integer helpers.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <vector>

// A set of bits, sized at construction and resizable. Bits beyond size()
// read as clear and are ignored when set or cleared.
class Bitset {
public:
  Bitset() = default;
  // bits bits (none when negative), every one set to value.
  Bitset(int bits, bool value);

  unsigned size() const { return size_; }
  // Keeps the existing bits; new bits are clear.
  void resize(unsigned bits);

  bool get(unsigned i) const { return i < size_ && ((words_[i >> 5] >> (i & 31)) & 1u); }
  void set(unsigned i) { if (i < size_) words_[i >> 5] |= 1u << (i & 31); }
  void clear(unsigned i) { if (i < size_) words_[i >> 5] &= ~(1u << (i & 31)); }
  // Sets the bit numbered by the code of each character (null: nothing).
  void set(char const* chars);
  void setAll(bool value);
  void clearAll() { setAll(false); }
  // ORs the bits the two sets have in common into this one.
  Bitset& operator|=(Bitset const& other);

  // The lowest clear bit, searched 32 bits at a time; size() when all are set.
  unsigned findFirstClear() const;

  // 0-based index of the highest set bit; -1 for 0. Any integer type (taken
  // as its unsigned bit pattern): 0 for 1, 8 for 448.
  template <std::integral T> static int findLastSet(T v) {
    auto u = static_cast<unsigned long long>(static_cast<std::make_unsigned_t<T>>(v));
    return u ? 63 - __builtin_clzll(u) : -1;
  }
  // 0-based index of the lowest set bit of a 32-bit word; -1 for 0.
  static int findFirstSet(unsigned v) { return v ? __builtin_ctz(v) : -1; }
  // The number of set bits, by the byte table of getBitCounts().
  static unsigned countOneBits(unsigned v);
  // 256 entries: the number of set bits of each byte value.
  static unsigned char const* getBitCounts();

private:
  void trimTail();   // clears the bits of the last word beyond size_

  std::vector<uint32_t> words_;
  unsigned size_ = 0;
};

// The n lowest bits set, n from 0 to 32 (more gives all ones).
inline unsigned bitmask(unsigned n) {
  return n >= 32 ? 0xFFFFFFFFu : static_cast<unsigned>((1ull << n) - 1);
}

// Return n / d and leave the remainder in n: in signed arithmetic, or in
// unsigned arithmetic for an unsigned divisor. A zero divisor is reported
// and returns 0 with n unchanged.
int reduce(int& n, int d);
unsigned reduce(int& n, unsigned d);
namespace vx_detail {
void reportZeroDivisor(char const* function);
}
template <class T, class D> T reduce(T& value, D divisor) {
  if (divisor == 0) {
    vx_detail::reportZeroDivisor("reduce");
    return 0;
  }
  if constexpr (std::is_signed_v<T> && std::is_signed_v<D>) {
    if (divisor == -1) {   // the one quotient that can overflow
      T q = static_cast<T>(0 - static_cast<std::make_unsigned_t<T>>(value));
      value = 0;
      return q;
    }
  }
  T q = static_cast<T>(value / divisor);
  value = static_cast<T>(value % divisor);
  return q;
}

// Stores value in field; true when they differed (the field changed).
template <class T> inline bool updateValue(T& field, std::type_identity_t<T> const& value) {
  if (field == value) return false;
  field = value;
  return true;
}
