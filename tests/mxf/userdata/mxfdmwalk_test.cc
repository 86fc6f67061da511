// The walk from descriptive metadata to user data on hand-built headers:
// which DM segment serves the movie and which a track, key paths below the
// general framework, the pair rule of Name-value sets, the track match of
// a production framework, the generic rule's item types, the track that
// keeps no set, the "dm" trace, and headers whose sets name each other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxf/media/mxfmediafile.h"
#include "mxf/media/mxfuserdataset.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377dms.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/userdata/mxfdmwalk.h"
#include "mxflookupfactory_testutil.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfdmwalk_test {

using M = MxfTypes;
using U = UserDataEnum;

constexpr unsigned kGeneral = 0x01010100u;      // the library's general framework
constexpr unsigned kNameValue = 0x01020100u;    // the library's Name-value set
// The same number as kGeneral. The type alone does not tell the two frameworks apart, so segment()
// takes the label (vxDmsSet or smpteDmsSet) along with it.
constexpr unsigned kProduction = 0x01010100u;   // DMS-1 production framework
constexpr unsigned kTitles = 0x01100100u;       // DMS-1 titles

// A header whose material package has tracks 1 and 2 and whose source
// package has track 7; DM is added below either package.
struct Walk {
  // Members are initialised in the order of their declaration, and part needs root while primer
  // and preface need part, so these lines must not change places.
  MxfRootNode* root = new MxfRootNode(mxfnodetest::memFile("", "/movies/dm.mxf"), nullptr, false);
  MxfHeaderPartNode* part = new MxfHeaderPartNode(*root);
  MxfPrimerPackNode* primer = new MxfPrimerPackNode(part);
  MxfPrefaceNode* preface = new MxfPrefaceNode(part);
  MxfTimeTrackNode* mat1 = nullptr;
  MxfTimeTrackNode* mat2 = nullptr;
  MxfSourcePkgNode* src = nullptr;
  MxfTimeTrackNode* src7 = nullptr;
  AutoReleasePtr<MxfMediaObj> obj = mxflookupfactorytest::newObj("/movies/dm.mxf");
  MxfTrackDesc* track1 = nullptr;
  MxfTrackDesc* track2 = nullptr;

  Walk() {
    // The AutoPtr hands the tree over to obj. The node members of this struct are from then on
    // plain pointers into it, to be used while obj lives.
    obj->setRoot(AutoPtr<MxfRootNode>(root), true);
    // Has to come before the first mat(), which asks the preface for the material package made
    // here.
    preface->createSmd();
    mat1 = mat()->createTrack(1);
    mat2 = mat()->createTrack(2);
    src = preface->createSourcePkg();
    // A file package's first child is its descriptor.
    new MxfFileDescNode(src, M::GenericDataEssenceDescriptor);
    // No material track has the ID 7, so a segment that lists 7 can mean nothing but this track.
    src7 = src->createTrack(7);
    OpResult r;
    // Descriptors are numbered from 0 and track IDs from 1: track1 has number 0 and ID 1, track2
    // number 1 and ID 2. The trace uses the number, so track1 shows up there as track0.
    track1 = obj->addTrack(new MxfTrackDesc(0, *obj, mat1, r));
    track2 = obj->addTrack(new MxfTrackDesc(1, *obj, mat2, r));
    r.discard();
  }
  MxfMaterialPkgNode* mat() { return preface->getMaterialPkg(); }

  // A static track of the package with a DM segment listing ids (none:
  // no list at all) and a framework of the given key and kind.
  MxfDmsNode* segment(MxfGenericPkgNode* pkg, std::vector<unsigned> const* ids, M::KnownLabel key = M::vxDmsSet,
                      unsigned kind = kGeneral) {
    // The counter is raised before it is added, so the static tracks get the IDs 51, 52 and so on,
    // clear of 1, 2 and 7.
    MxfTimeTrackNode* st = pkg->createTypedTrack(M::StaticTrack, 50 + static_cast<int>(++statics));
    MxfDmSegmentNode* seg = st->createSequence()->createDmSegment();
    // Null leaves out every addTrackId(), and a segment without a track list is one that serves
    // the movie.
    if (ids)
      for (unsigned id : *ids) seg->addTrackId(id);
    // The framework is returned because pairs are hung below it; a test that needs the segment
    // goes up through getSmdParent().
    return new MxfDmsNode(seg, key, kind);
  }

  static MxfDmsNode* pair(MxfDmsNode* framework, char const* name) {
    auto* nv = new MxfDmsNode(framework, M::vxDmsSet, kNameValue);
    // Without a name the caller can give the set a binary name instead, or leave it nameless.
    if (name) nv->set(M::TermName_UTF16, name, M::typeUtf16String);
    return nv;
  }

