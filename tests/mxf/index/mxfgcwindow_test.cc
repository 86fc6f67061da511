// The window of waiting edit units of a frame-wrapped container being
// written: sizing and locating one slot, the template made from the element
// table, the window's bounds and its recycling, and the ring underneath.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/index/mxfgcwindow.h"
#include "vxtest.h"

namespace mxfgcwindow_test_detail {

using M = MxfTypes;
using Slot = MxfGcWriterNode::SlotDesc;
using EditUnit = MxfGcWriterNode::EditUnit;
using Window = MxfGcWriterNode::GcWindow;

M::ElemId const kPic = M::ElemId(M::GcItemType(0x15), 1, M::EssenceElemType(0x05), 1);
M::ElemId const kSnd = M::ElemId(M::GcItemType(0x16), 1, M::EssenceElemType(0x03), 1);
M::ElemId const kSys = M::ElemId(M::GcItemType(0x04), 1, M::EssenceElemType(0x01), 0);

// One element of a table: its node's kind, value size, padded size, whether
// a filler follows it, and its size affinity.
struct Elem {
  M::ElemId id;
  M::KnownLabel label;
  unsigned size;
  unsigned padSize;
  bool pad;
  M::CbeAffinity affinity;
};

Elem picture(unsigned size = 0) { return {kPic, M::picEsElem, size, 0, false, M::alwaysVbe}; }
Elem sound(unsigned size, unsigned padSize, bool pad = true) {
  return {kSnd, M::auEsElem, size, padSize, pad, M::cbeIfPadded};
}
// A system item whose node carries no user timecode.
Elem systemSet(unsigned size, unsigned padSize, bool pad) {
  return {kSys, M::cpSysMetaSet, size, padSize, pad, M::alwaysCbe};
}
// The CP system pack, which may carry the edit unit's timecode.
Elem systemPack() { return {kSys, M::cpSysMetaPack, 57, 0, false, M::alwaysCbe}; }

void addTo(M::ElemInfoXtraVec& table, Elem const& e) {
  M::ElemInfoInit init(e.id, nullptr);
  init.size = e.size;
  init.padSize = e.padSize;
  init.pad = e.pad;
  init.affinity = e.affinity;
  M::ElemInfoXtra& x = table.insert(init, table.size());
  if (e.label == M::cpSysMetaPack) x.node = new MxfCpSysMetadataPack(e.id);
  else x.node = new MxfContentElemNode(e.label, e.id);
}

std::string text(Slot const& s) { return vxtest::str(s.toString()); }

}  // namespace mxfgcwindow_test_detail

// A slot takes its element's sizes once: the filler follows the grid or
// what the planned length leaves; another size, or an element that leaves
// no room in its planned length, is refused and changes nothing.
TEST(MxfGcWindowTest, SlotSizing) {
  using namespace mxfgcwindow_test_detail;
  struct Sizing {
    unsigned kl, value;
    bool answer;
  };
  struct Case {
    char const* name;
    std::function<void(Slot&)> init;
    std::vector<Sizing> sizings;
    char const* after;
    unsigned slotSize;
  } const cases[] = {
      {"a grid of 512: a filler of 4 is too small, 516",
       [](Slot& s) { s.initEssenceTemplate(0, 1536, true, true, true, 512); },
       {{20, 1000, true}},
       "{KL+V+Pad=20+1000+516,cbe,ready,off=0}",
       1536},
      {"no grid: the filler is what the planned length leaves",
       [](Slot& s) { s.initEssenceTemplate(4096, 1048, false, true, true, 0); },
       {{20, 1000, false}},
       "{KL+V+Pad=20+1000+28,cbe,sized,init,off=4096}",
       1048},
      {"sized 20+1000, asked for 20+900: refused, asked again for 20+1000: located",
       [](Slot& s) { s.initEssenceTemplate(0, 1020, true, false, true, 0); },
       {{20, 1000, true}, {20, 900, false}, {20, 1000, true}},
       "{KL+V=20+1000,cbe,ready,off=0}",
       1020},
      {"a padded system slot keeps its template's sizes and filler",
       [](Slot& s) { s.initSystemTemplate(0, 20, 57, 435, true, true); },
       {{20, 57, false}},
       "{KL+V+Pad=20+57+435,cbe,ready,off=0}",
       512},
      {"an element larger than its planned grid-less slot is refused",
       [](Slot& s) { s.initEssenceTemplate(0, 1000, true, true, true, 0); },
       {{20, 1000, false}, {20, 2000, false}},
       "{KL+V+Pad=0+1000+?,cbe,located,off=0}",
       1000},
      {"an element that fills its planned slot exactly leaves no filler",
       [](Slot& s) { s.initEssenceTemplate(0, 1020, true, true, true, 0); },
       {{20, 1000, true}},
       "{KL+V+Pad=20+1000+?,cbe,ready,off=0}",
       1020},
  };
  for (Case const& c : cases) {
    Slot s;
    c.init(s);
    for (Sizing const& z : c.sizings)
      EXPECT_EQ(z.answer, s.setSlotSize(z.kl, z.value)) << c.name << ": " << z.kl << "+" << z.value;
    EXPECT_EQ(c.after, text(s)) << c.name;
    EXPECT_EQ(c.slotSize, s.getSlotSize()) << c.name;
  }
}

