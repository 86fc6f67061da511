// Flushes of the movie atom, its move to the end of the file, the switch of
// identifiers, merged skip atoms, open-ended media data and the structure
// check: the top level of a growing movie keeps exactly one complete "moov".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "fileio/virtualutilmap.h"
#include "qttables_testutil.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qttables/qtchunkalloc.h"

using namespace qttabletest;
using qttest::atom;
using qttest::be;

namespace qtatomflush_detail {

// A file in memory whose flush requests wait until the test completes them.
class HeldFlushFile : public memfile::MemFileIO {
public:
  using memfile::MemFileIO::MemFileIO;
  using memfile::MemFileIO::flush;
  void flush(FlushReq const& req) override {
    std::lock_guard<std::mutex> l(mu);
    held.push_back(req);
  }
  size_t count() {
    std::lock_guard<std::mutex> l(mu);
    return held.size();
  }
  // Completes the i-th request held (oldest first) with the error code.
  bool complete(size_t i, int error = 0) {
    FlushReq req;
    {
      std::lock_guard<std::mutex> l(mu);
      req = held.at(i);
      held.erase(held.begin() + static_cast<long>(i));
    }
    return req.hook->callCb(FlushNotify(OsPathId(), req.tag, error));
  }

  std::mutex mu;
  std::vector<FlushReq> held;
};

std::string mvhd() { return atom("mvhd", be(0, 4) + be(0, 8) + be(600, 4) + be(0, 4) + std::string(80, '\0')); }

// The top-level atoms of bytes, by python's struct walk: "fourcc@offset" each.
std::string topLevel(std::string const& bytes) {
  vxtest::TempFile f("qttop");
  f.write(bytes);
  std::string out;
  for (std::string const& line : vxtest::linesOf(qttest::structWalk(f.path()))) {
    std::istringstream in(line);
    std::string depth, id, off, size;
    in >> depth >> id >> off >> size;
    if (depth == "0") out += id + "@" + off + " ";
  }
  return out;
}

size_t moovsOnDisk(std::string const& bytes) { return vxtest::countOf(topLevel(bytes), "moov@"); }

}  // namespace qtatomflush_detail

using namespace qtatomflush_detail;

TEST(QtAtomFlush, RequestsAndCompletions) {
  auto* f = new HeldFlushFile("mem.mov", BasicIOTypes::rw, atom("moov", mvhd()) + atom("free", ""));
  AutoRefPtr<BasicFileIO> fp(f);
  auto root = qttest::readTree(fp);
  ASSERT_TRUE(root);
  auto const* moov = QtAtomIO::findMovieAtom(*root);
  // Unchanged and in its place: nothing to flush.
  EXPECT_FALSE(root->flush(moov));
  EXPECT_EQ(0u, f->count());
  // Changed: one request, however often asked at one offset.
  moov->write();
  vxtest::DebugValue bits(quicktimeDbg, 1u << qtDbgReservations);
  {
    vxtest::LogCapture log;
    EXPECT_TRUE(root->flush(moov));
    EXPECT_FALSE(root->flush(moov));
    EXPECT_TRUE(log.has("mem.mov: flush moov@0\n")) << log.text();
    EXPECT_TRUE(log.has("mem.mov: flush moov@0 is redundant\n")) << log.text();
  }
  EXPECT_EQ(1u, f->count());
  // Moved before the completion came: a second request; both complete.
  moov->relocate();
  EXPECT_NE(0u, moov->getFileOffset());
  EXPECT_TRUE(root->flush(moov));
  EXPECT_EQ(2u, root->pendingFlushes());
  EXPECT_TRUE(f->complete(0));
  EXPECT_EQ(0u, moov->getFlushedOffset());
  EXPECT_TRUE(f->complete(0));
  EXPECT_EQ(moov->getFileOffset(), moov->getFlushedOffset());
  EXPECT_EQ(0u, root->pendingFlushes());
  // The copy is flushed but still stored as "skip": not final.
  EXPECT_TRUE(root->idUpdateNeeded());
  EXPECT_FALSE(root->hasFinalForm(false));
  // A failed flush is not on disk: logged, the atom stays unflushed.
  moov->write();
  root->getChild()->write();
  unsigned long long flushed = moov->getFlushedOffset();
  moov->relocate();
  EXPECT_TRUE(root->flush(moov));
  {
    vxtest::LogCapture log;
    EXPECT_FALSE(f->complete(0, 5));
    EXPECT_TRUE(log.has("flush of moov@")) << log.text();
    EXPECT_TRUE(log.has("failed: error 5")) << log.text();
  }
  EXPECT_EQ(flushed, moov->getFlushedOffset());
  EXPECT_EQ(0u, root->pendingFlushes());
  // A completion nobody asked for.
  {
    vxtest::LogCapture log;
    int stray = 0;
    EXPECT_FALSE(root->flushCb(BasicIOTypes::FlushNotify(OsPathId(), &stray, 0)));
    EXPECT_TRUE(log.has("QtAtomRoot::flushCb: can't find entry for ")) << log.text();
  }
}

