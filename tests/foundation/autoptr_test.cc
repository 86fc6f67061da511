/*
 * Exercises the holders that own a single object or an array, and checks who deletes what when
 * they are copied, assigned, emptied or kept in a vector. Each case is a lambda in a table; the
 * loop at the end clears the shared destruction counter, runs the lambda and compares the counter
 * with the expected total. Holders local to a lambda are gone by then, so the total includes what
 * they freed on leaving.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/formatstr.h"

namespace {

// Counts destructions, so a case can tell how many objects its holders freed.
struct Tracked {
  static int destroyed;
  int value = 0;
  Tracked() = default;
  explicit Tracked(int v) : value(v) {}
  virtual ~Tracked() { ++destroyed; }
};
int Tracked::destroyed = 0;

// A derived object held through its base must be destroyed whole.
struct DerivedTracked : Tracked {
  static int derivedDestroyed;
  ~DerivedTracked() override { ++derivedDestroyed; }
};
int DerivedTracked::derivedDestroyed = 0;

// Every case runs under AddressSanitizer, which also catches a double free,
// a leak or a mismatch of new[] and delete; the table checks the number of
// destructions the case leads to.
TEST(AutoPtrOwnership, TableOfCases) {
  struct Case {
    char const* name;
    std::function<void()> run;
    // Total after the lambda has returned, not at its last statement.
    int destroyed;
  };
  Case const cases[] = {
      {"copy empties the source, which then deletes nothing",
       [] {
         AutoPtr<Tracked> a(new Tracked(1));
         {
           AutoPtr<Tracked> b(a);
           EXPECT_EQ(a.get(), nullptr);
           EXPECT_EQ(b->value, 1);
         }
         EXPECT_EQ(Tracked::destroyed, 1);
       },
       1},
      {"copy from a const holder empties it too",
       [] {
         // A const source still gives up its pointer; if it kept it, both holders would delete the
         // same object.
         AutoPtr<Tracked> const a(new Tracked(2));
         AutoPtr<Tracked> b(a);
         EXPECT_EQ(a.get(), nullptr);
         EXPECT_EQ((*b).value, 2);
       },
       1},
      {"self-assignment deletes nothing",
       [] {
         AutoPtr<Tracked> a(new Tracked);
         AutoPtr<Tracked>& self = a;
         a = self;
         EXPECT_NE(a.get(), nullptr);
         EXPECT_EQ(Tracked::destroyed, 0);
       },
       1},
      {"assigning the held raw pointer deletes nothing",
       [] {
         AutoPtr<Tracked> a(new Tracked);
         // The holder must notice that the pointer is its own: deleting the old object first would
         // leave it holding freed memory.
         a = a.get();
         EXPECT_EQ(Tracked::destroyed, 0);
       },
       1},
      {"two holders of one pointer: assignment empties the source only",
       [] {
         Tracked* p = new Tracked;
         AutoPtr<Tracked> a(p);
         AutoPtr<Tracked> b(p);
         // Both holders would delete p at the end. Emptying b while a keeps p leaves exactly one
         // delete.
         a = b;
         EXPECT_EQ(a.get(), p);
         EXPECT_EQ(b.get(), nullptr);
         EXPECT_EQ(Tracked::destroyed, 0);
       },
       1},
      {"assigning another pointer deletes the old object",
       [] {
         AutoPtr<Tracked> a(new Tracked(1));
         a = new Tracked(2);
         EXPECT_EQ(Tracked::destroyed, 1);
         AutoPtr<Tracked> b(new Tracked(3));
         // Deletes object 2 and takes object 3 from b. The null assignment below deletes object 3,
         // so the total of 3 is reached before the holders go.
         a = b;
         EXPECT_EQ(Tracked::destroyed, 2);
         EXPECT_EQ(a->value, 3);
         a = nullptr;
         EXPECT_EQ(a.get(), nullptr);
       },
       3},
      {"forget lets the object outlive its holder",
       [] {
         Tracked* p;
         {
           AutoPtr<Tracked> a(new Tracked);
           p = a.forget();
           EXPECT_EQ(a.get(), nullptr);
         }
         EXPECT_EQ(Tracked::destroyed, 0);
         delete p;
       },
       1},
      {"a derived object held through its base is destroyed whole",
       [] {
         // The loop clears only the base counter, so this one is cleared here. Destroying the
         // derived object runs the base destructor too, which gives the expected 1.
         DerivedTracked::derivedDestroyed = 0;
         { AutoPtr<Tracked> a(new DerivedTracked); }
         EXPECT_EQ(DerivedTracked::derivedDestroyed, 1);
       },
       1},
      {"AutoPtr<char> and AutoPtr<unsigned char> free arrays in every path",
       [] {
         // No Tracked object is made here, so the expected count is 0.
         AutoPtr<char> s(new char[8]);
         s = new char[4];                       // raw assignment
         AutoPtr<char> t(new char[2]);
         s = t;                                 // holder assignment
         AutoPtr<unsigned char> u(new unsigned char[16]);
         u = new unsigned char[3];
         AutoPtr<unsigned char> v(u);
       },
       0},
      {"AutoArrayPtr runs every element's destructor",
       [] {
         AutoArrayPtr<Tracked> a(new Tracked[3]);
         a[1].value = 7;
         EXPECT_EQ(a[1].value, 7);
         AutoArrayPtr<Tracked> b(a);
         EXPECT_EQ(a.get(), nullptr);
         // Frees the three elements taken from a; the two new ones go when b does, 3 + 2 = 5.
         b = new Tracked[2];
         EXPECT_EQ(Tracked::destroyed, 3);
       },
       5},
      {"AutoArrayPtr<FormatStr> frees every element's text",
       [] {
         AutoArrayPtr<FormatStr> lines(new FormatStr[3]);
         for (unsigned i = 0; i < 3; ++i) lines[i].format("line %u of a dump", i);
         EXPECT_STREQ(lines[2].get(), "line 2 of a dump");
         // The temporary holder dies at the end of this statement, but forget has emptied it, so
         // the array lives until the delete[] below. Its two elements are the only ones counted in
         // this case.
         Tracked* forgotten = AutoArrayPtr<Tracked>(new Tracked[2]).forget();
         delete[] forgotten;
       },
       2},
      {"growing and inserting into a vector of AutoPtr deletes nothing",
       [] {
         std::vector<AutoPtr<Tracked>> v;
         for (int i = 0; i < 100; ++i) v.push_back(AutoPtr<Tracked>(new Tracked(i)));
         // Lands at index 50 and is pushed to 51 by the insertion at the front, which also moves
         // the last element, value 99, to index 101.
         v.insert(v.begin() + 50, AutoPtr<Tracked>(new Tracked(-1)));
         v.insert(v.begin(), AutoPtr<Tracked>(new Tracked(-2)));
         EXPECT_EQ(Tracked::destroyed, 0);
         ASSERT_EQ(v.size(), 102u);
         EXPECT_EQ(v[0]->value, -2);
         EXPECT_EQ(v[51]->value, -1);
         EXPECT_EQ(v[101]->value, 99);
         // The later holders shift down by assignment, so just the object at index 10 is deleted.
         // The other 101 go with the vector, 102 in total.
         v.erase(v.begin() + 10);
         EXPECT_EQ(Tracked::destroyed, 1);
       },
       102},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Tracked::destroyed = 0;
    c.run();
    EXPECT_EQ(Tracked::destroyed, c.destroyed);
  }
}

}  // namespace
