// A stream being recorded grows: the room its index segments reserve, the
// growable filler behind a new segment, the step by which its containers
// grow, a full segment growing in place or the stream moving on to new body
// partitions (left to right or not, partitions of their own or shared),
// closing off the recording, the container that holds an edit unit, a
// reopened recording becoming one of constant-size edit units, segments and
// containers joining their stream while recording, the stream's duration,
// and the order in which the locks of a growing file are taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mxf/container.h"
#include "mxf/mxfgcwriter.h"
#include "mxf/mxfpaging.h"
#include "mxf/smpte377filler.h"
#include "mxf/smpte377index.h"
#include "mxf/smpte377partpack.h"
#include "mxf/smpte377root.h"
#include "mxflayout_testutil.h"
#include "vxtest.h"

namespace mxfindexgrow_test_detail {

using M = MxfTypes;
typedef VexmarPosix::JMultiLock<VexmarPosix::JMutex> ObjLock;

M::ElemId const kPic(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1);
M::ElemId const kSnd(M::gcSoundItem, 1, M::EssenceElemType(0x03), 1);
M::ElemId const kSys(M::cpSysMetadata);

// The bytes of a container's edit unit in the recordings below.
constexpr unsigned long long kEuBytes = 1000;

// A new index segment of a recording set up as the index set-up leaves
// it: 25 edit units a second, no slices, variable-size edit units, an entry
// array sized for the stream's reserve and the growable filler behind it.
MxfIndexTableNode* firstSegment(MxfPartPackNode& partition, MxfIndexer& ix, bool* padded = nullptr) {
  auto* segment = new MxfIndexTableNode(partition, ix);
  segment->setEditRate(M::Rational(25, 1));
  segment->setSliceCount(0);
  segment->setEditUnitSize(0);
  segment->setVbeEndOffset(segment->getVbeEndOffset());
  MxfIndexAryValue* ary = segment->getIndexAry(true);
  M::SizeReserve const reserve = ix.getIndexPartitionResv(*segment);
  if (ary && reserve.reserve > segment->getParts123Size())
    ary->addCapacity(reserve.reserve - segment->getParts123Size());
  bool const ok = ix.initIndexPad(*segment, reserve);
  if (padded) *padded = ok;
  return segment;
}

// What a new container writer does on construction, for the writer that
// the growth makes: it starts where the stream's last container ends and
// joins the indexer (the joining gives it its first edit unit). Nothing
// changes when the writer did it all itself.
void joinAsTheWriterDoes(MxfIndexer& ix, MxfGcWriterNode& gc, MxfGcNode* previous) {
  MxfPagingInfo* page = gc.getPageInfo();
  if (previous && page) page->setStreamOffset(previous->getPageInfo()->getStreamEndOffset());
  ix.add(gc);
}

// The writers of the tree in file order.
std::vector<MxfGcWriterNode*> writersOf(MxfNode* n) {
  std::vector<MxfGcWriterNode*> found;
  for (MxfNode* c = n->getChild(); c; c = c->getSibling()) {
    if (auto* w = dynamic_cast<MxfGcWriterNode*>(c)) found.push_back(w);
    std::vector<MxfGcWriterNode*> below = writersOf(c);
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

std::vector<MxfIndexTableNode*> segmentsOf(MxfNode* n) {
  std::vector<MxfIndexTableNode*> found;
  for (MxfNode* c = n->getChild(); c; c = c->getSibling()) {
    if (auto* s = dynamic_cast<MxfIndexTableNode*>(c)) found.push_back(s);
    std::vector<MxfIndexTableNode*> below = segmentsOf(c);
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

// A new file being recorded: the header metadata, then a body partition
// with the stream's first index segment and its first container writer
// (with a growable filler behind it when the file is not written left to
// right), joined to the indexer.
struct Recording {
  Recording(bool leftToRight, bool unique, unsigned indexSize, unsigned kag = 0) : file(true) {
    root().setLeftToRight(leftToRight);
    root().setUniquePartitionUse(unique);
    root().setIndexSize(indexSize);
    header = root().createSmd(kag);
    ix = root().addLockedEncodeIndexer(true);
    body = new MxfBodyPartNode(header);
    segment = firstSegment(*body, *ix, &padded);
    writer = new MxfGcWriterNode(*body, *ix, nullptr);
    if (!leftToRight) new MxfDynFillerNode(body, 0);
    joinAsTheWriterDoes(*ix, *writer, nullptr);
    writers.push_back(writer);
  }
  ~Recording() {
    if (ix->getLok().isLockedTask()) ix->getLok().unlock();
  }
  MxfRootNode& root() { return *file.root; }

  // Makes room for eu as the lookup does before each add, notes the
  // action-needed state and clears it, and adds the entry and the edit
  // unit's bytes as the index update and the writer do.
  bool record(unsigned long long eu) {
    if (!ix->addCapacityLokd(eu, obj)) return false;
    if (ix->actionNeeded()) {
      states.push_back(eu);
      ix->clearStateLokd();
    }
    for (MxfGcWriterNode* w : writersOf(&root()))
      if (std::find(writers.begin(), writers.end(), w) == writers.end()) {
        joinAsTheWriterDoes(*ix, *w, writers.back());
        writers.push_back(w);
      }
    MxfIndexTableNode* last = ix->getLastIndex();
    if (!last || !last->addIndexEntry(MediaAgent(), static_cast<unsigned>(eu - last->getStartPos()))) return false;
    MxfPagingInfo* page = writers.back()->getPageInfo();
    page->addEditUnits(1, M::callerNode);
    return page->setStreamLength(page->getStreamLength() + kEuBytes, M::certain, M::callerNode);
  }

  mxflayouttest::NewFile file;
  MxfPartPackNode* header;
  MxfPartPackNode* body;
  MxfIndexer* ix;
  MxfIndexTableNode* segment;
  MxfGcWriterNode* writer;
  bool padded = false;
  ObjLock obj;
  std::vector<unsigned long long> states;
  std::vector<MxfGcWriterNode*> writers;
};

// The partitions after the header, one letter per item: S a segment, f a
// growable filler, F another filler, G a container writer, ? anything
// else; a floating partition is marked with *.
std::string shapeOf(MxfRootNode& root) {
  std::string s;
  MxfNode* first = root.getChild();
  for (MxfNode* p = first ? first->getSibling() : nullptr; p; p = p->getSibling()) {
    s += p->isFloating() ? " *[" : " [";
    for (MxfNode* c = p->getChild(); c; c = c->getSibling()) {
      if (c->isIndex()) s += 'S';
      else if (dynamic_cast<MxfDynFillerNode*>(c)) s += 'f';
      else if (c->isFiller()) s += 'F';
      else if (dynamic_cast<MxfGcWriterNode*>(c)) s += 'G';
      else s += '?';
    }
    s += ']';
  }
  return s.empty() ? s : s.substr(1);
}

// An indexer of a new file with the elements given (id, size, affinity,
// bit rate), on a root of its own.
struct Elements {
  struct Elem {
    M::ElemId id;
    unsigned size;
    M::CbeAffinity affinity;
    unsigned bitrate;
  };
  explicit Elements(std::vector<Elem> const& elems, bool encoding = true)
      : root(AutoRefPtr<BasicFileIO>(), nullptr, encoding) {
    ix = encoding ? root.addLockedEncodeIndexer(true)
                  : root.addDecodeIndexer(nullptr, root.getStreamRegistry().registerStream(1));
    for (Elem const& e : elems) {
      M::ElemInfo info(e.id, 0, e.size);
      M::ElemInfoXtra x(info);
      x.affinity = e.affinity;
      x.bitrate = e.bitrate;
      ix->getElemInfoVec().append(x);
    }
  }
  ~Elements() {
    if (ix && ix->getLok().isLockedTask()) ix->getLok().unlock();
  }
  MxfRootNode root;
  MxfIndexer* ix;
};

// Waits, for at most ten seconds, until done answers true.
template <class F> bool waitFor(F done) {
  auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace mxfindexgrow_test_detail

// The bytes a segment reserves for the file's index size: entries of 11
// bytes without slices, at most 5956 to a segment, each segment with its
// own base size; 64 edit units more as an emergency part when the file is
// not written left to right.
TEST(MxfIndexGrowTest, ReservesForTheIndexSize) {
  using namespace mxfindexgrow_test_detail;
  struct Case {
    char const* name;
    unsigned indexSize;
    M::Rational rate;
    unsigned frameAdd;
    unsigned slices;
    unsigned long long entries;   // the edit units reserved (F)
    unsigned entrySize;           // e
    unsigned maxEntries;          // M
  } const cases[] = {
      {"10 s at 25/s", 10, M::Rational(25, 1), 0, 0, 250, 11, 5956},
      {"with 10 edit units added", 10, M::Rational(25, 1), 10, 0, 260, 11, 5956},
      {"index size 0: one edit unit", 0, M::Rational(25, 1), 0, 0, 1, 11, 5956},
      {"10 s at 29.97/s, rounded", 10, M::Rational(30000, 1001), 0, 0, 300, 11, 5956},
      {"two full segments", 2, M::Rational(5956, 1), 0, 0, 2 * 5956, 11, 5956},
      {"two slices", 10, M::Rational(25, 1), 0, 2, 250, 19, 3448},
  };
  for (Case const& c : cases) {
    for (bool leftToRight : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (leftToRight ? ", left to right" : ""));
      vxtest::DebugValue add(mxfIndexSizeFrameAdd, c.frameAdd);
      mxflayouttest::NewFile f(true);
      f.root->setIndexSize(c.indexSize);
      f.root->setLeftToRight(leftToRight);
      auto* part = new MxfHeaderPartNode(*f.root);
      MxfIndexer* ix = f.root->addLockedEncodeIndexer(true);
      auto* segment = new MxfIndexTableNode(*part, *ix);
      segment->setEditRate(c.rate);
      segment->setSliceCount(c.slices);
      segment->getIndexAry(true);
      unsigned long long const base = segment->getBaseCloneSize(0);
      auto bytes = [&](unsigned long long n) {
        unsigned long long full = n / c.maxEntries, rest = n % c.maxEntries;
        return full * (c.entrySize * c.maxEntries + base) + (rest ? rest * c.entrySize + base : 0);
      };
      M::SizeReserve r = ix->getIndexPartitionResv(*segment);
      EXPECT_EQ(bytes(c.entries), r.reserve);
      EXPECT_EQ(leftToRight ? 0 : bytes(c.entries + 64) - bytes(c.entries), r.extra);
      ix->getLok().unlock();
    }
  }
  // The examples in numbers: 250 x 11 plus the base, and 704 bytes extra.
  mxflayouttest::NewFile f(true);
  f.root->setIndexSize(10);
  auto* part = new MxfHeaderPartNode(*f.root);
  MxfIndexer* ix = f.root->addLockedEncodeIndexer(true);
  auto* segment = new MxfIndexTableNode(*part, *ix);
  segment->setEditRate(M::Rational(25, 1));
  M::SizeReserve r = ix->getIndexPartitionResv(*segment);
  EXPECT_EQ(2750u + segment->getBaseCloneSize(0), r.reserve);
  EXPECT_EQ(704u, r.extra);
  f.root->setIndexSize(2);
  segment->setEditRate(M::Rational(5956, 1));
  EXPECT_EQ(2 * (11 * 5956 + segment->getBaseCloneSize(0)), ix->getIndexPartitionResv(*segment).reserve);
  ix->getLok().unlock();
}

// The growable filler behind a new segment keeps what the reserve leaves
// beyond the segment, and the emergency part; a segment already larger
// than the reserve leaves the filler only the emergency part.
TEST(MxfIndexGrowTest, PadBehindANewSegment) {
  using namespace mxfindexgrow_test_detail;
  struct Case {
    char const* name;
    bool allCbe;
    unsigned kag;
    long long beyond;   // the reserve's size less the segment's size
    unsigned long long extra;
    bool filler;
    unsigned long long reserve, emergency;
  } const cases[] = {
      {"all CBE: no filler", true, 0, 500, 0, false, 0, 0},
      {"a KAG: no filler", false, 512, 500, 0, false, 0, 0},
      {"the segment takes the reserve", false, 0, 0, 0, true, 0, 0},
      {"room beyond the segment", false, 0, 500, 0, true, 500, 500},
      {"room and an emergency part", false, 0, 500, 704, true, 500, 1204},
      {"the segment takes the reserve, emergency part kept", false, 0, 0, 704, true, 0, 704},
      {"the segment larger than the reserve", false, 0, -300, 704, true, 0, 704},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    mxflayouttest::NewFile f(true);
    MxfPartPackNode* part = f.root->createSmd(c.kag);
    MxfIndexer* ix = f.root->addLockedEncodeIndexer(true);
    MxfIndexTableNode* segment;
    if (c.allCbe) {
      // The first segment of constant-size edit units makes the stream
      // all CBE when it joins.
      segment = new MxfIndexTableNode(nullptr, MxfNode());
      segment->setEditUnitSize(100);
      part->addChild(segment);
      ix->add(*segment);
      ASSERT_TRUE(ix->isAllCbe());
    } else {
      segment = new MxfIndexTableNode(*part, *ix);
    }
    segment->getIndexAry(true)->addCapacity(20 * 11);
    unsigned long long const u = segment->getParts123Size();
    M::SizeReserve reserve(static_cast<unsigned long long>(static_cast<long long>(u) + c.beyond), c.extra);
    EXPECT_TRUE(ix->initIndexPad(*segment, reserve));
    auto* filler = dynamic_cast<MxfDynFillerNode*>(segment->getSibling());
    EXPECT_EQ(c.filler, filler != nullptr);
    if (filler) {
      EXPECT_EQ(c.reserve, filler->getReserve());
      EXPECT_EQ(c.emergency, filler->getEmergencyReserve());
    }
    ix->getLok().unlock();
  }
  // A segment in no partition is a failed check.
  mxflayouttest::NewFile f(true);
  MxfIndexer* ix = f.root->addLockedEncodeIndexer(true);
  MxfIndexTableNode alone(nullptr, MxfNode());
  vxtest::LogCapture log;
  EXPECT_FALSE(ix->initIndexPad(alone, M::SizeReserve(1000, 0)));
  EXPECT_TRUE(log.has("initIndexPad returned false at container(")) << log.text();
  ix->getLok().unlock();
}
