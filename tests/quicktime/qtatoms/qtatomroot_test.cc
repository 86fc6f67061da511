// The root, movie and skip atoms: which top-level atom claims a file-space
// reservation, the cache budget, disk ids, and flushes that complete late or
// never.
#include <gtest/gtest.h>

#include "qtatoms_testutil.h"
#include "quicktime/qtatoms/qtidname.h"
#include "vxtest.h"

using namespace qttest;

namespace qtatomroot_test_detail {

// A memory file with a cache of its own size.
class CacheFile : public FlushingMemFile {
public:
  using FlushingMemFile::FlushingMemFile;
  unsigned getCacheBlockSize() const override { return blockSize; }
  unsigned getMinCacheBlocks() const override { return 2; }
  unsigned getCacheBlockCount() const override { return blocks; }
  unsigned setCacheBlockCount(unsigned n) override {
    ++sets;
    return blocks = n;
  }
  unsigned blockSize = 65536;
  unsigned blocks = 0;
  unsigned sets = 0;
};

struct Top {
  char const* kind;  // "moov", "skip", "mdat"
  unsigned long long offset, size;
};

// A root over a memory file with the given top-level atoms.
std::unique_ptr<QtAtomRoot> layout(std::vector<Top> const& tops) {
  unsigned long long end = tops.empty() ? 0 : tops.back().offset + tops.back().size;
  auto root = std::make_unique<QtAtomRoot>(memFile(std::string(end, '\0')), end);
  for (Top const& t : tops) {
    BaseQtAtom* a;
    std::string kind = t.kind;
    if (kind == "moov")
      a = new QtAtomMoov(root.get(), qtFourCC("moov"));
    else if (kind == "skip")
      a = new QtAtomSkip(root.get());
    else
      a = new QtAtomUnknown(root.get(), qtFourCC("mdat"), t.size);
    a->setSizeAndOffset(QtTreeSize(true, t.size, t.offset));
  }
  return root;
}

BaseQtAtom const* nth(QtAtomRoot const& root, int n) {
  BaseQtAtom const* a = root.getChild();
  while (a && n-- > 0) a = a->getSibling();
  return a;
}

}  // namespace qtatomroot_test_detail

using namespace qtatomroot_test_detail;

