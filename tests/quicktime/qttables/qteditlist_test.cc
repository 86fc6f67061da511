// The edit list and the track references.
#include <gtest/gtest.h>

#include "qttables_testutil.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qttablepaths.h"
#include "quicktime/qttables/qttrakref.h"

using namespace qttabletest;
using qttest::atom;
using qttest::be;
using qttest::encoded;

namespace qteditlist_detail {

std::string edit(unsigned long long duration, unsigned long long mediaTime) {
  return be(duration, 4) + be(mediaTime, 4) + be(0x10000, 4);
}

QtAtomEditList const* editsIn(QtAtomRoot const& root) {
  return dynamic_cast<QtAtomEditList const*>(root.findAtom("moov.trak.edts.elst"));
}

}  // namespace qteditlist_detail

using namespace qteditlist_detail;

TEST(QtEditList, ReadAndWritten) {
  struct Row {
    char const* name;
    std::string bytes;
    unsigned edits, capacity;
    bool calculated;
    std::string written;  // "" when the bytes come back as read
  };
  Row const rows[] = {
      // Spare slots are written as a free atom after the list.
      {"one edit, two spare", full("elst", be(1, 4) + edit(600, 0) + std::string(24, '\0')), 1, 3, false,
       full("elst", be(1, 4) + edit(600, 0)) + atom("free", std::string(16, '\0'))},
      {"40 bytes declaring 5", full("elst", be(5, 4) + edit(600, 0) + edit(300, 1000)), 2, 2, false,
       full("elst", be(2, 4) + edit(600, 0) + edit(300, 1000))},
      {"empty edit", full("elst", be(2, 4) + edit(100, 0xFFFFFFFFull) + edit(600, 0)), 2, 2, false, ""},
      {"no entries", full("elst", be(0, 4) + std::string(24, '\0')), 0, 2, true, ""},
      {"count near 2^32", full("elst", be(0xFFFFFFFFull, 4) + edit(600, 0)), 1, 1, false,
       full("elst", be(1, 4) + edit(600, 0))},
      {"smaller than its header", atom("elst", be(0, 3)), 0, 2, true, "-"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    auto root = qttest::readBytes(movieWith(full("stts", be(1, 4) + be(10, 4) + be(1, 4)), 600, atom("edts", r.bytes)));
    ASSERT_TRUE(root);
    BaseQtAtom const* a = root->findAtom("moov.trak.edts.elst");
    ASSERT_TRUE(a);
    auto const* elst = dynamic_cast<QtAtomEditList const*>(a);
    if (r.written == "-") {  // kept opaque, never decoded over its neighbour
      EXPECT_EQ(nullptr, elst);
      continue;
    }
    ASSERT_TRUE(elst);
    EXPECT_EQ(r.edits, elst->size());
    EXPECT_EQ(r.capacity, elst->getCapacity());
    EXPECT_EQ(r.calculated, elst->isMediaCalculated());
    if (r.edits == 2 && r.name == std::string("empty edit")) {
      EXPECT_TRUE((*elst)[0].empty);
      EXPECT_EQ(0u, (*elst)[0].mediaTime);
    }
    if (r.edits) {
      EXPECT_EQ(r.written.empty() ? r.bytes : r.written, encoded(*elst));
    }
  }
  // A new list for one edit: 52 bytes, the count 1 and room for two more
  // in a free atom after it.
  QtAtomEditList one(nullptr, 1);
  EXPECT_EQ(52u, one.getSize());
  EXPECT_EQ(full("elst", be(1, 4) + be(0, 4) + be(0, 4) + be(0x10000, 4)) + atom("free", std::string(16, '\0')),
            encoded(one));
  EXPECT_TRUE(one.resize(3));
  EXPECT_FALSE(one.resize(4));
  EXPECT_EQ(3u, one.size());
  struct Cap {
    unsigned edits, capacity;
  } const caps[] = {{10, 100}, {11, 110}, {0, 100}};
  for (Cap const& c : caps) {
    QtAtomEditList l(nullptr, c.edits);
    l.addCapacity();
    EXPECT_EQ(c.capacity, l.getCapacity()) << c.edits;
  }
}

TEST(QtEditList, EditsInMediaSamples) {
  // Media time scale 48000 under a movie time scale of 600 (80 media ticks
  // per movie tick): the adjust is 79 ticks, and every edit but the last
  // ends on a multiple of 80.
  std::string elst = full("elst", be(3, 4) + edit(7, 100) + edit(5, 1000) + edit(3, 0));
  auto root = qttest::readBytes(
      movieWith(full("stts", be(1, 4) + be(100000, 4) + be(1, 4)), 48000, atom("edts", elst)));
  auto const* edits = editsIn(*root);
  ASSERT_TRUE(edits);
  edits->calcMedia(false);
  EXPECT_TRUE(edits->isMediaCalculated());
  struct Row {
    unsigned first, count;
  } const rows[] = {{100, 620}, {1000, 440}, {0, 319}};
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].first, (*edits)[i].firstSample) << i;
    EXPECT_EQ(rows[i].count, (*edits)[i].sampleCount) << i;
    EXPECT_EQ(rows[i].count, (*edits)[i].mediaDuration) << i;
    if (i < 2) {
      EXPECT_EQ(0u, ((*edits)[i].firstSample + (*edits)[i].sampleCount) % 80) << i;
    }
  }
  // Without a time-to-sample table nothing changes.
  auto bare = qttest::readBytes(movieWith("", 48000, atom("edts", elst)));
  editsIn(*bare)->calcMedia(true);
  EXPECT_FALSE(editsIn(*bare)->isMediaCalculated());
}

