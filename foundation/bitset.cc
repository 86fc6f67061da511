/*
 * Keeps a bit set in 32-bit words, with helpers that count bits and divide with remainder. Spare
 * bits of the last word beyond size_ stay clear: resize, setAll and operator|= end with trimTail
 * for this. Growing relies on it, since spare bits then become valid ones that must read as clear.
 */
#include "foundation/bitset.h"

#include <algorithm>

#include "foundation/messages.h"

Bitset::Bitset(int bits, bool value) {
  resize(bits > 0 ? static_cast<unsigned>(bits) : 0u);
  setAll(value);
}

void Bitset::resize(unsigned bits) {
  size_ = bits;
  words_.resize((static_cast<size_t>(bits) + 31) / 32, 0u);
  trimTail();
}

void Bitset::trimTail() {
  // For 40 bits the mask is 0xFF. A multiple of 32 must skip this: the mask would be 0 and wipe a
  // full word, and at size 0 there is no last word.
  if (size_ & 31) words_.back() &= (1u << (size_ & 31)) - 1;
}

void Bitset::set(char const* chars) {
  if (!chars) return;
  // Without the cast, a negative char would turn into a huge index and be ignored.
  for (; *chars; ++chars) set(static_cast<unsigned char>(*chars));
}

void Bitset::setAll(bool value) {
  for (auto& w : words_) w = value ? 0xFFFFFFFFu : 0u;
  trimTail();
}

Bitset& Bitset::operator|=(Bitset const& other) {
  size_t n = std::min(words_.size(), other.words_.size());
  for (size_t i = 0; i < n; ++i) words_[i] |= other.words_[i];
  // A longer other can bring in bits past size_ within the last shared word.
  trimTail();
  return *this;
}

unsigned Bitset::findFirstClear() const {
  for (size_t i = 0; i < words_.size(); ++i) {
    if (words_[i] != 0xFFFFFFFFu) {
      unsigned bit = static_cast<unsigned>(i * 32) + __builtin_ctz(~words_[i]);
      // With 40 bits all set, the clear spare bit 40 is found, so the answer is size_.
      return bit < size_ ? bit : size_;
    }
  }
  return size_;
}

unsigned char const* Bitset::getBitCounts() {
  static unsigned char const* table = [] {
    static unsigned char t[256];
    // Entry i / 2 is already filled when i needs it: t[5] = 1 + t[2] = 2.
    for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>((i & 1) + t[i / 2]);
    return t;
  }();
  return table;
}

unsigned Bitset::countOneBits(unsigned v) {
  unsigned char const* t = getBitCounts();
  return t[v & 0xFF] + t[(v >> 8) & 0xFF] + t[(v >> 16) & 0xFF] + t[v >> 24];
}

namespace vx_detail {
void reportZeroDivisor(char const* function) {
  logIfFalse(false, function, __FILE__, __LINE__);
}
}  // namespace vx_detail

int reduce(int& n, int d) {
  if (d == 0) {
    vx_detail::reportZeroDivisor("reduce");
    return 0;
  }
  // In 64 bits, so that INT_MIN / -1 does not trap; its quotient wraps.
  long long q = static_cast<long long>(n) / d;
  n = static_cast<int>(static_cast<long long>(n) % d);
  return static_cast<int>(q);
}

unsigned reduce(int& n, unsigned d) {
  if (d == 0) {
    vx_detail::reportZeroDivisor("reduce");
    return 0;
  }
  // A negative n counts as its bit pattern: -7 by 4 gives 1073741822, remainder 1.
  unsigned u = static_cast<unsigned>(n);
  n = static_cast<int>(u % d);
  return u / d;
}