TEST(QtAtomFlush, WaitingForAFlushIsBounded) {
  auto* f = new HeldFlushFile("mem.mov", BasicIOTypes::rw, atom("moov", mvhd()));
  AutoRefPtr<BasicFileIO> fp(f);
  auto root = qttest::readTree(fp);
  auto const* moov = QtAtomIO::findMovieAtom(*root);
  // Nothing pending: no wait.
  EXPECT_TRUE(root->hasFinalForm(true));
  moov->write();
  ASSERT_TRUE(root->flush(moov));
  unsigned saved = QtAtomRoot::flushWaitMs;
  QtAtomRoot::flushWaitMs = 20;
  {
    vxtest::LogCapture log;
    EXPECT_FALSE(root->hasFinalForm(true));
    EXPECT_TRUE(log.has("no flush completed within 20 ms")) << log.text();
  }
  // A completion wakes the waiters of that moment.
  QtAtomRoot::flushWaitMs = 20000;
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    root->hasFinalForm(true);
    woke = true;
  });
  ASSERT_TRUE(vxtest::eventually([&] { return f->count() == 1; }));
  usleep(20000);
  EXPECT_TRUE(f->complete(0));
  waiter.join();
  EXPECT_TRUE(woke);
  QtAtomRoot::flushWaitMs = saved;
}

