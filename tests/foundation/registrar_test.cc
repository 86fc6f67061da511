/*
 * Exercises a table of named entries kept in ascending priority, where equal priorities stay in
 * registration order. The tests register small descriptors or creator functions, then read them
 * back by index and by name; a failed lookup leaves the caller's variable as it was. One test
 * fills the table to its limit of 50, and another registers entries during static initialisation,
 * ahead of the table's definition.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/registrar.h"
#include "vxtest.h"

namespace {

// A class descriptor, as the format registrars keep.
struct Desc {
  int id = -1;
};

typedef int (*Creator)();
int createOne() { return 1; }
int createTwo() { return 2; }

// The descriptor ids in table order.
std::string order(Registrar<Desc>& reg) {
  std::string s;
  for (int i = 0; i < reg.countElem(); ++i) s += (i ? " " : "") + std::to_string(reg.getElem(i)->id);
  return s;
}

TEST(RegistrarOrder, AscendingPriorityStableForEqual) {
  struct Reg {
    char const* name;
    int priority;
  };
  struct Case {
    char const* what;
    std::vector<Reg> regs;
    char const* ids;       // registration indexes in table order
  };
  Case const cases[] = {
      {"10, 1, 0, 1 give 0, 1, 1, 10", {{"a", 10}, {"b", 1}, {"c", 0}, {"d", 1}}, "2 1 3 0"},
      {"a smaller priority than all lands at index 0", {{"a", 5}, {"b", 7}, {"c", -3}}, "2 0 1"},
      {"the largest or an equal largest lands at the end", {{"a", 5}, {"b", 9}, {"c", 9}}, "0 1 2"},
      {"all equal keep registration order", {{"a", 0}, {"b", 0}, {"c", 0}}, "0 1 2"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Registrar<Desc> reg(true);
    int n = 0;
    for (Reg const& r : c.regs) {
      Desc d;
      d.id = n;
      // The result is the new number of entries. n is the id first and the expected count after
      // the increment, so the first entry has id 0 and returns 1.
      EXPECT_EQ(reg.registerElem(r.name, d, r.priority), ++n);
    }
    // In the first case ids 0 to 3 have priorities 10, 1, 0, 1; sorted, that is id 2, then 1 and 3
    // in registration order, then 0.
    EXPECT_EQ(order(reg), c.ids);
  }
}

TEST(RegistrarLookup, FirstInTableOrderAndExactNames) {
  Registrar<Desc> reg(true);
  EXPECT_EQ(reg.countElem(), 0);
  Desc d;
  EXPECT_FALSE(reg.lookup("mxf", d));
  EXPECT_EQ(reg.getElem(0)->id, -1);   // a default descriptor
  d.id = 1;
  reg.registerElem("wav", d, 1);
  d.id = 2;
  reg.registerElem("mxf", d, 1);
  d.id = 3;
  reg.registerElem("mxf", d, 1);
  d.id = 4;
  // A repeated name is accepted as a further entry. Table order is now ids 1, 2, 3, 4, so a search
  // for this name stops at 2.
  reg.registerElem("mxf", d, 10);
  struct Case {
    char const* name;
    bool found;
    int id;
  };
  Case const cases[] = {
      {"mxf", true, 2},      // registered three times: the earliest in table order
      {"wav", true, 1},
      {"MXF", false, 99},    // case differs: desc untouched
      {"mx", false, 99},
      {nullptr, false, 99},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    Desc out;
    // No entry has this id, so a failed lookup that wrote to its output would show.
    out.id = 99;
    EXPECT_EQ(reg.lookup(c.name, out), c.found);
    EXPECT_EQ(out.id, c.id);
  }
  // Four entries fill indexes 0 to 3. Index 4 is unused but inside the table and gives a default
  // descriptor, while 50 is past its capacity and gives null.
  EXPECT_EQ(reg.getElem(4)->id, -1);
  EXPECT_EQ(reg.getElem(50), nullptr);
}

TEST(RegistrarLookup, EmptyRegistrarOfCreatorsGivesNull) {
  Registrar<Creator> reg(true);
  EXPECT_EQ(reg.countElem(), 0);
  EXPECT_EQ(*reg.getElem(0), nullptr);
  Creator c = createTwo;
  EXPECT_FALSE(reg.lookup("any", c));
  EXPECT_EQ(c, createTwo);
}

TEST(RegistrarCapacity, The51stIsRefusedAndTheTableStaysIntact) {
  static char names[50][16];
  Registrar<Desc> reg(true);
  for (int i = 0; i < 50; ++i) {
    std::snprintf(names[i], sizeof names[i], "f%d", i);
    Desc d;
    d.id = i;
    ASSERT_EQ(reg.registerElem(names[i], d, 50 - i), i + 1);   // each lands at 0
  }
  vxtest::captureStdout();
  Desc extra;
  extra.id = 50;
  // Priority -1 would sort ahead of the existing entries, whose priorities run from 50 down to 1,
  // yet a full table refuses it and pushes nothing out.
  EXPECT_EQ(reg.registerElem("f50", extra, -1), -1);
  EXPECT_EQ(reg.registerElem(nullptr, extra, 0), -1);
  std::string out = vxtest::capturedStdout();
  EXPECT_NE(out.find("::registerElem: table full (50 entries), \"f50\" (priority -1) refused\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("null name"), std::string::npos) << out;
  EXPECT_EQ(reg.countElem(), 50);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(reg.getElem(i)->id, 49 - i);
  Desc found;
  EXPECT_FALSE(reg.lookup("f50", found));
  EXPECT_TRUE(reg.lookup("f0", found));
  EXPECT_EQ(found.id, 0);
}

// A global registrar of creator functions constructed with false after other
// initialisers registered into it keeps those registrations. Within one file
// initialisers run in declaration order, so the registering object below runs
// before the registrar's own definition.
extern Registrar<Creator> earlyRegistrar;
struct EarlyRegistration {
  EarlyRegistration() {
    // Registered in descending priority, so finding "one" at index 0 later shows that sorting
    // works this early too.
    earlyRegistrar.registerElem("two", createTwo, 2);
    earlyRegistrar.registerElem("one", createOne, 1);
  }
} earlyRegistration;
// constinit makes the compiler reject this unless it is constant-initialised. The table is
// therefore ready before the dynamic initialiser above runs, and no later constructor call wipes
// its two entries.
constinit Registrar<Creator> earlyRegistrar(false);

TEST(RegistrarStatic, ConstructedWithFalseKeepsEarlierRegistrations) {
  // Stops the test on a wrong count, since the next lines call through the stored function
  // pointers.
  ASSERT_EQ(earlyRegistrar.countElem(), 2);
  EXPECT_EQ((*earlyRegistrar.getElem(0))(), 1);
  EXPECT_EQ((*earlyRegistrar.getElem(1))(), 2);
  EXPECT_EQ(*earlyRegistrar.getElem(2), nullptr);
  Creator c = nullptr;
  EXPECT_TRUE(earlyRegistrar.lookup("two", c));
  EXPECT_EQ(c, createTwo);
}

}  // namespace
