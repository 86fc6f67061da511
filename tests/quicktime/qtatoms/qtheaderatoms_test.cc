// The fixed-layout atoms: defaults, setters that mark only on change, the
// variable parts as read and written, and their text.
#include <gtest/gtest.h>

#include "qtatoms_testutil.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtatoms/qtidname.h"
#include "vxtest.h"

using namespace qttest;

// Sizes are checked in three ways that must agree: the size an atom reports, the sum of its fixed
// and variable parts, and the number of bytes it encodes. An atom whose parts disagree would shift
// whatever follows it in a file.
TEST(QtHeaderAtoms, NewAtomsCarryTheirDefaults) {
  QtAtomRoot root(AutoRefPtr<BasicFileIO>(), 0);
  auto* moov = new QtAtomHeader(qtFourCC("moov"), &root);
  struct Row {
    BaseQtAtom const* atom;
    unsigned size;
  };
  // A time scale of 0 asks for the default of 600, while another value such as 2997 is taken as
  // given.
  auto* mvhd = new QtAtomMvhd(moov, 0);
  auto* mvhd2997 = new QtAtomMvhd(nullptr, 2997);
  auto* trak = new QtAtomHeader(qtFourCC("trak"), moov);
  // This header hangs below "moov" because handing out track IDs needs a movie header that can be
  // found from it.
  auto* tkhd = new QtAtomTrakHdr(trak);
  auto* mdhd = new QtAtomMediaHdr(nullptr);
  auto* vmhd = new QtAtomVideoInf(nullptr);
  auto* smhd = new QtAtomSoundInf(nullptr);
  auto* gmin = new QtAtomBaseInf(nullptr);
  auto* tcmi = new QtAtomTimecodeInf(nullptr);
  auto* hmhd = new QtAtomHintMediaHdr(nullptr);
  auto* ftyp = new QtAtomFileType(nullptr);
  auto* iods = new QtAtomObjectDesc(nullptr);
  auto* sean = new QtAtomSean(nullptr);
  auto* clef = new QtAtomApertDimensions(qtFourCC("clef"), nullptr);
  // The variable parts are at their smallest here: "ftyp" has 16 bytes without compatible brands,
  // and "tcmi" has 8 + 24 fixed bytes plus one count byte for an empty font name, 33 in all.
  Row const rows[] = {{mvhd, 108}, {tkhd, 92}, {mdhd, 32}, {vmhd, 20}, {smhd, 16}, {gmin, 24}, {tcmi, 33},
                      {hmhd, 28},  {ftyp, 16}, {iods, 13}, {sean, 20}, {clef, 20}};
  for (Row const& r : rows) {
    SCOPED_TRACE(QtIdName(r.atom->getId()).render());
    EXPECT_EQ(r.size, r.atom->getSize());
    EXPECT_EQ(r.size, r.atom->getFixedSize() + r.atom->getVariableSize());
    EXPECT_EQ(r.size, encoded(*r.atom).size());
  }
  EXPECT_EQ(600u, mvhd->getTimeScale());
  EXPECT_EQ(2997u, mvhd2997->getTimeScale());
  EXPECT_EQ(1u, mvhd->getNextTrackId());
  // The value 15 sets the four low bits: enabled 1, in movie 2, in preview 4 and in poster 8.
  EXPECT_EQ(15u, tkhd->getFlags());
  EXPECT_EQ(0u, tkhd->getVolume());
  EXPECT_EQ(1u, mdhd->getTimeScale());
  // After the 8-byte header come version 0 with flags 1, a graphics mode of 64 and three colour
  // values of 0x8000: 8 + 4 + 2 + 6 = 20 bytes.
  EXPECT_EQ(be(20, 4) + "vmhd" + be(1, 4) + be(64, 2) + be(0x8000, 2) + be(0x8000, 2) + be(0x8000, 2),
            encoded(*vmhd));
  // Positions count from the start of the atom, header included: 8 + 5 * 4 = 28. These three
  // values are all 1.0 in different fixed-point forms: 0x00010000 with 16 fraction bits, 0x0100
  // with 8 and 0x40000000 with 30.
  EXPECT_EQ(be(0x00010000, 4), encoded(*mvhd).substr(28, 4));   // preferred rate
  EXPECT_EQ(be(0x0100, 2), encoded(*mvhd).substr(32, 2));       // preferred volume
  EXPECT_EQ(be(0x40000000, 4), encoded(*mvhd).substr(76, 4));   // last matrix entry
  EXPECT_EQ(be(1, 4), encoded(*mvhd).substr(104, 4));           // next track ID
  EXPECT_EQ(be(12, 2), encoded(*tcmi).substr(16, 2));           // text size
  // Bytes 30 and 31 are the last of the fixed part; the count byte of the font name follows at 32.
  EXPECT_EQ(be(255, 2), encoded(*tcmi).substr(30, 2));
  EXPECT_EQ(be(1, 4) + be(2, 4) + be(0, 4), encoded(*sean).substr(8));
  // Track IDs come from the movie header above.
  EXPECT_EQ(1u, tkhd->allocTrackId());
  // A second track under the same "moov" draws from the same counter, so the IDs differ: 1 and 2
  // are given out and the movie header is left at 3.
  auto* tkhd2 = new QtAtomTrakHdr(new QtAtomHeader(qtFourCC("trak"), moov));
  EXPECT_EQ(2u, tkhd2->allocTrackId());
  EXPECT_EQ(3u, mvhd->getNextTrackId());
  // With no movie header above there is no counter to draw from, and the answer is 0, which is not
  // a valid track ID.
  EXPECT_EQ(0u, QtAtomTrakHdr(nullptr).allocTrackId());
  // These atoms were made without a parent, so the test must delete them. The others belong to the
  // tree and are freed with the root; deleting them here would free them twice.
  for (BaseQtAtom* a : std::initializer_list<BaseQtAtom*>{mvhd2997, mdhd, vmhd, smhd, gmin, tcmi, hmhd, ftyp, iods,
                                                           sean, clef})
    delete a;
}

