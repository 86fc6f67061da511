// User data written through to the header metadata of a file the writer
// made, reopened for writing: string keys become name-value pairs under the
// movie's or a track's DM segment, known keys land on their structural
// items, refused values leave the set unchanged, and a file flushed and
// closed holds what was written (read back as a node tree).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/fsfileio.h"
#include "media/mediacoreerror.h"
#include "mxf/userdata/mxfdataholder.h"
#include "mxf/userdata/mxfudanswers.h"
#include "mxf/tree/mxfio.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/media/mxfuserdatacalls.h"
#include "mxf/media/mxfuserdataset.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377dms.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/klv/smptetypes.h"
#include "mxfwritee2e_testutil.h"
#include "userdata/userdatavalue.h"
#include "vxtest.h"

namespace mxfudwrite_test_detail {

using M = MxfTypes;
using UE = UserDataEnum;

// A copy of op1a3.mxf (MPEG-2 and two mono PCM tracks) made by the writer,
// once per run; "" when the copy failed.
std::string const& writtenFile() {
  // The directory is declared before the path, so it exists when the lambda joins names to it, and
  // being static it outlives each test that copies from it.
  static vxtest::TempDir dir;
  static std::string const path = [] {
    std::string const in = mxfwritee2e::source("op1a3.mxf");
    if (in.empty()) return std::string();
    std::string const out = dir / "written.mxf";
    // copyMovie hands back the reason for a failure, so an empty text means success. Callers get
    // "" on failure and have to assert on it before they copy the file.
    return mxfwritee2e::copyMovie(in, out, "generic").empty() ? out : std::string();
  }();
  return path;
}

// The text of a failure's note.
std::string noteText(OpResult const& r) {
  // Both the note and its text may be absent. Either case ends as "", so callers can search or
  // compare the result without a null check.
  char const* t = r.getNote() ? r.getNote()->getText() : nullptr;
  return t ? t : "";
}

// A copy of the written file, opened as a media object.
struct Movie {
  Movie(std::string const& path, MediaObj::ReadMode mode) {
    OpResult r;
    media = MediaObj::openReader(path.c_str(), mode, r);
    // A cast of null gives null, so a failed open and a media object of another kind both leave
    // obj null. That is why each test asserts on obj and not on the result, which is dropped here.
    obj = dynamic_cast<MxfMediaObj*>(media);
    r.discard();
  }
  ~Movie() { close(); }
  // Clears both pointers after the release, so a call by hand followed by the destructor releases
  // the object once.
  void close() {
    if (media) media->release();
    media = nullptr;
    obj = nullptr;
  }
  // The track whose material-package track has that ID.
  MxfTrackDesc* trackWithId(unsigned id) {
    // The test on obj makes a lookup on a movie that failed to open return null instead of
    // crashing. The ID is compared with the material package's track, so it is neither an index
    // nor the source package's track ID.
    for (unsigned i = 0; obj && i < obj->getNumTracks(); ++i) {
      auto* t = dynamic_cast<MxfTrackDesc*>(obj->getTrack(i));
      if (t && t->getMatPkgTrk() && t->getMatPkgTrk()->getTrackId() == id) return t;
    }
    return nullptr;
  }
  MxfUserDataSet& trackSet(MxfTrackDesc& t) {
    // This call has to come first: the next line dereferences the track's set, and the argument
    // asks for one to be there.
    t.getUserData(true);
    return *t.getMxfUserData();
  }
  MxfRootNode* root() {
    OpResult r;
    // obj is used unchecked, so a test must have asserted that it is not null before it asks for
    // the tree.
    MxfRootNode* tree = obj->getRootLocked(r);
    r.discard();
    return tree;
  }
  MediaObj* media = nullptr;
  MxfMediaObj* obj = nullptr;
};

// Every name-value set of a tree, by its term name.
void collectNameValues(MxfNode* n, std::map<std::string, MxfSmdNode*>& out) {
  // Siblings are walked in the loop and children by recursion, parent before child. The map holds
  // one entry per name, so a later set of the same name replaces an earlier one and count() tells
  // presence, not how many sets there are.
  for (; n; n = n->getSibling()) {
    if (n->isNameValue())
      if (auto* set = dynamic_cast<MxfSmdNode*>(n))
        if (char const* name = set->getString8(M::TermName_UTF16)) out[name] = set;
    collectNameValues(n->getChild(), out);
  }
}
std::map<std::string, MxfSmdNode*> nameValues(MxfRootNode* root) {
  std::map<std::string, MxfSmdNode*> out;
  // A null tree gives an empty map. A check that a name is absent would pass on it, so such checks
  // need a second one that finds a name or asserts on the root.
  if (root) collectNameValues(root->getChild(), out);
  return out;
}

// The DM segment above a name-value set (through its framework).
MxfDmSegmentNode* segmentOf(MxfSmdNode* set) {
  // The search starts at the parent and climbs until the first segment. Null goes in and null
  // comes out, so a name that was not found ends in the caller's assertion.
  for (MxfNode* n = set ? set->getSmdParent() : nullptr; n; n = n->getSmdParent())
    if (auto* seg = dynamic_cast<MxfDmSegmentNode*>(n)) return seg;
  return nullptr;
}

// The file's tree as a reader sees it.
struct FileTree {
  explicit FileTree(std::string const& path)
      : fp(new FsFileIO("udwrite", path.c_str(), BasicIOTypes::ro)), io(fp, MediaAgent()), root(io.readTree(false)) {}
  // The order of these three members matters: members are initialised as declared, io needs fp,
  // and root is read through io. They are destroyed in reverse, so the tree goes before the file
  // it came from.
  AutoRefPtr<BasicFileIO> fp;
  MxfIo io;
  AutoPtr<MxfRootNode> root;
};

// A copy of the written file in a directory of the test's own.
struct Scratch {
  std::string copy(char const* name = "edit.mxf") {
    std::string const path = dir / name;
    // Copies the bytes, so the edits of one test never reach the shared file and the tests can run
    // in any order.
    vxtest::writeFile(path, vxtest::readFile(writtenFile()));
    return path;
  }
  vxtest::TempDir dir;
};

// The soft keys, as the set marks them when it is made (marking them again
// changes nothing).
void markSoft(MxfUserDataSet& set) {
  for (UE::KeyKind k : {UE::pPictCountKeyKind, UE::umidKeyKind, UE::levelAndProfileKeyKind, UE::dvcproKeyKind,
                        UE::clipPropsKeyKind, UE::vbiMaskKeyKind, UE::avcNalUnitPrefixKeyKind,
                        UE::dnxhdCompressionIDKeyKind, UE::decodeDelayKeyKind, UE::compressedAudioTypeKeyKind,
                        UE::compressedAudioChannelCountKeyKind, UE::compressedAudioFormatKeyKind})
    set.setAttributes(KnownKey(k), UE::softAttribute);
}

AutoPtr<UserDataValue> text(char const* key, char const* value) {
  return AutoPtr<UserDataValue>(new UserDataString(key, value));
}
// The type of the argument picks the type of the value: known(kind, 5) makes an int value and
// known(kind, 5u) an unsigned one.
template <class T>
AutoPtr<UserDataValue> known(UE::KeyKind kind, T v) {
  return AutoPtr<UserDataValue>(new ElemUdv<T>(new KnownKey(kind), v));
}

}  // namespace mxfudwrite_test_detail