// Locating: all ones only asks; an unlocated slot takes the offset; a slot
// located elsewhere refuses; then the answer is whether it is sized.
TEST(MxfGcWindowTest, SlotLocation) {
  using namespace mxfgcwindow_test_detail;
  struct Case {
    char const* name;
    bool located, sized;
    unsigned long long offset;
    bool answer;
    unsigned long long after;
  } const cases[] = {
      {"asking an unsized located slot", true, false, ~0ull, false, 100},
      {"asking a sized located slot", true, true, ~0ull, true, 100},
      {"asking a sized unlocated slot", false, true, ~0ull, false, 100},
      {"an unlocated unsized slot takes the offset", false, false, 700, false, 700},
      {"an unlocated sized slot takes the offset", false, true, 700, true, 700},
      {"located at that offset", true, true, 100, true, 100},
      {"located elsewhere", true, true, 700, false, 100},
  };
  for (Case const& c : cases) {
    Slot s;
    s.initEssenceTemplate(100, 1020, c.located, false, true, 0);
    if (c.sized) s.setSlotSize(20, 1000);
    EXPECT_EQ(c.answer, s.setLocation(c.offset)) << c.name;
    EXPECT_EQ(c.after, s.streamOffset) << c.name;
    if (c.offset != ~0ull) {
      EXPECT_TRUE(s.isLocated()) << c.name;
    }
  }
  char const* const names[] = {"notReady",     "sized", "located", "sized,located", "init",
                               "sized,init",   "located,init", "ready", "ready?"};
  for (unsigned i = 0; i < 9; ++i)
    EXPECT_STREQ(names[i], MxfGcWriterNode::getName(static_cast<MxfGcWriterNode::SlotReady>(i)));
}

// The template fixes what the element table tells: system items are sized
// (and initialised unless they may carry the timecode), padded slots take
// their planned length, and the place of a slot is known only while every
// slot before it has a known length.
TEST(MxfGcWindowTest, Template) {
  using namespace mxfgcwindow_test_detail;
  struct Case {
    char const* name;
    std::vector<Elem> elems;
    unsigned kag;
    bool located;
    std::vector<std::string> slots;
  } const cases[] = {
      {"a padded system slot ending on the grid gets a whole 512 filler",
       {systemSet(492, 0, true), sound(1000, 0)},
       512,
       true,
       {"{KL+V+Pad=20+492+512,cbe,ready,off=0}", "{KL+V+Pad=0+1024+?,cbe,located,off=1024}"}},
      {"a system slot padded to its padSize",
       {systemSet(57, 100, true), sound(1000, 1048)},
       512,
       true,
       {"{KL+V+Pad=20+57+23,cbe,ready,off=0}", "{KL+V+Pad=0+1048+?,cbe,located,off=100}"}},
      {"the CP pack waits for the timecode; a variable picture ends the known places",
       {systemPack(), picture(), sound(1000, 2048)},
       1,
       true,
       {"{KL+V=20+57,cbe,sized,located,off=0}", "{KL+V=0+20,located,off=77}",
        "{KL+V+Pad=0+2048+?,cbe,notReady,off=97}"}},
      {"nothing located without a known start",
       {systemSet(57, 0, false), sound(1000, 2048)},
       1,
       false,
       {"{KL+V=20+57,cbe,sized,init,off=0}", "{KL+V+Pad=0+2048+?,cbe,notReady,off=77}"}},
  };
  for (Case const& c : cases) {
    M::ElemInfoXtraVec table;
    for (Elem const& e : c.elems) addTo(table, e);
    EditUnit t(0);
    t.initTemplate(table, c.located, c.kag);
    ASSERT_EQ(c.slots.size(), t.size()) << c.name;
    for (unsigned i = 0; i < t.size(); ++i) EXPECT_EQ(c.slots[i], text(t[i])) << c.name << ", slot " << i;

    // An edit unit made from it elsewhere: the same slots, moved.
    EditUnit u(t.size());
    u.initFromTemplate(5000, c.located, t);
    for (unsigned i = 0; i < t.size(); ++i) {
      EXPECT_EQ(t[i].streamOffset + 5000, u[i].streamOffset) << c.name << ", slot " << i;
      EXPECT_EQ(t[i].state, u[i].state) << c.name << ", slot " << i;
    }
  }
}