TEST(QtHeaderAtoms, SettersMarkOnlyRealChanges) {
  auto root = readBytes(atom("moov", atom("mvhd", std::string(100, '\0')) +
                                         atom("trak", atom("tkhd", std::string(84, '\0')) +
                                                          atom("mdia", atom("mdhd", std::string(24, '\0'))))));
  ASSERT_TRUE(root);
  auto const* mvhd = QtAtomIO::findMovieHeader(*root);
  BaseQtAtom const* trak = QtAtomIO::findTrackAtom(*root, 0);
  auto const* tkhd = QtAtomIO::findTrackHeader(*trak);
  auto const* mdhd = QtAtomIO::findMediaHeader(*QtAtomIO::findMedia(*trak));
  ASSERT_TRUE(mvhd && tkhd && mdhd);
  // Stored time scales of 0, which callers divide by, answer 1.
  EXPECT_EQ(0u, mvhd->getTimeScale());
  // The lookup through the tree replaces a stored 0 by 1, but the header's own getter shows the 0
  // as stored. Use the former for arithmetic and the latter to see what the file says.
  EXPECT_EQ(1u, tkhd->getMovieTimeScale());
  EXPECT_EQ(0u, mdhd->getTimeScale());
  EXPECT_EQ(1u, mdhd->getMediaTimeScale());
  EXPECT_EQ(1u, tkhd->getMediaTimeScale());
  // The rows run in order on the same atoms, and their order matters: "same media duration" is no
  // change only because the row before has stored 500. Times are microseconds since 1970, while
  // the file counts seconds since 1904, 2,082,844,800 seconds earlier; the "same time" row
  // therefore passes the negative value that corresponds to the stored 0.
  struct Row {
    char const* name;
    std::function<void()> change;
    BaseQtAtom const* atom;
    bool dirty;
  } const rows[] = {
      {"media duration only", [&] { mdhd->set(500, 0); }, mdhd, true},
      {"same media duration", [&] { mdhd->set(500, 0); }, mdhd, false},
      {"media time scale", [&] { mdhd->set(500, 25); }, mdhd, true},
      {"movie duration only", [&] { mvhd->set(900, 0, 0); }, mvhd, true},
      {"same movie duration", [&] { mvhd->set(900, 0, 0); }, mvhd, false},
      {"movie selection", [&] { mvhd->set(900, 1, 2); }, mvhd, true},
      {"same time", [&] { mvhd->setTime(0 - 2082844800ll * 1000000); }, mvhd, false},
      {"new time", [&] { mvhd->setTime(1000000); }, mvhd, true},
      {"same size", [&] { tkhd->setSize(0, 0, 0); }, tkhd, false},
      {"size", [&] { tkhd->setSize(1920, 1080, 0); }, tkhd, true},
      {"same duration", [&] { tkhd->setDuration(0); }, tkhd, false},
      {"duration", [&] { tkhd->setDuration(7); }, tkhd, true},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    // Clearing the flag first makes the result speak for this row alone, since a mark left by an
    // earlier setter would hide a missing or a wrong one.
    r.atom->clearDirty();
    r.change();
    EXPECT_EQ(r.dirty, r.atom->isDirty());
  }
  // The scale was set with a duration of 500 that had not changed, so a new scale alone is enough
  // to mark the atom.
  EXPECT_EQ(25u, mdhd->getTimeScale());
  EXPECT_EQ(500u, mdhd->getDuration());
  EXPECT_EQ(900u, mvhd->getDuration());
  // One call sets both the creation and the modification time; 1,000,000 is one second after the
  // start of 1970.
  EXPECT_EQ(1000000, mvhd->getCreateTime());
  EXPECT_EQ(1000000, mvhd->getModTime());
  std::string t = encoded(*tkhd);
  // Width and height are the last eight bytes of the 92 and have 16 fraction bits: 1920 is 0x780
  // and becomes 0x07800000, 1080 is 0x438 and becomes 0x04380000.
  EXPECT_EQ(be(0x07800000, 4) + be(0x04380000, 4), t.substr(84, 8));
}

