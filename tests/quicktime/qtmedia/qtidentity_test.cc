// A movie's identity: UMID prefixes and UMIDs, proxy UMIDs, the maker
// test and media layer version, alias renames, and the switch of a moved
// movie atom to its final identity on disk.
#include <gtest/gtest.h>

#include "foundation/genericid.h"
#include "qtmedia/qtassembly_testutil.h"
#include "qttables/qttables_testutil.h"
#include "quicktime/qtmedia/qtmediaglobals.h"
#include "quicktime/qtatoms/qtatomtypes.h"
#include "quicktime/qtdesc/qtdataref.h"
#include "userdata/userdatavalue.h"

namespace qtidentity_test_detail {

using namespace qtassemblytest;

// A 720 by 576 "dvcp" track whose frames all have the fixed size of 144000 bytes. The vendor goes
// into the video description, and the maker test reads it there: the default passes it, while
// "FFMP" makes the same movie foreign.
Trak videoTrack(unsigned id, char const* vendor = "Vexm") {
  Trak t;
  t.id = id;
  t.descs = videoDesc("dvcp", 720, 576, vendor);
  t.fixedSize = 144000;
  t.edits = {{480, 0}};
  return t;
}

// Big-endian 16-bit mono PCM: one channel of two bytes gives the fixed size of 2, and a tick of 1
// at scale 48000 is one sample. No vendor is given here, so a movie of such tracks alone does not
// pass the maker test.
Trak soundTrack(unsigned id) {
  Trak t;
  t.id = id;
  t.handler = "soun";
  t.mediaScale = 48000;
  t.ticks = 1;
  t.descs = soundDesc("twos", 1, 16, 48000);
  t.fixedSize = 2;
  t.edits = {{480, 0}};
  return t;
}

// The data references of a track: one alias record per entry, each with
// its flags (1: the movie itself).
std::string dinfOf(std::vector<std::pair<std::string, unsigned>> const& refs) {
  // The body of "dref" is a four-byte entry count followed by the entries. Each entry begins with
  // a four-byte word for version and flags, then the alias record. A sample description picks its
  // entry by a number that counts from 1.
  std::string body = be(refs.size(), 4);
  for (auto const& r : refs) body += atom("alis", be(r.second, 4) + r.first);
  return atom("dinf", fullAtom("dref", body));
}

// An alias to a file next to the movie "/media/clips/movie.mov".
std::string aliasTo(char const* file) {
  // The tag 2 entry holds the full path in the colon-separated form, and the tag -1 entry ends the
  // list. The names match the movie's directory, so tests that use this must open their movie
  // under "/media/clips/".
  return aliasRecord(1, 1, file, {{2, std::string("NONAME:clips:") + file}, {-1, ""}});
}

// DV video and DV audio whose media lie in another file.
Trak dvVideoByRef(unsigned id, char const* file) {
  // Flag 0 marks the data as lying outside the movie, so assembly makes the clip by reference.
  // Giving a sound track the same file name is what lets the two pair up as master and slave.
  Trak t = videoTrack(id);
  t.minfExtra = dinfOf({{aliasTo(file), 0}});
  return t;
}

// The "dvca" description replaces the PCM one of the base track. It pairs with a video track when
// both name the same file; with "other.dv" against "essence.dv" it stays a track of its own.
Trak dvSoundByRef(unsigned id, char const* file) {
  Trak t = soundTrack(id);
  t.descs = soundDesc("dvca", 2, 16, 48000);
  t.minfExtra = dinfOf({{aliasTo(file), 0}});
  return t;
}

// Twenty bytes: an eight-byte header, the major brand, a zero version and one compatible brand.
// Put in front of a movie, it is enough to make the maker test answer no, even with our vendor in
// the video description.
std::string ftyp() { return atom("ftyp", "qt  " + be(0, 4) + "qt  "); }

// The material type octet of a UMID text ("0x" and 64 hex digits).
unsigned materialType(char const* umid) {
  // The wanted octet is number 10 counted from 0, so its two digits start at 2 + 2 * 10 = 22 in
  // the text. A null or a text of another length gives 0, which no row expects, so a missing UMID
  // fails the comparison.
  return umid && strlen(umid) == 66 ? static_cast<unsigned>(std::stoul(std::string(umid + 2 + 20, 2), nullptr, 16))
                                    : 0u;
}

// Versions are compared as text so that a failure prints readable numbers; an invalid version
// becomes "empty" and cannot be mistaken for 0.0.0.0.
std::string text(SwVersion const& v) {
  if (v.isNotValid()) return "empty";
  return std::to_string(v.getMajor()) + "." + std::to_string(v.getMinor()) + "." + std::to_string(v.getService()) +
         "." + std::to_string(v.getHotfix());
}

// Returns void because the ASSERT macros need it. A failed ASSERT here leaves this helper and not
// the test that called it.
void storeText(QuicktimeMediaObj& obj, UserDataEnum::KeyKind key, char const* text) {
  OpResult r;
  obj.getMovieUserData().replace(AutoPtr<UserDataValue>(new UserDataString(key, text)), r);
  ASSERT_TRUE(r.success());
}

}  // namespace qtidentity_test_detail