  unsigned statics = 0;
};

std::string text(UserDataSet const* set, char const* key) {
  if (!set) return "<no set>";
  UserDataValue const* v = set->getValue(StringKey(key));
  if (auto const* s = dynamic_cast<UserDataString const*>(v)) return s->getValue();
  // The kind is checked first because the static_cast to ElemUdv<int> checks nothing itself.
  if (v && v->getKind() == U::int32ValueKind) return std::to_string(static_cast<ElemUdv<int> const*>(v)->getDataRef());
  return "<none>";
}

std::vector<std::string> keys(UserDataSet const* set) {
  std::vector<std::string> out;
  // A missing set gives an empty list, so callers can loop over the result or print it without a
  // test for null.
  if (!set) return out;
  hiddenVector<UserDataValue const*> values;
  set->enumerate(values);
  for (UserDataValue const* v : values) {
    // toString() returns a buffer that the caller has to free, which the AutoPtr does in each
    // round. The text starts with the kind of key, as in "stringKey=Title".
    AutoPtr<char> k = v->getKey()->toString();
    out.push_back(k.get() ? k.get() : "");
  }
  return out;
}

// Whether the dictionary has a row for the label (items of labels without
// one are read by tag only).
bool hasKey(M::KnownLabel label) { return M::ULPair(label).getDictUL() != nullptr; }

// The null track at the end selects the movie. The walk for a track is started by its
// copyDmFromKlv() instead.
bool walkMovie(Walk& w) { return mxfdmwalk::extractTreeDmLokd(w.obj->getMovieUserData(), *w.obj, w.part, nullptr); }

}  // namespace mxfdmwalk_test

