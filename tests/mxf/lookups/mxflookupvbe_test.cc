// Variable-size edit units on read: one walk over an edit unit's elements
// answers and caches them all; the last edit unit is sized from the
// segment's end offset or its container; damaged entries (zero, reversed,
// a zero slice offset) are refused or sized 0 with a note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxfindexfind_testutil.h"
#include "vxtest.h"

namespace mxflookupvbe_test_detail {

using namespace mxflookuptest;

M::ElemId const kPic(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1);
M::ElemId const kSnd(M::gcSoundItem, 1, M::EssenceElemType(0x03), 1);
constexpr unsigned kUnits = 8;
constexpr unsigned kTrailing = 50;
constexpr unsigned kKlvErrors = 4;

unsigned picSize(unsigned eu) { return 300 + 37 * eu; }

// Where each edit unit starts in the stream: a picture (in slice 0) and a
// sound element of 100 bytes (in slice 1); with one element only the
// picture.
std::vector<unsigned long long> starts(bool withSound) {
  std::vector<unsigned long long> v;
  unsigned long long at = 0;
  for (unsigned eu = 0; eu <= kUnits; ++eu) {
    v.push_back(at);
    at += 20 + picSize(eu) + (withSound ? 120 : 0);
  }
  return v;
}

// What to change in a stream's segment.
struct Damage {
  int zeroEntry = -1;          // this entry's stream offset 0
  int zeroSlice = -1;          // this entry's slice offset 0
  int pullBack = -1;           // this entry 10 bytes after the one before
  long long vbeEnd = -1;       // a recorded end offset (-1: none; -2: the true end)
};

struct VbeStream : LookupFile {
  explicit VbeStream(bool withSound, Damage d = Damage()) : LookupFile({segment(withSound, d)}, essence(withSound)) {
    if (!ix) return;
    ix->setWrapType(M::frameWrap);
    addElem(kPic, 0, 0, M::picEsElem);
    setDelta(0, 0, 0);
    if (withSound) {
      addElem(kSnd, 0, 100, M::auEsElem);
      setDelta(1, 1, 0);
    }
    addGc(essenceAt, 0, starts(withSound)[kUnits] + kTrailing);
    seg = mxfindextest::segmentsOf(root.get()).at(0);
  }
  static std::string essence(bool withSound) {
    std::string s;
    for (unsigned eu = 0; eu < kUnits; ++eu) s += klv(kPic, picSize(eu)) + (withSound ? klv(kSnd, 100) : "");
    return s + std::string(kTrailing, '\0');
  }
  static mxfindextest::Segment segment(bool withSound, Damage const& d) {
    std::vector<unsigned long long> at = starts(withSound);
    mxfindextest::Segment s;
    s.duration = kUnits;
    s.slices = withSound ? 1 : 0;
    for (unsigned eu = 0; eu < kUnits; ++eu) {
      mxfindextest::Entry e;
      e.offset = at[eu];
      if (withSound) e.slices = {20 + picSize(eu)};
      s.entries.push_back(e);
    }
    if (d.zeroEntry >= 0) s.entries[d.zeroEntry].offset = 0;
    if (d.zeroSlice >= 0) s.entries[d.zeroSlice].slices[0] = 0;
    if (d.pullBack > 0) s.entries[d.pullBack].offset = s.entries[d.pullBack - 1].offset + 10;
    if (d.vbeEnd != -1)
      s.extra = mxfindextest::item(0x3F10, be(d.vbeEnd == -2 ? at[kUnits] : static_cast<unsigned long long>(d.vbeEnd), 8));
    return s;
  }
  // The answer for an element, locked as the lookups call it.
  bool find(M::ElemId const& id, unsigned long long eu, SizeAndOff& out, bool readKl = true) {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    SizeAndOffReq req(MediaAgent(), id, eu, 1, -1, 0, 0, false);
    bool found = ix->findLokdVbe(req, readKl);
    out = req.result;
    return found;
  }
  MxfIndexTableNode* seg = nullptr;
};

}  // namespace mxflookupvbe_test_detail

// Asking for the sound answers and caches the picture too: once the
// segment has left the index list the picture is still answered, an edit
// unit never asked for is not.
TEST(MxfLookupVbeTest, OneWalkCachesEveryElement) {
  using namespace mxflookupvbe_test_detail;
  VbeStream t(true);
  ASSERT_NE(nullptr, t.ix);
  std::vector<unsigned long long> const at = starts(true);
  SizeAndOff snd, pic;
  ASSERT_TRUE(t.find(kSnd, 2, snd));
  EXPECT_EQ(t.essenceAt + at[2] + 20 + picSize(2) + 20, snd.offset);
  EXPECT_EQ(100, snd.size);
  EXPECT_EQ(1u, snd.elemIndex);
  EXPECT_EQ(1u, snd.count);

  mxfindextest::unlist(*t.seg);
  ASSERT_EQ(0u, t.ix->getIndexCount());
  ASSERT_TRUE(t.find(kPic, 2, pic));
  EXPECT_EQ(t.essenceAt + at[2] + 20, pic.offset);
  EXPECT_EQ(static_cast<int>(picSize(2)), pic.size);
  EXPECT_EQ(0u, pic.elemIndex);
  ASSERT_TRUE(t.find(kSnd, 2, snd));
  EXPECT_EQ(100, snd.size);
  SizeAndOff other;
  EXPECT_FALSE(t.find(kPic, 3, other));
}