// ---- string keys ----

TEST(MxfUdWriteTest, StringKeyOnATrackCreatesItsDmSetsAndSurvivesTheFile) {
  using namespace mxfudwrite_test_detail;
  ASSERT_FALSE(writtenFile().empty()) << "the writer could not copy op1a3.mxf";
  Scratch s;
  std::string const path = s.copy();
  {
    Movie m(path, MediaObj::readWriteMode);
    ASSERT_NE(nullptr, m.obj);
    ASSERT_TRUE(m.obj->getDesc().writable);
    // The same number is looked for again in the segment's track list after the file is read back.
    MxfTrackDesc* t = m.trackWithId(3);
    ASSERT_NE(nullptr, t) << "no material track with ID 3";
    MxfUserDataSet& set = m.trackSet(*t);
    OpResult r = mxfudanswers::replace(set, *m.obj, text("Reel", "A001"), t);
    ASSERT_TRUE(r.success()) << mxfwritee2e::text(r);
    UserDataValue const* stored = set.getValue("Reel");
    ASSERT_NE(nullptr, stored);

    // The sets exist now: a path over them resolves without creating.
    MxfPath path;
    // The elements run from the outside in: package, static track, sequence, the segment for this
    // track, the framework, and last the set with the name Reel. Each is looked up below the one
    // before, so the order cannot change.
    path.addNode(m.root()->getMaterialPkg());
    path.addNode(M::StaticTrack);
    path.addNode(M::Sequence);
    path.addNode(static_cast<MxfTimeTrackNode const*>(t->getMatPkgTrk()));
    path.addNode(M::DmsvSetKey(0x01010100u));
    path.addNode(M::DmsvSetKey(0x01020100u), "Reel");
    ASSERT_TRUE(path.resolve());
    auto* pair = dynamic_cast<MxfSmdNode*>(path.getLastNode());
    ASSERT_NE(nullptr, pair);
    EXPECT_STREQ("A001", pair->getString8(M::TermValue_UTF16));
    // Flushed while the movie is still open. The end of the block then releases it, so the tree
    // below is built from what is in the file and not from nodes in memory.
    m.obj->flush(nullptr, true);
  }
  FileTree f(path);
  ASSERT_NE(nullptr, f.root.get());
  auto pairs = nameValues(f.root.get());
  // Asserted before the map is indexed, because operator[] on a missing name would insert a null
  // set and the next line would dereference it.
  ASSERT_EQ(1u, pairs.count("Reel"));
  EXPECT_STREQ("A001", pairs["Reel"]->getString8(M::TermValue_UTF16));
  MxfDmSegmentNode* seg = segmentOf(pairs["Reel"]);
  ASSERT_NE(nullptr, seg);
  EXPECT_TRUE(seg->hasTrackId(3));
  // hasTrackId proves that 3 is in the list, and the size of 1 proves that nothing else is. Both
  // checks are needed.
  auto* ids = seg->getUint32Ary(0x6102u);
  ASSERT_NE(nullptr, ids);
  EXPECT_EQ(1u, ids->size()) << "the segment lists track 3 only";
}

