// Frame types, anchors and display offsets derived from the composition
// runs; recording the runs; the legacy lookup beside them; damaged tables.
#include <gtest/gtest.h>

#include "qtframes_testutil.h"

using namespace qtframestest;

namespace qtframetypes_test_detail {

// Ticks per sample in the tracks built here; run offsets are written as multiples of it, so 3 * t
// stands for three frames.
int const t = 512;

// The GOP I P B B P B B, without and with a shift of one frame.
std::vector<CttsRun> const gopRuns = {{1, t}, {1, 3 * t}, {2, 0}, {1, 3 * t}, {2, 0}};
// Each offset is the one in gopRuns less t: t becomes 0, 3 * t becomes 2 * t, and 0 becomes -t.
// Read under a cslg shift of t, both tables must give the same display offsets.
std::vector<CttsRun> const shiftedRuns = {{1, 0}, {1, 2 * t}, {2, -t}, {1, 2 * t}, {2, -t}};

// The offsets are in whole frames, not ticks. A space follows each number, so the expected strings
// must end in a space too.
std::string offsetsOf(QtAtomCompTime const& ctts, unsigned from, unsigned n) {
  std::string s;
  for (unsigned i = from; i < from + n; ++i) s += std::to_string(ctts.getSample(i, nullptr).displayOffset) + " ";
  return s;
}

// Anchors are absolute sample numbers, not distances; a sample may name itself, as sample 0 does.
std::string anchorsOf(QtAtomCompTime const& ctts, unsigned from, unsigned n) {
  std::string s;
  for (unsigned i = from; i < from + n; ++i) s += std::to_string(ctts.getSample(i, nullptr).anchor) + " ";
  return s;
}

// Building from the iterator pair keeps bytes of value 0, where a string made from a char pointer
// would end.
std::string bytes(std::vector<unsigned char> const& v) { return std::string(v.begin(), v.end()); }

}  // namespace qtframetypes_test_detail

using namespace qtframetypes_test_detail;

// Without cslg, one frame is taken off a run's offset. Sample 1 of gopRuns has 3 * t, so it is
// displayed 3 - 1 = 2 frames after its decode position, in place 3. The B-frames 2 and 3 have
// offset 0, hence -1, and take places 1 and 2 before it. With cslg the stored offset counts as it
// is.
TEST(QtFrameTypes, DerivedFromRunsKeysDependenciesAndShift) {
  struct Row {
    char const* name;
    std::string extra;  // sync, shift and dependency atoms
    std::vector<CttsRun> runs;
    char const* types;
    char const* offsets;
    char const* anchors;
    unsigned pastAnchor = 8;  // of sample 9, past the table
  } const rows[] = {
      {"the GOP with stss", syncOf("stss", {1}), gopRuns, "IPBBPBB", "0 2 -1 -1 2 -1 -1 ", "0 0 1 1 1 4 4 "},
      {"the GOP shifted by cslg", syncOf("stss", {1}) + cslgOf(t), shiftedRuns, "IPBBPBB", "0 2 -1 -1 2 -1 -1 ",
       "0 0 1 1 1 4 4 "},
      {"stps alone marks the key", syncOf("stps", {1}), gopRuns, "IPBBPBB", "0 2 -1 -1 2 -1 -1 ", "0 0 1 1 1 4 4 "},
      {"stps adds a key to stss", syncOf("stss", {1}) + syncOf("stps", {5}), gopRuns, "IPBBIBB",
       "0 2 -1 -1 2 -1 -1 ", "0 0 1 1 1 4 4 "},
      {"sdtp 0x08 makes a B", syncOf("stss", {1}) + full("sdtp", bytes({0x24, 0x08, 0x18, 0x18, 0x54, 0x18, 0x18})),
       gopRuns, "IBBBPBB", "0 2 -1 -1 2 -1 -1 ", "0 0 0 0 4 4 4 ", 9},  // a 0 byte: depends on none
      {"no stss or stps: I-frames on the sample before", "", gopRuns, "IIIIIII", "-1 -1 -1 -1 -1 -1 -1 ",
       "0 0 1 2 3 4 5 "},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    auto root = trackWith(stszOf(7) + sttsOf(7, t) + cttsOf(r.runs) + r.extra);
    auto const* ctts = tableIn<QtAtomCompTime>(*root, "ctts");
    ASSERT_TRUE(ctts);
    // A key reads as I; among the other samples a run offset of 0 gives a B and 3 * t a P. A
    // dependency byte can override this: 0x08 makes sample 1 a B, so samples 2 and 3 anchor on 0
    // instead of 1.
    EXPECT_EQ(r.types, typesOf(*ctts, 7));
    // A changed type leaves the offset alone: sample 1 stays 2 frames late even where sdtp makes
    // it a B. With neither stss nor stps the run offsets have no effect, and -1 comes out
    // throughout.
    EXPECT_EQ(r.offsets, offsetsOf(*ctts, 0, 7));
    EXPECT_EQ(r.anchors, anchorsOf(*ctts, 0, 7));
    // Past the table: I, depending on the sample before, one frame early.
    QtAtomCompTime::Sample past = ctts->getSample(9, nullptr);
    EXPECT_EQ(codingI, past.type);
    EXPECT_EQ(r.pastAnchor, past.anchor);
    // A sample without a run counts as offset 0; the one frame taken off without cslg makes that
    // -1.
    EXPECT_EQ(tableIn<QtAtomCompShift>(*root, "cslg") ? 0 : -1, past.displayOffset);
  }
}

