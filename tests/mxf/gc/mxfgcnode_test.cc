// The generic-container reader node of a parsed file: which containers are
// read through and which skipped, the stream offsets, lengths and edit
// units each learns, how many edit units a container holds against the
// index segments, the refusal to move or resize, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/index/smpte377factory.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377preserved.h"
#include "mxfgc_testutil.h"
#include "vxtest.h"

namespace mxfgcnode_test_detail {

using M = MxfTypes;

constexpr unsigned kGcDecode = 9;

mxfgctest::Body frames(char const* letters, unsigned repeat) {
  mxfgctest::Body b;
  b.letters = letters;
  b.repeat = repeat;
  return b;
}

mxfgctest::Body clip(unsigned long long size, unsigned fill) {
  mxfgctest::Body b;
  b.clip = true;
  b.clipSize = size;
  b.fillSize = fill;
  return b;
}

// Whether a read of the file began inside [from, to), other than the read
// of the file's tail that looks for the random index pack first.
bool readInside(memfile::MemFileIO const& mem, unsigned long long from, unsigned long long to) {
  unsigned long long const size = mem.contents().size();
  for (auto const& r : mem.readLog())
    if (r.first >= from && r.first < to && r.first + static_cast<unsigned>(r.second) != size) return true;
  return false;
}

}  // namespace mxfgcnode_test_detail

// What each container of a file learns, and which are read through: the
// first of a frame-wrapped stream and every clip-wrapped one. Every byte
// of a partition is an item of the tree.
TEST(MxfGcNodeTest, ContainersOfAFile) {
  using namespace mxfgcnode_test_detail;
  struct Want {
    unsigned long long length;   // stream length
    bool lengthCertain;
    bool read;                   // read through (a read starts at its key)
    unsigned klOffset;
    unsigned long long size;     // of the node
  };
  struct Case {
    char const* name;
    std::vector<mxfgctest::Body> bodies;
    bool cut;   // the file ends with the second container's essence
    M::EsWrapType wrap;
    std::vector<Want> want;
  };
  Case const cases[] = {
      {"frame-wrapped", {frames("SAB", 3), frames("SAB", 5)}, false, M::frameWrap,
       {{3000, true, true, 0, 3000}, {5000, true, false, 0, 5000}}},
      {"clip-wrapped, each followed by fill", {clip(3000, 100), clip(5000, 200)}, false, M::clipWrap,
       {{3000, true, true, 20, 3020}, {5000, true, true, 20, 5020}}},
      {"clip-wrapped", {clip(3000, 0), clip(5000, 0)}, false, M::clipWrap,
       {{3000, true, true, 20, 3020}, {5000, true, true, 20, 5020}}},
      // A growing file: no partition is known after the second container,
      // which runs to the end of the file for now.
      {"frame-wrapped, cut after the second container", {frames("SAB", 3), frames("SA", 5)}, true, M::frameWrap,
       {{3000, true, true, 0, 3000}, {4000, false, false, 0, 4000}}},
  };
  for (Case const& c : cases) {
    vxtest::DebugValue quiet(klvDebug, 0);
    mxfgctest::Layout l;
    l.bodies = c.bodies;
    mxfgctest::File file = mxfgctest::build(l);
    if (c.cut) file.bytes.resize(file.ends[1]);
    mxfgctest::Parsed f(file.bytes);
    ASSERT_NE(nullptr, f.indexer()) << c.name;
    EXPECT_EQ(c.wrap, f.indexer()->getWrapType()) << c.name;
    std::vector<MxfGcNode*> gcs = mxfgctest::containersOf(f.root.get());
    ASSERT_EQ(c.want.size(), gcs.size()) << c.name;
    for (unsigned i = 0; i < gcs.size(); ++i) {
      Want const& w = c.want[i];
      MxfPagingInfo const* page = gcs[i]->getPageInfo();
      ASSERT_NE(nullptr, page) << c.name << " container " << i;
      EXPECT_EQ(file.starts[i], gcs[i]->getFileOffset()) << c.name << " container " << i;
      EXPECT_EQ(file.streamOffsets[i], page->getStreamOffset()) << c.name << " container " << i;
      EXPECT_EQ(w.length, page->getStreamLength()) << c.name << " container " << i;
      EXPECT_EQ(w.lengthCertain, page->streamLengthKnown()) << c.name << " container " << i;
      EXPECT_EQ(w.klOffset, page->getKlOffset()) << c.name << " container " << i;
      EXPECT_EQ(w.size, gcs[i]->getParts123Size()) << c.name << " container " << i;
      EXPECT_EQ(w.read, readInside(*f.mem, file.starts[i], file.ends[i])) << c.name << " container " << i;
      EXPECT_EQ(f.indexer(), gcs[i]->getIndexer()) << c.name << " container " << i;
    }
    // The first container starts the stream at edit unit 0.
    EXPECT_TRUE(gcs[0]->getPageInfo()->euStartKnown()) << c.name;
    EXPECT_EQ(0u, gcs[0]->getPageInfo()->getEuOffset()) << c.name;
    // The items of each partition follow each other to the next partition.
    for (MxfNode* p = f.root->getChild(); p; p = p->getSibling()) {
      unsigned long long at = p->getFileOffset() + p->getParts12Size();
      for (MxfNode* n = p->getChild(); n; n = n->getSibling()) {
        EXPECT_EQ(at, n->getFileOffset()) << c.name << " " << n->toString().get();
        at = n->getNodeEnd();
      }
      MxfNode const* next = p->getSibling();
      EXPECT_EQ(next ? next->getFileOffset() : file.bytes.size(), at) << c.name;
    }
  }
}

