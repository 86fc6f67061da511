// Movies made by ffmpeg read into trees whose atoms sit where python3's
// struct walk of the same file finds them; rewritten whole they come out
// byte for byte; mutated, they are refused or read without harm.
#include <gtest/gtest.h>

#include <random>

#include "qtatoms_testutil.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtatoms/qtidname.h"
#include "vxtest.h"

using namespace qttest;

namespace qtatomffmpeg_test_detail {

// The FourCCs of every atom of the tree, joined.
std::string fourccs(BaseQtAtom const* top) {
  std::string all;
  // Each line of the description starts with the depth and the name; the rest of the line is not
  // read.
  for (std::string const& line : vxtest::linesOf(describe(top))) {
    std::istringstream in(line);
    std::string depth, name;
    in >> depth >> name;
    all += name + " ";
  }
  return all;
}

// The movie with the bodies of its top-level media data atoms cut to 16
// bytes: the same atoms to interpret, far fewer bytes to copy.
std::string withoutMedia(std::string const& bytes, BaseQtAtom const* root) {
  std::string out;
  // Siblings are visited in file order, so the joined parts keep the order of the atoms. Offsets
  // and sizes come from the tree, which must have been read from these same bytes.
  for (BaseQtAtom const* a = root->getChild(); a; a = a->getSibling()) {
    std::string part = bytes.substr(a->getFileOffset(), a->getSize());
    // Only an atom with the plain 8-byte header is cut, since the replacement writes a 32-bit
    // size. The new size 24 is 8 bytes of header and 16 of body, and the test for more than 24
    // keeps a small atom from being padded with a false size.
    if (a->getId() == qtFourCC("mdat") && a->getHeaderSize() == 8 && a->getSize() > 24)
      part = be(24, 4) + "mdat" + part.substr(8, 16);
    out += part;
  }
  return out;
}

}  // namespace qtatomffmpeg_test_detail

using qtatomffmpeg_test_detail::fourccs;
using qtatomffmpeg_test_detail::withoutMedia;

TEST(QtAtomFfmpeg, TreesMatchAStructWalkOfTheFile) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  for (FixtureRecipe const& recipe : fixtureRecipes()) {
    SCOPED_TRACE(recipe.name);
    std::string path = Fixtures::get().make(recipe.name, recipe.args);
    ASSERT_FALSE(path.empty());
    // The capture starts before the read, so that anything the reader logs about a valid file
    // fails the check below.
    vxtest::LogCapture log;
    auto root = readTree(diskFile(path));
    ASSERT_TRUE(root);
    std::string walk = structWalk(path);
    ASSERT_FALSE(walk.empty());
    EXPECT_EQ(walk, describe(root.get()));
    EXPECT_EQ("", log.text()) << "the reader talks on a valid file";
    // Reading alone must not mark an atom as changed, or a later write would touch the file for
    // nothing.
    EXPECT_FALSE(root->checkForDirty());
    EXPECT_TRUE(QtAtomIO::findMovieAtom(*root));
    EXPECT_TRUE(QtAtomIO::findMovieHeader(*root));
    BaseQtAtom const* trak = QtAtomIO::findTrackAtom(*root, 0);
    ASSERT_TRUE(trak);
    EXPECT_TRUE(QtAtomIO::findTrackHeader(*trak));
    BaseQtAtom const* mdia = QtAtomIO::findMedia(*trak);
    ASSERT_TRUE(mdia);
    // This call goes the other way, from the media atom up to the track that holds it, and must
    // end at the same object.
    EXPECT_EQ(trak, QtAtomIO::findTrackAtom(*mdia));
    auto const* mdhd = QtAtomIO::findMediaHeader(*mdia);
    ASSERT_TRUE(mdhd);
    EXPECT_GT(mdhd->getTimeScale(), 0u);
    EXPECT_TRUE(QtAtomIO::findHandler(*mdia));
  }
}

TEST(QtAtomFfmpeg, TheAtomsOfEachKindOfMovie) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Row {
    char const* name;
    unsigned tracks;
    char const* has;          // FourCCs every one of which the tree holds
    char const* firstHandler; // the first track's handler subtype
  } const rows[] = {
      {"xd5c.mov", 3, "ftyp wide mdat moov mvhd trak tkhd tref mdia mdhd hdlr minf vmhd smhd gmhd gmin tmcd tcmi stsd "
                      "stts stss stps ctts",
       "vide"},
      {"avc.mp4", 2, "ftyp free mdat moov mvhd trak tkhd mdhd hdlr vmhd smhd stsd ctts", "vide"},
      {"avc.mov", 2, "ftyp wide mdat moov mvhd trak tkhd mdhd hdlr vmhd smhd", "vide"},
      {"dv.mov", 2, "ftyp wide mdat moov mvhd trak", "vide"},
      {"twos.mov", 1, "ftyp mdat moov smhd", "soun"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    // The recipe is looked up by file name, so a row's name has to match one in the recipe list;
    // otherwise the arguments stay empty.
    std::string args;
    for (FixtureRecipe const& s : fixtureRecipes())
      if (std::string(s.name) == r.name) args = s.args;
    std::string path = Fixtures::get().make(r.name, args);
    ASSERT_FALSE(path.empty());
    auto root = readTree(diskFile(path));
    ASSERT_TRUE(root);
    EXPECT_EQ(r.tracks, root->countAtom("moov.trak"));
    // The leading space lets the first atom match too, as the search is for the FourCC with a
    // space on both sides.
    std::string all = " " + fourccs(root.get());
    std::istringstream want(r.has);
    for (std::string id; want >> id;) EXPECT_TRUE(vxtest::contains(all, " " + id + " ")) << id << " in" << all;
    auto const* hdlr = QtAtomIO::findHandler(*QtAtomIO::findMedia(*QtAtomIO::findTrackAtom(*root, 0)));
    ASSERT_TRUE(hdlr);
    EXPECT_STREQ(r.firstHandler, QtIdName(hdlr->getSubtype()).render());
  }
}

