/*
 * Compares the bit set, the bit and division helpers and the byte-order functions with fixed
 * expected values. The cases lean towards the edges: empty sets, sizes on either side of 32, zero
 * and negative arguments, and results that do not fit the type. Each test builds its own data, so
 * none depends on another.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "foundation/bitset.h"
#include "foundation/byteorder.h"

TEST(Bitset, StaticBitSearchesAndCounts) {
  struct Case { unsigned long long v; int last; };
  // 448 is 256 + 128 + 64, bits 8, 7 and 6, so the last set bit is 8 and the first, checked below,
  // is 6. Zero has no set bit and gives -1.
  Case const last[] = {{0, -1}, {1, 0}, {448, 8}, {0x80000000u, 31}, {1ULL << 40, 40}, {~0ULL, 63}};
  for (auto const& c : last) EXPECT_EQ(Bitset::findLastSet(c.v), c.last) << c.v;
  EXPECT_EQ(Bitset::findLastSet(1), 0);            // int literals need no cast
  EXPECT_EQ(Bitset::findLastSet(448), 8);
  EXPECT_LT(Bitset::findLastSet(0), 0);
  EXPECT_EQ(Bitset::findLastSet(0xFFFFFFFFu), 31);
  // Widening -1 to 64 bits with its sign would give 63 instead.
  EXPECT_EQ(Bitset::findLastSet(-1), 31);          // a 32-bit pattern

  EXPECT_EQ(Bitset::findFirstSet(0), -1);
  EXPECT_EQ(Bitset::findFirstSet(448), 6);
  EXPECT_EQ(Bitset::findFirstSet(0x80000000u), 31);

  struct Count { unsigned v, n; };
  // 0xF0F00F01 has three full hex digits of four bits and a single one, 3 * 4 + 1 = 13.
  Count const counts[] = {{0, 0}, {1, 1}, {0xFFFFFFFFu, 32}, {0xF0F00F01u, 13}, {0x80000000u, 1}};
  for (auto const& c : counts) EXPECT_EQ(Bitset::countOneBits(c.v), c.n) << c.v;
  unsigned char const* table = Bitset::getBitCounts();
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[0xFF], 8);
  EXPECT_EQ(table[0xA5], 4);
}

TEST(Bitset, SetsClearsAndSearches) {
  Bitset none;
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.findFirstClear(), 0u);
  EXPECT_FALSE(none.get(0));
  none.set(5);                                     // beyond the size: ignored
  EXPECT_FALSE(none.get(5));
  // A negative size makes an empty set.
  EXPECT_EQ(Bitset(-4, true).size(), 0u);

  // With 31, 32 and 33 the last bit falls just before, on and just after a 32-bit boundary.
  for (unsigned n : {1u, 31u, 32u, 33u, 128u, 256u, 65535u}) {
    Bitset full(static_cast<int>(n), true);
    EXPECT_EQ(full.size(), n);
    EXPECT_EQ(full.findFirstClear(), n) << n;     // none clear: size()
    EXPECT_TRUE(full.get(n - 1));
    EXPECT_FALSE(full.get(n));
    full.clear(n - 1);
    EXPECT_EQ(full.findFirstClear(), n - 1) << n;
    full.clearAll();
    EXPECT_EQ(full.findFirstClear(), 0u);
    full.setAll(true);
    EXPECT_EQ(full.findFirstClear(), n);
  }

  Bitset chars(256, false);
  // Sets the bit of each character's code, 65 and 90. The terminating zero is not counted, as the
  // loop checks at bit 0, and a null string sets nothing.
  chars.set("AZ");
  chars.set(static_cast<char const*>(nullptr));
  for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(chars.get(i), i == 65 || i == 90) << i;
  // Where char is signed this character is negative, so it has to be converted to unsigned before
  // it can serve as index 255.
  chars.set("\xFF");
  EXPECT_TRUE(chars.get(255));
}

TEST(Bitset, ResizeCopyAndOr) {
  Bitset b(40, false);
  b.set(3);
  b.set(39);
  b.resize(100);
  EXPECT_EQ(b.size(), 100u);
  for (unsigned i = 0; i < 100; ++i) EXPECT_EQ(b.get(i), i == 3 || i == 39) << i;
  b.resize(35);                                    // shrink drops bits 35 and up
  // Growing again must show bit 39 clear, not the value it had before the shrink.
  b.resize(64);
  EXPECT_FALSE(b.get(39));
  EXPECT_TRUE(b.get(3));

  Bitset grown;
  grown.resize(32768);
  EXPECT_EQ(grown.findFirstClear(), 0u);
  grown.setAll(true);
  EXPECT_EQ(grown.findFirstClear(), 32768u);

  Bitset copy(b);
  Bitset assigned;
  assigned = b;
  // The copy has bits of its own, so b stays unchanged.
  copy.set(10);
  EXPECT_FALSE(b.get(10));
  EXPECT_TRUE(assigned.get(3));
  EXPECT_EQ(assigned.size(), 64u);

  Bitset small(8, false), big(100, true);
  small |= big;                                    // only the common bits
  // The size stays 8 although the other set has 100 bits; all 8 are now set, so the search below
  // returns the size.
  EXPECT_EQ(small.size(), 8u);
  EXPECT_EQ(small.findFirstClear(), 8u);
  Bitset other(64, false);
  other.set(60);
  b |= other;
  EXPECT_TRUE(b.get(60));
  EXPECT_TRUE(b.get(3));
}

TEST(Bitset, MaskReduceAndUpdateValue) {
  struct Mask { unsigned n, mask; };
  // Shifting a 32-bit value by 32 or more is undefined in C++, so 32 and 40 cannot come from a
  // plain shift; both give all ones.
  Mask const masks[] = {{0, 0}, {1, 1}, {16, 0xFFFF}, {31, 0x7FFFFFFF}, {32, 0xFFFFFFFF}, {40, 0xFFFFFFFF}};
  for (auto const& m : masks) EXPECT_EQ(bitmask(m.n), m.mask) << m.n;

  struct Signed { int n, d, q, r; };
  // Quotients round towards zero and the remainder takes the sign of n: -17 / 5 gives -3 and -2.
  // INT_MIN / -1 does not fit an int and gives INT_MIN with remainder 0. A zero divisor gives 0
  // and leaves n as it was.
  Signed const signedCases[] = {{17, 5, 3, 2}, {-17, 5, -3, -2}, {17, -5, -3, 2}, {INT_MIN, -1, INT_MIN, 0}, {7, 0, 0, 7}};
  for (auto const& c : signedCases) {
    // reduce returns the quotient and leaves the remainder in its first argument, so it needs a
    // copy.
    int n = c.n;
    EXPECT_EQ(reduce(n, c.d), c.q) << c.n << "/" << c.d;
    EXPECT_EQ(n, c.r) << c.n << "%" << c.d;
  }
  int n = -1;
  // The -1 is taken as 0xFFFFFFFF; divided by 16 it gives 0x0FFFFFFF, remainder 15.
  EXPECT_EQ(reduce(n, 16u), 0x0FFFFFFFu);          // unsigned arithmetic
  EXPECT_EQ(n, 15);
  unsigned long long big = 1234567890123ULL;
  EXPECT_EQ((reduce<unsigned long long, int>(big, 1000)), 1234567890ULL);
  EXPECT_EQ(big, 123ULL);
  long long s = LLONG_MIN;
  EXPECT_EQ((reduce<long long, int>(s, -1)), LLONG_MIN);
  EXPECT_EQ(s, 0);

  uint32_t field = 5;
  // The result tells whether the stored value changed.
  EXPECT_FALSE(updateValue(field, 5));
  EXPECT_TRUE(updateValue(field, 6));
  EXPECT_EQ(field, 6u);
  EXPECT_FALSE(updateValue(field, 6));
}

// Reference values from python3 struct: unpack('<X', pack('>X', v)).
TEST(Bitset, ByteOrderRoundTripsAgainstStruct) {
  EXPECT_EQ(swap(static_cast<unsigned short>(0x1234)), 0x3412);
  EXPECT_EQ(swap(0x12345678u), 0x78563412u);
  EXPECT_EQ(swap(0x0123456789ABCDEFULL), 0xEFCDAB8967452301ULL);
  EXPECT_EQ(swap(uint64_t(0x0123456789ABCDEFULL)), 0xEFCDAB8967452301ULL);
  EXPECT_EQ(flip4(0x12345678u), 0x78563412u);
  EXPECT_EQ(flip4(flip4(0xCAFEF00Du)), 0xCAFEF00Du);

  uint32_t wire = hton_u32(0xDEADBEEFu);
  unsigned char bytes[4];
  // Comparing the bytes in memory tests the wire order itself, whatever the order of the host.
  memcpy(bytes, &wire, 4);
  unsigned char const expect[4] = {0xde, 0xad, 0xbe, 0xef};   // pack('>I', 0xDEADBEEF)
  EXPECT_EQ(memcmp(bytes, expect, 4), 0);
  EXPECT_EQ(ntoh_u32(wire), 0xDEADBEEFu);

  uint_24 zero;
  EXPECT_EQ(static_cast<unsigned>(zero), 0u);
  unsigned char const file[3] = {0x12, 0x34, 0x56};
  uint_24 v;
  // The object's first three bytes hold the number with the highest byte first, so file bytes can
  // be copied straight in: 0x123456 is 1193046.
  memcpy(&v, file, 3);
  EXPECT_EQ(static_cast<unsigned>(v), 1193046u);  // int.from_bytes(b'\x12\x34\x56', 'big')
}
