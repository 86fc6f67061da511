// Code-table lookup of the variable-length encoders (MPEG-2 VLC tables).
//
// A table entry is one 32-bit word: bits 0 to N-1 the code bits, the next 5
// bits the code length, the bits above them the value coded. The caller
// writes the code bits with their length.
#pragma once

#include <cstdint>

enum TableOrder : uint32_t {
  tableUnordered = 0,   // first match wins
  tableSortedByValue = 1,   // ascending values: binary search
};

template <unsigned N> struct VarLenCode {
  static_assert(N >= 1 && N + 5 < 32, "code width");
  uint32_t word;

  static constexpr VarLenCode make(unsigned code, unsigned length, unsigned value) {
    return VarLenCode{(code & ((1u << N) - 1)) | (length & 0x1F) << N | value << (N + 5)};
  }
  unsigned code() const { return word & ((1u << N) - 1); }
  unsigned length() const { return (word >> N) & 0x1F; }
  unsigned value() const { return word >> (N + 5); }
  // The value field read as a two's complement number of its width
  // (motion codes and dmvectors are stored that way).
  int signedValue() const { return static_cast<int32_t>(word) >> (N + 5); }
};

namespace vx_detail {
// "%s: can't find vlc for value %d\n" through errorMsg.
void reportMissingVlc(unsigned value);
}

// With Signed, the table's values are two's complement numbers of the value
// field's width: lookup takes the value as an int (cast to unsigned) and a
// sorted table is in ascending signed order.
template <unsigned N, TableOrder Order, bool Signed = false> class VarLenEncode {
public:
  VarLenEncode(const VarLenCode<N>* table, unsigned count) : table_(table), count_(count) {}

  // The entry coding value; a value missing from the table is reported and
  // answered with the first entry (an all-zero entry for an empty table).
  VarLenCode<N> lookup(unsigned value) const {
    const VarLenCode<N>* hit = Order == tableSortedByValue ? search(value) : scan(value);
    if (hit) return *hit;
    vx_detail::reportMissingVlc(value);
    return count_ && table_ ? table_[0] : VarLenCode<N>{0};
  }

private:
  // The row's value and the value looked up, in the table's own order.
  static long long key(VarLenCode<N> const& row) {
    return Signed ? row.signedValue() : static_cast<long long>(row.value());
  }
  static long long key(unsigned value) {
    return Signed ? static_cast<int>(value) : static_cast<long long>(value);
  }

  const VarLenCode<N>* scan(unsigned value) const {
    for (unsigned i = 0; table_ && i < count_; ++i)
      if (key(table_[i]) == key(value)) return &table_[i];
    return nullptr;
  }

  // Bounds move inwards on every step, so the search ends after at most
  // about log2(count) + 1 probes.
  const VarLenCode<N>* search(unsigned value) const {
    if (!table_) return nullptr;
    long long lower = -1, upper = count_, i = count_ / 2;
    while (i > lower && i < upper) {
      long long v = key(table_[i]);
      if (v == key(value)) return &table_[i];
      if (v < key(value)) {
        lower = i;
        long long step = (upper - i) / 2;
        i += step < 1 ? 1 : step;
      } else {
        upper = i;
        long long step = (i - lower + 1) / 2;
        i -= step < 1 ? 1 : step;
      }
    }
    return nullptr;
  }

  const VarLenCode<N>* table_;
  unsigned count_;
};
