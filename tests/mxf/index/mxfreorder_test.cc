// Reordered essence: the window of display and temporal offsets, the GOP
// state that predicts the entries written, and on read the anchor of an
// edit unit and its display and temporal offsets from the index entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxf/values/mxfreorder.h"
#include "mxf/records/mxfszoffcache.h"
#include "mxfindexfind_testutil.h"
#include "vxtest.h"

namespace mxfreorder_test_detail {

using namespace mxflookuptest;

M::ElemId const kPic(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1);

// Frame types as entry flags.
constexpr unsigned kI = 0x00, kB = 0x01, kP = 0x02, kRef = 0x04, kOor = 0x08, kRand = 0x80;

// A window of 32 frames, new, then set frame by frame (display offset =
// frame % 7 - 3).
struct Window {
  M::DisplayAndTemporalOffsets w{32};
  void set(unsigned from, unsigned to) {
    for (unsigned f = from; f <= to; ++f) w.setPrimitiveDisplayOffset(f, static_cast<int>(f % 7) - 3);
  }
  bool known(unsigned f) const { return w.hasKnownDisplayOffset(f, 0); }
};

// A stream of one reordered picture element whose segment has an entry
// per (flags, temporal offset) pair, stream offsets 100 apart.
struct ReorderedStream : LookupFile {
  explicit ReorderedStream(std::vector<std::pair<unsigned, int>> const& entries, bool bAnchOk = true)
      : LookupFile({segment(entries)}, "") {
    if (!ix) return;
    addElem(kPic, 0, 0, M::picEsElem);
    ix->setElemReordered(kPic, true, bAnchOk);
    seg = mxfindextest::segmentsOf(root.get()).at(0);
  }
  static mxfindextest::Segment segment(std::vector<std::pair<unsigned, int>> const& entries) {
    mxfindextest::Segment s;
    s.duration = static_cast<long long>(entries.size());
    for (unsigned i = 0; i < entries.size(); ++i) {
      mxfindextest::Entry e;
      e.flags = entries[i].first;
      e.temporal = entries[i].second;
      e.offset = 100ull * i;
      s.entries.push_back(e);
    }
    return s;
  }
  MxfIndexTableNode* seg = nullptr;
};

std::vector<std::pair<unsigned, int>> allOf(unsigned n, unsigned flags) {
  return std::vector<std::pair<unsigned, int>>(n, {flags, 0});
}

}  // namespace mxfreorder_test_detail