// The octet is checked twice, in the prefix and in the text of a generated UMID, because both must
// follow the same count. Video and sound together give 0x0D, one video 0x05, several videos 0x06,
// sound alone 0x09, and 0x0F when no track counts.
TEST(QtIdentity, UmidPrefixFollowsTheCountedTracks) {
  using namespace qtidentity_test_detail;
  struct Row {
    char const* name;
    std::vector<Trak> traks;
    bool mixed;          // track 0 holds an embedded and a by-reference clip
    unsigned material;
  };
  // Two descriptions with one chunk of ten samples each: chunk 1 uses description 1 and chunk 2
  // uses description 2. The change of description splits the track into two clips, which can then
  // differ in containment.
  Trak twoClips = videoTrack(1);
  twoClips.descs += videoDesc("dvcp", 720, 576);
  twoClips.numDescs = 2;
  twoClips.runs = {{1, 10, 1}, {2, 10, 2}};
  twoClips.chunks = 2;
  // DV video whose first clip lies in "essence.dv" and whose second lies in
  // the movie: a master of mixed containment, itself not counted.
  Trak mixedMaster = twoClips;
  // A sample description starts with 16 bytes: size (4), format (4), reserved (6) and data
  // reference index (2). They are cut off and written anew so that the first description points to
  // reference 1 and the second to reference 2.
  mixedMaster.descs = descEntry("dvcp", videoDesc("dvcp", 720, 576).substr(16), 1) +
                      descEntry("dvcp", videoDesc("dvcp", 720, 576).substr(16), 2);
  // Both entries carry the same alias, and the flags alone tell them apart: 0 sends the first clip
  // to "essence.dv", 1 keeps the second in the movie.
  mixedMaster.minfExtra = dinfOf({{aliasTo("essence.dv"), 0}, {aliasTo("essence.dv"), 1}});
  // The names are more than labels: the loop below expects tracks after the first to be slaves
  // exactly when the name contains "slave". Renaming a row can change what it tests.
  Row const rows[] = {
      {"one video, two sound", {videoTrack(1), soundTrack(2), soundTrack(3)}, false, 0x0D},
      {"two video", {videoTrack(1), videoTrack(2)}, false, 0x06},
      {"one video", {videoTrack(1)}, false, 0x05},
      {"two sound", {soundTrack(1), soundTrack(2)}, false, 0x09},
      {"mixed containment only", {twoClips}, true, 0x0F},
      // DV audio of the video's file pairs with it as its slave: only the
      // video counts.
      {"by reference: DV video, two DV audio slaves",
       {dvVideoByRef(1, "essence.dv"), dvSoundByRef(2, "essence.dv"), dvSoundByRef(3, "essence.dv")}, false, 0x05},
      {"by reference: DV audio of another file",
       {dvVideoByRef(1, "essence.dv"), dvSoundByRef(2, "other.dv"), dvSoundByRef(3, "other.dv")}, false, 0x0D},
      {"by reference: only slave tracks counted",
       {mixedMaster, dvSoundByRef(2, "essence.dv"), dvSoundByRef(3, "essence.dv")}, false, 0x0F},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    auto tree = TreeObj::ofBytes(movieBytes(row.traks), "/media/clips/movie.mov");
    ASSERT_TRUE(tree->assemble());
    // Assembly made both clips embedded, so the second is switched by hand. Track 0 is then of
    // mixed containment and drops out of the count, which leaves nothing to count and gives 0x0F.
    if (row.mixed) tree->clip(0, 1)->setContainer(containmentByRef);
    // Slave tracks are by reference and paired; the others are not slaves.
    for (unsigned t = 0; t < tree->obj().getNumTracks(); ++t) {
      bool const slave = tree->track(t)->isSlave();
      EXPECT_EQ(slave, strstr(row.name, "slave") && t > 0) << "track " << t;
      if (slave) {
        EXPECT_EQ(containmentByRef, tree->track(t)->getContainment());
        // Each slave points straight to the first clip of track 0. Two sound tracks of one file
        // share that master and do not chain to each other.
        EXPECT_EQ(tree->clip(0), tree->clip(t)->getMasterClip());
      }
    }
    unsigned char const* prefix = tree->obj().getUmidPrefix();
    ASSERT_TRUE(prefix);
    EXPECT_EQ(row.material, prefix[10]);
    ASSERT_TRUE(tree->obj().generateUmid().success());
    EXPECT_EQ(row.material, materialType(tree->obj().getUmid())) << tree->obj().getUmid();
  }
}

