// The atom model: header decoding, paths and searches, tree changes with
// their size rules, recalcOffset, the dirty check and freeing long chains.
#include <gtest/gtest.h>

#include <regex>

#include "qtatoms_testutil.h"
#include "quicktime/qtatoms/qtatomfields.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtatoms/qtidname.h"
#include "vxtest.h"

using namespace qttest;

// Each row is decoded on its own into an atom hung under a root whose file is 10,000 bytes long.
// The open "mdat" row needs that length: its stored size of 0 means "to the end of the file", so a
// header at 2000 gives 10,000 - 2000 = 8000 bytes.
TEST(QtAtomHeaderDecode, SizesFourCCsAndForms) {
  struct Row {
    char const* name;
    std::string bytes;
    unsigned long long offset;    // where the header lies in a file of 10,000 bytes
    // The rows that fail to decode expect 0 here, while still reporting the size and header size
    // as far as they were read: a 64-bit size of 12 is below its own 16-byte header, so the atom
    // answers size 12, header size 16 and no id.
    QtAtomIdType id;
    unsigned long long size;
    unsigned headerSize;
    bool decoded;
    bool openEnded;
  } const rows[] = {
      {"plain", atom("free", std::string(8, 0)), 0, qtFourCC("free"), 16, 8, true, false},
      {"64-bit size", be(1, 4) + "free" + be(40, 8), 0, qtFourCC("free"), 40, 16, true, false},
      {"size 1, invalid FourCC", be(1, 4) + std::string("\x01\x02\x03\x04", 4) + be(40, 8), 0, 0, 1, 8, false,
       false},
      {"size 7", be(7, 4) + "free", 0, 0, 7, 8, false, false},
      {"64-bit size below 16", be(1, 4) + "free" + be(12, 8), 0, 0, 12, 16, false, false},
      {"open mdat", be(0, 4) + "mdat", 2000, qtFourCC("mdat"), 8000, 8, true, true},
      {"size 0, not mdat", be(0, 4) + "free", 0, 0, 0, 8, false, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    QtAtomRoot root(memFile(std::string(10000, '\0')), 10000);
    // A copy, because the buffer takes a pointer to writable bytes and the rows are const. It must
    // outlive the decode, as the buffer is built over its memory.
    std::string bytes = r.bytes;
    QtAtomBuffer b(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                   QtAtomBuffer::Full);
    b.setFileOffset(r.offset);
    // The id "zzzz" occurs in no row, so a decode that left the old id in place would be noticed.
    // The root frees the atom, which is why nothing deletes it here.
    auto* a = new QtAtomHeader(qtFourCC("zzzz"), &root);
    a->decode(b);
    EXPECT_EQ(r.id, a->getId());
    EXPECT_EQ(r.size, a->getSize());
    EXPECT_EQ(r.headerSize, a->getHeaderSize());
    EXPECT_EQ(r.decoded, a->isDecoded());
    EXPECT_EQ(r.openEnded, a->isOpenEnded());
    EXPECT_EQ(r.offset, a->getFileOffset());
    if (r.openEnded) {
      EXPECT_TRUE(vxtest::contains(a->toString().get(), "mdat: 8000b[open-end]@2000"));
      vxtest::DebugValue noOffsets(quicktimeDbg, 1u << qtDbgNoFileOffsets);
      EXPECT_STREQ("  mdat: 8000b[open-end]", a->toString().get());
    }
  }
  // The fixed size of a plain atom with a 16-byte header is 16; fixed and
  // variable size of an opaque atom add up to its size.
  QtAtomUnknown big(nullptr, qtFourCC("abcd"), 100000);
  big.setHeaderSize(16);
  EXPECT_EQ(16u, big.getFixedSize());
  // The header is the fixed part and the opaque bytes are the variable part: 100,000 - 16 =
  // 99,984.
  EXPECT_EQ(100000u - 16u, big.getVariableSize());
}

// The long form stores 1 as the 32-bit size and puts the real size in eight bytes after the
// FourCC. It is used when the size exceeds 4,294,967,295, even if the atom asks for an 8-byte
// header, and also when a 16-byte header is asked for, although 24 would fit into 32 bits.
TEST(QtAtomHeaderEncode, LargeAndSixteenByteHeadersUseTheLongForm) {
  struct Row {
    unsigned long long size;
    unsigned headerSize;
    std::string bytes;
  } const rows[] = {
      {8, 8, be(8, 4) + "free"},
      {5000000000ull, 8, be(1, 4) + "free" + be(5000000000ull, 8)},
      {24, 16, be(1, 4) + "free" + be(24, 8)},
  };
  for (Row const& r : rows) {
    QtAtomUnknown a(nullptr, qtFourCC("free"), r.size);
    a.setHeaderSize(r.headerSize);
    QtAtomBuffer b;
    // Room for 16 bytes is enough even for the atom of 5,000,000,000 bytes, since an opaque atom
    // encodes its header and not its contents.
    b.allowFor(16, false, nullptr);
    a.encode(b);
    EXPECT_EQ(r.bytes, std::string(reinterpret_cast<char*>(b.ptrData()), b.nOccupied()));
  }
}

namespace qtatomtree_test_detail {

// A movie with two tracks, the first with two "minf" atoms.
std::string twoTrackMovie() {
  std::string stco = atom("stco", be(0, 4) + be(0, 4));
  // The sample sizes and the chunk offsets lie in different "minf" atoms, so a path search that
  // went on to the second "minf" would give itself away.
  std::string mdia1 = atom("mdia", atom("minf", atom("stbl", atom("stsz", std::string(12, '\0')))) +
                                       atom("minf", atom("stbl", stco)));
  std::string trak1 = atom("trak", atom("tkhd", std::string(84, '\0')) + mdia1);
  std::string trak2 = atom("trak", atom("tkhd", std::string(84, '\0')) + atom("mdia", atom("minf", "")));
  std::string mvhd = atom("mvhd", std::string(100, '\0'));
  // With these sizes, the first track is 8 + 92 + 76 = 176 bytes, the second 8 + 92 + 16 = 116,
  // the "moov" 8 + 108 + 176 + 116 = 408, and the movie with its 20-byte "ftyp" 428. No "mdhd" is
  // present and the "mvhd" is all zeros, which the time scale checks rely on.
  return atom("ftyp", "qt  " + be(0x200, 4) + "qt  ") + atom("moov", mvhd + trak1 + trak2);
}

}  // namespace qtatomtree_test_detail

TEST(QtAtomTree, PathsAndSearches) {
  auto root = readBytes(qtatomtree_test_detail::twoTrackMovie());
  ASSERT_TRUE(root);
  // Indexes count from 0 and apply to the last name of the path, so trak1 is the second track, the
  // one the movie builder calls trak2. Index 2 is then already past the end.
  BaseQtAtom const* trak1 = root->findAtom("moov.trak", 1);
  ASSERT_TRUE(trak1);
  EXPECT_STREQ("Root.moov.trak[1]", trak1->getAtomPath().get());
  EXPECT_STREQ("Root.moov.trak[1].mdia", trak1->findAtom("mdia")->getAtomPath().get());
  EXPECT_EQ(nullptr, root->findAtom("moov.trak", 2));
  EXPECT_EQ(2u, root->countAtom("moov.trak"));
  EXPECT_EQ(0u, root->countAtom("moov.xxxx"));
  // Without an index the first match is taken, so this is the "mdia" of the first track, not the
  // one below trak1.
  BaseQtAtom const* mdia = root->findAtom("moov.trak.mdia");
  // Only the first "minf" is searched: the table in the second is not found.
  EXPECT_EQ(nullptr, mdia->findAtom("minf.stbl.stco"));
  EXPECT_NE(nullptr, mdia->findAtom("minf.stbl.stsz"));
  EXPECT_EQ(2u, mdia->countAtom("minf"));
  // Names must match in full and a dot is the separator: neither a prefix nor a slash finds
  // anything.
  EXPECT_EQ(nullptr, root->findAtom("moo"));
  EXPECT_EQ(nullptr, root->findAtom("moov/trak"));
  BaseQtAtom const* moov = root->findAtom("moov");
  // The search for a parent begins with the atom itself, so a "moov" is its own answer. It ends
  // with null when the top is passed without a match.
  EXPECT_EQ(moov, moov->findParent(qtFourCC("moov")));
  EXPECT_EQ(moov, mdia->findParent(qtFourCC("moov")));
  EXPECT_EQ(nullptr, mdia->findParent(qtFourCC("udta")));
  EXPECT_EQ(trak1, moov->getChild()->findSibling(qtFourCC("trak"), 1));
  // The count covers the whole sibling list and not just what follows: trak1 is the last child,
  // yet both tracks are counted.
  EXPECT_EQ(2u, trak1->countSibling(qtFourCC("trak")));
  // Searching outward: the "mvhd" is found from deep inside a track.
  EXPECT_EQ(moov->getChild(), mdia->findAbove(qtFourCC("mvhd"), 0));
  // The match need not be an ancestor. The "mdia" belongs to track 0, but index 1 picks the other
  // track among the children of "moov".
  EXPECT_EQ(trak1, mdia->findAbove(qtFourCC("trak"), 1));
  EXPECT_EQ(root.get(), mdia->findRoot());
  // Generations are the steps up to the root: "mdia" to "trak", to "moov", to the root.
  EXPECT_EQ(3u, mdia->numGeneration());
  EXPECT_EQ(3u, moov->countChildren());
  EXPECT_EQ(trak1, moov->getLastChild());
  // Root services.
  EXPECT_STREQ("mem.mov", mdia->getMoviePath());
  EXPECT_EQ(1u, mdia->getMovieTimeScale());  // a stored 0 answers 1
  EXPECT_EQ(1u, mdia->getMediaTimeScale());
  // An atom outside a tree has no root to ask, so the services fall back to fixed answers. The
  // time scale falls back to 1, which keeps divisions by it valid.
  QtAtomHeader alone(qtFourCC("abcd"), nullptr);
  EXPECT_STREQ("<no movie path>", alone.getMoviePath());
  EXPECT_EQ(2, alone.getSizeAdvice());
  EXPECT_EQ(1u, alone.getMovieTimeScale());
  EXPECT_EQ(0u, alone.movieResizeNeeded());
  EXPECT_EQ(nullptr, alone.getRootFp().get());
}

TEST(QtAtomTree, RemovingSwallowingAndInserting) {
  QtAtomRoot root(AutoRefPtr<BasicFileIO>(), 0);
  auto* a = new QtAtomUnknown(&root, qtFourCC("aaaa"), 100);
  auto* f = new QtAtomFree(&root);
  f->setSize(50);
  f->setOffset(100);
  // Passing true lets the free atom behind take over the space: it starts at 0 instead of 100 and
  // has 100 + 50 = 150 bytes. The removed atom is unlinked but not deleted, so it can go back into
  // the tree below.
  a->removeSelf(true);
  EXPECT_EQ(0u, f->getFileOffset());
  EXPECT_EQ(150u, f->getSize());
  EXPECT_EQ(f, root.getChild());
  EXPECT_EQ(nullptr, a->getSibling());
  // Put it back in front.
  f->insertSibling(a);
  EXPECT_EQ(a, root.getChild());
  // The free atom is pushed back behind the 100 bytes of the atom inserted before it.
  EXPECT_EQ(100u, f->getFileOffset());
  auto* b = new QtAtomFree(nullptr);
  // The new atom goes between its neighbours and gets its offset from the end of the one before: 0
  // + 100.
  a->appendSibling(b);
  EXPECT_EQ(b, a->getSibling());
  EXPECT_EQ(f, b->getSibling());
  EXPECT_EQ(100u, b->getFileOffset());
}

TEST(QtAtomTree, AppendedChildrenGrowOnlyAtomsBuiltInMemory) {
  // Built in memory: every ancestor grows and is marked dirty.
  QtAtomRoot fresh(AutoRefPtr<BasicFileIO>(), 0);
  auto* moov = new QtAtomHeader(qtFourCC("moov"), &fresh);
  auto* trak = new QtAtomHeader(qtFourCC("trak"), moov);
  // Building the chain may have marked the atoms, so the flags are cleared to show only what the
  // append does.
  fresh.clearDirty();
  moov->clearDirty();
  trak->clearDirty();
  unsigned long long before[3] = {fresh.getSize(), moov->getSize(), trak->getSize()};
  trak->appendChild(new QtAtomUnknown(nullptr, qtFourCC("abcd"), 24));
  EXPECT_EQ(before[0] + 24, fresh.getSize());
  EXPECT_EQ(before[1] + 24, moov->getSize());
  EXPECT_EQ(before[2] + 24, trak->getSize());
  // The bare 8-byte header plus the 24 bytes of the child.
  EXPECT_EQ(32u, trak->getSize());
  EXPECT_TRUE(fresh.isDirty() && moov->isDirty() && trak->isDirty());
  // Read from a file: no size changes, nothing marked.
  auto root = readBytes(atom("moov", atom("trak", "")));
  ASSERT_TRUE(root);
  BaseQtAtom const* readTrak = root->findAtom("moov.trak");
  // Tree changes are const methods, so a pointer to const, as the searches return it, does not
  // protect an atom from being altered.
  readTrak->appendChild(new QtAtomUnknown(nullptr, qtFourCC("abcd"), 24));
  EXPECT_EQ(8u, readTrak->getSize());
  EXPECT_EQ(16u, root->findAtom("moov")->getSize());
  EXPECT_FALSE(root->findAtom("moov")->isDirty());
  // A decoded container stops the growth of an undecoded one below it.
  auto* made = new QtAtomHeader(qtFourCC("udta"), root->findAtom("moov"));
  made->appendChild(new QtAtomUnknown(nullptr, qtFourCC("abcd"), 24));
  // The new "udta" grows from 8 to 32 bytes, while the "moov" read from the file keeps the 16
  // bytes it has there. Its size catches up only when a layout is applied with recalcOffset.
  EXPECT_EQ(32u, made->getSize());
  EXPECT_EQ(16u, root->findAtom("moov")->getSize());
}

TEST(QtAtomTree, RecalcOffsetComputesAndAppliesLayout) {
  auto root = readBytes(qtatomtree_test_detail::twoTrackMovie());
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->checkForDirty());
  std::string layout = describe(root.get());
  // With false the pass only computes: it returns the total, 428 bytes here, and leaves sizes,
  // offsets and dirty flags alone. That makes it usable as a question before anything is changed.
  QtTreeSize r = root->recalcOffset(QtTreeSize(false, 0, 0));
  EXPECT_FALSE(root->checkForDirty());
  EXPECT_EQ(layout, describe(root.get()));
  EXPECT_EQ(root->getSize(), r.size);
  EXPECT_FALSE(r.moved);
  // A changed handler name grows its atoms once applied.
  BaseQtAtom const* trak2 = root->findAtom("moov.trak", 1);
  auto* hdlr = new QtAtomHandler(trak2->findAtom("mdia"), qtFourCC("mhlr"), qtFourCC("vide"));
  // The name is stored behind a count byte after 32 fixed bytes: 32 + 1 + 25 = 58.
  EXPECT_EQ(33u + strlen("Apple Video Media Handler"), hdlr->getSize());
  // Only this applying pass carries the 58 bytes up through "mdia", "trak" and "moov", which were
  // read from a file and did not grow on the append: 428 + 58 = 486.
  QtTreeSize applied = root->recalcOffset(QtTreeSize(true, 0, 0));
  EXPECT_EQ(r.size + hdlr->getSize(), applied.size);
  EXPECT_EQ(root->getSize(), applied.size);
  // The second track is the last atom of the file, so its end is the end of the root: 312 + 174 =
  // 486.
  EXPECT_EQ(trak2->getFileOffset() + trak2->getSize(), root->getSize());
  EXPECT_TRUE(root->checkForDirty());
  // The dirty check lists every dirty atom with "dirty atoms".
  vxtest::DebugValue all(quicktimeDbg, 1u << qtDbgDirtyAtoms);
  vxtest::LogCapture log;
  EXPECT_TRUE(root->checkForDirty());
  EXPECT_TRUE(log.has("Root.moov.trak[1].mdia.hdlr dirty"));
  EXPECT_TRUE(log.has("Root.moov dirty"));
}

