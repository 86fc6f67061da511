// Rewriting a movie atom through its backup slot: after every single write
// of the rewrite (where a killed process could stop it, or a reader could
// look) the first atom stored as "moov" is a whole movie atom, the old one
// or the new one, and the old one's bytes stay as they were.
#include <gtest/gtest.h>

#include "qtatoms_testutil.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "vxtest.h"

using namespace qttest;

namespace qtatomguard_test_detail {

// A file in memory that keeps its contents after each write, and can be
// told to fail the writes that touch a range.
class SnapshotFile : public FlushingMemFile {
public:
  using FlushingMemFile::FlushingMemFile;
  using FlushingMemFile::write;
  int write(unsigned long long off, void const* buf, int n) override {
    if (n > 0 && off < failTo && off + static_cast<unsigned>(n) > failFrom) return -1;
    int const r = FlushingMemFile::write(off, buf, n);
    if (r == n) states.push_back(contents());
    return r;
  }
  std::vector<std::string> states;
  unsigned long long failFrom = 0, failTo = 0;
};

std::string guardMvhd(unsigned duration) {
  return be(0, 4) + be(0, 4) + be(0, 4) + be(600, 4) + be(duration, 4) + be(0x10000, 4) + be(0x100, 2) +
         std::string(10, '\0') + std::string(36, '\0') + std::string(24, '\0') + be(3, 4);
}

// A media data atom, then a movie atom.
std::string guardMovie() {
  std::string const stbl = atom("stbl", atom("stsd", std::string(40, 'd')) + atom("stco", be(0, 4) + be(1, 4) + be(16, 4)));
  std::string const trak = atom("trak", atom("tkhd", std::string(84, '\0')) +
                                            atom("mdia", atom("mdhd", std::string(24, '\0')) + atom("minf", stbl)));
  return atom("mdat", std::string(3000, 'm')) + atom("moov", atom("mvhd", guardMvhd(1200)) + trak);
}

// The first top-level atom stored as "moov": its bytes, or "" when none.
std::string firstMoovOf(std::string const& file) {
  for (size_t at = 0; at + 8 <= file.size();) {
    size_t const size = static_cast<unsigned char>(file[at]) << 24 | static_cast<unsigned char>(file[at + 1]) << 16 |
                        static_cast<unsigned char>(file[at + 2]) << 8 | static_cast<unsigned char>(file[at + 3]);
    if (size < 8 || at + size > file.size()) break;
    if (file.compare(at + 4, 4, "moov") == 0) return file.substr(at, size);
    at += size;
  }
  return "";
}

std::string topOf(std::string const& file) {
  std::string out;
  for (size_t at = 0; at + 8 <= file.size();) {
    size_t const size = static_cast<unsigned char>(file[at]) << 24 | static_cast<unsigned char>(file[at + 1]) << 16 |
                        static_cast<unsigned char>(file[at + 2]) << 8 | static_cast<unsigned char>(file[at + 3]);
    out += file.substr(at + 4, 4) + " ";
    if (size < 8) break;
    at += size;
  }
  return out;
}

struct Guarded {
  SnapshotFile* file = nullptr;
  std::unique_ptr<QtAtomRoot> root;
  QtAtomMoov const* moov = nullptr;
  std::string before;  // the movie atom as stored before the rewrite

  // The movie read from memory, a backup slot of the movie atom's size
  // and extra bytes written behind it, and the duration changed.
  explicit Guarded(unsigned long long extra = 0) {
    file = new SnapshotFile("mem.mov", BasicIOTypes::rw, guardMovie());
    root = readTree(AutoRefPtr<BasicFileIO>(file));
    if (!root) return;
    moov = QtAtomIO::findMovieAtom(*root);
    root->appendBackupSlot(moov->getSize() + extra);
    root->recalcOffset(QtTreeSize(true));
    QtAtomIO io(root->getFp());
    EXPECT_TRUE(io.writeTree(root.get()));
    before = firstMoovOf(file->contents());
    file->states.clear();
    QtAtomIO::findMovieHeader(*root)->set(2400, 0, 2400);
  }
};

}  // namespace qtatomguard_test_detail

using namespace qtatomguard_test_detail;

// A movie that is not written again keeps no backup slot at its end,
// whichever place its movie atom took last: after an even number of turns
// the slot ends the file and is cut off, after an odd number the movie atom
// takes the slot once more first. A slot with media behind it stays.
TEST(QtAtomGuard, TheLastWriteLeavesNoSlotAtTheEnd) {
  struct Case {
    unsigned turns;
    bool mediaBehind;
    char const* top;   // after the slot was dropped
  } const cases[] = {
      {0, false, "mdat moov "},
      {1, false, "mdat moov "},
      {2, false, "mdat moov "},
      {1, true, "mdat skip moov mdat "},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.turns) + (c.mediaBehind ? " turns, media behind" : " turns"));
    Guarded g;
    ASSERT_TRUE(g.root);
    QtAtomIO io(g.root->getFp());
    for (unsigned t = 0; t < c.turns; ++t) {
      QtAtomIO::findMovieHeader(*g.root)->set(2400 + 600 * t, 0, 2400 + 600 * t);
      ASSERT_TRUE(io.writeTreeGuarded(g.root.get()));
    }
    unsigned long long const movieSize = g.moov->getSize();
    if (c.mediaBehind) {
      std::string const media = be(16, 4) + "mdat" + std::string(8, 'm');
      ASSERT_EQ(g.file->write(g.file->contents().size(), reinterpret_cast<unsigned char const*>(media.data()), 16), 16);
      g.root->appendChild(new QtAtomSkip(qtFourCC("mdat"), 16, 0ull));
      g.root->recalcOffset(QtTreeSize(true));
    }
    std::string const movie = firstMoovOf(g.file->contents());
    EXPECT_TRUE(io.dropBackupSlot(g.root.get()));
    std::string const now = g.file->contents();
    EXPECT_EQ(c.top, topOf(now));
    // The movie atom is the one the last write made, whole.
    std::string const after = firstMoovOf(now);
    EXPECT_EQ(movieSize, after.size());
    EXPECT_EQ(movie.substr(8), after.substr(8));
    if (!c.mediaBehind) {
      EXPECT_EQ(g.moov->getFileOffset() + movieSize, now.size());
    }
  }
}

