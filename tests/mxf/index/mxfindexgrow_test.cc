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

#include "mxf/index/container.h"
#include "mxf/index/mxfgcwriter.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxflayout_testutil.h"
#include "vxtest.h"

namespace mxfindexgrow_test_detail {

using M = MxfTypes;
typedef VexmarPosix::JMultiLock<VexmarPosix::JMutex> ObjLock;

M::ElemId const kPic(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1);
M::ElemId const kSnd(M::gcSoundItem, 1, M::EssenceElemType(0x03), 1);
M::ElemId const kSys(M::cpSysMetadata);

// The bytes of a container's edit unit in the recordings below: one
// frame-wrapped picture element, its key and length and its value.
constexpr unsigned kEuBytes = 1000;
constexpr unsigned kElemKl = 20;
// The picture's declared rate: its values at 25 edit units a second, so
// that its container grows by about a second of essence at a time.
constexpr unsigned kPicBitrate = (kEuBytes - kElemKl) * 25 * 8;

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

// A writer whose container ends inside an edit unit.
class UnalignedWriter : public MxfGcWriterNode {
public:
  using MxfGcWriterNode::MxfGcWriterNode;
  bool endIsAligned() const override { return false; }
};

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
// (in a partition of its own when each container has one, before the
// segment's when the file is written left to right; with a growable filler
// behind it when the file is not written left to right). The stream is one
// frame-wrapped picture element of kEuBytes an edit unit.
struct Recording {
  Recording(bool leftToRight, bool unique, unsigned indexSize, bool unaligned = false, unsigned kag = 0)
      : file(true) {
    root().setLeftToRight(leftToRight);
    root().setUniquePartitionUse(unique);
    root().setIndexSize(indexSize);
    header = root().createSmd(kag);
    ix = root().addLockedEncodeIndexer(true);
    M::ElemInfoXtra pic{M::ElemInfo(kPic, 0, 0)};
    pic.bitrate = kPicBitrate;
    ix->getElemInfoVec().append(pic);
    ix->setWrapType(M::frameWrap);
    // Written left to right, the essence comes before its index.
    MxfPartPackNode* essence = unique && leftToRight ? new MxfBodyPartNode(header) : nullptr;
    body = new MxfBodyPartNode(essence ? essence : header);
    segment = firstSegment(*body, *ix, &padded);
    if (!essence) essence = unique ? new MxfBodyPartNode(body) : body;
    writer = unaligned ? new UnalignedWriter(*essence, *ix, nullptr) : new MxfGcWriterNode(*essence, *ix, nullptr);
    if (!leftToRight) new MxfDynFillerNode(essence, 0);
    // The header is complete: the writer takes its first capacity, as the
    // indexer's completion gives its last writer.
    completed = writer->createComplete(ix->getGcSizeIncrement());
    writers.push_back(writer);
    // A container takes its place before it takes content: one with
    // content never moves.
    file.relayout();
  }
  ~Recording() {
    if (ix->getLok().isLockedTask()) ix->getLok().unlock();
  }
  MxfRootNode& root() { return *file.root; }

  // Records edit unit eu as the lookup does: room for it first; on the
  // action-needed state the media object is flushed (the tree laid out, so
  // that a new container takes its place before it takes content) and the
  // state cleared; then the writer that holds the edit unit places its
  // element, and the element's entry is added as the index update does
  // when the element's offset event arrives.
  bool record(unsigned long long eu) {
    if (!ix->addCapacityLokd(eu, obj)) return false;
    if (ix->actionNeeded()) {
      states.push_back(eu);
      if (file.relayout().bad) return false;
      ix->clearStateLokd();
    }
    for (MxfGcWriterNode* w : writersOf(&root()))
      if (std::find(writers.begin(), writers.end(), w) == writers.end()) writers.push_back(w);
    MxfGcWriterNode* w = ix->findWriterGc(eu);
    if (!w) return false;
    SizeAndOffReq req(MediaAgent(), kPic, eu, 1, kEuBytes - kElemKl, 0, 0, false);
    req.result.elemIndex = 0;
    if (w->addFrameWrapElem(ix->getElemInfoVec(), req) != 1) return false;
    MxfIndexTableNode* last = ix->getLastIndex();
    return last && last->addIndexEntry(MediaAgent(), static_cast<unsigned>(eu - last->getStartPos()));
  }