TEST(QtAtomTree, MoveReasonsAreLoggedWithTheirVerb) {
  vxtest::DebugValue moves(quicktimeDbg, 1u << qtDbgMoveReason);
  QtAtomRoot root(AutoRefPtr<BasicFileIO>(), 0);
  auto* moov = new QtAtomHeader(qtFourCC("moov"), &root);
  new QtAtomMvhd(moov, 600);
  // The size is forced back to a bare header so that it disagrees with the 108-byte child. The
  // pass then has a change to report, from 8 to 8 + 108 = 116.
  moov->setSize(8);
  vxtest::LogCapture log;
  // The dry run leaves the size at 8. If it stored the new one, the applying pass below would find
  // nothing to change and could not log the same old size.
  root.recalcOffset(QtTreeSize(false, 0, 0));
  EXPECT_TRUE(log.has("Root.moov will change: 8b@0==>116b@0")) << log.text();
  root.recalcOffset(QtTreeSize(true, 0, 0));
  EXPECT_TRUE(log.has("Root.moov changed: 8b@0==>116b@0")) << log.text();
  EXPECT_EQ(116u, moov->getSize());
}

TEST(QtAtomTree, AMillionSiblingsAreFreedWithoutDeepRecursion) {
  auto* parent = new QtAtomHeader(qtFourCC("stbl"), nullptr);
  BaseQtAtom const* last = new QtAtomPad(parent);
  // The next append starts from the atom the last one returned. With the first pad made above,
  // 999,999 appends give the million.
  for (unsigned i = 1; i < 1000000; ++i) last = last->appendSibling(new QtAtomPad(nullptr));
  EXPECT_EQ(1000000u, parent->countChildren());
  // Deleting the parent frees the whole chain. A destructor that called itself for the next
  // sibling would use a stack frame per atom and overflow, so reaching the end of the test is the
  // check.
  delete parent;
}

