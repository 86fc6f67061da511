// Recording edit units: external essence added with constant and variable
// edit-unit sizes, the slice offsets that the offset events set, the
// element's key, length and filler written once its place is final, the
// corrections of reordered entries, and the entries taken for writing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/tree/smpte377filler.h"
#include "mxfindexbuild_testutil.h"
#include "vxtest.h"

namespace mxfindexadd_test_detail {

using M = MxfTypes;

// Counts the notices a stream's element receives.
struct Receiver {
  explicit Receiver(MxfIndexer* indexer) : ix(indexer) {}
  bool onDuration(M::DurationUpdateEvent const& ev) {
    ++durations;
    lastDuration = ev.getDuration();
    return true;
  }
  bool onOffset(M::GcOffsetEvent const& ev) {
    ++offsets;
    lastFileOffset = ev.getFileOffset();
    lockedDuringOffset = ix->getLok().isLocked();
    return true;
  }
  MxfIndexer* ix;
  unsigned durations = 0, offsets = 0;
  unsigned long long lastDuration = 0, lastFileOffset = 0;
  bool lockedDuringOffset = false;
};

// The key of a node.
std::string keyOf(MxfNode const& n) {
  std::string k;
  for (unsigned i = 0; i < 16; ++i) k += static_cast<char>(n.octet(i));
  return k;
}

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

}  // namespace mxfindexadd_test_detail

// Constant-size external essence is one run of edit units: the first one
// may be placed anywhere and fixes the essence's start; each later one must
// start where the one before ended.
TEST(MxfIndexAddTest, ExternalConstantSizeRun) {
  using namespace mxfindexadd_test_detail;
  using namespace mxfindexbuildtest;
  WrittenFile f(false, 0, "run.mxf");
  ASSERT_TRUE(f.addElems({{kAudio1, M::auEsElem, M::alwaysCbe, 100}}));
  ASSERT_TRUE(f.ix->initExternalIndex(f.track, 0));
  f.ix->createComplete();
  Receiver rx(f.ix);
  BridgeAnchor<Receiver, M::DurationUpdateEvent const&, bool> hook(rx, &Receiver::onDuration);
  f.ix->getElemInfoVec()[0].durationCb = static_cast<M::ElemInfoXtra::DurationHook const*>(hook);

  struct Step {
    unsigned long long eu;
    bool given;
    unsigned long long offset;
    unsigned flags;
    bool ok;
    unsigned long long placed;   // the request's offset after it
    char const* logged;
    long long duration;          // the segment's after it
  } const steps[] = {
      {0, true, 1000, 0, true, 1000, "", 1},
      {1, false, 0, 0xC0, true, 1100, "", 2},
      {2, false, 0, 0x80, false, 0, "addSamplesLokdCbe returned false at container(", 2},
      {2, true, 1150, 0, false, 1150, "clip run.mxf is corrupt, 50 byte gap in file @ sample(2)\n", 2},
      {2, true, 1200, 0, true, 1200, "", 3},
      {3, false, 0, 0, true, 1300, "", 4},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE(testing::Message() << "eu " << s.eu << " flags " << s.flags);
    SizeAndOffReq req(MediaAgent(), kAudio1, s.eu, 1, 100, s.offset, s.flags, s.given);
    vxtest::LogCapture log;
    EXPECT_EQ(s.ok, f.ix->addSamplesLokd(req));
    if (s.ok || *s.logged == 'c') {
      EXPECT_EQ(s.placed, req.result.offset);
    }
    if (*s.logged) {
      EXPECT_TRUE(vxtest::contains(log.bare(), s.logged)) << log.bare();
    }
    EXPECT_EQ(s.duration, f.segment->getDuration());
    EXPECT_EQ(1000u, f.segment->getExternalStartOffset());
  }
  // Durations are announced once each.
  f.ix->updateDurationSlow(M::DurationUpdateScope(0));
  f.ix->updateDurationSlow(M::DurationUpdateScope(0));
  EXPECT_EQ(1u, rx.durations);
  EXPECT_EQ(4u, rx.lastDuration);
  SizeAndOffReq next(MediaAgent(), kAudio1, 4, 1, 100, 0, 0, false);
  ASSERT_TRUE(f.ix->addSamplesLokd(next));
  f.ix->updateDurationSlow(M::DurationUpdateScope(0));
  f.ix->updateDurationSlow(M::DurationUpdateScope(0));
  EXPECT_EQ(2u, rx.durations);
  EXPECT_EQ(5u, rx.lastDuration);
}

