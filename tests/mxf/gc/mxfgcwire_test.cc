// The wiring of a parsed file's indexer: the find strategy that the first
// index segment and the first container choose (constant edit-unit size,
// index segments or scanning), the matching of delta entries against the
// elements with its summary, the warnings about start offsets and a
// missing random index pack, the constant edit-unit size worked out from
// the elements, the wrap type and the stream facts.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/tree/smpte377index.h"
#include "mxfgc_testutil.h"
#include "vxtest.h"

namespace mxfgcwire_test_detail {

using M = MxfTypes;
using mxfgctest::Delta;
using mxfgctest::deltaArray;

constexpr unsigned kKlvErrors = 4;

// One body of content packages and a VBE footer segment with an entry per
// package (packages of bytes each), the delta entries given.
mxfgctest::Layout vbeFile(std::string const& letters, unsigned packages, unsigned bytes,
                          std::vector<Delta> const& deltas, bool withDelta = true) {
  mxfgctest::Layout l;
  mxfgctest::Body b;
  b.letters = letters;
  b.repeat = packages;
  l.bodies.push_back(b);
  mxfindextest::Segment s = mxfgctest::vbeSegment(0, packages, 0, bytes);
  if (withDelta) s.delta = deltaArray(deltas);
  l.footerSegments.push_back(s);
  return l;
}

}  // namespace mxfgcwire_test_detail

// Which find strategy a parsed file ends on, and what the delta matching
// reports.
TEST(MxfGcWireTest, StrategyFromTheFirstSegmentAndContainer) {
  using namespace mxfgcwire_test_detail;
  struct Case {
    char const* name;
    mxfgctest::Layout layout;
    char const* strategy;
    std::vector<std::string> said;      // in the debug output
    std::vector<std::string> notSaid;
  };
  mxfgctest::Layout cbe;
  {
    mxfgctest::Body b;
    b.letters = "SAB";
    b.repeat = 4;
    cbe.bodies.push_back(b);
    cbe.footerSegments.push_back(mxfgctest::cbeSegment(1000));
  }
  mxfgctest::Layout noRip = vbeFile("SAB", 4, 1000, {{0, 0}, {0, 200}, {0, 800}});
  noRip.rip = false;
  Case const cases[] = {
      // Scanning is chosen for frame wrapping first; the CBE segment wins.
      {"frame-wrapped, CBE first segment", cbe, "cbe", {}, {"not indexed"}},
      {"a delta entry for every element", vbeFile("SAB", 4, 1000, {{0, 0}, {0, 200}, {0, 800}}), "vbe", {},
       {"not indexed", "duplicate"}},
      // A system item needs no delta entry.
      {"delta for the picture beside a system item", vbeFile("SA", 4, 800, {{0, 200}}), "vbe", {}, {"not indexed"}},
      {"no delta for the sound element", vbeFile("SAB", 4, 1000, {{0, 0}, {0, 200}}), "scan",
       {"gc.mxf: some essence elements not indexed:\n", "  index[0]=", "  delta[2]={{slice,offset},{0,0},{0,200}}\n",
        "  elem[3]={{id,pad,size,offset,deltaIdx},\n    {0x04010100,f,180,0,cbe,0},\n"
        "    {0x15010500,f,580,200,1},\n    {0x16010300,f,180,800,n/a}}\n"},
       {"duplicate"}},
      {"an index array without delta entries", vbeFile("SA", 4, 800, {}, false), "scan",
       {"some essence elements not indexed", "  no delta\n"}, {}},
      // The second entry repeats the first: the index is read, not
      // scanned around.
      {"two delta entries for one element", vbeFile("SA", 4, 800, {{0, 200}, {0, 200}}), "vbe", {},
       {"duplicate", "not indexed"}},
      // Index segments are only used with a complete random index pack.
      {"no random index pack", noRip, "scan", {}, {"not indexed"}},
  };
  // The matching is reported under the "klv errors" bit only: without it
  // a valid file opens silently.
  for (Case const& c : cases)
    for (bool verbose : {false, true}) {
      vxtest::DebugValue debug(klvDebug, verbose ? 1u << kKlvErrors : 0u);
      std::string bytes = mxfgctest::build(c.layout).bytes;
      AutoPtr<mxfgctest::Parsed> f;
      std::string out = vxtest::captured([&] { f = new mxfgctest::Parsed(bytes); });
      ASSERT_NE(nullptr, f->root.get()) << c.name;
      EXPECT_STREQ(c.strategy, mxfgctest::strategyOf(f->indexer())) << c.name;
      EXPECT_EQ(1u, f->indexer()->getGcCount()) << c.name;
      for (std::string const& s : c.said)
        EXPECT_EQ(verbose, vxtest::contains(out, s)) << c.name << ": " << s << "\n" << out;
      for (std::string const& s : c.notSaid)
        EXPECT_FALSE(vxtest::contains(out, s)) << c.name << ": " << s << "\n" << out;
    }
}