// Having nothing to make is not a failure: the call succeeds in all three rows, and the UMID
// itself shows the difference.
TEST(QtIdentity, GenerateUmidNeedsTracks) {
  using namespace qtidentity_test_detail;
  struct Row {
    char const* name;
    bool tracks;
    bool suppress;
    bool umid;
  };
  Row const rows[] = {{"tracks", true, false, true}, {"no tracks", false, false, false}, {"suppressed", true, true, false}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    // One bit is set or cleared and the others stay as they were, so a row does not depend on how
    // the bit stood before the test.
    vxtest::DebugValue bit(quicktimeDbg, row.suppress ? quicktimeDbg.get() | 1u << qtDbgSuppressUmid
                                                      : quicktimeDbg.get() & ~(1u << qtDbgSuppressUmid));
    auto tree = TreeObj::ofBytes(movieBytes({videoTrack(1)}));
    // The bytes hold a track in every row, but the object has tracks only after assembly; skipping
    // it gives the row without tracks.
    if (row.tracks) {
      ASSERT_TRUE(tree->assemble());
    }
    // An earlier UMID is stored first so that the null expected in the last two rows proves that
    // the call drops the old text even when it makes no new one.
    storeText(tree->obj(), UserDataEnum::umidKeyKind, "old");
    EXPECT_TRUE(tree->obj().generateUmid().success());
    char const* umid = tree->obj().getUmid();
    EXPECT_EQ(row.umid, umid != nullptr);
    if (umid) {
      EXPECT_TRUE(GenericUmid::createFromString(umid).isValid()) << umid;
    }
  }
}