// The text of an edit unit: its number, its timecode when valid, a line per
// slot; the timecode element's slot waits only for the first request.
TEST(MxfGcWindowTest, EditUnitText) {
  using namespace mxfgcwindow_test_detail;
  M::ElemInfoXtraVec table;
  addTo(table, systemPack());
  addTo(table, sound(1000, 1048));
  EditUnit t(0);
  t.initTemplate(table, true, 1);
  EditUnit u(2);
  u.initFromTemplate(4019, true, t);
  u.setTimecode(M::S12MTimecode(), 0);
  EXPECT_TRUE(u[0].isReady());
  u[1].setSlotSize(20, 1000);
  EXPECT_EQ("Eu7\n    slot 0: {KL+V=20+57,cbe,ready,off=4019}\n    slot 1: {KL+V+Pad=20+1000+28,cbe,ready,off=4096}",
            vxtest::str(u.toString(7)));
  EXPECT_EQ("{KL+V+Pad=20+1000+28,cbe,ready,off=4096}", text(u[1]));
  M::S12MTimecode tc(10 * 3600 * 25, 25, false);
  u.setTimecode(tc, -1);
  EXPECT_TRUE(vxtest::contains(vxtest::str(u.toString(7)), "Eu7,tc=" + vxtest::str(tc.toString()) + "\n"))
      << u.toString(7).get();
}

// The window holds at most 64 edit units from its base: with base 100, eu
// 163 makes 64, 164 and anything below the base are refused.
TEST(MxfGcWindowTest, Bounds) {
  using namespace mxfgcwindow_test_detail;
  M::ElemInfoXtraVec table;
  addTo(table, sound(1000, 1048));
  Window w(table, true, 1);
  EXPECT_TRUE(w.setEuOffset(100));
  EXPECT_EQ(nullptr, w.getEditUnit(100, false));
  EditUnit* last = w.getEditUnit(163, true);
  ASSERT_NE(nullptr, last);
  EXPECT_EQ(64u, w.size());
  EXPECT_EQ(last, w.getEditUnit(163, false));
  EXPECT_EQ(nullptr, w.getEditUnit(164, true));
  EXPECT_EQ(nullptr, w.getEditUnit(99, true));
  EXPECT_EQ(64u, w.size());
  EXPECT_EQ(100u, w.getFirstIndex());
  EXPECT_EQ(164u, w.getEndEu());
  // Constant edit units follow one another from the stream offset.
  EXPECT_EQ(63u * 1048, last->getStreamOffset());
  // The ring grew three times, each time in front of element 0's chunk.
  EXPECT_EQ("base=100,win=64:48", vxtest::str(w.toString()));
  // The base stays once edit units wait.
  EXPECT_FALSE(w.setEuOffset(0));
  EXPECT_EQ(100u, w.getFirstIndex());
}