// The window follows the frames set: it grows up and down, drops the
// frames at the far end when it would outgrow its 32 slots, and starts
// again when a frame lies a whole ring away.
TEST(MxfReorderTest, WindowMoves) {
  using namespace mxfreorder_test_detail;
  struct Case {
    char const* what;
    std::vector<std::pair<unsigned, unsigned>> sets;   // ranges set in order
    unsigned first, end;                               // the window after
    std::vector<unsigned> known, unknown;
  } const cases[] = {
      {"new, frame 10", {{10, 10}}, 0, 11, {10}, {0, 9}},
      {"then 100: a fresh ring", {{10, 10}, {100, 100}}, 100, 101, {100}, {10, 99}},
      {"100-110, then 140", {{100, 110}, {140, 140}}, 109, 141, {109, 110, 140}, {108, 111, 139}},
      {"100-110, then 90", {{100, 110}, {90, 90}}, 90, 111, {90, 100, 110}, {91, 99}},
      {"100-110, then 70", {{100, 110}, {70, 70}}, 70, 102, {70, 100, 101}, {71, 99, 102, 110}},
      {"100-110, then 60: a fresh ring", {{100, 110}, {60, 60}}, 60, 61, {60}, {100}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Window t;
    for (auto const& r : c.sets) t.set(r.first, r.second);
    EXPECT_EQ(c.first, t.w.getFirstFrame());
    EXPECT_EQ(c.end, t.w.getLastFrame());
    for (unsigned f : c.known) {
      EXPECT_TRUE(t.known(f)) << f;
      EXPECT_EQ(static_cast<int>(f % 7) - 3, t.w.getDisplayOffset(f, 0)) << f;
    }
    for (unsigned f : c.unknown) EXPECT_FALSE(t.known(f)) << f;
  }
}

// A display offset sets the temporal offset of the frame it points at, and
// the other way round; biases shift the frame asked for.
TEST(MxfReorderTest, OffsetsPointAtEachOther) {
  MxfTypes::DisplayAndTemporalOffsets w(32);
  w.setDisplayOffset(5, 2);
  EXPECT_EQ(2, w.getDisplayOffset(5, 0));
  EXPECT_EQ(3, w.getDisplayOffset(5, 1));
  EXPECT_EQ(-2, w.getTemporalOffset(7, 0));
  EXPECT_EQ(-3, w.getTemporalOffset(8, 1));
  EXPECT_TRUE(w.hasKnownTemporalOffset(8, 1));
  EXPECT_FALSE(w.hasKnownTemporalOffset(0, 1));
  EXPECT_EQ(-128, w.getTemporalOffset(0, 1));
  w.setTemporalOffset(6, -1);
  EXPECT_EQ(1, w.getDisplayOffset(5, 0));
  EXPECT_EQ(0u, w.getFirstFrame());
  // Every frame before 5 is incomplete, then 5 has both values after this.
  EXPECT_EQ(0u, w.getFirstIncompleteFrame());
  w.reset();
  EXPECT_EQ(0u, w.getLastFrame());
  EXPECT_EQ(~0u, w.getFirstIncompleteFrame());
  w.setDisplayOffset(3, 0);
  EXPECT_EQ(0u, w.getFirstIncompleteFrame());
  EXPECT_FALSE(w.hasKnownDisplayOffset(40, 0));
}

// The entries a writer fills: open and closed GOPs, the temporal offsets of
// B-frames worked out from the anchors or taken from the display offsets,
// and the distance to the last I-frame.
TEST(MxfReorderTest, PredictedEntries) {
  struct Step {
    unsigned flags;
    int display;
    long long keyFrame, temporal;
    unsigned flagsOut;
    bool openGop;
  };
  struct Case {
    char const* what;
    bool reordered, useDisplay;
    std::vector<Step> steps;
  } const cases[] = {
      {"reordered, from the anchors",
       true,
       false,
       {
           {0xC0, 0, 0, 0, 0xC0, false},   // I, rand: a closed GOP
           {0x22, 0, 1, 0, 0x22, false},   // P
           {0x33, 0, 2, 1, 0x33, false},   // B before the P: +1, not -1
           {0x31, 0, 3, -2, 0x31, false},  // B two after the P
           {0x00, 0, 0, 0, 0x00, true},    // I, not rand: an open GOP
           {0x13, 0, 1, 1, 0x33, true},    // B of an open GOP: forward
           {0x80, 0, 0, 0, 0x80, false},   // I, rand
           {0x33, 0, 1, -1, 0x13, false},  // B shown before the I of a closed GOP
       }},
      {"reordered, with display offsets",
       true,
       true,
       {
           {0xC0, 0, 0, 0, 0xC0, false},
           {0x22, 2, 1, 256, 0x22, false},   // its temporal offset comes later
           {0x13, -1, 2, 256, 0x33, false},
           {0x13, -1, 3, -2, 0x33, false},   // the P's display offset points here
       }},
      {"not reordered",
       false,
       false,
       {
           {0x02, 0, 1, 0, 0x02, false},   // no I-frame yet
           {0x02, 0, 2, 0, 0x02, false},
           {0x00, 0, 0, 0, 0x00, true},
           {0x02, 0, 1, 0, 0x02, true},
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MxfTypes::Temporal t;
    t.useDisplayOffsets(c.useDisplay);
    for (unsigned e = 0; e < c.steps.size(); ++e) {
      Step const& s = c.steps[e];
      MxfTypes::Temporal::Offset o = t.predict(e, s.flags, c.reordered, s.display);
      EXPECT_EQ(s.keyFrame, o.keyFrameOffset) << e;
      EXPECT_EQ(s.temporal, o.temporalOffset) << e;
      EXPECT_EQ(s.flagsOut, o.flags) << e;
      EXPECT_EQ(s.openGop, t.isOpenGop()) << e;
    }
  }
}

// The anchor of an edit unit is the nearest I, P or reference B at most 63
// edit units back; beyond that the cache's anchor, or the edit unit itself.
TEST(MxfReorderTest, AnchorWalk) {
  using namespace mxfreorder_test_detail;
  struct Case {
    char const* what;
    std::vector<std::pair<unsigned, unsigned>> marks;   // edit unit, flags
    unsigned long long eu;
    bool cached;   // edit units 96 to 98 cached, 96 a P-frame
    unsigned long long anchor;
  } const cases[] = {
      {"I 63 back", {{36, kI}}, 99, false, 36},
      {"I 64 back", {{35, kI}}, 99, false, 99},
      {"I 64 back, with the cache", {{35, kI}}, 99, true, 96},
      {"nearest P", {{36, kI}, {90, kP}}, 99, false, 90},
      {"reference B", {{36, kI}, {80, kB | kRef}}, 99, false, 80},
      {"down to 0", {{0, kI}}, 10, false, 0},
      {"nothing down to 0", {}, 10, false, 10},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<unsigned, int>> entries = allOf(100, kB);
    for (auto const& m : c.marks) entries[m.first].first = m.second;
    ReorderedStream t(entries);
    ASSERT_NE(nullptr, t.ix);
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(t.ix->getLok());
    if (c.cached) {
      SzOffCache* cache = t.ix->getCache(true);
      for (unsigned eu = 96; eu < 99; ++eu) cache->add(MediaAgent(), SizeAndOff(eu, 1, 0, 10, 1000 + eu, eu == 96 ? kP : kB));
    }
    EXPECT_EQ(c.anchor, t.ix->findAnchorLokd(c.eu, MediaAgent(), t.seg));
    EXPECT_EQ(c.anchor, t.ix->findAnchorLokd(c.eu, MediaAgent(), nullptr));
  }
}

// The temporal offset that decides whether a B-frame later frames are
// predicted from is its own anchor: an out-of-range value (127 or -128
// flagged "oor") is not known; the answer's temporal offset is the stored
// one whatever it is.
TEST(MxfReorderTest, TemporalOffsetForTheAnchor) {
  using namespace mxfreorder_test_detail;
  struct Case {
    char const* what;
    unsigned delay;
    unsigned flags;   // of the entry that decides
    int temporal;
    bool bAnchOk;
    unsigned long long anchor;
  } const cases[] = {
      {"-128, in range", 0, kB, -128, true, 22},
      {"-128, oor", 0, kB | kOor, -128, true, 0},
      {"-128, B-frames never anchors", 0, kB, -128, false, 0},
      {"delayed: 127 - 130", 130, kB, 127, true, 147},
      {"delayed: 127 oor", 130, kB | kOor, 127, true, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<unsigned, int>> entries = allOf(256, kP);
    unsigned const e = 150;
    entries[e - c.delay] = {c.flags, c.temporal};
    ReorderedStream t(entries, c.bAnchOk);
    ASSERT_NE(nullptr, t.ix);
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(t.ix->getLok());
    SizeAndOffReq req(MediaAgent(), kPic, e, 1, -1, 0, 0, false);
    req.decodeDelay = c.delay;
    req.result.anchorEu = 0;
    M::IndexEntryCodec const* own = t.seg->getIndexEntry(MediaAgent(), e, M::permRead);
    ASSERT_NE(nullptr, own);
    M::IndexEntry const entry = *own;
    t.ix->setDisplayAndTemporalOffsetsLokd(req, MediaAgent(), 0, entry, t.seg);
    EXPECT_EQ(c.anchor, req.result.anchorEu);
    EXPECT_EQ(entry.getTemporalOff(), req.result.temporalOffset);
    EXPECT_TRUE(req.result.temporalKnown);
  }
}

// The display offset of an edit unit is the distance to the entry whose
// temporal offset points back at it, sought in both directions up to two
// I-frames away, and never further than a signed byte reaches.
TEST(MxfReorderTest, DisplayOffsetSearch) {
  using namespace mxfreorder_test_detail;
  unsigned const e = 140;
  struct Case {
    char const* what;
    std::vector<std::pair<unsigned, std::pair<unsigned, int>>> marks;   // edit unit, entry
    bool found;
    int display;
  } const cases[] = {
      {"itself", {{e, {kB, 0}}}, true, 0},
      {"two back", {{e - 2, {kB, 2}}}, true, -2},
      {"one ahead", {{e + 1, {kB, -1}}}, true, 1},
      {"127 ahead", {{e + 127, {kP, -127}}}, true, 127},
      {"128 ahead: out of reach", {{e + 128, {kP, -128}}}, false, 99},
      {"behind two I-frames", {{e - 3, {kI, 0}}, {e - 5, {kI, 0}}, {e - 6, {kB, 6}}}, false, 99},
      {"before the second I-frame", {{e - 3, {kI, 0}}, {e - 5, {kI, 5}}}, true, -5},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<unsigned, int>> entries = allOf(300, kP);
    // I-frames ahead end the forward search early unless a case needs it.
    if (c.marks.front().first <= e) entries[e + 2] = {kI, 0}, entries[e + 3] = {kI, 0};
    for (auto const& m : c.marks) entries[m.first] = m.second;
    // Nothing else points at e.
    if (c.marks.front().first != e) entries[e].second = 5;
    ReorderedStream t(entries);
    ASSERT_NE(nullptr, t.ix);
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(t.ix->getLok());
    signed char display = 99;
    EXPECT_EQ(c.found, t.ix->findDisplayOffsetLokd(e, MediaAgent(), t.seg, display));
    EXPECT_EQ(c.display, display);
  }
}

// A reordered picture found through its index entry carries its anchor and
// its display and temporal offsets.
TEST(MxfReorderTest, FoundPictureCarriesItsOffsets) {
  using namespace mxfreorder_test_detail;
  std::vector<std::pair<unsigned, int>> entries = allOf(12, kP);
  entries[0] = {kI | kRand, 0};
  entries[1] = {kP, 2};
  entries[2] = {kB, -1};
  entries[3] = {kB, -1};
  ReorderedStream t(entries);
  ASSERT_NE(nullptr, t.ix);
  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(t.ix->getLok());
  SizeAndOffReq req(MediaAgent(), kPic, 2, 1, -1, 0, 0, false);
  ASSERT_TRUE(t.ix->findLokdVbe(req, true));
  EXPECT_EQ(200u, req.result.offset);
  EXPECT_EQ(100, req.result.size);
  EXPECT_EQ(1u, req.result.anchorEu);
  EXPECT_TRUE(req.result.displayKnown);
  EXPECT_EQ(1, req.result.displayOffset);
  EXPECT_TRUE(req.result.temporalKnown);
  EXPECT_EQ(-1, req.result.temporalOffset);
}