TEST(QtIdentity, ProxyUmidIsTheSourcesNextInstance) {
  using namespace qtidentity_test_detail;
  auto source = TreeObj::ofBytes(movieBytes({videoTrack(1)}), "src.mov");
  auto proxy = TreeObj::ofBytes(movieBytes({videoTrack(1)}), "proxy.mov");
  ASSERT_TRUE(source->assemble());
  ASSERT_TRUE(proxy->assemble());
  ASSERT_TRUE(proxy->obj().generateUmid().success());
  std::string const own = proxy->obj().getUmid();
  struct Row {
    char const* name;
    char const* sourceUmid;   // null: none
    bool self;
    int code;
    char const* text;
  };
  GenericUmid base(GenericUmidLabel::getUmidPrefix(0), 14);
  // Stepped until the increment is refused, so this holds the last instance number that a UMID can
  // carry and the proxy's own step from it must fail.
  GenericUmid atLimit = base;
  while (atLimit.incrementInstance()) {
  }
  // The rows keep pointers into these two strings, which therefore have to outlive the table.
  std::string const baseText = base.getStringValue(), limitText = atLimit.getStringValue();
  // The accepted row must stay last. It replaces the proxy's UMID, while each refused row expects
  // the one generated before the loop.
  Row const rows[] = {
      {"itself", nullptr, true, 17, "can't use proxy as source"},
      {"source without UMID", nullptr, false, 2, "no source umid"},
      {"source UMID unreadable", "0x12", false, 2, "no source umid"},
      {"instance at its limit", limitText.c_str(), false, 2, "umid instance rollover"},
      {"next instance", baseText.c_str(), false, 0, nullptr},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    // The source is shared by all rows, so its UMID is taken away first; rows with a null UMID
    // depend on this. The result is dropped because there may be nothing to remove.
    source->obj().getMovieUserData().remove(KnownKey(UserDataEnum::umidKeyKind)).discard();
    if (row.sourceUmid) storeText(source->obj(), UserDataEnum::umidKeyKind, row.sourceUmid);
    OpResult r = proxy->obj().setProxyUmid(row.self ? proxy->obj() : source->obj());
    if (row.code) {
      ASSERT_TRUE(r.getNote());
      EXPECT_EQ(OpResult::WarningType, r.getType());
      EXPECT_EQ(row.code, r.getNote()->getCode());
      EXPECT_STREQ(row.text, r.getNote()->getText());
      EXPECT_EQ("QT", vxtest::subsystemOf(r));
      // A refused proxy keeps its own UMID.
      EXPECT_STREQ(own.c_str(), proxy->obj().getUmid());
    } else {
      EXPECT_TRUE(r.success());
      // The expected value is the source's UMID moved on by one instance. Comparing the whole text
      // also shows that the rest comes from the source and nothing of the proxy's own UMID
      // survives.
      GenericUmid expected = base;
      ASSERT_TRUE(expected.incrementInstance());
      EXPECT_STREQ(expected.getStringValue(), proxy->obj().getUmid());
    }
    r.discard();
  }
}

TEST(QtIdentity, MakerAndMediaLayerVersion) {
  using namespace qtidentity_test_detail;
  struct Row {
    char const* name;
    std::string bytes;
    char const* version;      // "mediaLayerVersion" (null: none)
    bool ours;
    SwVersion expected;
  };
  Row const rows[] = {
      {"our vendor", movieBytes({videoTrack(1)}), "5.2.0.1", true, SwVersion(5, 2, 0, 1)},
      {"two numbers", movieBytes({videoTrack(1)}), "5.3", true, SwVersion()},
      {"no version", movieBytes({videoTrack(1)}), nullptr, true, SwVersion()},
      {"ISO file with our vendor", movieBytes({videoTrack(1)}, 600, 0, ftyp()), "5.2.0.1", false, SwVersion()},
      {"other vendor", movieBytes({videoTrack(1, "FFMP")}), "5.2.0.1", false, SwVersion()},
      {"sound only", movieBytes({soundTrack(1)}), "5.2.0.1", false, SwVersion()},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    auto tree = TreeObj::ofBytes(row.bytes);
    ASSERT_TRUE(tree->assemble());
    if (row.version) storeText(tree->obj(), UserDataEnum::mediaLayerVersionKeyKind, row.version);
    EXPECT_EQ(row.ours, tree->obj().isVexmarMovie());
    // Checked before recording is switched on, since from then on the maker test says yes whatever
    // the file holds.
    EXPECT_EQ(text(row.expected), text(tree->obj().getMediaLayerVersion()));
    // While recording, the movie is being made by this library.
    tree->obj().getDesc().setRecording(true);
    EXPECT_TRUE(tree->obj().isVexmarMovie());
  }
  // A movie without a tree is being made here.
  OpResult opened;
  MediaObj* made = QuicktimeMediaObj::openMemWriter(fileTypeMov, opened);
  EXPECT_TRUE(made->isVexmarMovie());
  made->release();
}

TEST(QtIdentity, FfmpegMoviesAreNeverOurs) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  // A fifth of a second of 16-bit PCM sound. A real file from another writer backs up the handmade
  // rows above.
  std::string path = qttest::Fixtures::get().make("twos.mov", "-f lavfi -i sine=r=48000 -t 0.2 -c:a pcm_s16be");
  ASSERT_FALSE(path.empty());
  auto tree = qtassemblytest::TreeObj::ofFile(path);
  ASSERT_TRUE(tree->assemble());
  EXPECT_FALSE(tree->obj().isVexmarMovie());
  EXPECT_TRUE(tree->obj().getMediaLayerVersion().isNotValid());
}