// Variable-size external essence: each add makes its entry with the flags
// and predicted offsets, places the edit unit after the last one, and the
// event corrects the entry before it.
TEST(MxfIndexAddTest, ExternalVariableSizeEntries) {
  using namespace mxfindexadd_test_detail;
  using namespace mxfindexbuildtest;
  WrittenFile f(false);
  ASSERT_TRUE(f.addElems({{kVideo, M::picEsElem, M::alwaysVbe, 0, true}}));
  f.ix->initExternalIndex(f.track, 0);
  ASSERT_NE(nullptr, f.entryRoom(8));
  f.ix->createComplete();
  ASSERT_TRUE(f.ix->findsWith(&MxfIndexer::findLokdVbe));

  struct Add {
    unsigned flags;
    int size;
    unsigned long long placed;
  } const adds[] = {{0xC0, 300, 0}, {0x01, 100, 300}, {0x02, 200, 400}};
  for (unsigned eu = 0; eu < 3; ++eu) {
    SizeAndOffReq req(MediaAgent(), kVideo, eu, 1, adds[eu].size, 0, adds[eu].flags, false);
    ASSERT_TRUE(f.ix->addSamplesLokd(req)) << eu;
    EXPECT_EQ(adds[eu].placed, req.result.offset);
  }
  // I, then a B shown before it (its temporal offset -1, and the I's
  // corrected to 1 once the B arrived), then a P.
  struct Want {
    unsigned flags;
    unsigned long long offset;
    int temporal, keyFrame;
  } const want[] = {{0xC0, 0, 1, 0}, {0x01, 300, -1, -1}, {0x02, 400, 0, -2}};
  for (unsigned eu = 0; eu < 3; ++eu) {
    SCOPED_TRACE(eu);
    M::IndexEntryCodec const* e = f.segment->getIndexEntry(MediaAgent(), eu, M::permRead);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(want[eu].flags, e->getFlags());
    EXPECT_EQ(want[eu].offset, e->getStreamOff());
    EXPECT_EQ(want[eu].temporal, e->getTemporalOff());
    EXPECT_EQ(want[eu].keyFrame, e->getKeyFrameOff());
  }
  EXPECT_EQ(600u, f.segment->getVbeEndOffset());
  EXPECT_EQ(3, f.segment->getDuration());
  // The answers went to the size-and-offset cache.
  SzOffCache* cache = f.ix->getCache(false);
  ASSERT_NE(nullptr, cache);
  SizeAndOff found;
  found.eu = 1;
  found.elemIndex = 0;
  ASSERT_TRUE(cache->find(MediaAgent(), found));
  EXPECT_EQ(300u, found.offset);
}