  mxflayouttest::NewFile file;
  MxfPartPackNode* header;
  MxfPartPackNode* body;
  MxfIndexer* ix;
  MxfIndexTableNode* segment;
  MxfGcWriterNode* writer;
  bool padded = false;
  bool completed = false;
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

// A container grows by the declared rates of its elements over the file's
// container size; a frame-wrapped element's key and length count 160 bits.
TEST(MxfIndexGrowTest, ContainerGrowthStep) {
  using namespace mxfindexgrow_test_detail;
  struct Case {
    char const* name;
    std::vector<Elements::Elem> elems;
    M::EsWrapType wrap;
    unsigned containerSize;
    unsigned long long step;
  } const cases[] = {
      {"50 Mb/s frame-wrapped, 2 s", {{kPic, 0, M::alwaysVbe, 50000000}}, M::frameWrap, 2, 12500040},
      {"container size 0 counts as 1 s", {{kPic, 0, M::alwaysVbe, 50000000}}, M::frameWrap, 0, 6250020},
      {"clip-wrapped", {{kPic, 0, M::alwaysVbe, 50000000}}, M::clipWrap, 2, 12500000},
      {"picture and sound, 1 s",
       {{kPic, 0, M::alwaysVbe, 50000000}, {kSnd, 0, M::alwaysCbe, 1536000}},
       M::frameWrap,
       1,
       (50000160ull + 1536160ull) / 8},
      {"no elements", {}, M::frameWrap, 2, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Elements e(c.elems);
    e.root.setContainerSize(c.containerSize);
    e.ix->setWrapType(c.wrap);
    EXPECT_EQ(c.step, e.ix->getGcSizeIncrement());
  }
}

// A reopened recording without index becomes CBE when every element but
// the system items is constant: its edit unit is the elements' sizes,
// each with 20 bytes of key and length.
TEST(MxfIndexGrowTest, MorphToConstantSize) {
  using namespace mxfindexgrow_test_detail;
  struct Case {
    char const* name;
    std::vector<Elements::Elem> elems;
    bool withIndex;
    unsigned unitSize;   // 0: unchanged
  } const cases[] = {
      {"system, picture and sound",
       {{kSys, 57, M::alwaysVbe, 0}, {kPic, 100, M::alwaysCbe, 0}, {kSnd, 20, M::alwaysCbe, 0}},
       false,
       57 + 20 + 120 + 40},
      {"one variable picture", {{kPic, 100, M::alwaysVbe, 0}}, false, 0},
      {"variable sound after a constant picture",
       {{kPic, 100, M::alwaysCbe, 0}, {kSnd, 20, M::alwaysVbe, 0}},
       false,
       0},
      {"an index present", {{kPic, 100, M::alwaysCbe, 0}}, true, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Elements e(c.elems, false);
    ASSERT_NE(nullptr, e.ix);
    AutoPtr<MxfIndexTableNode> segment;
    if (c.withIndex) {
      segment = new MxfIndexTableNode(nullptr, MxfNode());
      e.ix->add(*segment);
      ASSERT_NE(nullptr, e.ix->getFirstIndex());
    }
    e.ix->endMorphInternal();
    EXPECT_EQ(c.unitSize, e.ix->getEditUnitSize());
    EXPECT_EQ(c.unitSize != 0, e.ix->isAllCbe());
    EXPECT_EQ(c.unitSize != 0, e.ix->findsWith(&MxfIndexer::findLokdCbe));
    EXPECT_FALSE(e.root.isScanning());
    // Once is all: the switch stays.
    e.ix->endMorphInternal();
    EXPECT_EQ(c.unitSize, e.ix->getEditUnitSize());
  }
}

// With a 1 s index size a 10 s recording moves on to a new body partition
// whenever a segment is full, each time with the action-needed state 3.
// Left to right, the index waits in a floating partition and each segment
// holds 25 entries; otherwise the clones take the emergency part as well
// (89 entries). With a KAG the new partition starts with a filler to the
// grid, another follows the segment (so that a container after it starts
// on the grid and stays where it is when the segment's array shrinks) and
// no segment gets a pad. Closing off leaves no growable filler behind the
// last container, none behind the last segment unless a container with
// content follows it (or the KAG wants it), and no spare entries.
TEST(MxfIndexGrowTest, RecordingMovesToNewPartitions) {
  using namespace mxfindexgrow_test_detail;
  struct Case {
    char const* name;
    bool leftToRight, unique;
    unsigned kag;
    std::vector<unsigned long long> states;   // where the state was 3
    char const* grown;                        // the partitions after the header
    char const* closed;                       // the same after cauterize
  } const cases[] = {
      {"shared partitions", false, false, 0, {25, 114, 203}, "[SfG] [SfG] [SfG] [SfGf]", "[SfG] [SfG] [SfG] [SfG]"},
      {"left to right", true, false, 0, {0, 25, 50, 75, 100, 125, 150, 175, 200, 225},
       "[SfGG] [SG] [SG] [SG] [SG] [SG] [SG] [SG] [SG] *[Sf]", "[SfGG] [SG] [SG] [SG] [SG] [SG] [SG] [SG] [SG] *[S]"},
      {"partitions of their own", false, true, 0, {25, 114, 203}, "[Sf] [G] [Sf] [G] [Sf] [G] [Sf] [Gf]",
       "[Sf] [G] [Sf] [G] [Sf] [G] [Sf] [G]"},
      {"left to right, partitions of their own", true, true, 0, {0, 25, 50, 75, 100, 125, 150, 175, 200, 225},
       "[G] [S] [G] [S] [G] [S] [G] [S] [G] [S] [G] [S] [G] [S] [G] [S] [G] [S] [G] *[Sf]",
       "[G] [S] [G] [S] [G] [S] [G] [S] [G] [S] [G] [S] [G] [S] [G] [S] [G] [S] [G] *[S]"},
      {"a KAG: fillers to the grid, no pads", false, false, 512, {25, 114, 203}, "[SG] [fSfG] [fSfG] [fSfGf]",
       "[SG] [fSfG] [fSfG] [fSfG]"},
      {"left to right with a KAG", true, false, 512, {0, 25, 50, 75, 100, 125, 150, 175, 200, 225},
       "[SGG] [fSfG] [fSfG] [fSfG] [fSfG] [fSfG] [fSfG] [fSfG] [fSfG] *[fSf]",
       "[SGG] [fSfG] [fSfG] [fSfG] [fSfG] [fSfG] [fSfG] [fSfG] [fSfG] *[fSf]"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Recording r(c.leftToRight, c.unique, 1, false, c.kag);
    ASSERT_TRUE(r.padded);
    ASSERT_TRUE(r.completed);
    vxtest::LogCapture log;
    for (unsigned long long eu = 0; eu < 250; ++eu) ASSERT_TRUE(r.record(eu)) << eu;
    EXPECT_EQ(c.states, r.states);
    EXPECT_EQ(c.grown, shapeOf(r.root()));

    // The segments continue each other, each in its partition's order.
    std::vector<MxfIndexTableNode*> segs = segmentsOf(&r.root());
    ASSERT_EQ(r.ix->getIndexCount(), segs.size());
    long long next = 0;
    for (MxfIndexTableNode* s : segs) {
      EXPECT_EQ(next, s->getStartPos());
      next = s->endPos();
    }
    EXPECT_EQ(250, next);
    EXPECT_EQ(segs.back(), r.ix->getLastIndex());
    EXPECT_EQ(250, r.ix->getDuration());

    // The container that holds an edit unit; a new one goes to the last.
    ASSERT_EQ(r.writers.size(), r.ix->getGcCount());
    for (unsigned i = 0; i < r.writers.size(); ++i) {
      MxfPagingInfo const* page = r.writers[i]->getPageInfo();
      EXPECT_EQ(i ? r.writers[i - 1]->getPageInfo()->getEuEnd() : 0, page->getEuOffset()) << i;
      EXPECT_EQ(r.writers[i], r.ix->findWriterGc(page->getEuOffset())) << i;
      EXPECT_EQ(r.writers[i], r.ix->findWriterGc(page->getEuEnd() - 1)) << i;
    }
    EXPECT_EQ(r.writers.back(), r.ix->findWriterGc(250));

    // The grown tree lays out.
    EXPECT_FALSE(r.file.relayout().bad);
    r.ix->cauterize();
    EXPECT_EQ(c.closed, shapeOf(r.root()));
    EXPECT_FALSE(r.file.relayout().bad);
    MxfIndexAryValue const* ary = segs.back()->getIndexAry();
    ASSERT_NE(nullptr, ary);
    EXPECT_EQ(ary->size(), ary->getCapacity());
    EXPECT_EQ("", log.text());
  }
}

// A full segment of the file's only stream whose container ends inside an
// edit unit grows in place by one entry from the emergency part of its
// filler; with another stream in the file, or a container that ends on an
// edit unit, the stream moves on to a new partition. A container ending
// inside an edit unit must still grow: it keeps its filler, and the new
// partition holds the index alone, floating, until the container's edit
// units are complete.
TEST(MxfIndexGrowTest, UrgentGrowthInPlace) {
  using namespace mxfindexgrow_test_detail;
  struct Case {
    char const* name;
    bool unaligned, otherStream;
    char const* shape;
    unsigned capacity;   // of the last segment
  } const cases[] = {
      {"one stream, container ends inside an edit unit", true, false, "[SfGf]", 26},
      {"one stream, container ends on an edit unit", false, false, "[SfG] [SfGf]", 89},
      {"two streams", true, true, "[SfGf] *[Sf]", 89},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Recording r(false, false, 1, c.unaligned);
    MxfIndexer* other = c.otherStream ? r.root().addLockedEncodeIndexer(true) : nullptr;
    for (unsigned long long eu = 0; eu <= 25; ++eu) ASSERT_TRUE(r.record(eu)) << eu;
    EXPECT_EQ(std::vector<unsigned long long>{25}, r.states);
    EXPECT_EQ(c.shape, shapeOf(r.root()));
    EXPECT_EQ(c.capacity, r.ix->getLastIndex()->getIndexAry()->getCapacity());
    if (other) other->getLok().unlock();
  }
}

// Room without growth, and what cannot grow: an all-CBE stream needs no
// entries, an edit unit inside the segment's array needs nothing, a stream
// without a segment is refused. None of these touches another lock.
TEST(MxfIndexGrowTest, NoGrowthNeededOrPossible) {
  using namespace mxfindexgrow_test_detail;
  ObjLock obj;
  {
    SCOPED_TRACE("no segment");
    mxflayouttest::NewFile f(true);
    MxfIndexer* ix = f.root->addLockedEncodeIndexer(true);
    EXPECT_FALSE(ix->addCapacityLokd(0, obj));
    EXPECT_FALSE(ix->actionNeeded());
    ix->getLok().unlock();
  }
  {
    SCOPED_TRACE("all CBE");
    mxflayouttest::NewFile f(true);
    MxfPartPackNode* part = f.root->createSmd(0);
    MxfIndexer* ix = f.root->addLockedEncodeIndexer(true);
    auto* segment = new MxfIndexTableNode(nullptr, MxfNode());
    segment->setEditUnitSize(1000);
    part->addChild(segment);
    ix->add(*segment);
    EXPECT_TRUE(ix->addCapacityLokd(100000, obj));
    EXPECT_FALSE(ix->actionNeeded());
    ix->getLok().unlock();
  }
  {
    SCOPED_TRACE("inside the array");
    Recording r(false, false, 1);
    MxfIndexer* other = r.root().addLockedEncodeIndexer(true);
    other->getLok().unlock();
    for (unsigned long long eu = 0; eu < 25; ++eu) {
      ASSERT_TRUE(r.record(eu));
      EXPECT_FALSE(other->getLok().isLocked());
    }
    EXPECT_TRUE(r.states.empty());
    // Taken again: an edit unit already in the segment.
    EXPECT_TRUE(r.ix->addCapacityLokd(3, r.obj));
    EXPECT_FALSE(r.ix->actionNeeded());
    // The growth takes the other stream's lock and gives it back; the
    // stream's own lock is held as before.
    r.ix->getLok().lock();
    ASSERT_TRUE(r.record(25));
    EXPECT_FALSE(other->getLok().isLocked());
    EXPECT_TRUE(r.ix->getLok().isLockedTask());
    r.ix->getLok().unlock();
    EXPECT_TRUE(r.ix->getLok().isLockedTask());
    EXPECT_TRUE(r.obj.trylock());
    r.obj.unlock();
  }
}

// Segments and containers made and cloned while recording join the
// stream: the segments' pages continue each other and the stream's
// duration follows the entries; each new container starts at the edit
// unit where the one before it ended. The duration notice reaches an
// element once per change; the length of the last container, known while it
// is written, is left alone.
TEST(MxfIndexGrowTest, JoiningAndDurationWhileRecording) {
  using namespace mxfindexgrow_test_detail;
  struct DurationCount {
    bool onDuration(M::DurationUpdateEvent const& ev) {
      ++calls;
      last = ev.getDuration();
      return true;
    }
    unsigned calls = 0;
    unsigned long long last = 0;
  } count;
  BridgeAnchor<DurationCount, M::DurationUpdateEvent const&, bool> hook(count, &DurationCount::onDuration);
  Recording r(false, false, 1);
  r.ix->getElemInfoVec()[0].durationCb = static_cast<M::ElemInfoXtra::DurationHook const*>(hook);

  struct Step {
    unsigned long long upTo;   // edit units recorded
    unsigned segments, containers;
    unsigned calls;
  } const steps[] = {{10, 1, 1, 1}, {10, 1, 1, 1}, {30, 2, 2, 2}, {120, 3, 3, 3}};
  unsigned long long eu = 0;
  for (Step const& st : steps) {
    SCOPED_TRACE(st.upTo);
    for (; eu < st.upTo; ++eu) ASSERT_TRUE(r.record(eu));
    // Checking only the minimum looks no further while the edit-unit size
    // estimate stays; the full check notices the change.
    unsigned const before = count.calls;
    r.ix->updateDuration(M::DurationUpdateScope(0));
    EXPECT_EQ(before, count.calls);
    r.ix->updateDuration(M::DurationUpdateScope(1));
    EXPECT_EQ(st.calls, count.calls);
    EXPECT_EQ(st.upTo, count.last);
    EXPECT_EQ(static_cast<long long>(st.upTo), r.ix->getDuration());
    EXPECT_EQ(st.segments, r.ix->getIndexCount());
    EXPECT_EQ(st.containers, r.ix->getGcCount());
    // The pages of the index list in edit-unit order, without gaps.
    unsigned long long next = 0;
    for (MxfIndexTableNode* seg : segmentsOf(&r.root())) {
      MxfPagingInfo const* page = seg->getPageInfo();
      ASSERT_NE(nullptr, page);
      EXPECT_EQ(next, page->getEuOffset());
      next = page->getEuEnd();
    }
    EXPECT_EQ(st.upTo, next);
    // Each container starts where the one before it ended.
    for (unsigned i = 1; i < r.writers.size(); ++i) {
      MxfPagingInfo const* page = r.writers[i]->getPageInfo();
      EXPECT_EQ(r.writers[i - 1]->getPageInfo()->getEuEnd(), page->getEuOffset()) << i;
      EXPECT_EQ(r.writers[i - 1]->getPageInfo()->getStreamEndOffset(), page->getStreamOffset()) << i;
      EXPECT_EQ(r.ix, r.writers[i]->getIndexer()) << i;
    }
    MxfPagingInfo const* last = r.writers.back()->getPageInfo();
    EXPECT_EQ(st.upTo * kEuBytes, last->getStreamEndOffset());
    EXPECT_TRUE(last->streamLengthKnown());
  }
}

namespace mxfindexgrow_test_detail {

// Streams of one file, each in a body partition of its own with a full
// first segment (25 edit units) and a container writer; no lock held.
struct Streams {
  explicit Streams(unsigned n) : file(true) {
    file.root->setIndexSize(1);
    MxfPartPackNode* last = file.root->createSmd(0);
    for (unsigned i = 0; i < n; ++i) {
      MxfIndexer* ix = file.root->addLockedEncodeIndexer(true);
      last = new MxfBodyPartNode(last);
      MxfIndexTableNode* segment = firstSegment(*last, *ix);
      for (unsigned eu = 0; eu < 25; ++eu) segment->addIndexEntry(MediaAgent(), eu);
      auto* w = new MxfGcWriterNode(*last, *ix, nullptr);
      new MxfDynFillerNode(last, 0);
      w->createComplete(ix->getGcSizeIncrement());
      ix->getLok().unlock();
      ixs.push_back(ix);
    }
  }
  bool anyLocked() const {
    for (MxfIndexer* ix : ixs)
      if (ix->getLok().isLocked()) return true;
    return false;
  }
  mxflayouttest::NewFile file;
  std::vector<MxfIndexer*> ixs;
};

}  // namespace mxfindexgrow_test_detail

// A full segment: the recording thread holds its stream's lock, takes
// every indexer's lock in the root's order and then the media object's,
// and gives the object back before the indexers.
TEST(MxfIndexGrowTest, LockOrderOfAGrowingFile) {
  using namespace mxfindexgrow_test_detail;
  Streams s(3);
  ObjLock obj;
  obj.lock();
  std::atomic<bool> answered{false};
  bool answer = false, ownHeldAfter = false, othersHeldAfter = true;
  std::thread recorder([&] {
    MxfIndexer* ix = s.ixs[1];
    ix->getLok().lock();
    answer = ix->addCapacityLokd(25, obj);
    answered = true;
    ownHeldAfter = ix->getLok().isLockedTask();
    othersHeldAfter = s.ixs[0]->getLok().isLockedTask() || s.ixs[2]->getLok().isLockedTask();
    ix->getLok().unlock();
  });
  // Every indexer is the recorder's while the object is still held here.
  bool const allTaken = waitFor([&] {
    for (MxfIndexer* ix : s.ixs)
      if (!ix->getLok().isLocked() || ix->getLok().isLockedTask()) return false;
    return true;
  });
  EXPECT_TRUE(allTaken);
  EXPECT_FALSE(answered.load());
  // Once the first indexer is free again, so is the object.
  bool objectFree = false;
  std::thread waiter([&] {
    s.ixs[0]->getLok().lock();
    objectFree = obj.trylock();
    if (objectFree) obj.unlock();
    s.ixs[0]->getLok().unlock();
  });
  obj.unlock();
  recorder.join();
  waiter.join();
  EXPECT_TRUE(answer);
  EXPECT_TRUE(objectFree);
  EXPECT_TRUE(ownHeldAfter);
  EXPECT_FALSE(othersHeldAfter);
  EXPECT_FALSE(s.anyLocked());
  EXPECT_TRUE(s.ixs[1]->actionNeeded());
}

// Two streams fill their segments at once, each recording thread holding
// its own stream's lock: the one that finds another stream's lock busy
// lets go of its own and waits in the root's order, so the other grows
// first and neither waits for the other for ever.
TEST(MxfIndexGrowTest, TwoStreamsGrowingAtOnce) {
  using namespace mxfindexgrow_test_detail;
  Streams s(2);
  ObjLock obj;
  std::atomic<bool> firstHeld{false}, secondStarted{false};
  bool firstAnswer = false, secondAnswer = false, secondLetGo = false;
  std::thread first([&] {
    MxfIndexer* ix = s.ixs[0];
    ix->getLok().lock();
    firstHeld = true;
    secondLetGo = waitFor([&] { return secondStarted.load() && !s.ixs[1]->getLok().isLocked(); });
    // Growing now without the other's lock given back would never end.
    if (secondLetGo) firstAnswer = ix->addCapacityLokd(25, obj);
    ix->getLok().unlock();
  });
  std::thread second([&] {
    waitFor([&] { return firstHeld.load(); });
    MxfIndexer* ix = s.ixs[1];
    ix->getLok().lock();
    secondStarted = true;
    secondAnswer = ix->addCapacityLokd(25, obj);
    ix->getLok().unlock();
  });
  first.join();
  second.join();
  EXPECT_TRUE(secondLetGo);
  EXPECT_TRUE(firstAnswer);
  EXPECT_TRUE(secondAnswer);
  EXPECT_FALSE(s.anyLocked());
  for (MxfIndexer* ix : s.ixs) {
    EXPECT_EQ(2u, ix->getIndexCount());
    EXPECT_TRUE(ix->actionNeeded());
  }
}