// Renaming a clip's media moves the file and, for media outside the movie, also rewrites the alias
// in the tree. When the media lie in the movie itself, the movie file moves and its alias, if
// there is one, stays as it was.
TEST(QtIdentity, RenameMediaIdFollowsAliases) {
  using namespace qtidentity_test_detail;
  vxtest::TempDir dir;
  std::string const rel = aliasRecord(1, 1, "essence.dv", {{2, "NONAME:d:essence.dv"}, {-1, ""}});
  struct Row {
    char const* name;
    std::string dinf;
    bool byRef;
    char const* aliasAfter;   // the alias's path after the rename ("": unchanged)
    char const* log;
  };
  std::string const renamed = dir / "renamed.dv";
  Row const rows[] = {
      {"by reference", dinfWithAlias(rel, 0), true, renamed.c_str(), ""},
      {"self-contained", dinfWithAlias(rel, 1), false, "", ""},
      {"no alias", "", false, "", ""},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Trak t = videoTrack(1);
    t.minfExtra = row.dinf;
    std::string movie = dir.file(std::string(row.name) + ".mov", movieBytes({t}));
    // Written again for each row, because the by-reference row moves the file away.
    vxtest::writeFile(dir / "essence.dv", "dv");
    auto tree = TreeObj::ofFile(movie);
    ASSERT_TRUE(tree->assemble());
    QtMediaClipDesc* clip = tree->clip(0);
    EXPECT_EQ(row.byRef ? containmentByRef : containmentEmbedded, clip->getContainer());
    // Null in the row without an alias. The pointer is kept across the rename, so the checks below
    // see the atom changed in place and not a replacement.
    auto const* alias = dynamic_cast<QtAtomDataAlias const*>(tree->root()->findAtom("moov.trak.mdia.minf.dinf.dref.alis"));
    std::string const before = alias ? alias->getPath() : "";
    // The target has to suit what the media id stands for: the essence file for a clip by
    // reference, the movie file for an embedded one.
    std::string target = row.byRef ? renamed : dir / (std::string(row.name) + "-renamed.mov");
    vxtest::LogCapture log;
    OpResult r = tree->obj().renameMediaId(clip->getMediaId(), target.c_str());
    EXPECT_TRUE(r.success()) << vxtest::textOf(r);
    r.discard();
    if (*row.aliasAfter) {
      ASSERT_TRUE(alias);
      EXPECT_EQ(row.aliasAfter, alias->getPath());
      EXPECT_TRUE(alias->isDirty());
    } else if (alias) {
      EXPECT_EQ(before, alias->getPath());
      EXPECT_FALSE(alias->isDirty());
    }
    // The media entry is renamed in every case.
    EXPECT_TRUE(vxtest::fileExists(target));
    if (*row.log) {
      EXPECT_TRUE(log.has(row.log + movie)) << log.text();
    } else {
      EXPECT_EQ("", log.text());
    }
  }
}