// Delta entries in one slice at the offsets of consecutive elements: the
// element before can not vary in size. Entries of other slices are placed
// by entry 0's slice offsets.
TEST(MxfGcWireTest, DeltaEntriesMarkElementsIndexedAndCbe) {
  using namespace mxfgcwire_test_detail;
  struct Case {
    char const* name;
    std::vector<Delta> deltas;
    unsigned slices;
    std::vector<unsigned> sliceOffsets;   // of entry 0
    std::vector<bool> indexed, cbe;
    std::vector<unsigned> deltaIdx;
  };
  Case const cases[] = {
      {"two entries in slice 0", {{0, 0}, {0, 600}}, 0, {}, {true, true}, {true, false}, {0, 1}},
      {"the second in slice 1", {{0, 0}, {1, 0}}, 1, {600}, {true, true}, {false, false}, {0, 1}},
      {"an entry off every element", {{0, 0}, {0, 300}}, 0, {}, {true, false}, {false, false}, {0, 0}},
      {"a slice beyond the segment's", {{0, 0}, {2, 0}}, 1, {600}, {true, false}, {false, false}, {0, 0}},
  };
  for (Case const& c : cases) {
    vxtest::DebugValue quiet(klvDebug, 0);
    mxfgctest::Layout l = vbeFile("AB", 3, 800, c.deltas);
    mxfindextest::Segment& s = l.footerSegments[0];
    s.slices = c.slices;
    for (mxfindextest::Entry& e : s.entries) e.slices = c.sliceOffsets;
    std::string bytes = mxfgctest::build(l).bytes;
    AutoPtr<mxfgctest::Parsed> f;
    vxtest::captured([&] { f = new mxfgctest::Parsed(bytes); });
    ASSERT_NE(nullptr, f->indexer()) << c.name;
    M::ElemInfoXtraVec const& elems = f->indexer()->getElemInfoVec();
    ASSERT_EQ(2u, elems.size()) << c.name;
    for (unsigned i = 0; i < 2; ++i) {
      EXPECT_EQ(c.indexed[i], elems[i].indexed) << c.name << " element " << i;
      EXPECT_EQ(c.cbe[i], elems[i].cbe) << c.name << " element " << i;
      EXPECT_EQ(c.deltaIdx[i], elems[i].deltaIdx) << c.name << " element " << i;
    }
    // The slice of the last element's delta entry.
    EXPECT_EQ(c.indexed[1] ? c.deltas[1].slice : 0u, f->indexer()->getSliceCount()) << c.name;
  }
}

// A VBE index with a start offset, and an index without essence but
// without a random index pack.
TEST(MxfGcWireTest, StartOffsetAndMissingRipWarnings) {
  using namespace mxfgcwire_test_detail;
  std::string const startOffset = "Unsupported non-zero start offset indexed for VBE essence material\n";
  std::string const noRip = "gc.mxf: VBE external wrap with index array, but no RIP. This clip may be corrupt.\n";
  struct Case {
    char const* name;
    mxfgctest::Layout layout;
    char const* strategy;
    std::string said, notSaid;
  };
  mxfgctest::Layout vbeStart = vbeFile("SAB", 2, 1000, {{0, 0}, {0, 200}, {0, 800}});
  vbeStart.footerSegments[0].extra = mxfindextest::item(0x3F0F, mxfnodetest::be(4096, 8));
  mxfgctest::Layout cbeStart;
  cbeStart.footerSegments.push_back(mxfgctest::cbeSegment(1000, 10));
  cbeStart.footerSegments[0].extra = mxfindextest::item(0x3F0F, mxfnodetest::be(4096, 8));
  mxfgctest::Layout external;
  external.footerSegments.push_back(mxfgctest::vbeSegment(0, 5, 0, 1000));
  external.footerSegments[0].bodySid = 0;
  external.rip = false;
  mxfgctest::Layout externalWithRip = external;
  externalWithRip.rip = true;
  Case const cases[] = {
      {"VBE with a start offset", vbeStart, "vbe", startOffset, noRip},
      {"CBE with a start offset", cbeStart, "cbe", "", startOffset},
      {"external VBE without a random index pack", external, "vbe", noRip, startOffset},
      {"external VBE with a random index pack", externalWithRip, "vbe", "", noRip},
  };
  for (Case const& c : cases) {
    vxtest::DebugValue quiet(klvDebug, 0);
    std::string bytes = mxfgctest::build(c.layout).bytes;
    AutoPtr<mxfgctest::Parsed> f;
    std::string out = vxtest::captured([&] { f = new mxfgctest::Parsed(bytes); });
    ASSERT_NE(nullptr, f->indexer()) << c.name;
    EXPECT_STREQ(c.strategy, mxfgctest::strategyOf(f->indexer())) << c.name;
    EXPECT_TRUE(vxtest::contains(out, c.said)) << c.name << out;
    EXPECT_FALSE(vxtest::contains(out, c.notSaid)) << c.name << out;
  }
}

