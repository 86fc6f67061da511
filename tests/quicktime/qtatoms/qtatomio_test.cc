// Reading files into atom trees (the factory's choices, the container rules,
// cut and hostile files) and writing trees back (only what is dirty, the
// file's length, failures that must not shift atoms).
#include <gtest/gtest.h>

#include "qtatoms_testutil.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtatoms/qtidname.h"
#include "quicktime/qtframes/qtsamplesync.h"
#include "quicktime/qtframes/qtuseratoms.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "vxtest.h"

using namespace qttest;

namespace qtatomio_test_detail {

// Builds the 100-byte version 0 body of a movie header, so the atom is 108 bytes. Counted from the
// atom's start, the two times lie at 12 to 19, the scale at 20 and the duration at 24; the write
// test compares bytes around the times by these offsets.
std::string mvhdBody(unsigned scale, unsigned duration) {
  return be(0, 4) + be(0, 4) + be(0, 4) + be(scale, 4) + be(duration, 4) + be(0x10000, 4) + be(0x100, 2) +
         std::string(10, '\0') + std::string(36, '\0') + std::string(24, '\0') + be(3, 4);
}

// Takes 20 bytes, an 8-byte header and 12 bytes of body, so whatever a test puts behind it starts
// at offset 20. The offsets in the expected layouts and messages build on that.
std::string ftyp() { return atom("ftyp", "qt  " + be(0x200, 4) + "qt  "); }

// ftyp, a media data atom of 3000 bytes, then a movie whose track holds a
// table too large to keep in memory.
std::string movie() {
  // The stsz body is 3000 bytes of filler, not a valid table. Its size is what matters: the body
  // stays in the file, so a run of writes has to end at this atom's header. The one chunk offset,
  // 40, points into the mdat body, which begins at 28.
  std::string stbl = atom("stbl", atom("stsd", std::string(40, 'd')) + atom("stsz", std::string(3000, 's')) +
                                      atom("stco", be(0, 4) + be(1, 4) + be(40, 4)));
  std::string mdia = atom("mdia", atom("mdhd", std::string(24, '\0')) + atom("minf", stbl));
  std::string trak = atom("trak", atom("tkhd", std::string(84, '\0')) + mdia);
  // The text atom is 17 bytes: header 8, text length 2, language 2, "hello" 5. The four zero bytes
  // behind it are the terminator that may end a udta.
  std::string udta = atom("udta", atom("\xa9nam", be(5, 2) + be(0, 2) + "hello") + be(0, 4));
  return ftyp() + atom("mdat", std::string(3000, 'm')) + atom("moov", atom("mvhd", mvhdBody(600, 1200)) + trak + udta);
}

// True for classes derived from T as well, and false for a null pointer. A check for exactly one
// class must therefore also rule out the derived ones, as the factory test does for strings and
// unknown atoms.
template <class T> bool isA(BaseQtAtom const* a) { return dynamic_cast<T const*>(a) != nullptr; }

}  // namespace qtatomio_test_detail

using namespace qtatomio_test_detail;