// A track that starts 0.4 s late at 25 Hz (12800 ticks a picture of 512,
// under a movie time scale of 600): its empty edit stands for 10 whole
// pictures, the media that follows starts at picture 10.
TEST(QtEditList, ALateStartStandsForItsWholeFrames) {
  std::string const elst = full("elst", be(2, 4) + edit(240, 0xFFFFFFFFull) + edit(1200, 0));
  auto root = qttest::readBytes(movieWith(full("stts", be(1, 4) + be(50, 4) + be(512, 4)), 12800, atom("edts", elst)));
  auto const* edits = editsIn(*root);
  ASSERT_TRUE(edits);
  edits->calcMedia(true);
  EXPECT_TRUE((*edits)[0].empty);
  EXPECT_EQ(10u, (*edits)[0].sampleCount);
  EXPECT_EQ(0u, (*edits)[1].firstSample);
  EXPECT_EQ(50u, (*edits)[1].sampleCount);
  EXPECT_EQ(10u, edits->physicalToVirtualSample(0));
}

// Movies of other tools: an edit's media time is a presentation time. 100
// pictures of 512 ticks at 12800 whose first is shown 1024 ticks after it
// is decoded: an edit from 1024 shows all 100 (read as a decode time it
// would start at picture 2 and lose two); a trimmed movie's edit from 5376
// (picture 8.5 once the offset is taken off) shows from picture 9, while a
// sound frame the edit starts in is kept.
TEST(QtEditList, PresentationTimesOfOtherToolsMovies) {
  struct Row {
    char const* name;
    unsigned duration, mediaTime;  // movie ticks at 600; media ticks
    bool presentation, skipWhole;
    unsigned first, count;
  } const rows[] = {
      {"decode times", 2400, 1024, false, false, 2, 98},
      {"composition delay", 2400, 1024, true, true, 0, 100},
      {"trimmed pictures", 1620, 5376, true, true, 9, 67},
      {"trimmed sound", 1620, 5376, true, false, 8, 68},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string const elst = full("elst", be(1, 4) + edit(r.duration, r.mediaTime));
    auto root = qttest::readBytes(movieWith(full("stts", be(1, 4) + be(100, 4) + be(512, 4)), 12800, atom("edts", elst)));
    auto const* edits = editsIn(*root);
    ASSERT_TRUE(edits);
    if (r.presentation) edits->setPresentationTiming(1024, r.skipWhole);
    edits->calcMedia(false);
    EXPECT_EQ(r.first, (*edits)[0].firstSample);
    EXPECT_EQ(r.count, (*edits)[0].sampleCount);
  }
}