// The constant edit-unit size of the first segment from the elements.
TEST(MxfGcWireTest, InitUnitSize) {
  using namespace mxfgcwire_test_detail;
  M::ElemId const pic = mxfscantest::idOf(mxfscantest::kPicKey), snd = mxfscantest::idOf(mxfscantest::kSndKey);
  struct Elem {
    M::ElemId id;
    unsigned size, padSize;
    bool pad, cpAudio;
  };
  struct Case {
    char const* name;
    bool cbeIndex;
    M::EsWrapType wrap;
    std::vector<Elem> elems;
    bool answer;
    unsigned unitSize;   // the segment's afterwards
  };
  Case const cases[] = {
      {"clip-wrapped, one element", true, M::clipWrap, {{pic, 1000, 0, false, false}}, true, 1000},
      {"clip-wrapped, two elements", true, M::clipWrap, {{pic, 1000, 0, false, false}, {snd, 500, 0, false, false}},
       false, 1},
      {"external, one element", true, M::externalWrap, {{pic, 777, 0, false, false}}, true, 777},
      // Key and length of each element; after a padded one, the KAG 512.
      {"frame-wrapped, a padded picture and a sound", true, M::frameWrap,
       {{pic, 1000, 0, true, false}, {snd, 500, 0, false, false}}, true, 1024 + 520},
      {"frame-wrapped, an AES3 element's header", true, M::frameWrap,
       {{pic, 1000, 0, false, false}, {snd, 1000, 0, false, true}}, true, 1020 + 1024},
      {"a slot of its own", true, M::frameWrap, {{pic, 1000, 1500, true, false}, {snd, 100, 0, false, false}}, true,
       1536 + 120},
      {"no elements", true, M::frameWrap, {}, false, 1},
      {"VBE index", false, M::frameWrap, {{pic, 1000, 0, false, false}}, true, 0},
  };
  for (Case const& c : cases) {
    vxtest::DebugValue quiet(klvDebug, 0);
    mxfgctest::Layout l;
    l.kag = 512;
    l.footerSegments.push_back(c.cbeIndex ? mxfgctest::cbeSegment(1, 10) : mxfgctest::vbeSegment(0, 5, 0, 1000));
    l.footerSegments[0].bodySid = 0;
    mxfgctest::Parsed f(mxfgctest::build(l).bytes);
    MxfIndexer* ix = f.indexer();
    ASSERT_NE(nullptr, ix) << c.name;
    ix->setWrapType(c.wrap);
    for (Elem const& e : c.elems) {
      M::ElemInfo info(e.id, 0, e.size);
      info.setPad(e.pad);
      info.padSize = e.padSize;
      M::ElemInfoXtra x(info);
      if (e.cpAudio) x.node = new MxfCpAudioEsElemNode(e.id);
      else x.node = new MxfContentElemNode(M::picEsElem, e.id);
      ix->getElemInfoVec().append(x);
    }
    EXPECT_EQ(c.answer, ix->initUnitSize()) << c.name;
    EXPECT_EQ(c.unitSize, ix->getFirstIndex()->getEditUnitSize()) << c.name;
  }
  // Another wrap type is reported under "klv errors".
  vxtest::DebugValue errors(klvDebug, 1u << kKlvErrors);
  mxfgctest::Layout l;
  l.footerSegments.push_back(mxfgctest::cbeSegment(1, 10));
  mxfgctest::Parsed f(mxfgctest::build(l).bytes);
  MxfIndexer* ix = f.indexer();
  ASSERT_NE(nullptr, ix);
  ix->setWrapType(M::customWrap);
  ix->getElemInfoVec().append(M::ElemInfoXtra(M::ElemInfo(pic, 0, 300)));
  std::string out = vxtest::captured([&] { EXPECT_TRUE(ix->initUnitSize()); });
  EXPECT_TRUE(vxtest::contains(out, "gc.mxf: initUnitSize: wrap type=customWrap\n")) << out;
  EXPECT_EQ(300u, ix->getFirstIndex()->getEditUnitSize());
}