// A unit is 256 samples, so samples 300 and 511 both lie in unit 1 and two clients get one set.
// Sample 900 lies in unit 3 (900 / 256), and client a's request for it moves the same object there
// once the earlier references are gone.
TEST(QtFrameTypes, FrameSetsAreSharedPerUnitAndReaimed) {
  std::vector<CttsRun> runs;
  for (unsigned g = 0; g < 200; ++g) runs.insert(runs.end(), gopRuns.begin(), gopRuns.end());
  std::vector<unsigned> keys;
  // Only every second group of 7 starts with a key; stored key numbers count from 1.
  for (unsigned k = 0; k < 1400; k += 14) keys.push_back(k + 1);
  auto root = trackWith(stszOf(1400) + sttsOf(1400, t) + cttsOf(runs) + syncOf("stss", keys));
  auto const* ctts = tableIn<QtAtomCompTime>(*root, "ctts");
  FileIoClientRec* a = qttabletest::client(1);
  FileIoClientRec* b = qttabletest::client(2);
  QtAtomCompTime::FrameSet* shared;
  {
    AutoReleasePtr<QtAtomCompTime::FrameSet> fa = ctts->getFrameSet(300, a);
    AutoReleasePtr<QtAtomCompTime::FrameSet> fb = ctts->getFrameSet(511, b);
    EXPECT_EQ(fa.get(), fb.get());
    EXPECT_EQ(256u, fa->size());
    // Kept for comparing addresses only; this plain pointer holds no reference of its own.
    shared = fa.get();
  }
  AutoReleasePtr<QtAtomCompTime::FrameSet> moved = ctts->getFrameSet(900, a);
  EXPECT_EQ(shared, moved.get());
  EXPECT_EQ(3u, moved->getUnit());
  // Every unit answers as a walk from the start would (checkpoints reused).
  std::string expect;
  for (unsigned g = 0; g < 200; ++g) expect += "PPBBPBB";
  for (unsigned k = 0; k < 1400; k += 14) expect[k] = 'I';
  ctts->closeVirtualTable(a);
  EXPECT_EQ(3u, moved->getUnit());  // still usable after its client closed
  EXPECT_EQ(expect, typesOf(*ctts, 1400, b));
}