TEST(QtAtomFlush, AMovieAtomThatMovesKeepsOneMoovOnDisk) {
  // ftyp, the movie atom with a paged size table of 100 of 200 entries, then
  // media: the movie atom must move to grow.
  std::vector<unsigned long long> sizes;
  for (unsigned i = 0; i < 100; ++i) sizes.push_back(1000 + i);
  std::string table = words(sizes) + std::string(400, '\0');
  std::string stbl = full("stsz", be(0, 4) + be(100, 4) + table);
  std::string moovBytes = movieWith(stbl);
  std::string bytes = atom("ftyp", "qt  " + be(0, 4) + "qt  ") + moovBytes + atom("mdat", std::string(500, 'm'));
  qttest::FlushingMemFile* f = nullptr;
  AutoRefPtr<BasicFileIO> fp = qttest::memFile(bytes, "mem.mov", &f);
  auto root = qttest::readTree(fp);
  ASSERT_TRUE(root);
  auto const* moov = QtAtomIO::findMovieAtom(*root);
  auto const* stsz = dynamic_cast<QtAtomSampleSize const*>(root->findAtom("moov.trak.mdia.minf.stbl.stsz"));
  ASSERT_TRUE(stsz && stsz->isPaged());
  QtAtomIO io(fp);
  std::vector<size_t> moovs;
  auto writeAll = [&] {
    root->recalcOffset(QtTreeSize(true));
    ASSERT_TRUE(io.writeTree(root.get()));
    root->flushVirtualChildren();
    EXPECT_TRUE(vxtest::eventually([] { return Migrator::getMigrator()->idle(); }));
    root->flushVirtualChildren();
    moovs.push_back(moovsOnDisk(f->contents()));
    // Never two disk ids "moov" at the top.
    unsigned n = 0;
    for (BaseQtAtom const* a = root->getChild(); a; a = a->getSibling()) n += a->getDiskId() == qtFourCC("moov");
    EXPECT_EQ(1u, n);
  };
  // Moved: the old place keeps the complete movie under "moov", the copy is
  // stored as "skip".
  moov->relocate();
  EXPECT_EQ(qtFourCC("skip"), moov->getDiskId());
  EXPECT_EQ(moov, root->getLastChild());
  writeAll();
  EXPECT_EQ("ftyp@0 moov@20 mdat@" + std::to_string(20 + moovBytes.size()) + " skip@" +
                std::to_string(20 + moovBytes.size() + 508) + " ",
            topLevel(f->contents()));
  // The copy's flush completed: the identifiers may switch once the copy
  // holds no reservation of a table copy still under way.
  EXPECT_TRUE(root->idUpdateNeeded());
  EXPECT_FALSE(root->hasFinalForm(false));
  // The table was copied to the new place and reads the same there.
  for (unsigned i = 0; i < 100; i += 7) EXPECT_EQ(1000 + i, stsz->getSampleSize(i, 1, nullptr));
  // The size table's copy landed and gave back the hold on its new place.
  EXPECT_FALSE(moov->isReserved()) << vxtest::str(moov->getReservations().toString());
  // While a copy into the moved movie atom is under way, its hold is on the
  // atom's desk and the identifiers stay.
  VirtualBase::Reservation const copying = VirtualBase::Reservation::hold(moov->getFileOffset() + 8, 16);
  ASSERT_TRUE(moov->update(copying));
  EXPECT_FALSE(moov->updateDiskId());
  EXPECT_EQ(qtFourCC("skip"), moov->getDiskId());
  // Once it lands, the copy becomes "moov".
  ASSERT_TRUE(moov->update(VirtualBase::Reservation::release(copying.offset, copying.n)));
  EXPECT_TRUE(moov->updateDiskId());
  writeAll();
  EXPECT_TRUE(root->hasFinalForm(true));
  EXPECT_EQ("ftyp@0 skip@20 mdat@" + std::to_string(20 + moovBytes.size()) + " moov@" +
                std::to_string(20 + moovBytes.size() + 508) + " ",
            topLevel(f->contents()));
  for (size_t n : moovs) EXPECT_EQ(1u, n);
  // Read back from the file alone: the sizes are where the copy is.
  auto again = qttest::readBytes(f->contents());
  auto const* moved = dynamic_cast<QtAtomSampleSize const*>(again->findAtom("moov.trak.mdia.minf.stbl.stsz"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(100u, moved->getNumEntries());
  for (unsigned i = 0; i < 100; ++i) EXPECT_EQ(1000 + i, moved->getSampleSize(i, 1, nullptr)) << i;
}

TEST(QtAtomFlush, RelocationPadsTheLastMediaToTheAlignment) {
  struct Row {
    unsigned align;
    unsigned long long mdatEnd;
    unsigned long long grown;
  } const rows[] = {{4096, 10000, 2288}, {4096, 8192, 0}, {0, 10000, 0}};
  for (Row const& r : rows) {
    SCOPED_TRACE(r.mdatEnd);
    std::string head = atom("ftyp", "qt  " + be(0, 4) + "qt  ") + atom("moov", mvhd());
    std::string bytes = head + atom("mdat", std::string(r.mdatEnd - head.size() - 8, 'm'));
    auto root = qttest::readBytes(bytes);
    root->setDiskAlignment(r.align);
    auto const* mdat = root->getLastChild();
    QtAtomIO::findMovieAtom(*root)->relocate();
    EXPECT_EQ(r.mdatEnd - head.size() + r.grown, mdat->getSize());
  }
  // A movie atom that is last, never written, without paged tables: stays.
  auto root = qttest::readBytes(atom("ftyp", "qt  " + be(0, 4) + "qt  "));
  auto const* moov = new QtAtomMoov(root.get(), qtFourCC("moov"));
  moov->relocate();
  EXPECT_EQ(moov, root->getLastChild());
  EXPECT_EQ(moov, root->getChild()->getSibling());
}

TEST(QtAtomFlush, FreeSkipAtomsMerge) {
  struct Row {
    char const* name;
    std::vector<std::pair<char const*, unsigned long long>> atoms;  // disk id ("held": reserved skip), size
    char const* after;
  } const rows[] = {
      {"three free", {{"skip", 100}, {"skip", 200}, {"skip", 300}, {"moov", 8}}, "skip:600 moov:8 "},
      {"one reserved between", {{"skip", 100}, {"held", 200}, {"skip", 300}}, "skip:100 skip:200 skip:300 "},
      {"the old movie", {{"oldm", 100}, {"skip", 200}}, "skip:100 skip:200 "},
      {"into no movie copy", {{"skip", 100}, {"copy", 200}}, "skip:100 moov:200 "},
      {"4 GiB together", {{"skip", 3ull << 30}, {"skip", 1ull << 30}, {"skip", 100}},
       "skip:3221225472 skip:1073741924 "},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    QtAtomRoot root(qttest::memFile(""), 0);
    for (auto const& a : r.atoms) {
      std::string id = a.first;
      BaseQtAtom* atom;
      if (id == "moov" || id == "copy") {
        atom = new QtAtomMoov(nullptr, qtFourCC(id == "copy" ? "skip" : "moov"));
        atom->setSize(a.second);
      } else {
        auto* skip = new QtAtomSkip(qtFourCC(id == "oldm" ? "moov" : "skip"), a.second, 0ull);
        if (id == "held") skip->update(VirtualBase::Reservation::hold(0, 4));
        atom = skip;
      }
      root.appendChild(atom);
    }
    root.coalesceSkip();
    std::string after;
    for (BaseQtAtom const* a = root.getChild(); a; a = a->getSibling())
      after += std::string(QtIdName(a->getId()).render()) + ":" + std::to_string(a->getSize()) + " ";
    EXPECT_EQ(r.after, after);
    EXPECT_EQ(0u, root.getChild()->getFileOffset());
    for (BaseQtAtom const* a = root.getChild(); a && a->getSibling(); a = a->getSibling())
      EXPECT_EQ(a->getFileOffset() + a->getSize(), a->getSibling()->getFileOffset());
    root.closeAllChildren();
  }
}

TEST(QtAtomFlush, TheStructureIsReportedOncePerRoot) {
  QtAtomRoot root(qttest::memFile("", "two.mov"), 0);
  root.appendChild(new QtAtomSkip(qtFourCC("moov"), 100, 0ull));
  auto* moov = new QtAtomMoov(nullptr, qtFourCC("moov"));
  moov->setSize(8);
  root.appendChild(moov);
  vxtest::LogCapture log;
  EXPECT_EQ(moov, root.checkStructure("write"));
  EXPECT_EQ(moov, root.checkStructure("write"));
  EXPECT_EQ(1u, log.count("two.mov: write: 0 skip, 2 moov: skip@0={skip@")) << log.text();
  EXPECT_TRUE(log.has(" moov@100={moov@")) << log.text();
  vxtest::DebugValue bits(quicktimeDbg, 1u << qtDbgAtomErrors);
  root.checkStructure("again");
  EXPECT_EQ(1u, log.count("two.mov: again: 0 skip, 2 moov:")) << log.text();
}

TEST(QtAtomFlush, OpenEndedMediaGetsARealSize) {
  // A sparse file: "wide", then media of size 0 (to the end) reaching
  // 5 GiB; a movie atom then joins behind it in the tree.
  unsigned long long const total = 5ull << 30;
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide);
    vxtest::TempDir dir;
    std::string head = atom("ftyp", "qt  " + be(0, 4) + "qt  ") + (wide ? atom("wide", "") : "") + be(0, 4) + "mdat";
    std::string path = dir.file("open.mov", head);
    ASSERT_EQ(0, truncate(path.c_str(), static_cast<off_t>(total)));
    auto root = qttest::readTree(qttest::diskFile(path, BasicIOTypes::rw));
    ASSERT_TRUE(root);
    BaseQtAtom const* mdat = root->getLastChild();
    ASSERT_TRUE(mdat->isOpenEnded());
    unsigned long long offset = mdat->getFileOffset(), size = mdat->getSize();
    // Still last: nothing to do.
    EXPECT_TRUE(root->closeOpenEndedAtom());
    EXPECT_TRUE(mdat->isOpenEnded());
    new QtAtomMoov(root.get(), qtFourCC("moov"));
    EXPECT_EQ(wide, root->closeOpenEndedAtom());
    EXPECT_FALSE(mdat->isOpenEnded());
    EXPECT_EQ(wide ? offset - 8 : offset, mdat->getFileOffset());
    EXPECT_EQ(wide ? size + 8 : size, mdat->getSize());
  }
}
