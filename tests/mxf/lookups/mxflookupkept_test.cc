// Places an MXF picture lookup gives again: on files that ffmpeg writes,
// a sample asked for again, in any order, from several threads at once,
// gets every field of its first answer; after the indexer's answers change
// (an element's reordering, a segment read back changed) the lookup answers
// as one that never answered before the change, while a segment read back
// unchanged with its partition changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mxf/index/mxfindexer.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxflookupreal_testutil.h"
#include "mxfmpeglookup_testutil.h"
#include "mxf_testutil.h"
#include "vxtest.h"

namespace mxflookupkept_test_detail {

using M = MxfTypes;
using mxflookupreal::Parsed;
using mxfmpeglookuptest::Lookup;
using mxfmpeglookuptest::Movie;
using mxfmpeglookuptest::Picture;

using mxflookupreal::describeSample;

// The file's picture lookup, read and assembled as a media object does.
struct Opened {
  explicit Opened(Parsed& f) : movie(mxfStyleGeneric, Picture(), f.path.c_str()) {
    MxfPictDescNode* desc = mxfmpeglookuptest::pictureDescOf(*f.root);
    if (!desc || !f.ix) return;
    M::ElemInfoXtraVec const& elems = f.ix->getElemInfoVec();
    for (unsigned pos = 0; pos < elems.size(); ++pos)
      if (elems[pos].id.octets[0] == 0x15 || elems[pos].id.octets[0] == 0x05) id = elems[pos].id;
    lookup = &movie.reader(*desc, M::mpegEsMap, id);
    movie.clip->setIndex(f.ix);
    if (!lookup->init() || !lookup->assemblyDone()) lookup = nullptr;
  }
  // Sample n's answer, or "refused".
  std::string place(unsigned long long n) const {
    MediaSampleDesc s;
    OpResult r;
    if (!lookup->getMediaOffset(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), false), s, r))
      return "refused";
    return describeSample(s);
  }
  Movie movie;
  M::ElemId id;
  Lookup* lookup = nullptr;
};

using mxflookupreal::shuffled;

// The body partition at offset (the first one when 0) that holds an index
// table segment, or null.
MxfPartPackNode* bodyWithSegment(MxfRootNode& root, unsigned long long offset, MxfIndexTableNode*& segment) {
  for (MxfNode* c = root.getChild(); c; c = c->getSibling()) {
    auto* p = dynamic_cast<MxfPartPackNode*>(c);
    if (!p || p->getType() != MxfPartPackNode::typeBody || (offset && p->getFileOffset() != offset)) continue;
    for (MxfNode* k = p->getChild(); k; k = k->getSibling())
      if (k->isIndex()) {
        segment = static_cast<MxfIndexTableNode*>(k);
        return p;
      }
  }
  return nullptr;
}

// Every sample placed through used as a lookup that never answered before
// (fresh) places it; how many of them are placed otherwise than before.
unsigned placedAsFresh(Opened const& used, Opened const& fresh, std::vector<std::string> const& before) {
  unsigned changed = 0;
  for (unsigned long long e = 0; e < before.size(); ++e) {
    std::string const now = used.place(e);
    EXPECT_EQ(fresh.place(e), now) << "sample " << e;
    changed += now != before[e];
  }
  return changed;
}

}  // namespace mxflookupkept_test_detail

TEST(MxfLookupKeptTest, AnswersAgainAsTheFirstTimeInAnyOrderAndOnManyThreads) {
  using namespace mxflookupkept_test_detail;
  for (char const* name : {"lk_lgop.mxf", "lk_lgop21.mxf"}) {
    SCOPED_TRACE(name);
    std::string const path = mxflookupreal::fixtureFile(name);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << name;
    vxtest::LogCapture log;
    Parsed f(path);
    ASSERT_NE(nullptr, f.ix);
    Opened op(f);
    ASSERT_NE(nullptr, op.lookup) << log.bare();
    unsigned long long const n = static_cast<unsigned long long>(f.ix->getDuration());
    ASSERT_GT(n, 0u);
    std::vector<std::string> first(n);
    for (unsigned long long e = 0; e < n; ++e) {
      first[e] = op.place(e);
      ASSERT_NE("refused", first[e]) << "sample " << e;
    }
    // Again, in other orders.
    for (unsigned pass = 0; pass < 3; ++pass)
      for (unsigned long long e : shuffled(n, pass)) ASSERT_EQ(first[e], op.place(e)) << "sample " << e;
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (unsigned t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (unsigned long long e : shuffled(n, 10 + t)) wrong[t] += op.place(e) != first[e];
      });
    for (std::thread& t : threads) t.join();
    for (unsigned t = 0; t < 4; ++t) EXPECT_EQ(0, wrong[t]) << "thread " << t;
    // The sample after the end is still refused.
    EXPECT_EQ("refused", op.place(n));
  }
}