// The factory: the first essence or system element of a partition with a
// body stream starts its container; any other element outside a container
// is carried as it is.
TEST(MxfGcNodeTest, FactoryStartsOneContainerPerPartition) {
  using namespace mxfgcnode_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  auto* plain = new MxfPartPackNode(root);
  auto* body = new MxfPartPackNode(plain, MxfPartPackNode::typeBody);
  body->setBodySid(1);
  struct Case {
    char const* name;
    MxfNode* parent;
    std::string key;
    bool container;
  };
  Case const cases[] = {
      {"system item, partition with a body stream", body, mxfscantest::kSysKey, true},
      {"picture after the container", body, mxfscantest::kPicKey, false},
      {"picture, partition without a body stream", plain, mxfscantest::kPicKey, false},
      {"picture under the root", &root, mxfscantest::kPicKey, false},
  };
  for (Case const& c : cases) {
    MxfNode probe;
    mxfscantest::probeAt(probe, c.key + mxfnodetest::ber(10, 4) + std::string(10, 'v'), 0);
    MxfNode* made = MxfNodeFactory::createActual(probe, c.parent);
    ASSERT_NE(nullptr, made) << c.name;
    EXPECT_EQ(c.container, dynamic_cast<MxfGcReaderNode*>(made) != nullptr) << c.name;
    EXPECT_EQ(!c.container, dynamic_cast<MxfPreservedNode*>(made) != nullptr) << c.name;
    if (c.container) {
      EXPECT_STREQ("esContainer", made->getName(M::plainName)) << c.name;
    }
  }
}

// A second frame-wrapped container is skipped without reading its
// essence, unless "klvGcDecodeN" asks for every container while "gc
// decode" is on.
TEST(MxfGcNodeTest, SecondFrameWrappedContainerReadsNoEssence) {
  using namespace mxfgcnode_test_detail;
  mxfgctest::Layout l;
  l.bodies = {frames("SAB", 3), frames("SAB", 400)};
  mxfgctest::File file = mxfgctest::build(l);
  {
    vxtest::DebugValue quiet(klvDebug, 0);
    mxfgctest::Parsed f(file.bytes);
    ASSERT_EQ(2u, mxfgctest::containersOf(f.root.get()).size());
    EXPECT_TRUE(readInside(*f.mem, file.starts[0], file.ends[0]));
    EXPECT_FALSE(readInside(*f.mem, file.starts[1], file.ends[1]));
    MxfPagingInfo const* page = mxfgctest::containersOf(f.root.get())[1]->getPageInfo();
    EXPECT_EQ(400000u, page->getStreamLength());
    EXPECT_TRUE(page->streamLengthKnown());
  }
  // The same file on disk: the parse reads a small part of the 400,000
  // bytes of the second container, as its I/O counters show.
  vxtest::TempDir dir;
  std::string const path = dir.file("second.mxf", file.bytes);
  auto bytesRead = [&] {
    MxfIo io(path.c_str());
    AutoPtr<MxfRootNode> root(io.readTree(false));
    EXPECT_EQ(2u, mxfgctest::containersOf(root.get()).size());
    return static_cast<unsigned long long>(io.getIoOpSummary().user.readBytes);
  };
  unsigned long long const skipped = bytesRead();
  EXPECT_GT(skipped, 0u);
  EXPECT_LT(skipped, 100000u);

  vxtest::DebugValue decode(klvDebug, 1u << kGcDecode, vxtest::DebugValue::throughHook);
  DebuggerOn* n = DebuggerOn::find("klvGcDecodeN");
  ASSERT_NE(nullptr, n);
  vxtest::DebugValue forced(*n, 1);
  mxfgctest::Parsed f(file.bytes);
  ASSERT_EQ(2u, mxfgctest::containersOf(f.root.get()).size());
  EXPECT_TRUE(readInside(*f.mem, file.starts[1], file.ends[1]));
  EXPECT_GT(bytesRead(), skipped);
}