TEST(QtAtomGuard, EveryStepLeavesAWholeMovieAtomFirst) {
  // A slot of the movie atom's size, and a larger one whose rest stays a
  // skip atom of its own.
  for (unsigned long long extra : {0ull, 64ull}) {
    SCOPED_TRACE(extra);
    Guarded g(extra);
    ASSERT_TRUE(g.root);
    ASSERT_EQ("mdat moov skip ", topOf(g.file->contents()));
    unsigned long long const at = g.moov->getFileOffset(), size = g.moov->getSize();
    QtAtomIO io(g.root->getFp());
    ASSERT_TRUE(io.writeTreeGuarded(g.root.get()));
    std::string const after = firstMoovOf(g.file->contents());
    ASSERT_NE(g.before, after);
    EXPECT_EQ(g.before.size(), after.size());
    EXPECT_NE(std::string::npos, after.find(be(2400, 4)));
    // The new movie atom is where the slot was.
    EXPECT_EQ(at + size, g.moov->getFileOffset());
    // Copy, rewrite, rename, rename: every write is a moment at which the
    // writer can die or a reader look; the old movie atom's body is never
    // written.
    ASSERT_GT(g.file->states.size(), 3u);
    bool sawTwo = false;
    for (size_t k = 0; k < g.file->states.size(); ++k) {
      std::string const& state = g.file->states[k];
      std::string const first = firstMoovOf(state);
      EXPECT_TRUE(first == g.before || first == after) << "after write " << k << ": " << topOf(state);
      EXPECT_EQ(g.before.substr(8), state.substr(at + 8, size - 8)) << "after write " << k;
      sawTwo |= vxtest::countOf(topOf(state), "moov") == 2;
    }
    EXPECT_TRUE(sawTwo);
    // At the end one movie atom; the old one is the free slot.
    EXPECT_EQ(extra ? "mdat skip moov skip " : "mdat skip moov ", topOf(g.file->contents()));
    ASSERT_EQ(after.size(), g.file->contents().size() - at - size - extra);

    // The next rewrite takes the first place again, leaving this one as
    // it is.
    g.file->states.clear();
    QtAtomIO::findMovieHeader(*g.root)->set(3600, 0, 3600);
    ASSERT_TRUE(io.writeTreeGuarded(g.root.get()));
    EXPECT_EQ(at, g.moov->getFileOffset());
    std::string const third = firstMoovOf(g.file->contents());
    EXPECT_NE(std::string::npos, third.find(be(3600, 4)));
    for (size_t k = 0; k < g.file->states.size(); ++k) {
      std::string const& state = g.file->states[k];
      std::string const first = firstMoovOf(state);
      EXPECT_TRUE(first == after || first == third) << "after write " << k << ": " << topOf(state);
      EXPECT_EQ(after.substr(8), state.substr(at + size + 8, size - 8)) << "after write " << k;
    }
    EXPECT_EQ(extra ? "mdat moov skip skip " : "mdat moov skip ", topOf(g.file->contents()));
  }
}

// A rewrite that fails leaves the old movie atom as the movie, and says so.
TEST(QtAtomGuard, AFailedRewriteLeavesTheOldMovieAtom) {
  Guarded g;
  ASSERT_TRUE(g.root);
  // Writes into the slot's body fail.
  unsigned long long const slot = g.moov->getFileOffset() + g.moov->getSize();
  g.file->failFrom = slot + 8;
  g.file->failTo = slot + g.moov->getSize();
  QtAtomIO io(g.root->getFp());
  vxtest::LogCapture log;
  EXPECT_FALSE(io.writeTreeGuarded(g.root.get()));
  EXPECT_EQ(g.before, firstMoovOf(g.file->contents()));
  EXPECT_EQ("mdat moov skip ", topOf(g.file->contents()));
  EXPECT_NE(std::string::npos, log.text().find("cannot copy the movie atom")) << log.text();
}

// A movie atom that is not stored under its name where it is, or whose
// size changed, or has no slot, is written as it stands.
TEST(QtAtomGuard, WithoutASlotTheTreeIsWrittenAsItStands) {
  SnapshotFile* f = new SnapshotFile("mem.mov", BasicIOTypes::rw, guardMovie());
  std::unique_ptr<QtAtomRoot> root = readTree(AutoRefPtr<BasicFileIO>(f));
  ASSERT_TRUE(root);
  QtAtomIO::findMovieHeader(*root)->set(2400, 0, 2400);
  QtAtomIO io(root->getFp());
  EXPECT_EQ(QtAtomIO::findMovieAtom(*root)->getSize(), io.storedMovieAtom(*QtAtomIO::findMovieAtom(*root)));
  ASSERT_TRUE(io.writeTreeGuarded(root.get()));
  EXPECT_EQ("mdat moov ", topOf(f->contents()));
  // The rewrite touched only the movie header.
  ASSERT_EQ(1u, f->states.size());
}