TEST(QtAtomTree, WalksVisitEveryAtomInFileOrder) {
  auto root = readBytes(qtatomtree_test_detail::twoTrackMovie());
  ASSERT_TRUE(root);
  vxtest::DebugValue noOffsets(quicktimeDbg, 1u << qtDbgNoFileOffsets);
  vxtest::LogCapture log;
  root->depthFirst(BaseQtAtom::MethodCall(&BaseQtAtom::show));
  std::vector<std::string> names;
  // The first line each atom shows: its indented name, a colon and its size.
  std::regex first("^ *[A-Za-z]{4}: [0-9]+b.*");
  // Atoms may show several lines, and the pattern keeps those that begin with a four-letter name
  // and a size. The indentation stays in the name because it carries the depth, two blanks per
  // level.
  for (std::string const& line : vxtest::linesOf(log.bare()))
    if (std::regex_match(line, first)) names.push_back(line.substr(0, line.find(':')));
  std::vector<std::string> want = {"Root", "  ftyp", "  moov", "    mvhd", "    trak", "      tkhd", "      mdia",
                                   "        minf", "          stbl", "            stsz", "        minf",
                                   "          stbl", "            stco", "    trak", "      tkhd", "      mdia",
                                   "        minf"};
  EXPECT_EQ(want, names);
  // The same walk works with a method that changes atoms; the deepest table is checked to see that
  // it gets to the bottom of the tree.
  root->depthFirst(BaseQtAtom::MethodCall(&BaseQtAtom::dirty));
  EXPECT_TRUE(root->findAtom("moov.trak.mdia.minf.stbl.stsz")->isDirty());
  EXPECT_FALSE(root->hasVirtualChildren());
  EXPECT_FALSE(root->getChild()->hasDownstreamVirtualChildren());
  EXPECT_EQ(QtResizeAction::none, root->resizeUserData().get());
}