// The form made for writing: a container of the indexer's key, empty, in
// its partition, which may still move.
TEST(MxfGcNodeTest, WriterForm) {
  using namespace mxfgcnode_test_detail;
  struct WriterGc : MxfGcNode {
    WriterGc(MxfPartPackNode& part, MxfIndexer& ix) : MxfGcNode(part, ix, ix.getGcStartLabel()) {}
    bool decode(KlvBuffer&) override { return false; }
    AutoPtr<char> toString() const override { return describe(getIndexer()->getEditUnitSize()); }
  };
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, true);
  MxfIndexer* ix = root.addLockedEncodeIndexer(true);
  auto* part = new MxfPartPackNode(root);
  auto* gc = new WriterGc(*part, *ix);
  EXPECT_EQ(part, gc->getParent());
  EXPECT_EQ(gc, gc->getWriter());
  EXPECT_EQ(nullptr, gc->getReader());
  EXPECT_FALSE(gc->isReader());
  EXPECT_EQ(ix, gc->getIndexer());
  EXPECT_EQ(M::compoundEsElem, gc->getId());
  EXPECT_EQ(0u, gc->getValueLength());
  EXPECT_TRUE(gc->canBeMoved());
  EXPECT_EQ(MxfNode::encodeFailed, [&] {
    KlvBuffer b;
    return gc->encode(b);
  }());
  ASSERT_NE(nullptr, gc->getPageInfo());
  EXPECT_TRUE(gc->getPageInfo()->hasEditUnits());
  EXPECT_TRUE(vxtest::contains(gc->toString().get(), ",streamOff=0,#eu=0")) << gc->toString().get();
  ix->getLok().unlock();
}

// How many edit units a container holds, against the segments of its
// stream (here read before the essence, in the header).
TEST(MxfGcNodeTest, EditUnitsAgainstTheIndex) {
  using namespace mxfgcnode_test_detail;
  struct Case {
    char const* name;
    mxfgctest::Body body;
    std::vector<mxfindextest::Segment> segments;
    unsigned long long numEu;
    bool certain;
  };
  // Edit units 0 to 9 at 0, 1000, ... 9000, then 10 to 19 from 10000: the
  // running estimate is 1000 bytes.
  std::vector<mxfindextest::Segment> const two = {mxfgctest::vbeSegment(0, 10, 0, 1000),
                                                  mxfgctest::vbeSegment(10, 10, 10000, 1000)};
  Case const cases[] = {
      {"ends where a segment begins", frames("SAB", 10), two, 10, true},
      // 5000 bytes short of the end of the segment that covers its end.
      {"ends 5000 bytes inside a segment", frames("SAB", 5), two, 5, false},
      // Within one estimated edit unit of the segment's end (12 x 800).
      {"ends near a segment's end", frames("SA", 12), two, 10, false},
      {"constant edit-unit size", frames("SAB", 7), {mxfgctest::cbeSegment(1000)}, 7, true},
  };
  for (Case const& c : cases) {
    vxtest::DebugValue quiet(klvDebug, 0);
    mxfgctest::Layout l;
    l.bodies = {c.body};
    l.headerSegments = c.segments;
    std::string bytes = mxfgctest::build(l).bytes;
    AutoPtr<mxfgctest::Parsed> f;
    vxtest::captured([&] { f = new mxfgctest::Parsed(bytes); });
    std::vector<MxfGcNode*> gcs = mxfgctest::containersOf(f->root.get());
    ASSERT_EQ(1u, gcs.size()) << c.name;
    MxfPagingInfo const* page = gcs[0]->getPageInfo();
    EXPECT_EQ(0u, page->getEuOffset()) << c.name;
    EXPECT_EQ(c.numEu, page->getNumEditUnits()) << c.name;
    EXPECT_EQ(c.certain, page->euLengthKnown()) << c.name;
    // Its text: stream offset, edit units and, of constant size, the size.
    std::string text = gcs[0]->toString().get();
    std::string tail = ",streamOff=0,#eu=" + std::to_string(c.numEu);
    if (c.segments[0].unitSize) tail += "," + std::to_string(c.segments[0].unitSize) + "b ea.";
    EXPECT_EQ(tail, text.substr(text.size() - std::min(text.size(), tail.size()))) << c.name;
  }
}