// The wrap type: a change of a set type is reported under "klv errors";
// a writer's type is worked out on first use.
TEST(MxfGcWireTest, WrapTypes) {
  using namespace mxfgcwire_test_detail;
  mxfgctest::Layout l;
  l.footerSegments.push_back(mxfgctest::cbeSegment(1000, 10));
  l.footerSegments[0].bodySid = 0;
  mxfgctest::Parsed f(mxfgctest::build(l).bytes);
  MxfIndexer* ix = f.indexer();
  ASSERT_NE(nullptr, ix);
  // Read without containers: external.
  EXPECT_EQ(M::externalWrap, ix->getWrapType());
  ix->setWrapType(M::clipWrap);
  {
    vxtest::DebugValue errors(klvDebug, 1u << kKlvErrors);
    std::string out = vxtest::captured([&] { ix->setWrapType(M::externalWrap); });
    EXPECT_TRUE(vxtest::contains(out, "setWrapType(clipWrap-->externalWrap)\n")) << out;
    EXPECT_EQ(M::externalWrap, ix->getWrapType());
    out = vxtest::captured([&] { ix->setWrapType(M::uninitializedWrap); });
    EXPECT_EQ("", out);
    EXPECT_EQ(M::uninitializedWrap, ix->getWrapType());
  }
  // A writer without a cross-referenced first segment does not know yet.
  MxfRootNode writing(AutoRefPtr<BasicFileIO>(), nullptr, true);
  MxfIndexer* w = writing.addLockedEncodeIndexer(true);
  EXPECT_EQ(M::clipWrap, w->getWrapType());
  w->setWrapType(M::uninitializedWrap);
  EXPECT_EQ(M::unknownWrap, w->getWrapType());
  EXPECT_TRUE(w->encodeZeroDuration());
  w->getLok().unlock();
}

// Duration, edit rate, edit-unit size and the key of the first element.
TEST(MxfGcWireTest, StreamFacts) {
  using namespace mxfgcwire_test_detail;
  struct Case {
    char const* name;
    mxfgctest::Layout layout;
    long long duration;
    unsigned unitSize;
  };
  mxfgctest::Layout cbe;
  mxfgctest::Body b;
  b.letters = "SAB";
  b.repeat = 6;
  cbe.bodies.push_back(b);
  // The segment's own duration (0) is not the stream's.
  cbe.footerSegments.push_back(mxfgctest::cbeSegment(1000, 0));
  Case const cases[] = {
      {"CBE: the containers' count", cbe, 6, 1000},
      {"VBE: the index", vbeFile("SAB", 4, 1000, {{0, 0}, {0, 200}, {0, 800}}), 4, 0},
  };
  for (Case const& c : cases) {
    vxtest::DebugValue quiet(klvDebug, 0);
    mxfgctest::Parsed f(mxfgctest::build(c.layout).bytes);
    MxfIndexer* ix = f.indexer();
    ASSERT_NE(nullptr, ix) << c.name;
    EXPECT_EQ(c.duration, ix->getDuration()) << c.name;
    EXPECT_EQ(c.unitSize, ix->getEditUnitSize()) << c.name;
    EXPECT_EQ(M::Rational(25, 1), ix->getEditRate()) << c.name;
    // The first element is the system pack.
    EXPECT_EQ(M::cpSysMetaPack, ix->getGcStartLabel()) << c.name;
  }
  // Without a segment or an element: no rate, and the compound element's
  // key, one pair for the whole process.
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  MxfIndexer* ix = root.addDecodeIndexer(nullptr, root.getStreamRegistry().registerStream(1));
  ASSERT_NE(nullptr, ix);
  EXPECT_EQ(M::Rational(), ix->getEditRate());
  EXPECT_EQ(0u, ix->getEditUnitSize());
  EXPECT_EQ(0, ix->getDuration());
  EXPECT_EQ(M::compoundEsElem, ix->getGcStartLabel());
  M::ULPair const* pairs[4] = {};
  std::vector<std::thread> threads;
  for (auto& p : pairs) threads.emplace_back([&p, ix] { p = &ix->getGcStartUL(); });
  for (std::thread& t : threads) t.join();
  for (M::ULPair const* p : pairs) EXPECT_EQ(&ix->getGcStartUL(), p);
}