TEST(MxfUdWriteTest, ValueKindsOfAStringKey) {
  using namespace mxfudwrite_test_detail;
  ASSERT_FALSE(writtenFile().empty());
  Scratch s;
  Movie m(s.copy(), MediaObj::readWriteMode);
  ASSERT_NE(nullptr, m.obj);
  MxfTrackDesc* t = m.trackWithId(3);
  ASSERT_NE(nullptr, t);
  MxfUserDataSet& set = m.trackSet(*t);
  // Gives the key a first value, so each case below replaces something and a refused case has an
  // old value to keep.
  ASSERT_TRUE(mxfudanswers::replace(set, *m.obj, text("Take", "old"), t).success());

  unsigned char const bytes[] = {1, 2, 3};
  struct Case {
    char const* name;
    AutoPtr<UserDataValue> value;
    int code;               // 0: written
    M::KnownLabel item;     // the name-value item written
  };
  // The cases run in this order on one key, and the checks after the loop depend on it: the bool
  // comes after the int32 and overwrites its item, while the uint16 item is left alone.
  Case cases[] = {
      {"int32", AutoPtr<UserDataValue>(new ElemUdv<int>(new StringKey("Take"), -7)), 0, M::vxDmsInt32Value},
      {"uint16", AutoPtr<UserDataValue>(new ElemUdv<unsigned short>(new StringKey("Take"), 9)), 0,
       M::vxDmsUint16Value},
      {"bool", AutoPtr<UserDataValue>(new ElemUdv<bool>(new StringKey("Take"), true)), 0, M::vxDmsInt32Value},
      {"float64", AutoPtr<UserDataValue>(new ElemUdv<double>(new StringKey("Take"), 1.5)), 3, M::keyUnknown},
      {"byte key", AutoPtr<UserDataValue>(new UserDataString(new BinaryKey(bytes, 3), "x")), 3, M::keyUnknown},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserDataValue const* before = set.getValue("Take");
    ASSERT_NE(nullptr, before);
    // The text is copied before the replace, because the value that before points to need not
    // outlive a write that succeeds.
    AutoPtr<char> beforeText = before->toString();
    OpResult r = mxfudanswers::replace(set, *m.obj, c.value, t);
    EXPECT_EQ(c.code, r.getCode());
    r.discard();
    auto pairs = nameValues(m.root());
    // Holds for refused cases too: the name-value set made by an earlier write must still be in
    // the metadata.
    ASSERT_EQ(1u, pairs.count("Take"));
    if (c.code == 0) {
      EXPECT_TRUE(pairs["Take"]->hasTag(c.item));
    } else {
      // Refused: the set keeps what it held.
      AutoPtr<char> afterText = set.getValue("Take")->toString();
      EXPECT_STREQ(beforeText.get(), afterText.get());
    }
  }
  auto pairs = nameValues(m.root());
  // Items of different types stay side by side in one name-value set. After -7, 9 and true have
  // been written in turn, the uint16 item still holds 9 and the int32 item has gone from -7 to 1.
  EXPECT_EQ(9u, pairs["Take"]->getUint16(M::vxDmsUint16Value));
  MxfSetValue const* flag = pairs["Take"]->getValue(M::vxDmsInt32Value);
  ASSERT_NE(nullptr, flag);
  EXPECT_EQ(1, flag->getInt32()) << "the bool, written as an int32";
}

TEST(MxfUdWriteTest, TrackMatchGoesToTheFilePackagesProductionFramework) {
  using namespace mxfudwrite_test_detail;
  ASSERT_FALSE(writtenFile().empty());
  Scratch s;
  Movie m(s.copy(), MediaObj::readWriteMode);
  ASSERT_NE(nullptr, m.obj);
  MxfTrackDesc* t = m.trackWithId(3);
  ASSERT_NE(nullptr, t);
  OpResult r = mxfudanswers::replace(m.trackSet(*t), *m.obj, text("zqt_trackmatch", "deu"), t);
  ASSERT_TRUE(r.success()) << mxfwritee2e::text(r);
  MxfPath path;
  // Unlike a plain string key on a track, which goes under the material package, this path starts
  // at the track's source package and uses the track of that package to find the segment.
  path.addNode(t->getSrcPkg());
  path.addNode(M::StaticTrack);
  path.addNode(M::Sequence);
  path.addNode(static_cast<MxfTimeTrackNode const*>(t->getSrcPkgTrk()));
  path.addNode(M::Dms1SetKey(0x01010100u));
  ASSERT_TRUE(path.resolve());
  auto* framework = dynamic_cast<MxfSmdNode*>(path.getLastNode());
  ASSERT_NE(nullptr, framework);
  // One value is written to two items of the framework, the spoken and the text language, so both
  // are checked.
  EXPECT_STREQ("deu", framework->getString8(M::PrimaryExtendedSpokenLanguageCode));
  EXPECT_STREQ("deu", framework->getString8(M::FrameworkExtendedTextLanguageCode));
}