TEST(QtAtomFfmpeg, RewritesAreByteForByteAndOnlyWhereDirty) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  for (FixtureRecipe const& recipe : fixtureRecipes()) {
    SCOPED_TRACE(recipe.name);
    std::string path = Fixtures::get().make(recipe.name, recipe.args);
    ASSERT_FALSE(path.empty());
    std::string original = vxtest::readFile(path);
    // Every atom dirty: the same bytes.
    {
      FlushingMemFile* f = nullptr;
      auto root = readBytes(original, &f);
      ASSERT_TRUE(root);
      // Marking the whole tree makes the writer encode each atom from its decoded fields, so a
      // field lost in decoding would show up as a different byte.
      root->depthFirst(BaseQtAtom::MethodCall(&BaseQtAtom::dirty));
      QtAtomIO io(root->getFp());
      ASSERT_TRUE(io.writeTree(root.get()));
      // The strings are compared inside EXPECT_TRUE so that a failure does not print two whole
      // movies.
      EXPECT_TRUE(f->contents() == original) << "rewrite differs";
      // A successful write also has to clear the marks it acted on.
      EXPECT_FALSE(root->checkForDirty());
    }
    // Only the movie header: nothing before it is written, and it is the
    // first byte written.
    {
      FlushingMemFile* f = nullptr;
      auto root = readBytes(original, &f);
      ASSERT_TRUE(root);
      auto const* mvhd = QtAtomIO::findMovieHeader(*root);
      ASSERT_TRUE(mvhd);
      mvhd->write();
      // The log is emptied after the header is marked and before the tree is written, so it holds
      // the writes of writeTree alone.
      f->clearLogs();
      QtAtomIO io(root->getFp());
      ASSERT_TRUE(io.writeTree(root.get()));
      auto writes = f->writeLog();
      ASSERT_FALSE(writes.empty());
      // The order of the writes is not assumed: the smallest offset of the whole log is searched
      // for, and it must be the movie header's own.
      unsigned long long lowest = writes[0].first;
      for (auto const& w : writes) lowest = std::min<unsigned long long>(lowest, w.first);
      EXPECT_EQ(mvhd->getFileOffset(), lowest);
      EXPECT_TRUE(f->contents() == original);
    }
  }
}

TEST(QtAtomFfmpeg, DiskFilesAreRewrittenInPlace) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // The arguments are taken by position, so the third recipe has to stay the one that makes
  // avc.mov.
  std::string path = Fixtures::get().make("avc.mov", fixtureRecipes()[2].args);
  ASSERT_FALSE(path.empty());
  vxtest::TempDir dir;
  // The fixture may be used by other tests and is the reference for cmp below, so only a copy is
  // written to.
  std::string copy = dir / "copy.mov";
  vxtest::writeFile(copy, vxtest::readFile(path));
  {
    auto root = readTree(diskFile(copy, BasicIOTypes::rw));
    ASSERT_TRUE(root);
    root->depthFirst(BaseQtAtom::MethodCall(&BaseQtAtom::dirty));
    QtAtomIO io(root->getFp());
    ASSERT_TRUE(io.writeTree(root.get()));
  }
  // cmp prints nothing for equal files, and its error output is joined in, so a missing file fails
  // the check as well.
  EXPECT_EQ("", vxtest::run("cmp '" + path + "' '" + copy + "' 2>&1"));
  // The header's times changed: ffprobe still reads the movie.
  {
    auto root = readTree(diskFile(copy, BasicIOTypes::rw));
    ASSERT_TRUE(root);
    // Times are set in microseconds. 1700000000 seconds after 1970 falls on 2023-11-14 in UTC, the
    // date ffprobe is asked for below.
    QtAtomIO::findMovieHeader(*root)->setTime(1700000000ll * 1000000);
    QtAtomIO io(root->getFp());
    ASSERT_TRUE(io.writeTree(root.get()));
  }
  // The order of the redirections matters: errors go to the captured output first, then the normal
  // output is dropped. An empty result therefore means that ffprobe reported no error.
  EXPECT_EQ("", vxtest::run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + copy +
                            "' 2>&1 >/dev/null"));
  EXPECT_TRUE(vxtest::contains(vxtest::run("ffprobe -v error -show_entries format_tags=creation_time -of csv=p=0 '" +
                                           copy + "'"),
                               "2023-11-14"));
}