// An anchor is first recorded as if no B-frame followed, and each B-frame then moves it one frame
// later. After I P the table is {2,512}; the first B splits that run and raises P to 1024, the
// second raises it to 1536 while the B-frames share {2,0}. Runs already written can therefore
// change on a later append.
TEST(QtCttsRecord, DerivedRunsGrowAsTheTypesArrive) {
  struct Row {
    char const* name;
    bool shift;
    char const* types;
    std::vector<char const*> runs;  // after each append
  } const rows[] = {
      {"I P B B P B B", false, "IPBBPBB",
       {"{1,512}", "{2,512}", "{1,512}{1,1024}{1,0}", "{1,512}{1,1536}{2,0}", "{1,512}{1,1536}{2,0}{1,512}",
        "{1,512}{1,1536}{2,0}{1,1024}{1,0}", "{1,512}{1,1536}{2,0}{1,1536}{2,0}"}},
      {"I P P P", false, "IPPP", {"{1,512}", "{2,512}", "{3,512}", "{4,512}"}},
      {"shifted by one frame", true, "IPBBPBB",
       {"{1,0}", "{2,0}", "{1,0}{1,512}{1,-512}", "{1,0}{1,1024}{2,-512}", "{1,0}{1,1024}{2,-512}{1,0}",
        "{1,0}{1,1024}{2,-512}{1,512}{1,-512}", "{1,0}{1,1024}{2,-512}{1,1024}{2,-512}"}},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    auto root = trackWith(stszOf(100) + sttsOf(100, t));
    BaseQtAtom const* stbl = stblOf(*root);
    auto* stss = new QtAtomSampleSync(stbl, true, qtFourCC("stss"));
    QtAtomCompShift* cslg = nullptr;
    if (r.shift) {
      cslg = new QtAtomCompShift(stbl);
      cslg->setShift(t);
    }
    auto* ctts = new QtAtomCompTime(stbl);
    std::string types = r.types;
    for (unsigned s = 0; s < types.size(); ++s) {
      if (types[s] == 'I') {
        ASSERT_TRUE(stss->appendKey(s));
      }
      QtAtomCompTime::Sample got = ctts->appendSample(s, infoOf(types[s]), t, cslg);
      EXPECT_TRUE(got.valid());
      EXPECT_EQ(r.runs[s], runsOf(*ctts)) << s;
    }
    // The recorded table reads back as it was recorded.
    EXPECT_EQ(types, typesOf(*ctts, static_cast<unsigned>(types.size())));
    if (types == "IPBBPBB") {
      EXPECT_EQ("0 2 -1 -1 2 -1 -1 ", offsetsOf(*ctts, 0, 7));
      EXPECT_EQ("0 0 1 1 1 4 4 ", anchorsOf(*ctts, 0, 7));
    }
    if (cslg) {
      // The bounds are those of the recorded offsets: -512 for the B-frames and 1024 for a P
      // followed by two of them.
      EXPECT_EQ(-t, cslg->getLeastDelta());
      EXPECT_EQ(2 * t, cslg->getGreatestDelta());
    }
  }
}

