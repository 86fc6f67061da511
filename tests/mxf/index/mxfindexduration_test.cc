// The stream duration of a parsed file brought up to date: the last
// container's length from the next partition or the end of the file, the
// edit-unit count of a container whose length is a guess, and the duration
// notices, sent only when the duration changes.
#include <gtest/gtest.h>

#include <string>

#include "mxf/index/container.h"
#include "mxf/records/mxfpaging.h"
#include "mxfgc_testutil.h"

namespace mxfindexduration_test_detail {

using M = MxfTypes;

struct DurationCount {
  bool onDuration(M::DurationUpdateEvent const& ev) {
    ++calls;
    last = ev.getDuration();
    return true;
  }
  unsigned calls = 0;
  unsigned long long last = 0;
};

// Ten content packages of 1000 bytes in one body partition, indexed by a
// VBE footer segment.
mxfgctest::Layout tenPackages() {
  mxfgctest::Layout l;
  mxfgctest::Body b;
  b.letters = "SAB";
  b.repeat = 10;
  l.bodies.push_back(b);
  mxfindextest::Segment s = mxfgctest::vbeSegment(0, 10, 0, 1000);
  s.delta = mxfgctest::deltaArray({{0, 0}, {0, 200}, {0, 800}});
  l.footerSegments.push_back(s);
  return l;
}

}  // namespace mxfindexduration_test_detail

// A complete file: the update finds the same duration and sends nothing;
// asking again with the estimate unchanged does not even look.
TEST(MxfIndexDurationTest, UnchangedDurationSendsNothing) {
  using namespace mxfindexduration_test_detail;
  mxfgctest::File f = mxfgctest::build(tenPackages());
  mxfgctest::Parsed p(f.bytes);
  MxfIndexer* ix = p.indexer();
  ASSERT_NE(nullptr, ix);
  ASSERT_EQ(10, ix->getDuration());
  ASSERT_EQ(3u, ix->getElemInfoVec().size());
  EXPECT_EQ(10u, ix->getElemInfoVec().getLastDuration());

  DurationCount count;
  BridgeAnchor<DurationCount, M::DurationUpdateEvent const&, bool> hook(count, &DurationCount::onDuration);
  ix->getElemInfoVec()[1].durationCb = static_cast<M::ElemInfoXtra::DurationHook const*>(hook);
  for (M::DurationUpdateScope scope : {M::DurationUpdateScope(0), M::DurationUpdateScope(1)}) {
    ix->updateDuration(scope);
    ix->updateDurationSlow(scope);
  }
  EXPECT_EQ(0u, count.calls);
  EXPECT_EQ(10, ix->getDuration());
  // The file-size check measured the container to the footer, for certain.
  MxfPagingInfo* page = mxfgctest::containersOf(p.root.get()).at(0)->getPageInfo();
  ASSERT_NE(nullptr, page);
  EXPECT_EQ(f.ends[0] - f.starts[0], page->getStreamLength());
  EXPECT_TRUE(page->streamLengthKnown());
}

// A recording cut short: no footer and no random index pack. The file-size
// check measures the container to the end of the file, uncertain, and a
// changed duration reaches the element's callback once.
TEST(MxfIndexDurationTest, GrowingFileMeasuredToItsEnd) {
  using namespace mxfindexduration_test_detail;
  mxfgctest::File f = mxfgctest::build(tenPackages());
  std::string const cut = f.bytes.substr(0, f.starts[0] + 6 * 1000 + 500);
  mxfgctest::Parsed p(cut, true);
  MxfIndexer* ix = p.indexer();
  ASSERT_NE(nullptr, ix);
  std::vector<MxfGcNode*> gcs = mxfgctest::containersOf(p.root.get());
  ASSERT_EQ(1u, gcs.size());

  DurationCount count;
  BridgeAnchor<DurationCount, M::DurationUpdateEvent const&, bool> hook(count, &DurationCount::onDuration);
  ix->getElemInfoVec()[0].durationCb = static_cast<M::ElemInfoXtra::DurationHook const*>(hook);
  unsigned long long const before = ix->getElemInfoVec().getLastDuration();
  ix->updateDurationSlow(M::DurationUpdateScope(1));
  MxfPagingInfo* page = gcs[0]->getPageInfo();
  ASSERT_NE(nullptr, page);
  EXPECT_EQ(cut.size() - f.starts[0], page->getStreamLength());
  EXPECT_FALSE(page->streamLengthKnown());
  long long const d = ix->getDuration();
  EXPECT_GE(d, 6);
  EXPECT_LE(d, 7);
  EXPECT_EQ(static_cast<unsigned long long>(d), ix->getElemInfoVec().getLastDuration());
  EXPECT_EQ(before == static_cast<unsigned long long>(d) ? 0u : 1u, count.calls);
  ix->updateDurationSlow(M::DurationUpdateScope(1));
  EXPECT_EQ(before == static_cast<unsigned long long>(d) ? 0u : 1u, count.calls);
}