TEST(QtIdentity, UpdateIdSlowWritesTheTypeOfTheMovedMovieAtom) {
  using namespace qtidentity_test_detail;
  std::string moovBytes = qttabletest::movieWith(qttabletest::full("stsz", be(100, 4) + be(10, 4)));
  std::string bytes = ftyp() + moovBytes + atom("mdat", std::string(500, 'm'));
  qttest::FlushingMemFile* f = nullptr;
  AutoRefPtr<BasicFileIO> fp = qttest::memFile(bytes, "mem.mov", &f);
  // The old place is left for the header writer to give up: the object
  // says so when it goes.
  vxtest::DebugValue quickClose(qtCloseWaitMsec, 1);
  vxtest::LogCapture log;
  // Declared after the log capture and the shortened close wait, so it is destroyed before them
  // and both still apply while the object closes.
  TreeObj tree(fp);
  QtAtomRoot const* root = tree.root();
  ASSERT_TRUE(root);
  // Nothing to switch: no file access.
  f->clearLogs();
  // The movie atom has not moved yet, so there is no type to switch and the call must answer
  // false.
  EXPECT_FALSE(tree.obj().updateIdSlow());
  EXPECT_TRUE(f->writeLog().empty());
  auto const* moov = QtAtomIO::findMovieAtom(*root);
  // The move is played through by hand: the atom is told to relocate, the offsets are worked out
  // for its new place, and the tree is written there. The tree then reports that its final type is
  // still due.
  moov->relocate();
  QtAtomIO io(fp);
  root->recalcOffset(QtTreeSize(true));
  ASSERT_TRUE(io.writeTree(root));
  moov->getReservations().clear();
  ASSERT_TRUE(root->idUpdateNeeded());
  // Any value but 0 would do here; the check further down shows that a finished switch resets it.
  tree.obj().setRelocStart(600);
  f->clearLogs();
  EXPECT_TRUE(tree.obj().updateIdSlow());
  // The switch writes nothing but the type field's four bytes, after the
  // movie atom has stored its own header under that type.
  auto writes = f->writeLog();
  ASSERT_EQ(2u, writes.size());
  // An atom header is a four-byte size and a four-byte type. The first write covers all 8 bytes at
  // the atom's offset, the second the 4 type bytes that begin 4 bytes in.
  EXPECT_EQ(moov->getFileOffset(), writes.front().first);
  EXPECT_EQ(8, writes.front().second);
  EXPECT_EQ(moov->getFileOffset() + 4, writes.back().first);
  EXPECT_EQ(4, writes.back().second);
  EXPECT_EQ("moov", f->contents().substr(moov->getFileOffset() + 4, 4));
  EXPECT_FALSE(root->idUpdateNeeded());
  EXPECT_EQ(0u, tree.obj().getRelocStart());
  // Done once: nothing more to switch.
  EXPECT_FALSE(tree.obj().updateIdSlow());
}

// Ending a morph fills in a missing UMID but keeps an existing one, unlike a direct call of
// generateUmid, which replaces it.
TEST(QtIdentity, EndingAMorphOfAWriterMakesAUmid) {
  using namespace qtidentity_test_detail;
  struct Row {
    char const* name;
    bool writer;
    bool suppress;
    char const* before;   // the UMID before the morph (null: none)
    bool umid;            // a new UMID afterwards
  };
  Row const rows[] = {
      {"writer", true, false, nullptr, true},
      {"suppressed", true, true, nullptr, false},
      {"not a writer", false, false, nullptr, false},
      {"writer with a UMID", true, false, "kept", false},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    vxtest::DebugValue bit(quicktimeDbg, row.suppress ? quicktimeDbg.get() | 1u << qtDbgSuppressUmid
                                                      : quicktimeDbg.get() & ~(1u << qtDbgSuppressUmid));
    AutoRefPtr<BasicFileIO> fp = qttest::memFile(movieBytes({videoTrack(1)}));
    // The last argument is what makes the object a writer for this test; the row that passes false
    // must end without a UMID.
    auto* obj = new QuicktimeMediaObj(fp, QuicktimeMediaObj::OpenAsWriter(), containmentEmbedded, row.writer);
    obj->adoptTree(QtAtomIO(fp).readTree());
    // A UMID is made only for an object with tracks, so one is adopted; it needs no clips.
    obj->adoptTrack(new QtMediaTrackDesc(0, *obj));
    if (row.before) storeText(*obj, UserDataEnum::umidKeyKind, row.before);
    obj->beginMorph();
    // Morphs nest: two begins need two ends, and the UMID is made at the outermost end.
    obj->beginMorph();
    obj->endMorph();
    // Still morphing: nothing yet.
    EXPECT_STREQ(row.before, obj->getUmid());
    obj->endMorph();
    char const* umid = obj->getUmid();
    if (row.umid) {
      ASSERT_TRUE(umid);
      EXPECT_TRUE(GenericUmid::createFromString(umid).isValid());
    } else {
      // A null expectation matches a null UMID, so this covers both the rows that stay without one
      // and the row that keeps its text.
      EXPECT_STREQ(row.before, umid);
    }
    obj->setCacheId(OsPathId(0));
    obj->release();
    obj->release();
  }
}