TEST(MxfUdWriteTest, RemovingAStringKeyDeletesItsNameValueSet) {
  using namespace mxfudwrite_test_detail;
  ASSERT_FALSE(writtenFile().empty());
  Scratch s;
  std::string const path = s.copy();
  {
    Movie m(path, MediaObj::readWriteMode);
    ASSERT_NE(nullptr, m.obj);
    // A track's segment comes first in the sequence: the movie's keys must
    // still find the package-wide one.
    MxfTrackDesc* t = m.trackWithId(3);
    ASSERT_NE(nullptr, t);
    ASSERT_TRUE(mxfudanswers::replace(m.trackSet(*t), *m.obj, text("OnTrack", "t"), t).success());
    MxfUserDataSet& set = m.obj->getMovieUserData();
    ASSERT_TRUE(mxfudanswers::replace(set, *m.obj, text("Keep", "1"), nullptr).success());
    ASSERT_TRUE(mxfudanswers::replace(set, *m.obj, text("Gone", "2"), nullptr).success());
    ASSERT_EQ(1u, nameValues(m.root()).count("Gone"));
    // Removal has to reach both places: the value leaves the set, and the name-value set leaves
    // the metadata.
    OpResult r = mxfudanswers::remove(set, *m.obj, StringKey("Gone"), nullptr);
    EXPECT_TRUE(r.success()) << mxfwritee2e::text(r);
    EXPECT_EQ(nullptr, set.getValue("Gone"));
    EXPECT_EQ(0u, nameValues(m.root()).count("Gone"));
    // A key whose sets never existed, and that the set does not hold.
    r = mxfudanswers::remove(set, *m.obj, StringKey("Never"), nullptr);
    EXPECT_TRUE(r.success()) << mxfwritee2e::text(r);
    m.obj->flush(nullptr, true);
  }
  FileTree f(path);
  auto pairs = nameValues(f.root.get());
  // Finding Keep also shows that the tree was read at all. With a null root the map would be empty
  // and the check for Gone would pass on its own.
  EXPECT_EQ(1u, pairs.count("Keep"));
  EXPECT_EQ(0u, pairs.count("Gone"));
  EXPECT_EQ(1u, pairs.count("OnTrack"));
  ASSERT_EQ(1u, pairs.count("Keep"));
  MxfDmSegmentNode* seg = segmentOf(pairs["Keep"]);
  ASSERT_NE(nullptr, seg);
  EXPECT_FALSE(seg->hasTrackIds()) << "a movie key lives in the package-wide segment";
}

// ---- known keys ----

TEST(MxfUdWriteTest, KnownKeysOnTheirItems) {
  using namespace mxfudwrite_test_detail;
  ASSERT_FALSE(writtenFile().empty());
  Scratch s;
  Movie m(s.copy(), MediaObj::readWriteMode);
  ASSERT_NE(nullptr, m.obj);
  MxfTrackDesc* video = nullptr;
  // Stops at the first video track. The B picture and AFD cases need its descriptor, and the
  // precharge case needs its material track.
  for (unsigned i = 0; i < m.obj->getNumTracks() && !video; ++i) {
    auto* t = dynamic_cast<MxfTrackDesc*>(m.obj->getTrack(i));
    if (t && t->getType() == dataTypeVideo) video = t;
  }
  ASSERT_NE(nullptr, video);
  MxfMaterialPkgNode* material = m.root()->getMaterialPkg();
  ASSERT_NE(nullptr, material);
  MxfFileDescNode* desc = video->getMxfDesc();
  ASSERT_NE(nullptr, desc);
  MxfUserDataSet& movieSet = m.obj->getMovieUserData();
  MxfUserDataSet& videoSet = m.trackSet(*video);

  // holder is the node that should carry the item after the write, and present tells whether the
  // item should exist there at all. expect is compared only when present is true.
  struct Case {
    char const* name;
    UE::KeyKind kind;
    int value;
    bool onTrack;
    MxfSmdNode* holder;
    M::KnownLabel item;
    bool present;
    long long expect;
  } const cases[] = {
      {"firstFrame 25", UE::firstFrameKeyKind, 25, false, material, M::indexStart, true, 25},
      {"firstFrame 0 removes", UE::firstFrameKeyKind, 0, false, material, M::indexStart, false, 0},
      {"bPictCount 2", UE::bPictCountKeyKind, 2, true, desc, M::bPictureCount, true, 2},
      {"bPictCount 0 removes", UE::bPictCountKeyKind, 0, true, desc, M::bPictureCount, false, 0},
      {"afd 0 is written", UE::afdKeyKind, 0, true, desc, M::activeFormatDesc, true, 0},
      {"afd 9", UE::afdKeyKind, 9, true, desc, M::activeFormatDesc, true, 9},
      {"prechargeCount on the material track", UE::prechargeCountKeyKind, 2, true, video->getMatPkgTrk(),
       M::origin, true, 2},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    MxfUserDataSet& set = c.onTrack ? videoSet : movieSet;
    // The track goes along only for the keys that belong to one. A null track marks a write for
    // the movie.
    OpResult r = mxfudanswers::replace(set, *m.obj, known(c.kind, c.value), c.onTrack ? video : nullptr);
    ASSERT_TRUE(r.success()) << mxfwritee2e::text(r);
    EXPECT_EQ(c.present, c.holder->hasTag(c.item));
    // The items differ in width, so each has to be read with its own getter: 64 bits for
    // indexStart and origin, 16 for bPictureCount, 8 for activeFormatDesc.
    if (c.present && c.item == M::indexStart) {
      EXPECT_EQ(c.expect, c.holder->getInt64(c.item));
    }
    if (c.present && c.item == M::bPictureCount) {
      EXPECT_EQ(c.expect, c.holder->getUint16(c.item));
    }
    if (c.present && c.item == M::activeFormatDesc) {
      EXPECT_EQ(c.expect, c.holder->getUint8(c.item));
    }
    if (c.present && c.item == M::origin) {
      EXPECT_EQ(c.expect, c.holder->getInt64(c.item));
    }
  }
  // swVersion goes to the first Identification set, from the movie or a
  // track alike.
  MxfIdentNode* ident = m.root()->getIdent(0u);
  ASSERT_NE(nullptr, ident);
  // The two passes write different texts to the same item. If the track pass wrote nothing, the
  // item would still read 9.0 and the comparison with 9.1 would fail.
  for (bool onTrack : {false, true}) {
    SCOPED_TRACE(onTrack ? "track" : "movie");
    std::string const version = onTrack ? "9.1" : "9.0";
    MxfUserDataSet& set = onTrack ? videoSet : movieSet;
    OpResult r = mxfudanswers::replace(
        set, *m.obj, AutoPtr<UserDataValue>(new UserDataString(UE::swVersionKeyKind, version.c_str())),
        onTrack ? video : nullptr);
    ASSERT_TRUE(r.success()) << mxfwritee2e::text(r);
    EXPECT_STREQ(version.c_str(), ident->getString8(M::ApplicationVersionString_UTF16));
  }
}

