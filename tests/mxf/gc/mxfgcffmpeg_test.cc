// Files that ffmpeg writes, parsed: each stream's container, wrap type,
// find strategy, duration, edit-unit size and timecode base as the file's
// own index and essence say; and mutated or cut copies of their essence
// that must parse without a crash or a hang.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxfgc_testutil.h"
#include "vxtest.h"

namespace mxfgcffmpeg_test_detail {

using M = MxfTypes;

struct Fixture {
  char const* name;
  M::EsWrapType wrap;
  char const* strategy;
  long long duration;
  unsigned unitSize;
  bool timecode;   // a system item carries 10:00:00:00
};

Fixture const kFixtures[] = {
    {"op1a.mxf", M::frameWrap, "vbe", 50, 0, true},
    {"d10.mxf", M::frameWrap, "cbe", 10, 312832, true},
    {"atom.mxf", M::clipWrap, "cbe", 5, 28672, false},
    {"avc.mxf", M::frameWrap, "vbe", 5, 0, true},
};

// Where the essence a container at start stands for ends, by a plain walk
// of the file's items: the clip's own item, or the run of items up to the
// next partition pack.
unsigned long long essenceEnd(std::string const& bytes, unsigned long long start, bool clip) {
  for (unsigned long long o : mxfscantest::walk(bytes, start))
    if (o > start && (clip || bytes.compare(o, 13, mxfnodetest::kBodyKey, 0, 13) == 0)) return o;
  return bytes.size();
}

}  // namespace mxfgcffmpeg_test_detail

TEST(MxfGcFfmpegTest, StreamsOfRealFiles) {
  using namespace mxfgcffmpeg_test_detail;
  for (Fixture const& x : kFixtures) {
    vxtest::DebugValue quiet(klvDebug, 0);
    std::string path = mxfnodetest::ffmpegFile(x.name);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << x.name;
    std::string bytes = vxtest::readFile(path);
    AutoPtr<mxfgctest::Parsed> f;
    vxtest::captured([&] { f = new mxfgctest::Parsed(bytes); });
    ASSERT_NE(nullptr, f->root.get()) << x.name;
    ASSERT_EQ(f->indexer(), f->root->getIndexer(0u)) << x.name;
    ASSERT_EQ(nullptr, f->root->getIndexer(1u)) << x.name;
    MxfIndexer* ix = f->indexer();
    EXPECT_EQ(x.wrap, ix->getWrapType()) << x.name;
    EXPECT_STREQ(x.strategy, mxfgctest::strategyOf(ix)) << x.name;
    EXPECT_EQ(x.duration, ix->getDuration()) << x.name;
    EXPECT_EQ(x.unitSize, ix->getEditUnitSize()) << x.name;
    EXPECT_EQ(M::Rational(25, 1), ix->getEditRate()) << x.name;

    // One container; its stream bytes are the essence up to the next
    // partition (frame-wrapped) or the clip's value (clip-wrapped).
    std::vector<MxfGcNode*> gcs = mxfgctest::containersOf(f->root.get());
    ASSERT_EQ(1u, gcs.size()) << x.name;
    MxfPagingInfo const* page = gcs[0]->getPageInfo();
    unsigned long long start = gcs[0]->getFileOffset();
    unsigned long long length = essenceEnd(bytes, start, x.wrap == M::clipWrap) - start;
    if (x.wrap == M::clipWrap) length -= gcs[0]->getPart1Size();
    EXPECT_EQ(length, page->getStreamLength()) << x.name;
    EXPECT_TRUE(page->streamLengthKnown()) << x.name;
    EXPECT_EQ(static_cast<unsigned long long>(x.duration), page->getNumEditUnits()) << x.name;

    M::SystemTimecode const& tc = ix->getGcTcZero();
    EXPECT_EQ(x.timecode, tc.isValid()) << x.name;
    if (x.timecode) {
      EXPECT_EQ(M::S12MTimecode(10 * 3600 * 25, 25, false).getCounter(25), tc.getCounter(25)) << x.name;
    }
  }
}

// Mutated and cut copies of the container region of a frame-wrapped and a
// clip-wrapped file parse to an end: every parse returns, the containers
// it finds stay inside the file.
TEST(MxfGcFfmpegTest, HostileContainerRegions) {
  using namespace mxfgcffmpeg_test_detail;
  vxtest::DebugValue quiet(klvDebug, 0);
  std::mt19937 rng(36);
  for (char const* name : {"avc.mxf", "atom.mxf"}) {
    std::string path = mxfnodetest::ffmpegFile(name);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << name;
    std::string const original = vxtest::readFile(path);
    unsigned long long from = 0, to = original.size();
    {
      AutoPtr<mxfgctest::Parsed> f;
      vxtest::captured([&] { f = new mxfgctest::Parsed(original); });
      std::vector<MxfGcNode*> gcs = mxfgctest::containersOf(f->root.get());
      ASSERT_EQ(1u, gcs.size()) << name;
      from = gcs[0]->getFileOffset() > 600 ? gcs[0]->getFileOffset() - 600 : 0;
      to = std::min<unsigned long long>(original.size(), gcs[0]->getNodeEnd() + 600);
    }
    std::uniform_int_distribution<unsigned long long> where(from, to - 1);
    std::uniform_int_distribution<int> byte(0, 255), count(1, 6);
    for (unsigned round = 0; round < 300; ++round) {
      std::string bytes = original;
      if (round % 10 == 9) {
        bytes.resize(where(rng));
      } else {
        for (int n = count(rng); n > 0; --n) {
          unsigned long long at = where(rng);
          // Half of the changes hit a key or length byte of an item.
          if (round % 2) at = from + (at - from) / 20 * 20 + 16;
          if (at < bytes.size()) bytes[at] = static_cast<char>(byte(rng));
        }
      }
      AutoPtr<mxfgctest::Parsed> f;
      vxtest::captured([&] { f = new mxfgctest::Parsed(bytes, true); });
      for (MxfGcNode* gc : mxfgctest::containersOf(f->root.get())) {
        MxfPagingInfo const* page = gc->getPageInfo();
        ASSERT_NE(nullptr, page) << name << " round " << round;
        EXPECT_LE(gc->getFileOffset(), bytes.size()) << name << " round " << round;
        EXPECT_LE(page->getStreamLength(), bytes.size()) << name << " round " << round;
      }
    }
  }
}