// One root serves the first three tables, so their resize reasons add up in one place; the last
// table gets its own root to start from none.
TEST(QtCttsRecord, GapsRefusalsExplicitOffsetsAndRoom) {
  auto root = trackWith(stszOf(100) + sttsOf(100, t));
  BaseQtAtom const* stbl = stblOf(*root);
  auto* first = new QtAtomCompTime(stbl);
  std::string out = vxtest::captured([&] {
    QtAtomCompTime::Sample refused = first->appendSample(0, infoOf('B'), t, nullptr);
    EXPECT_EQ(0u, refused.anchor);
  });
  EXPECT_EQ(1u, vxtest::countOf(
                    out, "QtAtomCompTime::CTTSCache::addEntry: B frame received without previous I or P frame.\n"));
  EXPECT_EQ(0u, first->getNumEntries());

  auto* gap = new QtAtomCompTime(stbl);
  // This leaves {3,512}. Filling samples 3 and 4 as B-frames below splits sample 2 off and raises
  // it by two frames, from 512 to 1536.
  for (unsigned s = 0; s < 3; ++s) gap->appendSample(s, infoOf(s ? 'P' : 'I'), t, nullptr);
  out = vxtest::captured([&] {
    QtAtomCompTime::Sample got = gap->appendSample(5, infoOf('P'), t, nullptr);
    EXPECT_EQ(2u, got.anchor);
  });
  EXPECT_EQ(1u, vxtest::countOf(out, "QtAtomCompTime::appendSample: recording sample 5 after sample 2"));
  EXPECT_EQ("{2,512}{1,1536}{2,0}{1,512}", runsOf(*gap));  // samples 3 and 4 filled as B-frames

  // Explicit offsets: equal offsets share a run; a change starts one.
  auto* cslg = new QtAtomCompShift(stbl);
  auto* expl = new QtAtomCompTime(stbl);
  // The second argument gives the offset in frames, so 1 is stored as 512 ticks and no later
  // sample alters it.
  for (unsigned s = 0; s < 3; ++s) expl->appendSample(s, infoOf('P', 1), t, cslg);
  EXPECT_FALSE(expl->derivesOffsets());
  EXPECT_EQ("{3,512}", runsOf(*expl));
  expl->appendSample(3, infoOf('B', -1), t, cslg);
  EXPECT_EQ("{3,512}{1,-512}", runsOf(*expl));
  // At a full table the sample is refused with a result that fails valid().
  unsigned next = 4;
  // The offset alternates between 0 and 1, so no sample can join the run before it and each takes
  // a new entry. From 2 entries at sample 4 the table reaches 16 after sample 17; sample 18 would
  // need a seventeenth.
  for (; expl->getNumEntries() < 16; ++next) expl->appendSample(next, infoOf('P', static_cast<int>(next % 2)), t, cslg);
  EXPECT_EQ(0u, resizeReasons(*root));
  QtAtomCompTime::Sample full16 = expl->appendSample(next, infoOf('P', static_cast<int>(next % 2)), t, cslg);
  EXPECT_FALSE(full16.valid());
  EXPECT_EQ(static_cast<uint32_t>(QtResizeReq::smpl), resizeReasons(*root));

  // Derived runs stop two short of the capacity and count a repeat once.
  auto root2 = trackWith(stszOf(100) + sttsOf(100, t));
  auto* keys = new QtAtomSampleSync(stblOf(*root2), true, qtFourCC("stss"));
  ASSERT_TRUE(keys->appendKey(0));
  auto* derived = new QtAtomCompTime(stblOf(*root2));
  unsigned s = 0;
  std::string types;
  for (; s < 40 && !resizeReasons(*root2); ++s) {
    // Alternating P and B keeps neighbouring runs from merging: an anchor with one B-frame after
    // it ends at 1024 and the B-frame has 0, so the table gains one entry per sample.
    char type = s % 2 ? 'B' : 'P';
    if (s == 0) type = 'I';
    QtAtomCompTime::Sample got = derived->appendSample(s, infoOf(type), t, nullptr);
    // Leaving here keeps s on the sample that raised the request and out of types, since that same
    // sample is appended again once the capacity has grown.
    if (resizeReasons(*root2)) break;
    types += type;
    EXPECT_TRUE(got.valid());
  }
  EXPECT_EQ(14u, derived->getNumEntries());
  derived->setCapacity(100);
  char type = s % 2 ? 'B' : 'P';
  derived->appendSample(s, infoOf(type), t, nullptr);
  types += type;
  EXPECT_EQ(types, typesOf(*derived, static_cast<unsigned>(types.size())));
}

TEST(QtCttsLegacy, AbsoluteEntriesOnlyUnderTheDebugBit) {
  auto root = trackWith(stszOf(7) + sttsOf(7, t) + cttsOf(gopRuns) + syncOf("stss", {1}));
  auto const* ctts = tableIn<QtAtomCompTime>(*root, "ctts");
  (void)ctts->getSample(3, nullptr);
  // The lookup above ran without the debug bit, so it must not have built the array.
  EXPECT_TRUE(ctts->absolute().empty());
  DebugBits legacy(quicktimeLegacyDbg, 1u << qtLegacyOldCttsLookup);
  std::string out = vxtest::captured([&] { EXPECT_EQ("IPBBPBB", typesOf(*ctts, 7)); });
  EXPECT_EQ(0u, vxtest::countOf(out, "old={"));
  ASSERT_EQ(7u, ctts->absolute().size());
  std::string abs;
  for (auto const& a : ctts->absolute())
    abs += "{" + std::to_string(a.offFrames) + "," + std::to_string(a.depend) + "," +
           sampleCodingType(static_cast<SampleCodingType>(a.type)) + "}";
  // The fields are the run's offset in frames before one is taken off, the distance back to the
  // anchor, and the type. Sample 4 gives {3,3,P}: offset 3 and anchor 4 - 3 = 1.
  EXPECT_EQ("{1,0,I}{3,1,P}{0,1,B}{0,2,B}{3,3,P}{0,1,B}{0,2,B}", abs);
  // The debug listing puts runs, checkpoints and absolute entries side by
  // side: a run's columns on its first sample, a checkpoint's on its first.
  auto listed = trackWith(stszOf(7) + sttsOf(7, t) + cttsOf(gopRuns) + syncOf("stss", {1}));
  // The legacy bit set above is still in force, which fills the absolute columns of the listing as
  // well.
  DebugBits table(quicktimeDbg, 1u << qtDbgCttsTable);
  std::string listing = vxtest::captured([&] { (void)tableIn<QtAtomCompTime>(*listed, "ctts")->getSample(3, nullptr); });
  EXPECT_EQ(1u, vxtest::countOf(listing, "frm cnt off    idx cnt frm anch    off dep type\n"));
  EXPECT_EQ(1u, vxtest::countOf(listing, "  0   1   1      0   1   0    0      1   0    I\n"));
  EXPECT_EQ(1u, vxtest::countOf(listing, "  1   1   3" + std::string(20, ' ') + "      3   1    P\n"));
  // These two lines are samples 3 and 6, the second of each B run: the run columns are blank and
  // the anchor lies 2 back.
  EXPECT_EQ(2u, vxtest::countOf(listing, std::string(31, ' ') + "      0   2    B\n"));
  EXPECT_EQ(7u, vxtest::countOf(listing, "    I\n") + vxtest::countOf(listing, "    P\n") +
                    vxtest::countOf(listing, "    B\n"));
  // Without stss no absolute array is built.
  auto bare = trackWith(stszOf(7) + sttsOf(7, t) + cttsOf(gopRuns));
  EXPECT_FALSE(tableIn<QtAtomCompTime>(*bare, "ctts")->rebuildAbs(3, nullptr));
}