// Each element of an edit unit, the last one's end from the next entry, the
// segment's recorded end or the container's end.
TEST(MxfLookupVbeTest, Sizes) {
  using namespace mxflookupvbe_test_detail;
  struct Case {
    char const* what;
    bool withSound;
    long long vbeEnd;
    M::ElemId id;
    unsigned long long eu;
    unsigned long long offset;   // from the edit unit's start
    int size;
  } const cases[] = {
      {"picture of eu 0", true, -1, kPic, 0, 20, 300},
      {"sound of eu 5", true, -1, kSnd, 5, 20 + 485 + 20, 100},
      {"last sound: the recorded end", true, -2, kSnd, 7, 20 + 559 + 20, 100},
      {"last sound: the container's end", true, -1, kSnd, 7, 20 + 559 + 20, 100 + kTrailing},
      {"one element: the next entry", false, -1, kPic, 3, 20, 411},
      {"one element, last: the recorded end", false, -2, kPic, 7, 20, 559},
      {"one element, last: the container's end", false, -1, kPic, 7, 20, 559 + kTrailing},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Damage d;
    d.vbeEnd = c.vbeEnd;
    VbeStream t(c.withSound, d);
    ASSERT_NE(nullptr, t.ix);
    SizeAndOff r;
    ASSERT_TRUE(t.find(c.id, c.eu, r));
    EXPECT_EQ(t.essenceAt + starts(c.withSound)[c.eu] + c.offset, r.offset);
    EXPECT_EQ(c.size, r.size);
    EXPECT_EQ(c.eu, r.eu);
  }
}

// Damaged entries: a zero stream offset or slice offset is refused; an end
// before the start sizes the element 0 (count 0) with a note.
TEST(MxfLookupVbeTest, DamagedEntries) {
  using namespace mxflookupvbe_test_detail;
  std::vector<unsigned long long> const at = starts(true);
  unsigned long long const sound7 = at[7] + 20 + picSize(7) + 20;
  std::string const zero = "lookup.mxf: found zero index[5].sliceOff=0\n";
  std::string const reversed = "lookup.mxf: found reversed index[7]=" + std::to_string(sound7) +
                               "&index[8]=" + std::to_string(at[7] + 10) + "\n";
  struct Case {
    char const* what;
    Damage damage;
    M::ElemId id;
    unsigned long long eu;
    bool found;
    int size;
    std::string said;
  };
  Damage zeroAt5, zeroAt0, zeroSlice, early, pulled;
  zeroAt5.zeroEntry = 5;
  zeroAt0.zeroEntry = 0;
  zeroSlice.zeroSlice = 2;
  early.vbeEnd = static_cast<long long>(at[7] + 10);
  pulled.pullBack = 4;
  Case const cases[] = {
      {"zero stream offset", zeroAt5, kPic, 5, false, 0, zero},
      {"zero stream offset of eu 0", zeroAt0, kPic, 0, true, 300, ""},
      {"zero slice offset", zeroSlice, kSnd, 2, false, 0, ""},
      {"end before the last sound", early, kSnd, 7, true, 0, reversed},
      {"next entry before the sound", pulled, kSnd, 3, true, 0, "idxSeg@"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    VbeStream t(true, c.damage);
    ASSERT_NE(nullptr, t.ix);
    SizeAndOff r;
    {
      auto errors = vxtest::DebugValue::withBit(klvDebug, kKlvErrors);
      vxtest::LogCapture log;
      EXPECT_EQ(c.found, t.find(c.id, c.eu, r));
      if (!c.said.empty()) {
        EXPECT_TRUE(log.has(c.said)) << log.text();
      }
    }
    if (c.found) {
      EXPECT_EQ(c.size, r.size);
      EXPECT_EQ(c.size > 0 ? 1u : 0u, r.count);
    }
    // Without "klv errors" nothing is said.
    VbeStream quiet(true, c.damage);
    vxtest::LogCapture log;
    quiet.find(c.id, c.eu, r);
    EXPECT_FALSE(log.has("found zero index")) << log.text();
    EXPECT_FALSE(log.has("found reversed index")) << log.text();
  }
}