// Reordered video and two sounds of constant size: the video's event
// places the edit unit, the first sound's starts the second slice, and the
// second sound's changes no slice offset but ends the edit unit.
TEST(MxfIndexAddTest, SliceOffsetsFromEvents) {
  using namespace mxfindexadd_test_detail;
  using namespace mxfindexbuildtest;
  WrittenFile f;
  f.ix->setItemOrder(M::ItemOrder(M::ItemIndex(1), M::ItemIndex(2)));
  ASSERT_TRUE(f.addElems({{kVideo, M::picEsElem, M::alwaysVbe, 5000, true},
                          {kAudio1, M::auEsElem, M::alwaysCbe, 1920},
                          {kAudio2, M::auEsElem, M::alwaysCbe, 1920}}));
  f.ix->initInternalIndex();
  ASSERT_EQ(1u, f.segment->getNSlices());
  ASSERT_NE(nullptr, f.entryRoom(4));
  auto event = [&](unsigned elem, unsigned long long streamOffset, unsigned value) {
    return M::GcOffsetEvent(f.gc, MediaAgent(), 0, elem, streamOffset, 4096 + streamOffset, 20, value, 0,
                            M::S12MTimecode(), 1);
  };
  struct Step {
    unsigned elem;
    unsigned long long streamOffset;
    unsigned value;
    unsigned sliceOffset;
    unsigned long long vbeEnd;
  } const steps[] = {
      {0, 0, 5000, 0, 0},
      {2, 6960, 1920, 0, 8900},
      {1, 5020, 1920, 5020, 8900},
      {2, 6960, 1920, 5020, 8900},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE(s.elem);
    EXPECT_TRUE(f.ix->updateIndexLokd(event(s.elem, s.streamOffset, s.value)));
    M::IndexEntryCodec const* e = f.segment->getIndexEntry(MediaAgent(), 0, M::permRead);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0u, e->getStreamOff());
    EXPECT_EQ(s.sliceOffset, e->getSliceOff(0));
    if (s.vbeEnd) {
      EXPECT_EQ(s.vbeEnd, f.segment->getVbeEndOffset());
    }
  }
  EXPECT_EQ(1, f.segment->getDuration());
  EXPECT_EQ(1u, f.ix->getElemInfoVec()[2].duration);
}