TEST(MxfUdWriteTest, RefusalsLeaveTheSetAsItWas) {
  using namespace mxfudwrite_test_detail;
  ASSERT_FALSE(writtenFile().empty());
  Scratch s;
  Movie m(s.copy(), MediaObj::readWriteMode);
  ASSERT_NE(nullptr, m.obj);
  MxfTrackDesc* t = m.trackWithId(3);
  ASSERT_NE(nullptr, t);
  // text is a part of the expected note. An empty text is found in any note, so those rows check
  // only the type and the code.
  struct Case {
    char const* name;
    bool onTrack;
    AutoPtr<UserDataValue> value;
    int code;
    char const* text;
  } cases[] = {
      {"firstFrame on a track", true, known(UE::firstFrameKeyKind, 5), 1, "must be set on the movie"},
      {"afd on the movie", false, known(UE::afdKeyKind, 5u), 1, "must be set on a track"},
      {"bPictCount on the movie", false, known(UE::bPictCountKeyKind, 1), 1, "must be set on an mpeg track"},
      {"zqt_trackmatch on the movie", false, text("zqt_trackmatch", "x"), 1, ""},
      {"a known key without a target", false, known(UE::mediaLayerVersionKeyKind, 1u), 3, ""},
      {"blackCount has no set", true, known(UE::blackCountKeyKind, 1), 2, "is not in the header metadata"},
      {"a path element that names nothing", false, text("NoSuchSet/Thing", "x"), 2, "unable to find dms by name"},
      {"a last element that is no label", false, text("Identification/NoSuchItem", "x"), 1, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    MxfUserDataSet& set = c.onTrack ? m.trackSet(*t) : m.obj->getMovieUserData();
    // The key is cloned first because the value is handed over to replace, while the key is needed
    // afterwards to look in the set.
    AutoPtr<UserDataKey> key(c.value->getKey()->clone());
    OpResult r = mxfudanswers::replace(set, *m.obj, c.value, c.onTrack ? t : nullptr);
    // A refusal is reported as a warning with a code of its own, not as an error.
    EXPECT_EQ(OpResult::WarningType, r.getType());
    EXPECT_EQ(c.code, r.getCode());
    EXPECT_NE(std::string::npos, noteText(r).find(c.text)) << noteText(r);
    r.discard();
    // None of these keys was stored before, so leaving the set unchanged means here that the key
    // is absent.
    EXPECT_EQ(nullptr, set.getValue(*key));
  }
}

// A value larger than one header item can hold (its length is two bytes)
// is refused before anything is made for it, with the limit in its
// reason, and the file is left byte for byte as it was: ffmpeg's OP-Atom
// sound file and the writer's own OP-1a file.
TEST(MxfUdWriteTest, AValueOverTheItemLimitIsRefusedAndTheFileIsUnchanged) {
  using namespace mxfudwrite_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const atom =
      vxtest::ffmpegSource("atom.mxf", "-f lavfi -i sine=r=48000 -t 1 -c:a pcm_s16le -f mxf_opatom");
  ASSERT_FALSE(atom.empty());
  ASSERT_FALSE(writtenFile().empty());
  for (std::string const& source : {atom, writtenFile()}) {
    SCOPED_TRACE(source);
    Scratch s;
    std::string const path = s.dir / "edit.mxf";
    // Read before the movie is opened, so the comparison at the end also covers what opening and
    // closing do to the file.
    std::string const before = vxtest::readFile(source);
    vxtest::writeFile(path, before);
    {
      Movie m(path, MediaObj::readWriteMode);
      ASSERT_NE(nullptr, m.obj);
      MxfUserDataSet& set = m.obj->getMovieUserData();
      // 65536 is one more than the limit given in the note. Cut to two bytes, 65536 would become 0
      // and 204800 would become 8192, so both would look like lengths that fit if the check came
      // after the cut.
      for (size_t bytes : {size_t(65536), size_t(200 * 1024)}) {
        std::string const big(bytes, 'x');
        OpResult r = mxfudanswers::replace(set, *m.obj, text("zz_big", big.c_str()), nullptr);
        EXPECT_EQ(OpResult::WarningType, r.getType());
        EXPECT_EQ(11, r.getCode());
        EXPECT_NE(std::string::npos, noteText(r).find("holds at most 65535")) << noteText(r);
        EXPECT_NE(std::string::npos, noteText(r).find("zz_big")) << noteText(r);
        r.discard();
        EXPECT_EQ(nullptr, set.getValue(StringKey("zz_big")));
      }
    }
    // Compared after the block has closed the movie, so writes made on release count too. The
    // plain == keeps a failure from printing both files.
    EXPECT_TRUE(vxtest::readFile(path) == before) << "the file changed";
  }
}

TEST(MxfUdWriteTest, CopyToKlvDropsRefusedValuesAndKeepsSoftOnes) {
  using namespace mxfudwrite_test_detail;
  ASSERT_FALSE(writtenFile().empty());
  Scratch s;
  Movie m(s.copy(), MediaObj::readWriteMode);
  ASSERT_NE(nullptr, m.obj);
  MxfTrackDesc* t = m.trackWithId(3);
  ASSERT_NE(nullptr, t);
  MxfUserDataSet& set = m.trackSet(*t);
  markSoft(set);
  OpResult r;
  // The qualified call goes to the base class, which stores the value in the set alone. That puts
  // values there that a normal replace would refuse, ready for copyToKlv to sort out.
  set.UserDataSet::replace(known(UE::firstFrameKeyKind, 4), r);
  set.UserDataSet::replace(AutoPtr<UserDataValue>(new ElemUdv<double>(new StringKey("Gain"), 0.5)), r);
  set.UserDataSet::replace(AutoPtr<UserDataValue>(new UserDataString(UE::clipPropsKeyKind, "props")), r);
  set.UserDataSet::replace(text("Scene", "12"), r);
  ASSERT_EQ(4u, set.count());
  // Four values go in and two come out refused: firstFrame belongs to the movie and not to a
  // track, and a double has no form in the metadata. The soft clipProps stays in the set, and
  // Scene is both kept and written.
  mxfudanswers::copyToKlv(set, *m.obj, t);
  EXPECT_EQ(nullptr, set.getValue(UE::firstFrameKeyKind));
  EXPECT_EQ(nullptr, set.getValue("Gain"));
  ASSERT_NE(nullptr, set.getValue(UE::clipPropsKeyKind));
  EXPECT_NE(nullptr, set.getValue("Scene"));
  EXPECT_EQ(1u, nameValues(m.root()).count("Scene"));
  EXPECT_EQ(0u, nameValues(m.root()).count("Gain"));
}

// A link without the user-data floor's answers, for a scope.
struct WithoutUserDataCode {
  // install returns the calls that were in place before. They are kept so that the destructor can
  // put them back, also when a failed assertion leaves the test early.
  WithoutUserDataCode() : saved(mxfuserdatacalls::install(nullptr)) {}
  ~WithoutUserDataCode() { mxfuserdatacalls::install(saved); }
  // A copy would run the destructor twice and restore the old calls while the other object still
  // counts on their absence.
  WithoutUserDataCode(WithoutUserDataCode const&) = delete;
  WithoutUserDataCode& operator=(WithoutUserDataCode const&) = delete;
  mxfuserdatacalls::Calls const* saved;
};

// Without the user-data floor's answers a write or a removal through the
// movie's or a track's set is refused as unsupported with the cause, and
// the set and the metadata keep what they held; a push writes nothing into
// the metadata and a read of it stores nothing.
TEST(MxfUdWriteTest, WithoutTheUserDataCodeTheMetadataIsNotChanged) {
  using namespace mxfudwrite_test_detail;
  ASSERT_FALSE(writtenFile().empty());
  Scratch s;
  Movie m(s.copy(), MediaObj::readWriteMode);
  ASSERT_NE(nullptr, m.obj);
  MxfTrackDesc* t = m.trackWithId(3);
  ASSERT_NE(nullptr, t);
  MxfMovieUserData& movie = m.obj->getMovieUserData();
  // Called for its effect only: it makes sure that the track has a set before the next line binds
  // a reference to it.
  m.trackSet(*t);
  MxfTrackUserData& track = *t->getMxfUserData();
  // Both values are written while the calls are still installed, so the set and the metadata each
  // have something to keep.
  ASSERT_TRUE(mxfudanswers::replace(movie, *m.obj, text("Held", "1"), nullptr).success());
  ASSERT_TRUE(mxfudanswers::replace(track, *m.obj, text("HeldOnTrack", "2"), t).success());
  auto const before = nameValues(m.root());
  struct Case {
    char const* what;
    MxfUserDataSet& set;
    char const* held;
    std::function<void()> push;
    std::function<bool()> read;
  } const cases[] = {
      {"movie", movie, "Held", [&] { movie.copyToKlv(); }, [&] { return movie.copyFromKlv(); }},
      {"track", track, "HeldOnTrack", [&] { track.copyToKlv(); }, [&] { return track.copyFromKlv(); }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew in each pass, and gone at its end, so the calls are back before the next case
    // starts.
    WithoutUserDataCode without;
    OpResult r;
    // This goes through the set's own replace and not through mxfudanswers, since the set's method
    // is what depends on the installed calls.
    EXPECT_FALSE(c.set.replace(text("Added", "3"), r));
    EXPECT_EQ(OpResult::ErrorType, r.getType());
    EXPECT_EQ(MediaCoreOpSubsystem::operationUnsupported, r.getCode());
    EXPECT_EQ("the MXF user data is not linked: the metadata is not changed", noteText(r));
    r.discard();
    r = c.set.remove(StringKey(c.held));
    EXPECT_EQ(OpResult::ErrorType, r.getType());
    EXPECT_EQ(MediaCoreOpSubsystem::operationUnsupported, r.getCode());
    EXPECT_EQ("the MXF user data is not linked: the metadata is not changed", noteText(r));
    r.discard();
    EXPECT_EQ(nullptr, c.set.getValue("Added"));
    EXPECT_NE(nullptr, c.set.getValue(c.held));
    // A value the set holds alone is not pushed; the read finds nothing.
    c.set.UserDataSet::replace(text("Pushed", "4"), r);
    r.discard();
    c.push();
    // The held value is taken out of the set but is still in the metadata. A read that worked
    // would bring it back, so its absence after the read shows that nothing was stored.
    c.set.UserDataSet::remove(StringKey(c.held)).discard();
    EXPECT_FALSE(c.read());
    EXPECT_EQ(nullptr, c.set.getValue(c.held));
  }
  auto const after = nameValues(m.root());
  // The equal size shows that no set was added or lost under any name, and the checks below name
  // the ones that matter.
  EXPECT_EQ(before.size(), after.size());
  EXPECT_EQ(1u, after.count("Held"));
  EXPECT_EQ(1u, after.count("HeldOnTrack"));
  EXPECT_EQ(0u, after.count("Pushed"));
}

TEST(MxfUdWriteTest, SoftUmidOnAReadOnlyMovie) {
  using namespace mxfudwrite_test_detail;
  ASSERT_FALSE(writtenFile().empty());
  // The shared file itself is opened, without a copy, because the movie is read-only.
  Movie m(writtenFile(), MediaObj::readOnlyMode);
  ASSERT_NE(nullptr, m.obj);
  ASSERT_FALSE(m.obj->getDesc().writable);
  MxfUserDataSet& set = m.obj->getMovieUserData();
  markSoft(set);
  auto before = nameValues(m.root()).size();
  OpResult r = mxfudanswers::replace(
      set, *m.obj, AutoPtr<UserDataValue>(new UserDataString(UE::umidKeyKind, "umid text")), nullptr);
  // A soft key is stored in the set even though the movie cannot be written. The number of
  // name-value sets stays the same, so nothing went to the metadata.
  EXPECT_TRUE(r.success()) << mxfwritee2e::text(r);
  ASSERT_NE(nullptr, set.getValue(UE::umidKeyKind));
  EXPECT_EQ(before, nameValues(m.root()).size());
  r = mxfudanswers::remove(set, *m.obj, KnownKey(UE::umidKeyKind), nullptr);
  // Removal is stricter than replacing: even a soft key is refused on a read-only movie, and the
  // value stays.
  EXPECT_EQ(5, r.getCode());
  r.discard();
  EXPECT_NE(nullptr, set.getValue(UE::umidKeyKind));
  // A hard key on the read-only movie: refused, the set unchanged.
  r = mxfudanswers::replace(set, *m.obj, text("Reel", "x"), nullptr);
  EXPECT_EQ(5, r.getCode());
  r.discard();
  EXPECT_EQ(nullptr, set.getValue("Reel"));
}

TEST(MxfUdWriteTest, TheDmDebugLineTellsWhereAValueWent) {
  using namespace mxfudwrite_test_detail;
  ASSERT_FALSE(writtenFile().empty());
  Scratch s;
  std::string const path = s.copy();
  Movie m(path, MediaObj::readWriteMode);
  ASSERT_NE(nullptr, m.obj);
  MxfUserDataSet& set = m.obj->getMovieUserData();
  unsigned const saved = klvDebug.get();
  // Adds one bit to the mask and keeps the others, since << binds tighter than |. The mask is
  // shared beyond this test, so the saved value is put back once both texts are captured.
  klvDebug.setValue(saved | 1u << 15);
  std::string const written = vxtest::captured([&] {
    mxfudanswers::replace(set, *m.obj, text("Reel", "A1"), nullptr).discard();
  });
  std::string const refused = vxtest::captured([&] {
    mxfudanswers::replace(set, *m.obj, AutoPtr<UserDataValue>(new ElemUdv<double>(new StringKey("G"), 1.0)), nullptr)
        .discard();
  });
  klvDebug.setValue(saved);
  EXPECT_TRUE(vxtest::contains(written, ".userData.replace(")) << written;
  EXPECT_TRUE(vxtest::contains(written, "): ok,inKlv,inUdSet\n")) << written;
  // A refused value ends the line with the reason in place of the list of where it was stored.
  EXPECT_TRUE(vxtest::contains(refused, "): cannot convert to klv\n")) << refused;
  EXPECT_TRUE(vxtest::contains(written, path)) << written;
}

// ---- a writer's sets reach the header it creates ----

TEST(MxfUdWriteTest, AWritersSetsReachTheHeaderWhenItIsCreated) {
  using namespace mxfudwrite_test_detail;
  std::string const in = mxfwritee2e::source("op1a3.mxf");
  ASSERT_FALSE(in.empty());
  vxtest::TempDir dir;
  std::string const out = dir / "new.mxf";
  OpResult r;
  MediaObj* source = MediaObj::openReader(in.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(nullptr, source) << mxfwritee2e::text(r);
  {
    // The copy lives in a block of its own, so it is finished and closed before the tree is read
    // from the new file.
    mxfwritee2e::Copy copy;
    mxfwritee2e::openCopy(copy, *source, out, "generic", containmentEmbedded);
    ASSERT_EQ("", copy.why);
    auto* obj = dynamic_cast<MxfMediaObj*>(copy.out);
    ASSERT_NE(nullptr, obj);
    ASSERT_FALSE(obj->hasKlv(false)) << "the header must not exist yet";
    auto* track = dynamic_cast<MxfTrackDesc*>(copy.tracks[0]);
    ASSERT_NE(nullptr, track);
    // Before the header exists the values stay in the sets.
    OpResult ignored;
    obj->getMovieUserData().UserDataSet::replace(text("Reel", "R1"), ignored);
    track->getUserData(true)->UserDataSet::replace(text("Camera", "C2"), ignored);
    // Wrong on purpose: this key belongs to the movie. The base class accepts it without looking,
    // so it waits in the set until the header is made and is dropped only then.
    track->getUserData(true)->UserDataSet::replace(known(UE::firstFrameKeyKind, 7), ignored);
    // Each track is appended whole, from sample 0 to the length of its first clip. The header did
    // not exist before this loop and has to exist after it.
    for (unsigned t = 0; t < source->getNumTracks(); ++t) {
      unsigned long long const n = source->getTrack(t)->getClip(0)->getLength();
      ASSERT_TRUE(mxfwritee2e::appendSamples(copy, *source, t, 0, n)) << copy.why;
    }
    ASSERT_TRUE(obj->hasKlv(false));
    // The track refused firstFrame: it left the set; the others stayed.
    EXPECT_EQ(nullptr, track->getUserData()->getValue(UE::firstFrameKeyKind));
    EXPECT_NE(nullptr, track->getUserData()->getValue("Camera"));
    EXPECT_NE(nullptr, obj->getMovieUserData().getValue("Reel"));
    // Recording is stopped inside the block, while the writer still exists, and its result is
    // checked before the file is read back.
    OpResult stop = copy.out->setRecording(false);
    EXPECT_TRUE(stop.success()) << mxfwritee2e::text(stop);
  }
  // Released only after the block, because the samples of the copy are read from it.
  source->release();
  FileTree f(out);
  ASSERT_NE(nullptr, f.root.get());
  auto pairs = nameValues(f.root.get());
  ASSERT_EQ(1u, pairs.count("Reel"));
  ASSERT_EQ(1u, pairs.count("Camera"));
  EXPECT_STREQ("R1", pairs["Reel"]->getString8(M::TermValue_UTF16));
  EXPECT_STREQ("C2", pairs["Camera"]->getString8(M::TermValue_UTF16));
  MxfDmSegmentNode* movieSeg = segmentOf(pairs["Reel"]);
  MxfDmSegmentNode* trackSeg = segmentOf(pairs["Camera"]);
  ASSERT_NE(nullptr, movieSeg);
  ASSERT_NE(nullptr, trackSeg);
  EXPECT_FALSE(movieSeg->hasTrackIds());
  EXPECT_TRUE(trackSeg->hasTrackIds());
}

// ---- threads ----

TEST(MxfUdWriteTest, ConcurrentReplacesRemovesAndFlushes) {
  using namespace mxfudwrite_test_detail;
  ASSERT_FALSE(writtenFile().empty());
  Scratch s;
  std::string const path = s.copy();
  constexpr int kRounds = 40;
  {
    Movie m(path, MediaObj::readWriteMode);
    ASSERT_NE(nullptr, m.obj);
    MxfTrackDesc* t = m.trackWithId(3);
    ASSERT_NE(nullptr, t);
    // Makes the track's set before the threads start, so the workers only fetch it and do not race
    // to create it.
    m.trackSet(*t);
    // Must equal the number of workers started below. The flusher runs until it reaches 0, so a
    // larger number would keep it running for ever.
    std::atomic<int> running{4};
    std::atomic<int> failures{0};
    std::string firstFailure;
    auto worker = [&](int n) {
      // Workers 0 and 1 share the movie's set, and workers 2 and 3 share the track's, so each set
      // sees two threads at once.
      bool const onTrack = n >= 2;
      MxfUserDataSet& set =
          onTrack ? static_cast<MxfUserDataSet&>(*t->getMxfUserData()) : m.obj->getMovieUserData();
      // The number makes the keys of each worker its own. No two threads write the same key, so
      // the final value of each is known in spite of the race.
      std::string const key = "Key" + std::to_string(n);
      std::string const gone = "Gone" + std::to_string(n);
      for (int i = 0; i < kRounds; ++i) {
        // Rounds 0 to 38 write their number and round 39 writes "last", which is the text that the
        // file has to hold.
        std::string const value = i + 1 == kRounds ? "last" : std::to_string(i);
        OpResult a = mxfudanswers::replace(set, *m.obj, text(key.c_str(), value.c_str()), onTrack ? t : nullptr);
        OpResult b = mxfudanswers::replace(set, *m.obj, text(gone.c_str(), "x"), onTrack ? t : nullptr);
        OpResult c = mxfudanswers::remove(set, *m.obj, StringKey(gone.c_str()), onTrack ? t : nullptr);
        if (!a || !b || !c) {
          // The atomic increment returns 0 to one thread only, so the string has a single writer.
          // It is read after the joins and needs no lock.
          if (failures++ == 0) firstFailure = mxfwritee2e::text(!a ? a : !b ? b : c);
        }
        a.discard();
        b.discard();
        c.discard();
      }
      // Counted down once the rounds are over. The loop has no early exit, so a failed call cannot
      // leave the flusher waiting.
      --running;
    };
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n) threads.emplace_back(worker, n);
    std::thread flusher([&] {
      while (running.load() > 0) m.obj->flush(nullptr, false);
    });
    // Both joins must come before the block ends, because the threads hold references to its
    // locals, the movie among them.
    for (std::thread& th : threads) th.join();
    flusher.join();
    EXPECT_EQ(0, failures.load()) << firstFailure;
    // The flusher may have made its last pass before the final writes, so one more flush after the
    // joins takes them to the file.
    m.obj->flush(nullptr, true);
  }
  FileTree f(path);
  ASSERT_NE(nullptr, f.root.get());
  auto pairs = nameValues(f.root.get());
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    std::string const key = "Key" + std::to_string(n);
    ASSERT_EQ(1u, pairs.count(key));
    EXPECT_STREQ("last", pairs[key]->getString8(M::TermValue_UTF16));
    EXPECT_EQ(0u, pairs.count("Gone" + std::to_string(n)));
    MxfDmSegmentNode* seg = segmentOf(pairs[key]);
    ASSERT_NE(nullptr, seg);
    // Checks both ways: keys of workers 2 and 3 sit in a segment that lists track 3, and keys of
    // workers 0 and 1 must not.
    EXPECT_EQ(n >= 2, seg->hasTrackId(3));
  }
}