// A read container does not move: asked to, it refuses, drops the element
// nodes read below it, and says so. Only its own size and offset are
// accepted.
TEST(MxfGcNodeTest, MoveRefusedChildrenDropped) {
  using namespace mxfgcnode_test_detail;
  vxtest::DebugValue quiet(klvDebug, 0);
  mxfgctest::Layout l;
  l.bodies = {frames("SAB", 3)};
  mxfgctest::File file = mxfgctest::build(l);
  mxfgctest::Parsed f(file.bytes);
  std::vector<MxfGcNode*> gcs = mxfgctest::containersOf(f.root.get());
  ASSERT_EQ(1u, gcs.size());
  MxfGcNode* gc = gcs[0];
  // The read through left the elements it decoded below the container.
  EXPECT_NE(nullptr, gc->getChild());
  unsigned long long at = gc->getFileOffset();
  std::string text = gc->toString().get();
  std::string out = vxtest::captured([&] { EXPECT_FALSE(gc->setOffset(at + 512)); });
  EXPECT_EQ("gc.mxf:" + text + " attempt to move to " + std::to_string(at + 512) + "\n", out);
  EXPECT_EQ(nullptr, gc->getChild());
  EXPECT_EQ(at, gc->getFileOffset());
  EXPECT_TRUE(gc->setOffset(at));
  EXPECT_FALSE(gc->isDirty());
  out = vxtest::captured([&] { EXPECT_TRUE(gc->setSizeAndOffset(MxfTreeSize(true, 3000, at))); });
  EXPECT_EQ("", out);
  out = vxtest::captured([&] { EXPECT_FALSE(gc->setSizeAndOffset(MxfTreeSize(true, 3100, at))); });
  EXPECT_TRUE(vxtest::contains(out, ".setSizeAndOffset(3100," + std::to_string(at) + ") with page={")) << out;
  EXPECT_EQ(3000u, gc->getParts123Size());

  // A container whose end is not known says so too.
  MxfNode probe;
  mxfscantest::probeAt(probe, file.bytes, file.starts[0]);
  MxfGcReaderNode loose(nullptr, probe);
  out = vxtest::captured([&] { EXPECT_FALSE(loose.setOffset(7)); });
  EXPECT_TRUE(vxtest::contains(out, " attempt to move to 7\n")) << out;
  EXPECT_TRUE(vxtest::contains(out, ".setOffset(7) with page={")) << out;
  // The layout leaves the tree as it is.
  MxfTreeSize ts = f.root->recalcOffset(MxfTreeSize(true, 0, 0));
  EXPECT_FALSE(ts.bad);
  EXPECT_EQ(file.bytes.size(), ts.size);
  EXPECT_EQ(at, gc->getFileOffset());
}

// Containers that cannot be decoded: without a partition above them, and
// a frame-wrapped one that a damaged random index pack makes shorter than
// its own key and length.
TEST(MxfGcNodeTest, DamagedContainers) {
  using namespace mxfgcnode_test_detail;
  vxtest::DebugValue quiet(klvDebug, 0);
  mxfgctest::Layout l;
  l.bodies = {frames("SAB", 3)};
  mxfgctest::File file = mxfgctest::build(l);
  {
    MxfRootNode root(mxfnodetest::memFile(file.bytes, "gc.mxf"), nullptr, false);
    MxfNode probe;
    mxfscantest::probeAt(probe, file.bytes, file.starts[0]);
    auto* gc = new MxfGcReaderNode(&root, probe);
    KlvBuffer b;
    b.reset(KlvBuffer::emptyData, file.starts[0] + 20);
    std::string out = vxtest::captured([&] { EXPECT_FALSE(gc->decode(b)); });
    EXPECT_EQ("gc.mxf:" + std::string(gc->getAtomPath(M::detailFull).get()) +
                  " no partition for this GC; file is invalid\n",
              out);
  }
  // The random index pack claims a partition 10 bytes into the first
  // element: the container would end inside its own key.
  l.rip = false;
  mxfgctest::File bare = mxfgctest::build(l);
  mxfnodetest::Builder b;
  b.bytes = bare.bytes;
  std::vector<std::pair<unsigned, unsigned long long>> entries;
  for (unsigned long long p : bare.partitions) {
    entries.push_back({0, p});
    if (p == bare.partitions[1]) entries.push_back({0, bare.starts[0] + 10});
  }
  b.rip(entries);
  AutoPtr<mxfgctest::Parsed> f;
  vxtest::captured([&] { f = new mxfgctest::Parsed(b.bytes); });
  EXPECT_EQ(nullptr, f->root.get());
  vxtest::captured([&] { f = new mxfgctest::Parsed(b.bytes, true); });
  ASSERT_NE(nullptr, f->root.get());
  EXPECT_FALSE(f->root->isValid());
}
