/*
 * Checks a vector that holds up to N elements inline and moves to a heap block when they no longer
 * fit. Int vectors are turned into text by show, so one string comparison covers size, capacity
 * and content together. Owned and Shared count destructions and references, which reveals when the
 * vector deletes, releases or hands over what it holds. The last tests cover the text form of
 * segment vectors and the copying of a hiddenVector.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bufferio/buffertypes.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/fixedminvector.h"
#include "foundation/refcount.h"

namespace {

// "size/capacity:e0,e1,..." of an int vector.
template <unsigned N>
std::string show(FixedMinVector<int, N> const& v) {
  std::string s = std::to_string(v.size()) + "/" + std::to_string(v.capacity()) + ":";
  // The comma goes before each element but the first, so an empty vector ends at the colon, as in
  // "0/2:".
  for (unsigned i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s;
}

// Capacity doubles when an element no longer fits: with N = 8, the 100 elements pass through 16,
// 32 and 64 to reach 128.
TEST(FixedMinVectorGrowth, CapacitiesDoubleFromN) {
  struct Case {
    char const* name;
    unsigned n;          // inline count
    unsigned elements;
    unsigned capacity;
  };
  Case const cases[] = {
      {"N = 2, two elements stay inline", 2, 2, 2},
      {"N = 2, a third element gives 4", 2, 3, 4},
      {"N = 17 with 18 elements gives 34", 17, 18, 34},
      {"N = 8 with 100 elements gives 128", 8, 100, 128},
      {"N = 1000 with 1001 elements gives 2000", 1000, 1001, 2000},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned cap = 0;
    bool ok = true;
    // The inline count is part of the vector's type, so a generic lambda serves the four types and
    // passes its findings out through cap and ok.
    auto fill = [&](auto& v) {
      for (unsigned i = 0; i < c.elements; ++i) v.push_back(static_cast<int>(i));
      cap = v.capacity();
      // Read back after the last growth, so an element lost or misplaced in a move to a larger
      // block is noticed.
      for (unsigned i = 0; i < c.elements; ++i) ok = ok && v[i] == static_cast<int>(i);
      // The element count must be at least 1 here: back() needs an element, and the unsigned
      // subtraction would wrap at 0.
      ok = ok && v.size() == c.elements && v.back() == static_cast<int>(c.elements - 1);
    };
    // A new inline count in the table needs its own case here, otherwise it runs with N = 1000.
    switch (c.n) {
      case 2: { FixedMinVector<int, 2> v; fill(v); break; }
      case 8: { FixedMinVector<int, 8> v; fill(v); break; }
      case 17: { FixedMinVector<int, 17> v; fill(v); break; }
      default: { FixedMinVector<int, 1000> v; fill(v); break; }
    }
    EXPECT_EQ(cap, c.capacity);
    EXPECT_TRUE(ok);
  }
}

// Edit operations on an int vector with N = 2, starting from 10, 20, 30
// (already on the heap, capacity 4).
TEST(FixedMinVectorEdit, TableOfCases) {
  struct Case {
    char const* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they work
    // only on the vector passed in.
    void (*op)(FixedMinVector<int, 2>&);
    char const* result;
  };
  Case const cases[] = {
      {"nothing", [](FixedMinVector<int, 2>&) {}, "3/4:10,20,30"},
      {"erase at the size changes nothing", [](FixedMinVector<int, 2>& v) { v.erase(3); }, "3/4:10,20,30"},
      {"erase beyond the size changes nothing", [](FixedMinVector<int, 2>& v) { v.erase(99); }, "3/4:10,20,30"},
      {"erase the first shifts down", [](FixedMinVector<int, 2>& v) { v.erase(0); }, "2/4:20,30"},
      {"erase the last lowers the size", [](FixedMinVector<int, 2>& v) { v.erase(2); }, "2/4:10,20"},
      {"insertAt at the size appends", [](FixedMinVector<int, 2>& v) { v.insertAt(3, 40); }, "4/4:10,20,30,40"},
      {"insertAt beyond the size appends", [](FixedMinVector<int, 2>& v) { v.insertAt(9, 40); }, "4/4:10,20,30,40"},
      {"insertAt in the middle shifts up", [](FixedMinVector<int, 2>& v) { v.insertAt(1, 15); }, "4/4:10,15,20,30"},
      {"insert at the front of a full block grows", [](FixedMinVector<int, 2>& v) { v.insert(5); v.insert(1); },
       "5/8:1,5,10,20,30"},
      {"resize(0) keeps the block", [](FixedMinVector<int, 2>& v) { v.resize(0); }, "0/4:"},
      {"resize with a fill value", [](FixedMinVector<int, 2>& v) { v.resize(5, 7); }, "5/8:10,20,30,7,7"},
      {"shrinking then growing shows default values", [](FixedMinVector<int, 2>& v) { v.resize(1); v.resize(3); },
       "3/4:10,0,0"},
      {"reset returns to the inline slots", [](FixedMinVector<int, 2>& v) { v.reset(); }, "0/2:"},
      {"reset, then two elements stay inline", [](FixedMinVector<int, 2>& v) { v.reset(); v.push_back(1); v.push_back(2); },
       "2/2:1,2"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh vector. The third push exceeds the two inline slots and moves it to a
    // block of four, so every expected text starts from "3/4:10,20,30".
    FixedMinVector<int, 2> v;
    v.push_back(10);
    v.push_back(20);
    v.push_back(30);
    c.op(v);
    EXPECT_EQ(show(v), c.result);
  }
  // Constructing with a size above N gives the same capacity as pushing that many elements: 4 for
  // three.
  FixedMinVector<int, 2> sized(3);
  EXPECT_EQ(show(sized), "3/4:0,0,0");
}

TEST(FixedMinVectorEdit, CopyAndAssignCapacities) {
  FixedMinVector<int, 2> five;
  for (int i = 1; i <= 5; ++i) five.push_back(i);
  FixedMinVector<int, 2> copy(five);
  EXPECT_EQ(show(copy), "5/8:1,2,3,4,5");

  FixedMinVector<int, 2> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(i);
  EXPECT_EQ(twenty.capacity(), 32u);
  FixedMinVector<int, 2> one;
  one.push_back(42);
  // Assignment keeps the target's larger block, 32, rather than taking over the source's capacity
  // of 2.
  twenty = one;
  EXPECT_EQ(show(twenty), "1/32:42");
  // Slots 1 and 2 held the values 1 and 2 before the assignment; growing over them again must not
  // bring those back.
  twenty.resize(3);
  EXPECT_EQ(show(twenty), "3/32:42,0,0");   // the dropped elements became default values

  // The reference names the same vector, so the next line is a self-assignment, which must keep
  // both elements and capacity.
  FixedMinVector<int, 2> const& self = copy;
  copy = self;
  EXPECT_EQ(show(copy), "5/8:1,2,3,4,5");
}

struct Owned {
  static int destroyed;
  ~Owned() { ++destroyed; }
};
int Owned::destroyed = 0;

TEST(FixedMinVectorElements, AutoPtrElementsCarryOwnership) {
  // The counter is static and would carry over from an earlier run in the same process.
  Owned::destroyed = 0;
  {
    FixedMinVector<AutoPtr<Owned>, 2> v;
    AutoPtr<Owned> first(new Owned);
    v.push_back(first);
    EXPECT_EQ(first.get(), nullptr);          // the caller's holder is left empty
    // Five elements take the capacity from 2 through 4 to 8, so the pointers change slots twice
    // without a deletion.
    for (int i = 0; i < 4; ++i) v.push_back(AutoPtr<Owned>(new Owned));
    v.insert(AutoPtr<Owned>(new Owned));      // growth and shifting delete nothing
    EXPECT_EQ(Owned::destroyed, 0);
    EXPECT_EQ(v.size(), 6u);
    v.erase(2);                               // erase deletes the element's object
    EXPECT_EQ(Owned::destroyed, 1);
    // Five elements are left after the erase; cutting to three deletes two more, which makes three
    // in total.
    v.resize(3);                              // shrinking deletes at once
    EXPECT_EQ(Owned::destroyed, 3);
    FixedMinVector<AutoPtr<Owned>, 2> other(v);   // copying hands ownership over
    EXPECT_EQ(v[0].get(), nullptr);
    EXPECT_EQ(Owned::destroyed, 3);
  }
  // The three objects handed to other die with it, while v holds only empty pointers by then. Six
  // created, six destroyed: none leaked or deleted twice.
  EXPECT_EQ(Owned::destroyed, 6);
}

struct Shared : RefCount {
  // Starting at 1 keeps the count above zero when the vector lets go, so below 2 means held by the
  // vector and 1 means released.
  Shared() : RefCount(false, 1) {}   // the test's own reference
};

TEST(FixedMinVectorElements, AutoRefPtrElementsReleaseWhenDropped) {
  // On the heap: the optimiser cannot tell that a counting-only release
  // never deletes, and warns about a delete of a stack object.
  std::unique_ptr<Shared> const pa(new Shared), pb(new Shared), pc(new Shared);
  Shared &a = *pa, &b = *pb, &c = *pc;
  {
    FixedMinVector<AutoRefPtr<Shared>, 2> v;
    v.push_back(&a);
    v.push_back(&b);
    v.push_back(&c);
    // The two elements moved out of the inline slots left default values
    // there: each object is held once by the vector.
    EXPECT_EQ(a.getCount(), 2);
    EXPECT_EQ(b.getCount(), 2);
    EXPECT_EQ(c.getCount(), 2);
    v.resize(1);                   // shrinking releases at once
    EXPECT_EQ(b.getCount(), 1);
    EXPECT_EQ(c.getCount(), 1);
    v.erase(0);
    EXPECT_EQ(a.getCount(), 1);
    v.push_back(&a);
    v.reset();
    EXPECT_EQ(a.getCount(), 1);
    EXPECT_EQ(v.capacity(), 2u);
    // Left in the vector on purpose: the check after the block shows that the destructor releases
    // inline elements too.
    v.push_back(&b);
  }
  EXPECT_EQ(b.getCount(), 1);
}

TEST(FixedMinVectorText, SegmentVectors) {
  FixedMinVector<BufferTypes::DiskSegment, 2u> disk;
  AutoPtr<char> empty = disk.toString();
  EXPECT_STREQ(empty.get(), "[0]=");
  // The constructor takes the offset first and the length second, while the text prints the length
  // before the offset.
  disk.push_back(BufferTypes::DiskSegment(0, 100));
  disk.push_back(BufferTypes::DiskSegment(8192, 50));
  EXPECT_STREQ(disk.toString().get(), "[2]={100b@0},{50b@8192}");
  // The third segment moves the vector off its inline slots, and its offset does not fit in 32
  // bits, so the text must be formatted with a 64-bit value.
  disk.push_back(BufferTypes::DiskSegment(1ull << 40, 4096));
  EXPECT_STREQ(disk.toString().get(), "[3]={100b@0},{50b@8192},{4096b@1099511627776}");

  unsigned char bytes[16];
  FixedMinVector<BufferTypes::MemSegment, 2u> mem;
  mem.push_back(BufferTypes::MemSegment(bytes, 16));
  char expected[64];
  // The address differs between runs, so the expected text is built here with the same %p format.
  std::snprintf(expected, sizeof expected, "[1]={16b@%p}", static_cast<void*>(bytes));
  EXPECT_STREQ(mem.toString().get(), expected);
}

TEST(FixedMinVectorText, HiddenVectorIsAStandardVector) {
  int x = 1, y = 2;
  hiddenVector<int const*> values;
  values.push_back(&x);
  values.push_back(&y);
  hiddenVector<int const*> copy(values);
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_EQ(*copy[1], 2);
  // Clearing the copy drops only its pointers; the ints they point to are untouched.
  copy.clear();
  EXPECT_EQ(x, 1);
}

}  // namespace
