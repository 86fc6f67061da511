// The paged-table protocol that the size, offset and dependency tables
// share: 16 entries in memory, paged above that, a resize request when an
// append finds no room, and moves whose written entries follow in the
// background.
#include <gtest/gtest.h>

#include "fileio/virtualutilmap.h"
#include "qttables_testutil.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qttables/qtsampledepend.h"

using namespace qttabletest;
using qttest::atom;
using qttest::be;
using qttest::encoded;

namespace qtpagedtable_detail {
unsigned long long beWord(std::string const& s, unsigned long long at) {
  unsigned long long v = 0;
  for (unsigned i = 0; i < 4 && at + i < s.size(); ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The three tables hold the n entries the tests append: sizes 100 + i,
// offsets 5000 + i and flags i.
void expectEntries(QtAtomSampleSize const& stsz, QtAtomSampleChunkOff const& co, QtAtomSampleDepend const& sdtp,
                   unsigned n) {
  ASSERT_EQ(n, stsz.getNumEntries());
  ASSERT_EQ(n, co.getNumEntries());
  ASSERT_EQ(n, sdtp.getNumEntries());
  for (unsigned i = 0; i < n; ++i) {
    EXPECT_EQ(100 + i, stsz.getSampleSize(i, 1, nullptr)) << i;
    EXPECT_EQ(5000 + i, co.getChunkOffset(i, nullptr)) << i;
    EXPECT_EQ(i, sdtp.getSampleDepend(i, nullptr)) << i;
  }
}
}  // namespace qtpagedtable_detail

TEST(QtPagedTable, SixteenInMemoryThenPagedAfterAResize) {
  qttest::FlushingMemFile* f = nullptr;
  auto root = qttest::readBytes(movieWith(""), &f);
  ASSERT_TRUE(root);
  auto const* moov = QtAtomIO::findMovieAtom(*root);
  BaseQtAtom const* stbl = root->findAtom("moov.trak.mdia.minf.stbl");
  auto* stsz = new QtAtomSampleSize(stbl);
  auto* co = new QtAtomSampleChunkOff(stbl);
  auto* sdtp = new QtAtomSampleDepend(stbl);
  struct Table {
    char const* name;
    std::function<bool(unsigned)> append;
    std::function<void(unsigned)> setCapacity;
    std::function<unsigned()> sizeNeeded;
    std::function<bool()> paged;
    std::function<unsigned()> encodeSize;
    unsigned header;
  } const tables[] = {
      {"stsz", [&](unsigned i) { return stsz->addSamples(i, 1, 100 + i); }, [&](unsigned n) { stsz->setCapacity(n); },
       [&] { return stsz->getSizeNeeded(); }, [&] { return stsz->isPaged(); }, [&] { return stsz->getEncodeSize(); },
       20},
      {"co64", [&](unsigned i) { return co->addOffset(5000 + i); }, [&](unsigned n) { co->setCapacity(n); },
       [&] { return co->getPendingNeed(); }, [&] { return co->isVirtual(); }, [&] { return co->getEncodeSize(); }, 16},
      {"sdtp", [&](unsigned i) { return sdtp->addSamples(i, static_cast<unsigned char>(i)); },
       [&](unsigned n) { sdtp->setCapacity(n); }, [&] { return sdtp->getSizeNeeded(); },
       [&] { return sdtp->isPaged(); }, [&] { return sdtp->getEncodeSize(); }, 12},
  };
  // An in-memory table of 3 entries: header, 3 entries, 13 zero entries.
  {
    auto* demo = new QtAtomSampleChunkOff(stbl);
    for (unsigned i = 0; i < 3; ++i) ASSERT_TRUE(demo->addOffset(7 + i));
    EXPECT_EQ(full("co64", be(3, 4) + words({7, 8, 9}, 8) + std::string(13 * 8, '\0')), encoded(*demo));
    demo->removeSelf(false);
    demo->nonConst()->setSizeAndOffset(QtTreeSize(true, 0, 0));
    delete demo;
  }
  // The new atoms laid out and written, as a new movie's tree is before
  // recording starts.
  root->recalcOffset(QtTreeSize(true));
  {
    QtAtomIO first(root->getFp());
    ASSERT_TRUE(first.writeTree(root.get()));
  }
  for (Table const& t : tables) {
    SCOPED_TRACE(t.name);
    for (unsigned i = 0; i < 16; ++i) ASSERT_TRUE(t.append(i)) << i;
    moov->resetResizeNeeded();
    EXPECT_FALSE(t.append(16));
    EXPECT_EQ(17u, t.sizeNeeded());
    EXPECT_TRUE(QtResizeReq(moov->getResizeNeeded()).isSet(QtResizeReq::smpl));
    EXPECT_FALSE(t.paged());
    t.setCapacity(17);
    EXPECT_TRUE(t.paged());
    EXPECT_TRUE(t.append(16));
    EXPECT_EQ(t.header, t.encodeSize());
  }
  // The movie atom grown moves behind its old place (new places never
  // overlap old ones), is laid out and written: the entries that lived in
  // memory reach the file with the paged ones, and read back the same.
  moov->relocate();
  root->recalcOffset(QtTreeSize(true));
  ASSERT_TRUE(vxtest::eventually([] { return Migrator::getMigrator()->idle(); }));
  QtAtomIO io(root->getFp());
  ASSERT_TRUE(io.writeTree(root.get()));
  root->flushVirtualChildren();
  ASSERT_TRUE(vxtest::eventually([] { return Migrator::getMigrator()->idle(); }));
  root->flushVirtualChildren();
  // The copy is stored as "skip" until its identifiers switch; the table
  // copies have landed and left no hold behind.
  ASSERT_TRUE(moov->updateDiskId());
  ASSERT_TRUE(io.writeTree(root.get()));
  auto again = qttest::readBytes(f->contents());
  ASSERT_TRUE(again);
  auto const* s2 = dynamic_cast<QtAtomSampleSize const*>(again->findAtom("moov.trak.mdia.minf.stbl.stsz"));
  auto const* c2 = dynamic_cast<QtAtomSampleChunkOff const*>(again->findAtom("moov.trak.mdia.minf.stbl.co64"));
  auto const* d2 = dynamic_cast<QtAtomSampleDepend const*>(again->findAtom("moov.trak.mdia.minf.stbl.sdtp"));
  ASSERT_TRUE(s2 && c2 && d2);
  qtpagedtable_detail::expectEntries(*s2, *c2, *d2, 17);
}

TEST(QtPagedTable, AMovedTableMapsItsNewEntriesAtOnce) {
  std::vector<unsigned long long> sizes;
  for (unsigned i = 0; i < 100; ++i) sizes.push_back(500 + i);
  std::string stsz = full("stsz", be(0, 4) + be(100, 4) + words(sizes) + std::string(400, '\0'));
  std::string bytes = movieWith(stsz);
  qttest::FlushingMemFile* f = nullptr;
  auto root = qttest::readBytes(bytes, &f);
  auto const* moov = QtAtomIO::findMovieAtom(*root);
  auto const* table = dynamic_cast<QtAtomSampleSize const*>(root->findAtom("moov.trak.mdia.minf.stbl.stsz"));
  ASSERT_TRUE(table && table->isPaged());
  EXPECT_EQ(200u, table->getCapacity());
  unsigned long long oldAt = table->getFileOffset(), newAt = bytes.size() + 1000;
  vxtest::DebugValue bits(quicktimeDbg, 1u << qtDbgReservations);
  vxtest::LogCapture log;
  table->setSizeAndOffset(QtTreeSize(true, table->getSize(), newAt));
  // Entry 100 onwards belongs to the new place at once.
  ASSERT_TRUE(table->addSamples(100, 1, 77));
  // The written entries read their values during and after the copy.
  EXPECT_EQ(505u, table->getSampleSize(5, 1, nullptr));
  ASSERT_TRUE(vxtest::eventually([] { return Migrator::getMigrator()->idle(); }));
  EXPECT_EQ(505u, table->getSampleSize(5, 1, nullptr));
  EXPECT_EQ(77u, table->getSampleSize(100, 1, nullptr));
  table->flushVirtualTable();
  std::string now = f->contents();
  EXPECT_EQ(77u, qtpagedtable_detail::beWord(now, newAt + 20 + 400));
  EXPECT_EQ(505u, qtpagedtable_detail::beWord(now, newAt + 20 + 20));  // copied
  EXPECT_EQ(0u, qtpagedtable_detail::beWord(now, oldAt + 20 + 400));   // never written at the old place
  // The copy held its target on the movie atom's desk while it ran, and
  // gave it back when it landed: the movie atom can take its final form.
  std::string const target = "{off=" + std::to_string(newAt + 20) + ",n=400,";
  EXPECT_TRUE(log.has("gets resv " + target + "hold}")) << log.text();
  EXPECT_TRUE(log.has("loses resv " + target + "release}")) << log.text();
  EXPECT_FALSE(moov->isReserved()) << vxtest::str(moov->getReservations().toString());
  moov->closeFinal();
}

// A capacity asked below what a table holds keeps every recorded entry:
// the request is logged and raised to the entry count.
TEST(QtPagedTable, CapacityBelowTheEntriesKeepsThem) {
  auto root = qttest::readBytes(movieWith(""));
  ASSERT_TRUE(root);
  BaseQtAtom const* stbl = root->findAtom("moov.trak.mdia.minf.stbl");
  auto* stsz = new QtAtomSampleSize(stbl);
  auto* co = new QtAtomSampleChunkOff(stbl);
  auto* sdtp = new QtAtomSampleDepend(stbl);
  for (unsigned i = 0; i < 10; ++i) {
    ASSERT_TRUE(stsz->addSamples(i, 1, 100 + i));
    ASSERT_TRUE(co->addOffset(5000 + i));
    ASSERT_TRUE(sdtp->addSamples(i, static_cast<unsigned char>(i)));
  }
  vxtest::LogCapture log;
  stsz->setCapacity(3);
  co->setCapacity(3);
  sdtp->setCapacity(0);
  EXPECT_TRUE(log.has("QtAtomSampleSize::setCapacity(3) < nEntries==10\n"));
  EXPECT_TRUE(log.has("QtAtomSampleChunkOff::setCapacity(3) < nEntries==10\n"));
  EXPECT_TRUE(log.has("QtAtomSampleDepend::setCapacity(0) < nEntries==10\n"));
  qtpagedtable_detail::expectEntries(*stsz, *co, *sdtp, 10);
}

// A paged table read from a movie is read by lookups from a copy in memory,
// and once it is changed its new entries are what every reader gets: a
// size table of 100 sizes and a composition table of 40 runs, each read
// through two clients, then changed.
TEST(QtPagedTable, ATableReadFromTheFileReadsAlikeAndFollowsChanges) {
  std::vector<unsigned long long> sizes, runs;
  for (unsigned i = 0; i < 100; ++i) sizes.push_back(1000 + 7 * i);
  for (unsigned i = 0; i < 40; ++i) {
    runs.push_back(1 + i % 3);
    runs.push_back(static_cast<unsigned long long>(static_cast<uint32_t>((i % 2 ? -512 : 1024) + 8 * static_cast<int>(i))));
  }
  std::string const stbl = full("stsz", qttest::be(0, 4) + qttest::be(100, 4) + words(sizes)) +
                           full("ctts", qttest::be(40, 4) + words(runs));
  auto root = qttest::readBytes(movieWith(stbl));
  ASSERT_TRUE(root);
  auto const* stsz = dynamic_cast<QtAtomSampleSize const*>(root->findAtom("moov.trak.mdia.minf.stbl.stsz"));
  auto const* ctts = dynamic_cast<QtAtomCompTime const*>(root->findAtom("moov.trak.mdia.minf.stbl.ctts"));
  ASSERT_NE(stsz, nullptr);
  ASSERT_NE(ctts, nullptr);
  ASSERT_TRUE(stsz->isPaged());
  ASSERT_TRUE(ctts->isPaged());
  for (unsigned k = 0; k < 2; ++k) {
    FileIoClientRec* c = client(k + 1);
    for (unsigned i = 100; i-- > 0;) EXPECT_EQ(sizes[i], stsz->getSampleSize(i, 1, c)) << i;
    unsigned out[100] = {};
    ASSERT_EQ(stsz->getSampleSizes(90, 20, out, c), 10u);
    for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(sizes[90 + i], out[i]);
    for (unsigned i = 0; i < 40; ++i) {
      QtAtomCompTime::DiskEntry const e = ctts->getRun(i, c);
      EXPECT_EQ(runs[2 * i], e.count) << i;
      EXPECT_EQ(runs[2 * i + 1], e.offset) << i;
    }
  }
  // Changed: every reader gets the new entries, the others as they were.
  ASSERT_TRUE(stsz->addSamples(99, 1, 4242));
  QtAtomCompTime::DiskEntry run;
  run.set(9, 77);
  ASSERT_TRUE(ctts->addDiskEntry(run, 3));
  for (unsigned k = 0; k < 2; ++k) {
    FileIoClientRec* c = client(k + 1);
    EXPECT_EQ(4242u, stsz->getSampleSize(99, 1, c));
    EXPECT_EQ(sizes[98], stsz->getSampleSize(98, 1, c));
    EXPECT_EQ(9u, ctts->getRun(3, c).count);
    EXPECT_EQ(77u, ctts->getRun(3, c).offset);
    EXPECT_EQ(runs[2 * 4], ctts->getRun(4, c).count);
  }
}