TEST(QtAtomFfmpeg, MutatedMoviesAreRefusedOrReadWithoutHarm) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // The fixed seed repeats the same mutations on each run of a build, so a failure can be
  // reproduced. The movies share one generator, so an added or removed draw changes all later
  // rounds.
  std::mt19937 rng(20261215);
  unsigned const rounds = 100;
  for (char const* name : {"xd5c.mov", "avc.mp4", "dv.mov"}) {
    SCOPED_TRACE(name);
    std::string args;
    for (FixtureRecipe const& s : fixtureRecipes())
      if (std::string(s.name) == name) args = s.args;
    std::string whole = vxtest::readFile(Fixtures::get().make(name, args));
    ASSERT_FALSE(whole.empty());
    auto wholeTree = readBytes(whole);
    ASSERT_TRUE(wholeTree);
    std::string original = withoutMedia(whole, wholeTree.get());
    // The shortened bytes are read again because the movie atom moves forward when a media data
    // atom before it shrinks; its offset in the first tree would be wrong.
    auto clean = readBytes(original);
    ASSERT_TRUE(clean);
    ASSERT_TRUE(QtAtomIO::findMovieAtom(*clean));
    // The headers are what the reader interprets: aim at the movie atom and
    // the first kilobyte.
    unsigned long long moov = QtAtomIO::findMovieAtom(*clean)->getFileOffset();
    // Damaged files make the reader log messages; they are caught here to keep them out of the
    // test's output and are not checked.
    vxtest::LogCapture quiet;
    vxtest::TempDir dir;
    std::string const mutated = dir / "mutated.mov";
    for (unsigned round = 0; round < rounds; ++round) {
      std::string bytes = original;
      unsigned edits = 1 + rng() % 8;
      for (unsigned e = 0; e < edits; ++e) {
        size_t at = rng() % 2 ? moov + rng() % (bytes.size() - moov) : rng() % std::min<size_t>(1024, bytes.size());
        if (at >= bytes.size()) continue;
        switch (rng() % 5) {
          case 0: bytes[at] = static_cast<char>(rng()); break;
          // Flipping one bit changes the byte for certain, while the random byte above may equal
          // the old one.
          case 1: bytes[at] ^= static_cast<char>(1u << (rng() % 8)); break;
          case 2: {  // a size field made large, small or 1
            // In a size field 0 means up to the end of the file and 1 announces a 64-bit size; 7
            // and 15 are one byte short of the plain and the long header. The draw below must
            // match the nine entries.
            static unsigned long long const sizes[] = {0, 1, 7, 8, 15, 16, 0xFFFFFFFF, 0x7FFFFFFF, 1u << 20};
            std::string v = be(sizes[rng() % 9], 4);
            // Near the end only the bytes that fit are replaced, so this edit does not change the
            // file's length: two bytes before the end, just the first two of the value are
            // written.
            bytes.replace(at, std::min<size_t>(4, bytes.size() - at), v.substr(0, std::min<size_t>(4, bytes.size() - at)));
            break;
          }
          case 3: bytes.resize(at); break;
          // Inserting 1 to 16 bytes shifts what follows, so the sizes of the atoms around that
          // place no longer agree with their content.
          default: bytes.insert(at, std::string(1 + rng() % 16, static_cast<char>(rng()))); break;
        }
      }
      // On disk: a tree that claims more than the file holds is written
      // back far past its end, which a file on disk keeps as a hole.
      vxtest::writeFile(mutated, bytes);
      // The file is opened for writing as well, because the tree is written back through the same
      // object after the read.
      AutoRefPtr<BasicFileIO> fp = diskFile(mutated, BasicIOTypes::rw);
      QtAtomIO io(fp);
      std::unique_ptr<QtAtomRoot> root(io.readTree());
      // This stands before the null check so that it covers refused files too: a false size must
      // not make the buffer grow past one mebibyte.
      EXPECT_LE(io.buffer().bufferSize(), 0x100000u);
      if (!root) continue;
      // Whatever was read can be described, shown and written back.
      describe(root.get());
      root->recalcOffset(QtTreeSize(false, 0, 0));
      // Showing the tree is done in 7 of the 100 rounds, from round 0 to round 96.
      if (round % 16 == 0) QtAtomIO::showTree(root.get());
      root->depthFirst(BaseQtAtom::MethodCall(&BaseQtAtom::dirty));
      QtAtomIO out(fp);
      // The writer may refuse a damaged tree, so a false result is no failure; the buffer limit is
      // checked only after a successful write.
      if (out.writeTree(root.get())) {
        EXPECT_LE(out.buffer().bufferSize(), 0x100000u);
      }
    }
  }
}