// Damaged tables give answers, never a hang or a read out of range.
TEST(QtFrameTypes, DamagedTablesAreWalkedSafely) {
  // With the anchor this makes 600 runs for 600 samples, so a search back from the last one
  // crosses 599 runs before it meets the anchor.
  std::vector<CttsRun> unmerged = {{1, t}};  // B-frames in runs of one, never merged
  for (unsigned i = 0; i < 599; ++i) unmerged.push_back({1, 0});
  struct Row {
    char const* name;
    std::string tables;
  } const rows[] = {
      {"runs of count 0", cttsOf({{2, t}, {0, 5}, {0, 0}, {3, 0}}) + syncOf("stss", {1, 3})},
      {"descending keys", cttsOf(gopRuns) + syncOf("stss", {90, 40, 7, 3, 1})},
      {"descending paged keys", cttsOf(gopRuns, 40) + syncOf("stss", {900, 400, 70, 30, 10, 1}, 30)},
      {"zero keys", cttsOf(gopRuns) + syncOf("stss", {0, 0, 0, 0})},
      {"huge runs and offsets", cttsOf({{0xFFFFFFF0u, -1}, {0xFFFFFFFFu, 0x7FFFFFFF}}) + cslgOf(-7)},
      {"count past the room", cttsOf(gopRuns, 0, 1000) + syncOf("stps", {1}, 0, 999)},
      {"600 B-frame runs after one anchor", cttsOf(unmerged) + syncOf("stss", {1})},
      {"sdtp walking to 0", cttsOf(gopRuns) + syncOf("stss", {1}) + full("sdtp", std::string(600, '\x08'))},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    auto root = trackWith(stszOf(600) + sttsOf(600, t) + r.tables);
    auto const* ctts = tableIn<QtAtomCompTime>(*root, "ctts");
    ASSERT_TRUE(ctts);
    // With this bit set the damaged tables go through the old lookup too.
    DebugBits legacy(quicktimeLegacyDbg, 1u << qtLegacyOldCttsLookup);
    vxtest::captured([&] {
      // The samples cover both ends, the middle and a number far past the 600 of the track; odd
      // and even ones go to different clients.
      for (unsigned n : {0u, 1u, 5u, 299u, 300u, 599u, 70000u}) {
        QtAtomCompTime::Sample s = ctts->getSample(n, qttabletest::client(n % 2));
        EXPECT_EQ(n, s.frame);
        EXPECT_LE(s.anchor, n);
      }
      for (char const* fourcc : {"stss", "stps"}) {
        auto const* sync = tableIn<QtAtomSampleSync>(*root, fourcc);
        if (!sync) continue;
        // The answers are dropped, as a damaged table has no right one; the calls only have to
        // return, even for a frame number beyond 32 bits.
        for (unsigned long long f : {0ull, 3ull, 50ull, 899ull, 0x1FFFFFFFFull}) (void)sync->isKey(f, nullptr);
      }
    });
  }
}