TEST(MxfLookupKeptTest, AChangeOfTheIndexersAnswersIsSeen) {
  using namespace mxflookupkept_test_detail;
  std::string const path = mxflookupreal::fixtureFile("lk_lgop.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_lgop.mxf";
  vxtest::LogCapture log;
  // One lookup answers every sample, then its element is taken as stored
  // in display order (with the indexer's cache emptied, as the lookups do
  // after such a change); another is changed so before it answers.
  Parsed f(path), g(path);
  ASSERT_NE(nullptr, f.ix);
  ASSERT_NE(nullptr, g.ix);
  Opened used(f), fresh(g);
  ASSERT_NE(nullptr, used.lookup) << log.bare();
  ASSERT_NE(nullptr, fresh.lookup) << log.bare();
  unsigned long long const n = static_cast<unsigned long long>(f.ix->getDuration());
  std::vector<std::string> before(n);
  for (unsigned long long e = 0; e < n; ++e) before[e] = used.place(e);
  for (Parsed* p : {&f, &g}) {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(p->ix->getLok());
    p->ix->setElemReordered(p == &f ? used.id : fresh.id, false, false);
    p->ix->invalidateLookupCache();
  }
  // The change shows in the answers (B pictures become their own anchors).
  EXPECT_GT(placedAsFresh(used, fresh, before), 0u);
}

TEST(MxfLookupKeptTest, ASegmentReadBackUnchangedKeepsTheAnswersAChangedOneHasThemFoundAnew) {
  using namespace mxflookupkept_test_detail;
  std::string const made = mxflookupreal::fixtureFile("lk_lgop21.mxf");
  ASSERT_FALSE(made.empty()) << "ffmpeg could not make lk_lgop21.mxf";
  vxtest::TempDir dir;
  std::string const path = dir / "copy.mxf";
  vxtest::writeFile(path, vxtest::readFile(made));
  vxtest::LogCapture log;
  Parsed f(path);
  ASSERT_NE(nullptr, f.ix);
  Opened used(f);
  ASSERT_NE(nullptr, used.lookup) << log.bare();
  unsigned long long const n = static_cast<unsigned long long>(f.ix->getDuration());
  std::vector<std::string> first(n);
  for (unsigned long long e = 0; e < n; ++e) first[e] = used.place(e);
  MxfIndexTableNode* segment = nullptr;
  MxfPartPackNode* body = bodyWithSegment(*f.root, 0, segment);
  ASSERT_NE(nullptr, body);
  unsigned long long const at = body->getFileOffset();
  unsigned long long const eu = static_cast<unsigned long long>(segment->getStartPos());
  MxfIndexAryValue const* ary = segment->getIndexAry();
  ASSERT_TRUE(ary && ary->size() > 0);
  // Where the flags of the segment's first entry lie in the file.
  unsigned long long const flagsAt = ary->getFileOffset() + 2;
  // The partition goes, and the search for the segment of one of its edit
  // units reads it back from the file. The stream's size-and-offset cache
  // is emptied behind the answers' count: a sample is then placed from the
  // lookup's kept answer or by the indexer from the segments as read.
  auto unloadAndReadBack = [&] {
    f.root->addToUnloadList(body);
    ASSERT_TRUE(f.root->unloadPartitionTask());
    segment = nullptr;
    ASSERT_EQ(nullptr, bodyWithSegment(*f.root, at, segment));
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(f.ix->getLok());
    ASSERT_NE(nullptr, f.ix->getIndex(eu, MediaAgent(), nullptr));
    body = bodyWithSegment(*f.root, at, segment);
    ASSERT_NE(nullptr, body);
    f.ix->getCache(false)->invalidateAll();
  };
  uint32_t const epoch = f.ix->getAnswerEpoch();
  unloadAndReadBack();
  // Unchanged: the answers the lookup kept stay its answers.
  EXPECT_EQ(epoch, f.ix->getAnswerEpoch());
  for (unsigned long long e : shuffled(n, 3)) ASSERT_EQ(first[e], used.place(e)) << "sample " << e;

  // The first entry's picture no longer a random-access point: the segment
  // read back changed has every answer found anew, as a lookup of the
  // changed file that never answered before finds it.
  std::string bytes = vxtest::readFile(path);
  ASSERT_LT(flagsAt, bytes.size());
  ASSERT_NE(0, bytes[flagsAt] & 0x80);
  bytes[flagsAt] = static_cast<char>(bytes[flagsAt] & 0x7F);
  vxtest::writeFile(path, bytes);
  unloadAndReadBack();
  EXPECT_NE(epoch, f.ix->getAnswerEpoch());
  Parsed g(path);
  ASSERT_NE(nullptr, g.ix);
  Opened fresh(g);
  ASSERT_NE(nullptr, fresh.lookup) << log.bare();
  EXPECT_GT(placedAsFresh(used, fresh, first), 0u);
}