TEST(MxfDmWalkTest, SegmentsDecideMovieOrTrack) {
  using namespace mxfdmwalk_test;
  struct Case {
    char const* what;
    // False passes a null list to segment(), whatever ids holds.
    bool listed;                 // the segment has a track list
    std::vector<unsigned> ids;
    bool sourcePackage;          // the segment is below the source package
    char const* movie;           // the movie's "Title"
    char const* t1;              // track 1's
    char const* t2;              // track 2's
  } const cases[] = {
      {"no track list serves the movie", false, {}, false, "11", "<no set>", "<no set>"},
      {"a list with ID 2 serves material track 2", true, {2}, false, "<none>", "<no set>", "11"},
      {"a list with IDs 1 and 2", true, {1, 2}, false, "<none>", "11", "11"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Walk w;
    MxfDmsNode* general = w.segment(w.mat(), c.listed ? &c.ids : nullptr);
    Walk::pair(general, "Title")->set(M::vxDmsInt32Value, 11);
    walkMovie(w);
    EXPECT_EQ(c.movie, text(w.obj->getUserDataMovie(false), "Title"))
        << ::testing::PrintToString(keys(w.obj->getUserDataMovie(false)));
    w.track1->copyDmFromKlv();
    w.track2->copyDmFromKlv();
    // The argument false asks for the set without making one; with true the "<no set>" cases could
    // not be seen.
    EXPECT_EQ(c.t1, text(w.track1->getUserData(false), "Title"));
    EXPECT_EQ(c.t2, text(w.track2->getUserData(false), "Title"));
  }
}

TEST(MxfDmWalkTest, SourcePackageMatchKeepsBinaryPairsAndTrackMatch) {
  using namespace mxfdmwalk_test;
  Walk w;
  // Ties material track 1 to track 7 of the source package. This link is what lets a segment
  // listing 7 serve track1, and track2, which has none, gets nothing below.
  w.track1->setSrcPkgTrk(w.src7);
  std::vector<unsigned> const seven = {7};
  MxfDmsNode* general = w.segment(w.src, &seven);
  // An integer under a text name, the kind of pair that a match through the source package leaves
  // out.
  Walk::pair(general, "Title")->set(M::vxDmsInt32Value, 5);
  unsigned char const name[] = {0xDE, 0xAD};
  unsigned char const bytes[] = {1, 2, 3};
  // No text name here: the name is given as bytes in an item of its own, and the value is later
  // looked up by those same bytes.
  MxfDmsNode* binary = Walk::pair(general, nullptr);
  binary->setBinary(M::vxDmsBinaryName, name, sizeof name);
  binary->setBinary(M::vxDmsBinaryValue, bytes, sizeof bytes);
  // The language item can be read by its label only if the dictionary has a row for it, so the
  // expectations below depend on this.
  bool const language = hasKey(M::PrimaryExtendedSpokenLanguageCode);
  if (language) {
    MxfDmsNode* production = w.segment(w.src, &seven, M::smpteDmsSet, kProduction);
    production->set(M::PrimaryExtendedSpokenLanguageCode, "eng", M::typeUtf16String);
  }

  EXPECT_TRUE(w.track1->copyDmFromKlv());
  UserDataSet const* set = w.track1->getUserData(false);
  ASSERT_NE(nullptr, set);
  EXPECT_EQ("<none>", text(set, "Title"));
  if (language) {
    EXPECT_EQ("eng", text(set, "zqt_trackmatch"));
  }
  auto const* bin = dynamic_cast<UserDataBinary const*>(set->getValue(BinaryKey(name, sizeof name)));
  ASSERT_NE(nullptr, bin);
  EXPECT_EQ(std::string("\x01\x02\x03", 3),
            std::string(reinterpret_cast<char const*>(bin->getValue().data), bin->getValue().size));
  // The binary pair and, where the dictionary knows the language item, the track match. An exact
  // count also rules out that the title was stored under some other key.
  EXPECT_EQ(language ? 2u : 1u, set->count()) << ::testing::PrintToString(keys(set));
  // Track 2 is matched by neither package track; the movie skips listed
  // segments.
  EXPECT_FALSE(w.track2->copyDmFromKlv());
  EXPECT_EQ(nullptr, w.track2->getUserData(false));
  // The same segments walked for the movie: all of them list track 7, so neither the pairs nor the
  // track match may turn up there.
  walkMovie(w);
  UserDataSet const* movie = w.obj->getUserDataMovie(false);
  EXPECT_EQ(nullptr, movie->getValue(BinaryKey(name, sizeof name)));
  EXPECT_EQ("<none>", text(movie, "Title"));
  EXPECT_EQ("<none>", text(movie, "zqt_trackmatch"));
}

TEST(MxfDmWalkTest, PairRule) {
  using namespace mxfdmwalk_test;
  {
    SCOPED_TRACE("the later pair of one name wins");
    Walk w;
    MxfDmsNode* general = w.segment(w.mat(), nullptr);
    Walk::pair(general, "Title")->set(M::vxDmsInt32Value, 1);
    Walk::pair(general, "Title")->set(M::vxDmsInt32Value, 2);
    EXPECT_TRUE(walkMovie(w));
    // Both pairs are read in the order they were added, so the 2 replaces the 1 stored before it.
    EXPECT_EQ("2", text(w.obj->getUserDataMovie(false), "Title"));
  }
  {
    SCOPED_TRACE("the value met first is the value");
    Walk w;
    MxfDmsNode* general = w.segment(w.mat(), nullptr);
    MxfDmsNode* a = Walk::pair(general, "a");
    // The cast makes this a uint16 value; a plain 7 would be passed as an int.
    a->set(M::vxDmsUint16Value, static_cast<unsigned short>(7));
    a->set(M::vxDmsInt32Value, 42);
    MxfDmsNode* b = Walk::pair(general, "b");
    // The same two items as in a, the other way round. The order of the set() calls decides: a
    // keeps the uint16 value 7, b keeps the int32 value -42.
    b->set(M::vxDmsInt32Value, -42);
    b->set(M::vxDmsUint16Value, static_cast<unsigned short>(7));
    EXPECT_TRUE(walkMovie(w));
    UserDataSet const* set = w.obj->getUserDataMovie(false);
    ASSERT_NE(nullptr, set->getValue(StringKey("a")));
    // The kind is proof enough, since the 42 set after it would have come out as int32.
    EXPECT_EQ(U::uint16ValueKind, set->getValue(StringKey("a"))->getKind());
    UserDataValue const* bv = set->getValue(StringKey("b"));
    ASSERT_NE(nullptr, bv);
    ASSERT_EQ(U::int32ValueKind, bv->getKind());
    EXPECT_EQ(-42, static_cast<ElemUdv<int> const*>(bv)->getDataRef());
  }
  {
    SCOPED_TRACE("typed values keep their width; a name without value stores nothing");
    Walk w;
    MxfDmsNode* general = w.segment(w.mat(), nullptr);
    Walk::pair(general, "u16")->set(M::vxDmsUint16Value, static_cast<unsigned short>(600));
    Walk::pair(general, "flag")->set(M::vxDmsBoolValue, true);
    // A name with no value item at all. The walk still returns true because of the two pairs
    // before it.
    Walk::pair(general, "empty");
    EXPECT_TRUE(walkMovie(w));
    UserDataSet const* set = w.obj->getUserDataMovie(false);
    ASSERT_NE(nullptr, set->getValue(StringKey("u16")));
    EXPECT_EQ(U::uint16ValueKind, set->getValue(StringKey("u16"))->getKind());
    ASSERT_NE(nullptr, set->getValue(StringKey("flag")));
    EXPECT_EQ(nullptr, set->getValue(StringKey("empty")));
  }
}

TEST(MxfDmWalkTest, ProductionFrameworkAndGenericItems) {
  using namespace mxfdmwalk_test;
  {
    SCOPED_TRACE("without the language item nothing, and no generic keys");
    Walk w;
    MxfDmsNode* production = w.segment(w.mat(), nullptr, M::smpteDmsSet, kProduction);
    // The item sits in the production framework itself. The same item set on a segment does become
    // a key, as the last block of this test shows.
    production->set(M::EditingEventComment_UTF16, "x", M::typeUtf16String);
    walkMovie(w);
    // If the movie had no set, keys() would return an empty list and the loop would have nothing
    // to object to.
    for (std::string const& k : keys(w.obj->getUserDataMovie(false))) {
      EXPECT_EQ(std::string::npos, k.find("EditingEventComment")) << k;
      EXPECT_EQ(std::string::npos, k.find("zqt_trackmatch")) << k;
    }
  }
  if (hasKey(M::PrimaryExtendedSpokenLanguageCode)) {
    SCOPED_TRACE("the language item is the track match of the movie");
    Walk w;
    MxfDmsNode* production = w.segment(w.mat(), nullptr, M::smpteDmsSet, kProduction);
    production->set(M::PrimaryExtendedSpokenLanguageCode, "fra", M::typeUtf16String);
    EXPECT_TRUE(walkMovie(w));
    EXPECT_EQ("fra", text(w.obj->getUserDataMovie(false), "zqt_trackmatch"));
  }
  {
    SCOPED_TRACE("a segment's text item becomes a path key below the package, for the movie only");
    Walk w;
    w.segment(w.mat(), nullptr);
    // segment() returns the framework, so the segment is fetched through the first static track
    // and its sequence.
    auto* seg = dynamic_cast<MxfDmSegmentNode*>(w.mat()->getTypedTrack(M::StaticTrack, 0)->getSeq()->getSegment(0));
    ASSERT_NE(nullptr, seg);
    seg->set(M::EditingEventComment_UTF16, "note", M::typeUtf16String);
    EXPECT_TRUE(walkMovie(w));
    std::vector<std::string> const k = keys(w.obj->getUserDataMovie(false));
    bool seen = false;
    for (std::string const& s : k)
      if (s.find("EditingEventComment_UTF16") != std::string::npos) {
        seen = true;
        // The path names each set from the package down to the segment and ends with the item's
        // own name; "stringKey=" is added by the text form of the key.
        EXPECT_EQ("stringKey=MaterialPackage/StaticTrack/Sequence/DMSegment/EditingEventComment_UTF16", s);
      }
    // Without this the loop would also pass if no key contained the name.
    EXPECT_TRUE(seen) << ::testing::PrintToString(k);
    // The segment has no track list, so it does not serve track 1, and the walk for that track
    // finds nothing to store.
    EXPECT_FALSE(w.track1->copyDmFromKlv());
  }
}

TEST(MxfDmWalkTest, KeyPathsStartBelowTheGeneralFramework) {
  using namespace mxfdmwalk_test;
  Walk w;
  MxfDmsNode* general = w.segment(w.mat(), nullptr);
  MxfDmsNode* nv = Walk::pair(general, "Title");
  // One parser is used for all calls. Each successful call replaces what it held: four elements
  // after the segment's path, three after the next call.
  PathParser path;
  EXPECT_TRUE(mxfdmwalk::nodeToKey(static_cast<MxfSmdNode*>(nv), true, nullptr, path));
  // Success with an empty path: nothing from the general framework down adds an element, which is
  // why a pair's key is its bare name, such as "Title".
  EXPECT_EQ(0u, path.getNumElem());
  EXPECT_TRUE(mxfdmwalk::nodeToKey(static_cast<MxfSmdNode*>(general), false, nullptr, path));
  EXPECT_EQ(0u, path.getNumElem());
  MxfNode* seg = general->getSmdParent();
  ASSERT_NE(nullptr, seg);
  EXPECT_TRUE(mxfdmwalk::nodeToKey(seg, false, nullptr, path));
  EXPECT_STREQ("MaterialPackage/StaticTrack/Sequence/DMSegment", path.getPath(false));
  // With true the last element, the node's own, is left off, so the path ends at the sequence
  // above the segment.
  EXPECT_TRUE(mxfdmwalk::nodeToKey(seg, true, nullptr, path));
  EXPECT_STREQ("MaterialPackage/StaticTrack/Sequence", path.getPath(false));
  // A track is served by no segment without list.
  EXPECT_FALSE(mxfdmwalk::nodeToKey(static_cast<MxfSmdNode*>(nv), true, w.track1, path));
  // A node that is no set: an empty chain, for the movie only.
  EXPECT_TRUE(mxfdmwalk::nodeToKey(static_cast<MxfNode*>(w.part), false, nullptr, path));
  // For a track even the empty chain is refused, as no segment on it could list the track.
  EXPECT_FALSE(mxfdmwalk::nodeToKey(static_cast<MxfNode*>(w.part), false, w.track1, path));
}

TEST(MxfDmWalkTest, TrackWhoseWalkFindsNothingKeepsNoSet) {
  using namespace mxfdmwalk_test;
  Walk w;
  EXPECT_FALSE(w.track1->copyDmFromKlv());
  EXPECT_EQ(nullptr, w.track1->getUserData(false));
  // A set made before keeps its values; what the walk finds is added.
  OpResult r;
  // Passing true makes the set, before any walk has found something for this track.
  UserDataSet* set = w.track1->getUserData(true);
  // The qualified call runs the replace() of UserDataSet itself and not an override in a derived
  // class. The AutoPtr passes the new value on to the set.
  ASSERT_TRUE(set->UserDataSet::replace(AutoPtr<UserDataValue>(new UserDataString("kept", "yes")), r));
  std::vector<unsigned> const one = {1};
  Walk::pair(w.segment(w.mat(), &one), "Title")->set(M::vxDmsInt32Value, 1);
  EXPECT_TRUE(w.track1->copyDmFromKlv());
  // Compares pointers: the walk has to add to the set already there, since a new one would lose
  // "kept".
  EXPECT_EQ(set, w.track1->getUserData(false));
  EXPECT_EQ("yes", text(set, "kept"));
  EXPECT_EQ("1", text(set, "Title"));
}

TEST(MxfDmWalkTest, DmTraceNamesSkippedSegments) {
  using namespace mxfdmwalk_test;
  Walk w;
  std::vector<unsigned> const two = {2};
  Walk::pair(w.segment(w.mat(), &two), "Title")->set(M::vxDmsInt32Value, 3);
  // Turns the trace on through bit 15 of klvDebug; this has to happen before the first walk, whose
  // lines are checked too.
  auto dm = vxtest::DebugValue::withBit(klvDebug, 15);
  vxtest::LogCapture log;
  walkMovie(w);
  EXPECT_TRUE(vxtest::contains(log.bare(), "extractDm(global,")) << log.bare();
  // The segment lists track 2, so the movie's walk skips it and names the reason.
  EXPECT_TRUE(vxtest::contains(log.bare(), ": dm is track-specific")) << log.bare();
  // A capture of its own for each walk, so that a line from an earlier walk cannot satisfy a later
  // check.
  vxtest::LogCapture log1;
  w.track1->copyDmFromKlv();
  EXPECT_TRUE(vxtest::contains(log1.bare(), "extractDm(track0,")) << log1.bare();
  EXPECT_TRUE(vxtest::contains(log1.bare(), ": does not match track")) << log1.bare();
  vxtest::LogCapture log2;
  w.track2->copyDmFromKlv();
  // Track 2 is the one listed, so its trace shows the key that was stored and not a reason for
  // skipping.
  EXPECT_TRUE(vxtest::contains(log2.bare(), "  stringKey=Title")) << log2.bare();
}

TEST(MxfDmWalkTest, SetsThatNameEachOtherAreWalkedOnce) {
  using namespace mxfdmwalk_test;
  Walk w;
  MxfDmsNode* general = w.segment(w.mat(), nullptr);
  MxfDmsNode* nv = Walk::pair(general, "Title");
  nv->set(M::vxDmsInt32Value, 9);
  // The general framework names itself and its segment's framework once
  // more: a loop the walk must leave.
  general->appendUuidList(M::vxNameValueSets, general->getInstance());
  // Names the pair set, which already hangs below the framework: a repeat, where the line before
  // makes a loop.
  general->appendUuidList(M::vxNameValueSets, nv->getInstance());
  // That the call returns at all is half of the test, since a walk that followed the framework's
  // reference to itself would not end.
  EXPECT_TRUE(walkMovie(w));
  EXPECT_EQ("9", text(w.obj->getUserDataMovie(false), "Title"));
}