// Recording: each complete edit unit is notified and leaves the window when
// the next one is; the same two edit units serve a whole recording. An edit
// unit made while the one before it waits has no known place, unless all
// edit units are of one size.
TEST(MxfGcWindowTest, Recycling) {
  using namespace mxfgcwindow_test_detail;
  struct Case {
    char const* name;
    bool cbe;
  } const cases[] = {{"variable", false}, {"constant", true}};
  for (Case const& c : cases) {
    M::ElemInfoXtraVec table;
    addTo(table, picture());
    addTo(table, sound(1000, 1048));
    Window w(table, c.cbe, 1);
    std::set<EditUnit const*> used;
    unsigned long long end = 0;
    for (unsigned long long eu = 0; eu < 200; ++eu) {
      EditUnit* u = w.getEditUnit(eu, true);
      ASSERT_NE(nullptr, u) << c.name << ", eu " << eu;
      used.insert(u);
      EXPECT_EQ(end, u->getStreamOffset()) << c.name << ", eu " << eu;
      EXPECT_TRUE((*u)[0].isLocated()) << c.name << ", eu " << eu;
      (*u)[0].setSlotSize(20, 5000);
      (*u)[1].setLocation((*u)[0].getStreamEndOffset());
      (*u)[1].setSlotSize(20, 1000);
      end = u->getStreamEndOffset();
      w.setNotified(eu);
      EXPECT_TRUE(w.setStreamEndOffset(end));
      w.trimWindow();
      EXPECT_EQ(1u, w.size()) << c.name << ", eu " << eu;
      EXPECT_EQ(eu, w.getFirstIndex()) << c.name;
    }
    EXPECT_EQ(200u * 6068, end) << c.name;
    EXPECT_LE(used.size(), 2u) << c.name;

    // Two waiting: the second is placed only when all are of one size.
    EditUnit* a = w.getEditUnit(200, true);
    EditUnit* b = w.getEditUnit(201, true);
    ASSERT_TRUE(a && b) << c.name;
    EXPECT_TRUE((*a)[0].isLocated()) << c.name;
    EXPECT_EQ(c.cbe, (*b)[0].isLocated()) << c.name;
  }
}

// The window's offsets: the stream offset moves only while no edit unit
// was completed, the end never goes below the start.
TEST(MxfGcWindowTest, Offsets) {
  using namespace mxfgcwindow_test_detail;
  M::ElemInfoXtraVec table;
  addTo(table, sound(1000, 1048));
  Window w(table, true, 1);
  EXPECT_TRUE(w.setStreamOffset(5000));
  EXPECT_TRUE(w.setStreamOffset(6000));
  EXPECT_FALSE(w.setStreamEndOffset(5999));
  EXPECT_TRUE(w.setStreamEndOffset(7048));
  EXPECT_FALSE(w.setStreamOffset(8000));
  EXPECT_EQ(6000u, w.getStreamOffset());
  EXPECT_EQ(7048u, w.getStreamEndOffset());
  EXPECT_EQ(6000u, w.getEditUnit(0, true)->getStreamOffset());
}

// The ring under the window: 16 appends and 5 trims leave 11 edit units
// from physical slot 5; the next append inserts a chunk in front of the
// one that holds element 0, so element 0 moves to slot 21 of 32 and the new
// element lands in slot 0, while no element moves in memory.
TEST(MxfGcWindowTest, RingGrowsWithoutMoving) {
  using namespace mxfgcwindow_test_detail;
  CircularVector<AutoPtr<EditUnit>> ring(16);
  EXPECT_EQ(16u, ring.getChunkSize());
  for (unsigned i = 0; i < 16; ++i) ring.append() = new EditUnit(1);
  for (unsigned i = 0; i < 5; ++i) ring.trimFront();
  ASSERT_EQ(11u, ring.size());
  EXPECT_EQ(5u, ring.getZero());
  std::vector<AutoPtr<EditUnit> const*> slots;
  std::vector<EditUnit const*> units;
  for (unsigned i = 0; i < ring.size(); ++i) {
    slots.push_back(&ring[i]);
    units.push_back(ring[i].get());
  }
  unsigned at = 0;
  AutoPtr<EditUnit>& added = ring.append(at);
  added = new EditUnit(1);
  EXPECT_EQ(11u, at);
  EXPECT_EQ(12u, ring.size());
  EXPECT_EQ(21u, ring.getZero());
  EXPECT_EQ(32u, ring.capacity());
  EXPECT_EQ(0u, ring.vi2pi(at));
  for (unsigned i = 0; i < 11; ++i) {
    EXPECT_EQ(slots[i], &ring[i]) << i;
    EXPECT_EQ(units[i], ring[i].get()) << i;
  }
  EXPECT_EQ(&added, &ring.back());
}