TEST(QtEditList, PhysicalAndVirtualSamples) {
  // [10 samples from 0] [empty, 5] [10 samples from 10]
  QtAtomEditList l(nullptr, 3);
  l.at(0).set(0, 0, 10, 10, 10);
  l.at(1).setEmpty(5, 5, 5);
  l.at(2).set(10, 10, 10, 10, 10);
  EXPECT_EQ(17u, l.physicalToVirtualSample(12));
  EXPECT_EQ(3u, l.physicalToVirtualSample(3));
  EXPECT_EQ(40u, l.physicalToVirtualSample(40));  // beyond every edit
  struct Row {
    unsigned long long v;
    unsigned count;
    unsigned index;
    int delta;
    bool empty;
    unsigned long long start, end;
  } const rows[] = {
      {12, 2, 1, -3, true, 2, 4},     // in the empty edit
      {8, 5, 0, -2, false, 8, 10},    // ends with its edit, not beyond
      {15, 4, 2, -10, false, 10, 14},
      {30, 4, 2, 5, false, 25, 29},   // past the last edit
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.v);
    QtAtomEditList::Phys p = l.getSpan(r.v, r.count);
    EXPECT_EQ(r.index, p.index);
    EXPECT_EQ(r.delta, p.delta);
    EXPECT_EQ(r.empty, p.empty);
    EXPECT_EQ(r.start, p.start);
    EXPECT_EQ(r.end, p.end);
  }
  QtAtomEditList none(nullptr, 0);
  EXPECT_EQ(7u, none.physicalToVirtualSample(7));
  EXPECT_EQ(0u, none.getSpan(7, 1).end);
}

TEST(QtTrakRef, ListsByType) {
  struct Row {
    char const* name;
    std::string body;
    char const* lists;
    std::string written;  // "" when as read
  };
  std::string tmcd2 = be(12, 4) + "tmcd" + be(2, 4);
  std::string tmcd3 = be(12, 4) + "tmcd" + be(3, 4);
  Row const rows[] = {
      {"two entries of one type", tmcd2 + tmcd3, "tmcd[2]=2,3", atom("tref", be(16, 4) + "tmcd" + be(2, 4) + be(3, 4))},
      {"two types", tmcd2 + be(16, 4) + "chap" + be(4, 4) + be(5, 4), "tmcd[1]=2chap[2]=4,5", ""},
      {"no entries", "", "", ""},
      {"entry of size 0", tmcd2 + be(0, 4) + "tmcd", "tmcd[1]=2", atom("tref", tmcd2)},
      {"entry of size 4", tmcd2 + be(4, 4) + "tmcd", "tmcd[1]=2", atom("tref", tmcd2)},
      {"entry beyond the atom", tmcd2 + be(20, 4) + "sync" + be(9, 4), "tmcd[1]=2", atom("tref", tmcd2)},
      {"entry between whole IDs", tmcd2 + be(14, 4) + "sync" + be(9, 4) + "zz", "tmcd[1]=2", atom("tref", tmcd2)},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string bytes = atom("tref", r.body);
    auto root = qttest::readBytes(movieWith("", 600, bytes));
    ASSERT_TRUE(root);
    auto const* tref = QtTablePaths::findTrackRef(*QtAtomIO::findTrackAtom(*root, 0));
    ASSERT_TRUE(tref);
    EXPECT_EQ(r.lists, vxtest::str(tref->listText()));
    // Laid out again (as a write after a change does), it takes its new size.
    tref->resetSize();
    EXPECT_EQ(r.written.empty() ? bytes : r.written, encoded(*tref));
  }
  QtAtomTrakRef t(nullptr);
  t.addSlots(qtFourCC("tmcd"), 2);
  EXPECT_TRUE(t.hasOpenSlots(qtFourCC("tmcd")));
  EXPECT_FALSE(t.hasOpenSlots(qtFourCC("sync")));
  EXPECT_EQ(16u, t.getVariableSize());
  EXPECT_EQ(0u, t.getType(5));
  EXPECT_EQ(0u, t.getQtTrackId(qtFourCC("sync"), 0));
  t.addTrackId(qtFourCC("tmcd"), 7);
  EXPECT_EQ(3u, t.getNumTrackIds(qtFourCC("tmcd")));
  EXPECT_EQ(7u, t.getQtTrackId(qtFourCC("tmcd"), 2));
  vxtest::DebugValue noOffsets(quicktimeDbg, 1u << qtDbgNoFileOffsets);
  vxtest::LogCapture log;
  t.show();
  EXPECT_TRUE(log.has("tref: 8b,tmcd[3]=0,0,7\n")) << log.text();
}