TEST(QtHeaderAtoms, VariablePartsAsReadAndWritten) {
  struct Row {
    char const* name;
    std::string bytes;
    std::function<void(BaseQtAtom const*)> check;
    std::string rewritten;  // "" when the atom comes back as it was read
  } const rows[] = {
      {"tkhd fraction width", atom("tkhd", std::string(76, '\0') + be(0x02D08000, 4) + be(0x01E00000, 4)),
       [](BaseQtAtom const* a) { EXPECT_EQ(720u, dynamic_cast<QtAtomTrakHdr const*>(a)->getWidth()); },
       atom("tkhd", std::string(76, '\0') + be(0x02D00000, 4) + be(0x01E00000, 4))},
      {"hdlr counted name", atom("hdlr", std::string(24, '\0') + "\x05Video"),
       [](BaseQtAtom const* a) { EXPECT_STREQ("Video", dynamic_cast<QtAtomHandler const*>(a)->getName()); }, ""},
      {"hdlr C name", atom("hdlr", std::string(24, '\0') + std::string("ab\0", 3)),
       [](BaseQtAtom const* a) { EXPECT_STREQ("ab", dynamic_cast<QtAtomHandler const*>(a)->getName()); }, ""},
      {"hdlr no name", atom("hdlr", std::string(24, '\0')),
       [](BaseQtAtom const* a) { EXPECT_EQ(nullptr, dynamic_cast<QtAtomHandler const*>(a)->getName()); }, ""},
      {"ftyp of 16 bytes", atom("ftyp", "qt  " + be(0, 4)),
       [](BaseQtAtom const* a) { EXPECT_EQ(0u, dynamic_cast<QtAtomFileType const*>(a)->getBrands().size()); }, ""},
      {"ftyp of 24 bytes", atom("ftyp", "isom" + be(0x200, 4) + "isomiso2"),
       [](BaseQtAtom const* a) {
         auto const* f = dynamic_cast<QtAtomFileType const*>(a);
         // Brands fill what is left after 16 bytes: (24 - 16) / 4 = 2. The row below has 6 bytes
         // left, which gives one brand; the two odd bytes are not counted but are still written
         // back.
         ASSERT_EQ(2u, f->getBrands().size());
         EXPECT_EQ(qtFourCC("iso2"), f->getBrands()[1]);
         EXPECT_EQ(qtFourCC("isom"), f->getMajorBrand());
       },
       ""},
      {"ftyp with a partial brand", atom("ftyp", "isom" + be(0, 4) + "isomis"),
       [](BaseQtAtom const* a) { EXPECT_EQ(1u, dynamic_cast<QtAtomFileType const*>(a)->getBrands().size()); }, ""},
      {"iods of 13 bytes", atom("iods", be(0, 4) + "\x10"),
       [](BaseQtAtom const* a) { EXPECT_EQ(0u, dynamic_cast<QtAtomObjectDesc const*>(a)->getBody().getSize()); },
       ""},
      {"iods with a body", atom("iods", be(0, 4) + "\x10" + std::string("\x07\x00\x4f\xff", 4)),
       [](BaseQtAtom const* a) {
         auto const* d = dynamic_cast<QtAtomObjectDesc const*>(a);
         EXPECT_EQ(0x10, d->getTag());
         // The body is what follows the 13 bytes of header, version and tag: 17 - 13 = 4. It
         // contains a zero byte, so the row gives the string's length explicitly.
         EXPECT_EQ(4u, d->getBody().getSize());
       },
       ""},
      {"enof zero denominator", atom("enof", be(0, 4) + be(0x07800000, 4) + be(0x04380000, 4)),
       [](BaseQtAtom const* a) {
         // The stored pair is 0x0780 over 0, which is read as 1920/1. A denominator of 0 would
         // make the fraction unusable in a division.
         EXPECT_EQ(QtFraction(1920, 1), dynamic_cast<QtAtomApertDimensions const*>(a)->getWidth());
       },
       atom("enof", be(0, 4) + be(0x07800001, 4) + be(0x04380001, 4))},
      {"tcmi with a font name", atom("tcmi", std::string(24, '\0') + "\x06Lucida"),
       [](BaseQtAtom const* a) { EXPECT_STREQ("Lucida", dynamic_cast<QtAtomTimecodeInf const*>(a)->getFontName()); },
       ""},
      {"tcmi without a font name", atom("tcmi", std::string(24, '\0')),
       [](BaseQtAtom const* a) { EXPECT_STREQ("", dynamic_cast<QtAtomTimecodeInf const*>(a)->getFontName()); }, ""},
      {"smhd with more bytes", atom("smhd", be(0, 4) + be(0x100, 2) + be(0, 2) + "xyz"), nullptr, ""},
      {"mdhd version 2 is kept as read", atom("mdhd", be(2u << 24, 4) + std::string(20, 'q')),
       [](BaseQtAtom const* a) { EXPECT_EQ(nullptr, dynamic_cast<QtAtomMediaHdr const*>(a)); }, ""},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    auto root = readBytes(r.bytes);
    ASSERT_TRUE(root);
    BaseQtAtom const* a = root->getChild();
    ASSERT_TRUE(a);
    EXPECT_EQ(r.bytes.size(), a->getSize());
    // The "smhd" row has no check of its own, and calling an empty std::function would throw.
    if (r.check) r.check(a);
    EXPECT_EQ(a->getSize(), a->getFixedSize() + a->getVariableSize());
    // This comparison is what proves that unknown data survives: the three extra bytes of "smhd"
    // and the whole body of an "mdhd" of version 2, which is not decoded into the media header
    // class at all.
    EXPECT_EQ(r.rewritten.empty() ? r.bytes : r.rewritten, encoded(*a));
  }
  // A new name replaces the bytes as read.
  auto root = readBytes(atom("hdlr", std::string(24, '\0') + std::string("ab\0", 3)));
  auto const* hdlr = dynamic_cast<QtAtomHandler const*>(root->getChild());
  // The flag is cleared so that the mark seen below can come only from the new name.
  hdlr->clearDirty();
  hdlr->setName("Video");
  EXPECT_TRUE(hdlr->isDirty());
  // The name was read as a C string of three bytes and is now written in the counted form: one
  // count byte and five letters.
  EXPECT_EQ(6u, hdlr->getVariableSize());
  EXPECT_EQ(std::string("\x05Video"), encoded(*hdlr).substr(32));
  hdlr->setName(std::string(300, 'n').c_str());
  // A count byte can say at most 255, so a name of 300 letters is cut: 1 + 255 = 256.
  EXPECT_EQ(256u, hdlr->getVariableSize());
  QtAtomHandler video(nullptr, qtFourCC("mhlr"), qtFourCC("vide"));
  EXPECT_STREQ("Apple Video Media Handler", video.getName());
  // The default name has 25 letters and takes 26 bytes with its count byte.
  EXPECT_EQ(32u + 26u, video.getSize());
  QtAtomHandler other(nullptr, qtFourCC("dhlr"), qtFourCC("url "));
  // For this pair of types there is no default name, which leaves 32 fixed bytes and a count byte
  // of 0.
  EXPECT_EQ(33u, other.getSize());
  EXPECT_EQ(std::string(1, '\0'), encoded(other).substr(32));
}

