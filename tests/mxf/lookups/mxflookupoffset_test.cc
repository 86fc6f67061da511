// Offsets on read: which container page places a stream offset, how long a
// partition search goes on, where an external essence file may be sized,
// the read-ahead ranges (file offsets), the offset after a partition, and
// how a scan's findings enter the cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxf/tree/mxfpartsearch.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxfindexfind_testutil.h"
#include "vxtest.h"

namespace mxflookupoffset_test_detail {

using namespace mxflookuptest;

M::ElemId const kPic(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1);
M::ElemId const kSnd(M::gcSoundItem, 1, M::EssenceElemType(0x03), 1);

// A VBE segment of eight edit units of 1000 bytes, entries from 0.
mxfindextest::Segment vbeSegment(long long vbeEnd = -1) {
  mxfindextest::Segment s;
  s.duration = 8;
  s.entries = mxfindextest::evenEntries(8, 0, 1000);
  if (vbeEnd >= 0) s.extra = mxfindextest::item(0x3F10, be(static_cast<unsigned long long>(vbeEnd), 8));
  return s;
}

}  // namespace mxflookupoffset_test_detail

// A search loads one predicted partition per step: it stops at a
// prediction of all ones, at a repeat of the last one, and after the
// random index pack's entries plus one, so that predictions that alternate
// between two partitions end it too.
TEST(MxfLookupOffsetTest, PartitionSearchEnds) {
  struct Case {
    char const* what;
    unsigned ripEntries;
    std::vector<unsigned long long> predictions;
    unsigned steps;   // predictions taken
  } const cases[] = {
      {"nothing predicted", 4, {~0ull, 100}, 0},
      {"a repeat", 4, {100, 200, 200, 300}, 2},
      {"new places each time", 4, {100, 200, 300, 400, 500}, 5},
      {"alternating", 4, {100, 200, 100, 200, 100, 200, 100, 200}, 5},
      {"alternating, no pack", 0, {100, 200, 100}, 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    MxfPartitionSearch search(c.ripEntries);
    unsigned taken = 0;
    for (unsigned long long p : c.predictions) {
      if (!search.next(p)) break;
      ++taken;
    }
    EXPECT_EQ(c.steps, taken);
  }
}

// The page that places a stream offset: an exact offset needs a page that
// holds it (with a known end unless the stream is CBE); an estimate takes
// a page whose end is still open; external essence has no containers and
// its stream offsets are file offsets.
TEST(MxfLookupOffsetTest, FileOffsetThroughContainers) {
  using namespace mxflookupoffset_test_detail;
  struct Case {
    char const* what;
    bool cbe, container, endKnown;
    unsigned long long s;
    bool exactFound, estimateFound;
  } const cases[] = {
      {"VBE, known end, inside", false, true, true, 5000, true, true},
      {"VBE, known end, past it", false, true, true, 9000, false, false},
      {"VBE, open end", false, true, false, 9000, false, true},
      {"CBE, known end, inside", true, true, true, 5000, true, true},
      {"CBE, open end", true, true, false, 9000, false, true},
      {"external", false, false, false, 123456, true, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    mxfindextest::Segment seg = vbeSegment();
    if (c.cbe) {
      seg.unitSize = 1000;
      seg.withArray = false;
    }
    LookupFile t({seg}, std::string(100, 'x'));
    ASSERT_NE(nullptr, t.ix);
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(t.ix->getLok());
    if (c.container) t.addGc(10000, 0, c.endKnown ? 8000 : ~0ull);
    unsigned long long const base = c.container ? 10000 : 0;
    EXPECT_EQ(c.exactFound ? base + c.s : 0, t.ix->getFileOffset(c.s, MediaAgent()));
    EXPECT_EQ(c.estimateFound ? base + c.s : 0, t.ix->getFileOffsetEstimate(c.s, MediaAgent()));
  }
}

// The end of the last edit unit of external essence may come from the size
// of the file its locator names, but only from a local file beside the
// movie or at a local absolute path, for a movie that is itself local:
// nothing is opened from a URL a file names.
TEST(MxfLookupOffsetTest, ExternalFileSizeFromTheLocator) {
  using namespace mxflookupoffset_test_detail;
  vxtest::TempDir dir;
  std::string const movie = dir / "clip.mxf";
  std::string const ext = dir.file("ext.bin", std::string(7600, 'v'));
  struct Case {
    char const* what;
    std::string moviePath;
    std::string locator;
    bool sized;
  } const cases[] = {
      {"relative, beside the movie", movie, "ext.bin", true},
      {"local absolute path", movie, ext, true},
      {"local file URL", movie, "file://" + ext, true},
      {"ftp URL", movie, "ftp://user:pw@host" + ext, false},
      {"http URL", movie, "http://host" + ext, false},
      {"another scheme", movie, "nullfs://sink" + ext, false},
      {"no locator", movie, "", false},
      {"beside a movie opened by URL", "ftp://host" + movie, "ext.bin", false},
      {"a local path for a movie opened by URL", "ftp://host" + movie, ext, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    LookupFile t({vbeSegment()}, "", c.moviePath);
    ASSERT_NE(nullptr, t.ix);
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(t.ix->getLok());
    MxfIndexerTestAccess::setLocatorPath(*t.ix, c.locator.empty() ? nullptr : c.locator.c_str());
    // Edit unit 8 is the end of the indexed essence: its start is the
    // file's size when that lies beyond the last start.
    EXPECT_EQ(c.sized ? 7600u : 7000u, t.ix->getVbeEuStreamOffsetLokd(7000, 8, nullptr, MediaAgent()));
    // Inside the index the entry answers.
    EXPECT_EQ(3000u, t.ix->getVbeEuStreamOffsetLokd(10, 3, nullptr, MediaAgent()));
    EXPECT_EQ(7000u, t.ix->getVbeEuStreamOffsetLokd(7000, 9, nullptr, MediaAgent()));
  }
}

// Read-ahead answers file positions: the essence of an indexed edit unit
// through its container, also for a scanned stream whose index page is
// loaded; nothing is read ahead for a segment in memory.
TEST(MxfLookupOffsetTest, ReadAheadRangesAreFileOffsets) {
  using namespace mxflookupoffset_test_detail;
  LookupFile t({vbeSegment()}, std::string(8000, 'x'));
  ASSERT_NE(nullptr, t.ix);
  t.addElem(kPic, 0, 0, M::picEsElem);
  t.addGc(t.essenceAt, 0, 8000);
  SizeAndOffReq req(MediaAgent(), kPic, 3, 1, -1, 0, 0, false);

  M::PosRange r = MxfIndexerTestAccess::essenceLookahead(*t.ix, req, 900);
  EXPECT_EQ(t.essenceAt + 3000, r.getStart());
  EXPECT_EQ(900u, r.getLength());
  EXPECT_EQ(0u, MxfIndexerTestAccess::essenceLookahead(*t.ix, req, 0).getLength());

  FixedMinVector<M::PosRange, 2u> ranges = t.ix->predictOffset(req);
  ASSERT_EQ(1u, ranges.size());
  EXPECT_EQ(t.essenceAt + 3000, ranges[0].getStart());
  EXPECT_EQ(1000u, ranges[0].getLength());

  EXPECT_EQ(0u, t.ix->getIndexLookahead(3).getLength());

  // A cached edit unit shortly before needs no read-ahead.
  {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(t.ix->getLok());
    t.ix->getCache(true)->add(MediaAgent(), SizeAndOff(2, 1, 0, 1000, t.essenceAt + 2000, 0));
  }
  EXPECT_EQ(0u, MxfIndexerTestAccess::essenceLookahead(*t.ix, req, 900).getLength());
}

// After a partition's metadata comes its container, or else the next item.
TEST(MxfLookupOffsetTest, OffsetAfterPartition) {
  using namespace mxflookupoffset_test_detail;
  LookupFile t({vbeSegment()}, "");
  ASSERT_NE(nullptr, t.ix);
  MxfPartPackNode* body = nullptr;
  for (MxfNode* n = t.root->getChild(); n; n = n->getSibling())
    if (auto* p = dynamic_cast<MxfPartPackNode*>(n))
      if (p->getType() == MxfPartPackNode::typeBody) body = p;
  ASSERT_NE(nullptr, body);
  EXPECT_EQ(body->getNodeEnd(), t.ix->getOffsetAfter(*body));
  MxfNode probe;
  probe.setOffset(body->getNodeEnd());
  auto* gc = new MxfGcReaderNode(body, probe);
  EXPECT_EQ(gc->getFileOffset(), t.ix->getOffsetAfter(*body));
}

// A scan's edit unit enters the cache, element by element; the target's
// element becomes the answer. Without a scan reader it is an internal
// error; a reordered picture that is not an I-frame and has no anchor is
// not cached.
TEST(MxfLookupOffsetTest, ScanFindingsEnterTheCache) {
  using namespace mxflookupoffset_test_detail;
  struct Case {
    char const* what;
    bool reader, reordered;
    unsigned flags;
    unsigned long long targetEu;
    M::ScanState state;
    bool cached;
  } const cases[] = {
      {"no scan reader", false, false, 0, 4, M::scanInternalError, false},
      {"the target", true, false, 0x02, 4, M::scanHitTarget, true},
      {"before the target", true, false, 0x02, 5, M::scanOk, true},
      {"reordered I-frame", true, true, 0x00, 4, M::scanHitTarget, true},
      {"reordered P-frame without anchor", true, true, 0x02, 4, M::scanMissingAnchor, false},
      {"reordered P-frame, not the target", true, true, 0x02, 5, M::scanOk, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    LookupFile t({}, std::string(1000, 'x'));
    ASSERT_NE(nullptr, t.ix);
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(t.ix->getLok());
    t.addElem(kPic, 0, 0, M::picEsElem);
    t.addElem(kSnd, 0, 0, M::auEsElem);
    if (c.reordered) t.ix->setElemReordered(kPic, true, false);
    if (c.reader) MxfIndexerTestAccess::setScanIo(*t.ix, new MxfIo(t.root->getFp(MediaAgent()), MediaAgent()));
    M::ScanInfoVec& scan = t.ix->getScanVec();
    scan.reset(4);
    scan[0].set(4, t.essenceAt + 20, 500);
    scan[1].set(4, t.essenceAt + 540, 100);
    scan.setEndOffset(t.essenceAt + 640);
    scan.setFlags(M::IndexEntryFlags(c.flags));
    SizeAndOff target(c.targetEu, 1, 1, -1, 0, 0);
    ScanResult r = t.ix->loadEuOffsetsLokd(target, MediaAgent());
    EXPECT_EQ(c.state, r.getState()) << r.toString().get();
    if (c.reader && c.targetEu == 4) {
      EXPECT_EQ(t.essenceAt + 540, target.offset);
      EXPECT_EQ(100, target.size);
    }
    SzOffCache* cache = t.ix->getCache(false);
    SizeAndOff pic(4, 1, 0, -1, 0, 0);
    EXPECT_EQ(c.cached, cache && cache->find(MediaAgent(), pic));
    if (c.cached) {
      EXPECT_EQ(t.essenceAt + 20, pic.offset);
      EXPECT_EQ(500, pic.size);
    }
  }
}