// Each row is a whole file in memory. Pairs of rows differ in one respect to show where a rule
// stops: an abcd that overruns moov makes the file unreadable while a skip may do so, and a
// refused FourCC fails the read after ftyp but only ends it after an mdat.
TEST(QtAtomRead, ContainersAndTheirEnds) {
  struct Row {
    char const* name;
    std::string bytes;
    bool readable;
    // One line per atom: depth, FourCC, file offset, size. The size is the one the atom claims,
    // even when fewer bytes are there: the cut mdat is listed with 108 bytes although the file
    // holds only 50 of them.
    char const* layout;  // the atoms read, "" for none
  } const rows[] = {
      {"open mdat", ftyp() + atom("moov", "") + be(0, 4) + "mdat" + std::string(100, 'x'), true,
       "0 ftyp 0 20\n0 moov 20 8\n0 mdat 28 108\n"},
      {"zeros after a container's last child", atom("moov", atom("free", "") + be(0, 4)) + atom("free", ""), true,
       "0 moov 0 20\n1 free 8 8\n0 free 20 8\n"},
      {"child overruns moov", atom("moov", atom("abcd", std::string(10, 'a'), 40)) + std::string(40, '\0'), false,
       ""},
      {"skip overruns moov", atom("moov", atom("skip", std::string(10, 'a'), 40)) + std::string(40, '\0'), true,
       "0 moov 0 26\n1 skip 8 40\n"},
      {"cut inside moov", ftyp() + atom("moov", atom("free", std::string(50, '\0'))).substr(0, 30), false, ""},
      {"cut inside the last mdat", ftyp() + atom("mdat", std::string(100, 'm')).substr(0, 50), true,
       "0 ftyp 0 20\n0 mdat 20 108\n"},
      {"64-bit size at the end of the file", ftyp() + be(1, 4) + "free", true, "0 ftyp 0 20\n"},
      {"64-bit sizes", atom64("moov", atom64("free", "abcd")), true, "0 moov 0 36\n1 free 16 20\n"},
      {"wide holding a child", atom("wide", atom("free", "")) + atom("wide", "ab"), true,
       "0 wide 0 16\n1 free 8 8\n0 wide 16 10\n"},
      {"atom smaller than its class's fixed part", atom("moov", atom("mvhd", std::string(12, 'v'))), true,
       "0 moov 0 28\n1 mvhd 8 20\n"},
      {"refused FourCC after ftyp", ftyp() + atom("hxxx", std::string(8, 'x')), false, ""},
      {"refused FourCC after mdat", ftyp() + atom("mdat", "") + atom("hxxx", std::string(8, 'x')), true,
       "0 ftyp 0 20\n0 mdat 20 8\n"},
      {"invalid FourCC after ftyp", ftyp() + be(12, 4) + std::string("\x01\x02\x03\x04", 4) + "zzzz", false, ""},
      {"zeros at top", ftyp() + std::string(8, '\0'), true, "0 ftyp 0 20\n"},
      {"stray bytes in a container", atom("moov", atom("free", "") + "ab"), true, "0 moov 0 18\n1 free 8 8\n"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    vxtest::LogCapture log;
    auto root = readBytes(r.bytes);
    EXPECT_EQ(r.readable, root != nullptr);
    if (root) {
      EXPECT_EQ(r.layout, describe(root.get()));
      // Reading must leave the tree clean, or the next write would rewrite atoms nobody changed.
      EXPECT_FALSE(root->checkForDirty());
      // The root's saved size is the length of the file, not the end of the last atom. With the
      // cut mdat the atoms claim to end at 128 while the file has 70 bytes, and 70 is expected.
      EXPECT_EQ(r.bytes.size(), root->getSavedSize());
    }
  }
}

// Hostile sizes and nesting: a 64-bit size near 2^64 must not wrap the
// atom's end back before its start (the reader would read the same bytes
// forever), and nesting is bounded so that the recursive reader cannot
// exhaust a thread's stack. Both refusals say why; a deep but real tree
// still reads.
TEST(QtAtomRead, WrappedSizesAndDeepNestingAreRefusedWithAReason) {
  // Containers hold only their child, so the bytes are the headers,
  // outermost first, then the innermost atom.
  auto nested = [](char const* fourcc, unsigned levels) {
    // Built in one flat pass, since wrapping a string 100,000 times would copy it anew at each
    // level. A header's size covers itself, the headers inside it and the final 8-byte free: for
    // two levels the sizes are 24, 16 and 8.
    std::string bytes;
    bytes.reserve(8ull * levels + 8);
    for (unsigned i = 0; i < levels; ++i) bytes += be(8ull * (levels - i) + 8, 4) + fourcc;
    return bytes + atom("free", "");
  };
  // A size field of 1 means that the real size follows in 64 bits, here 2^64 - 8. Inside moov this
  // atom starts at 36, and 36 + 2^64 - 8 wraps to 28, the start of the free atom before it. At the
  // top it starts at 28 and wraps to 20, the start of moov.
  std::string const wrap = be(1, 4) + "udta" + be(0xFFFFFFFFFFFFFFF8ull, 8) + std::string(16, '\0');
  struct Row {
    char const* name;
    std::string bytes;
    // An empty string is not the same as nullptr: the tree must be refused, but without a reason.
    // The moov adds a level to the nested atoms, so 46 udta make 47 containers with the free atom
    // as the 48th on the path, which still reads.
    char const* refusal;  // nullptr: the tree reads
  } const rows[] = {
      {"64-bit size that wraps inside moov", ftyp() + atom("moov", atom("free", "") + wrap),
       "@36 of 18446744073709551608 bytes runs past its container's end @68"},
      {"64-bit size that wraps at the top, after the movie", ftyp() + atom("moov", "") + wrap, ""},
      {"47 nested udta", ftyp() + atom("moov", nested("udta", 46)), nullptr},
      {"48 nested trak", ftyp() + atom("moov", nested("trak", 48)), "nests deeper than 48 levels"},
      {"100,000 nested udta", ftyp() + atom("moov", nested("udta", 100000)), "nests deeper than 48 levels"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    vxtest::LogCapture log;
    // The reader is made here, not through readBytes, because the reason for a refusal is kept in
    // the QtAtomIO object and is asked for after the read.
    QtAtomIO io(memFile(r.bytes));
    std::unique_ptr<QtAtomRoot> root(io.readTree());
    EXPECT_EQ(r.refusal == nullptr, root != nullptr);
    // At the top, bytes of other formats may look like an atom: no reason
    // is given there ("").
    if (r.refusal && *r.refusal) {
      EXPECT_NE(std::string::npos, io.refusal().find(r.refusal)) << io.refusal();
    } else {
      EXPECT_EQ("", io.refusal());
    }
  }
}

// Shows which rule wins when several could apply. Place beats size: an unknown atom of 2008 bytes
// under udta is kept in memory, while at the top the limit is 1024 bytes with the header. The
// FourCC beats size too: an mdat of 11 bytes still leaves its body in the file.
TEST(QtAtomRead, TheFactoryChoosesByFourCCSizeAndPlace) {
  struct Row {
    char const* name;
    std::string bytes;
    char const* path;       // the atom looked at
    char const* kind;       // its class
    unsigned allSizes;      // "all sizes" set
  } const rows[] = {
      {"free under udta", atom("udta", atom("free", "")), "udta.free", "free", 0},
      {"name under udta", atom("udta", atom("name", "abc")), "udta.name", "string", 0},
      {"0xA9 text under udta", atom("udta", atom("\xa9nam", be(1, 2) + be(0, 2) + "a")), "udta.\xa9nam", "intl", 0},
      {"unknown under udta", atom("udta", atom("abcd", std::string(2000, 'a'))), "udta.abcd", "preserved", 0},
      {"WLOC", atom("udta", atom("WLOC", be(3, 2) + be(4, 2))), "udta.WLOC", "winloc", 0},
      {"Vxud", atom("udta", atom("Vxud", std::string(500, '\0'))), "udta.Vxud", "vexmar", 0},
      {"1024 bytes", atom("abcd", std::string(1016, 'a')), "abcd", "preserved", 0},
      {"1025 bytes", atom("abcd", std::string(1017, 'a')), "abcd", "unknown", 0},
      {"1025 bytes, all sizes", atom("abcd", std::string(1017, 'a')), "abcd", "preserved", 1},
      {"small mdat keeps its body in the file", atom("mdat", "abc"), "mdat", "unknown", 0},
      {"stsh", atom("stsh", be(0, 8)), "stsh", "preserved", 0},
      {"stps", atom("stps", be(0, 8)), "stps", "sync", 0},
      {"mvhd", atom("mvhd", mvhdBody(600, 0)), "mvhd", "mvhd", 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    vxtest::DebugValue sizes(quicktimeDbg, r.allSizes);
    auto root = readBytes(r.bytes);
    ASSERT_TRUE(root);
    BaseQtAtom const* a = root->findAtom(r.path);
    ASSERT_TRUE(a);
    // A std::string, so that the comparisons below compare text and not pointers.
    std::string kind = r.kind;
    // String and unknown also exclude their derived classes, because a cast to the base alone
    // would accept an intl or free atom. A kind missing from this chain gives false, so a misspelt
    // row fails instead of passing unnoticed.
    bool ok = kind == "free"        ? isA<QtAtomFree>(a)
              : kind == "string"    ? isA<QtAtomString>(a) && !isA<QtAtomIntlText>(a)
              : kind == "intl"      ? isA<QtAtomIntlText>(a)
              : kind == "preserved" ? isA<QtAtomPreserved>(a)
              : kind == "unknown"   ? isA<QtAtomUnknown>(a) && !isA<QtAtomFree>(a)
              : kind == "winloc"    ? isA<QtAtomWinloc>(a)
              : kind == "vexmar"    ? isA<QtAtomVexmar>(a)
              : kind == "mvhd"      ? isA<QtAtomMvhd>(a)
              : kind == "sync"      ? isA<QtAtomSampleSync>(a)
                                    : false;
    EXPECT_TRUE(ok) << typeid(*a).name();
    // The last four characters of the path are the atom's FourCC, with or without a parent in
    // front: "udta.name" has 9 characters, so the name starts at 5.
    EXPECT_EQ(QtIdName(r.path + strlen(r.path) - 4).getId(), a->getId());
  }
  // Four zero bytes end a "udta": the terminator atom.
  auto root = readBytes(atom("udta", atom("name", "x") + be(0, 4)));
  ASSERT_TRUE(root);
  BaseQtAtom const* pad = root->findAtom("udta")->getLastChild();
  ASSERT_TRUE(isA<QtAtomPad>(pad));
  EXPECT_EQ(4u, pad->getSize());
  // The udta header takes 8 bytes and the name atom 9, so the terminator starts at 17.
  EXPECT_EQ(17u, pad->getFileOffset());
}

TEST(QtAtomRead, FactoryMessagesNameFileAtomAndPlace) {
  struct Row {
    char const* name;
    std::string bytes;
    char const* path;
    // Whether the "atom errors" debug bit is set for the read. The last row leaves it off: an
    // invalid atom at the top has to be reported even then.
    bool atomErrors;
    char const* message;
  } const rows[] = {
      {"DV data", ftyp() + atom("mdat", "") + atom("hxxx", std::string(8, 'x')), "mem.mov", true,
       "mem.mov: found atom Root.hxxx, 16@28 (is this a DV frame?)\n"},
      {"zeros", ftyp() + std::string(8, '\0'), "mem.mov", true, "mem.mov: zeros in atom Root at offset 20\n"},
      {"resource fork", std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + std::string(40, '\0'), "dir/._clip.mov", true,
       "dir/._clip.mov looks like an apple resource fork\n"},
      {"invalid atom at top", ftyp() + be(12, 4) + std::string("\x01\x02\x03\x04", 4) + "zzzz", "mem.mov", false,
       "mem.mov: invalid atom Root."},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    // qtDbgAtomErrors is a bit number, not a mask, hence the shift.
    vxtest::DebugValue errors(quicktimeDbg, r.atomErrors ? 1u << qtDbgAtomErrors : 0);
    vxtest::LogCapture log;
    auto root = readTree(memFile(r.bytes, r.path));
    EXPECT_TRUE(log.has(r.message)) << log.text();
  }
  // Without "atom errors", a valid file reads without a word.
  vxtest::LogCapture log;
  auto root = readBytes(movie());
  ASSERT_TRUE(root);
  EXPECT_EQ("", log.text());
}

// An abcd under udta is kept in memory, so its body has to be read, and that body runs from 32 to
// 20032, across the point where reads begin to fail. The atom is dropped, and the name and the
// last free atom behind it are not read either. The containers already open stay in the tree with
// their stored sizes.
TEST(QtAtomRead, AChildThatCannotBeReadIsDroppedAndTheRestSkipped) {
  std::string bytes =
      atom("moov", atom("free", "") + atom("udta", atom("abcd", std::string(20000, 'a')) + atom("name", "n"))) +
      atom("free", "");
  // Only a borrowed pointer, for setting failures and looking at contents; the reference-counted
  // pointer keeps the file alive.
  FlushingMemFile* f = nullptr;
  AutoRefPtr<BasicFileIO> fp = memFile(bytes, "mem.mov", &f);
  f->failReadsFrom = 100;
  auto root = readTree(fp);
  ASSERT_TRUE(root);
  EXPECT_EQ("0 moov 0 20041\n1 free 8 8\n1 udta 16 20025\n", describe(root.get()));
}

// Version 1 headers have 64-bit times and durations, which makes them 12 bytes longer than version
// 0: the mvhd is 120 bytes instead of 108. The filler letters 'm' and 't' stand where the matrices
// are, so that a rewrite which put defaults there would show.
TEST(QtAtomRead, VersionOneHeadersReadAndWriteInTheirLayout) {
  std::string mvhd1 = be(1u << 24, 4) + be(3, 8) + be(4, 8) + be(90000, 4) + be(0x1FFFFFFFFull, 8) +
                      be(0x10000, 4) + be(0x100, 2) + std::string(10, '\0') + std::string(36, 'm') +
                      std::string(24, '\0') + be(7, 4);
  std::string tkhd1 = be((1u << 24) | 15, 4) + be(5, 8) + be(6, 8) + be(2, 4) + be(0, 4) + be(12345678901ull, 8) +
                      std::string(16, '\0') + std::string(36, 't') + be(1920u << 16, 4) + be(1080u << 16, 4);
  std::string mdhd1 = be(1u << 24, 4) + be(8, 8) + be(9, 8) + be(48000, 4) + be(96000, 8) + be(0x55c4, 2) + be(0, 2);
  std::string bytes = atom("moov", atom("mvhd", mvhd1) + atom("trak", atom("tkhd", tkhd1) +
                                                                          atom("mdia", atom("mdhd", mdhd1))));
  vxtest::DebugValue errors(quicktimeDbg, 1u << qtDbgAtomErrors);
  vxtest::LogCapture log;
  FlushingMemFile* f = nullptr;
  auto root = readBytes(bytes, &f);
  ASSERT_TRUE(root);
  EXPECT_EQ("0 moov 0 292\n1 mvhd 8 120\n1 trak 128 164\n2 tkhd 136 104\n2 mdia 240 52\n3 mdhd 248 44\n",
            describe(root.get()));
  auto const* mvhd = dynamic_cast<QtAtomMvhd const*>(root->findAtom("moov.mvhd"));
  auto const* tkhd = dynamic_cast<QtAtomTrakHdr const*>(root->findAtom("moov.trak.tkhd"));
  auto const* mdhd = dynamic_cast<QtAtomMediaHdr const*>(root->findAtom("moov.trak.mdia.mdhd"));
  ASSERT_TRUE(mvhd && tkhd && mdhd);
  EXPECT_EQ(90000u, mvhd->getTimeScale());
  EXPECT_EQ(0xFFFFFFFFu, mvhd->getDuration());  // clamped, and said so
  EXPECT_TRUE(log.has("duration 8589934591 does not fit 32 bits")) << log.text();
  EXPECT_EQ(7u, mvhd->getNextTrackId());
  EXPECT_EQ(2u, tkhd->getTrackId());
  // Width and height are stored as 16.16 fixed point; the getter returns the whole part.
  EXPECT_EQ(1920u, tkhd->getWidth());
  EXPECT_EQ(48000u, mdhd->getTimeScale());
  EXPECT_EQ(96000u, mdhd->getDuration());
  EXPECT_EQ(48000u, mdhd->getMediaTimeScale());
  // The mdhd bytes hold only 48000. The movie's scale of 90000 stands in the mvhd alone, so the
  // media header must have been given it during the read.
  EXPECT_EQ(90000u, mdhd->getMovieTimeScale());
  // Rewritten whole, the bytes are the same.
  root->depthFirst(BaseQtAtom::MethodCall(&BaseQtAtom::dirty));
  QtAtomIO io(root->getFp());
  ASSERT_TRUE(io.writeTree(root.get()));
  // This also shows that the clamping above concerns only the getter: the stored duration
  // 0x1FFFFFFFF goes back to the file with all its bits.
  EXPECT_EQ(bytes, f->contents());
}

TEST(QtAtomWrite, OnlyDirtyAtomsAndTheirRunAreWritten) {
  std::string bytes = movie();
  FlushingMemFile* f = nullptr;
  auto root = readBytes(bytes, &f);
  ASSERT_TRUE(root);
  // Unchanged: nothing is written, and the movie atom, in its final form
  // already, needs no flush.
  f->clearLogs();
  {
    // The inner block ends the writer's life before the log is checked, so a write or flush made
    // by its destructor would be counted too.
    QtAtomIO io(root->getFp());
    ASSERT_TRUE(io.writeTree(root.get()));
  }
  EXPECT_TRUE(f->writeLog().empty());
  EXPECT_EQ(0, f->flushes);
  auto const* moov = QtAtomIO::findMovieAtom(*root);
  ASSERT_TRUE(moov);
  EXPECT_TRUE(moov->hasFinalForm());
  // Only the movie header dirty: one write from it to the end of the header
  // of the table kept in the file; nothing before it.
  auto const* mvhd = QtAtomIO::findMovieHeader(*root);
  mvhd->setTime(5000000000000ll);
  BaseQtAtom const* stsz = root->findAtom("moov.trak.mdia.minf.stbl.stsz");
  ASSERT_TRUE(isA<QtAtomSampleSize>(stsz));
  f->clearLogs();
  {
    QtAtomIO io(root->getFp());
    ASSERT_TRUE(io.writeTree(root.get()));
  }
  auto writes = f->writeLog();
  ASSERT_EQ(1u, writes.size());
  EXPECT_EQ(mvhd->getFileOffset(), writes[0].first);
  // A log entry is an offset and a length, so their sum is the end of the write. The clean atoms
  // between the movie header and the table are written along with it, but the table's body is not
  // in memory and ends the run.
  EXPECT_EQ(stsz->getFileOffset() + QtAtomSampleSize::headerBytes, writes[0].first + writes[0].second);
  std::string now = f->contents();
  EXPECT_EQ(bytes.size(), now.size());
  EXPECT_EQ(bytes.substr(0, mvhd->getFileOffset() + 12), now.substr(0, mvhd->getFileOffset() + 12));
  // Only bytes 12 to 19 of the movie header, its two times, may differ. The comparison runs to the
  // end of the file, so it also covers the table body and the atoms behind it.
  EXPECT_EQ(bytes.substr(mvhd->getFileOffset() + 20), now.substr(mvhd->getFileOffset() + 20));
  EXPECT_FALSE(root->checkForDirty());
  // Every atom dirty: the file is rewritten byte for byte.
  auto root2 = readBytes(bytes, &f);
  root2->depthFirst(BaseQtAtom::MethodCall(&BaseQtAtom::dirty));
  {
    QtAtomIO io(root2->getFp());
    ASSERT_TRUE(io.writeTree(root2.get()));
  }
  EXPECT_EQ(bytes, f->contents());
}

// The file is first 144 bytes: ftyp 20, moov 16, free 108. Dropping the last atom must leave 36,
// and a new atom of 1000 bytes must then bring it to 1036.
TEST(QtAtomWrite, TheFileTakesTheTreesLength) {
  std::string bytes = ftyp() + atom("moov", atom("free", "")) + atom("free", std::string(100, 'f'));
  // A tree that lost its last atom truncates the file.
  FlushingMemFile* f = nullptr;
  auto root = readBytes(bytes, &f);
  ASSERT_TRUE(root);
  BaseQtAtom const* last = root->getLastChild();
  last->removeSelf(false);
  // removeSelf(false) takes the atom out of the tree but leaves it alive, so it has to be deleted
  // here.
  delete last;
  {
    QtAtomIO io(root->getFp());
    ASSERT_TRUE(io.writeTree(root.get()));
  }
  EXPECT_EQ(bytes.substr(0, 36), f->contents());
  // An atom whose body lies beyond the end grows the file to it.
  auto* skip = new QtAtomSkip(root.get());
  // The size includes the header. No body is supplied, so the writer has to lengthen the file
  // itself; otherwise it would end at 44, right after the skip header.
  skip->setSize(1000);
  {
    QtAtomIO io(root->getFp());
    ASSERT_TRUE(io.writeTree(root.get()));
  }
  EXPECT_EQ(1036u, f->contents().size());
  EXPECT_EQ(atom("skip", "", 1000), f->contents().substr(36, 8));
}

TEST(QtAtomWrite, FailuresStopTheWrite) {
  // An atom whose bytes no longer fill its size would shift its neighbours.
  {
    FlushingMemFile* f = nullptr;
    auto root = readBytes(ftyp() + atom("moov", atom("abcd", "12345678") + atom("free", "")), &f);
    ASSERT_TRUE(root);
    BaseQtAtom const* a = root->findAtom("moov.abcd");
    // The atom starts at 28, so a size of 40 promises an end at 68, but header and body together
    // still give 16 bytes and end at 44. The free atom behind it would land in the wrong place, so
    // the write must stop before anything reaches the file.
    a->setSize(40);
    vxtest::LogCapture log;
    QtAtomIO io(root->getFp());
    EXPECT_FALSE(io.writeTree(root.get()));
    EXPECT_TRUE(log.has("mem.mov:Root.moov.abcd end moved 68-->44")) << log.text();
    EXPECT_TRUE(f->writeLog().empty());
  }
  // A short write.
  {
    FlushingMemFile* f = nullptr;
    auto root = readBytes(movie(), &f);
    ASSERT_TRUE(root);
    // Something has to be due for writing, because a clean tree makes no write that could fail.
    QtAtomIO::findMovieHeader(*root)->write();
    f->failWritesFrom = 0;
    vxtest::LogCapture log;
    QtAtomIO io(root->getFp());
    EXPECT_FALSE(io.writeTree(root.get()));
  }
  // Nothing without a file.
  QtAtomIO none{AutoRefPtr<BasicFileIO>()};
  EXPECT_EQ(nullptr, none.readTree());
  QtAtomRoot root(AutoRefPtr<BasicFileIO>(), 0);
  EXPECT_FALSE(none.writeTree(&root));
}

TEST(QtAtomWrite, ShowTreeListsEveryAtom) {
  auto root = readBytes(movie());
  ASSERT_TRUE(root);
  // Leaves file offsets out of the listing, so the expected lines hold only sizes and fields.
  vxtest::DebugValue noOffsets(quicktimeDbg, 1u << qtDbgNoFileOffsets);
  vxtest::LogCapture log;
  QtAtomIO::showTree(root.get());
  std::string text = log.bare();
  EXPECT_TRUE(vxtest::contains(text, "  ftyp: 20b,major_brand=qt  ,minor_version=0x200,compatible_brands={qt  }\n"));
  EXPECT_TRUE(vxtest::contains(text, "  mdat: 3008b\n"));
  // The indent is two blanks plus two per level: stsz lies five containers deep and gets 12. The
  // same rule gives ftyp 2 and the text atom under udta 6.
  EXPECT_TRUE(vxtest::contains(text, "            stsz: 3008b,")) << text;
  // The 0xA9 byte of the name is shown as '@', which keeps the listing printable.
  EXPECT_TRUE(vxtest::contains(text, "      @nam: 17b,ssz=5,enc=0\n        hello\n")) << text;
  // The root is only the holder of the top-level atoms and must not appear as a line of its own.
  EXPECT_FALSE(vxtest::contains(text, "Root"));
}