TEST(QtHeaderAtoms, TheirTexts) {
  auto root = readBytes(
      atom("moov", atom("mvhd", be(0, 4) + be(1, 4) + be(2, 4) + be(600, 4) + be(1200, 4) + std::string(80, '\0')) +
                       atom("trak", atom("tkhd", be(15, 4) + std::string(4, '\0') + std::string(4, '\0') + be(1, 4) +
                                                     std::string(4, '\0') + be(1200, 4) + std::string(52, '\0') +
                                                     be(320u << 16, 4) + be(240u << 16, 4)) +
                                        atom("mdia", atom("hdlr", std::string("\0\0\0\0mhlrvide", 12) + std::string(12, '\0') +
                                                                      "\x05Video")))));
  ASSERT_TRUE(root);
  // Dates and file offsets are switched off, which keeps the expected lines short and lets them be
  // compared as plain text.
  vxtest::DebugValue quiet(quicktimeDbg, (1u << qtDbgNoDates) | (1u << qtDbgNoFileOffsets));
  vxtest::LogCapture log;
  QtAtomIO::showTree(root.get());
  std::string text = log.bare();
  // The duration is shown in units and as time: 1200 units at 600 per second are 2 seconds.
  EXPECT_TRUE(vxtest::contains(text, "    mvhd: 108b,v0,f=0,600hz,len=1200(movie)=00:00:02+0,next trak=0\n")) << text;
  // The track header's text runs over two lines, hence two checks. The flags are in hexadecimal,
  // so f is the 15 stored in the file, and the second line spells out its four bits.
  EXPECT_TRUE(vxtest::contains(text, "      tkhd: 92b,v0,f=f,trak1,layer=0,\n")) << text;
  // The track's duration counts in the movie's time scale, so its 1200 units are also 2 seconds,
  // using the 600 found in the "mvhd".
  EXPECT_TRUE(vxtest::contains(text, "len=00:00:02+0(1200:movie),320x240, enabled,movie,preview,poster\n")) << text;
  // The size is 8 + 24 + 6 = 38, the last 6 being the counted name.
  EXPECT_TRUE(vxtest::contains(text, "        hdlr: 38b,v0,f=0,type=mhlr.vide,Video\n")) << text;
  EXPECT_FALSE(vxtest::contains(text, "cre=")) << text;
}