TEST(QtAtomRoot, TheAtomWhoseBytesAReservationCoversClaimsIt) {
  std::vector<Top> const a = {{"skip", 0, 48}, {"mdat", 48, 1000}, {"skip", 1048, 1000}, {"moov", 2048, 1000},
                              {"mdat", 3048, 2000}};
  std::vector<Top> const b = {{"moov", 0, 1000}, {"skip", 1000, 1000}};
  struct Row {
    char const* name;
    std::vector<Top> const& tops;
    unsigned long long offset;
    unsigned n;
    int claimer;  // index of the top-level atom, -1 for none
  } const rows[] = {
      {"hold at a skip atom's end", a, 2048, 10, 3},
      {"hold at a movie atom's end", b, 1000, 10, 0},
      {"hold from media data into a skip atom", a, 1000, 100, 2},
      {"hold in media data after the movie atom", a, 4000, 10, 3},
      {"hold in media data before the movie atom", a, 100, 10, -1},
      {"hold inside the marker", a, 8, 4, 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    auto root = layout(r.tops);
    vxtest::LogCapture log;
    EXPECT_TRUE(root->reserveCb(VirtualBase::Reservation::hold(r.offset, r.n)));
    for (int i = 0; nth(*root, i); ++i) EXPECT_EQ(i == r.claimer, nth(*root, i)->isReserved()) << i;
    std::string unclaimed = "QtAtomRoot::reserveCb: reservation {" + std::to_string(r.offset) + "," +
                            std::to_string(r.n) + ",hold} unclaimed\n";
    EXPECT_EQ(r.claimer < 0, log.has(unclaimed)) << log.text();
  }
}

TEST(QtAtomRoot, DesksKeepHoldsByOffset) {
  auto root = layout({{"moov", 0, 1000}});
  auto const* moov = dynamic_cast<QtAtomMoov const*>(root->getChild());
  ReservationDesk& desk = moov->getReservations();
  EXPECT_STREQ("<empty>", desk.toString().get());
  vxtest::LogCapture log;
  root->reserveCb(VirtualBase::Reservation::hold(100, 10));
  root->reserveCb(VirtualBase::Reservation::hold(200, 10));
  // The same offset with another count: a duplicate, nothing changes.
  root->reserveCb(VirtualBase::Reservation::hold(100, 99));
  EXPECT_TRUE(log.has("ReservationDesk::update: {off=100,n=10,hold} duplicate\n")) << log.text();
  EXPECT_EQ(2u, desk.size());
  EXPECT_STREQ("{off=100,n=10,hold},{off=200,n=10,hold}", desk.toString().get());
  // A release of an unknown offset is claimed and changes nothing.
  size_t before = log.text().size();
  root->reserveCb(VirtualBase::Reservation::release(300, 10));
  EXPECT_EQ(2u, desk.size());
  EXPECT_EQ(before, log.text().size());
  root->reserveCb(VirtualBase::Reservation::release(100, 10));
  EXPECT_STREQ("{off=200,n=10,hold}", desk.toString().get());
  // The place a movie atom leaves takes its reservations along.
  QtAtomSkip left(qtFourCC("moov"), 1000, desk);
  EXPECT_EQ(0u, desk.size());
  EXPECT_EQ(1u, left.getReservations().size());
  EXPECT_TRUE(left.isReserved());
  // Closing drops what is left, and says so.
  left.closeFinal();
  EXPECT_TRUE(log.has("Qt atom reservation: drops {off=200,n=10,hold}")) << log.text();
  EXPECT_FALSE(left.isReserved());
}

TEST(QtAtomRoot, DiskIdsAreWrittenWhileMemoryKeepsItsOwn) {
  auto root = layout({{"moov", 0, 8}, {"skip", 8, 8}});
  auto const* moov = dynamic_cast<QtAtomMoov const*>(root->getChild());
  auto const* skip = dynamic_cast<QtAtomSkip const*>(moov->getSibling());
  moov->setDiskId(qtFourCC("skip"));
  EXPECT_EQ(be(8, 4) + "skip", encoded(*moov));
  EXPECT_EQ(qtFourCC("moov"), moov->getId());
  EXPECT_EQ(qtFourCC("skip"), moov->getDiskId());
  QtAtomSkip old(qtFourCC("moov"), 8, 100);
  EXPECT_EQ(be(8, 4) + "moov", encoded(old));
  EXPECT_EQ(qtFourCC("skip"), old.getId());
  EXPECT_EQ(100u, old.getFileOffset());
  // The copy that moved is flushed: the identifiers must be switched.
  EXPECT_FALSE(root->idUpdateNeeded());
  moov->clearDirty();
  moov->flushDone(0);
  EXPECT_TRUE(root->idUpdateNeeded());
  EXPECT_TRUE(moov->isDirty());
  EXPECT_FALSE(moov->hasFinalForm());
  // A skip atom goes back to "skip", with a warning while it is reserved.
  root->reserveCb(VirtualBase::Reservation::hold(200, 10));
  old.update(VirtualBase::Reservation::hold(100, 4));
  vxtest::LogCapture log;
  old.resetDiskId();
  EXPECT_EQ(qtFourCC("skip"), old.getDiskId());
  EXPECT_TRUE(old.isDirty());
  EXPECT_TRUE(log.has("mem.mov: skip ==> moov, but still reserved: {off=100,n=4,hold}") ||
              log.has("<no movie path>: skip ==> moov, but still reserved: {off=100,n=4,hold}"))
      << log.text();
  skip->clearDirty();
  skip->resetDiskId();
  EXPECT_FALSE(skip->isDirty());
  // Texts name the disk id and the reservations.
  vxtest::DebugValue noOffsets(quicktimeDbg, 1u << qtDbgNoFileOffsets);
  vxtest::LogCapture shown;
  moov->show();
  EXPECT_TRUE(shown.has("  moov: 8b,disk id=skip,1 reservations\n")) << shown.text();
}

TEST(QtAtomRoot, TheCacheFitsChunksAndTables) {
  auto* f = new CacheFile("cache.mov", BasicIOTypes::rw, std::string(100, '\0'));
  AutoRefPtr<BasicFileIO> fp(f);
  QtAtomRoot root(fp, 100);
  struct Row {
    BaseQtAtom::CacheBytesType type;
    int bytes;
    unsigned essence, table, blocks;
  } const rows[] = {
      {BaseQtAtom::essenceBytes, 0, 0, 0, 6},        // 3 blocks each at least
      {BaseQtAtom::tableBytes, 100000, 0, 100000, 8},
      {BaseQtAtom::essenceBytes, 131072, 131072, 100000, 10},
      {BaseQtAtom::tableBytes, -200000, 131072, 100000, 10},  // more than was added: refused
      {BaseQtAtom::essenceBytes, -131072, 0, 100000, 8},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.bytes);
    root.adjustCache(r.type, r.bytes);
    EXPECT_EQ(r.essence, root.getEssenceCacheBytes());
    EXPECT_EQ(r.table, root.getTableCacheBytes());
    EXPECT_EQ(r.blocks, f->blocks);
  }
  // Through an atom of the tree; without a root the check fails and nothing happens.
  auto* moov = new QtAtomMoov(&root, qtFourCC("moov"));
  moov->adjustCache(BaseQtAtom::tableBytes, 1);
  EXPECT_EQ(100001u, root.getTableCacheBytes());
  QtAtomHeader alone(qtFourCC("free"), nullptr);
  alone.adjustCache(BaseQtAtom::tableBytes, 1);
  EXPECT_EQ(100001u, root.getTableCacheBytes());
  // A zero block size leaves the cache as it was.
  f->blockSize = 0;
  unsigned sets = f->sets;
  root.adjustCache(BaseQtAtom::essenceBytes, 10);
  EXPECT_EQ(sets, f->sets);
  EXPECT_EQ(10u, root.getEssenceCacheBytes());
  // Without a file, nothing.
  QtAtomRoot none(AutoRefPtr<BasicFileIO>(), 0);
  none.adjustCache(BaseQtAtom::essenceBytes, 10);
  EXPECT_EQ(0u, none.getEssenceCacheBytes());
  EXPECT_EQ(2, none.getSizeAdvice());
}

