// Four threads, each with its own media agent, look up random edit units of
// the index-stripped long-GOP copy through findLokd on one parsed file at
// the same time: every answer equals the single-thread answer of a file
// parsed on its own, and the indexer's one scan reader is rebound from
// agent to agent, never remade. Built into the ThreadSanitizer build too.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mediaagent.h"
#include "mxf/index/container.h"
#include "mxf/tree/mxfio.h"
#include "mxflookupreal_testutil.h"
#include "vxtest.h"

namespace mxflookupthreads_test_detail {

using M = MxfTypes;
using mxflookupreal::Parsed;

struct Asked {
  unsigned eu = 0, elem = 0;
  bool ok = false;
  SizeAndOff answer;
};

bool same(SizeAndOff const& a, SizeAndOff const& b) {
  return a.offset == b.offset && a.size == b.size && a.eu == b.eu && a.elemIndex == b.elemIndex && a.flags == b.flags;
}

}  // namespace mxflookupthreads_test_detail

TEST(MxfRealThreadsTest, FourAgentsScanTheStrippedLongGopCopy) {
  using namespace mxflookupthreads_test_detail;
  std::string const path = mxflookupreal::strippedFile("lk_lgop.mxf");
  ASSERT_FALSE(path.empty()) << "no index-stripped copy of lk_lgop.mxf";
  unsigned const duration = 50;
  vxtest::LogCapture log;
  // As a reading media object does: the system item names each edit unit.
  mxflookupreal::SystemTimecodeParser timecodes;

  // The single-thread answers, edit unit after edit unit.
  std::vector<std::vector<SizeAndOff>> expected(duration);
  unsigned nElems = 0;
  {
    Parsed ref(path);
    ASSERT_NE(nullptr, ref.ix);
    timecodes.attach(*ref.root);
    ASSERT_TRUE(ref.ix->isScanned());
    M::ElemInfoXtraVec const& elems = ref.ix->getElemInfoVec();
    nElems = elems.size();
    ASSERT_GE(nElems, 3u);
    for (unsigned eu = 0; eu < duration; ++eu)
      for (unsigned i = 0; i < nElems; ++i) {
        SizeAndOff r;
        ASSERT_TRUE(mxflookupreal::find(*ref.ix, MediaAgent(), elems[i].id, eu, 1, true, r)) << "eu" << eu;
        expected[eu].push_back(r);
      }
  }

  Parsed f(path);
  ASSERT_NE(nullptr, f.ix);
  timecodes.attach(*f.root);
  MxfIndexer& ix = *f.ix;
  std::vector<M::ElemId> ids;
  for (unsigned i = 0; i < nElems; ++i) ids.push_back(ix.getElemInfoVec()[i].id);
  int tokens[4];
  std::vector<MediaAgent> agents;
  for (int& t : tokens) agents.push_back(MediaAgent(NullMediaAgent(&t)));
  MxfIo* reader = nullptr;
  {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix.getLok());
    reader = ix.getScanIo(agents[0]);
  }
  ASSERT_NE(nullptr, reader);

  std::vector<std::vector<Asked>> asked(4);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(4711 + t);
      for (unsigned n = 0; n < 60; ++n) {
        Asked a;
        a.eu = rng() % duration;
        a.elem = rng() % nElems;
        a.ok = mxflookupreal::find(ix, agents[t], ids[a.elem], a.eu, 1, true, a.answer);
        asked[t].push_back(a);
      }
    });
  for (std::thread& th : threads) th.join();

  for (unsigned t = 0; t < 4; ++t)
    for (Asked const& a : asked[t]) {
      EXPECT_TRUE(a.ok) << "thread " << t << " eu" << a.eu << " element " << a.elem;
      EXPECT_TRUE(same(expected[a.eu][a.elem], a.answer))
          << "thread " << t << " eu" << a.eu << " element " << a.elem << ": "
          << mxflookupreal::describe(a.answer) << " instead of " << mxflookupreal::describe(expected[a.eu][a.elem]);
    }
  // The one reader, bound now to whichever agent asks.
  for (MediaAgent const& agent : agents) {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix.getLok());
    MxfIo* now = ix.getScanIo(agent);
    EXPECT_EQ(reader, now);
    ASSERT_NE(nullptr, now);
    EXPECT_TRUE(now->getAgent() == agent);
  }
  if (HasFailure()) ADD_FAILURE() << log.bare();
}
