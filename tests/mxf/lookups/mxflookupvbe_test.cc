// Variable-size edit units on read: one walk over an edit unit's elements
// answers and caches them all; the last edit unit is sized from the
// segment's end offset or its container; damaged entries (zero, reversed,
// a zero slice offset) are refused or sized 0 with a note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/msgclamp.h"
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

M::ElemId const kSys(M::cpSysMetadata);
constexpr unsigned kPackUnits = 4;
constexpr unsigned kPicAt = 512;

std::string packOf(unsigned eu) { return systemPackOf(kSys, eu); }

// Edit units of a system pack (timecode 10:00:00:eu) and a fill up to the
// picture at 512, the picture (a fill behind it) and a sound element of
// 100 bytes in slice 1; the last picture's key and length and bytes as
// given.
struct PackedStream : LookupFile {
  explicit PackedStream(std::string const& lastPicture) : LookupFile({segment(lastPicture)}, essence(lastPicture)) {
    if (!ix) return;
    ix->setWrapType(M::frameWrap);
    addElem(kSys, 0, 57, M::cpSysMetaPack).affinity = M::alwaysCbe;
    setDelta(0, 0, 0);
    addElem(kPic, kPicAt, 0, M::picEsElem).setPad(true);
    setDelta(1, 0, kPicAt);
    addElem(kSnd, 0, 100, M::auEsElem);
    setDelta(2, 1, 0);
    ix->getElemInfoVec().setTcIndex(0);
    std::vector<std::string> const u = units(lastPicture);
    unsigned long long length = 0;
    for (std::string const& unit : u) length += unit.size();
    addGc(essenceAt, 0, length);
  }
  static std::string picture(unsigned eu) { return klv(kPic, picSize(eu)) + fill(40); }
  static std::vector<std::string> units(std::string const& lastPicture) {
    std::vector<std::string> v;
    for (unsigned eu = 0; eu < kPackUnits; ++eu) {
      std::string unit = packOf(eu) + fill(kPicAt - 77);
      unit += eu + 1 < kPackUnits ? picture(eu) : lastPicture;
      v.push_back(unit + klv(kSnd, 100));
    }
    return v;
  }
  static std::string essence(std::string const& lastPicture) {
    std::string s;
    for (std::string const& unit : units(lastPicture)) s += unit;
    return s;
  }
  static mxfindextest::Segment segment(std::string const& lastPicture) {
    mxfindextest::Segment s;
    s.duration = kPackUnits;
    s.slices = 1;
    unsigned long long at = 0;
    for (std::string const& unit : units(lastPicture)) {
      mxfindextest::Entry e;
      e.offset = at;
      e.slices = {static_cast<unsigned>(unit.size() - 120)};
      s.entries.push_back(e);
      at += unit.size();
    }
    return s;
  }
  bool find(M::ElemId const& id, unsigned long long eu, SizeAndOff& out) {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    SizeAndOffReq req(MediaAgent(), id, eu, 1, -1, 0, 0, false);
    bool found = ix->findLokdVbe(req, true);
    out = req.result;
    return found;
  }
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

// A picture behind a system pack: its size from its own key and length, the
// timecode from the pack, both read from the file's bytes; a key and length
// that cannot be read refuse the picture as before.
TEST(MxfLookupVbeTest, PictureBehindASystemPack) {
  using namespace mxflookupvbe_test_detail;
  std::string const key = elemKey(kPic);
  struct Case {
    char const* what;
    std::string picture;
    bool found;
    unsigned kl;   // bytes of key and length before the answer's offset; 0: not checked
    int size;
    char const* said;
  } const cases[] = {
      {"4-byte length", PackedStream::picture(3), true, 20, static_cast<int>(picSize(3)), nullptr},
      {"9-byte length", key + ber(75, 9) + std::string(75, 'e') + fill(40), true, 0, 75, nullptr},
      {"past the end of the file", key + ber(0x7FFFFFFF, 4) + fill(40), false, 0, 0, ": can't read KL@"},
      {"another element's key", klv(kSnd, 80) + fill(40), false, 0, 0, ": invalid essence KL @"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    PackedStream t(c.picture);
    ASSERT_NE(nullptr, t.ix);
    vx_detail::msgClampRestartAll();
    vxtest::LogCapture log;
    SizeAndOff r;
    EXPECT_EQ(c.found, t.find(kPic, 3, r));
    if (!c.found) {
      EXPECT_TRUE(log.has(c.said)) << log.text();
      continue;
    }
    unsigned long long start = 0;
    for (unsigned eu = 0; eu < 3; ++eu) start += PackedStream::units(c.picture)[eu].size();
    if (c.kl != 0) {
      EXPECT_EQ(t.essenceAt + start + kPicAt + c.kl, r.offset);
    }
    EXPECT_EQ(c.size, r.size);
    ASSERT_TRUE(r.timecode.isValid());
    EXPECT_EQ(M::S12MTimecode(10, 0, 0, 3, 25, false, 0, false).toString().get(),
              std::string(r.timecode.toString().get()));
    SizeAndOff first;
    ASSERT_TRUE(t.find(kPic, 0, first));
    EXPECT_EQ(t.essenceAt + kPicAt + 20, first.offset);
    EXPECT_EQ(static_cast<int>(picSize(0)), first.size);
    EXPECT_EQ(M::S12MTimecode(10, 0, 0, 0, 25, false, 0, false).toString().get(),
              std::string(first.timecode.toString().get()));
  }
}