TEST(QtAtomRoot, FlushesThatNeverCompleteDoNotHoldTheRootForEver) {
  unsigned savedPolls = QtAtomRoot::flushPolls, savedMs = QtAtomRoot::flushPollMs;
  QtAtomRoot::flushPolls = 3;
  QtAtomRoot::flushPollMs = 1;
  FlushingMemFile* f = nullptr;
  std::string bytes = atom("moov", atom("free", ""));
  AutoRefPtr<BasicFileIO> fp = memFile(bytes, "mem.mov", &f);
  f->answerFlushes = false;
  {
    std::unique_ptr<QtAtomRoot> root = readTree(fp);
    ASSERT_TRUE(root);
    // A changed movie atom is flushed.
    auto const* moov = QtAtomIO::findMovieAtom(*root);
    moov->write();
    EXPECT_TRUE(root->flush(moov));
    EXPECT_EQ(1u, root->pendingFlushes());
    vxtest::LogCapture log;
    root.reset();
    EXPECT_TRUE(log.has("mem.mov: waiting for 1 flushes to complete\n")) << log.text();
    EXPECT_TRUE(log.has("did not complete")) << log.text();
  }
  QtAtomRoot::flushPolls = savedPolls;
  QtAtomRoot::flushPollMs = savedMs;
  // A completion on time clears the list and tells the movie atom.
  f->answerFlushes = true;
  auto root = readTree(fp);
  ASSERT_TRUE(root);
  auto const* moov = QtAtomIO::findMovieAtom(*root);
  moov->write();
  EXPECT_TRUE(root->flush(moov));
  QtAtomIO io(fp);
  ASSERT_TRUE(io.writeTree(root.get()));
  EXPECT_EQ(0u, root->pendingFlushes());
  EXPECT_TRUE(moov->hasFinalForm());
  EXPECT_EQ(0u, moov->getFlushedOffset());
  EXPECT_EQ(16u, moov->getFlushedSize());
  // A completion nobody asked for is ignored.
  EXPECT_FALSE(root->flushCb(BasicIOTypes::FlushNotify(OsPathId(), reinterpret_cast<void const*>(uintptr_t(77)), 0)));
}