// Once an element's place is final: its key and length (and the filler of
// a padded slot) are written, the lock is let go, and the element's own
// receiver gets the event; a refusal stops the event there.
TEST(MxfIndexAddTest, FrameWrapWritesKeyLengthAndFiller) {
  using namespace mxfindexadd_test_detail;
  using namespace mxfindexbuildtest;
  unsigned long long const at = 8192;
  M::S12MTimecode const tc(900000, 25, false);
  struct Case {
    char const* name;
    Elem elem;
    unsigned long long eu;
    unsigned value, filler;
    long long failWritesFrom;
    bool ok;
    char const* logged;
  } const cases[] = {
      {"system item of edit unit 70000", {kSystem, M::cpSysMetaPack, M::alwaysCbe, 57}, 70000, 57, 0, -1, true, ""},
      {"padded slot too small for its filler",
       {kVideo, M::picEsElem, M::alwaysCbe, 80, false, true, 110, true},
       3, 80, 10, -1, false,
       "indexbuild.mxf: (kl=20)+(essenceSz=80)+(filler=17)=117>config sz=110\n"},
      {"padded slot with the smallest filler", {kVideo, M::picEsElem, M::alwaysCbe, 80, false, true, 117, true}, 3,
       80, 17, -1, true, ""},
      {"padded slot with a longer filler", {kVideo, M::picEsElem, M::alwaysCbe, 80, false, true, 140, true}, 3, 80,
       40, -1, true, ""},
      {"prewrapped element", {kVideo, M::picEsElem, M::alwaysCbe, 80, false, true, 140, true, true}, 3, 80, 40, -1,
       true, ""},
      {"write refused", {kVideo, M::picEsElem, M::alwaysCbe, 80}, 3, 80, 0, 0, false, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    WrittenFile f;
    ASSERT_TRUE(f.addElems({c.elem}));
    f.ix->setWrapType(M::frameWrap);
    ASSERT_TRUE(f.ix->initInternalIndex());
    Receiver rx(f.ix);
    BridgeAnchor<Receiver, M::GcOffsetEvent const&, bool> hook(rx, &Receiver::onOffset);
    f.ix->getElemInfoVec()[0].offsetCb = static_cast<M::ElemInfoXtra::OffsetHook const*>(hook);
    f.release();
    f.mem->failWritesFrom = c.failWritesFrom;
    M::GcOffsetEvent ev(f.gc, MediaAgent(), c.eu, 0, 0, at, 20, c.value, c.filler, tc, 1);
    vxtest::LogCapture log;
    EXPECT_EQ(c.ok, f.ix->gcOffsetCb(ev));
    if (*c.logged) {
      EXPECT_TRUE(vxtest::contains(log.bare(), c.logged)) << log.bare();
    }
    // The index moved in any case; the receiver only after a success, and
    // without the indexer's lock.
    EXPECT_EQ(static_cast<long long>(c.eu + 1), f.segment->getDuration());
    EXPECT_EQ(c.ok ? 1u : 0u, rx.offsets);
    EXPECT_FALSE(rx.lockedDuringOffset);
    if (!c.ok) continue;

    MxfContentElemNode const& node = *f.ix->getElemInfoVec()[0].node;
    std::string const file = f.mem->contents();
    if (c.elem.prewrapped) {
      EXPECT_EQ("", file);
      continue;
    }
    ASSERT_GE(file.size(), at + 20);
    EXPECT_EQ(keyOf(node), file.substr(at, 16));
    if (c.elem.id == kSystem) {
      // The whole pack: its continuity count is the edit unit modulo
      // 65535 (4465), its user timecode the event's.
      ASSERT_GE(file.size(), at + 77);
      EXPECT_EQ(bytes({0x83, 0, 0, 57}), file.substr(at + 16, 4));
      EXPECT_EQ(bytes({0x11, 0x71}), file.substr(at + 20 + MxfCpSysMetadataPack::kContinuityAt, 2));
      EXPECT_STREQ(tc.toString().get(), node.getUserTimecode().toString().get());
      continue;
    }
    EXPECT_EQ(bytes({0x83, 0, 0, 80}), file.substr(at + 16, 4));
    if (c.filler) {
      MxfEsFillerNode probe(M::fillerDataV2);
      ASSERT_GE(file.size(), at + 100 + 17);
      EXPECT_EQ(keyOf(probe), file.substr(at + 100, 16));
      std::string const length = c.filler < 20 ? bytes({int(c.filler) - 17}) : bytes({0x83, 0, 0, int(c.filler) - 20});
      EXPECT_EQ(length, file.substr(at + 116, length.size()));
    }
  }
}

// The corrections of reordered entries once a frame's type is known: the
// key-frame offset of its own entry and the temporal offset of the entry
// it follows in display order. Other entries are read first and taken for
// writing only when they change; in a file written left to right, taking
// an entry of a fixed partition for writing asks for a flush (state 1).
TEST(MxfIndexAddTest, ReorderedEntryCorrections) {
  using namespace mxfindexadd_test_detail;
  using namespace mxfindexbuildtest;
  constexpr unsigned kI = 0x80, kB = 0x01, kP = 0x02;
  constexpr unsigned kOor = 0x08;
  // What entries hold before anything predicts or corrects them.
  constexpr int kTemporal0 = 99, kKeyFrame0 = -50;
  struct Frame {
    unsigned long long eu;
    unsigned flags;
    int display;
  };
  struct Want {
    unsigned long long eu;
    int temporal, keyFrame;
    bool oor;
  };
  struct Case {
    char const* name;
    bool displayOffsets;
    std::vector<Frame> frames;   // added in this order, then made final in it
    int prevTemporal;            // given to the entry before the last frame's
    std::vector<Want> want;
    bool stateRaised;            // by the last frame's correction
  } const cases[] = {
      {"I right after the key frame", false, {{0, kI, 0}, {1, kI, 0}}, 5, {{0, 0, 0, false}}, true},
      {"B right after the key frame", false, {{0, kI, 0}, {1, kB, 0}}, kTemporal0,
       {{0, 1, 0, false}, {1, -1, -1, false}}, true},
      {"key-frame distance 200", false, {{0, kI, 0}, {200, kP, 0}}, kTemporal0,
       {{200, 0, 127, true}, {199, 0, kKeyFrame0, true}}, true},
      {"temporal offset -200", false, {{0, kI, 0}, {201, kP, 0}}, kTemporal0,
       {{200, 0, kKeyFrame0, true}, {201, 0, 127, true}}, true},
      {"a P right after the previous anchor", false, {{0, kI, 0}, {1, kP, 0}}, 5,
       {{0, 0, 0, false}, {1, 0, -1, false}}, true},
      {"nothing changes", false, {{0, kI, 0}, {1, kI, 0}}, kTemporal0, {{0, 0, 0, false}}, false},
      // Stored order I0 P1 B2, P1 shown two later: B2 is shown before P1,
      // whose temporal offset was not known (0, flagged) until known and
      // becomes 1; B2's is not known yet.
      {"display offsets given", true, {{0, kI, 0}, {1, kP, 2}, {2, kB, -1}}, kTemporal0,
       {{1, 1, -1, false}, {2, 0, -2, true}}, true},
      // When edit unit 150 is made final the window of 32 frames has moved
      // on: its display offset is not known, and no entry is touched.
      {"display offset no longer known", true, {{0, kI, 0}, {150, kB, -1}, {200, kP, 0}}, kTemporal0,
       {{22, kTemporal0, kKeyFrame0, false}, {149, kTemporal0, kKeyFrame0, false}}, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    WrittenFile f;
    f.root->setLeftToRight(true);
    ASSERT_FALSE(f.body->isFloating());
    ASSERT_NE(nullptr, f.entryRoom(202));
    for (unsigned i = 0; i < 202; ++i) {
      M::IndexEntryCodec* e = f.segment->addIndexEntry(MediaAgent(), i);
      ASSERT_NE(nullptr, e);
      e->setTemporalOff(kTemporal0);
      e->setKeyFrameOff(static_cast<unsigned long long>(-kKeyFrame0));
    }
    // Each frame's entry as the add strategy fills it.
    M::Temporal temporal;
    temporal.useDisplayOffsets(c.displayOffsets);
    for (Frame const& fr : c.frames)
      f.segment->addIndexEntry(MediaAgent(), static_cast<unsigned>(fr.eu))
          ->setFlags(fr.flags, fr.eu, true, fr.display, temporal);
    unsigned long long const last = c.frames.back().eu;
    if (c.prevTemporal != kTemporal0)
      f.segment->addIndexEntry(MediaAgent(), static_cast<unsigned>(last - 1))->setTemporalOff(c.prevTemporal);
    // The places become final in order.
    for (Frame const& fr : c.frames) {
      f.ix->clearStateLokd();
      M::IndexEntryCodec* entry = f.segment->addIndexEntry(MediaAgent(), static_cast<unsigned>(fr.eu));
      ASSERT_NE(nullptr, entry);
      f.ix->correctTemporalLokd(MediaAgent(), temporal.updateLokd(fr.eu, *entry));
    }
    EXPECT_EQ(c.stateRaised, f.ix->actionNeeded());
    for (Want const& w : c.want) {
      SCOPED_TRACE(w.eu);
      M::IndexEntryCodec const* e = f.segment->getIndexEntry(MediaAgent(), static_cast<long long>(w.eu), M::permRead);
      ASSERT_NE(nullptr, e);
      EXPECT_EQ(w.temporal, e->getTemporalOff());
      EXPECT_EQ(w.keyFrame, e->getKeyFrameOff());
      EXPECT_EQ(w.oor, (e->getFlags() & kOor) != 0);
    }
  }
}

// The entry of an edit unit being written: none outside the segment or
// beyond its entries; only a writable one of a fixed partition of a file
// written left to right asks for a flush.
TEST(MxfIndexAddTest, EntriesTakenForWriting) {
  using namespace mxfindexadd_test_detail;
  using namespace mxfindexbuildtest;
  for (bool leftToRight : {false, true}) {
    SCOPED_TRACE(leftToRight);
    WrittenFile f;
    f.root->setLeftToRight(leftToRight);
    ASSERT_NE(nullptr, f.entryRoom(8));
    for (unsigned i = 0; i < 4; ++i) ASSERT_NE(nullptr, f.segment->addIndexEntry(MediaAgent(), i));
    EXPECT_EQ(nullptr, f.ix->getEncodeIndexEntryLokd(MediaAgent(), -1, true));
    EXPECT_EQ(nullptr, f.ix->getEncodeIndexEntryLokd(MediaAgent(), 4, false));
    EXPECT_FALSE(f.ix->actionNeeded());
    EXPECT_NE(nullptr, f.ix->getEncodeIndexEntryLokd(MediaAgent(), 3, true));
    EXPECT_FALSE(f.ix->actionNeeded());
    EXPECT_NE(nullptr, f.ix->getEncodeIndexEntryLokd(MediaAgent(), 3, false));
    EXPECT_EQ(leftToRight, f.ix->actionNeeded());
    f.ix->clearStateLokd();
    EXPECT_FALSE(f.ix->actionNeeded());
  }
}
